// The class-object lookup: from a class id to an object, through the module
// registered for that class in the user's registry store.
//
// A class is registered under "Software/Classes/CLSID/<clsid>": the default
// value of its "InprocServer32" sub-key names the module file. The lookup
// loads that module (once per process; RTLD_NOW, so a module with a missing
// symbol is refused at once), asks its DllGetClassObject for the class object
// and lets the class object make the object. Loaded modules stay loaded until
// CoFreeUnusedLibraries finds that their DllCanUnloadNow allows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dispatch.h"

namespace kyt {

class CRegistryStore;

// The program that tries a module in a process of its own before a module is
// loaded into this one (see CheckModuleLoadsApart). It is installed beside the
// programs.
inline constexpr std::string_view kModuleCheckProgram = "kytregsvr";

// The per-user class root of the store.
inline constexpr std::string_view kClassesRoot = "Software/Classes";

// The module file registered for clsid, or nullopt when the class has no
// registration (or an empty one).
std::optional<std::string> RegisteredModule(const CRegistryStore& store, std::string_view clsid);

// The class object of clsid. S_OK with *factory set; otherwise *factory is
// null and the result is REGDB_E_CLASSNOTREG (no registration),
// CO_E_DLLNOTFOUND (the module cannot be loaded), CO_E_ERRORINDLL (it lacks
// the entry point) or the module's own code; *error (may be null) then says
// what failed, with the module's path and the loader's text.
[[nodiscard]] HRESULT CoGetClassObject(const CRegistryStore& store, std::string_view clsid,
                                       IClassFactory** factory, std::string* error = nullptr);

// CoGetClassObject, then the class object's CreateInstance. S_OK with the
// object in *object; the codes above or the factory's otherwise.
[[nodiscard]] HRESULT CoCreateInstance(const CRegistryStore& store, std::string_view clsid,
                                       const ObjectSite& site, DispatchPtr& object,
                                       std::string* error = nullptr);

// Unloads every loaded module whose DllCanUnloadNow answers S_OK; the others
// stay. Returns how many modules stay loaded.
int CoFreeUnusedLibraries();

// Loads the module file and runs its DllRegisterServer (or, with unregister,
// DllUnregisterServer): the module writes into the user's store. The
// module's code; CO_E_DLLNOTFOUND or CO_E_ERRORINDLL, with *error, when it
// cannot be loaded or lacks the entry point.
[[nodiscard]] HRESULT RegisterServerModule(const std::string& path, bool unregister = false,
                                           std::string* error = nullptr);

// Whether the module loads in a process of its own: the check program beside
// this program ("kytregsvr -t module") loads it there first, so that a module
// whose loading ends its process (one built against another build's
// sanitizer runtime, a module whose start-up aborts) fails here, with the
// reason in *error (may be null), instead of ending the program. True when
// the module loaded there, or when there is no check program to ask (the
// module is then loaded directly, as it always would be). Every module
// load of the lookup and of RegisterServerModule goes through it; a module
// file that loaded once is not tried again while it stays the same file.
[[nodiscard]] bool CheckModuleLoadsApart(const std::string& path, std::string* error = nullptr);

// "0x80040154" and a short meaning, for messages.
std::string HResultText(HRESULT code);

} // namespace kyt
