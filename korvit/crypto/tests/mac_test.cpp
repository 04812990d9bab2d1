/*
 * Checks the HMAC code against RFC 2202 vectors and outside oracles. The one-shot HMAC-SHA-1 and a
 * hand-driven HMAC-MD5 context are tested first. Then come the packet MAC tables: generate appends
 * a MAC after the packet, and verify recomputes it over the big-endian sequence number and the
 * packet. Once the one-shot HMAC matches RFC 2202, it is the reference for the SHA-1 table, and
 * Python's hmac module is the reference for the MD5 table. Each table context is made with
 * new_context, keyed with set_key and released with free_context.
 */
#include "mac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "oracle.h"
#include "secure.h"

using namespace korvit;
using oracle::Bytes;
using oracle::bytes_of;
using oracle::hex;

namespace {

// Keys are held per hash because several RFC 2202 cases use a 16-byte key for HMAC-MD5 and a
// 20-byte key for HMAC-SHA-1. The data and both expected hex digests are shared per case.
struct Rfc2202Case
{
    Bytes md5_key, sha1_key, data;
    const char* md5;
    const char* sha1;
};

// RFC 2202 §2 (HMAC-MD5) and §3 (HMAC-SHA-1), all seven cases of each.
std::vector<Rfc2202Case> rfc2202()
{
    // The 25-byte key of the fourth case holds the bytes 1, 2, ..., 25.
    Bytes k25;
    for (int i = 1; i <= 25; ++i)
        k25.push_back(std::uint8_t(i));
    return {
        {Bytes(16, 0x0b), Bytes(20, 0x0b), bytes_of("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes_of("Jefe"), bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
         "750c783e6ab0b503eaa86e310a5db738", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(16, 0xaa), Bytes(20, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6",
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {k25, k25, Bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79",
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(16, 0x0c), Bytes(20, 0x0c), bytes_of("Test With Truncation"),
         "56461ef2342edc00f9bab995690efd4c", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), Bytes(80, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa), Bytes(80, 0xaa),
         bytes_of("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
}

TEST(Hmac, Rfc2202Vectors)
{
    for (const auto& c : rfc2202()) {
        std::uint8_t out[20];
        // The one-shot form takes the key length as int and writes the 20-byte MAC into out.
        hmac_sha1_oneshot(c.sha1_key.data(), int(c.sha1_key.size()), c.data.data(), c.data.size(), out);
        EXPECT_EQ(hex(out, 20), c.sha1);

        // HMAC-MD5 through the context: its inner state absorbs the data.
        HmacMd5Context ctx;
        hmac_md5_key(ctx, c.md5_key.data(), int(c.md5_key.size()));
        // Copying the keyed inner state into s leaves ctx.inner as hmac_md5_key set it, so the
        // same context could key further messages.
        Md5State s = ctx.inner;
        md5_update(s, c.data.data(), c.data.size());
        std::uint8_t inner[16], mac[16];
        md5_final(inner, s);
        // The outer state then hashes the 16-byte inner digest, finishing H(outer block, H(inner
        // block, data)).
        s = ctx.outer;
        md5_update(s, inner, 16);
        md5_final(mac, s);
        EXPECT_EQ(hex(mac, 16), c.md5);
    }
}

// The packet MAC of RFC 4253 §6.4 is HMAC over the 4-byte big-endian
// sequence number followed by the packet: checked against the one-shot HMAC
// (itself checked above against RFC 2202).
TEST(MacAlgorithm, PacketMacIsHmacOfSequenceAndPacket)
{
    // The key bytes are 0x30, 0x31, ..., 0x43: 20 bytes, the SHA-1 table's key length.
    Bytes key(20);
    for (int i = 0; i < 20; ++i)
        key[std::size_t(i)] = std::uint8_t(0x30 + i);
    const Bytes packet = bytes_of("\x00\x00\x00\x0c\x0a\x05hello world");
    const std::uint32_t seq = 0x01020304;

    void* ctx = mac_hmac_sha1.new_context();
    mac_hmac_sha1.set_key(ctx, key.data());
    Bytes buf = packet;
    // This leaves room for the 20-byte MAC, which generate writes right after the packet's len
    // bytes.
    buf.resize(packet.size() + 20);
    mac_hmac_sha1.generate(ctx, buf.data(), int(packet.size()), seq);

    // The sequence number 0x01020304 in big-endian order, followed by the packet: the input the
    // table is expected to MAC.
    Bytes joined = {1, 2, 3, 4};
    joined.insert(joined.end(), packet.begin(), packet.end());
    std::uint8_t want[20];
    hmac_sha1_oneshot(key.data(), 20, joined.data(), joined.size(), want);
    EXPECT_EQ(hex(buf.data() + packet.size(), 20), hex(want, 20));
    // verify returns 1 on a match and reads the MAC from the position where generate wrote it.
    EXPECT_EQ(mac_hmac_sha1.verify(ctx, buf.data(), int(packet.size()), seq), 1);
    // The stored states are untouched: the same context serves the next packet.
    EXPECT_EQ(mac_hmac_sha1.verify(ctx, buf.data(), int(packet.size()), seq), 1);
    // The bytes are the same but the sequence number is the next one; the MAC covers seq, so this
    // must fail.
    EXPECT_EQ(mac_hmac_sha1.verify(ctx, buf.data(), int(packet.size()), seq + 1), 0);
    // Flipping the low bit of each MAC byte in turn must make verify fail; the << i reports which
    // offset did not.
    for (std::size_t i = packet.size(); i < buf.size(); ++i) {
        Bytes bad = buf;
        bad[i] ^= 0x01;
        EXPECT_EQ(mac_hmac_sha1.verify(ctx, bad.data(), int(packet.size()), seq), 0) << i;
    }
    mac_hmac_sha1.free_context(ctx);
}

TEST(MacAlgorithm, Md5TableUsesSixteenKeyBytes)
{
    // A 16-byte key, the MD5 table's key length.
    const Bytes key = bytes_of("0123456789abcdef");
    const Bytes packet = bytes_of("payload bytes");
    void* ctx = mac_hmac_md5.new_context();
    mac_hmac_md5.set_key(ctx, key.data());
    Bytes buf = packet;
    // The MD5 MAC is 16 bytes, so only 16 bytes are appended.
    buf.resize(packet.size() + 16);
    mac_hmac_md5.generate(ctx, buf.data(), int(packet.size()), 7);
    EXPECT_EQ(mac_hmac_md5.verify(ctx, buf.data(), int(packet.size()), 7), 1);
    // This flips the top bit of the last MAC byte; it is flipped back below so that the Python
    // comparison sees the generated MAC.
    buf.back() ^= 0x80;
    EXPECT_EQ(mac_hmac_md5.verify(ctx, buf.data(), int(packet.size()), 7), 0);
    mac_hmac_md5.free_context(ctx);

    // Against Python's hmac module.
    buf.back() ^= 0x80;
    // bytes([0,0,0,7]) is sequence number 7 in big-endian form, prefixed to the payload as
    // generate does. print adds the newline matched below.
    const std::string want = oracle::run(std::string(oracle::python()) +
                                         " -c 'import hmac;print(hmac.new(b\"0123456789abcdef\","
                                         " bytes([0,0,0,7]) + b\"payload bytes\", \"md5\").hexdigest())'");
    EXPECT_EQ(hex(buf.data() + packet.size(), 16) + "\n", want);
}

TEST(MacAlgorithm, BuggyTableIgnoresKeyBytes17To20)
{
    EXPECT_STREQ(mac_hmac_sha1.name, "hmac-sha1");
    // Both SHA-1 tables report the same name, so only their key handling tells them apart.
    EXPECT_STREQ(mac_hmac_sha1_buggy.name, "hmac-sha1");
    EXPECT_STREQ(mac_hmac_md5.name, "hmac-md5");
    EXPECT_EQ(mac_hmac_sha1.mac_len, 20);
    EXPECT_EQ(mac_hmac_md5.mac_len, 16);

    // Keys a fresh context, MACs a fixed packet under sequence number 42 and returns the 20 MAC
    // bytes in hex.
    auto mac_of = [](const MacAlgorithm& alg, const Bytes& key) {
        void* ctx = alg.new_context();
        alg.set_key(ctx, key.data());
        Bytes buf = bytes_of("some packet");
        const int len = int(buf.size());
        buf.resize(buf.size() + 20);
        alg.generate(ctx, buf.data(), len, 42);
        alg.free_context(ctx);
        return hex(buf.data() + len, 20);
    };
    // With twenty 0x5a bytes and bytes 16 to 19 zeroed, the two tables agree.
    Bytes key(20, 0x5a);
    for (int i = 16; i < 20; ++i)
        key[std::size_t(i)] = 0;
    EXPECT_EQ(mac_of(mac_hmac_sha1, key), mac_of(mac_hmac_sha1_buggy, key));
    // A nonzero byte 19 makes the results differ, so that byte affects only mac_hmac_sha1's MAC.
    key[19] = 1;
    EXPECT_NE(mac_of(mac_hmac_sha1, key), mac_of(mac_hmac_sha1_buggy, key));
}

TEST(Secure, ConstantTimeEqualAndWipe)
{
    const char a[] = "abcdef", b[] = "abcdeg";
    // constant_time_equal answers 1 for equal ranges and 0 for different ones.
    EXPECT_EQ(constant_time_equal(a, a, 6), 1);
    EXPECT_EQ(constant_time_equal(a, b, 6), 0);
    // Only the first n bytes are compared. The strings differ at index 5, so n = 5 matches, and n
    // = 0 compares nothing and matches.
    EXPECT_EQ(constant_time_equal(a, b, 5), 1);
    EXPECT_EQ(constant_time_equal(a, b, 0), 1);
    char buf[8] = "secret";
    // All eight bytes, including the terminator and the spare byte, must be zero afterwards.
    secure_zero(buf, sizeof buf);
    EXPECT_EQ(std::memcmp(buf, "\0\0\0\0\0\0\0\0", 8), 0);
}

} // namespace
