// The SFTP session over the SSH backend with its own login layer, against a
// real OpenSSH server on 127.0.0.1 serving the "sftp" subsystem.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "scratch_store.h"
#include "sftp_peer.h"
#include "sftp_session.h"
#include "ssh.h"
#include "ssh_test_client.h"
#include "sshd_fixture.h"

namespace korvit {
namespace {

TEST(SftpOverSsh, LogsInAndCopiesAFileBothWaysIntact)
{
    std::string skip;
    const auto user = test::test_user(&skip);
    if (!user) GTEST_SKIP() << skip;
    const std::string sftp_server = test::FindSftpServer();
    if (sftp_server.empty()) GTEST_SKIP() << "no sftp-server (openssh-sftp-server) installed";
    std::unique_ptr<test::SshServer> server;
    try {
        server = std::make_unique<test::SshServer>(std::vector<std::string>{
            "AllowUsers " + user->name, "PasswordAuthentication yes", "KbdInteractiveAuthentication no",
            "PubkeyAuthentication no", "Subsystem sftp " + sftp_server});
        server->start_daemon();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    ScratchStore store;
    test::NoAgent no_agent;
    net_startup();
    ssh_set_layer_factories(nullptr, nullptr); // the session installs its own

    SshSessionSettings s;
    SshSessionSettings::SetText(s.HostName, "127.0.0.1");
    SshSessionSettings::SetText(s.UserName, user->name);
    SshSessionSettings::SetText(s.Password, user->password);
    s.PortNumber = server->port();
    s.HostKeyPolicy = 1; // first contact stores the key

    test::TempDir local;
    CSSHSftp sftp; // no backend chosen: the SSH backend
    ASSERT_TRUE(sftp.Lcd(local.path().c_str()));
    ASSERT_TRUE(sftp.Connect(s));

    // The home folder, as the account database has it.
    const passwd* pw = ::getpwnam(user->name.c_str());
    ASSERT_NE(pw, nullptr);
    char home[1024];
    ASSERT_GT(sftp.Pwd(home, sizeof home), 0);
    EXPECT_EQ(std::string(home), std::string(pw->pw_dir));

    // A file bigger than the pipelining window, through the encrypted channel.
    const std::string dir = "kyt-sftp-" + std::to_string(::getpid());
    ASSERT_TRUE(sftp.Mkdir(dir.c_str()));
    test::WriteRandomFile(local / "up.bin", 1000003, 7);
    ASSERT_TRUE(sftp.Put((local / "up.bin").c_str(), (dir + "/up.bin").c_str(), false));
    ASSERT_TRUE(sftp.Get((dir + "/up.bin").c_str(), (local / "down.bin").c_str(), false));
    EXPECT_EQ(test::Sha256File(local / "down.bin"), test::Sha256File(local / "up.bin"));

    EXPECT_TRUE(sftp.Rm((dir + "/up.bin").c_str()));
    EXPECT_TRUE(sftp.Rmdir(dir.c_str()));
    sftp.Close();
    ssh_set_layer_factories(nullptr, nullptr);
}

} // namespace
} // namespace korvit
