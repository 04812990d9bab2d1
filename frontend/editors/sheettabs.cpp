#include "sheettabs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Soft colours that stay readable under black text, repeated in this order.
constexpr QRgb kTabColors[] = {0x9DB8E8, 0xF2CF8C, 0xB5D98F, 0xE3A7A7, 0xC7B3E5,
                               0x8FD3CF, 0xF0B0D0, 0xD8D88A, 0xA8C8A8, 0xC0C0E8};
constexpr int kSlant = 10;

} // namespace

CSheetTabBar::CSheetTabBar(QWidget* parent) : QTabBar(parent)
{
    setDrawBase(true);
    setExpanding(false);
    setUsesScrollButtons(true);
}

void CSheetTabBar::SetNotebookLook(bool notebook)
{
    m_notebook = notebook;
    setDrawBase(!notebook);
    updateGeometry();
    update();
}

void CSheetTabBar::SetAutoColors(bool autoColors)
{
    m_autoColors = autoColors;
    update();
}

QColor CSheetTabBar::TabColor(int index) const
{
    if (!m_notebook || !m_autoColors || index < 0) return palette().color(QPalette::Window);
    return QColor(kTabColors[static_cast<size_t>(index) % std::size(kTabColors)]);
}

QSize CSheetTabBar::tabSizeHint(int index) const
{
    QSize size = QTabBar::tabSizeHint(index);
    if (m_notebook) size.rwidth() += kSlant;
    return size;
}

void CSheetTabBar::paintEvent(QPaintEvent* event)
{
    if (!m_notebook) {
        QTabBar::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor line = palette().color(QPalette::Dark);
    // Tabs are drawn right to left so each overlaps the one after it; the
    // current one last, on top.
    auto drawTab = [&](int i) {
        const QRect r = tabRect(i);
        const bool current = i == currentIndex();
        QPainterPath path;
        path.moveTo(r.left(), r.bottom() + 1);
        path.lineTo(r.left() + kSlant, r.top() + 2);
        path.quadTo(r.left() + kSlant + 2, r.top(), r.left() + kSlant + 6, r.top());
        path.lineTo(r.right() - 3, r.top());
        path.quadTo(r.right(), r.top(), r.right(), r.top() + 3);
        path.lineTo(r.right(), r.bottom() + 1);
        QColor fill = TabColor(i);
        if (!current) fill = fill.darker(108);
        else if (!m_autoColors) fill = palette().color(QPalette::Base);
        p.setPen(QPen(line, 1));
        p.setBrush(fill);
        p.drawPath(path);
        QFont f = font();
        f.setBold(current);
        p.setFont(f);
        p.setPen(palette().color(isTabEnabled(i) ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(r.adjusted(kSlant, 0, 0, 0), Qt::AlignCenter, tabText(i));
    };
    for (int i = count() - 1; i >= 0; --i)
        if (i != currentIndex()) drawTab(i);
    p.setPen(QPen(line, 1));
    p.drawLine(0, height() - 1, width(), height() - 1);
    if (currentIndex() >= 0) drawTab(currentIndex());
}
