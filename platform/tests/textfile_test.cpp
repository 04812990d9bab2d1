#include "textfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "scratch.h"

namespace {

std::string Read(const std::string& path)
{
    std::string text;
    EXPECT_TRUE(kyt::ReadFileText(path, text, nullptr));
    return text;
}

TEST(SplitLines, AcceptsLfAndCrLf)
{
    using V = std::vector<std::string_view>;
    EXPECT_EQ(kyt::SplitLines("a\nb\n"), (V{"a", "b"}));
    EXPECT_EQ(kyt::SplitLines("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(kyt::SplitLines("a\r\nb"), (V{"a", "b"}));
    EXPECT_EQ(kyt::SplitLines("\n\n"), (V{"", ""}));
    EXPECT_EQ(kyt::SplitLines(""), V{});
    EXPECT_EQ(kyt::SplitLines("a\rb\n"), (V{"a\rb"}));
    EXPECT_EQ(kyt::JoinLines({"a", "b"}), "a\nb\n");
}

TEST(AtomicWrite, ReplacesTheFileWithTheModeAsked)
{
    ScratchFolder dir;
    const std::string path = dir / "f.dat";
    std::string error;
    ASSERT_TRUE(kyt::WriteTextFileAtomic(path, "one\n", &error)) << error;
    {
        const mode_t mask = ::umask(0); // single-threaded here
        ::umask(mask);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    }
    ASSERT_TRUE(kyt::WriteTextFileAtomic(path, "two\n", &error, 0600, true)) << error;
    EXPECT_EQ(Read(path), "two\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(AtomicWrite, FailureLeavesThePreviousFile)
{
    ScratchFolder dir;
    std::string error;
    // A folder path that runs through a file: refused even for root.
    ASSERT_TRUE(kyt::WriteTextFileAtomic(dir / "plain", "x", &error));
    EXPECT_FALSE(kyt::WriteTextFileAtomic(dir / "plain/sub.dat", "y", &error));
    EXPECT_EQ(error, kyt::SystemErrorText(ENOTDIR));
    EXPECT_EQ(Read(dir / "plain"), "x");
}

TEST(AtomicWrite, WriteFailingMidwayLeavesThePreviousFile)
{
    ScratchFolder dir;
    const std::string path = dir / "f.dat";
    std::string error;
    ASSERT_TRUE(kyt::WriteTextFileAtomic(path, "previous", &error));
    // The file-size limit makes the write fail after 64 bytes with EFBIG
    // (SIGXFSZ ignored), as a full disk would.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = kyt::WriteTextFileAtomic(path, std::string(100000, 'z'), &error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kyt::SystemErrorText(EFBIG));
    EXPECT_EQ(Read(path), "previous");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(AtomicWrite, KeepsTheReplacedFilesPermissions)
{
    ScratchFolder dir;
    const std::string path = dir / "private.sim";
    std::string error;
    ASSERT_TRUE(kyt::WriteTextFileAtomic(path, "one\n", &error)) << error;
    for (const mode_t mode : {0600u, 0640u, 0755u}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(kyt::WriteTextFileAtomic(path, "two\n", &error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    // An exact mode asked for still wins.
    ASSERT_TRUE(kyt::WriteTextFileAtomic(path, "three\n", &error, 0600, true)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AtomicWrite, WritesThroughSymbolicLinks)
{
    ScratchFolder dir;
    std::error_code ec;
    std::filesystem::create_directory(dir / "real", ec);
    std::string error;
    ASSERT_TRUE(kyt::WriteTextFileAtomic(dir / "real/a.sim", "old\n", &error)) << error;
    // A relative link, an absolute one, and a link to a link.
    ASSERT_EQ(::symlink("real/a.sim", (dir / "rel.sim").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "real/a.sim").c_str(), (dir / "abs.sim").c_str()), 0);
    ASSERT_EQ(::symlink("rel.sim", (dir / "chain.sim").c_str()), 0);
    for (const char* name : {"rel.sim", "abs.sim", "chain.sim"}) {
        const std::string link = dir / name;
        const std::string text = std::string("via ") + name + "\n";
        ASSERT_TRUE(kyt::WriteTextFileAtomic(link, text, &error)) << error;
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
        EXPECT_EQ(Read(dir / "real/a.sim"), text);
    }
    // A dangling link gets its target created.
    ASSERT_EQ(::symlink("real/new.sim", (dir / "dangling.sim").c_str()), 0);
    ASSERT_TRUE(kyt::WriteTextFileAtomic(dir / "dangling.sim", "new\n", &error)) << error;
    EXPECT_EQ(Read(dir / "real/new.sim"), "new\n");
    // No temporary file is left in either folder.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "real")) ++files;
    EXPECT_EQ(files, 2u);
}

TEST(ReadFile, RefusesMissingFoldersAndOversizedFiles)
{
    ScratchFolder dir;
    std::vector<std::byte> bytes{std::byte{1}};
    std::string error;
    EXPECT_FALSE(kyt::ReadFileBytes(dir / "missing", bytes, &error));
    EXPECT_EQ(error, kyt::SystemErrorText(ENOENT));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(kyt::ReadFileBytes(dir.Path(), bytes, &error));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(dir / "big", std::string(100, 'a'), &error));
    EXPECT_FALSE(kyt::ReadFileBytes(dir / "big", bytes, &error, 99));
    EXPECT_EQ(error, kyt::SystemErrorText(EFBIG));
    EXPECT_TRUE(kyt::ReadFileBytes(dir / "big", bytes, &error, 100));
    EXPECT_EQ(bytes.size(), 100u);
}

} // namespace
