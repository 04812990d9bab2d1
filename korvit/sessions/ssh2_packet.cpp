/*
 * Implements the SSH-2 binary packet layer. It has readers that parse fields from an incoming
 * Ssh2Packet at its read position, a builder that appends fields to an outgoing payload, and a
 * writer and reader for each direction. Ssh2CryptState owns one direction's cipher and MAC
 * contexts; set_keys replaces them and the compressor together. seal compresses, pads, MACs and
 * encrypts a payload and advances the sequence. feed is resumable: it collects the first block to
 * learn the length, then the rest plus the MAC, and returns a packet only when it is complete.
 */
#include "ssh2_packet.h"

#include <cstring>

#include "pubkey.h"
#include "random.h"
#include "secure.h"
#include "zlib_stream.h"

namespace korvit {

namespace {

const char* const kGarbled = "Incoming packet was garbled on decryption";

void* none_new() { return nullptr; }
void none_free(void*) {}
void none_key(void*, const std::uint8_t*) {}
void none_generate(void*, std::uint8_t*, int, std::uint32_t) {}
// The "none" MAC generates nothing and accepts every packet.
int none_verify(void*, const std::uint8_t*, int, std::uint32_t) { return 1; }

} // namespace

// Its mac_len of 0 makes install skip it, so no MAC context is ever created for it.
const MacAlgorithm mac_none = {none_new, none_free, none_key, none_generate, none_verify, "none", 0};
// Null factories leave the writer and reader without a compressor.
const Ssh2Compression ssh2_comp_none = {"none", nullptr, nullptr, nullptr};

namespace {

class ZlibPacketCompressor : public PacketCompressor
{
public:
    std::vector<std::uint8_t> compress(std::span<const std::uint8_t> payload) override
    {
        const std::vector<std::byte> out = m_zlib.CompressBlock(std::as_bytes(payload));
        const auto* p = reinterpret_cast<const std::uint8_t*>(out.data());
        return std::vector<std::uint8_t>(p, p + out.size());
    }

private:
    ZlibCompressor m_zlib;
};

class ZlibPacketDecompressor : public PacketDecompressor
{
public:
    std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data) override
    {
        const auto out = m_zlib.DecompressBlock(std::as_bytes(data));
        // A failed block is returned as nullopt, and feed turns that into Ssh2Fatal.
        if (!out) return std::nullopt;
        const auto* p = reinterpret_cast<const std::uint8_t*>(out->data());
        return std::vector<std::uint8_t>(p, p + out->size());
    }

private:
    ZlibDecompressor m_zlib;
};

std::unique_ptr<PacketCompressor> new_zlib_compressor() { return std::make_unique<ZlibPacketCompressor>(); }
std::unique_ptr<PacketDecompressor> new_zlib_decompressor() { return std::make_unique<ZlibPacketDecompressor>(); }

const Ssh2Compression comp_zlib = {"zlib", new_zlib_compressor, new_zlib_decompressor, "zlib (RFC1950)"};

} // namespace

const Ssh2Compression* const ssh2_zlib_method = &comp_zlib;

// --- Field readers ----------------------------------------------------------

std::uint32_t ssh2_get_uint32(Ssh2Packet& packet)
{
    // A short field returns 0 and leaves position unchanged.
    if (packet.payload.size() < packet.position + 4) return 0;
    const std::uint32_t v = get_u32_be(packet.payload.data() + packet.position);
    packet.position += 4;
    return v;
}

bool ssh2_get_bool(Ssh2Packet& packet)
{
    if (packet.payload.size() < packet.position + 1) return false;
    return packet.payload[packet.position++] != 0;
}

std::span<const std::uint8_t> ssh2_get_string(Ssh2Packet& packet)
{
    if (packet.payload.size() < packet.position + 4) return {};
    const std::uint32_t length = get_u32_be(packet.payload.data() + packet.position);
    // The earlier check ensures position + 4 <= size, so this subtraction cannot wrap, and a huge
    // length cannot overflow position + 4 + length.
    if (length > packet.payload.size() - packet.position - 4) return {};
    const std::span<const std::uint8_t> s(packet.payload.data() + packet.position + 4, length);
    packet.position += 4 + length;
    return s;
}

Bignum ssh2_get_mpint(Ssh2Packet& packet)
{
    const std::size_t start = packet.position;
    const std::span<const std::uint8_t> s = ssh2_get_string(packet);
    // An absent string is detected by the unchanged position. A present empty string moves
    // position by 4, reads as zero and is not null.
    if (packet.position == start) return nullptr;
    // A set top bit in the first byte marks a negative two's-complement mpint.
    if (!s.empty() && (s[0] & 0x80) != 0) throw Ssh2Fatal("internal error: Can't handle negative mpints");
    return bignum_from_be_bytes(s.data(), static_cast<int>(s.size()));
}

// --- Builder ----------------------------------------------------------------

Ssh2PacketBuilder& Ssh2PacketBuilder::add_byte(std::uint8_t b)
{
    m_data.push_back(b);
    return *this;
}

Ssh2PacketBuilder& Ssh2PacketBuilder::add_uint32(std::uint32_t v)
{
    std::uint8_t b[4];
    put_u32_be(b, v);
    m_data.insert(m_data.end(), b, b + 4);
    return *this;
}

Ssh2PacketBuilder& Ssh2PacketBuilder::add_string(std::span<const std::uint8_t> s)
{
    add_uint32(static_cast<std::uint32_t>(s.size()));
    m_data.insert(m_data.end(), s.begin(), s.end());
    return *this;
}

Ssh2PacketBuilder& Ssh2PacketBuilder::add_string(const std::string& s)
{
    return add_string(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

Ssh2PacketBuilder& Ssh2PacketBuilder::add_string_start()
{
    // Records where the placeholder length sits so that add_string_data can rewrite it.
    m_openString = m_data.size();
    return add_uint32(0);
}

Ssh2PacketBuilder& Ssh2PacketBuilder::add_string_data(std::span<const std::uint8_t> s)
{
    m_data.insert(m_data.end(), s.begin(), s.end());
    // The length is rewritten after every piece to cover everything since the start. For example,
    // if the start is at offset 10 and pieces of 3 and 5 bytes follow, size is 22 and the length
    // is 22 - 10 - 4 = 8.
    put_u32_be(m_data.data() + m_openString, static_cast<std::uint32_t>(m_data.size() - m_openString - 4));
    return *this;
}

Ssh2PacketBuilder& Ssh2PacketBuilder::add_mpint(ConstBignum n)
{
    put_mpint(m_data, n);
    return *this;
}

// --- Direction state --------------------------------------------------------

void Ssh2CryptState::install(const Ssh2DirectionKeys& keys)
{
    // Old contexts are freed first, so installing keys again does not leak them.
    release();
    if (keys.cipher != nullptr) {
        m_cipher = keys.cipher;
        m_cipherCtx = m_cipher->new_context();
        m_cipher->set_key(m_cipherCtx, keys.key.data());
        m_cipher->set_iv(m_cipherCtx, keys.iv.data());
    }
    // A MAC of length 0 is not installed, so mac_length reads 0 and neither generate nor verify
    // runs.
    if (keys.mac != nullptr && keys.mac->mac_len > 0) {
        m_mac = keys.mac;
        m_macCtx = m_mac->new_context();
        m_mac->set_key(m_macCtx, keys.mac_key.data());
    }
}

void Ssh2CryptState::release()
{
    if (m_cipher != nullptr) m_cipher->free_context(m_cipherCtx);
    if (m_mac != nullptr) m_mac->free_context(m_macCtx);
    m_cipher = nullptr;
    m_cipherCtx = nullptr;
    m_mac = nullptr;
    m_macCtx = nullptr;
}

// --- Writer -----------------------------------------------------------------

void Ssh2PacketWriter::set_keys(const Ssh2DirectionKeys& keys)
{
    m_crypt.install(keys);
    // Every key change starts a fresh compression stream.
    m_compressor.reset();
    if (keys.compression != nullptr && keys.compression->new_compressor != nullptr)
        m_compressor = keys.compression->new_compressor();
}

std::vector<std::uint8_t> Ssh2PacketWriter::seal(std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> compressed;
    if (m_compressor) {
        compressed = m_compressor->compress(payload);
        // Padding and length are computed on the compressed size.
        payload = compressed;
    }
    // RFC 4253 section 6: at least 4 bytes of random padding, bringing the
    // packet without its MAC to a multiple of the block size.
    const std::size_t block = static_cast<std::size_t>(m_crypt.block_size());
    // With block 16 and payload 10: (5 + 10) % 16 = 15, so padding is 1, then 17 after adding 16,
    // giving length 32. With payload 11: 16 % 16 = 0, so padding is 16.
    std::size_t padding = block - (5 + payload.size()) % block;
    if (padding < 4) padding += block;
    const std::size_t length = 5 + payload.size() + padding;
    const std::size_t mac_length = static_cast<std::size_t>(m_crypt.mac_length());

    // Built by appending: zero-filling a bulk packet first would cost as
    // much as copying it.
    std::vector<std::uint8_t> wire;
    wire.reserve(length + mac_length);
    wire.resize(5);
    // The length field counts everything after itself, but not the MAC.
    put_u32_be(wire.data(), static_cast<std::uint32_t>(length - 4));
    wire[4] = static_cast<std::uint8_t>(padding);
    wire.insert(wire.end(), payload.begin(), payload.end());
    for (std::size_t i = 0; i < padding; ++i)
        wire.push_back(static_cast<std::uint8_t>(random_pool_byte()));
    // The vector grows to hold the MAC bytes after the packet.
    wire.resize(length + mac_length);

    // The MAC covers the plaintext packet under the sequence number before it is incremented. The
    // sequence advances even when there is no MAC.
    if (m_crypt.m_mac != nullptr) m_crypt.m_mac->generate(m_crypt.m_macCtx, wire.data(), static_cast<int>(length), m_sequence);
    ++m_sequence;
    // Only the packet is encrypted; the MAC bytes stay outside the cipher.
    if (m_crypt.m_cipher != nullptr) m_crypt.m_cipher->encrypt(m_crypt.m_cipherCtx, wire.data(), static_cast<int>(length));
    return wire;
}

// --- Reader -----------------------------------------------------------------

void Ssh2PacketReader::set_keys(const Ssh2DirectionKeys& keys)
{
    m_crypt.install(keys);
    m_decompressor.reset();
    if (keys.compression != nullptr && keys.compression->new_decompressor != nullptr)
        m_decompressor = keys.compression->new_decompressor();
}

std::optional<Ssh2Packet> Ssh2PacketReader::feed(std::span<const std::uint8_t>& input)
{
    const std::size_t block = static_cast<std::size_t>(m_crypt.block_size());
    for (;;) {
        // In the first stage the target is one block; afterwards it is the whole packet, its
        // length field and the MAC.
        const std::size_t target = m_needed == 0 ? block : m_needed;
        const std::size_t take = std::min(target - m_buffer.size(), input.size());
        m_buffer.insert(m_buffer.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
        input = input.subspan(take);
        // Partial bytes stay in m_buffer, and the next call resumes from them.
        if (m_buffer.size() < target) return std::nullopt;

        if (m_needed == 0) {
            // The first block tells the length. Lengths a CBC stream cannot
            // produce, absurd sizes and short padding are refused here,
            // before the rest is decrypted or room is made for it.
            if (m_crypt.m_cipher != nullptr)
                m_crypt.m_cipher->decrypt(m_crypt.m_cipherCtx, m_buffer.data(), static_cast<int>(block));
            m_decrypted = block;
            const std::uint32_t length = get_u32_be(m_buffer.data());
            const std::uint32_t padding = m_buffer[4];
            // For block 16, a length of 28 passes because 32 is a multiple of 16, while 27 fails.
            // The padding must leave at least one payload byte.
            if (length > kMaxSsh2PacketLength || (length + 4) % block != 0 || padding < 4 || padding + 1 >= length)
                throw Ssh2Fatal(kGarbled);
            m_needed = length + 4 + static_cast<std::size_t>(m_crypt.mac_length());
            // Loops to take the rest of the packet from the same input.
            continue;
        }

        const std::size_t packet_length = m_needed - static_cast<std::size_t>(m_crypt.mac_length());
        // Only the bytes past the first block, which is already decrypted, are decrypted here; the
        // MAC is excluded.
        if (m_crypt.m_cipher != nullptr && packet_length > m_decrypted)
            m_crypt.m_cipher->decrypt(m_crypt.m_cipherCtx, m_buffer.data() + m_decrypted,
                                      static_cast<int>(packet_length - m_decrypted));
        if (m_crypt.m_mac != nullptr &&
            m_crypt.m_mac->verify(m_crypt.m_macCtx, m_buffer.data(), static_cast<int>(packet_length), m_sequence) == 0)
            throw Ssh2Fatal("Incorrect MAC received on packet");

        Ssh2Packet packet;
        packet.sequence = m_sequence++;
        const std::size_t padding = m_buffer[4];
        // The payload lies after the length and padding-length bytes and before the padding:
        // length - 1 - padding bytes, which the first-stage check keeps above 0.
        const std::span<const std::uint8_t> body(m_buffer.data() + 5, packet_length - 5 - padding);
        if (m_decompressor) {
            auto plain = m_decompressor->decompress(body);
            // An empty decompressed result is also fatal, so a returned payload always has a type
            // byte.
            if (!plain || plain->empty()) throw Ssh2Fatal("Zlib decompression encountered invalid data");
            packet.payload = std::move(*plain);
        } else {
            packet.payload.assign(body.begin(), body.end());
        }
        // Wipes the decrypted packet before the buffer is reused.
        secure_zero(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        // Resets to the first-block stage for the next packet.
        m_needed = 0;
        m_decrypted = 0;
        return packet;
    }
}

} // namespace korvit
