#include "datafile.h"

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "scratch.h"

using namespace graphdata;

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

} // namespace

TEST(DataFileCheck, TableOfCases)
{
    struct Case
    {
        const char* name;
        std::string text;
        int maxLines;
        bool valid;
        int columns;
    };
    const Case cases[] = {
        {"plain table", "1 2\n3 4\n", 15, true, 2},
        {"exponent with lower-case e", "1.5e+10 2\n3 -4.25e-3\n", 15, true, 2},
        {"upper-case E", "1.5E+10 2\n", 15, false, 0},
        {"nan", "1 nan\n", 15, false, 0},
        {"inf", "inf 1\n", 15, false, 0},
        {"a letter", "1 2x\n", 15, false, 0},
        {"a lone sign is no number", "1 -\n", 15, false, 0},
        {"two points", "1 2.3.4\n", 15, false, 0},
        {"two signs", "1 +-2\n", 15, false, 0},
        {"dangling exponent", "1 2e\n", 15, false, 0},
        {"ragged row", "1 2 3\n4 5 6\n7 8\n", 15, false, 3},
        {"ragged row after the lines read", "1 2 3\n4 5 6\n7 8\n", 2, true, 3},
        {"one column", "1\n2\n", 15, false, 1},
        {"empty file", "", 15, false, 0},
        {"comments and blank lines only", "# depth conc\n\n   \n\t# more\n", 15, false, 0},
        {"comments, blanks, then data", "# head\n\n  # indented comment\n \t\n1\t2\t3\n4 5 6\n", 15, true, 3},
        {"CRLF line ends", "# x y\r\n1 2\r\n3 4\r\n", 15, true, 2},
        {"tabs and runs of blanks", "  1 \t 2  \n3\t\t4\n", 15, true, 2},
        {"no line end at the end", "1 2\n3 4", 15, true, 2},
        {"no line read at all", "1 2\n", 0, false, 0},
        {"bad line beyond the limit", "#\n#\n1 2\nfoo bar\n", 3, true, 2},
        {"comment lines count toward the limit", "#\n#\n#\n1 2\n", 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeadCheck r = CheckDataText(c.text, c.maxLines);
        EXPECT_EQ(r.valid, c.valid);
        EXPECT_EQ(r.columnCount, c.columns);
    }
}

TEST(DataFileCheck, PreviewHoldsTheLinesReadWithoutTheirCarriageReturns)
{
    const HeadCheck r = CheckDataText("# depth conc\r\n\r\n1 2\r\n3 4\r\n5 6\r\n", 4);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.previewText, "# depth conc\n\n1 2\n3 4\n");
}

TEST(DataFileCheck, FileFormAgreesWithTextFormAndReadsOnlyTheHead)
{
    ScratchFolder dir;
    const std::string path = dir / "profile.txt";
    // A huge tail after the lines read is never looked at.
    std::string text = "# z c\r\n0 1e+20\r\n10 2.5e+19\r\n";
    text += std::string(100000, 'x');
    WriteFile(path, text);
    const FileCheck f = CheckDataFile(path, 3);
    EXPECT_EQ(f.status, FileCheck::Status::Table);
    EXPECT_EQ(f.head.columnCount, 2);
    EXPECT_EQ(f.head.previewText, "# z c\n0 1e+20\n10 2.5e+19\n");
    EXPECT_EQ(f.error, 0);

    EXPECT_EQ(CheckDataFile(path, 4).status, FileCheck::Status::NotATable);
}

TEST(DataFileCheck, MissingFileAndOverlongLine)
{
    ScratchFolder dir;
    const FileCheck missing = CheckDataFile(dir / "gone.dat", 15);
    EXPECT_EQ(missing.status, FileCheck::Status::CannotOpen);
    EXPECT_FALSE(missing.errorText.empty());

    // A line longer than any table line is no table line, even of digits.
    const std::string path = dir / "long.dat";
    WriteFile(path, "1 " + std::string(kMaxLineBytes + 10, '2') + "\n");
    EXPECT_EQ(CheckDataFile(path, 15).status, FileCheck::Status::NotATable);
}

TEST(DataFileCheck, DirectoryIsReportedAsAReadError)
{
    ScratchFolder dir;
    // Opening a folder for reading works on Linux; reading it fails (EISDIR).
    const FileCheck f = CheckDataFile(dir.Path(), 15);
    EXPECT_NE(f.status, FileCheck::Status::Table);
    EXPECT_NE(f.error, 0);
}

TEST(DataFileCheck, ColumnEntries)
{
    struct Case
    {
        const char* text;
        ColumnCheck::Status status;
        int column;
    };
    const Case cases[] = {
        {"2", ColumnCheck::Status::Ok, 2},
        {"2x", ColumnCheck::Status::Ok, 2},
        {" 3", ColumnCheck::Status::Ok, 3},
        {"+1", ColumnCheck::Status::Ok, 1},
        {"1", ColumnCheck::Status::Ok, 1},
        {"0", ColumnCheck::Status::OutOfRange, 0},
        {"4", ColumnCheck::Status::OutOfRange, 4},
        {"-1", ColumnCheck::Status::OutOfRange, -1},
        {"x2", ColumnCheck::Status::OutOfRange, 0},
        {" ", ColumnCheck::Status::OutOfRange, 0},
        {"99999999999999999999", ColumnCheck::Status::OutOfRange, std::numeric_limits<int>::max()},
        {"", ColumnCheck::Status::Empty, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ColumnCheck r = CheckColumn(c.text, 3);
        EXPECT_EQ(r.status, c.status);
        if (c.status != ColumnCheck::Status::Empty) {
            EXPECT_EQ(r.column, c.column);
        }
    }
}

TEST(DataFileLines, PointsOfLines)
{
    using K = LinePoint::Kind;
    struct Case
    {
        const char* line;
        int x, y;
        K kind;
        double px, py;
    };
    const Case cases[] = {
        {"1 2 3", 1, 3, K::XY, 1, 3},
        {"1 2 3", 3, 1, K::XY, 3, 1},
        {"1 2 3", 4, 2, K::YOnly, 0, 2},
        {"1 2 3", 1, 4, K::None, 0, 0},
        {"   # 1 2 3", 1, 2, K::None, 0, 0},
        {"", 1, 2, K::None, 0, 0},
        {"1 abc", 1, 2, K::None, 0, 0},
        {"abc 2", 1, 2, K::None, 0, 0},
        {"1 nan", 1, 2, K::None, 0, 0},
        {"0x10 2", 1, 2, K::None, 0, 0},
        {"1.5E+3\t-2e-1\r", 1, 2, K::XY, 1500, -0.2},
        {"+4 5", 1, 2, K::XY, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const LinePoint p = PointOfLine(c.line, c.x, c.y);
        EXPECT_EQ(p.kind, c.kind);
        if (p.kind != K::None) {
            EXPECT_DOUBLE_EQ(p.y, c.py);
        }
        if (p.kind == K::XY) {
            EXPECT_DOUBLE_EQ(p.x, c.px);
        }
    }
}

TEST(DataFileLines, ReaderDropsLineEndsAndKeepsALastLineWithoutOne)
{
    ScratchFolder dir;
    const std::string path = dir / "lines.txt";
    WriteFile(path, "a\r\nb\n\nc\r");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    LineReader reader(f);
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(line)) lines.push_back(line);
    std::fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(reader.Error(), 0);
}
