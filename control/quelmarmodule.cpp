// The module's four entry points, the only names it exports (quelmar.map).
// Containers find the module by class id in the user's registry store, load
// it and get the class objects here; the build and kytgui register it.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "dispatch.h"
#include "quelmarctrl.h"
#include "quelmarserver.h"
#include "registry.h"

namespace {

// The path this module was loaded from, made absolute so that the
// registration holds wherever the container runs.
std::string ModulePath()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&ModulePath), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    const auto path = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : path.lexically_normal().string();
}

// The user's store as the environment names it now (the module keeps no
// store of its own between calls, so it always agrees with its host).
kyt::CRegistryStore UserStore()
{
    return kyt::CRegistryStore(kyt::CRegistryStore::UserRoot());
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) kyt::HRESULT DllCanUnloadNow()
{
    return quelmar::LiveObjects() == 0 && CQuelmarCtrl::LiveControls() == 0 ? kyt::S_OK : kyt::S_FALSE;
}

__attribute__((visibility("default"))) kyt::HRESULT DllGetClassObject(const char* clsid, kyt::IClassFactory** factory)
{
    if (!factory) return kyt::E_POINTER;
    *factory = clsid ? quelmar::ClassObject(clsid) : nullptr;
    return *factory ? kyt::S_OK : kyt::CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) kyt::HRESULT DllRegisterServer()
{
    kyt::CRegistryStore store = UserStore();
    return quelmar::RegisterServer(store, ModulePath());
}

__attribute__((visibility("default"))) kyt::HRESULT DllUnregisterServer()
{
    kyt::CRegistryStore store = UserStore();
    return quelmar::UnregisterServer(store);
}

} // extern "C"

// The entry points keep the types containers call them through.
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), kyt::DllCanUnloadNowFn>);
static_assert(std::is_same_v<decltype(&DllGetClassObject), kyt::DllGetClassObjectFn>);
static_assert(std::is_same_v<decltype(&DllRegisterServer), kyt::DllRegisterServerFn>);
static_assert(std::is_same_v<decltype(&DllUnregisterServer), kyt::DllUnregisterServerFn>);
