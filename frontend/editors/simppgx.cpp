#include "simppgx.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "editorstrings.h"
#include "inputfile.h"
#include "proplistview.h"
#include "simppg1.h"
#include "simpsht.h"

// Takes the grid's notifications as they happen and hands them to the page
// on a later turn of the event loop, so the page acts only after the grid
// has finished its own handling; an item that left the grid meanwhile (or a
// page already gone) drops the notice.
class CSimPPgX::Notify : public IPropListNotify
{
public:
    explicit Notify(CSimPPgX& page) : m_page(page) {}

    void OnPropOptionSelected(CGUIProp* item, int option) override
    {
        Queue(item, [item, option](CSimPPgX& p) { p.OnPropOptionSelected(item, option); });
    }
    void OnPropSelChanged(CGUIProp* newItem, CGUIProp* oldItem) override
    {
        const std::uint64_t newSerial = newItem ? newItem->Serial() : 0;
        const std::uint64_t oldSerial = oldItem ? oldItem->Serial() : 0;
        CSimPPgX* page = &m_page;
        QMetaObject::invokeMethod(
            page,
            [page, newItem, oldItem, newSerial, oldSerial] {
                // The old item may be gone (a removed group): it is then passed as none.
                CGUIProp* n = newItem && page->m_Grid.Contains(newItem, newSerial) ? newItem : nullptr;
                CGUIProp* o = oldItem && page->m_Grid.Contains(oldItem, oldSerial) ? oldItem : nullptr;
                if (newItem && !n) return;
                page->OnPropSelChanged(n, o);
            },
            Qt::QueuedConnection);
    }
    void OnPropContextMenu(CGUIProp* item) override
    {
        if (!item) {
            CSimPPgX* page = &m_page;
            QMetaObject::invokeMethod(page, [page] { page->OnPropContextMenu(nullptr); }, Qt::QueuedConnection);
            return;
        }
        Queue(item, [item](CSimPPgX& p) { p.OnPropContextMenu(item); });
    }
    void OnPropertyChanged(CGUIProp* item) override
    {
        Queue(item, [item](CSimPPgX& p) { p.OnPropertyChanged(item); });
    }
    void OnPropValueRefused(CGUIProp* item) override
    {
        Queue(item, [item](CSimPPgX& p) { p.OnPropValueRefused(item); });
    }

private:
    template <class F> void Queue(CGUIProp* item, F call)
    {
        CSimPPgX* page = &m_page;
        const std::uint64_t serial = item->Serial();
        QMetaObject::invokeMethod(
            page,
            [page, item, serial, call] {
                if (page->m_Grid.Contains(item, serial)) call(*page);
            },
            Qt::QueuedConnection);
    }

    CSimPPgX& m_page;
};

CSimPPgX::CSimPPgX(int templateId, int captionId)
    : m_templateId(templateId), m_captionId(captionId), m_notify(std::make_unique<Notify>(*this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    m_pHost = new QWidget(this);
    layout->addWidget(m_pHost, 1);
    m_pButtons = new QHBoxLayout;
    m_pButtons->addStretch(1);
    layout->addLayout(m_pButtons);
    m_Grid.SetNotify(m_notify.get());
}

CSimPPgX::~CSimPPgX()
{
    m_Grid.SetNotify(nullptr);
    // The view goes before the grid it draws.
    delete m_pGridView;
    m_pGridView = nullptr;
}

std::string CSimPPgX::Caption() const
{
    return EditorText(m_captionId);
}

bool CSimPPgX::Create()
{
    if (m_created) return true;
    m_created = true;
    LayoutGrid();
    BuildGrid();
    if (m_readOnly) m_Grid.SetReadOnly(true);
    return true;
}

void CSimPPgX::LayoutGrid()
{
    m_pGridView = new CGUIPropListView(m_Grid, m_pHost);
    auto* hostLayout = new QVBoxLayout(m_pHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(m_pGridView);
    m_pGridView->EnableHeaderCtrl(true, QString::fromStdString(EditorText(IDS_PROP_HEADER_NAME)),
                                  QString::fromStdString(EditorText(IDS_PROP_HEADER_VALUE)));
    m_pGridView->EnableDescriptionArea(true);
    m_pGridView->show();
}

void CSimPPgX::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A size change ends the in-place edit, keeping what was typed.
    if (m_pGridView) m_Grid.EndEditItem(true, false);
}

void CSimPPgX::EndEditing()
{
    // The apply that follows says what was refused.
    m_Grid.EndEditItem(true, false);
}

void CSimPPgX::OnPropValueRefused(CGUIProp* item)
{
    // Mended, or ended some other way, before this turn came.
    if (m_readOnly || !item->IsValueInvalid() || m_Grid.GetEditedItem() != item) return;
    CGUIProp* bad = nullptr;
    const std::string problem = RefusedTextProblem(*item, &bad);
    if (!problem.empty()) ReportInvalidValue(problem, item);
}

bool CSimPPgX::OnApply()
{
    if (m_readOnly || !m_created) return false;
    EndEditing();
    if (!CheckTypedValues() || !ValidateGrid()) return false;
    if (!ApplyGrid()) return false;
    SetModified(false);
    return true;
}

bool CSimPPgX::CheckTypedValues()
{
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
        CGUIProp* bad = nullptr;
        const std::string problem = RefusedTextProblem(*m_Grid.GetProperty(i), &bad);
        if (!problem.empty()) return ReportInvalidValue(problem, bad);
    }
    return true;
}

bool CSimPPgX::ReportInvalidValue(const std::string& text, CGUIProp* item, kyt::MsgIcon icon)
{
    // The page comes to the front and the item is selected before the box
    // appears, so the user sees the value in question.
    if (m_pSheet) m_pSheet->OnPageInvalid(this);
    if (item && m_created) {
        m_Grid.SetCurSel(item);
        if (m_pGridView) m_pGridView->EnsureVisible(item);
    }
    kyt::UIService().MessageBox(text, {}, icon, kyt::MsgButtons::Ok);
    return false;
}

bool CSimPPgX::CheckReaderRange(CGUIProp* item, std::string_view keyword)
{
    if (!item) return true;
    const CGUIProp::Value& v = item->GetValue();
    double number = 0;
    if (const auto* d = std::get_if<double>(&v))
        number = *d;
    else if (const auto* n = std::get_if<std::int32_t>(&v))
        number = *n;
    else if (const auto* f = std::get_if<float>(&v))
        number = *f;
    else
        return true;
    const std::string problem = RangeProblem(keyword, item->GetName(), number);
    return problem.empty() || ReportInvalidValue(problem, item);
}

void CSimPPgX::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_Grid.SetReadOnly(readOnly);
    for (QAbstractButton* b : m_commands) b->setEnabled(!readOnly);
}

void CSimPPgX::SetModified(bool modified)
{
    if (m_modified == modified) return;
    m_modified = modified;
    emit ModifiedChanged(modified);
}

QPushButton* CSimPPgX::AddCommandButton(int commandId, const std::string& text)
{
    auto* button = new QPushButton(QString::fromStdString(text), this);
    button->setAutoDefault(false);
    button->setEnabled(!m_readOnly);
    m_pButtons->insertWidget(m_pButtons->count() - 1, button);
    m_commands.push_back(button);
    connect(button, &QPushButton::clicked, this, [this, commandId] { RunCommand(commandId); });
    return button;
}

void CSimPPgX::RunCommand(int commandId)
{
    if (m_readOnly) return;
    OnPageCommand(commandId);
}

void CSimPPgX::OnPropertyChanged(CGUIProp*)
{
    if (!m_readOnly) SetModified(true);
}
