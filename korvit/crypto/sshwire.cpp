/*
 * Reads and writes SSH wire-format strings and multi-precision integers, and feeds the same
 * integer encoding byte by byte into SHA-1 or SHA-512 state without building a buffer. The readers
 * advance the cursor and remaining count only on success.
 */
#include <cstring>

#include "pubkey.h"

namespace korvit {

bool get_string(const std::uint8_t** cursor, int* remaining, const std::uint8_t** out, int* out_length)
{
    // Four bytes are needed for the length word itself.
    if (*remaining < 4) return false;
    const std::uint32_t len = get_u32_be(*cursor);
    // Compared as unsigned, so a stated length of 2^31 or more cannot wrap.
    if (len > std::uint32_t(*remaining - 4)) return false;
    *out = *cursor + 4;
    *out_length = int(len);
    *cursor += 4 + len;
    *remaining -= 4 + int(len);
    return true;
}

Bignum rsa_get_mpint(const std::uint8_t** cursor, int* remaining)
{
    const std::uint8_t* p;
    int len;
    if (!get_string(cursor, remaining, &p, &len)) return nullptr;
    return bignum_from_be_bytes(p, len);
}

Bignum dss_get_mpint(const std::uint8_t** cursor, int* remaining)
{
    const std::uint8_t* p;
    int len;
    if (!get_string(cursor, remaining, &p, &len)) return nullptr;
    // A set top bit marks a negative mpint, which is refused here but accepted by rsa_get_mpint.
    if (len > 0 && (p[0] & 0x80)) return nullptr;
    return bignum_from_be_bytes(p, len);
}

void put_string(std::vector<std::uint8_t>& out, const void* data, std::size_t length)
{
    std::uint8_t len[4];
    put_u32_be(len, std::uint32_t(length));
    out.insert(out.end(), len, len + 4);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + length);
}

void put_mpint(std::vector<std::uint8_t>& out, ConstBignum n)
{
    // Adds one byte when the bit count is a multiple of 8, so the top bit stays clear: 0x80 (8
    // bits) gives 2 bytes, 00 80, and 0x7f gives 1.
    const int len = (bignum_bit_count(n) + 8) / 8;
    std::uint8_t hdr[4];
    put_u32_be(hdr, std::uint32_t(len));
    out.insert(out.end(), hdr, hdr + 4);
    // Byte 0 is the least significant, so counting down writes most significant first.
    for (int i = len - 1; i >= 0; --i)
        out.push_back(std::uint8_t(bignum_get_byte(n, i)));
}

void sha1_mpint(ConstBignum n, Sha1State& s)
{
    const int len = (bignum_bit_count(n) + 8) / 8;
    std::uint8_t hdr[4];
    put_u32_be(hdr, std::uint32_t(len));
    sha1_update(s, hdr, 4);
    // Hashes the exact bytes that put_mpint would write.
    for (int i = len - 1; i >= 0; --i) {
        const std::uint8_t b = std::uint8_t(bignum_get_byte(n, i));
        sha1_update(s, &b, 1);
    }
}

void sha512_add_mpint(ConstBignum n, Sha512State& s)
{
    const int len = (bignum_bit_count(n) + 8) / 8;
    std::uint8_t hdr[4];
    put_u32_be(hdr, std::uint32_t(len));
    sha512_update(s, hdr, 4);
    for (int i = len - 1; i >= 0; --i) {
        std::uint8_t b = std::uint8_t(bignum_get_byte(n, i));
        sha512_update(s, &b, 1);
        b = 0;
    }
}

std::string bignum_hex(ConstBignum n)
{
    static const char digits[] = "0123456789abcdef";
    const int bits = bignum_bit_count(n);
    // Zero still prints as a single digit.
    const int count = bits == 0 ? 1 : (bits + 3) / 4;
    std::string s;
    for (int i = count - 1; i >= 0; --i)
        s += digits[(bignum_get_byte(n, i / 2) >> (4 * (i % 2))) & 15];
    return s;
}

// Each record carries only its algorithm name.
const KexAlgorithm kex_dh_group_exchange = {"diffie-hellman-group-exchange-sha1"};
const KexAlgorithm kex_dh_group1 = {"diffie-hellman-group1-sha1"};

} // namespace korvit
