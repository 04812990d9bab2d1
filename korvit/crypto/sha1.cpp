#include "hash.h"

#include <bit>
#include <cstring>

#include "secure.h"

namespace korvit {

void sha1_block(std::uint32_t h[5], const std::uint32_t w16[16])
{
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = w16[t];
    for (int t = 16; t < 80; ++t)
        w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t tmp = std::rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = tmp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    secure_zero(w, sizeof w);
}

namespace {
void sha1_bytes_block(std::uint32_t h[5], const std::uint8_t* p)
{
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = get_u32_be(p + 4 * i);
    sha1_block(h, w);
}
} // namespace

void sha1_init(Sha1State& s)
{
    s.h[0] = 0x67452301;
    s.h[1] = 0xEFCDAB89;
    s.h[2] = 0x98BADCFE;
    s.h[3] = 0x10325476;
    s.h[4] = 0xC3D2E1F0;
    s.fill = 0;
    s.len_high = s.len_low = 0;
}

void sha1_update(Sha1State& s, const void* data, std::size_t length)
{
    if (length == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    const std::uint64_t total = ((std::uint64_t(s.len_high) << 32) | s.len_low) + length;
    s.len_high = std::uint32_t(total >> 32);
    s.len_low = std::uint32_t(total);

    if (s.fill > 0) {
        const std::size_t room = 64 - std::size_t(s.fill);
        const std::size_t take = length < room ? length : room;
        std::memcpy(s.block + s.fill, p, take);
        s.fill += int(take);
        p += take;
        length -= take;
        if (s.fill < 64) return;
        sha1_bytes_block(s.h, s.block);
        s.fill = 0;
    }
    while (length >= 64) {
        sha1_bytes_block(s.h, p);
        p += 64;
        length -= 64;
    }
    std::memcpy(s.block, p, length);
    s.fill = int(length);
}

void sha1_final(Sha1State& s, std::uint8_t digest[20])
{
    const std::uint64_t bits = ((std::uint64_t(s.len_high) << 32) | s.len_low) << 3;
    std::uint8_t pad[72] = {0x80};
    const int padlen = (s.fill < 56 ? 56 : 120) - s.fill;
    put_u64_be(pad + padlen, bits);
    sha1_update(s, pad, std::size_t(padlen) + 8);
    for (int i = 0; i < 5; ++i)
        put_u32_be(digest + 4 * i, s.h[i]);
    secure_zero(&s, sizeof s);
}

void sha1_simple(const void* data, std::size_t length, std::uint8_t digest[20])
{
    Sha1State s;
    sha1_init(s);
    sha1_update(s, data, length);
    sha1_final(s, digest);
}

} // namespace korvit
