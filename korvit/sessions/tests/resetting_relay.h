// A TCP relay for the secure-shell tests: it stands between the client and
// a server on 127.0.0.1 and can break the connection with a reset, as a
// crashed server or a dropped route does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvit::test {

// Relays one connection; Reset closes the client's side with SO_LINGER 0,
// so the client's next read gets ECONNRESET.
class ResettingRelay
{
public:
    explicit ResettingRelay(int target_port) : m_target(target_port)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("relay: cannot listen");
        m_port = ntohs(a.sin_port);
        if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("relay: no pipe");
        m_thread = std::thread([this] { Run(); });
    }
    ~ResettingRelay()
    {
        (void)::write(m_wake[1], "q", 1);
        m_thread.join();
        for (int fd : {m_listener, m_wake[0], m_wake[1], m_client, m_server})
            if (fd >= 0) ::close(fd);
    }
    int port() const { return m_port; }
    // Resets the client's side of the connection; the relay stops.
    void Reset() { (void)::write(m_wake[1], "r", 1); }
    // Bytes the client has sent so far.
    std::size_t ClientBytes() const { return m_from_client.load(); }
    // Waits until the client has sent more than `mark` bytes; false on timeout.
    bool WaitForClientBytesBeyond(std::size_t mark, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_from_client.load() <= mark) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void Run()
    {
        pollfd accept_wait[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(accept_wait, 2, -1) <= 0 || accept_wait[1].revents) return;
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        m_server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(m_target));
        if (m_client < 0 || ::connect(m_server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        char buffer[65536];
        for (;;) {
            pollfd p[3] = {{m_client, POLLIN, 0}, {m_server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) return;
            if (p[2].revents) {
                char why = 0;
                if (::read(m_wake[0], &why, 1) == 1 && why == 'r') {
                    const linger abort{1, 0};
                    (void)::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                    ::close(std::exchange(m_client, -1));
                }
                return;
            }
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) return;
                const int to = i == 0 ? m_server : m_client;
                if (i == 0) m_from_client += static_cast<std::size_t>(n);
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
                    if (w <= 0) return;
                    done += w;
                }
            }
        }
    }

    int m_target;
    int m_port = 0;
    int m_listener = -1;
    int m_client = -1, m_server = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<std::size_t> m_from_client{0};
    std::thread m_thread;
};

} // namespace korvit::test
