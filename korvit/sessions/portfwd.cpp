/*
 * Relays bytes between local TCP sockets and secure-shell channels, and parses the configuration's
 * forwarding entries. A listening PortFwd is a template: each connection it accepts gets a new
 * PortFwd that either opens a channel at once or, for dynamic forwarding, first reads a SOCKS 4,
 * 4A or 5 request into its fixed buffer and then opens a channel to the destination named there.
 * Until fwd_confirm marks the channel ready, arriving bytes go to pending and the socket stays
 * frozen. After that, freezing follows throttled and throttle_override, which channel backlog,
 * fwd_resume and fwd_hold_all set. A connection ends through on_closing, fwd_close or the draining
 * path of fwd_close_when_sent, and each of these deletes the object.
 */
#include "portfwd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace korvit {

namespace {

std::span<const std::uint8_t> bytes_of(std::span<const std::byte> data)
{
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

std::span<const std::byte> as_bytes(std::span<const std::uint8_t> data)
{
    return {reinterpret_cast<const std::byte*>(data.data()), data.size()};
}

// Each byte prints as 0..255, so the longest text (four three-digit fields and three dots) is 15
// characters and fits the 16-byte buffer with its terminator.
std::string dotted(const std::uint8_t* a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

// The SOCKS 4 refusal (RFC-less but fixed by the SOCKS 4 protocol: version
// 0, code 91 "rejected or failed").
constexpr std::uint8_t kSocks4Refused[8] = {0, 91, 0, 0, 0, 0, 0, 0};

} // namespace

NetFrontend* PortFwd::frontend() const
{
    return host != nullptr ? host->net_frontend() : nullptr;
}

void PortFwd::stop_reading()
{
    if (socket != nullptr) socket->freeze(true);
}

// The host hears that draining ended before the object goes, so it keeps no pointer to freed
// memory; after delete this no caller may touch a member.
void PortFwd::release()
{
    if (m_draining) host->fwd_draining(this, false);
    m_draining = false;
    if (socket != nullptr) socket->close();
    socket = nullptr;
    delete this;
}

int PortFwd::on_closing(const char*, int, int)
{
    // While draining too: the local peer's end of stream ends its
    // connection here (as it ends the channel before), so what it has not
    // been sent yet is no longer wanted.
    if (m_closing) return 0;
    // m_closing is set first, so a second call answers 0 without closing the channel or freeing
    // the object again.
    m_closing = true;
    if (channel != nullptr) host->channel_close(channel);
    channel = nullptr;
    release();
    return 0;
}

int PortFwd::on_receive(int, std::span<const std::byte> data)
{
    // The channel has ended: what the local peer still sends has nowhere
    // to go. It is read all the same so that its going away is seen.
    if (m_draining) return 1;
    const std::span<const std::uint8_t> in = bytes_of(data);
    // A connection still in its SOCKS exchange feeds the parser; 0 tells the network layer the
    // connection is finished, because socks_input has already closed and freed it.
    if (dynamic != FWD_PLAIN) return socks_input(in) ? 1 : 0;
    if (channel == nullptr) return 1;
    if (!ready) {
        // The channel cannot carry data before the server confirms it: keep
        // what came and read no more until then.
        pending.insert(pending.end(), in.begin(), in.end());
        stop_reading();
        return 1;
    }
    // channel_write answers what the channel still buffers; any backlog freezes the socket until
    // fwd_resume clears throttled.
    if (host->channel_write(channel, in) > 0) {
        throttled = true;
        stop_reading();
    }
    return 1;
}

void PortFwd::on_sent(std::size_t buffered)
{
    // While draining, only the local peer's queue matters: at 0 buffered bytes everything the
    // server sent has gone out, and the connection is released.
    if (m_draining) {
        if (buffered == 0) release();
        return;
    }
    // Otherwise the host hears how far the socket drained, so the channel can take more.
    if (channel != nullptr) host->channel_unthrottle(channel, buffered);
}

int PortFwd::on_accept(int s)
{
    // Runs on a template: the new connection shares the template's host and destination port.
    auto* pf = new PortFwd;
    pf->host = host;
    pf->port = port;
    pf->socket = net_adopt(s, pf);
    // A socket that cannot be wrapped is closed, and the accept is refused with 1.
    if (pf->socket->error_text() != nullptr) {
        pf->socket->close();
        delete pf;
        return 1;
    }
    // A dynamic template's connection opens no channel yet: dest_host and port come from the SOCKS
    // request it is about to read.
    if (dynamic != FWD_PLAIN) {
        pf->dynamic = FWD_SOCKS_VERSION;
        return 0;
    }
    pf->dest_host = dest_host;
    // A plain connection asks for its channel at once; ready stays false, so whatever the peer
    // sends is kept until fwd_confirm.
    pf->channel = host->open_forwarding_channel(pf);
    if (pf->channel == nullptr) {
        pf->socket->close();
        delete pf;
        return 1;
    }
    host->request_forwarded_connection(pf->channel, dest_host, port, "forwarding");
    return 0;
}

// Sends the reply if there is one, flushes it, then closes and frees the connection; every caller
// returns false right after and touches nothing more.
void PortFwd::socks_reply_close(std::span<const std::uint8_t> reply)
{
    if (!reply.empty()) socket->write(as_bytes(reply));
    socket->flush();
    socket->close();
    socket = nullptr;
    delete this;
}

// Leaves SOCKS mode, keeps whatever followed the request in pending, and opens a channel to
// dest_host:port. If no channel can be had, the peer is closed without a reply; otherwise the
// socket stays frozen until fwd_confirm sends pending.
bool PortFwd::socks_open(std::span<const std::uint8_t> rest)
{
    dynamic = FWD_PLAIN;
    pending.assign(rest.begin(), rest.end());
    channel = host->open_forwarding_channel(this);
    if (channel == nullptr) {
        socks_reply_close({});
        return false;
    }
    host->request_forwarded_connection(channel, dest_host, port, "forwarding");
    socket->freeze(true);
    return true;
}

bool PortFwd::socks_input(std::span<const std::uint8_t> data)
{
    for (;;) {
        // The fixed buffer takes what fits: with fill at 260 and 10 bytes arriving, 4 are copied
        // and 6 wait for the next turn of the outer loop.
        const std::size_t take = std::min(data.size(), sizeof buffer - fill);
        std::memcpy(buffer + fill, data.data(), take);
        fill += take;
        data = data.subspan(take);

        // Parses what the buffer holds; answers false when it needs more.
        bool progressed = true;
        while (progressed) {
            progressed = false;
            // The first byte picks the protocol, 4 or 5; any other byte closes the connection
            // without a reply.
            if (dynamic == FWD_SOCKS_VERSION) {
                if (fill < 1) break;
                if (buffer[0] == 4) {
                    dynamic = FWD_SOCKS4;
                } else if (buffer[0] == 5) {
                    dynamic = FWD_SOCKS5_METHODS;
                } else {
                    socks_reply_close({});
                    return false;
                }
            }
            if (dynamic == FWD_SOCKS4 || dynamic == FWD_SOCKS4A_NAME) {
                if (fill < 8) break;
                if (buffer[1] != 1) {
                    socks_reply_close(kSocks4Refused);
                    return false;
                }
                const std::uint8_t* user_end = static_cast<const std::uint8_t*>(std::memchr(buffer + 8, 0, fill - 8));
                if (user_end == nullptr) break;
                std::size_t end = static_cast<std::size_t>(user_end - buffer) + 1;
                std::string host_name;
                // An address of the form 0.0.0.x with x non-zero marks the 4A form. The state
                // stays FWD_SOCKS4A_NAME while the name is incomplete, so a request that outgrows
                // the buffer still gets the SOCKS 4 refusal.
                if (buffer[4] == 0 && buffer[5] == 0 && buffer[6] == 0 && buffer[7] != 0) {
                    // SOCKS 4A: the host name follows the user name.
                    dynamic = FWD_SOCKS4A_NAME;
                    const std::uint8_t* name_end = static_cast<const std::uint8_t*>(std::memchr(buffer + end, 0, fill - end));
                    if (name_end == nullptr) break;
                    host_name.assign(reinterpret_cast<const char*>(buffer + end), static_cast<std::size_t>(name_end - buffer) - end);
                    end = static_cast<std::size_t>(name_end - buffer) + 1;
                } else {
                    host_name = dotted(buffer + 4);
                }
                // The port is big-endian: bytes 0x1F 0x90 give 8080.
                port = (buffer[2] << 8) | buffer[3];
                std::uint8_t reply[8];
                // The reply echoes the request's port and address, with version 0 and code 90
                // (granted).
                std::memcpy(reply, buffer, 8);
                reply[0] = 0;
                reply[1] = 90;
                socket->write(as_bytes(reply));
                dest_host = host_name;
                // Bytes behind the request, both those in the buffer and those in data not yet
                // copied, become the channel's first payload.
                std::vector<std::uint8_t> rest(buffer + end, buffer + fill);
                rest.insert(rest.end(), data.begin(), data.end());
                return socks_open(rest);
            }
            if (dynamic == FWD_SOCKS5_METHODS) {
                // Byte 1 counts the method bytes that follow. 5 2 0 2 needs 4 bytes, includes
                // method 0 (no authentication) and gets the reply 5 0; a list without method 0
                // gets 5 255.
                if (fill < 2 || fill < 2u + buffer[1]) break;
                const std::size_t n = buffer[1];
                const bool no_auth = std::find(buffer + 2, buffer + 2 + n, 0) != buffer + 2 + n;
                const std::uint8_t reply[2] = {5, static_cast<std::uint8_t>(no_auth ? 0 : 255)};
                socket->write(as_bytes(reply));
                // The consumed bytes are shifted out and the loop runs again, because the connect
                // request may already sit behind them.
                std::memmove(buffer, buffer + 2 + n, fill - 2 - n);
                fill -= 2 + n;
                dynamic = FWD_SOCKS5_REQUEST;
                progressed = true;
                continue;
            }
            if (dynamic == FWD_SOCKS5_REQUEST) {
                if (fill < 4) break;
                // Byte 1 must be 1 (connect) and byte 2 the reserved 0; anything else is refused
                // with reply code 1.
                if (buffer[1] != 1 || buffer[2] != 0) {
                    static constexpr std::uint8_t kRefused[10] = {5, 1, 0, 1, 0, 0, 0, 0, 0, 0};
                    socks_reply_close(kRefused);
                    return false;
                }
                std::size_t need;
                // Address type 1 is four address bytes; type 3 is a length byte and that many name
                // bytes, so a 9-byte name needs 4 + 1 + 9 + 2 = 16 bytes. Any other type is
                // answered with code 8.
                if (buffer[3] == 1) {
                    need = 4 + 4 + 2;
                } else if (buffer[3] == 3) {
                    if (fill < 5) break;
                    need = 4 + 1 + buffer[4] + 2;
                } else {
                    static constexpr std::uint8_t kUnsupported[10] = {5, 8, 0, 1, 0, 0, 0, 0, 0, 0};
                    socks_reply_close(kUnsupported);
                    return false;
                }
                if (fill < need) break;
                dest_host = buffer[3] == 1 ? dotted(buffer + 4)
                                           : std::string(reinterpret_cast<const char*>(buffer + 5), buffer[4]);
                // For either address type, the port is the last two bytes of the request.
                port = (buffer[need - 2] << 8) | buffer[need - 1];
                static constexpr std::uint8_t kGranted[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
                socket->write(as_bytes(kGranted));
                std::vector<std::uint8_t> rest(buffer + need, buffer + fill);
                rest.insert(rest.end(), data.begin(), data.end());
                return socks_open(rest);
            }
        }
        // With nothing left to copy, the parser waits for the next arrival. If data is left after
        // a SOCKS 5 method exchange freed room, the outer loop copies more.
        if (data.empty()) return true;
        if (fill == sizeof buffer) {
            // A request that does not fit the buffer is refused.
            const bool v4 = dynamic == FWD_SOCKS4 || dynamic == FWD_SOCKS4A_NAME;
            socks_reply_close(v4 ? std::span<const std::uint8_t>(kSocks4Refused) : std::span<const std::uint8_t>());
            return false;
        }
    }
}

const char* fwd_listen(PortFwd** out, const char* dest_host, int dest_port, const char* source_address,
                       int source_port, ForwardingHost* host, bool accept_all)
{
    *out = nullptr;
    auto* pf = new PortFwd;
    pf->host = host;
    pf->is_template = true;
    pf->dynamic = dest_host == nullptr ? FWD_SOCKS_VERSION : FWD_PLAIN;
    pf->dest_host = dest_host != nullptr ? dest_host : "";
    pf->port = dest_port;
    pf->socket = net_listen(source_address, source_port, pf, !accept_all);
    // On failure the template is freed and *out stays null.
    if (const char* error = pf->socket->error_text()) {
        pf->socket->close();
        delete pf;
        return error;
    }
    *out = pf;
    return nullptr;
}

const char* fwd_connect(PortFwd** out, const std::string& host, int port, SshChannel* channel,
                        ForwardingHost* host_conn)
{
    *out = nullptr;
    std::string canonical;
    // The destination is resolved before any object exists, so a look-up failure just answers its
    // error text.
    const SockAddr addr = net_lookup(host, canonical);
    if (addr.error != nullptr) return addr.error;
    auto* pf = new PortFwd;
    pf->host = host_conn;
    pf->channel = channel;
    pf->port = port;
    // Ready at once: the server opened the channel before asking for this connection. Urgent data
    // is read inline with the rest.
    pf->ready = true;
    pf->socket = net_connect(addr, port, false, true, false, pf);
    if (const char* error = pf->socket->error_text()) {
        pf->socket->close();
        delete pf;
        return error;
    }
    *out = pf;
    return nullptr;
}

void fwd_confirm(PortFwd* pf)
{
    pf->ready = true;
    // Reading starts again unless fwd_hold_all is holding every socket.
    pf->socket->freeze(pf->throttle_override);
    // Bytes kept from before confirmation go out first; swap leaves pending empty. A channel
    // backlog refreezes the socket, as in on_receive.
    if (!pf->pending.empty()) {
        std::vector<std::uint8_t> kept;
        kept.swap(pf->pending);
        if (pf->host->channel_write(pf->channel, kept) > 0) {
            pf->throttled = true;
            pf->socket->freeze(true);
        }
    }
}

int fwd_send(PortFwd* pf, std::span<const std::uint8_t> data)
{
    // The answer is the socket's backlog after queuing, as Socket::write gives it.
    return static_cast<int>(pf->socket->write(as_bytes(data)));
}

void fwd_close(PortFwd* pf)
{
    // A null pf is ignored. The channel is dropped without channel_close, and the socket closes at
    // once, discarding its queue.
    if (pf == nullptr) return;
    pf->channel = nullptr;
    if (pf->socket != nullptr) pf->socket->close();
    pf->socket = nullptr;
    delete pf;
}

void fwd_close_when_sent(PortFwd* pf)
{
    if (pf == nullptr) return;
    pf->channel = nullptr;
    // Writing nothing answers what the socket still holds.
    if (pf->socket == nullptr || pf->socket->write({}) == 0) {
        fwd_close(pf);
        return;
    }
    pf->m_draining = true;
    pf->host->fwd_draining(pf, true);
    // Reading goes on (input is dropped): the peer's going away ends the
    // wait, and unread input left at the close would make it a reset that
    // can discard what the peer has not read yet.
    pf->socket->freeze(false);
}

void fwd_resume(PortFwd* pf)
{
    pf->throttled = false;
    // Only confirmed connections and templates may read again: an unconfirmed one stays frozen
    // until fwd_confirm, and throttle_override still wins.
    if (pf->socket != nullptr && (pf->ready || pf->is_template)) pf->socket->freeze(pf->throttle_override);
}

void fwd_hold_all(PortFwd* pf, bool enable)
{
    pf->throttle_override = enable;
    // When the override is lifted, a socket that is still throttled stays frozen; the same
    // ready-or-template rule as fwd_resume applies.
    if (pf->socket != nullptr && (pf->ready || pf->is_template)) pf->socket->freeze(pf->throttle_override || pf->throttled);
}

namespace {

bool all_digits(const std::string& text)
{
    // Empty text is not a number.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal port (up to 65535) or a service name; 0 when it is neither.
int port_number(const std::string& text)
{
    if (text.empty()) return 0;
    if (all_digits(text)) {
        // More than five digits is rejected before atoi can overflow. "65536" parses but is above
        // 65535 and gives 0; "22" gives 22; a name such as "ssh" goes to the service look-up.
        const int port = text.size() > 5 ? 0 : std::atoi(text.c_str());
        return port <= 65535 ? port : 0;
    }
    return net_service_port(text.c_str());
}

// Names and numbers longer than a forwarding message carries are cut.
std::string cut(std::string text)
{
    // Each field is kept to at most 255 bytes.
    if (text.size() > 255) text.resize(255);
    return text;
}

} // namespace

FwdEntryStatus fwd_parse_entry(const std::string& entry, FwdEntry& out)
{
    out = FwdEntry{};
    if (entry.empty()) return FwdEntryStatus::end;
    out.kind = entry[0];
    if (out.kind != 'L' && out.kind != 'R' && out.kind != 'D') return FwdEntryStatus::skip;
    std::string source = entry.substr(1), dest;
    if (out.kind != 'D') {
        const std::size_t tab = source.find('\t');
        if (tab == std::string::npos) return FwdEntryStatus::skip;
        dest = source.substr(tab + 1);
        source.resize(tab);
    }
    std::string address, port = source;
    if (const std::size_t last = source.rfind(':'); last != std::string::npos) {
        port = source.substr(last + 1);
        const std::size_t prev = last == 0 ? std::string::npos : source.rfind(':', last - 1);
        const std::size_t from = prev == std::string::npos ? 0 : prev + 1;
        address = source.substr(from, last - from);
    }
    out.source_address = cut(address);
    out.source_port = cut(port);
    out.source_port_number = port_number(out.source_port);
    if (out.source_port_number == 0) return FwdEntryStatus::bad_source_port;
    if (out.kind != 'D') {
        // The destination port follows the last colon; "db" with no colon leaves an empty port,
        // number 0, and so bad_dest_port.
        const std::size_t colon = dest.rfind(':');
        out.dest_host = cut(dest.substr(0, colon == std::string::npos ? dest.size() : colon));
        out.dest_port = colon == std::string::npos ? "" : cut(dest.substr(colon + 1));
        out.dest_port_number = port_number(out.dest_port);
        if (out.dest_port_number == 0) return FwdEntryStatus::bad_dest_port;
    }
    return FwdEntryStatus::ok;
}

std::string fwd_port_text(const std::string& given, int number)
{
    // "22" with 22 gives "22"; "ssh" with 22 gives "ssh(22)"; an empty given text gives "(22)".
    return all_digits(given) ? std::to_string(number) : given + "(" + std::to_string(number) + ")";
}

} // namespace korvit
