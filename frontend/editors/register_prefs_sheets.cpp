// The preference sheets in the program.
#include <QApplication>

#include "appdocuments.h"
#include "guiapp.h"
#include "prefsheets.h"
#include "registration.h"

void RegisterPrefsSheets(CFrontEndRegistry& registry)
{
    registry.AddStrings(PrefsSheetStrings());
    for (const bool versionsOnly : {false, true}) {
        registry.AddDialogProvider(versionsOnly ? "CPrefsPSht2" : "CPrefsPSht",
                                   [versionsOnly](kyt::IModalDialog&, QWidget* parent) {
                                       CAppDocuments& docs = theApp.Documents();
                                       CPrefsPSht sheet(versionsOnly, docs.FramePreferences(), docs.Versions(),
                                                        &theApp.Messages(),
                                                        parent ? parent : QApplication::activeWindow());
                                       return sheet.exec() == QDialog::Accepted ? kyt::MsgResult::Ok
                                                                                : kyt::MsgResult::Cancel;
                                   });
    }
}
