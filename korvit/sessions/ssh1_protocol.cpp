/*
 * Implements the client side of SSH-1 over a byte stream. Incoming bytes pass through feed,
 * read_bytes and packet_complete, which frame, check, decrypt and decompress each packet before
 * dispatch hands it to the handler for the current login step. That step runs from the public key
 * exchange through the user name and the authentication methods, then goes to session_step for the
 * setup requests and to main_loop once the shell runs. Outgoing packets are built with Builder and
 * pass through seal, which compresses, pads, adds the CRC and encrypts, and then send. m_state is
 * set to 1 after key exchange, 2 after authentication, 3 once the session runs and 4 when closed,
 * and forwarded-socket callbacks take the host's connection lock before they touch m_channels.
 */
#include "ssh1_protocol.h"

#include "cipher.h"
#include "hash.h"
#include "keyfile.h"
#include "random.h"
#include "session.h"
#include "ssh.h"
#include "ssh2_transport.h"
#include "ssh_utils.h"
#include "zlib_stream.h"
#include "agent_client.h"
#include "network.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace korvit {

namespace {

// The longest packet accepted from the server: SSH-1's 256 KiB limit with
// room for padding and check value. A longer length is refused before any
// buffer grows for it.
constexpr std::uint32_t kMaxPacketLength = 256 * 1024 + 1024;
// Output held by the front end above which the connection stops reading.
constexpr int kMaxBacklog = 32768;
// Longest user name, prompt and answer of a prompt.
constexpr int kMaxAnswer = 100;

// Reads a big-endian 32-bit value; the caller must make sure four bytes are there. For example,
// bytes 00 00 01 02 give 258.
std::uint32_t GetU32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// A reader over a packet's data; a field running past the end sets bad.
struct Cursor
{
    // The next unread byte of the packet data.
    const std::uint8_t* p;
    // Bytes still unread after p; every read checks against it before advancing.
    std::size_t left;
    // Stays set once a read fails; with left forced to 0, every later read fails too and returns
    // an empty result.
    bool bad = false;

    // On a short read it returns 0 and marks the cursor bad, so callers that check only bad, or
    // only the result, still see the failure.
    std::uint32_t u32()
    {
        if (left < 4) {
            bad = true;
            left = 0;
            return 0;
        }
        const std::uint32_t v = GetU32(p);
        p += 4;
        left -= 4;
        return v;
    }
    // The whole string of n bytes is consumed, but only the first max bytes are kept. For example,
    // with n = 300 and max = 231 the result has 231 bytes and the cursor moves 300.
    std::string str(std::size_t max = SIZE_MAX)
    {
        const std::uint32_t n = u32();
        if (bad || n > left) {
            bad = true;
            left = 0;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p), std::min<std::size_t>(n, max));
        p += n;
        left -= n;
        return s;
    }
    // ssh1_get_mpint reports how many bytes it used, and 0 is taken as failure. The length passed
    // in is capped to fit its int parameter.
    Bignum mpint()
    {
        Bignum out = nullptr;
        const int n = ssh1_get_mpint(p, static_cast<int>(std::min<std::size_t>(left, INT32_MAX)), &out);
        if (n == 0) {
            bad = true;
            left = 0;
            return nullptr;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        return out;
    }
};

// The writes go through a volatile pointer so the compiler cannot drop them as dead stores before
// clear releases the length.
void WipeString(std::string& s)
{
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

} // namespace

// The data of an outgoing packet, and where it carries secrets that the
// packet log must not show.
class Ssh1Protocol::Builder
{
public:
    // The type is written as the packet's first byte by seal; dispatch also uses a type of 0 to
    // assemble an agent request that is never sealed.
    explicit Builder(int t) : type(t) {}
    // Appends the value big-endian, most significant byte first.
    Builder& u32(std::uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            data.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    Builder& byte(std::uint8_t v)
    {
        data.push_back(v);
        return *this;
    }
    Builder& raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    // For a secret string, the offset and length of its bytes after the 4-byte length prefix go
    // into blanks. For example, on empty data, "abc" adds 7 bytes and the blank {4, 3}, so the
    // packet log hides only the text.
    Builder& str(std::string_view s, bool secret = false)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        if (secret) blanks.push_back({static_cast<int>(data.size()), static_cast<int>(s.size())});
        return raw(s.data(), s.size());
    }
    // Grows data by the encoded size first, then writes the number in place at the old end.
    Builder& mpint(ConstBignum n)
    {
        const std::size_t at = data.size();
        data.resize(at + static_cast<std::size_t>(ssh1_bignum_length(n)));
        ssh1_put_mpint(data.data() + at, n);
        return *this;
    }
    ~Builder()
    {
        // Packets may carry passwords: wipe before the memory goes back.
        volatile std::uint8_t* p = data.data();
        for (std::size_t i = 0; i < data.size(); ++i)
            p[i] = 0;
    }

    // Message type; seal writes it ahead of data.
    int type;
    // The packet payload without its type byte.
    std::vector<std::uint8_t> data;
    // Ranges of data that log_packet is told to hide.
    std::vector<LogBlank> blanks;
};

// Returns 1 when any two whole 8-byte blocks of the ciphertext are equal, and 0 otherwise. Short
// packets are compared pairwise. Longer ones go into an open-addressing table of block indexes
// keyed by each block's first four bytes, so only blocks that share a slot chain are compared.
int CrcAttackDetector::check(const std::uint8_t* data, std::size_t length)
{
    constexpr std::size_t kBlock = 8;
    const std::size_t blocks = length / kBlock;
    auto same = [&](std::size_t a, std::size_t b) {
        return std::memcmp(data + a * kBlock, data + b * kBlock, kBlock) == 0;
    };
    // At most seven blocks here, so the pairwise loops make at most 21 comparisons.
    if (length <= 56) {
        for (std::size_t i = 1; i < blocks; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (same(i, j)) return 1;
        return 0;
    }
    // Block indexes are 16-bit; the packet-length bound keeps them far below.
    if (blocks >= 0xFFFF) return 1;
    // More than 1.5 slots per block keeps the open-addressing probes short.
    std::size_t size = m_table.size();
    // The mask below relies on the size being a power of two, which multiplying by 4 keeps. For
    // example, 16 slots and 20 blocks give 16 <= 30, so the table grows to 64.
    while (size <= blocks + blocks / 2)
        size *= 4;
    // The table is reallocated only when it grows; the fill below clears it on every call, since
    // earlier packets' indexes must not match.
    if (size != m_table.size()) m_table.assign(size, 0);
    constexpr std::uint16_t kEmpty = 0xFFFF;
    std::fill(m_table.begin(), m_table.end(), kEmpty);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < blocks; ++i) {
        // The block's first four bytes, masked, choose the starting slot.
        std::size_t h = GetU32(data + i * kBlock) & mask;
        while (m_table[h] != kEmpty) {
            // An equal block is reported as an attack.
            if (same(i, m_table[h])) return 1;
            h = (h + 1) & mask;
        }
        m_table[h] = static_cast<std::uint16_t>(i);
    }
    return 0;
}

// Keeps the configuration, the server bug flags, the front-end flags and the host. The terminal
// size starts from the configuration, and resize replaces it later.
Ssh1Protocol::Ssh1Protocol(const Config& cfg, unsigned bugs, int flags, Ssh1Host& host)
    : m_cfg(cfg), m_bugs(bugs), m_flags(flags), m_host(host)
{
    m_width = cfg.width;
    m_height = cfg.height;
}

// The cipher context exists only after key exchange, hence the check. All four RSA key holders are
// released, whether or not they were filled.
Ssh1Protocol::~Ssh1Protocol()
{
    if (m_cipherCtx) m_cipher->free_context(m_cipherCtx);
    rsa_free_key_parts(m_serverKey);
    rsa_free_key_parts(m_hostKey);
    rsa_free_key_parts(m_agentKey);
    rsa_free_key_parts(m_userKey);
}

// Marks the connection closed, logs the text and throws, so it never returns. Callers rely on this
// and carry on past a failed check as if the data were valid.
void Ssh1Protocol::fail(const std::string& text)
{
    m_state = 4;
    m_host.log_event(text);
    throw Ssh2Fatal(text);
}

// Text longer than the 600-byte buffer is cut off by vsnprintf.
void Ssh1Protocol::logf(const char* format, ...)
{
    char text[600];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    m_host.log_event(text);
}

// Only marks the state; feed stops taking bytes and send_special stops sending.
void Ssh1Protocol::close()
{
    m_state = 4;
}

// --- Packets ---------------------------------------------------------------

void Ssh1Protocol::feed(std::span<const std::uint8_t> data)
{
    // Bytes after a close or a disconnect stay unread. Any exception marks the connection closed
    // before it passes on to the caller.
    try {
        while (!data.empty() && m_state != 4)
            read_bytes(data);
    } catch (...) {
        m_state = 4;
        throw;
    }
}

// Works in two phases: first it gathers 4 bytes of length, then padding plus length bytes of
// packet. Only what the current phase needs is taken, so a chunk that spans packets leaves the
// rest in data for feed's next pass.
void Ssh1Protocol::read_bytes(std::span<const std::uint8_t>& data)
{
    const std::size_t take = std::min(data.size(), m_need - m_in.size());
    m_in.insert(m_in.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    if (m_in.size() < m_need) return;
    if (!m_haveLength) {
        // The length counts the type, data and CRC, but not the padding; the length field itself
        // is never encrypted.
        m_length = GetU32(m_in.data());
        // Type and check value need five bytes; a length past the bound is
        // refused before any buffer grows for it.
        if (m_length < 5 || m_length > kMaxPacketLength) {
            char text[80];
            std::snprintf(text, sizeof text, "Incoming packet length %u out of range", m_length);
            fail(text);
        }
        m_haveLength = true;
        m_in.clear();
        // The padding is 1 to 8 bytes and never 0. For example, a length of 5 gives 3 bytes of
        // padding and a need of 8 bytes, while a length of 8 gives 8 bytes of padding and a need
        // of 16.
        m_need = (8 - m_length % 8) + m_length;
        return;
    }
    // The packet is handled before the buffer resets, since packet_complete reads m_in in place.
    packet_complete();
    m_in.clear();
    m_haveLength = false;
    m_need = 4;
}

// m_in holds padding, type, data and CRC, exactly as counted by m_length.
void Ssh1Protocol::packet_complete()
{
    std::vector<std::uint8_t>& buf = m_in;
    const std::size_t pad = 8 - m_length % 8;
    if (m_cipher) {
        // The detector looks at the ciphertext, so it runs before decryption.
        if (m_detector->check(buf.data(), buf.size())) fail("Network attack (CRC compensation) detected!");
        m_cipher->decrypt(m_cipherCtx, buf.data(), static_cast<int>(buf.size()));
    }
    // The CRC covers padding, type and data, that is everything but its own last four bytes, and
    // it is taken after decryption.
    const std::uint32_t crc = crc32_ssh1(buf.data(), static_cast<int>(buf.size() - 4));
    if (crc != GetU32(buf.data() + buf.size() - 4)) fail("Incorrect CRC received on packet");

    // Padding and CRC are stripped; only the possibly compressed type and data remain.
    std::vector<std::uint8_t> body(buf.begin() + static_cast<std::ptrdiff_t>(pad), buf.end() - 4);
    if (m_decompressor) {
        auto out = m_decompressor->DecompressBlock(std::as_bytes(std::span(body)));
        if (!out || out->empty()) fail("Zlib decompression encountered invalid data");
        body.assign(reinterpret_cast<const std::uint8_t*>(out->data()),
                    reinterpret_cast<const std::uint8_t*>(out->data()) + out->size());
    }
    // Without at least one byte there is no type to read.
    if (body.empty()) fail("Incoming packet was garbled on decryption");
    Packet& p = m_packet;
    p.type = body[0];
    p.data.assign(body.begin() + 1, body.end());
    m_host.log_packet(0, p.type, ssh1_message_name(p.type), p.data, {});

    switch (p.type) {
    case SSH1_SMSG_STDOUT_DATA:
    case SSH1_SMSG_STDERR_DATA:
    case SSH1_MSG_DEBUG:
    case SSH1_SMSG_AUTH_TIS_CHALLENGE:
    case SSH1_SMSG_AUTH_CCARD_CHALLENGE:
        // These types must carry exactly one string: its length prefix must equal the rest of the
        // data. For example, 9 bytes with a prefix of 5 pass, while a prefix of 6 fails. main_loop
        // relies on this when it skips 4 bytes.
        if (p.data.size() < 4 || GetU32(p.data.data()) != p.data.size() - 4)
            fail("Received data packet with bogus string length");
        break;
    default:
        break;
    }
    // The debug text is capped at 480 bytes and escaped before it is logged; such packets never
    // reach dispatch.
    if (p.type == SSH1_MSG_DEBUG) {
        const std::string text(reinterpret_cast<const char*>(p.data.data()) + 4,
                               std::min<std::size_t>(p.data.size() - 4, 480));
        m_host.log_event("Remote debug message: " + escape_peer_text(text));
        return;
    }
    // Ignore packets are logged above but otherwise dropped, in every step.
    if (p.type == SSH1_MSG_IGNORE) return;
    // The reason is capped at 231 characters so the quoted message fits the 300-byte buffer.
    if (p.type == SSH1_MSG_DISCONNECT) {
        Cursor c{p.data.data(), p.data.size()};
        const std::string reason = escape_peer_text(c.str(231));
        char text[300];
        std::snprintf(text, sizeof text, "Server sent disconnect message:\n\"%s\"", reason.c_str());
        m_state = 4;
        m_host.log_event(text);
        m_host.log_event("Received disconnect request");
        throw Ssh2Fatal(text);
    }
    // Every other packet goes to the handler of the current login step.
    dispatch(p);
}

// Logs the plaintext with its blanks before compression and encryption change it. The packet is
// then laid out as length, 1 to 8 random padding bytes, the body and the CRC. For example, an
// 11-byte body gives a length of 15, one byte of padding and 20 bytes in all.
std::vector<std::uint8_t> Ssh1Protocol::seal(const Builder& b)
{
    m_host.log_packet(1, b.type, ssh1_message_name(b.type), b.data, b.blanks);
    std::vector<std::uint8_t> body;
    body.reserve(b.data.size() + 1);
    body.push_back(static_cast<std::uint8_t>(b.type));
    body.insert(body.end(), b.data.begin(), b.data.end());
    if (m_compressor) {
        const auto z = m_compressor->CompressBlock(std::as_bytes(std::span(body)));
        // The uncompressed plaintext is zeroed before its buffer is reused for the compressed
        // bytes.
        std::fill(body.begin(), body.end(), 0);
        body.assign(reinterpret_cast<const std::uint8_t*>(z.data()),
                    reinterpret_cast<const std::uint8_t*>(z.data()) + z.size());
    }
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 4);
    const std::size_t pad = 8 - length % 8;
    std::vector<std::uint8_t> out(4 + pad + length);
    for (int s = 0; s < 4; ++s)
        out[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(length >> (24 - 8 * s));
    for (std::size_t i = 0; i < pad; ++i)
        out[4 + i] = static_cast<std::uint8_t>(random_pool_byte());
    std::memcpy(out.data() + 4 + pad, body.data(), body.size());
    // The plaintext copy is wiped once it sits in out.
    std::fill(body.begin(), body.end(), 0);
    const std::uint32_t crc = crc32_ssh1(out.data() + 4, static_cast<int>(pad + body.size()));
    std::uint8_t* c = out.data() + out.size() - 4;
    for (int s = 0; s < 4; ++s)
        c[s] = static_cast<std::uint8_t>(crc >> (24 - 8 * s));
    // Everything after the length field is encrypted, which matches read_bytes, where the length
    // is read before decryption.
    if (m_cipher) m_cipher->encrypt(m_cipherCtx, out.data() + 4, static_cast<int>(out.size() - 4));
    return out;
}

void Ssh1Protocol::send(const Builder& b)
{
    std::vector<std::uint8_t> out = seal(b);
    // Each call hands a single whole packet to the host.
    m_host.send_bytes(out);
}

// --- Login -------------------------------------------------------------------

void Ssh1Protocol::dispatch(Packet& p)
{
    // m_step says which reply is awaited; each case either sends the next request and moves m_step
    // on, or fails.
    switch (m_step) {
    case Step::PublicKey:
        on_public_key(p);
        return;
    // The first packet after SESSION_KEY is already decrypted with the new cipher and must be
    // SUCCESS.
    case Step::EncryptionOk:
        if (p.type != SSH1_SMSG_SUCCESS) fail("Encryption not successfully enabled");
        m_host.log_event("Successfully started encryption");
        ask_user_name();
        return;
    // FAILURE means the user must authenticate, so the methods start; SUCCESS means the server
    // wants no authentication.
    case Step::UserReply:
        if (p.type == SSH1_SMSG_FAILURE)
            next_auth();
        else if (p.type == SSH1_SMSG_SUCCESS)
            auth_done();
        else
            fail("Strange packet received, type " + std::to_string(p.type));
        return;
    // The agent signs the challenge in place of a local private key.
    case Step::AgentKeyReply:
        if (p.type == SSH1_SMSG_AUTH_RSA_CHALLENGE) {
            m_host.log_event("Received RSA challenge");
            Cursor c{p.data.data(), p.data.size()};
            BignumPtr challenge(c.mpint());
            if (!challenge) fail("Bizarre response to offer of public key");
            // Type 0 is never sent: this Builder only assembles the agent request bytes. They are
            // the request code 3, the modulus bit count, exponent, modulus, challenge, session
            // identifier and response type 1.
            Builder req(0);
            req.byte(3).u32(static_cast<std::uint32_t>(bignum_bit_count(m_agentKey.modulus)));
            req.mpint(m_agentKey.exponent).mpint(m_agentKey.modulus).mpint(challenge.get());
            req.raw(m_sessionId.data(), m_sessionId.size()).u32(1);
            std::vector<std::uint8_t> msg;
            // The agent message is framed with a 4-byte length in front.
            const auto len = static_cast<std::uint32_t>(req.data.size());
            for (int s = 24; s >= 0; s -= 8)
                msg.push_back(static_cast<std::uint8_t>(len >> s));
            msg.insert(msg.end(), req.data.begin(), req.data.end());
            const std::vector<std::uint8_t> answer = m_host.agent_query(msg);
            if (answer.empty()) {
                m_host.log_event("No reply received from Korvit Agent");
            } else if (answer.size() >= 5 + 16 && answer[4] == 4) {
                m_host.log_event("Sending Korvit Agent's response");
                Builder resp(SSH1_CMSG_AUTH_RSA_RESPONSE);
                resp.raw(answer.data() + 5, 16);
                send(resp);
                m_step = Step::AgentResponseReply;
                return;
            } else {
                m_host.log_event("Korvit Agent failed to answer challenge");
            }
        } else {
            m_host.log_event("Key refused");
        }
        // Any failure moves to the next agent key, then to the remaining methods.
        if (!try_agent_key()) next_auth();
        return;
    // After a rejected agent response the next agent key is tried.
    case Step::AgentResponseReply:
        if (p.type == SSH1_SMSG_SUCCESS) {
            m_host.log_event("Korvit Agent's response accepted");
            if (m_flags & FLAG_VERBOSE)
                m_host.login_output("Authenticated using RSA key \"" + m_agentComment + "\" from agent\r\n");
            auth_done();
            return;
        }
        m_host.log_event("Korvit Agent's response not accepted");
        if (!try_agent_key()) next_auth();
        return;
    // The private key loaded by next_auth answers the challenge and is freed right after
    // decryption, whether or not that worked.
    case Step::KeyReply: {
        if (p.type == SSH1_SMSG_FAILURE) {
            m_host.login_output("Server refused our public key.\r\n");
            rsa_free_key_parts(m_userKey);
            next_auth();
            return;
        }
        if (p.type != SSH1_SMSG_AUTH_RSA_CHALLENGE) fail("Bizarre response to offer of public key");
        Cursor c{p.data.data(), p.data.size()};
        BignumPtr challenge(c.mpint());
        if (!challenge) fail("Bizarre response to offer of public key");
        BignumPtr plain(rsa1_decrypt(challenge.get(), m_userKey));
        rsa_free_key_parts(m_userKey);
        if (!plain) fail("Bizarre response to offer of public key");
        // RSA authentication response: MD5 of the challenge's 32 bytes, most
        // significant first, and the session identifier.
        std::uint8_t buf[32];
        for (int i = 0; i < 32; ++i)
            buf[i] = static_cast<std::uint8_t>(bignum_get_byte(plain.get(), 31 - i));
        Md5State md5;
        md5_init(md5);
        md5_update(md5, buf, sizeof buf);
        md5_update(md5, m_sessionId.data(), m_sessionId.size());
        std::uint8_t digest[16];
        md5_final(digest, md5);
        // The plain challenge bytes are wiped once hashed.
        std::memset(buf, 0, sizeof buf);
        Builder resp(SSH1_CMSG_AUTH_RSA_RESPONSE);
        resp.raw(digest, sizeof digest);
        send(resp);
        m_step = Step::KeyResponseReply;
        return;
    }
    // The answer to the response built from the key file.
    case Step::KeyResponseReply:
        if (p.type == SSH1_SMSG_SUCCESS) {
            auth_done();
        } else if (p.type == SSH1_SMSG_FAILURE) {
            if (m_flags & FLAG_VERBOSE)
                m_host.login_output("Failed to authenticate with our public key.\r\n");
            next_auth();
        } else {
            fail("Bizarre response to RSA authentication response");
        }
        return;
    // TIS and CryptoCard share this code. Any packet but the expected challenge counts as refusal,
    // and the refused flag keeps next_auth from offering that method again.
    case Step::TisReply:
    case Step::CcardReply: {
        const bool tis = m_step == Step::TisReply;
        const int want = tis ? SSH1_SMSG_AUTH_TIS_CHALLENGE : SSH1_SMSG_AUTH_CCARD_CHALLENGE;
        if (p.type != want) {
            m_host.log_event(tis ? "TIS authentication declined" : "CryptoCard authentication declined");
            if (m_flags & FLAG_INTERACTIVE)
                m_host.login_output(tis ? "TIS authentication refused.\r\n"
                                        : "CryptoCard authentication refused.\r\n");
            (tis ? m_tisRefused : m_ccardRefused) = true;
            next_auth();
            return;
        }
        m_host.log_event(tis ? "Received TIS challenge" : "Received CryptoCard challenge");
        Cursor c{p.data.data(), p.data.size()};
        // The server's prompt is capped at 199 bytes.
        std::string prompt = c.str(199);
        // A prompt without a line break gets a "Response: " line of its own.
        if (prompt.find('\n') == std::string::npos) prompt += "\r\nResponse: ";
        std::string answer;
        // With no answer the server is told why, then the connection fails.
        if (!m_host.get_line(prompt, answer, kMaxAnswer, true)) {
            Builder d(SSH1_MSG_DISCONNECT);
            d.str("No more passwords available to try");
            send(d);
            fail("Unable to authenticate");
        }
        // send_secret sets the step to SecretReply.
        send_secret(tis ? SSH1_CMSG_AUTH_TIS_RESPONSE : SSH1_CMSG_AUTH_CCARD_RESPONSE, answer);
        WipeString(answer);
        return;
    }
    // The answer to a password, TIS or CryptoCard response.
    case Step::SecretReply:
        if (p.type == SSH1_SMSG_FAILURE) {
            if (m_flags & FLAG_VERBOSE) m_host.login_output("Access denied\r\n");
            m_host.log_event("Authentication refused");
            next_auth();
        } else if (p.type == SSH1_SMSG_SUCCESS) {
            auth_done();
        } else {
            fail("Strange packet received, type " + std::to_string(p.type));
        }
        return;
    // Once the shell runs (state 3) packets go to main_loop; before that they are replies to the
    // setup requests.
    case Step::Session:
        if (m_state == 3)
            main_loop(p);
        else
            session_step(&p);
        return;
    }
}

// The packet holds an 8-byte cookie, the server key, the host key and three 32-bit words: protocol
// flags, cipher mask and authentication mask.
void Ssh1Protocol::on_public_key(Packet& p)
{
    if (p.type != SSH1_SMSG_PUBLIC_KEY) fail("Public key packet not received");
    m_host.log_event("Received public keys");
    const std::uint8_t* d = p.data.data();
    const int size = static_cast<int>(p.data.size());
    if (size < 8) fail("Public key packet is malformed");
    std::memcpy(m_cookie.data(), d, 8);
    int pos = 8;
    const std::uint8_t* serverModulus = nullptr;
    const std::uint8_t* hostModulus = nullptr;
    // Returns the bytes used or a negative value, and points serverModulus into the packet so the
    // session identifier can hash it.
    const int n1 = rsa1_read_public_key(d + pos, size - pos, &m_serverKey, &serverModulus, 0);
    if (n1 < 0) fail("Public key packet is malformed");
    pos += n1;
    const int n2 = rsa1_read_public_key(d + pos, size - pos, &m_hostKey, &hostModulus, 0);
    if (n2 < 0) fail("Public key packet is malformed");
    pos += n2;
    // The three flag words need 12 bytes.
    if (size - pos < 12) fail("Public key packet is malformed");
    m_serverFlags = GetU32(d + pos);
    m_cipherMask = GetU32(d + pos + 4);
    m_authMask = GetU32(d + pos + 8);

    // The fingerprint is needed both for the log and for host key verification.
    char fingerprint[512];
    rsa1_fingerprint(fingerprint, sizeof fingerprint, m_hostKey);
    m_host.log_event("Host key fingerprint is:");
    m_host.log_event(std::string("      ") + fingerprint);

    // Session identifier: MD5 of the host modulus, the server modulus (their
    // value bytes) and the cookie.
    Md5State md5;
    md5_init(md5);
    md5_update(md5, hostModulus, static_cast<std::size_t>(m_hostKey.bytes));
    md5_update(md5, serverModulus, static_cast<std::size_t>(m_serverKey.bytes));
    md5_update(md5, m_cookie.data(), m_cookie.size());
    md5_final(m_sessionId.data(), md5);
    // 32 random bytes: the key for the chosen cipher.
    SecretBytes sessionKey(32);
    for (std::size_t i = 0; i < sessionKey.size(); ++i)
        sessionKey[i] = static_cast<std::uint8_t>(random_pool_byte());

    // A rejected host key closes the connection without throwing; with m_state at 4, feed stops.
    if (!m_host.verify_host_key(m_cfg.host, m_cfg.port, "rsa", rsa1_key_text(m_hostKey), fingerprint)) {
        close();
        return;
    }

    // The session key goes out encrypted with the smaller key first, then the
    // larger (the host key first when both have the same size).
    const bool serverFirst = m_serverKey.bytes < m_hostKey.bytes;
    const RsaKey& first = serverFirst ? m_serverKey : m_hostKey;
    const RsaKey& second = serverFirst ? m_hostKey : m_serverKey;
    // The buffer takes the larger key's size, since the second encryption needs that many bytes.
    SecretBytes enc(static_cast<std::size_t>(std::max(first.bytes, second.bytes)));
    if (enc.size() < 32) fail("Server's keys are too short for the session key");
    // Only the first 16 bytes are XORed with the 16-byte session identifier; bytes 16 to 31 go out
    // unchanged.
    for (int i = 0; i < 32; ++i)
        enc[static_cast<std::size_t>(i)] =
            sessionKey[static_cast<std::size_t>(i)] ^ (i < 16 ? m_sessionId[static_cast<std::size_t>(i)] : 0);
    // The first key encrypts the 32 bytes, and the second encrypts the first key's full-size
    // result.
    if (!rsa1_encrypt(enc.data(), 32, first) || !rsa1_encrypt(enc.data(), first.bytes, second))
        fail("Server's keys are too short for the session key");
    m_host.log_event("Encrypted session key");

    bool warn = false;
    const char* name = nullptr;
    const Ssh1Cipher* cipher = nullptr;
    int chosen = 0;
    // Ciphers are tried in configured order; the first one the server's mask allows wins. A
    // warning marker before it sets warn, so the user must confirm a cipher ranked below the
    // marker; unknown entries are skipped.
    for (int choice : m_cfg.ssh_cipherlist) {
        int number = 0;
        switch (choice) {
        case CIPHER_WARN:
            warn = true;
            continue;
        case CIPHER_AES:
            m_host.log_event("AES not supported in SSH1, skipping");
            continue;
        case CIPHER_3DES:
            number = SSH1_CIPHER_3DES, name = "3DES", cipher = &ssh1_cipher_3des;
            break;
        case CIPHER_BLOWFISH:
            number = SSH1_CIPHER_BLOWFISH, name = "Blowfish", cipher = &ssh1_cipher_blowfish;
            break;
        case CIPHER_DES:
            number = SSH1_CIPHER_DES, name = "single-DES", cipher = &ssh1_cipher_des;
            break;
        default:
            continue;
        }
        // Bit n of the server's mask means cipher number n is supported.
        if (m_cipherMask & (1u << number)) {
            chosen = number;
            break;
        }
    }
    // With no match the failure names the case where the server lacks 3DES.
    if (!chosen) {
        if (!(m_cipherMask & (1u << SSH1_CIPHER_3DES)))
            fail("Server violates SSH 1 protocol by not supporting 3DES encryption");
        fail("No supported ciphers found");
    }
    // confirm_cipher is asked only for a cipher listed after the warning marker.
    if (warn) m_host.confirm_cipher(name, 0);
    logf("Using %s encryption", name);

    // SESSION_KEY carries the cipher number, the cookie, the key size in bits as 16 bits, the
    // encrypted key and the protocol flags word 1. For example, 128 bytes give 1024 bits, sent as
    // 0x04 0x00.
    Builder key(SSH1_CMSG_SESSION_KEY);
    key.byte(static_cast<std::uint8_t>(chosen)).raw(m_cookie.data(), 8);
    const int bits = static_cast<int>(enc.size()) * 8;
    key.byte(static_cast<std::uint8_t>(bits >> 8)).byte(static_cast<std::uint8_t>(bits));
    key.raw(enc.data(), enc.size()).u32(1);
    send(key);
    m_host.log_event("Trying to enable encryption...");

    // The cipher is installed only after SESSION_KEY is sealed, so that packet goes out in the
    // clear and everything later is encrypted in both directions.
    m_cipherType = chosen;
    m_cipher = cipher;
    m_cipherCtx = cipher->new_context();
    cipher->set_session_key(m_cipherCtx, sessionKey.data());
    logf("Initialised %s encryption", cipher->display_name);
    m_detector = std::make_unique<CrcAttackDetector>();
    m_host.log_event("Installing CRC compensation attack detector");
    m_state = 1;
    m_step = Step::EncryptionOk;
}

// The configured name is used if there is one; otherwise the user is asked, and an empty answer
// closes the connection.
void Ssh1Protocol::ask_user_name()
{
    m_user = m_cfg.username;
    if (m_user.empty()) {
        std::string answer;
        if (!m_host.get_line("login as: ", answer, kMaxAnswer, false) || answer.empty()) {
            m_host.log_event("No username provided. Abandoning session.");
            close();
            return;
        }
        m_user = answer;
    }
    Builder user(SSH1_CMSG_USER);
    user.str(m_user);
    send(user);
    const std::string text = "Sent username \"" + m_user + "\"";
    m_host.log_event(text);
    // The sent name is shown only to an interactive user, and not when both the stderr and verbose
    // flags are set.
    if ((m_flags & FLAG_INTERACTIVE) && !((m_flags & FLAG_STDERR) && (m_flags & FLAG_VERBOSE)))
        m_host.login_output(text + "\r\n");

    // For servers with this bug, the agent and the key file count as tried, so only TIS,
    // CryptoCard and password remain.
    if (m_bugs & BUG_CHOKES_ON_RSA) m_triedAgent = m_triedKeyFile = true;
    if (!m_cfg.keyfile.empty()) {
        const char* error = nullptr;
        // The configured key's public blob lets try_agent_key notice when an agent key is the same
        // key; a failed load leaves the blob empty so nothing matches.
        if (!ssh1_load_public_blob(m_cfg.keyfile.c_str(), m_keyBlob, &error)) m_keyBlob.clear();
    }
    m_step = Step::UserReply;
}

// Sends the RSA request for the next agent key; false when none is left.
bool Ssh1Protocol::try_agent_key()
{
    // m_agentAnswer holds the agent's list; m_agentCursor walks its entries, each a public key
    // followed by a comment string.
    while (m_agentIndex < m_agentKeys) {
        const int index = m_agentIndex++;
        const std::uint8_t* start = m_agentAnswer.data() + m_agentCursor;
        const int available = static_cast<int>(m_agentAnswer.size() - m_agentCursor);
        rsa_free_key_parts(m_agentKey);
        const int n = rsa1_read_public_key(start, available, &m_agentKey, nullptr, 0);
        // A malformed entry ends the list.
        if (n < 0) break;
        Cursor c{start + n, static_cast<std::size_t>(available - n)};
        m_agentComment = c.str(1024);
        if (c.bad) break;
        // Moves past the key, the 4-byte comment length and the comment.
        m_agentCursor += static_cast<std::size_t>(n) + 4 + static_cast<std::size_t>(GetU32(start + n));
        logf("Trying Korvit Agent key #%d", index);
        // A match means the key file would offer the same key, so next_auth skips it.
        if (!m_keyBlob.empty() && std::equal(start, start + n, m_keyBlob.begin(), m_keyBlob.end())) {
            m_host.log_event("This key matches configured key file");
            m_triedKeyFile = true;
        }
        Builder req(SSH1_CMSG_AUTH_RSA);
        req.mpint(m_agentKey.modulus);
        send(req);
        m_step = Step::AgentKeyReply;
        return true;
    }
    // With the list used up, later calls return false at once.
    m_agentKeys = 0;
    return false;
}

void Ssh1Protocol::next_auth()
{
    // Tries the agent, the key file, TIS, CryptoCard and the password in that order. Each sends
    // one request and returns; continue runs only after a wrong passphrase, which retries the key
    // file.
    for (;;) {
        if (!m_triedAgent && m_host.agent_available()) {
            m_triedAgent = true;
            m_host.log_event("Korvit Agent is running. Requesting keys.");
            // A message of length 1 and type 1. The reply must carry type 2 at offset 4 and a key
            // count at offsets 5 to 8, with entries from offset 9.
            m_agentAnswer = m_host.agent_query({0, 0, 0, 1, 1});
            if (m_agentAnswer.size() >= 9 && m_agentAnswer[4] == 2) {
                m_agentKeys =
                    static_cast<int>(std::min<std::uint32_t>(GetU32(m_agentAnswer.data() + 5), 1024));
                m_agentIndex = 0;
                m_agentCursor = 9;
                logf("Korvit Agent has %d SSH1 keys", m_agentKeys);
                if (try_agent_key()) return;
            }
        }
        if (!m_cfg.keyfile.empty() && !m_triedKeyFile) {
            m_triedKeyFile = true;
            const char* file = m_cfg.keyfile.c_str();
            if (m_flags & FLAG_VERBOSE) m_host.login_output("Trying public key authentication.\r\n");
            logf("Trying public key \"%s\"", file);
            const KeyFileType type = detect_key_file_type(file);
            if (type != KEYFILE_SSH1) {
                char text[200];
                std::snprintf(text, sizeof text, "Key is of wrong type (%s)", key_file_type_name(type));
                m_host.log_event(text);
                m_host.login_output(std::string(text) + "\r\n");
            } else {
                std::string comment;
                std::string passphrase;
                const bool encrypted = ssh1_key_is_encrypted(file, &comment) == 1;
                if (encrypted) {
                    char prompt[200];
                    std::snprintf(prompt, sizeof prompt, "Passphrase for key \"%.100s\": ", comment.c_str());
                    if (!m_host.get_line(prompt, passphrase, kMaxAnswer, true)) {
                        Builder d(SSH1_MSG_DISCONNECT);
                        d.str("No more passwords available to try");
                        send(d);
                        fail("Unable to authenticate");
                    }
                } else if (m_flags & FLAG_VERBOSE) {
                    m_host.login_output("No passphrase required.\r\n");
                }
                const char* error = nullptr;
                rsa_free_key_parts(m_userKey);
                // A result of 1 means the key loaded and -1 means a wrong passphrase; anything
                // else is reported with its error text.
                const int loaded =
                    ssh1_load_private_key(file, m_userKey, encrypted ? passphrase.c_str() : nullptr, &error);
                WipeString(passphrase);
                if (loaded == 1) {
                    Builder req(SSH1_CMSG_AUTH_RSA);
                    req.mpint(m_userKey.modulus);
                    send(req);
                    m_step = Step::KeyReply;
                    return;
                }
                if (loaded == -1) {
                    m_host.login_output("Wrong passphrase.\r\n");
                    // The agent is already marked tried, so the loop goes straight back to the key
                    // file and asks again.
                    m_triedKeyFile = false;
                    continue;
                }
                m_host.login_output(std::string("Couldn't load private key from ") + file + " (" +
                                    (error ? error : "unknown error") + ").\r\n");
            }
        }
        // TIS is offered only when the configuration allows it, the server's mask has the bit, and
        // the server has not refused it before.
        if (m_cfg.try_tis_auth && (m_authMask & (1u << SSH1_AUTH_TIS)) && !m_tisRefused) {
            m_host.log_event("Requested TIS authentication");
            send(Builder(SSH1_CMSG_AUTH_TIS));
            m_step = Step::TisReply;
            return;
        }
        // CryptoCard is gated by the same configuration switch as TIS.
        if (m_cfg.try_tis_auth && (m_authMask & (1u << SSH1_AUTH_CCARD)) && !m_ccardRefused) {
            m_host.log_event("Requested CryptoCard authentication");
            send(Builder(SSH1_CMSG_AUTH_CCARD));
            m_step = Step::CcardReply;
            return;
        }
        char prompt[200];
        // User and host are each capped at 90 characters to fit the prompt buffer.
        std::snprintf(prompt, sizeof prompt, "%.90s@%.90s's password: ", m_user.c_str(), m_cfg.host.c_str());
        std::string password;
        if (!m_host.get_line(prompt, password, kMaxAnswer, true)) {
            Builder d(SSH1_MSG_DISCONNECT);
            d.str("No more passwords available to try");
            send(d);
            fail("Unable to authenticate");
        }
        send_secret(SSH1_CMSG_AUTH_PASSWORD, password);
        WipeString(password);
        return;
    }
}

// A password goes one of three ways: with camouflage packets, padded to 64 bytes, or plain,
// depending on the server's bug flags. TIS and CryptoCard answers are always sent plain.
void Ssh1Protocol::send_secret(int type, const std::string& secret)
{
    if (type == SSH1_CMSG_AUTH_PASSWORD && !(m_bugs & BUG_CHOKES_ON_SSH1_IGNORE)) {
        // Camouflage against traffic analysis: the password hides among
        // ignore messages of every string length in its group of lengths, so
        // the packet sizes do not tell its length.
        const std::size_t L = secret.size();
        // Lengths are grouped as 0 to 15, then in eights. For example, a password of 5 gives 16
        // packets with strings of 0 to 15 bytes, and a password of 20 gives 8 packets with strings
        // of 16 to 23.
        const std::size_t low = L < 16 ? 0 : (L & ~std::size_t(7));
        const std::size_t high = L < 16 ? 15 : low + 7;
        std::vector<std::uint8_t> all;
        for (std::size_t n = low; n <= high; ++n) {
            std::vector<std::uint8_t> sealed;
            if (n == L) {
                Builder b(type);
                b.str(secret, true);
                sealed = seal(b);
            } else {
                std::string noise(n, '\0');
                for (char& c : noise) {
                    int r;
                    do
                        r = random_pool_byte();
                    while (r == 0);
                    c = static_cast<char>(r);
                }
                Builder b(SSH1_MSG_IGNORE);
                b.str(noise);
                sealed = seal(b);
            }
            all.insert(all.end(), sealed.begin(), sealed.end());
        }
        // All the sealed packets go to the host in one call.
        m_host.send_bytes(all);
        m_host.log_event("Sending password with camouflage packets");
    } else if (type == SSH1_CMSG_AUTH_PASSWORD && !(m_bugs & BUG_NEEDS_SSH1_PLAIN_PASSWORD)) {
        // A server that chokes on ignore messages still gets a fixed length
        // for short passwords: the password, its NUL, random filler.
        std::string padded = secret;
        // For example, a 10-character password becomes those 10 bytes, a NUL and 53 random bytes;
        // passwords of 64 or more go unchanged.
        if (padded.size() < 64) {
            padded += '\0';
            while (padded.size() < 64)
                padded += static_cast<char>(random_pool_byte());
        }
        Builder b(type);
        b.str(padded, true);
        send(b);
        WipeString(padded);
        m_host.log_event("Sending length-padded password");
    } else {
        Builder b(type);
        b.str(secret, true);
        send(b);
        if (type == SSH1_CMSG_AUTH_PASSWORD) m_host.log_event("Sending unpadded password");
    }
    m_host.log_event("Sent password");
    // Every path awaits the answer in SecretReply.
    m_step = Step::SecretReply;
}

// With no reply pending, session_step sends the first setup request.
void Ssh1Protocol::auth_done()
{
    m_host.log_event("Authentication successful");
    m_state = 2;
    m_step = Step::Session;
    m_stage = Stage::Agent;
    session_step(nullptr);
}

// --- Session -------------------------------------------------------------------

namespace {

// Holds the connection's lock, when it has one, for a call from a forwarded
// socket.
class Ssh1ConnectionLock
{
public:
    // A null mutex means no locking. The mutex is recursive, so the thread that already holds the
    // connection lock can take it again.
    explicit Ssh1ConnectionLock(std::recursive_mutex* m) : m_mutex(m)
    {
        if (m_mutex) m_mutex->lock();
    }
    ~Ssh1ConnectionLock()
    {
        if (m_mutex) m_mutex->unlock();
    }
    Ssh1ConnectionLock(const Ssh1ConnectionLock&) = delete;
    Ssh1ConnectionLock& operator=(const Ssh1ConnectionLock&) = delete;

private:
    std::recursive_mutex* m_mutex;
};

} // namespace

// Each stage sends at most one request and returns to await its reply; stages whose feature is off
// are skipped in the loop below. The Forwarding stage stays put on each reply, because
// forward_next resumes from m_fwdIndex.
void Ssh1Protocol::session_step(Packet* reply)
{
    // A reply to the request of the current stage, then the next request.
    if (reply) {
        const bool ok = reply->type == SSH1_SMSG_SUCCESS;
        // Any other packet type during setup is fatal.
        if (!ok && reply->type != SSH1_SMSG_FAILURE) fail("Protocol confusion");
        switch (m_stage) {
        case Stage::Agent:
            m_host.log_event(ok ? "Agent forwarding enabled" : "Agent forwarding refused");
            // main_loop accepts agent channel opens only when this is set.
            m_agentFwdOn = ok;
            m_stage = Stage::X11;
            break;
        case Stage::X11:
            m_host.log_event(ok ? "X11 forwarding enabled" : "X11 forwarding refused");
            // x11_open refuses connections unless this is set.
            m_x11On = ok;
            m_stage = Stage::Forwarding;
            m_fwdIndex = 0;
            break;
        case Stage::Forwarding:
            if (ok)
                m_host.log_event("Remote port forwarding enabled");
            else
                m_host.login_output("Server refused port forwarding\r\n");
            break;
        case Stage::Pty:
            if (ok) {
                m_host.log_event("Allocated pty");
            } else {
                m_host.login_output("Server refused to allocate pty\r\n");
                m_noPty = true;
            }
            m_stage = Stage::Compression;
            break;
        case Stage::Compression:
            if (ok) {
                m_host.log_event("Started compression");
                // The SUCCESS reply itself arrived uncompressed; from now on seal compresses and
                // packet_complete decompresses.
                m_compressor = std::make_unique<ZlibCompressor>();
                m_decompressor = std::make_unique<ZlibDecompressor>();
                m_compressing = true;
                m_host.log_event("Initialised zlib (RFC1950) compression");
                m_host.log_event("Initialised zlib (RFC1950) decompression");
            } else {
                m_host.login_output("Server refused to compress\r\n");
            }
            m_stage = Stage::Command;
            break;
        case Stage::Command:
            break;
        }
    }
    for (;;) {
        switch (m_stage) {
        case Stage::Agent:
            if (m_cfg.agentfwd && m_host.agent_available()) {
                m_host.log_event("Requesting agent forwarding");
                send(Builder(SSH1_CMSG_AGENT_REQUEST_FORWARDING));
                return;
            }
            m_stage = Stage::X11;
            continue;
        case Stage::X11:
            if (x11_request()) return;
            m_stage = Stage::Forwarding;
            m_fwdIndex = 0;
            continue;
        case Stage::Forwarding:
            if (forward_next()) return;
            m_stage = Stage::Pty;
            continue;
        case Stage::Pty:
            if (!m_cfg.nopty) {
                Builder pty(SSH1_CMSG_REQUEST_PTY);
                pty.str(m_cfg.termtype)
                    .u32(static_cast<std::uint32_t>(m_height))
                    .u32(static_cast<std::uint32_t>(m_width));
                pty.u32(0).u32(0).byte(0); // no pixel sizes; end of terminal modes
                send(pty);
                return;
            }
            m_noPty = true;
            m_stage = Stage::Compression;
            continue;
        case Stage::Compression:
            if (m_cfg.compression) {
                Builder z(SSH1_CMSG_REQUEST_COMPRESSION);
                // The compression level sent to the server.
                z.u32(6);
                send(z);
                return;
            }
            m_stage = Stage::Command;
            continue;
        case Stage::Command:
            break;
        }
        break;
    }
    // Sending the command or shell ends setup; no reply is awaited.
    if (!m_cfg.remote_cmd.empty()) {
        Builder cmd(SSH1_CMSG_EXEC_CMD);
        cmd.str(m_cfg.remote_cmd);
        send(cmd);
    } else {
        send(Builder(SSH1_CMSG_EXEC_SHELL));
    }
    m_host.log_event("Started session");
    m_state = 3;
    // A resize or EOF that arrived before the session started is sent now.
    if (m_sizeNeeded) resize(m_width, m_height);
    if (m_eofNeeded) send_special(SPECIAL_EOF);
    m_sendOk = true;
}

// Sets up the configured forwardings from the current entry on: local and
// dynamic ones at once, a remote one with its request (true: its answer is
// awaited). False when no entry is left.
bool Ssh1Protocol::forward_next()
{
    // The index moves on before parsing, so an entry that returns true is not met again.
    while (m_fwdIndex < m_cfg.portfwd.size()) {
        FwdEntry e;
        const FwdEntryStatus status = fwd_parse_entry(m_cfg.portfwd[m_fwdIndex++], e);
        if (status == FwdEntryStatus::end) break;
        if (status == FwdEntryStatus::skip) continue;
        if (status == FwdEntryStatus::bad_source_port) {
            logf("Service lookup failed for source port \"%s\"", e.source_port.c_str());
            continue;
        }
        if (status == FwdEntryStatus::bad_dest_port) {
            logf("Service lookup failed for destination port \"%s\"", e.dest_port.c_str());
            continue;
        }
        const char kind = e.kind;
        const std::string& saddr = e.source_address;
        const std::string& sport = e.source_port;
        const std::string& dhost = e.dest_host;
        const std::string& dport = e.dest_port;
        const int sportNum = e.source_port_number;
        const int dportNum = e.dest_port_number;
        const std::string destText = dhost + ":" + fwd_port_text(dport, dportNum);
        if (kind == 'L' || kind == 'D') {
            const std::string sourceText = (saddr.empty() ? "" : saddr + ":") + fwd_port_text(sport, sportNum);
            PortFwd* listener = nullptr;
            // A port that cannot be listened on is not reported.
            if (!fwd_listen(&listener, kind == 'L' ? dhost.c_str() : nullptr, dportNum,
                            saddr.empty() ? nullptr : saddr.c_str(), sportNum, this,
                            m_cfg.lport_acceptall != 0))
                m_listeners.push_back(listener);
            if (kind == 'L')
                m_host.log_event("Local port " + sourceText + " forwarding to " + destText);
            else
                m_host.log_event("Local port " + sourceText + " doing SOCKS dynamic forwarding");
            continue;
        }
        // SSH-1's request has no listening address: the server chooses.
        if (!saddr.empty())
            logf("SSH1 cannot handle source address spec \"%s:%d\"; ignoring", saddr.c_str(), sportNum);
        // m_remoteFwds records each requested destination; port_open accepts only those, and a
        // duplicate is not requested twice.
        if (!m_remoteFwds.insert({dhost, dportNum}).second) {
            logf("Duplicate remote port forwarding to %s:%d", dhost.c_str(), dportNum);
            continue;
        }
        m_host.log_event("Requesting remote port " + fwd_port_text(sport, sportNum) + " forward to " + destText);
        Builder req(SSH1_CMSG_PORT_FORWARD_REQUEST);
        // The request carries the server-side port, then the destination host and port.
        req.u32(static_cast<std::uint32_t>(sportNum)).str(dhost).u32(static_cast<std::uint32_t>(dportNum));
        send(req);
        return true;
    }
    return false;
}

void Ssh1Protocol::main_loop(Packet& p)
{
    Cursor c{p.data.data(), p.data.size()};
    switch (p.type) {
    // Stray SUCCESS and FAILURE replies are ignored once the session runs.
    case SSH1_SMSG_SUCCESS:
    case SSH1_SMSG_FAILURE:
        return;
    case SSH1_SMSG_STDOUT_DATA:
    case SSH1_SMSG_STDERR_DATA: {
        // The 4-byte length was checked in packet_complete, so the data follows it directly.
        // Reading stops once the front end holds more than kMaxBacklog, until backlog_eased.
        const int backlog =
            m_host.receive(p.type == SSH1_SMSG_STDERR_DATA, std::span<const std::uint8_t>(p.data).subspan(4));
        if (backlog > kMaxBacklog && !m_throttled) {
            m_throttled = true;
            m_host.throttle(true);
        }
        return;
    }
    // The exit status is confirmed and the connection closed.
    case SSH1_SMSG_EXIT_STATUS: {
        m_exitCode = static_cast<int>(c.u32());
        logf("Server sent command exit status %d", m_exitCode);
        send(Builder(SSH1_CMSG_EXIT_CONFIRMATION));
        close();
        return;
    }
    case SSH1_MSG_CHANNEL_OPEN_CONFIRMATION:
    case SSH1_MSG_CHANNEL_OPEN_FAILURE:
    case SSH1_MSG_CHANNEL_DATA:
    case SSH1_MSG_CHANNEL_CLOSE:
    case SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION:
        channel_message(p);
        return;
    case SSH1_SMSG_X11_OPEN: {
        const std::uint32_t remote = c.u32();
        m_host.log_event("Received X11 connect request");
        x11_open(remote);
        return;
    }
    case SSH1_MSG_PORT_OPEN: {
        const std::uint32_t remote = c.u32();
        // The host is capped at 255 characters; port_open matches it against m_remoteFwds.
        const std::string host = c.str(255);
        const int port = static_cast<int>(c.u32());
        port_open(remote, host, port);
        return;
    }
    case SSH1_SMSG_AGENT_OPEN: {
        const std::uint32_t remote = c.u32();
        // Agent channels are opened only when agent forwarding was accepted.
        if (m_agentFwdOn) {
            open_confirmed(remote, CHAN_AGENT);
        } else {
            Builder f(SSH1_MSG_CHANNEL_OPEN_FAILURE);
            f.u32(remote);
            send(f);
        }
        return;
    }
    default:
        // Any other type is fatal during the session.
        fail("Strange packet received: type " + std::to_string(p.type));
    }
}

// A channel the server opened is added and confirmed.
void Ssh1Protocol::open_confirmed(std::uint32_t remote, int type)
{
    // The confirmation carries the server's channel number, then ours.
    auto ch = std::make_unique<Channel>();
    ch->c.local_id = new_local_id();
    ch->c.remote_id = static_cast<int>(remote);
    ch->c.type = type;
    Builder ok(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
    ok.u32(remote).u32(ch->c.local_id);
    m_channels[ch->c.local_id] = std::move(ch);
    send(ok);
}

void Ssh1Protocol::port_open(std::uint32_t remote, const std::string& host, int port)
{
    // Only destinations that forward_next requested are accepted.
    if (m_remoteFwds.count({host, port}) == 0) {
        logf("Rejected remote port open request for %s:%d", host.c_str(), port);
        Builder f(SSH1_MSG_CHANNEL_OPEN_FAILURE);
        f.u32(remote);
        send(f);
        return;
    }
    logf("Received remote port open request for %s:%d", host.c_str(), port);
    auto ch = std::make_unique<Channel>();
    PortFwd* pf = nullptr;
    // fwd_connect returns error text on failure; the channel is not added then.
    if (const char* error = fwd_connect(&pf, host, port, &ch->c, this)) {
        logf("Port open failed: %s", error);
        Builder f(SSH1_MSG_CHANNEL_OPEN_FAILURE);
        f.u32(remote);
        send(f);
        return;
    }
    ch->c.local_id = new_local_id();
    ch->c.remote_id = static_cast<int>(remote);
    ch->c.type = CHAN_SOCKDATA;
    ch->c.pfd = pf;
    Builder ok(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
    ok.u32(remote).u32(ch->c.local_id);
    m_channels[ch->c.local_id] = std::move(ch);
    send(ok);
    m_host.log_event("Forwarded port opened successfully");
}

// The first word of every channel message is our local channel number.
void Ssh1Protocol::channel_message(Packet& p)
{
    Cursor c{p.data.data(), p.data.size()};
    const std::uint32_t id = c.u32();
    switch (p.type) {
    case SSH1_MSG_CHANNEL_OPEN_CONFIRMATION: {
        const std::uint32_t remote = c.u32();
        Channel* ch = find_channel(id);
        // Confirmations count only for channels opened by request_forwarded_connection that are
        // still waiting; others are ignored.
        if (!ch || ch->c.type != CHAN_SOCKDATA_DORMANT) return;
        ch->c.remote_id = static_cast<int>(remote);
        ch->c.type = CHAN_SOCKDATA;
        if (ch->c.closing) {
            // Its socket ended while the server was still opening it.
            Builder close(SSH1_MSG_CHANNEL_CLOSE);
            close.u32(remote);
            send(close);
            // Bit 1 records that we sent CLOSE.
            ch->closes |= 1;
        } else if (ch->c.pfd) {
            fwd_confirm(ch->c.pfd);
        }
        return;
    }
    case SSH1_MSG_CHANNEL_OPEN_FAILURE: {
        Channel* ch = find_channel(id);
        // A refused open drops the waiting channel and its local socket.
        if (!ch || ch->c.type != CHAN_SOCKDATA_DORMANT) return;
        m_host.log_event("Forwarded connection refused by server");
        remove_channel(id);
        return;
    }
    case SSH1_MSG_CHANNEL_DATA: {
        const std::uint32_t n = c.u32();
        // A data length past the packet's end makes the packet be ignored.
        if (c.bad || n > c.left) return;
        channel_data(id, std::span<const std::uint8_t>(c.p, n));
        return;
    }
    default:
        // CLOSE and CLOSE_CONFIRMATION.
        channel_closed(p.type, id);
        return;
    }
}

void Ssh1Protocol::channel_data(std::uint32_t id, std::span<const std::uint8_t> data)
{
    Channel* ch = find_channel(id);
    // Data for a closing or unknown channel is dropped.
    if (!ch || ch->c.closing) return;
    int buffered = 0;
    switch (ch->c.type) {
    case CHAN_X11:
        buffered = x11_send(ch, data);
        break;
    case CHAN_SOCKDATA:
        if (ch->c.pfd) buffered = fwd_send(ch->c.pfd, data);
        break;
    case CHAN_AGENT: {
        // Agent requests arrive as a byte stream: each message is its
        // 4-byte length and that many bytes.
        std::vector<std::uint8_t>& m = ch->c.agent_message;
        while (!data.empty()) {
            // The first four bytes give the message length, and then that many more are gathered.
            // For example, a header of 10 means 14 bytes; from a 20-byte chunk, 10 complete the
            // message and the other 6 start the next one.
            std::size_t want = 4;
            if (m.size() >= 4) want = 4 + std::size_t(GetU32(m.data()));
            // A message announcing more than AGENT_MAX_REPLY closes the channel.
            if (want > AGENT_MAX_REPLY) {
                channel_close(&ch->c);
                return;
            }
            const std::size_t take = std::min(data.size(), want - m.size());
            m.insert(m.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
            data = data.subspan(take);
            if (m.size() >= 4 && m.size() == 4 + std::size_t(GetU32(m.data()))) {
                std::vector<std::uint8_t> reply = m_host.agent_query(m);
                // Without an agent reply, a one-byte failure message is sent back.
                if (reply.empty()) reply = {0, 0, 0, 1, AGENT_FAILURE};
                m.clear();
                Builder b(SSH1_MSG_CHANNEL_DATA);
                b.u32(static_cast<std::uint32_t>(ch->c.remote_id));
                b.str(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
                send(b);
            }
        }
        return;
    }
    default:
        return;
    }
    // Each channel throttles the connection at most once, until channel_unthrottle or
    // remove_channel releases it.
    if (buffered > kMaxBacklog && !ch->throttling) {
        ch->throttling = true;
        m_host.throttle(true);
    }
}

// closes collects bits: 1 when we sent CLOSE, 2 when we sent CLOSE_CONFIRMATION, 4 when we
// received CLOSE, 8 when we received CLOSE_CONFIRMATION. At 15 the channel is removed. A message
// for an unknown channel, or one whose open is still pending, is fatal.
void Ssh1Protocol::channel_closed(int type, std::uint32_t id)
{
    const bool close = type == SSH1_MSG_CHANNEL_CLOSE;
    Channel* ch = find_channel(id);
    if (!ch || ch->c.remote_id < 0) {
        char text[120];
        std::snprintf(text, sizeof text, "Received CHANNEL_CLOSE%s for %s channel %d\n",
                      close ? "" : "_CONFIRMATION", ch ? "half-open" : "nonexistent", static_cast<int>(id));
        fail(text);
    }
    if (ch->closes == 0 && !ch->c.closing) {
        // The server ends the connection first: its local end goes now.
        if (ch->c.type == CHAN_X11) {
            m_host.log_event("Forwarded X11 connection terminated");
            // The client's last requests still reach the X server.
            if (X11Conn* xc = std::exchange(ch->c.x11, nullptr)) xfwd_close_when_sent(xc);
        } else if (ch->c.type == CHAN_SOCKDATA) {
            m_host.log_event("Forwarded port closed");
            // What the server sent before its close still reaches the local peer.
            if (PortFwd* pf = std::exchange(ch->c.pfd, nullptr)) fwd_close_when_sent(pf);
        }
    }
    ch->closes |= close ? 4 : 8;
    // The received type is answered with the same type if we have not sent it yet. For example, a
    // server CLOSE gives 4, our CLOSE makes 5, their CONFIRMATION makes 13, and ours makes 15.
    const int sentBit = close ? 1 : 2;
    if (!(ch->closes & sentBit)) {
        Builder b(type);
        b.u32(static_cast<std::uint32_t>(ch->c.remote_id));
        send(b);
        ch->closes |= sentBit;
        ch->c.closing = true;
    }
    if (ch->closes == 15) remove_channel(id);
}

void Ssh1Protocol::send_data(std::span<const std::uint8_t> data)
{
    // Data is sent only while the session runs and setup has finished.
    if (m_state != 3 || !m_sendOk) return;
    while (!data.empty()) {
        // Sent in pieces of at most 512 bytes: for example, 1200 bytes go as 512, 512 and 176.
        const std::size_t n = std::min<std::size_t>(data.size(), 512);
        Builder b(SSH1_CMSG_STDIN_DATA);
        b.str(std::string_view(reinterpret_cast<const char*>(data.data()), n));
        send(b);
        data = data.subspan(n);
    }
}

void Ssh1Protocol::resize(int width, int height)
{
    m_width = width;
    m_height = height;
    // Before the session the size is only stored; session_step sends it later.
    if (m_state != 3) {
        m_sizeNeeded = true;
        return;
    }
    Builder b(SSH1_CMSG_WINDOW_SIZE);
    // Rows, columns and two zero pixel sizes.
    b.u32(static_cast<std::uint32_t>(height)).u32(static_cast<std::uint32_t>(width)).u32(0).u32(0);
    send(b);
}

void Ssh1Protocol::send_special(int code)
{
    if (m_state == 4) return;
    // The keep-alive is an empty ignore packet, sent only during the session and only to servers
    // that can take one.
    if (code == SPECIAL_NOP || code == SPECIAL_PING) {
        if (m_state == 3 && !(m_bugs & BUG_CHOKES_ON_SSH1_IGNORE)) {
            Builder b(SSH1_MSG_IGNORE);
            b.str("");
            send(b);
        }
    } else if (code == SPECIAL_BREAK) {
        m_host.log_event("Unable to send BREAK signal in SSH1");
    } else if (code == SPECIAL_EOF) {
        // EOF before the session is deferred to session_step; codes not listed here do nothing.
        if (m_state == 3)
            send(Builder(SSH1_CMSG_EOF));
        else
            m_eofNeeded = true;
    }
}

void Ssh1Protocol::backlog_eased(int buffered)
{
    // Releases only the connection-wide throttle set in main_loop.
    if (m_throttled && buffered <= kMaxBacklog) {
        m_throttled = false;
        m_host.throttle(false);
    }
}

Ssh1Protocol::Channel* Ssh1Protocol::find_channel(std::uint32_t local_id)
{
    const auto it = m_channels.find(local_id);
    return it == m_channels.end() ? nullptr : it->second.get();
}

std::uint32_t Ssh1Protocol::new_local_id() const
{
    // The smallest free number from 256 up.
    std::uint32_t id = 256;
    // Finds the smallest free id from 256 up, relying on m_channels being ordered by key. For
    // example, with 256, 257 and 259 in use it returns 258.
    for (auto it = m_channels.lower_bound(256); it != m_channels.end() && it->first == id; ++it)
        ++id;
    return id;
}

void Ssh1Protocol::remove_channel(std::uint32_t local_id)
{
    const auto it = m_channels.find(local_id);
    if (it == m_channels.end()) return;
    std::unique_ptr<Channel> ch = std::move(it->second);
    // The entry is erased before its local ends are closed, so find_channel no longer returns it
    // during those calls.
    m_channels.erase(it);
    if (PortFwd* pf = std::exchange(ch->c.pfd, nullptr)) fwd_close(pf);
    x11_drop(ch.get());
    // A channel that held the connection back lets it read again.
    if (ch->throttling) m_host.throttle(false);
}

// --- Forwarded sockets ----------------------------------------------------------

SshChannel* Ssh1Protocol::open_forwarding_channel(PortFwd* connection)
{
    // Returns null unless the session runs. The channel waits dormant, with no server number,
    // until channel_message sees the answer to request_forwarded_connection; m_channels keeps
    // ownership.
    Ssh1ConnectionLock lock(m_host.connection_lock());
    if (m_state != 3) return nullptr;
    auto ch = std::make_unique<Channel>();
    ch->c.local_id = new_local_id();
    ch->c.type = CHAN_SOCKDATA_DORMANT;
    ch->c.pfd = connection;
    SshChannel* raw = &ch->c;
    m_channels[raw->local_id] = std::move(ch);
    return raw;
}

void Ssh1Protocol::request_forwarded_connection(SshChannel* channel, const std::string& host, int port,
                                                const char*)
{
    Ssh1ConnectionLock lock(m_host.connection_lock());
    if (m_state == 4) return;
    logf("Opening forwarded connection to %s:%d", host.c_str(), port);
    Builder b(SSH1_MSG_PORT_OPEN);
    // Carries our local id, which the server's confirmation or failure names.
    b.u32(channel->local_id).str(host).u32(static_cast<std::uint32_t>(port));
    send(b);
}

int Ssh1Protocol::channel_write(SshChannel* channel, std::span<const std::uint8_t> data)
{
    Ssh1ConnectionLock lock(m_host.connection_lock());
    // Data is dropped unless the session runs and the server number is known; the result is always
    // 0.
    if (m_state != 3 || channel->remote_id < 0) return 0;
    Builder b(SSH1_MSG_CHANNEL_DATA);
    b.u32(static_cast<std::uint32_t>(channel->remote_id));
    b.str(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    send(b);
    return 0;
}

void Ssh1Protocol::channel_close(SshChannel* channel)
{
    Ssh1ConnectionLock lock(m_host.connection_lock());
    // The local end is about to be released: forget it in every state.
    channel->pfd = nullptr;
    Channel* ch = find_channel(channel->local_id);
    if (ch) x11_forget(ch);
    if (m_state != 3 || channel->closing) return;
    // A channel still waiting for its open confirmation gets its CLOSE when that confirmation
    // arrives.
    if (channel->remote_id >= 0) {
        Builder b(SSH1_MSG_CHANNEL_CLOSE);
        b.u32(static_cast<std::uint32_t>(channel->remote_id));
        send(b);
        if (ch) ch->closes |= 1;
    }
    channel->closing = true;
    if (channel->type == CHAN_X11)
        m_host.log_event("Forwarded X11 connection terminated");
    else if (channel->type == CHAN_SOCKDATA || channel->type == CHAN_SOCKDATA_DORMANT)
        m_host.log_event("Forwarded port closed");
}

void Ssh1Protocol::channel_unthrottle(SshChannel* channel, std::size_t buffered)
{
    Ssh1ConnectionLock lock(m_host.connection_lock());
    if (m_state != 3) return;
    Channel* ch = find_channel(channel->local_id);
    // Releases this channel's throttle once its local backlog drops below kMaxBacklog.
    if (ch && ch->throttling && buffered < static_cast<std::size_t>(kMaxBacklog)) {
        ch->throttling = false;
        m_host.throttle(false);
    }
}

void Ssh1Protocol::log_event(const std::string& text)
{
    m_host.log_event(text);
}

NetFrontend* Ssh1Protocol::net_frontend()
{
    return m_host.net_frontend();
}

void Ssh1Protocol::fwd_draining(PortFwd* connection, bool started)
{
    Ssh1ConnectionLock lock(m_host.connection_lock());
    // Connections that outlive their channel are tracked so close_channels can close them.
    if (started)
        m_draining.push_back(connection);
    else
        std::erase(m_draining, connection);
}

void Ssh1Protocol::x11_draining(X11Conn* connection, bool started)
{
    Ssh1ConnectionLock lock(m_host.connection_lock());
    if (started)
        m_x11Draining.push_back(connection);
    else
        std::erase(m_x11Draining, connection);
}

void Ssh1Protocol::throttle_channels(bool enable)
{
    // Holds or releases every channel's local socket or X11 connection.
    for (auto& [id, ch] : m_channels) {
        if (ch->c.pfd) fwd_hold_all(ch->c.pfd, enable);
        x11_hold(ch.get(), enable);
    }
}

void Ssh1Protocol::close_channels()
{
    for (PortFwd* listener : m_listeners)
        fwd_close(listener);
    m_listeners.clear();
    // Without the connection nothing services them any more.
    std::vector<PortFwd*> draining;
    // The list is swapped into a local first, so the loop stays valid even if a close call reaches
    // fwd_draining and edits the member.
    draining.swap(m_draining);
    for (PortFwd* pf : draining)
        fwd_close(pf);
    std::vector<X11Conn*> x11Draining;
    x11Draining.swap(m_x11Draining);
    for (X11Conn* xc : x11Draining)
        xfwd_close(xc);
    for (auto& [id, ch] : m_channels) {
        if (PortFwd* pf = std::exchange(ch->c.pfd, nullptr)) fwd_close(pf);
        x11_drop(ch.get());
    }
    m_channels.clear();
}

// --- X11 --------------------------------------------------------------------------

bool Ssh1Protocol::x11_request()
{
    // False when X11 forwarding is off, so session_step moves on without waiting.
    if (!m_cfg.x11_forward) return false;
    m_host.log_event("Requesting X11 forwarding");
    std::string name, data;
    // The proxy's authorisation name and data are generated here and sent to the server; the
    // display's real authorisation is looked up separately.
    m_x11Auth = xfwd_make_auth(name, data, m_cfg.x11_auth);
    xfwd_real_auth(m_x11Auth, m_cfg.x11_display);
    // The client's protocol flags promise the screen number.
    Builder b(SSH1_CMSG_X11_REQUEST_FORWARDING);
    b.str(name).str(data).u32(static_cast<std::uint32_t>(xfwd_screen_number(m_cfg.x11_display)));
    send(b);
    return true;
}

void Ssh1Protocol::x11_open(std::uint32_t remote)
{
    // Refused unless the server accepted X11 forwarding.
    if (!m_x11On) {
        Builder f(SSH1_MSG_CHANNEL_OPEN_FAILURE);
        f.u32(remote);
        send(f);
        m_host.log_event("Rejected X11 connect request");
        return;
    }
    auto ch = std::make_unique<Channel>();
    X11Conn* xc = nullptr;
    // SSH-1 names no originator: the proxy knows no peer address.
    if (xfwd_connect(&xc, m_cfg.x11_display, &ch->c, m_x11Auth, "", -1, this) != nullptr) {
        m_host.log_event("opening X11 forward connection failed");
        Builder f(SSH1_MSG_CHANNEL_OPEN_FAILURE);
        f.u32(remote);
        send(f);
        return;
    }
    m_host.log_event("opening X11 forward connection succeeded");
    ch->c.local_id = new_local_id();
    ch->c.remote_id = static_cast<int>(remote);
    ch->c.type = CHAN_X11;
    ch->c.x11 = xc;
    Builder ok(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
    ok.u32(remote).u32(ch->c.local_id);
    m_channels[ch->c.local_id] = std::move(ch);
    send(ok);
    m_host.log_event("Opened X11 forward channel");
}

int Ssh1Protocol::x11_send(Channel* ch, std::span<const std::uint8_t> data)
{
    // A refused set-up closes the channel and releases the connection.
    return ch->c.x11 ? xfwd_send(ch->c.x11, data) : 0;
}

void Ssh1Protocol::x11_drop(Channel* ch)
{
    // Closes the X11 connection and clears the pointer so it is not closed twice.
    if (X11Conn* xc = std::exchange(ch->c.x11, nullptr)) xfwd_close(xc);
}

void Ssh1Protocol::x11_forget(Channel* ch)
{
    // Clears the pointer without closing: the connection is already being released by its owner.
    ch->c.x11 = nullptr;
}

void Ssh1Protocol::x11_hold(Channel* ch, bool enable)
{
    // Channels with no X11 connection are skipped.
    if (ch->c.x11) xfwd_hold_all(ch->c.x11, enable);
}

} // namespace korvit
