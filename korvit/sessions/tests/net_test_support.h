// Loopback helpers for the network and proxy tests: a session stand-in whose
// loop watches its sockets, an owner that records what it hears, and scripted
// peers (plain blocking sockets on 127.0.0.1, each on its own thread).
#pragma once

#include "network.h"
#include "socket_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

using namespace korvit;

constexpr int kTimeoutMs = 10000; // upper bound of every wait; tests end far sooner

class TestSession : public NetFrontend
{
public:
    const char* SelectNetEvents(int socket, bool enable) override
    {
        if (enable)
            source.Watch(socket);
        else
            source.Unwatch(socket);
        return nullptr;
    }

    // Runs the event loop until done() holds; false when the time ran out.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            (void)net_pump(source, {}, 50);
        }
        return true;
    }

    kyt::SocketEventSource source;
};

class Recorder : public SocketOwner
{
public:
    explicit Recorder(TestSession* s) : session(s) {}

    int on_closing(const char* error, int code, int) override
    {
        closed = true;
        closeError = error ? error : "";
        closeCode = code;
        receivedAtClose = received.size();
        return 0;
    }
    int on_receive(int urgent, std::span<const std::byte> data) override
    {
        received.append(reinterpret_cast<const char*>(data.data()), data.size());
        urgentFlags.push_back(urgent);
        return 1;
    }
    void on_sent(std::size_t buffered) override { sent.push_back(buffered); }
    int on_accept(int socket) override
    {
        accepted.push_back(socket);
        return acceptAnswer;
    }
    NetFrontend* frontend() const override { return session; }

    TestSession* session;
    std::string received;
    std::vector<int> urgentFlags;
    bool closed = false;
    std::string closeError;
    int closeCode = 0;
    std::size_t receivedAtClose = 0;
    std::vector<std::size_t> sent;
    std::vector<int> accepted;
    int acceptAnswer = 0;
};

inline std::span<const std::byte> Bytes(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

inline SockAddr Loopback()
{
    std::string canonical;
    return net_lookup("127.0.0.1", canonical);
}

inline int LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Blocking socket helpers for the scripted peers.
inline bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

inline std::string ReadExactly(int fd, std::size_t n)
{
    std::string out;
    while (out.size() < n) {
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

// Reads up to and including the first occurrence of terminator.
inline std::string ReadUntil(int fd, std::string_view terminator)
{
    std::string out;
    while (out.size() < terminator.size() ||
           out.compare(out.size() - terminator.size(), terminator.size(), terminator)) {
        char c;
        if (::recv(fd, &c, 1, 0) != 1) break;
        out += c;
    }
    return out;
}

// Copies everything back until the other side closes.
inline void Echo(int fd)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || !WriteAll(fd, {buf, static_cast<std::size_t>(n)})) return;
    }
}

// A peer on 127.0.0.1 that accepts one connection and runs a script on it.
class ScriptedPeer
{
public:
    explicit ScriptedPeer(std::function<void(int fd)> script)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        port = LocalPort(m_listener);
        m_thread = std::thread([this, script = std::move(script)] {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            // A script that waits for something that never comes gives up.
            timeval tv{kTimeoutMs / 1000, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            peerFd = fd;
            script(fd);
            ::close(fd);
        });
    }
    ~ScriptedPeer()
    {
        ::shutdown(m_listener, SHUT_RDWR); // ends an accept that never got a connection
        m_thread.join();
        ::close(m_listener);
    }

    int port = 0;
    std::atomic<int> peerFd{-1};

private:
    int m_listener = -1;
    std::thread m_thread;
};

} // namespace nettest
