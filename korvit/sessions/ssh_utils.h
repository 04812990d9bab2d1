// Allocation, string building, Base64 groups and the fixed-size file-name
// record shared by every module of the secure-shell library.
//
// Running out of memory is never reported to a caller: every allocation here
// ends in fatal_exit("Out of memory!") instead of returning null.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvit {

// Memory from these three is released with free_nonnull (never with delete).
// alloc_or_fail(0) still answers a unique, non-null block.
[[nodiscard]] void* alloc_or_fail(std::size_t size);
// Reallocation of null allocates.
[[nodiscard]] void* realloc_or_fail(void* memory, std::size_t size);
// Releases memory from alloc_or_fail or realloc_or_fail; null is ignored.
void free_nonnull(void* memory);

// Typed forms for arrays: count elements of a trivially constructible type,
// with the size product checked for overflow (an impossible size is treated as
// running out of memory).
template <class T> [[nodiscard]] T* alloc_array_or_fail(std::size_t count);

// The functions below answer new strings that the caller owns and releases
// with free_nonnull.

// A copy of text, or null for null.
[[nodiscard]] char* str_dup(const char* text);
// All texts joined; the list ends with a null pointer.
[[nodiscard]] char* str_concat(const char* text, ...) __attribute__((sentinel));
// printf-style formatting into a new string of whatever length it needs (the
// numbers follow the C locale the process runs in).
[[nodiscard]] char* str_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] char* str_vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Encodes 1 to 3 bytes as four characters of the RFC 4648 (RFC 2045) Base64
// alphabet; one byte ends in "==", two bytes in "=". More than 3 bytes: only
// the first 3 are used; none: four "=".
void base64_encode_group(std::span<const std::byte> bytes, char out[4]);

// Text a peer sent, made safe to log or show: every control character
// (below 0x20, and 0x7F) and the backslash are written as escapes (\n,
// \r, \t, \\, \x1b), so a server cannot forge log lines or send
// terminal commands. Other bytes are kept.
[[nodiscard]] std::string escape_peer_text(std::string_view text);

// A file path of at most 259 characters, always terminated.
struct FileName
{
    static constexpr std::size_t kSize = 260;
    char Path[kSize] = {};
};

// The record holding path; nullopt when the path does not fit (259
// characters at most) or holds a NUL, since a cut path would name another file.
[[nodiscard]] std::optional<FileName> file_name_from_text(std::string_view path);
[[nodiscard]] std::string_view file_name_text(const FileName& name);
[[nodiscard]] bool file_name_is_empty(const FileName& name);

template <class T> T* alloc_array_or_fail(std::size_t count)
{
    static_assert(std::is_trivially_default_constructible_v<T>);
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, sizeof(T), &bytes)) bytes = SIZE_MAX;
    return static_cast<T*>(alloc_or_fail(bytes));
}

} // namespace korvit
