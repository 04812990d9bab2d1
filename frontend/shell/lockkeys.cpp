#include "lockkeys.h"

#include <dlfcn.h>

#include <utility>

#include <QGuiApplication>

namespace {

LockKeyReader& ReaderSlot()
{
    static LockKeyReader reader;
    return reader;
}

// The few calls of the X library the indicators need, looked up when first
// wanted: the program does not depend on the library where there is no X
// server (offscreen, Wayland), and the display itself comes from Qt.
struct XIndicatorCalls
{
    using InternAtom = unsigned long (*)(void* display, const char* name, int onlyIfExists);
    using GetNamedIndicator = int (*)(void* display, unsigned long name, int* index, int* state, void* map,
                                      int* real);
    InternAtom internAtom = nullptr;
    GetNamedIndicator getNamedIndicator = nullptr;
};

const XIndicatorCalls& XCalls()
{
    static const XIndicatorCalls calls = [] {
        XIndicatorCalls c;
        // Kept loaded for the life of the process.
        void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (!library) return c;
        c.internAtom = reinterpret_cast<XIndicatorCalls::InternAtom>(::dlsym(library, "XInternAtom"));
        c.getNamedIndicator =
            reinterpret_cast<XIndicatorCalls::GetNamedIndicator>(::dlsym(library, "XkbGetNamedIndicator"));
        if (!c.internAtom || !c.getNamedIndicator) c = {};
        return c;
    }();
    return calls;
}

// The X display the program shows its windows on, or null.
void* XDisplay()
{
#if QT_CONFIG(xcb)
    if (auto* app = qGuiApp) {
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>())
            return static_cast<void*>(x11->display());
    }
#endif
    return nullptr;
}

// One indicator by its name in the keyboard map ("Caps Lock"...); unknown
// when the map has no indicator of that name.
std::optional<bool> XIndicator(void* display, const char* name)
{
    const XIndicatorCalls& x = XCalls();
    const unsigned long atom = x.internAtom(display, name, 1);
    if (atom == 0) return std::nullopt;
    int state = 0;
    if (!x.getNamedIndicator(display, atom, nullptr, &state, nullptr, nullptr)) return std::nullopt;
    return state != 0;
}

} // namespace

LockKeyState ReadDisplayLockKeys()
{
    void* display = XDisplay();
    if (!display || !XCalls().getNamedIndicator) return {};
    return {XIndicator(display, "Caps Lock"), XIndicator(display, "Num Lock"), XIndicator(display, "Scroll Lock")};
}

LockKeyState ReadLockKeys()
{
    const LockKeyReader& reader = ReaderSlot();
    return reader ? reader() : ReadDisplayLockKeys();
}

LockKeyReader SetLockKeyReader(LockKeyReader reader)
{
    return std::exchange(ReaderSlot(), std::move(reader));
}
