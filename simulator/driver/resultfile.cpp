#include "resultfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <cstdarg>
#include <cstring>
#include <locale.h>
#include <vector>

#include "error.h"

namespace {

locale_t CLocale()
{
    // Created once and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

CNumericLocale::CNumericLocale() : Previous(nullptr)
{
    if (CLocale()) Previous = uselocale(CLocale());
}

CNumericLocale::~CNumericLocale()
{
    if (Previous) uselocale(static_cast<locale_t>(Previous));
}

ResultFile::ResultFile(std::string path, const char* mode, std::string_view openFailText) : Name(std::move(path))
{
    // What a failed write must undo: a file written anew is removed, one
    // appended to is cut back to the size it had.
    Appending = mode[0] == 'a';
    if (Appending) {
        struct stat st {};
        if (::stat(Name.c_str(), &st) == 0) SizeBefore = st.st_size;
    }
    File = std::fopen(Name.c_str(), mode);
    if (!File) {
        std::string text(openFailText);
        text += Name;
        text += '\n';
        SimFailRaw(EXIT_FILE_WRITE, std::move(text));
    }
}

ResultFile::~ResultFile()
{
    // Only on an error path (the caller's failure is already on its way):
    // what this file got so far is not left behind as if it were whole.
    if (File) {
        std::fclose(File);
        Undo();
    }
}

void ResultFile::Undo()
{
    if (Appending)
        (void)::truncate(Name.c_str(), SizeBefore);
    else
        (void)std::remove(Name.c_str());
}

namespace {

bool IsNonFiniteWord(std::string_view w)
{
    if (!w.empty() && (w[0] == '-' || w[0] == '+')) w.remove_prefix(1);
    if (w.size() != 3 && w.size() != 8) return false;
    std::string lower(w);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "nan" || lower == "inf" || lower == "infinity";
}

// Formats one piece of a result file in the C locale. A number that is not
// finite never reaches a result file: it would read as a result, so the run
// stops there (the file is then removed like any failed one).
std::string FormattedResult(const std::string& path, const char* fmt, va_list ap)
{
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    std::string text;
    if (n < 0) return text;
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, ap);
        text.resize(static_cast<size_t>(n));
    }
    size_t i = 0;
    while (i < text.size()) {
        const auto separator = [&](size_t k) {
            const char c = text[k];
            return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == '(' || c == ')' ||
                   c == '=';
        };
        while (i < text.size() && separator(i))
            ++i;
        const size_t start = i;
        while (i < text.size() && !separator(i))
            ++i;
        const std::string_view word(text.data() + start, i - start);
        if (IsNonFiniteWord(word))
            SimFail(EXIT_PRECONDITION, "ResultFile",
                    path + " would hold '" + std::string(word) +
                        "', a number that is not finite: the run's parameters lead outside what the model can "
                        "compute, and no result is written");
    }
    return text;
}

} // namespace

void ResultFile::Printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text;
    try {
        text = FormattedResult(Name, fmt, ap);
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), File) != text.size()) WriteFailed();
}

void ResultFile::Write(const void* data, size_t size)
{
    if (size > 0 && std::fwrite(data, 1, size, File) != size) WriteFailed();
}

void ResultFile::Close()
{
    if (!File) return;
    const bool bad = std::fflush(File) != 0 || std::ferror(File) != 0;
    const int savedErrno = errno;
    const bool closeFailed = std::fclose(File) != 0;
    File = nullptr;
    if (bad || closeFailed) {
        if (bad) errno = savedErrno;
        WriteFailed();
    }
}

void ResultFile::WriteFailed()
{
    const int err = errno;
    if (File) {
        std::fclose(File);
        File = nullptr;
    }
    Undo();
    SimFailRaw(EXIT_FILE_WRITE, "# Error: Can't write " + Name + ": " + (err ? std::strerror(err) : "write failed") + "\n");
}

AppendedFile::AppendedFile(std::string path, std::string_view openFailText) : Name(std::move(path))
{
    File = std::fopen(Name.c_str(), "a");
    struct stat st {};
    if (!File || ::fstat(fileno(File), &st) != 0) {
        if (File) std::fclose(File);
        std::string text(openFailText);
        text += Name;
        text += '\n';
        SimFailRaw(EXIT_FILE_WRITE, std::move(text));
    }
    Size = st.st_size;
}

AppendedFile::~AppendedFile()
{
    if (File) std::fclose(File);
}

void AppendedFile::Printf(const char* fmt, ...)
{
    CNumericLocale c;
    va_list ap;
    va_start(ap, fmt);
    std::string text;
    try {
        text = FormattedResult(Name, fmt, ap);
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
    const size_t n = std::fwrite(text.data(), 1, text.size(), File);
    if (n == text.size() && std::fflush(File) == 0) {
        Size += static_cast<long long>(n);
        return;
    }
    const int err = errno;
    std::fclose(File);
    File = nullptr;
    (void)::truncate(Name.c_str(), Size);
    SimFailRaw(EXIT_FILE_WRITE, "# Error: Can't write " + Name + ": " + (err ? std::strerror(err) : "write failed") + "\n");
}

std::string CFormat(const char* fmt, ...)
{
    CNumericLocale c;
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}
