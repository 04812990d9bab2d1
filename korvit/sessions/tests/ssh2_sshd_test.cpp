// The transport against a real OpenSSH server on 127.0.0.1: every key
// exchange, host-key, cipher and MAC combination we offer reaches new keys
// and one encrypted service request.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "random.h"
#include "ssh2_transport.h"
#include "sshd_fixture.h"

namespace korvit {
namespace {

constexpr int kServiceRequest = 5;
constexpr int kServiceAccept = 6;

// Acts as the transport's host over a connected socket. Bytes to send go out through send_bytes,
// and host-key checks and events are recorded. Once keys are in place, the client asks for the
// ssh-userauth service and records the name the server accepts.
class Client : public Ssh2TransportHost
{
public:
    Client(int fd, const Ssh2TransportConfig& config) : m_fd(fd), transport(config, *this) {}
    // The client owns the descriptor and closes it when destroyed.
    ~Client() override { ::close(m_fd); }

    void send_bytes(std::span<const std::uint8_t> data) override
    {
        while (!data.empty()) {
            // MSG_NOSIGNAL makes a closed peer fail the call instead of raising SIGPIPE. Partial
            // sends are retried on the remainder.
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            data = data.subspan(static_cast<std::size_t>(n));
        }
    }
    void log_event(const std::string& text) override { log.push_back(text); }
    // Keeps the tag and fingerprint for the tests to check and answers accept_key, which the
    // refused-key test turns off.
    bool verify_host_key(const std::string&, int, const std::string& tag, const std::string&,
                         const std::string& key_fingerprint) override
    {
        key_tag = tag;
        fingerprint = key_fingerprint;
        return accept_key;
    }
    void transport_ready() override
    {
        ready = true;
        Ssh2PacketBuilder p(kServiceRequest);
        p.add_string(std::string("ssh-userauth"));
        // The service request is sent from inside the ready callback, so it is the first packet
        // under the new keys.
        transport.send_packet(p);
    }
    void packet_received(Ssh2Packet& packet) override
    {
        // Payload byte 0 is the message type and bytes 1 to 4 the string length, so the service
        // name starts at offset 5 and runs to the end.
        if (packet.type() == kServiceAccept) accepted = std::string(reinterpret_cast<const char*>(packet.payload.data() + 5), packet.payload.size() - 5);
    }

    // Pumps the socket until the service is accepted, the transport closes
    // or 20 s pass. Answers the fatal text, empty when none.
    std::string run()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        try {
            // The loop also stops when state() reports 4, the value the refused-key test expects
            // once the transport has stopped.
            while (accepted.empty() && transport.state() != 4) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return "timed out";
                pollfd p{m_fd, POLLIN, 0};
                // A timeout or an interrupted poll just loops back, where the deadline is checked
                // again.
                if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
                std::uint8_t buf[8192];
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n <= 0) return "connection closed";
                transport.feed(std::span(buf, static_cast<std::size_t>(n)));
            }
        } catch (const Ssh2Fatal& e) {
            return e.what();
        }
        return "";
    }

    int m_fd;
    Ssh2Transport transport;
    std::vector<std::string> log;
    std::string key_tag, fingerprint, accepted;
    bool ready = false;
    bool accept_key = true;
};

class RealServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        random_pool_init();
        try {
            // Starting the server can throw, for example when no sshd is available. The message is
            // kept, and every test in the suite skips with it.
            server = new test::SshServer();
        } catch (const std::exception& e) {
            skip_reason = e.what();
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
    }
    static test::SshServer* server;
    static std::string skip_reason;
};
test::SshServer* RealServer::server = nullptr;
std::string RealServer::skip_reason;

TEST_F(RealServer, DaemonKeyExchangeAndServiceRequest)
{
    server->start_daemon();
    Ssh2TransportConfig config;
    config.host = "127.0.0.1";
    config.port = server->port();
    Client c(server->connect_daemon(), config);
    // The server's log is printed on failure to show its side of the exchange.
    EXPECT_EQ(c.run(), "") << server->log();
    EXPECT_TRUE(c.ready);
    EXPECT_EQ(c.accepted, "ssh-userauth");
    // With the default configuration, the test expects group exchange, an RSA host key and
    // aes256-cbc to be chosen.
    EXPECT_EQ(c.transport.kex(), &kex_dh_group_exchange);
    EXPECT_EQ(c.key_tag, "rsa2");
    // Our fingerprint of the key the server signed with equals ssh-keygen's.
    EXPECT_NE(c.fingerprint.find(server->md5_fingerprint("rsa")), std::string::npos) << c.fingerprint;
    EXPECT_EQ(std::string(c.transport.cipher_out()->name), "aes256-cbc");
    server->stop_daemon();
}

// Every combination, one sshd -i per connection restricted to it.
TEST_F(RealServer, EveryOfferedCombination)
{
    const char* kexes[] = {"diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1"};
    const char* hostkeys[] = {"ssh-rsa", "ssh-dss"};
    const char* ciphers[] = {"aes256-cbc", "aes192-cbc", "aes128-cbc", "3des-cbc"};
    const char* macs[] = {"hmac-sha1", "hmac-md5"};
    for (const char* kex : kexes)
        for (const char* hostkey : hostkeys)
            for (const char* cipher : ciphers)
                for (const char* mac : macs) {
                    SCOPED_TRACE(std::string(kex) + " " + hostkey + " " + cipher + " " + mac);
                    // Each sshd is limited to one choice of each, so a successful run proves that
                    // exact combination was negotiated.
                    const int fd = server->connect_inetd({std::string("KexAlgorithms=") + kex,
                                                          std::string("HostKeyAlgorithms=") + hostkey,
                                                          std::string("Ciphers=") + cipher, std::string("MACs=") + mac});
                    Ssh2TransportConfig config;
                    config.host = "127.0.0.1";
                    // The descriptor is already connected, so no port is set in the configuration.
                    Client c(fd, config);
                    ASSERT_EQ(c.run(), "") << server->log();
                    EXPECT_EQ(c.accepted, "ssh-userauth");
                    EXPECT_STREQ(c.transport.kex()->name, kex);
                    EXPECT_STREQ(c.transport.host_key_algorithm()->name, hostkey);
                    EXPECT_STREQ(c.transport.cipher_out()->name, cipher);
                    EXPECT_STREQ(c.transport.cipher_in()->name, cipher);
                    EXPECT_STREQ(c.transport.mac_out()->name, mac);
                    // The key file name is chosen as "rsa" for ssh-rsa and "dsa" otherwise.
                    EXPECT_NE(c.fingerprint.find(server->md5_fingerprint(hostkey == std::string("ssh-rsa") ? "rsa" : "dsa")),
                              std::string::npos);
                }
}

TEST_F(RealServer, RefusedHostKeyStopsBeforeNewKeys)
{
    Ssh2TransportConfig config;
    Client c(server->connect_inetd({}), config);
    c.accept_key = false;
    // Refusal ends the run without an Ssh2Fatal reaching run(), so it answers empty.
    // transport_ready is never called, so no service request is sent.
    EXPECT_EQ(c.run(), "");
    EXPECT_EQ(c.transport.state(), 4);
    EXPECT_FALSE(c.ready);
}

} // namespace
} // namespace korvit
