// File helpers shared by the simulator's table stores: folder prefixes,
// whole-file reads, atomic writes and locale-free number parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Folder prefix for table files: the value of the environment variable `var`
// when it is set, else `fallback`, ending with "/" (added when the value lacks
// it; an empty value stays empty, the working folder). It is joined to file
// names without a separator.
std::string TablePrefix(const char* var, const char* fallback);

// Reads the whole file into `out`. Returns false (and leaves `out` empty) when
// the file cannot be opened or read.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& out);

// Asks for huge pages for the whole 2 MB pages inside [p, p + bytes), before
// they are first written: a table of megabytes then takes a few page faults
// instead of thousands. Only a hint; nothing changes when it is refused.
void AdviseHugePages(const void* p, size_t bytes);

// Writes `data` to a temporary file in the target's folder (a fresh,
// unpredictable name, created exclusively) and renames it over `path`, so a
// concurrent reader sees either the old file or the whole new one. Returns
// false when anything fails; the previous file is then intact, no temporary
// file is left behind, and errno tells why.
[[nodiscard]] bool WriteFileAtomic(const std::string& path, std::string_view data);

// The line that says why the table file `path` could not be written, read
// from errno right after the failed WriteFileAtomic or WriteTableFile: "# The
// table <file> cannot be written in the tables folder <folder>: <reason>\n".
std::string TableNotWritten(const std::string& path);

// Tables the simulator computes are stored behind a 32-byte header: the tag
// "KYTSUM2\n", then the length and a 64-bit checksum of the contents and the
// version of the computation that filled the table (all three little-endian).
// WriteTableFile writes that header and the contents atomically.
// ReadTableFile takes a table only when the tag, the length and the checksum
// all agree, so a file cut short, zero-filled or otherwise damaged, or one
// from a build that wrote no header, reads as damaged and is computed again;
// and only when it records `version`: a table of another version, or of none
// (the "KYTSUM1" header of earlier builds), holds values that this build's
// computation need not give, and is computed again too.
inline constexpr size_t TableSumHeaderBytes = 32;
enum class TableFileState {
    Missing,      // nothing under that name
    Damaged,      // contents left empty (also when no regular file is there)
    OtherVersion, // intact: contents hold the table all the same
    Read,
};
[[nodiscard]] bool WriteTableFile(const std::string& path, std::string_view contents, uint64_t version);
[[nodiscard]] TableFileState ReadTableFile(const std::string& path, std::string& contents, uint64_t version);
// The version that the header of a table file's bytes records: 0 for none
// (an earlier build's header, or no header at all).
uint64_t TableFileVersion(std::string_view bytes);

// The line that says a table file is not used and why, in the words every
// table store uses: "# Ignoring <path> (<why>); <then>\n", where <then> says
// what happens instead: "the table will be recomputed" unless the store says
// it in its own words (the density store does).
inline constexpr std::string_view TableRecomputed = "the table will be recomputed";
std::string TableIgnored(const std::string& path, std::string_view why,
                         std::string_view then = TableRecomputed);
// Why a table of another version, or of none, is not used.
inline constexpr std::string_view OtherVersionReason = "made by a build with another version of this table";
// Reads a table file as ReadTableFile does, and says on the error stream
// (TableIgnored) why a file that is there is not used: another version, or
// damaged. True when `contents` holds a table of `version`.
[[nodiscard]] bool ReadTableOrSayWhy(const std::string& path, std::string& contents, uint64_t version);
// The checksum kept in that header.
uint64_t TableChecksum(std::string_view contents);

// Text tables end with a line "# KYTSUM <16 hex digits>\n", the checksum of
// everything before it. AppendTextChecksum adds that line to a text that
// ends with a line end; StripTextChecksum removes it and returns true only
// when it is there and agrees, so a text table with a changed character, cut
// short, or from a build that wrote no such line reads as missing.
void AppendTextChecksum(std::string& text);
[[nodiscard]] bool StripTextChecksum(std::string& text);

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
