// The SSH backend with the SSH-1 layer, driven through its operations table
// as the sessions drive it, against the scripted SSH-1 server
// (tests/ssh1_peer.py) listening on 127.0.0.1: the identification exchange
// picks SSH-1 because the server offers only version 1.5.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch_store.h"
#include "session.h"
#include "shell.h"
#include "ssh.h"
#include "ssh1_layer.h"
#include "ssh1_peer_support.h"

extern char** environ;

namespace korvit {
namespace {

using ssh1test::Json;
using ssh1test::Q;

// Drives backend_ssh through its operations table with no shell on top. Received output collects
// in out and err, log lines collect in events, and fatal errors surface as the text Pump answers.
class BackendSession : public CSSHSession
{
public:
    ~BackendSession() override
    {
        // Connect sets m_backend, so a session that never connected has no handle to release.
        if (m_backend) m_backend->release(m_backend_handle);
    }
    int OnReceive(int is_stderr, const char* data, int length) override
    {
        (is_stderr ? err : out).append(data, static_cast<std::size_t>(length));
        return 0;
    }
    bool CloseOnFatal() override { return true; }
    void LogEvent(const char* text) override { events.emplace_back(text); }

    void Connect(const SshSessionSettings& settings, int port, const std::function<void(Config&)>& tweak = {})
    {
        ASSERT_TRUE(SetSettings(settings));
        if (tweak) tweak(m_config);
        m_backend = &backend_ssh;
        char* realhost = nullptr;
        const char* error =
            m_backend->connect(this, &m_backend_handle, &m_config, "127.0.0.1", port, &realhost, 1);
        free_nonnull(realhost);
        ASSERT_EQ(error, nullptr);
    }
    // Pumps until done() holds or the connection is closed; answers the
    // fatal text thrown here, "" when none, or "timed out".
    std::string Pump(const std::function<bool()>& done = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        try {
            // done is checked before each pump, so a condition that is already true returns at
            // once. A closed socket also ends the loop, which is how Pump() with no condition
            // waits for the end.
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
    const BackendOps& ops() const { return *m_backend; }
    void* handle() const { return m_backend_handle; }
    bool HasEvent(const std::string& e) const
    {
        return std::find(events.begin(), events.end(), e) != events.end();
    }

    std::string out, err;
    std::vector<std::string> events;
};

// Port defaults to 0 because Connect passes the port itself; only the shell test, which connects
// from settings, fills it in.
SshSessionSettings Settings(int port = 0)
{
    SshSessionSettings s;
    SshSessionSettings::SetText(s.UserName, "alice");
    SshSessionSettings::SetText(s.Password, "pw123");
    SshSessionSettings::SetText(s.HostName, "127.0.0.1");
    s.PortNumber = port;
    s.HostKeyPolicy = 1; // store the peer's unknown key
    return s;
}

// The password here must match the one Settings() sends, or password login fails.
std::vector<std::pair<std::string, std::string>> Scenario()
{
    auto sc = ssh1test::BaseScenario();
    sc.insert(sc.end(), {{"listen", "true"},
                         {"ciphers", std::to_string((1 << 3) | (1 << 6))},
                         {"auth", std::to_string(1 << 3)},
                         {"password", Q("pw123")}});
    return sc;
}

class Ssh1Backend : public ::testing::Test
{
protected:
    // Skips the test without Python, clears SSH_AUTH_SOCK so no agent from the environment is
    // offered, and installs ssh1_make_layer as the SSH-1 factory. TearDown clears both factories,
    // so later tests start without it.
    void SetUp() override
    {
        if (!ssh1test::PythonAvailable()) GTEST_SKIP() << "no system Python for the SSH-1 peer";
        ::unsetenv("SSH_AUTH_SOCK");
        ssh_set_layer_factories(nullptr, ssh1_make_layer);
    }
    void TearDown() override { ssh_set_layer_factories(nullptr, nullptr); }

    ScratchStore store;
};

TEST_F(Ssh1Backend, PasswordLoginCommandOutputInputAndExitStatus)
{
    auto sc = Scenario();
    sc.insert(sc.end(), {{"command", Q("run-it")},
                         {"expect_pty", "[\"xterm\",24,80,0,0]"},
                         {"stdout", "[\"hello\\n\"]"},
                         {"stderr", "[\"warn\\n\"]"},
                         {"echo_stdin", "true"},
                         {"exit", "3"}});
    ssh1test::TcpPeer peer(Json(sc));
    ASSERT_GT(peer.port, 0) << peer.Finish() << peer.errors;
    BackendSession s;
    s.Connect(Settings(), peer.port, [](Config& c) {
        c.remote_cmd = "run-it";
        c.termtype = "xterm";
        c.width = 80;
        c.height = 24;
    });
    // Nothing has been pumped yet, so the backend must not report ready.
    EXPECT_EQ(s.ops().ready(s.handle()), 0);
    // Six bytes is the length of "hello\n", so this waits for login and the first stdout output.
    EXPECT_EQ(s.Pump([&] { return s.ops().ready(s.handle()) != 0 && s.out.size() >= 6; }), "");
    EXPECT_EQ(s.ops().exit_status(s.handle()), -1) << "still running";
    EXPECT_STREQ(s.ops().special_list(s.handle())[0].name, "IGNORE message");
    EXPECT_EQ(s.ops().line_option(s.handle(), 1), 0) << "on a terminal";
    // 11 is the length of "typed input". The scenario echoes stdin, so the input comes back on
    // stdout after the EOF.
    s.ops().send_bytes(s.handle(), "typed input", 11);
    s.ops().send_special(s.handle(), SPECIAL_EOF);
    // With no condition, this pumps until the server exits and the socket closes.
    EXPECT_EQ(s.Pump(), "");
    EXPECT_EQ(s.ops().socket_of(s.handle()), nullptr);
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
    EXPECT_EQ(s.out, "hello\ntyped input");
    EXPECT_EQ(s.err, "warn\n");
    EXPECT_EQ(s.ops().exit_status(s.handle()), 3);
    for (const char* line : {"Using SSH protocol version 1", "Using Blowfish encryption", "Sent password",
                             "Authentication successful", "Allocated pty", "Started session",
                             "Server sent command exit status 3"})
        EXPECT_TRUE(s.HasEvent(line)) << line;
}

TEST_F(Ssh1Backend, AFatalProtocolErrorIsReportedOnceAndClosesTheConnection)
{
    auto sc = Scenario();
    sc.push_back({"bogus_string", "true"});
    ssh1test::TcpPeer peer(Json(sc));
    ASSERT_GT(peer.port, 0) << peer.Finish() << peer.errors;
    BackendSession s;
    s.Connect(Settings(), peer.port);
    EXPECT_EQ(s.Pump(), "Received data packet with bogus string length");
    EXPECT_EQ(s.ops().socket_of(s.handle()), nullptr);
    // The fatal text is both thrown and logged, but it must appear in the log exactly once.
    EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "Received data packet with bogus string length"),
              1);
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
}

// The remote shell session over SSH-1: the session installs the SSH-1 layer
// itself, sets the prompt marker, runs a command and logs out.
TEST_F(Ssh1Backend, ShellSessionRunsCommandsOverSsh1)
{
    // Undoes SetUp's factory, so only the shell session's own installation can supply the SSH-1
    // layer.
    ssh_set_layer_factories(nullptr, nullptr);
    auto sc = Scenario();
    sc.push_back({"shell", "true"});
    ssh1test::TcpPeer peer(Json(sc));
    ASSERT_GT(peer.port, 0) << peer.Finish() << peer.errors;

    // Collects the shell's output under a lock, which the final check also takes.
    struct Heard
    {
        void Data(int, const char* data, int length)
        {
            std::lock_guard lock(mutex);
            text.append(data, static_cast<std::size_t>(length));
        }
        std::mutex mutex;
        std::string text;
    } heard;
    int code = -1;
    {
        // The shell lives in this block, so it is destroyed, and its connection gone, before the
        // peer is asked to finish.
        CSSHShell shell;
        shell.OnData.Add(new ListenerNode<void(int, const char*, int)>(&heard, &Heard::Data));
        SshSessionSettings settings = Settings(peer.port);
        settings.Protocol = PROT_SSH;
        settings.ShellKind = SHELL_KIND_UNIX;
        try {
            ASSERT_TRUE(shell.Connect(settings, 20000));
            EXPECT_EQ(shell.SendCommand("echo from-ssh1", 20000), 0);
            EXPECT_TRUE(shell.Close(20000, &code));
        } catch (CSSHException* e) {
            ADD_FAILURE() << e->Text;
            e->Delete();
        }
    }
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
    EXPECT_EQ(code, 0);
    std::lock_guard lock(heard.mutex);
    // The transcript must show the echoed command, its output and the prompt marker the session
    // set.
    EXPECT_NE(heard.text.find("echo from-ssh1\r\nfrom-ssh1\r\n.:qor-prompt:.#"), std::string::npos)
        << heard.text;
}

} // namespace
} // namespace korvit
