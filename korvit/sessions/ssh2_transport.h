// The SSH-2 transport layer (RFC 4253, RFC 4419): the identification
// exchange, the detection of known server bugs, algorithm negotiation,
// Diffie-Hellman key exchange (fixed group 1 and group exchange), host-key
// verification, new keys and re-exchanges started by the server.
//
// The transport has no socket: the connection feeds it the server's bytes
// and it hands the bytes to send, the event-log lines and the decisions it
// needs to its host. A fatal protocol error closes the transport (state 4),
// logs its text and throws Ssh2Fatal out of feed.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash.h"
#include "logging.h"
#include "pubkey.h"
#include "ssh2_packet.h"

namespace korvit {

// Server-bug bits of a connection.
enum ServerBug : unsigned {
    BUG_CHOKES_ON_SSH1_IGNORE = 1,
    BUG_SSH2_HMAC = 2,
    BUG_NEEDS_SSH1_PLAIN_PASSWORD = 4,
    BUG_CHOKES_ON_RSA = 8,
    BUG_SSH2_RSA_PADDING = 16,
    BUG_SSH2_DERIVEKEY = 32,
    BUG_SSH2_DH_GEX = 64,
    BUG_SSH2_PK_SESSIONID = 128,
};

// The settings the transport reads. Bug switches: 0 forced on, 1 forced
// off, 2 automatic.
struct Ssh2TransportConfig
{
    // Cipher choices of the preference list (the settings' values).
    static constexpr int kCipherWarn = 0, kCipher3des = 1, kCipherBlowfish = 2, kCipherAes = 3, kCipherDes = 4;

    int sshprot = 2; // 0 SSH-1 only, 1 SSH-1 preferred, 2 SSH-2 preferred, 3 SSH-2 only
    int ssh_cipherlist[5] = {kCipherAes, kCipherBlowfish, kCipher3des, kCipherWarn, kCipherDes};
    int ssh2_des_cbc = 0;
    int compression = 0;
    int sshbug_ignore1 = 2, sshbug_plainpw1 = 2, sshbug_rsa1 = 2, sshbug_hmac2 = 2, sshbug_derivekey2 = 2,
        sshbug_rsapad2 = 2, sshbug_dhgex2 = 2, sshbug_pksessid2 = 2;
    int buggymac = 0; // the older switch: 1 turns the HMAC bug on in automatic mode
    std::string host; // as given to the connection, for the host-key store
    int port = 22;
};

// What the transport needs of the connection that owns it.
class Ssh2TransportHost
{
public:
    virtual ~Ssh2TransportHost() = default;
    virtual void send_bytes(std::span<const std::uint8_t> data) = 0;
    virtual void log_event(const std::string& text) = 0;
    // Checks the key against the host-key store under the configured policy;
    // false refuses it (the host reports the refusal).
    virtual bool verify_host_key(const std::string& host, int port, const std::string& key_tag,
                                 const std::string& key_text, const std::string& fingerprint) = 0;
    // Asked when a cipher below the warning marker was agreed (direction 1
    // client to server, 2 server to client); may throw to end the connection.
    virtual void confirm_cipher(const std::string& /*name*/, int /*direction*/) {}
    // The server's first new-keys packet: the authentication layer may start.
    virtual void transport_ready() {}
    // Every packet after the first key exchange that the transport does not
    // keep for itself.
    virtual void packet_received(Ssh2Packet& /*packet*/) {}
    // SSH-1 was chosen: the bytes after the identification line.
    virtual void ssh1_bytes(std::span<const std::uint8_t> /*data*/) {}
    // Every packet's plain payload (from its type byte) as it is sent
    // (direction 1) or received (0), for the packet log; blanks count from
    // the type byte.
    virtual void packet_logged(int /*direction*/, std::span<const std::uint8_t> /*payload*/,
                               std::span<const LogBlank> /*blanks*/)
    {
    }
};

// 1 match, 0 no match; negative for a malformed pattern (-1 trailing
// backslash, -2 unclosed class, -3 a range without its end).
int wildcard_match(std::string_view pattern, std::string_view text);
// True when name equals a whole item of the comma-separated list.
bool name_in_list(std::string_view name, std::string_view list);
// The server-bug bits for a server identification line, logging each.
unsigned detect_server_bugs(const std::string& server_line, const Ssh2TransportConfig& config,
                            Ssh2TransportHost* host);
// The standard name of an SSH-2 message type under the packet-context bits.
const char* ssh2_message_name(int type, unsigned context);
// Key material for letter X (RFC 4253 section 7.2): 40 bytes, K left out
// under the key-derivation bug.
std::array<std::uint8_t, 40> derive_key(ConstBignum K, const std::uint8_t H[20], char letter,
                                        const std::uint8_t session_id[20], bool without_k);

// The client's identification text after "SSH-2.0-".
extern const char* const kClientVersionText;

class Ssh2Transport
{
public:
    Ssh2Transport(const Ssh2TransportConfig& config, Ssh2TransportHost& host);
    ~Ssh2Transport();
    Ssh2Transport(const Ssh2Transport&) = delete;
    Ssh2Transport& operator=(const Ssh2Transport&) = delete;

    // Called once the connection is made: sends our identification line at
    // once when the settings allow SSH-2 only; otherwise it waits for the
    // server's line, which decides between SSH-1 and SSH-2.
    void start();
    // Bytes from the server, as they come. Throws Ssh2Fatal after closing on
    // a protocol error; does nothing once closed.
    void feed(std::span<const std::uint8_t> data);
    // A connection-layer packet: sent at once while keys are in force, kept
    // and sent after the new keys while a re-exchange runs. blanks: bytes
    // the packet log must not show.
    void send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks = {});
    // Ends the connection from our side (state 4).
    void close() { m_state = 4; }

    int version() const { return m_version; }
    int state() const { return m_state; }
    unsigned server_bugs() const { return m_bugs; }
    bool key_exchange_running() const { return m_kex != KexState::Running; }
    int exchanges_done() const { return m_exchanges; }
    const std::array<std::uint8_t, 20>& session_id() const { return m_sessionId; }
    const std::string& server_line() const { return m_serverLine; }
    const CipherAlgorithm* cipher_out() const { return m_cipherOut; }
    const CipherAlgorithm* cipher_in() const { return m_cipherIn; }
    const MacAlgorithm* mac_out() const { return m_macOut; }
    const Ssh2Compression* compression_out() const { return m_compOut; }
    const KexAlgorithm* kex() const { return m_kexAlg; }
    const SignKeyAlgorithm* host_key_algorithm() const { return m_hostKeyAlg; }
    std::uint32_t incoming_sequence() const { return m_reader.sequence(); }
    std::uint32_t outgoing_sequence() const { return m_writer.sequence(); }

private:
    enum class KexState { Initial, WaitKexinit, WaitGroup, WaitReply, WaitNewKeys, Running };

    [[noreturn]] void fail(const std::string& text);
    void version_byte(std::uint8_t c);
    void finish_version();
    void send_client_line2();
    void handle_packet(Ssh2Packet& packet);
    void transport(Ssh2Packet& packet);
    void send_now(const std::vector<std::uint8_t>& payload, std::span<const LogBlank> blanks = {});
    void send_kexinit();
    void negotiate(Ssh2Packet& packet);
    void on_group(Ssh2Packet& packet);
    void send_dh_init();
    void on_reply(Ssh2Packet& packet);
    void on_newkeys();
    void free_kex_numbers();

    Ssh2TransportConfig m_config;
    Ssh2TransportHost& m_host;
    int m_version = 0;
    int m_state = 0;
    unsigned m_bugs = 0;

    // Identification exchange.
    int m_match = 0; // characters of "SSH-" matched so far, 4: collecting the line
    int m_preLines = 0;      // complete lines before the version line
    int m_preLineLength = 0; // bytes of the line being read
    std::string m_serverLine;
    std::string m_clientLine; // ours, SSH-2, without its line end
    bool m_clientLineSent = false;

    Ssh2PacketReader m_reader;
    Ssh2PacketWriter m_writer;
    Sha1State m_hashBase{}; // holds the two identification lines

    // Key exchange.
    KexState m_kex = KexState::Initial;
    bool m_firstExchange = true;
    int m_exchanges = 0;
    std::vector<const CipherAlgorithm*> m_preferredCiphers; // null: the warning marker
    const Ssh2Compression* m_preferredComp = nullptr;
    std::vector<const MacAlgorithm*> m_macs;
    std::vector<std::uint8_t> m_clientKexinit;
    Sha1State m_exchangeHash{};
    const KexAlgorithm* m_kexAlg = nullptr;
    const SignKeyAlgorithm* m_hostKeyAlg = nullptr;
    const CipherAlgorithm* m_cipherOut = nullptr;
    const CipherAlgorithm* m_cipherIn = nullptr;
    const MacAlgorithm* m_macOut = nullptr;
    const MacAlgorithm* m_macIn = nullptr;
    const Ssh2Compression* m_compOut = nullptr;
    const Ssh2Compression* m_compIn = nullptr;
    int m_keyBits = 0;
    int m_groupBits = 0;
    DhContext* m_dh = nullptr;
    ConstBignum m_e = nullptr; // owned by m_dh
    Bignum m_f = nullptr, m_K = nullptr, m_p = nullptr, m_g = nullptr;
    std::array<std::uint8_t, 20> m_H{};
    std::array<std::uint8_t, 20> m_sessionId{};
    struct Queued
    {
        std::vector<std::uint8_t> payload;
        std::vector<LogBlank> blanks;
    };
    std::deque<Queued> m_queued; // connection-layer output held during a re-exchange
};

} // namespace korvit
