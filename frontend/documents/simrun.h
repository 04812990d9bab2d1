// The run controller of a simulation: where and how it runs, and the run
// settings it keeps in the simulation's archive. Starting and watching runs
// come with the run-control code; here are its fields, defaults, archive
// form, file lists and a stop that is correct while no run exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "session_settings.h"
#include "version.h"

class CSimRun;
class CSimulation;

// File names of a run (tables to upload or fetch, results to skip).
class CFileNameList {
public:
    void AddTail(std::string name) { m_names.push_back(std::move(name)); }
    // Index of the first name from start on that equals name without regard
    // to case, or -1.
    int Find(const std::string& name, size_t start = 0) const;
    void RemoveAll() { m_names.clear(); }
    size_t GetCount() const { return m_names.size(); }
    const std::string& GetAt(size_t i) const { return m_names.at(i); }
    const std::vector<std::string>& Names() const { return m_names; }
    // Count, then each name; loading appends.
    void Serialize(CArchive& ar);

private:
    std::vector<std::string> m_names;
};

// The run control that drives the simulations' runs, as the documents reach
// it. The program installs one at start-up; without one no run can be under
// way, and a stop simply ends the stored running state.
class IRunHooks {
public:
    virtual ~IRunHooks() = default;
    // Stops the run of run.m_Simulation (waiting for it to end when wait is
    // set); false when it was not running or the stop was refused.
    virtual bool StopRun(CSimRun& run, bool wait) = 0;
    // The simulation is about to be freed: its run is stopped, its workers
    // joined and everything kept for it dropped. Safe to repeat.
    virtual void ReleaseRun(CSimulation& simulation) = 0;
};

// Installs hooks (null: none); returns the previous ones.
IRunHooks* SetRunHooks(IRunHooks* hooks);
IRunHooks* RunHooks();

class CSimRun : public CObject {
    DECLARE_SERIAL(CSimRun)
public:
    enum State : std::uint8_t { Running = 1, Stopped = 2, Finished = 3, InBatch = 4 };

    // Download interval limits applied on loading (ms).
    static constexpr std::uint32_t kMinDownloadInterval = 1000;
    static constexpr std::uint32_t kMaxDownloadInterval = 300000;

    explicit CSimRun(CSimulation* simulation = nullptr);

    // The run settings block of the ".sim" (no tag of its own).
    void Serialize(CArchive& ar) override;
    // Reads "tbldefup.dat", "resdefdw.dat" and "tbldefdw.dat" from the working
    // folder's "data/" into the three lists (new simulations only). A missing
    // file leaves its list empty; one that cannot be read shows message 415.
    void LoadFileLists();
    // Appends every non-empty line of the file to list; false (with message
    // 415 unless the file is simply missing) when it cannot be read.
    bool ReadNameList(const std::string& path, CFileNameList& list);
    // Stops the run through the installed run hooks; false when the
    // simulation is not running. Without hooks no run can be under
    // way, so a running state is simply ended (EndRunState).
    bool Stop(bool wait);
    // Ends a stored running state without run hooks: false when the
    // simulation was not running or a stop was asked for already.
    bool EndRunState();
    // State as the list shows it ("Parada", "Simulando", ...).
    std::string GetStatusText() const;
    // "Local", or the host name of a remote run.
    std::string GetHostText() const;

    bool m_Local = true;
    bool m_StopRequested = false;
    std::uint8_t m_State = Stopped;
    CSimulation* m_Simulation;
    korvit::SshSessionSettings m_Settings;
    std::string m_RemotePath = "/kyt/";
    std::string m_RemoteTablesPath = "/kyt/Tables";
    std::string m_RemoteResultsPath;
    std::string m_EnvironmentScript;
    bool m_Batch = false;
    CVersion m_Version;
    CFileNameList m_TablesUpList;
    CFileNameList m_TablesDownList;
    CFileNameList m_ResultsSkipList;
    std::uint32_t m_DownloadInterval = 60000;
    std::int64_t m_StartTime = 0;
    std::int64_t m_EndTime = 0;
    std::int64_t m_Duration = 0;
    bool m_LogSession = false;
    std::string m_SshLogFile;
    std::string m_SftpLogFile;
};

// What the simulations list shows of a simulation's run (its simulator
// version and its times), which the ".sim" does not keep, with the ".sim" it
// belongs to. The workspace's side file holds one per open simulation, and
// the last-run record one for the last run of a simulation that ended well.
struct CLastRun
{
    std::string path; // the ".sim"
    CVersion version;
    std::int64_t start = 0, end = 0, duration = 0;

    void Exchange(CArchive& ar);
    void Take(const CSimRun& run);
    void ApplyTo(CSimRun& run) const;
};

// The last-run record of the simulation saved at simPath: beside its results
// folder under the working folder, "sims/.<name>.run". A run that ends well
// writes it, so that a simulation reopened after the program ended without
// closing (killed, or its machine went down) shows the version and times of
// the run its results came from.
std::string LastRunRecordFor(const std::string& simPath);
// Writes the run's version and times as the record of the ".sim" at simPath,
// atomically; false with the reason in *error, the previous record intact.
[[nodiscard]] bool SaveLastRunRecord(const CSimRun& run, const std::string& simPath, std::string* error);
// The record of the ".sim" at simPath, when there is one written for that
// very file (another ".sim" of the same name elsewhere has results of its
// own); none when it is missing or damaged.
std::optional<CLastRun> LoadLastRunRecord(const std::string& simPath);
