// What the simulation sheet brings to the program: the sheet shown for New
// Simulation and Properties, and its texts.
#include <QWidget>

#include "appdocuments.h"
#include "editorstrings.h"
#include "frameservices.h"
#include "guiapp.h"
#include "registration.h"
#include "simsheetprovider.h"

namespace {

// The tab look of the sheet, as the preferences are when it opens.
CSimSheetLook SheetLook()
{
    const CFramePreferences& prefs = theApp.Documents().FramePreferences();
    return CSimSheetLook{prefs.OneNoteTabsProp, prefs.AutocolorProp};
}

// What the pages take from the program.
CSimSheetOptions SheetOptions()
{
    CAppDocuments& documents = theApp.Documents();
    return CSimSheetOptions{&documents.Materials(), documents.FramePreferences().CheckDupeAtoms};
}

} // namespace

void RegisterSimSheet(CFrontEndRegistry& registry)
{
    registry.AddStrings(EditorStrings());
    registry.AddDialogProvider(std::string(CSimSheetRequest().DialogName()),
                               [](kyt::IModalDialog& request, QWidget* parent) {
                                   return RunSimulationSheet(request, SheetLook(), parent, SheetOptions());
                               });
}
