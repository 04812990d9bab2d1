// The transport against scripted peers: server bytes written by hand from
// RFC 4253 (plain packets before the first new keys) and the client's
// output read back the same way.
#include "ssh2_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random.h"
#include "secure.h"

namespace korvit {
namespace {

using Bytes = std::vector<std::uint8_t>;

// RFC 4253 section 6 without cipher or MAC: 8-byte blocks, 4 or more bytes
// of padding.
Bytes plain_packet(const Bytes& payload)
{
    std::size_t padding = 8 - (5 + payload.size()) % 8;
    if (padding < 4) padding += 8;
    Bytes out(4);
    put_u32_be(out.data(), static_cast<std::uint32_t>(1 + payload.size() + padding));
    out.push_back(static_cast<std::uint8_t>(padding));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), padding, 0);
    return out;
}

void put_u32(Bytes& b, std::uint32_t v)
{
    std::uint8_t n[4];
    put_u32_be(n, v);
    b.insert(b.end(), n, n + 4);
}
void put_str(Bytes& b, const std::string& s)
{
    put_u32(b, static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

Bytes kexinit(const std::string& kex, const std::string& hostkey, const std::string& cipher, const std::string& mac,
              const std::string& comp)
{
    Bytes b = {20};
    b.insert(b.end(), 16, 0x42);
    for (const std::string& l : {kex, hostkey, cipher, cipher, mac, mac, comp, comp, std::string(), std::string()})
        put_str(b, l);
    b.push_back(0);
    put_u32(b, 0);
    return b;
}

Bytes server_kexinit_default()
{
    return kexinit("diffie-hellman-group1-sha1", "ssh-rsa", "aes128-cbc", "hmac-sha1", "none");
}

class Peer : public Ssh2TransportHost
{
public:
    explicit Peer(Ssh2TransportConfig config = {}) : transport(config, *this) {}
    void send_bytes(std::span<const std::uint8_t> data) override { sent.insert(sent.end(), data.begin(), data.end()); }
    void log_event(const std::string& text) override { log.push_back(text); }
    bool verify_host_key(const std::string&, int, const std::string&, const std::string&, const std::string&) override
    {
        return true;
    }
    void confirm_cipher(const std::string& name, int direction) override
    {
        confirmations.push_back(name + " " + std::to_string(direction));
    }

    // Feeds bytes; answers the fatal text or "".
    std::string feed(const Bytes& b)
    {
        try {
            transport.feed(b);
        } catch (const Ssh2Fatal& e) {
            return e.what();
        }
        return "";
    }
    std::string feed(const std::string& s) { return feed(Bytes(s.begin(), s.end())); }

    // The client's identification line and packets, parsed by hand.
    std::string client_line() const
    {
        const std::string s(sent.begin(), sent.end());
        return s.substr(0, s.find('\n') + 1);
    }
    std::vector<Bytes> client_packets() const
    {
        std::vector<Bytes> out;
        std::size_t at = client_line().size();
        while (at + 5 <= sent.size()) {
            const std::uint32_t length = get_u32_be(sent.data() + at);
            const std::uint8_t padding = sent[at + 4];
            out.emplace_back(sent.begin() + static_cast<std::ptrdiff_t>(at + 5),
                             sent.begin() + static_cast<std::ptrdiff_t>(at + 4 + length - padding));
            at += 4 + length;
        }
        return out;
    }
    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    Ssh2Transport transport;
    Bytes sent;
    std::vector<std::string> log;
    std::vector<std::string> confirmations;
};

// The name-lists of a client KEXINIT payload.
std::vector<std::string> kexinit_lists(const Bytes& payload)
{
    std::vector<std::string> lists;
    std::size_t at = 17;
    for (int i = 0; i < 10; ++i) {
        const std::uint32_t n = get_u32_be(payload.data() + at);
        lists.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           payload.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
        at += 4 + n;
    }
    return lists;
}

class TransportTest : public ::testing::Test
{
protected:
    void SetUp() override { random_pool_init(); }
};

TEST_F(TransportTest, TextBeforeTheIdentificationIsIgnored)
{
    Peer p;
    EXPECT_EQ(p.feed("Welcome\r\nnot SSH yet SS\r\nxxSSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), "");
    EXPECT_TRUE(p.logged("Server version: SSH-2.0-OpenSSH_9.2p1 Debian-2")) << p.log[0];
    // RFC 4253 section 4.2: our line ends in CR LF.
    EXPECT_EQ(p.client_line(), std::string("SSH-2.0-") + kClientVersionText + "\r\n");
    EXPECT_EQ(p.transport.version(), 2);
    EXPECT_EQ(p.transport.state(), 1);
}

// A port that speaks another protocol fails as soon as its bytes cannot be
// SSH, instead of being read until a time limit: control bytes, too many or
// too long lines before the version line, an endless version line.
TEST_F(TransportTest, BytesThatCannotBeAnIdentificationFailAtOnce)
{
    const std::string many_lines = [] {
        std::string s;
        for (int i = 0; i < 1025; ++i) s += "line\r\n";
        return s;
    }();
    const struct
    {
        const char* name;
        std::string bytes;
        const char* fatal; // beginning of the fatal text; "" none
    } cases[] = {
        {"binary greeting", std::string("J\0\0\0\x0a" "8.0.32\0", 12), "Server did not identify as SSH (byte 0x00"},
        {"escape in a banner", "Hello \x1b[2J\r\n", "Server did not identify as SSH (byte 0x1B"},
        {"control byte in the version line", std::string("SSH-2.0-X\x01Y\r\n"),
         "Server did not identify as SSH (byte 0x01 in its first line)"},
        {"1024 lines are allowed", many_lines.substr(6) + "SSH-2.0-X\r\n", ""},
        {"1025 lines are not", many_lines + "SSH-2.0-X\r\n", "Server did not identify as SSH (more than 1024 lines"},
        {"a line of 8193 bytes", std::string(8193, 'a'), "Server did not identify as SSH (a line of more than 8192"},
        {"a version line of 8193 bytes", "SSH-2.0-" + std::string(8200, 'v'),
         "Server's version line is longer than 8192 bytes"},
        {"UTF-8 and tabs in a banner", "Bienvenue \xc3\xa0\tbord\r\nSSH-2.0-X\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer p;
        const std::string fatal = p.feed(c.bytes);
        EXPECT_EQ(fatal.rfind(c.fatal, 0), 0u) << fatal;
        if (*c.fatal) {
            EXPECT_EQ(p.transport.state(), 4);
        } else {
            EXPECT_EQ(p.transport.version(), 2);
        }
    }
}

// Texts a server sends are logged with their control characters escaped: a
// log line cannot be forged, nor a terminal command smuggled in.
TEST_F(TransportTest, PeerTextIsLoggedEscaped)
{
    Peer p;
    EXPECT_EQ(p.feed(std::string("SSH-2.0-Evil\\x1b\r\n")), "");
    EXPECT_TRUE(p.logged("Server version: SSH-2.0-Evil\\\\x1b"));
    Bytes debug = {4, 1};
    put_str(debug, "one\nServer version: forged\x1b[2J");
    put_str(debug, "");
    EXPECT_EQ(p.feed(plain_packet(debug)), "");
    EXPECT_EQ(p.log.back(), "Remote debug message: one\\nServer version: forged\\x1b[2J");
    Bytes d = {1};
    put_u32(d, 11);
    put_str(d, "bye\r\n\a\\");
    put_str(d, "");
    EXPECT_EQ(p.feed(plain_packet(d)), "Server sent disconnect message\ntype 11 (SSH_DISCONNECT_BY_APPLICATION):\n\"bye\\r\\n\\x07\\\\\"");
    EXPECT_TRUE(p.logged("Disconnection message text: bye\\r\\n\\x07\\\\"));
}

// The settings' protocol choice against the server's version. With SSH-2
// only, our line leaves as soon as the connection starts, before the
// server's (which then cannot change it); otherwise the server's line comes
// first, as an SSH-1 server must hear an SSH-1 line.
TEST_F(TransportTest, VersionRules)
{
    struct Case
    {
        const char* server;
        int sshprot;
        int version;
        const char* client_prefix; // or the fatal text when version is 0
    };
    const Case cases[] = {
        {"1.99", 2, 2, "SSH-2.0-"},
        {"1.99", 3, 2, "SSH-2.0-"},
        {"1.99", 1, 1, "SSH-1.5-"},
        {"1.99", 0, 1, "SSH-1.5-"},
        {"1.5", 2, 1, "SSH-1.5-"},
        {"1.3", 1, 1, "SSH-1.3-"},
        {"2.0", 1, 2, "SSH-2.0-"},
        {"2.0", 3, 2, "SSH-2.0-"},
        {"1.5", 3, 0, "SSH protocol version 2 required by user but not provided by server"},
        {"2.0", 0, 0, "SSH protocol version 1 required by user but not provided by server"},
    };
    const std::string line2 = std::string("SSH-2.0-") + kClientVersionText + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " with " + std::to_string(c.sshprot));
        Ssh2TransportConfig config;
        config.sshprot = c.sshprot;
        Peer p(config);
        p.transport.start();
        const bool early = c.sshprot == 3;
        EXPECT_EQ(p.client_line(), early ? line2 : "");
        const std::string fatal = p.feed(std::string("SSH-") + c.server + "-Server\n");
        if (c.version == 0) {
            EXPECT_EQ(fatal, c.client_prefix);
            EXPECT_EQ(p.transport.state(), 4);
            EXPECT_EQ(p.client_line(), early ? line2 : "");
        } else {
            EXPECT_EQ(fatal, "");
            EXPECT_EQ(p.transport.version(), c.version);
            EXPECT_EQ(p.client_line().rfind(c.client_prefix, 0), 0u) << p.client_line();
        }
        // One line only, whenever it left.
        EXPECT_EQ(p.sent.size(), p.client_line().size());
    }
}

TEST_F(TransportTest, DisconnectMessage)
{
    Peer p;
    Bytes d = {1};
    put_u32(d, 2);
    put_str(d, "too many cooks");
    put_str(d, "");
    const std::string fatal = p.feed(std::string("SSH-2.0-X\r\n"));
    EXPECT_EQ(fatal, "");
    EXPECT_EQ(p.feed(plain_packet(d)),
              "Server sent disconnect message\ntype 2 (SSH_DISCONNECT_PROTOCOL_ERROR):\n\"too many cooks\"");
    EXPECT_TRUE(p.logged("Received disconnect message (SSH_DISCONNECT_PROTOCOL_ERROR)"));
    EXPECT_TRUE(p.logged("Disconnection message text: too many cooks"));
    EXPECT_EQ(p.transport.state(), 4);
    // Nothing more is read once closed.
    EXPECT_EQ(p.feed(plain_packet(server_kexinit_default())), "");
}

TEST_F(TransportTest, IgnoreDebugAndUnimplemented)
{
    Peer p;
    p.feed(std::string("SSH-2.0-X\r\n"));
    Bytes debug = {4, 1};
    put_str(debug, std::string(1000, 'd'));
    put_str(debug, "");
    EXPECT_EQ(p.feed(plain_packet({2, 0, 0, 0, 0})), "");      // ignore, sequence 0
    EXPECT_EQ(p.feed(plain_packet(debug)), "");                // debug, sequence 1
    EXPECT_EQ(p.log.back().size(), 511u);
    EXPECT_EQ(p.log.back().rfind("Remote debug message: ddd", 0), 0u);
    // Type 7 is unknown: answered with its sequence number (2) at once; as
    // the first real packet it is then no key-exchange packet.
    EXPECT_EQ(p.feed(plain_packet({7, 1, 2, 3})), "expected key exchange packet from server");
    const auto packets = p.client_packets();
    ASSERT_GE(packets.size(), 1u);
    EXPECT_EQ(packets[0], (Bytes{3, 0, 0, 0, 2}));
}

TEST_F(TransportTest, ClientOfferLists)
{
    Peer p;
    p.feed(std::string("SSH-2.0-X\r\n"));
    EXPECT_EQ(p.feed(plain_packet(server_kexinit_default())), "");
    const auto packets = p.client_packets();
    ASSERT_GE(packets.size(), 2u);
    ASSERT_EQ(packets[0][0], 20);
    const auto lists = kexinit_lists(packets[0]);
    EXPECT_EQ(lists[0], "diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1");
    EXPECT_EQ(lists[1], "ssh-rsa,ssh-dss");
    const std::string ciphers = "aes256-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se,aes192-cbc,rijndael192-cbc,"
                                "aes128-cbc,rijndael128-cbc,blowfish-cbc,3des-cbc";
    EXPECT_EQ(lists[2], ciphers);
    EXPECT_EQ(lists[3], ciphers);
    EXPECT_EQ(lists[4], "hmac-sha1,hmac-md5,none");
    EXPECT_EQ(lists[5], "hmac-sha1,hmac-md5,none");
    EXPECT_EQ(lists[6], "none,zlib,none");
    EXPECT_EQ(lists[7], "none,zlib,none");
    EXPECT_EQ(lists[8], "");
    // Group 1 chosen: the next packet is KEXDH_INIT carrying e.
    EXPECT_EQ(packets[1][0], 30);
    EXPECT_TRUE(p.logged("Doing Diffie-Hellman key exchange"));
}

TEST_F(TransportTest, NegotiationFailuresAndWarnings)
{
    {
        Peer p;
        p.feed(std::string("SSH-2.0-X\r\n"));
        EXPECT_EQ(p.feed(plain_packet(kexinit("diffie-hellman-group1-sha1", "ssh-rsa", "des-cbc", "hmac-sha1", "none"))),
                  "Couldn't agree a client-to-server cipher (available: des-cbc)");
    }
    {
        // The group exchange bug: neither offered nor accepted.
        Ssh2TransportConfig config;
        config.sshbug_dhgex2 = 0;
        Peer p(config);
        p.feed(std::string("SSH-2.0-X\r\n"));
        EXPECT_TRUE(p.logged("We believe remote version has SSH2 DH group exchange bug"));
        const std::string fatal =
            p.feed(plain_packet(kexinit("diffie-hellman-group-exchange-sha1", "ssh-rsa", "aes128-cbc", "hmac-sha1", "none")));
        EXPECT_EQ(fatal.rfind("Couldn't agree a key exchange algorithm", 0), 0u) << fatal;
        EXPECT_EQ(kexinit_lists(p.client_packets()[0])[0], "diffie-hellman-group1-sha1");
    }
    {
        // A cipher below the warning marker is confirmed once per direction.
        Ssh2TransportConfig config;
        using C = Ssh2TransportConfig;
        const int order[5] = {C::kCipherAes, C::kCipherWarn, C::kCipherBlowfish, C::kCipher3des, C::kCipherDes};
        std::copy(order, order + 5, config.ssh_cipherlist);
        Peer p(config);
        p.feed(std::string("SSH-2.0-X\r\n"));
        EXPECT_EQ(p.feed(plain_packet(kexinit("diffie-hellman-group1-sha1", "ssh-dss", "blowfish-cbc", "hmac-md5", "none"))),
                  "");
        EXPECT_EQ(p.confirmations, (std::vector<std::string>{"blowfish-cbc 1", "blowfish-cbc 2"}));
    }
    {
        // With compression on the offer is zlib, zlib, none; a server
        // listing only zlib gets zlib either way.
        for (int compression : {0, 1}) {
            Ssh2TransportConfig config;
            config.compression = compression;
            Peer p(config);
            p.feed(std::string("SSH-2.0-X\r\n"));
            EXPECT_EQ(p.feed(plain_packet(kexinit("diffie-hellman-group1-sha1", "ssh-rsa", "aes128-cbc", "hmac-sha1", "zlib"))),
                      "");
            EXPECT_EQ(kexinit_lists(p.client_packets()[0])[6], compression ? "zlib,zlib,none" : "none,zlib,none");
            EXPECT_STREQ(p.transport.compression_out()->name, "zlib");
        }
    }
    {
        // Single DES is offered only when switched on.
        Ssh2TransportConfig config;
        config.ssh2_des_cbc = 1;
        Peer p(config);
        p.feed(std::string("SSH-2.0-X\r\n"));
        EXPECT_EQ(p.feed(plain_packet(kexinit("diffie-hellman-group1-sha1", "ssh-rsa", "des-cbc", "hmac-sha1", "none"))),
                  "");
        EXPECT_EQ(std::string(p.transport.cipher_out()->name), "des-cbc");
    }
}

// RFC 4419: the request names min 1024, n and max 8192; a group outside that
// range or with a trivial generator is refused.
TEST_F(TransportTest, GroupExchangeRequestAndGroupChecks)
{
    const auto gex = kexinit("diffie-hellman-group-exchange-sha1", "ssh-rsa", "aes256-cbc", "hmac-sha1", "none");
    // A 1024-bit odd p (all ones) stands in for a prime; only the checks run.
    auto group = [](int p_bytes, Bytes g) {
        Bytes b = {31};
        Bytes p(static_cast<std::size_t>(p_bytes) + 1, 0xFF);
        p[0] = 0; // the mpint's sign byte
        put_u32(b, static_cast<std::uint32_t>(p.size()));
        b.insert(b.end(), p.begin(), p.end());
        put_u32(b, static_cast<std::uint32_t>(g.size()));
        b.insert(b.end(), g.begin(), g.end());
        return b;
    };
    Bytes p_minus_1(129, 0xFF);
    p_minus_1[0] = 0;
    p_minus_1.back() = 0xFE;
    struct Case
    {
        const char* what;
        Bytes packet;
        bool refused;
    };
    const Case cases[] = {
        {"512-bit group", group(64, {2}), true},
        {"generator 1", group(128, {1}), true},
        {"generator p - 1", group(128, p_minus_1), true},
        {"generator 2", group(128, {2}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer p;
        p.feed(std::string("SSH-2.0-X\r\n"));
        ASSERT_EQ(p.feed(plain_packet(gex)), "");
        const auto packets = p.client_packets();
        ASSERT_EQ(packets.size(), 2u);
        // AES-256 gives 160 key bits: a 2048-bit group is asked for.
        EXPECT_EQ(packets[1], (Bytes{34, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 0x20, 0}));
        const std::string fatal = p.feed(plain_packet(c.packet));
        EXPECT_EQ(!fatal.empty(), c.refused) << fatal;
        if (!c.refused) {
            EXPECT_EQ(p.client_packets().back()[0], 32);
        }
    }
}

TEST_F(TransportTest, UnexpectedPacketDuringExchangeIsFatal)
{
    Peer p;
    p.feed(std::string("SSH-2.0-X\r\n"));
    p.feed(plain_packet(server_kexinit_default()));
    EXPECT_EQ(p.feed(plain_packet({21})), "expected key exchange reply packet from server");
}

TEST(Wildcard, Patterns)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        int result;
    };
    const Case cases[] = {
        {"OpenSSH_3.[0-2]*", "OpenSSH_3.1p1", 1},
        {"OpenSSH_3.[0-2]*", "OpenSSH_3.4p1", 0},
        {"OpenSSH_2.[5-9]*", "OpenSSH_2.9p2", 1},
        {"2.1 *", "2.1.0 SSH", 0},
        {"2.1 *", "2.1 SSH", 1},
        {"*x", "abcx", 1},
        {"*x", "x", 1},
        {"*x", "xa", 0},
        {"a*b*c", "aXbYbc", 1},
        {"a*b*c", "abc", 1},
        {"a*b*c", "acb", 0},
        {"?bc", "abc", 1},
        {"?bc", "bc", 0},
        {"[^a]x", "bx", 1},
        {"[^a]x", "ax", 0},
        {"[z-a]", "m", 1},
        {"[-a]", "-", 1},
        {"\\*", "*", 1},
        {"\\*", "a", 0},
        {"* VShell", "2.0.0 VShell", 1},
        {"abc\\", "abc", -1},
        {"[abc", "a", -2},
        {"[a-]", "a", -3},
        {"*", "", 1},
        {"", "", 1},
        {"", "a", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.result) << c.pattern << " / " << c.text;
}

TEST(ServerBugs, Detection)
{
    struct Case
    {
        const char* line;
        unsigned bugs;
    };
    const Case cases[] = {
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2", 0},
        {"SSH-2.0-OpenSSH_2.5.2p2", BUG_SSH2_RSA_PADDING},
        {"SSH-2.0-OpenSSH_3.1p1", BUG_SSH2_RSA_PADDING},
        {"SSH-2.0-OpenSSH_2.1.1", BUG_SSH2_PK_SESSIONID},
        {"SSH-2.0-2.0.13 F-SECURE SSH", BUG_SSH2_HMAC},
        {"SSH-2.0-2.0.10 SSH", BUG_SSH2_HMAC | BUG_SSH2_DERIVEKEY},
        {"SSH-2.0-2.0.0 VShell", 0},
        {"SSH-1.5-Cisco-1.25", BUG_CHOKES_ON_SSH1_IGNORE | BUG_NEEDS_SSH1_PLAIN_PASSWORD | BUG_CHOKES_ON_RSA},
        {"SSH-1.5-1.2.22", BUG_CHOKES_ON_SSH1_IGNORE},
    };
    for (const Case& c : cases) EXPECT_EQ(detect_server_bugs(c.line, Ssh2TransportConfig{}, nullptr), c.bugs) << c.line;
    Ssh2TransportConfig off;
    off.sshbug_rsapad2 = 1;
    EXPECT_EQ(detect_server_bugs("SSH-2.0-OpenSSH_3.1p1", off, nullptr), 0u);
}

TEST(Names, ListsAndMessages)
{
    EXPECT_TRUE(name_in_list("zlib", "none,zlib"));
    EXPECT_FALSE(name_in_list("zlib", "zlib@openssh.com,none"));
    EXPECT_FALSE(name_in_list("aes128-cbc", ""));
    EXPECT_STREQ(ssh2_message_name(30, 1), "SSH2_MSG_KEXDH_INIT");
    EXPECT_STREQ(ssh2_message_name(30, 2), "SSH2_MSG_KEX_DH_GEX_REQUEST");
    EXPECT_STREQ(ssh2_message_name(60, 64), "SSH2_MSG_USERAUTH_INFO_REQUEST");
    EXPECT_STREQ(ssh2_message_name(7, 0), "unknown");
    EXPECT_STREQ(ssh2_message_name(34, 2), "SSH2_MSG_KEX_DH_GEX_REQUEST"); // RFC 4419 section 5
    EXPECT_STREQ(ssh2_message_name(34, 1), "unknown");
}

} // namespace
} // namespace korvit
