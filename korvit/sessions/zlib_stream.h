// The "zlib" compression of SSH (RFC 4253 section 6.2): one RFC 1950 stream of
// RFC 1951 deflate data per direction for the life of the connection, every
// packet's payload compressed as one block of that stream and flushed so the
// peer can decode it whole on arrival.
//
// The compressor writes fixed-Huffman blocks only (plus stored blocks when
// compression is switched off for a block); the decompressor reads stored,
// fixed and dynamic blocks, as any zlib peer may send them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvit {

// A peer's packet never decompresses to more than this: a longer result is
// corrupt data, refused before it can grow further.
constexpr std::size_t kMaxDecompressedBlock = 256 * 1024;

class ZlibCompressor
{
public:
    ZlibCompressor();

    // Compresses one block of the stream. The first block starts with the
    // zlib header; every block's output ends on a byte boundary up to which
    // the receiver can decode all of it.
    [[nodiscard]] std::vector<std::byte> CompressBlock(std::span<const std::byte> data);

    // Sends the next block as stored (uncompressed) data, so that its length
    // shows through unchanged, and answers by how many bytes at most that
    // block's output can exceed its data (for data up to 65535 bytes).
    int DisableCompression();

private:
    static constexpr std::size_t kWindow = 32768;
    static constexpr std::size_t kBuckets = 2039;

    struct Match
    {
        std::size_t length = 0; // 0: none
        std::size_t distance = 0;
    };

    void PutBits(std::uint32_t value, int count);
    void AlignToByte();
    void OpenFixedBlock();
    void EndBlock();
    void PutLiteral(std::uint8_t byte);
    void PutMatch(std::size_t length, std::size_t distance);
    void PutStored(std::span<const std::uint8_t> data);

    std::uint8_t At(std::uint64_t position) const { return m_history[position - m_historyStart]; }
    std::uint64_t End() const { return m_historyStart + m_history.size(); }
    std::size_t Hash(std::uint64_t position) const;
    void InsertThrough(std::uint64_t position);
    Match FindMatch(std::uint64_t position) const;
    void RunMatcher(std::uint64_t start);
    void TrimHistory();

    // LZ77 window: the bytes seen (at least the last 32 KiB of them), the
    // hash-chain heads per bucket and, per window slot, how far back the
    // previous position of the same bucket lies (0: none within the window).
    // Positions count bytes from the stream's start.
    std::vector<std::uint8_t> m_history;
    std::uint64_t m_historyStart = 0;
    std::uint64_t m_nextInsert = 0; // first position not yet in a hash chain
    std::array<std::int64_t, kBuckets> m_head;
    std::vector<std::uint16_t> m_previous;

    // Bit writer: bits go out least significant first (RFC 1951 section 3.1.1).
    std::vector<std::byte> m_out;
    std::uint64_t m_bits = 0;
    int m_bitCount = 0;
    bool m_firstBlock = true;
    bool m_storeNext = false;
};

class ZlibDecompressor
{
public:
    ZlibDecompressor();

    // Decodes one block of the stream. Input that stops inside a symbol is
    // kept and decoding resumes with the next block. Answers nullopt, with
    // nothing decoded, for invalid data or for output beyond
    // kMaxDecompressedBlock; the stream is then broken and every later block
    // fails too.
    [[nodiscard]] std::optional<std::vector<std::byte>> DecompressBlock(std::span<const std::byte> data);

    // A prefix code as decoding tables: a first level indexed by the next 9
    // bits, with second-level tables for the longer codes.
    struct Table
    {
        struct Entry
        {
            std::uint16_t value = 0; // symbol, or offset of a second-level table
            std::uint8_t bits = 0;   // code length, or index bits of the second level
            std::uint8_t kind = 0;   // 0 no code, 1 symbol, 2 second level
        };
        std::vector<Entry> entries;
        // Builds the canonical code of RFC 1951 section 3.2.2 from the code
        // lengths (0: unused); false for lengths that over-subscribe the code.
        [[nodiscard]] bool Build(std::span<const std::uint8_t> lengths);
    };

private:
    enum class State : std::uint8_t {
        ZlibHeader,
        BlockHeader,
        StoredLengths,
        StoredData,
        DynamicCounts,
        CodeLengthLengths,
        CodeLengths,
        CodeLengthRepeat,
        Symbol,
        LengthExtra,
        Distance,
        DistanceExtra,
        Failed,
    };
    enum class Step : std::uint8_t { Done, More, Bad };

    bool Fill(int count);
    std::uint32_t Peek(int count) const { return static_cast<std::uint32_t>(m_bits & ((1ull << count) - 1)); }
    void Drop(int count);
    Step Decode(const Table& table, int& symbol);
    Step Run(std::vector<std::byte>& out);
    bool Emit(std::uint8_t byte, std::vector<std::byte>& out);
    bool BuildDynamicTables();

    State m_state = State::ZlibHeader;
    std::uint64_t m_bits = 0;
    int m_bitCount = 0;
    std::span<const std::uint8_t> m_input; // the unread rest of the current block

    Table m_fixedLiterals, m_fixedDistances, m_dynamicLiterals, m_dynamicDistances, m_codeLengthTable;
    const Table* m_literals = nullptr;
    const Table* m_distances = nullptr;

    // Block parser state that must survive the end of an input block.
    std::size_t m_storedLeft = 0;
    int m_literalCount = 0, m_distanceCount = 0, m_codeLengthCount = 0;
    int m_lengthIndex = 0;
    int m_repeatSymbol = 0;
    std::array<std::uint8_t, 19> m_codeLengthLengths{};
    std::array<std::uint8_t, 286 + 30> m_lengths{};
    int m_symbol = 0;
    std::size_t m_matchLength = 0;

    // The last 32 KiB of output, for back references.
    std::vector<std::uint8_t> m_window;
    std::size_t m_windowPos = 0;
    std::uint64_t m_produced = 0; // bytes decoded over the whole stream
};

// The compression methods the SSH engine negotiates with (only "zlib").
struct CompressionMethod
{
    const char* name; // SSH name
    std::unique_ptr<ZlibCompressor> (*compressor_create)();
    std::vector<std::byte> (*compress_block)(ZlibCompressor& compressor, std::span<const std::byte> data);
    std::unique_ptr<ZlibDecompressor> (*decompressor_create)();
    std::optional<std::vector<std::byte>> (*decompress_block)(ZlibDecompressor& decompressor,
                                                              std::span<const std::byte> data);
    int (*disable_compression)(ZlibCompressor& compressor);
    const char* display_name;
};

extern const CompressionMethod ssh_zlib;

} // namespace korvit
