// What the simulation sheet brings to the program: the sheet shown for New
// Simulation and Properties, and its texts.
#include <QWidget>

#include "editorstrings.h"
#include "frameservices.h"
#include "registration.h"
#include "simsheetprovider.h"

namespace {

// The tab look of the sheet: the preferences' defaults (notebook tabs with
// automatic colours) until the preference record holds the two values.
CSimSheetLook SheetLook()
{
    return CSimSheetLook{};
}

} // namespace

void RegisterSimSheet(CFrontEndRegistry& registry)
{
    registry.AddStrings(EditorStrings());
    registry.AddDialogProvider(std::string(CSimSheetRequest().DialogName()),
                               [](kyt::IModalDialog& request, QWidget* parent) {
                                   return RunSimulationSheet(request, SheetLook(), parent);
                               });
}
