// Put and get throughput of the SFTP session beside OpenSSH's own sftp
// client on the same server program and file, two ways:
//  - both over a local pipe to sftp-server (ours through the local backend,
//    OpenSSH's as sftp -D), 64 MB: the SFTP layers alone;
//  - both over SSH to the sshd harness on 127.0.0.1 (both log in with the
//    harness's RSA key, ours through an ssh-agent; the same cipher and MAC,
//    the same server program), 100 MB: SFTP plus the SSH transport. Each
//    round connects and logs in on both sides; the paired rows also time
//    OpenSSH's connect and login alone, and give both sides' rates without
//    it (*_transfer_MBps). The "Password" rows log ours
//    in with a password instead, which costs the server a password hash.
//  - both through the harness's re-keying server (RekeyLimit 64K), 10 MB
//    down: kex_per_round counts the key exchanges the server ran per round.
// OpenSSH also runs with a 4 KiB x 4 window ("SameWindow"), so protocol
// pipelining and implementation cost can be told apart. Bytes per second
// are reported per run. The SSH rows need the harness (root and
// openssh-server, or KYT_SSHD_ENV), else they are skipped.
#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "network.h"
#include "sftp_session.h"
#include "ssh.h"
#include "../tests/scratch_store.h"
#include "../tests/sftp_local_backend.h"
#include "../tests/sftp_peer.h"
#include "../tests/ssh_test_client.h"
#include "../tests/sshd_harness_env.h"

namespace {

using namespace korvit;
using namespace korvit::test;

constexpr std::size_t kFileSize = 64 * 1024 * 1024;

struct Setup
{
    TempDir dir;
    std::string src, remote, back;
    Setup()
    {
        src = dir / "src.bin";
        remote = dir / "remote.bin";
        back = dir / "back.bin";
        WriteRandomFile(src, kFileSize, 42);
        net_startup();
        local_backend_setup() = LocalBackendSetup{dir.path(), {}, nullptr};
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void Korvit(benchmark::State& state, bool put)
{
    Setup& s = Shared();
    if (FindSftpServer().empty()) {
        state.SkipWithError("no sftp-server");
        return;
    }
    CSSHSftp sftp;
    sftp.UseBackend(&kLocalSftpBackend);
    SshSessionSettings settings;
    SshSessionSettings::SetText(settings.HostName, "localhost");
    if (!sftp.Connect(settings)) {
        state.SkipWithError("connect failed");
        return;
    }
    if (!put && !sftp.Put(s.src.c_str(), s.remote.c_str(), false)) state.SkipWithError("put failed");
    for (auto _ : state) {
        const bool ok = put ? sftp.Put(s.src.c_str(), s.remote.c_str(), false)
                            : sftp.Get(s.remote.c_str(), s.back.c_str(), false);
        if (!ok) state.SkipWithError("transfer failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    (void)sftp.Close();
}

void OpenSsh(benchmark::State& state, bool put, const char* options)
{
    Setup& s = Shared();
    const std::string server = FindSftpServer();
    if (server.empty()) {
        state.SkipWithError("no sftp-server");
        return;
    }
    const std::string batch = s.dir / "batch";
    WriteFile(batch, put ? "put " + s.src + " " + s.remote + "\n" : "get " + s.remote + " " + s.back + "\n");
    if (!put) std::filesystem::copy_file(s.src, s.remote, std::filesystem::copy_options::overwrite_existing);
    const std::string command = "sftp -q " + std::string(options) + " -b " + batch + " -D " + server + " >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sftp failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// --- over SSH ---------------------------------------------------------------

// CPU seconds (user + system) of this process (who = RUSAGE_SELF: our
// client) or of its finished children (RUSAGE_CHILDREN: OpenSSH's sftp and
// the ssh it runs). On a shared machine this is steadier than the wall
// clock, which other people's work stretches.
double CpuSeconds(int who)
{
    rusage u{};
    (void)::getrusage(who, &u);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The client's CPU per 100 MB moved (connect and login included) and the
// load average the figures were taken under.
void ReportCpu(benchmark::State& state, double cpu_seconds, std::size_t file_size)
{
    const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(file_size) / (1024.0 * 1024.0);
    if (megabytes > 0) state.counters["client_cpu_s_per_100MB"] = cpu_seconds * 100.0 / megabytes;
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

constexpr std::size_t kSshFileSize = 100 * 1024 * 1024;
// Through the harness's re-keying server (RekeyLimit 64K) a smaller file:
// the point there is how many re-exchanges a transfer causes.
constexpr std::size_t kRekeyFileSize = 10 * 1024 * 1024;

struct SshSetup
{
    Harness* harness = nullptr;
    std::unique_ptr<ScratchStore> store; // before any session: it resets the hooks
    std::unique_ptr<NoAgent> no_agent;
    TempDir dir;
    std::string src, back, remote_dir, remote, user;
    uid_t uid = 0;
    gid_t gid = 0;
    std::size_t size;
    explicit SshSetup(std::size_t bytes) : size(bytes)
    {
        harness = Harness::Get();
        if (harness == nullptr) return;
        store = std::make_unique<ScratchStore>();
        no_agent = std::make_unique<NoAgent>();
        net_startup();
        user = harness->env["KYT_SSHD_USER"];
        const passwd* pw = ::getpwnam(user.c_str());
        if (pw == nullptr) {
            harness = nullptr;
            return;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        src = dir / "src.bin";
        back = dir / "back.bin";
        WriteRandomFile(src, size, 43);
        remote_dir = std::filesystem::canonical(pw->pw_dir).string() + "/kyt-bench-" + std::to_string(::getpid()) +
                     "-" + std::to_string(bytes);
        std::filesystem::create_directory(remote_dir);
        (void)::chown(remote_dir.c_str(), uid, gid);
        remote = remote_dir + "/remote.bin";
    }
    ~SshSetup()
    {
        std::error_code ec;
        if (!remote_dir.empty()) std::filesystem::remove_all(remote_dir, ec);
    }
    // The remote file as the server's account owns it, for gets and for
    // puts that overwrite it.
    void PlaceRemote() const
    {
        std::filesystem::copy_file(src, remote, std::filesystem::copy_options::overwrite_existing);
        (void)::chown(remote.c_str(), uid, gid);
    }
};

SshSetup& SharedSsh(std::size_t size)
{
    static SshSetup big(kSshFileSize);
    if (size == kSshFileSize) return big;
    static SshSetup small(kRekeyFileSize);
    return small;
}

// Key re-exchanges the server went through while a benchmark ran: sshd logs
// one "SSH2_MSG_KEXINIT sent" per exchange (the first of each connection
// included), the same count for either client.
class RekeyCounter
{
public:
    explicit RekeyCounter(const SshSetup& s)
        : m_log(s.harness->env["KYT_SSHD_HOSTKEY_DIR"] + "/sshd_rekey.log"), m_start(Count())
    {
    }
    void Report(benchmark::State& state) const
    {
        const double rounds = static_cast<double>(state.iterations());
        if (rounds > 0) state.counters["kex_per_round"] = static_cast<double>(Count() - m_start) / rounds;
    }

private:
    long Count() const
    {
        std::FILE* f = std::fopen(m_log.c_str(), "r");
        if (f == nullptr) return 0;
        long n = 0;
        char line[4096];
        while (std::fgets(line, sizeof line, f))
            if (std::strstr(line, "SSH2_MSG_KEXINIT sent")) ++n;
        std::fclose(f);
        return n;
    }
    std::string m_log;
    long m_start;
};

// How our client logs in: with the RSA key OpenSSH's client uses (held by
// an ssh-agent of the benchmark's own), or with the account's password.
enum class Login
{
    Key,
    Password
};

// Our client's side of a run: its settings and, for a key login, the agent.
struct KorvitClient
{
    SshSessionSettings settings;
    std::unique_ptr<TestAgent> agent;
    std::string error; // set when the client cannot run

    KorvitClient(const SshSetup& s, const char* port, Login login)
    {
        ssh_set_layer_factories(nullptr, nullptr); // the session installs its own
        SshSessionSettings::SetText(settings.HostName, "127.0.0.1");
        SshSessionSettings::SetText(settings.UserName, s.user);
        if (login == Login::Key) {
            try {
                agent = std::make_unique<TestAgent>();
                agent->add(s.harness->env["KYT_SSHD_KEY_RSA"]);
            } catch (const std::exception& e) {
                error = e.what();
            }
        } else {
            SshSessionSettings::SetText(settings.Password, s.harness->env["KYT_SSHD_PASSWORD"]);
        }
        settings.PortNumber = s.harness->port(port);
        settings.HostKeyPolicy = 1;
    }

    // One round: connect and log in, move the file, close. Adds the connect
    // time to *connect_seconds; "" or what failed.
    std::string Round(const SshSetup& s, bool put, double* connect_seconds) const
    {
        CSSHSftp sftp;
        const auto start = std::chrono::steady_clock::now();
        if (!sftp.Connect(settings)) return "connect failed";
        *connect_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool ok = put ? sftp.Put(s.src.c_str(), s.remote.c_str(), false)
                            : sftp.Get(s.remote.c_str(), s.back.c_str(), false);
        (void)sftp.Close();
        return ok ? "" : "transfer failed";
    }
};

void KorvitSsh(benchmark::State& state, bool put, const char* port = "PUBKEY", Login login = Login::Key)
{
    SshSetup& s = SharedSsh(std::string_view(port) == "REKEY" ? kRekeyFileSize : kSshFileSize);
    if (s.harness == nullptr) {
        state.SkipWithError("no sshd harness (needs root and openssh-server, or KYT_SSHD_ENV)");
        return;
    }
    s.PlaceRemote();
    const KorvitClient client(s, port, login);
    if (!client.error.empty()) {
        state.SkipWithError(client.error.c_str());
        return;
    }
    RekeyCounter rekeys(s);
    double connect_seconds = 0;
    const double cpu_start = CpuSeconds(RUSAGE_SELF);
    // Each round connects and logs in, as OpenSSH's client does in its round.
    for (auto _ : state) {
        const std::string error = client.Round(s, put, &connect_seconds);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    ReportCpu(state, CpuSeconds(RUSAGE_SELF) - cpu_start, s.size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
    state.counters["connect_s"] = connect_seconds / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    rekeys.Report(state);
}

// OpenSSH's sftp command for one round (batch: the file of commands).
std::string OpenSshCommand(const SshSetup& s, const std::string& batch, const char* options, const char* port)
{
    // The harness offers only the algorithms our client has; OpenSSH needs
    // them named. -s runs the same server program our client's fallback
    // command runs (the harness has no sftp subsystem).
    return "sftp -q -F /dev/null -b " + batch + " -P " + std::to_string(s.harness->port(port)) + " -i " +
           s.harness->env["KYT_SSHD_KEY_RSA"] +
           " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
           " -o KexAlgorithms=diffie-hellman-group-exchange-sha1 -o HostKeyAlgorithms=ssh-rsa"
           " -o PubkeyAcceptedAlgorithms=ssh-rsa -o Ciphers=aes256-cbc -o MACs=hmac-sha1 -o Compression=no -s " +
           FindSftpServer() + " " + options + " " + s.user + "@127.0.0.1 >/dev/null 2>&1";
}

// The batch file of one transfer.
std::string TransferBatch(const SshSetup& s, bool put)
{
    const std::string batch = s.dir / "batch";
    WriteFile(batch, put ? "put " + s.src + " " + s.remote + "\n" : "get " + s.remote + " " + s.back + "\n");
    return batch;
}

void OpenSshSsh(benchmark::State& state, bool put, const char* options, const char* port = "PUBKEY")
{
    SshSetup& s = SharedSsh(std::string_view(port) == "REKEY" ? kRekeyFileSize : kSshFileSize);
    if (s.harness == nullptr || FindSftpServer().empty()) {
        state.SkipWithError("no sshd harness or no sftp-server");
        return;
    }
    s.PlaceRemote();
    const std::string command = OpenSshCommand(s, TransferBatch(s, put), options, port);
    // Connect and login alone: the same command with a batch that only asks
    // for the remote folder.
    const std::string pwd_batch = s.dir / "batch-pwd";
    WriteFile(pwd_batch, "pwd\n");
    const std::string connect_only = OpenSshCommand(s, pwd_batch, options, port);
    const auto start = std::chrono::steady_clock::now();
    if (std::system(connect_only.c_str()) == 0)
        state.counters["connect_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RekeyCounter rekeys(s);
    const double cpu_start = CpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sftp failed");
    }
    ReportCpu(state, CpuSeconds(RUSAGE_CHILDREN) - cpu_start, s.size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
    rekeys.Report(state);
}

// Both clients in turns, one round each per iteration, both logging in with
// the same key: on a shared machine the load drifts between two separate
// runs, while a pair of neighbouring rounds sees nearly the same load.
// ratio = our MB/s over OpenSSH's over all rounds (connect and login in).
void PairedSsh(benchmark::State& state, bool put)
{
    SshSetup& s = SharedSsh(kSshFileSize);
    if (s.harness == nullptr || FindSftpServer().empty()) {
        state.SkipWithError("no sshd harness or no sftp-server");
        return;
    }
    s.PlaceRemote();
    const KorvitClient client(s, "PUBKEY", Login::Key);
    if (!client.error.empty()) {
        state.SkipWithError(client.error.c_str());
        return;
    }
    const std::string command = OpenSshCommand(s, TransferBatch(s, put), "", "PUBKEY");
    // OpenSSH's connect and login alone: the same command with a batch that
    // only asks for the remote folder, timed in every round too (not counted
    // in the ratio). Subtracted from each side's round this leaves the
    // transfer itself.
    const std::string pwd_batch = s.dir / "batch-pwd";
    WriteFile(pwd_batch, "pwd\n");
    const std::string connect_only = OpenSshCommand(s, pwd_batch, "", "PUBKEY");
    double ours = 0, theirs = 0, ours_cpu = 0, theirs_cpu = 0, connect_seconds = 0, theirs_connect = 0;
    for (auto _ : state) {
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string error = client.Round(s, put, &connect_seconds);
        const auto t1 = std::chrono::steady_clock::now();
        ours_cpu += CpuSeconds(RUSAGE_SELF) - cpu0;
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double child0 = CpuSeconds(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sftp failed");
            return;
        }
        const auto t2 = std::chrono::steady_clock::now();
        theirs_cpu += CpuSeconds(RUSAGE_CHILDREN) - child0;
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        if (std::system(connect_only.c_str()) != 0) {
            state.SkipWithError("sftp failed");
            return;
        }
        theirs_connect += std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
    }
    const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(s.size) / (1024.0 * 1024.0);
    if (ours > 0 && theirs > 0) {
        state.counters["korvit_MBps"] = megabytes / ours;
        state.counters["openssh_MBps"] = megabytes / theirs;
        state.counters["ratio"] = theirs / ours;
        state.counters["korvit_cpu_s_per_100MB"] = ours_cpu * 100.0 / megabytes;
        state.counters["openssh_cpu_s_per_100MB"] = theirs_cpu * 100.0 / megabytes;
        const double rounds = static_cast<double>(state.iterations());
        state.counters["korvit_connect_s"] = connect_seconds / rounds;
        state.counters["openssh_connect_s"] = theirs_connect / rounds;
        if (ours > connect_seconds && theirs > theirs_connect) {
            state.counters["korvit_transfer_MBps"] = megabytes / (ours - connect_seconds);
            state.counters["openssh_transfer_MBps"] = megabytes / (theirs - theirs_connect);
        }
    }
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

void KorvitSshRekeyGet(benchmark::State& st) { KorvitSsh(st, false, "REKEY"); }
void OpenSshSshRekeyGet(benchmark::State& st) { OpenSshSsh(st, false, "", "REKEY"); }
void KorvitSshPut(benchmark::State& st) { KorvitSsh(st, true); }
void KorvitSshGet(benchmark::State& st) { KorvitSsh(st, false); }
void PairedSshPut(benchmark::State& st) { PairedSsh(st, true); }
void PairedSshGet(benchmark::State& st) { PairedSsh(st, false); }
void KorvitSshPutPassword(benchmark::State& st) { KorvitSsh(st, true, "PASSWORD", Login::Password); }
void KorvitSshGetPassword(benchmark::State& st) { KorvitSsh(st, false, "PASSWORD", Login::Password); }
void OpenSshSshPut(benchmark::State& st) { OpenSshSsh(st, true, ""); }
void OpenSshSshGet(benchmark::State& st) { OpenSshSsh(st, false, ""); }
void OpenSshSshPutSameWindow(benchmark::State& st) { OpenSshSsh(st, true, "-B 4096 -R 4"); }
void OpenSshSshGetSameWindow(benchmark::State& st) { OpenSshSsh(st, false, "-B 4096 -R 4"); }

void KorvitPut(benchmark::State& st) { Korvit(st, true); }
void KorvitGet(benchmark::State& st) { Korvit(st, false); }
void OpenSshPut(benchmark::State& st) { OpenSsh(st, true, ""); }
void OpenSshGet(benchmark::State& st) { OpenSsh(st, false, ""); }
void OpenSshPutSameWindow(benchmark::State& st) { OpenSsh(st, true, "-B 4096 -R 4"); }
void OpenSshGetSameWindow(benchmark::State& st) { OpenSsh(st, false, "-B 4096 -R 4"); }

BENCHMARK(KorvitPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(KorvitGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(OpenSshPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(OpenSshGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(OpenSshPutSameWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(OpenSshGetSameWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(KorvitSshPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(KorvitSshGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(KorvitSshPutPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(KorvitSshGetPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OpenSshSshPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OpenSshSshGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OpenSshSshPutSameWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OpenSshSshGetSameWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PairedSshPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PairedSshGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(KorvitSshRekeyGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OpenSshSshRekeyGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
