/*
 * Tests the bignum routines with gtest: fixed cases check byte conversion, lengths, the SSH-1
 * form, comparison, bit operations and small modular results. A seeded random run is then checked
 * against Python integers through a script written to a temporary directory. from_hex and to_hex
 * convert between hex text and bignums, whose element 0 holds the count of 16-bit words, and
 * BignumPtr owns each result.
 */
#include "bignum.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.h"

using namespace korvit;

namespace {

BignumPtr from_hex(const std::string& h)
{
    // An odd-length string gets a leading zero, so "1ff" becomes "01ff" and unhex sees whole
    // bytes.
    std::string s = h.size() % 2 ? "0" + h : h;
    const auto bytes = oracle::unhex(s);
    return BignumPtr(bignum_from_be_bytes(bytes.data(), int(bytes.size())));
}

// Lower-case hex without leading zeros ("0" for zero), as Python's format(x, "x").
std::string to_hex(ConstBignum n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // Each word holds two bytes, so 2 * n[0] bytes are printed, then leading zeros are stripped.
    for (int i = 2 * n[0] - 1; i >= 0; --i) {
        const int b = bignum_get_byte(n, i);
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    const auto first = s.find_first_not_of('0');
    return first == std::string::npos ? "0" : s.substr(first);
}

TEST(Bignum, BytesAndLengths)
{
    const std::uint8_t padded[] = {0, 0, 0, 0x12, 0x34, 0x56};
    BignumPtr a(bignum_from_be_bytes(padded, 6));
    BignumPtr b(bignum_from_be_bytes(padded + 3, 3));
    // Leading zero bytes are trimmed, so both forms have the same word count.
    EXPECT_EQ(a.get()[0], b.get()[0]);
    EXPECT_EQ(bignum_compare(a.get(), b.get()), 0);
    EXPECT_EQ(to_hex(a.get()), "123456");
    // 0x123456 has its top bit at position 20, so 21 bits.
    EXPECT_EQ(bignum_bit_count(a.get()), 21);

    BignumPtr zeros(bignum_from_be_bytes(padded, 2));
    EXPECT_EQ(zeros.get()[0], 1); // trimmed, but at least one word
    BignumPtr empty(bignum_from_be_bytes(padded, 0));
    EXPECT_EQ(empty.get()[0], 0);
    EXPECT_EQ(bignum_bit_count(empty.get()), 0);

    // 0x80 needs a sign byte: 4 length bytes plus 2 gives 6, while 0x7f needs 4 plus 1.
    EXPECT_EQ(ssh2_mpint_length(from_hex("80").get()), 6);
    EXPECT_EQ(ssh2_mpint_length(from_hex("7f").get()), 5);
    // Two bit-count bytes plus two bytes for 9 bits.
    EXPECT_EQ(ssh1_bignum_length(from_hex("1ff").get()), 4);
    EXPECT_EQ(bignum_get_byte(a.get(), 0), 0x56);
    EXPECT_EQ(bignum_get_byte(a.get(), 2), 0x12);
    EXPECT_EQ(bignum_get_byte(a.get(), 4), 0);
}

// The length word counts 16-bit words: a number needing more than 0xFFFF
// of them cannot be held and is refused instead of being cut.
TEST(Bignum, NumbersLongerThanTheLengthWordAreRefused)
{
    // 2 * 0xFFFF + 1 bytes would need 0x10000 words.
    std::vector<std::uint8_t> bytes(2 * 0xFFFF + 1, 0xA5);
    EXPECT_EQ(bignum_from_be_bytes(bytes.data(), int(bytes.size())), nullptr);
    // The longest that fits, and the same behind leading zero bytes.
    BignumPtr longest(bignum_from_be_bytes(bytes.data() + 1, int(bytes.size() - 1)));
    ASSERT_NE(longest, nullptr);
    // 2 * 0xFFFF bytes fill exactly 0xFFFF words, and the top byte 0xA5 has its high bit set, so
    // every bit counts.
    EXPECT_EQ(longest.get()[0], 0xFFFF);
    EXPECT_EQ(bignum_bit_count(longest.get()), 16 * 0xFFFF);
    bytes[0] = 0;
    BignumPtr padded(bignum_from_be_bytes(bytes.data(), int(bytes.size())));
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(bignum_compare(padded.get(), longest.get()), 0);
}

TEST(Bignum, Ssh1IntegerForm)
{
    Bignum n = nullptr;
    const std::uint8_t zero[] = {0, 0};
    // The SSH-1 form is a 2-byte bit count followed by its bytes; zero has no bytes and uses 2 in
    // all.
    EXPECT_EQ(ssh1_get_mpint(zero, 2, &n), 2);
    EXPECT_EQ(bignum_bit_count(n), 0);
    bignum_free(n);

    // Count 0x0009 is 9 bits, so two value bytes follow.
    const std::uint8_t x1ff[] = {0x00, 0x09, 0x01, 0xFF};
    EXPECT_EQ(ssh1_get_mpint(x1ff, 4, nullptr), 4); // measures only
    EXPECT_EQ(ssh1_get_mpint(x1ff, 4, &n), 4);
    EXPECT_EQ(to_hex(n), "1ff");
    std::uint8_t out[8] = {};
    EXPECT_EQ(ssh1_put_mpint(out, n), 4);
    EXPECT_EQ(oracle::hex(out, 4), "000901ff");
    bignum_free(n);

    // A bit count that runs past the available bytes is refused, not read.
    n = nullptr;
    // The count needs 4 bytes in total but only 3 are given; n is left untouched.
    EXPECT_EQ(ssh1_get_mpint(x1ff, 3, &n), 0);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(ssh1_get_mpint(x1ff, 1, &n), 0);
}

TEST(Bignum, CompareIgnoresHighZeroWords)
{
    // The first element is the word count; zero high words must not affect the result, and bigger
    // is 0x10000.
    const BignumInt long_form[] = {3, 0x1234, 0, 0};
    const BignumInt short_form[] = {1, 0x1234};
    const BignumInt bigger[] = {2, 0, 1};
    EXPECT_EQ(bignum_compare(long_form, short_form), 0);
    EXPECT_EQ(bignum_compare(short_form, bigger), -1);
    EXPECT_EQ(bignum_compare(bigger, long_form), 1);
    EXPECT_EQ(bignum_compare(bignum_zero, BignumPtr(bignum_from_be_bytes(nullptr, 0)).get()), 0);
}

TEST(Bignum, BitOperations)
{
    // The mask sets every bit up to the top bit: 0x1234 has 13 bits, giving 0x1fff.
    BignumPtr m(bignum_bit_mask(from_hex("1234").get()));
    EXPECT_EQ(to_hex(m.get()), "1fff");
    m.reset(bignum_bit_mask(from_hex("10000").get()));
    EXPECT_EQ(to_hex(m.get()), "1ffff");
    EXPECT_EQ(m.get()[0], 2);
    m.reset(bignum_bit_mask(bignum_zero));
    EXPECT_EQ(bignum_bit_count(m.get()), 0);

    // 2^37 needs 38 bits, so 3 words.
    BignumPtr p(bignum_power_of_two(37));
    EXPECT_EQ(p.get()[0], 37 / 16 + 1);
    EXPECT_EQ(to_hex(p.get()), "2000000000");
    bignum_put_bit(p.get(), 0, 1);
    bignum_put_bit(p.get(), 37, 0);
    // Three words hold bits 0 to 47, so bit 48 lies outside.
    bignum_put_bit(p.get(), 48, 1); // beyond the number: ignored
    EXPECT_EQ(to_hex(p.get()), "1");

    // The borrow has to cross a word boundary.
    BignumPtr d = from_hex("10000");
    bignum_decrement(d.get());
    EXPECT_EQ(to_hex(d.get()), "ffff");

    BignumPtr s(bignum_shift_right(from_hex("123456789abcdef").get(), 1));
    EXPECT_EQ(to_hex(s.get()), "91a2b3c4d5e6f7");
    // 57 bits shift to 56, which still needs 4 words.
    EXPECT_EQ(s.get()[0], (57 - 1 + 15) / 16);
}

TEST(Bignum, SmallModularCases)
{
    // 3 * 5 = 15, which is 1 mod 7.
    BignumPtr inv(bignum_modinv(from_hex("3").get(), from_hex("7").get()));
    EXPECT_EQ(to_hex(inv.get()), "5");
    BignumPtr m = from_hex("d2b1c0f3a9e4f7c1");
    inv.reset(bignum_modinv(bignum_one, m.get()));
    EXPECT_EQ(to_hex(inv.get()), "1");
    // No inverse: zero, or a common factor (6 and 15 share 3).
    EXPECT_EQ(bignum_modinv(bignum_zero, m.get()), nullptr);
    EXPECT_EQ(bignum_modinv(from_hex("6").get(), from_hex("f").get()), nullptr);
    EXPECT_EQ(bignum_modinv(m.get(), m.get()), nullptr);

    BignumPtr one(bignum_modpow(from_hex("abcdef").get(), bignum_zero, m.get()));
    EXPECT_EQ(to_hex(one.get()), "1");

    // One-word factors modulo a ten-word modulus: the plain product.
    BignumPtr big = from_hex("8000" + std::string(36, '1'));
    ASSERT_EQ(big.get()[0], 10);
    BignumPtr prod(bignum_modmul(from_hex("fffe").get(), from_hex("fffd").get(), big.get()));
    // (2^16 - 2)(2^16 - 3) = 2^32 - 5 * 2^16 + 6.
    EXPECT_EQ(to_hex(prod.get()), "fffb0006");

    // A modulus whose top word is 1 (normalising shift of 15 bits).
    BignumPtr r(bignum_modpow(from_hex("2").get(), from_hex("64").get(), from_hex("10001").get()));
    // 2^16 ≡ −1 (mod 65537), so 2 has order 32 and 2^100 ≡ 2^4.
    EXPECT_EQ(to_hex(r.get()), "10");
}

// One line of the oracle's input: two operands and a modulus, in hex.
struct Case
{
    std::string a, b, m;
};

// Writes 4 * words hex digits, one word per four digits.
std::string random_hex(std::mt19937_64& rng, int words, int shape)
{
    // Shapes: 0 random; 1 top word 1; 2 all ones; 3 power of two; 4 top word 0xFFFF.
    std::string s;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4 * words; ++i)
        s += digits[rng() & 15];
    switch (shape) {
    case 1:
        s.replace(0, 4, "0001");
        break;
    case 2:
        s.assign(std::size_t(4 * words), 'f');
        break;
    case 3:
        s.assign(std::size_t(4 * words), '0');
        s[0] = '8';
        break;
    case 4:
        s.replace(0, 4, "ffff");
        break;
    default:
        // A nonzero top digit makes the word count exactly the one requested.
        if (s[0] == '0') s[0] = '1';
    }
    return s;
}

// Random cases of every operation against Python's integers: multiply,
// divide, modulo, modular product, power and inverse, including moduli of
// one word and with top word 1, bases longer than the modulus, and numbers
// that have no inverse.
TEST(Bignum, RandomCasesAgreeWithPythonIntegers)
{
    // A fixed seed makes every run produce the same cases, so a failure can be reproduced.
    std::mt19937_64 rng(20240501);
    std::vector<Case> cases;
    for (int i = 0; i < 300; ++i) {
        // The first 150 moduli have up to 8 words, the rest up to 40.
        const int mw = 1 + int(rng() % (i < 150 ? 8 : 40));
        const int aw = 1 + int(rng() % (2 * mw + 3));
        const int bw = 1 + int(rng() % (2 * mw + 3)); // often longer than the modulus
        cases.push_back({random_hex(rng, aw, int(rng() % 5)), random_hex(rng, bw, int(rng() % 5)),
                         random_hex(rng, mw, int(rng() % 5))});
    }
    // Non-invertible by construction: a shares the factor m with the modulus m*c.
    for (int i = 0; i < 20; ++i) {
        // The top digit is nonzero, so the shared factor is at least 0x1000 and the gcd cannot be
        // 1.
        const std::string f = random_hex(rng, 1 + int(rng() % 4), 0);
        BignumPtr fac = from_hex(f);
        BignumPtr c = from_hex(random_hex(rng, 2, 0));
        BignumPtr k = from_hex(random_hex(rng, 3, 0));
        BignumPtr mod(bignum_mul(fac.get(), c.get()));
        BignumPtr a(bignum_mul(fac.get(), k.get()));
        cases.push_back({to_hex(a.get()), "3", to_hex(mod.get())});
    }
    // Full-size exponentiations at RSA and DH sizes.
    for (int i = 0; i < 4; ++i)
        cases.push_back({random_hex(rng, 64, 0), random_hex(rng, 64, 0), random_hex(rng, 64, 0)});
    cases.push_back({random_hex(rng, 128, 0), random_hex(rng, 128, 0), random_hex(rng, 128, 0)});

    oracle::TempDir dir;
    std::string input;
    for (const auto& c : cases)
        input += c.a + " " + c.b + " " + c.m + "\n";
    oracle::write_file(dir.file("cases.txt"), input);
    // Python's pow with exponent -1 raises ValueError when no inverse exists, which the script
    // prints as none.
    oracle::write_file(dir.file("oracle.py"),
                       "import sys\n"
                       "for line in open(sys.argv[1]):\n"
                       "    a, b, m = (int(x, 16) for x in line.split())\n"
                       "    try:\n"
                       "        inv = format(pow(a, -1, m), 'x')\n"
                       "    except ValueError:\n"
                       "        inv = 'none'\n"
                       "    print(format(a * b, 'x'), format(a // m, 'x'), format(a % m, 'x'),\n"
                       "          format(a * b % m, 'x'), format(pow(a, b, m), 'x'), inv)\n");
    const std::string out = oracle::run(std::string(oracle::python()) + " " + dir.file("oracle.py") + " " +
                                        dir.file("cases.txt"));
    std::istringstream lines(out);
    int checked = 0;
    for (const auto& c : cases) {
        std::string mul, quo, rem, modmul, modpow, inv;
        // Stops the test if the script's output has fewer lines than there are cases.
        ASSERT_TRUE(lines >> mul >> quo >> rem >> modmul >> modpow >> inv);
        BignumPtr a = from_hex(c.a), b = from_hex(c.b), m = from_hex(c.m);
        const std::string where = c.a + " " + c.b + " " + c.m;

        EXPECT_EQ(to_hex(BignumPtr(bignum_mul(a.get(), b.get())).get()), mul) << where;
        BignumPtr r(bignum_mod(a.get(), m.get()));
        // bignum_mod returns a result sized to the modulus, not trimmed.
        EXPECT_EQ(r.get()[0], m.get()[0]); // the modulus's length, untrimmed
        EXPECT_EQ(to_hex(r.get()), rem) << where;

        // Zeroed copies of a and m serve as the quotient and remainder buffers that bignum_divmod
        // fills.
        BignumPtr q2(bignum_copy(a.get()));
        for (int i = 1; i <= q2.get()[0]; ++i)
            q2.get()[i] = 0;
        BignumPtr r2(bignum_copy(m.get()));
        bignum_divmod(a.get(), m.get(), r2.get(), q2.get());
        EXPECT_EQ(to_hex(q2.get()), quo) << where;
        EXPECT_EQ(to_hex(r2.get()), rem) << where;

        EXPECT_EQ(to_hex(BignumPtr(bignum_modmul(a.get(), b.get(), m.get())).get()), modmul) << where;
        EXPECT_EQ(to_hex(BignumPtr(bignum_modpow(a.get(), b.get(), m.get())).get()), modpow) << where;
        BignumPtr x(bignum_modinv(a.get(), m.get()));
        // A null result means no inverse, matching the script's none.
        EXPECT_EQ(x ? to_hex(x.get()) : "none", inv) << where;
        ++checked;
    }
    // Confirms the loop reached every case and did not stop early.
    EXPECT_EQ(checked, int(cases.size()));
}

} // namespace
