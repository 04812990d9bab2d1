// The remote transfer workers against the real sftp-server, run over a local
// socket pair (no sshd, no root): what goes up, what comes down and when, and
// what a stop does to a transfer under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "network.h"
#include "remotecommand.h"
#include "remotetransfer.h"
#include "results.h"
#include "sftp_local_backend.h"
#include "sftp_peer.h"

namespace {

namespace fs = std::filesystem;
using korvit::test::kLocalSftpBackend;
using korvit::test::local_backend_setup;

void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Waits (at most 60 s: the thread-sanitizer build on a busy machine is slow)
// until the condition holds.
bool Eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A session that, besides the server's real listing, reports entries no
// honest server sends: the worker must not write outside its folder.
class CHostileListingSftp : public korvit::CSSHSftp
{
public:
    bool Ls(const char* path) override
    {
        if (!CSSHSftp::Ls(path)) return false;
        std::vector<korvit::SftpName> names(m_real.begin(), m_real.end());
        for (const char* evil : {"../evil", "a/b", "..", "sub\\x"}) {
            korvit::SftpName n;
            n.filename = evil;
            n.attrs.flags = korvit::SSH_FILEXFER_ATTR_SIZE | korvit::SSH_FILEXFER_ATTR_PERMISSIONS;
            n.attrs.size = 5;
            n.attrs.permissions = S_IFREG | 0644;
            names.push_back(n);
        }
        std::vector<const korvit::SftpName*> pointers;
        for (const auto& n : names)
            pointers.push_back(&n);
        const korvit::SftpListing listing{static_cast<int>(pointers.size()), pointers.data()};
        OnListing.Emit(&listing);
        return true;
    }
    void Keep(const korvit::SftpListing* listing)
    {
        m_real.clear();
        for (int i = 0; i < listing->count; ++i)
            m_real.push_back(*listing->entries[i]);
    }
    std::vector<korvit::SftpName> m_real;
};

class RemoteTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (korvit::test::FindSftpServer().empty()) GTEST_SKIP() << "no sftp-server (openssh-sftp-server) installed";
        korvit::net_startup();
        static int serial = 0;
        m_root = fs::temp_directory_path() /
                 ("kyt_remote_transfer_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::remove_all(m_root);
        home = m_root / "home";
        work = m_root / "work";
        fs::create_directories(home);
        fs::create_directories(work / "sims" / "Tables");
        local_backend_setup() = korvit::test::LocalBackendSetup{home.string(), {}, nullptr};
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    CRunSettings Settings()
    {
        CRunSettings s;
        s.Local = false;
        s.SimulationName = "BSi";
        s.InputFile = (work / "sims" / "BSi.in").string();
        s.BasePath = "runs/deep/kyt/";
        s.TablesPath = "runs/deep/kyt/Tables/";
        s.ResultsPath = "runs/deep/kyt/DBSi.in/";
        s.EnvironmentScript = (work / "env.sh").string();
        s.Executable = (work / "bin" / "tracksim").string();
        s.DownloadInterval = 1000;
        s.RefreshTimeoutMs = 300;
        s.SimulationFolder = (work / "sims" / "BSi").string() + "/";
        s.LocalTablesStore = (work / "sims" / "Tables").string() + "/";
        korvit::SshSessionSettings::SetText(s.Ssh.HostName, "localhost");
        s.Ssh.ShellKind = 1;
        return s;
    }

    static SftpFactory LocalSessions()
    {
        return [] {
            auto sftp = std::make_unique<korvit::CSSHSftp>();
            sftp->UseBackend(&kLocalSftpBackend);
            return sftp;
        };
    }

    fs::path m_root, home, work;
};

TEST_F(RemoteTransfer, UploadsInputsAlwaysAndTablesOnlyWhenMissingOrResized)
{
    CRunSettings s = Settings();
    for (const char* name : {"same.tbl", "resized.tbl", "new.tbl", "unlisted.tbl"})
        s.TablesUpList.AddTail(name == std::string("unlisted.tbl") ? "other.tbl" : name);
    const fs::path tables = work / "sims" / "Tables";
    Write(tables / "same.tbl", "local");
    Write(tables / "resized.tbl", "local, longer");
    Write(tables / "new.tbl", "fresh");
    Write(tables / "unlisted.tbl", "not asked for");
    const fs::path remoteBase = home / "runs" / "deep" / "kyt";
    Write(remoteBase / "Tables" / "same.tbl", "REMOT"); // same size: stays as it is
    Write(remoteBase / "Tables" / "resized.tbl", "short");
    Write(remoteBase / "BSi.in", "an old parameter file of other length");
    Write(work / "sims" / "BSi.in", "parameters");
    Write(work / "env.sh", "export X=1\n");
    Write(work / "bin" / "tracksim", "#!/bin/sh\necho simulating\n");
    fs::permissions(work / "bin" / "tracksim", fs::perms::owner_read | fs::perms::owner_write);

    auto context = std::make_shared<CRunContext>(s, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
    context->RunEnded.Set(); // no runner in this test
    auto worker = std::make_shared<CRemoteUploadThread>(context, LocalSessions());
    ASSERT_TRUE(worker->CreateSuspended());
    worker->Resume();
    ASSERT_TRUE(worker->Finish(60000));

    EXPECT_EQ(context->Error(), "");
    EXPECT_TRUE(context->InputsReady.IsSet());
    EXPECT_TRUE(context->TransferEnded());
    EXPECT_FALSE(context->Completed()); // a batch upload never completes the run
    EXPECT_EQ(Read(remoteBase / "Tables" / "same.tbl"), "REMOT");
    EXPECT_EQ(Read(remoteBase / "Tables" / "resized.tbl"), "local, longer");
    EXPECT_EQ(Read(remoteBase / "Tables" / "new.tbl"), "fresh");
    EXPECT_FALSE(fs::exists(remoteBase / "Tables" / "unlisted.tbl"));
    EXPECT_EQ(Read(remoteBase / "BSi.in"), "parameters");
    EXPECT_EQ(Read(remoteBase / "env.sh"), "export X=1\n");
    EXPECT_EQ(Read(remoteBase / "tracksim"), "#!/bin/sh\necho simulating\n");
    EXPECT_TRUE((fs::status(remoteBase / "tracksim").permissions() & fs::perms::owner_exec) != fs::perms::none);
    // Nothing half-written is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        EXPECT_EQ(entry.path().filename().string().find(".kyt-part"), std::string::npos) << entry.path();
}

TEST_F(RemoteTransfer, DownloadsGrownFilesEachRoundSkipListedOnlyAtTheEndAndNoHostileName)
{
    CRunSettings s = Settings();
    s.ResultsSkipList.AddTail("SKIPPED.dat"); // lists ignore case
    s.TablesDownList.AddTail("made.tbl");
    Write(work / "sims" / "BSi.in", "parameters");
    const fs::path remoteBase = home / "runs" / "deep" / "kyt";
    const fs::path results = remoteBase / "DBSi.in";
    const fs::path local = work / "sims" / "BSi";

    CHostileListingSftp* hostile = nullptr;
    SftpFactory factory = [&hostile] {
        auto sftp = std::make_unique<CHostileListingSftp>();
        sftp->UseBackend(&kLocalSftpBackend);
        sftp->OnListing.Add(new korvit::ListenerNode<void(const korvit::SftpListing*)>(
            sftp.get(), &CHostileListingSftp::Keep));
        hostile = sftp.get();
        return std::unique_ptr<korvit::CSSHSftp>(std::move(sftp));
    };
    auto context = std::make_shared<CRunContext>(s, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
    auto worker = std::make_shared<CRemoteTransferThread>(context, factory);
    ASSERT_TRUE(worker->CreateSuspended());
    worker->Resume();
    ASSERT_TRUE(context->InputsReady.Wait(30000));

    // The test plays the simulator on the remote side.
    Write(results / "growing.dat", "one\n");
    Write(results / "skipped.dat", "big");
    Write(results / "empty.dat", "");
    Write(results / "histo.dat.tmpQ7zk2B", "half a histo"); // a file the simulator is making
    Write(remoteBase / "BSi_stderr", "warning: low statistics\n");
    ASSERT_TRUE(Eventually([&] { return Read(local / "growing.dat") == "one\n"; }));
    EXPECT_FALSE(fs::exists(local / "skipped.dat"));
    EXPECT_TRUE(Eventually([&] { return Read(local / "BSi_stderr") == "warning: low statistics\n"; }));
    Write(results / "growing.dat", "one\ntwo\n");
    ASSERT_TRUE(Eventually([&] { return Read(local / "growing.dat") == "one\ntwo\n"; }));
    EXPECT_FALSE(fs::exists(local / "skipped.dat"));

    Write(remoteBase / "Tables" / "made.tbl", "computed");
    Write(remoteBase / "Tables" / "notwanted.tbl", "computed");
    context->RunEnded.Set();
    ASSERT_TRUE(worker->Finish(60000));
    EXPECT_EQ(context->Error(), "");
    EXPECT_TRUE(context->Completed());
    EXPECT_EQ(Read(local / "skipped.dat"), "big");
    EXPECT_FALSE(fs::exists(local / "empty.dat"));
    EXPECT_FALSE(fs::exists(local / "histo.dat.tmpQ7zk2B")) << "not even by the final round";
    EXPECT_EQ(Read(work / "sims" / "Tables" / "made.tbl"), "computed");
    EXPECT_FALSE(fs::exists(work / "sims" / "Tables" / "notwanted.tbl"));
    // The hostile names were offered and refused.
    ASSERT_NE(hostile, nullptr);
    EXPECT_FALSE(fs::exists(work / "sims" / "evil"));
    EXPECT_FALSE(fs::exists(local / "a"));
    EXPECT_FALSE(fs::exists(local / "sub\\x"));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(local))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"BSi_stderr", "growing.dat", "skipped.dat"}));
}

// A remote re-run replaces the earlier results as a local one does: those
// the simulator did not write again go from the simulation's folder, though
// its remote folder still holds them, and are not fetched again; a file no
// run brought stays. So wherever the results folder lies (inside the run
// folder or outside it), with runs that follow each other within the same
// second of the server's whole-second clock, one of them writing a file
// again with the same bytes. Names the server lists that
// are not plain file names (one with a line feed, one ending in a carriage
// return) are never fetched, listed or recorded, and the user's own
// "mine.dat", which they would name once read back as lines, stays.
TEST_F(RemoteTransfer, AReRunLeavesOnlyItsOwnResults)
{
    struct Case
    {
        const char* what;
        std::string resultsPath;
    };
    const Case cases[] = {
        {"results folder in the run folder", "runs/deep/kyt/DBSi.in/"},
        {"results folder outside the run folder", "elsewhere/DBSi.in/"},
    };
    const std::string skipped = "Se ha dejado en la carpeta de resultados el fichero ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work / "sims" / "BSi");
        fs::remove(work / "sims" / ".BSi.results");
        CRunSettings s = Settings();
        s.ResultsPath = c.resultsPath;
        Write(work / "sims" / "BSi.in", "parameters");
        const fs::path results = home / c.resultsPath;
        const fs::path local = work / "sims" / "BSi";
        const auto run = [&](const std::map<std::string, std::string>& writes) {
            auto context =
                std::make_shared<CRunContext>(s, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
            auto worker = std::make_shared<CRemoteTransferThread>(context, LocalSessions());
            EXPECT_TRUE(worker->CreateSuspended());
            worker->Resume();
            EXPECT_TRUE(context->InputsReady.Wait(30000));
            for (const auto& [name, bytes] : writes)
                Write(results / name, bytes);
            context->RunEnded.Set();
            EXPECT_TRUE(worker->Finish(60000));
            EXPECT_EQ(context->Error(), "");
            EXPECT_TRUE(context->Completed());
            return context->StdErr().Snapshot();
        };
        const auto localFiles = [&] {
            std::map<std::string, std::string> files;
            for (const auto& e : fs::directory_iterator(local))
                if (e.path().filename() != "BSi_stderr") files[e.path().filename().string()] = Read(e.path());
            return files;
        };
        const std::string err = run({{"Histo1D.01_01", "first"},
                                     {"Parameters.out", "ions 20\n"},
                                     {"Histo1D.02_03", "second"},
                                     {".Histo1D.02_03", "hidden"},
                                     {"x\nmine.dat", "a line feed"},
                                     {"mine.dat\r", "a carriage return"}});
        ASSERT_EQ(localFiles().size(), 4u);
        EXPECT_EQ(Read(work / "sims" / ".BSi.results"),
                  ".Histo1D.02_03\nHisto1D.01_01\nHisto1D.02_03\nParameters.out\n");
        for (const char* shown : {"\"x\\x0amine.dat\"", "\"mine.dat\\x0d\""}) {
            const std::string line = skipped + shown + ": su nombre no es un nombre de fichero simple\r\n";
            size_t count = 0;
            for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
            EXPECT_EQ(count, 1u) << err;
        }
        Write(local / "notas.txt", "mine");
        Write(local / "mine.dat", "# the user's notes\n");

        // The re-run writes its parameters again with the very same bytes.
        run({{"Histo1D.01_01", "the re-run's"}, {"Parameters.out", "ions 20\n"}});
        EXPECT_EQ(localFiles(), (std::map<std::string, std::string>{{"Histo1D.01_01", "the re-run's"},
                                                                    {"Parameters.out", "ions 20\n"},
                                                                    {"notas.txt", "mine"},
                                                                    {"mine.dat", "# the user's notes\n"}}));
        EXPECT_TRUE(fs::exists(results / "Histo1D.02_03")) << "the server's folder is the simulator's";
        EXPECT_EQ(Read(work / "sims" / ".BSi.results"), "Histo1D.01_01\nParameters.out\n");
        run({});
        EXPECT_EQ(localFiles(), (std::map<std::string, std::string>{{"notas.txt", "mine"},
                                                                    {"mine.dat", "# the user's notes\n"}}))
            << "an earlier run's file left on the server came back";
    }
}

// A batch run's upload reads its results folder before the simulator
// starts and keeps what it read for the fetch: the fetch takes only the
// files that run wrote, with the results folder outside the run folder and
// runs that follow each other within the same second.
TEST_F(RemoteTransfer, ABatchFetchTakesWhatItsRunWroteWhereverItsResultsFolderLies)
{
    CRunSettings s = Settings();
    s.ResultsPath = "elsewhere/DBSi.in/";
    s.Batch = true;
    Write(work / "sims" / "BSi.in", "parameters");
    const fs::path base = home / "runs" / "deep" / "kyt";
    const fs::path results = home / "elsewhere" / "DBSi.in";
    const fs::path local = work / "sims" / "BSi";
    const auto batchRun = [&](const std::map<std::string, std::string>& writes) {
        auto context = std::make_shared<CRunContext>(s, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
        context->RunEnded.Set(); // the runner's part is played below
        auto worker = std::make_shared<CRemoteUploadThread>(context, LocalSessions());
        EXPECT_TRUE(worker->CreateSuspended());
        worker->Resume();
        EXPECT_TRUE(worker->Finish(60000));
        EXPECT_EQ(context->Error(), "");
        EXPECT_TRUE(context->InputsReady.IsSet());
        for (const auto& [name, bytes] : writes)
            Write(results / name, bytes);
        Write(base / "BSi_stdout", "ion 1 of 20\n" + std::string(kBatchEndMarker) + ":0\n");
        Write(base / "BSi_stderr", "");
    };
    CRunSettings fetching = s;
    fetching.Retrieval = true;
    const auto fetch = [&] {
        auto context =
            std::make_shared<CRunContext>(fetching, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
        auto worker = std::make_shared<CBatchDownloadThread>(context, LocalSessions());
        EXPECT_TRUE(worker->CreateSuspended());
        worker->Resume();
        EXPECT_TRUE(worker->Finish(60000));
        EXPECT_EQ(context->Error(), "");
        EXPECT_TRUE(context->Completed());
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(local))
            if (!e.path().filename().string().starts_with("BSi_"))
                files[e.path().filename().string()] = Read(e.path());
        return files;
    };
    batchRun({{"Histo1D.01_01", "first"}, {"Histo1D.02_03", "second"}});
    EXPECT_EQ(fetch().size(), 2u);
    batchRun({{"Histo1D.01_01", "the second run's"}});
    EXPECT_EQ(fetch(), (std::map<std::string, std::string>{{"Histo1D.01_01", "the second run's"}}));
    EXPECT_EQ(fetch(), (std::map<std::string, std::string>{{"Histo1D.01_01", "the second run's"}}))
        << "fetched again, the same run's results stay";
    batchRun({});
    EXPECT_EQ(fetch(), (std::map<std::string, std::string>{})) << "an earlier run's file came back";
}

// The results of a batch run started without a record of its results
// folder (by an earlier build) are those written since its parameter file
// went up: a later batch run's fetch takes away the earlier one's results it
// did not write again, though they are still on the server.
TEST_F(RemoteTransfer, ABatchFetchLeavesOnlyThatRunsResults)
{
    CRunSettings s = Settings();
    s.Retrieval = true;
    const fs::path base = home / "runs" / "deep" / "kyt";
    const fs::path results = base / "DBSi.in";
    const fs::path local = work / "sims" / "BSi";
    const auto at = [](const fs::path& file, std::chrono::hours ago) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - ago);
    };
    // A batch run started with its parameter file and ended with its status.
    fs::create_directories(base / "Tables");
    const auto batchRun = [&](std::chrono::hours ago, const std::map<std::string, std::string>& writes) {
        Write(base / "BSi.in", "parameters");
        at(base / "BSi.in", ago + std::chrono::hours(1));
        for (const auto& [name, bytes] : writes) {
            Write(results / name, bytes);
            at(results / name, ago);
        }
        Write(base / "BSi_stdout", "ion 1 of 20\n" + std::string(kBatchEndMarker) + ":0\n");
        Write(base / "BSi_stderr", "");
    };
    const auto fetch = [&] {
        auto context =
            std::make_shared<CRunContext>(s, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
        auto worker = std::make_shared<CBatchDownloadThread>(context, LocalSessions());
        EXPECT_TRUE(worker->CreateSuspended());
        worker->Resume();
        EXPECT_TRUE(worker->Finish(60000));
        EXPECT_EQ(context->Error(), "");
        EXPECT_TRUE(context->Completed());
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(local))
            if (!e.path().filename().string().starts_with("BSi_"))
                files[e.path().filename().string()] = Read(e.path());
        return files;
    };
    batchRun(std::chrono::hours(5), {{"Histo1D.01_01", "first"}, {"Histo1D.02_03", "second"}});
    EXPECT_EQ(fetch().size(), 2u);
    batchRun(std::chrono::hours(2), {{"Histo1D.01_01", "the second run's"}});
    EXPECT_EQ(fetch(), (std::map<std::string, std::string>{{"Histo1D.01_01", "the second run's"}}));
    EXPECT_EQ(fetch(), (std::map<std::string, std::string>{{"Histo1D.01_01", "the second run's"}}))
        << "fetched again, the same run's results stay";
}

// A remote run's StdErr view shows its local error file, which the server's
// copy replaces on every refresh: a result name the server lists that is not
// a plain file name is said there once per run, after what the simulator
// wrote, as a local run says it on its standard error, and stays said when
// the server's file comes home again; a fetch of a batch run's results says
// it after the run's own error file.
TEST_F(RemoteTransfer, ANameThatIsNotPlainIsSaidOnceInTheErrorFileTheViewShows)
{
    const auto said = [](const std::string& shown) {
        return "Se ha dejado en la carpeta de resultados el fichero " + shown +
               ": su nombre no es un nombre de fichero simple\r\n";
    };
    const auto countOf = [](const std::string& text, const std::string& line) {
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    };
    const fs::path base = home / "runs" / "deep" / "kyt";
    const fs::path results = base / "DBSi.in";
    const fs::path errorFile = work / "sims" / "BSi" / "BSi_stderr";
    Write(work / "sims" / "BSi.in", "parameters");
    {
        SCOPED_TRACE("interactive run");
        const std::string line = said("\"x\\x0amine.dat\"");
        auto context =
            std::make_shared<CRunContext>(Settings(), nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
        auto worker = std::make_shared<CRemoteTransferThread>(context, LocalSessions());
        ASSERT_TRUE(worker->CreateSuspended());
        worker->Resume();
        ASSERT_TRUE(context->InputsReady.Wait(30000));
        Write(base / "BSi_stderr", "ion 1\n");
        Write(results / "x\nmine.dat", "a line feed");
        Write(results / "Histo1D.01_01", "first");
        EXPECT_TRUE(Eventually([&] { return Read(errorFile) == "ion 1\n" + line; })) << Read(errorFile);
        // The simulator writes on: its file comes home again, the line after it.
        Write(base / "BSi_stderr", "ion 1\nion 2\n");
        EXPECT_TRUE(Eventually([&] { return Read(errorFile) == "ion 1\nion 2\n" + line; })) << Read(errorFile);
        context->RunEnded.Set();
        ASSERT_TRUE(worker->Finish(60000));
        EXPECT_EQ(context->Error(), "");
        EXPECT_TRUE(context->Completed());
        EXPECT_EQ(Read(errorFile), "ion 1\nion 2\n" + line);
        EXPECT_EQ(countOf(context->StdErr().Snapshot(), line), 1u) << context->StdErr().Snapshot();
    }
    {
        SCOPED_TRACE("fetch of a batch run's results");
        CRunSettings s = Settings();
        s.Retrieval = true;
        const std::string line = said("\"mine\\x09.dat\"");
        fs::remove(results / "x\nmine.dat");
        Write(base / "BSi.in", "parameters");
        fs::last_write_time(base / "BSi.in", fs::file_time_type::clock::now() - std::chrono::hours(1));
        Write(results / "mine\t.dat", "a tab");
        Write(base / "BSi_stdout", "ion 1 of 20\n" + std::string(kBatchEndMarker) + ":0\n");
        Write(base / "BSi_stderr", "batch-warning\n");
        for (int fetch = 1; fetch <= 2; ++fetch) {
            SCOPED_TRACE(fetch);
            auto context = std::make_shared<CRunContext>(s, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
            auto worker = std::make_shared<CBatchDownloadThread>(context, LocalSessions());
            ASSERT_TRUE(worker->CreateSuspended());
            worker->Resume();
            ASSERT_TRUE(worker->Finish(60000));
            EXPECT_EQ(context->Error(), "");
            EXPECT_TRUE(context->Completed());
            EXPECT_EQ(Read(errorFile), "batch-warning\n" + line);
            EXPECT_EQ(countOf(context->StdErr().Snapshot(), line), 1u) << context->StdErr().Snapshot();
        }
    }
}

TEST(RemoteFileNames, OnlyPlainSingleComponentNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"result.dat", true}, {".hidden", true},   {"a b", true},    {"", false},      {".", false},
        {"..", false},        {"../evil", false},  {"a/b", false},   {"/abs", false},  {"a\\b", false},
        {"a\nb", false},      {"a\r", false},      {"\x1b[2J", false},
    };
    for (const auto& [name, plain] : cases)
        EXPECT_EQ(IsResultName(name), plain) << name;
    EXPECT_FALSE(IsResultName(std::string("a\0b", 3)));
}

// A stop while a large file goes up aborts the transfer: the worker ends
// (how fast is the real-server test's business), the run is not ready and no
// half file takes the real name.
TEST_F(RemoteTransfer, AStopDuringALargeUploadAbortsIt)
{
    CRunSettings s = Settings();
    Write(work / "sims" / "BSi.in", "parameters");
    fs::create_directories(work / "bin");
    {
        std::ofstream big(work / "bin" / "tracksim", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 50; ++i)
            big << block;
    }
    ASSERT_EQ(fs::file_size(work / "bin" / "tracksim"), 50u << 20);
    auto context = std::make_shared<CRunContext>(s, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
    struct StopAfterAMegabyte
    {
        void Progress(std::uint64_t, std::uint64_t done)
        {
            if (done > (1u << 20) && !stopped.exchange(true)) context->StopEvent.Set();
        }
        CRunContext* context;
        std::atomic<bool> stopped{false};
    } stopper{context.get(), {}};
    SftpFactory factory = [&stopper] {
        auto sftp = std::make_unique<korvit::CSSHSftp>();
        sftp->UseBackend(&kLocalSftpBackend);
        sftp->OnProgress.Add(new korvit::ListenerNode<void(std::uint64_t, std::uint64_t)>(
            &stopper, &StopAfterAMegabyte::Progress));
        return sftp;
    };
    auto worker = std::make_shared<CRemoteTransferThread>(context, factory);
    ASSERT_TRUE(worker->CreateSuspended());
    worker->Resume();
    ASSERT_TRUE(worker->Finish(60000));
    ASSERT_TRUE(stopper.stopped);
    EXPECT_FALSE(context->InputsReady.IsSet());
    EXPECT_FALSE(context->Completed());
    EXPECT_EQ(context->Error(), ""); // a stop is no error
    EXPECT_FALSE(fs::exists(home / "runs" / "deep" / "kyt" / "tracksim"));
}

// An interactive run's collection against faults of the remote side. The
// simulation's folder holds an earlier run's results; the run brings its own
// home between rounds; then the final collection meets the fault. Whatever
// the fault, the run does not complete, says why, and the folder and the
// result list are the earlier run's again, byte for byte.
class RemoteCollection : public RemoteTransfer
{
protected:
    // A session that can be told to fail its listings (as a folder the server
    // cannot read does) or to stop its server once a download is under way.
    class CFaultySftp : public korvit::CSSHSftp
    {
    public:
        explicit CFaultySftp(RemoteCollection& test) : m_test(test) {}
        bool Ls(const char* path) override
        {
            if (m_test.failListings) return false;
            return CSSHSftp::Ls(path);
        }
        RemoteCollection& m_test;
    };
    struct StopServerMidGet
    {
        void Progress(std::uint64_t, std::uint64_t done)
        {
            if (test->stopServer && done > 0 && stopped.load() <= 0) {
                stopped = korvit::test::local_backend_server_pid();
                ::kill(stopped, SIGSTOP);
            }
        }
        // Once the transfer has given up, the server may go on (and see
        // the end of its connection).
        void Done(int)
        {
            if (stopped > 0) ::kill(stopped, SIGCONT);
        }
        RemoteCollection* test;
        std::atomic<pid_t> stopped{0};
    };

    void SetUp() override
    {
        RemoteTransfer::SetUp();
        if (IsSkipped()) return;
        stopper.stopped = 0;
        local = work / "sims" / "BSi";
        remoteResults = home / "runs" / "deep" / "kyt" / "DBSi.in";
        Write(work / "sims" / "BSi.in", "parameters");
        for (const auto& [name, text] : earlier) {
            Write(local / name, text);
            results.Add(name);
        }
    }
    void TearDown() override
    {
        if (stopper.stopped > 0) ::kill(stopper.stopped, SIGCONT);
        stopper.stopped = 0;
        RemoteTransfer::TearDown();
    }

    std::map<std::string, std::string> Folder() const
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(local))
            if (e.is_regular_file()) files[e.path().filename().string()] = Read(e.path());
        return files;
    }
    std::set<std::string> Listed() const
    {
        const auto names = results.Names();
        return {names.begin(), names.end()};
    }

    // Runs the transfer worker; the simulator's part is played by writing
    // into the remote results folder. Returns the run's context.
    std::shared_ptr<CRunContext> Run(const std::function<void()>& beforeEnd)
    {
        CRunSettings s = Settings();
        s.DownloadInterval = 1000;
        SftpFactory factory = [this] {
            auto sftp = std::make_unique<CFaultySftp>(*this);
            sftp->UseBackend(&kLocalSftpBackend);
            sftp->StallTimeout = 1;
            sftp->OnProgress.Add(new korvit::ListenerNode<void(std::uint64_t, std::uint64_t)>(
                &stopper, &StopServerMidGet::Progress));
            sftp->OnTransferDone.Add(new korvit::ListenerNode<void(int)>(&stopper, &StopServerMidGet::Done));
            return std::unique_ptr<korvit::CSSHSftp>(std::move(sftp));
        };
        auto context = std::make_shared<CRunContext>(s, nullptr, &results, std::make_shared<CRunOutput>(), nullptr);
        auto worker = std::make_shared<CRemoteTransferThread>(context, factory);
        EXPECT_TRUE(worker->CreateSuspended());
        worker->Resume();
        EXPECT_TRUE(context->InputsReady.Wait(30000));
        Write(remoteResults / "profile.dat", "this run's profile\n");
        Write(remoteResults / "scratch.dat", "removed before the end\n");
        EXPECT_TRUE(Eventually([&] { return Read(local / "scratch.dat") == "removed before the end\n"; }));
        EXPECT_TRUE(Eventually([&] { return Read(local / "profile.dat") == "this run's profile\n"; }));
        fs::remove(remoteResults / "scratch.dat");
        beforeEnd();
        context->RunEnded.Set();
        EXPECT_TRUE(worker->Finish(120000));
        return context;
    }

    const std::map<std::string, std::string> earlier{{"profile.dat", "the earlier profile\n"},
                                                     {"other.dat", "only the earlier run made this\n"}};
    CResultsList results;
    StopServerMidGet stopper{this, {}};
    std::atomic<bool> failListings{false};
    std::atomic<bool> stopServer{false};
    fs::path local, remoteResults;
};

TEST_F(RemoteCollection, AFailedFinalCollectionPutsTheEarlierResultsBack)
{
    struct Case
    {
        const char* fault;
        std::function<void()> inject;
        const char* said; // in the run's error and its standard-error line
    };
    const Case cases[] = {
        {"an unreadable results folder", [this] { failListings = true; },
         "No se pueden traer los resultados: no se puede leer la carpeta remota "},
        {"a server stopped in the middle of a download",
         [this] {
             // Sparse: big enough to be under way when the server stops.
             std::ofstream big(remoteResults / "histo.bin", std::ios::binary);
             big.seekp((64 << 20) - 1);
             big.put('\0');
             stopServer = true;
         },
         "SFTP: the server sent nothing for 1 s; the transfer gave up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TearDown();
        SetUp();
        const auto context = Run(c.inject);
        EXPECT_FALSE(context->Completed());
        EXPECT_NE(context->Error().find(c.said), std::string::npos) << context->Error();
        const std::string err = context->StdErr().Snapshot();
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_NE(err.find("No se han conservado los resultados de esta ejecución: "), std::string::npos) << err;
        // Beside the earlier results, the run's error file may say why.
        std::map<std::string, std::string> folder = Folder();
        folder.erase("BSi_stderr");
        EXPECT_EQ(folder, earlier);
        EXPECT_EQ(Listed(), (std::set<std::string>{"other.dat", "profile.dat"}));
        EXPECT_FALSE(fs::exists(work / "sims" / ".BSi.earlier"));
        failListings = false;
        stopServer = false;
    }
}

// A run that ends well: the results the simulator removed leave the list and
// the folder, as in a local run, and so do the earlier run's results that
// this run did not write.
TEST_F(RemoteCollection, VanishedResultsAreDroppedAtTheEnd)
{
    const auto context = Run([] {});
    EXPECT_TRUE(context->Completed()) << context->Error();
    EXPECT_EQ(context->Error(), "");
    EXPECT_EQ(Listed(), (std::set<std::string>{"profile.dat"}));
    EXPECT_FALSE(fs::exists(local / "scratch.dat"));
    EXPECT_EQ(Read(local / "profile.dat"), "this run's profile\n");
    EXPECT_FALSE(fs::exists(local / "other.dat"));
    EXPECT_FALSE(fs::exists(work / "sims" / ".BSi.earlier"));
}

// An upload that ends with its connection leaves its temporary on the
// server; the next run removes it once it has been still for the stall time
// (by the server's clock), and leaves alone one that is still being written.
TEST_F(RemoteTransfer, ADroppedUploadsTemporaryGoesAtTheNextRun)
{
    CRunSettings s = Settings();
    s.TablesUpList.AddTail("table.tbl");
    Write(work / "sims" / "BSi.in", "parameters");
    Write(work / "sims" / "Tables" / "table.tbl", "table");
    fs::create_directories(work / "bin");
    {
        std::ofstream big(work / "bin" / "tracksim", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 50; ++i)
            big << block;
    }
    const fs::path remoteBase = home / "runs" / "deep" / "kyt";
    std::atomic<bool> dropped{false};
    auto dropMidUpload = [&](std::uint64_t, std::uint64_t done) {
        if (done > (1u << 20) && !dropped.exchange(true)) ::kill(korvit::test::local_backend_server_pid(), SIGKILL);
    };
    struct Dropper
    {
        void Progress(std::uint64_t total, std::uint64_t done) { (*drop)(total, done); }
        decltype(dropMidUpload)* drop;
    } dropper{&dropMidUpload};
    auto run = [&](bool drop) {
        SftpFactory factory = [&, drop] {
            auto sftp = std::make_unique<korvit::CSSHSftp>();
            sftp->UseBackend(&kLocalSftpBackend);
            sftp->StallTimeout = 60;
            if (drop)
                sftp->OnProgress.Add(new korvit::ListenerNode<void(std::uint64_t, std::uint64_t)>(
                    &dropper, &Dropper::Progress));
            return std::unique_ptr<korvit::CSSHSftp>(std::move(sftp));
        };
        auto context = std::make_shared<CRunContext>(s, nullptr, nullptr, std::make_shared<CRunOutput>(), nullptr);
        context->RunEnded.Set();
        auto worker = std::make_shared<CRemoteUploadThread>(context, factory);
        EXPECT_TRUE(worker->CreateSuspended());
        worker->Resume();
        EXPECT_TRUE(worker->Finish(60000));
        return context;
    };
    const auto first = run(true);
    ASSERT_TRUE(dropped);
    EXPECT_NE(first->Error(), "");
    const fs::path partial = remoteBase / ".tracksim.kyt-part";
    ASSERT_TRUE(fs::exists(partial)) << "the dropped upload left its temporary";
    // The stall time (60 s) passes for the dropped one; a temporary another
    // run is writing at this moment is fresh, in the tables folder as here.
    fs::last_write_time(partial, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    Write(remoteBase / "Tables" / ".old.tbl.kyt-part", "dropped too");
    fs::last_write_time(remoteBase / "Tables" / ".old.tbl.kyt-part",
                        fs::file_time_type::clock::now() - std::chrono::minutes(5));
    Write(remoteBase / ".busy.kyt-part", "being written");
    const auto second = run(false);
    EXPECT_EQ(second->Error(), "");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(remoteBase / "Tables" / ".old.tbl.kyt-part"));
    EXPECT_TRUE(fs::exists(remoteBase / ".busy.kyt-part"));
    EXPECT_EQ(fs::file_size(remoteBase / "tracksim"), 50u << 20);
}

} // namespace
