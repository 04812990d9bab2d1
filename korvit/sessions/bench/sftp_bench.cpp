// Put and get throughput of the SFTP session beside OpenSSH's own sftp
// client, both talking to the same sftp-server over a local pipe (sftp -D),
// on the same 64 MB file. OpenSSH runs twice: with its defaults (32 KiB
// requests, 64 outstanding) and with our window (4 KiB requests, 4
// outstanding), so protocol pipelining and implementation cost can be told
// apart. Bytes per second are reported per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "network.h"
#include "sftp_session.h"
#include "../tests/sftp_local_backend.h"
#include "../tests/sftp_peer.h"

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

} // namespace

BENCHMARK_MAIN();
