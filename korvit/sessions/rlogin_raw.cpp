// The rlogin backend (RFC 1282) and the raw backend: both pass bytes through
// unchanged; rlogin adds its start-up line and the window-size message the
// server asks for with an urgent 0x80 byte.
#include "plain_backends.h"

#include <string>
#include <utility>

#include "logging.h"

namespace korvit {

namespace {

// What rlogin and raw share: the socket, its backlog and the closing rules.
class PlainConnection : public SocketOwner
{
public:
    PlainConnection(CSSHSession* session, const Config& cfg) : m_session(session), m_cfg(cfg) {}
    // Closes a socket that is still open and releases the log context that AttachLog handed over,
    // so deleting the backend frees both.
    virtual ~PlainConnection()
    {
        if (m_socket) m_socket->close();
        log_release(log);
    }

    // The session's log context, handed over with the backend: released with it.
    LogContext* log = nullptr;

    // Clears m_socket after closing it, so later sends do nothing and ExitStatus turns from -1 to
    // 0. An error text is both logged and made fatal for the session. A close without error only
    // drops the socket.
    int on_closing(const char* error, int, int) override
    {
        if (m_socket) {
            m_socket->close();
            m_socket = nullptr;
        }
        if (error) {
            frontend_log_event(m_session, error);
            session_fatalf(m_session, "%s", error);
        }
        return 0;
    }
    // Keeps the buffered count the socket reports as the backlog that Backlog and SendBytes
    // return.
    void on_sent(std::size_t buffered) override { m_backlog = static_cast<int>(buffered); }
    int on_accept(int) override { return 1; }
    NetFrontend* frontend() const override { return net_frontend_of(m_session); }

    // The socket's answer to write becomes the new backlog. With no socket or a length of zero or
    // less, nothing is written and the last recorded backlog comes back unchanged.
    int SendBytes(const char* data, int length)
    {
        if (m_socket && length > 0)
            m_backlog = static_cast<int>(
                m_socket->write(std::as_bytes(std::span(data, static_cast<std::size_t>(length)))));
        return m_backlog;
    }
    int Backlog() const { return m_backlog; }
    Socket* socket() const { return m_socket; }
    // Neither protocol carries an exit code, so this gives only -1 while the connection is open
    // and 0 once on_closing has dropped it.
    int ExitStatus() const { return m_socket ? -1 : 0; }
    // Freezes reading while the front end still holds more than BACKEND_MAX_BACKLOG, and thaws it
    // once the count is back at or below that limit.
    void BacklogEased(int buffered)
    {
        if (m_socket) m_socket->freeze(buffered > BACKEND_MAX_BACKLOG);
    }

protected:
    // A null return means success. On failure the error text from backend_open comes back and
    // realhost is left untouched. On success realhost gets a copy of the canonical name.
    const char* Open(const char* host, int port, bool privileged, bool oob_inline, int nodelay,
                     char** realhost)
    {
        std::string canonical;
        const char* error = nullptr;
        m_socket = backend_open(m_session, this, m_cfg, host, port, privileged, oob_inline, nodelay != 0,
                                canonical, &error);
        if (!m_socket) return error;
        *realhost = str_dup(canonical.c_str());
        return nullptr;
    }

    // Shows data and stops reading while the front end is behind.
    void Show(const char* data, std::size_t length)
    {
        if (length == 0) return;
        // The front end answers with its own backlog, which decides at once whether this socket
        // keeps reading.
        const int backlog = frontend_receive(m_session, 0, data, static_cast<int>(length));
        if (m_socket) m_socket->freeze(backlog > BACKEND_MAX_BACKLOG);
    }

    CSSHSession* m_session;
    Config m_cfg;
    Socket* m_socket = nullptr;
    int m_backlog = 0;
};

class Raw final : public PlainConnection
{
public:
    using PlainConnection::PlainConnection;

    const char* Connect(const char* host, int port, int nodelay, char** realhost)
    {
        // Port 23 is used when port is negative. No reserved port is asked for, and urgent data
        // stays inline, so it reaches on_receive as ordinary bytes.
        return Open(host, port < 0 ? 23 : port, false, true, nodelay, realhost);
    }
    int on_receive(int, std::span<const std::byte> data) override
    {
        Show(reinterpret_cast<const char*>(data.data()), data.size());
        return 1;
    }
};

class Rlogin final : public PlainConnection
{
public:
    using PlainConnection::PlainConnection;

    const char* Connect(const char* host, int port, int nodelay, char** realhost)
    {
        // The configured size is stored before connecting, so a window-size request that arrives
        // early already has the right numbers.
        m_width = m_cfg.width;
        m_height = m_cfg.height;
        // RFC 1282: the server trusts only connections from a reserved port;
        // its urgent bytes are control messages, kept out of the data stream.
        if (const char* error = Open(host, port < 0 ? 513 : port, true, false, nodelay, realhost))
            return error;

        // Start-up: NUL, local user, NUL, remote user, NUL, "type/speed", NUL.
        std::string start(1, '\0');
        start += m_cfg.localusername;
        start += '\0';
        start += m_cfg.username;
        start += '\0';
        start += m_cfg.termtype;
        start += '/';
        // Only the leading digits of termspeed are sent: "38400,38400" gives "38400", and a speed
        // that starts with a letter gives an empty speed.
        for (char c : m_cfg.termspeed) {
            if (c < '0' || c > '9') break;
            start += c;
        }
        start += '\0';
        SendBytes(start.data(), static_cast<int>(start.size()));
        return nullptr;
    }

    int on_receive(int urgent, std::span<const std::byte> data) override
    {
        const char* p = reinterpret_cast<const char*>(data.data());
        std::size_t n = data.size();
        // Only a lone 0x80 byte marked urgent is taken as the request. Any other urgent byte falls
        // through and is shown as data.
        if (urgent == 2 && n == 1 && static_cast<unsigned char>(p[0]) == 0x80) {
            // The server asks for the window size (RFC 1282, "Window Change Control").
            SendWindowSize();
            return 1;
        }
        // Only the first non-empty chunk is checked, and the flag is cleared even when that chunk
        // does not start with NUL.
        if (m_firstByte && n > 0) {
            // The server's start-up answer is one NUL before any output.
            if (p[0] == '\0') {
                ++p;
                --n;
            }
            m_firstByte = false;
        }
        Show(p, n);
        return 1;
    }

    // The size is stored even without a socket. It is sent only while connected.
    void Resize(int width, int height)
    {
        m_width = width;
        m_height = height;
        if (m_socket) SendWindowSize();
    }

private:
    void SendWindowSize()
    {
        // Two 0xFF bytes and "ss", then rows and columns as big-endian 16-bit values, then four
        // zero pixel bytes. For example, 132 wide by 43 high gives 00 2B 00 84.
        const unsigned char b[12] = {0xFF,
                                     0xFF,
                                     's',
                                     's',
                                     static_cast<unsigned char>(m_height >> 8),
                                     static_cast<unsigned char>(m_height),
                                     static_cast<unsigned char>(m_width >> 8),
                                     static_cast<unsigned char>(m_width),
                                     0,
                                     0,
                                     0,
                                     0};
        SendBytes(reinterpret_cast<const char*>(b), sizeof b);
    }

    bool m_firstByte = true;
    int m_width = 80, m_height = 24;
};

// The handle is the pointer that ConnectAs stored, seen through the base class that both backends
// share.
PlainConnection* connection_of(void* h)
{
    return static_cast<PlainConnection*>(h);
}

template <class C>
const char* ConnectAs(CSSHSession* session, void** handle, Config* cfg, const char* host, int port,
                      char** realhost, int nodelay)
{
    // The handle is nulled first, so a failed Connect leaves it null after the object is deleted.
    auto* c = new C(session, *cfg);
    *handle = nullptr;
    if (const char* error = c->Connect(host, port, nodelay, realhost)) {
        delete c;
        return error;
    }
    *handle = c;
    return nullptr;
}

// With no connection the given context is released at once. Otherwise it replaces the held one,
// which is released unless it is the same pointer.
void AttachLog(PlainConnection* c, LogContext* ctx)
{
    if (!c) return log_release(ctx);
    if (c->log != ctx) log_release(std::exchange(c->log, ctx));
}

} // namespace

// The rlogin table forwards sending, backlog, socket, exit status, log and unthrottle calls to the
// connection. Its resize entry reaches Rlogin::Resize.
const BackendOps backend_rlogin = {
    ConnectAs<Rlogin>,
    [](void* h) { delete connection_of(h); },
    [](void*, Config*) {},
    [](void* h, const char* data, int length) { return connection_of(h)->SendBytes(data, length); },
    [](void* h) { return connection_of(h)->Backlog(); },
    [](void* h, int w, int ht) { static_cast<Rlogin*>(h)->Resize(w, ht); },
    [](void*, int) {},
    [](void*) -> const SpecialEntry* { return nullptr; },
    [](void* h) -> Socket* { return connection_of(h)->socket(); },
    [](void* h) { return connection_of(h)->ExitStatus(); },
    [](void*) { return 1; },
    [](void*, int) { return 0; },
    [](void*, void*) {},
    [](void* h, LogContext* ctx) { AttachLog(connection_of(h), ctx); },
    [](void* h, int buffered) { connection_of(h)->BacklogEased(buffered); },
    1,
};

// The raw table matches rlogin's except that resizing does nothing, and its option query answers 1
// only for options 0 and 1.
const BackendOps backend_raw = {
    ConnectAs<Raw>,
    [](void* h) { delete connection_of(h); },
    [](void*, Config*) {},
    [](void* h, const char* data, int length) { return connection_of(h)->SendBytes(data, length); },
    [](void* h) { return connection_of(h)->Backlog(); },
    [](void*, int, int) {},
    [](void*, int) {},
    [](void*) -> const SpecialEntry* { return nullptr; },
    [](void* h) -> Socket* { return connection_of(h)->socket(); },
    [](void* h) { return connection_of(h)->ExitStatus(); },
    [](void*) { return 1; },
    [](void*, int option) { return option == 0 || option == 1 ? 1 : 0; },
    [](void*, void*) {},
    [](void* h, LogContext* ctx) { AttachLog(connection_of(h), ctx); },
    [](void* h, int buffered) { connection_of(h)->BacklogEased(buffered); },
    1,
};

} // namespace korvit
