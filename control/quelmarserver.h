// The control's server surface: its identity (class ids, ProgIDs, type
// library), its registration in a registry store, the class objects of the
// control and of its property page, and the dispatch interface by DISPID
// through which containers read and set the control's properties.
//
// Registration writes, under "Software/Classes" of the store (the per-user
// class root): the type library key with its interfaces, the control's class
// id and ProgID keys and the property page's class id key. Failures are
// reported only by the returned codes.
//
// What a container sees of all this is dispatch.h: the module's four entry
// points (quelmarmodule.cpp) hand out the class objects below, and the
// objects they make answer through kyt::IDispatchObject.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "dispatch.h"
#include "quelmarfont.h"

class CQuelmarCtrl;

namespace kyt {
class CRegistryStore;
}

namespace quelmar {

using kyt::CLASS_E_CLASSNOTAVAILABLE;
using kyt::DISP_E_MEMBERNOTFOUND;
using kyt::DISP_E_TYPEMISMATCH;
using kyt::DISP_E_UNKNOWNNAME;
using kyt::DISPID;
using kyt::HRESULT;
using kyt::S_FALSE;
using kyt::S_OK;
using kyt::SELFREG_E_CLASS;
using kyt::SELFREG_E_TYPELIB;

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

// The control's display name (its registered user type name) and the
// property page's registered name and caption.
inline constexpr std::string_view kControlName = "Quelmar Control";
inline constexpr std::string_view kPageName = "Página de Propiedadees de Quelmar";

// Registers the type library, then the control and the property page, for
// the module at modulePath. S_OK, SELFREG_E_TYPELIB (nothing registered) or
// SELFREG_E_CLASS.
[[nodiscard]] HRESULT RegisterServer(kyt::CRegistryStore& store, std::string_view modulePath);
// Removes the type library's, the control's and the page's keys. S_OK,
// SELFREG_E_TYPELIB or SELFREG_E_CLASS when a key stays behind.
[[nodiscard]] HRESULT UnregisterServer(kyt::CRegistryStore& store);

// The class object of the control or of the property page (class id in any
// case), or null for any other class id. The class objects live as long as
// the module.
kyt::IClassFactory* ClassObject(std::string_view clsid);

// Objects made by the class objects and not yet released.
int LiveObjects();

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
inline constexpr DISPID DISPID_ABOUTBOX = kyt::DISPID_ABOUTBOX;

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
using kyt::DispValue;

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
