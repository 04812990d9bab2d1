#include "network.h"

#include "byte_queue.h"
#include "random.h"
#include "socket_events.h"
#include "sorted_tree.h"
#include "ssh_exception.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace korvit {

namespace {

constexpr std::size_t kReadChunk = 20480;          // bytes read per event, nested reads
constexpr std::size_t kBulkReadChunk = 256 * 1024; // bytes read per event otherwise
constexpr std::size_t kMaxGather = 64;             // queue blocks handed to one send
constexpr int kHighestPrivilegedPort = 1023;
constexpr std::size_t kMaxCanonicalName = 8191;

struct ErrorText
{
    int code;
    const char* text;
};

// The texts of the classic socket error numbers.
constexpr ErrorText kErrorTexts[] = {
    {10004, "Network error: Interrupted function call"},
    {10013, "Network error: Permission denied"},
    {10014, "Network error: Bad address"},
    {10022, "Network error: Invalid argument"},
    {10024, "Network error: Too many open files"},
    {10035, "Network error: Resource temporarily unavailable"},
    {10036, "Network error: Operation now in progress"},
    {10037, "Network error: Operation already in progress"},
    {10038, "Network error: Socket operation on non-socket"},
    {10039, "Network error: Destination address required"},
    {10040, "Network error: Message too long"},
    {10041, "Network error: Protocol wrong type for socket"},
    {10042, "Network error: Bad protocol option"},
    {10043, "Network error: Protocol not supported"},
    {10044, "Network error: Socket type not supported"},
    {10045, "Network error: Operation not supported"},
    {10046, "Network error: Protocol family not supported"},
    {10047, "Network error: Address family not supported by protocol family"},
    {10048, "Network error: Address already in use"},
    {10049, "Network error: Cannot assign requested address"},
    {10050, "Network error: Network is down"},
    {10051, "Network error: Network is unreachable"},
    {10052, "Network error: Network dropped connection on reset"},
    {10053, "Network error: Software caused connection abort"},
    {10054, "Network error: Connection reset by peer"},
    {10055, "Network error: No buffer space available"},
    {10056, "Network error: Socket is already connected"},
    {10057, "Network error: Socket is not connected"},
    {10058, "Network error: Cannot send after socket shutdown"},
    {10060, "Network error: Connection timed out"},
    {10061, "Network error: Connection refused"},
    {10064, "Network error: Host is down"},
    {10065, "Network error: No route to host"},
    {10067, "Network error: Too many processes"},
    {10101, "Network error: Graceful shutdown in progress"},
};

// POSIX errno values and the socket error numbers they stand for. A broken
// pipe is the peer having gone, as a reset is.
constexpr std::pair<int, int> kErrnoCodes[] = {
    {EINTR, 10004},           {EACCES, 10013},          {EPERM, 10013},         {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},          {ENFILE, 10024},        {EAGAIN, 10035},
    {EINPROGRESS, 10036},     {EALREADY, 10037},        {ENOTSOCK, 10038},      {EBADF, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},
    {EPIPE, 10054},           {ENOBUFS, 10055},         {ENOMEM, 10055},        {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061},
    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},    {EUSERS, 10067},
};

// Name look-up failures, by the look-up error numbers of the socket library.
enum : int {
    LOOKUP_HOST_NOT_FOUND = 11001,
    LOOKUP_TRY_AGAIN = 11002,
    LOOKUP_NO_RECOVERY = 11003,
    LOOKUP_NO_DATA = 11004,
};
constexpr ErrorText kLookupTexts[] = {
    {10004, "getaddrinfo: A blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall"},
    {10014, "getaddrinfo: The name parameter is not a valid part of the user address space"},
    {10036, "getaddrinfo: A blocking Windows Sockets 1.1 call is in progress, or the service provider is "
            "still processing a callback function"},
    {10050, "Network is down"},
    {10093, "getaddrinfo: A successful WSAStartup call must occur before using this function"},
    {LOOKUP_HOST_NOT_FOUND, "Host does not exist"},
    {LOOKUP_TRY_AGAIN, "Host not found"},
    {LOOKUP_NO_RECOVERY, "getaddrinfo: A nonrecoverable error occurred"},
    {LOOKUP_NO_DATA, "getaddrinfo: Valid name, no data record of requested type"},
};
constexpr const char* kLookupUnknown = "gethostbyname: unknown error";

int LookupCode(int gaiError)
{
    switch (gaiError) {
    case EAI_NONAME:
        return LOOKUP_HOST_NOT_FOUND;
    case EAI_AGAIN:
        return LOOKUP_TRY_AGAIN;
    case EAI_FAIL:
        return LOOKUP_NO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return LOOKUP_NO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return LOOKUP_NO_DATA;
#endif
    case EAI_SYSTEM:
        return errno == ENETDOWN || errno == ENETUNREACH ? 10050 : 0;
    default:
        return 0;
    }
}

void Noise(std::uint32_t value)
{
    add_noise_event(value);
}

// The buffer a socket read lands in. A bulk transfer gets more per system
// call from one large buffer per thread; a read made while the thread's
// buffer is still being handed out (an owner that pumps events from inside
// its receive handler) uses a small one of its own instead.
class ReadBuffer
{
public:
    ReadBuffer()
    {
        thread_local std::unique_ptr<std::byte[]> bulk;
        thread_local bool busy = false;
        if (!busy) {
            if (!bulk) bulk = std::make_unique<std::byte[]>(kBulkReadChunk);
            busy = true;
            m_busy = &busy;
            m_data = {bulk.get(), kBulkReadChunk};
        } else {
            m_own = std::make_unique<std::byte[]>(kReadChunk);
            m_data = {m_own.get(), kReadChunk};
        }
    }
    ~ReadBuffer()
    {
        if (m_busy) *m_busy = false;
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    [[nodiscard]] std::span<std::byte> data() const { return m_data; }

private:
    bool* m_busy = nullptr;
    std::unique_ptr<std::byte[]> m_own;
    std::span<std::byte> m_data;
};

class NetSocket;

// The process-wide socket table, ordered by system socket. Sockets are made
// and closed on the threads of different sessions while events are handled
// on others, so the table has a lock of its own (never held while an owner
// is called).
std::mutex g_table_lock;
Tree234* g_table = nullptr;
std::atomic<std::uint64_t> g_serial{0};

class NetSocket final : public Socket
{
public:
    NetSocket(int fd, SocketOwner* owner) : m_fd(fd), m_owner(owner), m_serial(++g_serial) {}

    // Socket
    SocketOwner* owner(SocketOwner* replace) override
    {
        SocketOwner* old = m_owner;
        if (replace) m_owner = replace;
        return old;
    }
    void close() override;
    std::size_t write(std::span<const std::byte> data) override;
    std::size_t write_urgent(std::span<const std::byte> data) override;
    void flush() override {}
    void set_tag(void* tag) override { m_tag = tag; }
    void* get_tag() const override { return m_tag; }
    void freeze(bool frozen) override;
    const char* error_text() const override { return m_error; }

    int Fd() const { return m_fd; }
    std::uint64_t Serial() const { return m_serial; }
    SocketOwner* Owner() const { return m_owner; }
    short Interest() const;
    int HandleEvent(std::uint32_t word);
    bool Fail(int code)
    {
        m_error = net_error_text(code);
        return false;
    }
    bool Register();
    void Rearm();
    // Closes the system socket and releases the object without telling anyone.
    void Discard()
    {
        if (m_fd >= 0) ::close(m_fd);
        delete this;
    }

    bool m_listener = false;
    bool m_connecting = false;
    bool m_writable = false;
    bool m_oobInline = false;
    bool m_localhostOnly = false;

private:
    ~NetSocket() = default;
    void SendLoop();
    // A send that took nothing: true when the loop is to stop (the socket
    // is full or the connection has gone); other errors end in fatal_exit.
    bool SendFailed(ssize_t n, int err);
    // The stream ended: the connection's error when it failed, else a close.
    int EndOfStream();
    int ReadEvent();
    int CloseEvent();

    const char* m_error = nullptr;
    int m_fd;
    SocketOwner* m_owner;
    const std::uint64_t m_serial;
    ByteQueue m_output;
    bool m_frozen = false;
    bool m_frozenReadable = false;
    bool m_sendBroken = false;    // the peer has gone: stop waiting to write
    int m_sendError = 0;          // the reset or abort a send ran into
    bool m_urgentPending = false; // urgent data announced, mark not yet reached
    std::vector<std::byte> m_urgent;
    std::size_t m_urgentSent = 0;
    void* m_tag = nullptr;
};

int CompareSockets(const void* a, const void* b)
{
    const int x = static_cast<const NetSocket*>(a)->Fd(), y = static_cast<const NetSocket*>(b)->Fd();
    return x < y ? -1 : x > y ? 1 : 0;
}

int CompareFdToSocket(const void* key, const void* b)
{
    const int x = *static_cast<const int*>(key), y = static_cast<const NetSocket*>(b)->Fd();
    return x < y ? -1 : x > y ? 1 : 0;
}

void TableAdd(NetSocket* s)
{
    std::lock_guard lock(g_table_lock);
    if (!g_table) g_table = tree_new(CompareSockets);
    tree_add(g_table, s);
}

void TableRemove(NetSocket* s)
{
    std::lock_guard lock(g_table_lock);
    if (g_table && tree_find(g_table, s, nullptr) == s) tree_delete(g_table, s);
}

NetSocket* TableFind(int fd)
{
    std::lock_guard lock(g_table_lock);
    if (!g_table) return nullptr;
    return static_cast<NetSocket*>(tree_find(g_table, &fd, CompareFdToSocket));
}

// Whether fd still names the same socket object (an owner may have closed it,
// and a new socket may have been given the same number since).
bool StillThere(int fd, std::uint64_t serial)
{
    const NetSocket* s = TableFind(fd);
    return s && s->Serial() == serial;
}

int NewTcpSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

sockaddr_in Ipv4(std::uint32_t hostOrder, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrder);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

bool IsLoopback(std::uint32_t hostOrder)
{
    return (hostOrder >> 24) == 127;
}

bool ParseDotted(std::string_view text, std::uint32_t& hostOrder)
{
    if (text.size() > 15) return false;
    const std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    hostOrder = ntohl(a.s_addr);
    return true;
}

} // namespace

// ------------------------------------------------------------------ errors

const char* net_error_text(int code)
{
    for (const auto& e : kErrorTexts)
        if (e.code == code) return e.text;
    return "Unknown network error";
}

const char* net_lookup_error_text(int code)
{
    for (const auto& e : kLookupTexts)
        if (e.code == code) return e.text;
    return kLookupUnknown;
}

int net_error_from_errno(int err)
{
    if (err == EWOULDBLOCK) return NET_ERR_WOULD_BLOCK;
    for (const auto& [e, code] : kErrnoCodes)
        if (e == err) return code;
    return err;
}

// ----------------------------------------------------------------- sockets

bool NetSocket::Register()
{
    NetFrontend* frontend = m_owner ? m_owner->frontend() : nullptr;
    if (!frontend) return true;
    if (const char* error = frontend->SelectNetEvents(m_fd, true)) {
        m_error = error;
        return false;
    }
    return true;
}

// Asks the session's loop to look again at what this socket waits for (more
// output queued, unfrozen), since the loop may be waiting on another thread.
void NetSocket::Rearm()
{
    if (NetFrontend* frontend = m_owner ? m_owner->frontend() : nullptr)
        (void)frontend->SelectNetEvents(m_fd, true);
}

short NetSocket::Interest() const
{
    if (m_listener) return POLLIN;
    if (m_connecting) return POLLOUT;
    short want = 0;
    if (!m_frozen) want |= POLLIN;
    // Urgent data is announced once; with it inline, the reads then find the mark.
    if (!m_frozen && !(m_oobInline && m_urgentPending)) want |= POLLPRI;
    const bool pending = queue_size(m_output) > 0 || m_urgentSent < m_urgent.size();
    if (!m_writable && pending && !m_sendBroken) want |= POLLOUT;
    return want;
}

bool NetSocket::SendFailed(ssize_t n, int err)
{
    if (n == 0) return true; // the end of the connection shows up as a read or close event
    const int code = net_error_from_errno(err);
    if (code == NET_ERR_WOULD_BLOCK || code < 10000) {
        m_writable = false; // go on at the next write event
        return true;
    }
    if (code == NET_ERR_CONNECTION_ABORTED || code == NET_ERR_CONNECTION_RESET) {
        // The send took the connection's error from the socket: kept, so the
        // read that then finds the end of the stream reports it.
        m_sendBroken = true;
        m_sendError = code;
        return true;
    }
    fatal_exit("%s", net_error_text(code));
}

int NetSocket::EndOfStream()
{
    // A reset reaches whichever call comes first: a send may have taken it
    // from the socket already, and the read then sees a plain end.
    int err = 0;
    socklen_t len = sizeof err;
    const int code = ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0
                         ? net_error_from_errno(err)
                         : m_sendError;
    if (code != 0) return m_owner->on_closing(net_error_text(code), code, 0);
    return m_owner->on_closing(nullptr, 0, 0);
}

void NetSocket::SendLoop()
{
    for (;;) {
        if (m_urgentSent < m_urgent.size()) {
            const std::span<const std::byte> data = std::span(m_urgent).subspan(m_urgentSent);
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_OOB);
            const int err = errno;
            Noise(static_cast<std::uint32_t>(n));
            if (n > 0) {
                m_urgentSent += static_cast<std::size_t>(n);
                continue;
            }
            if (SendFailed(n, err)) return;
        }
        if (queue_size(m_output) == 0) return;
        // Everything queued goes out in one call: the queue's blocks are
        // gathered, so a packet spread over several blocks is one send.
        iovec parts[kMaxGather];
        std::size_t count = 0;
        for (const ByteQueueBlock* b = m_output.Head; b && count < kMaxGather; b = b->Next)
            parts[count++] = {const_cast<std::byte*>(b->Data + b->Consumed), b->Used - b->Consumed};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        const int err = errno;
        Noise(static_cast<std::uint32_t>(n));
        if (n > 0) {
            queue_consume(m_output, static_cast<std::size_t>(n));
            continue;
        }
        if (SendFailed(n, err)) return;
    }
}

std::size_t NetSocket::write(std::span<const std::byte> data)
{
    if (m_writable && queue_size(m_output) == 0 && m_urgentSent >= m_urgent.size() && !data.empty()) {
        // Nothing waits before these bytes: they go straight from the
        // caller's buffer, and only what the socket does not take is queued.
        const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        const int err = errno;
        Noise(static_cast<std::uint32_t>(n));
        if (n > 0) {
            data = data.subspan(static_cast<std::size_t>(n));
        } else {
            (void)SendFailed(n, err);
        }
        if (data.empty()) return 0;
        if (m_sendBroken) return 0;
    }
    queue_add(m_output, data);
    if (m_writable) SendLoop();
    if (!m_writable && queue_size(m_output) > 0) Rearm();
    return queue_size(m_output);
}

std::size_t NetSocket::write_urgent(std::span<const std::byte> data)
{
    queue_clear(m_output);
    m_urgent.assign(data.begin(), data.end());
    m_urgentSent = 0;
    if (m_writable) SendLoop();
    if (!m_writable && m_urgentSent < m_urgent.size()) Rearm();
    return m_urgent.size() - m_urgentSent;
}

void NetSocket::freeze(bool frozen)
{
    m_frozen = frozen;
    // The loop left this socket's reads alone while it was frozen; on POSIX
    // its readiness is level-triggered, so asking the loop to look again is
    // enough for it to see the waiting data.
    if (!frozen && m_frozenReadable) m_frozenReadable = false;
    Rearm();
}

void NetSocket::close()
{
    TableRemove(this);
    if (m_fd >= 0) {
        if (NetFrontend* frontend = m_owner ? m_owner->frontend() : nullptr)
            (void)frontend->SelectNetEvents(m_fd, false);
        // Input that has arrived but was never read turns close(2) into a
        // reset (RFC 1122 4.2.2.13), and the peer then sees an error instead
        // of our end of stream after the last bytes we sent. Whatever is
        // already here is discarded first; a bounded amount, so a peer that
        // keeps sending cannot hold the close up.
        char scratch[4096];
        for (int i = 0; i < 16 && ::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
        }
        ::close(m_fd);
    }
    delete this;
}

int NetSocket::ReadEvent()
{
    if (m_frozen) {
        m_frozenReadable = true;
        return 1;
    }
    int urgent = 0;
    if (m_oobInline && m_urgentPending) {
        // A read stops at the urgent mark: what comes before it is data
        // before the mark, and from the mark on the data is normal again.
        if (sockatmark(m_fd) == 1)
            m_urgentPending = false;
        else
            urgent = 1;
    }
    const ReadBuffer buffer;
    const std::span<std::byte> buf = buffer.data();
    const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
    const int err = errno;
    if (n > 0) {
        Noise(static_cast<std::uint32_t>(n));
        return m_owner->on_receive(urgent, buf.first(static_cast<std::size_t>(n)));
    }
    if (n == 0) return EndOfStream();
    const int code = net_error_from_errno(err);
    if (code == NET_ERR_WOULD_BLOCK) return 1;
    return m_owner->on_closing(net_error_text(code), code, 0);
}

int NetSocket::CloseEvent()
{
    const int fd = m_fd;
    const std::uint64_t serial = m_serial;
    const ReadBuffer buffer;
    const std::span<std::byte> buf = buffer.data();
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        const int err = errno;
        if (n > 0) {
            const int answer = m_owner->on_receive(0, buf.first(static_cast<std::size_t>(n)));
            if (!answer || !StillThere(fd, serial)) return answer;
            continue;
        }
        if (n == 0) return EndOfStream();
        const int code = net_error_from_errno(err);
        if (code == NET_ERR_WOULD_BLOCK) return 1;
        return m_owner->on_closing(net_error_text(code), code, 0);
    }
}

int NetSocket::HandleEvent(std::uint32_t word)
{
    const int code = static_cast<int>(word >> 16);
    if (code) {
        m_connecting = false; // a failed connection waits for nothing more
        m_sendBroken = true;
        return m_owner->on_closing(net_error_text(code), code, 0);
    }

    const std::uint32_t bits = word & 0xFFFF;
    Noise(bits);
    switch (bits) {
    case NET_EVENT_READ:
        return ReadEvent();
    case NET_EVENT_WRITE: {
        m_writable = true;
        const std::size_t before = queue_size(m_output);
        SendLoop();
        const std::size_t after = queue_size(m_output);
        if (after < before) m_owner->on_sent(after);
        return 1;
    }
    case NET_EVENT_OOB: {
        std::byte buf[kReadChunk];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_OOB);
        const int err = errno;
        if (n > 0) return m_owner->on_receive(2, {buf, static_cast<std::size_t>(n)});
        if (n == 0) fatal_exit("%s", "Internal networking trouble");
        if (m_oobInline || err == EINVAL || err == EAGAIN) {
            // With urgent data inline (or already read) the notice only marks
            // the stream: data up to the mark is reported as such.
            m_urgentPending = true;
            return 1;
        }
        fatal_exit("%s", net_error_text(net_error_from_errno(err)));
    }
    case NET_EVENT_ACCEPT: {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd =
            ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return 1; // the connection went away before it was taken
        if (m_localhostOnly && !IsLoopback(ntohl(peer.sin_addr.s_addr))) {
            ::close(fd);
            return 1;
        }
        if (m_owner->on_accept(fd) != 0) ::close(fd);
        return 1;
    }
    case NET_EVENT_CONNECT:
        m_connecting = false;
        m_writable = true;
        return 1;
    case NET_EVENT_CLOSE:
        return CloseEvent();
    default:
        return 1;
    }
}

// ------------------------------------------------------------------ library

void net_startup()
{
    std::lock_guard lock(g_table_lock);
    if (!g_table) g_table = tree_new(CompareSockets);
}

void net_shutdown()
{
    std::vector<NetSocket*> open;
    {
        std::lock_guard lock(g_table_lock);
        if (!g_table) return;
        while (tree_count(g_table) > 0)
            open.push_back(static_cast<NetSocket*>(tree_delete_at(g_table, 0)));
        tree_free(g_table);
        g_table = nullptr;
    }
    // The sessions that watched them are gone by now: close without telling them.
    for (NetSocket* s : open)
        s->Discard();
}

// ---------------------------------------------------------------- addresses

SockAddr net_lookup(std::string_view host, std::string& canonical)
{
    SockAddr address;
    if (ParseDotted(host, address.ipv4)) {
        canonical.assign(host);
        return address;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const std::string name(host);
    errno = 0;
    const int rc = name.find('\0') == std::string::npos ? getaddrinfo(name.c_str(), nullptr, &hints, &result)
                                                        : EAI_NONAME;
    if (rc != 0 || !result) {
        address.error = net_lookup_error_text(rc ? LookupCode(rc) : LOOKUP_NO_DATA);
        if (result) freeaddrinfo(result);
        return address;
    }
    address.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    canonical = result->ai_canonname ? result->ai_canonname : name;
    if (canonical.size() > kMaxCanonicalName) canonical.resize(kMaxCanonicalName);
    freeaddrinfo(result);
    return address;
}

SockAddr net_unresolved(std::string_view host)
{
    SockAddr address;
    address.kind = AddressKind::Name;
    if (host.size() > SockAddr::kMaxName) {
        // No host name is this long; a cut one would name another host.
        address.error = net_lookup_error_text(LOOKUP_HOST_NOT_FOUND);
        return address;
    }
    address.name.assign(host);
    return address;
}

SockAddr net_unix_address(std::string_view)
{
    SockAddr address;
    address.error = "unix sockets not supported on this platform";
    return address;
}

std::string net_address_text(const SockAddr& address)
{
    if (address.kind == AddressKind::Name) return address.name;
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = htonl(address.ipv4);
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

bool net_name_is_local(std::string_view name)
{
    return name == "localhost";
}

bool net_address_is_local(const SockAddr& address)
{
    if (address.kind != AddressKind::IPv4) return false;
    if (IsLoopback(address.ipv4)) return true;
    // The interface list is asked once per process; without it only the
    // loopback network counts.
    static const std::vector<std::uint32_t> interfaces = [] {
        std::vector<std::uint32_t> list;
        ifaddrs* all = nullptr;
        if (getifaddrs(&all) != 0) return list;
        for (const ifaddrs* i = all; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
                list.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
        freeifaddrs(all);
        return list;
    }();
    return std::find(interfaces.begin(), interfaces.end(), address.ipv4) != interfaces.end();
}

AddressKind net_address_kind(const SockAddr& address)
{
    return address.kind;
}

void net_address_bytes(const SockAddr& address, std::uint8_t out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(address.ipv4 >> (24 - 8 * i));
}

const char* net_address_error(const SockAddr& address)
{
    return address.error;
}

int net_service_port(const char* service)
{
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(service, "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) return 0;
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

// ------------------------------------------------------------------ sockets

Socket* net_connect(const SockAddr& address, int port, bool privileged_port, bool oob_inline, bool no_delay,
                    SocketOwner* owner)
{
    const int fd = NewTcpSocket();
    auto* s = new NetSocket(fd, owner);
    if (fd < 0) {
        s->Fail(net_error_from_errno(errno));
        return s;
    }
    if (address.error || address.kind != AddressKind::IPv4) {
        s->Fail(10049); // nothing to connect to
        return s;
    }
    if (port < 1 || port > 65535) {
        s->Fail(10022); // a port that does not fit would connect somewhere else
        return s;
    }
    s->m_oobInline = oob_inline;
    const int on = 1;
    if (oob_inline) (void)::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    if (no_delay) (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    if (privileged_port) {
        // rlogin wants a reserved local port: try 1023 and downwards while
        // the port is taken.
        int localPort = kHighestPrivilegedPort;
        for (;; --localPort) {
            if (localPort < 1) return s->Fail(NET_ERR_ADDRESS_IN_USE), s;
            const sockaddr_in local = Ipv4(INADDR_ANY, localPort);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) break;
            const int code = net_error_from_errno(errno);
            if (code != NET_ERR_ADDRESS_IN_USE) return s->Fail(code), s;
        }
    }
    if (!s->Register()) return s;

    const sockaddr_in remote = Ipv4(address.ipv4, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
        s->m_writable = true;
    } else {
        const int err = errno;
        const int code = net_error_from_errno(err);
        if (err == EINPROGRESS) {
            s->m_connecting = true; // completion shows as writability plus SO_ERROR
        } else if (code != NET_ERR_WOULD_BLOCK) {
            s->Fail(code);
            return s;
        }
    }
    TableAdd(s);
    return s;
}

Socket* net_listen(const char* source, int port, SocketOwner* owner, bool local_host_only)
{
    const int fd = NewTcpSocket();
    auto* s = new NetSocket(fd, owner);
    if (fd < 0) {
        s->Fail(net_error_from_errno(errno));
        return s;
    }
    s->m_listener = true;
    if (port < 0 || port > 65535) return s->Fail(10022), s;
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    std::uint32_t bindTo = local_host_only ? INADDR_LOOPBACK : INADDR_ANY;
    if (source && *source) {
        if (!ParseDotted(source, bindTo)) return s->Fail(10049), s;
    }
    s->m_localhostOnly = IsLoopback(bindTo);
    const sockaddr_in local = Ipv4(bindTo, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
        return s->Fail(net_error_from_errno(errno)), s;
    if (!s->Register()) return s;
    TableAdd(s);
    return s;
}

Socket* net_adopt(int socket, SocketOwner* owner)
{
    auto* s = new NetSocket(socket, owner);
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return s->Fail(net_error_from_errno(errno)), s;
    s->m_writable = true;
    if (!s->Register()) return s;
    TableAdd(s);
    return s;
}

// ------------------------------------------------------------------- events

int net_event(int socket, std::uint32_t event_word)
{
    NetSocket* s = TableFind(socket);
    if (!s) return 1;
    return s->HandleEvent(event_word);
}

int net_first_socket(const NetFrontend* session, int& state)
{
    state = -1;
    return net_next_socket(session, state);
}

int net_next_socket(const NetFrontend* session, int& state)
{
    std::lock_guard lock(g_table_lock);
    if (!g_table) return -1;
    int index = 0;
    // The state is the last socket answered, so closing sockets during the
    // walk skips nothing.
    const int* key = &state;
    if (!tree_find_relative(g_table, key, CompareFdToSocket, TreeRelation::Greater, &index)) return -1;
    for (; index < tree_count(g_table); ++index) {
        const auto* s = static_cast<const NetSocket*>(tree_at(g_table, index));
        if (s->Owner() && s->Owner()->frontend() == session) {
            state = s->Fd();
            return state;
        }
    }
    return -1;
}

short net_poll_interest(int socket)
{
    const NetSocket* s = TableFind(socket);
    return s ? s->Interest() : 0;
}

int net_poll_event(int socket, short revents)
{
    NetSocket* s = TableFind(socket);
    if (!s) return 1;
    const std::uint64_t serial = s->Serial();
    const bool failed = revents & (POLLERR | POLLHUP);

    if (s->m_listener) return revents & (POLLIN | POLLERR) ? net_event(socket, NET_EVENT_ACCEPT) : 1;

    if (s->m_connecting) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return 1;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err)
            return net_event(socket, NET_EVENT_CONNECT | static_cast<std::uint32_t>(net_error_from_errno(err))
                                                             << 16);
        if (!net_event(socket, NET_EVENT_CONNECT)) return 0;
        return StillThere(socket, serial) ? net_event(socket, NET_EVENT_WRITE) : 1;
    }

    if (revents & POLLPRI) {
        if (!net_event(socket, NET_EVENT_OOB)) return 0;
        if (!StillThere(socket, serial)) return 1;
    }
    if (revents & POLLOUT) {
        if (!net_event(socket, NET_EVENT_WRITE)) return 0;
        if (!StillThere(socket, serial)) return 1;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR) || failed) return net_event(socket, NET_EVENT_READ);
    return 1;
}

int net_pump(kyt::SocketEventSource& source, std::span<kyt::Event* const> events, int timeout_ms)
{
    const auto result = source.Wait(events, timeout_ms, [](int fd) { return net_poll_interest(fd); });
    if (result.event >= 0) return result.event;
    for (const auto& ready : result.ready)
        (void)net_poll_event(ready.socket, ready.revents);
    return -1;
}

} // namespace korvit
