// Port forwarding through a real OpenSSH server on 127.0.0.1: a local
// forward, a remote forward and the SOCKS server of a dynamic forward, each
// reaching an echo server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "net_test_support.h"
#include "random.h"
#include "scratch_store.h"
#include "ssh_test_client.h"
#include "sshd_fixture.h"

namespace korvit {
namespace {

using test::TestConnection;

// Accepts connections on 127.0.0.1 and sends every byte back, one thread
// per connection.
class EchoServer
{
public:
    EchoServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_listener, 8), 0);
        port = nettest::LocalPort(m_listener);
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd < 0) return;
                m_fds.push_back(fd);
                m_echoes.emplace_back([fd] { nettest::Echo(fd); });
            }
        });
    }
    ~EchoServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : m_echoes) t.join();
        for (int fd : m_fds) ::close(fd);
        ::close(m_listener);
    }
    int port = 0;

private:
    int m_listener = -1;
    std::thread m_thread;
    std::vector<int> m_fds;
    std::vector<std::thread> m_echoes;
};

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int port = nettest::LocalPort(fd);
    ::close(fd);
    return port;
}

int connect_loopback(int port, int receive_buffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting: the window the kernel offers follows it.
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{30, 0}; // a peer that never answers fails the test instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends data on fd from one thread while reading as much back on another;
// answers what came back.
std::string round_trip(int fd, const std::string& data)
{
    std::thread sender([fd, &data] { nettest::WriteAll(fd, data); });
    std::string back = nettest::ReadExactly(fd, data.size());
    sender.join();
    return back;
}

// Test data only: a fixed generator keeps the random pool out of the
// test's own threads.
std::string random_bytes(std::size_t n)
{
    std::mt19937 gen(12345);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

class SshdForward : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        user = test::test_user(&skip_reason);
        if (!user) return;
        try {
            server = new test::SshServer({"AllowUsers " + user->name, "PasswordAuthentication yes",
                                          "KbdInteractiveAuthentication no", "PubkeyAuthentication no",
                                          "AllowTcpForwarding yes", "GatewayPorts no"});
            server->start_daemon();
        } catch (const std::exception& e) {
            skip_reason = e.what();
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (server == nullptr) GTEST_SKIP() << skip_reason;
        random_pool_init();
    }

    // Logs in with the forwarding entries and waits until the command runs.
    void login(TestConnection& c, const std::vector<std::string>& forwards)
    {
        SshSessionSettings s;
        SshSessionSettings::SetText(s.UserName, user->name);
        SshSessionSettings::SetText(s.Password, user->password);
        SshSessionSettings::SetText(s.HostName, "127.0.0.1");
        ASSERT_TRUE(c.SetSettings(s));
        c.config().nopty = 1;
        c.config().portfwd = forwards;
        // "cat" keeps the session open until we leave.
        c.connect(server->port(), Ssh2Command{"cat", false, "", false});
        ASSERT_TRUE(c.run_until([&] { return c.conn().state() == 3; }));
        ASSERT_EQ(c.conn().state(), 3) << c.fatal_text;
    }

    // Runs work on its own thread while the connection's loop turns.
    template <class F> void with_loop(TestConnection& c, F work)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        const bool ended_in_time = c.run_until([&] { return done.load(); });
        if (!done) c.run_until([&] { return done.load(); }); // the connection ended: let the worker fail
        t.join();
        EXPECT_TRUE(ended_in_time);
        EXPECT_EQ(c.fatal_text, "");
    }

    ScratchStore store;
    test::NoAgent no_agent;
    EchoServer echo;
    static std::optional<test::TestUser> user;
    static std::string skip_reason;
    static test::SshServer* server;
};
std::optional<test::TestUser> SshdForward::user;
std::string SshdForward::skip_reason;
test::SshServer* SshdForward::server = nullptr;

TEST_F(SshdForward, LocalForwardCarriesAMegabyteBothWays)
{
    const int lport = free_port();
    TestConnection c;
    login(c, {"L" + std::to_string(lport) + "\t127.0.0.1:" + std::to_string(echo.port)});
    EXPECT_TRUE(c.has_event("Local port " + std::to_string(lport) + " forwarding to 127.0.0.1:" +
                            std::to_string(echo.port)));
    const std::string data = random_bytes(1 << 20);
    std::string back;
    with_loop(c, [&] {
        const int fd = connect_loopback(lport);
        back = round_trip(fd, data);
        ::close(fd);
    });
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

// The socket of this process that is connected to peer_port on loopback
// (the forwarding code's side of a local connection), -1 when there is none.
int own_socket_facing(int local_port, int peer_port)
{
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in mine{}, peer{};
        socklen_t n1 = sizeof mine, n2 = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &n1) != 0 || mine.sin_family != AF_INET) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n2) != 0) continue;
        if (ntohs(mine.sin_port) == local_port && ntohs(peer.sin_port) == peer_port) return fd;
    }
    return -1;
}

// Makes the kernel's send buffer of our side of the local connection from
// peer_port small (waiting for the forwarding code to accept it first).
bool shrink_forwarded_send_buffer(int lport, int peer_port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int theirs = -1;
    while ((theirs = own_socket_facing(lport, peer_port)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polled until accepted
    const int small = 4096;
    return theirs >= 0 && ::setsockopt(theirs, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0;
}

// The far end sends a megabyte and closes at once; the local client reads
// slowly. The kernel's buffers on both sides of the forwarded socket are made
// small, so
// that when sshd passes on the end of the stream the tail still sits in our
// own output queue (where closing the socket at once used to drop it).
// Every byte must arrive, then the end of the stream.
TEST_F(SshdForward, LocalForwardDeliversTheTailToASlowReaderAfterTheServerCloses)
{
    const std::string data = random_bytes(1 << 20);
    const int source = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(source, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(source, 1), 0);
    // The far end starts sending once our side's buffer is small: sent
    // earlier, the whole megabyte could pass into the kernel's buffers
    // before the test finds the socket to shrink.
    std::promise<void> small_buffers;
    std::thread writer([&, ready = small_buffers.get_future()] {
        const int fd = ::accept(source, nullptr, nullptr);
        if (fd < 0) return;
        (void)ready.wait_for(std::chrono::seconds(60));
        nettest::WriteAll(fd, data);
        ::close(fd);
    });

    const int lport = free_port();
    TestConnection c;
    login(c, {"L" + std::to_string(lport) + "\t127.0.0.1:" + std::to_string(nettest::LocalPort(source))});
    std::string back;
    bool ended = false, shrunk = false;
    with_loop(c, [&] {
        const int fd = connect_loopback(lport, 4096);
        if (fd < 0) {
            small_buffers.set_value();
            return;
        }
        shrunk = shrink_forwarded_send_buffer(lport, nettest::LocalPort(fd));
        small_buffers.set_value();
        char buf[1024];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ended = n == 0;
                break;
            }
            back.append(buf, static_cast<std::size_t>(n));
            // Pacing, not synchronisation: a reader slower than the tunnel.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    ::shutdown(source, SHUT_RDWR);
    writer.join();
    ::close(source);
    EXPECT_TRUE(shrunk);
    EXPECT_TRUE(ended);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(c.has_event("Forwarded port closed"));
    EXPECT_EQ(c.conn().state(), 3); // the session itself goes on
}

// The same stall, but the reader leaves once the channel has ended (with
// output still queued for it, as above): the forwarded socket is released then, and the
// session goes on.
TEST_F(SshdForward, LocalForwardSocketOfAnEndedChannelGoesWhenItsReaderLeaves)
{
    const std::string data = random_bytes(1 << 20);
    const int source = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(source, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(source, 1), 0);
    // As above: the far end sends once our side's buffer is small.
    std::promise<void> small_buffers;
    std::thread writer([&, ready = small_buffers.get_future()] {
        const int fd = ::accept(source, nullptr, nullptr);
        if (fd < 0) return;
        (void)ready.wait_for(std::chrono::seconds(60));
        nettest::WriteAll(fd, data);
        ::close(fd);
    });
    const int lport = free_port();
    TestConnection c;
    login(c, {"L" + std::to_string(lport) + "\t127.0.0.1:" + std::to_string(nettest::LocalPort(source))});

    std::atomic<bool> channel_ended{false}, done{false};
    std::atomic<int> me{-1};
    bool released = false, shrunk = false;
    std::thread reader([&] {
        const int fd = connect_loopback(lport, 4096);
        if (fd < 0) {
            small_buffers.set_value();
            done = true;
            return;
        }
        me = nettest::LocalPort(fd);
        shrunk = shrink_forwarded_send_buffer(lport, me);
        small_buffers.set_value();
        char buf[4096];
        // Reads only while the channel lives; sshd sends its end once all
        // but what our side buffers has passed.
        while (!channel_ended && ::recv(fd, buf, sizeof buf, 0) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // pacing
        ::close(fd);
        done = true;
    });
    const bool in_time = c.run_until([&] {
        if (c.has_event("Forwarded port closed")) channel_ended = true;
        if (!done) return false;
        released = own_socket_facing(lport, me) < 0;
        return released;
    });
    if (!done) c.run_until([&] { return done.load(); });
    reader.join();
    ::shutdown(source, SHUT_RDWR);
    writer.join();
    ::close(source);
    EXPECT_TRUE(in_time);
    EXPECT_TRUE(shrunk);
    EXPECT_TRUE(channel_ended);
    EXPECT_TRUE(released);
    EXPECT_EQ(c.conn().state(), 3);
    EXPECT_EQ(c.fatal_text, "");
}

TEST_F(SshdForward, RemoteForwardConnectsBackToTheEchoServer)
{
    const int rport = free_port();
    TestConnection c;
    login(c, {"R" + std::to_string(rport) + "\t127.0.0.1:" + std::to_string(echo.port)});
    EXPECT_TRUE(c.has_event("Remote port forwarding enabled"));
    const std::string data = random_bytes(100000);
    std::string back;
    with_loop(c, [&] {
        const int fd = connect_loopback(rport); // sshd listens there
        back = round_trip(fd, data);
        ::close(fd);
    });
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(c.has_event("Received remote port open request for 127.0.0.1:" + std::to_string(echo.port)));
    EXPECT_TRUE(c.has_event("Forwarded port opened successfully"));
}

// SOCKS requests written from the SOCKS 4, 4A (the protocol notes of
// NEC/OpenSSH) and SOCKS 5 (RFC 1928) descriptions.
TEST_F(SshdForward, DynamicForwardOpensConnectionsByName)
{
    const int dport = free_port();
    TestConnection c;
    login(c, {"D" + std::to_string(dport)});
    EXPECT_TRUE(c.has_event("Local port " + std::to_string(dport) + " doing SOCKS dynamic forwarding"));
    const std::string p{static_cast<char>(echo.port >> 8), static_cast<char>(echo.port & 0xFF)};
    const std::string name = "localhost";
    struct Case
    {
        const char* what;
        std::string request;  // up to the connection
        std::string expected; // the server's answers before the tunnel
    } cases[] = {
        {"SOCKS 4A by name", std::string("\x04\x01", 2) + p + std::string("\0\0\0\x01", 4) + "user" + '\0' + name + '\0',
         std::string("\0\x5a", 2) + p + std::string("\0\0\0\x01", 4)},
        {"SOCKS 5 by name",
         std::string("\x05\x01\x00", 3) + std::string("\x05\x01\x00\x03", 4) + static_cast<char>(name.size()) + name + p,
         std::string("\x05\x00", 2) + std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10)},
        // Only user-name authentication offered: refused, yet the request
        // phase still follows.
        {"SOCKS 5, user name only",
         std::string("\x05\x01\x02", 3) + std::string("\x05\x01\x00\x03", 4) + static_cast<char>(name.size()) + name + p,
         std::string("\x05\xff", 2) + std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10)},
        {"SOCKS 4 by address", std::string("\x04\x01", 2) + p + std::string("\x7f\0\0\x01", 4) + '\0',
         std::string("\0\x5a", 2) + p + std::string("\x7f\0\0\x01", 4)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string answer, back;
        with_loop(c, [&] {
            const int fd = connect_loopback(dport);
            // The request and the first data in one write: the data waits
            // for the channel.
            nettest::WriteAll(fd, k.request + "hello through socks");
            answer = nettest::ReadExactly(fd, k.expected.size());
            back = nettest::ReadExactly(fd, 19);
            ::close(fd);
        });
        EXPECT_EQ(answer, k.expected);
        EXPECT_EQ(back, "hello through socks");
    }
    EXPECT_TRUE(c.has_event("Opening forwarded connection to localhost:" + std::to_string(echo.port)));
}

TEST_F(SshdForward, RefusedSocksRequestsAreAnsweredAndClosed)
{
    const int dport = free_port();
    TestConnection c;
    login(c, {"D" + std::to_string(dport)});
    struct Case
    {
        const char* what;
        std::string request, expected;
    } cases[] = {
        {"SOCKS 4 bind", std::string("\x04\x02\x00\x50\x7f\0\0\x01", 8) + '\0', std::string("\0\x5b\0\0\0\0\0\0", 8)},
        {"SOCKS 5 bind", std::string("\x05\x01\x00\x05\x02\x00\x01\x7f\0\0\x01\x00\x50", 13),
         std::string("\x05\x00\x05\x01\x00\x01\0\0\0\0\0\0", 12)},
        {"SOCKS 5 IPv6", std::string("\x05\x01\x00\x05\x01\x00\x04", 7) + std::string(18, '\0'),
         std::string("\x05\x00\x05\x08\x00\x01\0\0\0\0\0\0", 12)},
        {"SOCKS 4 over-long user name", std::string("\x04\x01\x00\x50\x7f\0\0\x01", 8) + std::string(300, 'u'),
         std::string("\0\x5b\0\0\0\0\0\0", 8)},
        {"unknown version", "\x06", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string answer, rest;
        with_loop(c, [&] {
            const int fd = connect_loopback(dport);
            nettest::WriteAll(fd, k.request);
            answer = nettest::ReadExactly(fd, k.expected.size());
            rest = nettest::ReadExactly(fd, 1); // then the end of the connection
            ::close(fd);
        });
        EXPECT_EQ(answer, k.expected);
        EXPECT_EQ(rest, "");
    }
}

} // namespace
} // namespace korvit
