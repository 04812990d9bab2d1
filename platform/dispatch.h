// In-process objects behind a class id: what crosses between a container
// (the program) and a module that serves a class (a shared object loaded at
// run time, see classobject.h).
//
// The boundary is kept small. A module exports four C entry points (their
// names and types below); the class object it hands out makes objects; a
// container talks to an object only through IDispatchObject: properties read
// and set by DISPID with a DispValue, methods invoked by DISPID. Nothing of
// the object's own classes crosses. The values are plain standard-library
// types: container and module are built by the same compiler with the same
// flags (the build makes both), so their layouts agree.
//
// An object that has a window (a control, a property page) hands it over as
// a QWidget* so that the container can place it in its own layout; this
// header only names the type and needs no GUI toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QWidget;

namespace kyt {

class IUIService;

using HRESULT = std::int32_t;
using DISPID = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);

// The standard DISPID of a control's About box.
inline constexpr DISPID DISPID_ABOUTBOX = -552;

// What a font property carries: the properties of a font object.
struct DispFont
{
    std::string face;
    std::int64_t size = 0; // points x 10000
    int weight = 400;      // 400 normal, 700 bold
    int charset = 0;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    friend bool operator==(const DispFont&, const DispFont&) = default;
};

// A property value: nothing, a 16-bit integer, a text (UTF-8) or a font
// (nullopt: no font object, the property's default).
using DispValue = std::variant<std::monostate, std::int16_t, std::string, std::optional<DispFont>>;

// An object's dispatch interface. Calls run on the interface thread.
class IDispatchObject
{
public:
    // S_OK with the value; DISP_E_MEMBERNOTFOUND for an unknown DISPID or a method.
    virtual HRESULT GetProperty(DISPID id, DispValue& value) = 0;
    // S_OK; DISP_E_MEMBERNOTFOUND; DISP_E_TYPEMISMATCH when the value is not
    // of the property's type (the property is left as it was).
    virtual HRESULT PutProperty(DISPID id, const DispValue& value) = 0;
    // Runs a method without parameters or result; DISP_E_MEMBERNOTFOUND for
    // anything that is no method.
    virtual HRESULT Invoke(DISPID id) = 0;
    // The object's window, or null when it has none (or it is gone with its
    // parent). The window belongs to the object: the container places it and
    // never deletes it.
    virtual QWidget* Window() = 0;
    // Ends the object and its window. The object's module must stay loaded
    // until every object it made was released.
    virtual void Release() = 0;

protected:
    ~IDispatchObject() = default;
};

struct ReleaseDispatch
{
    void operator()(IDispatchObject* object) const
    {
        if (object) object->Release();
    }
};
using DispatchPtr = std::unique_ptr<IDispatchObject, ReleaseDispatch>;

// Where a new object lives: the window its window goes into (may be null) and
// the container's UI service, through which the object shows its messages
// (null: the module's own headless service). Both must outlive the object.
struct ObjectSite
{
    QWidget* parent = nullptr;
    IUIService* ui = nullptr;
};

// A class object: makes the objects of one class. It lives as long as its
// module is loaded.
class IClassFactory
{
public:
    // S_OK with a new object in *object (the caller releases it); on failure
    // *object is null.
    virtual HRESULT CreateInstance(const ObjectSite& site, IDispatchObject** object) = 0;

protected:
    ~IClassFactory() = default;
};

// The module entry points, exported with C linkage under these names.
//   DllCanUnloadNow: S_OK when no object of the module is alive, else S_FALSE.
//   DllGetClassObject: S_OK with the class object of clsid (braced text, any
//     case), else CLASS_E_CLASSNOTAVAILABLE with *factory null.
//   DllRegisterServer / DllUnregisterServer: write / remove the module's keys
//     in the user's registry store (CRegistryStore::UserRoot()); S_OK,
//     SELFREG_E_TYPELIB or SELFREG_E_CLASS.
extern "C" {
using DllCanUnloadNowFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const char* clsid, IClassFactory** factory);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
}
inline constexpr const char* kDllCanUnloadNow = "DllCanUnloadNow";
inline constexpr const char* kDllGetClassObject = "DllGetClassObject";
inline constexpr const char* kDllRegisterServer = "DllRegisterServer";
inline constexpr const char* kDllUnregisterServer = "DllUnregisterServer";

} // namespace kyt
