// The simulation folder's results as they were before a run, kept aside so
// that a run replaces them as a whole or not at all.
//
// At the start of a run every regular file of the simulation's folder gets a
// second name in a keep folder beside it (a hard link: no bytes are copied,
// and a result later renamed over its name leaves the kept file intact;
// where the file system refuses links, a copy). A run that ends well forgets
// the kept files; one that does not puts them back over the names the run
// touched and removes what it added, so the folder is as before the run.
// A keep folder found at the start is one a run could not settle (the
// program ended during it): its files go back first. Loading the simulation
// puts such files back too (PutBackUnsettled), with the result list they had.
//
// Beside the folder a record names the results the last run that ended well
// brought into it, so that the next one that ends well can take away those it
// did not write again even when the result list was never saved with them;
// a file no run brought is never named there and always stays.
//
// Every name these files hold is a result's name (IsResultName): one that is
// not is never written there and is skipped when read back, so a line can
// neither be split nor cut into another file's name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

class CEarlierResults
{
public:
    // The keep folder of a simulation folder: beside it, hidden, named after it.
    static std::string KeepFolderFor(const std::string& folder);

    // The file beside the keep folder that names the results listed when
    // the files were kept.
    static std::string ListFileFor(const std::string& folder);

    // The record beside the folder of the results the last run that ended
    // well brought into it.
    static std::string RecordFileFor(const std::string& folder);
    // The names in the record; none when there is no record.
    static std::vector<std::string> RecordedResults(const std::string& folder);
    // Replaces the record, as a whole or not at all. False with the reason in
    // *error.
    [[nodiscard]] static bool RecordResults(const std::string& folder, const std::vector<std::string>& names,
                                            std::string* error);

    // Keeps the regular files of folder (which need not exist), and the
    // names of listed when given. False with the system's text in *error
    // when not every file could be kept; nothing is kept then and the folder
    // is untouched.
    [[nodiscard]] bool Keep(const std::string& folder, std::string* error,
                            const std::vector<std::string>* listed = nullptr);

    // What PutBackUnsettled found and did.
    struct Unsettled
    {
        bool found = false;    // a keep folder was there
        bool ok = false;       // everything went back; the keep folder is gone
        bool haveList = false; // listed holds the names listed when kept
        std::vector<std::string> listed;
        std::string error; // the first failure's text
    };
    // The files a run that never settled kept aside (the program ended
    // during the run) go back over their names in folder, the files the run
    // added go, except the names in spare (left alone either way), and the
    // keep folder goes once empty.
    static Unsettled PutBackUnsettled(const std::string& folder, const std::set<std::string>& spare);
    // Puts the kept files back over the names in touched and removes the
    // touched names that were not kept; the keep folder goes. False with the
    // first failure's text in *error (the keep folder then stays, holding
    // what could not go back).
    [[nodiscard]] bool PutBack(const std::set<std::string>& touched, std::string* error);
    // The run's results stand: the kept files go.
    void Discard();

    bool Active() const { return !m_keep.empty(); }
    const std::string& KeepFolder() const { return m_keep; }

private:
    std::string m_folder; // ends in "/"
    std::string m_keep;   // ends in "/"; empty when nothing is kept
    std::set<std::string> m_kept;
};

// A file of the simulator's results folder as the file system holding it
// describes it: enough to tell whether the file was written again.
struct CFileState
{
    std::uint64_t Size = 0;
    bool HasTime = false;
    std::int64_t Seconds = 0;     // last write, by that file system's clock
    std::int64_t Nanoseconds = -1; // -1 where only whole seconds are known (SFTP)
    bool HasIdentity = false;     // local files: which file it is
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;

    static CFileState OfLocal(const struct stat& st);
    static CFileState OfRemote(std::uint64_t size, bool hasTime, std::uint32_t seconds);
    // The same file unchanged, as far as both descriptions tell. Which file
    // it is settles what size and time cannot: a run of a simulation starts
    // in a fresh results folder (the simulator sets the earlier one aside
    // until it ends), and the profiles it joins go under a temporary name
    // renamed over their own, so such a result is another file even with the
    // size and time of the one it replaced. A result written again in place
    // (by a re-display, or in a results folder reached through a link, which
    // stays where it is) is the same file, and only its size and time tell;
    // so for a remote folder too, whose listing names no file.
    bool SameAs(const CFileState& other) const;
};

// The simulator's results folder as a run found it before the simulator
// started. A file there is this run's when its name was not there or it has
// changed since (size, time, or which file it is); one left as it was is an
// earlier run's, whatever its time: the folder's clock may be another
// machine's or file system's, a rewrite in the same second as the start
// bears the same whole-second time, and a file may be dated in the future.
// Where a time cannot tell, the earlier file's state decides, so an earlier
// result is never taken for this run's. An empty record is a folder that held
// nothing (or did not exist).
class CResultsAtStart
{
public:
    void Add(const std::string& name, const CFileState& state) { m_files[name] = state; }
    bool WrittenThisRun(const std::string& name, const CFileState& now) const;
    size_t Count() const { return m_files.size(); }

    // Reads the local folder's regular files; a folder that does not exist
    // held nothing. False, with the system's text in *error, when it exists
    // but cannot be read.
    [[nodiscard]] bool ReadLocal(const std::string& folder, std::string* error);

    // The record kept between a batch run's start and the fetch of its
    // results, which may come from another session of the program: beside
    // the simulation's folder, naming the remote results folder it describes.
    static std::string BatchFileFor(const std::string& simulationFolder);
    [[nodiscard]] bool SaveBatch(const std::string& simulationFolder, const std::string& resultsFolder,
                                 std::string* error) const;
    // The record of the batch run started on resultsFolder; none when there
    // is none, it speaks of another folder, or it is damaged.
    static std::optional<CResultsAtStart> LoadBatch(const std::string& simulationFolder,
                                                    const std::string& resultsFolder);

private:
    std::map<std::string, CFileState> m_files;
};
