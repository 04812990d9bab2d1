// Writing the simulator's result files.
//
// Every number in a result file uses '.' as its decimal point, whatever locale
// the process runs under, and a result file that cannot be created or written
// ends the run with exit code 301: a run that silently lost a profile would
// look complete to the researcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// While it lives, printf-style formatting on this thread uses the C locale.
class CNumericLocale {
public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    void* Previous;
};

// The bytes of a binary result file, little-endian whatever the host's byte
// order. A number that is not finite is noted, and ResultFile refuses to
// write the bytes.
class BinaryResult {
public:
    explicit BinaryResult(size_t capacity = 0) { Bytes.reserve(capacity); }
    void PutU32(uint32_t v);
    void PutDouble(double v);
    void PutDoubles(std::span<const double> values);
    const std::vector<unsigned char>& Data() const { return Bytes; }
    // False once a number put was not finite; FirstNonFinite holds the first.
    bool Finite() const { return AllFinite; }
    double FirstNonFinite = 0.0;

private:
    std::vector<unsigned char> Bytes;
    bool AllFinite = true;
};

// A result file opened with fopen's `mode`. A failed open throws exit 301 with
// `openFailText` followed by the path and a line end; a failed write or close
// throws exit 301 naming the path and the system's reason, and removes the
// partial file (a file opened for appending is cut back to its old size).
//
// No number that is not finite reaches a result file, text or binary: it
// would read as a result. Printf and Write throw exit 400 naming the path
// and the value instead of writing it, and the partial file is removed as
// for a failed write.
class ResultFile {
public:
    ResultFile(std::string path, const char* mode, std::string_view openFailText);
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Text already formatted in the C locale.
    void Write(std::string_view text);
    void Write(const BinaryResult& data);
    // Flushes and closes; a failure here is a failed write.
    void Close();
    const std::string& Path() const { return Name; }

private:
    void WriteBytes(const void* data, size_t size);
    [[noreturn]] void WriteFailed();
    void Undo();

    std::string Name;
    bool Appending = false;
    long long SizeBefore = 0;
    FILE* File = nullptr;
    CNumericLocale Locale;
};

// A result file that grows by a line at a time and stays open between lines
// (a line per ion: opening it for each line costs more than the line). Each
// line is flushed at once, so the file is complete whenever the run stops.
// A failed open throws exit 301 with `openFailText` followed by the path and
// a line end; a failed write throws exit 301 naming the path and the
// system's reason, and cuts the file back to its size before the line. A
// line that would hold a number that is not finite is not written: exit 400.
class AppendedFile {
public:
    AppendedFile(std::string path, std::string_view openFailText);
    ~AppendedFile();
    AppendedFile(const AppendedFile&) = delete;
    AppendedFile& operator=(const AppendedFile&) = delete;

    void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    const std::string& Path() const { return Name; }

private:
    std::string Name;
    FILE* File = nullptr;
    long long Size = 0; // bytes in the file after the last whole line
};

// "printf"-style formatting in the C locale whatever the process locale is.
std::string CFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
