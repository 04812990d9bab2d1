// Non-negative multiprecision integers for RSA, DSA, Diffie-Hellman and the
// SSH integer encodings. A Bignum is an array of 16-bit words: word 0 holds
// the number L of value words, words 1..L the value, least significant first.
// Words beyond L count as zero, so one value may be held with several lengths.
//
// Every function that returns a Bignum hands the caller a new number, which
// the caller releases with bignum_free (which wipes it). Arguments are never
// changed, except by bignum_put_bit and bignum_decrement. Out of memory
// throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>

namespace korvit {

using BignumInt = std::uint16_t;
using Bignum = BignumInt*;
using ConstBignum = const BignumInt*;

// The longest number a Bignum holds: its length word counts 16-bit words.
constexpr int kBignumMaxWords = 0xFFFF;
constexpr int kBignumMaxBytes = 2 * kBignumMaxWords;

// Zero (length 0) and one (length 1); never freed.
extern const BignumInt bignum_zero[];
extern const BignumInt bignum_one[];

[[nodiscard]] Bignum bignum_copy(ConstBignum n);
void bignum_free(Bignum n);

// Big-endian bytes; length ceil(count / 2), trimmed to at least one word
// (no bytes give length 0). Null when the value (leading zero bytes aside)
// is longer than kBignumMaxBytes: it cannot be held, and is never cut.
[[nodiscard]] Bignum bignum_from_be_bytes(const std::uint8_t* data, int count);

// SSH-1 integer: a 2-byte big-endian bit count, then ceil(bits / 8) bytes.
// Reads one from at most `available` bytes into *out (when out is not null)
// and returns the bytes it occupies, or 0 when it runs past `available`.
[[nodiscard]] int ssh1_get_mpint(const std::uint8_t* data, int available, Bignum* out);
// Writes the SSH-1 integer form; returns ssh1_bignum_length(n).
int ssh1_put_mpint(std::uint8_t* buffer, ConstBignum n);

[[nodiscard]] int bignum_bit_count(ConstBignum n);
[[nodiscard]] int ssh1_bignum_length(ConstBignum n); // 2 + (bits + 7) / 8
[[nodiscard]] int ssh2_mpint_length(ConstBignum n);  // 4 + (bits + 8) / 8

// Byte i from the least significant end; 0 beyond the number.
[[nodiscard]] int bignum_get_byte(ConstBignum n, int i);
// Sets (value non-zero) or clears bit i in place; an i at or above 16·L is ignored.
void bignum_put_bit(Bignum n, int i, int value);
[[nodiscard]] int bignum_compare(ConstBignum a, ConstBignum b); // -1, 0, 1 by value
// n − 1 in place; zero is left unchanged.
void bignum_decrement(Bignum n);
[[nodiscard]] Bignum bignum_shift_right(ConstBignum n, int shift);

// a·b + addend (addend may be null); the length is the index of the highest
// non-zero word, 0 for a zero result.
[[nodiscard]] Bignum bignum_mul_add(ConstBignum a, ConstBignum b, ConstBignum addend);
[[nodiscard]] Bignum bignum_mul(ConstBignum a, ConstBignum b);

// A zero modulus gives null (bignum_divmod: outputs untouched). Results of bignum_mod
// have m's length (untrimmed); modmul and modpow results are trimmed.
[[nodiscard]] Bignum bignum_mod(ConstBignum n, ConstBignum m);
// Both outputs are the caller's: remainder receives n mod m in its own
// length; quotient (zeroed, at least n's length) receives floor(n / m).
// Words that do not fit an output's length are dropped.
void bignum_divmod(ConstBignum n, ConstBignum m, Bignum remainder, Bignum quotient);
[[nodiscard]] Bignum bignum_modmul(ConstBignum a, ConstBignum b, ConstBignum m);
// base^e mod m; the base is reduced modulo m first, so any base is accepted.
[[nodiscard]] Bignum bignum_modpow(ConstBignum base, ConstBignum e, ConstBignum m);
// The x in 0..m−1 with n·x ≡ 1 (mod m), or null when there is none (n
// sharing a factor with m, n ≡ 0) or m is zero.
[[nodiscard]] Bignum bignum_modinv(ConstBignum n, ConstBignum m);

// Same length as n: the all-ones number of n's bit length (zero stays zero).
[[nodiscard]] Bignum bignum_bit_mask(ConstBignum n);
// 2^k with k / 16 + 1 words.
[[nodiscard]] Bignum bignum_power_of_two(int k);

// Ownership helper for our own code: frees (and wipes) on scope exit.
struct BignumDeleter
{
    void operator()(Bignum n) const { bignum_free(n); }
};
using BignumPtr = std::unique_ptr<BignumInt, BignumDeleter>;

} // namespace korvit
