// The remote shell session over the SSH backend with its own login layer,
// against a real OpenSSH server on 127.0.0.1 and the account's own shell.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "resetting_relay.h"
#include "returns_within.h"
#include "scratch_store.h"
#include "shell.h"
#include "ssh.h"
#include "ssh_test_client.h"
#include "sshd_fixture.h"
#include "sshd_harness_env.h"

namespace korvit {
namespace {

struct Collected
{
    void Data(int, const char* data, int length)
    {
        std::lock_guard lock(m);
        text.append(data, static_cast<std::size_t>(length));
    }
    std::string Text()
    {
        std::lock_guard lock(m);
        return text;
    }
    std::mutex m;
    std::string text;
};

TEST(ShellOverSsh, SetsThePromptAndRunsCommandsInOrder)
{
    std::string skip;
    const auto user = test::test_user(&skip);
    if (!user) GTEST_SKIP() << skip;
    std::unique_ptr<test::SshServer> server;
    try {
        server = std::make_unique<test::SshServer>(std::vector<std::string>{
            "AllowUsers " + user->name, "PasswordAuthentication yes", "KbdInteractiveAuthentication no",
            "PubkeyAuthentication no"});
        server->start_daemon();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    ScratchStore store;
    test::NoAgent no_agent;
    ssh_set_layer_factories(nullptr, nullptr); // the session installs its own

    SshSessionSettings s;
    SshSessionSettings::SetText(s.HostName, "127.0.0.1");
    SshSessionSettings::SetText(s.UserName, user->name);
    SshSessionSettings::SetText(s.Password, user->password);
    s.PortNumber = server->port();
    s.HostKeyPolicy = 1;
    s.ShellKind = SHELL_KIND_UNIX; // the test account's /bin/sh takes PS1=

    Collected heard;
    CSSHShell shell;
    shell.OnData.Add(new ListenerNode<void(int, const char*, int)>(&heard, &Collected::Data));
    ASSERT_TRUE(shell.Connect(s, 30000));
    // Arithmetic the shell does, so the echo of the command line cannot match.
    EXPECT_EQ(shell.SendCommand("echo first-$((6*7))", 30000), 0);
    EXPECT_EQ(shell.SendCommand("sleep 1; echo second-$((2+3))", 30000), 0);
    const std::string text = heard.Text();
    const auto first = text.find("first-42");
    const auto second = text.find("second-5");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_TRUE(shell.Close(10000));
    ssh_set_layer_factories(nullptr, nullptr);
}


// The harness's bash and tcsh accounts, each with the kind its shell takes;
// expr's answers cannot be read off the echoed command lines.
TEST(ShellOverSsh, BashAndTcshAccountsOfTheSharedServer)
{
    test::Harness* h = test::Harness::Get();
    if (h == nullptr) GTEST_SKIP() << "no sshd harness (needs root and openssh-server)";
    struct Case
    {
        const char* user_key;
        int kind;
    } cases[] = {{"KYT_SSHD_USER_BASH", SHELL_KIND_UNIX}, {"KYT_SSHD_USER_TCSH", SHELL_KIND_TCSH}};
    ScratchStore store;
    test::NoAgent no_agent;
    ssh_set_layer_factories(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user_key);
        const std::string user = h->env[c.user_key];
        if (user.empty()) continue; // tcsh not installed
        SshSessionSettings s;
        SshSessionSettings::SetText(s.HostName, "127.0.0.1");
        SshSessionSettings::SetText(s.UserName, user);
        SshSessionSettings::SetText(s.Password, h->env["KYT_SSHD_PASSWORD"]);
        s.PortNumber = h->port("PASSWORD");
        s.HostKeyPolicy = 1;
        s.ShellKind = c.kind;

        Collected heard;
        CSSHShell shell;
        shell.OnData.Add(new ListenerNode<void(int, const char*, int)>(&heard, &Collected::Data));
        ASSERT_TRUE(shell.Connect(s, 30000));
        EXPECT_EQ(shell.SendCommand("expr 4000 + 2", 30000), 0);
        EXPECT_EQ(shell.SendCommand("sleep 1; expr 1000 + 234", 30000), 0);
        const std::string text = heard.Text();
        const auto first = text.find("4002");
        const auto second = text.find("1234");
        ASSERT_NE(first, std::string::npos) << text;
        ASSERT_NE(second, std::string::npos) << text;
        EXPECT_LT(first, second);
        EXPECT_TRUE(shell.Close(10000));
    }
    ssh_set_layer_factories(nullptr, nullptr);
}

// A connection that breaks while a command runs: the caller hears the
// network error itself, and the session closes at once. The waits after the
// break are bounded here, so a hang fails this test plainly.
TEST(ShellOverSsh, AConnectionResetUnderACommandThrowsTheNetworkError)
{
    test::Harness* h = test::Harness::Get();
    if (h == nullptr) GTEST_SKIP() << "no sshd harness (needs root and openssh-server)";
    ScratchStore store;
    test::NoAgent no_agent;
    ssh_set_layer_factories(nullptr, nullptr);
    test::ResettingRelay relay(h->port("PASSWORD"));
    SshSessionSettings s;
    SshSessionSettings::SetText(s.HostName, "127.0.0.1");
    SshSessionSettings::SetText(s.UserName, h->env["KYT_SSHD_USER_BASH"]);
    SshSessionSettings::SetText(s.Password, h->env["KYT_SSHD_PASSWORD"]);
    s.PortNumber = relay.port();
    s.HostKeyPolicy = 1;
    s.ShellKind = SHELL_KIND_UNIX;

    // Shared with the command's thread, which may outlive this frame if it hangs.
    auto shell = std::make_shared<CSSHShell>();
    ASSERT_TRUE(shell->Connect(s, 30000));
    EXPECT_EQ(shell->SendCommand("expr 40 + 2", 30000), 0);
    const std::size_t before_command = relay.ClientBytes();
    auto command = std::make_shared<std::promise<std::string>>();
    std::future<std::string> heard = command->get_future();
    std::thread([shell, command]() mutable {
        std::string text = "nothing thrown";
        try {
            (void)shell->SendCommand("sleep 600", SHELL_INFINITE);
        } catch (CSSHException* e) {
            text = e->Text;
            e->Delete();
        }
        shell.reset(); // the last reference stays with the test
        command->set_value(text);
    }).detach();
    // Break the connection only once the command has left, so the reset
    // lands under it and not before it.
    ASSERT_TRUE(relay.WaitForClientBytesBeyond(before_command, std::chrono::seconds(30)))
        << "the command never reached the server";
    relay.Reset();
    // The reset ends the command at once; a minute is only a hang guard.
    ASSERT_EQ(heard.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the command did not end after the reset";
    EXPECT_EQ(heard.get(), "Network error: Connection reset by peer");
    EXPECT_FALSE(shell->IsConnected());
    // Close and destruction return promptly; ten seconds is a hang guard.
    const bool returned = test::ReturnsWithin(std::chrono::seconds(10), [owned = std::move(shell)]() mutable {
        (void)owned->Close(1000);
        owned.reset();
    });
    ASSERT_TRUE(returned) << "Close() or the destructor hung after the connection reset";
    ssh_set_layer_factories(nullptr, nullptr);
}

} // namespace
} // namespace korvit
