#include "socket_events.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <poll.h>

namespace kyt {

SocketEventSource::SocketEventSource() = default;

void SocketEventSource::Watch(int socket)
{
    {
        std::lock_guard lock(m_lock);
        if (std::find(m_sockets.begin(), m_sockets.end(), socket) == m_sockets.end())
            m_sockets.push_back(socket);
    }
    m_wake.Set();
}

void SocketEventSource::Unwatch(int socket)
{
    {
        std::lock_guard lock(m_lock);
        std::erase(m_sockets, socket);
    }
    m_wake.Set();
}

bool SocketEventSource::IsWatched(int socket) const
{
    std::lock_guard lock(m_lock);
    return std::find(m_sockets.begin(), m_sockets.end(), socket) != m_sockets.end();
}

void SocketEventSource::Wake()
{
    m_wake.Set();
}

SocketEventSource::Result SocketEventSource::Wait(std::span<Event* const> events, int timeoutMs,
                                                  const std::function<short(int socket)>& interest)
{
    Result result;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i]->TryConsume()) {
            result.event = static_cast<int>(i);
            return result;
        }

    std::vector<int> sockets;
    {
        std::lock_guard lock(m_lock);
        sockets = m_sockets;
    }
    // Asked without the lock: the interest comes from the caller's own state.
    std::vector<pollfd> fds;
    fds.reserve(events.size() + 1 + sockets.size());
    for (Event* e : events)
        fds.push_back({e->PollFd(), POLLIN, 0});
    fds.push_back({m_wake.PollFd(), POLLIN, 0});
    for (int s : sockets)
        if (const short want = interest(s)) fds.push_back({s, want, 0});

    int n;
    do {
        n = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw std::system_error(errno, std::generic_category(), "poll");
    if (n == 0) {
        result.timedOut = true;
        return result;
    }
    for (std::size_t i = 0; i < events.size(); ++i)
        if (fds[i].revents && events[i]->TryConsume()) {
            result.event = static_cast<int>(i);
            return result;
        }
    (void)m_wake.TryConsume();
    for (std::size_t i = events.size() + 1; i < fds.size(); ++i)
        if (fds[i].revents) result.ready.push_back({fds[i].fd, fds[i].revents});
    return result;
}

} // namespace kyt
