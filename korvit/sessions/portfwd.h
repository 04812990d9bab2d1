// Port forwarding over a secure-shell connection: local listeners whose
// accepted connections become "direct-tcpip" channels, a SOCKS 4, 4A and 5
// server for dynamic forwarding, and the outgoing connections of channels the
// server opens for remote forwardings. Sockets come from the network layer
// and are serviced on the connection's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "network.h"

namespace korvit {

struct SshChannel; // a channel of the owning connection, opaque here
class PortFwd;

// What the forwarding code needs of the connection that owns the channels.
class ForwardingHost
{
public:
    // A new half-open channel for a forwarded connection, or null.
    virtual SshChannel* open_forwarding_channel(PortFwd* connection) = 0;
    // Asks the server to connect the channel to host:port.
    virtual void request_forwarded_connection(SshChannel* channel, const std::string& host, int port,
                                              const char* originator) = 0;
    // Sends or buffers data on the channel; answers the bytes still buffered.
    virtual int channel_write(SshChannel* channel, std::span<const std::uint8_t> data) = 0;
    // Sends the channel's close and forgets its socket.
    virtual void channel_close(SshChannel* channel) = 0;
    // The local socket drained to `buffered` bytes: the channel may take more.
    virtual void channel_unthrottle(SshChannel* channel, std::size_t buffered) = 0;
    virtual void log_event(const std::string& text) = 0;
    // The session whose loop watches the forwarded sockets.
    virtual NetFrontend* net_frontend() = 0;
    // A socket whose channel has ended still sends its queued output to the
    // local peer (started true) or has finished (false). A host that ends
    // channels with fwd_close_when_sent keeps the draining ones and releases
    // them with fwd_close when it closes first (they call back into it).
    virtual void fwd_draining(PortFwd* connection, bool started)
    {
        (void)connection;
        (void)started;
    }

protected:
    ~ForwardingHost() = default;
};

// Dynamic states of a forwarded-port connection.
enum : int {
    FWD_PLAIN = 0,
    FWD_SOCKS_VERSION = 1,
    FWD_SOCKS4 = 0x4000,
    FWD_SOCKS4A_NAME = 0x4001,
    FWD_SOCKS5_METHODS = 0x5000,
    FWD_SOCKS5_REQUEST = 0x5001,
};

// One accepted or connected socket, or a listening socket as the template of
// the connections it accepts. Released by fwd_close or when its socket ends.
class PortFwd final : public SocketOwner
{
public:
    int on_closing(const char* error, int code, int calling_back) override;
    int on_receive(int urgent, std::span<const std::byte> data) override;
    void on_sent(std::size_t buffered) override;
    int on_accept(int socket) override;
    NetFrontend* frontend() const override;

    SshChannel* channel = nullptr;
    ForwardingHost* host = nullptr;
    Socket* socket = nullptr;
    bool throttled = false, throttle_override = false;
    bool ready = false;
    bool is_template = false;
    int dynamic = FWD_PLAIN;
    std::uint8_t buffer[264] = {};
    std::size_t fill = 0;
    std::string dest_host; // templates: the destination ("" and dynamic for "D")
    int port = 0;
    std::vector<std::uint8_t> pending; // data behind a SOCKS request, sent once confirmed

private:
    // Both answer false once the connection was closed and released.
    bool socks_input(std::span<const std::uint8_t> data);
    void release();
    void socks_reply_close(std::span<const std::uint8_t> reply);
    bool socks_open(std::span<const std::uint8_t> rest);
    void stop_reading();
    bool m_closing = false;
    friend void fwd_close_when_sent(PortFwd* pf);
    bool m_draining = false; // the channel ended; the queued output goes out first
};

// One entry of the configuration's forwarding list: "L" or "R" with the
// source, a tab and the destination host:port, or "D" with the source. A
// source is [address:]port; with several colons only the text between the
// last two is the address. Ports are decimal (up to 65535) or service names.
struct FwdEntry {
    char kind = 0;
    std::string source_address, source_port, dest_host, dest_port;
    int source_port_number = 0, dest_port_number = 0;
};
enum class FwdEntryStatus { ok, end, skip, bad_source_port, bad_dest_port };
// `end` for the empty entry that ends the list, `skip` for one of another
// kind or without a destination.
[[nodiscard]] FwdEntryStatus fwd_parse_entry(const std::string& entry, FwdEntry& out);
// A forwarding port as the log and the wire show it: the service name with
// its number, or the number alone.
[[nodiscard]] std::string fwd_port_text(const std::string& given, int number);

// Listens on source_port (on source_address when given); dest_host null makes
// a SOCKS server. The template goes to *out. Answers an error text or null.
const char* fwd_listen(PortFwd** out, const char* dest_host, int dest_port, const char* source_address,
                       int source_port, ForwardingHost* host, bool accept_all);
// Connects to host:port for a channel the server opened; ready at once.
const char* fwd_connect(PortFwd** out, const std::string& host, int port, SshChannel* channel,
                        ForwardingHost* host_conn);
// The server confirmed the channel: the socket reads, kept bytes go out.
void fwd_confirm(PortFwd* pf);
// Data from the channel to the socket; answers the socket's backlog.
int fwd_send(PortFwd* pf, std::span<const std::uint8_t> data);
// Closes the socket and releases the connection at once (the connection is
// going away: whatever the socket still holds is dropped).
void fwd_close(PortFwd* pf);
// The channel ended (the server sent EOF or CLOSE): the connection lets go of
// the channel at once, and its socket closes once the output queued for the
// local peer has gone out, or when the peer goes away first. Closing at once
// would drop the tail of what the server sent to a slow local reader.
void fwd_close_when_sent(PortFwd* pf);
void fwd_resume(PortFwd* pf);
void fwd_hold_all(PortFwd* pf, bool enable);

} // namespace korvit
