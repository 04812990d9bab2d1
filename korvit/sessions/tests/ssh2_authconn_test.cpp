// The authentication and connection state machine against a scripted peer
// at the packet level: the server's packets are built by hand from RFC 4252,
// 4254 and 4256, and what the client sends is read back field by field.
#include <gtest/gtest.h>

#include <deque>

#include "net_test_support.h"
#include "random.h"
#include "scratch_store.h"
#include "session.h"
#include "ssh2_authconn.h"

namespace korvit {
namespace {

// Answers of the line-prompt hook, in order; an empty deque answers nothing.
std::deque<std::string> g_answers;
std::vector<std::string> g_prompts;

int ScriptedHook(CSSHSession*, const char* prompt, char* buffer, int size, int)
{
    g_prompts.emplace_back(prompt);
    if (g_answers.empty()) return 0;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", g_answers.front().c_str());
    g_answers.pop_front();
    return 1;
}

class PacketPeer : public CSSHSession, public Ssh2ConnectionHost
{
public:
    PacketPeer() { sid.assign(20, 0xAB); }

    int OnReceive(int is_stderr, const char* data, int length) override
    {
        (is_stderr ? err : out).append(data, static_cast<std::size_t>(length));
        return 0;
    }
    bool CloseOnFatal() override { return false; }

    void send_packet(const Ssh2PacketBuilder& p, std::span<const LogBlank> b) override
    {
        sent.push_back(p.payload());
        blanks.emplace_back(b.begin(), b.end());
        if (deferring) ++deferred_count;
    }
    void begin_defer() override { deferring = true; }
    void end_defer() override
    {
        deferring = false;
        defer_groups.push_back(deferred_count);
        deferred_count = 0;
    }
    std::size_t deferred_bytes() override { return 80; }
    int cipher_out_block_size() override { return 16; }
    int compression_store_switch() override { return 0; }
    std::span<const std::uint8_t> session_id() override { return sid; }
    unsigned server_bugs() override { return 0; }
    void log_event(const std::string& text) override { events.push_back(text); }
    CSSHSession* session() override { return this; }
    NetFrontend* net_frontend() override { return net; }
    void close_connection() override { closed = true; }
    [[noreturn]] void fatal(const std::string& text) override
    {
        fatal_text = text;
        throw Ssh2Fatal(text);
    }

    bool has_event(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

    std::vector<std::uint8_t> sid;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<std::vector<LogBlank>> blanks;
    std::vector<int> defer_groups;
    int deferred_count = 0;
    bool deferring = false;
    std::vector<std::string> events;
    std::string out, err, fatal_text;
    bool closed = false;
    NetFrontend* net = nullptr; // the loop of forwarded sockets, where a test has one
};

// A packet as the peer sends it.
struct Msg
{
    explicit Msg(int type) : b(type) {}
    Msg& u32(std::uint32_t v)
    {
        b.add_uint32(v);
        return *this;
    }
    Msg& str(const std::string& s)
    {
        b.add_string(s);
        return *this;
    }
    Msg& flag(bool v)
    {
        b.add_bool(v);
        return *this;
    }
    Ssh2Packet packet() const
    {
        Ssh2Packet p;
        p.payload = b.payload();
        return p;
    }
    Ssh2PacketBuilder b;
};

// Reads a sent packet field by field.
struct Sent
{
    explicit Sent(const std::vector<std::uint8_t>& payload) { p.payload = payload; }
    int type() const { return p.type(); }
    std::uint32_t u32() { return ssh2_get_uint32(p); }
    std::string str()
    {
        auto s = ssh2_get_string(p);
        return {reinterpret_cast<const char*>(s.data()), s.size()};
    }
    bool flag() { return ssh2_get_bool(p); }
    Ssh2Packet p;
};

constexpr std::uint32_t kServerMain = 7; // the server's number for the session channel

class AuthConn : public ::testing::Test
{
public:
    AuthConn()
    {
        random_pool_init();
        line_prompt_hook = ScriptedHook;
        g_answers.clear();
        g_prompts.clear();
        config.username = "alice";
        config.host = "example.org";
        config.try_ki_auth = 1;
        protocol_flags = 0;
        console_batch_mode = false;
    }
    ~AuthConn() override
    {
        protocol_flags = 0;
        console_batch_mode = false;
    }

    void make(const Ssh2Command& command = {"echo hi", false, "", false})
    {
        conn = std::make_unique<Ssh2AuthConn>(config, command, peer);
        conn->start();
    }
    void feed(const Msg& m)
    {
        Ssh2Packet p = m.packet();
        conn->packet(p);
    }
    Sent last() const { return Sent(peer.sent.back()); }
    std::size_t count() const { return peer.sent.size(); }

    // Through authentication by password to the open session channel.
    void to_session(std::uint32_t server_window = 100000)
    {
        make();
        feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
        g_answers = {"pw"};
        feed(Msg(SSH2_MSG_USERAUTH_FAILURE).str("password").flag(false));
        feed(Msg(SSH2_MSG_USERAUTH_SUCCESS));
        Sent open = last();
        ASSERT_EQ(open.type(), SSH2_MSG_CHANNEL_OPEN);
        EXPECT_EQ(open.str(), "session");
        local_main = open.u32();
        feed(Msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION).u32(local_main).u32(kServerMain).u32(server_window).u32(32768));
    }
    // On to the main loop (terminal and command granted).
    void to_main_loop(std::uint32_t server_window = 100000)
    {
        to_session(server_window);
        feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
        feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
        ASSERT_EQ(conn->state(), 3);
    }

    ScratchStore store;
    Config config;
    PacketPeer peer;
    std::unique_ptr<Ssh2AuthConn> conn;
    std::uint32_t local_main = 0;
};

TEST_F(AuthConn, PasswordRoundSendsTheAnswerBlankedAndPaddedByAnIgnoreMessage)
{
    make();
    ASSERT_EQ(last().type(), SSH2_MSG_SERVICE_REQUEST);
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    Sent none = last();
    EXPECT_EQ(none.type(), SSH2_MSG_USERAUTH_REQUEST);
    EXPECT_EQ(none.str(), "alice");
    EXPECT_EQ(none.str(), "ssh-connection");
    EXPECT_EQ(none.str(), "none");

    g_answers = {"s3cret"};
    feed(Msg(SSH2_MSG_USERAUTH_FAILURE).str("publickey,password").flag(false));
    ASSERT_EQ(g_prompts.size(), 1u);
    EXPECT_EQ(g_prompts[0], "alice@example.org's password: ");
    ASSERT_GE(count(), 2u);
    Sent pw(peer.sent[count() - 2]);
    EXPECT_EQ(pw.str(), "alice");
    EXPECT_EQ(pw.str(), "ssh-connection");
    EXPECT_EQ(pw.str(), "password");
    EXPECT_FALSE(pw.flag());
    EXPECT_EQ(pw.str(), "s3cret");
    // The blank covers exactly the password's bytes behind the type byte.
    ASSERT_EQ(peer.blanks[count() - 2].size(), 1u);
    const LogBlank blank = peer.blanks[count() - 2][0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(peer.sent[count() - 2].data()) + 1 + blank.offset, blank.length),
              "s3cret");
    // The ignore message goes out in the same write: 256 - 80 + 15 rounded
    // down to 16 = 176 bytes of noise.
    Sent ignore = last();
    EXPECT_EQ(ignore.type(), SSH2_MSG_IGNORE);
    EXPECT_EQ(ignore.str().size(), 176u);
    EXPECT_EQ(peer.defer_groups, std::vector<int>{2});
    EXPECT_TRUE(peer.has_event("Sent password"));
}

TEST_F(AuthConn, KeyboardInteractivePromptsAreCutAndAnsweredInOneResponse)
{
    make();
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    feed(Msg(SSH2_MSG_USERAUTH_FAILURE).str("keyboard-interactive").flag(false));
    Sent ki = last();
    ki.str();
    ki.str();
    EXPECT_EQ(ki.str(), "keyboard-interactive");
    EXPECT_EQ(ki.str(), "");
    EXPECT_EQ(ki.str(), "");

    // No prompts: a response with the count 0 at once.
    feed(Msg(SSH2_MSG_USERAUTH_INFO_REQUEST).str("").str("").str("").u32(0));
    Sent empty = last();
    EXPECT_EQ(empty.type(), SSH2_MSG_USERAUTH_INFO_RESPONSE);
    EXPECT_EQ(empty.u32(), 0u);

    // Two prompts, the first 300 characters long, the second empty; the
    // name and instruction are shown with control bytes dropped.
    g_answers = {"one", "two"};
    feed(Msg(SSH2_MSG_USERAUTH_INFO_REQUEST)
             .str("Name\x1b[2J")
             .str("Line1\nLine2")
             .str("")
             .u32(2)
             .str(std::string(300, 'p'))
             .flag(false)
             .str("")
             .flag(true));
    ASSERT_EQ(g_prompts.size(), 2u);
    EXPECT_EQ(g_prompts[0], std::string(199, 'p'));
    EXPECT_EQ(g_prompts[1], "<server failed to send prompt>: ");
    EXPECT_EQ(peer.err, "Name[2J\r\nLine1\r\nLine2\r\n");
    Sent r = last();
    EXPECT_EQ(r.type(), SSH2_MSG_USERAUTH_INFO_RESPONSE);
    EXPECT_EQ(r.u32(), 2u);
    EXPECT_EQ(r.str(), "one");
    EXPECT_EQ(r.str(), "two");
    ASSERT_EQ(peer.blanks.back().size(), 2u);
    EXPECT_EQ(peer.blanks.back()[0].offset, 8);  // count, then the first string's length field
    EXPECT_EQ(peer.blanks.back()[1].offset, 15); // behind "one" and the second length field

    feed(Msg(SSH2_MSG_USERAUTH_SUCCESS));
    EXPECT_TRUE(peer.has_event("Access granted"));
}

TEST_F(AuthConn, TypedPasswordIsEditedWithoutEcho)
{
    line_prompt_hook = nullptr; // no hook: the answer is typed as user input
    make();
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    feed(Msg(SSH2_MSG_USERAUTH_FAILURE).str("password").flag(false));
    EXPECT_EQ(peer.err, "alice@example.org's password: ");
    const std::string typed = "xy\x7fz\x15"
                              "abc\x08"
                              "d\r";
    conn->user_input({reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()});
    Sent pw(peer.sent[count() - 2]);
    pw.str();
    pw.str();
    pw.str();
    pw.flag();
    EXPECT_EQ(pw.str(), "abd");
    EXPECT_EQ(peer.err, "alice@example.org's password: \r\n"); // nothing echoed
}

// Without a hook that asks (none set, or batch mode), the user name is typed
// as line input: echoed, with the editing keys and the control bytes that an
// echoing line ignores (C0 and C1 controls).
TEST_F(AuthConn, UserNameIsTypedAndEchoedWhenNoHookAsks)
{
    struct Case
    {
        const char* what;
        LinePromptHook hook;
        bool batch;
    } cases[] = {{"no hook", nullptr, false}, {"batch mode", ScriptedHook, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        peer.sent.clear();
        peer.err.clear();
        g_prompts.clear();
        config.username.clear();
        protocol_flags = FLAG_INTERACTIVE;
        line_prompt_hook = k.hook;
        console_batch_mode = k.batch;
        make();
        feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
        EXPECT_EQ(peer.err, "login as: ");
        EXPECT_TRUE(conn->send_ok());
        const std::size_t before = count();
        // b x BS | ^A and CSI ignored | ^U kills "b" | b o DEL | o b, e-acute (Latin-1) | CR
        const std::string first = "bx\x08\x01\x9b\x15";
        const std::string second = "bo\x7f"
                                   "ob\xe9\r";
        conn->user_input({reinterpret_cast<const std::uint8_t*>(first.data()), first.size()});
        EXPECT_EQ(count(), before); // nothing sent before the line ends
        conn->user_input({reinterpret_cast<const std::uint8_t*>(second.data()), second.size()});
        EXPECT_EQ(peer.err, "login as: bx\b \b\b \bbo\b \bob\xe9\r\n");
        ASSERT_EQ(count(), before + 1);
        Sent none = last();
        EXPECT_EQ(none.type(), SSH2_MSG_USERAUTH_REQUEST);
        EXPECT_EQ(none.str(), "bob\xe9");
        EXPECT_EQ(none.str(), "ssh-connection");
        EXPECT_EQ(none.str(), "none");
        EXPECT_TRUE(g_prompts.empty()); // the hook was never asked
    }
    // ^C while typing abandons the input: a fatal error.
    peer.fatal_text.clear();
    line_prompt_hook = nullptr;
    console_batch_mode = false;
    make();
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    const std::string interrupted = "a\x03";
    EXPECT_THROW(conn->user_input({reinterpret_cast<const std::uint8_t*>(interrupted.data()), interrupted.size()}),
                 Ssh2Fatal);
    EXPECT_EQ(peer.fatal_text, "do_ssh2_authconn@SSH This shouldn't happen: critical!");
}

TEST_F(AuthConn, UserNameFromTheHookOrAbandoned)
{
    config.username.clear();
    protocol_flags = FLAG_INTERACTIVE;
    g_answers = {"carol\r\nrest"};
    make();
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    ASSERT_EQ(g_prompts.size(), 1u);
    EXPECT_EQ(g_prompts[0], "login as: ");
    Sent none = last();
    EXPECT_EQ(none.str(), "carol"); // cut at the first line end

    // Nobody answers: the session is abandoned, without a fatal error.
    make();
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    EXPECT_TRUE(peer.has_event("No username provided. Abandoning session."));
    EXPECT_TRUE(peer.closed);
    EXPECT_EQ(conn->state(), 4);
    EXPECT_EQ(peer.fatal_text, "");
}

// The configured name is announced when the flags ask for verbose or
// interactive output, and only then.
TEST_F(AuthConn, UsingUsernameLine)
{
    for (const int flags : {0, int{FLAG_VERBOSE}, int{FLAG_INTERACTIVE}}) {
        SCOPED_TRACE(flags);
        peer.err.clear();
        protocol_flags = flags;
        make();
        feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
        EXPECT_EQ(peer.err, flags == 0 ? "" : "Using username \"alice\".\r\n");
        EXPECT_EQ(last().str(), "alice");
    }
}

// Typed keyboard-interactive answers: a prompt whose echo flag is set shows
// what is typed (and ignores control bytes), a hidden one shows nothing and
// keeps them.
TEST_F(AuthConn, KeyboardInteractiveTypedAnswersFollowTheEchoFlag)
{
    line_prompt_hook = nullptr;
    make();
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    feed(Msg(SSH2_MSG_USERAUTH_FAILURE).str("keyboard-interactive").flag(false));
    peer.err.clear();
    feed(Msg(SSH2_MSG_USERAUTH_INFO_REQUEST)
             .str("")
             .str("")
             .str("")
             .u32(2)
             .str("User: ")
             .flag(true)
             .str("Code: ")
             .flag(false));
    EXPECT_EQ(peer.err, "User: ");
    const std::size_t before = count();
    const std::string user = "m\x01" "e\r";
    conn->user_input({reinterpret_cast<const std::uint8_t*>(user.data()), user.size()});
    EXPECT_EQ(peer.err, "User: me\r\nCode: ");
    EXPECT_EQ(count(), before); // one response for both answers
    const std::string code = "4\x01" "2\x7f" "2\n";
    conn->user_input({reinterpret_cast<const std::uint8_t*>(code.data()), code.size()});
    EXPECT_EQ(peer.err, "User: me\r\nCode: \r\n");
    ASSERT_EQ(count(), before + 1);
    Sent r = last();
    EXPECT_EQ(r.type(), SSH2_MSG_USERAUTH_INFO_RESPONSE);
    EXPECT_EQ(r.u32(), 2u);
    EXPECT_EQ(r.str(), "me");
    EXPECT_EQ(r.str(), "4\x01" "2");
    ASSERT_EQ(peer.blanks.back().size(), 2u); // both answers kept out of the packet log
}

TEST_F(AuthConn, FailuresOfAuthentication)
{
    struct Case
    {
        const char* name;
        std::function<void(AuthConn&)> script;
        const char* fatal;
    } cases[] = {
        {"service refused", [](AuthConn& t) { t.feed(Msg(SSH2_MSG_USERAUTH_SUCCESS)); },
         "Server refused user authentication protocol"},
        {"strange packet",
         [](AuthConn& t) {
             t.feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
             t.feed(Msg(SSH2_MSG_CHANNEL_DATA).u32(1).str("x"));
         },
         "Strange packet received during authentication: type 94"},
        {"no answer to the password prompt",
         [](AuthConn& t) {
             t.feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
             t.feed(Msg(SSH2_MSG_USERAUTH_FAILURE).str("password").flag(false));
         },
         "Unable to authenticate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.sent.clear();
        peer.fatal_text.clear();
        make();
        EXPECT_THROW(c.script(*this), Ssh2Fatal);
        EXPECT_EQ(peer.fatal_text, c.fatal);
    }
    // The last case told the server why before giving up.
    Sent bye = last();
    EXPECT_EQ(bye.type(), SSH2_MSG_DISCONNECT);
    EXPECT_EQ(bye.u32(), 11u);
    EXPECT_EQ(bye.str(), "No more passwords available to try");
}

TEST_F(AuthConn, BannerIsShownAsUntrustedText)
{
    make();
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    protocol_flags = FLAG_INTERACTIVE;
    feed(Msg(SSH2_MSG_USERAUTH_BANNER).str("Welcome\a\n\x9b").str(""));
    protocol_flags = 0;
    EXPECT_EQ(peer.err, "Welcome\r\n"); // BEL and the C1 byte dropped
}

// The peer's own traffic during the set-up is handled and the wait goes on.
TEST_F(AuthConn, GlobalRequestAndWindowAdjustDuringStartUp)
{
    to_session(0); // the server opens with a closed window
    Sent pty = last();
    EXPECT_EQ(pty.type(), SSH2_MSG_CHANNEL_REQUEST);
    EXPECT_EQ(pty.u32(), kServerMain);
    EXPECT_EQ(pty.str(), "pty-req");
    EXPECT_EQ(conn->state(), 2);

    feed(Msg(SSH2_MSG_GLOBAL_REQUEST).str("hostkeys-00@openssh.com").flag(true));
    EXPECT_EQ(last().type(), SSH2_MSG_REQUEST_FAILURE);
    feed(Msg(SSH2_MSG_GLOBAL_REQUEST).str("keepalive@openssh.com").flag(false));
    EXPECT_EQ(last().type(), SSH2_MSG_REQUEST_FAILURE); // no second reply
    const std::size_t before = count();
    feed(Msg(SSH2_MSG_GLOBAL_REQUEST).str("x").flag(false));
    EXPECT_EQ(count(), before);
    feed(Msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST).u32(local_main).u32(100));

    feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main)); // pty granted
    Sent exec = last();
    exec.u32();
    EXPECT_EQ(exec.str(), "exec");
    feed(Msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST).u32(local_main).u32(20));
    feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
    EXPECT_EQ(conn->state(), 3);

    // The 120 bytes of window let 120 of 150 typed bytes go.
    const std::string typed(150, 't');
    EXPECT_EQ(conn->user_input({reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()}), 30);
    Sent data = last();
    EXPECT_EQ(data.type(), SSH2_MSG_CHANNEL_DATA);
    EXPECT_EQ(data.u32(), kServerMain);
    EXPECT_EQ(data.str().size(), 120u);
}

TEST_F(AuthConn, SubsystemFallbackThenRefusal)
{
    config.nopty = 1;
    make({"sftp", true, "/usr/lib/sftp-server", false});
    feed(Msg(SSH2_MSG_SERVICE_ACCEPT).str("ssh-userauth"));
    g_answers = {"pw"};
    feed(Msg(SSH2_MSG_USERAUTH_FAILURE).str("password").flag(false));
    feed(Msg(SSH2_MSG_USERAUTH_SUCCESS));
    Sent open = last();
    open.str();
    const std::uint32_t id = open.u32();
    feed(Msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION).u32(id).u32(kServerMain).u32(1000).u32(1000));
    Sent sub = last(); // no terminal asked for
    sub.u32();
    EXPECT_EQ(sub.str(), "subsystem");
    sub.flag();
    EXPECT_EQ(sub.str(), "sftp");
    EXPECT_TRUE(conn->no_terminal());
    feed(Msg(SSH2_MSG_CHANNEL_FAILURE).u32(id));
    EXPECT_TRUE(peer.has_event("Primary command failed; attempting fallback"));
    Sent exec = last();
    exec.u32();
    EXPECT_EQ(exec.str(), "exec");
    exec.flag();
    EXPECT_EQ(exec.str(), "/usr/lib/sftp-server");
    EXPECT_THROW(feed(Msg(SSH2_MSG_CHANNEL_FAILURE).u32(id)), Ssh2Fatal);
    EXPECT_EQ(peer.fatal_text, "Server refused to start a shell/command");
}

TEST_F(AuthConn, ExitStatusOnlyFromTheMainChannel)
{
    to_main_loop();
    // A second channel: a forwarded connection the server confirmed.
    SshChannel* other = conn->open_forwarding_channel(nullptr);
    feed(Msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION).u32(other->local_id).u32(99).u32(1000).u32(1000));

    feed(Msg(SSH2_MSG_CHANNEL_REQUEST).u32(other->local_id).str("exit-status").flag(true).u32(3));
    Sent refused = last();
    EXPECT_EQ(refused.type(), SSH2_MSG_CHANNEL_FAILURE);
    EXPECT_EQ(refused.u32(), 99u);
    EXPECT_EQ(conn->exit_code(), -1);

    feed(Msg(SSH2_MSG_CHANNEL_REQUEST).u32(local_main).str("exit-status").flag(false).u32(3));
    EXPECT_EQ(conn->exit_code(), 3);
    const std::size_t unasked = count();
    feed(Msg(SSH2_MSG_CHANNEL_REQUEST).u32(local_main).str("exit-signal").flag(true).str("TERM"));
    EXPECT_EQ(count(), unasked + 1); // only the wanted reply
    EXPECT_EQ(last().type(), SSH2_MSG_CHANNEL_FAILURE);
    EXPECT_TRUE(peer.has_event("Server sent command exit status 3"));
}

TEST_F(AuthConn, ChannelMessagesForUnknownChannels)
{
    struct Case
    {
        const char* name;
        Msg msg;
        const char* fatal; // null: dropped
    };
    std::vector<Case> cases;
    cases.push_back({"data", Msg(SSH2_MSG_CHANNEL_DATA), nullptr});
    cases.back().msg.u32(4242).str("lost");
    cases.push_back({"window adjust", Msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST), nullptr});
    cases.back().msg.u32(4242).u32(10);
    cases.push_back({"close", Msg(SSH2_MSG_CHANNEL_CLOSE), "Received CHANNEL_CLOSE for nonexistent channel 4242\n"});
    cases.back().msg.u32(4242);
    cases.push_back({"request", Msg(SSH2_MSG_CHANNEL_REQUEST), "Received channel request for nonexistent channel 4242"});
    cases.back().msg.u32(4242).str("exit-status").flag(false).u32(0);
    cases.push_back({"unknown type", Msg(200), "Strange packet received: type 200"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.sent.clear();
        peer.blanks.clear();
        peer.fatal_text.clear();
        peer.events.clear();
        to_main_loop();
        const std::size_t before = count();
        if (c.fatal == nullptr) {
            feed(c.msg);
            EXPECT_EQ(count(), before);
            EXPECT_EQ(conn->channel_count(), 1u);
        } else {
            EXPECT_THROW(feed(c.msg), Ssh2Fatal);
            EXPECT_EQ(peer.fatal_text, c.fatal);
            EXPECT_EQ(conn->channel_count(), 0u); // every channel freed
        }
    }
}

TEST_F(AuthConn, CloseForAHalfOpenChannelIsFatal)
{
    to_main_loop();
    SshChannel* pending = conn->open_forwarding_channel(nullptr);
    const std::uint32_t id = pending->local_id;
    EXPECT_THROW(feed(Msg(SSH2_MSG_CHANNEL_CLOSE).u32(id)), Ssh2Fatal);
    EXPECT_EQ(peer.fatal_text, "Received CHANNEL_CLOSE for half-open channel " + std::to_string(id) + "\n");
}

TEST_F(AuthConn, MainChannelEndsTheConnection)
{
    to_main_loop();
    feed(Msg(SSH2_MSG_CHANNEL_DATA).u32(local_main).str("hi\n"));
    feed(Msg(SSH2_MSG_CHANNEL_EXTENDED_DATA).u32(local_main).u32(1).str("warn\n"));
    feed(Msg(SSH2_MSG_CHANNEL_EXTENDED_DATA).u32(local_main).u32(2).str("other\n")); // not standard error: dropped
    feed(Msg(SSH2_MSG_CHANNEL_EOF).u32(local_main));
    feed(Msg(SSH2_MSG_CHANNEL_CLOSE).u32(local_main));
    EXPECT_EQ(peer.out, "hi\n");
    EXPECT_EQ(peer.err, "warn\n");
    Sent close = last();
    EXPECT_EQ(close.type(), SSH2_MSG_CHANNEL_CLOSE);
    EXPECT_EQ(close.u32(), kServerMain);
    EXPECT_TRUE(peer.closed);
    EXPECT_TRUE(peer.has_event("All channels closed. Disconnecting"));
}

TEST_F(AuthConn, DuplicateRemoteForwardIsRequestedOnce)
{
    config.nopty = 1;
    config.portfwd = {"R5000\tlocalhost:80", "R5000\tother:81", "Rnosuchservice\tx:1"};
    to_session();
    Sent req = last();
    EXPECT_EQ(req.type(), SSH2_MSG_GLOBAL_REQUEST);
    EXPECT_EQ(req.str(), "tcpip-forward");
    EXPECT_TRUE(req.flag());
    EXPECT_EQ(req.str(), "127.0.0.1");
    EXPECT_EQ(req.u32(), 5000u);
    feed(Msg(SSH2_MSG_REQUEST_SUCCESS));
    EXPECT_TRUE(peer.has_event("Remote port forwarding enabled"));
    EXPECT_TRUE(peer.has_event("Duplicate remote port forwarding to other:81"));
    EXPECT_TRUE(peer.has_event("Service lookup failed for source port \"nosuchservice\""));
    Sent exec = last(); // straight on to the command
    exec.u32();
    EXPECT_EQ(exec.str(), "exec");
}


// A local forwarding whose client connects while the set-up still waits for
// the session channel's answers. RFC 4254 section 7.2: the "direct-tcpip"
// open, its confirmation or failure and the channel's data are the peer's
// own traffic and may interleave with the session channel's requests.
class AuthConnForward : public AuthConn
{
public:
    ~AuthConnForward() override { conn.reset(); } // its listener and sockets use `net`

    // A loopback port free a moment ago, for the forwarding to listen on.
    static int FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const int port = nettest::LocalPort(fd);
        ::close(fd);
        return port;
    }
    // The local client: a plain blocking socket connected to the listener.
    int ConnectClient()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(listen_port));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    // Index of the first packet sent from `from` on that satisfies `match`,
    // pumping the socket loop until one is there; -1 on time-out.
    int PumpForSent(std::size_t from, const std::function<bool(Sent&)>& match)
    {
        int found = -1;
        net.PumpUntil([&] {
            for (std::size_t i = from; i < count() && found < 0; ++i) {
                Sent s(peer.sent[i]);
                if (match(s)) found = static_cast<int>(i);
            }
            return found >= 0;
        });
        return found;
    }
    // What the client reads until `want` bytes came or its stream ended.
    std::string PumpClientRead(int fd, std::size_t want, bool* ended = nullptr)
    {
        std::string got;
        bool end = false;
        net.PumpUntil([&] {
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            if (n == 0) end = true;
            return end || got.size() >= want;
        });
        if (ended != nullptr) *ended = end;
        return got;
    }
    // Through to the open session channel with one local forwarding, and a
    // client connected to it whose channel open the peer has seen; answers
    // our number for that channel.
    std::uint32_t ToClientOpen(int& client)
    {
        peer.net = &net;
        listen_port = FreePort();
        config.portfwd = {"L" + std::to_string(listen_port) + "\tdest.example:2222"};
        to_session();
        const std::size_t before = count();
        client = ConnectClient();
        const int at = PumpForSent(before, [](Sent& s) {
            return s.type() == SSH2_MSG_CHANNEL_OPEN && s.str() == "direct-tcpip";
        });
        EXPECT_GE(at, 0) << "no direct-tcpip open";
        if (at < 0) return 0;
        Sent open(peer.sent[static_cast<std::size_t>(at)]);
        EXPECT_EQ(open.str(), "direct-tcpip");
        const std::uint32_t id = open.u32();
        open.u32(); // window
        open.u32(); // maximum packet
        EXPECT_EQ(open.str(), "dest.example");
        EXPECT_EQ(open.u32(), 2222u);
        return id;
    }

    nettest::TestSession net;
    int listen_port = 0;
};

constexpr std::uint32_t kServerFwd = 55; // the server's number for the forwarded channel

TEST_F(AuthConnForward, ConfirmedDuringTheTerminalWaitCarriesDataBothWays)
{
    int client = -1;
    const std::uint32_t id = ToClientOpen(client);
    ASSERT_GE(client, 0);
    ASSERT_EQ(conn->state(), 2) << "the terminal's answer is still withheld";
    ASSERT_TRUE(nettest::WriteAll(client, "ping")); // before the server confirmed
    // A few rounds of the socket loop, so that the bytes are read (and held)
    // before the confirmation comes; the outcome must be the same either way.
    int rounds = 0;
    net.PumpUntil([&] { return ++rounds > 4; });

    const std::size_t after_open = count();
    std::size_t mark = after_open;
    ASSERT_NO_THROW(feed(Msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION).u32(id).u32(kServerFwd).u32(100000).u32(32768)));
    const int data_at = PumpForSent(mark, [](Sent& s) {
        return s.type() == SSH2_MSG_CHANNEL_DATA && s.u32() == kServerFwd && s.str() == "ping";
    });
    EXPECT_GE(data_at, 0) << "the client's data did not reach the peer";

    // Data after the confirmation, both ways, still before the terminal's answer.
    mark = count();
    ASSERT_TRUE(nettest::WriteAll(client, "more"));
    EXPECT_GE(PumpForSent(mark, [](Sent& s) {
                  return s.type() == SSH2_MSG_CHANNEL_DATA && s.u32() == kServerFwd && s.str() == "more";
              }),
              0);
    ASSERT_NO_THROW(feed(Msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST).u32(id).u32(1000)));
    ASSERT_NO_THROW(feed(Msg(SSH2_MSG_CHANNEL_DATA).u32(id).str("pong")));
    EXPECT_EQ(PumpClientRead(client, 4), "pong");
    EXPECT_EQ(peer.fatal_text, "");

    // Nothing went out for the session channel beyond its terminal request:
    // the set-up's order is unchanged.
    for (std::size_t i = after_open; i < count(); ++i) {
        Sent s(peer.sent[i]);
        if (s.type() == SSH2_MSG_CHANNEL_REQUEST || s.type() == SSH2_MSG_CHANNEL_DATA) {
            EXPECT_NE(s.u32(), kServerMain) << "packet " << i;
        }
    }

    // The terminal, then the command: on to the main loop with both channels.
    feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
    Sent exec = last();
    ASSERT_EQ(exec.type(), SSH2_MSG_CHANNEL_REQUEST);
    EXPECT_EQ(exec.u32(), kServerMain);
    EXPECT_EQ(exec.str(), "exec");
    feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
    EXPECT_EQ(conn->state(), 3);
    EXPECT_EQ(conn->channel_count(), 2u);

    // The forwarded channel goes on in the main loop.
    mark = count();
    ASSERT_TRUE(nettest::WriteAll(client, "after"));
    EXPECT_GE(PumpForSent(mark, [](Sent& s) {
                  return s.type() == SSH2_MSG_CHANNEL_DATA && s.u32() == kServerFwd && s.str() == "after";
              }),
              0);
    ::close(client);
}

// The client goes away during the command wait: its channel closes (RFC 4254
// section 5.3) and the set-up goes on.
TEST_F(AuthConnForward, ClientClosingDuringTheCommandWaitClosesOnlyItsChannel)
{
    config.nopty = 1;
    int client = -1;
    const std::uint32_t id = ToClientOpen(client);
    ASSERT_GE(client, 0);
    feed(Msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION).u32(id).u32(kServerFwd).u32(100000).u32(32768));
    const std::size_t mark = count();
    ::close(client);
    EXPECT_GE(PumpForSent(mark, [](Sent& s) { return s.type() == SSH2_MSG_CHANNEL_CLOSE && s.u32() == kServerFwd; }),
              0);
    ASSERT_NO_THROW(feed(Msg(SSH2_MSG_CHANNEL_CLOSE).u32(id)));
    EXPECT_EQ(conn->channel_count(), 1u);
    EXPECT_FALSE(peer.closed);
    feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
    EXPECT_EQ(conn->state(), 3);
}

// The server refuses the open during the command wait: the local client is
// closed, the session goes on.
TEST_F(AuthConnForward, RefusedDuringTheCommandWaitClosesTheClientOnly)
{
    config.nopty = 1;
    int client = -1;
    const std::uint32_t id = ToClientOpen(client);
    ASSERT_GE(client, 0);
    ASSERT_NO_THROW(feed(Msg(SSH2_MSG_CHANNEL_OPEN_FAILURE).u32(id).u32(2).str("connect failed").str("en")));
    EXPECT_TRUE(peer.has_event("Forwarded connection refused by server"));
    bool ended = false;
    EXPECT_EQ(PumpClientRead(client, 1, &ended), "");
    EXPECT_TRUE(ended) << "the local client was not closed";
    EXPECT_EQ(conn->channel_count(), 1u);

    feed(Msg(SSH2_MSG_CHANNEL_SUCCESS).u32(local_main));
    EXPECT_EQ(conn->state(), 3);
    EXPECT_FALSE(peer.closed);
    ::close(client);
}
} // namespace
} // namespace korvit
