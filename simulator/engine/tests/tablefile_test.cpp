#include "tablefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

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

// A text table's last line carries the checksum of the text before it.
TEST(TableFile, TextTablesReadBackOnlyWhenTheirChecksumLineHolds)
{
    const std::string body = "nE=72\n  1.000000e+00  8.254042e+03\n";
    std::string good = body;
    AppendTextChecksum(good);
    ASSERT_EQ(good.size(), body.size() + 26);
    EXPECT_TRUE(good.substr(body.size()).starts_with("# KYTSUM "));
    std::string back = good;
    ASSERT_TRUE(StripTextChecksum(back));
    EXPECT_EQ(back, body);

    std::string digit = good;
    digit[digit.find("8.254")] = '9'; // 8.254042e+03 -> 9.254042e+03
    std::string sumDigit = good;
    sumDigit[sumDigit.size() - 2] = sumDigit[sumDigit.size() - 2] == '0' ? '1' : '0';
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"one digit changed", digit},
        {"the checksum changed", sumDigit},
        {"no checksum line (an older build's table)", body},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a line after the checksum", good + "1\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        back = c.text;
        EXPECT_FALSE(StripTextChecksum(back)) << c.what;
    }
}

// Only regular files are tables: a FIFO (no writer ever comes) or a folder
// under a table's name reads as missing at once, instead of blocking the run.
TEST(TableFile, OnlyRegularFilesAreRead)
{
    testenv::TempTables tables;
    const std::string fifo = tables.Path("Zel0514.dat"), folder = tables.Path("N14.den");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    for (const std::string& path : {fifo, folder}) {
        std::string out = "left over";
        EXPECT_FALSE(ReadWholeFile(path, out)) << path;
        EXPECT_TRUE(out.empty()) << path;
        EXPECT_FALSE(ReadTableFile(path, out)) << path;
    }
    // Writing the table replaces the FIFO with a regular file.
    ASSERT_TRUE(WriteTableFile(fifo, "table"));
    std::string back;
    ASSERT_TRUE(ReadTableFile(fifo, back));
    EXPECT_EQ(back, "table");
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
