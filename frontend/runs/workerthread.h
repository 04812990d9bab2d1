// The workers of a run and what they share with the run controller.
//
// Each run has two workers: a runner, which starts the simulator and waits for
// it, and a transfer worker, which puts the inputs in place, collects results
// while the simulator runs and once more at its end, and then reports the end
// of the run. Both derive from CWorkerThread and share one CRunContext: a
// snapshot of the run settings taken at start (workers never read the
// simulation's own fields, which the interface thread may change), the three
// events between the workers, the output buffers, and the only ways a worker
// reaches the rest of the program (posting a message, adding a result).
//
// Workers never wait for the interface thread: they post. Whatever they
// report about the run (its exit status, whether the final collection ran) is
// kept in the context and applied to the simulation's run state by the
// controller on the interface thread when the end-of-run message arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <time.h>

#include "appmessages.h"
#include "earlierresults.h"
#include "event.h"
#include "lockedmemfile.h"
#include "session_settings.h"
#include "simrun.h"

class CResultsList;
class CSimulation;

// The run settings as they were when the run started.
struct CRunSettings
{
    bool Local = true;
    bool Batch = false;
    std::string SimulationName;   // the ".sim" stem: names the ".in", the stderr file, "D<stem>.in"
    std::string SimulationPath;   // the saved ".sim"
    std::string InputFile;        // the saved parameter file, beside the ".sim"
    std::string BasePath;         // run folder, normalised, ending in "/"
    std::string TablesPath;       // table folder of the run
    std::string ResultsPath;      // folder the simulator writes its results into
    std::string EnvironmentScript; // script (remote) or pre-command script (local), as typed
    std::string Executable;       // the simulator version's executable (full local path)
    CFileNameList TablesUpList;
    CFileNameList TablesDownList;
    CFileNameList ResultsSkipList;
    std::uint32_t DownloadInterval = 60000; // ms between result collections
    int RefreshTimeoutMs = 5000;            // at most one output notice per this many ms
    std::string SimulationFolder;  // working folder's "sims/<name>/": results land here
    std::string LocalTablesStore;  // working folder's "sims/Tables/"
    korvit::SshSessionSettings Ssh; // remote runs: a copy for the sessions
    bool LogSession = false;
    std::string SshLogFile;
    std::string SftpLogFile;
    bool Retrieval = false; // the run is the retrieval of a batch run's results
};

// The two output buffers of a simulation; a run's workers write them, text
// views read them. Shared so that a worker that outlives its simulation (it
// did not end within the release time) still writes into live memory.
struct CRunOutput
{
    CLockedMemFile StdOut;
    CLockedMemFile StdErr;
};

class CRunContext
{
public:
    // bus and results may be null (no one to tell, nothing to list).
    CRunContext(CRunSettings settings, CSimulation* simulation, CResultsList* results,
                std::shared_ptr<CRunOutput> output, CAppMessageBus* bus);
    CRunContext(const CRunContext&) = delete;
    CRunContext& operator=(const CRunContext&) = delete;

    const CRunSettings& Settings() const { return m_settings; }
    CSimulation* Simulation() const { return m_simulation; }
    CLockedMemFile& StdOut() { return m_output->StdOut; }
    CLockedMemFile& StdErr() { return m_output->StdErr; }
    void AppendStdErr(std::string_view text) { m_output->StdErr.Append(text.data(), text.size()); }

    // Posts a message about the run's simulation to the main window; nothing
    // once the context is detached.
    void Post(AppMessageId id, std::int64_t value = 0);
    // Lists a fetched result file (reported as added or updated); false once
    // the context is detached. The name counts as touched by the run.
    bool AddResult(const std::string& name);
    // Takes a listed result off the list (reported as removed; its file is
    // left alone); false when it was not listed or the context is detached.
    // The name counts as touched by the run.
    bool RemoveResult(const std::string& name);
    // Sets the simulation folder's files aside and remembers the result list
    // (beside the kept files too), before the run's first collection, and
    // empties the list: while the run goes it lists what this run brought.
    // A run that does not end well puts both back (see MarkTransferEnded);
    // one that does takes away the earlier results it did not write again.
    // False, with the reason in *error, when the files could not be kept;
    // the run must not collect then.
    [[nodiscard]] bool KeepEarlierResults(std::string* error);
    // The simulation is about to be freed: from now on nothing reaches it, its
    // result list or the message bus.
    void Detach();
    // The simulator's results folder as the run found it before the
    // simulator started, read on the file system that holds it: a file
    // there that is left as it was is an earlier run's, which the simulator
    // left behind, and never one of this run's results (see
    // CResultsAtStart). Until it is set the folder counts as having held
    // nothing. Transfer worker's thread only.
    void SetResultsAtStart(CResultsAtStart start) { m_resultsAtStart = std::move(start); }
    bool WrittenThisRun(const std::string& name, const CFileState& now) const
    {
        return m_resultsAtStart.WrittenThisRun(name, now);
    }
    // A file of the results folder whose name is not a result's name
    // (IsResultName) is left where it is; the run's standard error says so
    // once per name. Returns the line it added, empty when the name was
    // already said.
    std::string NoteSkippedName(const std::string& name);

    // Set by the transfer worker when it has done its part, just before it
    // posts the end of the run; completed tells whether the final collection
    // ran. When the earlier results were kept, a run that did not end well
    // (not completed, the simulator failed, or stopped) puts them back here,
    // list included, and says so in one standard-error line; one that did
    // lets them go, and with them every earlier result it did not write
    // again: the folder then holds this run's results and the files no run
    // brought. A result that cannot be taken away fails the run.
    void MarkTransferEnded(bool completed);
    // A collection or transfer failed: the text goes to standard error as
    // one line and becomes the run's error (the first one is shown).
    void ReportFailure(const std::string& text);
    bool TransferEnded() const { return m_transferEnded.load(); }
    bool Completed() const { return m_completed.load(); }
    // The runner records how the simulator ended: a wait status, or a failure
    // to start it. Anything but a clean exit 0 makes the run end stopped.
    // line: the standard-error line that says how it ended (the first is kept).
    void SetSimulatorFailed(std::string_view line = {});
    bool SimulatorFailed() const { return m_simulatorFailed.load(); }
    std::string SimulatorFailure() const;
    // The simulator's own standard error as it arrives (a local run); the
    // last few kilobytes are kept, to quote when it fails without saying why.
    void NoteSimulatorStderr(std::string_view text);
    std::string SimulatorStderrTail() const;
    // A batch retrieval found the batch run still going: nothing was fetched.
    void SetBatchStillRunning() { m_batchStillRunning = true; }
    bool BatchStillRunning() const { return m_batchStillRunning.load(); }

    // The first error of the run (a connection, login or folder that failed):
    // the controller shows it once when the end of the run is recorded.
    void ReportError(const std::string& text);
    std::string Error() const;

    // Asks the user a yes/no question on the interface thread and calls
    // answer there; the asking worker waits for the answer or a stop.
    using Asker = std::function<void(const std::string& question, std::function<void(bool)> answer)>;
    void SetAsker(Asker asker) { m_asker = std::move(asker); }
    const Asker& GetAsker() const { return m_asker; }

    // Between the workers (manual-reset: a stop or an end, once signalled,
    // is seen by every waiter).
    kyt::Event InputsReady{kyt::Event::Mode::ManualReset};
    kyt::Event StopEvent{kyt::Event::Mode::ManualReset};
    kyt::Event RunEnded{kyt::Event::Mode::ManualReset};
    // Held by remote output listeners while they append to the output.
    std::mutex OutputLock;

private:
    const CRunSettings m_settings;
    CSimulation* const m_simulation;
    std::shared_ptr<CRunOutput> m_output;
    std::mutex m_reachLock; // guards the three below against Detach
    CResultsList* m_results;
    CAppMessageBus* m_bus;
    bool m_detached = false;
    std::atomic<bool> m_transferEnded{false};
    std::atomic<bool> m_completed{false};
    std::atomic<bool> m_simulatorFailed{false};
    std::atomic<bool> m_batchStillRunning{false};
    // Lets the earlier results this run did not write go and records the
    // run's own; false, with the run's error set, when one could not go or
    // the record could not be written (gone then names what was removed).
    bool SettleResults(std::vector<std::string>& gone);

    CEarlierResults m_earlier;             // transfer worker's thread only
    std::vector<std::string> m_earlierList; // the result list when kept
    // What earlier runs brought into the folder: the list when kept and the
    // record of the last run that ended well. Transfer worker's thread only.
    std::set<std::string> m_earlierResults;
    std::set<std::string> m_touched;        // under m_reachLock
    std::set<std::string> m_runResults;     // this run's listed results, under m_reachLock
    CResultsAtStart m_resultsAtStart;       // transfer worker's thread only
    std::set<std::string> m_skippedNames;   // under m_errorLock
    mutable std::mutex m_errorLock;
    std::string m_error;
    std::string m_simulatorFailure; // under m_errorLock
    std::string m_simulatorStderr;  // under m_errorLock
    Asker m_asker; // set before the workers start
};

// The common base of run workers. A worker's thread is created suspended and
// runs Run once resumed; its owner (the controller) joins it after its done
// event, or leaves it to finish on its own when it does not end in time, in
// which case the thread keeps the worker alive until it returns.
class CWorkerThread : public std::enable_shared_from_this<CWorkerThread>
{
public:
    CWorkerThread(std::shared_ptr<CRunContext> context, bool runnerSlot);
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Creates the thread, which waits until Resume (or until the worker is
    // discarded). False when the system could not make it.
    [[nodiscard]] bool CreateSuspended();
    void Resume();
    // Ends a thread that was never resumed without running the job.
    void Discard();
    // Signals the run's stop event and waits up to timeoutMs for the thread
    // to end; true (thread joined) when it did.
    bool Kill(int timeoutMs);
    // Waits up to timeoutMs for the thread to end and joins it; true when it
    // has ended (or never ran). A thread that does not end is left running
    // and keeps the worker alive; false then.
    bool Finish(int timeoutMs);
    bool IsRunnerSlot() const { return m_runnerSlot; }
    bool IsDone() const { return m_doneEvent.IsSet(); }
    CRunContext& Context() { return *m_context; }

protected:
    // The worker's job, on its own thread.
    virtual void Run() = 0;

    const std::shared_ptr<CRunContext> m_context;

private:
    void ThreadMain(std::shared_ptr<CWorkerThread> self);

    const bool m_runnerSlot;
    kyt::Event m_doneEvent{kyt::Event::Mode::ManualReset};
    kyt::Event m_resume{kyt::Event::Mode::ManualReset};
    std::atomic<bool> m_discard{false};
    std::thread m_thread;
};
