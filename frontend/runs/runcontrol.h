// Run control: starting, stopping and ending the runs of simulations.
//
// Every simulation's persistent run settings and its run state live in its
// CSimRun (documents). The machinery of a run lives here: CSimRunController,
// one per simulation that has run or shown its output, holds the output
// buffers, the workers of the current run and their shared context; and
// CRunControl, one for the program, finds the controller of a simulation and
// is what the main frame calls.
//
// Everything here runs on the interface thread. The run state, the start and
// end times and the result list's folder change only there; workers post
// WM_OUTPUT_ARRIVED, the result messages and WM_SIM_FINISHED, and the frame
// hands WM_SIM_FINISHED back to OnRunFinished, which records the end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frameservices.h"
#include "simrun.h"
#include "simpaths.h"
#include "uiservice.h"
#include "workerthread.h"

class CRunControl;

// The run set-up sheet as the UI service sees it: the provider edits the
// simulation's run settings in place and answers Ok to start.
class CSimInitPShtRequest : public kyt::IModalDialog
{
public:
    static constexpr std::string_view kName = "CSimInitPSht";
    std::string_view DialogName() const override { return kName; }
    CSimulation* simulation = nullptr;
    CSimRun* run = nullptr;
};

// The data-source dialog of a batch run's result retrieval (host, port, user
// and password of the data source go into the run's session settings).
class CSimBatchRequest : public kyt::IModalDialog
{
public:
    static constexpr std::string_view kName = "CSimBatch";
    std::string_view DialogName() const override { return kName; }
    CSimulation* simulation = nullptr;
    CSimRun* run = nullptr;
};

// The kinds of runs, each carried out by its own pair of workers.
enum class RunMode { Local, RemoteInteractive, RemoteBatch, BatchDownload };

struct CRunWorkers
{
    std::shared_ptr<CWorkerThread> runner;   // none for a batch download
    std::shared_ptr<CWorkerThread> transfer; // always
};

// Makes the (not yet started) workers of one kind of run on the run's context.
using WorkerFactory = std::function<CRunWorkers(const std::shared_ptr<CRunContext>& context)>;

// The simulation's local copy of a remote run's standard-error file
// ("sims/<name>/<name>_stderr"): truncated when it exists (keep) or deleted.
void ResetStderrFile(const CSimulation& sim, bool keep);

// Whether a start accepts a simulation of that name (it becomes folders,
// shell words and the simulator's plot commands); when not, says why in an
// error box.
bool CheckSimulationName(const std::string& name);

class CSimRunController
{
public:
    CSimRunController(CSimulation& simulation, CRunControl& control);
    // Releases the run.
    ~CSimRunController();
    CSimRunController(const CSimRunController&) = delete;
    CSimRunController& operator=(const CSimRunController&) = delete;

    // Shows the set-up sheet and starts a run; true when its workers run.
    // Refused (false) while a worker of this simulation lives, when the sheet
    // is cancelled, when the name or a folder is not usable, when the result
    // folder is another running simulation's, and when the save fails.
    bool Start();
    // Stops a running run: false when the run is not in the running state, or
    // when a stop was asked already and wait is not set. Without wait the
    // workers are told and the end arrives as WM_SIM_FINISHED; with wait it
    // returns once they have ended (at most kWorkerWaitMs).
    bool Stop(bool wait);
    // The run's transfer worker has reported its end: joins the workers and
    // records the end (state, end time, duration). False when there is no
    // such end to record (a message from a run already ended).
    bool Finish();
    // Asks for the data source and starts fetching a batch run's results.
    bool RetrieveBatchResults();
    // The simulation is about to be freed: the run is stopped, its workers
    // are waited for (at most kWorkerWaitMs) and cut off from the
    // simulation, and the local copy of the standard-error file goes.
    void Release();

    // A worker of this simulation is still alive.
    bool HasWorkers();
    CLockedMemFile& StdOut() { return m_output->StdOut; }
    CLockedMemFile& StdErr() { return m_output->StdErr; }
    CSimulation& Simulation() { return m_sim; }
    // The current run's context (null between runs); for tests.
    std::shared_ptr<CRunContext> Context() const { return m_context; }

    // How long the interface thread waits for a run's workers to end.
    static constexpr int kWorkerWaitMs = 10000;

private:
    // A batch retrieval's end: finished once its results are all home, back
    // to "En Batch" while the batch run still goes, stopped when the batch
    // run failed; a fetch that failed itself leaves the run as it was.
    void RecordRetrieval(const CRunContext& context, bool ok);
    bool CheckName();
    // An empty result folder becomes the run folder's "D<name>.in".
    void FillDefaultResultsPath();
    bool ShowSetupSheet();
    // Resolves the set-up's folder texts into the folders this run uses
    // (m_folders): a local run places them under the working folder's
    // "sims/", a remote one makes them relative to the login folder. The
    // texts themselves stay as the user typed them. False (reported) when
    // one is not a folder.
    bool ResolveFolders();
    // Empties the buffers (one blank each), truncates the standard-error
    // copy and tells the output views; the steps both starts share.
    void PrepareOutput();
    CRunSettings Snapshot() const;
    bool Launch(RunMode mode);
    void DiscardWorkers(CRunWorkers& workers);
    // Waits for both workers; those that do not end in time are cut off and
    // remembered until they do.
    void EndWorkers(int timeoutMs);
    void RecordEnd(bool ok);
    // A run that ended well is what the simulation shows when it is opened
    // again, even after the program ended without closing: its version and
    // times go into the last-run record and its result list into the ".sim".
    // Failures are shown.
    void KeepFinishedRun();

    CSimulation& m_sim;
    CRunControl& m_control;
    std::shared_ptr<CRunOutput> m_output;
    std::shared_ptr<CRunContext> m_context;
    std::shared_ptr<CWorkerThread> m_runner;
    std::shared_ptr<CWorkerThread> m_transfer;
    std::vector<std::shared_ptr<CWorkerThread>> m_lingering;
    // The run's state when the current retrieval of its results began.
    std::uint8_t m_stateBeforeRetrieval = CSimRun::Stopped;
    // The password typed for the current retrieval's data source; the run's
    // settings take it only once it has let the retrieval in.
    std::string m_fetchPassword;
    void ForgetFetchPassword();
    // The run's folders as ResolveFolders made them: base, tables, results.
    struct Folders
    {
        std::string base, tables, results;
    } m_folders;
};

class CRunControl : public IRunControl
{
public:
    explicit CRunControl(CAppMessageBus* bus = nullptr);
    // Releases every simulation's run.
    ~CRunControl() override;
    CRunControl(const CRunControl&) = delete;
    CRunControl& operator=(const CRunControl&) = delete;

    bool IsRunning(const CSimulation& sim) const override;
    bool IsLocal(const CSimulation& sim) const override;
    bool Start(CSimulation& sim) override;
    bool Stop(CSimulation& sim, bool wait) override;
    bool RetrieveBatchResults(CSimulation& sim) override;
    bool AcceptsName(const std::string& name) override;
    CLockedMemFile* OutputBuffer(CSimulation& sim, int which) override;

    // On WM_SIM_FINISHED: records the end of the simulation's run; true when
    // the run state changed, false for a message from a run already ended.
    bool OnRunFinished(CSimulation& sim) override;
    // Before the simulation is freed (see CSimRunController::Release); forgets it.
    void Release(CSimulation& sim) override;
    // Puts back what a run that never settled kept aside (see
    // CEarlierResults::PutBackUnsettled): the folder's files, and the result
    // list as it was; one standard-error line says so. Nothing while another
    // open simulation's run works in the same folder.
    void OnLoaded(CSimulation& sim) override;

    // The controller of a simulation, made on first use / null when none.
    CSimRunController& Controller(CSimulation& sim);
    CSimRunController* Find(const CSimulation& sim) const;

    void SetBus(CAppMessageBus* bus) { m_bus = bus; }
    CAppMessageBus* Bus() const { return m_bus; }
    // The preference "StdRefreshTimeOut" (ms), read at every start.
    void SetRefreshTimeout(std::function<int()> refreshMs) { m_refreshMs = std::move(refreshMs); }
    int RefreshTimeout() const { return m_refreshMs ? m_refreshMs() : 5000; }
    // Replaces the workers of one kind of run (remote runs plug in here); an
    // empty factory makes such runs fail to start. Local runs have theirs.
    void SetWorkerFactory(RunMode mode, WorkerFactory factory);
    // How a run's worker asks the user (the host-key question); every run
    // started afterwards gets it.
    void SetAsker(CRunContext::Asker asker) { m_asker = std::move(asker); }
    const CRunContext::Asker& Asker() const { return m_asker; }
    const WorkerFactory* Factory(RunMode mode) const;
    // The running simulation other than self whose run writes its results
    // into that folder (local folders compared as canonical paths, remote
    // ones with the host), or null.
    CSimulation* ResultsFolderUser(const CSimRunController& self, bool local, const std::string& host,
                                   const std::string& folder) const;

private:
    CAppMessageBus* m_bus;
    std::function<int()> m_refreshMs;
    std::map<RunMode, WorkerFactory> m_factories;
    CRunContext::Asker m_asker;
    std::map<const CSimulation*, std::unique_ptr<CSimRunController>> m_controllers;
};
