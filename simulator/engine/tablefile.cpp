#include "tablefile.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

std::string TablePrefix(const char* var, const char* fallback)
{
    const char* value = std::getenv(var);
    return value ? std::string(value) : std::string(fallback);
}

bool ReadWholeFile(const std::string& path, std::string& out)
{
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    out = std::move(data);
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data)
{
    // A per-process counter keeps temporaries of one process apart; the pid
    // keeps concurrent runs sharing a table folder apart.
    static std::atomic<unsigned> counter{0};
    const std::string tmp = path + ".tmp" + std::to_string(static_cast<long>(getpid())) + "_" +
                            std::to_string(counter.fetch_add(1));
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = data.data();
    size_t left = data.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t w = write(fd, p, left);
        if (w < 0) {
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

void AppendScientific(std::string& out, double value, int width, int precision)
{
    char buf[64];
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
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || (ptr < last && !std::isspace(static_cast<unsigned char>(*ptr)))) return false;
    Pos = static_cast<size_t>(ptr - Text.data());
    return true;
}
