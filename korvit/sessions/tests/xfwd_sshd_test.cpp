// X11 forwarding through a real OpenSSH server on 127.0.0.1: sshd stores
// our invented cookie with xauth and listens on a display of its own; a
// remote X client (python3, run by the remote command) reads the cookie with
// "xauth list $DISPLAY" and connects there, and its connection reaches our
// fake X server through the proxy. A second client with a wrong cookie gets
// the proxy's set-up failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fake_x_server.h"
#include "random.h"
#include "scratch_store.h"
#include "ssh_test_client.h"
#include "sshd_fixture.h"

namespace korvit {
namespace {

using test::TestConnection;

std::string base64(const std::string& in)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(v >> s) & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The remote X clients. Each writes its connection set-up (X Window System
// Protocol, "Connection Setup", least significant byte first, protocol
// 11.0) and prints what came back as hex: "GOOD <hex>" for the right cookie
// (until the fake server's answer is in), "BAD <hex>" for a wrong one
// (until the proxy closes the connection).
constexpr const char* kRemoteClients = R"(import os, socket, subprocess
display = os.environ['DISPLAY']
fields = subprocess.run(['xauth', 'list', display], capture_output=True, text=True).stdout.split()
print('AUTH', fields[1], flush=True)
name, cookie = fields[1].encode(), bytes.fromhex(fields[2])
number = int(display.split(':')[1].split('.')[0])
def pad(b):
    return b + bytes((4 - len(b) % 4) % 4)
def setup(data, want):
    s = socket.create_connection(('127.0.0.1', 6000 + number), timeout=30)
    s.sendall(b'l\0' + (11).to_bytes(2, 'little') + (0).to_bytes(2, 'little') +
              len(name).to_bytes(2, 'little') + len(data).to_bytes(2, 'little') + b'\0\0' + pad(name) + pad(data))
    got = b''
    while want is None or len(got) < want:
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    s.close()
    return got.hex()
print('GOOD', setup(cookie, 20), flush=True)
print('BAD', setup(bytes(16), None), flush=True)
print('DONE', flush=True)
)";

std::string field(const std::string& out, const std::string& key)
{
    const std::size_t at = out.find(key + " ");
    if (at == std::string::npos) return "";
    const std::size_t end = out.find_first_of("\r\n", at);
    return out.substr(at + key.size() + 1,
                      end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

std::string unhex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class SshdX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        user = test::test_user(&skip_reason);
        if (!user) return;
        struct stat st;
        if (::stat("/usr/bin/xauth", &st) != 0) {
            skip_reason = "xauth is not installed";
            return;
        }
        try {
            // Our fake X servers take displays 40 and up; sshd's own remote
            // displays start above them and skip any port in use.
            server = new test::SshServer({"AllowUsers " + user->name, "PasswordAuthentication yes",
                                          "KbdInteractiveAuthentication no", "PubkeyAuthentication no",
                                          "X11Forwarding yes", "X11UseLocalhost yes", "X11DisplayOffset 120",
                                          "XAuthLocation /usr/bin/xauth"});
            server->start_daemon();
        } catch (const std::exception& e) {
            skip_reason = e.what();
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (server == nullptr) GTEST_SKIP() << skip_reason;
        random_pool_init();
    }

    // Runs the remote clients with X11 forwarding to the display and checks
    // both ends.
    void run_clients(test::FakeXServer& x, const std::string& display)
    {
        TestConnection c;
        SshSessionSettings s;
        SshSessionSettings::SetText(s.UserName, user->name);
        SshSessionSettings::SetText(s.Password, user->password);
        SshSessionSettings::SetText(s.HostName, "127.0.0.1");
        ASSERT_TRUE(c.SetSettings(s));
        c.config().nopty = 1;
        c.config().x11_forward = 1;
        c.config().x11_display = display;
        const std::string command =
            "/usr/bin/python3 -c \"import base64; exec(base64.b64decode('" + base64(kRemoteClients) + "'))\"";
        c.connect(server->port(), Ssh2Command{command, false, "", false});
        ASSERT_TRUE(c.run_until([&] { return c.out.find("DONE") != std::string::npos; }));
        EXPECT_EQ(c.fatal_text, "");
        EXPECT_TRUE(c.has_event("X11 forwarding enabled")) << c.err;
        EXPECT_EQ(field(c.out, "AUTH"), "MIT-MAGIC-COOKIE-1") << c.out << c.err << server->log();

        // The right cookie: the X server saw the set-up without it, and its
        // answer reached the remote client.
        ASSERT_EQ(x.count(), 1u) << c.out << c.err;
        const test::FakeXServer::Setup got = x.at(0);
        EXPECT_EQ(got.header, std::string("l\0\x0b\0\0\0\0\0\0\0\0\0", 12));
        EXPECT_EQ(got.name, "");
        EXPECT_EQ(got.data, "");
        EXPECT_EQ(unhex(field(c.out, "GOOD")), test::FakeXServer::kAnswer);

        // The wrong cookie: an X11 set-up failure (0, reason length,
        // version 11.0, length in 4-byte units, padded reason).
        const std::string bad = unhex(field(c.out, "BAD"));
        ASSERT_GE(bad.size(), 8u) << c.out;
        const std::size_t n = static_cast<unsigned char>(bad[1]);
        EXPECT_EQ(bad[0], 0);
        EXPECT_EQ(bad.substr(2, 4), std::string("\x0b\0\0\0", 4));
        const std::size_t units =
            static_cast<unsigned char>(bad[6]) | (static_cast<unsigned char>(bad[7]) << 8);
        EXPECT_EQ(bad.size(), 8 + 4 * units);
        EXPECT_EQ(bad.substr(8, n), "Korvit X11 proxy: MIT-MAGIC-COOKIE-1 data did not match");
        EXPECT_EQ(x.count(), 1u); // the refused client never reached the X server
        EXPECT_TRUE(c.has_event("Forwarded X11 connection terminated"));
    }

    ScratchStore store;
    test::NoAgent no_agent;
    static std::optional<test::TestUser> user;
    static std::string skip_reason;
    static test::SshServer* server;
};
std::optional<test::TestUser> SshdX11::user;
std::string SshdX11::skip_reason;
test::SshServer* SshdX11::server = nullptr;

TEST_F(SshdX11, RemoteClientReachesTheLocalXServerOverTcp)
{
    test::FakeXServer x;
    ASSERT_TRUE(x.ok()) << "no free X display port on 127.0.0.1";
    run_clients(x, "127.0.0.1:" + std::to_string(x.display));
}

TEST_F(SshdX11, RemoteClientReachesTheLocalXServerOverItsUnixSocket)
{
    test::FakeXServer x(true);
    if (!x.ok()) GTEST_SKIP() << "/tmp/.X11-unix is not writable";
    run_clients(x, "unix:" + std::to_string(x.display));
}

} // namespace
} // namespace korvit
