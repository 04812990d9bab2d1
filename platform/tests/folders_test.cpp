/*
 * Tests the path text helpers and the process-wide folder settings. The fixture resets the folder
 * state before and after each test. That way a folder set by one test, such as the program folder,
 * cannot leak into another.
 */
#include "folders.h"

#include <gtest/gtest.h>

#include "scratch.h"

namespace {

class Folders : public ::testing::Test {
protected:
    void SetUp() override { kyt::ResetFolders(); }
    void TearDown() override { kyt::ResetFolders(); }
};

TEST_F(Folders, TextHelpers)
{
    struct Case {
        const char* in;
        const char* folder;
    } cases[] = {{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"/a/b//", "/a/b/"}, {"C:\\kyt\\", "C:\\kyt/"},
                 {"/", "/"},        {"", ""}};
    // Repeated trailing separators collapse to one '/', a trailing backslash becomes '/', and
    // empty input stays empty.
    for (const auto& c : cases) EXPECT_EQ(kyt::WithTrailingSlash(c.in), c.folder) << c.in;
    EXPECT_EQ(kyt::ToSlashes("bin\\sim.exe"), "bin/sim.exe");
    EXPECT_EQ(kyt::FileNameOf("/a/b/x.sim"), "x.sim");
    EXPECT_EQ(kyt::FolderOf("/a/b/x.sim"), "/a/b/");
    EXPECT_EQ(kyt::FolderOf("x.sim"), "");
    EXPECT_EQ(kyt::StemOf("/a/b.c/x.tar.sim"), "x.tar");
    EXPECT_EQ(kyt::StemOf("/a/.hidden"), ".hidden");
    EXPECT_TRUE(kyt::HasPrefix("/opt/kyt/bin", "/opt/kyt/"));
    EXPECT_FALSE(kyt::HasPrefix("/OPT/kyt/bin", "/opt/kyt/"));
}

TEST_F(Folders, WorkingFolderGetsItsSubFolders)
{
    ScratchFolder dir;
    // The doubled slash checks that the stored working folder is normalized to the scratch path,
    // which ends in a single '/'.
    EXPECT_TRUE(kyt::InitWorkingFolder(dir.Path() + "//"));
    EXPECT_EQ(kyt::WorkingFolder(), dir.Path());
    EXPECT_TRUE(kyt::FolderExists(dir / "data"));
    EXPECT_TRUE(kyt::FolderExists(dir / "sims"));
}

TEST_F(Folders, ProgramFolderIsTheExecutablesFolder)
{
    const std::string folder = kyt::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The test executable is expected to be named platform_tests, so it must be found in the
    // folder reported.
    EXPECT_TRUE(kyt::FileExists(folder + "platform_tests"));
    kyt::SetProgramFolder("/opt/kyt/bin");
    EXPECT_EQ(kyt::ProgramFolder(), "/opt/kyt/bin/");
}

} // namespace
