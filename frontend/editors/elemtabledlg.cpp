#include "elemtabledlg.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include "elemtable.h"
#include "folders.h"
#include "requests.h"
#include "uiservice.h"

namespace {
constexpr int kElemTableCaption = 611;
// Room enough for the names and masses under the default fonts.
constexpr int kWidth = 820;
constexpr int kHeight = 520;

constexpr kyt::StringEntry kElemTableTexts[] = {
    {IDS_TABLE_NOT_REGISTERED,
     "La tabla periódica no está registrada (clase %s). Vuelva a instalar el programa o inícielo de nuevo."},
    {IDS_TABLE_NOT_LOADED, "No se ha podido crear la tabla periódica: %s"},
};

// Whether the table holds an element of atomic number z.
bool HasElement(int z)
{
    for (const BuiltInElement& e : CElemTable::BuiltIns())
        if (e.Z == z) return true;
    return false;
}

} // namespace

std::span<const kyt::StringEntry> ElemTableStrings()
{
    return kElemTableTexts;
}

int ControlLanguageOf(int langPreference)
{
    return langPreference == 0 ? 1 : 0;
}

CElemTableDlg::CElemTableDlg(int language, const std::string& namesFolder, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromStdString(kyt::LoadString(kElemTableCaption)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    resize(kWidth, kHeight);
    m_created = m_control.Create(this, &kyt::UIService(), &m_error);
    if (m_created != kyt::S_OK) return;
    QWidget* window = m_control.Window();
    layout->addWidget(window);
    m_control.SetIdioma(static_cast<std::int16_t>(language == 1 ? 1 : 0));
    m_control.SetRuta(namesFolder);
    window->installEventFilter(this);
}

// The control goes before the dialog's children, while its module's object
// still owns it; the dialog stops watching it first.
CElemTableDlg::~CElemTableDlg()
{
    if (QWidget* window = m_control.Window()) window->removeEventFilter(this);
}

bool CElemTableDlg::OnContextMenu()
{
    const int z = m_control.GetElemento();
    // Cells without an element and anything outside a cell pick nothing.
    if (!HasElement(z)) return false;
    m_pickedZ = z;
    accept();
    return true;
}

bool CElemTableDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_control.Window() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // The control takes the click first (it moves its pointer to the
        // cell under it), then the dialog reads what lies there.
        watched->event(event);
        (void)OnContextMenu();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

int RunElemTableDialog(CElemTableRequest& request, int language, QWidget* parent)
{
    request.pickedZ = -1;
    // The table reads the element names from the working folder's "data/"
    // when the caller names no folder.
    const std::string folder = request.namesFolder.empty() ? kyt::WorkingFolder() + "data/" : request.namesFolder;
    CElemTableDlg dialog(language, folder, parent);
    if (dialog.CreationResult() != kyt::S_OK) {
        if (dialog.CreationResult() == kyt::REGDB_E_CLASSNOTREG)
            kyt::ShowMessageId(IDS_TABLE_NOT_REGISTERED, kyt::MsgIcon::Error, {CQuelmarctrl1::kClsid});
        else
            kyt::ShowMessageId(IDS_TABLE_NOT_LOADED, kyt::MsgIcon::Error, {dialog.CreationError()});
        return 0;
    }
    if (dialog.exec() != QDialog::Accepted || dialog.PickedZ() < 1) return 0;
    request.pickedZ = dialog.PickedZ();
    return 1;
}
