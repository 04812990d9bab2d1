/*
 * Reads whole regular files, writes files atomically through a temporary file and a rename, frames
 * binary tables behind a checksummed, versioned header and text tables behind a trailing checksum
 * line, and writes and reads numbers without regard to the locale. WriteTableFile builds its
 * header with PutLittle64 and TableChecksum and hands the result to WriteFileAtomic. ReadTableFile
 * reads through ReadWholeFile, checks the tag, length and sum, then compares TableFileVersion with
 * the wanted version; ReadTableOrSayWhy turns that state into a message. TableNotWritten reads
 * errno, so it must follow the failed write before any other call can change errno.
 */
#include "tablefile.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::string TablePrefix(const char* var, const char* fallback)
{
    const char* value = std::getenv(var);
    // An unset variable returns the fallback exactly as given, with no slash added.
    if (!value) return fallback;
    // "Tables" and "Tables/" name the same folder.
    std::string prefix = value;
    // An empty value is left empty, and "Tables" becomes "Tables/".
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    return prefix;
}

bool ReadWholeFile(const std::string& path, std::string& out)
{
    out.clear();
    // Only a regular file is read: a FIFO or a device in the table folder
    // would block the run or never end, so it counts as missing. The open
    // does not wait for a FIFO's writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // No FILE owns the descriptor yet, so it is closed by hand on each early return.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Once fdopen succeeds, the fclose below also closes fd.
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return false;
    }
    std::string data;
    // Room for the whole file at once: no copying as it grows.
    if (st.st_size > 0) {
        data.reserve(static_cast<size_t>(st.st_size));
        AdviseHugePages(data.data(), data.capacity());
    }
    char buf[65536];
    size_t n;
    // Reads 64 KiB chunks until fread returns 0 at end of file or on error; ferror then tells
    // which of the two it was.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    // On a read error, out stays as cleared above, empty.
    if (!ok) return false;
    out = std::move(data);
    return true;
}

void AdviseHugePages(const void* p, size_t bytes)
{
    constexpr uintptr_t Huge = uintptr_t{2} << 20;
    // Rounds p up and p + bytes down to 2 MiB boundaries: for p = 0x1F0000 and bytes = 0x500000,
    // start is 0x200000 and end is 0x600000, so two whole pages are advised; a range holding no
    // whole page advises nothing.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + Huge - 1) & ~(Huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(Huge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

bool WriteFileAtomic(const std::string& path, std::string_view data)
{
    // mkostemp picks an unpredictable name and creates it exclusively, so
    // neither a concurrent run nor another user can have the file first.
    std::string tmp = path + ".tmpXXXXXX";
    // mkostemp replaces the XXXXXX inside tmp, so tmp then names the created file.
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const char* p = data.data();
    size_t left = data.size();
    // The first failure's errno is what the caller reports.
    int failure = 0;
    // The temporary is created owner-only, so it is opened to 0644 before it takes the table's
    // name.
    if (fchmod(fd, 0644) != 0) failure = errno;
    while (failure == 0 && left > 0) {
        // A short write moves p on and loops for the rest, and an interrupted one is simply
        // retried.
        const ssize_t w = write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // The data is synced before the rename, so the name never points at a file whose contents are
    // not yet on disk.
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    // The descriptor is closed even after a failure; its error is kept only when nothing failed
    // before.
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure == 0) return true;
    // errno is set again after remove, which may overwrite it.
    std::remove(tmp.c_str());
    errno = failure;
    return false;
}

std::string TableNotWritten(const std::string& path)
{
    // errno is taken first, because the string work below may change it.
    const int failure = errno;
    const size_t slash = path.rfind('/');
    // "Tables/a.dat" gives the folder "Tables/" and the file "a.dat"; a bare name gives the folder
    // "./".
    const std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string why = failure != 0 ? std::strerror(failure) : "the write failed";
    return "# The table " + file + " cannot be written in the tables folder " + folder + ": " + why + "\n";
}

namespace {

constexpr std::string_view kSumTag = "KYTSUM2\n";
// The header of earlier builds: the tag, the length and the checksum, no version.
constexpr std::string_view kUnversionedTag = "KYTSUM1\n";
// The tag, length and sum make 24 bytes; this build's header adds the 8-byte version for 32.
constexpr size_t kUnversionedHeaderBytes = 24;
constexpr size_t kSumHeaderBytes = TableSumHeaderBytes;

void PutLittle64(std::string& out, uint64_t v)
{
    // Least significant byte first, so the file does not depend on the host's byte order.
    for (int b = 0; b < 8; ++b)
        out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
}

uint64_t GetLittle64(const char* p)
{
    uint64_t v = 0;
    // Walks p[7] down to p[0], which undoes PutLittle64.
    for (int b = 7; b >= 0; --b)
        v = (v << 8) | static_cast<unsigned char>(p[b]);
    return v;
}

} // namespace

uint64_t TableChecksum(std::string_view contents)
{
    // FNV-1a over 64-bit words with a final mix: a single changed, dropped
    // or zeroed byte changes the sum, and tens of megabytes take milliseconds.
    constexpr uint64_t prime = 0x100000001b3ULL;
    // Seeding with the length separates contents that differ only by trailing zero bytes.
    uint64_t h = 0xcbf29ce484222325ULL ^ contents.size();
    size_t i = 0;
    for (; i + 8 <= contents.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, contents.data() + i, 8);
        h = (h ^ w) * prime;
        h ^= h >> 29;
    }
    // The last 0 to 7 bytes that do not fill a word are folded in one at a time.
    for (; i < contents.size(); ++i)
        h = (h ^ static_cast<unsigned char>(contents[i])) * prime;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

bool WriteTableFile(const std::string& path, std::string_view contents, uint64_t version)
{
    std::string out;
    out.reserve(kSumHeaderBytes + contents.size());
    out.append(kSumTag);
    // The length sits at offset 8, the sum at 16 and the version at 24.
    PutLittle64(out, contents.size());
    PutLittle64(out, TableChecksum(contents));
    PutLittle64(out, version);
    out.append(contents);
    return WriteFileAtomic(path, out);
}

uint64_t TableFileVersion(std::string_view bytes)
{
    // Only a KYTSUM2 header has a version field, so an unversioned header gives 0.
    if (bytes.size() < kSumHeaderBytes || bytes.substr(0, kSumTag.size()) != kSumTag) return 0;
    return GetLittle64(bytes.data() + 24);
}

TableFileState ReadTableFile(const std::string& path, std::string& contents, uint64_t version)
{
    contents.clear();
    std::string data;
    // Something under the name that cannot be read as a file (a FIFO, a
    // folder, no permission) is no table either, but is there.
    if (!ReadWholeFile(path, data))
        return access(path.c_str(), F_OK) == 0 ? TableFileState::Damaged : TableFileState::Missing;
    const std::string_view bytes(data);
    // This build's header, or an earlier build's without a version.
    size_t header = 0;
    if (bytes.size() >= kSumHeaderBytes && bytes.substr(0, kSumTag.size()) == kSumTag)
        header = kSumHeaderBytes;
    else if (bytes.size() >= kUnversionedHeaderBytes &&
             bytes.substr(0, kUnversionedTag.size()) == kUnversionedTag)
        header = kUnversionedHeaderBytes;
    else
        return TableFileState::Damaged;
    // Both header kinds keep the length and sum at the same offsets.
    const uint64_t length = GetLittle64(data.data() + 8);
    const uint64_t sum = GetLittle64(data.data() + 16);
    // The length must match exactly, so both a cut-off file and trailing bytes count as damaged.
    if (length != data.size() - header) return TableFileState::Damaged;
    if (TableChecksum(bytes.substr(header)) != sum) return TableFileState::Damaged;
    // The version is read before the header is erased; a recorded 0 never counts as Read, even
    // when 0 is asked for.
    const uint64_t recorded = TableFileVersion(bytes);
    data.erase(0, header);
    contents = std::move(data);
    return recorded != 0 && recorded == version ? TableFileState::Read : TableFileState::OtherVersion;
}

std::string TableIgnored(const std::string& path, std::string_view why, std::string_view then)
{
    return "# Ignoring " + path + " (" + std::string(why) + "); " + std::string(then) + "\n";
}

bool ReadTableOrSayWhy(const std::string& path, std::string& contents, uint64_t version)
{
    switch (ReadTableFile(path, contents, version)) {
    case TableFileState::Missing:
        // An absent file is silent, because it is simply computed.
        return false;
    case TableFileState::OtherVersion:
        std::cerr << TableIgnored(path, OtherVersionReason);
        return false;
    case TableFileState::Damaged:
        std::cerr << TableIgnored(path, "short or damaged");
        return false;
    case TableFileState::Read:
        break;
    }
    return true;
}

namespace {
constexpr std::string_view kTextSumTag = "# KYTSUM ";
// The tag, 16 hex digits and a line feed: 9 + 16 + 1 = 26 bytes.
constexpr size_t kTextSumLine = kTextSumTag.size() + 16 + 1;
} // namespace

void AppendTextChecksum(std::string& text)
{
    char hex[17];
    // The sum covers the whole text before the line being appended.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(TableChecksum(text)));
    text.append(kTextSumTag);
    text.append(hex, 16);
    text.push_back('\n');
}

bool StripTextChecksum(std::string& text)
{
    if (text.size() < kTextSumLine) return false;
    const size_t at = text.size() - kTextSumLine;
    const std::string_view line = std::string_view(text).substr(at);
    // The sum line must start a line of its own: either the text is that line alone, or a line end
    // comes right before it.
    if (!line.starts_with(kTextSumTag) || line.back() != '\n' || (at > 0 && text[at - 1] != '\n')) return false;
    uint64_t sum = 0;
    const char* digits = line.data() + kTextSumTag.size();
    // Exactly 16 hex digits must parse, so a shorter or malformed field fails.
    const auto r = std::from_chars(digits, digits + 16, sum, 16);
    if (r.ec != std::errc() || r.ptr != digits + 16) return false;
    if (TableChecksum(std::string_view(text).substr(0, at)) != sum) return false;
    // The line is cut only when everything agrees; on false the text is left unchanged.
    text.resize(at);
    return true;
}

void AppendScientific(std::string& out, double value, int width, int precision)
{
    char buf[64];
    // For 1.5 with width 12 and precision 4, "1.5000e+00" is 10 characters, so two spaces go in
    // front.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision);
    const int n = static_cast<int>(r.ptr - buf);
    if (n < width) out.append(static_cast<size_t>(width - n), ' ');
    out.append(buf, static_cast<size_t>(n));
}

void AppendGeneral(std::string& out, double value, int precision)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void AppendFixed(std::string& out, double value, int precision)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void NumberReader::SkipBlanks()
{
    while (Pos < Text.size() && std::isspace(static_cast<unsigned char>(Text[Pos])))
        ++Pos;
}

bool NumberReader::AtEnd()
{
    SkipBlanks();
    return Pos >= Text.size();
}

bool NumberReader::Next(double& value)
{
    SkipBlanks();
    if (Pos >= Text.size()) return false;
    const char* first = Text.data() + Pos;
    const char* last = Text.data() + Text.size();
    if (*first == '+') ++first; // from_chars does not take a leading '+'
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // The number must end at whitespace or at the end of the text, so "1.5x" fails and Pos stays
    // where it was.
    if (ec != std::errc() || (ptr < last && !std::isspace(static_cast<unsigned char>(*ptr)))) return false;
    Pos = static_cast<size_t>(ptr - Text.data());
    return true;
}

bool NumberReader::Next(int& value)
{
    SkipBlanks();
    if (Pos >= Text.size()) return false;
    const char* first = Text.data() + Pos;
    const char* last = Text.data() + Text.size();
    if (*first == '+') ++first;
    // Parses as for double, so a value out of int's range or a fraction such as "3.5" fails.
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || (ptr < last && !std::isspace(static_cast<unsigned char>(*ptr)))) return false;
    Pos = static_cast<size_t>(ptr - Text.data());
    return true;
}
