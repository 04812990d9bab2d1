// SSH-1 forwarding through the SSH backend against the scripted SSH-1 server
// (tests/ssh1_peer.py) on 127.0.0.1: X11 forwarding to a fake X server,
// agent forwarding with a stand-in agent,
// remote forwarding requests and the server's port opens, and local and
// dynamic (SOCKS) forwardings whose connections carry data through the
// server's channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fake_x_server.h"
#include "net_test_support.h"
#include "scratch_store.h"
#include "session.h"
#include "ssh.h"
#include "ssh1_layer.h"
#include "ssh1_peer_support.h"

namespace korvit {
namespace {

using ssh1test::Json;
using ssh1test::Q;

// Works like the backend test's session, but its event log is guarded by a mutex and a condition
// variable, so a client thread can wait for a log line while the main thread pumps. Connect here
// requires a tweak, because it calls the function unconditionally.
class ForwardingSession : public CSSHSession
{
public:
    ~ForwardingSession() override
    {
        if (m_backend) m_backend->release(m_backend_handle);
    }
    int OnReceive(int is_stderr, const char* data, int length) override
    {
        (is_stderr ? err : out).append(data, static_cast<std::size_t>(length));
        return 0;
    }
    bool CloseOnFatal() override { return true; }
    // Appends under the lock and notifies after releasing it, so a waiting thread can take the
    // lock as soon as it wakes.
    void LogEvent(const char* text) override
    {
        {
            std::lock_guard lock(m_mutex);
            events.emplace_back(text);
        }
        m_logged.notify_all();
    }
    // Waits (from another thread) until the event log holds e.
    bool WaitEvent(const std::string& e)
    {
        std::unique_lock lock(m_mutex);
        return m_logged.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    }

    void Connect(const SshSessionSettings& settings, int port, const std::function<void(Config&)>& tweak)
    {
        ASSERT_TRUE(SetSettings(settings));
        tweak(m_config);
        m_backend = &backend_ssh;
        char* realhost = nullptr;
        const char* error =
            m_backend->connect(this, &m_backend_handle, &m_config, "127.0.0.1", port, &realhost, 1);
        free_nonnull(realhost);
        ASSERT_EQ(error, nullptr);
    }
    // Pumps until done holds or the connection closes. A thrown CSSHException becomes its text,
    // and 30 seconds without finishing gives "timed out".
    std::string Pump(const std::function<bool()>& done = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        try {
            while (m_backend->socket_of(m_backend_handle) != nullptr && !(done && done())) {
                if (std::chrono::steady_clock::now() > deadline) return "timed out";
                (void)PumpNetwork({}, 100);
            }
        } catch (CSSHException* e) {
            std::string text = e->Text;
            e->Delete();
            return text;
        }
        return "";
    }
    bool HasEvent(const std::string& e)
    {
        std::lock_guard lock(m_mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    const BackendOps& ops() const { return *m_backend; }
    void* handle() const { return m_backend_handle; }

    std::string out, err;
    std::vector<std::string> events;

private:
    std::mutex m_mutex;
    std::condition_variable m_logged;
};

// A stand-in for the authentication agent on SSH_AUTH_SOCK: every request
// message is answered with type 0x63 followed by the request's own bytes,
// so the answer proves which request reached it.
class StandInAgent
{
public:
    // Listens on a Unix socket in a directory named by the process id. It points SSH_AUTH_SOCK at
    // that socket, overwriting any value, and serves on its own thread until destroyed.
    StandInAgent()
    {
        m_dir = std::filesystem::temp_directory_path() / ("korvit-agent-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "agent.sock").string();
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", m_path.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        ::setenv("SSH_AUTH_SOCK", m_path.c_str(), 1);
        m_thread = std::thread([this] { Serve(); });
    }
    // Serve rechecks m_stop after each poll of at most 100 ms, so the join returns. The socket,
    // the variable and the directory are cleaned up only after the thread has ended.
    ~StandInAgent()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
        ::unsetenv("SSH_AUTH_SOCK");
        std::filesystem::remove_all(m_dir);
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void Serve()
    {
        // Serves one connection at a time, request after request, until a short read of the 4-byte
        // length shows the client has closed it.
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            for (;;) {
                const std::string head = nettest::ReadExactly(c, 4);
                if (head.size() < 4) break;
                // The length is big-endian: the bytes 00 00 00 01 give n = 1, so one body byte is
                // read next.
                const std::size_t n = (std::size_t(std::uint8_t(head[0])) << 24) |
                                      (std::size_t(std::uint8_t(head[1])) << 16) |
                                      (std::size_t(std::uint8_t(head[2])) << 8) | std::uint8_t(head[3]);
                const std::string body = nettest::ReadExactly(c, n);
                {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(body);
                }
                // For the one-byte request 01 the reply is 63 01, framed as 00 00 00 02 63 01.
                // That is the reply the scenario's agent channel expects.
                std::string reply = "\x63" + body;
                const std::uint32_t len = static_cast<std::uint32_t>(reply.size());
                std::string framed;
                // Emits the length's bytes from most to least significant, shifting by 24, 16, 8
                // and 0.
                for (int s = 24; s >= 0; s -= 8)
                    framed += static_cast<char>((len >> s) & 0xFF);
                nettest::WriteAll(c, framed + reply);
            }
            ::close(c);
        }
    }

    std::filesystem::path m_dir;
    std::string m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// A port of 127.0.0.1 that nothing listens on at the moment.
int FreePort()
{
    // sin_port stays 0 from value-initialisation, so bind lets the system pick a port, which is
    // read back before the socket closes. Another program could still take that port before the
    // forwarding listens on it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int port = nettest::LocalPort(fd);
    ::close(fd);
    return port;
}

class Ssh1Forwarding : public ::testing::Test
{
protected:
    // Unlike the backend fixture, this one leaves SSH_AUTH_SOCK alone; the agent test sets it
    // through StandInAgent.
    void SetUp() override
    {
        if (!ssh1test::PythonAvailable()) GTEST_SKIP() << "no system Python for the SSH-1 peer";
        ssh_set_layer_factories(nullptr, ssh1_make_layer);
    }
    void TearDown() override { ssh_set_layer_factories(nullptr, nullptr); }

    ScratchStore store;
};

TEST_F(Ssh1Forwarding, AgentRemoteAndLocalForwardingsCarryData)
{
    StandInAgent agent;
    // The destination of the remote forwarding: reads what the server's
    // channel brings, echoes it and waits for the close.
    std::string echoed;
    // Reads exactly 5 bytes, the length of the "hello" the server's remote channel sends, and
    // echoes them. It then appends anything more until the channel closes, and the final check
    // expects nothing more.
    nettest::ScriptedPeer echo([&](int fd) {
        echoed = nettest::ReadExactly(fd, 5);
        nettest::WriteAll(fd, echoed);
        char c;
        while (::recv(fd, &c, 1, 0) == 1)
            echoed += c;
    });
    const int local_port = FreePort();
    int socks_port = FreePort();
    // The two ports come from separate FreePort calls and may coincide, so the dynamic port is
    // redrawn until it differs.
    while (socks_port == local_port)
        socks_port = FreePort();
    const std::string dest = "127.0.0.1:" + std::to_string(echo.port);

    auto sc = ssh1test::BaseScenario();
    // The scenario refuses the remote forwarding on 4002 and scripts five channels. Two go through
    // the local and dynamic forwardings, two are remote opens of which one is refused, and one is
    // an agent channel.
    sc.insert(
        sc.end(),
        {{"listen", "true"},
         {"ciphers", std::to_string(1 << 3)},
         {"auth", std::to_string(1 << 3)},
         {"password", Q("pw123")},
         {"command", Q("run-it")},
         {"agent_fwd", "true"},
         {"refuse_rfwd", "[4002]"},
         // Agent first, then the remote forwardings one at a time; the
         // duplicate destination is never asked for.
         {"expect_requests", "[[\"agent\"],[\"rfwd\",4000,\"127.0.0.1\"," + std::to_string(echo.port) +
                                 "],[\"rfwd\",4002,\"far.example\",22]]"},
         {"channels", "[{\"op\":\"local\",\"host\":\"inside.example\",\"port\":80,\"data\":\"ping\","
                      "\"reply\":\"pong\"},"
                      "{\"op\":\"local\",\"host\":\"socks.example\",\"port\":443,\"data\":\"ping\","
                      "\"reply\":\"pong\"},"
                      "{\"op\":\"remote\",\"host\":\"127.0.0.1\",\"port\":" +
                          std::to_string(echo.port) +
                          ",\"data\":\"hello\",\"reply\":\"hello\"},"
                          "{\"op\":\"remote\",\"host\":\"nowhere.example\",\"port\":1,\"refused\":true},"
                          // An agent request in two channel messages: its length, then its type.
                          "{\"op\":\"agent\",\"hex\":\"0000000101\",\"reply_hex\":\"000000026301\"}]"},
         {"exit", "0"}});
    ssh1test::TcpPeer peer(Json(sc));
    ASSERT_GT(peer.port, 0) << peer.Finish() << peer.errors;

    SshSessionSettings settings;
    SshSessionSettings::SetText(settings.UserName, "alice");
    SshSessionSettings::SetText(settings.Password, "pw123");
    SshSessionSettings::SetText(settings.HostName, "127.0.0.1");
    settings.HostKeyPolicy = 1;
    ForwardingSession s;
    s.Connect(settings, peer.port, [&](Config& c) {
        c.remote_cmd = "run-it";
        c.agentfwd = 1;
        // L and D entries take a local listening port; R entries take a remote port and a
        // destination after a tab. R4001 repeats R4000's destination, and the localhost:4002 entry
        // carries a source address.
        c.portfwd = {"L" + std::to_string(local_port) + "\tinside.example:80",
                     "D" + std::to_string(socks_port),
                     "R4000\t" + dest,
                     "R4001\t" + dest,
                     "Rlocalhost:4002\tfar.example:22",
                     ""};
    });
    // Waits for ready before the client thread starts dialling the forwarded ports.
    EXPECT_EQ(s.Pump([&] { return s.ops().ready(s.handle()) != 0; }), "");

    // Local clients of the forwarded ports: the plain one's bytes travel
    // before the server confirmed the channel, the answer comes back, then
    // it hangs up; then a SOCKS 4A client of the dynamic port does the same.
    std::string answer, socks_reply, socks_answer;
    // The 20-second receive timeout keeps a client read from blocking forever if the connection
    // stalls. Answers -1 when the connect fails.
    auto dial = [](int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        timeval tv{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    // Runs beside the main thread, which keeps pumping the session. WaitEvent is its only contact
    // with the session, which is why the log is locked.
    std::thread client([&] {
        int fd = dial(local_port);
        if (fd >= 0) {
            nettest::WriteAll(fd, "ping");
            answer = nettest::ReadExactly(fd, 4);
            ::close(fd);
        }
        // The server's channel for it is closed before the next one opens.
        (void)s.WaitEvent("Forwarded port closed");
        fd = dial(socks_port);
        if (fd >= 0) {
            // SOCKS 4A: version 4, connect, port 443, address 0.0.0.1, user "u", then the name.
            nettest::WriteAll(fd, std::string("\x04\x01\x01\xbb\0\0\0\x01u\0socks.example\0", 24));
            // A SOCKS 4 reply is 8 bytes; the client sends its data only after reading it.
            socks_reply = nettest::ReadExactly(fd, 8);
            nettest::WriteAll(fd, "ping");
            socks_answer = nettest::ReadExactly(fd, 4);
            ::close(fd);
        }
    });
    // Pumps until the connection closes, while the client thread uses both forwarded ports.
    EXPECT_EQ(s.Pump(), "");
    client.join();
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
    EXPECT_EQ(answer, "pong");
    // A granted reply that repeats the requested port and address bytes.
    EXPECT_EQ(socks_reply, std::string("\0\x5a\x01\xbb\0\0\0\x01", 8)) << "granted";
    EXPECT_EQ(socks_answer, "pong");
    EXPECT_EQ(echoed, "hello") << "echoed, then closed by the client";
    // The only stderr text is the refusal of the 4002 forwarding that the scenario declines.
    EXPECT_EQ(s.err, "Server refused port forwarding\r\n");
    const std::vector<std::string> requests = agent.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back(), std::string("\x01", 1)) << "the forwarded request reached the agent whole";
    // Only the entry with a source address is told that SSH-1 drops it.
    EXPECT_EQ(std::count_if(s.events.begin(), s.events.end(),
                            [](const std::string& e) { return e.rfind("SSH1 cannot handle", 0) == 0; }),
              1);
    for (const std::string& line :
         {std::string("Requesting agent forwarding"), std::string("Agent forwarding enabled"),
          "Local port " + std::to_string(local_port) + " forwarding to inside.example:80",
          "Local port " + std::to_string(socks_port) + " doing SOCKS dynamic forwarding",
          std::string("Opening forwarded connection to socks.example:443"),
          "Requesting remote port 4000 forward to " + dest, std::string("Remote port forwarding enabled"),
          "Duplicate remote port forwarding to " + dest,
          std::string("SSH1 cannot handle source address spec \"localhost:4002\"; ignoring"),
          std::string("Requesting remote port 4002 forward to far.example:22"),
          std::string("Opening forwarded connection to inside.example:80"),
          "Received remote port open request for " + dest, std::string("Forwarded port opened successfully"),
          std::string("Rejected remote port open request for nowhere.example:1"),
          std::string("Forwarded port closed"), std::string("Server sent command exit status 0")})
        EXPECT_TRUE(s.HasEvent(line)) << line;
}

// X11 forwarding: the request carries the invented cookie, the server's X11
// opens reach a local (fake) X server through the proxy, which checks the
// remote client's cookie and passes the set-up on without it; a wrong cookie
// gets the proxy's set-up failure. When the server refused the request, its
// X11 opens are refused.
TEST_F(Ssh1Forwarding, X11ChannelsReachTheLocalXServerThroughTheProxy)
{
    test::FakeXServer xserver;
    ASSERT_TRUE(xserver.ok());
    const std::string display = "127.0.0.1:" + std::to_string(xserver.display);
    // One scenario per row. In the accepted row, the open with the right cookie reaches the X
    // server, while the wrong-cookie open is answered by the proxy and never reaches it, hence 1
    // set-up. The refused row expects none.
    struct Row
    {
        const char* what;
        bool accepted;
        const char* channels;
        std::size_t setups; // reaching the X server
    } rows[] = {
        {"accepted", true,
         "[{\"op\":\"x11\",\"answer\":\"fake X server answer\"},"
         "{\"op\":\"x11\",\"wrong_cookie\":true,\"reason\":\"Korvit X11 proxy: MIT-MAGIC-COOKIE-1 data did "
         "not "
         "match\"}]",
         1},
        {"refused by the server", false, "[{\"op\":\"x11\",\"refused\":true}]", 0},
    };
    // Set-ups are counted per row as the growth past before, which is advanced at the end of each
    // row.
    std::size_t before = xserver.count();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto sc = ssh1test::BaseScenario();
        sc.insert(sc.end(), {{"listen", "true"},
                             {"ciphers", std::to_string(1 << 3)},
                             {"auth", std::to_string(1 << 3)},
                             {"password", Q("pw123")},
                             {"command", Q("run-it")},
                             {"x11", r.accepted ? "true" : "false"},
                             {"expect_requests", "[[\"x11\",\"MIT-MAGIC-COOKIE-1\",32,0]]"},
                             {"channels", r.channels},
                             {"exit", "0"}});
        ssh1test::TcpPeer peer(Json(sc));
        ASSERT_GT(peer.port, 0) << peer.Finish() << peer.errors;
        SshSessionSettings settings;
        SshSessionSettings::SetText(settings.UserName, "alice");
        SshSessionSettings::SetText(settings.Password, "pw123");
        SshSessionSettings::SetText(settings.HostName, "127.0.0.1");
        settings.HostKeyPolicy = 1;
        ForwardingSession s;
        s.Connect(settings, peer.port, [&](Config& c) {
            c.remote_cmd = "run-it";
            c.x11_forward = 1;
            c.x11_auth = 1;
            c.x11_display = display;
        });
        EXPECT_EQ(s.Pump(), "");
        EXPECT_EQ(peer.Finish(), 0) << peer.errors;
        EXPECT_TRUE(s.HasEvent("Requesting X11 forwarding"));
        EXPECT_TRUE(s.HasEvent(r.accepted ? "X11 forwarding enabled" : "X11 forwarding refused"));
        EXPECT_TRUE(s.HasEvent("Received X11 connect request"));
        if (r.accepted) {
            EXPECT_TRUE(s.HasEvent("opening X11 forward connection succeeded"));
            EXPECT_TRUE(s.HasEvent("Opened X11 forward channel"));
            EXPECT_TRUE(s.HasEvent("Forwarded X11 connection terminated"));
        } else {
            EXPECT_TRUE(s.HasEvent("Rejected X11 connect request"));
        }
        EXPECT_EQ(xserver.count() - before, r.setups);
        if (r.setups > 0) {
            // The cookie is replaced by the real authorisation: none.
            const test::FakeXServer::Setup setup = xserver.at(before);
            EXPECT_EQ(setup.name, "");
            EXPECT_EQ(setup.data, "");
        }
        before = xserver.count();
    }
}

// A close for a channel the server has not confirmed yet ends the connection.
TEST_F(Ssh1Forwarding, ACloseForAHalfOpenChannelIsFatal)
{
    const int local_port = FreePort();
    auto sc = ssh1test::BaseScenario();
    sc.insert(sc.end(), {{"listen", "true"},
                         {"ciphers", std::to_string(1 << 3)},
                         {"auth", std::to_string(1 << 3)},
                         {"password", Q("pw123")},
                         {"command", Q("run-it")},
                         {"channels", "[{\"op\":\"halfopen\"}]"}});
    ssh1test::TcpPeer peer(Json(sc));
    ASSERT_GT(peer.port, 0) << peer.Finish() << peer.errors;
    SshSessionSettings settings;
    SshSessionSettings::SetText(settings.UserName, "alice");
    SshSessionSettings::SetText(settings.Password, "pw123");
    SshSessionSettings::SetText(settings.HostName, "127.0.0.1");
    settings.HostKeyPolicy = 1;
    ForwardingSession s;
    s.Connect(settings, peer.port, [&](Config& c) {
        c.remote_cmd = "run-it";
        // One local forwarding; the client's connection to it opens the channel that the scenario
        // closes before confirming.
        c.portfwd = {"L" + std::to_string(local_port) + "\tinside.example:80", ""};
    });
    EXPECT_EQ(s.Pump([&] { return s.ops().ready(s.handle()) != 0; }), "");
    // Connects and blocks in recv until the session drops the forwarded connection, or until the
    // 20-second timeout ends the read.
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(local_port));
        timeval tv{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            char c;
            (void)::recv(fd, &c, 1, 0); // until the connection goes
        }
        ::close(fd);
    });
    // The fatal text ends with a newline, and the socket must be gone after it.
    EXPECT_EQ(s.Pump(), "Received CHANNEL_CLOSE for half-open channel 256\n");
    EXPECT_EQ(s.ops().socket_of(s.handle()), nullptr);
    client.join();
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
}

} // namespace
} // namespace korvit
