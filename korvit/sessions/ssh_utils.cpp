#include "ssh_utils.h"

#include "ssh_exception.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvit {

namespace {
constexpr const char* kOutOfMemory = "Out of memory!";
constexpr std::size_t kFormatStart = 512; // first buffer of str_vformat
} // namespace

void* alloc_or_fail(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p) fatal_exit("%s", kOutOfMemory);
    return p;
}

void* realloc_or_fail(void* memory, std::size_t size)
{
    void* p = memory ? std::realloc(memory, size ? size : 1) : std::malloc(size ? size : 1);
    if (!p) fatal_exit("%s", kOutOfMemory);
    return p;
}

void free_nonnull(void* memory)
{
    if (memory) std::free(memory);
}

char* str_dup(const char* text)
{
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(alloc_or_fail(n));
    std::memcpy(copy, text, n);
    return copy;
}

char* str_concat(const char* text, ...)
{
    std::size_t total = 1;
    va_list ap;
    va_start(ap, text);
    for (const char* s = text; s; s = va_arg(ap, const char*))
        total += std::strlen(s);
    va_end(ap);

    char* out = static_cast<char*>(alloc_or_fail(total));
    char* p = out;
    va_start(ap, text);
    for (const char* s = text; s; s = va_arg(ap, const char*)) {
        const std::size_t n = std::strlen(s);
        std::memcpy(p, s, n);
        p += n;
    }
    va_end(ap);
    *p = '\0';
    return out;
}

char* str_vformat(const char* format, va_list args)
{
    std::size_t size = kFormatStart;
    char* buf = static_cast<char*>(alloc_or_fail(size));
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int len = std::vsnprintf(buf, size, format, copy);
        va_end(copy);
        if (len >= 0 && static_cast<std::size_t>(len) < size) return buf;
        // C99 reports the length the text needs; an older C library answers -1
        // without it, and then the buffer grows by one start size at a time.
        size = len >= 0 ? static_cast<std::size_t>(len) + 1 : size + kFormatStart;
        buf = static_cast<char*>(realloc_or_fail(buf, size));
    }
}

char* str_format(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    char* out = str_vformat(format, ap);
    va_end(ap);
    return out;
}

void base64_encode_group(std::span<const std::byte> bytes, char out[4])
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t n = bytes.size() < 3 ? bytes.size() : 3;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i)
        group = (group << 8) | (i < n ? std::to_integer<std::uint32_t>(bytes[i]) : 0u);
    // n bytes carry 8n bits: they fill n + 1 characters; the rest is padding.
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = (n > 0 && i <= n) ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
}

std::optional<FileName> file_name_from_text(std::string_view path)
{
    if (path.size() >= FileName::kSize || path.find('\0') != std::string_view::npos) return std::nullopt;
    FileName name;
    std::memcpy(name.Path, path.data(), path.size());
    name.Path[path.size()] = '\0';
    return name;
}

std::string_view file_name_text(const FileName& name)
{
    return {name.Path, strnlen(name.Path, FileName::kSize)};
}

bool file_name_is_empty(const FileName& name)
{
    return name.Path[0] == '\0';
}

std::string escape_peer_text(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

} // namespace korvit
