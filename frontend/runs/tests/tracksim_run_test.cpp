// One local run of the real simulator, end to end: a small boron-into-silicon
// simulation saved by the documents (its parameter file from the real
// writer), run through the run control, with the electron-density tables of
// the simulator's own table folder going up and a computed table coming home.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boronsilicon.h"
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
