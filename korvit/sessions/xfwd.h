// X11 forwarding over a secure-shell connection, shared by SSH-1 and SSH-2.
//
// The client invents an authorisation (protocol name and 16 bytes) that the
// server hands to remote X clients; each X11 channel the server opens gets a
// connection to the local X server, and the proxy here checks the remote
// client's connection set-up against the invented authorisation before
// replacing it with the real one (none) and passing the stream through. The
// X server's socket comes from the network layer and is serviced on the
// connection's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network.h"

namespace korvit {

struct SshChannel; // a channel of the owning connection, opaque here
class X11Conn;

// What the X11 proxy needs of the connection that owns its channel. The
// signatures are those of ForwardingHost, so one connection class can serve
// both modules with the same four overrides.
class X11ForwardingHost
{
public:
    // Sends or buffers data on the channel; answers the bytes still buffered.
    virtual int channel_write(SshChannel* channel, std::span<const std::uint8_t> data) = 0;
    // Sends the channel's close and forgets its X11 connection: the caller
    // releases that connection right after.
    virtual void channel_close(SshChannel* channel) = 0;
    // The X server's socket drained to `buffered` bytes: the channel may
    // take more.
    virtual void channel_unthrottle(SshChannel* channel, std::size_t buffered) = 0;
    // The session whose loop watches the X server sockets.
    virtual NetFrontend* net_frontend() = 0;
    // A connection whose channel has ended still sends its queued output to
    // the X server (started true) or has finished (false). The host keeps
    // the draining ones and releases them with xfwd_close when it closes
    // first.
    virtual void x11_draining(X11Conn* connection, bool started) = 0;

protected:
    ~X11ForwardingHost() = default;
};

enum : int { X11_NO_AUTH = 0, X11_MIT = 1, X11_XDM = 2 };

// The authorisation invented for one connection, and the real one given to
// the local X server in its place.
struct X11Auth
{
    int protocol = X11_NO_AUTH; // X11_MIT or X11_XDM
    std::uint8_t data[16] = {};
    int length = 0;
    int real_protocol = X11_NO_AUTH;
    std::vector<std::uint8_t> real_data;
};

// "MIT-MAGIC-COOKIE-1", "XDM-AUTHORIZATION-1", or "" for X11_NO_AUTH.
[[nodiscard]] const char* x11_protocol_name(int protocol);

// Invents the authorisation: auth_type 1 is MIT-MAGIC-COOKIE-1 with 16
// random bytes, any other XDM-AUTHORIZATION-1 with 16 random bytes whose
// ninth is 0. protocol_name and data_text (32 lower-case hex digits) are
// what the server is told.
[[nodiscard]] X11Auth xfwd_make_auth(std::string& protocol_name, std::string& data_text, int auth_type);
// Sets the authorisation given to the local X server: none.
void xfwd_real_auth(X11Auth& auth, std::string_view display);
// The screen of a display name ("host:display.screen"): the number after
// the "." that follows the ":", 0 without either.
[[nodiscard]] int xfwd_screen_number(std::string_view display);

// The display xfwd_connect uses: the configured one, else $DISPLAY, else
// "localhost:0"; one starting with ":" gets "localhost" in front.
[[nodiscard]] std::string xfwd_display_name(std::string_view configured);
// Where a display lives: the host before the ":" (at most 127 characters)
// and the display number behind it.
struct X11DisplayAddress
{
    std::string host;
    int number = 0;
};
[[nodiscard]] X11DisplayAddress xfwd_parse_display(std::string_view display);

// Connects to the local X server of the display for a channel the server
// opened: host "unix" is the display's Unix-domain socket
// (/tmp/.X11-unix/X<n>), any other host TCP port 6000 + n. peer_address and
// peer_port are what the server says of the remote X client (the XDM check
// needs them; an address that is not dotted IPv4 makes the peer unknown).
// The connection goes to *out; answers an error text (static) or null.
[[nodiscard]] const char* xfwd_connect(X11Conn** out, std::string_view display, SshChannel* channel,
                                       const X11Auth& auth, std::string_view peer_address, int peer_port,
                                       X11ForwardingHost* host);
// Data the remote X client sent on the channel. Until the client's
// connection set-up is complete and checked it is collected; a set-up that
// fails the check is answered with an X11 set-up failure on the channel,
// the channel is closed and the connection released (the caller must not
// use it again). Answers the X server socket's backlog.
int xfwd_send(X11Conn* xc, std::span<const std::uint8_t> data);
// Closes the X server socket and releases the connection at once (the
// connection is going away: whatever the socket still holds is dropped).
void xfwd_close(X11Conn* xc);
// The channel ended (the server sent EOF or CLOSE): the connection lets go
// of the channel at once, and its socket closes once the requests queued
// for the X server have gone out, or when the X server goes away first.
// Closing at once would drop the last requests of a client that wrote and
// left.
void xfwd_close_when_sent(X11Conn* xc);
// The channel's output drained: the X server socket reads again (unless
// held by xfwd_hold_all).
void xfwd_resume(X11Conn* xc);
// Stops (true) or lets (false) the X server socket read whatever the
// channel's own state: the SSH socket's backlog.
void xfwd_hold_all(X11Conn* xc, bool enable);

// One forwarded X11 connection. Released by xfwd_close, by a failed
// set-up check, or when its socket ends (after closing its channel).
class X11Conn final : public SocketOwner
{
public:
    int on_closing(const char* error, int code, int calling_back) override;
    int on_receive(int urgent, std::span<const std::byte> data) override;
    void on_sent(std::size_t buffered) override;
    int on_accept(int socket) override;
    NetFrontend* frontend() const override;

    X11Auth auth;
    SshChannel* channel = nullptr;
    X11ForwardingHost* host = nullptr;
    Socket* socket = nullptr;
    // The client's connection set-up: the 12-byte header, then the
    // authorisation name and data, each padded to a multiple of 4.
    std::uint8_t header[12] = {};
    std::size_t header_fill = 0;
    std::vector<std::uint8_t> auth_name, auth_data;
    std::size_t name_length = 0, data_length = 0; // unpadded
    std::size_t auth_fill = 0;                    // bytes of name and data collected
    bool verified = false;
    std::uint8_t peer_ip[4] = {};
    int peer_port = -1;
    bool throttled = false, throttle_override = false;
    bool draining = false; // the channel ended; the queued output goes out first

    // The check of the collected set-up: null when it passes, else why not.
    [[nodiscard]] const char* check_auth() const;
    // Answers the X client with a set-up failure, closes the channel and
    // releases this connection.
    void refuse(const char* why);
    // Tells the host a draining connection is done, closes the socket and
    // deletes this.
    void release();

private:
    bool m_closing = false;
};

} // namespace korvit
