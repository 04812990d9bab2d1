#include "zlib_stream.h"

#include <algorithm>
#include <cstring>

namespace korvit {

namespace {

// RFC 1950 section 2.2: CM 8 (deflate), CINFO 7 (32 KiB window), FLEVEL 2
// (default), no preset dictionary; FCHECK makes 0x789C a multiple of 31.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x9C};

constexpr std::size_t kMaxMatch = 258; // RFC 1951 section 3.2.5
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxCandidates = 32; // matches weighed per position
constexpr std::size_t kMaxStored = 65535;  // LEN is 16 bits (section 3.2.4)
constexpr int kEndOfBlock = 256;

// RFC 1951 section 3.2.5: length codes 257..285 and distance codes 0..29.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Order in which a dynamic block lists the code-length code's lengths (section 3.2.7).
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxLiteralCodes = 286; // 257 + 29: codes 286 and 287 never occur in data
constexpr int kMaxDistanceCodes = 30;
constexpr int kMaxCodeBits = 15;
constexpr int kFirstLevelBits = 9;

std::uint32_t Reverse(std::uint32_t code, int bits)
{
    std::uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// The fixed literal/length code of RFC 1951 section 3.2.6 as (code, length).
void FixedLiteralCode(int symbol, std::uint32_t& code, int& bits)
{
    if (symbol < 144) {
        code = 0x30 + symbol;
        bits = 8;
    } else if (symbol < 256) {
        code = 0x190 + (symbol - 144);
        bits = 9;
    } else if (symbol < 280) {
        code = symbol - 256;
        bits = 7;
    } else {
        code = 0xC0 + (symbol - 280);
        bits = 8;
    }
}

std::vector<std::uint8_t> FixedLiteralLengths()
{
    std::vector<std::uint8_t> lengths(288);
    for (int s = 0; s < 288; ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
}

} // namespace

// ---------------------------------------------------------------- compressor

ZlibCompressor::ZlibCompressor() : m_previous(kWindow, 0)
{
    m_head.fill(-1);
}

void ZlibCompressor::PutBits(std::uint32_t value, int count)
{
    m_bits |= static_cast<std::uint64_t>(value) << m_bitCount;
    m_bitCount += count;
    while (m_bitCount >= 8) {
        m_out.push_back(static_cast<std::byte>(m_bits & 0xFF));
        m_bits >>= 8;
        m_bitCount -= 8;
    }
}

void ZlibCompressor::AlignToByte()
{
    if (m_bitCount > 0) PutBits(0, 8 - m_bitCount);
}

void ZlibCompressor::OpenFixedBlock()
{
    PutBits(0, 1); // BFINAL: the stream never ends while the connection lives
    PutBits(1, 2); // BTYPE 01: fixed Huffman codes
}

void ZlibCompressor::EndBlock()
{
    std::uint32_t code;
    int bits;
    FixedLiteralCode(kEndOfBlock, code, bits);
    PutBits(Reverse(code, bits), bits);
}

void ZlibCompressor::PutLiteral(std::uint8_t byte)
{
    std::uint32_t code;
    int bits;
    FixedLiteralCode(byte, code, bits);
    // Huffman codes are packed starting with their most significant bit
    // (RFC 1951 section 3.1.1), hence the reversal for an LSB-first writer.
    PutBits(Reverse(code, bits), bits);
}

void ZlibCompressor::PutMatch(std::size_t length, std::size_t distance)
{
    const int d =
        static_cast<int>(std::upper_bound(std::begin(kDistanceBase), std::end(kDistanceBase), distance) -
                         std::begin(kDistanceBase)) -
        1;
    while (length > 0) {
        std::size_t piece = std::min(length, kMaxMatch);
        // Never leave a remainder too short to be a match of its own.
        if (length - piece > 0 && length - piece < kMinMatch) piece -= kMinMatch;
        length -= piece;

        const int l =
            static_cast<int>(std::upper_bound(std::begin(kLengthBase), std::end(kLengthBase), piece) -
                             std::begin(kLengthBase)) -
            1;
        std::uint32_t code;
        int bits;
        FixedLiteralCode(257 + l, code, bits);
        PutBits(Reverse(code, bits), bits);
        PutBits(static_cast<std::uint32_t>(piece - kLengthBase[l]), kLengthExtra[l]);
        PutBits(Reverse(static_cast<std::uint32_t>(d), 5), 5); // fixed distance codes are 5 bits
        PutBits(static_cast<std::uint32_t>(distance - kDistanceBase[d]), kDistanceExtra[d]);
    }
}

void ZlibCompressor::PutStored(std::span<const std::uint8_t> data)
{
    do {
        const std::size_t n = std::min(data.size(), kMaxStored);
        PutBits(0, 1); // BFINAL
        PutBits(0, 2); // BTYPE 00: stored
        AlignToByte();
        PutBits(static_cast<std::uint32_t>(n), 16);
        PutBits(static_cast<std::uint32_t>(~n & 0xFFFF), 16);
        const auto* p = reinterpret_cast<const std::byte*>(data.data());
        m_out.insert(m_out.end(), p, p + n);
        data = data.subspan(n);
    } while (!data.empty());
}

std::size_t ZlibCompressor::Hash(std::uint64_t position) const
{
    return (257u * At(position) + 263u * At(position + 1) + 269u * At(position + 2)) % kBuckets;
}

// Enters every position up to and including `position` into its hash chain,
// as far as three bytes are known; the last one or two bytes of a block wait
// for the next block's data.
void ZlibCompressor::InsertThrough(std::uint64_t position)
{
    while (m_nextInsert <= position && m_nextInsert + 2 < End()) {
        const std::size_t bucket = Hash(m_nextInsert);
        const std::int64_t head = m_head[bucket];
        const std::uint64_t back = head < 0 ? 0 : m_nextInsert - static_cast<std::uint64_t>(head);
        m_previous[m_nextInsert % kWindow] = static_cast<std::uint16_t>(back <= kWindow ? back : 0);
        m_head[bucket] = static_cast<std::int64_t>(m_nextInsert);
        ++m_nextInsert;
    }
}

ZlibCompressor::Match ZlibCompressor::FindMatch(std::uint64_t position) const
{
    Match best;
    const std::uint64_t end = End();
    if (end - position < kMinMatch) return best;

    std::array<std::uint64_t, kMaxCandidates> candidates;
    std::size_t found = 0;
    // Chains run from the newest position to older ones; a position more than
    // a window back can no longer be referred to (and its slot is reused).
    const std::int64_t head = m_head[Hash(position)];
    for (std::uint64_t q = head < 0 ? position : static_cast<std::uint64_t>(head);
         q < position && position - q <= kWindow && found < kMaxCandidates;) {
        if (At(q) == At(position) && At(q + 1) == At(position + 1) && At(q + 2) == At(position + 2))
            candidates[found++] = q;
        const std::uint16_t back = m_previous[q % kWindow];
        if (back == 0) break;
        q -= back;
    }
    for (std::size_t i = 0; i < found; ++i) {
        const std::uint64_t q = candidates[i];
        std::size_t length = kMinMatch;
        while (position + length < end && At(q + length) == At(position + length))
            ++length;
        if (length > best.length) best = {length, static_cast<std::size_t>(position - q)};
    }
    return best;
}

// LZ77 with one step of lazy evaluation over the block that ends the history.
void ZlibCompressor::RunMatcher(std::uint64_t start)
{
    const std::uint64_t end = End();
    if (start > 0) InsertThrough(start - 1); // the bytes held over from the previous block
    Match held;
    std::uint64_t heldAt = 0;
    std::uint64_t pos = start;
    while (pos < end) {
        const Match m = FindMatch(pos);
        InsertThrough(pos);
        if (held.length) {
            if (m.length > held.length + 1) {
                PutLiteral(At(heldAt));
                held = m;
                heldAt = pos;
                ++pos;
            } else {
                PutMatch(held.length, held.distance);
                pos = heldAt + held.length;
                InsertThrough(pos - 1);
                held = {};
            }
        } else if (m.length) {
            held = m;
            heldAt = pos;
            ++pos;
        } else {
            PutLiteral(At(pos));
            ++pos;
        }
    }
    if (held.length) PutMatch(held.length, held.distance);
}

void ZlibCompressor::TrimHistory()
{
    // Keep at least a window of bytes behind the next block; trim in large
    // steps so the copying stays proportional to the data.
    if (m_history.size() < 2 * kWindow) return;
    const std::size_t drop = m_history.size() - kWindow;
    m_history.erase(m_history.begin(), m_history.begin() + static_cast<std::ptrdiff_t>(drop));
    m_historyStart += drop;
}

std::vector<std::byte> ZlibCompressor::CompressBlock(std::span<const std::byte> data)
{
    m_out.clear();
    if (m_firstBlock) {
        PutBits(kZlibHeader[0], 8);
        PutBits(kZlibHeader[1], 8);
        OpenFixedBlock();
        m_firstBlock = false;
    }
    const std::uint64_t start = End();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    m_history.insert(m_history.end(), bytes, bytes + data.size());

    if (m_storeNext) {
        EndBlock();
        // Stored data still enters the window, so later blocks can refer to it.
        InsertThrough(End() - 1);
        PutStored({bytes, data.size()});
        OpenFixedBlock();
        m_storeNext = false;
    } else {
        RunMatcher(start);
        // End the block, then write an empty fixed block: its ten bits push
        // the end-of-block code out of the bits still pending here, so every
        // symbol of this block reaches the peer with this packet. Then open
        // the block the next packet continues.
        EndBlock();
        OpenFixedBlock();
        EndBlock();
        OpenFixedBlock();
    }
    TrimHistory();
    return std::move(m_out);
}

int ZlibCompressor::DisableCompression()
{
    m_storeNext = true;
    // The stored block adds: the bits pending now, the end-of-block code (7)
    // and the stored header (3) rounded up to whole bytes, then LEN and NLEN
    // (4); the first block also writes the zlib header and opens its first
    // fixed block (3 more bits).
    if (m_firstBlock) return 2 + (3 + 7 + 3 + 7) / 8 + 4;
    return (m_bitCount + 7 + 3 + 7) / 8 + 4;
}

// -------------------------------------------------------------- decompressor

bool ZlibDecompressor::Table::Build(std::span<const std::uint8_t> lengths)
{
    int count[kMaxCodeBits + 1] = {};
    for (std::uint8_t len : lengths)
        ++count[len];
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left = (left << 1) - count[len];
        if (left < 0) return false; // more codes than bit patterns
    }
    std::uint32_t next[kMaxCodeBits + 2] = {};
    for (int len = 1; len <= kMaxCodeBits; ++len)
        next[len + 1] = (next[len] + count[len]) << 1;

    // Canonical codes, bit-reversed: the decoder sees a code's first bit as
    // the least significant bit of what it peeks.
    std::vector<std::uint32_t> codes(lengths.size());
    int longestBehind[1 << kFirstLevelBits] = {};
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int len = lengths[s];
        if (!len) continue;
        codes[s] = Reverse(next[len]++, len);
        if (len > kFirstLevelBits) {
            int& longest = longestBehind[codes[s] & ((1u << kFirstLevelBits) - 1)];
            longest = std::max(longest, len - kFirstLevelBits);
        }
    }

    entries.assign(1u << kFirstLevelBits, Entry{});
    for (std::uint32_t prefix = 0; prefix < (1u << kFirstLevelBits); ++prefix) {
        if (!longestBehind[prefix]) continue;
        entries[prefix] = {static_cast<std::uint16_t>(entries.size()),
                           static_cast<std::uint8_t>(longestBehind[prefix]), 2};
        entries.resize(entries.size() + (1u << longestBehind[prefix]));
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int len = lengths[s];
        if (!len) continue;
        const Entry e{static_cast<std::uint16_t>(s), static_cast<std::uint8_t>(len), 1};
        if (len <= kFirstLevelBits) {
            for (std::uint32_t i = codes[s]; i < (1u << kFirstLevelBits); i += 1u << len)
                entries[i] = e;
        } else {
            const Entry& link = entries[codes[s] & ((1u << kFirstLevelBits) - 1)];
            const int rest = len - kFirstLevelBits;
            for (std::uint32_t i = codes[s] >> kFirstLevelBits; i < (1u << link.bits); i += 1u << rest)
                entries[link.value + i] = e;
        }
    }
    return true;
}

ZlibDecompressor::ZlibDecompressor() : m_window(32768)
{
    const std::vector<std::uint8_t> literalLengths = FixedLiteralLengths();
    const std::vector<std::uint8_t> distanceLengths(32, 5);
    (void)m_fixedLiterals.Build(literalLengths);
    (void)m_fixedDistances.Build(distanceLengths);
}

// Tops the bit buffer up to `count` bits from the input; false when the input
// runs out first (what arrived stays in the buffer).
bool ZlibDecompressor::Fill(int count)
{
    while (m_bitCount < count) {
        if (m_input.empty()) return false;
        m_bits |= static_cast<std::uint64_t>(m_input.front()) << m_bitCount;
        m_bitCount += 8;
        m_input = m_input.subspan(1);
    }
    return true;
}

void ZlibDecompressor::Drop(int count)
{
    m_bits >>= count;
    m_bitCount -= count;
}

ZlibDecompressor::Step ZlibDecompressor::Decode(const Table& table, int& symbol)
{
    Fill(kMaxCodeBits); // as many bits as there are, up to the longest code
    Table::Entry e = table.entries[Peek(kFirstLevelBits)];
    int needed = kFirstLevelBits; // bits that decide the entry looked up
    if (e.kind == 2) {
        needed = kFirstLevelBits + e.bits;
        e = table.entries[e.value + ((m_bits >> kFirstLevelBits) & ((1u << e.bits) - 1))];
    }
    if (e.kind == 1 && e.bits <= m_bitCount) {
        symbol = e.value;
        Drop(e.bits);
        return Step::Done;
    }
    // Too few bits to tell: wait for the next block. Enough bits and still no
    // code: the data is corrupt.
    if (e.kind == 1 || m_bitCount < needed) return Step::More;
    return Step::Bad;
}

bool ZlibDecompressor::Emit(std::uint8_t byte, std::vector<std::byte>& out)
{
    if (out.size() >= kMaxDecompressedBlock) return false;
    out.push_back(static_cast<std::byte>(byte));
    m_window[m_windowPos] = byte;
    m_windowPos = (m_windowPos + 1) % m_window.size();
    ++m_produced;
    return true;
}

bool ZlibDecompressor::BuildDynamicTables()
{
    const std::span<const std::uint8_t> all(m_lengths.data(),
                                            static_cast<std::size_t>(m_literalCount + m_distanceCount));
    // Without an end-of-block code the block could never end.
    if (all[kEndOfBlock] == 0) return false;
    if (!m_dynamicLiterals.Build(all.first(static_cast<std::size_t>(m_literalCount)))) return false;
    if (!m_dynamicDistances.Build(all.subspan(static_cast<std::size_t>(m_literalCount)))) return false;
    m_literals = &m_dynamicLiterals;
    m_distances = &m_dynamicDistances;
    return true;
}

ZlibDecompressor::Step ZlibDecompressor::Run(std::vector<std::byte>& out)
{
    for (;;) {
        switch (m_state) {
        case State::ZlibHeader:
            // CMF and FLG are taken as they come: a peer that negotiated
            // "zlib" sends the standard header.
            if (!Fill(16)) return Step::More;
            Drop(16);
            m_state = State::BlockHeader;
            break;

        case State::BlockHeader: {
            if (!Fill(3)) return Step::More;
            // BFINAL is ignored: the stream lasts as long as the connection.
            const std::uint32_t type = Peek(3) >> 1;
            Drop(3);
            if (type == 0) {
                Drop(m_bitCount & 7); // stored data starts on a byte boundary
                m_state = State::StoredLengths;
            } else if (type == 1) {
                m_literals = &m_fixedLiterals;
                m_distances = &m_fixedDistances;
                m_state = State::Symbol;
            } else if (type == 2) {
                m_state = State::DynamicCounts;
            } else {
                return Step::Bad; // BTYPE 11 is reserved
            }
            break;
        }

        case State::StoredLengths: {
            if (!Fill(32)) return Step::More;
            const std::uint32_t len = Peek(16);
            const std::uint32_t nlen = static_cast<std::uint32_t>(m_bits >> 16) & 0xFFFF;
            Drop(32);
            // NLEN must be LEN's one's complement (RFC 1951 section 3.2.4).
            if ((len ^ nlen) != 0xFFFF) return Step::Bad;
            m_storedLeft = len;
            m_state = len ? State::StoredData : State::BlockHeader;
            break;
        }

        case State::StoredData:
            while (m_storedLeft > 0) {
                if (!Fill(8)) return Step::More;
                if (!Emit(static_cast<std::uint8_t>(Peek(8)), out)) return Step::Bad;
                Drop(8);
                --m_storedLeft;
            }
            m_state = State::BlockHeader;
            break;

        case State::DynamicCounts:
            if (!Fill(14)) return Step::More;
            m_literalCount = static_cast<int>(Peek(5)) + 257;
            m_distanceCount = static_cast<int>((m_bits >> 5) & 0x1F) + 1;
            m_codeLengthCount = static_cast<int>((m_bits >> 10) & 0xF) + 4;
            Drop(14);
            if (m_literalCount > kMaxLiteralCodes || m_distanceCount > kMaxDistanceCodes) return Step::Bad;
            m_codeLengthLengths.fill(0);
            m_lengthIndex = 0;
            m_state = State::CodeLengthLengths;
            break;

        case State::CodeLengthLengths:
            while (m_lengthIndex < m_codeLengthCount) {
                if (!Fill(3)) return Step::More;
                m_codeLengthLengths[kCodeLengthOrder[m_lengthIndex++]] = static_cast<std::uint8_t>(Peek(3));
                Drop(3);
            }
            if (!m_codeLengthTable.Build(m_codeLengthLengths)) return Step::Bad;
            m_lengthIndex = 0;
            m_state = State::CodeLengths;
            break;

        case State::CodeLengths: {
            const int total = m_literalCount + m_distanceCount;
            if (m_lengthIndex == total) {
                if (!BuildDynamicTables()) return Step::Bad;
                m_state = State::Symbol;
                break;
            }
            int symbol = 0;
            const Step step = Decode(m_codeLengthTable, symbol);
            if (step != Step::Done) return step;
            if (symbol < 16) {
                m_lengths[static_cast<std::size_t>(m_lengthIndex++)] = static_cast<std::uint8_t>(symbol);
            } else {
                if (symbol == 16 && m_lengthIndex == 0) return Step::Bad; // nothing to repeat
                m_repeatSymbol = symbol;
                m_state = State::CodeLengthRepeat;
            }
            break;
        }

        case State::CodeLengthRepeat: {
            // 16: previous length 3-6 times; 17: 3-10 zeros; 18: 11-138 zeros.
            const int extra = m_repeatSymbol == 16 ? 2 : m_repeatSymbol == 17 ? 3 : 7;
            const int base = m_repeatSymbol == 18 ? 11 : 3;
            if (!Fill(extra)) return Step::More;
            const int times = base + static_cast<int>(Peek(extra));
            Drop(extra);
            if (m_lengthIndex + times > m_literalCount + m_distanceCount) return Step::Bad;
            const std::uint8_t value =
                m_repeatSymbol == 16 ? m_lengths[static_cast<std::size_t>(m_lengthIndex - 1)] : 0;
            for (int i = 0; i < times; ++i)
                m_lengths[static_cast<std::size_t>(m_lengthIndex++)] = value;
            m_state = State::CodeLengths;
            break;
        }

        case State::Symbol: {
            int symbol = 0;
            const Step step = Decode(*m_literals, symbol);
            if (step != Step::Done) return step;
            if (symbol < 256) {
                if (!Emit(static_cast<std::uint8_t>(symbol), out)) return Step::Bad;
            } else if (symbol == kEndOfBlock) {
                m_state = State::BlockHeader;
            } else if (symbol - 257 < 29) {
                m_symbol = symbol - 257;
                m_state = State::LengthExtra;
            } else {
                return Step::Bad; // 286 and 287 are not lengths
            }
            break;
        }

        case State::LengthExtra: {
            const int extra = kLengthExtra[m_symbol];
            if (!Fill(extra)) return Step::More;
            m_matchLength = kLengthBase[m_symbol] + Peek(extra);
            Drop(extra);
            m_state = State::Distance;
            break;
        }

        case State::Distance: {
            int symbol = 0;
            const Step step = Decode(*m_distances, symbol);
            if (step != Step::Done) return step;
            if (symbol >= kMaxDistanceCodes) return Step::Bad;
            m_symbol = symbol;
            m_state = State::DistanceExtra;
            break;
        }

        case State::DistanceExtra: {
            const int extra = kDistanceExtra[m_symbol];
            if (!Fill(extra)) return Step::More;
            const std::size_t distance = kDistanceBase[m_symbol] + Peek(extra);
            Drop(extra);
            // A reference before the first byte of the stream is corrupt data.
            if (distance > m_produced) return Step::Bad;
            for (std::size_t i = 0; i < m_matchLength; ++i) {
                const std::size_t from = (m_windowPos + m_window.size() - distance) % m_window.size();
                if (!Emit(m_window[from], out)) return Step::Bad;
            }
            m_state = State::Symbol;
            break;
        }

        case State::Failed:
            return Step::Bad;
        }
    }
}

std::optional<std::vector<std::byte>> ZlibDecompressor::DecompressBlock(std::span<const std::byte> data)
{
    m_input = {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
    std::vector<std::byte> out;
    const Step step = Run(out);
    m_input = {};
    if (step == Step::Bad) {
        m_state = State::Failed;
        return std::nullopt;
    }
    return out;
}

// ----------------------------------------------------------------- the table

namespace {
std::unique_ptr<ZlibCompressor> zlib_compressor_create()
{
    return std::make_unique<ZlibCompressor>();
}
std::vector<std::byte> zlib_compress_block(ZlibCompressor& compressor, std::span<const std::byte> data)
{
    return compressor.CompressBlock(data);
}
std::unique_ptr<ZlibDecompressor> zlib_decompressor_create()
{
    return std::make_unique<ZlibDecompressor>();
}
std::optional<std::vector<std::byte>> zlib_decompress_block(ZlibDecompressor& decompressor,
                                                            std::span<const std::byte> data)
{
    return decompressor.DecompressBlock(data);
}
int zlib_disable_compression(ZlibCompressor& compressor)
{
    return compressor.DisableCompression();
}
} // namespace

const CompressionMethod ssh_zlib = {
    "zlib",
    zlib_compressor_create,
    zlib_compress_block,
    zlib_decompressor_create,
    zlib_decompress_block,
    zlib_disable_compression,
    "zlib (RFC1950)",
};

} // namespace korvit
