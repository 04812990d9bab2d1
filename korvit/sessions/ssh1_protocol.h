// The SSH-1 protocol (version 1.5): the binary packet protocol with its
// CRC-32 and the CRC compensation attack detector, the session-key exchange,
// user authentication (agent RSA keys, an RSA key file, TIS, CryptoCard and
// the password with traffic-analysis camouflage), and the interactive session
// (agent, X11 and port forwarding, terminal, compression, command, output
// and exit status, and the channels of forwarded connections).
//
// Like the SSH-2 transport it has no socket: the connection feeds it the
// server's bytes after the identification exchange, and it hands bytes to
// send, event-log lines, prompts and session data to its host. A fatal
// protocol error closes it (state 4), logs the text and throws Ssh2Fatal out
// of the call that met it.
#pragma once

#include <array>
#include <map>
#include <set>
#include <utility>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "config.h"
#include "logging.h"
#include "portfwd.h"
#include "pubkey.h"
#include "ssh2_authconn.h"
#include "ssh2_packet.h"
#include "xfwd.h"

namespace korvit {

struct Ssh1Cipher;
class ZlibCompressor;
class ZlibDecompressor;
class NetFrontend;

// SSH-1 message types.
enum : int {
    SSH1_MSG_DISCONNECT = 1,
    SSH1_SMSG_PUBLIC_KEY = 2,
    SSH1_CMSG_SESSION_KEY = 3,
    SSH1_CMSG_USER = 4,
    SSH1_CMSG_AUTH_RSA = 6,
    SSH1_SMSG_AUTH_RSA_CHALLENGE = 7,
    SSH1_CMSG_AUTH_RSA_RESPONSE = 8,
    SSH1_CMSG_AUTH_PASSWORD = 9,
    SSH1_CMSG_REQUEST_PTY = 10,
    SSH1_CMSG_WINDOW_SIZE = 11,
    SSH1_CMSG_EXEC_SHELL = 12,
    SSH1_CMSG_EXEC_CMD = 13,
    SSH1_SMSG_SUCCESS = 14,
    SSH1_SMSG_FAILURE = 15,
    SSH1_CMSG_STDIN_DATA = 16,
    SSH1_SMSG_STDOUT_DATA = 17,
    SSH1_SMSG_STDERR_DATA = 18,
    SSH1_CMSG_EOF = 19,
    SSH1_SMSG_EXIT_STATUS = 20,
    SSH1_MSG_CHANNEL_OPEN_CONFIRMATION = 21,
    SSH1_MSG_CHANNEL_OPEN_FAILURE = 22,
    SSH1_MSG_CHANNEL_DATA = 23,
    SSH1_MSG_CHANNEL_CLOSE = 24,
    SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION = 25,
    SSH1_SMSG_X11_OPEN = 27,
    SSH1_CMSG_PORT_FORWARD_REQUEST = 28,
    SSH1_MSG_PORT_OPEN = 29,
    SSH1_CMSG_AGENT_REQUEST_FORWARDING = 30,
    SSH1_SMSG_AGENT_OPEN = 31,
    SSH1_MSG_IGNORE = 32,
    SSH1_CMSG_EXIT_CONFIRMATION = 33,
    SSH1_CMSG_X11_REQUEST_FORWARDING = 34,
    SSH1_MSG_DEBUG = 36,
    SSH1_CMSG_REQUEST_COMPRESSION = 37,
    SSH1_CMSG_AUTH_TIS = 39,
    SSH1_SMSG_AUTH_TIS_CHALLENGE = 40,
    SSH1_CMSG_AUTH_TIS_RESPONSE = 41,
    SSH1_CMSG_AUTH_CCARD = 70,
    SSH1_SMSG_AUTH_CCARD_CHALLENGE = 71,
    SSH1_CMSG_AUTH_CCARD_RESPONSE = 72,
};

// Cipher numbers of the session-key message and the ciphers mask.
enum : int { SSH1_CIPHER_DES = 2, SSH1_CIPHER_3DES = 3, SSH1_CIPHER_BLOWFISH = 6 };
// Authentication-mask bits.
enum : int { SSH1_AUTH_RSA = 2, SSH1_AUTH_PASSWORD = 3, SSH1_AUTH_TIS = 5, SSH1_AUTH_CCARD = 16 };

// The detector of the CRC-32 compensation attack on SSH-1's encrypted
// packets: the attack must repeat a cipher block of the packet, so a packet
// in which an 8-byte block occurs twice is refused.
class CrcAttackDetector
{
public:
    // Non-zero when the packet (whole blocks) shows the attack.
    int check(const std::uint8_t* data, std::size_t length);

private:
    std::vector<std::uint16_t> m_table = std::vector<std::uint16_t>(4096);
};

// What the protocol needs of the connection that owns it.
class Ssh1Host
{
public:
    virtual ~Ssh1Host() = default;
    virtual void send_bytes(std::span<const std::uint8_t> data) = 0;
    virtual void log_event(const std::string& text) = 0;
    // False refuses the host key (the connection then closes).
    virtual bool verify_host_key(const std::string& host, int port, const std::string& keytype,
                                 const std::string& keystr, const std::string& fingerprint) = 0;
    // A cipher below the warning marker was chosen; may throw to end the connection.
    virtual void confirm_cipher(const std::string& /*name*/, int /*direction*/) {}
    // Asks the user; false when there is no answer.
    virtual bool get_line(const std::string& prompt, std::string& answer, int max_length, bool hidden) = 0;
    // Text for the user while logging in.
    virtual void login_output(const std::string& text) = 0;
    // Session output; answers the bytes the front end holds.
    virtual int receive(bool is_stderr, std::span<const std::uint8_t> data) = 0;
    // Packet dumps for the packet log (direction 0 incoming, 1 outgoing).
    virtual void log_packet(int /*direction*/, int /*type*/, const char* /*name*/,
                            std::span<const std::uint8_t> /*data*/, std::span<const LogBlank> /*blanks*/)
    {
    }
    // The authentication agent: present, and one request/answer exchange
    // (an empty answer: none).
    virtual bool agent_available() { return false; }
    virtual std::vector<std::uint8_t> agent_query(const std::vector<std::uint8_t>& /*request*/) { return {}; }
    // The front end holds too much output: stop (true) or resume reading.
    virtual void throttle(bool /*on*/) {}
    // The session whose loop watches forwarded sockets (null: no forwarding).
    virtual NetFrontend* net_frontend() { return nullptr; }
    // The lock that serialises the connection: forwarded sockets call in
    // from the network loop, outside the connection's own entry points.
    virtual std::recursive_mutex* connection_lock() { return nullptr; }
};

class Ssh1Protocol final : public ForwardingHost, public X11ForwardingHost
{
public:
    // bugs: the ServerBug bits found for the server's identification;
    // flags: the process's protocol flags (verbose, interactive, stderr).
    // The connection initialises the random pool (random_pool_init) when it
    // hands over to SSH-1, before the first byte is fed.
    Ssh1Protocol(const Config& cfg, unsigned bugs, int flags, Ssh1Host& host);
    ~Ssh1Protocol();
    Ssh1Protocol(const Ssh1Protocol&) = delete;
    Ssh1Protocol& operator=(const Ssh1Protocol&) = delete;

    // The server's bytes after its identification line.
    void feed(std::span<const std::uint8_t> data);

    // Backend operations in their SSH-1 forms.
    void send_data(std::span<const std::uint8_t> data);
    void resize(int width, int height);
    void send_special(int code);
    void backlog_eased(int buffered);
    // The SSH socket's backlog: forwarded sockets stop (true) or resume reading.
    void throttle_channels(bool enable);
    // The connection closes: every forwarded and listening socket with it.
    void close_channels();

    // 0 connecting, 1 logging in, 2 setting up the session, 3 session, 4 closed.
    int state() const { return m_state; }
    // Negative while unknown.
    int exit_status() const { return m_exitCode; }
    bool send_ok() const { return m_sendOk; }
    // The session runs without a terminal (line_option's answer).
    bool no_terminal() const { return m_noPty; }
    const std::array<std::uint8_t, 16>& session_id() const { return m_sessionId; }
    bool agent_forwarding() const { return m_agentFwdOn; }
    std::size_t channel_count() const { return m_channels.size(); }

    // ForwardingHost and X11ForwardingHost (the same four calls): the
    // forwarded and X11 sockets call in from the network loop.
    SshChannel* open_forwarding_channel(PortFwd* connection) override;
    void request_forwarded_connection(SshChannel* channel, const std::string& host, int port,
                                      const char* originator) override;
    int channel_write(SshChannel* channel, std::span<const std::uint8_t> data) override;
    void channel_close(SshChannel* channel) override;
    void channel_unthrottle(SshChannel* channel, std::size_t buffered) override;
    void log_event(const std::string& text) override;
    NetFrontend* net_frontend() override;
    void fwd_draining(PortFwd* connection, bool started) override;
    void x11_draining(X11Conn* connection, bool started) override;
    int cipher() const { return m_cipherType; }
    bool compressing() const { return m_compressing; }

private:
    struct Packet
    {
        int type = 0;
        std::vector<std::uint8_t> data;
    };
    class Builder;

    [[noreturn]] void fail(const std::string& text);
    void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void close();

    // Packet layer.
    void read_bytes(std::span<const std::uint8_t>& data);
    void packet_complete();
    std::vector<std::uint8_t> seal(const Builder& b);
    void send(const Builder& b);

    // Login and session steps.
    void dispatch(Packet& p);
    void on_public_key(Packet& p);
    void ask_user_name();
    void next_auth();
    bool try_agent_key();
    void send_secret(int type, const std::string& secret);
    void auth_done();
    void session_step(Packet* reply);
    bool forward_next();
    void main_loop(Packet& p);
    void channel_message(Packet& p);
    void channel_data(std::uint32_t id, std::span<const std::uint8_t> data);
    void channel_closed(int type, std::uint32_t id);
    void port_open(std::uint32_t remote, const std::string& host, int port);
    void open_confirmed(std::uint32_t remote, int type);
    struct Channel;
    // X11 forwarding: the request, a server's open, data for the X server,
    // and the end (drop closes, forget only lets go) and throttling of the
    // X11 connection of a channel.
    bool x11_request();
    void x11_open(std::uint32_t remote);
    int x11_send(Channel* ch, std::span<const std::uint8_t> data);
    void x11_drop(Channel* ch);
    void x11_forget(Channel* ch);
    void x11_hold(Channel* ch, bool enable);

    const Config m_cfg;
    const unsigned m_bugs;
    const int m_flags;
    Ssh1Host& m_host;
    int m_state = 0;

    // Packet reader.
    std::vector<std::uint8_t> m_in;
    std::size_t m_need = 4;
    bool m_haveLength = false;
    std::uint32_t m_length = 0;
    Packet m_packet;

    // Keys and ciphers.
    RsaKey m_serverKey, m_hostKey;
    std::array<std::uint8_t, 8> m_cookie{};
    std::array<std::uint8_t, 16> m_sessionId{};
    std::uint32_t m_cipherMask = 0, m_authMask = 0, m_serverFlags = 0;
    int m_cipherType = 0;
    const Ssh1Cipher* m_cipher = nullptr;
    void* m_cipherCtx = nullptr;
    std::unique_ptr<CrcAttackDetector> m_detector;
    bool m_compressing = false;
    std::unique_ptr<ZlibCompressor> m_compressor;
    std::unique_ptr<ZlibDecompressor> m_decompressor;

    // Login.
    enum class Step {
        PublicKey,
        EncryptionOk,
        UserReply,
        AgentKeyReply,
        AgentResponseReply,
        KeyReply,
        KeyResponseReply,
        TisReply,
        CcardReply,
        SecretReply,
        Session,
    } m_step = Step::PublicKey;
    std::string m_user;
    bool m_triedAgent = false, m_triedKeyFile = false, m_tisRefused = false, m_ccardRefused = false;
    std::vector<std::uint8_t> m_keyBlob; // the configured key's public blob
    std::vector<std::uint8_t> m_agentAnswer;
    std::size_t m_agentCursor = 0;
    int m_agentKeys = 0, m_agentIndex = 0;
    std::vector<std::uint8_t> m_agentKeyBlob;
    RsaKey m_agentKey;
    std::string m_agentComment;
    RsaKey m_userKey; // loaded from the key file while its challenge runs

    // Session set-up, one request at a time.
    enum class Stage { Agent, X11, Forwarding, Pty, Compression, Command } m_stage = Stage::Agent;
    std::size_t m_fwdIndex = 0;
    bool m_agentFwdOn = false, m_x11On = false;
    X11Auth m_x11Auth; // invented for this connection

    // Channels of forwarded connections, by local number. The close bits:
    // 1 close sent, 2 close confirmation sent, 4 close received, 8 close
    // confirmation received; all four remove the channel.
    struct Channel
    {
        SshChannel c;
        int closes = 0;
        bool throttling = false; // its receiver holds too much: the connection waits
    };
    std::map<std::uint32_t, std::unique_ptr<Channel>> m_channels;
    Channel* find_channel(std::uint32_t local_id);
    std::uint32_t new_local_id() const;
    void remove_channel(std::uint32_t local_id);
    // Remote forwardings the server accepted or was asked for: destination
    // host and port (what the server names in its port-open messages).
    std::set<std::pair<std::string, int>> m_remoteFwds;
    std::vector<PortFwd*> m_listeners;
    // Sockets of ended channels still sending their queued output.
    std::vector<PortFwd*> m_draining;
    std::vector<X11Conn*> m_x11Draining;
    bool m_noPty = false;
    bool m_sizeNeeded = false, m_eofNeeded = false, m_sendOk = false, m_throttled = false;
    int m_width = 80, m_height = 24;
    int m_exitCode = -1;
};

} // namespace korvit
