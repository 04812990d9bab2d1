#include "autocolor.h"

#include <array>
#include <cmath>

#include <QApplication>
#include <QChildEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTimer>

namespace {

// Mid-tone colours, far enough apart in hue that neighbours differ, dark
// and light enough that black or white text reads on each.
constexpr std::array<QRgb, 8> kPalette = {0x4E79A7, 0xF28E2B, 0x59A14F, 0xE15759,
                                          0x76B7B2, 0xEDC948, 0xB07AA1, 0xFF9DA7};

// Unselected tabs: this share of the window's background is blended in.
constexpr double kUnselectedBlend = 0.45;

QColor Blend(const QColor& a, const QColor& b, double shareOfB)
{
    const auto mix = [&](int x, int y) { return static_cast<int>(x * (1.0 - shareOfB) + y * shareOfB + 0.5); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// Relative luminance of an sRGB colour (WCAG 2 definition).
double Luminance(const QColor& c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

constexpr const char* kColouredProperty = "kytAutoColorTabs";

// Draws the tab shapes of one bar in the palette's colours, the rest as the
// application's style does.
class CAutoColorTabStyle : public QProxyStyle
{
public:
    explicit CAutoColorTabStyle(QTabBar& bar)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), m_bar(&bar)
    {
    }

    QColor FillOf(const QStyleOptionTab& tab) const
    {
        const int index = m_bar ? m_bar->tabAt(tab.rect.center()) : -1;
        const QColor colour = AutoTabColor(index < 0 ? 0 : index);
        if (tab.state & State_Selected) return colour;
        return Blend(colour, tab.palette.color(QPalette::Window), kUnselectedBlend);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (tab && widget == m_bar && element == CE_TabBarTabShape) {
            const QColor fill = FillOf(*tab);
            const QRect r = tab->rect.adjusted(0, (tab->state & State_Selected) ? 0 : 2, -1, 0);
            painter->save();
            painter->fillRect(r, fill);
            painter->setPen(tab->palette.color(QPalette::Mid));
            painter->drawRect(r);
            painter->restore();
            return;
        }
        if (tab && widget == m_bar && element == CE_TabBarTabLabel) {
            QStyleOptionTab copy = *tab;
            const QColor text = ReadableTextOn(FillOf(*tab));
            copy.palette.setColor(QPalette::WindowText, text);
            copy.palette.setColor(QPalette::ButtonText, text);
            copy.palette.setColor(QPalette::Text, text);
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

private:
    QPointer<QTabBar> m_bar;
};

} // namespace

QColor AutoTabColor(int index)
{
    return QColor(kPalette[static_cast<size_t>(index < 0 ? 0 : index) % kPalette.size()]);
}

QColor ReadableTextOn(const QColor& fill)
{
    // The contrast of each against the fill; the larger wins.
    const double l = Luminance(fill);
    const double againstBlack = (l + 0.05) / 0.05;
    const double againstWhite = 1.05 / (l + 0.05);
    return againstBlack >= againstWhite ? QColor(Qt::black) : QColor(Qt::white);
}

bool TabAutoColor(const QTabBar& bar)
{
    return bar.property(kColouredProperty).toBool();
}

void SetTabAutoColor(QTabBar& bar, bool on)
{
    if (TabAutoColor(bar) == on && !on) return;
    QStyle* old = TabAutoColor(bar) ? bar.style() : nullptr;
    if (on) {
        // A fresh one each time: the application's style may have changed.
        auto* style = new CAutoColorTabStyle(bar);
        style->setParent(&bar);
        bar.setStyle(style);
    } else {
        bar.setStyle(nullptr);
    }
    bar.setProperty(kColouredProperty, on);
    if (old && old != bar.style()) old->deleteLater();
    bar.update();
}

CTabAutoColorer::CTabAutoColorer(QMainWindow& frame, QMdiArea& documents)
    : QObject(&frame), m_frame(frame), m_documents(documents)
{
    m_frame.installEventFilter(this);
}

void CTabAutoColorer::SetDocumentTabs(bool on)
{
    m_documentTabs = on;
    Apply();
}

void CTabAutoColorer::SetDockTabs(bool on)
{
    m_dockTabs = on;
    Apply();
}

void CTabAutoColorer::Apply()
{
    for (QTabBar* bar : m_documents.findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly))
        SetTabAutoColor(*bar, m_documentTabs);
    // The tab bars of docked bars tabbed together are the frame's own children.
    for (QTabBar* bar : m_frame.findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly))
        SetTabAutoColor(*bar, m_dockTabs);
}

bool CTabAutoColorer::eventFilter(QObject* watched, QEvent* event)
{
    // Announced once the child is fully made (at its first polish).
    if (watched == &m_frame && event->type() == QEvent::ChildPolished) {
        if (qobject_cast<QTabBar*>(static_cast<QChildEvent*>(event)->child())) {
            QPointer<QTabBar> bar = static_cast<QTabBar*>(static_cast<QChildEvent*>(event)->child());
            QTimer::singleShot(0, this, [this, bar] {
                if (bar) SetTabAutoColor(*bar, m_dockTabs);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}
