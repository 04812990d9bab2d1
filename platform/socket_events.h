// A source of socket events for one thread's event loop: the sockets it
// watches are polled together with events (a stop request, say), and any
// thread can wake the waiting loop, for instance after changing what it
// should watch.
#pragma once

#include "event.h"

#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace kyt {

class SocketEventSource
{
public:
    SocketEventSource();
    SocketEventSource(const SocketEventSource&) = delete;
    SocketEventSource& operator=(const SocketEventSource&) = delete;

    // Adds a socket (adding one already watched only wakes the loop, so the
    // interest is asked again); both wake a waiting loop.
    void Watch(int socket);
    void Unwatch(int socket);
    [[nodiscard]] bool IsWatched(int socket) const;
    // Makes a waiting Wait return (with nothing ready) to start over.
    void Wake();

    struct Ready
    {
        int socket;
        short revents; // poll() result bits
    };
    struct Result
    {
        int event = kWaitTimedOut; // index of the event that was set, or kWaitTimedOut
        std::vector<Ready> ready;  // sockets with something to report
        bool timedOut = false;
    };

    // Waits up to timeoutMs (kWaitForever: no limit) until one of the events
    // is set (it is consumed and reported; sockets are not then looked at), a
    // watched socket has an event among interest(socket)'s poll() bits
    // (POLLERR and POLLHUP always count; interest 0 leaves a socket out), or
    // the source is woken.
    [[nodiscard]] Result Wait(std::span<Event* const> events, int timeoutMs,
                              const std::function<short(int socket)>& interest);

private:
    mutable std::mutex m_lock;
    std::vector<int> m_sockets;
    Event m_wake{Event::Mode::AutoReset};
};

} // namespace kyt
