// The network layer: TCP connections and listeners for the protocol backends,
// name look-up, one process-wide table of open sockets, and the turning of
// socket events into calls on each socket's owner.
//
// Sockets are non-blocking from creation and sends never raise SIGPIPE.
// Writes go out while the socket takes them and are queued otherwise, so the
// protocol code never blocks on sending. Errors carry the classic socket
// error numbers (10000 + n) and the "Network error: " texts of the table in
// network.cpp, whatever the system's own error numbers are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kyt {
class Event;
class SocketEventSource;
} // namespace kyt

namespace korvit {

// Event bits in the low half of an event word; the high half carries the
// event's error code (0: none).
enum : std::uint32_t {
    NET_EVENT_READ = 0x01,
    NET_EVENT_WRITE = 0x02,
    NET_EVENT_OOB = 0x04,
    NET_EVENT_ACCEPT = 0x08,
    NET_EVENT_CONNECT = 0x10,
    NET_EVENT_CLOSE = 0x20,
};

// Network error codes used in event words and on_closing calls.
enum : int {
    NET_ERR_INTERRUPTED = 10004,
    NET_ERR_WOULD_BLOCK = 10035,
    NET_ERR_ADDRESS_IN_USE = 10048,
    NET_ERR_CONNECTION_ABORTED = 10053,
    NET_ERR_CONNECTION_RESET = 10054,
    NET_ERR_CONNECTION_REFUSED = 10061,
};

// "Network error: ..." for a network error code, "Unknown network error" for
// any other.
[[nodiscard]] const char* net_error_text(int code);
// The text of a failed host name look-up, by the look-up error code (11001
// host not found, 11002 try again, 11003 no recovery, 11004 no data; 10050
// network down); "gethostbyname: unknown error" for any other.
[[nodiscard]] const char* net_lookup_error_text(int code);
// The network error code of a system errno value (the errno itself, below
// 10000, when it has no counterpart).
[[nodiscard]] int net_error_from_errno(int err);

// What a socket's owner belongs to: the session whose event loop watches the
// socket. SelectNetEvents(socket, true) asks the loop to watch the socket (and
// to look again at what it waits for); false to stop. Answers an error text,
// or null.
class NetFrontend
{
public:
    virtual const char* SelectNetEvents(int socket, bool enable) = 0;

protected:
    ~NetFrontend() = default;
};

// The user of a socket: a protocol backend, or the proxy layer.
class SocketOwner
{
public:
    // The connection ended (error null: closed by the peer) or failed with
    // error and code. Answers 0 when the connection is finished with.
    virtual int on_closing(const char* error, int code, int calling_back) = 0;
    // Data arrived: urgent 0 normal data, 1 data before an urgent mark, 2
    // urgent data. Answers 0 when the connection is finished with.
    virtual int on_receive(int urgent, std::span<const std::byte> data) = 0;
    // Queued output went out; buffered bytes are still waiting.
    virtual void on_sent(std::size_t buffered) = 0;
    // A listener accepted a connection (system socket); non-zero refuses it.
    virtual int on_accept(int socket) = 0;
    // The session whose loop watches this owner's sockets (may be null).
    virtual NetFrontend* frontend() const = 0;

protected:
    ~SocketOwner() = default;
};

// A connection or listener as backends see it (the network layer's own
// sockets and the proxy layer's sockets both look like this).
class Socket
{
public:
    // Answers the owner; a non-null new owner replaces it.
    virtual SocketOwner* owner(SocketOwner* replace) = 0;
    // Closes the connection and releases this object.
    virtual void close() = 0;
    // Sends or queues the data; answers the bytes still queued.
    virtual std::size_t write(std::span<const std::byte> data) = 0;
    // Drops the queue and sends the data as urgent data; answers the urgent
    // bytes still to send.
    virtual std::size_t write_urgent(std::span<const std::byte> data) = 0;
    virtual void flush() = 0;
    virtual void set_tag(void* tag) = 0;
    virtual void* get_tag() const = 0;
    // While frozen, arriving data is left unread.
    virtual void freeze(bool frozen) = 0;
    // Why the socket could not be made or connected, or null.
    virtual const char* error_text() const = 0;

protected:
    ~Socket() = default;
};

enum class AddressKind { IPv4, Name };

// A destination: an IPv4 address, or a host name left for a proxy to
// resolve. error is null on success and otherwise names why the look-up
// failed (a static text).
struct SockAddr
{
    static constexpr std::size_t kMaxName = 511;
    const char* error = nullptr;
    AddressKind kind = AddressKind::IPv4;
    std::uint32_t ipv4 = 0; // host byte order
    std::string name;       // for AddressKind::Name
};

// Creates the socket table (once per process; a second call does nothing).
void net_startup();
// Closes every socket still open and releases the table.
void net_shutdown();

// A dotted IPv4 literal is taken as it is; any other host goes through the
// system's name look-up (IPv4). canonical gets the literal or the official
// host name.
[[nodiscard]] SockAddr net_lookup(std::string_view host, std::string& canonical);
// An address holding the name unresolved, for the proxy to resolve.
[[nodiscard]] SockAddr net_unresolved(std::string_view host);
// Local (Unix-domain) sockets are not offered: the address carries the error.
[[nodiscard]] SockAddr net_unix_address(std::string_view path);
[[nodiscard]] std::string net_address_text(const SockAddr& address);
[[nodiscard]] bool net_name_is_local(std::string_view name);
// 127.0.0.0/8 or one of this machine's interface addresses.
[[nodiscard]] bool net_address_is_local(const SockAddr& address);
[[nodiscard]] AddressKind net_address_kind(const SockAddr& address);
// The four bytes of an IPv4 address in network order.
void net_address_bytes(const SockAddr& address, std::uint8_t out[4]);
[[nodiscard]] const char* net_address_error(const SockAddr& address);
// The TCP port of a service name, 0 when unknown.
[[nodiscard]] int net_service_port(const char* service);

// A TCP connection to address:port; with privileged_port the local port is
// taken from 1023 downwards (rlogin). The answer is never null: a socket that
// could not be made carries an error text and must still be closed.
[[nodiscard]] Socket* net_connect(const SockAddr& address, int port, bool privileged_port, bool oob_inline,
                                  bool no_delay, SocketOwner* owner);
// A listening socket on source (dotted text) or, without one, on 127.0.0.1
// when local_host_only, else on every address. Never null (see above).
[[nodiscard]] Socket* net_listen(const char* source, int port, SocketOwner* owner, bool local_host_only);
// Wraps a socket that a listener accepted.
[[nodiscard]] Socket* net_adopt(int socket, SocketOwner* owner);

// Handles one event word for a system socket: 1 when it is not in the table
// or the owner carries on, the owner's answer otherwise (0: finished).
int net_event(int socket, std::uint32_t event_word);

// Walk the sockets whose owner belongs to the session, in socket order:
// -1 at the end. state is the walk's position.
[[nodiscard]] int net_first_socket(const NetFrontend* session, int& state);
[[nodiscard]] int net_next_socket(const NetFrontend* session, int& state);

// Event loop glue for poll(): the poll() bits a socket of the table waits for
// now (0 when it is not in the table or waits for nothing), and the handling
// of a poll() result as the event words it stands for (answer as net_event).
[[nodiscard]] short net_poll_interest(int socket);
int net_poll_event(int socket, short revents);

// One round of a session's event loop: waits up to timeout_ms on the source's
// sockets and the events, then handles whatever the sockets report. Answers
// the index of the event that was set, or -1 (sockets handled, woken, or time
// ran out).
int net_pump(kyt::SocketEventSource& source, std::span<kyt::Event* const> events, int timeout_ms);

} // namespace korvit
