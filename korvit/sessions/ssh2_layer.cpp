/*
 * Adapts an Ssh2AuthConn to the Ssh2Layer interface that the SSH connection record drives, and
 * also acts as that object's Ssh2ConnectionHost. Through the host side, its outgoing packets,
 * logging, locking and fatal errors go back to the same SshConnection. start, packet and input
 * each forward to m_conn and then call sync, which copies the auth-conn's progress into the
 * record's fields. Packets sent between begin_defer and end_defer are queued on the record, and
 * their estimated wire bytes are counted. ssh2_make_authconn_layer is the only way to build the
 * layer.
 */
#include "ssh2_layer.h"

#include "ssh.h"
#include "ssh2_authconn.h"

namespace korvit {

namespace {

class AuthConnLayer final : public Ssh2Layer, public Ssh2ConnectionHost
{
public:
    // command_of supplies the remote command, its fallback and whether each is a subsystem. The
    // layer itself becomes m_conn's host.
    explicit AuthConnLayer(SshConnection& ssh) : m_ssh(ssh), m_conn(ssh.cfg, command_of(ssh.cfg), *this) {}

    // Ssh2Layer
    void start() override
    {
        m_conn.start();
        // sync follows start, packet and input so that the record's state, packet context,
        // terminal flag and exit code match what m_conn just did. The other forwarding methods do
        // not call it.
        sync();
    }
    void packet(Ssh2Packet& packet) override
    {
        m_conn.packet(packet);
        sync();
    }
    void input(std::span<const std::uint8_t> data) override
    {
        m_conn.user_input(data);
        sync();
    }
    int main_channel_backlog() const override { return m_conn.main_buffered(); }
    void resize(int width, int height) override { m_conn.resize(width, height); }
    void special(int code) override { m_conn.special(code); }
    void backlog_eased(int buffered) override { m_conn.main_unthrottle(buffered); }
    void throttle_channels(bool enable) override { m_conn.hold_all(enable); }
    void close_channels() override { m_conn.close_all(); }
    int exit_code() const override { return m_conn.exit_code(); }

    // Ssh2ConnectionHost
    void send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks) override
    {
        // The record counts blank offsets from the type byte.
        std::vector<LogBlank> shifted(blanks.begin(), blanks.end());
        for (LogBlank& b : shifted) b.offset += 1;
        // While deferring, each packet's estimated wire size is added up so that deferred_bytes
        // can report it. end_defer sends the queue.
        if (m_deferring) {
            m_deferredBytes += wire_size(packet.payload().size());
            m_ssh.ssh2_defer_packet(packet, shifted);
        } else {
            m_ssh.ssh2_send_packet(packet, shifted);
        }
    }
    void begin_defer() override
    {
        m_deferring = true;
        // The count covers only the current deferral.
        m_deferredBytes = 0;
    }
    void end_defer() override
    {
        m_deferring = false;
        m_ssh.ssh_send_deferred();
    }
    std::size_t deferred_bytes() override { return m_deferredBytes; }
    int cipher_out_block_size() override
    {
        const CipherAlgorithm* c = m_ssh.transport() ? m_ssh.transport()->cipher_out() : nullptr;
        // A 16-byte cipher gives 16, an 8-byte or smaller one gives 8, and no transport or no
        // outgoing cipher gives 0.
        return c == nullptr ? 0 : (c->block_size > 8 ? c->block_size : 8);
    }
    int compression_store_switch() override { return 0; }
    std::span<const std::uint8_t> session_id() override { return m_ssh.session_id(); }
    unsigned server_bugs() override { return m_ssh.remote_bugs(); }
    void log_event(const std::string& text) override { m_ssh.log_event(text); }
    CSSHSession* session() override { return m_ssh.session; }
    NetFrontend* net_frontend() override { return m_ssh.session; }
    std::recursive_mutex* connection_lock() override { return &m_ssh.lock(); }
    void close_connection() override { m_ssh.close_all(); }
    [[noreturn]] void fatal(const std::string& text) override
    {
        // The record's entry point catches it and takes the one fatal path.
        throw Ssh2Fatal(text);
    }

private:
    // Any nonzero ssh_subsys or ssh_subsys2 marks the matching command as a subsystem.
    static Ssh2Command command_of(const Config& cfg)
    {
        Ssh2Command c;
        c.command = cfg.remote_cmd;
        c.subsystem = cfg.ssh_subsys != 0;
        c.fallback = cfg.remote_cmd2;
        c.fallback_subsystem = cfg.ssh_subsys2 != 0;
        return c;
    }

    // The bytes a payload takes on the wire (RFC 4253 section 6, with the
    // transport's minimal padding).
    std::size_t wire_size(std::size_t payload) const
    {
        // cipher_out_block_size is non-const, so the const_cast lets this const method call it;
        // the call only reads.
        const std::size_t block = static_cast<std::size_t>(const_cast<AuthConnLayer*>(this)->cipher_out_block_size());
        // A block size of 0 (no cipher) is treated as 8, the same floor seal uses.
        const std::size_t b = block == 0 ? 8 : block;
        // For b = 8 and payload 26: (5 + 26) % 8 = 7, so padding is 1; that is below 4, so it
        // becomes 9. The total is 4 + 1 + 26 + 9 = 40 plus the MAC. The size is estimated from the
        // uncompressed payload.
        std::size_t padding = b - (5 + payload) % b;
        if (padding < 4) padding += b;
        const MacAlgorithm* mac = m_ssh.transport() ? m_ssh.transport()->mac_out() : nullptr;
        return 4 + 1 + payload + padding + (mac != nullptr ? static_cast<std::size_t>(mac->mac_len) : 0);
    }

    // What the record shows of the connection's progress.
    void sync()
    {
        const int before = m_ssh.state;
        // Once the record's state is 4 it stays 4; otherwise it takes m_conn's state only when
        // that is 2 or 3.
        if (m_ssh.state != 4 && (m_conn.state() == 2 || m_conn.state() == 3)) m_ssh.state = m_conn.state();
        // Only the three authentication bits are replaced; every other bit of pkt_ctx is kept.
        m_ssh.pkt_ctx = (m_ssh.pkt_ctx & ~(PKTCTX_PUBLICKEY | PKTCTX_PASSWORD | PKTCTX_KBDINTER)) | m_conn.packet_context();
        m_ssh.no_terminal = m_conn.no_terminal() ? 1 : 0;
        // send_ok latches: a later false from m_conn does not clear it.
        if (m_conn.send_ok()) m_ssh.send_ok = 1;
        m_ssh.exitcode = m_conn.exit_code();
        // The test compares against the state saved on entry, so the queued resize and end of file
        // run only on the call that first reaches 3. The resize is dropped when cfg.nopty is set.
        if (before != 3 && m_ssh.state == 3) {
            // Size changes and an end of file asked for while the set-up ran.
            if (m_ssh.size_needed && !m_ssh.cfg.nopty) m_conn.resize(m_ssh.term_width, m_ssh.term_height);
            m_ssh.size_needed = false;
            if (m_ssh.eof_needed) m_conn.special(SPECIAL_EOF);
            m_ssh.eof_needed = false;
        }
    }

    SshConnection& m_ssh;
    Ssh2AuthConn m_conn;
    // Set only between begin_defer and end_defer; m_deferredBytes is reset at each begin.
    bool m_deferring = false;
    std::size_t m_deferredBytes = 0;
};

} // namespace

std::unique_ptr<Ssh2Layer> ssh2_make_authconn_layer(SshConnection& ssh)
{
    return std::make_unique<AuthConnLayer>(ssh);
}

} // namespace korvit
