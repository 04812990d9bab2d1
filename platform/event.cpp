/*
 * Implements Event on a non-blocking eventfd whose counter follows the m_set flag. MarkSetLocked
 * writes 1 only when the event goes from clear to set, and MarkClearLocked reads it back to 0 only
 * on the reverse change, so the descriptor is readable exactly while the flag is set. Set, Reset,
 * TryConsume and IsSet each hold only that event's own mutex. WaitForAny never holds two locks: it
 * tries each event in turn, then sleeps in poll() on all the descriptors between rounds.
 */
#include "event.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kyt {

Event::Event(Mode mode, bool initiallySet) : m_mode(mode)
{
    // The counter starts at 0, which is clear. Because of the m_set guard, a read is only made
    // when the counter holds 1.
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    if (initiallySet) MarkSetLocked();
}

Event::~Event()
{
    ::close(m_fd);
}

void Event::MarkSetLocked()
{
    // Returning early keeps the counter at exactly 1 while the event is set, as the m_fd comment
    // promises.
    if (m_set) return;
    m_set = true;
    const std::uint64_t one = 1;
    (void)!::write(m_fd, &one, sizeof one);
}

void Event::MarkClearLocked()
{
    if (!m_set) return;
    m_set = false;
    std::uint64_t value;
    (void)!::read(m_fd, &value, sizeof value); // back to 0: no longer readable
}

void Event::Set()
{
    std::lock_guard lock(m_lock);
    MarkSetLocked();
}

void Event::Reset()
{
    std::lock_guard lock(m_lock);
    MarkClearLocked();
}

bool Event::TryConsume()
{
    std::lock_guard lock(m_lock);
    if (!m_set) return false;
    // A manual-reset event stays set here, so every waiter polling its descriptor wakes and
    // succeeds.
    if (m_mode == Mode::AutoReset) MarkClearLocked();
    return true;
}

bool Event::IsSet() const
{
    std::lock_guard lock(m_lock);
    return m_set;
}

bool Event::Wait(int timeoutMs)
{
    Event* self = this;
    return WaitForAny({&self, 1}, timeoutMs) == 0;
}

int WaitForAny(std::span<Event* const> events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // A negative time-out is clamped only to keep the arithmetic valid; the deadline is then never
    // used.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::vector<pollfd> fds(events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        fds[i] = {events[i]->PollFd(), POLLIN, 0};
    for (;;) {
        // The state is checked under each event's lock; an event set after
        // the check leaves its descriptor readable, so poll() cannot miss it.
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i]->TryConsume()) return static_cast<int>(i);
        // Example: with timeoutMs 50 and 20 ms already spent, wait becomes 30. Once the deadline
        // has passed, the next round checks the events once more before answering kWaitTimedOut.
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // With timeoutMs 0 this test is skipped: one zero-length poll below decides the result
            // instead.
            if (left <= 0 && timeoutMs > 0) return kWaitTimedOut;
            wait = static_cast<int>(left < 0 ? 0 : left);
        }
        const int n = ::poll(fds.data(), fds.size(), wait);
        if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
        // When poll reports a readable descriptor (n > 0), the loop goes back to TryConsume. That
        // can still fail if another waiter consumed the event first, and then the loop runs again.
        // EINTR also repeats the loop.
        if (n == 0 && timeoutMs == 0) return kWaitTimedOut;
    }
}

} // namespace kyt
