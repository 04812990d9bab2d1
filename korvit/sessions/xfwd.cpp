#include "xfwd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cipher.h"
#include "random.h"
#include "secure.h"

namespace korvit {

namespace {

std::span<const std::byte> byte_span(std::span<const std::uint8_t> data)
{
    return {reinterpret_cast<const std::byte*>(data.data()), data.size()};
}

constexpr std::size_t padded(std::size_t n)
{
    return (n + 3) & ~std::size_t{3};
}

// X11 connection set-up (X Window System Protocol, "Connection Setup"):
// byte 0 of the client's header is 'B' (0x42) for most significant byte
// first, 'l' (0x6C) for least significant byte first.
bool big_endian(const std::uint8_t* header)
{
    return header[0] == 'B';
}

std::size_t get16(const std::uint8_t* p, bool big)
{
    return big ? (std::size_t{p[0]} << 8) | p[1] : (std::size_t{p[1]} << 8) | p[0];
}

void put16(std::uint8_t* p, std::size_t v, bool big)
{
    const auto hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    p[0] = big ? hi : lo;
    p[1] = big ? lo : hi;
}

// The display number behind the ":" is a TCP port offset from 6000.
constexpr int kX11BasePort = 6000;
constexpr int kMaxDisplayNumber = 65535 - kX11BasePort;

// XDM-AUTHORIZATION-1 time stamps further than this from our clock are
// refused (seconds), as X servers do.
constexpr long kXdmClockSkew = 1200;

} // namespace

const char* x11_protocol_name(int protocol)
{
    switch (protocol) {
    case X11_MIT:
        return "MIT-MAGIC-COOKIE-1";
    case X11_XDM:
        return "XDM-AUTHORIZATION-1";
    default:
        return "";
    }
}

X11Auth xfwd_make_auth(std::string& protocol_name, std::string& data_text, int auth_type)
{
    X11Auth a;
    a.protocol = auth_type == 1 ? X11_MIT : X11_XDM;
    a.length = 16;
    for (std::uint8_t& b : a.data)
        b = static_cast<std::uint8_t>(random_pool_byte());
    // XDM-AUTHORIZATION-1 data is an 8-byte authenticator, a zero byte and
    // the 56-bit DES key.
    if (a.protocol == X11_XDM) a.data[8] = 0;
    protocol_name = x11_protocol_name(a.protocol);
    static constexpr char kHex[] = "0123456789abcdef";
    data_text.clear();
    for (const std::uint8_t b : a.data) {
        data_text += kHex[b >> 4];
        data_text += kHex[b & 15];
    }
    return a;
}

void xfwd_real_auth(X11Auth& auth, std::string_view)
{
    // The local X server is reached without authorisation of its own.
    auth.real_protocol = X11_NO_AUTH;
    auth.real_data.clear();
}

int xfwd_screen_number(std::string_view display)
{
    const std::size_t colon = display.find(':');
    if (colon == std::string_view::npos) return 0;
    // The screen follows the display number; dots in the host name before
    // the ":" are not it.
    const std::size_t dot = display.find('.', colon);
    if (dot == std::string_view::npos) return 0;
    const std::string rest(display.substr(dot + 1));
    return std::atoi(rest.c_str());
}

std::string xfwd_display_name(std::string_view configured)
{
    std::string name(configured);
    if (name.empty()) {
        const char* env = std::getenv("DISPLAY");
        name = env != nullptr && *env != '\0' ? env : "localhost:0";
    }
    if (name[0] == ':') name = "localhost" + name;
    return name;
}

X11DisplayAddress xfwd_parse_display(std::string_view display)
{
    X11DisplayAddress d;
    const std::size_t colon = display.find(':');
    d.host.assign(display.substr(0, std::min<std::size_t>(colon, 127)));
    if (colon != std::string_view::npos) {
        const std::string rest(display.substr(colon + 1));
        d.number = std::atoi(rest.c_str());
    }
    return d;
}

const char* xfwd_connect(X11Conn** out, std::string_view display, SshChannel* channel, const X11Auth& auth,
                         std::string_view peer_address, int peer_port, X11ForwardingHost* host)
{
    *out = nullptr;
    const X11DisplayAddress where = xfwd_parse_display(xfwd_display_name(display));
    if (where.number < 0 || where.number > kMaxDisplayNumber) return "Bad X11 display number";

    auto* xc = new X11Conn;
    xc->auth = auth;
    xc->channel = channel;
    xc->host = host;
    // The XDM check binds the authenticator to the remote client's IPv4
    // address and port; without a dotted address it cannot be made.
    unsigned a[4];
    char tail;
    const std::string peer(peer_address);
    if (std::sscanf(peer.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) == 4 && a[0] < 256 &&
        a[1] < 256 && a[2] < 256 && a[3] < 256) {
        for (int i = 0; i < 4; ++i)
            xc->peer_ip[i] = static_cast<std::uint8_t>(a[i]);
        xc->peer_port = peer_port;
    } else {
        xc->peer_port = -1;
    }

    if (where.host == "unix") {
        // The X server's local socket; the connect is immediate or fails
        // (a full backlog answers EAGAIN instead of blocking).
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", where.number);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            delete xc;
            return net_error_text(net_error_from_errno(errno));
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            const int err = errno;
            ::close(fd);
            delete xc;
            // No socket file means no server on that display.
            return net_error_text(err == ENOENT ? NET_ERR_CONNECTION_REFUSED : net_error_from_errno(err));
        }
        xc->socket = net_adopt(fd, xc);
    } else {
        std::string canonical;
        const SockAddr addr = net_lookup(where.host, canonical);
        if (addr.error != nullptr) {
            delete xc;
            return addr.error;
        }
        xc->socket = net_connect(addr, kX11BasePort + where.number, false, true, false, xc);
    }
    if (const char* error = xc->socket->error_text()) {
        xc->socket->close();
        delete xc;
        return error;
    }
    *out = xc;
    return nullptr;
}

NetFrontend* X11Conn::frontend() const
{
    return host != nullptr ? host->net_frontend() : nullptr;
}

int X11Conn::on_closing(const char*, int, int)
{
    if (m_closing) return 0;
    m_closing = true;
    if (channel != nullptr) host->channel_close(channel);
    channel = nullptr;
    release();
    return 0;
}

void X11Conn::release()
{
    if (draining) host->x11_draining(this, false);
    draining = false;
    if (socket != nullptr) socket->close();
    socket = nullptr;
    delete this;
}

int X11Conn::on_receive(int, std::span<const std::byte> data)
{
    // Without a channel (ended, draining) what the X server sends has
    // nowhere to go; it is read so that its going away is seen.
    if (channel == nullptr) return 1;
    const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    if (host->channel_write(channel, in) > 0) {
        // The channel's window is shut: read no more until it drains.
        throttled = true;
        socket->freeze(true);
    }
    return 1;
}

void X11Conn::on_sent(std::size_t buffered)
{
    if (draining) {
        if (buffered == 0) release();
        return;
    }
    if (channel != nullptr) host->channel_unthrottle(channel, buffered);
}

int X11Conn::on_accept(int)
{
    return 1;
}

const char* X11Conn::check_auth() const
{
    const char* want = x11_protocol_name(auth.protocol);
    if (name_length != std::strlen(want) || std::memcmp(auth_name.data(), want, name_length) != 0)
        return "wrong authentication protocol attempted";
    if (auth.protocol == X11_MIT) {
        if (data_length != static_cast<std::size_t>(auth.length))
            return "MIT-MAGIC-COOKIE-1 data was wrong length";
        if (!constant_time_equal(auth_data.data(), auth.data, data_length))
            return "MIT-MAGIC-COOKIE-1 data did not match";
        return nullptr;
    }
    if (data_length != 24) return "XDM-AUTHORIZATION-1 data was wrong length";
    if (peer_port == -1) return "cannot do XDM-AUTHORIZATION-1 without remote address data";
    // The authenticator is DES-CBC with a zero IV under the key in bytes 9
    // to 15: the 8 invented bytes, the client's address and port, the
    // time, and zero padding.
    std::uint8_t block[24];
    std::memcpy(block, auth_data.data(), sizeof block);
    des_decrypt_xdm_auth(auth.data + 9, block, sizeof block);
    bool ok = constant_time_equal(block, auth.data, 8) && std::memcmp(block + 8, peer_ip, 4) == 0 &&
              block[12] == static_cast<std::uint8_t>(peer_port >> 8) &&
              block[13] == static_cast<std::uint8_t>(peer_port);
    for (int i = 18; i < 24; ++i)
        ok = ok && block[i] == 0;
    const long stamp = static_cast<long>((std::uint32_t{block[14]} << 24) | (std::uint32_t{block[15]} << 16) |
                                         (std::uint32_t{block[16]} << 8) | block[17]);
    secure_zero(block, sizeof block);
    if (!ok) return "XDM-AUTHORIZATION-1 data failed check";
    if (std::labs(static_cast<long>(std::time(nullptr)) - stamp) > kXdmClockSkew)
        return "XDM-AUTHORIZATION-1 time stamp was too far out";
    return nullptr;
}

void X11Conn::refuse(const char* why)
{
    // X11 connection set-up failure: 0, the reason's length, the protocol
    // version the client asked for, the length of what follows in 4-byte
    // units, and the reason padded to a multiple of 4.
    const std::string reason = std::string("Korvit X11 proxy: ") + why;
    const std::size_t n = std::min<std::size_t>(reason.size(), 255);
    std::vector<std::uint8_t> reply(8 + padded(n), 0);
    reply[1] = static_cast<std::uint8_t>(n);
    std::memcpy(&reply[2], header + 2, 4);
    put16(&reply[6], padded(n) / 4, big_endian(header));
    std::memcpy(&reply[8], reason.data(), n);
    SshChannel* c = channel;
    channel = nullptr;
    m_closing = true;
    host->channel_write(c, reply);
    host->channel_close(c);
    xfwd_close(this);
}

int xfwd_send(X11Conn* xc, std::span<const std::uint8_t> data)
{
    std::size_t backlog = 0;
    if (!xc->verified) {
        const bool had_header = xc->header_fill == sizeof xc->header;
        while (xc->header_fill < sizeof xc->header && !data.empty()) {
            xc->header[xc->header_fill++] = data.front();
            data = data.subspan(1);
        }
        if (xc->header_fill < sizeof xc->header) return 0;
        const bool big = big_endian(xc->header);
        if (!had_header) {
            xc->name_length = get16(xc->header + 6, big);
            xc->data_length = get16(xc->header + 8, big);
            xc->auth_name.assign(padded(xc->name_length), 0);
            xc->auth_data.assign(padded(xc->data_length), 0);
        }
        const std::size_t name_total = xc->auth_name.size(), total = name_total + xc->auth_data.size();
        while (xc->auth_fill < total && !data.empty()) {
            std::uint8_t* dest = xc->auth_fill < name_total ? &xc->auth_name[xc->auth_fill]
                                                            : &xc->auth_data[xc->auth_fill - name_total];
            const std::size_t room =
                xc->auth_fill < name_total ? name_total - xc->auth_fill : total - xc->auth_fill;
            const std::size_t take = std::min(room, data.size());
            std::memcpy(dest, data.data(), take);
            xc->auth_fill += take;
            data = data.subspan(take);
        }
        if (xc->auth_fill < total) return 0;

        const char* why = xc->check_auth();
        secure_zero(xc->auth_data.data(), xc->auth_data.size());
        if (why != nullptr) {
            xc->refuse(why);
            return 0;
        }
        xc->verified = true;

        // The set-up goes on to the X server with the real authorisation
        // in place of the invented one.
        const char* real_name = x11_protocol_name(xc->auth.real_protocol);
        const std::size_t real_name_length = std::strlen(real_name);
        std::vector<std::uint8_t> setup(xc->header, xc->header + sizeof xc->header);
        put16(&setup[6], real_name_length, big);
        put16(&setup[8], xc->auth.real_data.size(), big);
        setup.insert(setup.end(), real_name, real_name + real_name_length);
        setup.resize(padded(setup.size()), 0);
        setup.insert(setup.end(), xc->auth.real_data.begin(), xc->auth.real_data.end());
        setup.resize(padded(setup.size()), 0);
        backlog = xc->socket->write(byte_span(setup));
    }
    if (!data.empty()) backlog = xc->socket->write(byte_span(data));
    return static_cast<int>(backlog);
}

void xfwd_close(X11Conn* xc)
{
    if (xc == nullptr) return;
    xc->channel = nullptr;
    xc->release();
}

void xfwd_close_when_sent(X11Conn* xc)
{
    if (xc == nullptr) return;
    xc->channel = nullptr;
    // Writing nothing answers what the socket still holds.
    if (xc->socket == nullptr || xc->socket->write({}) == 0) {
        xc->release();
        return;
    }
    xc->draining = true;
    xc->host->x11_draining(xc, true);
    // Reading goes on (and is dropped): the X server's going away ends the
    // wait, and unread input at the close would turn it into a reset.
    xc->socket->freeze(false);
}

void xfwd_resume(X11Conn* xc)
{
    xc->throttled = false;
    if (xc->socket != nullptr) xc->socket->freeze(xc->throttle_override);
}

void xfwd_hold_all(X11Conn* xc, bool enable)
{
    xc->throttle_override = enable;
    if (xc->socket != nullptr) xc->socket->freeze(xc->throttle_override || xc->throttled);
}

} // namespace korvit
