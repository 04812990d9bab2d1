// The auto-save worker: once started, it asks the main window every
// auto-save period to save the selected simulation and the preferences. It
// saves nothing itself: it posts WM_AUTOSAVE, so every save runs on the
// interface thread.
#pragma once

#include <functional>
#include <thread>

class CAppMessageBus;
class CSimRun;

namespace kyt {
class Event;
}

class CAutoSaveThread
{
public:
    // owner: the run controller the worker reports to (the frame's spare one).
    // start, stop: events owned by the frame, which outlives the worker.
    // periodMinutes is read afresh before every wait; msPerMinute is the
    // period's unit (60000; tests shorten it).
    CAutoSaveThread(CSimRun* owner, kyt::Event& start, kyt::Event& stop, CAppMessageBus& bus,
                    std::function<int()> periodMinutes, int msPerMinute = 60000);
    // Joins the worker; the stop event must have been set.
    ~CAutoSaveThread();
    CAutoSaveThread(const CAutoSaveThread&) = delete;
    CAutoSaveThread& operator=(const CAutoSaveThread&) = delete;

    // Waits (without time limit) until the worker has ended; call after setting stop.
    void Join();
    bool Joinable() const { return m_thread.joinable(); }
    CSimRun* Owner() const { return m_owner; }

    // Periods below one minute are taken as one, so a zero or negative
    // setting cannot make the worker post without pause.
    static int EffectivePeriodMs(int minutes, int msPerMinute);

private:
    void Run();

    CSimRun* m_owner;
    kyt::Event& m_start;
    kyt::Event& m_stop;
    CAppMessageBus& m_bus;
    std::function<int()> m_periodMinutes;
    int m_msPerMinute;
    std::thread m_thread;
};
