#include "runcontrol.h"

#include "runtexts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "earlierresults.h"
#include "folders.h"
#include "results.h"
#include "localrun.h"
#include "newparams.h"
#include "pathhelpers.h"
#include "remoterun.h"
#include "remotetransfer.h"
#include "simpaths.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"

namespace {

// Texts of run control, by string-table id; the language module may replace
// them, these are the program's own.
enum RunText : int { BadNameLength = 4301, BadNameCharacterText = 4302, FolderInUse = 4303, BadFolder = 4304 };
struct RunTextEntry
{
    int id;
    const char* text;
};
constexpr RunTextEntry kRunTexts[] = {
    {BadNameLength, "El nombre de la simulación \"%s\" debe tener entre 1 y 100 caracteres."},
    {BadNameCharacterText, "El nombre de la simulación \"%s\" contiene el carácter no permitido \"%s\". Use solo "
                           "letras, dígitos y los caracteres . _ + - (sin empezar por punto)."},
    {FolderInUse, "La carpeta de resultados %s la está usando la simulación %s, que está en ejecución."},
    {BadFolder, "La carpeta de la ejecución \"%s\" no es válida."},
};

std::string RunString(int id)
{
    std::string text = kyt::LoadString(id);
    if (!text.empty()) return text;
    for (const auto& e : kRunTexts)
        if (e.id == id) return e.text;
    return {};
}

void ShowRunError(int id, std::initializer_list<std::string_view> args)
{
    kyt::ShowMessage(kyt::FormatString(RunString(id), args), kyt::MsgIcon::Error);
}

// The run's first error, once, in an error box (the workers only record it).
void ShowRunError(const CRunContext& context)
{
    const std::string error = context.Error();
    if (!error.empty()) kyt::ShowMessage(error, kyt::MsgIcon::Error);
}

// The last line of text that is not blank, trimmed; a very long one is cut.
std::string LastLine(std::string_view text)
{
    constexpr size_t kLongest = 500;
    std::string_view last;
    for (std::string_view line : kyt::SplitLines(text)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty()) last = line;
    }
    if (last.size() <= kLongest) return std::string(last);
    // Cut before a whole character.
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(last.substr(0, cut)) + "…";
}

// What the user is told when the simulator refused the run's input or
// failed: its own first "# Error" line in its standard error (some of its
// lines leave out the space), else the line that says how it ended together
// with the last line the simulator itself wrote to its error stream (own).
void ShowSimulatorFailure(const std::string& stdErr, const std::string& own, const std::string& ending)
{
    for (std::string_view line : kyt::SplitLines(stdErr)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (!line.starts_with('#')) continue;
        std::string_view rest = line.substr(1);
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        if (rest.starts_with("Error")) {
            kyt::ShowMessage(RunMessageText(RunMessage::SimulatorFailed, {line}), kyt::MsgIcon::Error);
            return;
        }
    }
    std::string shown = ending;
    if (const std::string last = LastLine(own); !last.empty())
        shown = ending.empty() ? last : RunMessageText(RunMessage::SimulatorLastErrorLine, {ending, last});
    if (!shown.empty())
        kyt::ShowMessage(RunMessageText(RunMessage::SimulatorFailed, {shown}), kyt::MsgIcon::Error);
}

// The simulator's lines that say it left ions unfollowed (a step limit ended
// them before they stopped), each once: the run ends well, but part of its
// dose lies where those ions were left, not where they would have come to rest.
std::vector<std::string> UnfollowedIonLines(std::string_view stdErr)
{
    constexpr std::string_view kMark = "# ION NOT FOLLOWED";
    constexpr size_t kShown = 6;
    std::vector<std::string> lines;
    for (std::string_view line : kyt::SplitLines(stdErr)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (!line.starts_with(kMark) || std::find(lines.begin(), lines.end(), line) != lines.end()) continue;
        if (lines.size() == kShown) {
            lines.emplace_back("…");
            break;
        }
        lines.emplace_back(line);
    }
    return lines;
}

// Where a remote run's standard error comes home.
std::string StderrFile(const CSimulation& sim)
{
    const std::string name = sim.GetName();
    return kyt::WorkingFolder() + "sims/" + name + "/" + name + "_stderr";
}

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

// ---- CSimRunController ----

CSimRunController::CSimRunController(CSimulation& simulation, CRunControl& control)
    : m_sim(simulation), m_control(control), m_output(std::make_shared<CRunOutput>())
{
}

CSimRunController::~CSimRunController()
{
    Release();
}

bool CSimRunController::HasWorkers()
{
    std::erase_if(m_lingering, [](const auto& w) { return w->IsDone(); });
    return m_runner || m_transfer || !m_lingering.empty();
}

bool CSimRunController::CheckName()
{
    return CheckSimulationName(m_sim.GetName());
}

bool CheckSimulationName(const std::string& name)
{
    bool lengthWrong = false;
    const std::string bad = BadNameCharacter(name, &lengthWrong);
    if (lengthWrong) {
        ShowRunError(BadNameLength, {name});
        return false;
    }
    if (!bad.empty()) {
        ShowRunError(BadNameCharacterText, {name, bad});
        return false;
    }
    return true;
}

void CSimRunController::FillDefaultResultsPath()
{
    CSimRun& run = *m_sim.m_Run;
    // The simulator's own result folder inside the run folder; a run folder
    // typed without its final separator still has the folder inside it.
    if (run.m_RemoteResultsPath.empty())
        run.m_RemoteResultsPath = kyt::WithTrailingSlash(kyt::ToSlashes(run.m_RemotePath)) + "D" + m_sim.GetName() + ".in";
}

bool CSimRunController::ShowSetupSheet()
{
    CSimInitPShtRequest sheet;
    sheet.simulation = &m_sim;
    sheet.run = m_sim.m_Run.get();
    return kyt::UIService().DoModal(sheet) == kyt::MsgResult::Ok;
}

bool CSimRunController::ResolveFolders()
{
    const CSimRun& run = *m_sim.m_Run;
    // Local folders take the remote form too: no leading "/", under the
    // working folder's "sims/" (the default "/kyt/" is "sims/kyt/"). Only the
    // run's copy is resolved: writing it back would make the next run, local
    // or remote, nest the resolved folder inside itself.
    Folders resolved;
    for (auto [text, folder] : {std::pair{&run.m_RemotePath, &resolved.base},
                                std::pair{&run.m_RemoteTablesPath, &resolved.tables},
                                std::pair{&run.m_RemoteResultsPath, &resolved.results}}) {
        std::string normal = *text;
        if (!NormalizePath(normal, false, run.m_Local)) {
            ShowRunError(BadFolder, {*text});
            return false;
        }
        *folder = std::move(normal);
    }
    m_folders = std::move(resolved);
    return true;
}

void ResetStderrFile(const CSimulation& sim, bool keep)
{
    const std::string path = StderrFile(sim);
    if (!keep) {
        ::unlink(path.c_str());
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

void CSimRunController::PrepareOutput()
{
    for (CLockedMemFile* buffer : {&m_output->StdOut, &m_output->StdErr}) {
        buffer->Clear();
        buffer->Append(" ", 1);
    }
    ResetStderrFile(m_sim, true);
    if (CAppMessageBus* bus = m_control.Bus()) bus->Send(CAppMessage(WM_OUTPUT_ARRIVED, &m_sim, 3));
}

CRunSettings CSimRunController::Snapshot() const
{
    const CSimRun& run = *m_sim.m_Run;
    CRunSettings s;
    s.Local = run.m_Local;
    s.Batch = run.m_Batch;
    s.SimulationName = m_sim.GetName();
    s.SimulationPath = m_sim.GetPathName();
    s.InputFile = InputFilePath(m_sim.GetPathName());
    s.BasePath = m_folders.base;
    s.TablesPath = m_folders.tables;
    s.ResultsPath = m_folders.results;
    s.EnvironmentScript = run.m_EnvironmentScript;
    s.Executable = run.m_Version.m_Executable;
    s.TablesUpList = run.m_TablesUpList;
    s.TablesDownList = run.m_TablesDownList;
    s.ResultsSkipList = run.m_ResultsSkipList;
    s.DownloadInterval = std::clamp(run.m_DownloadInterval, CSimRun::kMinDownloadInterval,
                                    CSimRun::kMaxDownloadInterval);
    s.RefreshTimeoutMs = std::max(0, m_control.RefreshTimeout());
    s.SimulationFolder = kyt::WorkingFolder() + "sims/" + s.SimulationName + "/";
    s.LocalTablesStore = kyt::WorkingFolder() + "sims/Tables/";
    s.Ssh = run.m_Settings;
    s.LogSession = run.m_LogSession;
    s.SshLogFile = run.m_SshLogFile;
    s.SftpLogFile = run.m_SftpLogFile;
    return s;
}

bool CSimRunController::Start()
{
    CSimRun& run = *m_sim.m_Run;
    if (HasWorkers() || run.m_State == CSimRun::Running) return false;
    // A simulation that has its file keeps its name through the save; one
    // that has none gets it there, and is checked again after.
    if (!m_sim.GetPathName().empty() && !CheckName()) return false;
    FillDefaultResultsPath();
    if (!ShowSetupSheet()) return false;
    if (!ResolveFolders()) return false;
    const std::string host = run.m_Local ? std::string() : std::string(run.m_Settings.HostName);
    if (CSimulation* user = m_control.ResultsFolderUser(*this, run.m_Local, host, m_folders.results)) {
        ShowRunError(FolderInUse, {m_folders.results, user->GetName()});
        return false;
    }
    // The simulator must read what the user sees: a run never starts from a
    // parameter file that could not be written.
    if (!m_sim.Save("", false, false)) return false;
    if (!CheckName()) return false;

    run.m_StopRequested = false;
    run.m_State = run.m_Batch ? CSimRun::InBatch : CSimRun::Running;
    run.m_Settings.LogFileClash = run.m_LogSession ? 1 : 0;
    run.m_Settings.LogType = run.m_LogSession ? 2 : 0;
    PrepareOutput();
    RunMode mode = RunMode::Local;
    if (!run.m_Local) mode = run.m_Batch ? RunMode::RemoteBatch : RunMode::RemoteInteractive;
    if (!Launch(mode)) return false;
    run.m_StartTime = Now();
    run.m_EndTime = 0;
    return true;
}

bool CSimRunController::RetrieveBatchResults()
{
    CSimRun& run = *m_sim.m_Run;
    if (HasWorkers()) return false;
    FillDefaultResultsPath();
    // The password typed for the data source is the fetch's own until it
    // has let the fetch in: a wrong one must not take the place of the one
    // the run was set up with.
    std::string setUpPassword = run.m_Settings.Password;
    CSimBatchRequest dialog;
    dialog.simulation = &m_sim;
    dialog.run = &run;
    const bool accepted = kyt::UIService().DoModal(dialog) == kyt::MsgResult::Ok;
    m_fetchPassword.assign(run.m_Settings.Password);
    korvit::SshSessionSettings::SetText(run.m_Settings.Password, setUpPassword);
    std::fill(setUpPassword.begin(), setUpPassword.end(), '\0');
    if (!accepted || !ResolveFolders() || !m_sim.Save("", false, false)) {
        ForgetFetchPassword();
        return false;
    }
    run.m_StopRequested = false;
    m_stateBeforeRetrieval = run.m_State;
    run.m_State = CSimRun::InBatch;
    run.m_Settings.LogFileClash = run.m_LogSession ? 1 : 0;
    run.m_Settings.LogType = run.m_LogSession ? 2 : 0;
    // The output of the run fetched before stays in its views until the
    // fetch has reached the server (the download worker replaces it then):
    // a failed login, a wrong password or a refused host key leaves it be.
    // The run stays "En Batch" while its results come home: it is finished
    // only once they have all arrived (a failed login or a run still going
    // never shows it finished, not even for a moment).
    if (Launch(RunMode::BatchDownload)) return true;
    // No fetch was made: the run is as it was.
    ForgetFetchPassword();
    run.m_State = m_stateBeforeRetrieval;
    return false;
}

void CSimRunController::ForgetFetchPassword()
{
    std::fill(m_fetchPassword.begin(), m_fetchPassword.end(), '\0');
    m_fetchPassword.clear();
}

void CSimRunController::RecordRetrieval(const CRunContext& context, bool ok)
{
    CSimRun& run = *m_sim.m_Run;
    // The fetch got in when it read how the batch run stands: its password
    // is now the run's.
    if (ok || context.BatchStillRunning() || context.SimulatorFailed())
        korvit::SshSessionSettings::SetText(run.m_Settings.Password, m_fetchPassword);
    ForgetFetchPassword();
    if (context.BatchStillRunning()) {
        run.m_State = CSimRun::InBatch;
        return;
    }
    if (!ok) {
        // A batch run that ended badly is stopped. A fetch that failed itself
        // (a login, a connection, a transfer) has put the earlier results
        // back and learnt nothing of the run: a finished run stays finished
        // with them, one not fetched yet stays in batch.
        run.m_State = context.SimulatorFailed() ? std::uint8_t{CSimRun::Stopped} : m_stateBeforeRetrieval;
        return;
    }
    // A batch run started before the program last started has no start time
    // here (the ".sim" does not keep it): its duration is unknown, and none
    // is shown rather than one counted from 1970.
    if (run.m_StartTime != 0) {
        run.m_EndTime = Now();
        run.m_Duration = run.m_EndTime - run.m_StartTime;
    } else {
        run.m_EndTime = 0;
        run.m_Duration = 0;
    }
    run.m_State = CSimRun::Finished;
}

bool CSimRunController::Launch(RunMode mode)
{
    CRunSettings settings = Snapshot();
    settings.Retrieval = mode == RunMode::BatchDownload;
    if (settings.Retrieval) korvit::SshSessionSettings::SetText(settings.Ssh.Password, m_fetchPassword);
    auto context = std::make_shared<CRunContext>(std::move(settings), &m_sim, m_sim.m_Results.get(), m_output,
                                                 m_control.Bus());
    context->SetAsker(m_control.Asker());
    // The result list names files of the simulation's folder.
    m_sim.m_Results->m_Folder = context->Settings().SimulationFolder;
    CRunWorkers workers;
    if (const WorkerFactory* factory = m_control.Factory(mode)) {
        try {
            workers = (*factory)(context);
        } catch (const std::exception&) {
            workers = {};
        }
    }
    const bool complete = workers.transfer && (workers.runner || mode == RunMode::BatchDownload);
    if (!complete || !workers.transfer->CreateSuspended() || (workers.runner && !workers.runner->CreateSuspended())) {
        DiscardWorkers(workers);
        return false;
    }
    m_context = std::move(context);
    m_runner = std::move(workers.runner);
    m_transfer = std::move(workers.transfer);
    // The transfer worker goes first: the runner waits for its inputs.
    m_transfer->Resume();
    if (m_runner) m_runner->Resume();
    return true;
}

void CSimRunController::DiscardWorkers(CRunWorkers& workers)
{
    for (auto* w : {&workers.runner, &workers.transfer}) {
        if (*w) (*w)->Discard();
        w->reset();
    }
    m_sim.m_Run->m_State = CSimRun::Stopped;
    if (CAppMessageBus* bus = m_control.Bus()) bus->Post(CAppMessage(WM_SIM_FINISHED, &m_sim, 0));
}

void CSimRunController::EndWorkers(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool allEnded = true;
    // The runner first: it ends the simulator; the transfer worker then sees
    // the stop or the end.
    for (auto* w : {&m_runner, &m_transfer}) {
        if (!*w) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!(*w)->Finish(static_cast<int>(std::max<long long>(left, 0)))) {
            allEnded = false;
            m_lingering.push_back(*w);
        }
        w->reset();
    }
    // A worker still busy after the wait reaches nothing of this simulation
    // any more; it ends on its own.
    if (!allEnded && m_context) m_context->Detach();
}

void CSimRunController::RecordEnd(bool ok)
{
    CSimRun& run = *m_sim.m_Run;
    run.m_State = ok ? CSimRun::Finished : CSimRun::Stopped;
    run.m_EndTime = Now();
    run.m_Duration = run.m_EndTime - run.m_StartTime;
}

bool CSimRunController::Finish()
{
    // Only the end of the current run counts: a stop that waited has
    // recorded it already, and its message arrives afterwards.
    if (!m_context || !m_context->TransferEnded()) return false;
    EndWorkers(kWorkerWaitMs);
    const bool ok = m_context->Completed() && !m_context->SimulatorFailed() && !m_sim.m_Run->m_StopRequested;
    const std::shared_ptr<CRunContext> context = std::move(m_context);
    // A retrieval follows its download's outcome.
    if (context->Settings().Retrieval)
        RecordRetrieval(*context, ok);
    else
        RecordEnd(ok);
    // Read before any box: a box's event loop may close the simulation.
    std::vector<std::string> unfollowed;
    if (m_sim.m_Run->m_State == CSimRun::Finished) {
        std::string stdErr;
        if (context->Settings().Local)
            stdErr = m_output->StdErr.Snapshot();
        else
            (void)kyt::ReadFileText(StderrFile(m_sim), stdErr, nullptr);
        unfollowed = UnfollowedIonLines(stdErr);
        KeepFinishedRun();
    }
    ShowRunError(*context);
    // A run that failed with nothing of its own to say (no connection or
    // transfer error) failed in the simulator: its reason is in its output.
    if (!ok && context->Error().empty() && context->SimulatorFailed() && !m_sim.m_Run->m_StopRequested) {
        // A remote simulator's own lines come home as a file; the view holds
        // what run control added. A local one's arrive in the view.
        std::string own;
        if (context->Settings().Local)
            own = context->SimulatorStderrTail();
        else
            (void)kyt::ReadFileText(StderrFile(m_sim), own, nullptr);
        const std::string searched = context->Settings().Local ? std::string() : own;
        ShowSimulatorFailure(searched + "\n" + m_output->StdErr.Snapshot(), own, context->SimulatorFailure());
    }
    if (!unfollowed.empty()) {
        std::string lines;
        for (const std::string& line : unfollowed) lines += (lines.empty() ? "" : "\n") + line;
        kyt::ShowMessage(RunMessageText(RunMessage::IonsNotFollowed, {lines}), kyt::MsgIcon::Warning);
    }
    return true;
}

void CSimRunController::KeepFinishedRun()
{
    const std::string path = m_sim.GetPathName();
    if (path.empty()) return;
    std::string error;
    const bool recorded = SaveLastRunRecord(*m_sim.m_Run, path, &error);
    // The result list this run left; a failed save says so itself. Nothing
    // of the simulation is touched after a box.
    (void)m_sim.Save({}, false, false);
    if (!recorded) kyt::ShowMessageId(415, kyt::MsgIcon::Error, {LastRunRecordFor(path), error});
}

bool CSimRunController::Stop(bool wait)
{
    CSimRun& run = *m_sim.m_Run;
    if (run.m_State != CSimRun::Running) return false;
    if (run.m_StopRequested && !wait) return false;
    run.m_StopRequested = true;
    if (m_context) m_context->StopEvent.Set();
    if (!wait) return true;
    EndWorkers(kWorkerWaitMs);
    const std::shared_ptr<CRunContext> context = std::move(m_context);
    RecordEnd(false);
    if (context) ShowRunError(*context);
    return true;
}

void CSimRunController::Release()
{
    CSimRun& run = *m_sim.m_Run;
    if (m_context) {
        run.m_StopRequested = true;
        m_context->StopEvent.Set();
        EndWorkers(kWorkerWaitMs);
        m_context->Detach();
        m_context.reset();
    }
    for (const auto& w : m_lingering)
        w->Context().Detach();
    m_lingering.clear();
    if (run.m_State == CSimRun::Running) RecordEnd(false);
    ResetStderrFile(m_sim, false);
}

// ---- CRunControl ----

CRunControl::CRunControl(CAppMessageBus* bus) : m_bus(bus)
{
    m_factories[RunMode::Local] = [](const std::shared_ptr<CRunContext>& context) {
        return CRunWorkers{std::make_shared<CLocalRunThread>(context), std::make_shared<CLocalResultsThread>(context)};
    };
    InstallRemoteWorkers(*this);
}

CRunControl::~CRunControl()
{
    m_controllers.clear();
}

CSimRunController& CRunControl::Controller(CSimulation& sim)
{
    auto& slot = m_controllers[&sim];
    if (!slot) slot = std::make_unique<CSimRunController>(sim, *this);
    return *slot;
}

CSimRunController* CRunControl::Find(const CSimulation& sim) const
{
    const auto it = m_controllers.find(&sim);
    return it == m_controllers.end() ? nullptr : it->second.get();
}

bool CRunControl::IsRunning(const CSimulation& sim) const
{
    return sim.m_Run->m_State == CSimRun::Running;
}

bool CRunControl::IsLocal(const CSimulation& sim) const
{
    return sim.m_Run->m_Local;
}

bool CRunControl::Start(CSimulation& sim)
{
    return Controller(sim).Start();
}

bool CRunControl::Stop(CSimulation& sim, bool wait)
{
    if (CSimRunController* c = Find(sim)) return c->Stop(wait);
    // No run was ever started here: a running state can only be a leftover.
    return sim.m_Run->EndRunState();
}

bool CRunControl::AcceptsName(const std::string& name)
{
    return CheckSimulationName(name);
}

bool CRunControl::RetrieveBatchResults(CSimulation& sim)
{
    return Controller(sim).RetrieveBatchResults();
}

CLockedMemFile* CRunControl::OutputBuffer(CSimulation& sim, int which)
{
    if (which != 1 && which != 2) return nullptr;
    CSimRunController& c = Controller(sim);
    return which == 1 ? &c.StdOut() : &c.StdErr();
}

bool CRunControl::OnRunFinished(CSimulation& sim)
{
    CSimRunController* c = Find(sim);
    return c && c->Finish();
}

void CRunControl::Release(CSimulation& sim)
{
    const auto it = m_controllers.find(&sim);
    if (it == m_controllers.end()) {
        ResetStderrFile(sim, false);
        return;
    }
    it->second->Release();
    m_controllers.erase(it);
}

void CRunControl::OnLoaded(CSimulation& sim)
{
    if (const std::optional<CLastRun> last = LoadLastRunRecord(sim.GetPathName())) last->ApplyTo(*sim.m_Run);
    const std::string folder = kyt::WorkingFolder() + "sims/" + sim.GetName() + "/";
    if (!kyt::FolderExists(CEarlierResults::KeepFolderFor(folder))) return;
    // Another open simulation of that name may be running: what is kept
    // aside is its run's own.
    for (auto& [other, controller] : m_controllers) {
        if (other == &sim || !controller->HasWorkers()) continue;
        const auto context = controller->Context();
        if (!context || context->Settings().SimulationFolder == folder) return;
    }
    // The simulation's own files in the folder (its ".sim" just loaded,
    // when saved there) are not results: they stay as they are.
    const CEarlierResults::Unsettled back =
        CEarlierResults::PutBackUnsettled(folder, SimulationOwnFiles(sim.GetPathName(), sim.GetName()));
    CResultsList& results = *sim.m_Results;
    if (back.haveList) {
        // The list the results had when the run set them aside, of the files there now.
        for (const std::string& name : results.Names())
            if (std::find(back.listed.begin(), back.listed.end(), name) == back.listed.end() ||
                !kyt::FileExists(folder + name))
                (void)results.Remove(results.Find(name), false);
        for (const std::string& name : back.listed)
            if (!results.Find(name) && kyt::FileExists(folder + name)) (void)results.Add(name);
    } else {
        results.Purge();
    }
    const std::string line =
        (back.ok ? RunMessageText(RunMessage::UnfinishedRunPutBack, {folder})
                 : RunMessageText(RunMessage::UnfinishedRunNotPutBack,
                                  {folder, back.error, CEarlierResults::KeepFolderFor(folder)})) +
        "\r\n";
    Controller(sim).StdErr().Append(line.data(), line.size());
    if (m_bus) m_bus->Post(CAppMessage(WM_OUTPUT_ARRIVED, &sim, 2));
}

void CRunControl::SetWorkerFactory(RunMode mode, WorkerFactory factory)
{
    if (factory)
        m_factories[mode] = std::move(factory);
    else
        m_factories.erase(mode);
}

const WorkerFactory* CRunControl::Factory(RunMode mode) const
{
    const auto it = m_factories.find(mode);
    return it == m_factories.end() ? nullptr : &it->second;
}

CSimulation* CRunControl::ResultsFolderUser(const CSimRunController& self, bool local, const std::string& host,
                                            const std::string& folder) const
{
    for (const auto& [sim, c] : m_controllers) {
        if (c.get() == &self) continue;
        const std::shared_ptr<CRunContext> context = c->Context();
        if (!context || context->TransferEnded()) continue;
        const CRunSettings& s = context->Settings();
        if (s.Local != local) continue;
        const bool same = local ? PathsEqual(s.ResultsPath, folder)
                                : (host == s.Ssh.HostName && s.ResultsPath == folder);
        if (same) return &c->Simulation();
    }
    return nullptr;
}
