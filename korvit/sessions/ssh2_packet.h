// The SSH-2 binary packet protocol (RFC 4253 section 6): packets sealed and
// opened with the cipher, MAC and compression of each direction, driven by
// bytes in and bytes out, with no socket of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bignum.h"
#include "cipher.h"
#include "mac.h"

namespace korvit {

// Bound on a peer's packet length field: 256 KiB of payload plus the
// padding-length byte, the largest padding and room for compression growth.
constexpr std::uint32_t kMaxSsh2PacketLength = 256 * 1024 + 1024;

// A fatal protocol error of the connection, with the text the user sees.
class Ssh2Fatal : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Compression of one direction; one stream for the life of the keys.
class PacketCompressor
{
public:
    virtual ~PacketCompressor() = default;
    virtual std::vector<std::uint8_t> compress(std::span<const std::uint8_t> payload) = 0;
};
class PacketDecompressor
{
public:
    virtual ~PacketDecompressor() = default;
    // nullopt for corrupt data or a result beyond the decompressed bound.
    virtual std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data) = 0;
};

// A compression method the transport negotiates, by SSH name. The
// factories are null for "none".
struct Ssh2Compression
{
    const char* name;
    std::unique_ptr<PacketCompressor> (*new_compressor)();
    std::unique_ptr<PacketDecompressor> (*new_decompressor)();
    const char* display_name; // null: nothing to log
};
extern const Ssh2Compression ssh2_comp_none;
// The "zlib" method (RFC 4253 section 6.2).
extern const Ssh2Compression* const ssh2_zlib_method;

// The MAC of length 0 named "none".
extern const MacAlgorithm mac_none;

// One incoming packet: the payload from its type byte, and a read position
// behind the type.
struct Ssh2Packet
{
    std::vector<std::uint8_t> payload;
    std::uint32_t sequence = 0;
    std::size_t position = 1;
    int type() const { return payload.empty() ? -1 : payload[0]; }
};

// Readers of the packet's fields from its read position. A field that runs
// past the packet reads as 0, false or an empty string and moves nothing.
std::uint32_t ssh2_get_uint32(Ssh2Packet& packet);
bool ssh2_get_bool(Ssh2Packet& packet);
std::span<const std::uint8_t> ssh2_get_string(Ssh2Packet& packet);
// A new number, or null when absent; a negative mpint throws Ssh2Fatal
// ("internal error: Can't handle negative mpints").
Bignum ssh2_get_mpint(Ssh2Packet& packet);

// An outgoing payload under construction (from its type byte).
class Ssh2PacketBuilder
{
public:
    explicit Ssh2PacketBuilder(int type) { m_data.push_back(static_cast<std::uint8_t>(type)); }
    Ssh2PacketBuilder& add_byte(std::uint8_t b);
    Ssh2PacketBuilder& add_bool(bool b) { return add_byte(b ? 1 : 0); }
    Ssh2PacketBuilder& add_uint32(std::uint32_t v);
    Ssh2PacketBuilder& add_string(std::span<const std::uint8_t> s);
    Ssh2PacketBuilder& add_string(const std::string& s);
    // A string built in pieces: start, any number of data calls.
    Ssh2PacketBuilder& add_string_start();
    Ssh2PacketBuilder& add_string_data(std::span<const std::uint8_t> s);
    Ssh2PacketBuilder& add_mpint(ConstBignum n);
    const std::vector<std::uint8_t>& payload() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_openString = 0; // position of the open string's length, 0: none
};

// The keys of one direction, as the key exchange installs them.
struct Ssh2DirectionKeys
{
    const CipherAlgorithm* cipher = nullptr;
    const MacAlgorithm* mac = nullptr;
    const Ssh2Compression* compression = nullptr;
    std::vector<std::uint8_t> key, iv, mac_key; // at least the sizes the algorithms take
};

// Cipher and MAC contexts of one direction, released with it.
class Ssh2CryptState
{
public:
    Ssh2CryptState() = default;
    ~Ssh2CryptState() { release(); }
    Ssh2CryptState(const Ssh2CryptState&) = delete;
    Ssh2CryptState& operator=(const Ssh2CryptState&) = delete;

    void install(const Ssh2DirectionKeys& keys);
    void release();
    int block_size() const { return m_cipher != nullptr && m_cipher->block_size > 8 ? m_cipher->block_size : 8; }
    int mac_length() const { return m_mac != nullptr ? m_mac->mac_len : 0; }

    const CipherAlgorithm* m_cipher = nullptr;
    void* m_cipherCtx = nullptr;
    const MacAlgorithm* m_mac = nullptr;
    void* m_macCtx = nullptr;
};

// Client-to-server direction: seals payloads into wire packets.
class Ssh2PacketWriter
{
public:
    // Replaces cipher, MAC and compressor at once (RFC 4253 section 7.3).
    void set_keys(const Ssh2DirectionKeys& keys);
    // The wire bytes of one packet; the sequence number advances.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> payload);
    std::uint32_t sequence() const { return m_sequence; }

private:
    Ssh2CryptState m_crypt;
    std::unique_ptr<PacketCompressor> m_compressor;
    std::uint32_t m_sequence = 0;
};

// Server-to-client direction: a resumable reader fed with bytes as they
// come. Errors throw Ssh2Fatal; the reader is then unusable.
class Ssh2PacketReader
{
public:
    void set_keys(const Ssh2DirectionKeys& keys);
    // Consumes bytes from the front of `input` until a packet is complete
    // (returned) or the input is used up (nullopt).
    std::optional<Ssh2Packet> feed(std::span<const std::uint8_t>& input);
    std::uint32_t sequence() const { return m_sequence; }

private:
    Ssh2CryptState m_crypt;
    std::unique_ptr<PacketDecompressor> m_decompressor;
    std::uint32_t m_sequence = 0;
    std::vector<std::uint8_t> m_buffer; // the packet so far, decrypted up to m_decrypted
    std::size_t m_needed = 0;           // bytes the current stage waits for; 0: first block
    std::size_t m_decrypted = 0;
};

} // namespace korvit
