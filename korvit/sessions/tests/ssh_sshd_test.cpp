// The SSH backend against a real OpenSSH server on 127.0.0.1: the shared
// harness's ports each offer their authentication method, a password login's
// packet log shows filler where the password was, and the host-key store's
// policies decide about a first contact and a server whose keys changed.
// A small layer above the transport plays the authentication client's part
// (RFC 4252: service request, "none" and "password" requests).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "scratch_store.h"
#include "ssh_test_support.h"
#include "sshd_fixture.h"
#include "sshd_harness_env.h"
#include "storage.h"

namespace {

using namespace sshtest;

enum : int {
    kServiceRequest = 5,
    kServiceAccept = 6,
    kUserauthRequest = 50,
    kUserauthFailure = 51,
    kUserauthSuccess = 52,
};

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

using korvit::test::Harness;

// What the authentication probe is to do and what it saw.
struct Probe
{
    explicit Probe(std::string u, std::string pw = "") : user(std::move(u)), password(std::move(pw)) {}
    std::string user;
    std::string password; // empty: a "none" request only
    std::string accepted_service;
    std::string methods; // of the failure answer
    bool failed = false;
    bool success = false;
    int password_offset = 0; // where the password sits in the request, from the type byte
};
Probe* g_probe = nullptr;

class ProbeLayer : public Ssh2Layer
{
public:
    explicit ProbeLayer(SshConnection& ssh) : m_ssh(ssh) {}
    void start() override
    {
        Ssh2PacketBuilder p(kServiceRequest);
        p.add_string(std::string("ssh-userauth"));
        m_ssh.ssh2_send_packet(p);
    }
    void packet(Ssh2Packet& packet) override
    {
        switch (packet.type()) {
        case kServiceAccept: {
            const auto name = ssh2_get_string(packet);
            g_probe->accepted_service.assign(reinterpret_cast<const char*>(name.data()), name.size());
            Ssh2PacketBuilder p(kUserauthRequest);
            p.add_string(g_probe->user).add_string(std::string("ssh-connection"));
            if (g_probe->password.empty()) {
                // An ignore message and the request leave in one write: both
                // must be sealed in order for the server to read them.
                p.add_string(std::string("none"));
                Ssh2PacketBuilder ignore(2);
                ignore.add_string(std::string("padding"));
                m_ssh.ssh2_defer_packet(ignore);
                m_ssh.ssh2_defer_packet(p);
                m_ssh.ssh_send_deferred();
                break;
            }
            p.add_string(std::string("password")).add_bool(false);
            g_probe->password_offset = static_cast<int>(p.payload().size()) + 4;
            p.add_string(g_probe->password);
            const LogBlank blank{g_probe->password_offset, static_cast<int>(g_probe->password.size())};
            m_ssh.pkt_ctx |= PKTCTX_PASSWORD;
            m_ssh.ssh2_send_packet(p, std::span(&blank, 1));
            break;
        }
        case kUserauthFailure: {
            const auto list = ssh2_get_string(packet);
            g_probe->methods.assign(reinterpret_cast<const char*>(list.data()), list.size());
            g_probe->failed = true;
            break;
        }
        case kUserauthSuccess: g_probe->success = true; break;
        default: break;
        }
    }
    void input(std::span<const std::uint8_t>) override {}

private:
    SshConnection& m_ssh;
};

class SshBackendSshd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ssh_set_layer_factories([](SshConnection& ssh) -> std::unique_ptr<Ssh2Layer> {
            return std::make_unique<ProbeLayer>(ssh);
        }, nullptr);
    }
    void TearDown() override
    {
        ssh_set_layer_factories(nullptr, nullptr);
        g_probe = nullptr;
    }
};

TEST_F(SshBackendSshd, EachHarnessPortOffersItsAuthenticationMethod)
{
    Harness* h = Harness::Get();
    if (!h) GTEST_SKIP() << "needs root and openssh-server";
    const std::pair<const char*, const char*> cases[] = {
        {"PASSWORD", "password"},
        {"KBDINT", "keyboard-interactive"},
        {"PUBKEY", "publickey"},
        {"REKEY", "publickey,password"},
    };
    for (const auto& [port_name, methods] : cases) {
        SCOPED_TRACE(port_name);
        ScratchStore scratch;
        Probe probe(h->env["KYT_SSHD_USER"]);
        g_probe = &probe;
        Session s;
        ASSERT_EQ(s.Connect(Record(1), "127.0.0.1", h->port(port_name)), nullptr);
        EXPECT_EQ(s.PumpUntil([&] { return probe.failed || probe.success; }), "");
        EXPECT_EQ(probe.accepted_service, "ssh-userauth");
        EXPECT_EQ(probe.methods, methods);
        EXPECT_TRUE(s.HasEvent("Host key fingerprint is:"));
        EXPECT_NE(s.ssh()->session_id(), (std::array<std::uint8_t, 20>{}));
        EXPECT_EQ(s.ssh()->version, 2);
        EXPECT_EQ(s.ops().exit_status(s.handle()), -1); // still open
    }
}

// With SSH-2 only our line leaves before the server's; the exchange hash
// still takes both lines in their fixed order (RFC 4253 section 8), which
// the server's host-key signature and the keys it derives confirm.
TEST_F(SshBackendSshd, Ssh2OnlyAgreesKeysWithOurLineSentFirst)
{
    Harness* h = Harness::Get();
    if (!h) GTEST_SKIP() << "needs root and openssh-server";
    ScratchStore scratch;
    // A saved session is one with its host name.
    ASSERT_TRUE(scratch.Store().SetString("Software/Korvit/Korvit/Sessions/127.0.0.1", "HostName", "127.0.0.1"));
    ASSERT_TRUE(scratch.Store().SetInt("Software/Korvit/Korvit/Sessions/127.0.0.1", "SshProt", 3));
    Probe probe(h->env["KYT_SSHD_USER"]);
    g_probe = &probe;
    Session s;
    ASSERT_EQ(s.Connect(Record(1), "127.0.0.1", h->port("PASSWORD")), nullptr);
    EXPECT_EQ(s.PumpUntil([&] { return probe.failed || probe.success; }), "");
    EXPECT_EQ(probe.methods, "password");
    const auto at = [&](const std::string& start) {
        for (std::size_t i = 0; i < s.events.size(); ++i)
            if (s.events[i].rfind(start, 0) == 0) return i;
        return s.events.size();
    };
    EXPECT_LT(at("We claim version: SSH-2.0-"), at("Server version: SSH-2.0-OpenSSH"));
    EXPECT_LT(at("Server version: SSH-2.0-OpenSSH"), s.events.size());
}

// Bytes of the hexadecimal column of one packet's dump in a packet log,
// filler kept as "XX".
std::vector<std::string> DumpedBytes(const std::string& log, const std::string& header)
{
    std::vector<std::string> bytes;
    std::size_t at = log.find(header);
    if (at == std::string::npos) return bytes;
    at += header.size();
    std::istringstream lines(log.substr(at));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 12 || line.compare(0, 2, "  ") != 0) break;
        // "  %08x  " then up to 16 "xx " groups from column 12.
        for (std::size_t col = 12; col + 2 <= line.size() && bytes.size() < 100000; col += 3) {
            const std::string b = line.substr(col, 2);
            if (b == "  ") break;
            bytes.push_back(b);
            if ((col - 12) / 3 == 15) break;
        }
    }
    return bytes;
}

TEST_F(SshBackendSshd, PasswordLoginPacketLogShowsFillerForThePassword)
{
    Harness* h = Harness::Get();
    if (!h) GTEST_SKIP() << "needs root and openssh-server";
    ScratchStore scratch;
    const std::string log_path = (std::filesystem::path(std::getenv("HOME")) / "login.log").string();
    Probe probe(h->env["KYT_SSHD_USER"], h->env["KYT_SSHD_PASSWORD"]);
    g_probe = &probe;
    {
        Session s;
        SshSessionSettings r = Record(1);
        SshSessionSettings::SetPath(r.LogFileName, log_path);
        r.LogType = LGTYP_PACKETS;
        r.LogFileClash = LGXF_OVR;
        ASSERT_EQ(s.Connect(r, "127.0.0.1", h->port("PASSWORD")), nullptr);
        EXPECT_EQ(s.PumpUntil([&] { return probe.failed || probe.success; }), "");
        EXPECT_TRUE(probe.success) << probe.methods;
    }
    const std::string log = ReadFile(log_path);
    EXPECT_EQ(log.find(probe.password), std::string::npos);
    // The request's dump, byte for byte: the type byte is the header's, the
    // password's bytes are filler of the same count (RFC 4252 section 8 layout).
    std::vector<std::string> expected;
    Ssh2PacketBuilder p(kUserauthRequest);
    p.add_string(probe.user).add_string(std::string("ssh-connection")).add_string(std::string("password"));
    p.add_bool(false).add_string(probe.password);
    char hex[3];
    for (std::size_t i = 1; i < p.payload().size(); ++i) {
        const bool secret = static_cast<int>(i) >= probe.password_offset &&
                            static_cast<int>(i) < probe.password_offset + static_cast<int>(probe.password.size());
        std::snprintf(hex, sizeof hex, "%02x", p.payload()[i]);
        expected.push_back(secret ? "XX" : hex);
    }
    EXPECT_EQ(DumpedBytes(log, "Outgoing packet type 50 / 0x32 (SSH2_MSG_USERAUTH_REQUEST)\r\n"), expected);
    EXPECT_NE(log.find("Incoming packet type 52 / 0x34 (SSH2_MSG_USERAUTH_SUCCESS)"), std::string::npos);
    // Context-dependent names of the key exchange that ran.
    const bool gex = log.find("(SSH2_MSG_KEX_DH_GEX_REQUEST)") != std::string::npos;
    EXPECT_TRUE(gex) << "group exchange is the first method offered";
    EXPECT_NE(log.find("Incoming packet type 31 / 0x1f (SSH2_MSG_KEX_DH_GEX_GROUP)"), std::string::npos);
    EXPECT_NE(log.find("Outgoing packet type 32 / 0x20 (SSH2_MSG_KEX_DH_GEX_INIT)"), std::string::npos);
}

// After a password login, runs "cat" on a session channel and sends a
// stream through it (RFC 4254 sections 5 and 6), keeping both windows open.
struct Transfer
{
    std::string sent_data;
    std::string echoed;
    bool exec_ok = false;
    bool failed = false;
};
Transfer* g_transfer = nullptr;

class CatLayer : public ProbeLayer
{
    enum : int { kOpen = 90, kOpenOk = 91, kOpenFail = 92, kAdjust = 93, kData = 94, kRequest = 98,
                 kSuccess = 99, kFailure = 100 };

public:
    explicit CatLayer(SshConnection& ssh) : ProbeLayer(ssh), m_ssh(ssh) {}
    void packet(Ssh2Packet& packet) override
    {
        switch (packet.type()) {
        case kUserauthSuccess: {
            ProbeLayer::packet(packet);
            Ssh2PacketBuilder p(kOpen);
            p.add_string(std::string("session")).add_uint32(0).add_uint32(kLocalWindow).add_uint32(32768);
            m_ssh.ssh2_send_packet(p);
            break;
        }
        case kOpenOk: {
            ssh2_get_uint32(packet); // our channel
            m_remote = ssh2_get_uint32(packet);
            m_window = ssh2_get_uint32(packet);
            m_max = std::min<std::uint32_t>(ssh2_get_uint32(packet), 16384);
            Ssh2PacketBuilder p(kRequest);
            p.add_uint32(m_remote).add_string(std::string("exec")).add_bool(true).add_string(std::string("cat"));
            m_ssh.ssh2_send_packet(p);
            break;
        }
        case kSuccess:
            g_transfer->exec_ok = true;
            send_more();
            break;
        case kAdjust:
            ssh2_get_uint32(packet);
            m_window += ssh2_get_uint32(packet);
            send_more();
            break;
        case kData: {
            ssh2_get_uint32(packet);
            const auto data = ssh2_get_string(packet);
            g_transfer->echoed.append(reinterpret_cast<const char*>(data.data()), data.size());
            m_consumed += static_cast<std::uint32_t>(data.size());
            if (m_consumed >= kLocalWindow / 2) {
                Ssh2PacketBuilder p(kAdjust);
                p.add_uint32(m_remote).add_uint32(m_consumed);
                m_ssh.ssh2_send_packet(p);
                m_consumed = 0;
            }
            break;
        }
        case kOpenFail:
        case kFailure: g_transfer->failed = true; break;
        default: ProbeLayer::packet(packet); break;
        }
    }

private:
    static constexpr std::uint32_t kLocalWindow = 131072;
    void send_more()
    {
        const std::string& all = g_transfer->sent_data;
        while (m_sent < all.size() && m_window > 0) {
            const std::size_t n = std::min<std::size_t>({all.size() - m_sent, m_window, m_max});
            Ssh2PacketBuilder p(kData);
            p.add_uint32(m_remote).add_string(
                std::span(reinterpret_cast<const std::uint8_t*>(all.data() + m_sent), n));
            m_ssh.ssh2_send_packet(p);
            m_sent += n;
            m_window -= static_cast<std::uint32_t>(n);
        }
    }

    SshConnection& m_ssh;
    std::uint32_t m_remote = 0, m_window = 0, m_max = 0, m_consumed = 0;
    std::size_t m_sent = 0;
};

TEST_F(SshBackendSshd, LongTransferAcrossServerStartedReExchangesLosesNothing)
{
    Harness* h = Harness::Get();
    if (!h) GTEST_SKIP() << "needs root and openssh-server";
    ssh_set_layer_factories([](SshConnection& ssh) -> std::unique_ptr<Ssh2Layer> {
        return std::make_unique<CatLayer>(ssh);
    }, nullptr);
    ScratchStore scratch;
    Probe probe(h->env["KYT_SSHD_USER"], h->env["KYT_SSHD_PASSWORD"]);
    g_probe = &probe;
    Transfer transfer;
    // 256 KiB of varied bytes: four times the server's 64 KiB re-key limit.
    std::uint32_t x = 12345;
    for (int i = 0; i < 256 * 1024; ++i) {
        x = x * 1103515245u + 12345u;
        transfer.sent_data += static_cast<char>(x >> 24);
    }
    g_transfer = &transfer;
    Session s;
    ASSERT_EQ(s.Connect(Record(2), "127.0.0.1", h->port("REKEY")), nullptr);
    EXPECT_EQ(s.PumpUntil([&] {
        return transfer.failed || probe.failed || transfer.echoed.size() >= transfer.sent_data.size();
    }, 120000), "");
    g_transfer = nullptr;
    EXPECT_TRUE(probe.success) << probe.methods;
    EXPECT_TRUE(transfer.exec_ok);
    EXPECT_FALSE(transfer.failed);
    EXPECT_TRUE(transfer.echoed == transfer.sent_data) << transfer.echoed.size();
    EXPECT_TRUE(s.HasEvent("Server initiated key re-exchange"));
    EXPECT_GE(s.ssh()->transport()->exchanges_done(), 3);
}

// Connects to the fixture's daemon under a policy; answers the fatal text
// ("" when the service request was accepted).
std::string ConnectUnderPolicy(int port, int policy)
{
    Probe probe("nobody");
    g_probe = &probe;
    Session s;
    if (const char* e = s.Connect(Record(policy), "127.0.0.1", port)) return e;
    std::string fatal = s.PumpUntil([&] { return probe.failed || probe.success; });
    g_probe = nullptr;
    if (fatal.empty() && probe.accepted_service != "ssh-userauth") return "no service";
    return fatal;
}

TEST_F(SshBackendSshd, HostKeyPoliciesForFirstContactAndChangedKeys)
{
    std::unique_ptr<korvit::test::SshServer> first;
    try {
        first = std::make_unique<korvit::test::SshServer>();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    ScratchStore scratch;
    const int port = first->start_daemon();
    // ssh-rsa is the host-key algorithm offered first; its cache tag is "rsa2".
    const std::string value = host_key_value_name("127.0.0.1", port, "rsa2");
    auto ReadStoredHostKey = [&](const std::string& name) {
        return scratch.Store().GetString("Software/Korvit/Korvit/SshHostKeys", name).value_or("");
    };

    // First contact: refused under policy 0, stored under policy 1.
    EXPECT_EQ(ConnectUnderPolicy(port, 0), "Host key of 127.0.0.1 is unknown; connection refused");
    EXPECT_EQ(ConnectUnderPolicy(port, 1), "");
    const std::string stored = ReadStoredHostKey(value);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(ConnectUnderPolicy(port, 0), ""); // known now

    // The same port, a server with new host keys.
    first.reset();
    korvit::test::SshServer second;
    ASSERT_EQ(second.start_daemon(port), port);
    EXPECT_EQ(ConnectUnderPolicy(port, 1), "Host key of 127.0.0.1 does not match the stored key; connection refused");
    EXPECT_EQ(ReadStoredHostKey(value), stored);
    EXPECT_EQ(ConnectUnderPolicy(port, 2), "");
    const std::string replaced = ReadStoredHostKey(value);
    EXPECT_FALSE(replaced.empty());
    EXPECT_NE(replaced, stored);
    EXPECT_EQ(ConnectUnderPolicy(port, 0), "");
}

} // namespace
