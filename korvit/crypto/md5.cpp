/*
 * Computes MD5 digests in three steps: md5_init loads the chaining values, md5_update gathers
 * input into 64-byte blocks and compresses each full one with md5_block, and md5_final pads,
 * appends the bit length and writes the little-endian digest. Md5State carries the chaining
 * values, the partial block with its fill, and a 64-bit byte count split into two words. md5_final
 * wipes the state, so it must be reinitialised before reuse.
 */
#include "hash.h"

#include <bit>
#include <cstring>

#include "secure.h"

namespace korvit {
namespace {

// RFC 1321 §3.4: T[i] = floor(2^32 * |sin(i + 1)|), and the per-step rotations.
constexpr std::uint32_t MD5_T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int R[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                       14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                       4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// Compresses one 64-byte block into h: sixteen little-endian words, then 64 steps in four rounds
// of sixteen, each round with its own boolean function and word order.
void md5_block(std::uint32_t h[4], const std::uint8_t* p)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = get_u32_le(p + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The second round steps through the words by 5 modulo 16: i = 16 gives g = 81 & 15 =
            // 1, and i = 17 gives 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // Rotates the four registers so that the new value lands in b and the old d becomes a.
        const std::uint32_t tmp = d;
        d = c;
        c = b;
        b = b + std::rotl(a + f + MD5_T[i] + x[g], R[i]);
        a = tmp;
    }
    // Adds the block's result to the chaining values rather than replacing them.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    // The message words are copies of the input, so they are wiped too.
    secure_zero(x, sizeof x);
}

} // namespace

void md5_init(Md5State& s)
{
    s.h[0] = 0x67452301;
    s.h[1] = 0xefcdab89;
    s.h[2] = 0x98badcfe;
    s.h[3] = 0x10325476;
    s.fill = 0;
    s.len_high = s.len_low = 0;
}

void md5_update(Md5State& s, const void* data, std::size_t length)
{
    if (length == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The byte count persists across calls as one 64-bit value kept in two 32-bit halves;
    // md5_final turns it into bits.
    const std::uint64_t total = ((std::uint64_t(s.len_high) << 32) | s.len_low) + length;
    s.len_high = std::uint32_t(total >> 32);
    s.len_low = std::uint32_t(total);

    // Tops up a partial block first. If the input still does not fill it, nothing is compressed
    // yet.
    if (s.fill > 0) {
        const std::size_t room = 64 - std::size_t(s.fill);
        const std::size_t take = length < room ? length : room;
        std::memcpy(s.block + s.fill, p, take);
        s.fill += int(take);
        p += take;
        length -= take;
        if (s.fill < 64) return;
        md5_block(s.h, s.block);
        s.fill = 0;
    }
    // Whole blocks are compressed straight from the input. The remainder, always under 64 bytes,
    // waits in the state.
    while (length >= 64) {
        md5_block(s.h, p);
        p += 64;
        length -= 64;
    }
    std::memcpy(s.block, p, length);
    s.fill = int(length);
}

void md5_final(std::uint8_t digest[16], Md5State& s)
{
    // Read before the padding is fed through md5_update, so the length covers only the message.
    const std::uint64_t bits = ((std::uint64_t(s.len_high) << 32) | s.len_low) << 3;
    std::uint8_t pad[72] = {0x80};
    // Padding ends 56 bytes into a block, leaving 8 bytes for the length. Fill 10 gives padlen 46
    // and one block; fill 60 gives padlen 60 and two blocks. Fill 56 needs 64 + 8 bytes, which is
    // the size of pad.
    const int padlen = (s.fill < 56 ? 56 : 120) - s.fill;
    put_u32_le(pad + padlen, std::uint32_t(bits));
    put_u32_le(pad + padlen + 4, std::uint32_t(bits >> 32));
    md5_update(s, pad, std::size_t(padlen) + 8);
    for (int i = 0; i < 4; ++i)
        put_u32_le(digest + 4 * i, s.h[i]);
    secure_zero(&s, sizeof s);
}

} // namespace korvit
