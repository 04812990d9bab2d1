/*
 * Routes a backend's connection through an HTTP CONNECT, SOCKS 4/4A, SOCKS 5 or telnet-style
 * proxy, or connects directly when the proxy is off or proxy_wanted excludes the target.
 * proxy_connect connects to the proxy and hands the backend a ProxySocket that owns the real
 * connection and is also its owner. While a per-method negotiator, driven through Negotiate by
 * Begin and by the real socket's events, talks to the proxy, the backend's writes are queued and
 * the proxy's bytes collect in m_received. MakeTransparent ends the conversation by sending the
 * queued output and handing over the held input; from then on every call passes straight through.
 * proxy_lookup decides whether the proxy resolves names, and proxy_format_command expands the
 * telnet proxy's command template.
 */
#include "proxy.h"

#include "byte_queue.h"
#include "ssh_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korvit {

namespace {

constexpr std::size_t kDeliverPiece = 512; // held-back data goes to the backend in pieces this size
// An HTTP proxy's status line and headers are a few hundred bytes; a peer that
// sends more without ending them is not a proxy worth waiting for.
constexpr std::size_t kMaxHttpResponse = 256 * 1024;

bool EqualNoCase(char a, char b)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), EqualNoCase);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      EqualNoCase);
}

bool EntryMatches(std::string_view entry, std::string_view target)
{
    if (entry.front() == '*') return EndsWithNoCase(target, entry.substr(1));
    if (entry.back() == '*') return StartsWithNoCase(target, entry.substr(0, entry.size() - 1));
    return StartsWithNoCase(target, entry);
}

bool IsEntryChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '*' || c == '-' || c == '.';
}

bool IsSeparator(char c)
{
    return c == ',' || std::isspace(static_cast<unsigned char>(c));
}

std::string Base64(std::string_view text)
{
    std::string out;
    // Each three input bytes become four characters. The 7-byte "user:pw" makes three groups and
    // 12 characters, the last group holding the single leftover byte.
    for (std::size_t i = 0; i < text.size(); i += 3) {
        char group[4];
        base64_encode_group(
            std::as_bytes(std::span(text.data() + i, std::min<std::size_t>(3, text.size() - i))), group);
        out.append(group, 4);
    }
    return out;
}

int HexDigit(char c)
{
    // -1 marks a character that is not a hex digit, which ends a \x escape.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::span<const std::byte> Bytes(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The socket a backend gets when its connection goes through a proxy. It owns
// the real connection to the proxy and is that connection's owner; while the
// proxy conversation runs it holds back the backend's data, afterwards it
// passes everything straight through.
class ProxySocket final : public Socket, public SocketOwner
{
public:
    // The address and configuration are held by value. The real connection arrives later through
    // SetReal, and m_state stays kNotStarted until Begin.
    ProxySocket(const SockAddr& remote, int remotePort, SocketOwner* owner, const ProxyConfig& config)
        : m_owner(owner), m_remote(remote), m_remotePort(remotePort), m_config(config)
    {
    }

    // Socket (the backend's side)
    SocketOwner* owner(SocketOwner* replace) override
    {
        // The old owner is answered even when it is replaced; a null replace keeps the current
        // one.
        SocketOwner* old = m_owner;
        if (replace) m_owner = replace;
        return old;
    }
    void close() override;
    std::size_t write(std::span<const std::byte> data) override;
    std::size_t write_urgent(std::span<const std::byte> data) override;
    void flush() override;
    void set_tag(void* tag) override { m_tag = tag; }
    void* get_tag() const override { return m_tag; }
    void freeze(bool frozen) override;
    const char* error_text() const override
    {
        // An error set before any real connection existed comes first; otherwise the real socket's
        // error is answered, and null when there is no real socket.
        if (m_error) return m_error;
        return m_real ? m_real->error_text() : nullptr;
    }

    // SocketOwner (the real socket's side)
    int on_closing(const char* error, int code, int calling_back) override;
    int on_receive(int urgent, std::span<const std::byte> data) override;
    void on_sent(std::size_t buffered) override;
    int on_accept(int socket) override;
    NetFrontend* frontend() const override { return m_owner ? m_owner->frontend() : nullptr; }

    // The connection to the proxy; Begin starts the conversation on it.
    void SetReal(Socket* real) { m_real = real; }
    void Begin();
    void SetError(const char* error) { m_error = error; }

private:
    // m_state is one of these, or a negotiator's positive step number.
    enum : int { kNotStarted = -1, kTransparent = 0, kFailed = -2 };
    enum Change : int { kStart = -1, kClosing = 0, kSent = 1, kReceived = 2, kAccepting = 3 };

    // Keeps the object alive while its own code runs: a backend may close the
    // socket from inside a callback.
    struct Busy
    {
        // Every entry that may call the owner takes a Busy. A close inside such a call only sets
        // m_closed, and the outermost Busy to end deletes the object, so nothing may touch a
        // member after it.
        explicit Busy(ProxySocket* s) : socket(s) { ++socket->m_depth; }
        ~Busy()
        {
            if (--socket->m_depth == 0 && socket->m_closed) delete socket;
        }
        ProxySocket* socket;
    };

    int Negotiate(int change);
    int Common(int change);
    int Http(int change);
    int Socks4(int change);
    int Socks5(int change);
    int Telnet(int change);
    int Fail(const char* text, int code = PROXY_ERROR_CODE);
    void Send(std::span<const std::byte> data) { (void)m_real->write(data); }
    void Send(std::string_view text) { Send(Bytes(text)); }
    void MakeTransparent();
    void DeliverHeldData();
    std::vector<std::uint8_t> Peek(std::size_t n) const;
    void SendSocks5Connect();

    const char* m_error = nullptr;
    Socket* m_real = nullptr;
    SocketOwner* m_owner;
    SockAddr m_remote;
    int m_remotePort;
    ProxyConfig m_config;
    int m_state = kNotStarted;
    // The backend's output while the proxy conversation runs, sent in order by MakeTransparent.
    ByteQueue m_pendingOutput;
    std::vector<std::byte> m_pendingUrgent;
    bool m_flushAsked = false;
    // The proxy's bytes not yet consumed by the negotiator; what is left after the proxy's answer
    // is held for the backend.
    ByteQueue m_received;
    bool m_frozen = false;
    void* m_tag = nullptr;
    int m_depth = 0;
    bool m_closed = false;

    // The arguments of the last calls from beneath, for the negotiator.
    const char* m_closingError = nullptr;
    int m_closingCode = 0;
    int m_closingCallingBack = 0;
    int m_acceptSocket = -1;
    std::string m_statusText; // an HTTP refusal, kept for the owner to read
};

void ProxySocket::Begin()
{
    // Holding Busy here means a failure whose on_closing closes this socket cannot free it in the
    // middle of the call.
    Busy busy(this);
    (void)Negotiate(kStart);
}

void ProxySocket::close()
{
    // The real connection closes at once even when deletion has to wait.
    if (m_real) {
        m_real->close();
        m_real = nullptr;
    }
    if (m_depth > 0)
        m_closed = true;
    else
        delete this;
}

std::size_t ProxySocket::write(std::span<const std::byte> data)
{
    // Before the proxy has answered, writes are queued and the backend sees the whole queue as its
    // backlog.
    if (m_state == kTransparent) return m_real->write(data);
    queue_add(m_pendingOutput, data);
    return queue_size(m_pendingOutput);
}

std::size_t ProxySocket::write_urgent(std::span<const std::byte> data)
{
    if (m_state == kTransparent) return m_real->write_urgent(data);
    // Urgent data replaces the queue and any earlier urgent data, and it goes out first when the
    // connection becomes transparent.
    queue_clear(m_pendingOutput);
    m_pendingUrgent.assign(data.begin(), data.end());
    return m_pendingUrgent.size();
}

void ProxySocket::flush()
{
    // A flush asked for during negotiation is remembered and done by MakeTransparent.
    if (m_state == kTransparent)
        m_real->flush();
    else
        m_flushAsked = true;
}

void ProxySocket::freeze(bool frozen)
{
    Busy busy(this);
    m_frozen = frozen;
    // During negotiation only the wish is recorded, because the real socket must keep reading the
    // proxy's answer.
    if (m_state != kTransparent) return;
    // Thawing hands over the held data first; the real socket reads again only after that.
    if (frozen)
        m_real->freeze(true);
    else
        DeliverHeldData();
}

int ProxySocket::on_closing(const char* error, int code, int calling_back)
{
    Busy busy(this);
    if (m_state == kTransparent) return m_owner->on_closing(error, code, calling_back);
    // The arguments are kept for Common, which passes them on to the owner.
    m_closingError = error;
    m_closingCode = code;
    m_closingCallingBack = calling_back;
    return Negotiate(kClosing);
}

int ProxySocket::on_receive(int urgent, std::span<const std::byte> data)
{
    Busy busy(this);
    if (m_state == kTransparent) return m_owner->on_receive(urgent, data);
    // During negotiation every byte goes to m_received, where the negotiator peeks at it and
    // consumes it.
    queue_add(m_received, data);
    return Negotiate(kReceived);
}

void ProxySocket::on_sent(std::size_t buffered)
{
    Busy busy(this);
    if (m_state == kTransparent)
        m_owner->on_sent(buffered);
    else
        (void)Negotiate(kSent);
}

int ProxySocket::on_accept(int socket)
{
    Busy busy(this);
    if (m_state == kTransparent) return m_owner->on_accept(socket);
    m_acceptSocket = socket;
    return Negotiate(kAccepting);
}

int ProxySocket::Fail(const char* text, int code)
{
    // kFailed makes Negotiate ignore every later event, so the owner hears of the failure once.
    // The text must outlive the call, which is why formatted texts live in m_statusText.
    m_state = kFailed;
    return m_owner->on_closing(text, code, 0);
}

std::vector<std::uint8_t> ProxySocket::Peek(std::size_t n) const
{
    std::vector<std::uint8_t> out(n);
    // All or nothing: with fewer than n bytes queued the vector comes back empty, which the
    // negotiators read as "wait for more".
    if (!queue_peek(m_received, std::as_writable_bytes(std::span(out)))) out.clear();
    return out;
}

void ProxySocket::MakeTransparent()
{
    // The state turns transparent first, so whatever the owner does from on_sent goes straight to
    // the real socket. The real socket is frozen so that new data cannot overtake what m_received
    // holds.
    m_state = kTransparent;
    m_real->freeze(true);
    if (!m_pendingUrgent.empty()) (void)m_real->write_urgent(m_pendingUrgent);
    m_pendingUrgent.clear();
    std::size_t buffered = 0;
    bool wrote = false;
    // Queued output goes out piece by piece. The last write's answer is the real socket's backlog,
    // which the owner is told about when it is not zero.
    while (queue_size(m_pendingOutput) > 0) {
        const auto front = queue_front(m_pendingOutput);
        buffered = m_real->write(front);
        queue_consume(m_pendingOutput, front.size());
        wrote = true;
    }
    if (wrote && buffered > 0) m_owner->on_sent(buffered);
    // The owner may have closed the socket from on_sent.
    if (m_closed) return;
    if (m_flushAsked) m_real->flush();
    if (!m_frozen) DeliverHeldData();
}

// Hands the backend what arrived behind the proxy's answer, then lets the
// real socket read again, unless the backend freezes in between.
void ProxySocket::DeliverHeldData()
{
    // Each piece leaves the queue before on_receive is called, and frozen and closed are checked
    // again every round, since the owner may freeze or close from inside the call. 1300 held bytes
    // go out as 512, 512 and 276.
    while (queue_size(m_received) > 0 && !m_frozen && !m_closed) {
        std::byte piece[kDeliverPiece];
        const std::size_t n = std::min(queue_size(m_received), kDeliverPiece);
        (void)queue_peek(m_received, {piece, n});
        queue_consume(m_received, n);
        (void)m_owner->on_receive(0, {piece, n});
    }
    // The real socket reads again only once m_received is empty and the owner still wants data.
    if (!m_frozen && !m_closed && queue_size(m_received) == 0) m_real->freeze(false);
}

int ProxySocket::Negotiate(int change)
{
    // After a failure or close, every event answers 1 and does nothing; so does an unrecognised
    // method.
    if (m_state == kFailed || m_closed) return 1;
    switch (m_config.method) {
    case PROXY_HTTP:
        return Http(change);
    case PROXY_SOCKS4:
        return Socks4(change);
    case PROXY_SOCKS5:
        return Socks5(change);
    case PROXY_TELNET:
        return Telnet(change);
    default:
        return 1;
    }
}

// What every negotiator does with the events that are not its conversation;
// answers -1 for a change the negotiator must handle itself.
int ProxySocket::Common(int change)
{
    // A close reaches the owner with the arguments on_closing recorded. A send completion answers
    // 1, since the backend's output is still held back. Accepts are passed on. kStart and
    // kReceived answer -1.
    switch (change) {
    case kClosing:
        return m_owner->on_closing(m_closingError, m_closingCode, m_closingCallingBack);
    case kSent:
        return 1;
    case kAccepting:
        return m_owner->on_accept(m_acceptSocket);
    default:
        return -1;
    }
}

// ------------------------------------------------------------------ HTTP

int ProxySocket::Http(int change)
{
    if (const int handled = Common(change); handled >= 0) return handled;
    if (change == kStart) {
        // The request names the destination in both CONNECT and Host. When either credential is
        // set, "user:password" goes in Basic authorization. m_state 1 waits for the status line
        // and 2 for the end of the headers.
        const std::string dest = net_address_text(m_remote);
        char line[1200];
        std::snprintf(line, sizeof line, "CONNECT %s:%i HTTP/1.1\r\nHost: %s:%i\r\n", dest.c_str(),
                      m_remotePort, dest.c_str(), m_remotePort);
        std::string request = line;
        if (!m_config.username.empty() || !m_config.password.empty())
            request +=
                "Proxy-Authorization: Basic " + Base64(m_config.username + ":" + m_config.password) + "\r\n";
        request += "\r\n";
        Send(request);
        m_state = 1;
        return 1;
    }
    if (change != kReceived) return Fail("Proxy error: Unexpected proxy error", PROXY_UNEXPECTED_CODE);

    for (;;) {
        // A line ends at a line feed. An empty line ends right there; any
        // other is complete only once the next character has arrived, since a
        // next line starting with a blank or a tab continues it (RFC 2616
        // section 2.2).
        const std::size_t size = queue_size(m_received);
        // All of m_received is copied each round and scanned from its start.
        std::vector<std::uint8_t> buf = Peek(size);
        std::size_t end = 0;
        bool complete = false;
        for (std::size_t from = 0;;) {
            const auto lf = std::find(buf.begin() + static_cast<std::ptrdiff_t>(from), buf.end(), '\n');
            if (lf == buf.end()) break;
            const std::size_t at = static_cast<std::size_t>(lf - buf.begin());
            if (at == 0 || (at == 1 && buf[0] == '\r')) {
                end = at + 1;
                complete = true;
                break;
            }
            // A line whose line feed is the last byte held waits for one more byte. "Via: a\r\n"
            // alone stays unread, while "Via: a\r\n b\r\nX" yields one line of 12 bytes.
            if (at + 1 >= size) break;
            if (buf[at + 1] == ' ' || buf[at + 1] == '\t') {
                from = at + 1;
                continue;
            }
            end = at + 1;
            complete = true;
            break;
        }
        if (!complete) {
            // An incomplete response of up to 256 KiB waits for more; beyond that the proxy is
            // given up.
            if (size > kMaxHttpResponse) return Fail("Proxy error: HTTP response too long");
            return 1;
        }
        std::string line(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(end));
        queue_consume(m_received, end);

        if (m_state == 1) {
            int major = 0, minor = 0, at = -1;
            // %n stores the offset past the version and the blanks behind it, where the status
            // code starts: "HTTP/1.1 407 Proxy Authentication Required" gives at 9, and line[9] is
            // '4'.
            if (std::sscanf(line.c_str(), "HTTP/%i.%i %n", &major, &minor, &at) < 2 || at < 0)
                return Fail("Proxy error: HTTP response was absent");
            // Only a 2xx status goes on. Any other is refused with the status text minus its line
            // end, such as "Proxy error: 407 Proxy Authentication Required".
            if (line[static_cast<std::size_t>(at)] != '2') {
                std::string status = line.substr(static_cast<std::size_t>(at));
                while (!status.empty() && (status.back() == '\r' || status.back() == '\n'))
                    status.pop_back();
                char text[512];
                std::snprintf(text, sizeof text, "Proxy error: %s", status.c_str());
                // The text outlives this call: the owner may keep it until it closes.
                m_statusText = text;
                return Fail(m_statusText.c_str());
            }
            // Once the status line is accepted, each header line is consumed and ignored.
            m_state = 2;
            continue;
        }
        if (line == "\n" || line == "\r\n") { // the blank line after the headers
            // Whatever followed the blank line is still in m_received and reaches the backend
            // through MakeTransparent.
            MakeTransparent();
            return 1;
        }
    }
}

// ---------------------------------------------------------------- SOCKS 4

int ProxySocket::Socks4(int change)
{
    if (const int handled = Common(change); handled >= 0) return handled;
    // The request is version 4, command 1, the port big-endian (22 gives 0 and 22), four address
    // bytes, the user name and a NUL, then for a name the name and a NUL.
    if (change == kStart) {
        // SOCKS 4 carries only IPv4 addresses; a name goes to the proxy as
        // 0.0.0.1 with the name after the user (SOCKS 4A).
        std::vector<std::uint8_t> request = {4, 1, static_cast<std::uint8_t>(m_remotePort >> 8),
                                             static_cast<std::uint8_t>(m_remotePort & 0xFF)};
        std::uint8_t address[4] = {0, 0, 0, 1};
        if (m_remote.kind == AddressKind::IPv4) net_address_bytes(m_remote, address);
        request.insert(request.end(), address, address + 4);
        request.insert(request.end(), m_config.username.begin(), m_config.username.end());
        request.push_back(0);
        if (m_remote.kind == AddressKind::Name) {
            request.insert(request.end(), m_remote.name.begin(), m_remote.name.end());
            request.push_back(0);
        }
        Send(std::as_bytes(std::span(request)));
        m_state = 1;
        return 1;
    }
    if (change != kReceived || m_state != 1)
        return Fail("Proxy error: unexpected proxy error", PROXY_UNEXPECTED_CODE);
    // The reply is always 8 bytes, and nothing is consumed until all eight have arrived.
    const auto reply = Peek(8);
    if (reply.empty()) return 1;
    if (reply[0] != 0) return Fail("Proxy error: SOCKS proxy responded with unexpected reply code version");
    switch (reply[1]) {
    // 90 means granted: the reply is consumed, and anything behind it belongs to the backend.
    case 90:
        queue_consume(m_received, 8);
        MakeTransparent();
        return 1;
    case 92:
        return Fail("Proxy error: SOCKS server wanted IDENTD on client");
    case 93:
        return Fail("Proxy error: Username and IDENTD on client don't agree");
    default:
        return Fail("Proxy error: Error while communicating with proxy");
    }
}

// ---------------------------------------------------------------- SOCKS 5

void ProxySocket::SendSocks5Connect()
{
    // RFC 1928 section 4: VER, CMD connect, RSV, ATYP and address, port.
    // The longest request reserved at once (header, ATYP, name length, name,
    // port): growing it from three bytes, GCC 12 at -O3 loses the vector's
    // size and warns of a write past the end.
    std::vector<std::uint8_t> request;
    request.reserve(3 + 2 + 255 + 2);
    request.insert(request.end(), {5, 1, 0});
    if (m_remote.kind == AddressKind::IPv4) {
        std::uint8_t address[4];
        net_address_bytes(m_remote, address);
        request.push_back(1);
        request.insert(request.end(), address, address + 4);
    } else {
        // A domain name has a one-byte length; no real host name is longer.
        const std::size_t n = std::min<std::size_t>(m_remote.name.size(), 255);
        request.push_back(3);
        request.push_back(static_cast<std::uint8_t>(n));
        request.insert(request.end(), m_remote.name.begin(),
                       m_remote.name.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The port is big-endian: 8080 gives 0x1F and 0x90. State 3 then waits for the connect reply.
    request.push_back(static_cast<std::uint8_t>(m_remotePort >> 8));
    request.push_back(static_cast<std::uint8_t>(m_remotePort & 0xFF));
    Send(std::as_bytes(std::span(request)));
    m_state = 3;
}

int ProxySocket::Socks5(int change)
{
    if (const int handled = Common(change); handled >= 0) return handled;
    // Username and password authentication is offered when either credential is set.
    const bool withPassword = !m_config.username.empty() || !m_config.password.empty();
    if (change == kStart) {
        // RFC 1928 section 3: no authentication, and user name and password
        // (RFC 1929) when there is one.
        static constexpr std::uint8_t kWithPassword[] = {5, 2, 0x00, 0x02};
        static constexpr std::uint8_t kWithout[] = {5, 1, 0x00};
        if (withPassword)
            Send(std::as_bytes(std::span(kWithPassword)));
        else
            Send(std::as_bytes(std::span(kWithout)));
        m_state = 1;
        return 1;
    }
    if (change != kReceived) return Fail("Proxy error: unexpected proxy error", PROXY_UNEXPECTED_CODE);

    // The states are 1 method reply, 5 send credentials, 7 credentials reply, 2 send the connect
    // request, and 3 connect reply. A break out of the switch runs the next state in the same
    // call, so accepting method 0 leads straight on to sending the connect request.
    for (;;) {
        switch (m_state) {
        case 1: {
            const auto reply = Peek(2);
            if (reply.empty()) return 1;
            if (reply[0] != 5) return Fail("Proxy error: SOCKS proxy returned unexpected version");
            queue_consume(m_received, 2);
            switch (reply[1]) {
            case 0:
                m_state = 2;
                break;
            case 1:
                return Fail("Proxy error: We don't support GSSAPI authentication");
            case 2:
                m_state = 5;
                break;
            case 3:
                return Fail("Proxy error: We don't support CHAP authentication");
            default:
                return Fail("Proxy error: SOCKS proxy did not accept our authentication");
            }
            break;
        }
        case 5: {
            if (!withPassword)
                return Fail(
                    "Proxy error: Server chose username/password authentication but we didn't offer it!");
            // RFC 1929 section 2: VER 1, ULEN, UNAME, PLEN, PASSWD; each length 1..255.
            std::vector<std::uint8_t> request = {1};
            for (const std::string* field : {&m_config.username, &m_config.password}) {
                // Each length is kept to 1..255: an empty field goes as length 1 with one zero
                // byte, and longer fields are cut. User "" and password "pw" give 1 1 0 2 'p' 'w'.
                const std::size_t n = std::clamp<std::size_t>(field->size(), 1, 255);
                request.push_back(static_cast<std::uint8_t>(n));
                for (std::size_t i = 0; i < n; ++i)
                    request.push_back(i < field->size() ? static_cast<std::uint8_t>((*field)[i]) : 0);
            }
            Send(std::as_bytes(std::span(request)));
            m_state = 7;
            return 1;
        }
        case 7: {
            const auto reply = Peek(2);
            if (reply.empty()) return 1;
            if (reply[0] != 1)
                return Fail("Proxy error: SOCKS password subnegotiation contained wrong version number");
            if (reply[1] != 0) return Fail("Proxy error: SOCKS proxy refused password authentication");
            queue_consume(m_received, 2);
            m_state = 2;
            break;
        }
        case 2:
            SendSocks5Connect();
            break;
        case 3: {
            // Five bytes: version, reply code, reserved, address type, and the first address byte,
            // which for a name is its length.
            const auto head = Peek(5);
            if (head.empty()) return 1;
            if (head[0] != 5) return Fail("Proxy error: SOCKS proxy returned wrong version number");
            if (head[1] != 0) {
                static constexpr const char* kReplies[] = {
                    nullptr,
                    "Proxy error: General SOCKS server failure",
                    "Proxy error: Connection not allowed by ruleset",
                    "Proxy error: Network unreachable",
                    "Proxy error: Host unreachable",
                    "Proxy error: Connection refused",
                    "Proxy error: TTL expired",
                    "Proxy error: Command not supported",
                    "Proxy error: Address type not supported",
                };
                // Codes 1 to 8 have fixed texts (5 gives "Connection refused"). Codes of 9 and
                // above are formatted into m_statusText so the text outlives Fail.
                if (head[1] < std::size(kReplies)) return Fail(kReplies[head[1]]);
                char text[64];
                std::snprintf(text, sizeof text, "Proxy error: Unrecognised SOCKS error code %d", head[1]);
                m_statusText = text;
                return Fail(m_statusText.c_str());
            }
            // The bound address that ends the reply: IPv4, a name with its
            // length in byte 5, or IPv6; then the port.
            std::size_t length = 0;
            // The whole reply is 4 + 4 + 2 = 10 bytes for IPv4, 7 plus the length for a name (27
            // for a 20-byte name), and 4 + 16 + 2 = 22 for IPv6.
            switch (head[3]) {
            case 1:
                length = 10;
                break;
            case 3:
                length = 7 + std::size_t{head[4]};
                break;
            case 4:
                length = 22;
                break;
            default:
                return Fail("Proxy error: SOCKS proxy returned unrecognised address format");
            }
            // The reply is consumed only once it is whole; anything behind it is left for the
            // backend.
            if (queue_size(m_received) < length) return 1;
            queue_consume(m_received, length);
            MakeTransparent();
            return 1;
        }
        default:
            return Fail("Proxy error: unexpected proxy error", PROXY_UNEXPECTED_CODE);
        }
    }
}

// ----------------------------------------------------------------- telnet

int ProxySocket::Telnet(int change)
{
    if (const int handled = Common(change); handled >= 0) return handled;
    if (change == kStart) {
        // The command template is expanded with the destination and the credentials.
        Send(proxy_format_command(m_remote, m_remotePort, m_config));
        m_state = 1;
        return 1;
    }
    if (change != kReceived) return Fail("Proxy error: Unexpected proxy error", PROXY_UNEXPECTED_CODE);
    // Nothing tells where the proxy's own words end: the first data makes the
    // connection transparent and goes to the backend.
    MakeTransparent();
    return 1;
}

} // namespace

// -------------------------------------------------------------- public calls

bool proxy_wanted(const SockAddr* address, std::string_view host, const ProxyConfig& config)
{
    // Local names and addresses go direct unless proxyLocalhost is set; an address that carries a
    // look-up error is judged by its name alone.
    if (!config.proxyLocalhost) {
        if (net_name_is_local(host)) return false;
        if (address && !address->error && net_address_is_local(*address)) return false;
    }
    const std::string dotted = address && !address->error && address->kind == AddressKind::IPv4
                                   ? net_address_text(*address)
                                   : std::string();
    const std::string_view list = config.excludeList;
    // Entries are runs of letters, digits, '*', '-' and '.', separated by commas or white space.
    // "*.lan, 10.*" makes two entries, and host "nas.lan" is excluded. Each entry is tested
    // against the host name and, for an IPv4 address, its dotted text.
    for (std::size_t i = 0; i < list.size();) {
        while (i < list.size() && IsSeparator(list[i]))
            ++i;
        const std::size_t start = i;
        while (i < list.size() && IsEntryChar(list[i]))
            ++i;
        const std::string_view entry = list.substr(start, i - start);
        // Any other character ends the entry early, and the rest up to a separator is skipped:
        // "a_b" yields only the entry "a".
        while (i < list.size() && !IsSeparator(list[i]))
            ++i; // the rest of a malformed entry
        // An entry that starts with another character, such as "_x", comes out empty and is
        // skipped.
        if (entry.empty()) continue;
        if (EntryMatches(entry, host)) return false;
        if (!dotted.empty() && EntryMatches(entry, dotted)) return false;
    }
    return true;
}

SockAddr proxy_lookup(std::string_view host, int /*port*/, std::string& canonical, const ProxyConfig& config)
{
    // The proxy resolves names when configured to, or in auto mode for HTTP and telnet proxies,
    // which take names as text. Then canonical is the name as given, and the exclusion check sees
    // only the name; otherwise the name is resolved here.
    const bool proxyResolves =
        config.dns == PROXY_DNS_BY_PROXY ||
        (config.dns == PROXY_DNS_AUTO && (config.method == PROXY_HTTP || config.method == PROXY_TELNET));
    if (config.method != PROXY_NONE && proxyResolves && proxy_wanted(nullptr, host, config)) {
        canonical.assign(host);
        return net_unresolved(host);
    }
    return net_lookup(host, canonical);
}

Socket* proxy_connect(const SockAddr& address, std::string_view host, int port, bool privileged_port,
                      bool oob_inline, bool no_delay, SocketOwner* owner, const ProxyConfig& config)
{
    // With no proxy, or a target the exclusions leave out, the backend is connected directly and
    // owns the socket.
    if (config.method == PROXY_NONE || !proxy_wanted(&address, host, config))
        return net_connect(address, port, privileged_port, oob_inline, no_delay, owner);

    auto* proxy = new ProxySocket(address, port, owner, config);
    // An unknown method or an unresolvable proxy host still answers a ProxySocket, carrying the
    // error; the caller must close it like any failed socket.
    if (config.method != PROXY_HTTP && config.method != PROXY_SOCKS4 && config.method != PROXY_SOCKS5 &&
        config.method != PROXY_TELNET) {
        proxy->SetError("Proxy error: Unknown proxy method");
        return proxy;
    }
    std::string canonical;
    const SockAddr proxyAddress = net_lookup(config.host, canonical);
    if (proxyAddress.error) {
        proxy->SetError("Proxy error: Unable to resolve proxy host name");
        return proxy;
    }
    // A connection that failed at once is reported through the proxy socket's
    // error text; closing the proxy socket closes both.
    Socket* real = net_connect(proxyAddress, config.port, privileged_port, oob_inline, no_delay, proxy);
    proxy->SetReal(real);
    // The conversation starts only when the connection did not fail at once; otherwise error_text
    // reports the real socket's error.
    if (!real->error_text()) proxy->Begin();
    return proxy;
}

std::string proxy_format_command(const SockAddr& address, int port, const ProxyConfig& config)
{
    const std::string_view in = config.telnetCommand;
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const char c = in[i];
        // The escapes are \\, \%, \n, \r, \t and \x with up to two hex digits. Any other pair is
        // copied as it stands, and a backslash at the very end is copied as one character.
        if (c == '\\' && i + 1 < in.size()) {
            const char next = in[i + 1];
            switch (next) {
            case '\\':
                out += '\\';
                i += 2;
                continue;
            case '%':
                out += '%';
                i += 2;
                continue;
            case 'n':
                out += '\n';
                i += 2;
                continue;
            case 'r':
                out += '\r';
                i += 2;
                continue;
            case 't':
                out += '\t';
                i += 2;
                continue;
            case 'x':
            case 'X': {
                // Up to two hexadecimal digits give the byte; with none the
                // backslash is taken literally.
                int value = 0, digits = 0;
                // "\x7g" gives byte 7 followed by 'g'; "\xg" copies the backslash and goes on with
                // "xg".
                while (digits < 2 && i + 2 + digits < in.size() && HexDigit(in[i + 2 + digits]) >= 0)
                    value = value * 16 + HexDigit(in[i + 2 + digits++]);
                if (digits == 0) {
                    out += '\\';
                    ++i;
                } else {
                    out += static_cast<char>(value);
                    i += 2 + digits;
                }
                continue;
            }
            default:
                out += in.substr(i, 2);
                i += 2;
                continue;
            }
        }
        if (c == '%' && i + 1 < in.size()) {
            const std::string_view rest = in.substr(i + 1);
            if (rest.front() == '%') {
                out += '%';
                i += 2;
            } else if (StartsWithNoCase(rest, "host")) {
                out += net_address_text(address);
                // Five characters are consumed: the percent sign and its four-letter keyword. A
                // percent sign at the very end takes the plain path and is copied.
                i += 5;
            } else if (StartsWithNoCase(rest, "port")) {
                out += std::to_string(port);
                i += 5;
            } else if (StartsWithNoCase(rest, "user")) {
                out += config.username;
                i += 5;
            } else if (StartsWithNoCase(rest, "pass")) {
                out += config.password;
                i += 5;
            } else {
                out += '%';
                ++i;
            }
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace korvit
