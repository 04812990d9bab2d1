#include "workerthread.h"

#include <system_error>

#include "results.h"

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
    if (m_detached || !m_results) return false;
    m_results->Add(name);
    return true;
}

bool CRunContext::RemoveResult(const std::string& name)
{
    std::lock_guard lock(m_reachLock);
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

void CRunContext::MarkTransferEnded(bool completed)
{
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
