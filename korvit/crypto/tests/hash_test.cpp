#include "cpu_features.h"
#include "hash.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "oracle.h"

using namespace korvit;
using oracle::hex;

namespace {

std::string sha1_hex(const std::string& s)
{
    std::uint8_t d[20];
    sha1_simple(s.data(), s.size(), d);
    return hex(d, 20);
}

std::string md5_hex(const std::string& s)
{
    Md5State st;
    md5_init(st);
    md5_update(st, s.data(), s.size());
    std::uint8_t d[16];
    md5_final(d, st);
    return hex(d, 16);
}

std::string sha512_hex(const std::string& s)
{
    Sha512State st;
    sha512_init(st);
    sha512_update(st, s.data(), s.size());
    std::uint8_t d[64];
    sha512_final(st, d);
    return hex(d, 64);
}

struct Vector
{
    std::string message;
    const char* digest;
};

// FIPS 180-1 appendices A-C (SHA-1) and FIPS 180-2 appendix C (SHA-512),
// including the message of one million 'a'.
// Both compressions are checked: the portable code and, where the processor
// has them, the SHA instructions.
TEST(Sha1, Fips180Vectors)
{
    const Vector cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const bool instructions : {false, true}) {
        crypto_allow_cpu_instructions(instructions);
        if (instructions && !sha1_uses_cpu_instructions()) continue; // not on this processor
        SCOPED_TRACE(instructions ? "SHA instructions" : "portable");
        for (const auto& c : cases)
            EXPECT_EQ(sha1_hex(c.message), c.digest) << c.message.substr(0, 20);
    }
    crypto_allow_cpu_instructions(true);
}

TEST(Sha512, Fips180Vectors)
{
    const Vector cases[] = {
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pq"
         "rstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {std::string(1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                                    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha512_hex(c.message), c.digest) << c.message.substr(0, 20);
}

// RFC 1321 appendix A.5.
TEST(Md5, Rfc1321Suite)
{
    const Vector cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5_hex(c.message), c.digest) << c.message;
}

// Every length across the padding boundaries (55/56 and 64 for SHA-1 and
// MD5, 111/112 and 128 for SHA-512) against Python's hashlib.
TEST(Hashes, EveryLengthAcrossPaddingBoundariesMatchesPython)
{
    const int maxlen = 300;
    const std::string out = oracle::run(std::string(oracle::python()) +
                                        " -c '"
                                        "import hashlib\n"
                                        "for n in range(" +
                                        std::to_string(maxlen) +
                                        "):\n"
                                        "  m = bytes((7*i + 3) & 255 for i in range(n))\n"
                                        "  print(hashlib.sha1(m).hexdigest(), hashlib.md5(m).hexdigest(),"
                                        " hashlib.sha512(m).hexdigest())'");
    std::istringstream lines(out);
    for (int n = 0; n < maxlen; ++n) {
        std::string s1, m5, s512;
        ASSERT_TRUE(lines >> s1 >> m5 >> s512) << n;
        std::string m;
        for (int i = 0; i < n; ++i)
            m += char((7 * i + 3) & 255);
        EXPECT_EQ(sha1_hex(m), s1) << n;
        EXPECT_EQ(md5_hex(m), m5) << n;
        EXPECT_EQ(sha512_hex(m), s512) << n;
    }
}

TEST(Hashes, AnySplitIntoUpdatesGivesTheSameDigest)
{
    std::mt19937 rng(12345);
    std::string m(1000, '\0');
    for (auto& c : m)
        c = char(rng());
    const std::string want1 = sha1_hex(m), want5 = md5_hex(m), want512 = sha512_hex(m);
    for (int trial = 0; trial < 50; ++trial) {
        Sha1State s1;
        Md5State s5;
        Sha512State s512;
        sha1_init(s1);
        md5_init(s5);
        sha512_init(s512);
        std::size_t pos = 0;
        while (pos < m.size()) {
            std::size_t n = rng() % 150; // includes empty updates
            if (n > m.size() - pos) n = m.size() - pos;
            sha1_update(s1, m.data() + pos, n);
            md5_update(s5, m.data() + pos, n);
            sha512_update(s512, m.data() + pos, n);
            pos += n;
        }
        std::uint8_t d1[20], d5[16], d512[64];
        sha1_final(s1, d1);
        md5_final(d5, s5);
        sha512_final(s512, d512);
        EXPECT_EQ(hex(d1, 20), want1);
        EXPECT_EQ(hex(d5, 16), want5);
        EXPECT_EQ(hex(d512, 64), want512);
    }
}

TEST(Hashes, CopiedStateContinuesIndependently)
{
    Sha1State a;
    sha1_init(a);
    sha1_update(a, "ab", 2);
    Sha1State b = a;
    sha1_update(a, "c", 1);
    sha1_update(b, "d", 1);
    std::uint8_t da[20], db[20];
    sha1_final(a, da);
    sha1_final(b, db);
    EXPECT_EQ(hex(da, 20), sha1_hex("abc"));
    EXPECT_EQ(hex(db, 20), sha1_hex("abd"));
}

TEST(Sha1, BareCompressionFunctionOnThePaddedBlock)
{
    // "abc" padded by hand (FIPS 180-1 §4): one block whose compression from
    // the initial value is the digest itself.
    std::uint32_t w[16] = {0x61626380};
    w[15] = 24;
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    sha1_block(h, w);
    EXPECT_EQ(h[0], 0xa9993e36u);
    EXPECT_EQ(h[4], 0x9cd0d89du);
}

} // namespace
