#include "simlist.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "folders.h"
#include "scratch.h"
#include "simrun.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

class SimListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
    }
    void TearDown() override { kyt::ResetFolders(); }

    // A simulation that claims a ".sim" path (nothing is written: an empty
    // path keeps the destructor from saving).
    static std::unique_ptr<CSimulation> At(const std::string& path)
    {
        auto s = std::make_unique<CSimulation>(0, 0, 0, false);
        s->m_PathName = path;
        return s;
    }
    static void Forget(CSimList& list)
    {
        for (size_t i = 0; i < list.GetCount(); ++i) list.GetAt(i)->m_PathName.clear();
    }

    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    ScratchFolder dir;
};

} // namespace

TEST_F(SimListTest, DuplicateFilesAreRefusedWhateverTheWayTheyAreNamed)
{
    ASSERT_TRUE(kyt::MakeFolders(dir / "sims/sub", nullptr));
    std::filesystem::create_symlink(dir / "sims", dir / "link");
    CSimList list;
    auto a = At(dir / "sims/A.sim");
    ASSERT_TRUE(list.Add(a));
    EXPECT_FALSE(a);
    // One file reached through "..", "." and a link is the same file.
    for (const std::string& same : {dir / "sims/sub/../A.sim", dir / "sims/./A.sim", dir / "link/A.sim"}) {
        SCOPED_TRACE(same);
        ui.Clear();
        auto dup = At(same);
        EXPECT_FALSE(list.Add(dup));
        ASSERT_TRUE(dup) << "a refused simulation stays with the caller";
        dup->m_PathName.clear();
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_EQ(ui.Messages()[0].text, "No se puede añadir la misma simulación mas de una vez");
        EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Warning);
    }
    // Names differing in letter case are different files here.
    auto other = At(dir / "sims/a.sim");
    EXPECT_TRUE(list.Add(other));
    auto skipped = At(dir / "sims/A.sim");
    EXPECT_TRUE(list.Add(skipped, true));
    EXPECT_EQ(list.GetCount(), 3u);
    Forget(list);
    list.RemoveAndDelete(list.GetAt(1));
    EXPECT_EQ(list.GetCount(), 2u);
    list.RemoveAndDelete(nullptr);
    EXPECT_EQ(list.GetCount(), 2u);
    list.DeleteAll();
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(SimListTest, WorkspaceRoundTripOpensInOrder)
{
    CSimList list;
    for (const char* name : {"sims/B.sim", "sims/A.sim", "sims/Ñu.sim"}) {
        auto s = At(dir / name);
        ASSERT_TRUE(list.Add(s));
    }
    ASSERT_TRUE(list.SaveWorkspace());
    std::string bytes;
    ASSERT_TRUE(kyt::ReadFileText(CSimList::FilePath(), bytes, nullptr));
    EXPECT_EQ(bytes, dir / "sims/B.sim\n" + dir / "sims/A.sim\n" + dir / "sims/\xD1u.sim\n");

    std::vector<std::string> opened;
    list.LoadWorkspace([&](const std::string& p) { opened.push_back(p); });
    EXPECT_EQ(opened, (std::vector<std::string>{dir / "sims/B.sim", dir / "sims/A.sim", dir / "sims/Ñu.sim"}));
    Forget(list);

    // Old files: CR LF, backslashes, empty lines (skipped).
    ASSERT_TRUE(kyt::WriteTextFileAtomic(CSimList::FilePath(), "C:\\kyt\\sims\\X.sim\r\n\r\n\nsims/Y.sim", nullptr));
    opened.clear();
    list.LoadWorkspace([&](const std::string& p) { opened.push_back(p); });
    EXPECT_EQ(opened, (std::vector<std::string>{"C:/kyt/sims/X.sim", "sims/Y.sim"}));

    // No file: nothing opened, no message.
    std::filesystem::remove(CSimList::FilePath());
    opened.clear();
    list.LoadWorkspace([&](const std::string& p) { opened.push_back(p); });
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(SimListTest, FailedWorkspaceSaveIsReported)
{
    CSimList list;
    ASSERT_TRUE(kyt::MakeFolders(CSimList::FilePath() + "/keep", nullptr));
    EXPECT_FALSE(list.SaveWorkspace());
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
}

// "workspace.dat" and the run times beside it ("workspace-runs.dat") cannot
// be replaced as one. Whichever write of a save fails, the program reads
// back the list of one save with the run times of that same save, or none:
// never one save's list with another's times.
TEST_F(SimListTest, AFailedSaveNeverJoinsOneSavesListToAnothersRunTimes)
{
    const std::string runsFile = dir / "data/workspace-runs.dat";
    const auto ran = [&](const std::string& name, std::int64_t start) {
        auto s = At(dir / ("sims/" + name + ".sim"));
        s->m_Run->m_Version.m_Name = "tracker";
        s->m_Run->m_StartTime = start;
        s->m_Run->m_EndTime = start + 60;
        s->m_Run->m_Duration = 60;
        return s;
    };
    // Reopens the saved workspace: each simulation opened, with its start time.
    const auto reopened = [&] {
        CSimList opened;
        opened.LoadWorkspace([&](const std::string& p) {
            auto s = At(p);
            EXPECT_TRUE(opened.Add(s));
        });
        std::map<std::string, std::int64_t> starts;
        for (size_t i = 0; i < opened.GetCount(); ++i)
            starts[kyt::StemOf(opened.GetAt(i)->GetPathName())] = opened.GetAt(i)->m_Run->m_StartTime;
        Forget(opened);
        return starts;
    };
    const auto bytes = [](const std::string& path) {
        std::string text;
        EXPECT_TRUE(kyt::ReadFileText(path, text, nullptr)) << path;
        return text;
    };

    CSimList earlier;
    for (auto [name, start] : {std::pair{"A", 1000}, std::pair{"B", 2000}}) {
        auto s = ran(name, start);
        ASSERT_TRUE(earlier.Add(s));
    }
    ASSERT_TRUE(earlier.SaveWorkspace());
    Forget(earlier);
    const std::string workspaceBefore = bytes(CSimList::FilePath()), runsBefore = bytes(runsFile);
    ASSERT_EQ(reopened(), (std::map<std::string, std::int64_t>{{"A", 1000}, {"B", 2000}}));

    // The next save: B closed, C opened, A run again.
    CSimList next;
    for (auto [name, start] : {std::pair{"A", 5000}, std::pair{"C", 6000}}) {
        auto s = ran(name, start);
        ASSERT_TRUE(next.Add(s));
    }

    // A disk that takes the list but not the run times (the size limit lies
    // between the two files' sizes).
    ASSERT_LT(workspaceBefore.size() + 16, runsBefore.size());
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = workspaceBefore.size() + 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = next.SaveWorkspace();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
    EXPECT_EQ(bytes(CSimList::FilePath()), workspaceBefore);
    EXPECT_EQ(bytes(runsFile), runsBefore);
    EXPECT_EQ(reopened(), (std::map<std::string, std::int64_t>{{"A", 1000}, {"B", 2000}}));

    // A list that cannot be written after its run times were: its name is
    // too long for the temporary file beside it (a link leads there).
    const std::string longName = dir / ("data/" + std::string(250, 'w'));
    std::filesystem::rename(CSimList::FilePath(), longName);
    std::filesystem::create_symlink(longName, CSimList::FilePath());
    ui.Clear();
    EXPECT_FALSE(next.SaveWorkspace());
    EXPECT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(bytes(CSimList::FilePath()), workspaceBefore);
    // The earlier list, without times that belong to another one.
    EXPECT_EQ(reopened(), (std::map<std::string, std::int64_t>{{"A", 0}, {"B", 0}}));

    // Saved whole again: the list and its times.
    std::filesystem::remove(CSimList::FilePath());
    ASSERT_TRUE(next.SaveWorkspace());
    Forget(next);
    EXPECT_EQ(reopened(), (std::map<std::string, std::int64_t>{{"A", 5000}, {"C", 6000}}));
}

// A simulation reopened shows the run its results came from. The record of
// its last run that ended well (written at that end) and the workspace's side
// file (written when the program closed) may both name a run: the one that
// ended later is shown, whichever it is. A record names the ".sim" it was
// written for: another file of the same name, or a damaged record, gives none.
TEST_F(SimListTest, AReopenedSimulationShowsTheRunThatEndedLast)
{
    const std::string path = dir / "sims/A.sim";
    const auto ran = [](CSimRun& run, const char* version, std::int64_t start) {
        run.m_Version.m_Name = version;
        run.m_StartTime = start;
        run.m_EndTime = start + 60;
        run.m_Duration = 60;
    };
    struct Row
    {
        const char* what;
        std::int64_t recorded, closed; // start of the recorded run, of the run at close (0: none)
        std::int64_t shown;
        const char* version;
    };
    const Row rows[] = {
        {"killed after a run that ended well", 5000, 1000, 5000, "recorded"},
        {"closed after a later run that failed", 1000, 5000, 5000, "closed"},
        {"closed after that same run", 5000, 5000, 5000, "recorded"},
        {"never closed", 5000, 0, 5000, "recorded"},
        {"no record", 0, 1000, 1000, "closed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(LastRunRecordFor(path));
        std::filesystem::remove(CSimList::FilePath());
        if (row.recorded) {
            CSimRun run;
            ran(run, "recorded", row.recorded);
            std::string error;
            ASSERT_TRUE(SaveLastRunRecord(run, path, &error)) << error;
        }
        if (row.closed) {
            CSimList closing;
            auto s = At(path);
            ran(*s->m_Run, "closed", row.closed);
            ASSERT_TRUE(closing.Add(s));
            ASSERT_TRUE(closing.SaveWorkspace());
            Forget(closing);
        }
        // Opened as the program opens it: the record comes back with the file.
        CSimList opened;
        const auto open = [&](const std::string& p) {
            auto s = At(p);
            if (const auto record = LoadLastRunRecord(p)) record->ApplyTo(*s->m_Run);
            EXPECT_TRUE(opened.Add(s));
        };
        if (row.closed) {
            opened.LoadWorkspace(open);
        } else {
            open(path);
        }
        ASSERT_EQ(opened.GetCount(), 1u);
        const CSimRun& run = *opened.GetAt(0)->m_Run;
        EXPECT_EQ(run.m_StartTime, row.shown);
        EXPECT_EQ(run.m_EndTime, row.shown + 60);
        EXPECT_EQ(run.m_Duration, 60);
        EXPECT_EQ(run.m_Version.m_Name, row.version);
        Forget(opened);
    }

    // The record is A's, not that of another A elsewhere; a damaged one is none.
    CSimRun run;
    ran(run, "recorded", 7000);
    std::string error;
    ASSERT_TRUE(SaveLastRunRecord(run, path, &error)) << error;
    ASSERT_TRUE(LoadLastRunRecord(path));
    ASSERT_TRUE(kyt::MakeFolders(dir / "elsewhere", nullptr));
    EXPECT_FALSE(LoadLastRunRecord(dir / "elsewhere/A.sim"));
    std::string bytes;
    ASSERT_TRUE(kyt::ReadFileText(LastRunRecordFor(path), bytes, nullptr));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(LastRunRecordFor(path), bytes.substr(0, bytes.size() - 3), nullptr));
    EXPECT_FALSE(LoadLastRunRecord(path));
    EXPECT_TRUE(ui.Messages().empty());
}
