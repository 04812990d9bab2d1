// What the element dialog's tests share: the user's registry store pointed
// at a scratch folder with the built periodic-table module registered in it
// (as the build does for the developer), and a user's pointer that finds an
// element's cell on the control through the control's own Elemento.
#pragma once

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "classobject.h"
#include "quelmarctrl1.h"

// While it lives, the user's store is folder; the previous setting comes back after.
class ScopedUserStore
{
public:
    explicit ScopedUserStore(const std::string& folder)
    {
        if (const char* old = std::getenv("KYT_REGISTRY_DIR")) m_old = old;
        m_had = std::getenv("KYT_REGISTRY_DIR") != nullptr;
        ::setenv("KYT_REGISTRY_DIR", folder.c_str(), 1);
    }
    ~ScopedUserStore()
    {
        if (m_had)
            ::setenv("KYT_REGISTRY_DIR", m_old.c_str(), 1);
        else
            ::unsetenv("KYT_REGISTRY_DIR");
    }
    ScopedUserStore(const ScopedUserStore&) = delete;
    ScopedUserStore& operator=(const ScopedUserStore&) = delete;

private:
    std::string m_old;
    bool m_had = false;
};

// The module the build made, at the top of the build tree beside kytgui.
inline std::string BuiltTableModule()
{
    const char* bin = std::getenv("KYT_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/" + std::string(CQuelmarctrl1::kModuleFile);
}

inline void MovePointer(QWidget& target, QPoint point)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(point), target.mapToGlobal(QPointF(point)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &move);
}

inline void RightPress(QWidget& target, QPoint point)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), target.mapToGlobal(QPointF(point)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &press);
}

// The first point (rows of a coarse raster) where the control, after the
// pointer moved there, reports z under it; (-1, -1) when none does. The
// control must have been laid out (shown or grabbed).
inline QPoint PointOfElement(CQuelmarctrl1& control, int z)
{
    QWidget* window = control.Window();
    if (!window) return {-1, -1};
    constexpr int kStep = 4;
    for (int y = kStep / 2; y < window->height(); y += kStep)
        for (int x = kStep / 2; x < window->width(); x += kStep) {
            MovePointer(*window, {x, y});
            if (control.GetElemento() == z) return {x, y};
        }
    return {-1, -1};
}

// A right click on the cell of element z, as the user picks it: lays the
// table out first. False when the control shows no such cell.
inline bool RightClickElement(CQuelmarctrl1& control, int z)
{
    QWidget* window = control.Window();
    if (!window) return false;
    (void)window->grab();
    const QPoint at = PointOfElement(control, z);
    if (at.x() < 0) return false;
    RightPress(*window, at);
    return true;
}
