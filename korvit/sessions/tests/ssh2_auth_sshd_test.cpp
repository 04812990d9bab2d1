// User authentication and the session channel against a real OpenSSH server
// on 127.0.0.1, one port per authentication method (the shared harness's
// when CI runs one, else servers of this program's own), logging in as a
// throwaway account: each method runs `echo hi` to its exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "scratch_store.h"
#include "ssh_test_client.h"
#include "sshd_fixture.h"
#include "sshd_harness_env.h"

namespace korvit {
namespace {

using test::TestConnection;

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string hex_of(const std::string& s)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

class SshdAuth : public ::testing::Test
{
protected:
    // The shared harness that CI starts (KYT_SSHD_ENV) gives the account, the
    // password and keyboard-interactive ports, a publickey-only port and the
    // client keys it authorizes; without it this program starts its own
    // servers for its own account. The key files in our own format are
    // authorized only on a server of ours, so that one is always started.
    static void SetUpTestSuite()
    {
        if (!test::SharedHarnessEnvFile().empty()) {
            test::Harness* h = test::Harness::Get();
            user = test::TestUser{h->env["KYT_SSHD_USER"], h->env["KYT_SSHD_PASSWORD"]};
            password_port = h->port("PASSWORD");
            ki_port = h->port("KBDINT");
            pubkey_port = h->port("PUBKEY");
            agent_keys = {h->env["KYT_SSHD_KEY_RSA"], h->env["KYT_SSHD_KEY_DSA"]};
        } else {
            user = test::test_user(&skip_reason);
        }
        if (!user) return;
        try {
            const std::string allow = "AllowUsers " + user->name;
            if (password_port == 0) {
                password_server = new test::SshServer({allow, "PasswordAuthentication yes",
                                                       "KbdInteractiveAuthentication no", "PubkeyAuthentication no",
                                                       "AllowAgentForwarding yes"});
                password_server->start_daemon();
                password_port = password_server->port();
                // Keyboard-interactive through PAM, whose prompt is "Password: ".
                ki_server = new test::SshServer({allow, "UsePAM yes", "KbdInteractiveAuthentication yes",
                                                 "PasswordAuthentication no", "PubkeyAuthentication no"});
                ki_server->start_daemon();
                ki_port = ki_server->port();
            }
            key_server = new test::SshServer({allow, "PubkeyAuthentication yes", "AuthorizedKeysFile %F/authorized_keys",
                                              "PasswordAuthentication no", "KbdInteractiveAuthentication no"});
            std::ofstream(key_server->folder() + "/authorized_keys")
                << read_file(test::key_fixture("rsa1024.openssh")) << read_file(test::key_fixture("dsa1024.openssh"));
            // sshd reads the file as the account: the folder is only
            // passable for others, its host keys stay private.
            ::chmod(key_server->folder().c_str(), 0711);
            ::chmod((key_server->folder() + "/authorized_keys").c_str(), 0644);
            key_server->start_daemon();
            if (pubkey_port == 0) {
                pubkey_port = key_server->port();
                agent_keys = {test::key_fixture("rsa1024.pem"), test::key_fixture("dsa1024.pem")};
            }
        } catch (const std::exception& e) {
            skip_reason = e.what();
            TearDownTestSuite();
        }
    }
    static void TearDownTestSuite()
    {
        delete password_server;
        delete ki_server;
        delete key_server;
        password_server = ki_server = key_server = nullptr;
        password_port = ki_port = pubkey_port = 0;
    }
    void SetUp() override
    {
        if (key_server == nullptr) GTEST_SKIP() << skip_reason;
    }

    // Settings for the test account with the given stored password.
    SshSessionSettings settings(const std::string& password) const
    {
        SshSessionSettings s;
        SshSessionSettings::SetText(s.UserName, user->name);
        SshSessionSettings::SetText(s.Password, password);
        SshSessionSettings::SetText(s.HostName, "127.0.0.1");
        return s;
    }

    // Logs in and runs the command to its end.
    static void run(TestConnection& c, int port, const std::string& command = "echo hi")
    {
        c.connect(port, Ssh2Command{command, false, "", false});
        ASSERT_TRUE(c.run_until([] { return false; })) << "the connection did not end";
    }

    static void expect_hi(TestConnection& c, const char* out)
    {
        EXPECT_EQ(c.fatal_text, "");
        std::string events;
        for (const auto& e : c.events) events += e + "\n";
        EXPECT_TRUE(c.has_event("Access granted")) << events << c.err;
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.conn().exit_code(), 0);
        EXPECT_TRUE(c.has_event("Server sent command exit status 0"));
        EXPECT_TRUE(c.has_event("All channels closed. Disconnecting"));
    }

    ScratchStore store;
    test::NoAgent no_agent;
    static std::optional<test::TestUser> user;
    static std::string skip_reason;
    static test::SshServer* password_server;
    static test::SshServer* ki_server;
    static test::SshServer* key_server;
    static int password_port, ki_port, pubkey_port;
    static std::vector<std::string> agent_keys; // private keys (PEM) the publickey port takes
};
std::optional<test::TestUser> SshdAuth::user;
std::string SshdAuth::skip_reason;
test::SshServer* SshdAuth::password_server = nullptr;
test::SshServer* SshdAuth::ki_server = nullptr;
test::SshServer* SshdAuth::key_server = nullptr;
int SshdAuth::password_port = 0;
int SshdAuth::ki_port = 0;
int SshdAuth::pubkey_port = 0;
std::vector<std::string> SshdAuth::agent_keys;

TEST_F(SshdAuth, PasswordLoginRunsEchoOnATerminal)
{
    TestConnection c;
    ASSERT_TRUE(c.SetSettings(settings(user->password)));
    run(c, password_port);
    expect_hi(c, "hi\r\n"); // the terminal turns the line end into CR LF
    EXPECT_TRUE(c.has_event("Sent password"));
    EXPECT_TRUE(c.has_event("Allocated pty"));
}

TEST_F(SshdAuth, KeyboardInteractiveAnswersThePamPasswordPrompt)
{
    TestConnection c;
    ASSERT_TRUE(c.SetSettings(settings(user->password)));
    c.config().nopty = 1;
    run(c, ki_port);
    expect_hi(c, "hi\n");
    EXPECT_FALSE(c.has_event("Sent password"));
    EXPECT_EQ(c.conn().no_terminal(), true);
}

TEST_F(SshdAuth, KeyFilesSignTheRequest)
{
    struct Case
    {
        const char* file;
        const char* passphrase;
    } cases[] = {
        {"rsa1024-none.key", ""},
        {"dsa1024-none.key", ""},
        {"rsa1024-aes.key", "correct horse battery"}, // the fixture script's passphrase
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        TestConnection c;
        SshSessionSettings s = settings("");
        SshSessionSettings::SetText(s.Passphrase, k.passphrase);
        ASSERT_TRUE(SshSessionSettings::SetPath(s.PublicKeyFile, test::key_fixture(k.file)));
        ASSERT_TRUE(c.SetSettings(s));
        c.config().nopty = 1;
        run(c, key_server->port());
        expect_hi(c, "hi\n");
        EXPECT_TRUE(c.has_event("Offer of public key accepted"));
        EXPECT_NE(c.err.find("Authenticating with public key \"fixture key "), std::string::npos) << c.err;
    }
}

TEST_F(SshdAuth, AgentKeysSignTheRequest)
{
    for (const std::string& pem : agent_keys) {
        SCOPED_TRACE(pem);
        test::TestAgent agent;
        agent.add(pem);
        TestConnection c;
        ASSERT_TRUE(c.SetSettings(settings("")));
        c.config().nopty = 1;
        run(c, pubkey_port);
        expect_hi(c, "hi\n");
        EXPECT_TRUE(c.has_event("Korvit Agent has 1 SSH2 keys"));
        EXPECT_TRUE(c.has_event("Sending Korvit Agent's response"));
    }
}

// What a command prints, run here with our environment (SSH_AUTH_SOCK).
std::string local_output(const char* command)
{
    std::string out;
    if (FILE* f = ::popen(command, "r")) {
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

// sshd hands the remote command a socket of its own in SSH_AUTH_SOCK whose
// requests come back over an "auth-agent@openssh.com" channel to our agent:
// ssh-add there lists what ssh-add here lists, and its sign-and-verify test
// of the first key (a signing request through the channel) succeeds.
TEST_F(SshdAuth, ForwardedAgentListsItsKeysToTheRemoteCommand)
{
    test::TestAgent agent;
    agent.add(test::key_fixture("rsa1024.pem"));
    agent.add(test::key_fixture("dsa1024.pem"));
    const std::string expected = local_output("/usr/bin/ssh-add -L");
    ASSERT_NE(expected.find("ssh-rsa "), std::string::npos) << expected;
    TestConnection c;
    ASSERT_TRUE(c.SetSettings(settings(user->password)));
    c.config().nopty = 1;
    c.config().agentfwd = 1;
    run(c, password_port,
        "ssh-add -L && f=$(mktemp) && ssh-add -L | head -n 1 > \"$f\" && ssh-add -T \"$f\"; s=$?; rm -f \"$f\"; exit $s");
    expect_hi(c, expected.c_str());
    EXPECT_TRUE(c.has_event("Requesting OpenSSH-style agent forwarding"));
    EXPECT_TRUE(c.has_event("Agent forwarding enabled"));
    EXPECT_EQ(c.err, "");
}

TEST_F(SshdAuth, WrongPasswordStartsANewRoundThenGivesUp)
{
    TestConnection c;
    int prompts = 0;
    struct Counter
    {
        int* n;
        int Prompt(const char*, char*, int)
        {
            ++*n;
            return 0; // nobody answers the second prompt
        }
    } counter{&prompts};
    c.OnPrompt.Add(new ListenerNode<int(const char*, char*, int)>(&counter, &Counter::Prompt));
    ASSERT_TRUE(c.SetSettings(settings(user->password + "x")));
    run(c, password_port);
    EXPECT_EQ(c.fatal_text, "Unable to authenticate");
    EXPECT_NE(c.err.find("Access denied\r\n"), std::string::npos);
    EXPECT_EQ(prompts, 1); // the second round's prompt went to the listeners
    EXPECT_FALSE(c.has_event("Access granted"));
}

TEST_F(SshdAuth, NoMethodLeftEndsWithoutAnError)
{
    TestConnection c; // publickey only, with neither a key file nor an agent
    ASSERT_TRUE(c.SetSettings(settings(user->password)));
    run(c, pubkey_port);
    EXPECT_EQ(c.fatal_text, "");
    EXPECT_TRUE(c.closed_by_us);
    EXPECT_EQ(c.err, "No supported authentication methods left to try!\r\n");
    EXPECT_TRUE(c.has_event("No supported authentications offered. Disconnecting"));
}

TEST_F(SshdAuth, PacketLogNeverHoldsThePassword)
{
    const std::string log = store / "packets.log";
    TestConnection c;
    ASSERT_TRUE(c.SetSettings(settings(user->password)));
    c.config().nopty = 1;
    c.log_packets_to(log);
    run(c, password_port);
    expect_hi(c, "hi\n");
    const std::string text = read_file(log);
    EXPECT_NE(text.find("SSH2_MSG_USERAUTH_REQUEST"), std::string::npos);
    EXPECT_EQ(text.find(user->password), std::string::npos);
    EXPECT_EQ(text.find(hex_of(user->password.substr(0, 8))), std::string::npos);
    EXPECT_NE(text.find(hex_of(user->name)), std::string::npos); // the dump itself is there
}

} // namespace
} // namespace korvit
