// The SSH backend against scripted peers on 127.0.0.1 (byte streams written
// from RFC 4253 and the SSH-1 protocol description): connection set-up, the
// operations before and after the version is known, the fatal path on the
// caller's thread and on another thread, an orderly close, the hand-over to
// SSH-1, the packet log and the SSH-1 message names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>

#include "net_test_support.h"
#include "scratch_store.h"
#include "ssh_test_support.h"

namespace {

using namespace sshtest;
using nettest::ReadUntil;
using nettest::ScriptedPeer;
using nettest::WriteAll;

constexpr const char* kClientLine = "SSH-2.0-Korvit_Release_2004.10.04\r\n";

// Waits until the client closes its end.
void WaitForClose(int fd)
{
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(SshBackend, DisconnectFromThePeerIsTheFatalErrorOnTheCallersThreadOrPending)
{
    struct Case
    {
        bool close_on_fatal; // false: the error was raised where it may not be thrown
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.close_on_fatal);
        ScratchStore scratch;
        std::atomic<bool> client_line_ok{false};
        ScriptedPeer peer([&](int fd) {
            // Text before the identification line is ignored (RFC 4253 4.2).
            WriteAll(fd, "hello there\r\nSSH-2.0-peer_1\r\n");
            client_line_ok = ReadUntil(fd, "\r\n") == kClientLine;
            // SSH_MSG_DISCONNECT, reason 11 SSH_DISCONNECT_BY_APPLICATION (RFC 4250 4.2.2).
            WriteAll(fd, PlainPacket(std::string(1, '\x01') + U32(11) + Str("bye") + Str("")));
            WaitForClose(fd);
        });
        Session s;
        s.close_on_fatal = c.close_on_fatal;
        ASSERT_EQ(s.Connect(Record(), "127.0.0.1", peer.port), nullptr);
        const BackendOps& ops = s.ops();
        // Nothing is known before the server's line.
        EXPECT_EQ(ops.special_list(s.handle())[0].name, nullptr);
        EXPECT_EQ(ops.send_bytes(s.handle(), "x", 1), 0);
        EXPECT_EQ(ops.queued_bytes(s.handle()), 0);
        EXPECT_EQ(ops.ready(s.handle()), 0);
        EXPECT_EQ(ops.exit_status(s.handle()), -1);
        EXPECT_NE(ops.socket_of(s.handle()), nullptr);
        EXPECT_EQ(ops.default_port, 22);

        const std::string thrown = s.PumpUntil([] { return false; });
        const std::string expected = "Server sent disconnect message\ntype 11 (SSH_DISCONNECT_BY_APPLICATION):\n\"bye\"";
        if (c.close_on_fatal) {
            EXPECT_EQ(thrown, expected);
            EXPECT_FALSE(s.HasPendingError());
        } else {
            EXPECT_EQ(thrown, "closed");
            std::string later;
            try {
                s.ThrowPendingError();
            } catch (CSSHException* e) {
                later = e->Text;
                e->Delete();
            }
            EXPECT_EQ(later, expected);
        }
        EXPECT_TRUE(client_line_ok);
        EXPECT_EQ(s.ssh()->state, 4);
        EXPECT_EQ(ops.socket_of(s.handle()), nullptr);
        EXPECT_EQ(ops.exit_status(s.handle()), 0); // closed, no exit code sent
        EXPECT_STREQ(ops.special_list(s.handle())[0].name, "Break");
        EXPECT_STREQ(ops.special_list(s.handle())[1].name, "IGNORE message");
        EXPECT_EQ(ops.special_list(s.handle())[2].name, nullptr);
        EXPECT_TRUE(s.HasEvent("Looking up host \"127.0.0.1\""));
        EXPECT_TRUE(s.HasEvent("Connecting to 127.0.0.1 port " + std::to_string(peer.port)));
        EXPECT_TRUE(s.HasEvent("Server version: SSH-2.0-peer_1"));
        EXPECT_TRUE(s.HasEvent("Received disconnect message (SSH_DISCONNECT_BY_APPLICATION)"));
        s.Close();
    }
}

TEST(SshBackend, ConnectionErrorsAreTheAnswerOfConnect)
{
    ScratchStore scratch;
    // A port nobody listens on: bind one and close it again.
    int port = 0;
    {
        ScriptedPeer probe([](int) {});
        port = probe.port;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a); // lets the peer's accept end
        ::close(fd);
    }
    Session s;
    const char* error = s.Connect(Record(), "127.0.0.1", port);
    // The refusal arrives either at once or through the closing callback.
    if (error) {
        EXPECT_STREQ(error, "Network error: Connection refused");
    } else {
        EXPECT_EQ(s.PumpUntil([] { return false; }), "Network error: Connection refused");
    }
    EXPECT_EQ(s.ops().socket_of(s.handle()), nullptr);
}

// A server that waits for the client to speak first. With SSH-2 only (the
// saved session's "SshProt" 3) it hears our line before it has said
// anything; when SSH-1 may be needed, nothing leaves before the server's
// line, which a short silence shows.
TEST(SshBackend, WithSsh2OnlyOurIdentificationGoesFirst)
{
    for (const int sshprot : {3, 2}) {
        SCOPED_TRACE(sshprot);
        ScratchStore scratch;
        // A saved session is one with its host name.
        ASSERT_TRUE(scratch.Store().SetString("Software/Korvit/Korvit/Sessions/127.0.0.1", "HostName", "127.0.0.1"));
        ASSERT_TRUE(scratch.Store().SetInt("Software/Korvit/Korvit/Sessions/127.0.0.1", "SshProt", sshprot));
        std::string before, after; // our line, before or after the server's
        std::atomic<bool> peer_done{false};
        ScriptedPeer peer([&](int fd) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, sshprot == 3 ? nettest::kTimeoutMs : 300) == 1) before = ReadUntil(fd, "\r\n");
            WriteAll(fd, "SSH-2.0-peer_3\r\n");
            if (before.empty()) after = ReadUntil(fd, "\r\n");
            peer_done = true;
            WaitForClose(fd);
        });
        Session s;
        ASSERT_EQ(s.Connect(Record(), "127.0.0.1", peer.port), nullptr);
        EXPECT_EQ(s.PumpUntil([&] { return peer_done.load() && s.ssh()->version == 2; }), "");
        EXPECT_EQ(sshprot == 3 ? before : after, kClientLine);
        EXPECT_EQ(sshprot == 3 ? after : before, "");
        EXPECT_TRUE(s.HasEvent("Using SSH protocol version 2"));
        s.Close();
    }
}

TEST(SshBackend, PeerClosingIsNoErrorAndTheExitStatusBecomesZero)
{
    ScratchStore scratch;
    ScriptedPeer peer([](int fd) {
        WriteAll(fd, "SSH-2.0-peer_2\r\n");
        ReadUntil(fd, "\r\n");
    });
    Session s;
    ASSERT_EQ(s.Connect(Record(), "127.0.0.1", peer.port), nullptr);
    EXPECT_EQ(s.PumpUntil([] { return false; }), "closed");
    EXPECT_FALSE(s.HasPendingError());
    EXPECT_EQ(s.ops().exit_status(s.handle()), 0);
    EXPECT_EQ(s.ssh()->version, 2);
}

// Records what the SSH-1 protocol is given and answers with framed bytes.
std::string g_ssh1_bytes;
class Ssh1Recorder : public Ssh1Layer
{
public:
    explicit Ssh1Recorder(SshConnection& ssh) : m_ssh(ssh) {}
    void bytes(std::span<const std::uint8_t> data) override
    {
        g_ssh1_bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        if (g_ssh1_bytes.size() >= 6 && !m_answered) {
            m_answered = true;
            const std::string reply = "reply";
            m_ssh.send_raw(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
        }
    }
    void input(std::span<const std::uint8_t>) override {}

private:
    SshConnection& m_ssh;
    bool m_answered = false;
};

TEST(SshBackend, Ssh1GetsTheStreamAfterTheIdentificationLine)
{
    ScratchStore scratch;
    g_ssh1_bytes.clear();
    ssh_set_layer_factories(nullptr, [](SshConnection& ssh) -> std::unique_ptr<Ssh1Layer> {
        return std::make_unique<Ssh1Recorder>(ssh);
    });
    std::string client_line, reply;
    {
        ScriptedPeer peer([&](int fd) {
            // A server that offers only SSH-1, with its first bytes in the same write.
            WriteAll(fd, "SSH-1.5-old_server\nabc");
            client_line = ReadUntil(fd, "\n");
            WriteAll(fd, "def");
            reply = nettest::ReadExactly(fd, 5);
        });
        Session s;
        ASSERT_EQ(s.Connect(Record(), "127.0.0.1", peer.port), nullptr);
        EXPECT_EQ(s.PumpUntil([] { return g_ssh1_bytes.size() >= 6; }), "");
        EXPECT_EQ(g_ssh1_bytes, "abcdef");
        EXPECT_EQ(s.ssh()->version, 1);
        EXPECT_STREQ(s.ops().special_list(s.handle())[0].name, "IGNORE message");
        EXPECT_EQ(s.ops().special_list(s.handle())[1].name, nullptr);
    } // the session closes, then the peer's thread ends
    ssh_set_layer_factories(nullptr, nullptr);
    EXPECT_EQ(client_line, "SSH-1.5-Korvit_Release_2004.10.04\n");
    EXPECT_EQ(reply, "reply");

    // Without an SSH-1 protocol the connection ends with a clear error.
    ScriptedPeer peer2([](int fd) {
        WriteAll(fd, "SSH-1.5-old_server\n");
        WaitForClose(fd);
    });
    Session s2;
    ASSERT_EQ(s2.Connect(Record(), "127.0.0.1", peer2.port), nullptr);
    EXPECT_EQ(s2.PumpUntil([] { return false; }), "SSH protocol version 1 is not available in this build");
}

TEST(SshBackend, PacketLogNamesIncomingPackets)
{
    ScratchStore scratch;
    const std::string log_path = (std::filesystem::path(std::getenv("HOME")) / "packets.log").string();
    ScriptedPeer peer([](int fd) {
        WriteAll(fd, "SSH-2.0-peer_3\r\n");
        ReadUntil(fd, "\r\n");
        WriteAll(fd, PlainPacket(std::string(1, '\x02') + Str("ABCDEFGHIJKLMNOPQRS"))); // SSH_MSG_IGNORE
        WriteAll(fd, PlainPacket(std::string(1, '\x01') + U32(2) + Str("x") + Str("")));
        WaitForClose(fd);
    });
    Session s;
    SshSessionSettings r = Record();
    SshSessionSettings::SetPath(r.LogFileName, log_path);
    r.LogType = LGTYP_PACKETS;
    r.LogFileClash = LGXF_OVR;
    ASSERT_EQ(s.Connect(r, "127.0.0.1", peer.port), nullptr);
    s.PumpUntil([] { return false; });
    s.Close(); // releases the log, which closes the file
    const std::string log = ReadFile(log_path);
    // The dump shows the bytes after the type: the string's length and text.
    EXPECT_NE(log.find("Incoming packet type 2 / 0x02 (SSH2_MSG_IGNORE)\r\n"
                       "  00000000  00 00 00 13 41 42 43 44 45 46 47 48 49 4a 4b 4c  ....ABCDEFGHIJKL\r\n"
                       "  00000010  4d 4e 4f 50 51 52 53                             MNOPQRS\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Incoming packet type 1 / 0x01 (SSH2_MSG_DISCONNECT)\r\n"), std::string::npos);
    EXPECT_NE(log.find("Event Log: Server version: SSH-2.0-peer_3"), std::string::npos);
}

TEST(SshBackend, ThrottledSocketLeavesDataUnreadUntilTheLastReleaseOfTheThrottle)
{
    ScratchStore scratch;
    const std::string ignore = PlainPacket(std::string(1, '\x02') + Str("held back"));
    std::atomic<bool> send_now{false};
    ScriptedPeer peer([&](int fd) {
        WriteAll(fd, "SSH-2.0-peer_4\r\n");
        ReadUntil(fd, "\r\n");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!send_now && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        WriteAll(fd, ignore);
        WaitForClose(fd);
    });
    Session s;
    ASSERT_EQ(s.Connect(Record(), "127.0.0.1", peer.port), nullptr);
    ASSERT_EQ(s.PumpUntil([&] { return s.ssh()->version == 2; }), "");
    int walk = 0;
    const int fd = net_first_socket(&s, walk);
    ASSERT_GE(fd, 0);
    auto unread = [fd] {
        int n = 0;
        ::ioctl(fd, FIONREAD, &n);
        return n;
    };

    s.ssh()->throttle_socket(+1);
    s.ssh()->throttle_socket(+1);
    send_now = true;
    // The packet arrives in the socket but the frozen connection does not read it.
    EXPECT_EQ(s.PumpUntil([&] { return unread() >= static_cast<int>(ignore.size()); }), "");
    s.ssh()->throttle_socket(-1); // one throttle still holds
    (void)s.PumpNetwork({}, 0);
    EXPECT_EQ(unread(), static_cast<int>(ignore.size()));
    EXPECT_EQ(s.ssh()->transport()->incoming_sequence(), 0u);

    s.ssh()->throttle_socket(-1); // the last one: reading resumes
    EXPECT_EQ(s.PumpUntil([&] { return s.ssh()->transport()->incoming_sequence() == 1; }), "");
    EXPECT_EQ(unread(), 0);
}

TEST(SshBackend, Ssh1MessageNames)
{
    // Message numbers of the SSH-1 protocol description (protocol 1.5).
    const std::pair<int, const char*> cases[] = {
        {1, "SSH1_MSG_DISCONNECT"},        {2, "SSH1_SMSG_PUBLIC_KEY"},
        {4, "SSH1_CMSG_USER"},             {5, "unknown"},
        {6, "SSH1_CMSG_AUTH_RSA"},         {9, "SSH1_CMSG_AUTH_PASSWORD"},
        {17, "SSH1_SMSG_STDOUT_DATA"},     {25, "SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION"},
        {26, "unknown"},                   {27, "SSH1_SMSG_X11_OPEN"},
        {32, "SSH1_MSG_IGNORE"},           {36, "SSH1_MSG_DEBUG"},
        {37, "SSH1_CMSG_REQUEST_COMPRESSION"}, {38, "unknown"},
        {39, "SSH1_CMSG_AUTH_TIS"},        {41, "SSH1_CMSG_AUTH_TIS_RESPONSE"},
        {42, "unknown"},                   {69, "unknown"},
        {70, "SSH1_CMSG_AUTH_CCARD"},      {72, "SSH1_CMSG_AUTH_CCARD_RESPONSE"},
        {73, "unknown"},                   {0, "unknown"},
        {-1, "unknown"},                   {255, "unknown"},
    };
    for (const auto& [type, name] : cases) EXPECT_STREQ(ssh1_message_name(type), name) << type;
}

} // namespace
