#include "autosave.h"

#include <array>
#include <climits>

#include "appmessages.h"
#include "event.h"

CAutoSaveThread::CAutoSaveThread(CSimRun* owner, kyt::Event& start, kyt::Event& stop, CAppMessageBus& bus,
                                 std::function<int()> periodMinutes, int msPerMinute)
    : m_owner(owner), m_start(start), m_stop(stop), m_bus(bus), m_periodMinutes(std::move(periodMinutes)),
      m_msPerMinute(msPerMinute), m_thread([this] { Run(); })
{
}

CAutoSaveThread::~CAutoSaveThread()
{
    Join();
}

void CAutoSaveThread::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

int CAutoSaveThread::EffectivePeriodMs(int minutes, int msPerMinute)
{
    const long long ms = static_cast<long long>(minutes < 1 ? 1 : minutes) * msPerMinute;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void CAutoSaveThread::Run()
{
    std::array<kyt::Event*, 2> events{&m_start, &m_stop};
    if (kyt::WaitForAny(events, kyt::kWaitForever) != 0) return;
    for (;;) {
        const bool stopped = m_stop.Wait(EffectivePeriodMs(m_periodMinutes(), m_msPerMinute));
        // The request caused by the stop is posted too; the frame, closing by
        // then, drops it.
        m_bus.Post(CAppMessage(WM_AUTOSAVE));
        if (stopped) return;
    }
}
