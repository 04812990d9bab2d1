#include "tablefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "table_env.h"

namespace {

std::string Raw(const std::string& path)
{
    std::string data;
    EXPECT_TRUE(ReadWholeFile(path, data));
    return data;
}

void Put(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

} // namespace

TEST(TableFile, ContentsReadBackOnlyWhenTheirChecksumHolds)
{
    testenv::TempTables tables;
    const std::string path = tables.Path("T.dat");
    std::string contents(5000, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>((i * 37 + 11) & 0xff);
    ASSERT_TRUE(WriteTableFile(path, contents));
    const std::string good = Raw(path);
    ASSERT_EQ(good.size(), contents.size() + TableSumHeaderBytes);
    std::string back;
    ASSERT_TRUE(ReadTableFile(path, back));
    EXPECT_EQ(back, contents);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[TableSumHeaderBytes + 2500] ^= 0x01;
    std::string zeroBody = good;
    std::fill(zeroBody.begin() + TableSumHeaderBytes, zeroBody.end(), '\0');
    std::string swapped = good; // two words exchanged: same bytes, other order
    std::swap_ranges(swapped.begin() + TableSumHeaderBytes, swapped.begin() + TableSumHeaderBytes + 8,
                     swapped.begin() + TableSumHeaderBytes + 8);
    const Case cases[] = {
        {"one bit flipped", flipped},
        {"contents zero-filled", zeroBody},
        {"everything zero-filled", std::string(good.size(), '\0')},
        {"words exchanged", swapped},
        {"cut short", good.substr(0, good.size() - 1)},
        {"cut inside the header", good.substr(0, 10)},
        {"a byte too many", good + "x"},
        {"no header (an older build's file)", contents},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        Put(path, c.bytes);
        back = "left over";
        EXPECT_FALSE(ReadTableFile(path, back)) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
    }
    EXPECT_FALSE(ReadTableFile(tables.Path("missing.dat"), back));

    // An empty table is a table too.
    ASSERT_TRUE(WriteTableFile(path, ""));
    back = "x";
    EXPECT_TRUE(ReadTableFile(path, back));
    EXPECT_TRUE(back.empty());
}

TEST(TableFile, AtomicWriteLeavesNoTemporaryAndKeepsTheOldFileOnFailure)
{
    testenv::TempTables tables;
    const std::string path = tables.Path("T.dat");
    ASSERT_TRUE(WriteTableFile(path, "first"));
    // A target inside a missing folder cannot be written; nothing else changes.
    EXPECT_FALSE(WriteTableFile(tables.Path("no/such/T.dat"), "second"));
    std::string back;
    ASSERT_TRUE(ReadTableFile(path, back));
    EXPECT_EQ(back, "first");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tables.Path(""))) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(TableFile, FolderPrefixEndsWithOneSeparator)
{
    const char* old = std::getenv("EDTDIR");
    const std::string saved = old ? old : "";
    const struct {
        const char* value; // nullptr: unset
        const char* prefix;
    } cases[] = {
        {nullptr, "./Tables/"}, {"/data/tables", "/data/tables/"}, {"/data/tables/", "/data/tables/"},
        {"rel", "rel/"},        {"", ""},
    };
    for (const auto& c : cases) {
        if (c.value) setenv("EDTDIR", c.value, 1);
        else unsetenv("EDTDIR");
        EXPECT_EQ(TablePrefix("EDTDIR", "./Tables/"), c.prefix) << (c.value ? c.value : "(unset)");
    }
    if (old) setenv("EDTDIR", saved.c_str(), 1);
    else unsetenv("EDTDIR");
}
