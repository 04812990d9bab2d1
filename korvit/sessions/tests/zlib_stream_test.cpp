// The "zlib" codec against the real zlib library as the independent peer, in
// both directions, with packets flushed the way SSH flushes them.
#include "zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace korvit;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::byte> AsBytes(const Bytes& b)
{
    return std::as_bytes(std::span(b));
}

Bytes FromBytes(const std::vector<std::byte>& b)
{
    Bytes out(b.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        out[i] = std::to_integer<std::uint8_t>(b[i]);
    return out;
}

// zlib's inflate, fed one packet at a time with a sync flush, as an SSH peer does.
class ZlibInflater
{
public:
    ZlibInflater() { EXPECT_EQ(inflateInit(&m_z), Z_OK); }
    ~ZlibInflater() { inflateEnd(&m_z); }

    std::optional<Bytes> Packet(const std::vector<std::byte>& in)
    {
        Bytes out;
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
        m_z.avail_in = static_cast<uInt>(in.size());
        for (;;) {
            std::uint8_t buf[16384];
            m_z.next_out = buf;
            m_z.avail_out = sizeof buf;
            const int ret = inflate(&m_z, Z_SYNC_FLUSH);
            if (ret != Z_OK && ret != Z_BUF_ERROR) return std::nullopt;
            out.insert(out.end(), buf, buf + (sizeof buf - m_z.avail_out));
            if (m_z.avail_out != 0) break;
        }
        if (m_z.avail_in != 0) return std::nullopt;
        return out;
    }

private:
    z_stream m_z{};
};

// zlib's deflate with a chosen level, strategy and per-packet flush.
class ZlibDeflater
{
public:
    ZlibDeflater(int level, int strategy, int flush) : m_flush(flush)
    {
        EXPECT_EQ(deflateInit2(&m_z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    }
    ~ZlibDeflater() { deflateEnd(&m_z); }

    Bytes Packet(const Bytes& in)
    {
        Bytes out;
        m_z.next_in = const_cast<Bytef*>(in.data());
        m_z.avail_in = static_cast<uInt>(in.size());
        do {
            std::uint8_t buf[16384];
            m_z.next_out = buf;
            m_z.avail_out = sizeof buf;
            EXPECT_NE(deflate(&m_z, m_flush), Z_STREAM_ERROR);
            out.insert(out.end(), buf, buf + (sizeof buf - m_z.avail_out));
        } while (m_z.avail_out == 0);
        return out;
    }

private:
    z_stream m_z{};
    int m_flush;
};

// Words with a skewed frequency make text that LZ77 and dynamic codes both
// have something to work on.
Bytes Text(std::size_t n, unsigned seed)
{
    static const char* words[] = {"implant ", "ion ",   "the ",    "depth ",    "profile ",
                                  "Si ",      "boron ", "\n",      "# Error: ", "crystal ",
                                  "dose ",    "1e15 ",  "energy ", "keV ",      "layer "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[std::min<unsigned>(rng() % 20, 14)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

Bytes Random(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// A stream's data cut into packets of irregular sizes.
std::vector<Bytes> Packets(const Bytes& data, std::size_t maxPacket, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 1 + rng() % maxPacket);
        packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return packets;
}

struct DataCase
{
    const char* name;
    Bytes data;
    std::size_t maxPacket;
};

std::vector<DataCase> DataCases()
{
    Bytes mixed = Text(20000, 5);
    const Bytes noise = Random(3000, 6);
    mixed.insert(mixed.begin() + 7000, noise.begin(), noise.end());
    mixed.insert(mixed.end(), 70000, 0); // long runs beyond one 258-byte match
    return {
        {"text", Text(60000, 1), 4000},
        {"random", Random(40000, 2), 9000},
        {"zeros", Bytes(100000, 0), 33000},
        {"mixed", mixed, 1500},
        {"keystrokes", Text(3000, 3), 3},
        {"far-repeats",
         [] { // repeats at distances near the 32 KiB window limit
             Bytes b = Random(32760, 4);
             const Bytes copy = b;
             b.insert(b.end(), copy.begin(), copy.end());
             return b;
         }(),
         8000},
    };
}

TEST(ZlibCompress, ZlibInflatesEveryPacketWhole)
{
    for (const auto& c : DataCases()) {
        SCOPED_TRACE(c.name);
        ZlibCompressor ours;
        ZlibInflater peer;
        std::size_t packetNo = 0;
        for (const Bytes& packet : Packets(c.data, c.maxPacket, 11)) {
            const auto compressed = ours.CompressBlock(AsBytes(packet));
            if (packetNo++ == 0) {
                ASSERT_GE(compressed.size(), 2u);
                EXPECT_EQ(compressed[0], std::byte{0x78});
                EXPECT_EQ(compressed[1], std::byte{0x9C});
            }
            const auto inflated = peer.Packet(compressed);
            ASSERT_TRUE(inflated) << "packet " << packetNo;
            ASSERT_EQ(*inflated, packet) << "packet " << packetNo; // all of it, on arrival
        }
    }
}

TEST(ZlibCompress, CompressesRepetitiveDataAndOnlyTheFirstBlockHasTheHeader)
{
    ZlibCompressor ours;
    const Bytes text = Text(30000, 9);
    const auto first = ours.CompressBlock(AsBytes(text));
    EXPECT_LT(first.size(), text.size() / 3);
    const auto second = ours.CompressBlock(AsBytes(text)); // the same data again: all back references
    EXPECT_LT(second.size(), 1000u);
    EXPECT_FALSE(second[0] == std::byte{0x78} && second[1] == std::byte{0x9C});
    const auto empty = ours.CompressBlock({});
    ZlibInflater peer;
    EXPECT_EQ(*peer.Packet(first), text);
    EXPECT_EQ(*peer.Packet(second), text);
    EXPECT_EQ(*peer.Packet(empty), Bytes{});
}

// Reads the symbols of fixed-Huffman blocks straight from the bits, from the
// code table of RFC 1951 section 3.2.6 (independent of the codec's tables).
struct FixedBlockReader
{
    const std::vector<std::byte>& in;
    std::size_t bit = 0;

    unsigned Bits(int n) // least significant bit first
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v |= ((std::to_integer<unsigned>(in.at(bit / 8)) >> (bit % 8)) & 1u) << i;
        return v;
    }
    unsigned Code(int n) // most significant bit first
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | Bits(1);
        return v;
    }
    int Symbol()
    {
        unsigned v = Code(7);
        if (v <= 23) return 256 + static_cast<int>(v);
        v = (v << 1) | Bits(1);
        if (v >= 0x30 && v <= 0xBF) return static_cast<int>(v - 0x30);
        if (v >= 0xC0 && v <= 0xC7) return 280 + static_cast<int>(v - 0xC0);
        v = (v << 1) | Bits(1);
        return 144 + static_cast<int>(v - 0x190);
    }
    // One block's literals (as -1 - byte) and match lengths; distances must be 1.
    std::vector<int> Block()
    {
        static const int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        EXPECT_EQ(Bits(3), 2u); // not final, fixed codes
        std::vector<int> items;
        for (int s = Symbol(); s != 256; s = Symbol()) {
            if (s < 256) {
                items.push_back(-1 - s);
                continue;
            }
            const int length = base[s - 257] + static_cast<int>(Bits(extra[s - 257]));
            EXPECT_EQ(Code(5), 0u); // distance code 0: distance 1
            items.push_back(length);
        }
        return items;
    }
};

TEST(ZlibCompress, LongRunsSplitIntoPiecesNoneShorterThanThree)
{
    // A run of n identical bytes is one literal and a distance-1 match of
    // n - 1, cut at 258 without leaving a remainder of 1 or 2.
    const std::pair<std::size_t, std::vector<int>> cases[] = {
        {300, {-1 - 'a', 258, 41}}, {260, {-1 - 'a', 255, 4}}, {261, {-1 - 'a', 255, 5}},
        {262, {-1 - 'a', 258, 3}},  {259, {-1 - 'a', 258}},
    };
    for (const auto& [n, expected] : cases) {
        ZlibCompressor ours;
        const auto out = ours.CompressBlock(AsBytes(Bytes(n, 'a')));
        FixedBlockReader reader{out, 16};
        EXPECT_EQ(reader.Block(), expected) << n;
        EXPECT_EQ(reader.Bits(3), 2u) << n; // then the empty fixed block that pushes the end code out
        ZlibInflater peer;
        EXPECT_EQ(*peer.Packet(out), Bytes(n, 'a'));
    }
}

TEST(ZlibCompress, StoredBlockGrowsByExactlyWhatDisableCompressionAnswers)
{
    ZlibCompressor ours;
    ZlibInflater peer;
    const Bytes password = {'s', 'e', 'c', 'r', 'e', 't', '1', '2', '3'};
    // First block of the stream, then after blocks leaving each possible
    // number of pending bits, then a stored block over 65535 bytes.
    std::vector<Bytes> before = {{}};
    for (int i = 1; i < 12; ++i)
        before.push_back(Text(static_cast<std::size_t>(i * 7), static_cast<unsigned>(i)));
    for (const Bytes& b : before) {
        if (!b.empty()) {
            ASSERT_EQ(*peer.Packet(ours.CompressBlock(AsBytes(b))), b);
        }
        const int growth = ours.DisableCompression();
        const auto stored = ours.CompressBlock(AsBytes(password));
        EXPECT_EQ(static_cast<int>(stored.size() - password.size()), growth) << b.size();
        // The bytes go out as they are.
        const auto plain = AsBytes(password);
        EXPECT_NE(std::search(stored.begin(), stored.end(), plain.begin(), plain.end()), stored.end());
        ASSERT_EQ(*peer.Packet(stored), password);
    }
    const Bytes big = Random(140000, 3);
    (void)ours.DisableCompression();
    const auto stored = ours.CompressBlock(AsBytes(big));
    ASSERT_EQ(*peer.Packet(stored), big);
    // Stored data joined the window: sending it again is nearly free.
    const Bytes tail(big.end() - 20000, big.end());
    const auto again = ours.CompressBlock(AsBytes(tail));
    EXPECT_LT(again.size(), 2000u);
    ASSERT_EQ(*peer.Packet(again), tail);
}

struct ZlibSettings
{
    const char* name;
    int level;
    int strategy;
    int flush;
    int firstBlockType; // BTYPE of the first block zlib writes, -1 unchecked
};

const ZlibSettings kZlibSettings[] = {
    {"stored", 0, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 0},
    {"fixed", 6, Z_FIXED, Z_SYNC_FLUSH, 1},
    {"dynamic", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 2},
    {"fast-partial", 1, Z_DEFAULT_STRATEGY, Z_PARTIAL_FLUSH, -1},
    {"best-partial", 9, Z_DEFAULT_STRATEGY, Z_PARTIAL_FLUSH, -1},
    {"huffman-only", 6, Z_HUFFMAN_ONLY, Z_SYNC_FLUSH, 2},
    {"rle", 6, Z_RLE, Z_PARTIAL_FLUSH, -1},
    {"filtered", 9, Z_FILTERED, Z_SYNC_FLUSH, -1},
};

TEST(ZlibDecompress, DecodesWhatZlibDeflatesPacketByPacket)
{
    for (const auto& s : kZlibSettings) {
        for (const auto& c : DataCases()) {
            SCOPED_TRACE(std::string(s.name) + "/" + c.name);
            ZlibDeflater peer(s.level, s.strategy, s.flush);
            ZlibDecompressor ours;
            std::size_t packetNo = 0;
            for (const Bytes& packet : Packets(c.data, c.maxPacket, 17)) {
                const Bytes compressed = peer.Packet(packet);
                // zlib picks the block type by size; only a large first packet shows the strategy.
                if (packetNo++ == 0 && s.firstBlockType >= 0 && std::string(c.name) == "text" &&
                    packet.size() >= 1000) {
                    EXPECT_EQ((compressed.at(2) >> 1) & 3, s.firstBlockType);
                }
                const auto out = ours.DecompressBlock(AsBytes(compressed));
                ASSERT_TRUE(out) << "packet " << packetNo;
                ASSERT_EQ(FromBytes(*out), packet) << "packet " << packetNo;
            }
        }
    }
}

TEST(ZlibDecompress, ResumesInsideSymbolsWhenFedOneByteAtATime)
{
    for (const auto& s : kZlibSettings) {
        SCOPED_TRACE(s.name);
        ZlibDeflater peer(s.level, s.strategy, s.flush);
        const Bytes data = Text(12000, 21);
        Bytes compressed = peer.Packet(data);
        const Bytes more = peer.Packet(Bytes(data.begin(), data.begin() + 5000));
        compressed.insert(compressed.end(), more.begin(), more.end());

        ZlibDecompressor ours;
        Bytes got;
        for (std::uint8_t byte : compressed) {
            const auto out = ours.DecompressBlock(std::as_bytes(std::span(&byte, 1)));
            ASSERT_TRUE(out);
            const Bytes b = FromBytes(*out);
            got.insert(got.end(), b.begin(), b.end());
        }
        Bytes expected = data;
        expected.insert(expected.end(), data.begin(), data.begin() + 5000);
        EXPECT_EQ(got, expected);
    }
}

TEST(ZlibDecompress, EmptyStoredBlockGivesNothingAndDecodingGoesOn)
{
    // After a sync flush the stream is byte-aligned between blocks, so an
    // empty stored block (header, LEN 0, NLEN 0xFFFF) can go in there.
    const Bytes emptyStored = {0x00, 0x00, 0x00, 0xFF, 0xFF};
    ZlibDeflater peer(6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH);
    ZlibDecompressor ours;
    EXPECT_EQ(FromBytes(*ours.DecompressBlock(AsBytes(peer.Packet({'a', 'b'})))), (Bytes{'a', 'b'}));
    EXPECT_TRUE(ours.DecompressBlock(AsBytes(emptyStored))->empty());
    Bytes both = emptyStored;
    const Bytes c = peer.Packet({'c'});
    both.insert(both.end(), c.begin(), c.end());
    EXPECT_EQ(FromBytes(*ours.DecompressBlock(AsBytes(both))), Bytes{'c'});
}

TEST(ZlibDecompress, OutputIsBoundedPerPacket)
{
    for (const std::size_t n : {kMaxDecompressedBlock, kMaxDecompressedBlock + 1}) {
        ZlibDeflater peer(9, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH);
        const Bytes bomb = peer.Packet(Bytes(n, 0)); // a few hundred bytes
        ZlibDecompressor ours;
        const auto out = ours.DecompressBlock(AsBytes(bomb));
        EXPECT_EQ(out.has_value(), n <= kMaxDecompressedBlock) << n;
        if (out) {
            EXPECT_EQ(out->size(), n);
        } else {
            EXPECT_FALSE(ours.DecompressBlock(AsBytes(peer.Packet({'x'})))); // the stream stays broken
        }
    }
}

// Writes hand-made deflate streams bit by bit.
struct BitWriter
{
    Bytes out = Bytes(2, 0);
    int used = 8;
    BitWriter() { out[0] = 0x78, out[1] = 0x9C; }
    void Bits(unsigned v, int n)
    {
        for (int i = 0; i < n; ++i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() |= static_cast<std::uint8_t>(((v >> i) & 1u) << used++);
        }
    }
    void Code(unsigned v, int n) // Huffman codes: most significant bit first
    {
        for (int i = n - 1; i >= 0; --i)
            Bits((v >> i) & 1u, 1);
    }
    void Raw(std::initializer_list<std::uint8_t> bytes)
    {
        out.insert(out.end(), bytes);
        used = 8;
    }
};

// A dynamic block header whose code-length code gives symbol 1 and symbol 18
// one bit each (plus symbol 0 when oversubscribe), listing lengths in which
// only 'a' and 'b' have codes, and the end-of-block code none.
Bytes DynamicWithoutEndOfBlock(bool oversubscribe)
{
    BitWriter w;
    w.Bits(0, 1);
    w.Bits(2, 2);
    w.Bits(0, 5);  // HLIT: 257
    w.Bits(0, 5);  // HDIST: 1
    w.Bits(14, 4); // HCLEN: 18 code-length lengths
    // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
    const int lens[18] = {0, 0, 1, oversubscribe ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int l : lens)
        w.Bits(static_cast<unsigned>(l), 3);
    // Canonical codes: symbol 1 is "0", symbol 18 is "1".
    w.Code(1, 1), w.Bits(97 - 11, 7); // 97 zeros: symbols 0..96
    w.Code(0, 1), w.Code(0, 1);       // 'a' and 'b': length 1
    w.Code(1, 1), w.Bits(138 - 11, 7);
    w.Code(1, 1), w.Bits(21 - 11, 7); // up to 258 lengths
    w.Bits(0, 8);
    return w.out;
}

TEST(ZlibDecompress, CorruptStreamsFailCleanly)
{
    BitWriter reserved;
    reserved.Bits(0, 1), reserved.Bits(3, 2), reserved.Bits(0, 13);

    BitWriter badComplement;
    badComplement.Bits(0, 3);
    badComplement.Raw({0x05, 0x00, 0xFA, 0xFE, 'h', 'e', 'l', 'l', 'o'}); // NLEN should be 0xFFFA

    BitWriter tooFarBack; // a match before any output
    tooFarBack.Bits(0, 1), tooFarBack.Bits(1, 2);
    tooFarBack.Code(1, 7); // length code 257: 3
    tooFarBack.Code(0, 5); // distance 1
    tooFarBack.Bits(0, 16);

    BitWriter farther; // one literal, then distance 2
    farther.Bits(0, 1), farther.Bits(1, 2);
    farther.Code(0x30 + 'z', 8);
    farther.Code(1, 7);
    farther.Code(1, 5);
    farther.Bits(0, 16);

    BitWriter badLengthSymbol; // fixed code 286 is not a length
    badLengthSymbol.Bits(0, 1), badLengthSymbol.Bits(1, 2);
    badLengthSymbol.Code(0xC0 + 6, 8);
    badLengthSymbol.Bits(0, 16);

    BitWriter badDistanceSymbol; // fixed distance code 30 does not exist
    badDistanceSymbol.Bits(0, 1), badDistanceSymbol.Bits(1, 2);
    badDistanceSymbol.Code(0x30 + 'z', 8);
    badDistanceSymbol.Code(1, 7);
    badDistanceSymbol.Code(30, 5);
    badDistanceSymbol.Bits(0, 16);

    BitWriter tooManyCodes; // HLIT 288
    tooManyCodes.Bits(0, 1), tooManyCodes.Bits(2, 2), tooManyCodes.Bits(31, 5), tooManyCodes.Bits(0, 20);

    BitWriter repeatFirst; // code 16 with no length before it
    repeatFirst.Bits(0, 1), repeatFirst.Bits(2, 2), repeatFirst.Bits(0, 5), repeatFirst.Bits(0, 5);
    repeatFirst.Bits(0, 4); // 4 code-length lengths: 16, 17, 18, 0
    for (int l : {1, 0, 0, 1})
        repeatFirst.Bits(static_cast<unsigned>(l), 3);
    repeatFirst.Code(1, 1), repeatFirst.Bits(0, 16); // symbol 16 first

    const std::pair<const char*, Bytes> cases[] = {
        {"reserved block type", reserved.out},
        {"stored NLEN not the complement", badComplement.out},
        {"distance before the stream", tooFarBack.out},
        {"distance beyond the output", farther.out},
        {"length symbol 286", badLengthSymbol.out},
        {"distance symbol 30", badDistanceSymbol.out},
        {"more than 286 literal codes", tooManyCodes.out},
        {"repeat with nothing to repeat", repeatFirst.out},
        {"no end-of-block code", DynamicWithoutEndOfBlock(false)},
        {"oversubscribed code lengths", DynamicWithoutEndOfBlock(true)},
    };
    for (const auto& [name, stream] : cases) {
        ZlibDecompressor ours;
        EXPECT_FALSE(ours.DecompressBlock(AsBytes(stream))) << name;
        ZlibInflater zlib; // the reference decoder refuses each of them too
        EXPECT_FALSE(zlib.Packet(std::vector<std::byte>(AsBytes(stream).begin(), AsBytes(stream).end())))
            << name;
    }
}

TEST(ZlibDecompress, RandomBytesNeverCrashOrOverrun)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        Bytes b = Random(3 + rng() % 600, rng());
        if (i % 2)
            b[0] = 0x78, b[1] = 0x9C, b[2] = static_cast<std::uint8_t>((b[2] & ~6) | 4); // dynamic block
        ZlibDecompressor ours;
        for (int round = 0; round < 2; ++round) {
            const auto out = ours.DecompressBlock(AsBytes(b));
            if (out) {
                ASSERT_LE(out->size(), kMaxDecompressedBlock);
            }
        }
    }
}

TEST(ZlibRoundTrip, OwnCodecBothWaysThroughTheMethodTable)
{
    EXPECT_STREQ(ssh_zlib.name, "zlib");
    EXPECT_STREQ(ssh_zlib.display_name, "zlib (RFC1950)");
    auto compressor = ssh_zlib.compressor_create();
    auto decompressor = ssh_zlib.decompressor_create();
    std::mt19937 rng(3);
    for (const auto& c : DataCases()) {
        for (const Bytes& packet : Packets(c.data, c.maxPacket, 5)) {
            if (rng() % 10 == 0) (void)ssh_zlib.disable_compression(*compressor);
            const auto out = ssh_zlib.decompress_block(*decompressor,
                                                       ssh_zlib.compress_block(*compressor, AsBytes(packet)));
            ASSERT_TRUE(out);
            ASSERT_EQ(FromBytes(*out), packet);
        }
    }
}

} // namespace
