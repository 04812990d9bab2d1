/*
 * Shows the graphs' two modal dialogs for the UI service. Each function first checks the request's
 * dynamic type, so a request of any other kind gets Cancel.
 */
#include "graphproviders.h"

#include "customgraphctrl.h"
#include "graphpreviewdlg.h"
#include "graphpropsdlg.h"
#include "graphs.h"

kyt::MsgResult ShowGraphPreview(kyt::IModalDialog& request, int maxLines, QWidget* parent)
{
    auto* preview = dynamic_cast<CGraphPreviewRequest*>(&request);
    if (!preview) return kyt::MsgResult::Cancel;
    return RunGraphPreview(*preview, maxLines, [parent](CGraphPreviewDlg& dialog) {
        // Passing the dialog's own window flags keeps it a separate window after it gets a parent.
        if (parent) dialog.setParent(parent, dialog.windowFlags());
        return dialog.exec();
    });
}

kyt::MsgResult ShowGraphProperties(kyt::IModalDialog& request, QWidget* parent)
{
    auto* props = dynamic_cast<CGraphPropertiesRequest*>(&request);
    if (!props) return kyt::MsgResult::Cancel;
    CGraphPropertiesDlg dialog(props->control, parent ? parent : props->control.window());
    return dialog.exec() == QDialog::Accepted ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
}
