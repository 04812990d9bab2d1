#include "earlierresults.h"

#include <cerrno>
#include <charconv>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "localrun.h"
#include "results.h"
#include "textfile.h"

namespace {

// The regular files of folder with a result's name, by name; none when it
// cannot be read. A file of another name is no run's: never kept, never
// removed.
std::vector<std::string> RegularFiles(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st{};
        if (!IsResultName(name)) continue;
        if (::lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The names of a record, one a line. Lines end in LF alone, as written: a
// CR left in a line, a NUL or any other line that is not a result's name is
// skipped, never read as the name of another file.
std::vector<std::string> RecordNames(std::string_view text)
{
    std::vector<std::string> names;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (IsResultName(line)) names.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return names;
}

std::string RecordLines(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        if (IsResultName(name)) text += name + "\n";
    return text;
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
    return RecordNames(text);
}

bool CEarlierResults::RecordResults(const std::string& folder, const std::vector<std::string>& names,
                                    std::string* error)
{
    std::string writeError;
    if (kyt::WriteTextFileAtomic(RecordFileFor(folder), RecordLines(names), &writeError)) return true;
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
        result.listed = RecordNames(text);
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
        std::string listError;
        if (!kyt::WriteTextFileAtomic(ListFileFor(folder), RecordLines(*listed), &listError)) {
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

CFileState CFileState::OfLocal(const struct stat& st)
{
    CFileState state;
    state.Size = static_cast<std::uint64_t>(st.st_size);
    state.HasTime = true;
    state.Seconds = st.st_mtim.tv_sec;
    state.Nanoseconds = st.st_mtim.tv_nsec;
    state.HasIdentity = true;
    state.Device = static_cast<std::uint64_t>(st.st_dev);
    state.Inode = static_cast<std::uint64_t>(st.st_ino);
    return state;
}

CFileState CFileState::OfRemote(std::uint64_t size, bool hasTime, std::uint32_t seconds)
{
    CFileState state;
    state.Size = size;
    state.HasTime = hasTime;
    state.Seconds = hasTime ? seconds : 0;
    return state;
}

bool CFileState::SameAs(const CFileState& other) const
{
    if (Size != other.Size) return false;
    if (HasTime && other.HasTime) {
        if (Seconds != other.Seconds) return false;
        if (Nanoseconds >= 0 && other.Nanoseconds >= 0 && Nanoseconds != other.Nanoseconds) return false;
    }
    // Another file in the name's place is a new result, whatever its size and time.
    if (HasIdentity && other.HasIdentity && (Device != other.Device || Inode != other.Inode)) return false;
    return true;
}

bool CResultsAtStart::WrittenThisRun(const std::string& name, const CFileState& now) const
{
    const auto it = m_files.find(name);
    return it == m_files.end() || !it->second.SameAs(now);
}

bool CResultsAtStart::ReadLocal(const std::string& folder, std::string* error)
{
    m_files.clear();
    const std::string from = kyt::WithTrailingSlash(folder);
    DIR* dir = ::opendir(from.c_str());
    if (!dir) {
        // A folder the simulator has not made yet held nothing.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        return Fail(error, from, errno);
    }
    // Every name counts here, not only results' names: a name is this
    // run's only if it was not there.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st{};
        if (name == "." || name == "..") continue;
        if (::stat((from + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) m_files[name] = CFileState::OfLocal(st);
    }
    ::closedir(dir);
    return true;
}

namespace {

constexpr std::string_view kBatchRecordTag = "kyt results at start 1";

template <typename T>
bool ReadRecordNumber(std::string_view& line, T& value)
{
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || end == line.data() + line.size() || *end != ' ') return false;
    line.remove_prefix(static_cast<size_t>(end - line.data()) + 1);
    return true;
}

} // namespace

std::string CResultsAtStart::BatchFileFor(const std::string& simulationFolder)
{
    std::string path = kyt::WithTrailingSlash(simulationFolder);
    path.pop_back();
    return kyt::FolderOf(path) + "." + kyt::FileNameOf(path) + ".batch";
}

bool CResultsAtStart::SaveBatch(const std::string& simulationFolder, const std::string& resultsFolder,
                                std::string* error) const
{
    // One file a line: size, last-write second ("-" when unknown), name.
    std::string text = std::string(kBatchRecordTag) + "\n" + resultsFolder + "\n";
    for (const auto& [name, state] : m_files) {
        if (!IsResultName(name)) continue; // never fetched either
        text += std::to_string(state.Size) + " " + (state.HasTime ? std::to_string(state.Seconds) : "-") + " " +
                name + "\n";
    }
    std::string writeError;
    if (kyt::WriteTextFileAtomic(BatchFileFor(simulationFolder), text, &writeError)) return true;
    if (error) *error = BatchFileFor(simulationFolder) + ": " + writeError;
    return false;
}

std::optional<CResultsAtStart> CResultsAtStart::LoadBatch(const std::string& simulationFolder,
                                                          const std::string& resultsFolder)
{
    std::string text;
    const std::string path = BatchFileFor(simulationFolder);
    if (!kyt::FileExists(path) || !kyt::ReadFileText(path, text, nullptr)) return std::nullopt;
    std::string_view rest = text;
    auto nextLine = [&](std::string_view& line) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) return false; // every line ends in LF
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line != kBatchRecordTag) return std::nullopt;
    if (!nextLine(line) || line != resultsFolder) return std::nullopt;
    CResultsAtStart start;
    while (!rest.empty()) {
        if (!nextLine(line)) return std::nullopt;
        CFileState state;
        if (!ReadRecordNumber(line, state.Size)) return std::nullopt;
        if (line.starts_with("- ")) {
            line.remove_prefix(2);
        } else {
            if (!ReadRecordNumber(line, state.Seconds)) return std::nullopt;
            state.HasTime = true;
        }
        if (!IsResultName(line)) return std::nullopt;
        start.m_files[std::string(line)] = state;
    }
    return start;
}
