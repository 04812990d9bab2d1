/*
 * Computes SHA-1 digests. sha1_init loads the initial chaining value, and sha1_update keeps a
 * partial block in s.block while passing whole 64-byte blocks to sha1_blocks. On x86-64,
 * sha1_blocks picks the SHA-extension code when sha1_uses_cpu_instructions() returns true, and
 * otherwise the portable loop over sha1_block. sha1_final pads the input, writes the big-endian
 * digest and zeroes the whole state, so the calls must run init, then updates, then final, and
 * init again before any reuse.
 */
#include "hash.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cpu_features.h"
#include "secure.h"

namespace korvit {

void sha1_block(std::uint32_t h[5], const std::uint32_t w16[16])
{
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = w16[t];
    // Expands the 16 message words to 80, each the XOR of four earlier words rotated left by one
    // bit.
    for (int t = 16; t < 80; ++t)
        w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        // The round function changes every 20 rounds: choose, parity, majority, then parity again,
        // each with its own standard constant.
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
        // Shifts the working variables down by one, rotating the old B by 30 as it becomes C.
        const std::uint32_t tmp = std::rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = tmp;
    }
    // Adds the block's result into the chaining value, so each block builds on all the input
    // before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    // The expanded schedule is derived from the message, so it is wiped before the stack frame is
    // released.
    secure_zero(w, sizeof w);
}

namespace {

// The portable compression over whole 64-byte blocks.
void sha1_blocks_portable(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks)
{
    std::uint32_t w[16];
    for (; blocks > 0; --blocks, p += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = get_u32_be(p + 4 * i);
        sha1_block(h, w);
    }
    secure_zero(w, sizeof w);
}

#if defined(__x86_64__)
// The same compression with the SHA extensions (Intel SHA-NI): four rounds
// per instruction, the message schedule in two more. Lanes hold words most
// significant first, so A (and E) sit in lane 3.
#define KYT_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Rounds 4g .. 4g + 3; W for g >= 4 from the four earlier groups
// (FIPS 180-1: W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16])).
template <int G> KYT_SHA_TARGET inline void sha1_ni_group(__m128i& abcd, __m128i& prev, __m128i (&m)[4])
{
    // From group 4 on, the ring of four registers replaces the oldest four words with the next
    // four schedule words; msg1 and the XOR supply the W[t-16], W[t-14] and W[t-8] terms, and msg2
    // adds W[t-3] and the rotation.
    if constexpr (G >= 4)
        m[G % 4] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(m[G % 4], m[(G + 1) % 4]), m[(G + 2) % 4]), m[(G + 3) % 4]);
    // Derives this group's E from the A of four rounds earlier (rotated by 30) and adds it to the
    // group's message words.
    const __m128i e = _mm_sha1nexte_epu32(prev, m[G % 4]);
    prev = abcd;
    // G / 5 selects the round function and constant: G = 7 covers rounds 28 to 31 and gives 1, the
    // parity rounds.
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
}

// The fold runs sha1_ni_group<1> through <19> in order, since the sequence 0..18 is offset by one;
// group 0 runs inline in sha1_blocks_ni.
template <int... G>
KYT_SHA_TARGET inline void sha1_ni_groups(__m128i& abcd, __m128i& prev, __m128i (&m)[4],
                                          std::integer_sequence<int, G...>)
{
    (sha1_ni_group<G + 1>(abcd, prev, m), ...);
}

KYT_SHA_TARGET void sha1_blocks_ni(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks)
{
    // The mask reverses all 16 bytes, which turns each word big-endian and puts the first word in
    // lane 3.
    const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // Shuffle 0x1B reverses the lane order, placing h[0] (A) in lane 3.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, p += 64) {
        // Kept for the feed-forward once the block's 80 rounds are done.
        const __m128i abcd_saved = abcd, e_saved = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byte_swap);
        // Rounds 0-3 take E itself; later groups derive it from A four rounds back.
        __m128i prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, m[0]), 0);
        sha1_ni_groups(abcd, prev, m, std::make_integer_sequence<int, 19>{});
        // Takes E from the last group's prior A and adds it to the saved E, the feed-forward for
        // E.
        e0 = _mm_sha1nexte_epu32(prev, e_saved);
        abcd = _mm_add_epi32(abcd, abcd_saved);
        // Clears the message words from the registers before the next block or return.
        m[0] = m[1] = m[2] = m[3] = _mm_setzero_si128();
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}
#undef KYT_SHA_TARGET
#endif

// Both paths take a count of whole 64-byte blocks and update h in place.
void sha1_blocks(std::uint32_t h[5], const std::uint8_t* p, std::size_t blocks)
{
#if defined(__x86_64__)
    if (sha1_uses_cpu_instructions()) {
        sha1_blocks_ni(h, p, blocks);
        return;
    }
#endif
    sha1_blocks_portable(h, p, blocks);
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
    // Keeps a 64-bit byte count across two 32-bit fields; sha1_final turns it into bits.
    const std::uint64_t total = ((std::uint64_t(s.len_high) << 32) | s.len_low) + length;
    s.len_high = std::uint32_t(total >> 32);
    s.len_low = std::uint32_t(total);

    // Completes a pending partial block first. With fill 50 and 100 new bytes, 14 bytes finish the
    // block, one further block is hashed straight from the input, and the last 22 bytes are
    // buffered.
    if (s.fill > 0) {
        const std::size_t room = 64 - std::size_t(s.fill);
        const std::size_t take = length < room ? length : room;
        std::memcpy(s.block + s.fill, p, take);
        s.fill += int(take);
        p += take;
        length -= take;
        if (s.fill < 64) return;
        sha1_blocks(s.h, s.block, 1);
        s.fill = 0;
    }
    if (length >= 64) {
        const std::size_t blocks = length / 64;
        sha1_blocks(s.h, p, blocks);
        p += 64 * blocks;
        length -= 64 * blocks;
    }
    // At most 63 bytes remain here, all kept until the next update or final.
    std::memcpy(s.block, p, length);
    s.fill = int(length);
}

void sha1_final(Sha1State& s, std::uint8_t digest[20])
{
    // Captured before padding, because feeding the padding through sha1_update also adds to the
    // count.
    const std::uint64_t bits = ((std::uint64_t(s.len_high) << 32) | s.len_low) << 3;
    std::uint8_t pad[72] = {0x80};
    // Pads so that the 8 length bytes end on a block boundary: fill 10 gives 46 bytes, finishing
    // one block, while fill 60 gives 60 bytes and spills into a second block. The largest case,
    // fill 56, uses all 72 bytes of pad.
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
