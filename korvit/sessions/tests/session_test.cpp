#include "session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging.h"
#include "scratch_store.h"

namespace {

using namespace korvit;

constexpr const char* kHostKeysPath = "Software/Korvit/Korvit/SshHostKeys";

// Takes a thrown exception pointer into the caller's hands (and frees it).
template <class F> std::string ThrownText(F&& f, CSSHSession** owner = nullptr)
{
    try {
        f();
    } catch (CSSHException* e) {
        std::unique_ptr<CSSHException, void (*)(CSSHException*)> held(e,
                                                                      [](CSSHException* x) { x->Delete(); });
        if (owner) *owner = e->Owner;
        EXPECT_EQ(e->Value, 0);
        return e->Text;
    }
    return "<nothing thrown>";
}

// The scripted fake backend: its connect plays the protocol code's side of a
// connection set-up through the front-end shims, as a real backend does.
struct Script
{
    const char* host_key = "0x23,0xc5";
    bool verified = false;
    int prompt_answer = 0;
    char answer[64] = {};
};
Script* g_script = nullptr;

const char* FakeConnect(CSSHSession* session, void** handle, Config* cfg, const char* host, int port,
                        char** realhost, int)
{
    *handle = g_script;
    frontend_log_event(session, "Connecting");
    g_script->verified =
        frontend_verify_host_key(session, cfg->host.c_str(), port, "ssh-rsa", g_script->host_key, "fp");
    if (!g_script->verified) return "host key refused";
    g_script->prompt_answer =
        frontend_get_line(session, "alice@h's password: ", g_script->answer, sizeof g_script->answer, 1);
    // Only a connection that went through hands out its host name.
    *realhost = str_dup(host);
    return nullptr;
}
void FakeRelease(void*) {}
int FakeReady(void*)
{
    return 1;
}
constexpr BackendOps kFakeBackend{FakeConnect, FakeRelease, nullptr, nullptr, nullptr,   nullptr,
                                  nullptr,     nullptr,     nullptr, nullptr, FakeReady, nullptr,
                                  nullptr,     nullptr,     nullptr, 22};

class FakeSession : public CSSHSession
{
public:
    int OnReceive(int, const char*, int) override { return 0; }
    bool CloseOnFatal() override
    {
        ++close_calls;
        return may_throw;
    }

    // What a derived session's Connect does: take the record, then drive
    // the backend.
    const char* Connect(const SshSessionSettings& settings)
    {
        if (!SetSettings(settings)) return "busy";
        m_backend = &kFakeBackend;
        char* realhost = nullptr;
        const char* error = m_backend->connect(this, &m_backend_handle, &m_config, m_config.host.c_str(),
                                               m_config.port, &realhost, 1);
        free_nonnull(realhost);
        if (!error && m_backend->ready(m_backend_handle)) m_connected = true;
        return error;
    }
    void Close()
    {
        if (m_backend) m_backend->release(m_backend_handle);
        m_backend = nullptr;
        m_connected = false;
    }
    void AttachLog(LogContext* ctx) { SetLogContext(ctx); }

    bool may_throw = false;
    int close_calls = 0;
};

// A listener object answering with fixed values and recording its calls.
struct Listener
{
    int prompt_answer = 1;
    int host_key_answer = 0;
    int weak_answer = 0;
    int append_answer = 0;
    std::vector<std::string> prompts, events;
    std::vector<int> verdicts;
    int old_key_warnings = 0;

    int Prompt(const char* prompt, char* buffer, int size)
    {
        prompts.emplace_back(prompt);
        if (!prompt_answer) return 0;
        std::snprintf(buffer, static_cast<std::size_t>(size), "%s", "from listener");
        return prompt_answer;
    }
    int HostKey(int verdict, const char*, const char*, const char*)
    {
        verdicts.push_back(verdict);
        return host_key_answer;
    }
    void Event(const char* text) { events.emplace_back(text); }
    int Weak(const char*, int) { return weak_answer; }
    int Append(FileName) { return append_answer; }
    void OldKey() { ++old_key_warnings; }

    void Attach(CSSHSession& s)
    {
        s.OnPrompt.Add(new ListenerNode<int(const char*, char*, int)>(this, &Listener::Prompt));
        s.OnHostKey.Add(
            new ListenerNode<int(int, const char*, const char*, const char*)>(this, &Listener::HostKey));
        s.OnEventLog.Add(new ListenerNode<void(const char*)>(this, &Listener::Event));
        s.OnWeakCipher.Add(new ListenerNode<int(const char*, int)>(this, &Listener::Weak));
        s.OnAskAppend.Add(new ListenerNode<int(FileName)>(this, &Listener::Append));
        s.OnOldKeyFile.Add(new ListenerNode<void()>(this, &Listener::OldKey));
    }
};

SshSessionSettings Record(const char* host = "h")
{
    SshSessionSettings s;
    SshSessionSettings::SetText(s.HostName, host);
    SshSessionSettings::SetText(s.Password, "secret-pw");
    SshSessionSettings::SetText(s.Passphrase, "secret-pp");
    return s;
}

TEST(SessionBase, PromptsAnsweredFromTheRecordOrByListeners)
{
    ScratchStore scratch;
    struct Row
    {
        const char* prompt;
        int hidden;
        int earlier_prompts;
        bool listener;
        const char* expected; // null: answer 0
    };
    const Row rows[] = {
        {"alice@h's password: ", 1, 0, true, "secret-pw"},
        {"Passphrase for key \"rsa-key\": ", 1, 0, true, "secret-pp"},
        // Keyboard-interactive prompts word it freely.
        {"Password: ", 1, 0, true, "secret-pw"},
        {"Enter PASSWORD for alice", 1, 0, true, "secret-pw"},
        {"alice@h's password: ", 0, 0, true, "from listener"}, // shown, not hidden
        {"Verification code: ", 1, 0, true, "from listener"},
        {"alice@h's password: ", 1, 1, true, "from listener"}, // not the first prompt
        {"Passphrase for key \"k\": ", 1, 4, true, "from listener"},
        {"alice@h's password: ", 1, 5, true, nullptr}, // sixth prompt
        {"Verification code: ", 1, 0, false, nullptr},
    };
    for (const auto& r : rows) {
        FakeSession s;
        Listener l;
        if (r.listener) l.Attach(s);
        ASSERT_TRUE(s.SetSettings(Record()));
        char buffer[64];
        for (int i = 0; i < r.earlier_prompts; ++i)
            (void)s.GetLine("Other: ", buffer, sizeof buffer, 1);
        std::memset(buffer, 0, sizeof buffer);
        const int answer = line_prompt_hook.load()(&s, r.prompt, buffer, sizeof buffer, r.hidden);
        if (r.expected) {
            EXPECT_NE(answer, 0) << r.prompt << " " << r.earlier_prompts;
            EXPECT_STREQ(buffer, r.expected) << r.prompt << " " << r.earlier_prompts;
        } else {
            EXPECT_EQ(answer, 0) << r.prompt << " " << r.earlier_prompts;
        }
    }
    // The answer is cut to the buffer and stays terminated.
    FakeSession s;
    ASSERT_TRUE(s.SetSettings(Record()));
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(s.GetLine("alice@h's password: ", small, sizeof small, 1), 1);
    EXPECT_STREQ(small, "sec");
    // A new record starts a new count.
    ASSERT_TRUE(s.SetSettings(Record()));
    char buffer[64];
    EXPECT_EQ(s.GetLine("alice@h's password: ", buffer, sizeof buffer, 1), 1);
}

TEST(SessionBase, HostKeyDecisions)
{
    enum Stored { None, Same, Other };
    struct Row
    {
        Stored stored;
        int policy;
        int answer;
        bool goes_on;
        const char* stored_after; // the cache value afterwards (null: none)
        const char* fatal;        // null: no fatal error
    };
    const char* key = "0x23,0xc5";
    const char* old = "0x23,0xc7";
    const Row rows[] = {
        // Listeners decide first.
        {None, 2, HOSTKEY_ABORT, false, nullptr, "Connection aborted by user"},
        {Same, 2, HOSTKEY_ABORT, false, key, "Connection aborted by user"},
        {None, 0, 1, true, nullptr, nullptr},
        {Other, 0, 3, true, old, nullptr},
        // Then the record's policy.
        {Same, 0, 0, true, key, nullptr},
        {None, 0, 0, false, nullptr, "Host key of h is unknown; connection refused"},
        {None, 1, 0, true, key, nullptr},
        {None, 2, 0, true, key, nullptr},
        {Other, 0, 0, false, old, "Host key of h does not match the stored key; connection refused"},
        {Other, 1, 0, false, old, "Host key of h does not match the stored key; connection refused"},
        {Other, 2, 0, true, key, nullptr},
    };
    for (const auto& r : rows) {
        ScratchStore scratch;
        if (r.stored != None) {
            ASSERT_TRUE(host_key_store("h", 22, "ssh-rsa", r.stored == Same ? key : old));
        }
        FakeSession s;
        Listener l;
        l.host_key_answer = r.answer;
        l.Attach(s);
        SshSessionSettings rec = Record();
        rec.HostKeyPolicy = r.policy;
        ASSERT_TRUE(s.SetSettings(rec));
        const std::string what =
            std::to_string(r.stored) + "/" + std::to_string(r.policy) + "/" + std::to_string(r.answer);
        EXPECT_EQ(s.VerifyHostKey("h", 22, "ssh-rsa", key, "fp"), r.goes_on) << what;
        ASSERT_EQ(l.verdicts.size(), 1u);
        EXPECT_EQ(l.verdicts[0], r.stored == None   ? HOSTKEY_UNKNOWN
                                 : r.stored == Same ? HOSTKEY_MATCH
                                                    : HOSTKEY_CHANGED);
        const auto after = scratch.Store().GetString(kHostKeysPath, "ssh-rsa@22:h");
        EXPECT_EQ(after.has_value(), r.stored_after != nullptr) << what;
        if (after && r.stored_after) {
            EXPECT_EQ(*after, r.stored_after) << what;
        }
        EXPECT_EQ(s.HasPendingError(), r.fatal != nullptr) << what;
        if (r.fatal) {
            EXPECT_EQ(ThrownText([&] { s.ThrowPendingError(); }), r.fatal) << what;
        }
    }
}

TEST(SessionBase, WithoutListenersTheDefaultPolicyStoresNewKeysAndRefusesChangedOnes)
{
    ScratchStore scratch;
    Script script;
    g_script = &script;
    {
        FakeSession s;
        EXPECT_EQ(s.Connect(Record()), nullptr);
        EXPECT_TRUE(script.verified);
        EXPECT_EQ(script.prompt_answer, 1);
        EXPECT_STREQ(script.answer, "secret-pw");
        s.Close();
    }
    EXPECT_EQ(host_key_verdict("h", 22, "ssh-rsa", script.host_key), HOSTKEY_MATCH);
    script.host_key = "0x23,0xc7";
    FakeSession s;
    s.may_throw = true;
    EXPECT_EQ(ThrownText([&] { (void)s.Connect(Record()); }),
              "Host key of h does not match the stored key; connection refused");
    EXPECT_EQ(s.close_calls, 1);
    g_script = nullptr;
}

TEST(SessionBase, FatalKeepsTheFirstTextAndThrowsOnTheCallersThread)
{
    ScratchStore scratch;
    FakeSession s;
    ASSERT_TRUE(s.SetSettings(Record()));
    // Not allowed to throw: both stay pending, the first one wins.
    s.Fatal("first");
    s.Fatal("second");
    EXPECT_EQ(s.close_calls, 2);
    CSSHSession* owner = nullptr;
    EXPECT_EQ(ThrownText([&] { s.ThrowPendingError(); }, &owner), "first");
    EXPECT_EQ(owner, &s);
    EXPECT_FALSE(s.HasPendingError());
    EXPECT_EQ(ThrownText([&] { s.ThrowPendingError(); }), "<nothing thrown>");

    // Allowed to throw, on the caller's thread: at once, with the text that
    // was pending before.
    s.Fatal("third");
    s.may_throw = true;
    EXPECT_EQ(ThrownText([&] { s.Fatal("fourth"); }), "third");
    EXPECT_EQ(ThrownText([&] { s.Fatal("fifth"); }), "fifth");

    // session_fatalf cuts at 200 characters.
    EXPECT_EQ(ThrownText([&] { session_fatalf(&s, "%s", std::string(300, 'z').c_str()); }),
              std::string(200, 'z'));
    session_fatalf(nullptr, "ignored");
}

TEST(SessionBase, FatalOnAnotherThreadReachesTheCallerAtItsNextCall)
{
    ScratchStore scratch;
    FakeSession s;
    s.may_throw = true;
    ASSERT_TRUE(s.SetSettings(Record()));
    bool escaped = false;
    std::thread receiver([&] {
        try {
            session_fatalf(&s, "Server unexpectedly closed network connection");
            s.Fatal("later error");
        } catch (...) {
            escaped = true;
        }
    });
    receiver.join();
    EXPECT_FALSE(escaped);
    EXPECT_TRUE(s.HasPendingError());
    EXPECT_EQ(ThrownText([&] { s.ThrowPendingError(); }), "Server unexpectedly closed network connection");
}

TEST(SessionBase, AnExceptionStillPendingIsReleasedWithTheSession)
{
    ScratchStore scratch;
    FakeSession s;
    s.Fatal("never thrown"); // the sanitizer build reports a leak if the destructor forgets it
    EXPECT_TRUE(s.HasPendingError());
}

TEST(SessionBase, SetSettingsOverridesTheSavedSession)
{
    ScratchStore scratch;
    const std::string key = "Software/Korvit/Korvit/Sessions/myserver";
    ASSERT_TRUE(scratch.Store().SetString(key, "HostName", "real.example"));
    ASSERT_TRUE(scratch.Store().SetString(key, "TerminalType", "vt100"));
    ASSERT_TRUE(scratch.Store().SetString(key, "UserName", "saved-user"));
    ASSERT_TRUE(scratch.Store().SetString("Software/Korvit/Korvit/Sessions/Default%20Settings",
                                          "TerminalType", "vt220"));

    FakeSession s;
    SshSessionSettings rec = Record("myserver");
    SshSessionSettings::SetText(rec.UserName, "bob");
    rec.ProxyMethod = 5;
    rec.Protocol = 9;
    rec.PortNumber = 2200;
    // Two entries in the list form: each ends with a zero byte, the list with a second.
    constexpr char kForwardings[] = "L8080\tlocalhost:80\0R2222\tbackend:22\0";
    std::memcpy(rec.PortForwardings, kForwardings, sizeof kForwardings);
    ASSERT_TRUE(s.SetSettings(rec));
    EXPECT_EQ(s.GetConfig().host, "myserver");
    EXPECT_EQ(s.GetConfig().termtype, "vt100");
    EXPECT_EQ(s.GetConfig().username, "bob");
    EXPECT_EQ(s.GetConfig().proxy_method, 5); // kept for the proxy layer to refuse
    EXPECT_EQ(s.GetConfig().protocol, PROT_SSH);
    EXPECT_EQ(s.GetConfig().port, 2200);
    EXPECT_EQ(s.GetConfig().even_proxy_localhost, 1);
    EXPECT_EQ(s.GetConfig().portfwd, (std::vector<std::string>{"L8080\tlocalhost:80", "R2222\tbackend:22"}));
    EXPECT_EQ(s.GetConfig().logfilename, "korvit.log");
    EXPECT_TRUE(console_batch_mode.load());

    // No saved session of that name: the default settings.
    ASSERT_TRUE(s.SetSettings(Record("other")));
    EXPECT_EQ(s.GetConfig().host, "other");
    EXPECT_EQ(s.GetConfig().termtype, "vt220");

    // Refused while a backend exists; nothing changes.
    Script script;
    g_script = &script;
    ASSERT_EQ(s.Connect(Record("other")), nullptr);
    EXPECT_FALSE(s.SetSettings(Record("myserver")));
    EXPECT_EQ(s.GetConfig().host, "other");
    s.Close();
    EXPECT_TRUE(s.SetSettings(Record("myserver")));
    g_script = nullptr;
}

// A listener's owner whose sockets belong to a session.
class ListenOwner : public SocketOwner
{
public:
    explicit ListenOwner(CSSHSession* s) : session(s) {}
    int on_closing(const char*, int, int) override { return 0; }
    int on_receive(int, std::span<const std::byte>) override { return 1; }
    void on_sent(std::size_t) override {}
    int on_accept(int) override { return 1; }
    NetFrontend* frontend() const override { return session; }
    CSSHSession* session;
};

TEST(SessionBase, NetworkStartedOnceAndShutDownWithTheLastSession)
{
    ScratchStore scratch;
    auto a = std::make_unique<FakeSession>();
    auto b = std::make_unique<FakeSession>();
    EXPECT_FALSE(network_loaded);
    ASSERT_TRUE(a->SetSettings(Record()));
    ASSERT_TRUE(b->SetSettings(Record()));
    EXPECT_TRUE(network_loaded);

    // A socket of session a is watched by a's own event source.
    ListenOwner owner(a.get());
    Socket* listener = net_listen(nullptr, 0, &owner, true);
    ASSERT_EQ(listener->error_text(), nullptr);
    int state = 0;
    const int fd = net_first_socket(a.get(), state);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(a->NetEvents().IsWatched(fd));
    EXPECT_FALSE(b->NetEvents().IsWatched(fd));
    EXPECT_EQ(net_first_socket(b.get(), state), -1);

    b.reset();
    EXPECT_TRUE(network_loaded);
    EXPECT_EQ(net_first_socket(a.get(), state), fd);
    EXPECT_NE(net_poll_interest(fd), 0) << "the listener waits for connections";
    // The last session gone: the socket table is shut down with what it held
    // (asked by the socket: the session's own address is no longer valid).
    a.reset();
    EXPECT_FALSE(network_loaded);
    EXPECT_EQ(net_poll_interest(fd), 0) << "the socket table still holds the listener";

    // A new session starts it again at its first SetSettings.
    FakeSession c;
    EXPECT_FALSE(network_loaded);
    ASSERT_TRUE(c.SetSettings(Record()));
    EXPECT_TRUE(network_loaded);
    ListenOwner owner_c(&c);
    Socket* again = net_listen(nullptr, 0, &owner_c, true);
    ASSERT_EQ(again->error_text(), nullptr);
    EXPECT_GE(net_first_socket(&c, state), 0);
    again->close();
    EXPECT_EQ(net_first_socket(&c, state), -1);
}

TEST(SessionBase, WeakCipherOldKeyAndEventSignals)
{
    ScratchStore scratch;
    FakeSession s;
    ASSERT_TRUE(s.SetSettings(Record()));
    s.ConfirmWeakCipher("des-cbc", 1); // nobody objects
    EXPECT_FALSE(s.HasPendingError());

    Listener first, second;
    first.Attach(s);
    second.Attach(s);
    second.weak_answer = 1;
    frontend_confirm_cipher(&s, "des-cbc", 0);
    EXPECT_EQ(ThrownText([&] { s.ThrowPendingError(); }), "Connection aborted by user");

    frontend_warn_old_key(&s);
    frontend_log_event(&s, "hello");
    for (const Listener* l : {&first, &second}) {
        EXPECT_EQ(l->old_key_warnings, 1);
        EXPECT_EQ(l->events, std::vector<std::string>{"hello"});
    }
    // Null sessions are ignored by every shim.
    EXPECT_EQ(frontend_get_line(nullptr, "p", nullptr, 0, 1), 0);
    EXPECT_FALSE(frontend_verify_host_key(nullptr, "h", 22, "t", "k", "f"));
    EXPECT_EQ(frontend_ask_append(nullptr, FileName{}), 0);
    frontend_log_event(nullptr, "x");
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SessionBase, LogThroughTheSession)
{
    ScratchStore scratch;
    const std::string file = scratch / "s.log";
    struct Row
    {
        int listener_answer; // -1: no listener
        bool logged, appended;
    };
    const Row rows[] = {{-1, false, false}, {0, false, false}, {1, true, true}, {2, true, false}};
    for (const auto& r : rows) {
        std::ofstream(file, std::ios::binary) << "old\r\n";
        FakeSession s;
        Listener l;
        l.append_answer = r.listener_answer;
        if (r.listener_answer >= 0) l.Attach(s);
        SshSessionSettings rec = Record();
        SshSessionSettings::SetPath(rec.LogFileName, file);
        rec.LogType = LGTYP_DEBUG;
        ASSERT_TRUE(s.SetSettings(rec));
        LogContext* ctx = log_create(&s, s.GetConfig());
        s.AttachLog(ctx);
        session_logf(&s, "SFTP: %s %d\r\n", "opened", 3);
        s.LogEvent("an event");
        s.AttachLog(nullptr);
        log_release(ctx);
        const std::string text = ReadWholeFile(file);
        const std::string what = std::to_string(r.listener_answer);
        if (!r.logged) {
            EXPECT_EQ(text, "old\r\n") << what;
            continue;
        }
        EXPECT_EQ(text.rfind("old\r\n", 0) == 0, r.appended) << what;
        EXPECT_NE(text.find("SFTP: opened 3\r\n"), std::string::npos) << what;
        EXPECT_NE(text.find("Event Log: an event\r\n"), std::string::npos) << what;
        const std::string opened = std::string(r.appended ? "Appending" : "Writing new") +
                                   " session log (raw mode) to file: " + file;
        ASSERT_FALSE(l.events.empty());
        EXPECT_EQ(l.events[0], opened) << what;
        EXPECT_EQ(l.events.back(), "an event");
    }
}

} // namespace
