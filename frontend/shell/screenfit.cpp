#include "screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// What a window frame takes around a window that has not been shown yet
// (its real frame is known only once the window system has placed it):
// borders on each side and a caption bar, in pixels.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;

} // namespace

void FitToScreen(QWidget& window)
{
    const QWidget* anchor = window.parentWidget() ? window.parentWidget()->window() : &window;
    QScreen* screen = anchor->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QSize frame(kFrameWidth, kFrameHeight);
    if (window.isVisible()) frame = window.frameGeometry().size() - window.size();
    const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
    if (window.width() > room.width() || window.height() > room.height()) {
        window.resize(window.size().boundedTo(room));
    }
    if (!window.isVisible()) return;
    QRect placed = window.frameGeometry();
    if (placed.right() > area.right()) placed.moveRight(area.right());
    if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
    if (placed.left() < area.left()) placed.moveLeft(area.left());
    if (placed.top() < area.top()) placed.moveTop(area.top());
    if (placed.topLeft() != window.frameGeometry().topLeft()) window.move(placed.topLeft());
}
