#include "classobject.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "folders.h"
#include "registry.h"
#include "stringtable.h"

namespace kyt {
namespace {

struct LoadedModule
{
    void* handle = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

std::mutex g_modulesMutex;
// By the path the registration names.
std::map<std::string, LoadedModule, std::less<>> g_modules;

void SetLoadError(std::string* error, std::string text)
{
    if (error) *error = std::move(text);
}

// Why a module or class could not be had, in the interface's language: the
// language module's text when it has one, else the program's own.
enum LoadText : int {
    ModuleMissing = 5350, // module
    ModuleNotLoaded,      // module, loader's reason
    ClassNotRegistered,   // class
    ModuleLacksEntry,     // module, entry
    ClassNotServed,       // module, class, result
    NoObjectMade,         // class, result
    EntryFailed,          // entry, module, result
    UnknownLoaderError,
    // Why a module's trial load in a process of its own failed, when the
    // loader said nothing.
    TrialTimedOut = 5395,
    TrialSignalled, // signal number
    TrialEnded,     // exit status
};
std::string LoadErrorText(LoadText id, std::initializer_list<std::string_view> args = {})
{
    static constexpr StringEntry kSpanish[] = {
        {ModuleMissing, "el módulo %s no existe"},
        {ModuleNotLoaded, "el módulo %s no se puede cargar: %s"},
        {ClassNotRegistered, "la clase %s no está registrada"},
        {ModuleLacksEntry, "el módulo %s no tiene %s"},
        {ClassNotServed, "el módulo %s no sirve la clase %s (%s)"},
        {NoObjectMade, "la clase %s no ha creado ningún objeto (%s)"},
        {EntryFailed, "%s de %s ha fallado (%s)"},
        {UnknownLoaderError, "error desconocido"},
        {TrialTimedOut, "cargarlo no terminó a tiempo"},
        {TrialSignalled, "cargarlo terminó su proceso con la señal %s"},
        {TrialEnded, "cargarlo terminó su proceso con el estado %s"},
    };
    return LoadString(id, kSpanish, args);
}

std::string LoaderText()
{
    const char* text = ::dlerror();
    return text ? text : LoadErrorText(UnknownLoaderError);
}

// Class ids are registered in upper case; a container may write them in any case.
std::string CanonicalClsid(std::string_view clsid)
{
    std::string s(clsid);
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Module files that loaded in a process of their own, by path and identity
// (a rebuilt file is tried again).
using CheckedModule = std::tuple<std::string, dev_t, ino_t, off_t, std::int64_t>;
std::mutex g_checkedMutex;
std::set<CheckedModule> g_checkedModules;

// How long a module's trial load may take before it counts as failed.
constexpr auto kModuleCheckLimit = std::chrono::seconds(30);

// The first line of what the check program wrote, trimmed; empty when none.
std::string FirstLine(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) return line.substr(0, 300);
        start = end + 1;
    }
    return {};
}

// Opens a module file; null with the reason when it is missing or cannot load.
void* OpenModule(const std::string& path, std::string* error)
{
    if (!FileExists(path)) {
        SetLoadError(error, LoadErrorText(ModuleMissing, {path}));
        return nullptr;
    }
    if (!CheckModuleLoadsApart(path, error)) return nullptr;
    // RTLD_NODELETE: a closed module stays mapped, so nothing the container still
    // holds (a vtable, a static the module allocated) points into unmapped memory.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) SetLoadError(error, LoadErrorText(ModuleNotLoaded, {path, LoaderText()}));
    return handle;
}

// Opens the module, or finds it open. Call with g_modulesMutex held.
LoadedModule* LoadModule(const std::string& path, std::string* error)
{
    if (const auto it = g_modules.find(path); it != g_modules.end()) return &it->second;
    void* handle = OpenModule(path, error);
    if (!handle) return nullptr;
    LoadedModule module;
    module.handle = handle;
    module.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, kDllCanUnloadNow));
    return &g_modules.emplace(path, module).first->second;
}

} // namespace

bool CheckModuleLoadsApart(const std::string& path, std::string* error)
{
    const std::string checker = ProgramFolder() + std::string(kModuleCheckProgram);
    if (::access(checker.c_str(), X_OK) != 0) return true;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return true; // the loader reports a missing file
    const CheckedModule identity{path, st.st_dev, st.st_ino, st.st_size,
                                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    {
        std::lock_guard lock(g_checkedMutex);
        if (g_checkedModules.contains(identity)) return true;
    }

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return true; // no way to ask: load as before
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    std::string flag = "-t";
    std::string module = path;
    std::string program = checker;
    char* argv[] = {program.data(), flag.data(), module.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, checker.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return true;
    }

    // What the trial wrote (its loader's or its runtime's last words), until
    // it ends or the time is up.
    std::string said;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + kModuleCheckLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipe[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[1024];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (said.size() < 16384) said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Without the status (children reaped by someone else), silence means it loaded.
    const bool loaded = !timedOut && (waited == pid ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : said.empty());
    if (loaded) {
        std::lock_guard lock(g_checkedMutex);
        g_checkedModules.insert(identity);
        return true;
    }
    std::string reason = FirstLine(said);
    if (reason.empty()) {
        if (timedOut)
            reason = LoadErrorText(TrialTimedOut);
        else if (waited == pid && WIFSIGNALED(status))
            reason = LoadErrorText(TrialSignalled, {std::to_string(WTERMSIG(status))});
        else
            reason = LoadErrorText(
                TrialEnded, {std::to_string(waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1)});
    }
    SetLoadError(error, LoadErrorText(ModuleNotLoaded, {path, reason}));
    return false;
}

std::optional<std::string> RegisteredModule(const CRegistryStore& store, std::string_view clsid)
{
    const std::string key = std::string(kClassesRoot) + "/CLSID/" + CanonicalClsid(clsid) + "/InprocServer32";
    auto path = store.GetString(key, "");
    if (!path || path->empty()) return std::nullopt;
    return path;
}

HRESULT CoGetClassObject(const CRegistryStore& store, std::string_view clsid, IClassFactory** factory,
                         std::string* error)
{
    if (!factory) return E_POINTER;
    *factory = nullptr;
    const std::optional<std::string> path = RegisteredModule(store, clsid);
    if (!path) {
        SetLoadError(error, LoadErrorText(ClassNotRegistered, {clsid}));
        return REGDB_E_CLASSNOTREG;
    }
    std::lock_guard lock(g_modulesMutex);
    LoadedModule* module = LoadModule(*path, error);
    if (!module) return CO_E_DLLNOTFOUND;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(module->handle, kDllGetClassObject));
    if (!getClassObject) {
        SetLoadError(error, LoadErrorText(ModuleLacksEntry, {*path, kDllGetClassObject}));
        return CO_E_ERRORINDLL;
    }
    const std::string canonical = CanonicalClsid(clsid);
    const HRESULT hr = getClassObject(canonical.c_str(), factory);
    if (hr != S_OK) {
        *factory = nullptr;
        SetLoadError(error, LoadErrorText(ClassNotServed, {*path, canonical, HResultText(hr)}));
    }
    return hr;
}

HRESULT CoCreateInstance(const CRegistryStore& store, std::string_view clsid, const ObjectSite& site,
                         DispatchPtr& object, std::string* error)
{
    object.reset();
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(store, clsid, &factory, error);
    if (hr != S_OK) return hr;
    IDispatchObject* made = nullptr;
    hr = factory->CreateInstance(site, &made);
    if (hr != S_OK || !made) {
        if (made) made->Release();
        SetLoadError(error, LoadErrorText(NoObjectMade, {clsid, HResultText(hr)}));
        return hr == S_OK ? E_FAIL : hr;
    }
    object.reset(made);
    return S_OK;
}

int CoFreeUnusedLibraries()
{
    std::lock_guard lock(g_modulesMutex);
    for (auto it = g_modules.begin(); it != g_modules.end();) {
        // A module without the unload test never says it may go.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            it = g_modules.erase(it);
        } else {
            ++it;
        }
    }
    return static_cast<int>(g_modules.size());
}

HRESULT RegisterServerModule(const std::string& path, bool unregister, std::string* error)
{
    void* handle = OpenModule(path, error);
    if (!handle) return CO_E_DLLNOTFOUND;
    const char* name = unregister ? kDllUnregisterServer : kDllRegisterServer;
    auto entry = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, name));
    HRESULT hr = CO_E_ERRORINDLL;
    if (entry) {
        hr = entry();
        if (hr != S_OK)
            SetLoadError(error, LoadErrorText(EntryFailed, {name, path, HResultText(hr)}));
    } else {
        SetLoadError(error, LoadErrorText(ModuleLacksEntry, {path, name}));
    }
    // Only this call's reference goes: a module the lookup holds stays loaded.
    ::dlclose(handle);
    return hr;
}

std::string HResultText(HRESULT code)
{
    struct Entry
    {
        HRESULT code;
        const char* meaning;
    };
    static constexpr Entry kTexts[] = {
        {S_OK, "success"},
        {S_FALSE, "false"},
        {E_POINTER, "invalid pointer"},
        {E_FAIL, "unspecified failure"},
        {CLASS_E_CLASSNOTAVAILABLE, "class not available"},
        {REGDB_E_CLASSNOTREG, "class not registered"},
        {CO_E_DLLNOTFOUND, "module not found"},
        {CO_E_ERRORINDLL, "error in module"},
        {SELFREG_E_TYPELIB, "type library registration failed"},
        {SELFREG_E_CLASS, "class registration failed"},
        {DISP_E_MEMBERNOTFOUND, "member not found"},
        {DISP_E_TYPEMISMATCH, "type mismatch"},
        {DISP_E_UNKNOWNNAME, "unknown name"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    for (const Entry& e : kTexts)
        if (e.code == code) return std::string(hex) + " " + e.meaning;
    return hex;
}

} // namespace kyt
