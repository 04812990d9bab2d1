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

// Moves kept over target, by a copy when they lie on different file systems.
bool MoveBack(const std::string& kept, const std::string& target, std::string* error)
{
    if (::rename(kept.c_str(), target.c_str()) == 0) return true;
    const int renameError = errno;
    std::string copyError;
    if (renameError == EXDEV && CopyFileReplacing(kept, target, &copyError)) {
        (void)::unlink(kept.c_str());
        return true;
    }
    if (error) *error = target + ": " + (copyError.empty() ? kyt::SystemErrorText(renameError) : copyError);
    return false;
}

} // namespace

std::string CEarlierResults::KeepFolderFor(const std::string& folder)
{
    std::string path = kyt::WithTrailingSlash(folder);
    path.pop_back();
    return kyt::FolderOf(path) + "." + kyt::FileNameOf(path) + ".earlier/";
}

std::string CEarlierResults::ListFileFor(const std::string& folder)
{
    std::string keep = KeepFolderFor(folder);
    keep.pop_back();
    return keep + ".list";
}

std::string CEarlierResults::RecordFileFor(const std::string& folder)
{
    std::string path = kyt::WithTrailingSlash(folder);
    path.pop_back();
    return kyt::FolderOf(path) + "." + kyt::FileNameOf(path) + ".results";
}

std::vector<std::string> CEarlierResults::RecordedResults(const std::string& folder)
{
    std::vector<std::string> names;
    std::string text;
    const std::string record = RecordFileFor(folder);
    if (!kyt::FileExists(record) || !kyt::ReadFileText(record, text, nullptr)) return names;
    for (std::string_view line : kyt::SplitLines(text))
        if (!line.empty()) names.emplace_back(line);
    return names;
}

bool CEarlierResults::RecordResults(const std::string& folder, const std::vector<std::string>& names,
                                    std::string* error)
{
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    std::string writeError;
    if (kyt::WriteTextFileAtomic(RecordFileFor(folder), text, &writeError)) return true;
    if (error) *error = RecordFileFor(folder) + ": " + writeError;
    return false;
}

CEarlierResults::Unsettled CEarlierResults::PutBackUnsettled(const std::string& folder, const std::set<std::string>& spare)
{
    Unsettled result;
    const std::string to = kyt::WithTrailingSlash(folder);
    const std::string keep = KeepFolderFor(folder);
    if (!kyt::FolderExists(keep)) return result;
    result.found = true;
    const std::string listFile = ListFileFor(folder);
    std::string text;
    if (kyt::FileExists(listFile) && kyt::ReadFileText(listFile, text, nullptr)) {
        result.haveList = true;
        for (std::string_view line : kyt::SplitLines(text))
            if (!line.empty()) result.listed.emplace_back(line);
    }
    auto fail = [&](const std::string& what) {
        if (result.error.empty()) result.error = what;
    };
    std::string error;
    if (!kyt::MakeFolders(to, &error)) fail(to + ": " + error);
    const std::vector<std::string> keptNames = RegularFiles(keep);
    const std::set<std::string> kept(keptNames.begin(), keptNames.end());
    // What the run brought goes first: on a full disk that makes the room a
    // copy back needs.
    for (const std::string& name : RegularFiles(to)) {
        if (kept.contains(name) || spare.contains(name)) continue;
        if (::unlink((to + name).c_str()) != 0 && errno != ENOENT) fail(to + name + ": " + kyt::SystemErrorText(errno));
    }
    for (const std::string& name : keptNames) {
        if (spare.contains(name)) continue;
        if (!MoveBack(keep + name, to + name, &error)) fail(error);
    }
    if (result.error.empty()) {
        for (const std::string& name : RegularFiles(keep))
            (void)::unlink((keep + name).c_str()); // kept copies of spare names
        if (::rmdir(keep.c_str()) != 0) fail(keep + ": " + kyt::SystemErrorText(errno));
    }
    if (result.error.empty()) (void)::unlink(listFile.c_str());
    result.ok = result.error.empty();
    return result;
}

bool CEarlierResults::Keep(const std::string& folder, std::string* error, const std::vector<std::string>* listed)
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
    if (listed) {
        std::string text, listError;
        for (const std::string& name : *listed) text += name + "\n";
        if (!kyt::WriteTextFileAtomic(ListFileFor(folder), text, &listError)) {
            RemoveFolder(keep);
            m_kept.clear();
            if (error) *error = ListFileFor(folder) + ": " + listError;
            return false;
        }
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
        std::string moveError;
        if (!MoveBack(m_keep + name, m_folder + name, &moveError) && ok) {
            ok = false;
            if (error) *error = moveError;
        }
    }
    if (ok) Discard();
    return ok;
}

void CEarlierResults::Discard()
{
    if (!Active()) return;
    RemoveFolder(m_keep);
    (void)::unlink(ListFileFor(m_folder).c_str());
    m_keep.clear();
    m_kept.clear();
}
