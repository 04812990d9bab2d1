// The scripted SSH-1 server (tests/ssh1_peer.py, the system Python with
// python3-cryptography) as the tests start it: on one end of a socket pair,
// or listening on a TCP port of 127.0.0.1; and the JSON of its scenarios.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ssh1test {

inline constexpr const char* kPython = "/usr/bin/python3";

// The crypto fixtures' key folder, or a file in it. Built in a named string:
// a literal appended to a temporary draws a false bounds warning from GCC 12.
inline std::string CryptoKeys(std::string_view file = {})
{
    std::string path = KYT_CRYPTO_TESTDATA "/keys/";
    path += file;
    return path;
}

// The scripted peer on one end of a socket pair, its stderr kept.
class Peer
{
public:
    explicit Peer(const std::string& scenario)
    {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        int err[2];
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        const std::string script = std::string(KYT_SSH1_PEER);
        char* argv[] = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()),
                        const_cast<char*>(scenario.c_str()), nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, kPython, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(sv[1]);
        ::close(err[1]);
        fd = sv[0];
        m_err = err[0];
    }
    ~Peer()
    {
        if (fd >= 0) ::close(fd);
        Finish();
    }
    // Waits for the peer to end: its exit status, its stderr in errors.
    int Finish()
    {
        if (m_pid <= 0) return m_status;
        if (fd >= 0) ::shutdown(fd, SHUT_WR);
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_err, buf, sizeof buf);
            if (n <= 0) break;
            errors.append(buf, static_cast<std::size_t>(n));
        }
        ::close(m_err);
        int st = 0;
        ::waitpid(m_pid, &st, 0);
        m_pid = 0;
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return m_status;
    }

    int fd = -1;
    std::string errors;

private:
    pid_t m_pid = 0;
    int m_err = -1;
    int m_status = -1;
};
inline bool PythonAvailable()
{
    return ::access(kPython, X_OK) == 0;
}

// The peer listening on 127.0.0.1 ("listen": true in its scenario): port is
// the port it announced, 0 when it announced none.
class TcpPeer
{
public:
    explicit TcpPeer(const std::string& scenario)
    {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        const std::string script = std::string(KYT_SSH1_PEER);
        char* argv[] = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()),
                        const_cast<char*>(scenario.c_str()), nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, kPython, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        m_err = err[0];
        // The port line, or nothing when the peer died first.
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        port = std::atoi(line.c_str());
    }
    ~TcpPeer() { Finish(); }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    // Waits for the peer to end: its exit status, its stderr in errors.
    int Finish()
    {
        if (m_pid <= 0) return m_status;
        char buf[4096];
        pollfd p{m_err, POLLIN, 0};
        bool ended = false;
        // A peer still waiting for the client is ended after 20 s.
        while (::poll(&p, 1, 20000) > 0) {
            const ssize_t n = ::read(m_err, buf, sizeof buf);
            if (n <= 0) {
                ended = true;
                break;
            }
            errors.append(buf, static_cast<std::size_t>(n));
        }
        ::close(m_err);
        int st = 0;
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            errors += "(peer killed: it did not finish)";
        }
        ::waitpid(m_pid, &st, 0);
        m_pid = 0;
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return m_status;
    }

    int port = 0;
    std::string errors;

private:
    pid_t m_pid = 0;
    int m_err = -1;
    int m_status = -1;
};

// A JSON object from key/value pairs whose values are already JSON.
inline std::string Json(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string s = "{";
    for (const auto& [k, v] : fields)
        s += (s.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
    return s + "}";
}
inline std::string Q(const std::string& text)
{
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') s += '\\';
        if (c == '\n') {
            s += "\\n";
            continue;
        }
        if (c == '\r') {
            s += "\\r";
            continue;
        }
        s += c;
    }
    return s + "\"";
}

// Server key 1023 bits, host key 2048 bits (the crypto fixtures).
inline std::vector<std::pair<std::string, std::string>> BaseScenario()
{
    return {{"server_key", Q(CryptoKeys("rsa1023.numbers"))},
            {"host_key", Q(CryptoKeys("rsa2048.numbers"))},
            {"user", Q("alice")}};
}

} // namespace ssh1test
