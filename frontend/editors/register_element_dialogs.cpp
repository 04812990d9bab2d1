// The element dialog, the materials dialog and the user-parameter dialog in the program.
#include "documentdialogs.h"
#include "elemtabledlg.h"
#include "materials.h"
#include "registration.h"
#include "requests.h"

void RegisterElementDialogs(CFrontEndRegistry& registry)
{
    registry.AddDialogProvider(std::string(CElemTableRequest::kName), [](kyt::IModalDialog& request, QWidget* parent) {
        return RunElemTableDialog(static_cast<CElemTableRequest&>(request), parent) ? kyt::MsgResult::Ok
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
