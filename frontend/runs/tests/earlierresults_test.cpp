#include "earlierresults.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

// What a batch run read of its results folder comes back to the fetch only
// whole, and only for that folder: a record of another folder or a damaged
// one gives none, and a file left as it was is told from one written again
// by its size or its whole-second time.
TEST(EarlierResults, ABatchRunsStartIsReadBackWholeForItsFolderOnly)
{
    ScratchFolder dir;
    const std::string sims = dir / "sims/";
    const std::string folder = sims + "BSi/";
    const std::string key = "host:22:/home/ana/elsewhere/DBSi.in/";
    CResultsAtStart start;
    start.Add("Histo1D.01_01", CFileState::OfRemote(5, true, 1700000000));
    start.Add("undated.out", CFileState::OfRemote(7, false, 0));
    start.Add("x\nmine.dat", CFileState::OfRemote(3, true, 1700000000)); // never written down
    fs::create_directories(sims);
    std::string error;
    ASSERT_TRUE(start.SaveBatch(folder, key, &error)) << error;
    const std::string record = CResultsAtStart::BatchFileFor(folder);
    EXPECT_EQ(record, sims + ".BSi.batch");
    std::string text;
    ASSERT_TRUE(kyt::ReadFileText(record, text, nullptr));
    EXPECT_EQ(text, "kyt results at start 1\n" + key + "\n5 1700000000 Histo1D.01_01\n7 - undated.out\n");

    const std::optional<CResultsAtStart> back = CResultsAtStart::LoadBatch(folder, key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Count(), 2u);
    struct Case
    {
        const char* what;
        std::string name;
        CFileState now;
        bool written;
    };
    const Case cases[] = {
        {"left as it was", "Histo1D.01_01", CFileState::OfRemote(5, true, 1700000000), false},
        {"same second, another size", "Histo1D.01_01", CFileState::OfRemote(6, true, 1700000000), true},
        {"same size, a later second", "Histo1D.01_01", CFileState::OfRemote(5, true, 1700000001), true},
        {"no time, same size", "undated.out", CFileState::OfRemote(7, true, 1700000500), false},
        {"not there at the start", "Histo1D.02_03", CFileState::OfRemote(5, true, 1700000000), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(back->WrittenThisRun(c.name, c.now), c.written) << c.what;

    EXPECT_FALSE(CResultsAtStart::LoadBatch(folder, key + "x").has_value()) << "another folder";
    const std::string damaged[] = {
        "kyt results at start 1\n" + key + "\n5 1700000000 Histo1D.01_01\r\n",
        "kyt results at start 1\n" + key + "\n5 1700000000 Histo1D.01_01",
        "kyt results at start 1\n" + key + "\n5 1700000000 ../x\n",
        "kyt results at start 1\n" + key + "\nfive 1700000000 Histo1D.01_01\n",
        "kyt results at start 2\n" + key + "\n",
        "kyt results at start 1\n" + key + "\n5 1700000000 mine.dat" + std::string(1, '\0') + "junk\n",
    };
    for (const std::string& bytes : damaged) {
        Write(record, bytes);
        EXPECT_FALSE(CResultsAtStart::LoadBatch(folder, key).has_value()) << bytes;
    }
}
