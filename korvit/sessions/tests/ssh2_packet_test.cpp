/*
 * Tests the SSH-2 binary packet layer: Ssh2PacketWriter seals payloads into wire packets and
 * Ssh2PacketReader takes bytes back apart into Ssh2Packet values with sequence numbers. Tests
 * build a writer and a reader from identical Ssh2DirectionKeys made by keys_for, so both sides
 * agree on cipher, MAC and keys. Then they check framing, MAC coverage, rejection of damaged or
 * impossible input and zlib compression against the system library. Reader failures surface as
 * Ssh2Fatal exceptions, whose text fatal_text captures. The last test covers the field builder and
 * the bounded field readers on a packet's payload.
 */
#include "ssh2_packet.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "random.h"
#include "secure.h"

namespace korvit {
namespace {

// Flattens the four cipher lists, in the order AES, Blowfish, 3DES, DES, so a test can loop over
// every cipher at once.
std::vector<const CipherAlgorithm*> all_ciphers()
{
    std::vector<const CipherAlgorithm*> out;
    for (const CipherList* l : {&ciphers_aes, &ciphers_blowfish, &ciphers_3des, &ciphers_des})
        for (int i = 0; i < l->count; ++i) out.push_back(l->list[i]);
    return out;
}

// Each byte depends only on its index, so two separate calls give the writer and the reader
// identical material. For example, key starts 1, 8, 15, iv starts 5, 18, 31 and mac_key starts 11,
// 14, 17.
Ssh2DirectionKeys keys_for(const CipherAlgorithm* cipher, const MacAlgorithm* mac)
{
    Ssh2DirectionKeys k;
    k.cipher = cipher;
    k.mac = mac;
    for (int i = 0; i < 40; ++i) {
        k.key.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        k.iv.push_back(static_cast<std::uint8_t>(i * 13 + 5));
        k.mac_key.push_back(static_cast<std::uint8_t>(i * 3 + 11));
    }
    return k;
}

// Feeds bytes until they run out or a feed yields no packet, and answers the Ssh2Fatal text. It
// answers an empty string when nothing was thrown. The loop ends only because feed consumes from
// the span it is given.
std::string fatal_text(Ssh2PacketReader& reader, std::span<const std::uint8_t> bytes)
{
    try {
        while (!bytes.empty())
            if (!reader.feed(bytes)) break;
    } catch (const Ssh2Fatal& e) {
        return e.what();
    }
    return "";
}

class PacketTest : public ::testing::Test
{
protected:
    // Every test in this fixture starts from an initialised random pool.
    void SetUp() override { random_pool_init(); }
};

// RFC 4253 section 6, read off the wire by hand: length, padding length,
// payload, at least 4 bytes of padding, total a multiple of 8.
TEST_F(PacketTest, PlainPacketLayout)
{
    // No keys are set, so packets go out unencrypted and without a MAC, and the layout can be read
    // directly.
    Ssh2PacketWriter writer;
    for (std::size_t n = 1; n < 40; ++n) {
        std::vector<std::uint8_t> payload(n, 0xAB);
        const std::vector<std::uint8_t> wire = writer.seal(payload);
        ASSERT_EQ(wire.size() % 8, 0u);
        // The length field counts everything after itself, hence the minus 4.
        EXPECT_EQ(get_u32_be(wire.data()), wire.size() - 4);
        const std::size_t padding = wire[4];
        EXPECT_GE(padding, 4u);
        // For n = 1, 5 + 1 bytes leave only a padding of 10 that is at least 4, under 12 and
        // reaches a multiple of 8, giving 16 bytes.
        EXPECT_LT(padding, 4u + 8u);
        EXPECT_EQ(5 + n + padding, wire.size());
        EXPECT_EQ(std::vector<std::uint8_t>(wire.begin() + 5, wire.begin() + 5 + n), payload);
    }
    // Thirty-nine seals (n from 1 to 39) advance the sequence from 0 to 39.
    EXPECT_EQ(writer.sequence(), 39u);
}

// Every cipher with every MAC: packets of many sizes survive a round trip
// whether the bytes arrive one at a time, in odd pieces or all at once.
TEST_F(PacketTest, RoundTripEveryCipherAndMac)
{
    const MacAlgorithm* macs[] = {&mac_hmac_sha1, &mac_hmac_sha1_buggy, &mac_hmac_md5, &mac_none};
    for (const CipherAlgorithm* cipher : all_ciphers()) {
        for (const MacAlgorithm* mac : macs) {
            SCOPED_TRACE(std::string(cipher->name) + " " + mac->name);
            // A chunk of 100000 exceeds the whole stream, so that pass delivers everything in one
            // piece.
            for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
                Ssh2PacketWriter writer;
                Ssh2PacketReader reader;
                writer.set_keys(keys_for(cipher, mac));
                reader.set_keys(keys_for(cipher, mac));
                std::vector<std::vector<std::uint8_t>> sent;
                std::vector<std::uint8_t> stream;
                for (std::size_t n : {1, 2, 15, 16, 17, 31, 32, 33, 255, 256, 1000, 4099}) {
                    std::vector<std::uint8_t> payload(n);
                    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + n);
                    const auto wire = writer.seal(payload);
                    // Without the MAC, the packet fills whole cipher blocks, and at least 8-byte
                    // units. AES then needs multiples of 16 and DES multiples of 8. For mac_none,
                    // the subtraction uses whatever mac_len it declares.
                    ASSERT_EQ((wire.size() - static_cast<std::size_t>(mac->mac_len)) % static_cast<std::size_t>(std::max(8, cipher->block_size)), 0u);
                    stream.insert(stream.end(), wire.begin(), wire.end());
                    sent.push_back(payload);
                }
                std::vector<Ssh2Packet> got;
                for (std::size_t at = 0; at < stream.size(); at += chunk) {
                    std::span<const std::uint8_t> piece(stream.data() + at, std::min(chunk, stream.size() - at));
                    while (auto p = reader.feed(piece)) got.push_back(std::move(*p));
                }
                ASSERT_EQ(got.size(), sent.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].payload, sent[i]);
                    // The reader numbers packets from 0 in arrival order, matching the writer's
                    // count.
                    EXPECT_EQ(got[i].sequence, i);
                }
            }
        }
    }
}

// The MAC is HMAC over the sequence number and the unencrypted packet
// (RFC 4253 section 6.4), recomputed here with the one-shot HMAC.
TEST_F(PacketTest, MacCoversSequenceAndPlainPacket)
{
    Ssh2PacketWriter writer;
    // A null cipher leaves the packet unencrypted, so the wire bytes before the MAC are the plain
    // packet the HMAC was computed over.
    const Ssh2DirectionKeys k = keys_for(nullptr, &mac_hmac_sha1);
    writer.set_keys(k);
    // This first packet uses sequence 0, so the checked packet carries sequence 1, hence the
    // leading 0, 0, 0, 1.
    writer.seal(std::vector<std::uint8_t>{1});
    const std::vector<std::uint8_t> wire = writer.seal(std::vector<std::uint8_t>{5, 6, 7});
    std::vector<std::uint8_t> data = {0, 0, 0, 1};
    // The last 20 bytes are the HMAC-SHA1 tag, the size of a SHA-1 digest.
    data.insert(data.end(), wire.begin(), wire.end() - 20);
    std::uint8_t expected[20];
    hmac_sha1_oneshot(k.mac_key.data(), 20, data.data(), data.size(), expected);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.end() - 20, wire.end()), std::vector<std::uint8_t>(expected, expected + 20));
}

TEST_F(PacketTest, ChangedByteFailsTheMac)
{
    for (const MacAlgorithm* mac : {&mac_hmac_sha1, &mac_hmac_md5}) {
        Ssh2PacketWriter writer;
        writer.set_keys(keys_for(ciphers_aes.list[0], mac));
        const auto wire = writer.seal(std::vector<std::uint8_t>(50, 9));
        // Flips the last MAC byte, the first MAC byte and a byte inside the encrypted packet. All
        // three must fail the same check.
        for (std::size_t at : {wire.size() - 1, wire.size() - static_cast<std::size_t>(mac->mac_len), std::size_t{20}}) {
            // Each damaged copy gets a fresh reader, so one failure cannot affect the next
            // position.
            Ssh2PacketReader reader;
            reader.set_keys(keys_for(ciphers_aes.list[0], mac));
            auto damaged = wire;
            damaged[at] ^= 0x01;
            EXPECT_EQ(fatal_text(reader, damaged), "Incorrect MAC received on packet") << mac->name << " byte " << at;
        }
    }
}

// Lengths a block cipher cannot have produced, absurd lengths and short
// padding are refused from the first block alone: no more bytes are needed.
TEST_F(PacketTest, BadLengthsRefusedOnTheFirstBlock)
{
    struct Case
    {
        const char* what;
        std::uint32_t length;
        std::uint8_t padding;
        const CipherAlgorithm* cipher;
    };
    const CipherAlgorithm* aes = ciphers_aes.list[0];
    // For "padding leaves no payload", a length of 12 holds the padding-length byte plus 11
    // padding bytes, leaving 0 payload bytes.
    const Case cases[] = {
        {"not a multiple of 8", 13, 4, nullptr},
        {"multiple of 8 but not of the AES block", 20, 4, aes},
        {"over the bound", kMaxSsh2PacketLength + 4, 4, nullptr},
        {"top bit set", 0x80000004u, 4, nullptr},
        {"padding under 4", 12, 3, nullptr},
        {"padding leaves no payload", 12, 11, nullptr},
        {"padding beyond the packet", 12, 200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unencrypted input is judged in 8-byte units, so the crafted header is one block of that
        // size.
        const int block = c.cipher ? c.cipher->block_size : 8;
        std::vector<std::uint8_t> first(static_cast<std::size_t>(block), 0);
        put_u32_be(first.data(), c.length);
        first[4] = c.padding;
        Ssh2DirectionKeys k = keys_for(c.cipher, &mac_hmac_sha1);
        // The header is encrypted with a fresh context and the same key and IV the reader gets, so
        // the reader decrypts exactly the crafted length and padding.
        if (c.cipher != nullptr) {
            void* ctx = c.cipher->new_context();
            c.cipher->set_key(ctx, k.key.data());
            c.cipher->set_iv(ctx, k.iv.data());
            c.cipher->encrypt(ctx, first.data(), block);
            c.cipher->free_context(ctx);
        }
        Ssh2PacketReader reader;
        reader.set_keys(k);
        // Only one block is supplied, so this text proves the refusal came before any further
        // bytes were awaited.
        EXPECT_EQ(fatal_text(reader, first), "Incoming packet was garbled on decryption");
    }
}

// Compressed payloads against the system zlib as the peer: what we send
// inflates to the payloads, and what zlib deflates with a sync flush per
// packet (as an SSH peer does) reads back whole.
TEST_F(PacketTest, ZlibCompressionAgainstSystemZlib)
{
    Ssh2DirectionKeys k = keys_for(ciphers_aes.list[5], &mac_hmac_md5);
    // Only our side compresses. The peer pair below uses the same cipher, MAC and keys without
    // compression, so compressed bytes pass through them untouched as payloads.
    k.compression = ssh2_zlib_method;
    Ssh2PacketWriter writer;
    writer.set_keys(k);
    Ssh2PacketReader reader;
    reader.set_keys(k);

    // One inflater and one deflater live across all rounds, because each direction's compressed
    // stream continues from packet to packet rather than restarting.
    z_stream inflater{};
    ASSERT_EQ(inflateInit(&inflater), Z_OK);
    z_stream deflater{};
    ASSERT_EQ(deflateInit(&deflater, 6), Z_OK);
    Ssh2DirectionKeys plain = keys_for(ciphers_aes.list[5], &mac_hmac_md5);
    Ssh2PacketWriter peer_writer; // frames zlib's output without compressing again
    peer_writer.set_keys(plain);
    Ssh2PacketReader peer_reader;
    peer_reader.set_keys(plain);

    for (int round = 0; round < 20; ++round) {
        std::string text = "round " + std::to_string(round) + ": ";
        // Round 0 sends only the prefix, and later rounds add 37 letters each, so payloads grow
        // from 9 bytes upward.
        for (int i = 0; i < round * 37; ++i) text += static_cast<char>('a' + (i * i + round) % 26);
        const std::vector<std::uint8_t> payload(text.begin(), text.end());

        // Ours -> zlib.
        const auto wire = writer.seal(payload);
        std::span<const std::uint8_t> in(wire);
        auto packet = peer_reader.feed(in);
        ASSERT_TRUE(packet);
        std::vector<std::uint8_t> out(payload.size() + 64);
        inflater.next_in = packet->payload.data();
        inflater.avail_in = static_cast<uInt>(packet->payload.size());
        inflater.next_out = out.data();
        inflater.avail_out = static_cast<uInt>(out.size());
        // A sync flush must consume the whole payload and give back everything. That holds only if
        // our writer ended each packet on a flush boundary.
        ASSERT_EQ(inflate(&inflater, Z_SYNC_FLUSH), Z_OK);
        EXPECT_EQ(inflater.avail_in, 0u);
        out.resize(out.size() - inflater.avail_out);
        EXPECT_EQ(out, payload);

        // zlib -> ours.
        std::vector<std::uint8_t> compressed(payload.size() + 128);
        deflater.next_in = const_cast<std::uint8_t*>(payload.data());
        deflater.avail_in = static_cast<uInt>(payload.size());
        deflater.next_out = compressed.data();
        deflater.avail_out = static_cast<uInt>(compressed.size());
        // The 128 spare bytes give deflate room for output larger than its input plus the
        // sync-flush marker.
        ASSERT_EQ(deflate(&deflater, Z_SYNC_FLUSH), Z_OK);
        compressed.resize(compressed.size() - deflater.avail_out);
        const auto peer_wire = peer_writer.seal(compressed);
        std::span<const std::uint8_t> in2(peer_wire);
        auto back = reader.feed(in2);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->payload, payload);
    }
    inflateEnd(&inflater);
    deflateEnd(&deflater);
}

TEST(PacketFields, ReadersStopAtTheEnd)
{
    // The builder starts the payload with type byte 80. add_string_start opens one string that the
    // following add_string_data calls extend, so the reader later sees a single string 1, 2, 3.
    Ssh2PacketBuilder b(80);
    b.add_uint32(7).add_string(std::string("abc")).add_bool(true);
    b.add_string_start().add_string_data(std::vector<std::uint8_t>{1, 2}).add_string_data(std::vector<std::uint8_t>{3});
    Ssh2Packet p;
    p.payload = b.payload();
    EXPECT_EQ(p.type(), 80);
    EXPECT_EQ(ssh2_get_uint32(p), 7u);
    auto s = ssh2_get_string(p);
    EXPECT_EQ(std::string(s.begin(), s.end()), "abc");
    EXPECT_TRUE(ssh2_get_bool(p));
    s = ssh2_get_string(p);
    EXPECT_EQ(std::vector<std::uint8_t>(s.begin(), s.end()), (std::vector<std::uint8_t>{1, 2, 3}));
    // Every read past this point fails with a zero, empty or null result and leaves the position
    // where it was.
    const std::size_t end = p.position;
    EXPECT_EQ(ssh2_get_uint32(p), 0u);
    EXPECT_TRUE(ssh2_get_string(p).empty());
    EXPECT_EQ(ssh2_get_mpint(p), nullptr);
    EXPECT_EQ(p.position, end);

    // A string whose stated length runs past the packet reads as absent.
    Ssh2Packet q;
    q.payload = {80, 0, 0, 0, 9, 'x'};
    EXPECT_TRUE(ssh2_get_string(q).empty());
    // The failed read leaves the position at 1, just after the type byte, rather than skipping the
    // bad length.
    EXPECT_EQ(q.position, 1u);

    Ssh2Packet neg;
    // A first byte with its top bit set is a negative value in the SSH mpint encoding.
    neg.payload = {80, 0, 0, 0, 1, 0x80};
    try {
        ssh2_get_mpint(neg);
        FAIL() << "negative mpint accepted";
    } catch (const Ssh2Fatal& e) {
        EXPECT_STREQ(e.what(), "internal error: Can't handle negative mpints");
    }
}

} // namespace
} // namespace korvit
