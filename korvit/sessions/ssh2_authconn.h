// The SSH-2 user authentication (RFC 4252, RFC 4256) and connection protocol
// (RFC 4254) of one connection, as one resumable state machine: asking for
// the authentication service, the user name, the methods in a fixed order
// (agent keys, the configured key file, keyboard-interactive, password), then
// the session channel with its terminal and shell, command or subsystem, the
// forwardings, and the main loop over all channels.
//
// It has no socket: the connection that owns it (which also owns the
// transport) resumes it with each packet and each piece of user input, and
// it sends packets and reports through Ssh2ConnectionHost.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_queue.h"
#include "config.h"
#include "logging.h"
#include "portfwd.h"
#include "ssh2_packet.h"
#include "xfwd.h"

namespace korvit {

class CSSHSession;
class NetFrontend;

// SSH-2 message numbers of the authentication and connection protocols.
enum : int {
    SSH2_MSG_DISCONNECT = 1,
    SSH2_MSG_IGNORE = 2,
    SSH2_MSG_SERVICE_REQUEST = 5,
    SSH2_MSG_SERVICE_ACCEPT = 6,
    SSH2_MSG_USERAUTH_REQUEST = 50,
    SSH2_MSG_USERAUTH_FAILURE = 51,
    SSH2_MSG_USERAUTH_SUCCESS = 52,
    SSH2_MSG_USERAUTH_BANNER = 53,
    SSH2_MSG_USERAUTH_PK_OK = 60,
    SSH2_MSG_USERAUTH_INFO_REQUEST = 60,
    SSH2_MSG_USERAUTH_INFO_RESPONSE = 61,
    SSH2_MSG_GLOBAL_REQUEST = 80,
    SSH2_MSG_REQUEST_SUCCESS = 81,
    SSH2_MSG_REQUEST_FAILURE = 82,
    SSH2_MSG_CHANNEL_OPEN = 90,
    SSH2_MSG_CHANNEL_OPEN_CONFIRMATION = 91,
    SSH2_MSG_CHANNEL_OPEN_FAILURE = 92,
    SSH2_MSG_CHANNEL_WINDOW_ADJUST = 93,
    SSH2_MSG_CHANNEL_DATA = 94,
    SSH2_MSG_CHANNEL_EXTENDED_DATA = 95,
    SSH2_MSG_CHANNEL_EOF = 96,
    SSH2_MSG_CHANNEL_CLOSE = 97,
    SSH2_MSG_CHANNEL_REQUEST = 98,
    SSH2_MSG_CHANNEL_SUCCESS = 99,
    SSH2_MSG_CHANNEL_FAILURE = 100,
};

// Packet-context bits that name message 60 in the packet log.
enum : unsigned { SSH2_PKTCTX_PUBLICKEY = 16, SSH2_PKTCTX_PASSWORD = 32, SSH2_PKTCTX_KBDINTER = 64 };

// Channel types.
enum : int { CHAN_MAINSESSION = 0, CHAN_X11 = 1, CHAN_AGENT = 2, CHAN_SOCKDATA = 3, CHAN_SOCKDATA_DORMANT = 4 };

// Window and packet size the client gives every channel.
inline constexpr std::uint32_t SSH2_CHANNEL_WINDOW = 16384;
inline constexpr std::uint32_t SSH2_CHANNEL_MAXPKT = 16384;
// A session that runs a subsystem (file transfer) gets a window for a full
// pipeline of 64 answers of 32 KiB and their headers, and packets of 32 KiB
// (OpenSSH's sizes): with 16 KiB the server could send one answer at a time
// and then wait a round trip for the window to reopen. The window is topped
// up only once half of it is used, not after every data message.
inline constexpr std::uint32_t SSH2_BULK_CHANNEL_WINDOW = 64 * (32 * 1024 + 1024);
inline constexpr std::uint32_t SSH2_BULK_CHANNEL_MAXPKT = 32768;

// Text for the user from the protocol engine (not the event log): to standard
// error without carriage returns when the protocol flags ask for it, else to
// the session as standard-error data. Untrusted text (from the server) keeps
// only printable bytes and carriage returns, with line feeds made CR LF.
void login_output(CSSHSession* session, std::string_view text, bool untrusted = false);

// What the connection that owns the state machine provides.
class Ssh2ConnectionHost
{
public:
    virtual ~Ssh2ConnectionHost() = default;
    // Sends one packet. blanks are byte ranges of the payload after its type
    // byte (what the packet log dumps) that must never reach the log.
    virtual void send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks = {}) = 0;
    // Packets sent between these two calls leave in one write.
    virtual void begin_defer() = 0;
    virtual void end_defer() = 0;
    // Wire bytes held since begin_defer.
    virtual std::size_t deferred_bytes() = 0;
    // Block size of the outgoing cipher, 0 before one is in force.
    virtual int cipher_out_block_size() = 0;
    // The bytes the outgoing compressor reports for switching to storing;
    // 0 without compression.
    virtual int compression_store_switch() = 0;
    virtual std::span<const std::uint8_t> session_id() = 0;
    virtual unsigned server_bugs() = 0;
    virtual void log_event(const std::string& text) = 0;
    // The session (null in tests without one).
    virtual CSSHSession* session() = 0;
    // The lock that serialises the connection: forwarded sockets call in
    // from the network loop, outside the connection's own entry points.
    virtual std::recursive_mutex* connection_lock() { return nullptr; }
    virtual NetFrontend* net_frontend() = 0;
    // Ends the connection without an error.
    virtual void close_connection() = 0;
    // The fatal path: closes the connection, logs and reports the text, and
    // throws Ssh2Fatal.
    [[noreturn]] virtual void fatal(const std::string& text) = 0;
};

// The remote command of a connection: a command or subsystem name, and the
// fallback tried once when the server refuses the first.
struct Ssh2Command
{
    std::string command;
    bool subsystem = false;
    std::string fallback;
    bool fallback_subsystem = false;
};

struct SshChannel
{
    int remote_id = -1; // -1 while the server has not confirmed
    std::uint32_t local_id = 0;
    int type = CHAN_MAINSESSION;
    bool closing = false;
    ByteQueue output;
    std::uint32_t remote_window = 0, remote_maxpkt = 0, local_window = 0;
    std::uint32_t window_size = SSH2_CHANNEL_WINDOW; // what the window is kept open to
    PortFwd* pfd = nullptr;
    X11Conn* x11 = nullptr;
    // Agent channel: the message being collected (length field included).
    std::vector<std::uint8_t> agent_message;
};

class Ssh2AuthConn final : public ForwardingHost, public X11ForwardingHost
{
public:
    Ssh2AuthConn(const Config& config, const Ssh2Command& command, Ssh2ConnectionHost& host);
    ~Ssh2AuthConn();
    Ssh2AuthConn(const Ssh2AuthConn&) = delete;
    Ssh2AuthConn& operator=(const Ssh2AuthConn&) = delete;

    // The server's first new-keys message: asks for the authentication service.
    void start();
    // Every packet the transport passes on after the first key exchange.
    void packet(Ssh2Packet& packet);
    // User input: a typed answer while one is awaited, else data for the main
    // channel. Answers the bytes still buffered on the main channel.
    int user_input(std::span<const std::uint8_t> data);

    // 0 authenticating or opening, 2 terminal asked for, 3 main loop, 4 closed.
    int state() const { return m_state; }
    // The remote command's exit status, -1 while unknown.
    int exit_code() const { return m_exitCode; }
    bool send_ok() const { return m_sendOk; }
    bool no_terminal() const { return m_noTerminal; }
    unsigned packet_context() const { return m_context; }
    int main_buffered() const;
    // Special commands (break, no-op, ping, end of file).
    void special(int code);
    void resize(int width, int height);
    // The session's receiver drained to `buffered` bytes: the main channel's
    // window opens again.
    void main_unthrottle(int buffered);
    // Stops (or lets) every forwarded socket read: the SSH socket's backlog.
    void hold_all(bool enable);
    // Frees every channel and closes every forwarded and listening socket.
    void close_all();
    std::size_t channel_count() const { return m_channels.size(); }

    // ForwardingHost, and X11ForwardingHost with the same signatures
    SshChannel* open_forwarding_channel(PortFwd* connection) override;
    void request_forwarded_connection(SshChannel* channel, const std::string& host, int port,
                                      const char* originator) override;
    int channel_write(SshChannel* channel, std::span<const std::uint8_t> data) override;
    void channel_close(SshChannel* channel) override;
    void channel_unthrottle(SshChannel* channel, std::size_t buffered) override;
    void log_event(const std::string& text) override { m_host.log_event(text); }
    NetFrontend* net_frontend() override { return m_host.net_frontend(); }
    void fwd_draining(PortFwd* connection, bool started) override;
    void x11_draining(X11Conn* connection, bool started) override;

private:
    enum class Step {
        Idle,
        ServiceAccept,
        Auth,          // waiting for an authentication answer
        AgentPkOk,     // an agent key was offered
        KeyPkOk,       // the configured key was offered
        KiFirst,       // keyboard-interactive was asked for
        Line,          // a typed answer is being collected
        OpenSession,
        X11Reply,
        FwdReply,
        AgentFwdReply,
        PtyReply,
        CommandReply,
        MainLoop,
        Closed,
    };
    // What a prompt's answer is for.
    enum class Asked { UserName, Password, Passphrase, KiAnswer };

    [[noreturn]] void fail(const std::string& text);
    void send(const Ssh2PacketBuilder& p, std::span<const LogBlank> blanks = {});
    void dispatch(Ssh2Packet& p);

    // Authentication.
    void user_name_step();
    void round_start();
    void auth_packet(Ssh2Packet& p);
    void choose_method();
    void agent_begin();
    void agent_next_key();
    void agent_pk_ok(Ssh2Packet& p);
    void key_offer();
    void key_pk_ok(Ssh2Packet& p);
    void key_sign(const char* passphrase);
    void ki_begin();
    void ki_info_request(Ssh2Packet& p);
    void ki_next_prompt();
    // True when the answer is in m_answer now; false while it is typed.
    bool ask(const std::string& prompt, bool echo, Asked what);
    void ki_take_answer();
    void answered();
    void send_password();
    Ssh2PacketBuilder userauth_request(const char* method) const;
    void append_signature(Ssh2PacketBuilder& p, std::span<const std::uint8_t> blob,
                          std::span<const std::uint8_t> signature) const;
    std::vector<std::uint8_t> signature_data(const Ssh2PacketBuilder& request) const;

    // Connection set-up.
    void session_start();
    bool setup_common(Ssh2Packet& p);
    void x11_step();
    void portfwd_setup();
    void portfwd_next();
    void agentfwd_step();
    void pty_step();
    void command_step();
    void main_loop(Ssh2Packet& p);
    void channel_open(Ssh2Packet& p);
    void channel_request(Ssh2Packet& p);
    void channel_data(SshChannel* c, std::span<const std::uint8_t> data, bool is_stderr);
    void channel_eof(SshChannel* c);
    void channel_closed(SshChannel* c);
    void send_due();
    bool channel_live(const SshChannel* c) const;
    int channel_send(SshChannel* c);
    void channel_window(SshChannel* c, std::uint32_t window);
    SshChannel* find_channel(std::uint32_t local_id);
    std::uint32_t new_local_id() const;
    void free_channel(SshChannel* c);

    Config m_config;
    Ssh2Command m_command;
    Ssh2ConnectionHost& m_host;
    Step m_step = Step::Idle;
    int m_state = 0;
    int m_exitCode = -1;
    bool m_sendOk = false;
    bool m_noTerminal = false;
    bool m_sizeNeeded = false;
    bool m_eofNeeded = false;
    bool m_x11On = false, m_agentFwdOn = false;
    X11Auth m_x11Auth; // invented for this connection
    unsigned m_context = 0;

    // Authentication state.
    std::string m_user;
    bool m_gotUser = false;
    bool m_canPubkey = false, m_canPassword = false, m_canKi = false;
    bool m_triedAgent = false, m_triedKey = false, m_triedKi = false, m_kiRunning = false;
    int m_kind = 0; // the kind of the last request (see auth_packet)
    bool m_accessGranted = false;
    std::vector<std::uint8_t> m_gather;  // channel output gathered into one data message
    std::vector<std::uint8_t> m_keyBlob; // the configured key's public blob
    std::string m_keyAlg, m_keyComment;
    bool m_keyEncrypted = false;
    std::vector<std::uint8_t> m_agentReply;
    std::uint32_t m_agentKeys = 0, m_agentIndex = 0;
    std::size_t m_agentCursor = 0;
    std::vector<std::uint8_t> m_agentBlob;
    std::string m_agentComment;
    // Prompting.
    Asked m_asked = Asked::Password;
    std::string m_answer; // wiped after use
    bool m_echo = false;
    // Keyboard-interactive.
    struct Prompt
    {
        std::string text;
        bool echo;
    };
    std::vector<Prompt> m_kiPrompts;
    std::size_t m_kiIndex = 0;
    std::unique_ptr<Ssh2PacketBuilder> m_kiResponse;
    std::vector<LogBlank> m_kiBlanks;

    // Connection state.
    std::map<std::uint32_t, std::unique_ptr<SshChannel>> m_channels;
    SshChannel* m_main = nullptr;
    std::unique_ptr<SshChannel> m_mainPending; // the main channel until confirmed
    bool m_usingFallback = false;
    struct RemoteFwd
    {
        int dest_port;
        std::string dest_host;
    };
    std::map<int, RemoteFwd> m_remoteFwds;
    std::size_t m_fwdIndex = 0;
    std::vector<PortFwd*> m_listeners;
    std::vector<PortFwd*> m_draining; // sockets of ended channels still sending
    std::vector<X11Conn*> m_x11Draining;
};

} // namespace korvit
