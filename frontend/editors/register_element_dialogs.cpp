// The element dialog, the materials dialog and the user-parameter dialog in the program.
#include <string>

#include "appdocuments.h"
#include "documentdialogs.h"
#include "elemtabledlg.h"
#include "folders.h"
#include "guiapp.h"
#include "materials.h"
#include "registration.h"
#include "requests.h"

void RegisterElementDialogs(CFrontEndRegistry& registry)
{
    registry.AddStrings(ElemTableStrings());
    // Start-up registers the periodic table installed beside the program
    // (for a new user, or over another build's); when that fails the
    // element dialog says so when opened.
    registry.AddStartupTask([] { (void)CQuelmarctrl1::RegisterBesideProgram(kyt::ProgramFolder(), nullptr); });
    registry.AddDialogProvider(std::string(CElemTableRequest::kName), [](kyt::IModalDialog& request, QWidget* parent) {
        // The language preference as it is now, not as it was at start-up.
        const int language = ControlLanguageOf(theApp.Documents().FramePreferences().Lang);
        return RunElemTableDialog(static_cast<CElemTableRequest&>(request), language, parent) ? kyt::MsgResult::Ok
                                                                                               : kyt::MsgResult::Cancel;
    });
    registry.AddDialogProvider("CMaterialNameDlg", [](kyt::IModalDialog& request, QWidget* parent) {
        return RunMaterialNameDialog(static_cast<CMaterialNameDlg&>(request), parent) ? kyt::MsgResult::Ok
                                                                                      : kyt::MsgResult::Cancel;
    });
    registry.AddDialogProvider(std::string(CUserParamRequest::kName), [](kyt::IModalDialog& request, QWidget* parent) {
        return RunUserParamDialog(static_cast<CUserParamRequest&>(request), parent) ? kyt::MsgResult::Ok
                                                                                     : kyt::MsgResult::Cancel;
    });
}
