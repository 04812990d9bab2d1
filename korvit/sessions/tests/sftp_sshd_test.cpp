// The SFTP session over the SSH backend with its own login layer, against a
// real OpenSSH server on 127.0.0.1 serving the "sftp" subsystem.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "scratch_store.h"
#include "sftp_peer.h"
#include "sftp_session.h"
#include "ssh.h"
#include "ssh_test_client.h"
#include "sshd_fixture.h"

namespace korvit {
namespace {

// A daemon serving the "sftp" subsystem to the test user, who logs in by
// password; skipped where there is no such user or no OpenSSH server.
class SftpOverSsh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string skip;
        m_user = test::test_user(&skip);
        if (!m_user) GTEST_SKIP() << skip;
        const std::string sftp_server = test::FindSftpServer();
        if (sftp_server.empty()) GTEST_SKIP() << "no sftp-server (openssh-sftp-server) installed";
        try {
            m_server = std::make_unique<test::SshServer>(std::vector<std::string>{
                "AllowUsers " + m_user->name, "PasswordAuthentication yes", "KbdInteractiveAuthentication no",
                "PubkeyAuthentication no", "Subsystem sftp " + sftp_server});
            m_server->start_daemon();
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        net_startup();
        ssh_set_layer_factories(nullptr, nullptr); // the session installs its own
        SshSessionSettings::SetText(m_settings.HostName, "127.0.0.1");
        SshSessionSettings::SetText(m_settings.UserName, m_user->name);
        SshSessionSettings::SetText(m_settings.Password, m_user->password);
        m_settings.PortNumber = m_server->port();
        m_settings.HostKeyPolicy = 1; // first contact stores the key
    }
    void TearDown() override { ssh_set_layer_factories(nullptr, nullptr); }

    std::optional<test::TestUser> m_user;
    std::unique_ptr<test::SshServer> m_server;
    ScratchStore m_store;
    test::NoAgent m_no_agent;
    SshSessionSettings m_settings;
    test::TempDir m_local;
};

TEST_F(SftpOverSsh, LogsInAndCopiesAFileBothWaysIntact)
{
    CSSHSftp sftp; // no backend chosen: the SSH backend
    ASSERT_TRUE(sftp.Lcd(m_local.path().c_str()));
    ASSERT_TRUE(sftp.Connect(m_settings));

    // The home folder, as the account database has it.
    const passwd* pw = ::getpwnam(m_user->name.c_str());
    ASSERT_NE(pw, nullptr);
    char home[1024];
    ASSERT_GT(sftp.Pwd(home, sizeof home), 0);
    EXPECT_EQ(std::string(home), std::string(pw->pw_dir));

    // A file bigger than the pipelining window, through the encrypted channel.
    const std::string dir = "kyt-sftp-" + std::to_string(::getpid());
    ASSERT_TRUE(sftp.Mkdir(dir.c_str()));
    test::WriteRandomFile(m_local / "up.bin", 1000003, 7);
    ASSERT_TRUE(sftp.Put((m_local / "up.bin").c_str(), (dir + "/up.bin").c_str(), false));
    ASSERT_TRUE(sftp.Get((dir + "/up.bin").c_str(), (m_local / "down.bin").c_str(), false));
    EXPECT_EQ(test::Sha256File(m_local / "down.bin"), test::Sha256File(m_local / "up.bin"));

    EXPECT_TRUE(sftp.Rm((dir + "/up.bin").c_str()));
    EXPECT_TRUE(sftp.Rmdir(dir.c_str()));
    sftp.Close();
}

// A download that stops at its first progress report (its temporary file
// open and not yet renamed) and says so on `ready`, until it is killed.
class StallingSftp : public CSSHSftp
{
public:
    explicit StallingSftp(int ready) : m_ready(ready) {}
    void ReportProgress(std::uint64_t, std::uint64_t) override
    {
        const char c = 'p';
        (void)::write(m_ready, &c, 1);
        for (;;) ::pause();
    }

private:
    int m_ready;
};

// The names in `folder` that start with `prefix`.
std::set<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.insert(name);
    }
    return names;
}

TEST_F(SftpOverSsh, ADownloadRemovesTheTemporaryFileAKilledDownloadOfItsTargetLeft)
{
    // The remote file, written straight into the user's home folder.
    const passwd* pw = ::getpwnam(m_user->name.c_str());
    ASSERT_NE(pw, nullptr);
    const std::filesystem::path remote_dir =
        std::filesystem::path(pw->pw_dir) / ("kyt-sftp-kill-" + std::to_string(::getpid()));
    std::filesystem::create_directories(remote_dir);
    struct Remove
    {
        std::filesystem::path path;
        ~Remove()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } remove_remote{remote_dir};
    test::WriteRandomFile(remote_dir / "big.bin", 8 << 20, 11);
    std::filesystem::permissions(remote_dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    const std::string remote = (remote_dir / "big.bin").string();
    const std::string target = m_local / "down.bin";

    // A child process downloads and is killed in the middle (SIGKILL: no
    // clean-up of its own runs).
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        StallingSftp sftp(ready[1]);
        if (sftp.Connect(m_settings)) (void)sftp.Get(remote.c_str(), target.c_str(), false);
        ::_exit(3); // the download ended without a progress report, or never began
    }
    ::close(ready[1]);
    pollfd wait_for{ready[0], POLLIN, 0};
    char c = 0;
    const bool stalled = ::poll(&wait_for, 1, 60000) == 1 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(stalled) << "the child's download never reached its first progress report";
    const std::string left_prefix = ".down.bin.korvit-" + std::to_string(child) + "-";
    ASSERT_EQ(NamesStartingWith(m_local.path(), left_prefix).size(), 1u) << "the killed download left no file";
    EXPECT_FALSE(std::filesystem::exists(target));

    // Files that are not that download's: a live process's temporary file
    // of the same target (this process's pid), one being written under a
    // pid that is not one here (a download from another machine sharing
    // the folder holds its lock), another target's, and a name that only
    // looks like ours.
    const std::string live = ".down.bin.korvit-" + std::to_string(::getpid()) + "-999";
    const std::string locked = left_prefix + "998";
    const std::string other = ".other.bin.korvit-" + std::to_string(child) + "-0";
    const std::string lookalike = left_prefix + "0.keep";
    for (const std::string& name : {live, locked, other, lookalike})
        test::WriteFile(m_local / name, "not ours to remove");
    const int held = ::open((m_local / locked).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    CSSHSftp sftp;
    ASSERT_TRUE(sftp.Connect(m_settings));
    ASSERT_TRUE(sftp.Get(remote.c_str(), target.c_str(), false));
    sftp.Close();
    ::close(held);
    EXPECT_EQ(test::Sha256File(target), test::Sha256File(remote));
    EXPECT_EQ(NamesStartingWith(m_local.path(), ".down.bin.korvit-"),
              (std::set<std::string>{live, locked, lookalike}));
    EXPECT_TRUE(std::filesystem::exists(m_local / other));
}

} // namespace
} // namespace korvit
