#include "pathhelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "folders.h"

namespace fs = std::filesystem;

namespace {

TEST(NormalizePath, TurnsFolderTextsIntoTheProgramsForm)
{
    const std::string wf = "/home/ana/kyt/";
    struct Case
    {
        const char* in;
        bool keepLeading, local;
        const char* out;
    } cases[] = {
        // Remote folders lose their leading separators: relative to the login folder.
        {"//a//b", false, false, "a/b/"},
        {"/kyt/", false, false, "kyt/"},
        {"kyt", false, false, "kyt/"},
        {"a\\b\\c", false, false, "a/b/c/"},
        {"a///b", false, false, "a//b/"}, // one pass: "///" keeps one doubled pair collapsed
        // Local folders: relative ones land under the working folder's "sims/".
        {"runs", true, true, "/home/ana/kyt/sims/runs/"},
        {"runs\\one", true, true, "/home/ana/kyt/sims/runs/one/"},
        {"/data/runs", true, true, "/data/runs/"},
        {"//data//runs/", true, true, "/data/runs/"},
        {"C:/x", true, true, "C:/x/"},
        {"C:\\x", true, true, "C:/x/"},
        // Without the leading separators a local folder is relative, unless it is
        // one this function placed under the working folder before (a second start).
        {"/kyt/", false, true, "/home/ana/kyt/sims/kyt/"},
        {"/home/ana/kyt/sims/kyt/", false, true, "/home/ana/kyt/sims/kyt/"},
        {"/home/ana/kyt/sims/kyt/Dgira.in", false, true, "/home/ana/kyt/sims/kyt/Dgira.in/"},
        {"/home/ana/kyt/simsx/", false, true, "/home/ana/kyt/sims/home/ana/kyt/simsx/"},
        {"/home/ana/kyt/sims/kyt/", false, false, "home/ana/kyt/sims/kyt/"},
    };
    for (const Case& c : cases) {
        std::string p = c.in;
        ASSERT_TRUE(NormalizePath(p, c.keepLeading, c.local, wf)) << c.in;
        EXPECT_EQ(p, c.out) << c.in;
    }
}

TEST(NormalizePath, LocalFoldersLandUnderTheWorkingFolder)
{
    std::string p = "runs";
    ASSERT_TRUE(NormalizePath(p, true, true));
    EXPECT_EQ(p, kyt::WorkingFolder() + "sims/runs/");
}

TEST(NormalizePath, RefusesAnEmptyPathAndLeavesItUnchanged)
{
    for (const char* in : {"", "/", "\\\\"}) {
        std::string p = in;
        EXPECT_FALSE(NormalizePath(p, false, false, "/w/")) << in;
        EXPECT_EQ(p, in);
    }
}

TEST(FileNameOfPath, SplitsTheLastComponent)
{
    struct Case
    {
        const char* in;
        bool ext;
        const char* out;
    } cases[] = {
        {"/a/b/c.txt", false, "c"},   {"/a/b/c.txt", true, "c.txt"}, {"c.tar.gz", false, "c.tar"},
        {"/a/b.d/c", false, "c"},     {"/a/b.d/c", true, "c"},       {"/a/b/", true, ""},
        {"sims/Si.sim", false, "Si"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileNameOfPath(c.in, c.ext), c.out) << c.in;
}

TEST(PathsEqual, ComparesCanonicalPathsCaseSensitively)
{
    const fs::path dir = fs::temp_directory_path() / ("kyt_paths_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sims");
    std::ofstream(dir / "sims" / "Si.sim") << "x";
    fs::create_symlink(dir / "sims", dir / "link");
    const std::string d = dir.string();

    EXPECT_TRUE(PathsEqual(d + "/sims/Si.sim", d + "/sims/Si.sim"));
    EXPECT_TRUE(PathsEqual(d + "/sims/../sims/./Si.sim", d + "/sims/Si.sim"));
    EXPECT_TRUE(PathsEqual(d + "//sims//Si.sim", d + "/sims/Si.sim"));
    EXPECT_TRUE(PathsEqual(d + "/link/Si.sim", d + "/sims/Si.sim")) << "same file reached through a link";
    EXPECT_TRUE(PathsEqual(d + "/sims/", d + "/sims"));
    EXPECT_TRUE(PathsEqual(d + "/sims/New.sim", d + "/link/New.sim")) << "files not yet written compare too";
    EXPECT_FALSE(PathsEqual(d + "/sims/si.sim", d + "/sims/Si.sim")) << "Linux file names are case-sensitive";
    EXPECT_FALSE(PathsEqual(d + "/sims/Si.sim", d + "/sims/Si.si"));

    // A relative path is taken from the current folder.
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    EXPECT_TRUE(PathsEqual("sims/Si.sim", d + "/sims/Si.sim"));
    fs::current_path(here);
    fs::remove_all(dir);
}

TEST(GetColorDepth, ReducesToTheImageListDepths)
{
    const int table[][2] = {{48, 32}, {32, 32}, {31, 24}, {24, 24}, {23, 16}, {16, 16}, {15, 8},
                            {8, 8},   {7, 4},   {4, 4},   {3, 0},   {1, 0},   {0, 0}};
    for (const auto& row : table)
        EXPECT_EQ(ReduceColorDepth(row[0]), row[1]) << row[0];
    const int screen = GetColorDepth();
    EXPECT_TRUE(screen == 32 || screen == 24 || screen == 16 || screen == 8 || screen == 4 || screen == 0);
}

// An auto-reset event reduced to what IsEventSet needs.
struct FakeAutoEvent
{
    bool signalled = false;
    int waits = 0;
    bool Wait(unsigned)
    {
        ++waits;
        const bool was = signalled;
        signalled = false;
        return was;
    }
    void Set() { signalled = true; }
};

TEST(IsEventSet, TestsWithoutConsuming)
{
    FakeAutoEvent e;
    EXPECT_FALSE(IsEventSet(e));
    EXPECT_FALSE(e.signalled);
    e.Set();
    EXPECT_TRUE(IsEventSet(e));
    EXPECT_TRUE(e.signalled) << "the signal must still be there for the real waiter";
    EXPECT_TRUE(IsEventSet(e));
    EXPECT_EQ(e.waits, 3);
}

} // namespace
