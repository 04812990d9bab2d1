// The authentication and connection state machine fed decoded packets (type
// and payload, as the transport passes them on) and typed input, after a
// scripted start that reaches the stage the input's first byte names: the
// authentication exchange, its method loop, the session set-up or the main
// loop. Every input must end in a fatal error that leaves the machine closed,
// a clean close, or a machine that keeps waiting; it never crashes.
//
// Input: one mode byte (bits 0-1 the stage; 4 no terminal, 8 agent
// forwarding, 16 a remote forwarding, 32 no prompt hook, 64 the user name
// asked for, 128 server bugs 16 and 128 with a configured key file), then
// records of a type byte, a 16-bit big-endian length and that many payload
// bytes. Type 0 is typed input, type 255 a call the owning connection makes
// (special command, resize, throttling), any other type a packet of that
// type.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent_client.h"
#include "random.h"
#include "session.h"
#include "ssh2_authconn.h"

using namespace korvit;

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_str(std::vector<std::uint8_t>& out, const std::string& s)
{
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

bool read_all(int fd, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A stand-in agent on a socket of our own, so that agent keys and the
// forwarded agent channel are reached: it holds one key and signs anything.
void run_agent(int listener)
{
    std::vector<std::uint8_t> blob;
    put_str(blob, "ssh-rsa");
    put_str(blob, std::string("\x01\x00\x01", 3));
    put_str(blob, std::string(65, '\x7f'));
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        for (;;) {
            std::uint8_t head[4];
            if (!read_all(fd, head, 4)) break;
            const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
            if (n > 300000) break;
            std::vector<std::uint8_t> body(n);
            if (!read_all(fd, body.data(), n)) break;
            std::vector<std::uint8_t> answer;
            if (n > 0 && body[0] == AGENTC_REQUEST_IDENTITIES) {
                answer.push_back(AGENT_IDENTITIES_ANSWER);
                put_u32(answer, 1);
                put_str(answer, std::string(blob.begin(), blob.end()));
                put_str(answer, "fuzz key");
            } else if (n > 0 && body[0] == AGENTC_SIGN_REQUEST) {
                std::vector<std::uint8_t> sig;
                put_str(sig, "ssh-rsa");
                put_str(sig, std::string(60, '\x55')); // shorter than the modulus
                answer.push_back(AGENT_SIGN_RESPONSE);
                put_str(answer, std::string(sig.begin(), sig.end()));
            } else {
                answer.push_back(AGENT_FAILURE);
            }
            std::vector<std::uint8_t> out;
            put_u32(out, static_cast<std::uint32_t>(answer.size()));
            out.insert(out.end(), answer.begin(), answer.end());
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) break;
        }
        ::close(fd);
    }
}

char g_agent_folder[] = "/tmp/kyt-fuzz-agent-XXXXXX";
std::string g_agent_path;

void remove_agent_socket()
{
    ::unlink(g_agent_path.c_str());
    ::rmdir(g_agent_folder);
}

bool start_agent()
{
    if (::mkdtemp(g_agent_folder) == nullptr) return false;
    const std::string path = g_agent_path = std::string(g_agent_folder) + "/agent.sock";
    std::atexit(remove_agent_socket);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return false;
    ::setenv("SSH_AUTH_SOCK", path.c_str(), 1);
    std::thread(run_agent, fd).detach();
    return true;
}

// Answers the first few prompts, then none (the connection gives up).
int g_prompts_left = 0;
int fuzz_hook(CSSHSession*, const char*, char* buffer, int size, int)
{
    if (g_prompts_left <= 0) return 0;
    --g_prompts_left;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", "secret");
    return 1;
}

class Host final : public Ssh2ConnectionHost
{
public:
    void send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks) override
    {
        last_type = packet.payload().empty() ? -1 : packet.payload()[0];
        const std::size_t size = packet.payload().size();
        // A blank outside the payload would let the packet log print
        // something else than what it hides, or read past the packet.
        for (const LogBlank& b : blanks)
            if (b.offset < 0 || b.length < 0 ||
                static_cast<std::size_t>(b.offset) + static_cast<std::size_t>(b.length) + 1 > size)
                std::abort();
        if (deferring) deferred += size + 20;
    }
    void begin_defer() override
    {
        deferring = true;
        deferred = 0;
    }
    void end_defer() override { deferring = false; }
    std::size_t deferred_bytes() override { return deferred; }
    int cipher_out_block_size() override { return 16; }
    int compression_store_switch() override { return 0; }
    std::span<const std::uint8_t> session_id() override { return sid; }
    unsigned server_bugs() override { return bugs; }
    void log_event(const std::string&) override {}
    CSSHSession* session() override { return nullptr; }
    NetFrontend* net_frontend() override { return nullptr; }
    void close_connection() override { closed = true; }
    [[noreturn]] void fatal(const std::string& text) override { throw Ssh2Fatal(text); }

    std::vector<std::uint8_t> sid = std::vector<std::uint8_t>(20, 0x5a);
    unsigned bugs = 0;
    int last_type = -1;
    bool deferring = false;
    std::size_t deferred = 0;
    bool closed = false;
};

void feed(Ssh2AuthConn& conn, int type, std::span<const std::uint8_t> payload)
{
    // Sized once and filled: a push_back then an insert draws GCC 12's false
    // -Warray-bounds on the vector's move of its one byte.
    Ssh2Packet p;
    p.payload.resize(1 + payload.size());
    p.payload[0] = static_cast<std::uint8_t>(type);
    std::copy(payload.begin(), payload.end(), p.payload.begin() + 1);
    conn.packet(p);
}

// The scripted start: the server accepts the service, lists "password",
// grants access, confirms the session channel and grants every request,
// stopping at the stage the mode asks for.
void script_start(Ssh2AuthConn& conn, Host& host, int stage)
{
    conn.start();
    if (stage == 0) return;
    std::vector<std::uint8_t> b;
    put_str(b, "ssh-userauth");
    feed(conn, SSH2_MSG_SERVICE_ACCEPT, b);
    if (stage == 1 || host.closed) return;
    b.clear();
    put_str(b, "password");
    b.push_back(0);
    feed(conn, SSH2_MSG_USERAUTH_FAILURE, b);
    feed(conn, SSH2_MSG_USERAUTH_SUCCESS, {});
    if (stage == 2 || host.closed) return;
    b.clear();
    put_u32(b, 256);   // our session channel
    put_u32(b, 3);     // the server's number for it
    put_u32(b, 65536); // window
    put_u32(b, 32768); // maximum packet
    feed(conn, SSH2_MSG_CHANNEL_OPEN_CONFIRMATION, b);
    for (int i = 0; i < 8 && conn.state() != 3 && !host.closed; ++i) {
        b.clear();
        if (host.last_type == SSH2_MSG_GLOBAL_REQUEST) {
            feed(conn, SSH2_MSG_REQUEST_SUCCESS, {});
        } else {
            put_u32(b, 256);
            feed(conn, SSH2_MSG_CHANNEL_SUCCESS, b);
        }
    }
}

void owner_call(Ssh2AuthConn& conn, std::span<const std::uint8_t> payload)
{
    if (payload.empty()) return;
    const std::uint8_t a = payload.size() > 1 ? payload[1] : 0;
    switch (payload[0] % 6) {
    case 0:
        conn.special(a % 16);
        break;
    case 1:
        conn.resize(a, payload.size() > 2 ? payload[2] : 0);
        break;
    case 2:
        conn.main_unthrottle(a * 128);
        break;
    case 3:
        conn.hold_all(a & 1);
        break;
    case 4:
        // A local connection accepted for a forwarding: a half-open channel.
        conn.request_forwarded_connection(conn.open_forwarding_channel(nullptr), "127.0.0.1", a, "forwarding");
        break;
    default:
        (void)conn.main_buffered();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 65536) return 0;
    static const bool ready = [] {
        random_pool_init();
        return start_agent();
    }();
    (void)ready;

    const std::uint8_t mode = data[0];
    ++data;
    --size;
    Config config;
    config.username = "fuzz";
    config.host = "example.org";
    config.try_ki_auth = 1;
    config.nopty = (mode >> 2) & 1;
    config.agentfwd = (mode >> 3) & 1;
    // A remote forwarding to a local port nothing listens on: server-opened
    // channels for it get a socket that never connects.
    if (mode & 0x10) config.portfwd = {"R4000\t127.0.0.1:1"};
    line_prompt_hook = (mode & 0x20) ? nullptr : fuzz_hook;
    protocol_flags = (mode & 0x40) ? FLAG_INTERACTIVE : 0;
    if (mode & 0x40) config.username.clear();
    g_prompts_left = 3;

    Host host;
    host.bugs = (mode & 0x80) ? 16 | 128 : 0;
#ifdef KYT_CRYPTO_TESTDATA
    // With the server bugs also a key file, so that its offer, signature and
    // the padded RSA signature are reached.
    if (mode & 0x80) config.keyfile = KYT_CRYPTO_TESTDATA "/keys/rsa1024-none.key";
#endif
    const Ssh2Command command{"echo hi", false, "/bin/sh", false};
    {
        Ssh2AuthConn conn(config, command, host);
        try {
            script_start(conn, host, mode & 3);
            std::size_t at = 0;
            while (at + 3 <= size && !host.closed && conn.state() != 4) {
                const int type = data[at];
                const std::size_t n = std::min<std::size_t>((std::size_t{data[at + 1]} << 8) | data[at + 2], size - at - 3);
                const std::span<const std::uint8_t> payload(data + at + 3, n);
                at += 3 + n;
                if (type == 0) {
                    (void)conn.user_input(payload);
                } else if (type == 255) {
                    owner_call(conn, payload);
                } else {
                    feed(conn, type, payload);
                }
            }
            // A clean close leaves the machine closed too.
            if (host.closed && conn.state() != 4) std::abort();
        } catch (const Ssh2Fatal&) {
            if (conn.state() != 4 || conn.channel_count() != 0) std::abort();
        }
    }
    protocol_flags = 0;
    return 0;
}
