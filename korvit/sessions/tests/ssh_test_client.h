// A whole SSH-2 client for the tests of the authentication and connection
// layers: the network layer's socket, the transport and the authentication
// and connection state machine, pumped by the test's own loop. It plays the
// part of the connection record and of the session, and records what the
// session would show (standard output and error, event lines, the fatal
// text) and a packet log of what it sends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging.h"
#include "network.h"
#include "session.h"
#include "socket_events.h"
#include "ssh2_authconn.h"
#include "ssh2_transport.h"

namespace korvit::test {

class TestConnection : public CSSHSession,
                       public SocketOwner,
                       public Ssh2TransportHost,
                       public Ssh2ConnectionHost
{
public:
    TestConnection();
    ~TestConnection() override;

    Config& config() { return m_config; }
    // Connects to 127.0.0.1:port with the settings taken by SetSettings.
    void connect(int port, const Ssh2Command& command);
    // Also writes a packet log of everything sent (blanked where asked).
    void log_packets_to(const std::string& file);
    // Pumps the loop until done() holds or the connection ended; false
    // when 60 s passed first.
    bool run_until(const std::function<bool()>& done);
    bool ended() const { return m_ended; }
    bool has_event(const std::string& text) const;

    Ssh2AuthConn& conn() { return *m_conn; }
    Ssh2Transport& transport() { return *m_transport; }

    std::string out, err, fatal_text, close_error;
    std::vector<std::string> events;
    bool closed_by_us = false;

    // CSSHSession
    int OnReceive(int is_stderr, const char* data, int length) override;
    bool CloseOnFatal() override { return false; }
    void LogEvent(const char* text) override { events.emplace_back(text); }
    // SocketOwner (the SSH socket)
    int on_closing(const char* error, int code, int calling_back) override;
    int on_receive(int urgent, std::span<const std::byte> data) override;
    void on_sent(std::size_t) override {}
    int on_accept(int) override { return 1; }
    NetFrontend* frontend() const override { return const_cast<TestConnection*>(this); }
    // Ssh2TransportHost
    void send_bytes(std::span<const std::uint8_t> data) override;
    void log_event(const std::string& text) override { events.push_back(text); }
    bool verify_host_key(const std::string&, int, const std::string&, const std::string&,
                         const std::string&) override
    {
        return true;
    }
    void transport_ready() override;
    void packet_received(Ssh2Packet& packet) override;
    // Ssh2ConnectionHost
    void send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks) override;
    void begin_defer() override { m_deferring = true; }
    void end_defer() override;
    std::size_t deferred_bytes() override { return m_deferred.size(); }
    int cipher_out_block_size() override;
    int compression_store_switch() override { return 0; }
    std::span<const std::uint8_t> session_id() override { return m_transport->session_id(); }
    unsigned server_bugs() override { return m_transport->server_bugs(); }
    CSSHSession* session() override { return this; }
    NetFrontend* net_frontend() override { return this; }
    void close_connection() override;
    [[noreturn]] void fatal(const std::string& text) override;

    std::vector<int> write_sizes; // bytes of each socket write

private:
    void end_socket();

    Socket* m_socket = nullptr;
    std::unique_ptr<Ssh2Transport> m_transport;
    std::unique_ptr<Ssh2AuthConn> m_conn;
    LogContext* m_log = nullptr;
    bool m_ended = false;
    bool m_deferring = false;
    std::vector<std::uint8_t> m_deferred;
};

// The throwaway login account of the sshd tests: made once per machine
// (root only), with a random password kept in a root-only file.
struct TestUser
{
    std::string name, password;
};
// nullopt with why in *reason when the account cannot be had.
std::optional<TestUser> test_user(std::string* reason);

// An ssh-agent of our own on a private socket; SSH_AUTH_SOCK points at it
// while it lives (and is restored afterwards).
class TestAgent
{
public:
    TestAgent();
    ~TestAgent();
    // Adds a private key file (PEM) with ssh-add.
    void add(const std::string& pem_file);
    const std::string& socket_path() const { return m_socket; }

private:
    std::string m_folder, m_socket;
    int m_pid = -1;
    std::optional<std::string> m_previous;
};

// Unsets SSH_AUTH_SOCK while it lives, so the machine's own agent stays out.
class NoAgent
{
public:
    NoAgent();
    ~NoAgent();

private:
    std::optional<std::string> m_previous;
};

// The key fixtures of the cryptography tests.
std::string key_fixture(const std::string& name);

} // namespace korvit::test
