/*
 * Tests the socket layer: error texts and numbers, name lookup and locality checks, outgoing
 * connections, listening and adoption, the event pump, and freezing a socket. Most tests build a
 * TestSession and a Recorder owner, open a socket with net_connect, then drive the session's loop
 * with net_pump or PumpUntil until a flag the owner's callbacks set becomes true. ScriptedPeer
 * runs the given function on the connection it accepts, so the test can script the far end's
 * reads, writes and close. Sockets are ended with close() once the checks are done.
 */
#include "net_test_support.h"

#include <cstring>
#include <numeric>

#include <ifaddrs.h>
#include <sys/ioctl.h>

using namespace nettest;

namespace {

// Builds n bytes with a position-dependent pattern. The i / 251 term shifts the value by one more
// every 251 bytes, so a byte and the one 256 places later always differ. For example i = 1 gives
// 7, and i = 251 gives (1757 + 1) & 0xFF = 222.
std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST(NetErrors, TextsOfTheSocketErrorNumbers)
{
    EXPECT_STREQ(net_error_text(10061), "Network error: Connection refused");
    EXPECT_STREQ(net_error_text(10054), "Network error: Connection reset by peer");
    EXPECT_STREQ(net_error_text(10101), "Network error: Graceful shutdown in progress");
    EXPECT_STREQ(net_error_text(12345), "Unknown network error");
    // Platform errno values are mapped into the same number space that net_error_text reads. EPIPE
    // maps to the same number as a reset.
    EXPECT_EQ(net_error_from_errno(ECONNREFUSED), 10061);
    EXPECT_EQ(net_error_from_errno(EWOULDBLOCK), 10035);
    EXPECT_EQ(net_error_from_errno(EPIPE), 10054); // the peer has gone
}

TEST(NetLookup, LiteralsNamesAndFailures)
{
    std::string canonical;
    // An address literal resolves without error, and canonical receives the literal text
    // unchanged.
    const SockAddr literal = net_lookup("10.0.0.5", canonical);
    EXPECT_EQ(literal.error, nullptr);
    EXPECT_EQ(canonical, "10.0.0.5");
    std::uint8_t bytes[4];
    net_address_bytes(literal, bytes);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{10, 0, 0, 5}));
    EXPECT_EQ(net_address_text(literal), "10.0.0.5");

    const SockAddr local = net_lookup("localhost", canonical);
    ASSERT_EQ(local.error, nullptr);
    EXPECT_TRUE(net_address_is_local(local));

    // ".invalid" never resolves (RFC 6761); a resolver that cannot be reached
    // at all answers the "not found" text instead.
    const SockAddr missing = net_lookup("no-such-host.invalid", canonical);
    ASSERT_NE(missing.error, nullptr);
    EXPECT_TRUE(std::string(missing.error) == "Host does not exist" ||
                std::string(missing.error) == "Host not found")
        << missing.error;

    const SockAddr name = net_unresolved("build.example.org");
    EXPECT_EQ(net_address_kind(name), AddressKind::Name);
    EXPECT_EQ(net_address_text(name), "build.example.org");
    // A 600-character name is rejected when the unresolved address is created, so its error is
    // already set.
    EXPECT_NE(net_unresolved(std::string(600, 'a')).error, nullptr);
    EXPECT_STREQ(net_address_error(net_unix_address("/tmp/.X11-unix/X0")),
                 "unix sockets not supported on this platform");
    EXPECT_TRUE(net_name_is_local("localhost"));
    // Only the exact name "localhost" counts as local by name, so a longer name that starts with
    // it does not.
    EXPECT_FALSE(net_name_is_local("localhost.localdomain"));
}

TEST(NetLookup, InterfaceAddressesAreLocal)
{
    std::string canonical;
    // Any 127.x.x.x address is local, not just 127.0.0.1.
    EXPECT_TRUE(net_address_is_local(net_lookup("127.9.8.7", canonical)));
    ifaddrs* all = nullptr;
    ASSERT_EQ(getifaddrs(&all), 0);
    // Every IPv4 address of this machine's interfaces must also count as local. Entries with no
    // address or another family are skipped.
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        EXPECT_TRUE(net_address_is_local(net_lookup(text, canonical))) << text;
    }
    freeifaddrs(all);
}

TEST(NetConnect, ClosedPortIsRefused)
{
    // A port that was just free: bound, then released.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free loopback port, which LocalPort reads back. After the
    // close nothing listens there, so the connect should be refused.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int port = LocalPort(probe);
    ::close(probe);

    net_startup();
    TestSession session;
    Recorder owner(&session);
    Socket* s = net_connect(Loopback(), port, false, false, true, &owner);
    // Refused at once, or when the connection attempt completes.
    if (!s->error_text()) {
        ASSERT_TRUE(session.PumpUntil([&] { return owner.closed; }));
    }
    // The refusal arrives either on the socket at once or as the owner's close error, so the text
    // is taken from whichever is set.
    const std::string text = s->error_text() ? s->error_text() : owner.closeError;
    EXPECT_EQ(text, "Network error: Connection refused");
    // A close code is only reported when the refusal came through the callback.
    if (owner.closed) {
        EXPECT_EQ(owner.closeCode, 10061);
    }
    s->close();
}

TEST(NetConnect, PortsOutOfRangeAreRefused)
{
    TestSession session;
    Recorder owner(&session);
    // 0, 65536 and -1 all lie outside 1..65535 and are rejected synchronously, before any
    // connection attempt.
    for (int port : {0, 65536, -1}) {
        Socket* s = net_connect(Loopback(), port, false, false, true, &owner);
        EXPECT_STREQ(s->error_text(), "Network error: Invalid argument") << port;
        s->close();
    }
}

TEST(NetPump, StopEventEndsTheWait)
{
    TestSession session;
    kyt::Event stop(kyt::Event::Mode::AutoReset), abort(kyt::Event::Mode::AutoReset);
    kyt::Event* events[] = {&stop, &abort};
    // With abort set, the pump returns that event's index, 1. Auto-reset clears abort, so the
    // zero-timeout call that follows finds nothing set and returns -1.
    abort.Set();
    EXPECT_EQ(net_pump(session.source, events, kyt::kWaitForever), 1);
    EXPECT_EQ(net_pump(session.source, events, 0), -1);
}

TEST(NetConnect, PeerThatWritesThenClosesDeliversEverythingFirst)
{
    // 300000 bytes take many reads. An empty close error and receivedAtClose equal to the size
    // show that all the data reached the owner before the close was reported.
    const std::string payload = Pattern(300000);
    ScriptedPeer peer([&](int fd) { WriteAll(fd, payload); }); // then closes
    TestSession session;
    Recorder owner(&session);
    Socket* s = net_connect(Loopback(), peer.port, false, false, true, &owner);
    ASSERT_EQ(s->error_text(), nullptr);
    ASSERT_TRUE(session.PumpUntil([&] { return owner.closed; }));
    EXPECT_EQ(owner.closeError, "");
    EXPECT_EQ(owner.receivedAtClose, payload.size());
    EXPECT_EQ(owner.received, payload);
    s->close();
}

TEST(NetConnect, WritesToAPeerThatDoesNotReadAreQueuedAndReportedSentOnceDrained)
{
    kyt::Event startReading(kyt::Event::Mode::ManualReset);
    std::string got;
    const std::string payload = Pattern(8 << 20); // far more than the socket buffers hold
    {
        ScriptedPeer peer([&](int fd) {
            ASSERT_TRUE(startReading.Wait(kTimeoutMs));
            got = ReadExactly(fd, payload.size());
        });
        TestSession session;
        Recorder owner(&session);
        Socket* s = net_connect(Loopback(), peer.port, false, false, true, &owner);
        // Writing only starts once the peer has accepted.
        ASSERT_TRUE(session.PumpUntil([&] { return peer.peerFd >= 0; }));

        std::size_t queued = 0;
        // Writes in 64 KiB pieces. Each write returns how much is still queued, and queued keeps
        // the last of these values.
        for (std::size_t at = 0; at < payload.size(); at += 65536)
            queued = s->write(Bytes(std::string_view(payload).substr(at, 65536)));
        EXPECT_GT(queued, 0u); // the peer reads nothing yet: the rest waits in the queue
        startReading.Set();
        // Waits for a sent report of zero, which means the queue has fully drained.
        ASSERT_TRUE(session.PumpUntil([&] { return !owner.sent.empty() && owner.sent.back() == 0; }));
        // Each report names what is still queued, shrinking to nothing.
        EXPECT_TRUE(std::is_sorted(owner.sent.rbegin(), owner.sent.rend()));
        s->close();
    } // the peer has read everything
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
}

TEST(NetConnect, PrivilegedPortWalksDownFrom1023)
{
    if (geteuid() != 0) GTEST_SKIP() << "binding ports below 1024 needs root";
    // Occupy 1023 and 1022 (any address, as the client binds).
    std::vector<int> held;
    for (int port : {1023, 1022}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            for (int h : held)
                ::close(h);
            GTEST_SKIP() << "port " << port << " is in use on this machine";
        }
        held.push_back(fd);
    }
    // The peer records the source port it sees the client connecting from.
    int clientPort = -1;
    ScriptedPeer peer([&](int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
        clientPort = ntohs(a.sin_port);
        WriteAll(fd, "x");
    });
    TestSession session;
    Recorder owner(&session);
    // The first true asks for a privileged source port. With 1023 and 1022 held, the client must
    // settle on 1021 or lower.
    Socket* s = net_connect(Loopback(), peer.port, true, false, true, &owner);
    ASSERT_EQ(s->error_text(), nullptr);
    ASSERT_TRUE(session.PumpUntil([&] { return owner.received == "x"; }));
    s->close();
    for (int h : held)
        ::close(h);
    EXPECT_LE(clientPort, 1021);
    EXPECT_GE(clientPort, 1);
}

// A listener whose owner adopts each accepted connection and echoes on it.
struct EchoServer : Recorder
{
    // conn shares session s with the listener, so adopted connections are pumped by the same loop.
    explicit EchoServer(TestSession* s) : Recorder(s), conn(s) {}
    int on_accept(int fd) override
    {
        // Each accepted descriptor is handed to net_adopt with conn as its owner. Only the last
        // adopted socket is kept.
        adopted = net_adopt(fd, &conn);
        return 0;
    }
    struct Conn : Recorder
    {
        using Recorder::Recorder;
        int on_receive(int urgent, std::span<const std::byte> data) override
        {
            // Records the data, then echoes it back. socket must be set before any data arrives,
            // which the test ensures before the client writes.
            Recorder::on_receive(urgent, data);
            (void)socket->write(data);
            return 1;
        }
        Socket* socket = nullptr;
    } conn;
    Socket* adopted = nullptr;
};

TEST(NetListen, AcceptAdoptEchoAndEachSessionWalksOnlyItsSockets)
{
    TestSession a, b;
    EchoServer server(&a);
    // Port 0 makes the system choose the port, and the test later reads it back from the listening
    // descriptor.
    Socket* listener = net_listen(nullptr, 0, &server, true);
    ASSERT_EQ(listener->error_text(), nullptr);
    int state = 0;
    // The session's sockets are walked with a cursor kept in state. -1 means no more sockets.
    const int listenFd = net_first_socket(&a, state);
    ASSERT_GE(listenFd, 0);
    EXPECT_EQ(net_next_socket(&a, state), -1);

    Recorder client(&b);
    Socket* c = net_connect(Loopback(), LocalPort(listenFd), false, false, true, &client);
    ASSERT_EQ(c->error_text(), nullptr);
    // Both loops must run: a accepts and echoes, b connects and reads.
    auto both = [&](const std::function<bool()>& done) {
        // Runs at most kTimeoutMs / 20 rounds, each pumping session a and then session b for up to
        // 10 ms.
        for (int i = 0; i < kTimeoutMs / 20 && !done(); ++i) {
            (void)net_pump(a.source, {}, 10);
            (void)net_pump(b.source, {}, 10);
        }
        return done();
    };
    ASSERT_TRUE(both([&] { return server.adopted != nullptr; }));
    // Set before the client writes, so the echo has a socket to write to.
    server.conn.socket = server.adopted;
    c->write(Bytes("ping"));
    ASSERT_TRUE(both([&] { return client.received == "ping"; }));

    std::vector<int> seenA, seenB;
    for (int fd = net_first_socket(&a, state); fd >= 0; fd = net_next_socket(&a, state))
        seenA.push_back(fd);
    for (int fd = net_first_socket(&b, state); fd >= 0; fd = net_next_socket(&b, state))
        seenB.push_back(fd);
    EXPECT_EQ(seenA.size(), 2u); // the listener and the adopted connection
    EXPECT_EQ(seenB.size(), 1u);
    for (int fd : seenB)
        EXPECT_EQ(std::count(seenA.begin(), seenA.end(), fd), 0);

    c->close();
    ASSERT_TRUE(both([&] { return server.conn.closed; }));
    server.adopted->close();
    listener->close();
    // Once both sockets of session a are closed, its walk finds nothing.
    EXPECT_EQ(net_first_socket(&a, state), -1);
}

TEST(NetConnect, FrozenSocketHoldsDataUntilThawed)
{
    kyt::Event second(kyt::Event::Mode::ManualReset);
    ScriptedPeer peer([&](int fd) {
        WriteAll(fd, "one");
        ASSERT_TRUE(second.Wait(kTimeoutMs));
        WriteAll(fd, "two");
        ReadExactly(fd, 1);
    });
    TestSession session;
    Recorder owner(&session);
    Socket* s = net_connect(Loopback(), peer.port, false, false, true, &owner);
    ASSERT_TRUE(session.PumpUntil([&] { return owner.received == "one"; }));
    // While frozen, received data is not delivered to the owner.
    s->freeze(true);
    second.Set();
    // The data is waiting in the socket (the peer's send queue has drained),
    // and a few rounds of the loop leave it there.
    ASSERT_TRUE(session.PumpUntil([&] {
        // TIOCOUTQ gives the bytes still in the peer's send queue. Zero means "two" has left the
        // peer and now waits in the client's socket.
        int unsent = 1;
        return peer.peerFd >= 0 && ioctl(peer.peerFd, TIOCOUTQ, &unsent) == 0 && unsent == 0;
    }));
    // Five short rounds of the loop must leave the frozen data undelivered.
    for (int i = 0; i < 5; ++i)
        (void)net_pump(session.source, {}, 5);
    EXPECT_EQ(owner.received, "one");
    s->freeze(false);
    ASSERT_TRUE(session.PumpUntil([&] { return owner.received == "onetwo"; }));
    // The peer's function waits for one byte before it ends, so this write lets it finish.
    s->write(Bytes("k"));
    s->close();
}

} // namespace
