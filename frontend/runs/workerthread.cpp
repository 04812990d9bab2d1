#include "workerthread.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "results.h"
#include "runtexts.h"
#include "simpaths.h"
#include "textfile.h"

CRunContext::CRunContext(CRunSettings settings, CSimulation* simulation, CResultsList* results,
                         std::shared_ptr<CRunOutput> output, CAppMessageBus* bus)
    : m_settings(std::move(settings)), m_simulation(simulation), m_output(std::move(output)), m_results(results),
      m_bus(bus)
{
}

void CRunContext::Post(AppMessageId id, std::int64_t value)
{
    std::lock_guard lock(m_reachLock);
    if (m_detached || !m_bus) return;
    m_bus->Post(CAppMessage(id, m_simulation, value));
}

bool CRunContext::AddResult(const std::string& name)
{
    // Held across the add: Detach must not return while a worker is still
    // inside the simulation's result list.
    std::lock_guard lock(m_reachLock);
    m_touched.insert(name);
    m_runResults.insert(name);
    if (m_detached || !m_results) return false;
    m_results->Add(name);
    return true;
}

bool CRunContext::RemoveResult(const std::string& name)
{
    std::lock_guard lock(m_reachLock);
    m_touched.insert(name);
    m_runResults.erase(name);
    if (m_detached || !m_results) return false;
    CSimResult* entry = m_results->Find(name);
    return entry != nullptr && m_results->Remove(entry, false);
}

void CRunContext::Detach()
{
    std::lock_guard lock(m_reachLock);
    m_detached = true;
    m_results = nullptr;
    m_bus = nullptr;
}

void CRunContext::ReportError(const std::string& text)
{
    std::lock_guard lock(m_errorLock);
    if (m_error.empty()) m_error = text;
}

std::string CRunContext::Error() const
{
    std::lock_guard lock(m_errorLock);
    return m_error;
}

void CRunContext::SetSimulatorFailed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    {
        std::lock_guard lock(m_errorLock);
        if (m_simulatorFailure.empty()) m_simulatorFailure = line;
    }
    m_simulatorFailed = true;
}

std::string CRunContext::SimulatorFailure() const
{
    std::lock_guard lock(m_errorLock);
    return m_simulatorFailure;
}

void CRunContext::NoteSimulatorStderr(std::string_view text)
{
    constexpr size_t kKept = 4096;
    std::lock_guard lock(m_errorLock);
    m_simulatorStderr.append(text);
    // A simulator that writes much to its error stream costs no memory here.
    if (m_simulatorStderr.size() > 2 * kKept) m_simulatorStderr.erase(0, m_simulatorStderr.size() - kKept);
}

std::string CRunContext::SimulatorStderrTail() const
{
    std::lock_guard lock(m_errorLock);
    return m_simulatorStderr;
}

bool CRunContext::KeepEarlierResults(std::string* error)
{
    std::vector<std::string> listed;
    {
        std::lock_guard lock(m_reachLock);
        listed = m_results && !m_detached ? m_results->Names() : std::vector<std::string>{};
    }
    // The names go with the files: a program that ends during the run
    // finds both when it loads the simulation again.
    if (!m_earlier.Keep(m_settings.SimulationFolder, error, &listed)) return false;
    m_earlierResults = {listed.begin(), listed.end()};
    for (std::string& name : CEarlierResults::RecordedResults(m_settings.SimulationFolder))
        m_earlierResults.insert(std::move(name));
    std::lock_guard lock(m_reachLock);
    m_earlierList = std::move(listed);
    m_touched.clear();
    m_runResults.clear();
    // While the run goes the list shows what it has brought, and nothing of
    // an earlier run under a name it has not written yet.
    if (!m_detached && m_results)
        for (const std::string& name : m_results->Names())
            (void)m_results->Remove(m_results->Find(name), false);
    return true;
}

void CRunContext::ReportFailure(const std::string& text)
{
    AppendStdErr(text + "\r\n");
    ReportError(text);
}

std::string CRunContext::NoteSkippedName(const std::string& name)
{
    {
        std::lock_guard lock(m_errorLock);
        if (!m_skippedNames.insert(name).second) return {};
    }
    std::string line = RunMessageText(RunMessage::ResultNameSkipped, {PrintableName(name)}) + "\r\n";
    AppendStdErr(line);
    return line;
}

bool CRunContext::SettleResults(std::vector<std::string>& gone)
{
    const std::string& folder = m_settings.SimulationFolder;
    // The simulation's own files are never results, whatever brought them.
    const std::set<std::string> own = SimulationOwnFiles(m_settings.SimulationPath, m_settings.SimulationName);
    std::set<std::string> current;
    {
        std::lock_guard lock(m_reachLock);
        current = m_runResults;
    }
    std::string failure;
    for (const std::string& earlier : m_earlierResults) {
        if (current.contains(earlier) || own.contains(earlier)) continue;
        // Names read back from files: nothing outside the folder is touched.
        if (!IsResultName(earlier)) continue;
        struct stat st{};
        if (::lstat((folder + earlier).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink((folder + earlier).c_str()) != 0) {
            failure = folder + earlier + ": " + kyt::SystemErrorText(errno);
            break;
        }
        gone.push_back(earlier);
    }
    if (failure.empty())
        (void)CEarlierResults::RecordResults(folder, {current.begin(), current.end()}, &failure);
    if (failure.empty()) return true;
    ReportFailure(RunMessageText(RunMessage::CannotBringResults, {failure}));
    return false;
}

void CRunContext::MarkTransferEnded(bool completed)
{
    if (m_earlier.Active()) {
        std::vector<std::string> gone;
        bool endedWell = completed && !SimulatorFailed() && !StopEvent.IsSet();
        // A result that could not be taken away, or a record that could not
        // be written, leaves the folder as it was before the run.
        if (endedWell && !SettleResults(gone)) endedWell = completed = false;
        if (endedWell) {
            m_earlier.Discard();
        } else {
            std::set<std::string> touched(gone.begin(), gone.end());
            bool hadResults = false;
            {
                std::lock_guard lock(m_reachLock);
                touched.insert(m_touched.begin(), m_touched.end());
                hadResults = !m_earlierList.empty();
            }
            const std::string folder = m_settings.SimulationFolder;
            std::string error;
            // The line speaks of the results listed before the run: a first
            // run had none, and its own are simply gone.
            if (m_earlier.PutBack(touched, &error)) {
                if (hadResults) AppendStdErr(RunMessageText(RunMessage::ResultsNotKept, {folder}) + "\r\n");
            } else {
                AppendStdErr(RunMessageText(RunMessage::ResultsNotPutBack, {folder, error, m_earlier.KeepFolder()}) + "\r\n");
            }
            std::lock_guard lock(m_reachLock);
            if (!m_detached && m_results) {
                // The list as it was: names the run added go, names it dropped return.
                for (const std::string& name : m_results->Names())
                    if (std::find(m_earlierList.begin(), m_earlierList.end(), name) == m_earlierList.end())
                        (void)m_results->Remove(m_results->Find(name), false);
                for (const std::string& name : m_earlierList)
                    if (!m_results->Find(name)) (void)m_results->Add(name);
            }
        }
    }
    m_completed = completed;
    m_transferEnded = true;
}

CWorkerThread::CWorkerThread(std::shared_ptr<CRunContext> context, bool runnerSlot)
    : m_context(std::move(context)), m_runnerSlot(runnerSlot)
{
}

CWorkerThread::~CWorkerThread()
{
    if (!m_thread.joinable()) return;
    // The last owner was the thread itself (its worker had been left to
    // finish on its own), or the thread is still waiting to be resumed.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_discard = true;
        m_resume.Set();
        m_thread.join();
    }
}

bool CWorkerThread::CreateSuspended()
{
    try {
        m_thread = std::thread(&CWorkerThread::ThreadMain, this, shared_from_this());
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CWorkerThread::ThreadMain(std::shared_ptr<CWorkerThread> /*self*/)
{
    (void)m_resume.Wait(kyt::kWaitForever);
    if (!m_discard) Run();
    m_doneEvent.Set();
    // self goes here: a worker its owner has let go of ends with its thread.
}

void CWorkerThread::Resume()
{
    m_resume.Set();
}

void CWorkerThread::Discard()
{
    m_discard = true;
    m_resume.Set();
    (void)Finish(kyt::kWaitForever);
}

bool CWorkerThread::Kill(int timeoutMs)
{
    m_context->StopEvent.Set();
    return Finish(timeoutMs);
}

bool CWorkerThread::Finish(int timeoutMs)
{
    if (!m_thread.joinable()) return true;
    if (m_doneEvent.Wait(timeoutMs)) {
        m_thread.join();
        return true;
    }
    m_thread.detach();
    return false;
}
