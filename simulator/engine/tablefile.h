// File helpers shared by the simulator's table stores: folder prefixes,
// whole-file reads, atomic writes and locale-free number parsing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Folder prefix for table files: the value of the environment variable `var`
// when it is set, else `fallback`. It is joined to file names without a
// separator, so a set value must end with "/".
std::string TablePrefix(const char* var, const char* fallback);

// Reads the whole file into `out`. Returns false (and leaves `out` empty) when
// the file cannot be opened or read.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& out);

// Writes `data` to a temporary file in the target's folder and renames it over
// `path`, so a concurrent reader sees either the old file or the whole new
// one. Returns false when anything fails; the previous file is then intact
// and no temporary file is left behind.
[[nodiscard]] bool WriteFileAtomic(const std::string& path, std::string_view data);

// Number text for table files, independent of the process locale:
// AppendScientific writes "%*.*e" (right-aligned in `width`), AppendGeneral "%.*g".
void AppendScientific(std::string& out, double value, int width, int precision);
void AppendGeneral(std::string& out, double value, int precision);
// "%.*f".
void AppendFixed(std::string& out, double value, int precision);

// Whitespace-separated numbers from a text, read in the C locale whatever the
// process locale is.
class NumberReader
{
public:
    explicit NumberReader(std::string_view text, size_t offset = 0) : Text(text), Pos(offset) {}

    // The next number. Returns false at the end of the text or at a word that
    // is not a number (AtEnd() tells which); the position is then unchanged.
    [[nodiscard]] bool Next(double& value);
    [[nodiscard]] bool Next(int& value);
    // True when only whitespace is left.
    bool AtEnd();
    // Offset of the next character to read.
    size_t Position() const { return Pos; }

private:
    void SkipBlanks();

    std::string_view Text;
    size_t Pos;
};
