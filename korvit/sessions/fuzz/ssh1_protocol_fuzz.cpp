// What an SSH-1 server sends after its identification line, before
// encryption: packets of any length, padding and check value, the public-key
// message with its keys and masks, debug, ignore and disconnect messages.
// The protocol must end each input with a clean refusal or keep waiting; it
// never crashes, and a refusal leaves it closed.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "random.h"
#include "ssh1_protocol.h"

using namespace korvit;

namespace {

class Sink : public Ssh1Host
{
public:
    void send_bytes(std::span<const std::uint8_t> data) override { sent += data.size(); }
    void log_event(const std::string&) override {}
    bool verify_host_key(const std::string&, int, const std::string&, const std::string&, const std::string&) override
    {
        return true;
    }
    bool get_line(const std::string&, std::string& answer, int, bool) override
    {
        answer = "password";
        return true;
    }
    void login_output(const std::string&) override {}
    int receive(bool, std::span<const std::uint8_t>) override { return 0; }
    std::size_t sent = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096) return 0;
    static const bool pool_ready = (random_pool_init(), true);
    (void)pool_ready;
    Config cfg;
    cfg.host = "fuzz";
    cfg.username = "user";
    Sink sink;
    Ssh1Protocol protocol(cfg, 0, 0, sink);
    try {
        std::size_t at = 0, piece = 1;
        while (at < size) {
            const std::size_t n = std::min(piece, size - at);
            protocol.feed(std::span(data + at, n));
            at += n;
            piece = piece * 3 % 61 + 1;
        }
    } catch (const Ssh2Fatal&) {
        if (protocol.state() != 4) std::abort();
    }
    return 0;
}
