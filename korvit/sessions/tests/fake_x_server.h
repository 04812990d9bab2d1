// A fake X server for the X11 forwarding tests: it listens on
// 127.0.0.1:6000+display (or on the display's Unix-domain socket
// /tmp/.X11-unix/X<display>) for a free display number, reads each client's
// connection set-up (X Window System Protocol, "Connection Setup": the
// 12-byte header, then the authorisation name and data, each padded to a
// multiple of 4), records it, answers with a fixed text and keeps the
// connection open.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"

namespace korvit::test {

class FakeXServer
{
public:
    struct Setup
    {
        std::string header; // the 12 bytes as received
        std::string name, data;
    };

    // unix_socket: listen on /tmp/.X11-unix/X<display> (the folder is made
    // when missing and removed again if we made it); ok() is false when
    // that cannot be done.
    explicit FakeXServer(bool unix_socket = false, int first_display = 40)
    {
        for (display = first_display; display < first_display + 60; ++display) {
            if (unix_socket ? listen_unix() : listen_tcp()) break;
        }
        if (m_listener >= 0) m_thread = std::thread([this] { serve(); });
    }
    ~FakeXServer()
    {
        if (m_listener >= 0) {
            ::shutdown(m_listener, SHUT_RDWR);
            m_thread.join();
            ::close(m_listener);
        }
        for (int fd : m_open)
            ::close(fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
        if (m_madeFolder) ::rmdir(kFolder);
    }
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    bool ok() const { return m_listener >= 0; }
    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_setups.size();
    }
    Setup at(std::size_t i)
    {
        std::lock_guard lock(m_mutex);
        return m_setups.at(i);
    }
    // Sends more on the newest connection (X events, say); false when
    // there is none or it is gone.
    bool send_more(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        return !m_open.empty() && nettest::WriteAll(m_open.back(), text);
    }
    // From the next connection on: after its set-up the server reads
    // nothing more until let_read(), then counts what it reads until the
    // client closes.
    void hold_reading()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void let_read()
    {
        std::lock_guard lock(m_mutex);
        m_letRead = true;
        m_cv.notify_all();
    }
    // Bytes read after the set-up by a held connection, and whether its
    // client has closed.
    std::size_t read_after_setup()
    {
        std::lock_guard lock(m_mutex);
        return m_readAfter;
    }
    bool client_closed()
    {
        std::lock_guard lock(m_mutex);
        return m_clientClosed;
    }
    // The held connection's reading has ended (closed, reset or timed out).
    bool read_done()
    {
        std::lock_guard lock(m_mutex);
        return m_readDone;
    }

    int display = 0;
    static constexpr const char* kAnswer = "fake X server answer";

private:
    static constexpr const char* kFolder = "/tmp/.X11-unix";

    bool listen_tcp()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0) {
            m_listener = fd;
            return true;
        }
        ::close(fd);
        return false;
    }
    bool listen_unix()
    {
        if (::mkdir(kFolder, 01777) == 0) {
            m_madeFolder = true;
            ::chmod(kFolder, 01777);
        }
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s/X%d", kFolder, display);
        struct stat st;
        if (::lstat(a.sun_path, &st) == 0) return false; // a display of someone else
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0) {
            m_listener = fd;
            m_path = a.sun_path;
            return true;
        }
        ::close(fd);
        return false;
    }
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            timeval tv{10, 0}; // a client that never completes its set-up is let go
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            Setup s;
            s.header = nettest::ReadExactly(fd, 12);
            if (s.header.size() == 12) {
                const auto* h = reinterpret_cast<const unsigned char*>(s.header.data());
                const bool big = h[0] == 'B';
                const std::size_t n = big ? (h[6] << 8) | h[7] : (h[7] << 8) | h[6];
                const std::size_t d = big ? (h[8] << 8) | h[9] : (h[9] << 8) | h[8];
                s.name = nettest::ReadExactly(fd, (n + 3) & ~std::size_t{3}).substr(0, n);
                s.data = nettest::ReadExactly(fd, (d + 3) & ~std::size_t{3}).substr(0, d);
                nettest::WriteAll(fd, kAnswer);
                std::unique_lock lock(m_mutex);
                // The connection is recorded with its set-up: a test that saw
                // the set-up can send on it at once.
                m_setups.push_back(s);
                m_open.push_back(fd);
                if (m_hold) {
                    m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_letRead; });
                    lock.unlock();
                    char buf[65536];
                    ssize_t got;
                    while ((got = ::recv(fd, buf, sizeof buf, 0)) > 0) {
                        std::lock_guard count_lock(m_mutex);
                        m_readAfter += static_cast<std::size_t>(got);
                    }
                    lock.lock();
                    m_clientClosed = got == 0;
                    m_readDone = true;
                }
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_open.push_back(fd);
        }
    }

    int m_listener = -1;
    std::string m_path;
    bool m_madeFolder = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Setup> m_setups;
    std::vector<int> m_open;
    std::condition_variable m_cv;
    bool m_hold = false, m_letRead = false, m_clientClosed = false, m_readDone = false;
    std::size_t m_readAfter = 0;
};

} // namespace korvit::test
