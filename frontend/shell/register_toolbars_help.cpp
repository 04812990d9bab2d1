// What the toolbar customisation and the help bring to the program: the
// customisation dialog, the texts of both, and the shell's serialisable
// classes registered by name with the documents' classes.
#include "customizedlg.h"
#include "registration.h"
#include "shellclasses.h"
#include "shellstrings.h"
#include "toolbarset.h"

void RegisterToolbarsHelp(CFrontEndRegistry& registry)
{
    registry.AddDialogProvider("CustomizeToolbars", [](kyt::IModalDialog& request, QWidget* parent) {
        auto& customise = static_cast<CCustomizeRequest&>(request);
        CCustomizeDlg dialog(customise.toolbars, parent);
        dialog.exec();
        return kyt::MsgResult::Ok;
    });
    registry.AddStrings(ShellStrings());
    RegisterAllSerialClasses();
}
