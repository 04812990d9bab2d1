// Telnet, rlogin and raw backends against scripted peers on 127.0.0.1. The
// peers' expected bytes come from the protocol documents: telnet RFC 854
// (commands, CR NUL, IAC doubling), RFC 855 (option negotiation), RFC 857
// (echo), RFC 858 (suppress go-ahead), RFC 856 (binary), RFC 1073 (NAWS),
// RFC 1079 (TSPEED), RFC 1091 (TTYPE), RFC 1408/1572 (environment); rlogin
// RFC 1282 (start-up string, urgent 0x80, the 12-byte window message).
#include "backend_test_support.h"
#include "plain_backends.h"
#include "shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace korvit;
using backendtest::LoopSession;
using nettest::kTimeoutMs;
using nettest::ReadExactly;
using nettest::ScriptedPeer;
using nettest::WriteAll;

// Telnet command bytes (RFC 854).
constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa',
               SE = '\xf0';

std::string Cmd(char verb, int option)
{
    return std::string{IAC, verb, static_cast<char>(option)};
}
std::string Sb(int option, const std::string& body)
{
    return std::string{IAC, SB, static_cast<char>(option)} + body + std::string{IAC, SE};
}

std::string Hex(const std::string& s)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

// Owns one backend connection made through its table.
struct Connection
{
    Connection(const BackendOps& backend, LoopSession& s, Config config, int port)
        : ops(backend), cfg(std::move(config))
    {
        char* realhost = nullptr;
        error = ops.connect(&s, &handle, &cfg, "127.0.0.1", port, &realhost, 1);
        if (realhost) host = realhost;
        free_nonnull(realhost);
    }
    ~Connection()
    {
        if (handle) ops.release(handle);
    }
    void Send(const std::string& bytes)
    {
        ops.send_bytes(handle, bytes.data(), static_cast<int>(bytes.size()));
    }

    const BackendOps& ops;
    Config cfg;
    void* handle = nullptr;
    const char* error = nullptr;
    std::string host;
};

// One step of a scripted negotiation: what the server sends and the exact
// bytes the client must answer with (empty: no answer; the next step's
// answer arriving first proves that none was sent).
struct Step
{
    const char* what;
    std::string server;
    std::string client;
};

TEST(TelnetBackend, NegotiatesOptionsByTheTable)
{
    net_startup();
    const std::string opening = Cmd(WILL, 31) + Cmd(WILL, 32) + Cmd(WILL, 24) + Cmd(WILL, 39) + Cmd(DO, 1) +
                                Cmd(WILL, 3) + Cmd(DO, 3);
    const std::vector<Step> steps = {
        // NAWS accepted: the size goes out at once; a width of 255 is doubled.
        {"DO NAWS", Cmd(DO, 31), Sb(31, std::string("\x00\xff\xff\x00\x18", 5))},
        {"DO TTYPE", Cmd(DO, 24), ""},
        {"TTYPE SEND", Sb(24, "\x01"), Sb(24, std::string("\0VT-100X", 8))},
        {"DO TSPEED", Cmd(DO, 32), ""},
        {"TSPEED SEND", Sb(32, "\x01"),
         Sb(32, std::string("\0"
                            "9600,4800",
                            10))},
        // NEW_ENVIRON refused: the client falls back to the old option.
        {"DONT NEW_ENVIRON", Cmd(DONT, 39), Cmd(WILL, 36)},
        {"DO OLD_ENVIRON", Cmd(DO, 36), ""},
        // Old-style server (RFC 1408 codes swapped) unless its request says otherwise.
        {"OLD_ENVIRON SEND", Sb(36, "\x01"),
         Sb(36, std::string("\0\x01"
                            "LANG\0C\x01USER\0alice",
                            19))},
        {"OLD_ENVIRON SEND with VAR 0", Sb(36, std::string("\x01\x00", 2)),
         Sb(36, std::string("\0\0"
                            "LANG\x01"
                            "C\0USER\x01"
                            "alice",
                            19))},
        {"WILL ECHO", Cmd(WILL, 1), ""},
        {"WILL SGA", Cmd(WILL, 3), ""},
        {"DO SGA", Cmd(DO, 3), ""},
        {"WILL ECHO again", Cmd(WILL, 1), ""},
        // Unknown options: offers refused, refusals not answered.
        {"DONT unknown", Cmd(DONT, 200), ""},
        {"WONT unknown", Cmd(WONT, 200), ""},
        {"WILL unknown", Cmd(WILL, 200), Cmd(DONT, 200)},
        {"DO unknown", Cmd(DO, 200), Cmd(WONT, 200)},
        // Binary was not asked for: accepting it the client says so.
        {"WILL BINARY", Cmd(WILL, 0), Cmd(DO, 0)},
        {"DO BINARY", Cmd(DO, 0), Cmd(WILL, 0)},
        // An active option switched off is acknowledged, then on again.
        {"WONT ECHO", Cmd(WONT, 1), Cmd(DONT, 1)},
        {"WILL ECHO after WONT", Cmd(WILL, 1), Cmd(DO, 1)},
        {"DO NEW_ENVIRON after the switch", Cmd(DO, 39), Cmd(WONT, 39)},
    };

    std::atomic<int> stage{0};
    std::string failures;
    std::string firstBytes;
    ScriptedPeer peer([&](int fd) {
        firstBytes = ReadExactly(fd, opening.size() + 6);
        // Data before any option: CR NUL in the stream shows a bare CR, IAC IAC one 255.
        WriteAll(fd, std::string("a\r\0b\xff\xff"
                                 "c\r\n",
                                 9));
        for (const Step& s : steps) {
            WriteAll(fd, s.server);
            if (s.client.empty()) continue;
            const std::string got = ReadExactly(fd, s.client.size());
            if (got != s.client)
                failures += std::string(s.what) + ": got " + Hex(got) + "want " + Hex(s.client) + "\n";
        }
        stage = 1;
        // In binary mode the client sends CR alone; the server's CR NUL is data.
        WriteAll(fd, std::string("x\r\0y", 4));
        firstBytes += ReadExactly(fd, 4);
        stage = 2;
    });

    LoopSession s;
    Config cfg;
    cfg.width = 255;
    cfg.height = 24;
    cfg.termtype = "vt-100x";
    cfg.termspeed = "9600,4800";
    cfg.environment = {"LANG\tC"};
    cfg.username = "alice";
    Connection c(backend_telnet, s, cfg, peer.port);
    ASSERT_EQ(c.error, nullptr);
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(backend_telnet.exit_status(c.handle), -1);
    EXPECT_EQ(backend_telnet.line_option(c.handle, 1), 1);
    EXPECT_EQ(backend_telnet.line_option(c.handle, 0), 1);
    c.Send(std::string("p\r\xffq", 4)); // RFC 854: CR NUL, IAC IAC
    ASSERT_TRUE(s.PumpUntil([&] { return stage >= 1; }));
    // The server echoes and suppresses go-ahead: the front end neither echoes nor edits.
    EXPECT_EQ(backend_telnet.line_option(c.handle, 1), 0);
    EXPECT_EQ(backend_telnet.line_option(c.handle, 0), 0);
    c.Send(std::string("\r\xff", 2));
    backend_telnet.send_special(c.handle, TS_EOL);
    ASSERT_TRUE(s.PumpUntil([&] { return stage >= 2 && s.out.size() >= 11; }));

    EXPECT_EQ(failures, "");
    EXPECT_EQ(Hex(firstBytes),
              Hex(opening + std::string("p\r\0\xff\xffq", 6) + std::string("\r\xff\xff\r", 4)));
    EXPECT_EQ(Hex(s.out), Hex(std::string("a\rb\xff"
                                          "c\r\nx\r\0y",
                                          11)));
    for (const char* line :
         {"client:\tWILL NAWS", "server:\tDO NAWS", "client:\tSB NAWS 255,24", "server:\tSB TTYPE SEND",
          "client:\tSB TTYPE IS VT-100X", "client:\tSB TSPEED IS 9600,4800", "server:\tSB OLD_ENVIRON SEND",
          "client:\tSB OLD_ENVIRON IS <stuff>", "server:\tWILL <unknown>", "client:\tDONT <unknown>",
          "server:\tDONT NEW_ENVIRON"})
        EXPECT_TRUE(s.Logged(line)) << line;
}

TEST(TelnetBackend, PassiveWaitsForTheServerThenAsksForEchoAndGoAheadSuppression)
{
    net_startup();
    std::string first;
    std::atomic<bool> done{false};
    ScriptedPeer peer([&](int fd) {
        // Anything the client sent on its own would arrive before the answer.
        WriteAll(fd, "login: ");
        WriteAll(fd, Cmd(WILL, 1));
        first = ReadExactly(fd, 9);
        done = true;
    });
    LoopSession s;
    Config cfg;
    cfg.passive_telnet = 1;
    Connection c(backend_telnet, s, cfg, peer.port);
    ASSERT_EQ(c.error, nullptr);
    ASSERT_TRUE(s.PumpUntil([&] { return done.load(); }));
    EXPECT_EQ(Hex(first), Hex(Cmd(DO, 1) + Cmd(WILL, 3) + Cmd(DO, 3)));
    EXPECT_EQ(s.out, "login: ");
}

TEST(TelnetBackend, SpecialsPutTheirCommandsOnTheWire)
{
    net_startup();
    // Code -> bytes (RFC 854 command codes; 13/14 switch the server's echo).
    struct Row
    {
        int code;
        std::string wire;
    };
    const std::vector<Row> rows = {
        {TS_AYT, "\xff\xf6"},
        {TS_BRK, "\xff\xf3"},
        {TS_EC, "\xff\xf7"},
        {TS_EL, "\xff\xf8"},
        {TS_GA, "\xff\xf9"},
        {TS_NOP, "\xff\xf1"},
        {TS_ABORT, "\xff\xee"},
        {TS_AO, "\xff\xf5"},
        {TS_IP, "\xff\xf4"},
        {TS_SUSP, "\xff\xed"},
        {TS_EOR, "\xff\xef"},
        {TS_EOF, "\xff\xec"},
        {TS_PING, ""},       // server-side go-ahead suppression not active: nothing
        {TS_ECHO_LOCAL, ""}, // echo not active: nothing
        {TS_ECHO_REMOTE, Cmd(DO, 1)},
        {TS_ECHO_REMOTE, ""}, // now requested: not asked twice
        {99, ""},
        {TS_EOL, "\r\n"},
    };
    std::string want;
    for (const Row& r : rows)
        want += r.wire;
    std::string got;
    std::atomic<bool> done{false};
    ScriptedPeer peer([&](int fd) {
        got = ReadExactly(fd, want.size());
        done = true;
    });
    LoopSession s;
    Config cfg;
    cfg.passive_telnet = 1;
    Connection c(backend_telnet, s, cfg, peer.port);
    ASSERT_EQ(c.error, nullptr);
    for (const Row& r : rows)
        backend_telnet.send_special(c.handle, r.code);
    ASSERT_TRUE(s.PumpUntil([&] { return done.load(); }));
    EXPECT_EQ(Hex(got), Hex(want));

    const SpecialEntry* list = backend_telnet.special_list(c.handle);
    std::vector<std::string> names;
    for (; list->name; ++list)
        names.emplace_back(list->name);
    EXPECT_EQ(names.size(), 15u);
    EXPECT_EQ(names.front(), "Are You There");
    EXPECT_EQ(names.back(), "End Of File");
    EXPECT_EQ(backend_telnet.default_port, 23);
}

TEST(TelnetBackend, OptionNamesFollowTheRegistry)
{
    // IANA telnet option registry.
    const std::vector<std::pair<int, std::string>> rows = {
        {0, "BINARY"},
        {1, "ECHO"},
        {3, "SGA"},
        {24, "TTYPE"},
        {28, "TTYLOC"},
        {29, "<unknown>"},
        {31, "NAWS"},
        {32, "TSPEED"},
        {36, "OLD_ENVIRON"},
        {39, "NEW_ENVIRON"},
        {49, "FORWARD_X"},
        {50, "<unknown>"},
        {138, "PRAGMA_LOGON"},
        {140, "PRAGMA_HEARTBEAT"},
        {141, "<unknown>"},
        {255, "EXOPL"},
        {-1, "<unknown>"},
    };
    for (const auto& [n, name] : rows)
        EXPECT_EQ(telnet_option_name(n), name) << n;
}

TEST(RloginBackend, SendsStartUpAndWindowSizeOnUrgentRequest)
{
    net_startup();
    std::string startup, window1, window2;
    std::atomic<int> stage{0};
    ScriptedPeer peer([&](int fd) {
        startup = ReadExactly(fd, 21);
        WriteAll(fd, std::string("\0hello\0", 7)); // the first NUL acknowledges the start-up
        const char ask = '\x80';
        ::send(fd, &ask, 1, MSG_OOB); // RFC 1282: urgent 0x80 asks for the window size
        window1 = ReadExactly(fd, 12);
        stage = 1;
        window2 = ReadExactly(fd, 12);
        stage = 2;
    });
    LoopSession s;
    Config cfg;
    cfg.localusername = "loc";
    cfg.username = "rem";
    cfg.termtype = "xterm";
    cfg.termspeed = "38400,38400";
    Connection c(backend_rlogin, s, cfg, peer.port);
    ASSERT_EQ(c.error, nullptr);
    ASSERT_TRUE(s.PumpUntil([&] { return stage >= 1; }));
    backend_rlogin.resize(c.handle, 132, 50);
    ASSERT_TRUE(s.PumpUntil([&] { return stage >= 2 && s.out.size() >= 6; }));
    EXPECT_EQ(Hex(startup), Hex(std::string("\0loc\0rem\0xterm/38400\0", 21)));
    EXPECT_EQ(Hex(window1), Hex(std::string("\xff\xffss\x00\x18\x00\x50\0\0\0\0", 12)));
    EXPECT_EQ(Hex(window2), Hex(std::string("\xff\xffss\x00\x32\x00\x84\0\0\0\0", 12)));
    EXPECT_EQ(Hex(s.out), Hex(std::string("hello\0", 6)));
    EXPECT_EQ(backend_rlogin.default_port, 1);
    EXPECT_EQ(backend_rlogin.line_option(c.handle, 1), 0);
}

TEST(RawBackend, EchoesBytesUnchangedAndReportsTheClose)
{
    net_startup();
    const std::string payload("abc\r\0\xff\xfb\x01 end", 12);
    ScriptedPeer peer([&](int fd) {
        const std::string got = ReadExactly(fd, payload.size());
        WriteAll(fd, got);
    });
    LoopSession s;
    Connection c(backend_raw, s, Config{}, peer.port);
    ASSERT_EQ(c.error, nullptr);
    EXPECT_EQ(backend_raw.line_option(c.handle, 0), 1);
    EXPECT_EQ(backend_raw.line_option(c.handle, 1), 1);
    EXPECT_EQ(backend_raw.line_option(c.handle, 2), 0);
    c.Send(payload);
    ASSERT_TRUE(s.PumpUntil([&] { return backend_raw.exit_status(c.handle) == 0; }));
    EXPECT_EQ(Hex(s.out), Hex(payload));
    EXPECT_EQ(s.fatal, ""); // a clean close is no error
    EXPECT_TRUE(s.Logged("Connecting to 127.0.0.1 port " + std::to_string(peer.port)));
}

TEST(PlainBackends, ConnectionErrorsAreTheAnswerOfConnect)
{
    net_startup();
    // A port nobody listens on: bind one, learn its number, close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int port = nettest::LocalPort(fd);
    ::close(fd);
    for (const BackendOps* ops : {&backend_telnet, &backend_raw}) {
        LoopSession s;
        Connection c(*ops, s, Config{}, port);
        if (c.error) {
            EXPECT_STREQ(c.error, "Network error: Connection refused");
        } else {
            // The refusal may come as an event of the connect.
            ASSERT_TRUE(s.PumpUntil([&] { return !s.fatal.empty(); }));
            EXPECT_EQ(s.fatal, "Network error: Connection refused");
            EXPECT_EQ(ops->exit_status(c.handle), 0);
        }
    }
}

TEST(PlainBackends, ResetByPeerIsFatal)
{
    net_startup();
    ScriptedPeer peer([&](int fd) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l); // close sends RST
    });
    LoopSession s;
    Connection c(backend_raw, s, Config{}, peer.port);
    ASSERT_EQ(c.error, nullptr);
    ASSERT_TRUE(s.PumpUntil([&] { return backend_raw.exit_status(c.handle) == 0; }));
    EXPECT_EQ(s.fatal, net_error_text(NET_ERR_CONNECTION_RESET));
    EXPECT_TRUE(s.Logged(net_error_text(NET_ERR_CONNECTION_RESET)));
}

} // namespace

// The remote shell session picks the plain backends by protocol number and
// sets its prompt marker through them: a scripted shell on 127.0.0.1 that
// takes the Bourne-like prompt command, answers "echo X" and logs out on
// "exit". Telnet's option commands and the NUL after each carriage return
// (RFC 854) are skipped by the peer.
TEST(PlainBackends, ShellSessionRunsOverRawAndTelnet)
{
    struct Row
    {
        const char* what;
        int protocol;
    } rows[] = {{"raw", PROT_RAW}, {"telnet", PROT_TELNET}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string commands; // the lines the shell received
        ScriptedPeer peer([&](int fd) {
            std::string line;
            unsigned char c;
            while (::recv(fd, &c, 1, 0) == 1) {
                if (c == 0xff) { // IAC verb option
                    (void)ReadExactly(fd, 2);
                    continue;
                }
                if (c == 0 || c == '\n') continue;
                if (c != '\r') {
                    line += static_cast<char>(c);
                    continue;
                }
                commands += line + "|";
                if (line == "exit") return;
                std::string out = line + "\r\n";
                if (line.rfind("echo ", 0) == 0) out += line.substr(5) + "\r\n";
                WriteAll(fd, out + ".:qor-prompt:.#");
                line.clear();
            }
        });
        SshSessionSettings settings;
        SshSessionSettings::SetText(settings.HostName, "127.0.0.1");
        settings.Protocol = r.protocol;
        settings.PortNumber = peer.port;
        settings.ShellKind = SHELL_KIND_UNIX;
        std::string heard;
        std::mutex heard_mutex;
        struct Listener
        {
            std::string* text;
            std::mutex* mutex;
            void Data(int, const char* data, int length)
            {
                std::lock_guard lock(*mutex);
                text->append(data, static_cast<std::size_t>(length));
            }
        } listener{&heard, &heard_mutex};
        int code = -1;
        {
            CSSHShell shell;
            shell.OnData.Add(new ListenerNode<void(int, const char*, int)>(&listener, &Listener::Data));
            try {
                ASSERT_TRUE(shell.Connect(settings, kTimeoutMs));
                EXPECT_EQ(shell.SendCommand("echo plain", kTimeoutMs), 0);
                EXPECT_TRUE(shell.Close(kTimeoutMs, &code));
            } catch (CSSHException* e) {
                ADD_FAILURE() << e->Text;
                e->Delete();
            }
        }
        EXPECT_EQ(code, 0) << "a clean close";
        EXPECT_EQ(commands, "PS1=.:qor-prompt:.#|echo plain|exit|");
        std::lock_guard lock(heard_mutex);
        EXPECT_NE(heard.find("echo plain\r\nplain\r\n.:qor-prompt:.#"), std::string::npos) << heard;
    }
}
