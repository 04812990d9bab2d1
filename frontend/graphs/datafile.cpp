/*
 * Implements the checks and the point reading declared in datafile.h. Lines come either from
 * LineReader (files) or are cut from text (CheckDataText), and each one goes to HeadChecker::Add.
 * Add keeps the preview text and marks the head bad on a non-number token, a cut line, fewer than
 * two columns, or a column count that differs from the first data line's. CheckDataFile turns the
 * checker's verdict, the reader's error and whether the end was reached into one status.
 */
#include "datafile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "regularfile.h"
#include "textfile.h"

namespace graphdata {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A decimal number filling the whole token: one optional sign, then what
// from_chars reads in general form (which never takes a sign of "+").
std::optional<double> WholeNumber(std::string_view token)
{
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    // A second sign after the one removed ("+-1", "--2") is refused here, since from_chars would
    // take that "-" itself.
    if (token.empty() || token.front() == '+' || token.front() == '-') return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(token.data(), token.data() + token.size(), v, std::chars_format::general);
    // The whole token must be read: for "1.5x" the read stops before the "x" and the token is
    // refused; "1e400" overflows with an error code; "inf" and "nan" fail isfinite.
    if (r.ec != std::errc() || r.ptr != token.data() + token.size() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

} // namespace

bool IsNumberToken(std::string_view token)
{
    // Only a lower-case "e" passes here, so "1E5" is no table token although ParsePlotNumber takes
    // it; letters also rule out "inf" and "nan".
    for (char c : token)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e')) return false;
    return WholeNumber(token).has_value();
}

std::optional<double> ParsePlotNumber(std::string_view token)
{
    // Only decimal forms: from_chars' general form takes no hexadecimal, but
    // it does take "inf" and "nan", which WholeNumber refuses as not finite.
    for (char c : token)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
    return WholeNumber(token);
}

std::vector<std::string_view> SplitTokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        // Only a nonempty run becomes a token, so "  1\t 2 " gives "1" and "2"; a CR inside a line
        // is no separator.
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

std::string_view DataPart(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && IsSpace(line[i])) ++i;
    line.remove_prefix(i);
    // Trailing white space (a CR that was not before an LF, blanks) splits to nothing.
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    // The "#" test comes after the leading white space is dropped, so "   # x" is a comment line
    // too.
    if (!line.empty() && line.front() == '#') return {};
    return line;
}

bool LineReader::Next(std::string& line)
{
    line.clear();
    // The rest of a line cut at the limit is too long as well.
    m_tooLong = m_continuing;
    if (m_error) return false;
    bool any = false;
    for (;;) {
        const int c = std::getc(m_file);
        if (c == EOF) {
            if (std::ferror(m_file)) {
                m_error = errno ? errno : EIO;
                return false;
            }
            m_continuing = false;
            break;
        }
        any = true;
        ++m_consumed;
        if (c == '\n') {
            m_continuing = false;
            break;
        }
        // Past the limit, without stopAtLimit, the characters are still read and counted up to the
        // LF or the end, but dropped.
        if (line.size() < kMaxLineBytes) {
            line.push_back(static_cast<char>(c));
        } else {
            m_tooLong = true;
            if (m_stopAtLimit) {
                // The character read belongs to the rest, which the next
                // call returns.
                (void)std::ungetc(c, m_file);
                // The pushed-back byte is read again by the next call, so it is not counted twice.
                --m_consumed;
                m_continuing = true;
                break;
            }
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line ("\n") gives true with an empty line; false only when the end came before any
    // byte.
    return any;
}

bool HeadChecker::Add(std::string_view line, bool tooLong)
{
    if (m_bad) return false;
    m_check.previewText.append(line);
    m_check.previewText += '\n';
    // Only an uncut line that equals the whole text counts.
    if (!tooLong && line == kNoMomentsLine) m_noMomentsLine = true;
    const std::string_view data = DataPart(line);
    // Blank and comment lines pass without fixing the column count; a cut line goes on to be
    // checked and is bad even when blank.
    if (data.empty() && !tooLong) return true;
    const auto tokens = SplitTokens(data);
    int count = 0;
    for (std::string_view t : tokens) {
        ++count;
        if (!IsNumberToken(t)) {
            m_bad = true;
            return false;
        }
    }
    if (tooLong) m_bad = true;
    // The first data line fixes the count: after "1 2 3", a line "4 5" gives 2 != 3 and the head
    // is bad.
    if (m_check.columnCount == 0) m_check.columnCount = count;
    if (count < 2 || count != m_check.columnCount) m_bad = true;
    return !m_bad;
}

HeadCheck CheckDataText(std::string_view text, int maxLines)
{
    HeadChecker checker;
    int read = 0;
    size_t pos = 0;
    // Comment and blank lines count toward maxLines too.
    while (read < maxLines && pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++read;
        if (!checker.Add(line)) break;
    }
    return checker.Result();
}

HeadCheck HeadChecker::Result() const
{
    HeadCheck r = m_check;
    r.valid = !m_bad && m_check.columnCount >= 2;
    // Only when no data line was seen, since a data line sets a nonzero column count.
    r.noMoments = !m_bad && m_check.columnCount == 0 && m_noMomentsLine;
    return r;
}

FileCheck CheckDataFile(const std::string& path, int maxLines)
{
    FileCheck out;
    std::string error;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(kyt::OpenRegularFileStream(path, &error), &std::fclose);
    if (!file) {
        out.status = FileCheck::Status::CannotOpen;
        // errno is read right after the failed open, before any other call can change it.
        out.error = errno;
        out.errorText = error;
        return out;
    }
    // A line too long ends the check: the rest of it is never read.
    LineReader reader(file.get(), true);
    HeadChecker checker;
    std::string line;
    bool atEnd = false;
    for (int read = 0; read < maxLines; ++read) {
        if (!reader.Next(line)) {
            atEnd = true;
            break;
        }
        if (!checker.Add(line, reader.TooLong())) break;
    }
    if (reader.Error()) {
        out.error = reader.Error();
        out.errorText = kyt::SystemErrorText(reader.Error());
    }
    out.head = checker.Result();
    // NothingToPlot also needs the whole file read within maxLines and no read error; atEnd alone
    // is also set by a failed read.
    if (out.head.valid)
        out.status = FileCheck::Status::Table;
    else if (out.head.noMoments && atEnd && out.error == 0)
        out.status = FileCheck::Status::NothingToPlot;
    else
        out.status = FileCheck::Status::NotATable;
    return out;
}

ColumnCheck CheckColumn(std::string_view text, int columnCount)
{
    ColumnCheck out;
    if (text.empty()) {
        out.status = ColumnCheck::Status::Empty;
        return out;
    }
    // The leading number as strtol reads it: white space, a sign, digits.
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Once the value reaches INT_MAX, further digits are skipped, and the clamp below caps it:
        // "99999999999" gives INT_MAX and so OutOfRange; "-3" and "abc" (0) are out of range too.
        if (value < INT_MAX) value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (value > INT_MAX) value = INT_MAX;
    out.column = static_cast<int>(negative ? -value : value);
    if (out.column < 1 || out.column > columnCount) out.status = ColumnCheck::Status::OutOfRange;
    return out;
}

LinePoint PointOfLine(std::string_view line, int xColumn, int yColumn)
{
    LinePoint p;
    const std::string_view data = DataPart(line);
    if (data.empty() || xColumn < 1 || yColumn < 1) return p;
    const auto tokens = SplitTokens(data);
    const auto count = static_cast<long long>(tokens.size());
    // A line that ends before the y column gives no point, whatever the x column.
    if (yColumn > count) return p;
    const auto y = ParsePlotNumber(tokens[static_cast<size_t>(yColumn - 1)]);
    if (!y) return p;
    p.y = *y;
    if (xColumn > count) {
        p.kind = LinePoint::Kind::YOnly;
        return p;
    }
    const auto x = ParsePlotNumber(tokens[static_cast<size_t>(xColumn - 1)]);
    if (!x) return p;
    p.x = *x;
    p.kind = LinePoint::Kind::XY;
    return p;
}

std::vector<std::size_t> DisplayIndices(const std::vector<double>& ys, std::size_t cap)
{
    const std::size_t n = ys.size();
    std::vector<std::size_t> keep;
    // Below eight, cap is not split into runs; all points are kept.
    if (n <= cap || cap < 8) {
        keep.resize(n);
        for (std::size_t i = 0; i < n; ++i) keep[i] = i;
        return keep;
    }
    // Up to four points per run: first, lowest, highest, a gap; the last
    // point of the series ends the line where the data do.
    const std::size_t runs = cap / 4;
    keep.reserve(runs * 4 + 1);
    for (std::size_t r = 0; r < runs; ++r) {
        // The bounds spread the remainder: n = 10, runs = 3 gives [0,3), [3,6), [6,10).
        const std::size_t begin = n * r / runs, end = n * (r + 1) / runs;
        std::size_t low = begin, high = begin, gap = n;
        for (std::size_t i = begin; i < end; ++i) {
            if (std::isnan(ys[i])) {
                if (gap == n) gap = i;
                continue;
            }
            // low and high start at the run's first point; if that is NaN, the first number found
            // replaces it.
            if (std::isnan(ys[low]) || ys[i] < ys[low]) low = i;
            if (std::isnan(ys[high]) || ys[i] > ys[high]) high = i;
        }
        // gap stays n when the run has no NaN and is then skipped by the i < n test; sorting keeps
        // indices ascending and drops repeats such as low == begin.
        std::size_t picked[4] = {begin, low, high, gap};
        std::sort(std::begin(picked), std::end(picked));
        for (const std::size_t i : picked)
            if (i < n && (keep.empty() || keep.back() != i)) keep.push_back(i);
    }
    // keep is never empty here, since n > cap >= 8 puts at least one point in each run.
    if (keep.back() != n - 1) keep.push_back(n - 1);
    return keep;
}

} // namespace graphdata
