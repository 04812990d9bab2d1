/*
 * Tests the data-file checks and helpers from datafile.h. CheckDataText and CheckDataFile decide
 * whether the first lines of a text form a table of numbers, and report its column count and a
 * preview. CheckColumn parses a typed column number, PointOfLine takes a point from one line,
 * LineReader splits a FILE stream into lines, and DisplayIndices thins a long series for drawing.
 * File tests write their input into a ScratchFolder with WriteFile and then pass the path. Most
 * tests loop over a table of cases, and SCOPED_TRACE names the case that fails.
 */
#include "datafile.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch.h"

using namespace graphdata;

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    // Binary mode writes the bytes exactly as given, so the CRLF and lone "\r" cases put real
    // carriage returns on disk. Opening with the default mode truncates, so one path can be
    // rewritten for each case.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

} // namespace

TEST(DataFileCheck, TableOfCases)
{
    // maxLines is how many lines are read, and comment and blank lines count toward it. columns is
    // checked even when valid is false: "ragged row" still reports the 3 columns of its first row,
    // and "one column" reports 1.
    struct Case
    {
        const char* name;
        std::string text;
        int maxLines;
        bool valid;
        int columns;
    };
    // With a limit of 2, "ragged row after the lines read" sees only the two 3-number rows, so the
    // short third row never matters. With a limit of 3, three comment lines use up every read, so
    // no data row is found. Upper-case E is refused here.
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
    // The limit of 4 takes the comment, the blank line, "1 2" and "3 4". The preview keeps the
    // comment and blank lines but drops each "\r" and ends each line with "\n".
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
    // 100000 bytes with no line end follow the three lines, so the file holds far more than the
    // head that is read.
    text += std::string(100000, 'x');
    WriteFile(path, text);
    const FileCheck f = CheckDataFile(path, 3);
    EXPECT_EQ(f.status, FileCheck::Status::Table);
    EXPECT_EQ(f.head.columnCount, 2);
    EXPECT_EQ(f.head.previewText, "# z c\n0 1e+20\n10 2.5e+19\n");
    EXPECT_EQ(f.error, 0);

    // A fourth line would be the run of x's, which is no table line, so the same file stops being
    // a table.
    EXPECT_EQ(CheckDataFile(path, 4).status, FileCheck::Status::NotATable);
}

// Only the Pearson IV file the simulator writes when no ion came to rest
// inside, read to its end, holds nothing to plot; any other file that is no
// table stays one in the wrong format.
TEST(DataFileCheck, OnlyTheSimulatorsNoMomentsFileHasNothingToPlot)
{
    ScratchFolder dir;
    // kNoMomentsLine must fill a whole line of its own. Prefixed by "# Note: " it no longer
    // counts.
    std::string noMoments(kNoMomentsLine);
    noMoments.push_back('\n');
    struct Case
    {
        const char* name;
        std::string text;
        int maxLines;
        FileCheck::Status status;
    };
    // In the last case a limit of 3 reads "#", the line and "#", so the table after them is never
    // reached. The file then counts as NotATable, not NothingToPlot.
    const Case cases[] = {
        {"the simulator's file", "#  Pearson IV moments:\n" + noMoments, 3, FileCheck::Status::NothingToPlot},
        {"the same with CRLF line ends", "#  Pearson IV moments:\r\n" + std::string(kNoMomentsLine) + "\r\n", 15,
         FileCheck::Status::NothingToPlot},
        {"comments of another kind only", "#  Pearson IV moments:\n# Cannot generate a Pearson IV\n", 15,
         FileCheck::Status::NotATable},
        {"empty file", "", 15, FileCheck::Status::NotATable},
        {"the line inside other words", "# Note: " + noMoments, 15, FileCheck::Status::NotATable},
        {"the line, then one that is no table line", noMoments + "depth conc\n", 15, FileCheck::Status::NotATable},
        {"the line, then a table", noMoments + "1 2\n3 4\n", 15, FileCheck::Status::Table},
        {"the line, then more than is read", "#\n" + noMoments + "#\n1 2\n", 3, FileCheck::Status::NotATable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one path. WriteFile replaces the file's contents before each check.
        const std::string path = dir / "PearsonIV_01.dat";
        WriteFile(path, c.text);
        const FileCheck f = CheckDataFile(path, c.maxLines);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.error, 0);
    }
}

TEST(DataFileCheck, MissingFileAndOverlongLine)
{
    ScratchFolder dir;
    const FileCheck missing = CheckDataFile(dir / "gone.dat", 15);
    EXPECT_EQ(missing.status, FileCheck::Status::CannotOpen);
    // A missing file is reported as CannotOpen and comes with a message.
    EXPECT_FALSE(missing.errorText.empty());

    // A line longer than any table line is no table line, even of digits.
    const std::string path = dir / "long.dat";
    // The line is kMaxLineBytes + 12 bytes long, only digits and one blank, yet it is refused for
    // its length alone.
    WriteFile(path, "1 " + std::string(kMaxLineBytes + 10, '2') + "\n");
    EXPECT_EQ(CheckDataFile(path, 15).status, FileCheck::Status::NotATable);
}

TEST(DataFileCheck, DirectoryIsReportedAsAReadError)
{
    ScratchFolder dir;
    // Opening a folder for reading works on Linux; reading it fails (EISDIR).
    const FileCheck f = CheckDataFile(dir.Path(), 15);
    // Only "not a table" and a nonzero error are required, so either failing status passes.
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
    // The highest column allowed is 3. Leading digits are read and anything after them is ignored,
    // so "2x" gives 2 while "x2" and " " give 0. A value too large for an int becomes INT_MAX,
    // which is out of range. For "" only the Empty status is checked.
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
    // x and y are column numbers counted from 1. If only the x column is missing the point is
    // YOnly, and if the y column is missing it is None. Unlike CheckDataText, this accepts
    // "1.5E+3" and a trailing "\r". It refuses "nan" and "0x10".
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
        // px is checked only for XY and py only when a point exists, because the other fields
        // carry no meaning otherwise.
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
    // "\r\n" and "\n" both end a line. The empty line between them is kept, and the last line,
    // "c\r", has no "\n" but is returned as "c".
    WriteFile(path, "a\r\nb\n\nc\r");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    LineReader reader(f);
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(line)) lines.push_back(line);
    std::fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
    // Reaching the end of a normal file leaves Error() at 0.
    EXPECT_EQ(reader.Error(), 0);
}

// A FIFO (or any file that is not regular) is refused at once: opening it
// for reading would wait for a writer that never comes.
TEST(DataFileCheck, AFifoIsRefusedAtOnce)
{
    ScratchFolder dir;
    const std::string fifo = dir / "pipe.dat";
    // With no writer on the other end, opening this FIFO for reading would block. The check must
    // refuse it by file type before opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const FileCheck f = CheckDataFile(fifo, 15);
    EXPECT_EQ(f.status, FileCheck::Status::CannotOpen);
    EXPECT_EQ(f.errorText, "It is not a regular file");
}

// A reader that stops at the limit hands a line without end over in pieces,
// every piece marked too long, and the line after it whole.
TEST(DataFileLines, PiecesOfAnOverlongLineAreAllTooLong)
{
    ScratchFolder dir;
    const std::string path = dir / "long.txt";
    // The first 2*kMaxLineBytes + 5 bytes are one line with no end inside them. "1 2" follows as a
    // normal line.
    std::string text(2 * kMaxLineBytes + 5, '7');
    text += "\n1 2\n";
    WriteFile(path, text);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The true argument makes the reader hand over a too-long line in pieces of at most
    // kMaxLineBytes instead of whole.
    LineReader reader(f, true);
    std::vector<std::pair<size_t, bool>> pieces;
    std::string line;
    while (reader.Next(line)) pieces.emplace_back(line.size(), reader.TooLong());
    std::fclose(f);
    const std::vector<std::pair<size_t, bool>> want = {
        {kMaxLineBytes, true}, {kMaxLineBytes, true}, {5, true}, {3, false}};
    EXPECT_EQ(pieces, want);
    // Consumed counts every byte read, line ends included: the run of 7s, its "\n", and the 4
    // bytes of "1 2\n".
    EXPECT_EQ(reader.Consumed(), 2 * kMaxLineBytes + 5 + 1 + 4);
}

// Thinning for display: at most about the cap, in file order, and every
// extreme of the data drawn, so the drawing and its fitted range look as the
// whole series does. The oracle is a direct scan of the data.
TEST(DisplayThinning, KeepsOrderExtremesAndGapsWithinTheCap)
{
    // A fixed seed makes the noisy series the same on every run.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    const size_t cap = 1000;
    struct Case
    {
        const char* what;
        std::vector<double> ys;
    };
    // spike hides one huge value at 123457 and one low value at 7 among 200000 ones. withGaps
    // holds a NaN at each multiple of 9973, index 0 included.
    std::vector<double> noisy(1000003), spike(200000, 1.0), withGaps(50000);
    for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = std::sin(i * 1e-4) + 0.1 * noise(random);
    spike[123457] = 1e9;
    spike[7] = -5;
    for (size_t i = 0; i < withGaps.size(); ++i)
        withGaps[i] = i % 9973 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i % 17);
    const Case cases[] = {{"noisy", noisy}, {"one spike", spike}, {"gaps", withGaps}, {"short", {3, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<size_t> kept = DisplayIndices(c.ys, cap);
        // A series no longer than the cap is kept whole.
        if (c.ys.size() <= cap) {
            EXPECT_EQ(kept.size(), c.ys.size());
            continue;
        }
        // The result may hold one index more than the cap.
        EXPECT_LE(kept.size(), cap + 1);
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
        // The list is already sorted, so any repeated index would sit next to its twin, and
        // adjacent_find would find it.
        EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end()) << "no point twice";
        EXPECT_EQ(kept.front(), 0u);
        EXPECT_EQ(kept.back(), c.ys.size() - 1);
        // The bounds start at plus and minus infinity, so the first real value replaces them. NaN
        // gaps are counted apart and never enter min or max.
        double lo = INFINITY, hi = -INFINITY, keptLo = INFINITY, keptHi = -INFINITY;
        size_t gaps = 0, keptGaps = 0;
        for (const double y : c.ys) {
            if (std::isnan(y)) ++gaps;
            else lo = std::min(lo, y), hi = std::max(hi, y);
        }
        for (const size_t i : kept) {
            if (std::isnan(c.ys[i])) ++keptGaps;
            else keptLo = std::min(keptLo, c.ys[i]), keptHi = std::max(keptHi, c.ys[i]);
        }
        EXPECT_EQ(keptLo, lo);
        EXPECT_EQ(keptHi, hi);
        // Only the presence of gaps must survive thinning, not how many there are.
        EXPECT_EQ(keptGaps > 0, gaps > 0);
    }
}
