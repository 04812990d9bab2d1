/*
 * Provides path-text helpers and the process-wide working and program folders. Both folders live
 * in globals guarded by one mutex. Each is filled lazily on first read: the working folder from
 * the current directory, the program folder from /proc/self/exe. They can be replaced by
 * InitWorkingFolder or SetProgramFolder, or cleared by ResetFolders so the next read recomputes
 * them. Folder texts built here end in '/', so a file name can be appended directly.
 */
#include "folders.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "textfile.h"

namespace kyt {
namespace {

// Guards g_working and g_program. An empty text in either means it has not been computed yet.
std::mutex g_foldersMutex;
std::string g_working;
std::string g_program;

std::string CurrentFolder()
{
    char buf[PATH_MAX];
    // When getcwd fails, for example because the path is longer than the buffer, the relative "./"
    // is used.
    if (::getcwd(buf, sizeof buf)) return WithTrailingSlash(buf);
    return "./";
}

std::string ExecutableFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink does not terminate the text, so its byte count gives the length. On failure the
    // current folder is used.
    if (n <= 0) return CurrentFolder();
    return FolderOf(std::string_view(buf, static_cast<size_t>(n)));
}

} // namespace

std::string ToSlashes(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string WithTrailingSlash(std::string_view folder)
{
    if (folder.empty()) return {};
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
    return std::string(folder) + "/";
}

std::string FileNameOf(std::string_view path)
{
    // Only '/' separates parts here; a '\' stays part of the name.
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string StemOf(std::string_view path)
{
    std::string name = FileNameOf(path);
    const auto dot = name.rfind('.');
    // The dot > 0 test keeps a name that merely starts with a dot whole: ".cfg" stays ".cfg",
    // while "b.tar.gz" gives "b.tar".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

bool HasPrefix(std::string_view path, std::string_view prefix)
{
    // substr clamps to the path's length, so a prefix longer than the path simply compares
    // unequal.
    return path.substr(0, prefix.size()) == prefix;
}

bool MakeFolders(const std::string& folder, std::string* error)
{
    if (folder.empty()) return true;
    std::string partial;
    size_t pos = 0;
    // Creates each prefix ending before a '/' in turn. Example: "/a/b" tries "" (skipped), then
    // "/a", then "/a/b". An existing entry (EEXIST) is accepted at this stage.
    while (pos <= folder.size()) {
        size_t next = folder.find('/', pos);
        if (next == std::string::npos) next = folder.size();
        partial = folder.substr(0, next);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            if (error) *error = SystemErrorText(errno);
            return false;
        }
        pos = next + 1;
    }
    // mkdir also reports EEXIST when a plain file has the name, so this final check turns that
    // case into ENOTDIR.
    if (!FolderExists(folder)) {
        if (error) *error = SystemErrorText(ENOTDIR);
        return false;
    }
    return true;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WorkingFolder()
{
    std::lock_guard lock(g_foldersMutex);
    if (g_working.empty()) g_working = CurrentFolder();
    return g_working;
}

bool InitWorkingFolder(std::string_view folder, std::string* error)
{
    std::string f = folder.empty() ? CurrentFolder() : WithTrailingSlash(ToSlashes(folder));
    {
        std::lock_guard lock(g_foldersMutex);
        // The folder is recorded before its sub-folders are made, so it stays set even when
        // creating them fails.
        g_working = f;
    }
    bool ok = MakeFolders(f + "data", error);
    // Both sub-folders are always attempted. The second gets the error pointer only when the first
    // succeeded, so *error keeps the text of the first failure.
    ok = MakeFolders(f + "sims", ok ? error : nullptr) && ok;
    return ok;
}

std::string ProgramFolder()
{
    std::lock_guard lock(g_foldersMutex);
    if (g_program.empty()) g_program = ExecutableFolder();
    return g_program;
}

void SetProgramFolder(std::string_view folder)
{
    std::lock_guard lock(g_foldersMutex);
    g_program = folder.empty() ? ExecutableFolder() : WithTrailingSlash(ToSlashes(folder));
}

void ResetFolders()
{
    std::lock_guard lock(g_foldersMutex);
    g_working.clear();
    // Clearing both makes the next WorkingFolder or ProgramFolder call recompute its value.
    g_program.clear();
}

} // namespace kyt
