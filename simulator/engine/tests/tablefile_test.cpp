/*
 * Tests the table-file layer. Binary tables are written with a header and read back only when the
 * header, length, checksum and version all hold. Text tables end in a checksum line. Only regular
 * files are read, writes leave no temporary file, and a folder prefix comes from an environment
 * variable. Tests that touch disk run inside a TempTables folder, which is removed at the end.
 * Failed reads are checked to leave the output string empty.
 */
#include "tablefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "table_env.h"

namespace {

// Reads a file's bytes without any header check, so tests can inspect or tamper with what
// WriteTableFile produced; a failed read is reported through EXPECT, not by aborting.
std::string Raw(const std::string& path)
{
    std::string data;
    EXPECT_TRUE(ReadWholeFile(path, data));
    return data;
}

// Truncates, so each case fully replaces the previous file instead of appending. The temporary
// stream closes at the end of the statement, before the next read.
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
    // A varied body (i=0 gives 11, i=1 gives 48), so zero-filling or exchanging words really
    // changes it.
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>((i * 37 + 11) & 0xff);
    ASSERT_TRUE(WriteTableFile(path, contents, 7));
    const std::string good = Raw(path);
    // The header layout itself is checked in the next test.
    ASSERT_EQ(good.size(), contents.size() + TableSumHeaderBytes);
    std::string back;
    ASSERT_EQ(ReadTableFile(path, back, 7), TableFileState::Read);
    EXPECT_EQ(back, contents);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[TableSumHeaderBytes + 2500] ^= 0x01;
    std::string zeroBody = good;
    std::fill(zeroBody.begin() + TableSumHeaderBytes, zeroBody.end(), '\0');
    // Exchanging the first two 8-byte words keeps every byte and only changes order. A checksum
    // that merely sums bytes or words would miss it, so this case demands an order-sensitive sum.
    std::string swapped = good; // two words exchanged: same bytes, other order
    std::swap_ranges(swapped.begin() + TableSumHeaderBytes, swapped.begin() + TableSumHeaderBytes + 8,
                     swapped.begin() + TableSumHeaderBytes + 8);
    // All nine cases must read as Damaged. A missing or extra byte contradicts the stored length,
    // and bare contents carry no tag at all.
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
        // Preset to non-empty so the next check proves a failed read clears the output rather than
        // leaving it untouched.
        back = "left over";
        EXPECT_EQ(ReadTableFile(path, back, 7), TableFileState::Damaged) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
    }
    // A file that does not exist is its own state, distinct from Damaged.
    EXPECT_EQ(ReadTableFile(tables.Path("missing.dat"), back, 7), TableFileState::Missing);

    // An empty table is a table too.
    ASSERT_TRUE(WriteTableFile(path, "", 7));
    back = "x";
    EXPECT_EQ(ReadTableFile(path, back, 7), TableFileState::Read);
    EXPECT_TRUE(back.empty());
}

// A table records the version of the computation that filled it: one of
// another version, or of none (the header earlier builds wrote: "KYTSUM1",
// the length and the checksum), is intact but not this build's table.
TEST(TableFile, TablesOfAnotherVersionOrOfNoneAreToldApart)
{
    testenv::TempTables tables;
    const std::string path = tables.Path("T.dat");
    const std::string contents = "0123456789abcdef-values";
    ASSERT_TRUE(WriteTableFile(path, contents, 7));
    const std::string seven = Raw(path);
    // The header: tag, length, checksum, version, all little-endian.
    EXPECT_EQ(seven.substr(0, 8), "KYTSUM2\n");
    // Only the low byte of the length is compared; 23 fits in one byte, and little-endian order
    // puts that byte first.
    EXPECT_EQ(static_cast<unsigned char>(seven[8]), contents.size());
    EXPECT_EQ(static_cast<unsigned char>(seven[24]), 7);
    EXPECT_EQ(TableFileVersion(seven), 7u);

    // Builds the older header by hand: tag, then length and checksum as 8 little-endian bytes
    // each, then the body, with no version field.
    std::string earlier = "KYTSUM1\n";
    for (const uint64_t v : {uint64_t{contents.size()}, TableChecksum(contents)})
        for (int b = 0; b < 8; ++b)
            earlier.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    earlier += contents;
    std::string earlierDamaged = earlier;
    // With its last body bit flipped, the older file must read as Damaged, not OtherVersion, so
    // its checksum is still verified.
    earlierDamaged.back() ^= 0x01;
    const struct
    {
        const char* what;
        std::string bytes;
        uint64_t wanted;
        TableFileState state;
    } cases[] = {
        {"its own version", seven, 7, TableFileState::Read},
        {"a later version", seven, 8, TableFileState::OtherVersion},
        {"an earlier version", seven, 6, TableFileState::OtherVersion},
        {"an earlier build's header, no version", earlier, 7, TableFileState::OtherVersion},
        {"an earlier build's header, damaged", earlierDamaged, 7, TableFileState::Damaged},
        {"version 0 is none", seven.substr(0, 24) + std::string(8, '\0') + contents, 0,
         TableFileState::OtherVersion},
    };
    for (const auto& c : cases) {
        Put(path, c.bytes);
        std::string back = "left over";
        EXPECT_EQ(ReadTableFile(path, back, c.wanted), c.state) << c.what;
        // An intact table of another version is there to look at all the same.
        EXPECT_EQ(back, c.state == TableFileState::Damaged ? "" : contents) << c.what;
    }
    // Both an older header and headerless bytes report version 0, which never matches. That is why
    // the "version 0 is none" case yields OtherVersion even when 0 is wanted.
    EXPECT_EQ(TableFileVersion(earlier), 0u);
    EXPECT_EQ(TableFileVersion(contents), 0u);
    EXPECT_EQ(
        TableIgnored("Tables/T.dat", OtherVersionReason),
        "# Ignoring Tables/T.dat (made by a build with another version of this table); the table will be "
        "recomputed\n");
}

// A text table's last line carries the checksum of the text before it.
TEST(TableFile, TextTablesReadBackOnlyWhenTheirChecksumLineHolds)
{
    const std::string body = "nE=72\n  1.000000e+00  8.254042e+03\n";
    std::string good = body;
    AppendTextChecksum(good);
    // The line adds exactly 26 bytes; after the 9-byte "# KYTSUM " tag, 17 remain for the sum and
    // the line's end.
    ASSERT_EQ(good.size(), body.size() + 26);
    EXPECT_TRUE(good.substr(body.size()).starts_with("# KYTSUM "));
    std::string back = good;
    // On success the checksum line is removed in place, leaving exactly the body.
    ASSERT_TRUE(StripTextChecksum(back));
    EXPECT_EQ(back, body);

    std::string digit = good;
    digit[digit.find("8.254")] = '9'; // 8.254042e+03 -> 9.254042e+03
    std::string sumDigit = good;
    // Changes the last character before the final newline, so only the stored sum is wrong, not
    // the text.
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
    // Every case must be rejected. A line after the checksum fails too, so the checksum has to be
    // the very last line.
    for (const auto& c : cases) {
        back = c.text;
        EXPECT_FALSE(StripTextChecksum(back)) << c.what;
    }
}

// Only regular files are tables: a FIFO (no writer ever comes) or a folder
// under a table's name reads as no table at once, instead of blocking the run.
TEST(TableFile, OnlyRegularFilesAreRead)
{
    testenv::TempTables tables;
    const std::string fifo = tables.Path("Zel0514.dat"), folder = tables.Path("N14.den");
    // Opening a FIFO for reading would wait for a writer, so the reader has to check the file type
    // before opening.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    for (const std::string& path : {fifo, folder}) {
        std::string out = "left over";
        EXPECT_FALSE(ReadWholeFile(path, out)) << path;
        EXPECT_TRUE(out.empty()) << path;
        // Something exists under the name, yet it reads as Damaged, not Missing.
        EXPECT_EQ(ReadTableFile(path, out, 1), TableFileState::Damaged) << path;
    }
    // Writing the table replaces the FIFO with a regular file.
    ASSERT_TRUE(WriteTableFile(fifo, "table", 1));
    std::string back;
    ASSERT_EQ(ReadTableFile(fifo, back, 1), TableFileState::Read);
    EXPECT_EQ(back, "table");
}

TEST(TableFile, AtomicWriteLeavesNoTemporaryAndKeepsTheOldFileOnFailure)
{
    testenv::TempTables tables;
    const std::string path = tables.Path("T.dat");
    ASSERT_TRUE(WriteTableFile(path, "first", 1));
    // A target inside a missing folder cannot be written; nothing else changes.
    EXPECT_FALSE(WriteTableFile(tables.Path("no/such/T.dat"), "second", 1));
    std::string back;
    ASSERT_EQ(ReadTableFile(path, back, 1), TableFileState::Read);
    EXPECT_EQ(back, "first");
    // The folder must hold only T.dat, so neither the successful write nor the failed one left a
    // temporary file behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tables.Path(""))) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(TableFile, FolderPrefixEndsWithOneSeparator)
{
    // This test uses no TempTables, so EDTDIR is saved here and restored after the loop.
    const char* old = std::getenv("EDTDIR");
    const std::string saved = old ? old : "";
    // Unset falls back to the default. A missing trailing slash is added and an existing one kept,
    // never doubled. An empty value gives an empty prefix, not "/".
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
