#include "elemtabledlg.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include "elemtable.h"
#include "folders.h"
#include "quelmarctrl.h"
#include "requests.h"
#include "stringtable.h"

namespace {
constexpr int kCaption = 611;
// Room enough for the names and masses under the default fonts.
constexpr int kWidth = 820;
constexpr int kHeight = 520;
} // namespace

CElemTableDlg::CElemTableDlg(int language, const std::string& namesFolder, QWidget* parent)
    : QDialog(parent), m_control(new CQuelmarCtrl(this))
{
    setWindowTitle(QString::fromStdString(kyt::LoadString(kCaption)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_control);
    resize(kWidth, kHeight);
    m_control->SetIdioma(static_cast<std::int16_t>(language == 1 ? 1 : 0));
    m_control->SetRuta(namesFolder);
    m_control->installEventFilter(this);
}

bool CElemTableDlg::OnRightClick(QPoint controlPoint)
{
    const int z = m_control->PickAt(controlPoint);
    // Cells without an element and anything outside a cell pick nothing.
    if (z < 1 || z > CElemTable::kMaxZ) return false;
    m_pickedZ = z;
    accept();
    return true;
}

bool CElemTableDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_control && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            (void)OnRightClick(mouse->position().toPoint());
            return false; // the control still follows the pointer
        }
    }
    return QDialog::eventFilter(watched, event);
}

int RunElemTableDialog(CElemTableRequest& request, QWidget* parent)
{
    // The table reads the element names from the working folder's "data/"
    // when the caller names no folder.
    const std::string folder = request.namesFolder.empty() ? kyt::WorkingFolder() + "data/" : request.namesFolder;
    CElemTableDlg dialog(request.language, folder, parent);
    request.pickedZ = -1;
    if (dialog.exec() != QDialog::Accepted || dialog.PickedZ() < 1) return 0;
    request.pickedZ = dialog.PickedZ();
    return 1;
}
