// The remote shell session, driven through a loopback backend: the far side
// is either a real bash or tcsh on a pseudo-terminal (the shells themselves
// are the oracle for echo, prompts and complaints) or a scripted peer.
#include "shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "logging.h"
#include "scratch_store.h"

namespace {

using namespace korvit;
using namespace std::chrono_literals;

constexpr int kLongWaitMs = 60000; // upper bound of waits that end far sooner

template <class F> std::string ThrownText(F&& f, CSSHSession** owner = nullptr)
{
    try {
        f();
    } catch (CSSHException* e) {
        std::unique_ptr<CSSHException, void (*)(CSSHException*)> held(e,
                                                                      [](CSSHException* x) { x->Delete(); });
        if (owner) *owner = e->Owner;
        return e->Text;
    }
    return "<nothing thrown>";
}

// Waits until the condition holds (checked whenever notified), up to a limit.
class Condition
{
public:
    void Notify()
    {
        std::lock_guard lock(m_mutex);
        m_cv.notify_all();
    }
    // For callers that hold Mutex() already.
    void NotifyLocked() { m_cv.notify_all(); }
    template <class P> bool WaitFor(P pred, int ms = kLongWaitMs)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
    std::mutex& Mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// ------------------------------------------------------------ loop backend
//
// A raw byte pipe over a socket handed in by the test: what the session
// sends goes to the peer, what the peer writes is received data. A peer line
// "\x01FATAL:<text>\n" makes the backend fail as a protocol error would, on
// the receive thread (twice, to show that the first text is kept).

struct LoopScript
{
    int fd = -1; // the session's end, adopted at connect
    const char* connect_error = nullptr;
    bool ready_at_once = true; // else ready after the first received byte
    int exit_status = -1;
    std::atomic<int> connects{0}, releases{0};
    std::atomic<int> fatals{0};
    Condition changed;
};
LoopScript* g_loop = nullptr;

struct LoopConn final : SocketOwner
{
    CSSHSession* session = nullptr;
    Socket* socket = nullptr;
    LogContext* log = nullptr;
    bool ready = false;

    int on_closing(const char* error, int, int) override
    {
        const std::string text = error ? error : "";
        if (socket) socket->close();
        socket = nullptr;
        if (!text.empty()) session_fatalf(session, "%s", text.c_str());
        return 0;
    }
    int on_receive(int, std::span<const std::byte> data) override
    {
        ready = true;
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        const auto fatal = text.find("\x01"
                                     "FATAL:");
        if (fatal != std::string_view::npos) {
            const std::string message(text.substr(fatal + 7, text.find('\n', fatal) - fatal - 7));
            if (socket) socket->close();
            socket = nullptr;
            session_fatalf(session, "%s", message.c_str());
            session_fatalf(session, "a second error");
            ++g_loop->fatals;
            g_loop->changed.Notify();
            return 0;
        }
        frontend_receive(session, 0, text.data(), static_cast<int>(text.size()));
        return 1;
    }
    void on_sent(std::size_t) override {}
    int on_accept(int) override { return 1; }
    NetFrontend* frontend() const override { return session; }
};

const char* LoopConnect(CSSHSession* session, void** handle, Config*, const char* host, int, char** realhost,
                        int)
{
    ++g_loop->connects;
    auto* conn = new LoopConn;
    conn->session = session;
    conn->ready = g_loop->ready_at_once;
    *handle = conn;
    if (g_loop->connect_error) return g_loop->connect_error;
    conn->socket = net_adopt(g_loop->fd, conn);
    g_loop->fd = -1;
    *realhost = str_dup(host);
    return nullptr;
}
void LoopRelease(void* handle)
{
    auto* conn = static_cast<LoopConn*>(handle);
    if (conn->socket) conn->socket->close();
    log_release(conn->log);
    delete conn;
    ++g_loop->releases;
    g_loop->changed.Notify();
}
int LoopSend(void* handle, const char* data, int length)
{
    auto* conn = static_cast<LoopConn*>(handle);
    if (!conn->socket) return 0;
    return static_cast<int>(
        conn->socket->write(std::as_bytes(std::span(data, static_cast<std::size_t>(length)))));
}
int LoopQueued(void*)
{
    return 0;
}
void LoopSpecial(void*, int) {}
Socket* LoopSocket(void* handle)
{
    return static_cast<LoopConn*>(handle)->socket;
}
int LoopExit(void*)
{
    return g_loop->exit_status;
}
int LoopReady(void* handle)
{
    return static_cast<LoopConn*>(handle)->ready ? 1 : 0;
}
void LoopAttachLog(void* handle, LogContext* ctx)
{
    static_cast<LoopConn*>(handle)->log = ctx;
}
void LoopEased(void*, int) {}

constexpr BackendOps kLoopBackend{LoopConnect, LoopRelease,   nullptr,    LoopSend, LoopQueued, nullptr,
                                  LoopSpecial, nullptr,       LoopSocket, LoopExit, LoopReady,  nullptr,
                                  nullptr,     LoopAttachLog, LoopEased,  1};

// Installs the loop backend as the raw protocol for one test.
class LoopBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_loop = &script;
        previous = set_backend_for_protocol(PROT_RAW, &kLoopBackend);
    }
    void TearDown() override
    {
        set_backend_for_protocol(PROT_RAW, previous);
        if (script.fd >= 0) ::close(script.fd);
        g_loop = nullptr;
    }

    SshSessionSettings Settings(int kind)
    {
        SshSessionSettings s;
        SshSessionSettings::SetText(s.HostName, "loop");
        s.Protocol = PROT_RAW;
        s.PortNumber = 0;
        s.ShellKind = kind;
        return s;
    }

    ScratchStore store;
    LoopScript script;
    const BackendOps* previous = nullptr;
};

// A shell whose prompt-setting commands each get the given time.
class TestShell : public CSSHShell
{
public:
    explicit TestShell(int prompt_timeout_ms = 20000) { m_prompt_timeout_ms = prompt_timeout_ms; }
};

// Collects what the listeners hear, in order.
struct Heard
{
    void Data(int is_stderr, const char* data, int length)
    {
        std::lock_guard lock(cond.Mutex());
        text.append(data, static_cast<std::size_t>(length));
        if (is_stderr) ++stderr_pieces;
        cond.NotifyLocked();
    }
    void Prompt()
    {
        std::lock_guard lock(cond.Mutex());
        prompt_at.push_back(text.size());
        cond.NotifyLocked();
    }
    std::string Text()
    {
        std::lock_guard lock(cond.Mutex());
        return text;
    }
    bool WaitText(const std::string& part)
    {
        return cond.WaitFor([&] { return text.find(part) != std::string::npos; });
    }
    void Attach(CSSHShell& shell)
    {
        shell.OnData.Add(new ListenerNode<void(int, const char*, int)>(this, &Heard::Data));
        shell.OnPromptSeen.Add(new ListenerNode<void()>(this, &Heard::Prompt));
    }

    Condition cond;
    std::string text;
    int stderr_pieces = 0;
    std::vector<std::size_t> prompt_at; // received length when each prompt was reported
};

// The text without the terminal's control sequences (ESC [ parameters and
// a final byte), which a terminal acts on instead of showing, and without
// carriage returns at the start of a line or before another one (tcsh ends
// its echo with two), which move nothing: what a person reads.
std::string Visible(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e))
                ++i;
            continue;
        }
        if (text[i] == '\r' &&
            (out.empty() || out.back() == '\n' || (i + 1 < text.size() && text[i + 1] == '\r')))
            continue;
        out += text[i];
    }
    return out;
}

// ---------------------------------------------------------------- the peers

int SocketPair(int& other)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    other = fds[1];
    return fds[0];
}

// A program on a pseudo-terminal whose master is relayed to a socket: the
// far end of a login, with the terminal type the settings give ("xterm").
// Everything the session sent is recorded.
class PtyPeer
{
public:
    explicit PtyPeer(std::vector<std::string> argv)
    {
        if (::pipe2(m_wake, O_CLOEXEC) != 0) return;
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        const std::string slave = ::ptsname(master);
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = 80;
        (void)::ioctl(master, TIOCSWINSZ, &ws);

        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        home = std::filesystem::temp_directory_path() / ("korvit-pty-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        std::vector<std::string> env_text = {"TERM=xterm", "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                             "LANG=C", "SHELL=" + argv[0]};
        std::vector<char*> env;
        for (auto& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);

        m_child = ::fork();
        if (m_child == 0) {
            // Only async-signal-safe calls until exec: a new session whose
            // controlling terminal is the slave.
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);
            if (fd < 0) ::_exit(127);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fd > 2) ::close(fd);
            ::chdir(home.c_str());
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        m_master = master;
        session_fd = SocketPair(m_sock);
        m_relay = std::thread([this] { Relay(); });
    }
    ~PtyPeer()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            int status = 0;
            ::waitpid(m_child, &status, 0);
        }
        ::write(m_wake[1], "x", 1);
        if (m_relay.joinable()) m_relay.join();
        ::close(m_master);
        ::close(m_sock);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // What the session sent so far.
    std::string Sent()
    {
        std::lock_guard lock(sent_cond.Mutex());
        return m_sent;
    }
    bool WaitSent(const std::string& part)
    {
        return sent_cond.WaitFor([&] { return m_sent.find(part) != std::string::npos; });
    }

    int session_fd = -1; // handed to the backend, which owns it from then on
    std::filesystem::path home;
    Condition sent_cond;

private:
    void Relay()
    {
        char buf[4096];
        for (;;) {
            pollfd fds[3] = {{m_master, POLLIN, 0}, {m_sock, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) continue;
            if (fds[2].revents) return;
            if (fds[0].revents) {
                const ssize_t n = ::read(m_master, buf, sizeof buf);
                if (n <= 0) {
                    ::shutdown(m_sock, SHUT_WR); // the program ended: the connection closes
                    return;
                }
                (void)::send(m_sock, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            if (fds[1].revents) {
                const ssize_t n = ::read(m_sock, buf, sizeof buf);
                if (n <= 0) {
                    ::kill(m_child, SIGHUP);
                    return;
                }
                (void)::write(m_master, buf, static_cast<std::size_t>(n));
                std::lock_guard lock(sent_cond.Mutex());
                m_sent.append(buf, static_cast<std::size_t>(n));
                sent_cond.NotifyLocked();
            }
        }
    }

    pid_t m_child = -1;
    int m_master = -1;
    int m_sock = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_relay;
    std::string m_sent;
};

// What a responder answers to end the connection.
const std::string kHangUp = "\x04";

// A scripted peer: answers every carriage-return-ended line the session
// sends with respond(line) (nothing when it answers empty, the end of the
// connection for kHangUp) and records the raw bytes.
class ScriptedPeer
{
public:
    using Responder = std::function<std::string(const std::string& line)>;

    explicit ScriptedPeer(Responder r, std::string greeting = "") : m_respond(std::move(r))
    {
        session_fd = SocketPair(m_sock);
        if (!greeting.empty()) Write(greeting);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedPeer()
    {
        ::shutdown(m_sock, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_sock);
    }
    void Write(const std::string& bytes) { (void)::send(m_sock, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void CloseConnection() { ::shutdown(m_sock, SHUT_RDWR); }
    std::string Sent()
    {
        std::lock_guard lock(cond.Mutex());
        return m_sent;
    }
    bool WaitSent(const std::string& part)
    {
        return cond.WaitFor([&] { return m_sent.find(part) != std::string::npos; });
    }

    int session_fd = -1;
    Condition cond;

private:
    void Run()
    {
        std::string line;
        char c;
        while (::read(m_sock, &c, 1) == 1) {
            {
                std::lock_guard lock(cond.Mutex());
                m_sent += c;
                cond.NotifyLocked();
            }
            if (c != '\r') {
                line += c;
                continue;
            }
            const std::string answer = m_respond(line);
            line.clear();
            if (answer == kHangUp)
                ::shutdown(m_sock, SHUT_RDWR);
            else if (!answer.empty())
                Write(answer);
        }
    }

    Responder m_respond;
    int m_sock = -1;
    std::thread m_thread;
    std::string m_sent;
};

// A peer that behaves like a shell taking the Bourne-like prompt command:
// every line brings the prompt back, "exit" logs out.
std::string MarkerShell(const std::string& line)
{
    if (line == "exit") return kHangUp;
    if (line.find("exit") != std::string::npos) return "";
    return "\r\n" + std::string(SHELL_PROMPT_MARKER);
}

// ------------------------------------------------------------------ matcher

TEST(PromptMarkerMatcher, FindsTheMarkerAcrossPiecesAndIgnoresTheEchoOfPromptCommands)
{
    // Each row: pieces fed in order, the phase, and which pieces complete a
    // marker that counts. The echoes and the tcsh complaint are what bash and
    // tcsh print for the prompt commands (seen on their terminals).
    struct Row
    {
        const char* name;
        std::vector<std::string> pieces;
        bool setting;
        std::vector<bool> expected;
    };
    const std::vector<Row> rows = {
        {"plain prompt", {"out\r\n.:qor-prompt:.#"}, false, {true}},
        {"split in two", {".:qor-pro", "mpt:.#"}, false, {false, true}},
        {"split in three", {"xx.:", "qor-prompt:", ".#"}, false, {false, false, true}},
        {"broken partial", {".:qor-prompt:.", "x"}, false, {false, false}},
        {"restart inside a partial", {".:.:qor-prompt:.#"}, false, {true}},
        {"no marker", {"hello\r\n", "world"}, false, {false, false}},
        {"marker counted once", {".:qor-prompt:.#", "abc"}, false, {true, false}},
        {"echo alone while setting", {"PS1=.:qor-prompt:.#\r\n"}, true, {false}},
        {"echo then prompt, one piece", {"PS1=.:qor-prompt:.#\r\n.:qor-prompt:.#"}, true, {true}},
        {"echo then prompt, two pieces",
         {"PS1=.:qor-prompt:.#\r\n", "\x1b[?2004h.:qor-prompt:.#"},
         true,
         {false, true}},
        {"echo split over pieces", {"PS1=.:qor", "-prompt:.#\r\n"}, true, {false, false}},
        {"echo split before the marker", {"PS1=", ".:qor-prompt:.#\r\n"}, true, {false, false}},
        {"tcsh complaint",
         {"PS1=.:qor-prompt:.#\r\nPS1=.:qor-prompt:.#: Command not found.\r\n> "},
         true,
         {false}},
        {"csh echo", {"set prompt=.:qor-prompt:.#\r\n"}, true, {false}},
        {"csh echo then prompt", {"set prompt=.:qor-prompt:.#\r\n", ".:qor-prompt:.#"}, true, {false, true}},
        {"cmd echo", {"prompt .:qor-prompt:.#\r\n"}, true, {false}},
        {"echo counts after setting", {"PS1=.:qor-prompt:.#\r\n"}, false, {true}},
    };
    for (const Row& row : rows) {
        PromptMarkerMatcher m;
        for (std::size_t i = 0; i < row.pieces.size(); ++i)
            EXPECT_EQ(m.Feed(row.pieces[i], row.setting), row.expected[i]) << row.name << ", piece " << i;
    }
}

TEST(PromptMarkerMatcher, EverySplitOfThePromptCounts)
{
    const std::string text = "\r\n\x1b[?2004h" + std::string(SHELL_PROMPT_MARKER);
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        PromptMarkerMatcher m;
        EXPECT_FALSE(m.Feed(text.substr(0, cut), true)) << cut;
        EXPECT_TRUE(m.Feed(text.substr(cut), true)) << cut;
    }
}

// ------------------------------------------------------- scripted sessions

TEST_F(LoopBackendTest, CommandLinesGetOneCarriageReturnAndExitDoesNotWait)
{
    ScriptedPeer peer(MarkerShell);
    script.fd = peer.session_fd;
    TestShell shell;
    EXPECT_EQ(shell.SendCommand("ls", 1000), 0) << "not connected: nothing sent, answered at once";
    ASSERT_TRUE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));

    EXPECT_EQ(shell.SendCommand("ls", kLongWaitMs), 0);
    EXPECT_EQ(shell.SendCommand("a\rb", kLongWaitMs), 0);
    EXPECT_EQ(shell.SendCommand("echo x; exit\r", kLongWaitMs), 0); // the peer never answers exit lines
    ASSERT_TRUE(peer.WaitSent("exit\r"));
    EXPECT_EQ(peer.Sent(), "PS1=.:qor-prompt:.#\rls\ra\rbecho x; exit\r");
    EXPECT_TRUE(shell.IsConnected());
}

TEST_F(LoopBackendTest, ListenersGetEveryPieceInOrderBeforeThePromptIsReported)
{
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "line " + std::to_string(i) + "\r\n";
    ScriptedPeer peer([&](const std::string& line) {
        if (line == "dump") return big + std::string(SHELL_PROMPT_MARKER);
        return MarkerShell(line);
    });
    script.fd = peer.session_fd;
    Heard heard; // outlives the shell, whose receive thread calls it
    TestShell shell;
    heard.Attach(shell);
    ASSERT_TRUE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));
    ASSERT_EQ(shell.SendCommand("dump", kLongWaitMs), 0);

    const std::string expected =
        "\r\n" + std::string(SHELL_PROMPT_MARKER) + big + std::string(SHELL_PROMPT_MARKER);
    EXPECT_EQ(heard.Text(), expected);
    std::lock_guard lock(heard.cond.Mutex());
    ASSERT_EQ(heard.prompt_at.size(), 2u);
    EXPECT_EQ(heard.prompt_at[1], expected.size()) << "the prompt is reported after the data that carried it";
}

TEST_F(LoopBackendTest, ConnectFailuresAreThrownAndFreeTheBackend)
{
    struct Row
    {
        const char* name;
        const char* connect_error;
        bool ready;
        bool peer_closes;
        int timeout_ms;
        const char* text;
    };
    const Row rows[] = {
        {"backend refuses", "Network error: Connection refused", true, false, kLongWaitMs,
         "SSHELL: Unable to open connection: Network error: Connection refused"},
        {"never ready", nullptr, false, false, 200, "SSHELL: Connection timeout"},
        {"closed before ready", nullptr, false, true, kLongWaitMs, "Receive thread is down"},
    };
    for (const Row& row : rows) {
        ScriptedPeer peer(MarkerShell);
        script.fd = row.connect_error ? -1 : peer.session_fd;
        if (row.connect_error) ::close(peer.session_fd);
        script.connect_error = row.connect_error;
        script.ready_at_once = row.ready;
        script.connects = 0;
        script.releases = 0;
        if (row.peer_closes) peer.CloseConnection();

        TestShell shell;
        std::vector<std::string> events;
        struct Log
        {
            std::vector<std::string>* out;
            void Event(const char* text) { out->push_back(text); }
        } log{&events};
        shell.OnEventLog.Add(new ListenerNode<void(const char*)>(&log, &Log::Event));
        CSSHSession* owner = nullptr;
        EXPECT_EQ(ThrownText([&] { shell.Connect(Settings(SHELL_KIND_UNIX), row.timeout_ms); }, &owner),
                  row.text)
            << row.name;
        EXPECT_EQ(owner, &shell) << row.name;
        EXPECT_EQ(script.connects.load(), 1) << row.name;
        EXPECT_EQ(script.releases.load(), 1) << row.name;
        EXPECT_FALSE(shell.IsConnected()) << row.name;
        if (row.connect_error) {
            EXPECT_EQ(events, std::vector<std::string>{row.connect_error});
        }
        shell.OnEventLog.RemoveOwner(&log);
    }
}

TEST_F(LoopBackendTest, ASecondConnectIsRefusedWithoutAnException)
{
    ScriptedPeer peer(MarkerShell);
    script.fd = peer.session_fd;
    TestShell shell;
    ASSERT_TRUE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));
    EXPECT_FALSE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));
    EXPECT_EQ(script.connects.load(), 1);
    EXPECT_TRUE(shell.IsConnected());
}

TEST_F(LoopBackendTest, AnUnknownShellKindClosesAndThrows)
{
    ScriptedPeer peer(MarkerShell);
    script.fd = peer.session_fd;
    TestShell shell;
    EXPECT_EQ(ThrownText([&] { shell.Connect(Settings(3), kLongWaitMs); }), "Unknown shell type");
    EXPECT_EQ(script.releases.load(), 1);
    EXPECT_EQ(peer.Sent(), "exit\r") << "no prompt command, only the logout";
}

TEST_F(LoopBackendTest, AReceiveThreadErrorIsThrownByTheNextCallWithItsFirstText)
{
    // While a command waits, and while the caller is idle.
    for (const bool waiting : {true, false}) {
        ScriptedPeer peer([](const std::string& line) {
            if (line.rfind("fail", 0) == 0)
                return std::string("partial output\x01"
                                   "FATAL:Server sent garbage\n");
            return MarkerShell(line);
        });
        script.fd = peer.session_fd;
        script.fatals = 0;
        script.releases = 0;
        TestShell shell;
        ASSERT_TRUE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));
        std::string text;
        CSSHSession* owner = nullptr;
        if (waiting) {
            text = ThrownText([&] { shell.SendCommand("fail", SHELL_INFINITE); }, &owner);
        } else {
            // A line with "exit\r" is not waited for: the error comes while
            // the caller does nothing.
            EXPECT_EQ(shell.SendCommand("fail; exit\r", SHELL_INFINITE), 0);
            ASSERT_TRUE(script.changed.WaitFor([&] { return script.fatals.load() == 1; }));
            text = ThrownText([&] { shell.SendCommand("echo more", SHELL_INFINITE); }, &owner);
            EXPECT_EQ(peer.Sent().find("echo more"), std::string::npos) << "nothing sent after the error";
        }
        EXPECT_EQ(text, "Server sent garbage") << waiting;
        EXPECT_EQ(owner, &shell);
        EXPECT_EQ(script.releases.load(), 1) << "the session was closed before the throw";
        EXPECT_FALSE(shell.IsConnected());
        EXPECT_EQ(shell.SendCommand("ls", 1000), 0) << "closed: nothing more to throw";
    }
}

TEST_F(LoopBackendTest, TheConnectionClosingUnderACommandIsThrown)
{
    ScriptedPeer peer(
        [](const std::string& line) { return line == "hang" ? std::string() : MarkerShell(line); });
    script.fd = peer.session_fd;
    TestShell shell;
    ASSERT_TRUE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));
    auto pending = std::async(std::launch::async,
                              [&] { return ThrownText([&] { shell.SendCommand("hang", SHELL_INFINITE); }); });
    ASSERT_TRUE(peer.WaitSent("hang\r"));
    peer.CloseConnection();
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kLongWaitMs)), std::future_status::ready);
    EXPECT_EQ(pending.get(), "Receive thread is down");
    EXPECT_EQ(script.releases.load(), 1);
}

TEST_F(LoopBackendTest, CloseFromADataListenerOnlyStopsTheLoop)
{
    ScriptedPeer peer(
        [](const std::string& line) { return line == "bye" ? std::string("BYE\r\n") : MarkerShell(line); });
    script.fd = peer.session_fd;
    script.exit_status = 7;
    struct Closer
    {
        CSSHShell* shell = nullptr;
        std::atomic<int> answer{-1};
        void Data(int, const char* data, int length)
        {
            if (std::string_view(data, static_cast<std::size_t>(length)).find("BYE") ==
                std::string_view::npos)
                return;
            answer = shell->Close(5000) ? 1 : 0;
            answered.Notify();
        }
        Condition answered;
    } closer; // outlives the shell, whose receive thread calls it
    TestShell shell;
    closer.shell = &shell;
    shell.OnData.Add(new ListenerNode<void(int, const char*, int)>(&closer, &Closer::Data));
    ASSERT_TRUE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));
    EXPECT_EQ(shell.SendCommand("bye", SHELL_INFINITE), SHELL_STOPPED);
    ASSERT_TRUE(closer.answered.WaitFor([&] { return closer.answer.load() != -1; }));
    EXPECT_EQ(closer.answer.load(), 0);
    EXPECT_EQ(script.releases.load(), 0) << "the backend is still there";
    int code = 0;
    EXPECT_TRUE(shell.Close(kLongWaitMs, &code));
    EXPECT_EQ(code, 7);
    EXPECT_EQ(script.releases.load(), 1);
    EXPECT_FALSE(shell.Close(1000)) << "nothing left to close";
}

// --------------------------------------------------------- real shells

std::string Bash()
{
    return "/bin/bash";
}
std::string Tcsh()
{
    return "/usr/bin/tcsh";
}
bool Have(const std::string& program)
{
    return ::access(program.c_str(), X_OK) == 0;
}

// The prompt command order of each shell kind against real shells: the
// wrong commands bring no marker (bash ignores "set prompt=", complains about
// "prompt"; tcsh complains about "PS1=" and "prompt", echoing the marker in
// its complaint) and the right one does; a command afterwards then finishes.
TEST_F(LoopBackendTest, EachShellKindFindsThePromptOfARealShell)
{
    struct Row
    {
        std::vector<std::string> argv;
        int kind;
        const char* sent_prompts; // the prompt commands, in the order sent
    };
    const Row rows[] = {
        {{Bash(), "--norc", "--noprofile", "-i"}, SHELL_KIND_UNIX, "PS1=.:qor-prompt:.#\r"},
        {{Bash(), "--norc", "--noprofile", "-i"},
         SHELL_KIND_TCSH,
         "set prompt=.:qor-prompt:.#\rPS1=.:qor-prompt:.#\r"},
        {{Bash(), "--norc", "--noprofile", "-i"},
         SHELL_KIND_WINDOWS,
         "prompt .:qor-prompt:.#\rPS1=.:qor-prompt:.#\r"},
        {{Tcsh(), "-f", "-i"}, SHELL_KIND_TCSH, "set prompt=.:qor-prompt:.#\r"},
        {{Tcsh(), "-f", "-i"}, SHELL_KIND_UNIX, "PS1=.:qor-prompt:.#\rset prompt=.:qor-prompt:.#\r"},
    };
    for (const Row& row : rows) {
        if (!Have(row.argv[0])) {
            ADD_FAILURE() << row.argv[0] << " is not installed (scripts/deps.sh)";
            continue;
        }
        PtyPeer peer(row.argv);
        script.fd = peer.session_fd;
        // Long enough for a loaded machine's shell to answer a right command;
        // a wrong one never brings the marker, however long it is given.
        Heard heard;
        TestShell shell(6000);
        heard.Attach(shell);
        ASSERT_TRUE(shell.Connect(Settings(row.kind), kLongWaitMs)) << row.argv[0] << " " << row.kind;
        EXPECT_EQ(peer.Sent(), row.sent_prompts) << row.argv[0] << " " << row.kind;
        EXPECT_EQ(shell.SendCommand("echo done-$?", kLongWaitMs), 0) << row.argv[0] << " " << row.kind;
        EXPECT_NE(heard.Text().find("done-0"), std::string::npos) << row.argv[0] << " " << row.kind;
        EXPECT_TRUE(shell.Close(kLongWaitMs));
    }
}

TEST_F(LoopBackendTest, AProgramThatTakesNoPromptCommandFailsToConnect)
{
    // cat echoes every line back: each marker follows its prompt command.
    PtyPeer peer({"/bin/cat"});
    script.fd = peer.session_fd;
    TestShell shell(1000);
    EXPECT_EQ(ThrownText([&] { shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs); }),
              "SSHELL: Unable to change prompt");
    EXPECT_EQ(script.releases.load(), 1);
    EXPECT_FALSE(shell.IsConnected());
}

TEST_F(LoopBackendTest, BashRunsASequenceOfCommandsWithOrderedOutputAndTimeOuts)
{
    ASSERT_TRUE(Have(Bash()));
    PtyPeer peer({Bash(), "--norc", "--noprofile", "-i"});
    script.fd = peer.session_fd;
    auto s = Settings(SHELL_KIND_UNIX);
    const std::string log_name = store / "session.log";
    ASSERT_TRUE(SshSessionSettings::SetPath(s.LogFileName, log_name));
    s.LogType = LGTYP_ASCII;
    s.LogFileClash = LGXF_OVR;
    Heard heard; // outlives the shell, whose receive thread calls it
    TestShell shell;
    heard.Attach(shell);
    ASSERT_TRUE(shell.Connect(s, kLongWaitMs));

    EXPECT_EQ(shell.SendCommand("echo one", kLongWaitMs), 0);
    EXPECT_EQ(shell.SendCommand("echo two >&2; echo three", kLongWaitMs), 0);
    EXPECT_EQ(shell.SendCommand("printf 'a\\nb\\n'", kLongWaitMs), 0);
    // A command that takes a while is waited for.
    EXPECT_EQ(shell.SendCommand("sleep 2; echo slept", SHELL_INFINITE), 0);
    const std::string text = Visible(heard.Text());
    const auto one = text.find("\r\none\r\n"), two = text.find("\r\ntwo\r\n"),
               three = text.find("\r\nthree\r\n"), ab = text.find("\r\na\r\nb\r\n"),
               slept = text.find("\r\nslept\r\n");
    ASSERT_NE(one, std::string::npos) << text;
    ASSERT_NE(two, std::string::npos) << text;
    ASSERT_NE(three, std::string::npos) << text;
    ASSERT_NE(ab, std::string::npos) << text;
    ASSERT_NE(slept, std::string::npos) << text;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_LT(three, ab);
    EXPECT_LT(ab, slept);
    {
        std::lock_guard lock(heard.cond.Mutex());
        EXPECT_EQ(heard.prompt_at.size(), 5u) << "the prompt setting and four commands";
    }

    // The time runs out; Ctrl-C ends the command and the prompt comes back.
    EXPECT_EQ(shell.SendCommand("sleep 600", 300), SHELL_TIMEOUT);
    EXPECT_TRUE(shell.Interrupt(false));
    EXPECT_TRUE(shell.IsConnected());
    // Ctrl-C and the carriage return behind it bring back one prompt or
    // more (how many depends on when the shell sees the return), so a
    // further command may be reported before it ran: its output is waited
    // for.
    EXPECT_EQ(shell.SendCommand("echo after", kLongWaitMs), 0);
    EXPECT_TRUE(
        heard.cond.WaitFor([&] { return Visible(heard.text).find("\r\nafter\r\n") != std::string::npos; }));
    int code = 0;
    EXPECT_TRUE(shell.Close(kLongWaitMs, &code));
    EXPECT_EQ(code, 1) << "the loop backend knows no exit status";

    std::ifstream in(log_name, std::ios::binary);
    std::stringstream logged;
    logged << in.rdbuf();
    EXPECT_NE(Visible(logged.str()).find("\r\nslept\r\n"), std::string::npos) << "session output is logged";
}

// The terminal type "xterm" makes bash 5 switch the terminal's bracketed
// paste mode on before each prompt and off after each entered line; those
// control sequences are all that a plain command's received text holds
// beyond what a person reads on the terminal.
TEST_F(LoopBackendTest, APlainCommandReadsAsAPersonWouldSeeIt)
{
    struct Row
    {
        std::vector<std::string> argv;
        int kind;
        std::vector<std::string> sequences; // the control sequences the shell sends
    };
    const Row rows[] = {
        {{Bash(), "--norc", "--noprofile", "-i"}, SHELL_KIND_UNIX, {"\x1b[?2004l", "\x1b[?2004h"}},
        {{Tcsh(), "-f", "-i"}, SHELL_KIND_TCSH, {}},
    };
    for (const Row& row : rows) {
        if (!Have(row.argv[0])) {
            ADD_FAILURE() << row.argv[0] << " is not installed (scripts/deps.sh)";
            continue;
        }
        PtyPeer peer(row.argv);
        script.fd = peer.session_fd;
        Heard heard;
        TestShell shell;
        heard.Attach(shell);
        ASSERT_TRUE(shell.Connect(Settings(row.kind), kLongWaitMs)) << row.argv[0];
        const std::size_t from = heard.Text().size();
        ASSERT_EQ(shell.SendCommand("echo hello", kLongWaitMs), 0) << row.argv[0];
        const std::string text = heard.Text().substr(from);
        EXPECT_EQ(Visible(text), "echo hello\r\nhello\r\n" + std::string(SHELL_PROMPT_MARKER)) << row.argv[0];
        std::string rest = text;
        for (const std::string& seq : row.sequences) {
            const auto at = rest.find(seq);
            EXPECT_NE(at, std::string::npos) << row.argv[0];
            if (at != std::string::npos) rest.erase(at, seq.size());
        }
        EXPECT_EQ(rest.find('\x1b'), std::string::npos) << row.argv[0] << ": " << rest;
        EXPECT_TRUE(shell.Close(kLongWaitMs));
    }
}

TEST_F(LoopBackendTest, ClosingWhileACommandRunsEndsItsWait)
{
    ASSERT_TRUE(Have(Bash()));
    PtyPeer peer({Bash(), "--norc", "--noprofile", "-i"});
    script.fd = peer.session_fd;
    TestShell shell;
    ASSERT_TRUE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));
    auto running =
        std::async(std::launch::async, [&] { return shell.SendCommand("sleep 600", SHELL_INFINITE); });
    ASSERT_TRUE(peer.WaitSent("sleep 600\r"));
    // The shell does not read "exit" while sleep runs: the close stops the
    // session after its time-out.
    int code = 0;
    EXPECT_TRUE(shell.Close(500, &code));
    ASSERT_EQ(running.wait_for(std::chrono::milliseconds(kLongWaitMs)), std::future_status::ready);
    EXPECT_EQ(running.get(), SHELL_STOPPED);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(script.releases.load(), 1);
}

TEST_F(LoopBackendTest, InterruptWithCloseEndsTheSession)
{
    ASSERT_TRUE(Have(Bash()));
    PtyPeer peer({Bash(), "--norc", "--noprofile", "-i"});
    script.fd = peer.session_fd;
    TestShell shell;
    ASSERT_TRUE(shell.Connect(Settings(SHELL_KIND_UNIX), kLongWaitMs));
    EXPECT_EQ(shell.SendCommand("sleep 600", 0), SHELL_TIMEOUT);
    EXPECT_TRUE(shell.Interrupt(true));
    EXPECT_FALSE(shell.IsConnected());
    EXPECT_EQ(script.releases.load(), 1);
    EXPECT_NE(peer.Sent().find("sleep 600\r\x03\rexit\r"), std::string::npos) << peer.Sent();
    EXPECT_FALSE(shell.Interrupt(false)) << "not connected";
}

} // namespace
