/*
 * Tests a store that keeps keys as folders under a root and each key's values in a .values file. A
 * forked child writes values of each type and the parent reads them back, so the data must live on
 * disk, not in the object. Other tests cover file permissions, concurrent writers, key names
 * shaped like paths, deletion, and value files with broken lines.
 */
#include "registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "textfile.h"
#include "scratch.h"

namespace {

constexpr const char* kKorvit = "Software/Korvit/Korvit";

// Builds a byte vector from small ints so binary values can be compared.
std::vector<std::byte> Blob(std::initializer_list<int> v)
{
    std::vector<std::byte> out;
    for (int b : v) out.push_back(static_cast<std::byte>(b));
    return out;
}

TEST(Registry, ValuesOfEachTypeRoundTripAcrossProcesses)
{
    ScratchFolder dir;
    const std::string tricky = "tab\there\nline \\ ñ€";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child exits with _exit, so it skips the exit handlers and destructors of the test state
    // copied by fork. Its exit status reports whether every write succeeded.
    if (child == 0) {
        // A separate process writes through its own store object.
        kyt::CRegistryStore store(dir.Path());
        // The tricky text serves as both a value name and its data. It holds a tab, a newline, a
        // backslash and non-ASCII characters, all of which must survive the file format.
        const bool ok = store.SetString(kKorvit, "RandSeedFile", "/home/u/Korvit.RND") &&
                        store.SetString("Software/Korvit/Korvit/Sessions/My%20Host", tricky, tricky) &&
                        store.SetInt(kKorvit, "Port", -22) &&
                        store.SetBinary(kKorvit, "Blob", Blob({0, 255, 10, 13, 9})) &&
                        store.SetBinary(kKorvit, "Empty", {});
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    kyt::CRegistryStore store(dir.Path());
    EXPECT_EQ(store.GetString(kKorvit, "RandSeedFile"), "/home/u/Korvit.RND");
    EXPECT_EQ(store.GetString("Software/Korvit/Korvit/Sessions/My%20Host", tricky), tricky);
    EXPECT_EQ(store.GetInt(kKorvit, "Port"), -22);
    EXPECT_EQ(store.GetBinary(kKorvit, "Blob"), Blob({0, 255, 10, 13, 9}));
    EXPECT_EQ(store.GetBinary(kKorvit, "Empty"), std::vector<std::byte>{});
    // Another type under the same name is not returned.
    EXPECT_EQ(store.GetInt(kKorvit, "RandSeedFile"), std::nullopt);
    EXPECT_EQ(store.GetString(kKorvit, "Missing", "def"), "def");
    EXPECT_EQ(store.GetInt("Software/Nothing", "x", 7), 7);
    EXPECT_EQ(store.SubKeys("Software/Korvit/Korvit/Sessions"), std::vector<std::string>{"My%20Host"});
    // Value names come back sorted, not in the order they were written.
    EXPECT_EQ(store.ValueNames(kKorvit), (std::vector<std::string>{"Blob", "Empty", "Port", "RandSeedFile"}));
}

TEST(Registry, FilesAndFoldersArePrivate)
{
    ScratchFolder dir;
    kyt::CRegistryStore store(dir / "reg");
    ASSERT_TRUE(store.SetString(kKorvit, "v", "secret-ish"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "reg/Software/Korvit/Korvit/.values").c_str(), &st), 0);
    // The value file is readable and writable only by its owner, and key folders are accessible
    // only by the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "reg/Software/Korvit").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Registry, TwoThreadsWritingDifferentKeysLoseNothing)
{
    ScratchFolder dir;
    kyt::CRegistryStore store(dir.Path());
    constexpr int kPerThread = 40;
    auto writer = [&](const std::string& key) {
        for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(store.SetInt(key, "v" + std::to_string(i), i));
    };
    std::thread a(writer, "Software/A"), b(writer, "Software/B");
    // Two threads on one key, each with its own names.
    std::thread c([&] {
        for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(store.SetInt("Software/C", "c" + std::to_string(i), i));
    });
    std::thread d([&] {
        for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(store.SetInt("Software/C", "d" + std::to_string(i), i));
    });
    // The comma operators join all four threads before any count is checked.
    a.join(), b.join(), c.join(), d.join();
    EXPECT_EQ(store.ValueNames("Software/A").size(), size_t(kPerThread));
    EXPECT_EQ(store.ValueNames("Software/B").size(), size_t(kPerThread));
    // Two threads add names to the same file under Software/C, so all 80 names must be present:
    // neither thread may overwrite the other's additions.
    EXPECT_EQ(store.ValueNames("Software/C").size(), size_t(2 * kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(store.GetInt("Software/B", "v" + std::to_string(i)), i);
}

TEST(Registry, KeyNamesCannotEscapeTheStore)
{
    ScratchFolder dir;
    kyt::CRegistryStore store(dir / "reg");
    // '..' and '.values' are accepted as key names and listed as ordinary subkeys of Software.
    ASSERT_TRUE(store.SetString("Software/../..", "x", "1"));
    ASSERT_TRUE(store.SetString("Software/.values", "x", "2"));
    EXPECT_EQ(store.SubKeys("Software"), (std::vector<std::string>{"..", ".values"}));
    EXPECT_EQ(store.GetString("Software/../..", "x"), "1");
    // No file named x may appear in the scratch folder outside the store root.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    // A key with no segment, whether empty or only slashes, is refused.
    EXPECT_FALSE(store.SetString("", "x", "1"));
    EXPECT_FALSE(store.SetString("///", "x", "1"));
}

TEST(Registry, DeletesValuesAndKeys)
{
    ScratchFolder dir;
    kyt::CRegistryStore store(dir.Path());
    ASSERT_TRUE(store.SetInt("Software/K/Sub", "a", 1));
    ASSERT_TRUE(store.SetInt("Software/K", "b", 2));
    EXPECT_TRUE(store.DeleteValue("Software/K", "b"));
    EXPECT_FALSE(store.DeleteValue("Software/K", "b"));
    EXPECT_EQ(store.GetInt("Software/K", "b"), std::nullopt);
    EXPECT_TRUE(store.KeyExists("Software/K/Sub"));
    // Deleting a key removes its subkeys too. A second delete fails because the key is gone.
    EXPECT_TRUE(store.DeleteKey("Software/K"));
    EXPECT_FALSE(store.KeyExists("Software/K/Sub"));
    EXPECT_FALSE(store.DeleteKey("Software/K"));
}

TEST(Registry, DamagedValueFileReadsAsWhatItStillHolds)
{
    ScratchFolder dir;
    kyt::CRegistryStore store(dir.Path());
    ASSERT_TRUE(store.CreateKey("Software/K"));
    std::string error;
    ASSERT_TRUE(kyt::WriteTextFileAtomic(dir / "Software/K/.values",
                                         "KYTREG 1\r\nok\tdword\t5\r\nbad\tdword\tx\nhex\tbinary\t0g\nnotab\n", &error));
    EXPECT_EQ(store.GetInt("Software/K", "ok"), 5);
    EXPECT_EQ(store.ValueNames("Software/K"), std::vector<std::string>{"ok"});
}

} // namespace
