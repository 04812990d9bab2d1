// Proxies against scripted proxy servers written from their protocol
// descriptions (RFC 2817 section 5 for HTTP CONNECT, the SOCKS 4 and 4A
// protocol notes, RFC 1928 and RFC 1929 for SOCKS 5, and a telnet-style
// proxy taking one command line). Each script checks the request byte for
// byte, answers, and then echoes.
#include "net_test_support.h"
#include "proxy.h"

#include <sys/ioctl.h>

using namespace nettest;

namespace {

std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

ProxyConfig Config(int method, int port)
{
    ProxyConfig c;
    c.method = method;
    c.host = "127.0.0.1";
    c.port = port;
    return c;
}

struct Outcome
{
    std::string request; // what the proxy received before answering
    std::string echoed;  // what came back through the tunnel
    std::string closeError;
    int closeCode = 0;
};

// Connects to host:port through the proxy, writes "hello" at once (held back
// while the proxy talks), and, once it comes back, "world".
Outcome RunThroughProxy(const ProxyConfig& config, std::string_view host, int port,
                        const std::string& extraExpected = "")
{
    Outcome out;
    TestSession session;
    Recorder owner(&session);
    std::string canonical;
    const SockAddr address = proxy_lookup(host, port, canonical, config);
    Socket* s = proxy_connect(address, host, port, false, false, true, &owner, config);
    EXPECT_EQ(s->error_text(), nullptr);
    (void)s->write(Bytes("hello"));
    const std::string first = extraExpected + "hello";
    session.PumpUntil([&] { return owner.closed || owner.received.size() >= first.size(); });
    if (!owner.closed) {
        (void)s->write(Bytes("world"));
        session.PumpUntil([&] { return owner.closed || owner.received.size() >= first.size() + 5; });
    }
    out.echoed = owner.received;
    out.closeError = owner.closeError;
    out.closeCode = owner.closeCode;
    s->close();
    return out;
}

// -------------------------------------------------------------------- HTTP

TEST(HttpProxy, ConnectWithoutAuthenticationCarriesTheStream)
{
    std::string request;
    ScriptedPeer proxy([&](int fd) {
        request = ReadUntil(fd, "\r\n\r\n");
        WriteAll(fd, "HTTP/1.1 200 Connection established\r\nProxy-Agent: scripted\r\n\r\n");
        Echo(fd);
    });
    const Outcome out = RunThroughProxy(Config(PROXY_HTTP, proxy.port), "target.example", 22);
    // With automatic DNS an HTTP proxy is handed the name unresolved.
    EXPECT_EQ(request, "CONNECT target.example:22 HTTP/1.1\r\nHost: target.example:22\r\n\r\n");
    EXPECT_EQ(out.echoed, "helloworld");
    EXPECT_EQ(out.closeError, "");
}

TEST(HttpProxy, BasicAuthenticationAndAContinuedHeaderLine)
{
    std::string request;
    ScriptedPeer proxy([&](int fd) {
        request = ReadUntil(fd, "\r\n\r\n");
        // A header folded onto a second line, and tunnel data right behind the answer.
        WriteAll(fd, "HTTP/1.0 200 OK\r\nX-Note: first\r\n\tsecond\r\n\r\nbanner");
        Echo(fd);
    });
    ProxyConfig config = Config(PROXY_HTTP, proxy.port);
    config.username = "user";
    config.password = "pass";
    const Outcome out = RunThroughProxy(config, "target.example", 2222, "banner");
    // "user:pass" in Base64 (RFC 4648 alphabet).
    EXPECT_EQ(request, "CONNECT target.example:2222 HTTP/1.1\r\nHost: target.example:2222\r\n"
                       "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
    EXPECT_EQ(out.echoed, "bannerhelloworld");
}

TEST(HttpProxy, RefusalsEndTheConnectionWithTheStatusText)
{
    const std::pair<std::string, const char*> cases[] = {
        {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "Proxy error: 407 Proxy Authentication Required"},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", "Proxy error: 503 Service Unavailable"},
        // Headers that never end are not waited for without bound.
        {"HTTP/1.1 200 OK\r\nX-Pad: " + std::string(300 * 1024, 'p'), "Proxy error: HTTP response too long"},
        // Not a proxy at all: a secure-shell server's banner, then its complaint.
        {"SSH-2.0-OpenSSH_9.2\r\nInvalid SSH identification string.\r\n",
         "Proxy error: HTTP response was absent"},
    };
    for (const auto& [reply, text] : cases) {
        ScriptedPeer proxy([&](int fd) {
            ReadUntil(fd, "\r\n\r\n");
            WriteAll(fd, reply);
            ReadExactly(fd, 1); // until the client goes
        });
        const Outcome out = RunThroughProxy(Config(PROXY_HTTP, proxy.port), "target.example", 22);
        EXPECT_EQ(out.closeError, text);
        EXPECT_EQ(out.closeCode, PROXY_ERROR_CODE);
        EXPECT_EQ(out.echoed, "");
    }
}

TEST(HttpProxy, ReplySplitAcrossReadsBecomesTransparentOnlyAfterTheBlankLine)
{
    // Each piece is sent only once the client has read the one before, so
    // every piece arrives in a read of its own.
    const std::vector<std::string> pieces = {"HTTP/1.1 2", "00 OK\r", "\nVia: a\r\n", " b\r\n", "\r", "\n"};
    kyt::Event pieceSent(kyt::Event::Mode::AutoReset), pieceRead(kyt::Event::Mode::AutoReset);
    std::string request;
    ScriptedPeer proxy([&](int fd) {
        request = ReadUntil(fd, "\r\n\r\n");
        for (const auto& piece : pieces) {
            WriteAll(fd, piece);
            pieceSent.Set();
            if (!pieceRead.Wait(kTimeoutMs)) return;
        }
        Echo(fd);
    });
    TestSession session;
    Recorder owner(&session);
    const ProxyConfig config = Config(PROXY_HTTP, proxy.port);
    std::string canonical;
    Socket* s = proxy_connect(proxy_lookup("target.example", 22, canonical, config), "target.example", 22,
                              false, false, true, &owner, config);
    (void)s->write(Bytes("held"));
    int state = 0;
    const int clientFd = net_first_socket(&session, state);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(session.PumpUntil([&] { return pieceSent.TryConsume(); }));
        // Read by the client: sent by the peer and nothing left unread here.
        ASSERT_TRUE(session.PumpUntil([&] {
            int unsent = 1, unread = 1;
            return ioctl(proxy.peerFd, TIOCOUTQ, &unsent) == 0 && unsent == 0 &&
                   ioctl(clientFd, FIONREAD, &unread) == 0 && unread == 0;
        })) << "piece "
            << i;
        EXPECT_FALSE(owner.closed);
        pieceRead.Set();
    }
    ASSERT_TRUE(session.PumpUntil([&] { return owner.received == "held"; }));
    s->close();
}

// ------------------------------------------------------------------- SOCKS 4

TEST(Socks4Proxy, IPv4AndNameRequestsCarryTheStream)
{
    struct Case
    {
        const char* name;
        int dns;
        const char* host;
        std::string request;
    };
    const Case cases[] = {
        // Resolved here: the address itself.
        {"socks4", PROXY_DNS_AUTO, "127.0.0.1", B({4, 1, 0, 22, 127, 0, 0, 1}) + "alice" + B({0})},
        // Left to the proxy: 0.0.0.1 and the name after the user (SOCKS 4A).
        {"socks4a", PROXY_DNS_BY_PROXY, "target.example",
         B({4, 1, 0, 22, 0, 0, 0, 1}) + "alice" + B({0}) + "target.example" + B({0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        ScriptedPeer proxy([&](int fd) {
            request = ReadExactly(fd, c.request.size());
            WriteAll(fd, B({0, 90, 0, 0, 0, 0, 0, 0}));
            Echo(fd);
        });
        ProxyConfig config = Config(PROXY_SOCKS4, proxy.port);
        config.username = "alice";
        config.dns = c.dns;
        config.proxyLocalhost = true;
        const Outcome out = RunThroughProxy(config, c.host, 22);
        EXPECT_EQ(request, c.request);
        EXPECT_EQ(out.echoed, "helloworld");
    }
}

TEST(Socks4Proxy, ErrorReplies)
{
    const std::pair<std::string, const char*> cases[] = {
        {B({0, 91, 0, 0, 0, 0, 0, 0}), "Proxy error: Error while communicating with proxy"},
        {B({0, 92, 0, 0, 0, 0, 0, 0}), "Proxy error: SOCKS server wanted IDENTD on client"},
        {B({0, 93, 0, 0, 0, 0, 0, 0}), "Proxy error: Username and IDENTD on client don't agree"},
        {B({4, 90, 0, 0, 0, 0, 0, 0}),
         "Proxy error: SOCKS proxy responded with unexpected reply code version"},
    };
    for (const auto& [reply, text] : cases) {
        ScriptedPeer proxy([&](int fd) {
            ReadExactly(fd, 9);
            WriteAll(fd, reply);
            ReadExactly(fd, 1);
        });
        ProxyConfig config = Config(PROXY_SOCKS4, proxy.port);
        config.proxyLocalhost = true;
        const Outcome out = RunThroughProxy(config, "127.0.0.1", 22);
        EXPECT_EQ(out.closeError, text);
    }
}

// ------------------------------------------------------------------- SOCKS 5

TEST(Socks5Proxy, UserAndPasswordThenADomainReply)
{
    std::string greeting, auth, connect;
    ScriptedPeer proxy([&](int fd) {
        greeting = ReadExactly(fd, 4);
        WriteAll(fd, B({5, 2})); // user name and password, please
        auth = ReadExactly(fd, 1 + 1 + 4 + 1 + 6);
        WriteAll(fd, B({1, 0}));
        connect = ReadExactly(fd, 4 + 1 + 14 + 2);
        // Bound address as a 10-character name: 7 + 10 = 17 bytes, then tunnel data.
        WriteAll(fd, B({5, 0, 0, 3, 10}) + "abcdefghij" + B({0, 80}) + "banner");
        Echo(fd);
    });
    ProxyConfig config = Config(PROXY_SOCKS5, proxy.port);
    config.username = "user";
    config.password = "secret";
    config.dns = PROXY_DNS_BY_PROXY;
    const Outcome out = RunThroughProxy(config, "target.example", 2222, "banner");
    EXPECT_EQ(greeting, B({5, 2, 0, 2}));
    EXPECT_EQ(auth, B({1, 4}) + "user" + B({6}) + "secret");
    EXPECT_EQ(connect, B({5, 1, 0, 3, 14}) + "target.example" + B({2222 >> 8, 2222 & 0xFF}));
    EXPECT_EQ(out.echoed, "bannerhelloworld");
}

TEST(Socks5Proxy, WithoutAuthenticationResolvesLocallyAndSendsIPv4)
{
    std::string greeting, connect;
    ScriptedPeer proxy([&](int fd) {
        greeting = ReadExactly(fd, 3);
        WriteAll(fd, B({5, 0}));
        connect = ReadExactly(fd, 10);
        WriteAll(fd, B({5, 0, 0, 1, 10, 1, 2, 3, 0, 22}));
        Echo(fd);
    });
    ProxyConfig config = Config(PROXY_SOCKS5, proxy.port);
    config.proxyLocalhost = true;
    const Outcome out = RunThroughProxy(config, "localhost", 22); // automatic DNS: resolved here
    EXPECT_EQ(greeting, B({5, 1, 0}));
    EXPECT_EQ(connect, B({5, 1, 0, 1, 127, 0, 0, 1, 0, 22}));
    EXPECT_EQ(out.echoed, "helloworld");
}

TEST(Socks5Proxy, ErrorReplies)
{
    struct Case
    {
        std::string methodReply;
        std::string authReply; // empty: no authentication step
        std::string connectReply;
        const char* text;
        bool withPassword;
    };
    const Case cases[] = {
        {B({5, 0xFF}), "", "", "Proxy error: SOCKS proxy did not accept our authentication", false},
        {B({5, 1}), "", "", "Proxy error: We don't support GSSAPI authentication", false},
        {B({5, 3}), "", "", "Proxy error: We don't support CHAP authentication", false},
        {B({4, 0}), "", "", "Proxy error: SOCKS proxy returned unexpected version", false},
        {B({5, 2}), "", "",
         "Proxy error: Server chose username/password authentication but we didn't offer it!", false},
        {B({5, 2}), B({1, 1}), "", "Proxy error: SOCKS proxy refused password authentication", true},
        {B({5, 2}), B({2, 0}), "",
         "Proxy error: SOCKS password subnegotiation contained wrong version number", true},
        {B({5, 0}), "", B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "Proxy error: Connection refused", false},
        {B({5, 0}), "", B({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}), "Proxy error: Connection not allowed by ruleset",
         false},
        {B({5, 0}), "", B({5, 9, 0, 1, 0, 0, 0, 0, 0, 0}), "Proxy error: Unrecognised SOCKS error code 9",
         false},
        {B({5, 0}), "", B({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
         "Proxy error: SOCKS proxy returned wrong version number", false},
        {B({5, 0}), "", B({5, 0, 0, 7, 0, 0, 0, 0, 0, 0}),
         "Proxy error: SOCKS proxy returned unrecognised address format", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedPeer proxy([&](int fd) {
            ReadExactly(fd, c.withPassword ? 4 : 3);
            WriteAll(fd, c.methodReply);
            if (!c.authReply.empty()) {
                ReadExactly(fd, 1 + 1 + 1 + 1 + 1);
                WriteAll(fd, c.authReply);
            }
            if (!c.connectReply.empty()) {
                ReadExactly(fd, 10);
                WriteAll(fd, c.connectReply);
            }
            ReadExactly(fd, 1);
        });
        ProxyConfig config = Config(PROXY_SOCKS5, proxy.port);
        config.proxyLocalhost = true;
        if (c.withPassword) config.username = "u", config.password = "p";
        const Outcome out = RunThroughProxy(config, "127.0.0.1", 22);
        EXPECT_EQ(out.closeError, c.text);
        EXPECT_EQ(out.closeCode, PROXY_ERROR_CODE);
    }
}

// ------------------------------------------------------------------ telnet

TEST(TelnetProxy, DefaultTemplateThenTransparentOnFirstData)
{
    std::string command;
    ScriptedPeer proxy([&](int fd) {
        command = ReadUntil(fd, "\n");
        WriteAll(fd, "Connected.\r\n");
        Echo(fd);
    });
    const Outcome out =
        RunThroughProxy(Config(PROXY_TELNET, proxy.port), "target.example", 22, "Connected.\r\n");
    EXPECT_EQ(command, "connect target.example 22\n");
    EXPECT_EQ(out.echoed, "Connected.\r\nhelloworld");
}

// ------------------------------------------------------ failures to start

TEST(ProxyConnect, ProxiesThatCannotBeStarted)
{
    TestSession session;
    Recorder owner(&session);
    std::string canonical;
    const SockAddr target = net_lookup("10.0.0.5", canonical);

    ProxyConfig unknown = Config(7, 1);
    Socket* s = proxy_connect(target, "10.0.0.5", 22, false, false, true, &owner, unknown);
    EXPECT_STREQ(s->error_text(), "Proxy error: Unknown proxy method");
    s->close();

    ProxyConfig nowhere = Config(PROXY_HTTP, 3128);
    nowhere.host = "no-such-proxy.invalid";
    s = proxy_connect(target, "10.0.0.5", 22, false, false, true, &owner, nowhere);
    EXPECT_STREQ(s->error_text(), "Proxy error: Unable to resolve proxy host name");
    s->close();

    // A proxy port nobody listens on: the network layer's refusal.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int port = LocalPort(probe);
    ::close(probe);
    s = proxy_connect(target, "10.0.0.5", 22, false, false, true, &owner, Config(PROXY_SOCKS5, port));
    if (!s->error_text()) {
        ASSERT_TRUE(session.PumpUntil([&] { return owner.closed; }));
    }
    EXPECT_EQ(s->error_text() ? std::string(s->error_text()) : owner.closeError,
              "Network error: Connection refused");
    s->close();
}

// ----------------------------------------------- exclusion and DNS choice

TEST(ProxyWanted, ExclusionListAndLocalDestinations)
{
    ProxyConfig c = Config(PROXY_HTTP, 8080);
    c.excludeList = "*.corp.example, build-?.lab 10.1.\t192.168.*";
    auto wanted = [&](const char* host, const char* dotted) {
        std::string canonical;
        const SockAddr a = dotted ? net_lookup(dotted, canonical) : net_unresolved(host);
        return proxy_wanted(dotted ? &a : nullptr, host, c);
    };
    struct Row
    {
        const char* host;
        const char* dotted;
        bool expected;
    };
    const Row rows[] = {
        {"a.corp.example", nullptr, false}, // "*" and a suffix
        {"A.CORP.EXAMPLE", nullptr, false}, // case ignored
        {"corp.example", nullptr, true},    // shorter than the suffix compared
        {"build-", nullptr, false},         // "build-?.lab": the entry stops at "?"
        {"build-7.lab", nullptr, false},    {"www.example.org", nullptr, true},
        {"h", "10.1.2.3", false},    // a plain entry is a prefix of the dotted text
        {"h", "10.10.0.1", true},    // ... of all of it, "." included
        {"h", "192.168.7.9", false}, // prefix and "*"
        {"h", "172.16.0.1", true},          {"localhost", nullptr, false}, // this machine is reached directly
        {"h", "127.0.0.1", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(wanted(r.host, r.dotted), r.expected) << r.host << " " << (r.dotted ? r.dotted : "");
    c.proxyLocalhost = true;
    EXPECT_TRUE(wanted("localhost", nullptr));
    EXPECT_TRUE(wanted("h", "127.0.0.1"));
}

TEST(ProxyLookup, WhoResolvesTheName)
{
    struct Row
    {
        int method;
        int dns;
        AddressKind expected;
    };
    const Row rows[] = {
        {PROXY_HTTP, PROXY_DNS_AUTO, AddressKind::Name},
        {PROXY_TELNET, PROXY_DNS_AUTO, AddressKind::Name},
        {PROXY_SOCKS4, PROXY_DNS_AUTO, AddressKind::IPv4},
        {PROXY_SOCKS5, PROXY_DNS_AUTO, AddressKind::IPv4},
        {PROXY_SOCKS5, PROXY_DNS_BY_PROXY, AddressKind::Name},
        {PROXY_SOCKS4, PROXY_DNS_BY_PROXY, AddressKind::Name},
        {PROXY_HTTP, PROXY_DNS_LOCAL, AddressKind::IPv4},
        {PROXY_NONE, PROXY_DNS_BY_PROXY, AddressKind::IPv4},
    };
    for (const auto& r : rows) {
        ProxyConfig c = Config(r.method, 1080);
        c.dns = r.dns;
        c.proxyLocalhost = true; // so that "localhost" is a proxied destination
        std::string canonical;
        const SockAddr a = proxy_lookup("localhost", 22, canonical, c);
        EXPECT_EQ(a.kind, r.expected) << r.method << "/" << r.dns;
        EXPECT_EQ(a.error, nullptr);
        if (a.kind == AddressKind::Name) {
            EXPECT_EQ(canonical, "localhost");
        }
    }
    // An excluded destination is always resolved here.
    ProxyConfig c = Config(PROXY_HTTP, 1080);
    c.proxyLocalhost = true;
    c.excludeList = "local*";
    std::string canonical;
    EXPECT_EQ(proxy_lookup("localhost", 22, canonical, c).kind, AddressKind::IPv4);
}

TEST(ProxyCommand, TemplateExpansion)
{
    std::string canonical;
    const SockAddr name = net_unresolved("h");
    const SockAddr ip = net_lookup("10.0.0.5", canonical);
    ProxyConfig c;
    c.username = "bob";
    c.password = "pw";
    EXPECT_EQ(proxy_format_command(name, 22, c), "connect h 22\n"); // the default template
    const std::pair<const char*, const char*> rows[] = {
        {"%HOST:%Port %user/%pass", "10.0.0.5:22 bob/pw"},
        {"100%% %z%", "100% %z%"},
        {"a\\\\b\\%c\\r\\t\\n", "a\\b%c\r\t\n"},
        {"\\x41\\X4a\\x7\\xZZ", "AJ\x07\\xZZ"},
        {"\\q\\", "\\q\\"},
    };
    for (const auto& [tmpl, expected] : rows) {
        c.telnetCommand = tmpl;
        EXPECT_EQ(proxy_format_command(ip, 22, c), expected) << tmpl;
    }
}

} // namespace
