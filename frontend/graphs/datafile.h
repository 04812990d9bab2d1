// Data files as 2-D graphs read them: text tables of numbers in columns
// separated by blanks or tabs, with "#" comment lines and blank lines.
//
// The preview check decides from the head of a file whether it is such a
// table and how many columns it has; the column check reads what the user
// typed as a column number; the point reader takes one line apart for
// plotting. All of it is free of windows; messages are the callers'.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphdata {

// Longest line read; a longer one is no table line (and is never plotted).
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// A token of a table: a whole decimal number written with digits, "+", "-",
// "." and a lower-case "e" only ("1.5e+10" yes; "1E5", "nan", "inf", "-",
// "1.2.3" no).
bool IsNumberToken(std::string_view token);

// A token as the plot reads it: a whole finite decimal number (an upper-case
// exponent is taken too); nullopt otherwise.
std::optional<double> ParsePlotNumber(std::string_view token);

// The tokens of a line, split at blanks and tabs.
std::vector<std::string_view> SplitTokens(std::string_view line);

// The line without its leading white space; empty for a comment line.
std::string_view DataPart(std::string_view line);

// Reads a file line by line, dropping the LF and one CR before it (a CR
// alone at the end of the last line too). A line longer than kMaxLineBytes
// is returned cut, with TooLong() set for it; the rest of it is skipped, or,
// with stopAtLimit, returned by the next calls in pieces of the limit, each
// TooLong() too (a caller that stops at such a line never reads a huge file
// without line ends to its end; one that reads on can stop between pieces).
class LineReader
{
public:
    explicit LineReader(std::FILE* file, bool stopAtLimit = false) : m_file(file), m_stopAtLimit(stopAtLimit) {}
    // False at the end of the file or on a read error (see Error()).
    bool Next(std::string& line);
    bool TooLong() const { return m_tooLong; }
    // errno of a read error, else 0.
    int Error() const { return m_error; }
    // Bytes read so far.
    std::uint64_t Consumed() const { return m_consumed; }

private:
    std::FILE* m_file;
    bool m_stopAtLimit;
    bool m_tooLong = false;
    bool m_continuing = false; // within a line cut at the limit
    int m_error = 0;
    std::uint64_t m_consumed = 0;
};

// The line the simulator writes in a Pearson IV file when no ion of the
// species came to rest inside the target; the file then holds comments only.
inline constexpr std::string_view kNoMomentsLine =
    "# No ion came to rest inside the target: the profile has no moments";

// The result of the preview check.
struct HeadCheck
{
    bool valid = false;
    int columnCount = 0;     // columns of the first data line
    std::string previewText; // the lines read, each followed by "\n"
    // No line was bad or a data line, and one was kNoMomentsLine.
    bool noMoments = false;
};

// Checks lines one at a time, as they are read.
class HeadChecker
{
public:
    // Takes the next line; false once the lines seen so far make the file
    // invalid (the caller stops reading then).
    bool Add(std::string_view line, bool tooLong = false);
    // The verdict on the lines added: valid when no line was bad and at
    // least one was a data line.
    HeadCheck Result() const;

private:
    HeadCheck m_check;
    bool m_bad = false;
    bool m_noMomentsLine = false;
};

// The whole check on text (tests, and callers that hold the head already):
// reads at most maxLines lines.
HeadCheck CheckDataText(std::string_view text, int maxLines);

// The check on a file: at most maxLines lines are read, never more.
// NothingToPlot is the simulator's Pearson IV file of a species no ion of
// which came to rest inside: read to its end, it held comments only, one of
// them kNoMomentsLine. Any other file that is no table is NotATable.
struct FileCheck
{
    enum class Status { Table, NotATable, NothingToPlot, CannotOpen };
    Status status = Status::NotATable;
    HeadCheck head;
    // errno and the system's text when the file could not be opened or a
    // read failed (a read failure keeps the verdict of the lines before it).
    int error = 0;
    std::string errorText;
};
FileCheck CheckDataFile(const std::string& path, int maxLines);

// What the user typed as a column: its leading decimal number, as the C
// library reads one (blanks and a sign allowed, "2x" is 2, no number is 0).
struct ColumnCheck
{
    enum class Status { Ok, Empty, OutOfRange };
    Status status = Status::Ok;
    int column = 0;
};
ColumnCheck CheckColumn(std::string_view text, int columnCount);

// The point one data line gives for the chosen 1-based columns: x and y when
// the line has both tokens, y alone when it ends before the x column, none
// when it ends before the y column, is a comment, or a chosen token is no
// number.
struct LinePoint
{
    enum class Kind { None, XY, YOnly };
    Kind kind = Kind::None;
    double x = 0;
    double y = 0;
};
LinePoint PointOfLine(std::string_view line, int xColumn, int yColumn);

// The most points a plot draws of one series; more are thinned for display.
inline constexpr std::size_t kMaxDrawnPoints = 20000;

// Which of a series' points to draw so that at most about cap are drawn and
// the drawing looks as the whole series does: the points fall into equal
// runs in file order and each run keeps its first point, its lowest and its
// highest (so every peak and valley stays, and the range fitted to the drawn
// points is the range of the data) and a point that is not a number (a gap
// in the line). All points when there are at most cap. The indices ascend.
std::vector<std::size_t> DisplayIndices(const std::vector<double>& ys, std::size_t cap = kMaxDrawnPoints);

} // namespace graphdata
