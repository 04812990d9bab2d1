// The authentication and connection layer inside the SSH backend, driven
// through its operations table as the shell and SFTP sessions drive it,
// against a real OpenSSH server on 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>

#include "scratch_store.h"
#include "ssh.h"
#include "ssh2_layer.h"
#include "ssh_test_client.h"
#include "sshd_fixture.h"

namespace korvit {
namespace {

class BackendSession : public CSSHSession
{
public:
    ~BackendSession() override
    {
        // The handle is released only when Connect got as far as choosing a backend.
        if (m_backend) m_backend->release(m_backend_handle);
    }
    // Standard-error data collects in err and everything else in out, so tests can compare either
    // stream with exact text.
    int OnReceive(int is_stderr, const char* data, int length) override
    {
        (is_stderr ? err : out).append(data, static_cast<std::size_t>(length));
        return 0;
    }
    bool CloseOnFatal() override { return true; }
    void LogEvent(const char* text) override { events.emplace_back(text); }

    // The tweak runs after remote_cmd and nopty are set, so it can override them. A failed ASSERT
    // returns only from Connect, and the test then carries on with an unconnected session.
    void Connect(const SshSessionSettings& settings, int port, const std::string& command, bool nopty,
                 const std::function<void(Config&)>& tweak = {})
    {
        ASSERT_TRUE(SetSettings(settings));
        m_config.remote_cmd = command;
        m_config.nopty = nopty ? 1 : 0;
        if (tweak) tweak(m_config);
        m_backend = &backend_ssh;
        char* realhost = nullptr;
        const char* error = m_backend->connect(this, &m_backend_handle, &m_config, "127.0.0.1", port, &realhost, 1);
        // realhost is freed whether or not connect reported an error; a null error means the
        // connection has started.
        free_nonnull(realhost);
        ASSERT_EQ(error, nullptr);
    }
    // Pumps until the connection is closed; answers the fatal text, if any.
    std::string RunToEnd()
    {
        // The 60-second cap turns a stalled connection into the text "timed out" instead of a hung
        // test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        try {
            // The backend reports no socket once the connection has closed, which ends the loop
            // normally.
            while (m_backend->socket_of(m_backend_handle) != nullptr) {
                if (std::chrono::steady_clock::now() > deadline) return "timed out";
                (void)PumpNetwork({}, 100);
            }
        } catch (CSSHException* e) {
            std::string text = e->Text;
            e->Delete();
            return text;
        }
        // An empty answer means the connection closed without any fatal error.
        return "";
    }
    int ExitStatus() { return m_backend->exit_status(m_backend_handle); }
    bool HasEvent(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

    std::string out, err;
    std::vector<std::string> events;
};

class BackendAuth : public ::testing::Test
{
protected:
    // Both servers start once for the whole suite. If test_user fails, it fills skip_reason
    // itself; any exception while starting a server records its message and deletes whatever was
    // built.
    static void SetUpTestSuite()
    {
        user = test::test_user(&skip_reason);
        if (!user) return;
        try {
            const std::string allow = "AllowUsers " + user->name;
            password_server = new test::SshServer({allow, "PasswordAuthentication yes", "KbdInteractiveAuthentication no",
                                                   "PubkeyAuthentication no"});
            password_server->start_daemon();
            ki_server = new test::SshServer({allow, "UsePAM yes", "KbdInteractiveAuthentication yes",
                                             "PasswordAuthentication no", "PubkeyAuthentication no"});
            ki_server->start_daemon();
        } catch (const std::exception& e) {
            skip_reason = e.what();
            TearDownTestSuite();
        }
    }
    static void TearDownTestSuite()
    {
        delete password_server;
        delete ki_server;
        password_server = ki_server = nullptr;
    }
    void SetUp() override
    {
        // ki_server starts last and is nulled on any failure, so a non-null value means both
        // servers are running.
        if (ki_server == nullptr) GTEST_SKIP() << skip_reason;
        // The authentication and connection layer is installed only for the duration of each test.
        // TearDown clears it so that nothing outside these tests sees it.
        ssh_set_layer_factories(ssh2_make_authconn_layer, nullptr);
    }
    void TearDown() override { ssh_set_layer_factories(nullptr, nullptr); }

    SshSessionSettings settings(const std::string& password) const
    {
        SshSessionSettings s;
        SshSessionSettings::SetText(s.UserName, user->name);
        SshSessionSettings::SetText(s.Password, password);
        SshSessionSettings::SetText(s.HostName, "127.0.0.1");
        return s;
    }

    ScratchStore store;
    test::NoAgent no_agent;
    static std::optional<test::TestUser> user;
    static std::string skip_reason;
    static test::SshServer* password_server;
    static test::SshServer* ki_server;
};
std::optional<test::TestUser> BackendAuth::user;
std::string BackendAuth::skip_reason;
test::SshServer* BackendAuth::password_server = nullptr;
test::SshServer* BackendAuth::ki_server = nullptr;

TEST_F(BackendAuth, EchoThroughTheBackendForEachMethod)
{
    struct Case
    {
        const char* what;
        test::SshServer* server;
        bool nopty;
        const char* out;
    } cases[] = {
        {"password on a terminal", password_server, false, "hi\r\n"},
        {"keyboard-interactive without a terminal", ki_server, true, "hi\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case gets its own session, so the previous one's backend handle is released before
        // the next one connects.
        BackendSession s;
        s.Connect(settings(user->password), k.server->port(), "echo hi", k.nopty);
        EXPECT_EQ(s.RunToEnd(), "");
        EXPECT_EQ(s.out, k.out);
        EXPECT_EQ(s.ExitStatus(), 0);
        EXPECT_TRUE(s.HasEvent("Access granted"));
        EXPECT_TRUE(s.HasEvent("All channels closed. Disconnecting"));
    }
}

// The SFTP session's request: the "sftp" subsystem, with a plain command as
// the fallback; sshd without an sftp subsystem refuses the first.
TEST_F(BackendAuth, RefusedSubsystemFallsBackToTheCommand)
{
    BackendSession s;
    s.Connect(settings(user->password), password_server->port(), "no-such-subsystem", true, [](Config& c) {
        // ssh_subsys=1 sends "no-such-subsystem" as a subsystem request. remote_cmd2 with
        // ssh_subsys2=0 is the plain command tried after that request is refused.
        c.ssh_subsys = 1;
        c.remote_cmd2 = "echo fallback";
        c.ssh_subsys2 = 0;
    });
    EXPECT_EQ(s.RunToEnd(), "");
    EXPECT_EQ(s.out, "fallback\n");
    EXPECT_TRUE(s.HasEvent("Primary command failed; attempting fallback"));
}

TEST_F(BackendAuth, WrongPasswordEndsWithTheFatalText)
{
    BackendSession s;
    // The appended "x" makes the password always wrong. This server offers only password
    // authentication, so no other method can succeed and the connection ends with the fatal text.
    s.Connect(settings(user->password + "x"), password_server->port(), "echo hi", true);
    EXPECT_EQ(s.RunToEnd(), "Unable to authenticate");
    EXPECT_NE(s.err.find("Access denied\r\n"), std::string::npos);
}

} // namespace
} // namespace korvit
