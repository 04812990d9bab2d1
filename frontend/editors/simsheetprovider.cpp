#include "simsheetprovider.h"

#include <QApplication>
#include <QDialog>

#include "frameservices.h"

kyt::MsgResult RunSimulationSheet(kyt::IModalDialog& request, const CSimSheetLook& look, QWidget* parent,
                                  const CSimSheetOptions& options)
{
    auto* sheetRequest = dynamic_cast<CSimSheetRequest*>(&request);
    if (!sheetRequest || !sheetRequest->simulation) return kyt::MsgResult::Cancel;
    CSimPSht sheet(sheetRequest->simulation, sheetRequest->look, sheetRequest->startPage, sheetRequest->caption, look,
                   parent ? parent : QApplication::activeWindow());
    sheet.SetOptions(options);
    return sheet.exec() == QDialog::Accepted ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
}
