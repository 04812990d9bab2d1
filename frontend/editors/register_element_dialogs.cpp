// The element dialog, the materials dialog and the user-parameter dialog in the program.
#include "elemtabledlg.h"
#include "registration.h"
#include "requests.h"

void RegisterElementDialogs(CFrontEndRegistry& registry)
{
    registry.AddDialogProvider(std::string(CElemTableRequest::kName), [](kyt::IModalDialog& request, QWidget* parent) {
        return RunElemTableDialog(static_cast<CElemTableRequest&>(request), parent) ? kyt::MsgResult::Ok
                                                                                     : kyt::MsgResult::Cancel;
    });
}
