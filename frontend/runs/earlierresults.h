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
#pragma once

#include <set>
#include <string>
#include <vector>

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
