// The SFTP session against OpenSSH's sftp-server, reached two ways: through
// a local backend (the server over a socket pair that the network layer
// adopts), and through the SSH backend and a real sshd on 127.0.0.1 (the
// shared harness; its second instance re-keys every 64 KiB). Either way the
// session's socket pump, transfer thread, abort and close run for real.
// Oracles: the file system the server works on (the sshd runs on this
// machine), sha256sum, chmod semantics.
#include "sftp_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "network.h"
#include "scratch_store.h"
#include "sftp_local_backend.h"
#include "resetting_relay.h"
#include "returns_within.h"
#include "sftp_peer.h"
#include "ssh.h"
#include "ssh_test_client.h"
#include "sshd_harness_env.h"

namespace korvit::test {
namespace {

namespace fs = std::filesystem;

// Records what the session's listeners report; waits with time-outs.
struct Recorder
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> done;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::string> listing, entries;
    int listing_count = -1;
    int rekeys = 0;
    std::function<void(int)> on_done;

    void TransferDone(int success)
    {
        if (on_done) on_done(success);
        std::lock_guard lock(m);
        done.push_back(success);
        cv.notify_all();
    }
    void Progress(std::uint64_t total, std::uint64_t count)
    {
        std::lock_guard lock(m);
        progress.emplace_back(total, count);
        cv.notify_all();
    }
    void Listing(const SftpListing* l)
    {
        listing_count = l->count;
        for (int i = 0; i < l->count; ++i) listing.push_back(l->entries[i]->filename);
    }
    void Entry(const SftpName* e) { entries.push_back(e->filename); }
    void Event(const char* text)
    {
        std::lock_guard lock(m);
        if (std::string_view(text) == "Server initiated key re-exchange") ++rekeys;
    }
    int Rekeys()
    {
        std::lock_guard lock(m);
        return rekeys;
    }

    // Waits until n progress reports have come; false after the time-out.
    bool WaitProgress(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return progress.size() >= n; });
    }

    // Waits until n transfers have ended; false after the time-out.
    bool WaitDone(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(600))
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return done.size() >= n; });
    }
};

// Where the server runs: sftp-server over a socket pair, or behind the
// harness's sshd (password port, or the instance with "RekeyLimit 64K").
enum class Peer
{
    Local,
    Sshd,
    Rekey
};

std::string PeerName(Peer p)
{
    return p == Peer::Local ? "Local" : p == Peer::Sshd ? "Sshd" : "SshdRekey";
}

// The pid of the sftp-server (run by uid) that has path open, or -1.
pid_t ServerWithOpenFile(uid_t uid, const std::string& path)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (const dirent* e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st{};
        if (::stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != uid) continue;
        if (ReadFile("/proc/" + pid + "/comm") != "sftp-server\n") continue;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
            std::error_code ec2;
            if (fs::read_symlink(fd.path(), ec2) == path) found = std::stoi(pid);
        }
        if (found > 0) break;
    }
    ::closedir(proc);
    return found;
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SftpFixture : public ::testing::Test
{
protected:
    explicit SftpFixture(Peer p) : peer(p) {}

    void SetUp() override
    {
        if (FindSftpServer().empty()) GTEST_SKIP() << "no sftp-server (openssh-sftp-server) installed";
        net_startup();
        if (peer != Peer::Local) {
            // Before the session: the store resets the process-wide hooks.
            store = std::make_unique<ScratchStore>();
            no_agent = std::make_unique<NoAgent>();
        }
        sftp = std::make_unique<CSSHSftp>();
        if (peer == Peer::Local) {
            fs::create_directory(remote.path() + "/home");
            home = login = remote.path() + "/home";
            local_backend_setup() = LocalBackendSetup{home, {}, nullptr};
            sftp->UseBackend(&kLocalSftpBackend);
        } else {
            harness = Harness::Get();
            if (harness == nullptr) GTEST_SKIP() << "no sshd harness (needs root and openssh-server)";
            const passwd* pw = ::getpwnam(harness->env["KYT_SSHD_USER"].c_str());
            ASSERT_NE(pw, nullptr);
            uid = pw->pw_uid;
            gid = pw->pw_gid;
            login = fs::canonical(pw->pw_dir).string();
            // A fresh folder of the account's own per test, removed at the
            // end; short, as the session's log lines are cut at 200 characters.
            static int serial = 0;
            home = login + "/kyt-sftp-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
            fs::create_directory(home);
            Own(home);
            ssh_set_layer_factories(nullptr, nullptr); // the session installs its own
        }
        sftp->OnTransferDone.Add(new ListenerNode<void(int)>(&rec, &Recorder::TransferDone));
        sftp->OnProgress.Add(new ListenerNode<void(std::uint64_t, std::uint64_t)>(&rec, &Recorder::Progress));
        sftp->OnListing.Add(new ListenerNode<void(const SftpListing*)>(&rec, &Recorder::Listing));
        sftp->OnListEntry.Add(new ListenerNode<void(const SftpName*)>(&rec, &Recorder::Entry));
        sftp->OnEventLog.Add(new ListenerNode<void(const char*)>(&rec, &Recorder::Event));
        ASSERT_TRUE(sftp->Lcd(local.path().c_str()));
    }

    void TearDown() override
    {
        sftp.reset();
        if (peer != Peer::Local && !home.empty()) {
            std::error_code ec;
            fs::remove_all(home, ec);
            ssh_set_layer_factories(nullptr, nullptr);
        }
    }

    SshSessionSettings Settings() const
    {
        SshSessionSettings s;
        SshSessionSettings::SetText(s.HostName, peer == Peer::Local ? "localhost" : "127.0.0.1");
        EXPECT_TRUE(SshSessionSettings::SetPath(s.LogFileName, log.path() + "/sftp.log"));
        s.LogType = LGTYP_ASCII;
        s.LogFileClash = LGXF_OVR;
        if (peer != Peer::Local) {
            SshSessionSettings::SetText(s.UserName, harness->env["KYT_SSHD_USER"]);
            SshSessionSettings::SetText(s.Password, harness->env["KYT_SSHD_PASSWORD"]);
            s.PortNumber = harness->port(peer == Peer::Rekey ? "REKEY" : "PASSWORD");
            s.HostKeyPolicy = 1; // first contact stores the key
        }
        return s;
    }

    // Connects; over sshd the test's own folder becomes the remote folder.
    void Connect()
    {
        ASSERT_TRUE(sftp->Connect(Settings()));
        if (peer != Peer::Local) {
            ASSERT_TRUE(sftp->Cd(home.c_str()));
        }
    }
    std::string Log() const { return ReadFile(log.path() + "/sftp.log"); }
    bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
    static unsigned Mode(const std::string& path)
    {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffffffffu;
    }
    // Files the test made beside the server go to the server's account, so
    // that it may change, rename and write them.
    void Own(const std::string& path) const
    {
        if (peer == Peer::Local) return;
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    }
    // The server process, found once it has path open (sshd: by /proc).
    pid_t ServerPid(const std::string& open_path) const
    {
        if (peer == Peer::Local) return local_backend_server_pid();
        for (int i = 0; i < 300; ++i) {
            const pid_t pid = ServerWithOpenFile(uid, open_path);
            if (pid > 0) return pid;
            ::usleep(10000); // polling /proc: nothing to wait on
        }
        return -1;
    }

    Peer peer;
    TempDir remote, local, log;
    std::string home;  // the remote folder the test works in
    std::string login; // the folder the server starts in
    Harness* harness = nullptr;
    uid_t uid = 0;
    gid_t gid = 0;
    std::unique_ptr<ScratchStore> store;
    std::unique_ptr<NoAgent> no_agent;
    Recorder rec;
    std::unique_ptr<CSSHSftp> sftp;
};

// The behaviour set, run against every peer.
class SftpSession : public SftpFixture, public ::testing::WithParamInterface<Peer>
{
protected:
    SftpSession() : SftpFixture(GetParam()) {}
};

// The harness's sshd reached through a relay the test can break.
class SftpOverRelay : public SftpFixture
{
protected:
    SftpOverRelay() : SftpFixture(Peer::Sshd) {}
};

// What only the local backend can stage (a peer that is no SFTP server, a
// refused connection) and what needs no server.
class SftpLocal : public SftpFixture
{
protected:
    SftpLocal() : SftpFixture(Peer::Local) {}
};

TEST_P(SftpSession, PwdMkdirCdAndListing)
{
    // The server's start folder: the account's home folder (sshd), the
    // folder sftp-server was started in (local).
    ASSERT_TRUE(sftp->Connect(Settings()));
    char buffer[512];
    EXPECT_EQ(sftp->Pwd(buffer, sizeof buffer), static_cast<int>(login.size()));
    EXPECT_EQ(std::string(buffer), login);
    EXPECT_TRUE(Logged("SFTP: Remote working directory is " + login + "\n"));
    // A short buffer gets a terminated prefix; the answer is the full length.
    char small[5];
    EXPECT_EQ(sftp->Pwd(small, sizeof small), static_cast<int>(login.size()));
    EXPECT_EQ(std::string(small), login.substr(0, 4));
    if (peer != Peer::Local) {
        ASSERT_TRUE(sftp->Cd(home.c_str()));
    }

    // a/b/c level by level, relative to the remote folder.
    EXPECT_TRUE(sftp->Mkdir("a"));
    EXPECT_TRUE(sftp->Mkdir("a/b"));
    EXPECT_TRUE(sftp->Mkdir("a/b/c"));
    EXPECT_TRUE(fs::is_directory(home + "/a/b/c"));
    EXPECT_TRUE(Logged("SFTP: mkdir " + home + "/a/b/c: directory created\n"));
    EXPECT_FALSE(sftp->Mkdir("a"));
    EXPECT_TRUE(Logged("SFTP: mkdir " + home + "/a: failure\n"));

    EXPECT_TRUE(sftp->Cd("a/b"));
    EXPECT_TRUE(Logged("SFTP: Remote directory is now " + home + "/a/b\n"));
    EXPECT_EQ(sftp->Pwd(buffer, sizeof buffer), static_cast<int>((home + "/a/b").size()));
    EXPECT_FALSE(sftp->Cd("nowhere"));
    EXPECT_TRUE(Logged("SFTP: Directory " + home + "/a/b/nowhere: no such file or directory\n"));
    EXPECT_TRUE(sftp->Cd(".."));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(sftp->Pwd(buffer, sizeof buffer))), home + "/a");

    // Names sorted by unsigned bytes: upper case before lower, a prefix
    // first, and a UTF-8 letter (0xC3 0xA9) after every ASCII name.
    for (const char* name : {"b", "B", "ab", "a", "\xc3\xa9t\xc3\xa9", "a1"}) WriteFile(home + "/a/" + name, name);
    EXPECT_TRUE(sftp->Ls(nullptr));
    const std::vector<std::string> want = {".", "..", "B", "a", "a1", "ab", "b", "\xc3\xa9t\xc3\xa9"};
    EXPECT_EQ(rec.listing, want);
    EXPECT_EQ(rec.entries, want);
    EXPECT_EQ(rec.listing_count, static_cast<int>(want.size()));
    EXPECT_TRUE(Logged("SFTP: Listing directory " + home + "/a\n"));

    // A folder that cannot be opened is a failure, not an empty listing;
    // the log tells why.
    rec.listing.clear();
    EXPECT_FALSE(sftp->Ls("missing"));
    EXPECT_TRUE(rec.listing.empty());
    EXPECT_TRUE(Logged("SFTP: Unable to open missing: no such file or directory\n"));
}

TEST_P(SftpSession, RemoveRenameAndMoveIntoAFolder)
{
    Connect();
    WriteFile(home + "/f.dat", "data");
    fs::create_directory(home + "/sub");
    Own(home + "/f.dat");
    Own(home + "/sub");
    EXPECT_TRUE(sftp->Mv("f.dat", "g.dat"));
    EXPECT_TRUE(Logged("SFTP: " + home + "/f.dat -> " + home + "/g.dat\n")) << Log();
    // Onto an existing folder: the file moves into it.
    EXPECT_TRUE(sftp->Mv("g.dat", "sub"));
    EXPECT_TRUE(Logged("SFTP: (destination " + home + "/sub is a directory)\n"));
    EXPECT_EQ(ReadFile(home + "/sub/g.dat"), "data");
    EXPECT_FALSE(sftp->Mv("absent", "other"));
    EXPECT_TRUE(Logged("SFTP: mv " + home + "/absent " + home + "/other: no such file or directory\n"));

    EXPECT_FALSE(sftp->Rmdir("sub"));
    EXPECT_TRUE(Logged("SFTP: rmdir " + home + "/sub: failure\n"));
    EXPECT_TRUE(sftp->Rm("sub/g.dat"));
    EXPECT_TRUE(Logged("SFTP: rm " + home + "/sub/g.dat: file removed\n"));
    EXPECT_TRUE(sftp->Rmdir("sub"));
    EXPECT_TRUE(Logged("SFTP: rmdir " + home + "/sub: directory removed\n"));
    EXPECT_FALSE(fs::exists(home + "/sub"));
    EXPECT_FALSE(sftp->Rm("sub/g.dat"));
}

TEST_P(SftpSession, ChmodModeTable)
{
    Connect();
    // Expected modes worked out by hand from chmod's who/operator/permission
    // rules; the oracle is the mode stat(2) reads back from the file.
    const struct
    {
        unsigned before;
        const char* mode;
        bool ok;
        unsigned after;
        const char* error; // part of the log line when refused
    } cases[] = {
        {0644, "u+x", true, 0744, nullptr},
        {0600, "644", true, 0644, nullptr},
        {0600, "0755", true, 0755, nullptr},
        {0644, "8", false, 0644, "numeric file modes should contain digits 0-7 only"},
        {0644, "64a", false, 0644, "numeric file modes should contain digits 0-7 only"},
        {0755, "u+s", true, 04755, nullptr},
        {0755, "g+s", true, 02755, nullptr},
        {0755, "ug+s", false, 0755, "set[ug]id bit should be used with exactly one of u or g only"},
        {0755, "+t", true, 01755, nullptr},
        {0755, "+x", false, 0755, "contains no user/group/other specifier and permissions other than 't'"},
        {0644, "go-r", true, 0600, nullptr},
        {0755, "a=rw", true, 0666, nullptr},
        {0666, "g-w,o-w", true, 0644, nullptr},
        {04755, "u=rx", true, 0555, nullptr},
        {0644, "o=", false, 0644, "file mode 'o=' is incomplete"},
        {0644, "u", false, 0644, "file mode 'u' is incomplete"},
        {0644, "u+x,", false, 0644, "file mode '' is incomplete"},
        {0644, "k+x", false, 0644, "contains unrecognised user/group/other specifier 'k'"},
        {0644, "u+z", false, 0644, "contains unrecognised permission specifier 'z'"},
    };
    const std::string file = home + "/m.txt";
    WriteFile(file, "x");
    Own(file);
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        EXPECT_EQ(sftp->Chmod("m.txt", c.mode), c.ok) << c.mode;
        EXPECT_EQ(Mode(file), c.after) << c.mode;
        if (c.error) {
            EXPECT_NE(Log().find(c.error), std::string::npos) << c.mode;
        }
    }
    EXPECT_TRUE(Logged("SFTP: " + file + ": 0644 -> 0744\n"));
    EXPECT_FALSE(sftp->Chmod("absent", "644"));
    EXPECT_TRUE(Logged("SFTP: get attrs for " + home + "/absent: no such file or directory\n"));
}

class SftpTransfer : public SftpFixture, public ::testing::WithParamInterface<std::tuple<Peer, bool>>
{
protected:
    SftpTransfer() : SftpFixture(std::get<0>(GetParam())) {}
};

// Put of 10 MB and Get back, on the caller's thread and on the transfer
// thread. The second sshd re-keys every 64 KiB the server sends or receives
// (a download re-keys every packet or two there), so each transfer crosses
// many re-exchanges started by the server.
TEST_P(SftpTransfer, TenMegabytesRoundTrip)
{
    const bool on_thread = std::get<1>(GetParam());
    Connect();
    const int rekeys_at_start = rec.Rekeys();
    sftp->Synchronous = on_thread ? 0 : 1;
    const std::size_t size = 10 * 1024 * 1024 + 123;
    WriteRandomFile(local / "big.bin", size, 2026);
    const std::string sha = Sha256File(local / "big.bin");

    // Empty remote name: the local file's name in the remote folder. On the
    // thread, Put answers at once and the report tells the end.
    EXPECT_TRUE(sftp->Put("big.bin", "", false));
    ASSERT_TRUE(rec.WaitDone(1));
    EXPECT_FALSE(sftp->IsBusy()); // cleared before the report
    EXPECT_EQ(rec.done.back(), 1);
    EXPECT_EQ(Sha256File(home + "/big.bin"), sha);
    EXPECT_TRUE(Logged("SFTP: local:" + local / "big.bin" + " => remote:" + home + "/big.bin\n"));
    {
        std::lock_guard lock(rec.m);
        ASSERT_FALSE(rec.progress.empty());
        EXPECT_EQ(rec.progress.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
    }
    const int rekeys_after_put = rec.Rekeys();

    // Empty local name: the remote name in the local folder.
    fs::create_directory(local / "in");
    ASSERT_TRUE(sftp->Lcd("in"));
    EXPECT_TRUE(sftp->Get((home + "/big.bin").c_str(), "", false));
    ASSERT_TRUE(rec.WaitDone(2));
    EXPECT_EQ(rec.done, (std::vector<int>{1, 1}));
    EXPECT_EQ(Sha256File(local / "in/big.bin"), sha);
    EXPECT_EQ(NamesIn(local / "in"), std::vector<std::string>{"big.bin"}) << "a temporary was left";
    if (peer == Peer::Rekey) {
        EXPECT_GT(rekeys_after_put, rekeys_at_start);
        EXPECT_GT(rec.Rekeys(), rekeys_after_put);
    }
    EXPECT_TRUE(sftp->Close());
}

INSTANTIATE_TEST_SUITE_P(Peers, SftpTransfer,
                         ::testing::Combine(::testing::Values(Peer::Local, Peer::Rekey), ::testing::Bool()),
                         [](const auto& param_info) {
                             return PeerName(std::get<0>(param_info.param)) +
                                    (std::get<1>(param_info.param) ? "Thread" : "Caller");
                         });

TEST_P(SftpSession, FailedTransfersReportTheirCause)
{
    Connect();
    EXPECT_FALSE(sftp->Get("absent.dat", "", false));
    EXPECT_TRUE(Logged("SFTP: " + home + "/absent.dat: no such file or directory\n"));
    EXPECT_FALSE(sftp->Put("absent.dat", "", false));
    EXPECT_TRUE(Logged("SFTP: local: unable to open " + local / "absent.dat" + "\n"));
    // Resuming into a local file that does not exist.
    WriteFile(home + "/r.dat", "remote");
    Own(home + "/r.dat");
    EXPECT_FALSE(sftp->Get("r.dat", "nofile", true));
    EXPECT_TRUE(Logged("SFTP: local: unable to open " + local / "nofile" + "\n"));
    EXPECT_EQ(rec.done, (std::vector<int>{0, 0, 0}));
    // A path longer than the request field is refused, not cut.
    EXPECT_FALSE(sftp->Get(std::string(300, 'x').c_str(), "", false));
    EXPECT_EQ(rec.done.size(), 3u);
    EXPECT_FALSE(sftp->IsBusy());
}

// reget from a half local file and reput onto a third of the remote file;
// several windows of requests remain in each.
TEST_P(SftpSession, ResumeFromPartFiles)
{
    Connect();
    const std::size_t size = 3 * 1024 * 1024 + 11;
    WriteRandomFile(local / "whole.bin", size, 2027);
    const std::string sha = Sha256File(local / "whole.bin");
    const std::string data = ReadFile(local / "whole.bin");
    WriteFile(home + "/whole.bin", data);
    Own(home + "/whole.bin");

    WriteFile(local / "half.bin", data.substr(0, size / 2));
    EXPECT_TRUE(sftp->Get("whole.bin", "half.bin", true));
    EXPECT_EQ(Sha256File(local / "half.bin"), sha);
    EXPECT_TRUE(Logged("SFTP: reget: restarting at file position " + std::to_string(size / 2) + "\n"));
    {
        std::lock_guard lock(rec.m);
        ASSERT_FALSE(rec.progress.empty());
        EXPECT_EQ(rec.progress.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
    }

    WriteFile(home + "/third.bin", data.substr(0, size / 3));
    Own(home + "/third.bin");
    EXPECT_TRUE(sftp->Put((local / "whole.bin").c_str(), "third.bin", true));
    EXPECT_EQ(Sha256File(home + "/third.bin"), sha);
    EXPECT_TRUE(Logged("SFTP: reput: restarting at file position " + std::to_string(size / 3) + "\n"));
    EXPECT_EQ(rec.done, (std::vector<int>{1, 1}));
}

// Waits (up to 30 s) until a file whose name holds name is created in
// folder (a download's temporary holds its target's name).
bool WaitForCreation(const std::string& folder, const std::string& name)
{
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    const int wd = ::inotify_add_watch(fd, folder.c_str(), IN_CREATE);
    bool seen = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().find(name) != std::string::npos) seen = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen && wd >= 0 && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                if (ev->len && std::string_view(ev->name).find(name) != std::string_view::npos) seen = true;
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }
    ::close(fd);
    return seen;
}


// A remote file whose transfer outlasts any delay of the test's own thread:
// a few seconds even at local memory speed.
constexpr std::uintmax_t kSlowToTransfer = std::uintmax_t{4} << 30;

void WriteSparseFile(const std::string& path, std::uintmax_t size)
{
    WriteFile(path, "");
    fs::resize_file(path, size);
}

TEST_P(SftpSession, CloseDuringATransferAbortsIt)
{
    Connect();
    sftp->Synchronous = 0;
    // Large enough that the transfer is still running when the test acts,
    // however late it gets to act on a busy machine; sparse, so it costs
    // no disk.
    WriteSparseFile(home + "/big.bin", kSlowToTransfer);
    std::atomic<pid_t> stopped{-1};
    // Once the transfer has ended, the stopped server may go on (and answer
    // the end of file of Close).
    rec.on_done = [&stopped](int) {
        if (stopped > 0) ::kill(stopped, SIGCONT);
    };
    ASSERT_TRUE(sftp->Get("big.bin", "copy.bin", false));
    // A second transfer while one runs is refused at once.
    EXPECT_FALSE(sftp->Get("big.bin", "other.bin", false));
    EXPECT_FALSE(sftp->GetNow());
    // The local file is made right after the remote one opened: stop the
    // server there, so the transfer waits for answers that do not come.
    ASSERT_TRUE(WaitForCreation(local.path(), "copy.bin"));
    const pid_t pid = ServerPid(home + "/big.bin");
    ASSERT_GT(pid, 0);
    stopped = pid;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_TRUE(sftp->Close());
    ASSERT_TRUE(rec.WaitDone(1));
    EXPECT_EQ(rec.done, std::vector<int>{0});
    EXPECT_TRUE(Logged("\nSFTP: Transfer aborted:" + home + "/big.bin\n")) << Log();
    EXPECT_TRUE(Logged("SFTP: Can't transfer file:big.bin (busy)\n"));
    EXPECT_FALSE(sftp->IsBusy());
    // Closed: the session log went with the connection, commands just fail.
    char buffer[64];
    EXPECT_EQ(sftp->Pwd(buffer, sizeof buffer), 0);
    EXPECT_FALSE(sftp->Close());
}

// A server that stops answering in the middle of a download (stopped, not
// gone: the connection stays open) fails the transfer once the stall time
// has passed without a byte, with a fatal error for the caller's next call.
TEST_P(SftpSession, AStalledServerFailsTheTransferAfterTheStallTime)
{
    Connect();
    sftp->Synchronous = 0;
    sftp->StallTimeout = 1;
    WriteSparseFile(home + "/big.bin", kSlowToTransfer);
    std::atomic<pid_t> stopped{-1};
    rec.on_done = [&stopped](int) {
        if (stopped > 0) ::kill(stopped, SIGCONT);
    };
    ASSERT_TRUE(sftp->Get("big.bin", "copy.bin", false));
    ASSERT_TRUE(WaitForCreation(local.path(), "copy.bin"));
    const pid_t pid = ServerPid(home + "/big.bin");
    ASSERT_GT(pid, 0);
    stopped = pid;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // One second of stall time; the minute is only a guard against a hang.
    ASSERT_TRUE(rec.WaitDone(1, std::chrono::seconds(60))) << "the stalled transfer never gave up";
    EXPECT_EQ(rec.done, std::vector<int>{0});
    EXPECT_TRUE(Logged("SFTP: the server sent nothing for 1 s; the transfer gave up\n")) << Log();
    std::string thrown;
    try {
        char buffer[64];
        (void)sftp->Pwd(buffer, sizeof buffer);
    } catch (CSSHException* e) {
        thrown = e->Text;
        e->Delete();
    }
    EXPECT_EQ(thrown, "SFTP: the server sent nothing for 1 s; the transfer gave up");
    (void)sftp->Close();
}

// A download that fails once bytes have arrived (the server stalls, dies, or
// the session is closed under it) leaves the local target as it was: absent,
// or with its earlier content, and no partial file beside it.
TEST_P(SftpSession, AFailedDownloadLeavesTheTargetAsItWas)
{
    enum class Failure
    {
        Stalled,
        ServerKilled,
        Closed
    };
    const struct
    {
        const char* name;
        Failure failure;
        const char* earlier; // the target's content before, or null: none
    } cases[] = {
        {"stalled, new target", Failure::Stalled, nullptr},
        {"stalled, earlier target", Failure::Stalled, "earlier copy\n"},
        {"server killed, earlier target", Failure::ServerKilled, "earlier copy\n"},
        {"closed, new target", Failure::Closed, nullptr},
        {"closed, earlier target", Failure::Closed, "earlier copy\n"},
    };
    WriteSparseFile(home + "/big.bin", kSlowToTransfer);
    std::atomic<pid_t> stopped{-1};
    rec.on_done = [&stopped](int) {
        if (stopped > 0) ::kill(stopped, SIGCONT);
    };
    std::size_t transfers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = local / "copy.bin";
        if (c.earlier) WriteFile(target, c.earlier);
        Connect();
        sftp->Synchronous = 0;
        sftp->StallTimeout = c.failure == Failure::Stalled ? 1 : 120;
        std::size_t reports = 0;
        {
            std::lock_guard lock(rec.m);
            reports = rec.progress.size();
        }
        ASSERT_TRUE(sftp->Get("big.bin", "copy.bin", false));
        ++transfers;
        // Bytes have been written once the first progress report comes.
        ASSERT_TRUE(rec.WaitProgress(reports + 1));
        const pid_t pid = ServerPid(home + "/big.bin");
        ASSERT_GT(pid, 0);
        if (c.failure == Failure::ServerKilled) {
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        } else {
            stopped = pid;
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        }
        if (c.failure == Failure::Closed) {
            EXPECT_TRUE(sftp->Close());
        }
        ASSERT_TRUE(rec.WaitDone(transfers, std::chrono::seconds(60)));
        EXPECT_EQ(rec.done.back(), 0);
        stopped = -1;
        // A stall's or a lost server's error waits for the next call.
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0)
                    sftp->ThrowPendingError();
                else
                    (void)sftp->Close();
            } catch (CSSHException* e) {
                e->Delete();
            }
        }
        const std::vector<std::string> left = NamesIn(local.path());
        if (c.earlier) {
            EXPECT_EQ(left, std::vector<std::string>{"copy.bin"});
            // Compared whole but not printed: a partial download is gigabytes.
            EXPECT_EQ(fs::file_size(target), std::strlen(c.earlier));
            EXPECT_TRUE(ReadFile(target) == c.earlier);
        } else {
            EXPECT_TRUE(left.empty()) << left.front();
        }
        fs::remove(target);
    }
}

TEST_P(SftpSession, ALostServerFailsTheTransferWithoutHanging)
{
    Connect();
    sftp->Synchronous = 0;
    WriteSparseFile(home + "/big.bin", kSlowToTransfer);
    ASSERT_TRUE(sftp->Get("big.bin", "copy.bin", false));
    ASSERT_TRUE(WaitForCreation(local.path(), "copy.bin"));
    const pid_t pid = ServerPid(home + "/big.bin");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(rec.WaitDone(1));
    EXPECT_EQ(rec.done, std::vector<int>{0});
    EXPECT_TRUE(Logged("SFTP: error while reading: ")) << Log();
    // Later commands fail plainly; Close ends the session.
    EXPECT_FALSE(sftp->Mkdir("x"));
    EXPECT_TRUE(sftp->Close());
}

// A connection that breaks under a transfer fails it with the network error,
// on the caller's thread as on the transfer thread, and the session closes
// and is destroyed at once afterwards. The waits after the break are bounded
// here, so a hang fails this test plainly rather than the run's time-out.
TEST_F(SftpOverRelay, AConnectionResetFailsTheTransferWithTheNetworkError)
{
    for (const bool on_thread : {false, true}) {
        SCOPED_TRACE(on_thread ? "transfer thread" : "caller's thread");
        ResettingRelay relay(harness->port("PASSWORD"));
        SshSessionSettings s = Settings();
        s.PortNumber = relay.port();
        sftp = std::make_unique<CSSHSftp>();
        // Shared with the close below, which may outlive this frame if it hangs.
        auto done = std::make_shared<Recorder>();
        sftp->OnTransferDone.Add(new ListenerNode<void(int)>(done.get(), &Recorder::TransferDone));
        ASSERT_TRUE(sftp->Lcd(local.path().c_str()));
        ASSERT_TRUE(sftp->Connect(s));
        ASSERT_TRUE(sftp->Cd(home.c_str()));
        WriteRandomFile(home + "/big.bin", 64 * 1024 * 1024, 8);
        Own(home + "/big.bin");
        (void)::unlink((local / "copy.bin").c_str());
        sftp->Synchronous = on_thread ? 0 : 1;
        auto breaker = std::async(std::launch::async, [&] {
            const bool seen = WaitForCreation(local.path(), "copy.bin");
            relay.Reset();
            return seen;
        });
        std::string thrown;
        try {
            const bool started = sftp->Get("big.bin", "copy.bin", false);
            EXPECT_EQ(started, on_thread);
        } catch (CSSHException* e) {
            thrown = e->Text;
            e->Delete();
        }
        ASSERT_TRUE(breaker.get());
        // The reset ends the transfer at once; a minute is only a hang guard.
        ASSERT_TRUE(done->WaitDone(1, std::chrono::seconds(60))) << "the transfer did not end after the reset";
        EXPECT_EQ(done->done, std::vector<int>{0});
        EXPECT_FALSE(sftp->IsBusy());
        if (on_thread) {
            // The error waits for the caller's next call.
            try {
                char buffer[64];
                (void)sftp->Pwd(buffer, sizeof buffer);
            } catch (CSSHException* e) {
                thrown = e->Text;
                e->Delete();
            }
        }
        EXPECT_EQ(thrown, "Network error: Connection reset by peer");
        // Close and destruction return promptly; ten seconds is a hang
        // guard, not a measure of speed.
        const bool returned = ReturnsWithin(std::chrono::seconds(10), [session = std::move(sftp), done]() mutable {
            (void)session->Close();
            session.reset();
        });
        ASSERT_TRUE(returned) << "Close() or the destructor hung after the connection reset";
    }
}

// Start-up against ports that are not SSH servers: each fails within the
// set-up time limit of the settings, with a message that says why.
TEST_F(SftpLocal, NonSshPortsFailWithinTheSetUpLimit)
{
    const struct
    {
        const char* name;
        std::string greeting; // sent on accepting
        bool close_after;     // then the peer closes
        const char* text;     // the start of the error
    } cases[] = {
        {"silent server", "", false, "SFTP: ssh_init: connection set-up took longer than 1 s"},
        {"binary protocol", std::string("\x4a\0\0\0\x0a" "5.7\0", 10), false,
         "Server did not identify as SSH (byte 0x00"},
        {"endless text", std::string(64 * 1024, 'x'), false,
         "Server did not identify as SSH (a line of more than 8192 bytes"},
        {"web server", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true,
         "SFTP: ssh_init: error during SSH connection setup: the server closed the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        auto server_side = std::async(std::launch::async, [&] {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            if (!c.greeting.empty()) (void)::write(fd, c.greeting.data(), c.greeting.size());
            if (!c.close_after) {
                // Holds the connection until the client gives up.
                char sink[4096];
                while (::read(fd, sink, sizeof sink) > 0) {
                }
            }
            ::close(fd);
        });
        CSSHSftp session; // the SSH backend
        SshSessionSettings s;
        SshSessionSettings::SetText(s.HostName, "127.0.0.1");
        SshSessionSettings::SetText(s.UserName, "nobody");
        s.PortNumber = ntohs(a.sin_port);
        s.ConnectTimeout = 1;
        s.LogType = 0;
        std::string text;
        try {
            (void)session.Connect(s);
        } catch (CSSHException* e) {
            text = e->Text;
            e->Delete();
        }
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        (void)session.Close();
        server_side.get();
        ::close(listener);
    }
}

TEST_F(SftpLocal, ConnectFailures)
{
    // Not an SFTP server: cat sends our INIT back, which is no VERSION.
    local_backend_setup().program = "/bin/cat";
    struct Events
    {
        std::vector<std::string> lines;
        void Line(const char* text) { lines.emplace_back(text); }
    } events;
    sftp->OnEventLog.Add(new ListenerNode<void(const char*)>(&events, &Events::Line));
    EXPECT_FALSE(sftp->Connect(Settings()));
    EXPECT_EQ(events.lines, std::vector<std::string>{"did not receive FXP_VERSION"});
    EXPECT_FALSE(sftp->Mkdir("x"));

    // The connection cannot be made at all: a fatal error on the caller's thread.
    local_backend_setup().program.clear();
    local_backend_setup().refuse = "Network error: Connection refused";
    try {
        (void)sftp->Connect(Settings());
        ADD_FAILURE() << "nothing thrown";
    } catch (CSSHException* e) {
        std::unique_ptr<CSSHException, void (*)(CSSHException*)> held(e, [](CSSHException* x) { x->Delete(); });
        EXPECT_STREQ(e->Text, "SFTP: ssh_init: Network error: Connection refused");
    }
    // The session is usable again afterwards.
    local_backend_setup().refuse = nullptr;
    Connect();
    char buffer[512];
    EXPECT_GT(sftp->Pwd(buffer, sizeof buffer), 0);
}

// Requests made together reach the connection together: a transfer's first
// 64 requests are made before any answer is awaited, so they must go out in a
// few large sends rather than one send per request (which, over SSH, costs
// a data message per request and another for the tail of each write).
TEST_F(SftpLocal, TransfersHandRequestsMadeTogetherToTheConnectionTogether)
{
    Connect();
    const std::size_t size = 4 * 1024 * 1024; // 128 requests of 32 KiB
    WriteRandomFile(local / "up.bin", size, 46);
    const std::string sha = Sha256File(local / "up.bin");
    const auto largest = [](const std::vector<std::size_t>& sends) {
        return sends.empty() ? std::size_t{0} : *std::max_element(sends.begin(), sends.end());
    };

    (void)local_backend_take_sends();
    ASSERT_TRUE(sftp->Put("up.bin", "", false));
    const std::vector<std::size_t> put = local_backend_take_sends();
    EXPECT_EQ(Sha256File(home + "/up.bin"), sha);
    EXPECT_GE(largest(put), 4 * kSftpBlock);
    // After the first window each answer makes room for one more write, so
    // at worst one send per write from there on: 64 + the first few.
    EXPECT_LT(put.size(), size / kSftpBlock) << "one send per WRITE request";

    ASSERT_TRUE(sftp->Get("up.bin", "down.bin", false));
    const std::vector<std::size_t> get = local_backend_take_sends();
    EXPECT_EQ(Sha256File(local / "down.bin"), sha);
    // A READ request is about 30 bytes: 64 of them in one send are over 1000,
    // while each request sent alone stays far below.
    EXPECT_GE(largest(get), 1000u);
    EXPECT_TRUE(sftp->Close());
}

TEST_F(SftpLocal, LocalFolder)
{
    char buffer[512];
    EXPECT_EQ(sftp->Lpwd(buffer, sizeof buffer), static_cast<int>(local.path().size() + 1));
    EXPECT_EQ(std::string(buffer), local.path() + "/");
    fs::create_directory(local / "d\\e"); // a backslash is an ordinary character
    EXPECT_TRUE(sftp->Lcd("d\\e"));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(sftp->Lpwd(buffer, sizeof buffer))),
              local / "d\\e" + "/");
    EXPECT_TRUE(sftp->Lcd(".."));
    EXPECT_FALSE(sftp->Lcd("absent"));
    WriteFile(local / "plain", "");
    EXPECT_FALSE(sftp->Lcd("plain"));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(sftp->Lpwd(buffer, sizeof buffer))), local.path() + "/");
}

INSTANTIATE_TEST_SUITE_P(Peers, SftpSession, ::testing::Values(Peer::Local, Peer::Sshd),
                         [](const auto& param_info) { return PeerName(param_info.param); });

} // namespace
} // namespace korvit::test
