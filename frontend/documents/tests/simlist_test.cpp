#include "simlist.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "folders.h"
#include "scratch.h"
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
