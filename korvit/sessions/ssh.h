// The SSH backend: the connection record that owns the socket, the SSH-2
// transport (or the SSH-1 protocol) and the layers above it, its operations
// table for the sessions, and the calls through which the authentication,
// connection and SSH-1 code send packets, log, throttle and fail.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "config.h"
#include "logging.h"
#include "network.h"
#include "session.h"
#include "ssh2_packet.h"
#include "ssh2_transport.h"

namespace korvit {

class SshConnection;

// The operations of the SSH protocol (default port 22).
extern const BackendOps backend_ssh;

// Packet-context bits: which message names the packet log gives to the
// context-dependent SSH-2 message numbers.
enum : unsigned {
    PKTCTX_DHGROUP = 1,
    PKTCTX_DHGEX = 2,
    PKTCTX_PUBLICKEY = 16,
    PKTCTX_PASSWORD = 32,
    PKTCTX_KBDINTER = 64,
};

// Outgoing data above this many buffered bytes stops every channel reading.
inline constexpr int SSH_MAX_BACKLOG = 32768;

// The SSH-2 layers above the transport (user authentication, then the
// connection protocol). Calls arrive with the connection's lock held; a
// fatal protocol error is thrown as Ssh2Fatal.
class Ssh2Layer
{
public:
    virtual ~Ssh2Layer() = default;
    // The first key exchange ended: authentication may begin.
    virtual void start() = 0;
    // A packet the transport does not keep; its read position is behind
    // the type byte.
    virtual void packet(Ssh2Packet& packet) = 0;
    // User input. Packets sent while a re-exchange runs wait for the new keys.
    virtual void input(std::span<const std::uint8_t> data) = 0;
    // The main channel's buffered output (0 without an open main channel).
    virtual int main_channel_backlog() const { return 0; }
    virtual void resize(int /*width*/, int /*height*/) {}
    virtual void special(int /*code*/) {}
    virtual void backlog_eased(int /*buffered*/) {}
    // Forwarded and X11 channels stop (true) or resume reading their sockets.
    virtual void throttle_channels(bool /*enable*/) {}
    // The connection closes: close the channels' own sockets, drop the channels.
    virtual void close_channels() {}
    // The remote command's exit code, -1 while unknown.
    virtual int exit_code() const { return -1; }
};

// The SSH-1 side of a connection (over the SSH-1 protocol engine): it reads
// the byte stream after the identification line with its own packet reader.
class Ssh1Layer
{
public:
    virtual ~Ssh1Layer() = default;
    virtual void bytes(std::span<const std::uint8_t> data) = 0;
    virtual void input(std::span<const std::uint8_t> data) = 0;
    virtual void resize(int /*width*/, int /*height*/) {}
    virtual void special(int /*code*/) {}
    virtual void backlog_eased(int /*buffered*/) {}
    virtual void throttle_channels(bool /*enable*/) {}
    virtual void close_channels() {}
    virtual int exit_code() const { return -1; }
};

using Ssh2LayerFactory = std::unique_ptr<Ssh2Layer> (*)(SshConnection& ssh);
using Ssh1LayerFactory = std::unique_ptr<Ssh1Layer> (*)(SshConnection& ssh);
// The code that builds the layers installs them here; null: none (packets
// after the first key exchange are dropped; choosing SSH-1 is a fatal error).
void ssh_set_layer_factories(Ssh2LayerFactory ssh2, Ssh1LayerFactory ssh1);
// Installs ssh2 as the SSH-2 layer unless one is installed already (the
// sessions call it so that a connection logs in without any set-up).
void ssh_set_default_ssh2_layer(Ssh2LayerFactory ssh2);
// The same for the SSH-1 layer.
void ssh_set_default_ssh1_layer(Ssh1LayerFactory ssh1);

// One connected SSH backend.
class SshConnection final : public SocketOwner, private Ssh2TransportHost
{
public:
    SshConnection(CSSHSession* session, const Config& config);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // The session (front-end handle of every shim).
    CSSHSession* const session;
    Config cfg; // a private copy; reconfigure replaces it
    std::string savedhost;
    int savedport = 22;
    int version = 0; // 0 until the identification exchange, then 1 or 2
    // 0 before packets, 1 version chosen, 2 terminal requested, 3 session
    // running, 4 closed.
    int state = 0;
    int term_width = 80, term_height = 24;
    bool size_needed = false, eof_needed = false;
    int send_ok = 0;     // answer of ready
    int no_terminal = 0; // answer of line_option for local editing and echo
    unsigned pkt_ctx = 0;
    int exitcode = -1;
    LogContext* logctx = nullptr; // owned
    void* line_discipline = nullptr;

    unsigned remote_bugs() const;
    const std::array<std::uint8_t, 20>& session_id() const;
    Ssh2Transport* transport() { return m_transport.get(); }
    Ssh2Layer* layer() { return m_layer.get(); }
    Socket* socket() const { return m_socket; }
    // Bytes the socket still holds.
    int socket_backlog() const { return m_backlog; }
    std::recursive_mutex& lock() { return m_lock; }

    // SSH-2 output. blanks are offsets from the type byte of bytes the
    // packet log must not show.
    void ssh2_send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks = {});
    void ssh2_defer_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks = {});
    // Sends every deferred packet in one write.
    void ssh_send_deferred();
    // SSH-1 output: bytes already framed.
    void send_raw(std::span<const std::uint8_t> bytes);
    // An SSH-1 packet for the packet log (direction 0 in, 1 out; data behind the type).
    void ssh1_log_packet(int direction, int type, std::span<const std::uint8_t> data,
                         std::span<const LogBlank> blanks = {});

    void log_event(const std::string& text) override;
    // The one path of every fatal protocol error: closes, logs, reports
    // (session_fatalf, which may throw on the session's caller thread).
    void disconnect_fatal(const std::string& text);
    // State 4: the socket and every channel are closed.
    void close_all();
    void throttle_socket(int adjust);
    void throttle_channels(bool enable, int backlog);

    // The backend operations (under the connection's lock).
    const char* connect(const char* host, int port, char** realhost, int nodelay);
    int send_bytes(const char* data, int length);
    int queued_bytes();
    void resize(int width, int height);
    void send_special(int code);
    const SpecialEntry* special_list() const;
    int exit_status();
    void backlog_eased(int buffered);
    void reconfigure(const Config& config);

    // Network callbacks.
    int on_closing(const char* error, int code, int calling_back) override;
    int on_receive(int urgent, std::span<const std::byte> data) override;
    void on_sent(std::size_t buffered) override;
    int on_accept(int) override { return 1; }
    NetFrontend* frontend() const override { return session; }

private:
    // The transport's host.
    void send_bytes(std::span<const std::uint8_t> data) override;
    bool verify_host_key(const std::string& host, int port, const std::string& key_tag,
                         const std::string& key_text, const std::string& fingerprint) override;
    void confirm_cipher(const std::string& name, int direction) override;
    void transport_ready() override;
    void packet_received(Ssh2Packet& packet) override;
    void ssh1_bytes(std::span<const std::uint8_t> data) override;
    void packet_logged(int direction, std::span<const std::uint8_t> payload,
                       std::span<const LogBlank> blanks) override;

    void feed(std::span<const std::uint8_t> data);
    void fail_from(const Ssh2Fatal& e);

    std::recursive_mutex m_lock;
    Socket* m_socket = nullptr;
    std::unique_ptr<Ssh2Transport> m_transport;
    std::unique_ptr<Ssh2Layer> m_layer;
    std::unique_ptr<Ssh1Layer> m_ssh1;
    std::vector<std::uint8_t> m_deferred;
    bool m_deferring = false;
    // Output of one operation (the caller's data, or the handling of what
    // arrived), collected and written with one socket call when it ends.
    class OutputBatch;
    std::vector<std::uint8_t> m_batch, m_flushing;
    int m_batchDepth = 0;
    void flush_batch();
    void write_socket(std::span<const std::uint8_t> bytes);
    int m_backlog = 0;
    int m_throttle_count = 0;
    bool m_channels_throttled = false;
    int m_throttled_backlog = 0;
};

// The free-function spellings the protocol code uses.
void ssh_log_event(SshConnection* ssh, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ssh_disconnect_fatal(SshConnection* ssh, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ssh_close_all(SshConnection* ssh);
void ssh_throttle_socket(SshConnection* ssh, int adjust);
void ssh_throttle_channels(SshConnection* ssh, bool enable, int backlog);
void ssh_send_deferred(SshConnection* ssh);

// The SSH-1 message name of a type, "unknown" for others.
const char* ssh1_message_name(int type);

} // namespace korvit
