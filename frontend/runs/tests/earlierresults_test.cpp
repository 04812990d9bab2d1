#include "earlierresults.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.h"
#include "textfile.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> FilesOf(const std::string& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string bytes;
        EXPECT_TRUE(kyt::ReadFileText(e.path().string(), bytes, nullptr));
        files[e.path().filename().string()] = bytes;
    }
    return files;
}

void Write(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(kyt::WriteTextFileAtomic(path, text, nullptr)) << path;
}

} // namespace

// What a run kept aside and never settled (the program was killed during
// it) goes back when the simulation is loaded: the kept files over their
// names, what the run added goes, and the list the results had comes back.
TEST(EarlierResults, UnsettledRunIsPutBack)
{
    struct Case
    {
        const char* what;
        bool keep;        // the run kept the folder aside
        bool withList;    // ... with the names listed then
        std::set<std::string> spare; // names the put-back leaves alone
        std::function<void(const std::string& folder)> killedRun;
        std::map<std::string, std::string> after; // beside the earlier files
    };
    const std::map<std::string, std::string> earlier = {
        {"Histo1D.01_01", "earlier histogram"}, {".D_Histo1D._01", "earlier hidden"}, {"Parameters.out", "20 ions"}};
    const std::vector<Case> cases = {
        {"rewritten, added and a copy in the making", true, true, {},
         [](const std::string& f) {
             Write(f + "Parameters.out", "200000 ions");
             Write(f + "Ion.01.histo3D.bin", "new");
             Write(f + ".Histo1D.01_01.Ab12Cd", "half");
         },
         {}},
        {"a simulation saved in the folder meanwhile", true, true, {"mine.sim", "mine.in"},
         [](const std::string& f) {
             Write(f + "Parameters.out", "200000 ions");
             Write(f + "mine.sim", "saved during the run");
             Write(f + "mine.in", "written during the run");
         },
         {{"mine.sim", "saved during the run"}, {"mine.in", "written during the run"}}},
        {"the folder itself removed", true, true, {}, [](const std::string& f) { fs::remove_all(f); }, {}},
        {"kept without a list", true, false, {}, [](const std::string& f) { Write(f + "Parameters.out", "x"); }, {}},
        {"nothing kept", false, false, {}, [](const std::string& f) { Write(f + "extra.dat", "the user's"); },
         {{"extra.dat", "the user's"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        const std::string folder = dir / "BSi/";
        fs::create_directories(folder);
        for (const auto& [name, bytes] : earlier) Write(folder + name, bytes);
        for (const std::string& own : c.spare) Write(folder + own, "saved before the run");
        const std::vector<std::string> listed = {"Histo1D.01_01", "Parameters.out"};
        {
            CEarlierResults kept;
            if (c.keep) {
                std::string error;
                ASSERT_TRUE(kept.Keep(folder, &error, c.withList ? &listed : nullptr)) << error;
            }
            c.killedRun(folder);
            // The program ends here without settling the run.
        }
        const CEarlierResults::Unsettled back = CEarlierResults::PutBackUnsettled(folder, c.spare);
        EXPECT_EQ(back.found, c.keep);
        auto expected = earlier;
        for (const auto& [name, bytes] : c.after) expected[name] = bytes;
        EXPECT_EQ(FilesOf(folder), expected);
        if (!c.keep) continue;
        EXPECT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.haveList, c.withList);
        EXPECT_EQ(back.listed, c.withList ? listed : std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(CEarlierResults::KeepFolderFor(folder)));
        EXPECT_FALSE(fs::exists(CEarlierResults::ListFileFor(folder)));
        EXPECT_FALSE(CEarlierResults::PutBackUnsettled(folder, c.spare).found) << "put back once";
    }
}
