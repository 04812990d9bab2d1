// Writing the simulator's result files.
//
// Every number in a result file uses '.' as its decimal point, whatever locale
// the process runs under, and a result file that cannot be created or written
// ends the run with exit code 301: a run that silently lost a profile would
// look complete to the researcher.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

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

// A result file opened with fopen's `mode`. A failed open throws exit 301 with
// `openFailText` followed by the path and a line end; a failed write or close
// throws exit 301 naming the path and the system's reason, and removes the
// partial file (a file opened for appending is cut back to its old size).
class ResultFile {
public:
    ResultFile(std::string path, const char* mode, std::string_view openFailText);
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void Write(const void* data, size_t size);
    // Flushes and closes; a failure here is a failed write.
    void Close();
    const std::string& Path() const { return Name; }

private:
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
// system's reason, and cuts the file back to its size before the line.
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
