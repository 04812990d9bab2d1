// One local run of the real simulator, end to end: a small boron-into-silicon
// simulation saved by the documents (its parameter file from the real
// writer), run through the run control, with the electron-density tables of
// the simulator's own table folder going up and a computed table coming home.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "simfixtures.h"
#include "folders.h"
#include "localrun.h"
#include "runcontrol.h"
#include "runtesthelpers.h"
#include "scratch.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"

namespace {

namespace fs = std::filesystem;

// The run's simulation, saved at path.
std::unique_ptr<CSimulation> BoronIntoSilicon(const std::string& path)
{
    auto s = std::make_unique<CSimulation>(0, 0, 0, false);
    s->m_PathName = path;
    s->m_Name = kyt::StemOf(path);
    MakeBoronIntoSilicon(*s);
    return s;
}

std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const std::string& path)
{
    std::string text;
    EXPECT_TRUE(kyt::ReadFileText(path, text, nullptr)) << path;
    return text;
}

} // namespace

TEST(TracksimRun, LocalRunBringsHomeExactlyWhatTheSimulatorWrote)
{
    ScratchFolder work;
    kyt::ResetStringTable();
    kyt::ResetFolders();
    ASSERT_TRUE(kyt::InitWorkingFolder(work.Path()));
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope(ui);
    ui.SetModalHandler([](kyt::IModalDialog&) { return kyt::MsgResult::Ok; });

    // The electron-density tables live in the program's table store and go
    // up by the upload list; a table the simulator computes comes home.
    const std::string store = work / "sims/Tables/";
    ASSERT_TRUE(kyt::MakeFolders(store, nullptr));
    std::unique_ptr<CSimulation> sim = BoronIntoSilicon(work / "sims/BSi.sim");
    for (const auto& e : fs::directory_iterator(TABLES_DIR)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 4 || name.substr(name.size() - 4) != ".den") continue;
        fs::copy_file(e.path(), store + name);
        sim->m_Run->m_TablesUpList.AddTail(name);
    }
    sim->m_Run->m_TablesDownList.AddTail("EDT_Si.lit");
    sim->m_Run->m_Version.m_Executable = TRACKSIM_PATH;
    sim->m_Run->m_DownloadInterval = 1000;

    CQueuedBus bus;
    auto control = std::make_unique<CRunControl>(&bus);
    bus.SetHandler([&](const CAppMessage& m) {
        if (m.id == WM_SIM_FINISHED && m.simulation == sim.get()) control->OnRunFinished(*sim);
    });
    ASSERT_TRUE(control->Start(*sim)) << (ui.Messages().empty() ? "" : ui.Messages()[0].text);
    ASSERT_TRUE(bus.PumpUntil(
        [&] { return bus.Count(WM_SIM_FINISHED) > 0 && !control->Controller(*sim).HasWorkers(); }, 600000));

    const std::string err = control->OutputBuffer(*sim, 2)->Snapshot();
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << err;
    EXPECT_GT(control->OutputBuffer(*sim, 1)->Snapshot().size(), 1u) << "the simulator's console output";

    // The simulation's result folder equals the run folder's "DBSi.in/",
    // file for file and byte for byte, and every file is a listed result.
    const std::string runResults = work / "sims/kyt/DBSi.in/";
    const std::vector<std::string> names = FileNames(runResults);
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), "Parameters.out"), names.end());
    EXPECT_EQ(FileNames(work / "sims/BSi/"), names);
    for (const auto& name : names)
        EXPECT_TRUE(ReadAll(work / ("sims/BSi/" + name)) == ReadAll(runResults + name)) << name;
    std::vector<std::string> listed = sim->m_Results->Names();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, names);
    EXPECT_TRUE(kyt::FileExists(store + "EDT_Si.lit"));

    control->Release(*sim);
    control.reset();
    sim.reset();
    kyt::ResetFolders();
}

// A re-run that does not end well leaves the simulation's folder and its
// result list as the earlier run left them, byte for byte, ends "Parada"
// and says so in one standard-error line. Each case is a real fault under
// the real simulator: a kill -9 during the run, a results folder on a
// read-only mount, a results folder on a tmpfs too small for the new files.
class TracksimRerun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(work.Path()));
        ui.SetModalHandler([](kyt::IModalDialog&) { return kyt::MsgResult::Ok; });
        sim = BoronIntoSilicon(work / "sims/BSi.sim");
        sim->m_Run->m_Version.m_Executable = TRACKSIM_PATH;
        sim->m_Run->m_DownloadInterval = 1000;
        ASSERT_TRUE(kyt::MakeFolders(work / "sims/Tables/", nullptr));
        for (const auto& e : fs::directory_iterator(TABLES_DIR)) {
            const std::string name = e.path().filename().string();
            if (name.size() < 4 || name.substr(name.size() - 4) != ".den") continue;
            fs::copy_file(e.path(), work / ("sims/Tables/" + name));
            sim->m_Run->m_TablesUpList.AddTail(name);
        }
        control = std::make_unique<CRunControl>(&bus);
        bus.SetHandler([&](const CAppMessage& m) {
            if (m.id == WM_SIM_FINISHED && m.simulation == sim.get()) control->OnRunFinished(*sim);
        });
    }
    void TearDown() override
    {
        if (control) control->Release(*sim);
        control.reset();
        sim.reset();
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            (void)::umount2(it->c_str(), MNT_DETACH);
        kyt::ResetFolders();
    }

    // Runs with that many ions; false when the run did not end in time.
    bool Run(int ions, const std::function<void()>& during = {})
    {
        sim->m_SubImps[0]->m_NumberOfImplants = ions;
        if (!control->Start(*sim)) return false;
        if (during) during();
        return bus.PumpUntil(
            [&] { return bus.Count(WM_SIM_FINISHED) > finished && !control->Controller(*sim).HasWorkers(); },
            600000) &&
               (finished = bus.Count(WM_SIM_FINISHED), true);
    }
    std::map<std::string, std::string> Folder() const
    {
        std::map<std::string, std::string> files;
        for (const std::string& name : FileNames(work / "sims/BSi/")) files[name] = ReadAll(work / ("sims/BSi/" + name));
        return files;
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> names = sim->m_Results->Names();
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string StdErr() { return control->OutputBuffer(*sim, 2)->Snapshot(); }
    // A first run that ends well; its folder and list are what later runs
    // must leave alone.
    void FirstRun()
    {
        ASSERT_TRUE(Run(20));
        ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << StdErr();
        earlier = Folder();
        earlierList = Listed();
        ASSERT_FALSE(earlierList.empty());
    }
    void ExpectEarlierResults(const std::string& cause)
    {
        EXPECT_EQ(sim->m_Run->GetStatusText(), "Parada");
        const std::string err = StdErr();
        EXPECT_NE(err.find(cause), std::string::npos) << err;
        const std::string line = "No se han conservado los resultados de esta ejecución: " + work / "sims/BSi/" +
                                 " tiene los resultados que tenía antes de ella\r\n";
        const size_t at = err.find(line);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said once";
        EXPECT_EQ(Listed(), earlierList);
        const auto now = Folder();
        EXPECT_EQ(now.size(), earlier.size());
        for (const auto& [name, bytes] : earlier) {
            const auto it = now.find(name);
            ASSERT_NE(it, now.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name << " is not the earlier run's";
        }
        EXPECT_FALSE(kyt::FolderExists(work / "sims/.BSi.earlier")) << "nothing kept aside is left";
    }
    // Mounts a file system over folder (its files moved onto it) or skips.
    bool MountOver(const std::string& folder, const char* type, const std::string& options, unsigned long flags = 0)
    {
        const std::string aside = work / "aside/";
        fs::rename(folder, aside);
        fs::create_directory(folder);
        const char* source = type ? type : aside.c_str();
        if (::mount(source, folder.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0) return false;
        mounts.push_back(folder);
        if (type)
            for (const auto& e : fs::directory_iterator(aside))
                fs::copy(e.path(), folder + "/" + e.path().filename().string(), fs::copy_options::copy_symlinks);
        return true;
    }

    ScratchFolder work;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    std::unique_ptr<CSimulation> sim;
    CQueuedBus bus;
    std::unique_ptr<CRunControl> control;
    int finished = 0;
    std::map<std::string, std::string> earlier;
    std::vector<std::string> earlierList;
    std::vector<std::string> mounts;
};

// The simulator of this run, found by its copy in the run folder.
pid_t SimulatorPid(const std::string& executable)
{
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "exe", ec) == executable) return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

TEST_F(TracksimRerun, KilledRerunLeavesTheEarlierResults)
{
    FirstRun();
    const std::string exe = work / ("sims/kyt/" + kyt::FileNameOf(TRACKSIM_PATH));
    // A run long enough to be killed in the middle, once a collection has
    // brought some of its files home.
    ASSERT_TRUE(Run(2000000, [&] {
        // Polled: nothing is posted when a file arrives.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!(Folder() != earlier && SimulatorPid(exe) > 0) && std::chrono::steady_clock::now() < until) {
            bus.PumpPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(Folder(), earlier) << "the re-run brought nothing home";
        ASSERT_EQ(::kill(SimulatorPid(exe), SIGKILL), 0);
    }));
    ExpectEarlierResults("El simulador terminó por la señal 9 (SIGKILL)");
}

TEST_F(TracksimRerun, ReadOnlyResultsFolderFailsTheRun)
{
    FirstRun();
    const std::string folder = work / "sims/BSi";
    // A bind mount made read-only: root writes through mode bits.
    if (!MountOver(folder, nullptr, "", MS_BIND))
        GTEST_SKIP() << "mounts are not possible here: " << kyt::SystemErrorText(errno);
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    ASSERT_TRUE(Run(30));
    ExpectEarlierResults("No se pueden traer los resultados: ");
    EXPECT_NE(StdErr().find("Read-only file system"), std::string::npos) << StdErr();
    ASSERT_FALSE(ui.Messages().empty());
    EXPECT_NE(ui.Messages().back().text.find("No se pueden traer los resultados: "), std::string::npos);
}

TEST_F(TracksimRerun, FullDiskDuringCollectionFailsTheRun)
{
    FirstRun();
    std::uintmax_t used = 0;
    for (const auto& [name, bytes] : earlier) used += (bytes.size() + 4095) / 4096 * 4096;
    // Room for the earlier results and little more: the new ones cannot
    // arrive beside them.
    if (!MountOver(work / "sims/BSi", "tmpfs", "size=" + std::to_string(used + 4096)))
        GTEST_SKIP() << "mounts are not possible here: " << kyt::SystemErrorText(errno);
    ASSERT_EQ(Folder(), earlier);
    ASSERT_TRUE(Run(30));
    ExpectEarlierResults("No se pueden traer los resultados: ");
    EXPECT_NE(StdErr().find("No space left on device"), std::string::npos) << StdErr();
}
