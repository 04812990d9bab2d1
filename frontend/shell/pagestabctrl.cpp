#include "pagestabctrl.h"

CPagesTabCtrl::CPagesTabCtrl(QWidget* parent, PageFactory factory)
    : QTabWidget(parent), m_factory(std::move(factory))
{
    connect(this, &QTabWidget::currentChanged, this, [this](int index) { OnTabChosen(index); });
}

void CPagesTabCtrl::CreatePages()
{
    if (m_pages[0]) return;
    for (int i = 0; i < PageCount; ++i) {
        m_pages[static_cast<std::size_t>(i)] = m_factory ? m_factory(i, this) : new QWidget(this);
        addTab(m_pages[static_cast<std::size_t>(i)], QString());
    }
    setCurrentIndex(0);
}

QWidget* CPagesTabCtrl::Page(int index) const
{
    return index >= 0 && index < PageCount ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

void CPagesTabCtrl::OnTabChosen(int index)
{
    // The chosen page takes the keyboard focus, as it would after a click.
    if (QWidget* page = Page(index); page && isVisible()) page->setFocus(Qt::TabFocusReason);
}
