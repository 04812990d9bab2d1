#include "ssh.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

#include "proxy.h"
#include "pubkey.h"
#include "ssh_utils.h"

namespace korvit {

namespace {

// The most one output batch collects before it is written anyway.
constexpr std::size_t kMaxOutputBatch = 256 * 1024;

std::atomic<Ssh2LayerFactory> g_ssh2_factory{nullptr};
std::atomic<Ssh1LayerFactory> g_ssh1_factory{nullptr};

constexpr SpecialEntry kSpecialsSsh2[] = {{"Break", SPECIAL_BREAK}, {"IGNORE message", SPECIAL_NOP}, {nullptr, 0}};
constexpr SpecialEntry kSpecialsSsh1[] = {{"IGNORE message", SPECIAL_NOP}, {nullptr, 0}};
constexpr SpecialEntry kSpecialsNone[] = {{nullptr, 0}};

std::string vformat(const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

Ssh2TransportConfig transport_config(const Config& cfg, const std::string& host, int port)
{
    Ssh2TransportConfig t;
    t.sshprot = cfg.sshprot;
    std::copy(std::begin(cfg.ssh_cipherlist), std::end(cfg.ssh_cipherlist), std::begin(t.ssh_cipherlist));
    t.ssh2_des_cbc = cfg.ssh2_des_cbc;
    t.compression = cfg.compression;
    t.sshbug_ignore1 = cfg.sshbug_ignore1;
    t.sshbug_plainpw1 = cfg.sshbug_plainpw1;
    t.sshbug_rsa1 = cfg.sshbug_rsa1;
    // The loader has already folded the older BuggyMAC switch into this one.
    t.sshbug_hmac2 = cfg.sshbug_hmac2;
    t.sshbug_derivekey2 = cfg.sshbug_derivekey2;
    t.sshbug_rsapad2 = cfg.sshbug_rsapad2;
    t.sshbug_dhgex2 = cfg.sshbug_dhgex2;
    t.sshbug_pksessid2 = cfg.sshbug_pksessid2;
    t.host = host;
    t.port = port;
    return t;
}

SshConnection* of(void* handle)
{
    return static_cast<SshConnection*>(handle);
}

} // namespace

void ssh_set_layer_factories(Ssh2LayerFactory ssh2, Ssh1LayerFactory ssh1)
{
    g_ssh2_factory = ssh2;
    g_ssh1_factory = ssh1;
}

void ssh_set_default_ssh2_layer(Ssh2LayerFactory ssh2)
{
    Ssh2LayerFactory none = nullptr;
    g_ssh2_factory.compare_exchange_strong(none, ssh2);
}

void ssh_set_default_ssh1_layer(Ssh1LayerFactory ssh1)
{
    Ssh1LayerFactory none = nullptr;
    g_ssh1_factory.compare_exchange_strong(none, ssh1);
}

// ------------------------------------------------------------------ record

SshConnection::SshConnection(CSSHSession* owner, const Config& config)
    : session(owner), cfg(config), term_width(config.width), term_height(config.height)
{
}

SshConnection::~SshConnection()
{
    std::lock_guard lock(m_lock);
    // Channels first: their forwarded and X11 sockets close before ours.
    if (m_layer) m_layer->close_channels();
    if (m_ssh1) m_ssh1->close_channels();
    m_layer.reset();
    m_ssh1.reset();
    if (m_socket) std::exchange(m_socket, nullptr)->close();
    m_transport.reset();
    log_release(logctx);
}

unsigned SshConnection::remote_bugs() const
{
    return m_transport ? m_transport->server_bugs() : 0;
}

const std::array<std::uint8_t, 20>& SshConnection::session_id() const
{
    static const std::array<std::uint8_t, 20> none{};
    return m_transport ? m_transport->session_id() : none;
}

const char* SshConnection::connect(const char* host, int port, char** realhost, int nodelay)
{
    std::lock_guard lock(m_lock);
    savedhost = host ? host : "";
    savedport = port < 0 ? 22 : port;
    Ssh2TransportHost& transport_host = *this;
    m_transport = std::make_unique<Ssh2Transport>(transport_config(cfg, savedhost, savedport), transport_host);

    ssh_log_event(this, "Looking up host \"%s\"", savedhost.c_str());
    const ProxyConfig proxy = proxy_config_of(cfg);
    std::string canonical;
    const SockAddr address = proxy_lookup(savedhost, savedport, canonical, proxy);
    if (address.error) return address.error;
    if (realhost) *realhost = str_dup(canonical.c_str());

    ssh_log_event(this, "Connecting to %.100s port %d", net_address_text(address).c_str(), savedport);
    Socket* s = proxy_connect(address, savedhost, savedport, false, true, nodelay != 0, this, proxy);
    if (const char* error = s->error_text()) {
        s->close();
        return error;
    }
    m_socket = s;
    // SSH-2 only: our identification goes out now (the socket keeps it
    // until the connection, or the proxy's tunnel, is made). A send that
    // fails here is no answer of connect's: the connection's next event
    // reports the cause, and the set-up time limit bounds the rest.
    try {
        m_transport->start();
    } catch (CSSHException* e) {
        e->Delete();
    }
    return nullptr;
}

void SshConnection::reconfigure(const Config& config)
{
    std::lock_guard lock(m_lock);
    cfg = config;
}

// ------------------------------------------------------------------ output batches

// Packets made while one is open go to the socket together when the
// outermost one closes: a channel message split over two packets, or the
// window adjusts and requests answering a read, leave in one call. Not
// flushed when an exception passes: the connection is failing then.
class SshConnection::OutputBatch
{
public:
    explicit OutputBatch(SshConnection& c) : m_c(c) { ++m_c.m_batchDepth; }
    ~OutputBatch() noexcept(false) // a failing send ends in fatal_exit, which throws
    {
        if (--m_c.m_batchDepth == 0) {
            if (std::uncaught_exceptions() == 0)
                m_c.flush_batch();
            else
                m_c.m_batch.clear();
        }
    }
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

private:
    SshConnection& m_c;
};

void SshConnection::flush_batch()
{
    if (m_batch.empty()) return;
    // Two buffers take turns, each keeping its capacity for a later batch;
    // what the write itself might add goes to the other one.
    m_flushing.swap(m_batch);
    write_socket(m_flushing);
    m_flushing.clear();
}

// ------------------------------------------------------------------ incoming

int SshConnection::on_receive(int, std::span<const std::byte> data)
{
    std::lock_guard lock(m_lock);
    {
        OutputBatch batch(*this);
        if (state != 4) feed(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    if (state == 4) {
        close_all();
        return 0;
    }
    return 1;
}

void SshConnection::feed(std::span<const std::uint8_t> data)
{
    try {
        m_transport->feed(data);
        version = m_transport->version();
        if (state == 0 && m_transport->state() >= 1) state = 1;
        if (version == 1 && !m_ssh1 && m_transport->state() != 4) ssh1_bytes({});
    } catch (const Ssh2Fatal& e) {
        // Errors inside the transport's feed are logged there already.
        if (m_transport->state() != 4) log_event(e.what());
        close_all();
        session_fatalf(session, "%s", e.what());
        return;
    } catch (CSSHException*) {
        // A refusal raised on the caller's thread (host key, weak cipher):
        // the connection ends before the exception leaves the library.
        close_all();
        throw;
    }
    // A refused host key stops the transport without an exception of its own.
    if (m_transport->state() == 4) close_all();
}

void SshConnection::ssh1_bytes(std::span<const std::uint8_t> data)
{
    if (!m_ssh1) {
        const Ssh1LayerFactory make = g_ssh1_factory;
        if (!make) throw Ssh2Fatal("SSH protocol version 1 is not available in this build");
        m_ssh1 = make(*this);
    }
    if (!data.empty()) m_ssh1->bytes(data);
}

void SshConnection::transport_ready()
{
    const Ssh2LayerFactory make = g_ssh2_factory;
    if (!make) return;
    m_layer = make(*this);
    m_layer->start();
}

void SshConnection::packet_received(Ssh2Packet& packet)
{
    if (m_layer) m_layer->packet(packet);
}

int SshConnection::on_closing(const char* error, int, int)
{
    std::lock_guard lock(m_lock);
    close_all();
    if (error) {
        log_event(error);
        session_fatalf(session, "%s", error);
    }
    return 0;
}

void SshConnection::on_sent(std::size_t buffered)
{
    std::lock_guard lock(m_lock);
    m_backlog = static_cast<int>(std::min<std::size_t>(buffered, 0x7fffffff));
    if (m_backlog < SSH_MAX_BACKLOG) throttle_channels(false, m_backlog);
}

// ------------------------------------------------------------------ outgoing

void SshConnection::send_bytes(std::span<const std::uint8_t> data)
{
    if (m_deferring) {
        m_deferred.insert(m_deferred.end(), data.begin(), data.end());
        return;
    }
    send_raw(data);
}

void SshConnection::send_raw(std::span<const std::uint8_t> bytes)
{
    if (!m_socket || bytes.empty()) return;
    if (m_batchDepth > 0 && m_batch.size() + bytes.size() <= kMaxOutputBatch) {
        m_batch.insert(m_batch.end(), bytes.begin(), bytes.end());
        return;
    }
    flush_batch(); // order is kept: whatever waits goes first
    write_socket(bytes);
}

void SshConnection::write_socket(std::span<const std::uint8_t> bytes)
{
    if (!m_socket || bytes.empty()) return;
    const std::size_t queued = m_socket->write(std::as_bytes(bytes));
    m_backlog = static_cast<int>(std::min<std::size_t>(queued, 0x7fffffff));
    if (m_backlog > SSH_MAX_BACKLOG) throttle_channels(true, m_backlog);
}

void SshConnection::ssh2_send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks)
{
    if (!m_transport || state == 4) return;
    m_transport->send_packet(packet, blanks);
}

void SshConnection::ssh2_defer_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks)
{
    if (!m_transport || state == 4) return;
    m_deferring = true;
    try {
        m_transport->send_packet(packet, blanks);
    } catch (...) {
        m_deferring = false;
        throw;
    }
    m_deferring = false;
}

void SshConnection::ssh_send_deferred()
{
    std::vector<std::uint8_t> out;
    out.swap(m_deferred);
    send_raw(out);
}

void SshConnection::packet_logged(int direction, std::span<const std::uint8_t> payload,
                                  std::span<const LogBlank> blanks)
{
    if (!logctx || payload.empty()) return;
    if (m_transport) {
        const KexAlgorithm* kex = m_transport->kex();
        if (kex == &kex_dh_group1) pkt_ctx = (pkt_ctx & ~PKTCTX_DHGEX) | PKTCTX_DHGROUP;
        if (kex == &kex_dh_group_exchange) pkt_ctx = (pkt_ctx & ~PKTCTX_DHGROUP) | PKTCTX_DHGEX;
    }
    // Blanks count from the type byte; the dump shows what follows it.
    std::vector<LogBlank> shifted;
    for (const LogBlank& b : blanks) shifted.push_back({b.offset - 1, b.length});
    const int type = payload[0];
    log_dump_packet(logctx, direction, type, ssh2_message_name(type, pkt_ctx), payload.data() + 1,
                    static_cast<int>(payload.size() - 1), shifted);
}

void SshConnection::ssh1_log_packet(int direction, int type, std::span<const std::uint8_t> data,
                                    std::span<const LogBlank> blanks)
{
    if (!logctx) return;
    log_dump_packet(logctx, direction, type, ssh1_message_name(type), data.data(), static_cast<int>(data.size()),
                    blanks);
}

// ------------------------------------------------------------------ host decisions

bool SshConnection::verify_host_key(const std::string& host, int port, const std::string& key_tag,
                                    const std::string& key_text, const std::string& fingerprint)
{
    return frontend_verify_host_key(session, host.c_str(), port, key_tag.c_str(), key_text.c_str(),
                                    fingerprint.c_str());
}

void SshConnection::confirm_cipher(const std::string& name, int direction)
{
    frontend_confirm_cipher(session, name.c_str(), direction);
    // Refused on a receive thread: the error waits for the caller, and the
    // connection must not go on meanwhile.
    if (session && session->HasPendingError()) throw Ssh2Fatal("Connection aborted by user");
}

// ------------------------------------------------------------------ events, errors, flow

void SshConnection::log_event(const std::string& text)
{
    frontend_log_event(session, text.c_str());
}

void SshConnection::disconnect_fatal(const std::string& text)
{
    close_all();
    log_event(text);
    session_fatalf(session, "%s", text.c_str());
}

void SshConnection::close_all()
{
    // The last words (a disconnect, an exit confirmation) go before the socket.
    flush_batch();
    state = 4;
    if (m_transport) m_transport->close();
    if (m_socket) std::exchange(m_socket, nullptr)->close();
    if (m_layer) m_layer->close_channels();
    if (m_ssh1) m_ssh1->close_channels();
}

void SshConnection::throttle_socket(int adjust)
{
    const int before = m_throttle_count;
    m_throttle_count += adjust;
    if (!m_socket) return;
    if (before == 0 && m_throttle_count != 0) m_socket->freeze(true);
    if (before != 0 && m_throttle_count == 0) m_socket->freeze(false);
}

void SshConnection::throttle_channels(bool enable, int backlog)
{
    if (m_channels_throttled == enable) return;
    m_channels_throttled = enable;
    m_throttled_backlog = backlog;
    if (m_layer) m_layer->throttle_channels(enable);
    if (m_ssh1) m_ssh1->throttle_channels(enable);
}

// ------------------------------------------------------------------ backend operations

int SshConnection::send_bytes(const char* data, int length)
{
    std::lock_guard lock(m_lock);
    if (!m_socket || version == 0) return 0;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data), length > 0 ? length : 0);
    try {
        OutputBatch batch(*this);
        if (version == 2 && m_layer) m_layer->input(bytes);
        if (version == 1 && m_ssh1) m_ssh1->input(bytes);
    } catch (const Ssh2Fatal& e) {
        disconnect_fatal(e.what());
        return 0;
    }
    return queued_bytes();
}

int SshConnection::queued_bytes()
{
    std::lock_guard lock(m_lock);
    if (!m_socket || version == 0) return 0;
    int queued = m_channels_throttled ? m_throttled_backlog : 0;
    if (version == 2 && m_layer) queued += m_layer->main_channel_backlog();
    return queued;
}

void SshConnection::resize(int width, int height)
{
    std::lock_guard lock(m_lock);
    term_width = width;
    term_height = height;
    if (state == 2) size_needed = true;
    if (state != 3 || cfg.nopty) return;
    try {
        if (version == 2 && m_layer) m_layer->resize(width, height);
        if (version == 1 && m_ssh1) m_ssh1->resize(width, height);
    } catch (const Ssh2Fatal& e) {
        disconnect_fatal(e.what());
    }
}

void SshConnection::send_special(int code)
{
    std::lock_guard lock(m_lock);
    if (state == 4) return;
    try {
        if (version == 2 && m_layer) m_layer->special(code);
        if (version == 1 && m_ssh1) m_ssh1->special(code);
    } catch (const Ssh2Fatal& e) {
        disconnect_fatal(e.what());
    }
}

const SpecialEntry* SshConnection::special_list() const
{
    if (version == 2) return kSpecialsSsh2;
    if (version == 1) return kSpecialsSsh1;
    return kSpecialsNone;
}

int SshConnection::exit_status()
{
    std::lock_guard lock(m_lock);
    if (m_socket) return -1;
    int code = exitcode;
    if (code < 0 && m_layer) code = m_layer->exit_code();
    if (code < 0 && m_ssh1) code = m_ssh1->exit_code();
    return code < 0 ? 0 : code;
}

void SshConnection::backlog_eased(int buffered)
{
    std::lock_guard lock(m_lock);
    if (state == 4) return;
    try {
        if (version == 2 && m_layer) m_layer->backlog_eased(buffered);
        if (version == 1 && m_ssh1) m_ssh1->backlog_eased(buffered);
    } catch (const Ssh2Fatal& e) {
        disconnect_fatal(e.what());
    }
}

// ------------------------------------------------------------------ free functions

void ssh_log_event(SshConnection* ssh, const char* format, ...)
{
    if (!ssh) return;
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    ssh->log_event(text);
}

void ssh_disconnect_fatal(SshConnection* ssh, const char* format, ...)
{
    if (!ssh) return;
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    ssh->disconnect_fatal(text);
}

void ssh_close_all(SshConnection* ssh)
{
    if (ssh) ssh->close_all();
}

void ssh_throttle_socket(SshConnection* ssh, int adjust)
{
    if (ssh) ssh->throttle_socket(adjust);
}

void ssh_throttle_channels(SshConnection* ssh, bool enable, int backlog)
{
    if (ssh) ssh->throttle_channels(enable, backlog);
}

void ssh_send_deferred(SshConnection* ssh)
{
    if (ssh) ssh->ssh_send_deferred();
}

const char* ssh1_message_name(int type)
{
    // Message numbers of the SSH-1 protocol description (protocol 1.5).
    static const char* const kNames[] = {
        nullptr,
        "SSH1_MSG_DISCONNECT",                 // 1
        "SSH1_SMSG_PUBLIC_KEY",                // 2
        "SSH1_CMSG_SESSION_KEY",               // 3
        "SSH1_CMSG_USER",                      // 4
        nullptr,                               // 5 (rhosts authentication, never used)
        "SSH1_CMSG_AUTH_RSA",                  // 6
        "SSH1_SMSG_AUTH_RSA_CHALLENGE",        // 7
        "SSH1_CMSG_AUTH_RSA_RESPONSE",         // 8
        "SSH1_CMSG_AUTH_PASSWORD",             // 9
        "SSH1_CMSG_REQUEST_PTY",               // 10
        "SSH1_CMSG_WINDOW_SIZE",               // 11
        "SSH1_CMSG_EXEC_SHELL",                // 12
        "SSH1_CMSG_EXEC_CMD",                  // 13
        "SSH1_SMSG_SUCCESS",                   // 14
        "SSH1_SMSG_FAILURE",                   // 15
        "SSH1_CMSG_STDIN_DATA",                // 16
        "SSH1_SMSG_STDOUT_DATA",               // 17
        "SSH1_SMSG_STDERR_DATA",               // 18
        "SSH1_CMSG_EOF",                       // 19
        "SSH1_SMSG_EXIT_STATUS",               // 20
        "SSH1_MSG_CHANNEL_OPEN_CONFIRMATION",  // 21
        "SSH1_MSG_CHANNEL_OPEN_FAILURE",       // 22
        "SSH1_MSG_CHANNEL_DATA",               // 23
        "SSH1_MSG_CHANNEL_CLOSE",              // 24
        "SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION", // 25
        nullptr,                               // 26 (obsolete)
        "SSH1_SMSG_X11_OPEN",                  // 27
        "SSH1_CMSG_PORT_FORWARD_REQUEST",      // 28
        "SSH1_MSG_PORT_OPEN",                  // 29
        "SSH1_CMSG_AGENT_REQUEST_FORWARDING",  // 30
        "SSH1_SMSG_AGENT_OPEN",                // 31
        "SSH1_MSG_IGNORE",                     // 32
        "SSH1_CMSG_EXIT_CONFIRMATION",         // 33
        "SSH1_CMSG_X11_REQUEST_FORWARDING",    // 34
        "SSH1_CMSG_AUTH_RHOSTS_RSA",           // 35
        "SSH1_MSG_DEBUG",                      // 36
        "SSH1_CMSG_REQUEST_COMPRESSION",       // 37
        nullptr,                               // 38 (maximum packet size, never used)
        "SSH1_CMSG_AUTH_TIS",                  // 39
        "SSH1_SMSG_AUTH_TIS_CHALLENGE",        // 40
        "SSH1_CMSG_AUTH_TIS_RESPONSE",         // 41
    };
    if (type >= 1 && type < static_cast<int>(std::size(kNames)) && kNames[type]) return kNames[type];
    switch (type) {
    case 70: return "SSH1_CMSG_AUTH_CCARD";
    case 71: return "SSH1_SMSG_AUTH_CCARD_CHALLENGE";
    case 72: return "SSH1_CMSG_AUTH_CCARD_RESPONSE";
    default: return "unknown";
    }
}

// ------------------------------------------------------------------ operations table

namespace {

const char* op_connect(CSSHSession* session, void** handle, Config* cfg, const char* host, int port, char** realhost,
                       int nodelay)
{
    auto* ssh = new SshConnection(session, cfg ? *cfg : Config{});
    *handle = ssh;
    return ssh->connect(host, port, realhost, nodelay);
}
void op_release(void* handle)
{
    delete of(handle);
}
void op_reconfigure(void* handle, Config* cfg)
{
    if (handle && cfg) of(handle)->reconfigure(*cfg);
}
int op_send(void* handle, const char* data, int length)
{
    return handle ? of(handle)->send_bytes(data, length) : 0;
}
int op_queued(void* handle)
{
    return handle ? of(handle)->queued_bytes() : 0;
}
void op_resize(void* handle, int width, int height)
{
    if (handle) of(handle)->resize(width, height);
}
void op_special(void* handle, int code)
{
    if (handle) of(handle)->send_special(code);
}
const SpecialEntry* op_special_list(void* handle)
{
    return handle ? of(handle)->special_list() : kSpecialsNone;
}
Socket* op_socket(void* handle)
{
    return handle ? of(handle)->socket() : nullptr;
}
int op_exit_status(void* handle)
{
    return handle ? of(handle)->exit_status() : -1;
}
int op_ready(void* handle)
{
    return handle ? of(handle)->send_ok : 0;
}
int op_line_option(void* handle, int option)
{
    // Local editing (0) and local echo (1) only without a terminal.
    return handle && (option == 0 || option == 1) ? of(handle)->no_terminal : 0;
}
void op_attach_ldisc(void* handle, void* ldisc)
{
    if (handle) of(handle)->line_discipline = ldisc;
}
void op_attach_log(void* handle, LogContext* ctx)
{
    if (!handle) return log_release(ctx);
    SshConnection* ssh = of(handle);
    std::lock_guard lock(ssh->lock());
    if (ssh->logctx != ctx) log_release(std::exchange(ssh->logctx, ctx));
}
void op_backlog_eased(void* handle, int buffered)
{
    if (handle) of(handle)->backlog_eased(buffered);
}

} // namespace

const BackendOps backend_ssh = {op_connect,    op_release,       op_reconfigure, op_send,     op_queued,
                                op_resize,     op_special,       op_special_list, op_socket,  op_exit_status,
                                op_ready,      op_line_option,   op_attach_ldisc, op_attach_log,
                                op_backlog_eased, 22};

} // namespace korvit
