#include "sftp_local_backend.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include "logging.h"
#include "network.h"
#include "sftp_peer.h"

namespace korvit::test {
namespace {

std::mutex g_sends_lock;
std::vector<std::size_t> g_sends;

class LocalBackend final : public SocketOwner
{
public:
    explicit LocalBackend(CSSHSession* session) : m_session(session) {}
    ~LocalBackend()
    {
        if (m_socket) m_socket->close();
        log_release(m_log);
    }

    bool Start(const LocalBackendSetup& setup)
    {
        m_server = std::make_unique<LocalSftpServer>(setup.start_dir, setup.program);
        if (!m_server->ok()) return false;
        m_fd = m_server->release_fd();
        m_socket = net_adopt(m_fd, this);
        return m_socket->error_text() == nullptr;
    }

    int on_closing(const char*, int, int) override
    {
        if (m_socket) m_socket->close();
        m_socket = nullptr;
        return 0;
    }
    int on_receive(int, std::span<const std::byte> data) override
    {
        frontend_receive(m_session, 0, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
        return 1;
    }
    void on_sent(std::size_t) override {}
    int on_accept(int) override { return 1; }
    NetFrontend* frontend() const override { return dynamic_cast<NetFrontend*>(m_session); }

    int Send(const char* data, int length)
    {
        if (!m_socket) return 0;
        return static_cast<int>(
            m_socket->write(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(length))));
    }
    void EndOfFile()
    {
        // The channel's end of file: the server sees the end of its input.
        if (m_socket) ::shutdown(m_fd, SHUT_WR);
    }
    void AttachLog(LogContext* ctx) { m_log = ctx; }
    int ServerPid() const { return m_server ? m_server->pid() : 0; }

private:
    CSSHSession* m_session;
    std::unique_ptr<LocalSftpServer> m_server;
    Socket* m_socket = nullptr;
    int m_fd = -1;
    LogContext* m_log = nullptr;
};

LocalBackend* g_current = nullptr;

const char* Connect(CSSHSession* session, void** handle, Config*, const char* host, int, char** realhost, int)
{
    const LocalBackendSetup& setup = local_backend_setup();
    if (setup.refuse) return setup.refuse;
    auto backend = std::make_unique<LocalBackend>(session);
    if (!backend->Start(setup)) return "could not start the local server";
    g_current = backend.get();
    *handle = backend.release();
    *realhost = str_dup(host);
    return nullptr;
}
void Release(void* handle)
{
    auto* b = static_cast<LocalBackend*>(handle);
    if (b == g_current) g_current = nullptr;
    delete b;
}
int SendBytes(void* handle, const char* data, int length)
{
    {
        std::lock_guard lock(g_sends_lock);
        g_sends.push_back(static_cast<std::size_t>(length));
    }
    return static_cast<LocalBackend*>(handle)->Send(data, length);
}
void SendSpecial(void* handle, int code)
{
    if (code == SPECIAL_EOF) static_cast<LocalBackend*>(handle)->EndOfFile();
}
int Ready(void*)
{
    return 1;
}
void AttachLog(void* handle, LogContext* ctx)
{
    static_cast<LocalBackend*>(handle)->AttachLog(ctx);
}

} // namespace

LocalBackendSetup& local_backend_setup()
{
    static LocalBackendSetup setup;
    return setup;
}

int local_backend_server_pid()
{
    return g_current ? g_current->ServerPid() : 0;
}

std::vector<std::size_t> local_backend_take_sends()
{
    std::lock_guard lock(g_sends_lock);
    return std::exchange(g_sends, {});
}

const BackendOps kLocalSftpBackend = {
    .connect = Connect,
    .release = Release,
    .reconfigure = nullptr,
    .send_bytes = SendBytes,
    .queued_bytes = nullptr,
    .resize = nullptr,
    .send_special = SendSpecial,
    .special_list = nullptr,
    .socket_of = nullptr,
    .exit_status = nullptr,
    .ready = Ready,
    .line_option = nullptr,
    .attach_line_discipline = nullptr,
    .attach_log = AttachLog,
    .backlog_eased = nullptr,
    .default_port = 22,
};

} // namespace korvit::test
