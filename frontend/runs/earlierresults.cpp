#include "earlierresults.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "localrun.h"
#include "textfile.h"

namespace {

// The regular files of folder, by name; none when it cannot be read.
std::vector<std::string> RegularFiles(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st{};
        if (name == "." || name == "..") continue;
        if (::lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool Fail(std::string* error, const std::string& what, int errnum)
{
    if (error) *error = what + ": " + kyt::SystemErrorText(errnum);
    return false;
}

void RemoveFolder(const std::string& folder)
{
    for (const std::string& name : RegularFiles(folder))
        (void)::unlink((folder + name).c_str());
    (void)::rmdir(folder.c_str());
}

} // namespace

std::string CEarlierResults::KeepFolderFor(const std::string& folder)
{
    std::string path = kyt::WithTrailingSlash(folder);
    path.pop_back();
    return kyt::FolderOf(path) + "." + kyt::FileNameOf(path) + ".earlier/";
}

bool CEarlierResults::Keep(const std::string& folder, std::string* error)
{
    m_folder = kyt::WithTrailingSlash(folder);
    const std::string keep = KeepFolderFor(folder);
    m_keep.clear();
    m_kept.clear();

    // A run the program could not settle: its folder goes back as it was.
    if (kyt::FolderExists(keep)) {
        for (const std::string& name : RegularFiles(keep))
            if (::rename((keep + name).c_str(), (m_folder + name).c_str()) != 0)
                return Fail(error, m_folder + name, errno);
        if (::rmdir(keep.c_str()) != 0) return Fail(error, keep, errno);
    }
    if (::mkdir(keep.c_str(), 0700) != 0) return Fail(error, keep, errno);
    for (const std::string& name : RegularFiles(m_folder)) {
        const std::string from = m_folder + name;
        const std::string to = keep + name;
        std::string copyError;
        if (::link(from.c_str(), to.c_str()) != 0 && !CopyFileReplacing(from, to, &copyError)) {
            RemoveFolder(keep);
            if (error) *error = from + ": " + copyError;
            return false;
        }
        m_kept.insert(name);
    }
    m_keep = keep;
    return true;
}

bool CEarlierResults::PutBack(const std::set<std::string>& touched, std::string* error)
{
    if (!Active()) return true;
    bool ok = true;
    // What the run brought goes first: on a full disk that makes the room a
    // copy back needs.
    for (const std::string& name : touched) {
        const std::string target = m_folder + name;
        if (::unlink(target.c_str()) != 0 && errno != ENOENT && ok) ok = Fail(error, target, errno);
    }
    for (const std::string& name : touched) {
        if (!m_kept.contains(name)) continue;
        const std::string kept = m_keep + name, target = m_folder + name;
        if (::rename(kept.c_str(), target.c_str()) == 0) continue;
        // The keep folder lies on another file system when the simulation's
        // folder is a mount of its own.
        std::string copyError;
        if (errno == EXDEV && CopyFileReplacing(kept, target, &copyError)) continue;
        if (ok) {
            ok = false;
            if (error) *error = target + ": " + (copyError.empty() ? kyt::SystemErrorText(errno) : copyError);
        }
    }
    if (ok) Discard();
    return ok;
}

void CEarlierResults::Discard()
{
    if (!Active()) return;
    RemoveFolder(m_keep);
    m_keep.clear();
    m_kept.clear();
}
