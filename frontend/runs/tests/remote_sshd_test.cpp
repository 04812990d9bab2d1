// Remote runs end to end against a real OpenSSH server on 127.0.0.1 (the
// secure-shell tests' harness: throwaway accounts with sh, bash and tcsh as
// login shells, one port per login method). Needs root and openssh-server;
// without them every case is skipped, saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "simfixtures.h"
#include "folders.h"
#include "inputfile.h"
#include "remoterun.h"
#include "runcontrol.h"
#include "runtesthelpers.h"
#include "scratch.h"
#include "scratch_store.h"
#include "simulation.h"
#include "sshd_harness_env.h"
#include "storage.h"
#include "hostkeyoracle.h"
#include "stringtable.h"
#include "textfile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> FileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Live processes (zombies do not count) of a user that belong to one run:
// working in its remote folder or naming it on their command line. Other
// programs' sessions of the same account, running alongside, do not count.
std::vector<pid_t> ProcessesOfRun(uid_t uid, const fs::path& folder)
{
    std::error_code ec;
    const std::string root = fs::weakly_canonical(folder, ec).string();
    const std::string name = folder.filename().string();
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const fs::path dir = fs::path("/proc") / e->d_name;
        struct stat st{};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        const std::string cwd = fs::read_symlink(dir / "cwd", ec).string();
        const bool inFolder = !ec && (cwd == root || cwd.starts_with(root + "/"));
        const bool named = ReadAll(dir / "cmdline").find(name) != std::string::npos;
        if ((inFolder || named) && ProcessRuns(pid)) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& condition)
{
    const auto until = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class RemoteRunSshd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness = korvit::test::Harness::Get();
        if (harness == nullptr) GTEST_SKIP() << "no sshd harness: remote runs need root and openssh-server";
        ::unsetenv("SSH_AUTH_SOCK"); // logins by password only
        store = std::make_unique<ScratchStore>();
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(work.Path()));
        m_previousWriter = SetInputFileWriter([this](const CSimulation& sim, const std::string& path) {
            if (fakeScript.empty()) return WriteInputFile(sim, path);
            return kyt::WriteTextFileAtomic(path, fakeScript, nullptr);
        });
        ui.SetModalHandler([](kyt::IModalDialog&) { return kyt::MsgResult::Ok; });
        bus.SetHandler([this](const CAppMessage& m) {
            const bool open =
                std::any_of(sims.begin(), sims.end(), [&](const auto& s) { return s.get() == m.simulation; });
            if (open && m.id == WM_SIM_FINISHED) control->OnRunFinished(*m.simulation);
        });
        control = std::make_unique<CRunControl>(&bus);
        // The host-key question, answered at once as answerYes says (and recorded).
        control->SetAsker([this](const std::string& question, std::function<void(bool)> answer) {
            {
                std::lock_guard lock(questionLock);
                questionTexts.push_back(question);
            }
            questions.fetch_add(1);
            answer(answerYes.load());
        });
        ASSERT_TRUE(kyt::MakeFolders(work / "sims/Tables/", nullptr));
    }

    void TearDown() override
    {
        control.reset();
        sims.clear();
        for (const fs::path& folder : remoteFolders) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
        SetInputFileWriter(m_previousWriter);
        kyt::ResetFolders();
        store.reset();
    }

    struct Login
    {
        std::string userKey = "KYT_SSHD_USER";
        std::string port = "PASSWORD";
        int shellKind = 1;
        std::string password; // empty: the account's
    };

    // A remote simulation of the harness's account; the real simulator with
    // the electron-density tables going up, or the stand-in with a script.
    CSimulation& NewRemoteSimulation(const std::string& name, const Login& login, bool realSimulator)
    {
        auto sim = std::make_unique<CSimulation>(0, 0, 0, false);
        sim->m_Name = name;
        sim->m_PathName = work / ("sims/" + name + ".sim");
        CSimRun& run = *sim->m_Run;
        run.m_Local = false;
        run.m_DownloadInterval = 1000;
        run.m_RemotePath = RemoteFolderName(name) + "/";
        run.m_RemoteTablesPath = RemoteFolderName(name) + "/Tables/";
        remoteFolders.push_back(RemoteBase(login.userKey, name));
        if (realSimulator) {
            MakeBoronIntoSilicon(*sim);
            run.m_Version.m_Executable = TRACKSIM_PATH;
            for (const auto& e : fs::directory_iterator(TABLES_DIR)) {
                const std::string table = e.path().filename().string();
                if (table.size() < 4 || table.substr(table.size() - 4) != ".den") continue;
                if (!fs::exists(work / ("sims/Tables/" + table)))
                    fs::copy_file(e.path(), work / ("sims/Tables/" + table));
                run.m_TablesUpList.AddTail(table);
            }
        } else {
            // The stand-in simulator under the real one's name.
            const std::string exe = work / "bin/tracksim";
            if (!fs::exists(exe)) {
                fs::create_directories(work / "bin");
                fs::copy_file(FAKESIM_PATH, exe);
            }
            run.m_Version.m_Executable = exe;
        }
        korvit::SshSessionSettings& s = run.m_Settings;
        korvit::SshSessionSettings::SetText(s.HostName, "127.0.0.1");
        korvit::SshSessionSettings::SetText(s.UserName, harness->env[login.userKey]);
        korvit::SshSessionSettings::SetText(
            s.Password, login.password.empty() ? harness->env["KYT_SSHD_PASSWORD"] : login.password);
        s.PortNumber = harness->port(login.port);
        s.ShellKind = login.shellKind;
        s.HostKeyPolicy = korvit::HKPOLICY_ACCEPT_NEW;
        sims.push_back(std::move(sim));
        return *sims.back();
    }

    fs::path RemoteHome(const std::string& userKey)
    {
        const passwd* pw = ::getpwnam(harness->env[userKey].c_str());
        return pw ? fs::path(pw->pw_dir) : fs::path();
    }
    // Each run gets a folder of its own in the account's home, so repeats
    // and other programs on the same account never see its files.
    std::string RemoteFolderName(const std::string& name) const { return "runs-" + name + runTag; }
    fs::path RemoteBase(const std::string& userKey, const std::string& name)
    {
        return RemoteHome(userKey) / RemoteFolderName(name);
    }
    uid_t Uid(const std::string& userKey)
    {
        const passwd* pw = ::getpwnam(harness->env[userKey].c_str());
        return pw ? pw->pw_uid : 0;
    }

    bool PumpToEnd(CSimulation& sim, int timeoutMs = 300000)
    {
        const int before = bus.Count(WM_SIM_FINISHED);
        return bus.PumpUntil(
            [&] { return bus.Count(WM_SIM_FINISHED) > before && !control->Controller(sim).HasWorkers(); },
            timeoutMs);
    }

    std::vector<std::string> ErrorBoxes() const
    {
        std::vector<std::string> texts;
        for (const auto& m : ui.Messages())
            if (m.icon == kyt::MsgIcon::Error) texts.push_back(m.text);
        return texts;
    }

    std::string Output(CSimulation& sim) { return control->OutputBuffer(sim, 1)->Snapshot(); }

    korvit::test::Harness* harness = nullptr;
    std::unique_ptr<ScratchStore> store;
    ScratchFolder work;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    CQueuedBus bus;
    std::vector<std::unique_ptr<CSimulation>> sims;
    std::unique_ptr<CRunControl> control;
    std::atomic<int> questions{0};
    std::atomic<bool> answerYes{true};
    std::mutex questionLock;
    std::vector<std::string> questionTexts;
    std::string fakeScript;
    const std::string runTag = "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(Clock::now().time_since_epoch().count() % 1000000007);
    std::vector<fs::path> remoteFolders;

private:
    InputFileWriter m_previousWriter;
};

// The real simulator on the remote side, for each login method and login
// shell: inputs in place, results home byte for byte, nothing left running.
TEST_F(RemoteRunSshd, InteractiveRunsBringHomeExactlyWhatTheSimulatorWrote)
{
    const struct Case
    {
        const char* name;
        Login login;
    } cases[] = {
        {"Bdash", {"KYT_SSHD_USER", "PASSWORD", 1, ""}},
        {"Bkbd", {"KYT_SSHD_USER", "KBDINT", 1, ""}},
        {"Btcsh", {"KYT_SSHD_USER_TCSH", "PASSWORD", 2, ""}},
    };
    std::set<std::string> ports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (harness->env[c.login.userKey].empty()) {
            ADD_FAILURE() << "the harness has no " << c.login.userKey << " (tcsh not installed?)";
            continue;
        }
        CSimulation& sim = NewRemoteSimulation(c.name, c.login, true);
        ports.insert(c.login.port);
        const auto start = Clock::now();
        ASSERT_TRUE(control->Start(sim));
        ASSERT_TRUE(PumpToEnd(sim));
        EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << Output(sim);
        EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
        // The key of each new port is asked once; the run's second connection finds it stored.
        EXPECT_EQ(questions.load(), static_cast<int>(ports.size()));

        const fs::path base = RemoteBase(c.login.userKey, c.name);
        EXPECT_EQ(ReadAll(base / (std::string(c.name) + ".in")),
                  ReadAll(work / ("sims/" + std::string(c.name) + ".in")));
        EXPECT_TRUE((fs::status(base / "tracksim").permissions() & fs::perms::owner_exec) != fs::perms::none);
        const fs::path remoteResults = base / ("D" + std::string(c.name) + ".in");
        const std::vector<std::string> names = FileNames(remoteResults);
        ASSERT_FALSE(names.empty()) << Output(sim);
        const fs::path local = work / ("sims/" + std::string(c.name));
        std::vector<std::string> localNames = FileNames(local);
        std::erase(localNames, std::string(c.name) + "_stderr");
        EXPECT_EQ(localNames, names);
        for (const auto& name : names)
            EXPECT_TRUE(ReadAll(local / name) == ReadAll(remoteResults / name)) << name;
        std::vector<std::string> listed = sim.m_Results->Names();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, names);

        EXPECT_TRUE(Within(std::chrono::seconds(10),
                           [&] { return ProcessesOfRun(Uid(c.login.userKey), base).empty(); }))
            << ProcessesOfRun(Uid(c.login.userKey), base).size() << " processes left";
        (void)start;
    }
}

// The line a run gives a result name that is not a plain file name (shown
// as PrintableName shows it).
std::string SkippedNameLine(const std::string& shown)
{
    return "Se ha dejado en la carpeta de resultados el fichero " + shown +
           ": su nombre no es un nombre de fichero simple\r\n";
}

// A batch run goes on after the logout; its retrieval brings the results and
// the standard-error file home, and says after the run's own lines which
// result it left because its name is not a plain file name. For an sh-like
// and a csh-like login shell.
TEST_F(RemoteRunSshd, BatchRunOutlivesTheLogoutAndIsRetrievedLater)
{
    fakeScript = "pidfile=sim.pid\nresults=1\nduration_ms=4000\nstep_ms=200\nstderr=batch-warning\nstdout=batch-"
                 "out\nfiles=mine%0D\n";
    const struct Case
    {
        std::string name;
        Login login;
    } cases[] = {
        {"Bbatch", {"KYT_SSHD_USER", "PASSWORD", 1, ""}},
        {"Bbtcsh", {"KYT_SSHD_USER_TCSH", "PASSWORD", 2, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (harness->env[c.login.userKey].empty()) {
            ADD_FAILURE() << "the harness has no " << c.login.userKey << " (tcsh not installed?)";
            continue;
        }
        CSimulation& sim = NewRemoteSimulation(c.name, c.login, false);
        sim.m_Run->m_Batch = true;
        ASSERT_TRUE(control->Start(sim));
        EXPECT_EQ(sim.m_Run->GetStatusText(), "En Batch");
        ASSERT_TRUE(PumpToEnd(sim));
        EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
        // Logged out: the runner's session has ended, the simulator runs on.
        const fs::path base = RemoteBase(c.login.userKey, c.name);
        ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return ReadPid(base / "sim.pid") > 0; }));
        const pid_t pid = ReadPid(base / "sim.pid");
        EXPECT_TRUE(ProcessRuns(pid)) << "the detached simulator ended with the session";
        ASSERT_TRUE(Within(std::chrono::seconds(30), [&] {
            return !ProcessRuns(pid) &&
                   ReadAll(base / (c.name + "_stdout")).find("KYT-BATCH-END:0") != std::string::npos;
        }));

        ASSERT_TRUE(control->RetrieveBatchResults(sim));
        ASSERT_TRUE(PumpToEnd(sim));
        EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << Output(sim);
        EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
        const fs::path local = work / ("sims/" + c.name);
        EXPECT_EQ(ReadAll(local / (c.name + "_stderr")), "batch-warning\n" + SkippedNameLine("\"mine\\x0d\""));
        EXPECT_FALSE(fs::exists(local / "mine")) << "a name read back as another";
        EXPECT_EQ(ReadAll(local / "growing.dat"), ReadAll(base / ("D" + c.name + ".in") / "growing.dat"));
        EXPECT_TRUE(fs::exists(local / "fixed.dat"));
        EXPECT_NE(Output(sim).find("batch-out"), std::string::npos) << Output(sim);
        EXPECT_EQ(Output(sim).find("KYT-BATCH-END"), std::string::npos) << Output(sim);
    }
}

// A remote run's StdErr view shows the error file that comes home from the
// server: a result the run leaves because its name is not a plain file name
// is said there once, after the simulator's lines, though the file comes
// home again at every refresh (every 200 ms here, some ten times in the
// run) and the name is listed in every round (every second).
TEST_F(RemoteRunSshd, AResultNameThatIsNotPlainIsSaidOnceInTheRunsStdErr)
{
    control->SetRefreshTimeout([] { return 200; });
    fakeScript = "files=Histo1D.01_01,x%0Amine.dat\nstderr=warned\nduration_ms=2500\n";
    CSimulation& sim = NewRemoteSimulation("Bnames", Login{}, false);
    ASSERT_TRUE(control->Start(sim));
    ASSERT_TRUE(PumpToEnd(sim));
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << Output(sim);
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    EXPECT_EQ(sim.m_Results->Names(), std::vector<std::string>{"Histo1D.01_01"});
    const fs::path local = work / "sims/Bnames";
    EXPECT_EQ(ReadAll(local / "Bnames_stderr"), "warned\n" + SkippedNameLine("\"x\\x0amine.dat\""));
    EXPECT_EQ(FileNames(local), (std::vector<std::string>{"Bnames_stderr", "Histo1D.01_01"}));
}

// A stop while the simulator runs: Ctrl-C and the hang-up end it remotely.
TEST_F(RemoteRunSshd, AStopEndsTheRemoteSimulator)
{
    fakeScript = "pidfile=sim.pid\nhang=1\nstdout=hanging\n";
    CSimulation& sim = NewRemoteSimulation("Bstop", {}, false);
    ASSERT_TRUE(control->Start(sim));
    const fs::path pidFile = RemoteBase("KYT_SSHD_USER", "Bstop") / "sim.pid";
    ASSERT_TRUE(bus.PumpUntil([&] { return ReadPid(pidFile) > 0 && ProcessRuns(ReadPid(pidFile)); }, 60000) ||
                (ReadPid(pidFile) > 0));
    const pid_t pid = ReadPid(pidFile);
    ASSERT_TRUE(control->Stop(sim, false));
    ASSERT_TRUE(PumpToEnd(sim, 60000));
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Parada");
    EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return !ProcessRuns(pid); }));
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
}

// A wrong password and a changed host key: one error each, the run stopped,
// the simulator never started.
TEST_F(RemoteRunSshd, AFailedLoginOrAChangedHostKeyGivesOneErrorAndStops)
{
    fakeScript = "pidfile=sim.pid\n";
    CSimulation& wrong =
        NewRemoteSimulation("Bpw", {"KYT_SSHD_USER", "PASSWORD", 1, "not-the-password"}, false);
    ASSERT_TRUE(control->Start(wrong));
    ASSERT_TRUE(PumpToEnd(wrong, 120000));
    EXPECT_EQ(wrong.m_Run->GetStatusText(), "Parada");
    EXPECT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_FALSE(fs::exists(RemoteBase("KYT_SSHD_USER", "Bpw") / "sim.pid"));

    ui.Clear();
    CSimulation& changed = NewRemoteSimulation("Bkey", {}, false);
    // Another key stored for this server: refused without a question.
    ASSERT_TRUE(korvit::host_key_store("127.0.0.1", harness->port("PASSWORD"), "rsa2", "0x3,0x1d"));
    const int asked = questions.load();
    ASSERT_TRUE(control->Start(changed));
    ASSERT_TRUE(PumpToEnd(changed, 120000));
    EXPECT_EQ(changed.m_Run->GetStatusText(), "Parada");
    EXPECT_EQ(questions.load(), asked);
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_FALSE(fs::exists(RemoteBase("KYT_SSHD_USER", "Bkey") / "Bkey.in"));
}

// The host key of a server the store does not know is put to the user with
// its fingerprint (ssh-keygen's, of the server's own key file, is the
// oracle): a refusal ends the run "Parada" with the reason and stores
// nothing; an acceptance stores the key and the run goes on, its second
// connection asking nothing. A key that differs from the stored one is
// refused without a question, naming the host and both fingerprints. The
// retrieval of batch results asks like a run.
TEST_F(RemoteRunSshd, AnUnknownHostKeyIsAskedAndAChangedOneRefused)
{
    fakeScript = "pidfile=sim.pid\nstdout=ran\n";
    const std::string serverPrint = SshKeygenMd5(harness->env["KYT_SSHD_HOSTKEY_DIR"] + "/host_rsa.pub");
    const std::string otherKeyFile = harness->env["KYT_SSHD_KEY_RSA"] + ".pub";
    const std::string otherPrint = SshKeygenMd5(otherKeyFile);
    const std::string otherText = CacheTextOfRsaPublicKey(otherKeyFile);
    ASSERT_FALSE(serverPrint.empty());
    ASSERT_FALSE(otherPrint.empty());
    ASSERT_FALSE(otherText.empty());
    const int port = harness->port("PASSWORD");
    const auto lastQuestion = [this] {
        std::lock_guard lock(questionLock);
        return questionTexts.empty() ? std::string() : questionTexts.back();
    };
    const auto stdErr = [this](CSimulation& sim) { return control->OutputBuffer(sim, 2)->Snapshot(); };

    // Refused: nothing goes up, nothing is stored.
    answerYes = false;
    CSimulation& refused = NewRemoteSimulation("Bhkno", {}, false);
    ASSERT_TRUE(control->Start(refused));
    ASSERT_TRUE(PumpToEnd(refused, 120000));
    EXPECT_EQ(refused.m_Run->GetStatusText(), "Parada");
    ASSERT_EQ(questions.load(), 1);
    for (const std::string& part : {std::string("127.0.0.1"), std::to_string(port), serverPrint, std::string("rsa2")})
        EXPECT_NE(lastQuestion().find(part), std::string::npos) << part << " not in: " << lastQuestion();
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_NE(ErrorBoxes()[0].find("no se aceptó la clave del servidor 127.0.0.1"), std::string::npos)
        << ErrorBoxes()[0];
    EXPECT_NE(ErrorBoxes()[0].find(serverPrint), std::string::npos) << ErrorBoxes()[0];
    EXPECT_NE(stdErr(refused).find(serverPrint), std::string::npos) << stdErr(refused);
    // The StdErr view of a remote run shows its error file: the reason is
    // there, and not in the simulator's standard output.
    const std::string errorFile = ReadAll(work / "sims/Bhkno/Bhkno_stderr");
    EXPECT_NE(errorFile.find("no se aceptó la clave del servidor 127.0.0.1"), std::string::npos) << errorFile;
    EXPECT_EQ(Output(refused).find(serverPrint), std::string::npos) << Output(refused);
    EXPECT_FALSE(korvit::host_key_stored("127.0.0.1", port, "rsa2"));
    EXPECT_FALSE(fs::exists(RemoteBase("KYT_SSHD_USER", "Bhkno") / "Bhkno.in"));

    // Accepted: stored, and the runner's shell connection asks nothing more.
    ui.Clear();
    answerYes = true;
    CSimulation& accepted = NewRemoteSimulation("Bhkyes", {}, false);
    ASSERT_TRUE(control->Start(accepted));
    ASSERT_TRUE(PumpToEnd(accepted, 120000));
    EXPECT_EQ(accepted.m_Run->GetStatusText(), "Finalizada") << Output(accepted);
    EXPECT_EQ(questions.load(), 2);
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    const auto stored = korvit::host_key_stored("127.0.0.1", port, "rsa2");
    ASSERT_TRUE(stored);
    EXPECT_NE(korvit::host_key_text_fingerprint("rsa2", *stored).find(serverPrint), std::string::npos);

    // Changed: another key stored for the server.
    ui.Clear();
    ASSERT_TRUE(korvit::host_key_store("127.0.0.1", port, "rsa2", otherText));
    CSimulation& changed = NewRemoteSimulation("Bhkchg", {}, false);
    ASSERT_TRUE(control->Start(changed));
    ASSERT_TRUE(PumpToEnd(changed, 120000));
    EXPECT_EQ(changed.m_Run->GetStatusText(), "Parada");
    EXPECT_EQ(questions.load(), 2);
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    for (const std::string& part : {std::string("127.0.0.1"), otherPrint, serverPrint})
        EXPECT_NE(ErrorBoxes()[0].find(part), std::string::npos) << part << " not in: " << ErrorBoxes()[0];
    // Where the stored key is to be removed: the store's file, which holds a
    // line for it starting with the name the message gives.
    const std::string storeFile = korvit::host_key_store_file();
    const std::string valueName = korvit::host_key_value_name("127.0.0.1", port, "rsa2");
    for (const std::string& part : {storeFile, valueName})
        EXPECT_NE(ErrorBoxes()[0].find(part), std::string::npos) << part << " not in: " << ErrorBoxes()[0];
    std::ifstream storeText(storeFile);
    std::string storedLine;
    bool lineFound = false;
    while (std::getline(storeText, storedLine))
        lineFound = lineFound || storedLine.starts_with(valueName + "\t");
    EXPECT_TRUE(lineFound) << storeFile;
    EXPECT_EQ(korvit::host_key_stored("127.0.0.1", port, "rsa2"), otherText);
    EXPECT_FALSE(fs::exists(RemoteBase("KYT_SSHD_USER", "Bhkchg") / "Bhkchg.in"));

    // A batch retrieval from a port whose key is new: asked, refused, stopped.
    ui.Clear();
    answerYes = false;
    CSimulation& fetch = NewRemoteSimulation("Bhkfetch", {"KYT_SSHD_USER", "KBDINT", 1, ""}, false);
    fetch.m_Run->m_Batch = true;
    ASSERT_TRUE(control->RetrieveBatchResults(fetch));
    ASSERT_TRUE(PumpToEnd(fetch, 120000));
    EXPECT_EQ(fetch.m_Run->GetStatusText(), "Parada");
    EXPECT_EQ(questions.load(), 3);
    EXPECT_NE(lastQuestion().find(std::to_string(harness->port("KBDINT"))), std::string::npos) << lastQuestion();
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_NE(ErrorBoxes()[0].find(serverPrint), std::string::npos) << ErrorBoxes()[0];
    EXPECT_FALSE(korvit::host_key_stored("127.0.0.1", harness->port("KBDINT"), "rsa2"));
}

// The user takes longer over the host-key question than the connection's
// set-up may last: once the key is accepted the run still goes ahead.
TEST_F(RemoteRunSshd, AHostKeyAcceptedAfterTheSetUpTimeStillRuns)
{
    fakeScript = "stdout=ran\n";
    CSimulation& sim = NewRemoteSimulation("Bslow", {}, false);
    sim.m_Run->m_Settings.ConnectTimeout = 5;
    // The server is new to this store: its key is asked.
    control->SetAsker([this](const std::string&, std::function<void(bool)> answer) {
        questions.fetch_add(1);
        // The user, reading for six seconds.
        std::thread([answer] {
            std::this_thread::sleep_for(std::chrono::seconds(6));
            answer(true);
        }).detach();
    });
    ASSERT_TRUE(control->Start(sim));
    ASSERT_TRUE(PumpToEnd(sim, 120000));
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << Output(sim);
    EXPECT_EQ(questions.load(), 1);
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    EXPECT_NE(Output(sim).find("ran"), std::string::npos) << Output(sim);
}

// A stop while a 50 MB simulator goes up: the transfer is aborted before
// the server has it all, and the run ends without the simulator in place.
TEST_F(RemoteRunSshd, AStopDuringALargeUploadEndsTheRunQuickly)
{
    fakeScript = "exit=0\n";
    CSimulation& sim = NewRemoteSimulation("Bbig", {}, false);
    const std::string big = work / "bin/bigsim";
    constexpr std::uint64_t kBig = 50u << 20;
    {
        std::ofstream out(big, std::ios::binary);
        const std::string block(1 << 20, 'k');
        for (int i = 0; i < 50; ++i)
            out << block;
    }
    sim.m_Run->m_Version.m_Executable = big;
    struct Watch
    {
        void Progress(std::uint64_t total, std::uint64_t done)
        {
            // Under way: the big file's first report (at the latest once
            // it is all sent, before the server has taken it all). The pump
            // wakes for a message only.
            if (total >= kBig && done > 0 && !underway.exchange(true)) bus->Post(CAppMessage(WM_AUTOSAVE));
            if (!underway.load()) return;
            // The transfer waits here until the stop has reached it (its
            // session was asked to abort), however long the stop takes to
            // come on a busy machine: the rest can never go up first. Two
            // minutes end the wait should the stop never come.
            const korvit::CSSHSftp* session = sftp.load();
            for (int i = 0; session && !session->AbortRequested() && i < 120000; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held = session && session->AbortRequested();
        }
        CQueuedBus* bus;
        std::atomic<const korvit::CSSHSftp*> sftp{nullptr};
        std::atomic<bool> underway{false};
        std::atomic<bool> held{false};
    } watch{&bus, {}, {}, {}};
    InstallRemoteWorkers(*control, {}, [&watch] {
        auto sftp = std::make_unique<korvit::CSSHSftp>();
        sftp->OnProgress.Add(
            new korvit::ListenerNode<void(std::uint64_t, std::uint64_t)>(&watch, &Watch::Progress));
        // Sessions are made one after another on the transfer worker: the
        // upload's is the last one made.
        watch.sftp = sftp.get();
        return sftp;
    });
    control->SetAsker({});
    ASSERT_TRUE(control->Start(sim));
    ASSERT_TRUE(bus.PumpUntil([&] { return watch.underway.load(); }, 120000) || watch.underway.load());
    ASSERT_TRUE(control->Stop(sim, false));
    ASSERT_TRUE(PumpToEnd(sim, 120000));
    EXPECT_TRUE(watch.held.load()) << "the stop never reached the transfer";
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Parada");
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    EXPECT_FALSE(fs::exists(RemoteBase("KYT_SSHD_USER", "Bbig") / "bigsim"));
}

// A re-run whose server stops in the middle of a download (its sftp-server
// stopped: the connection stays, nothing more comes) gives up after the
// stall time, ends "Parada" with the reason, and leaves the earlier run's
// results listed and whole.
TEST_F(RemoteRunSshd, AServerStoppedMidGetLeavesTheEarlierResults)
{
    CSimulation& sim = NewRemoteSimulation("Bstall", {}, true);
    ASSERT_TRUE(control->Start(sim));
    ASSERT_TRUE(PumpToEnd(sim));
    ASSERT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << Output(sim);
    const fs::path local = work / "sims/Bstall";
    std::map<std::string, std::string> earlier;
    for (const auto& name : FileNames(local))
        if (name != "Bstall_stderr") earlier[name] = ReadAll(local / name);
    std::vector<std::string> earlierList = sim.m_Results->Names();
    std::sort(earlierList.begin(), earlierList.end());
    ASSERT_FALSE(earlier.empty());

    // The re-run differs, so its files are not the earlier ones.
    sim.m_SubImps[0]->m_NumberOfImplants = 30;
    const uid_t uid = Uid("KYT_SSHD_USER");
    const std::string results = (RemoteBase("KYT_SSHD_USER", "Bstall") / "DBstall.in").string();
    struct Staller
    {
        // On the first progress of a download from the results folder: the
        // session's sftp-server is the one of the account holding a file there.
        void Progress(std::uint64_t, std::uint64_t done)
        {
            if (done == 0 || stopped > 0) return;
            for (const auto& e : fs::directory_iterator("/proc")) {
                struct stat st{};
                if (::stat(e.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
                if (ReadAll(e.path() / "comm") != "sftp-server\n") continue;
                std::error_code ec;
                for (const auto& fd : fs::directory_iterator(e.path() / "fd", ec)) {
                    std::error_code ec2;
                    if (!fs::read_symlink(fd.path(), ec2).string().starts_with(results + "/")) continue;
                    const pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
                    if (::kill(pid, SIGSTOP) == 0) stopped = pid;
                    return;
                }
            }
        }
        uid_t uid;
        std::string results;
        std::atomic<pid_t> stopped{0};
    } staller{uid, results, {}};
    InstallRemoteWorkers(*control, {}, [&staller] {
        auto sftp = std::make_unique<korvit::CSSHSftp>();
        sftp->StallTimeout = 2;
        sftp->OnProgress.Add(
            new korvit::ListenerNode<void(std::uint64_t, std::uint64_t)>(&staller, &Staller::Progress));
        return sftp;
    });
    ASSERT_TRUE(control->Start(sim));
    const bool ended = PumpToEnd(sim);
    if (staller.stopped > 0) ::kill(staller.stopped, SIGCONT);
    ASSERT_TRUE(ended);
    ASSERT_GT(staller.stopped.load(), 0) << "no download was under way to stop";
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Parada");
    const std::string err = control->OutputBuffer(sim, 2)->Snapshot();
    EXPECT_NE(err.find("SFTP: the server sent nothing for 2 s; the transfer gave up"), std::string::npos) << err;
    EXPECT_NE(err.find("No se han conservado los resultados de esta ejecución: "), std::string::npos) << err;
    std::vector<std::string> listed = sim.m_Results->Names();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, earlierList);
    std::map<std::string, std::string> now;
    for (const auto& name : FileNames(local))
        if (name != "Bstall_stderr") now[name] = ReadAll(local / name);
    EXPECT_TRUE(now == earlier) << "the earlier results are not whole";
}

} // namespace
