// Everything a server sends before encryption starts: the identification
// line, plain packets, key-exchange messages with their numbers, host keys
// and signatures. The transport must end each input with a clean refusal or
// keep waiting; it never crashes, and a refusal leaves it closed.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "random.h"
#include "ssh2_transport.h"

using namespace korvit;

namespace {

class Sink : public Ssh2TransportHost
{
public:
    void send_bytes(std::span<const std::uint8_t> data) override { sent += data.size(); }
    void log_event(const std::string&) override {}
    bool verify_host_key(const std::string&, int, const std::string&, const std::string&, const std::string&) override
    {
        return true;
    }
    std::size_t sent = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Big numbers make single modular powers slow, not wrong; keep inputs
    // to the size of a real key exchange.
    if (size > 4096) return 0;
    static const bool pool_ready = (random_pool_init(), true);
    (void)pool_ready;

    Ssh2TransportConfig config;
    // The first byte picks the protocol preference and the group-exchange bug.
    if (size > 0) {
        config.sshprot = data[0] & 3;
        config.sshbug_dhgex2 = (data[0] & 4) ? 0 : 2;
        config.compression = (data[0] >> 3) & 1;
        ++data;
        --size;
    }
    Sink sink;
    Ssh2Transport transport(config, sink);
    try {
        // Fed in pieces of varying size, as a socket delivers them.
        std::size_t at = 0, piece = 1;
        while (at < size) {
            const std::size_t n = std::min(piece, size - at);
            transport.feed(std::span(data + at, n));
            at += n;
            piece = piece * 3 % 61 + 1;
        }
    } catch (const Ssh2Fatal&) {
        if (transport.state() != 4) std::abort();
    }
    return 0;
}
