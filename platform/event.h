// Events for threads to signal each other, with waits on one or several and
// a time-out: an auto-reset event wakes one waiter and clears itself, a
// manual-reset event stays set until it is reset.
//
// Every event also has a file descriptor that is readable exactly while the
// event is set, so a poll() over sockets can wake on it too.
#pragma once

#include <mutex>
#include <span>

namespace kyt {

constexpr int kWaitForever = -1;  // time-out meaning no limit
constexpr int kWaitTimedOut = -1; // WaitForAny's answer when the time ran out

class Event
{
public:
    enum class Mode { AutoReset, ManualReset };

    explicit Event(Mode mode, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();

    // Waits up to timeoutMs (kWaitForever: no limit) for the event; true when
    // it was set, and then an auto-reset event is cleared by this wait.
    [[nodiscard]] bool Wait(int timeoutMs);
    // Consumes the event when it is set (as Wait(0)); false otherwise.
    [[nodiscard]] bool TryConsume();
    // Whether it is set, without consuming it.
    [[nodiscard]] bool IsSet() const;

    // Readable while the event is set; for poll() only, never read it.
    [[nodiscard]] int PollFd() const { return m_fd; }

private:
    void MarkSetLocked();
    void MarkClearLocked();

    const Mode m_mode;
    mutable std::mutex m_lock;
    bool m_set = false;
    int m_fd = -1; // eventfd holding 1 while set, 0 while clear
};

// Waits until one of the events is set and answers its index (the lowest when
// several are; an auto-reset event is consumed), or kWaitTimedOut after
// timeoutMs (kWaitForever: no limit).
[[nodiscard]] int WaitForAny(std::span<Event* const> events, int timeoutMs);

} // namespace kyt
