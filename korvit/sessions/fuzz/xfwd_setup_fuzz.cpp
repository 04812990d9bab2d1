// Fuzzes the X11 proxy's reading of a remote X client's connection set-up.
// Input: a mode byte (bit 0: XDM-AUTHORIZATION-1 instead of
// MIT-MAGIC-COOKIE-1; bit 1: the client's address is known), a piece size
// byte, then the client's byte stream, fed in pieces of that size. The
// invented cookie is fixed (byte i = 17 i + 3) so seeds can carry it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "xfwd.h"

namespace {

using namespace korvit;

// A socket that takes every write and is released by close().
class SinkSocket final : public Socket
{
public:
    SocketOwner* owner(SocketOwner*) override { return nullptr; }
    void close() override { delete this; }
    std::size_t write(std::span<const std::byte> data) override
    {
        written += data.size();
        return 0;
    }
    std::size_t write_urgent(std::span<const std::byte>) override { return 0; }
    void flush() override {}
    void set_tag(void*) override {}
    void* get_tag() const override { return nullptr; }
    void freeze(bool) override {}
    const char* error_text() const override { return nullptr; }
    std::size_t written = 0;
};

class SinkHost final : public X11ForwardingHost
{
public:
    int channel_write(SshChannel*, std::span<const std::uint8_t> data) override
    {
        to_client += data.size();
        return 0;
    }
    void channel_close(SshChannel*) override { closed = true; }
    void channel_unthrottle(SshChannel*, std::size_t) override {}
    NetFrontend* net_frontend() override { return nullptr; }
    void x11_draining(X11Conn*, bool) override {}
    std::size_t to_client = 0;
    bool closed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    SinkHost host;
    auto* xc = new X11Conn;
    xc->host = &host;
    xc->channel = reinterpret_cast<SshChannel*>(&host); // opaque to the module, never read
    xc->socket = new SinkSocket;
    xc->auth.protocol = (data[0] & 1) != 0 ? X11_XDM : X11_MIT;
    xc->auth.length = 16;
    for (int i = 0; i < 16; ++i)
        xc->auth.data[i] = static_cast<std::uint8_t>(17 * i + 3);
    if (xc->auth.protocol == X11_XDM) xc->auth.data[8] = 0;
    if ((data[0] & 2) != 0) {
        xc->peer_ip[0] = 127;
        xc->peer_ip[3] = 1;
        xc->peer_port = 4711;
    }
    const std::size_t piece = data[1] == 0 ? 1 : data[1];
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    while (!rest.empty()) {
        const std::size_t n = rest.size() < piece ? rest.size() : piece;
        (void)xfwd_send(xc, rest.first(n));
        rest = rest.subspan(n);
        if (host.closed) return 0; // refused: the connection is gone
    }
    xfwd_close(xc);
    return 0;
}
