#include "windowsdlg.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "stringtable.h"

namespace {

constexpr int IDS_WINDOWS = 107;         // "&Ventanas..."
constexpr int IDS_ACTIVATE = 31080;      // "&Activar"
constexpr int IDS_CLOSE_WINDOWS = 31081; // "&Cerrar ventanas"

QString Text(int id, const char* spanish)
{
    const std::string text = kyt::LoadString(id);
    return QString::fromStdString(text.empty() ? std::string(spanish) : text);
}

} // namespace

CWindowsManagerDlg::CWindowsManagerDlg(const std::vector<std::string>& titles, QWidget* parent)
    : QDialog(parent), m_list(new QListWidget(this))
{
    setWindowTitle(Text(IDS_WINDOWS, "&Ventanas...").remove('&').remove("..."));
    setModal(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const std::string& title : titles)
        m_list->addItem(QString::fromStdString(title));
    if (m_list->count()) m_list->setCurrentRow(m_list->count() - 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* activate = buttons->addButton(Text(IDS_ACTIVATE, "&Activar"), QDialogButtonBox::AcceptRole);
    QPushButton* close =
        buttons->addButton(Text(IDS_CLOSE_WINDOWS, "&Cerrar ventanas"), QDialogButtonBox::ActionRole);
    connect(activate, &QPushButton::clicked, this, [this] { Choose(Action::Activate); });
    connect(close, &QPushButton::clicked, this, [this] { Choose(Action::Close); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { Choose(Action::Activate); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    setMinimumSize(360, 240);
}

std::vector<int> CWindowsManagerDlg::Selection() const
{
    std::vector<int> rows;
    for (const QListWidgetItem* item : m_list->selectedItems())
        rows.push_back(m_list->row(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CWindowsManagerDlg::SetSelection(const std::vector<int>& rows)
{
    m_list->clearSelection();
    for (int row : rows)
        if (QListWidgetItem* item = m_list->item(row)) item->setSelected(true);
}

void CWindowsManagerDlg::Choose(Action action)
{
    m_action = action;
    accept();
}
