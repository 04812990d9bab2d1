// The control's server surface: its identity (class ids, ProgIDs, type
// library), the four module entry points that register and unregister it in
// the per-user registry store and hand out its class factory, and the
// dispatch interface by DISPID through which containers read and set its
// properties.
//
// Registration writes, under "Software/Classes" of the store (the per-user
// class root): the type library key with its interfaces, the control's class
// id and ProgID keys and the property page's class id key. Failures are
// reported only by the returned codes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quelmarfont.h"

class CQuelmarCtrl;
class QWidget;

namespace kyt {
class CRegistryStore;
}

namespace quelmar {

using HRESULT = std::int32_t;
using DISPID = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);

inline constexpr std::string_view kControlClsid = "{BC51B56C-4DD8-4E07-8BC0-DF75029DC0ED}";
inline constexpr std::string_view kControlProgId = "QUELMAR.QuelmarCtrl.1";
inline constexpr std::string_view kPageClsid = "{D891AF6C-A2D2-4AE5-88A3-A4DD94A09EE0}";
inline constexpr std::string_view kPageProgId = "QUELMAR.QuelmarPropPage.1";
inline constexpr std::string_view kTypeLibId = "{27E75C69-2AE9-4225-9922-EB517BC84C31}";
inline constexpr std::string_view kDispatchIid = "{BCFD040D-CE91-4456-A5F4-BE8841521A7A}";
inline constexpr std::string_view kEventsIid = "{4E7A74E9-77AF-41E1-A511-DBDBF0A2CC4A}";
inline constexpr std::string_view kStockFontPageClsid = "{0BE35200-8F91-11CE-9DE3-00AA004BB851}";
inline constexpr std::uint32_t kMiscStatus = 0x20191;

// Where the per-user class registrations live in the store.
inline constexpr std::string_view kClassesRoot = "Software/Classes";

// Registers the type library, then the control and the property page, for
// the module at modulePath. S_OK, SELFREG_E_TYPELIB (nothing registered) or
// SELFREG_E_CLASS.
[[nodiscard]] HRESULT RegisterServer(kyt::CRegistryStore& store, std::string_view modulePath);
// Removes the type library's, the control's and the page's keys. S_OK,
// SELFREG_E_TYPELIB or SELFREG_E_CLASS when a key stays behind.
[[nodiscard]] HRESULT UnregisterServer(kyt::CRegistryStore& store);

// The module entry points, on the user's store and the running program.
[[nodiscard]] HRESULT DllRegisterServer();
[[nodiscard]] HRESULT DllUnregisterServer();
// S_OK when no control is alive (the module could be unloaded), else S_FALSE.
[[nodiscard]] HRESULT DllCanUnloadNow();

// The control's class factory: containers create controls through it.
class CQuelmarFactory
{
public:
    std::string_view ClassId() const { return kControlClsid; }
    std::string_view ProgId() const { return kControlProgId; }
    // A new control, owned by parent when one is given.
    CQuelmarCtrl* CreateInstance(QWidget* parent = nullptr) const;
};

// The factory of the class id, or CLASS_E_CLASSNOTAVAILABLE.
[[nodiscard]] HRESULT DllGetClassObject(std::string_view clsid, const CQuelmarFactory** factory);

// The property pages a container may show for the control: the stock font page.
std::span<const std::string_view> PropertyPages();

// The dispatch interface.
inline constexpr DISPID DISPID_FUENTEELEMENTO = 1;
inline constexpr DISPID DISPID_FUENTENOTAS = 2;
inline constexpr DISPID DISPID_FUENTENUMERO = 3;
inline constexpr DISPID DISPID_FUENTENOMBRE = 4;
inline constexpr DISPID DISPID_IDIOMA = 5;
inline constexpr DISPID DISPID_ELEMENTO = 6;
inline constexpr DISPID DISPID_RUTA = 7;
inline constexpr DISPID DISPID_ABOUTBOX = -552;

enum class MemberKind { FontProperty, ShortProperty, TextProperty, Method };

struct DispatchMember
{
    DISPID id;
    std::string_view name;
    MemberKind kind;
    std::string_view helpString;
};

// The members of the dispatch interface, in DISPID order (the About box last).
std::span<const DispatchMember> DispatchMembers();

// A font value may be null (the font property's default).
using FontValue = std::optional<FontDesc>;
// What a property carries: a 16-bit integer, a text or a font.
using DispValue = std::variant<std::monostate, std::int16_t, std::string, FontValue>;

// The DISPID of a member name (compared without regard to case), or DISP_E_UNKNOWNNAME.
[[nodiscard]] HRESULT GetIDOfName(std::string_view name, DISPID& id);
// Property get: S_OK with the value; DISP_E_MEMBERNOTFOUND for an unknown
// DISPID or the method.
[[nodiscard]] HRESULT GetProperty(CQuelmarCtrl& ctrl, DISPID id, DispValue& value);
// Property put: S_OK; DISP_E_MEMBERNOTFOUND; DISP_E_TYPEMISMATCH when the
// value is not of the property's type.
[[nodiscard]] HRESULT PutProperty(CQuelmarCtrl& ctrl, DISPID id, const DispValue& value);
// Method call: the About box; DISP_E_MEMBERNOTFOUND for anything else.
[[nodiscard]] HRESULT InvokeMethod(CQuelmarCtrl& ctrl, DISPID id);

} // namespace quelmar
