// X11 forwarding through the SSH-2 connection layer against a scripted peer
// at the packet level (RFC 4254 section 6.3) and a fake X server on
// 127.0.0.1: the "x11-req" request, the server's answers, and the proxy's
// check of the remote client's connection set-up (X Window System Protocol,
// "Connection Setup"; XDM-AUTHORIZATION-1 as the X Display Manager Control
// Protocol describes it). The DES oracle is python3-cryptography.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "fake_x_server.h"
#include "net_test_support.h"
#include "random.h"
#include "scratch_store.h"
#include "session.h"
#include "ssh2_authconn.h"
#include "xfwd.h"

namespace korvit {
namespace {

// --- Display names (X(7), "Display Names": host:display.screen) ----------

TEST(XfwdDisplay, NamesGiveHostDisplayAndScreen)
{
    struct Case
    {
        const char* display;
        const char* host;
        int number, screen;
    } cases[] = {
        {"localhost:10.0", "localhost", 10, 0},
        {"localhost:10.2", "localhost", 10, 2},
        {":1.2", "localhost", 1, 2},
        {"unix:7", "unix", 7, 0},
        {"127.0.0.1:3.1", "127.0.0.1", 3, 1},
        {"host.example.org:4.1", "host.example.org", 4, 1}, // dots of the host are not the screen's
        {"host.example.org:4", "host.example.org", 4, 0},
        {"nocolon.5", "nocolon.5", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.display);
        const X11DisplayAddress d = xfwd_parse_display(xfwd_display_name(k.display));
        EXPECT_EQ(d.host, k.host);
        EXPECT_EQ(d.number, k.number);
        EXPECT_EQ(xfwd_screen_number(k.display), k.screen);
    }
    EXPECT_EQ(xfwd_parse_display(std::string(200, 'h') + ":1").host.size(), 127u);
}

TEST(XfwdDisplay, UnsetDisplayFallsBackToTheEnvironmentThenLocalhost)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("DISPLAY", ":5.1", 1);
    EXPECT_EQ(xfwd_display_name(""), "localhost:5.1");
    EXPECT_EQ(xfwd_display_name("other:2"), "other:2");
    ::unsetenv("DISPLAY");
    EXPECT_EQ(xfwd_display_name(""), "localhost:0");
    if (saved != nullptr) ::setenv("DISPLAY", keep.c_str(), 1);
}

TEST(XfwdAuth, InventedDataIsSixteenRandomBytesAsLowerCaseHex)
{
    ScratchStore store;
    random_pool_init();
    for (const int type : {1, 2}) {
        std::string name, text;
        const X11Auth a = xfwd_make_auth(name, text, type);
        EXPECT_EQ(name, type == 1 ? "MIT-MAGIC-COOKIE-1" : "XDM-AUTHORIZATION-1");
        ASSERT_EQ(text.size(), 32u);
        char hex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", a.data[i]);
        EXPECT_EQ(text, hex);
        EXPECT_EQ(a.length, 16);
        if (type == 2) {
            EXPECT_EQ(a.data[8], 0); // XDM: authenticator, zero byte, 56-bit key
        }
        X11Auth real = a;
        xfwd_real_auth(real, "");
        EXPECT_EQ(real.real_protocol, X11_NO_AUTH);
        EXPECT_TRUE(real.real_data.empty());
    }
}

// --- The scripted peer ---------------------------------------------------

class Peer : public CSSHSession, public Ssh2ConnectionHost
{
public:
    int OnReceive(int, const char*, int) override { return 0; }
    bool CloseOnFatal() override { return false; }
    void send_packet(const Ssh2PacketBuilder& p, std::span<const LogBlank> b) override
    {
        sent.push_back(p.payload());
        blanks.emplace_back(b.begin(), b.end());
    }
    void begin_defer() override {}
    void end_defer() override {}
    std::size_t deferred_bytes() override { return 0; }
    int cipher_out_block_size() override { return 16; }
    int compression_store_switch() override { return 0; }
    std::span<const std::uint8_t> session_id() override { return sid; }
    unsigned server_bugs() override { return 0; }
    void log_event(const std::string& text) override { events.push_back(text); }
    CSSHSession* session() override { return this; }
    NetFrontend* net_frontend() override { return &loop; }
    void close_connection() override {}
    [[noreturn]] void fatal(const std::string& text) override
    {
        fatal_text = text;
        throw Ssh2Fatal(text);
    }
    bool has_event(const std::string& e) const
    {
        return std::find(events.begin(), events.end(), e) != events.end();
    }

    nettest::TestSession loop;
    std::vector<std::uint8_t> sid = std::vector<std::uint8_t>(20, 0xAB);
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<std::vector<LogBlank>> blanks;
    std::vector<std::string> events;
    std::string fatal_text;
};

struct Msg
{
    explicit Msg(int type) : b(type) {}
    Msg& u32(std::uint32_t v)
    {
        b.add_uint32(v);
        return *this;
    }
    Msg& str(const std::string& s)
    {
        b.add_string(s);
        return *this;
    }
    Msg& flag(bool v)
    {
        b.add_bool(v);
        return *this;
    }
    Ssh2PacketBuilder b;
};

struct Sent
{
    explicit Sent(const std::vector<std::uint8_t>& payload) { p.payload = payload; }
    int type() const { return p.type(); }
    std::uint32_t u32() { return ssh2_get_uint32(p); }
    std::string str()
    {
        auto s = ssh2_get_string(p);
        return {reinterpret_cast<const char*>(s.data()), s.size()};
    }
    bool flag() { return ssh2_get_bool(p); }
    Ssh2Packet p;
};

constexpr std::uint32_t kServerMain = 7;

// A client's connection set-up: byte order, protocol 11.0, the name and
// data each padded to a multiple of 4.
std::string client_setup(char order, const std::string& name, const std::string& data)
{
    const bool big = order == 'B';
    auto u16 = [big](std::size_t v) {
        const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
        return big ? std::string{hi, lo} : std::string{lo, hi};
    };
    std::string s;
    s += order;
    s += '\0';
    s += u16(11) + u16(0) + u16(name.size()) + u16(data.size()) + std::string(2, '\0');
    s += name + std::string((4 - name.size() % 4) % 4, '\0');
    s += data + std::string((4 - data.size() % 4) % 4, '\0');
    return s;
}

std::string unhex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class X11Conn2 : public ::testing::Test
{
public:
    X11Conn2()
    {
        random_pool_init();
        config.username = "alice";
        config.host = "example.org";
        config.x11_forward = 1;
    }
    ~X11Conn2() override { line_prompt_hook = nullptr; }

    void feed(const Msg& m)
    {
        Ssh2Packet p;
        p.payload = m.b.payload();
        conn->packet(p);
    }
    Sent last() const { return Sent(peer.sent.back()); }

    // Logs in by password and opens the session channel; the next packet
    // out is the X11 request (or whatever follows when forwarding is off).
    void to_session()
    {
        if (!display.empty()) {
            config.x11_display = display;
        } else if (x.ok()) {
            config.x11_display = "127.0.0.1:" + std::to_string(x.display) + ".3";
        }
        conn = std::make_unique<Ssh2AuthConn>(config, Ssh2Command{"", false, "", false}, peer);
        conn->start();
        feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
        line_prompt_hook = [](CSSHSession*, const char*, char* buffer, int size, int) {
            std::snprintf(buffer, static_cast<std::size_t>(size), "pw");
            return 1;
        };
        feed(Msg(SSH2_MSG_USERAUTH_FAILURE).str("password").flag(false));
        feed(Msg(SSH2_MSG_USERAUTH_SUCCESS));
        Sent open = last();
        ASSERT_EQ(open.type(), SSH2_MSG_CHANNEL_OPEN);
        (void)open.str();
        local_main = open.u32();
        feed(Msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION).u32(local_main).u32(kServerMain).u32(100000).u32(32768));
    }
    // Grants X11 forwarding, the terminal and the shell.
    void to_main_loop()
    {
        to_session();
        Sent req = last();
        ASSERT_EQ(req.type(), SSH2_MSG_CHANNEL_REQUEST);
        EXPECT_EQ(req.u32(), kServerMain);
        EXPECT_EQ(req.str(), "x11-req");
        EXPECT_TRUE(req.flag());  // want reply
        EXPECT_FALSE(req.flag()); // single connection
        protocol = req.str();
        cookie = unhex(req.str());
        EXPECT_EQ(req.u32(), 3u); // the screen of the display
        feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
        EXPECT_TRUE(peer.has_event("X11 forwarding enabled"));
        feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main)); // pty
        feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main)); // shell
        ASSERT_EQ(conn->state(), 3);
    }
    // The server opens an X11 channel; answers our local id for it.
    std::uint32_t open_x11(std::uint32_t server_id, const std::string& originator = "127.0.0.1",
                           int port = 4711, std::uint32_t window = 100000)
    {
        feed(Msg(SSH2_MSG_CHANNEL_OPEN)
                 .str("x11")
                 .u32(server_id)
                 .u32(window)
                 .u32(32768)
                 .str(originator)
                 .u32(port));
        Sent ok = last();
        EXPECT_EQ(ok.type(), SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
        EXPECT_EQ(ok.u32(), server_id);
        return ok.u32();
    }
    void data(std::uint32_t local, const std::string& bytes)
    {
        feed(Msg(SSH2_MSG_CHANNEL_DATA).u32(local).str(bytes));
    }
    // Everything sent as channel data to the server's channel, in order.
    std::string data_to(std::uint32_t server_id) const
    {
        std::string all;
        for (const auto& payload : peer.sent) {
            Sent s(payload);
            if (s.type() == SSH2_MSG_CHANNEL_DATA && s.u32() == server_id) all += s.str();
        }
        return all;
    }
    bool closed(std::uint32_t server_id) const
    {
        for (const auto& payload : peer.sent) {
            Sent s(payload);
            if (s.type() == SSH2_MSG_CHANNEL_CLOSE && s.u32() == server_id) return true;
        }
        return false;
    }
    // The proxy's answer to a refused set-up: 0, reason length, the
    // client's version, the length in 4-byte units in the client's byte
    // order, the padded reason. Answers the reason, "" when malformed.
    static std::string failure_reason(const std::string& reply, char order)
    {
        if (reply.size() < 8 || reply[0] != 0) return "";
        const auto* r = reinterpret_cast<const unsigned char*>(reply.data());
        const std::size_t n = r[1];
        const std::size_t units = order == 'B' ? (r[6] << 8) | r[7] : (r[7] << 8) | r[6];
        if (reply.size() != 8 + 4 * units || 4 * units < n || 4 * units >= n + 4) return "";
        const std::string version =
            order == 'B' ? std::string("\0\x0b\0\0", 4) : std::string("\x0b\0\0\0", 4);
        if (reply.substr(2, 4) != version) return "";
        if (reply.find_first_not_of('\0', 8 + n) != std::string::npos) return "";
        return reply.substr(8, n);
    }
    // Pumps the X server sockets until the fake server holds n set-ups.
    bool wait_setups(std::size_t n)
    {
        return peer.loop.PumpUntil([&] { return x.count() >= n; });
    }

    ScratchStore store;
    test::FakeXServer x;
    Config config;
    Peer peer;
    std::unique_ptr<Ssh2AuthConn> conn;
    std::uint32_t local_main = 0;
    std::string protocol, cookie;
    std::string display; // the X11 display to use instead of the fake server's TCP one
};

TEST_F(X11Conn2, RequestCarriesTheInventedCookieOutsideThePacketLog)
{
    to_session();
    ASSERT_TRUE(peer.has_event("Requesting X11 forwarding"));
    Sent req = last();
    (void)req.u32();
    (void)req.str();
    (void)req.flag();
    (void)req.flag();
    EXPECT_EQ(req.str(), "MIT-MAGIC-COOKIE-1");
    const std::string text = req.str();
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The blank covers exactly the 32 hex digits (offsets after the type byte).
    ASSERT_EQ(peer.blanks.back().size(), 1u);
    const LogBlank b = peer.blanks.back()[0];
    const std::vector<std::uint8_t>& payload = peer.sent.back();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data()) + 1 + b.offset, b.length), text);
}

TEST_F(X11Conn2, RefusalIsLoggedAndTheSessionGoesOnWithoutX11)
{
    to_session();
    feed(Msg(SSH2_MSG_CHANNEL_FAILURE).u32(local_main));
    EXPECT_TRUE(peer.has_event("X11 forwarding refused"));
    Sent pty = last();
    ASSERT_EQ(pty.type(), SSH2_MSG_CHANNEL_REQUEST);
    (void)pty.u32();
    EXPECT_EQ(pty.str(), "pty-req");
    feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
    feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
    ASSERT_EQ(conn->state(), 3);
    // An X11 channel the server opens anyway is refused (RFC 4254 5.1,
    // reason 2 connect failed).
    feed(Msg(SSH2_MSG_CHANNEL_OPEN).str("x11").u32(30).u32(100000).u32(32768).str("127.0.0.1").u32(4711));
    Sent f = last();
    ASSERT_EQ(f.type(), SSH2_MSG_CHANNEL_OPEN_FAILURE);
    EXPECT_EQ(f.u32(), 30u);
    EXPECT_EQ(f.u32(), 2u);
    EXPECT_EQ(f.str(), "X11 forwarding is not enabled");
    EXPECT_EQ(f.str(), "en");
}

TEST_F(X11Conn2, UnexpectedAnswerToTheRequestIsFatal)
{
    to_session();
    // Window adjusts are the peer's own traffic and do not answer it.
    feed(Msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST).u32(local_main).u32(10));
    EXPECT_THROW(feed(Msg(SSH2_MSG_CHANNEL_DATA).u32(local_main).str("x")), Ssh2Fatal);
    EXPECT_EQ(peer.fatal_text, "Unexpected response to X11 forwarding request: packet type 94");
}

TEST_F(X11Conn2, RightCookieReachesTheXServerWithoutAuthorisationAndTheAnswerComesBack)
{
    ASSERT_TRUE(x.ok()) << "no free X display port on 127.0.0.1";
    to_main_loop();
    ASSERT_EQ(protocol, "MIT-MAGIC-COOKIE-1");
    const std::uint32_t id = open_x11(20);
    const std::string setup = client_setup('l', protocol, cookie);
    // The set-up may arrive in any pieces, the trailing request with it.
    data(id, setup.substr(0, 5));
    data(id, setup.substr(5, 12));
    data(id, setup.substr(17) + "first request");
    ASSERT_TRUE(wait_setups(1));
    const test::FakeXServer::Setup got = x.at(0);
    std::string expected_header = setup.substr(0, 12);
    expected_header.replace(6, 4, std::string(4, '\0'));
    EXPECT_EQ(got.header, expected_header);
    EXPECT_EQ(got.name, "");
    EXPECT_EQ(got.data, "");
    const std::string answer = test::FakeXServer::kAnswer;
    ASSERT_TRUE(peer.loop.PumpUntil([&] { return data_to(20).size() >= answer.size(); }));
    EXPECT_EQ(data_to(20), answer);
    EXPECT_FALSE(closed(20));
    // The server's close ends the X connection.
    feed(Msg(SSH2_MSG_CHANNEL_CLOSE).u32(id));
    EXPECT_TRUE(closed(20));
}

TEST_F(X11Conn2, XServerDataWaitsForTheServersWindow)
{
    ASSERT_TRUE(x.ok()) << "no free X display port on 127.0.0.1";
    to_main_loop();
    // The server's window takes 4 bytes: the rest of the X server's answer
    // waits in the channel (RFC 4254 5.2) until a window adjust opens it.
    const std::uint32_t id = open_x11(20, "127.0.0.1", 4711, 4);
    data(id, client_setup('l', protocol, cookie));
    ASSERT_TRUE(wait_setups(1));
    const std::string answer = test::FakeXServer::kAnswer;
    ASSERT_TRUE(peer.loop.PumpUntil([&] { return data_to(20).size() >= 4; }));
    EXPECT_EQ(data_to(20), answer.substr(0, 4));
    feed(Msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST).u32(id).u32(1000));
    EXPECT_EQ(data_to(20), answer);
    // The drained channel lets the X server socket read again.
    ASSERT_TRUE(x.send_more("an event"));
    ASSERT_TRUE(peer.loop.PumpUntil([&] { return data_to(20).size() >= answer.size() + 8; }));
    EXPECT_EQ(data_to(20), answer + "an event");
    // With the SSH socket backed up, X11 sockets are held and let go again.
    conn->hold_all(true);
    conn->hold_all(false);
    EXPECT_FALSE(closed(20));
}

TEST_F(X11Conn2, ClientThatWritesAndLeavesHasItsLastRequestsDelivered)
{
    ASSERT_TRUE(x.ok()) << "no free X display port on 127.0.0.1";
    x.hold_reading();
    to_main_loop();
    const std::uint32_t id = open_x11(20);
    data(id, client_setup('l', protocol, cookie));
    ASSERT_TRUE(wait_setups(1));
    // More than the loopback socket buffers hold while the X server does
    // not read, so most of it waits in our queue; then the client leaves.
    const std::string chunk(16384, 'r');
    constexpr std::size_t kChunks = 1024; // 16 MiB
    for (std::size_t i = 0; i < kChunks; ++i)
        data(id, chunk);
    feed(Msg(SSH2_MSG_CHANNEL_EOF).u32(id));
    EXPECT_TRUE(closed(20));
    feed(Msg(SSH2_MSG_CHANNEL_CLOSE).u32(id));
    EXPECT_EQ(conn->channel_count(), 1u);
    // Every byte reaches the X server, and then the connection ends.
    x.let_read();
    ASSERT_TRUE(peer.loop.PumpUntil([&] { return x.read_done(); }, 60000));
    EXPECT_EQ(x.read_after_setup(), kChunks * chunk.size());
    EXPECT_TRUE(x.client_closed()); // an orderly close, not a reset
}

TEST_F(X11Conn2, UnixDisplayIsTheServersLocalSocket)
{
    test::FakeXServer local(true);
    if (!local.ok()) GTEST_SKIP() << "/tmp/.X11-unix is not writable";
    display = "unix:" + std::to_string(local.display) + ".3";
    to_main_loop();
    const std::uint32_t id = open_x11(20);
    data(id, client_setup('B', protocol, cookie));
    ASSERT_TRUE(peer.loop.PumpUntil([&] { return local.count() == 1 && !data_to(20).empty(); }));
    EXPECT_EQ(local.at(0).name, "");
    EXPECT_EQ(local.at(0).header.substr(0, 6), std::string("B\0\0\x0b\0\0", 6));
    const std::string answer = test::FakeXServer::kAnswer;
    ASSERT_TRUE(peer.loop.PumpUntil([&] { return data_to(20).size() >= answer.size(); }));
    EXPECT_EQ(data_to(20), answer);
}

TEST_F(X11Conn2, DisplayWithoutAServerRefusesOrClosesTheChannel)
{
    // A local socket that is not there fails at once: the open is refused.
    display = "unix:9999.3";
    to_main_loop();
    feed(Msg(SSH2_MSG_CHANNEL_OPEN).str("x11").u32(30).u32(100000).u32(32768).str("127.0.0.1").u32(4711));
    Sent f = last();
    ASSERT_EQ(f.type(), SSH2_MSG_CHANNEL_OPEN_FAILURE);
    EXPECT_EQ(f.u32(), 30u);
    EXPECT_EQ(f.u32(), 2u);
    EXPECT_EQ(f.str(), "Unable to open an X11 connection");
}

TEST_F(X11Conn2, XServerThatRefusesTheConnectionClosesTheChannel)
{
    // A TCP display nobody listens on: the refusal arrives after the open
    // was confirmed, and the socket's end closes the channel.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int free_display = -1;
    for (int d = 100; d < 160 && free_display < 0; ++d) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(6000 + d));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) free_display = d;
    }
    ::close(fd); // bound, never listening, then released: connections are refused
    ASSERT_GE(free_display, 0);
    display = "127.0.0.1:" + std::to_string(free_display) + ".3";
    to_main_loop();
    const std::uint32_t id = open_x11(30);
    ASSERT_TRUE(peer.loop.PumpUntil([&] { return closed(30); }));
    EXPECT_TRUE(peer.has_event("Forwarded X11 connection terminated"));
    feed(Msg(SSH2_MSG_CHANNEL_CLOSE).u32(id));
    EXPECT_EQ(conn->channel_count(), 1u);
}

TEST_F(X11Conn2, WrongSetUpsGetASetUpFailureAndTheChannelCloses)
{
    ASSERT_TRUE(x.ok()) << "no free X display port on 127.0.0.1";
    to_main_loop();
    std::string wrong = cookie;
    wrong[15] = static_cast<char>(wrong[15] ^ 1);
    struct Case
    {
        char order;
        std::string name, data, reason;
    } cases[] = {
        {'B', protocol, wrong, "MIT-MAGIC-COOKIE-1 data did not match"},
        {'l', protocol, wrong, "MIT-MAGIC-COOKIE-1 data did not match"},
        {'l', protocol, cookie.substr(0, 15), "MIT-MAGIC-COOKIE-1 data was wrong length"},
        {'l', "XDM-AUTHORIZATION-1", std::string(24, 'x'), "wrong authentication protocol attempted"},
        {'B', "", "", "wrong authentication protocol attempted"},
    };
    std::uint32_t server_id = 40;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        const std::uint32_t id = open_x11(server_id);
        data(id, client_setup(k.order, k.name, k.data));
        EXPECT_EQ(failure_reason(data_to(server_id), k.order), "Korvit X11 proxy: " + k.reason);
        EXPECT_TRUE(closed(server_id));
        EXPECT_TRUE(peer.has_event("Forwarded X11 connection terminated"));
        // Data still on its way is dropped; the server's close finishes it.
        data(id, "late");
        feed(Msg(SSH2_MSG_CHANNEL_CLOSE).u32(id));
        ++server_id;
    }
    EXPECT_EQ(x.count(), 0u); // nothing reached the X server
    EXPECT_EQ(conn->channel_count(), 1u);
}

// --- XDM-AUTHORIZATION-1 -------------------------------------------------

// DES-CBC with a zero IV by python3-cryptography (TripleDES with one 8-byte
// key is single DES); empty when it cannot run.
std::vector<std::string> des_cbc_encrypt(const std::string& key8, const std::vector<std::string>& blocks)
{
    std::string cmd = "/usr/bin/python3 -c '"
                      "import sys\n"
                      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
                      "k = bytes.fromhex(sys.argv[1])\n"
                      "for p in sys.argv[2:]:\n"
                      "    e = Cipher(algorithms.TripleDES(k), modes.CBC(bytes(8))).encryptor()\n"
                      "    print((e.update(bytes.fromhex(p)) + e.finalize()).hex())\n"
                      "' 2>/dev/null";
    auto hex = [](const std::string& s) {
        std::string h;
        char two[3];
        for (unsigned char c : s) {
            std::snprintf(two, sizeof two, "%02x", c);
            h += two;
        }
        return h;
    };
    cmd += " " + hex(key8);
    for (const std::string& b : blocks)
        cmd += " " + hex(b);
    std::vector<std::string> out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        out.push_back(unhex(l));
    }
    if (::pclose(f) != 0) out.clear();
    return out;
}

// The XDM-AUTHORIZATION-1 key: 56 bits, seven to each DES key byte's upper
// bits (the low bit is parity, ignored by DES).
std::string xdm_des_key(const std::string& seven)
{
    std::uint64_t bits = 0;
    for (unsigned char c : seven)
        bits = (bits << 8) | c;
    std::string key;
    for (int i = 0; i < 8; ++i)
        key += static_cast<char>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
    return key;
}

// The authenticator's plain text: the 8-byte authenticator of the cookie,
// the client's IPv4 address and port, the time, six zero bytes.
std::string xdm_plain(const std::string& cookie, const std::string& ip4, int port, std::uint32_t when)
{
    std::string p = cookie.substr(0, 8) + ip4;
    p += static_cast<char>(port >> 8);
    p += static_cast<char>(port & 0xFF);
    for (int shift = 24; shift >= 0; shift -= 8)
        p += static_cast<char>((when >> shift) & 0xFF);
    return p + std::string(6, '\0');
}

TEST_F(X11Conn2, XdmAuthenticatorIsCheckedAgainstPeerAndClock)
{
    ASSERT_TRUE(x.ok()) << "no free X display port on 127.0.0.1";
    config.x11_auth = 2;
    to_main_loop();
    ASSERT_EQ(protocol, "XDM-AUTHORIZATION-1");
    ASSERT_EQ(cookie.size(), 16u);
    const std::string loopback("\x7f\0\0\x01", 4);
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const std::vector<std::string> ciphers =
        des_cbc_encrypt(xdm_des_key(cookie.substr(9, 7)), {
                                                              xdm_plain(cookie, loopback, 4711, now),
                                                              xdm_plain(cookie, loopback, 4712, now),
                                                              xdm_plain(cookie, loopback, 4711, now - 1500),
                                                              xdm_plain(cookie, loopback, 4711, now + 1500),
                                                          });
    if (ciphers.size() != 4) GTEST_SKIP() << "python3-cryptography is not available";

    struct Case
    {
        std::string originator;
        std::string data;
        const char* reason; // null: accepted
    } cases[] = {
        {"127.0.0.1", ciphers[0].substr(0, 16), "XDM-AUTHORIZATION-1 data was wrong length"},
        {"localhost", ciphers[0], "cannot do XDM-AUTHORIZATION-1 without remote address data"},
        {"127.0.0.1", ciphers[1], "XDM-AUTHORIZATION-1 data failed check"},
        {"127.0.0.2", ciphers[0], "XDM-AUTHORIZATION-1 data failed check"},
        {"127.0.0.1", ciphers[2], "XDM-AUTHORIZATION-1 time stamp was too far out"},
        {"127.0.0.1", ciphers[3], "XDM-AUTHORIZATION-1 time stamp was too far out"},
        {"127.0.0.1", ciphers[0], nullptr},
    };
    std::uint32_t server_id = 60;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason != nullptr ? k.reason : "accepted");
        const std::uint32_t id = open_x11(server_id, k.originator, 4711);
        data(id, client_setup('l', protocol, k.data));
        if (k.reason != nullptr) {
            EXPECT_EQ(failure_reason(data_to(server_id), 'l'), std::string("Korvit X11 proxy: ") + k.reason);
            EXPECT_TRUE(closed(server_id));
        } else {
            ASSERT_TRUE(wait_setups(1));
            EXPECT_EQ(x.at(0).name, "");
            EXPECT_EQ(x.at(0).data, "");
            EXPECT_FALSE(closed(server_id));
        }
        ++server_id;
    }
}

} // namespace
} // namespace korvit
