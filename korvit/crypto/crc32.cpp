/*
 * Computes CRC-32 values one byte per lookup, using a 256-entry table built at compile time.
 */
#include "random.h"

#include <array>

namespace korvit {
namespace {

// The table of the reflected polynomial 0xEDB88320 (the published CRC-32).
constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto crc_table = make_crc_table();

} // namespace

// Extends a running value with no initial or final inversion, so crc32_ssh1 starting from 0
// returns the raw register; a length of 0 returns value unchanged.
std::uint32_t crc32_extend(std::uint32_t value, const void* data, int length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (int i = 0; i < length; ++i)
        value = crc_table[(value ^ p[i]) & 0xFF] ^ (value >> 8);
    return value;
}

std::uint32_t crc32_ssh1(const void* data, int length)
{
    return crc32_extend(0, data, length);
}

} // namespace korvit
