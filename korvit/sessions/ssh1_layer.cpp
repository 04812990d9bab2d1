#include "ssh1_layer.h"

#include <cstring>

#include "agent_client.h"
#include "random.h"
#include "session.h"
#include "ssh.h"
#include "ssh1_protocol.h"
#include "ssh2_authconn.h"
#include "secure.h"

namespace korvit {

namespace {

class Ssh1ConnectionLayer final : public Ssh1Layer, public Ssh1Host
{
public:
    explicit Ssh1ConnectionLayer(SshConnection& ssh) : m_ssh(ssh), m_proto(make_protocol(ssh, *this)) {}

    // Ssh1Layer
    void bytes(std::span<const std::uint8_t> data) override
    {
        try {
            m_proto->feed(data);
        } catch (const Ssh2Fatal&) {
            // The protocol logged the text already; with the transport
            // closed too the record reports it without logging it again.
            if (m_ssh.transport()) m_ssh.transport()->close();
            throw;
        }
        sync();
    }
    void input(std::span<const std::uint8_t> data) override
    {
        guarded([&] { m_proto->send_data(data); });
    }
    void resize(int width, int height) override
    {
        guarded([&] { m_proto->resize(width, height); });
    }
    void special(int code) override
    {
        guarded([&] { m_proto->send_special(code); });
    }
    void backlog_eased(int buffered) override
    {
        guarded([&] { m_proto->backlog_eased(buffered); });
    }
    void throttle_channels(bool enable) override { m_proto->throttle_channels(enable); }
    void close_channels() override { m_proto->close_channels(); }
    int exit_code() const override { return m_proto->exit_status(); }

    // Ssh1Host
    void send_bytes(std::span<const std::uint8_t> data) override { m_ssh.send_raw(data); }
    void log_event(const std::string& text) override { m_ssh.log_event(text); }
    bool verify_host_key(const std::string&, int, const std::string& keytype, const std::string& keystr,
                         const std::string& fingerprint) override
    {
        // The host key is stored under the name and port the user gave.
        return frontend_verify_host_key(m_ssh.session, m_ssh.savedhost.c_str(), m_ssh.savedport,
                                        keytype.c_str(), keystr.c_str(), fingerprint.c_str());
    }
    void confirm_cipher(const std::string& name, int direction) override
    {
        frontend_confirm_cipher(m_ssh.session, name.c_str(), direction);
        // Refused on a receive thread: the error waits for the caller, and
        // the connection must not go on meanwhile.
        if (m_ssh.session && m_ssh.session->HasPendingError()) throw Ssh2Fatal("Connection aborted by user");
    }
    bool get_line(const std::string& prompt, std::string& answer, int max_length, bool hidden) override
    {
        const LinePromptHook hook = line_prompt_hook;
        if (hook == nullptr) return false;
        char buffer[256] = {};
        const int size = max_length + 1 < static_cast<int>(sizeof buffer) ? max_length + 1
                                                                          : static_cast<int>(sizeof buffer);
        const int got = hook(m_ssh.session, prompt.c_str(), buffer, size, hidden ? 1 : 0);
        if (got != 0) answer.assign(buffer, strnlen(buffer, static_cast<std::size_t>(size - 1)));
        secure_zero(buffer, sizeof buffer);
        return got != 0;
    }
    void login_output(const std::string& text) override { korvit::login_output(m_ssh.session, text); }
    int receive(bool is_stderr, std::span<const std::uint8_t> data) override
    {
        return frontend_receive(m_ssh.session, is_stderr ? 1 : 0, reinterpret_cast<const char*>(data.data()),
                                static_cast<int>(data.size()));
    }
    void log_packet(int direction, int type, const char*, std::span<const std::uint8_t> data,
                    std::span<const LogBlank> blanks) override
    {
        m_ssh.ssh1_log_packet(direction, type, data, blanks);
    }
    bool agent_available() override { return agent_present(); }
    std::vector<std::uint8_t> agent_query(const std::vector<std::uint8_t>& request) override
    {
        std::vector<std::uint8_t> reply;
        korvit::agent_query(request, reply);
        return reply;
    }
    void throttle(bool on) override { m_ssh.throttle_socket(on ? 1 : -1); }
    NetFrontend* net_frontend() override { return m_ssh.session; }
    std::recursive_mutex* connection_lock() override { return &m_ssh.lock(); }

private:
    static std::unique_ptr<Ssh1Protocol> make_protocol(SshConnection& ssh, Ssh1Host& host)
    {
        // The session key and the packet padding come from the pool.
        random_pool_init();
        Config cfg = ssh.cfg;
        cfg.width = ssh.term_width;
        cfg.height = ssh.term_height;
        // SSH-1 has no subsystems: a session that asks for one runs its
        // fallback command instead.
        if (cfg.ssh_subsys && !cfg.remote_cmd2.empty()) cfg.remote_cmd = cfg.remote_cmd2;
        return std::make_unique<Ssh1Protocol>(cfg, ssh.remote_bugs(), protocol_flags.load(), host);
    }

    template <class F> void guarded(F&& f)
    {
        try {
            f();
        } catch (const Ssh2Fatal& e) {
            // Logged by the protocol: close and report on the one path.
            m_ssh.close_all();
            session_fatalf(m_ssh.session, "%s", e.what());
            return;
        }
        sync();
    }

    // What the record shows of the protocol's progress.
    void sync()
    {
        if (m_ssh.state == 4) return;
        const int before = m_ssh.state;
        const int now = m_proto->state();
        if (now == 2 || now == 3) m_ssh.state = now;
        m_ssh.no_terminal = m_proto->no_terminal() ? 1 : 0;
        if (m_proto->send_ok()) m_ssh.send_ok = 1;
        m_ssh.exitcode = m_proto->exit_status();
        if (before != 3 && m_ssh.state == 3) {
            // A size change asked for while the set-up ran.
            if (m_ssh.size_needed && !m_ssh.cfg.nopty) m_proto->resize(m_ssh.term_width, m_ssh.term_height);
            m_ssh.size_needed = false;
        }
        // The exit status, a refused host key or an abandoned login ends the
        // connection without an error.
        if (now == 4) m_ssh.close_all();
    }

    SshConnection& m_ssh;
    std::unique_ptr<Ssh1Protocol> m_proto;
};

} // namespace

std::unique_ptr<Ssh1Layer> ssh1_make_layer(SshConnection& ssh)
{
    return std::make_unique<Ssh1ConnectionLayer>(ssh);
}

} // namespace korvit
