#include "resultfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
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

bool Separator(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == '(' || c == ')' || c == '=';
}

bool IsNonFiniteWord(std::string_view w)
{
    if (!w.empty() && (w[0] == '-' || w[0] == '+')) w.remove_prefix(1);
    if (w.size() != 3 && w.size() != 8) return false;
    std::string lower(w);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "nan" || lower == "inf" || lower == "infinity";
}

[[noreturn]] void NotFinite(const std::string& path, std::string_view word)
{
    SimFail(EXIT_PRECONDITION, "ResultFile",
            path + " would hold '" + std::string(word) +
                "', a number that is not finite: the run's parameters lead outside what the model can compute, "
                "and no result is written");
}

// A number that is not finite never reaches a result file: it would read as
// a result, so the run stops there (the file is then removed like any
// failed one). Every spelling printf or to_chars gives one ("nan", "-nan",
// "inf", "infinity", any case) holds an 'n', so only the words around an
// 'n' are looked at: the numbers between cost a search for one letter
// (memchr, many bytes at a time: the damage profile is checked each time the
// run rewrites it).
void RequireFinite(const std::string& path, std::string_view text)
{
    constexpr size_t None = std::string_view::npos;
    size_t lower = text.find('n'), upper = text.find('N');
    while (lower != None || upper != None) {
        const size_t at = std::min(lower, upper);
        size_t start = at, end = at;
        while (start > 0 && !Separator(text[start - 1]))
            --start;
        while (end < text.size() && !Separator(text[end]))
            ++end;
        const std::string_view word = text.substr(start, end - start);
        if (IsNonFiniteWord(word)) NotFinite(path, word);
        if (lower < end) lower = text.find('n', end);
        if (upper < end) upper = text.find('N', end);
    }
}

// vprintf-style formatting in the thread's current locale (the callers hold
// the C locale).
std::string FormatV(const char* fmt, va_list ap)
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
    return text;
}

} // namespace

void BinaryResult::PutU32(uint32_t v)
{
    for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void BinaryResult::PutDouble(double v)
{
    PutDoubles(std::span<const double>(&v, 1));
}

void BinaryResult::PutDoubles(std::span<const double> values)
{
    const size_t at = Bytes.size();
    Bytes.resize(at + sizeof(double) * values.size());
    unsigned char* out = Bytes.data() + at;
    for (const double v : values) {
        if (!std::isfinite(v) && AllFinite) {
            AllFinite = false;
            FirstNonFinite = v;
        }
        uint64_t bits = std::bit_cast<uint64_t>(v);
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
        std::memcpy(out, &bits, sizeof bits);
        out += sizeof bits;
    }
}

void ResultFile::Printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = FormatV(fmt, ap);
    va_end(ap);
    Write(text);
}

void ResultFile::Write(std::string_view text)
{
    RequireFinite(Name, text);
    WriteBytes(text.data(), text.size());
}

void ResultFile::Write(const BinaryResult& data)
{
    if (!data.Finite()) NotFinite(Name, CFormat("%g", data.FirstNonFinite));
    WriteBytes(data.Data().data(), data.Data().size());
}

void ResultFile::WriteBytes(const void* data, size_t size)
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
    const std::string text = FormatV(fmt, ap);
    va_end(ap);
    RequireFinite(Name, text);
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
    std::string out = FormatV(fmt, ap);
    va_end(ap);
    return out;
}
