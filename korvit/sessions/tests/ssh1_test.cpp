// The SSH-1 client against a scripted SSH-1 server (tests/ssh1_peer.py, the
// system Python with python3-cryptography), written from the protocol
// description and sharing no code with the client: it derives the session
// key, the ciphers, the CRC and the compression itself, and checks what the
// client sends (camouflage pattern, RSA challenge answer, request fields).
// The identification exchange runs through the SSH-2 transport, which hands
// over to SSH-1 as it does for a real connection.
#include "hash.h"
#include "keyfile.h"
#include "random.h"
#include "session.h"
#include "ssh.h"
#include "ssh1_protocol.h"
#include "ssh2_transport.h"
#include "ssh1_peer_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace korvit;
using namespace ssh1test;


// The connection as the SSH backend runs it: identification through the
// SSH-2 transport, then the SSH-1 protocol, over the peer's socket.
class Client : public Ssh2TransportHost, public Ssh1Host
{
public:
    // Copies the config and keeps only a reference to the peer, so the Peer must outlive this
    // Client. The transport is built last, once the members it calls back into are in place.
    Client(const Config& cfg, int flags, Peer& peer) : m_cfg(cfg), m_flags(flags), m_peer(peer)
    {
        Ssh2TransportConfig t;
        t.sshprot = 0; // SSH-1 only
        t.sshbug_ignore1 = cfg.sshbug_ignore1;
        t.sshbug_plainpw1 = cfg.sshbug_plainpw1;
        t.sshbug_rsa1 = cfg.sshbug_rsa1;
        t.host = cfg.host;
        t.port = cfg.port;
        // The transport gets this object as its host, so its callbacks (send_bytes,
        // verify_host_key, ssh1_bytes and the rest) land here, on the same thread that feeds it.
        m_transport = std::make_unique<Ssh2Transport>(t, *this);
    }

    // Runs until the protocol closes, fails or the peer hangs up.
    void Run()
    {
        std::vector<std::uint8_t> buf(65536);
        for (;;) {
            // The tests check state 4 both after a clean close and after a fatal error, so the
            // loop stops there before it waits on the socket again.
            if (ssh1 && ssh1->state() == 4) return;
            // Queued input goes out only once the protocol is in state 3, followed by an EOF. It
            // is cleared so that a later pass does not send it twice. With "echo_stdin" the peer
            // returns it as stdout after its scripted chunks.
            if (ssh1 && ssh1->state() == 3 && !input.empty()) {
                ssh1->send_data({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
                ssh1->send_special(SPECIAL_EOF);
                input.clear();
            }
            pollfd p{m_peer.fd, POLLIN, 0};
            // A 20 s wait with no data ends the run with a fatal text instead of letting a stuck
            // exchange hang the test.
            if (::poll(&p, 1, 20000) <= 0) {
                fatal = "test: no data from the peer";
                return;
            }
            const ssize_t n = ::recv(m_peer.fd, buf.data(), buf.size(), 0);
            // Zero or a negative count means the peer hung up or the socket failed. Both end the
            // loop with peerClosed set and fatal left unchanged.
            if (n <= 0) {
                peerClosed = true;
                return;
            }
            try {
                // Until the hand-over, bytes go to the transport. Feeding it may create ssh1
                // through ssh1_bytes, and the bytes handed over there wait in m_early until the
                // transport call returns. Only then are they fed to ssh1. After that, every read
                // goes straight to ssh1.
                if (!ssh1) {
                    m_transport->feed({buf.data(), static_cast<std::size_t>(n)});
                    if (ssh1 && !m_early.empty()) {
                        // The moved-from vector is left empty, so the early bytes are fed exactly
                        // once.
                        const std::vector<std::uint8_t> early = std::move(m_early);
                        ssh1->feed(early);
                    }
                } else {
                    ssh1->feed({buf.data(), static_cast<std::size_t>(n)});
                }
            } catch (const Ssh2Fatal& e) {
                fatal = e.what();
                return;
            }
        }
    }

    // Exact whole-line match against the logged events; a line that merely contains the text does
    // not count.
    bool Logged(const std::string& line) const
    {
        for (const auto& e : events)
            if (e == line) return true;
        return false;
    }
    // Returns the first matching position or -1. In an ordering check a missing line therefore
    // compares as -1 and fails a "later than" expectation.
    int IndexOf(const std::string& line) const
    {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i] == line) return static_cast<int>(i);
        return -1;
    }

    // Both hosts
    void send_bytes(std::span<const std::uint8_t> data) override
    {
        // Keeps sending until every byte is written, since send may take only part. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of SIGPIPE, and on any error the
        // remaining bytes are silently dropped.
        std::size_t off = 0;
        while (off < data.size()) {
            const ssize_t n = ::send(m_peer.fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    void log_event(const std::string& text) override { events.push_back(text); }
    // Records what the client was shown and answers with acceptHostKey, which defaults to true.
    bool verify_host_key(const std::string&, int, const std::string& type, const std::string& key,
                         const std::string& fp) override
    {
        hostKeyType = type;
        hostKeyText = key;
        fingerprint = fp;
        return acceptHostKey;
    }
    void confirm_cipher(const std::string& name, int direction) override
    {
        // Entries look like "single-DES/0": cipher name, then the direction number. The list stays
        // empty when the chosen cipher needs no confirmation.
        confirmed.push_back(name + "/" + std::to_string(direction));
    }
    // SSH-2 transport: hand-over to SSH-1.
    void ssh1_bytes(std::span<const std::uint8_t> data) override
    {
        // Only the first hand-over creates the SSH-1 protocol, using the server bugs the transport
        // found in the identification. Every call, the first included, just buffers its bytes; Run
        // feeds them after the transport returns.
        if (!ssh1) {
            random_pool_init(); // what the connection does when SSH-1 takes over
            ssh1 = std::make_unique<Ssh1Protocol>(m_cfg, m_transport->server_bugs(), m_flags, *this);
        }
        m_early.insert(m_early.end(), data.begin(), data.end());
    }
    // SSH-1
    bool get_line(const std::string& prompt, std::string& answer, int, bool hidden) override
    {
        // Non-hidden prompts get " [shown]" appended. A test that expects the bare prompt text
        // therefore also proves the prompt was hidden.
        prompts.push_back(prompt + (hidden ? "" : " [shown]"));
        // Answers are keyed by the exact prompt text and used front first. A missing or used-up
        // entry returns false, which is the declined answer the no-answer test depends on.
        auto it = answers.find(prompt);
        if (it == answers.end() || it->second.empty()) return false;
        answer = it->second.front();
        it->second.erase(it->second.begin());
        return true;
    }
    void login_output(const std::string& text) override { loginOutput += text; }
    int receive(bool is_stderr, std::span<const std::uint8_t> data) override
    {
        (is_stderr ? err : out).append(reinterpret_cast<const char*>(data.data()), data.size());
        // Returns 0 for every chunk of session data; all received data is kept in out or err.
        return 0;
    }
    void log_packet(int direction, int type, const char* name, std::span<const std::uint8_t> data,
                    std::span<const LogBlank> blanks) override
    {
        // Every blanked range is overwritten with the same number of 'X' characters, so offsets
        // stay aligned. For example, a blank at offset 4 of length 5 turns "....pw123" into
        // "....XXXXX". The entry reads "out NAME TYPE:payload" or "in NAME TYPE:payload".
        std::string shown(reinterpret_cast<const char*>(data.data()), data.size());
        for (const LogBlank& b : blanks)
            shown.replace(static_cast<std::size_t>(b.offset), static_cast<std::size_t>(b.length),
                          static_cast<std::size_t>(b.length), 'X');
        packets.push_back(std::string(direction ? "out " : "in ") + name + " " + std::to_string(type) + ":" +
                          shown);
    }

    // The agent counts as available only when a test has set the agent function.
    bool agent_available() override { return static_cast<bool>(agent); }
    std::vector<std::uint8_t> agent_query(const std::vector<std::uint8_t>& request) override
    {
        // The request arrives with its length prefix, and the reply the function returns must
        // carry one as well.
        return agent(request);
    }

    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> agent;
    // Stays null until the transport hands over to SSH-1.
    std::unique_ptr<Ssh1Protocol> ssh1;
    std::vector<std::string> events, prompts, confirmed, packets;
    std::map<std::string, std::vector<std::string>> answers;
    // input is sent once, in state 3; fatal holds the first error text; out and err collect the
    // session data.
    std::string loginOutput, out, err, fatal, input;
    std::string hostKeyType, hostKeyText, fingerprint;
    bool acceptHostKey = true;
    // Set when recv reports a hang-up before the protocol ended.
    bool peerClosed = false;

private:
    Config m_cfg;
    int m_flags;
    Peer& m_peer;
    std::unique_ptr<Ssh2Transport> m_transport;
    // Bytes handed over by the transport while it is still inside feed, kept until Run can pass
    // them to ssh1.
    std::vector<std::uint8_t> m_early;
};

Config BaseConfig()
{
    Config cfg;
    cfg.host = "peer.example";
    cfg.port = 22;
    cfg.username = "alice";
    cfg.termtype = "vt220";
    cfg.width = 132;
    cfg.height = 43;
    cfg.remote_cmd = "run-it";
    return cfg;
}

class Ssh1Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without /usr/bin/python3 no peer can run, so each test is skipped instead of failing.
        if (!PythonAvailable()) GTEST_SKIP() << "no system Python for the SSH-1 peer";
        // protocol_flags is a global; it is reset here so each test starts from the same flags
        // whatever the previous test set.
        protocol_flags = FLAG_INTERACTIVE;
    }
};

TEST_F(Ssh1Test, PasswordLoginWithCamouflageRunsTheCommandCompressed)
{
    auto sc = BaseScenario();
    // The peer offers cipher bits 3, 6 and 2 and expects the client to pick 6. It allows password
    // login only. It refuses the first password "pw123" and accepts the second, then serves
    // compressed output and exits with status 3.
    sc.insert(sc.end(), {{"ciphers", std::to_string((1 << 3) | (1 << 6) | (1 << 2))},
                         {"auth", std::to_string(1 << 3)},
                         {"expect_cipher", "6"},
                         // 5 characters: lengths 0..15; then 20: lengths 16..23.
                         {"password", Q("abcdefghij0123456789")},
                         {"expect_auth", "[\"password:pw123\",\"password:abcdefghij0123456789\"]"},
                         {"expect_pty", "[\"vt220\",43,132,0,0]"},
                         {"compression", "true"},
                         {"command", Q("run-it")},
                         {"stdout", "[\"hello\\n\",\"" + std::string(3000, 'z') + "\"]"},
                         {"stderr", "[\"warn\\n\"]"},
                         {"echo_stdin", "true"},
                         {"exit", "3"}});
    // The whole scenario reaches the script as one JSON argument.
    Peer peer(Json(sc));
    Config cfg = BaseConfig();
    cfg.compression = 1;
    Client c(cfg, FLAG_INTERACTIVE | FLAG_VERBOSE, peer);
    // Two answers for the same prompt: the first is used for the refused attempt, the second for
    // the accepted one.
    c.answers["alice@peer.example's password: "] = {"pw123", "abcdefghij0123456789"};
    c.input = "typed input";
    c.Run();
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
    EXPECT_EQ(c.fatal, "");
    ASSERT_TRUE(c.ssh1);
    EXPECT_EQ(c.ssh1->state(), 4);
    EXPECT_EQ(c.ssh1->exit_status(), 3);
    EXPECT_EQ(c.ssh1->cipher(), 6);
    EXPECT_TRUE(c.ssh1->compressing());
    // The scripted stdout chunks come first, then the echoed input, which was sent only after
    // login.
    EXPECT_EQ(c.out, "hello\n" + std::string(3000, 'z') + "typed input");
    EXPECT_EQ(c.err, "warn\n");
    EXPECT_EQ(c.loginOutput, "Sent username \"alice\"\r\nAccess denied\r\n");
    // The cipher walk: AES is skipped, Blowfish taken before the warning marker.
    EXPECT_LT(c.IndexOf("AES not supported in SSH1, skipping"), c.IndexOf("Using Blowfish encryption"));
    // No confirmation is asked for, since the chosen cipher stands before the warning marker in
    // the default list.
    EXPECT_TRUE(c.confirmed.empty());
    // These lines are only checked for presence here, not for their order.
    for (const char* line :
         {"Received public keys", "Host key fingerprint is:", "Encrypted session key",
          "Trying to enable encryption...", "Installing CRC compensation attack detector",
          "Successfully started encryption", "Sent username \"alice\"",
          "Sending password with camouflage packets", "Sent password", "Authentication refused",
          "Authentication successful", "Allocated pty", "Started compression",
          "Initialised zlib (RFC1950) compression", "Started session", "Server sent command exit status 3"})
        EXPECT_TRUE(c.Logged(line)) << line;
    EXPECT_EQ(c.hostKeyType, "rsa");
    // The key text starts with the exponent in hex and a comma, then the next hex number.
    EXPECT_EQ(c.hostKeyText.substr(0, 10), "0x10001,0x");
    // The fingerprint starts with the host key's size in bits, which is the 2048-bit fixture here.
    EXPECT_EQ(c.fingerprint.substr(0, 5), "2048 ");
    // The packet log never shows a password.
    for (const auto& p : c.packets) {
        EXPECT_EQ(p.find("pw123"), std::string::npos) << p;
        EXPECT_EQ(p.find("abcdefghij0123456789"), std::string::npos) << p;
    }
}

TEST_F(Ssh1Test, CipherChoiceFollowsTheServersMask)
{
    struct Row
    {
        const char* what;
        int mask;
        std::vector<int> order; // the configured cipher list
        // A nonzero cipher is the number both the peer and cipher() must report; failure is then
        // unused.
        int cipher;             // 0: the login fails with `failure`
        const char* failure;
        const char* confirmed;
    };
    // A mask bit k offers cipher number k, so bits 3 and 2 offer 3DES and single DES. The rows
    // show four things. The first listed offered cipher wins. Single DES before the marker needs
    // no confirmation. After the marker it is confirmed as "single-DES/0". A missing or unlisted
    // offer fails the login.
    const std::vector<Row> rows = {
        {"3DES when Blowfish is missing",
         (1 << 3) | (1 << 2),
         {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_DES},
         3,
         "",
         ""},
        {"single DES below the warning marker",
         (1 << 3) | (1 << 2),
         {CIPHER_DES, CIPHER_WARN, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES},
         2,
         "",
         ""},
        {"after the marker, confirmed",
         (1 << 3) | (1 << 2),
         {CIPHER_WARN, CIPHER_DES, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES},
         2,
         "",
         "single-DES/0"},
        {"no 3DES",
         (1 << 1),
         {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_DES},
         0,
         "Server violates SSH 1 protocol by not supporting 3DES encryption",
         ""},
        {"nothing in common",
         (1 << 3) | (1 << 6),
         {CIPHER_AES, CIPHER_WARN, CIPHER_DES, CIPHER_AES, CIPHER_AES},
         0,
         "No supported ciphers found",
         ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto sc = BaseScenario();
        sc.insert(sc.end(), {{"ciphers", std::to_string(r.mask)},
                             {"auth", std::to_string(1 << 3)},
                             {"password", Q("secret")},
                             {"expect_pty", "[\"vt220\",43,132,0,0]"},
                             {"command", Q("run-it")},
                             {"stdout", "[\"ok\"]"}});
        // Only the rows that should succeed make the peer insist on a cipher.
        if (r.cipher) sc.push_back({"expect_cipher", std::to_string(r.cipher)});
        Peer peer(Json(sc));
        Config cfg = BaseConfig();
        // Exactly CIPHER_MAX entries are copied, so each row's order must hold at least that many.
        for (int i = 0; i < CIPHER_MAX; ++i)
            cfg.ssh_cipherlist[i] = r.order[static_cast<std::size_t>(i)];
        Client c(cfg, FLAG_INTERACTIVE, peer);
        c.answers["alice@peer.example's password: "] = {"secret"};
        c.Run();
        // Failing rows leave waiting for the peer to the Peer destructor.
        if (r.cipher) {
            EXPECT_EQ(peer.Finish(), 0) << peer.errors;
            EXPECT_EQ(c.fatal, "");
            EXPECT_EQ(c.out, "ok");
            ASSERT_TRUE(c.ssh1);
            EXPECT_EQ(c.ssh1->cipher(), r.cipher);
        } else {
            EXPECT_EQ(c.fatal, r.failure);
        }
        // Only the first confirmation is compared, and the empty string stands for none.
        EXPECT_EQ(c.confirmed.empty() ? "" : c.confirmed.front(), std::string(r.confirmed));
    }
}

TEST_F(Ssh1Test, SessionKeyGoesFirstUnderTheSmallerKey)
{
    // Host key smaller than the server key: the peer undoes the server key's
    // layer first and fails on any other order.
    auto sc = BaseScenario();
    // Replacing by index relies on BaseScenario putting server_key first and host_key second.
    sc[0] = {"server_key", Q(CryptoKeys() + "rsa2048.numbers")};
    sc[1] = {"host_key", Q(CryptoKeys() + "rsa1023.numbers")};
    sc.insert(sc.end(), {{"ciphers", std::to_string(1 << 3)},
                         {"auth", std::to_string(1 << 3)},
                         {"password", Q("secret")},
                         {"expect_pty", "[\"vt220\",43,132,0,0]"},
                         {"command", Q("run-it")},
                         {"exit", "0"}});
    Peer peer(Json(sc));
    Client c(BaseConfig(), FLAG_INTERACTIVE, peer);
    c.answers["alice@peer.example's password: "] = {"secret"};
    c.Run();
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
    EXPECT_EQ(c.fatal, "");
    ASSERT_TRUE(c.ssh1);
    EXPECT_EQ(c.ssh1->exit_status(), 0);
}

TEST_F(Ssh1Test, RsaKeyFileAnswersTheChallenge)
{
    struct Row
    {
        const char* file;
        std::vector<std::string> passphrases;
        std::string expectAuth;
        std::string output;
    };
    const std::vector<Row> rows = {
        {"rsa1024-ssh1-none.key",
         {},
         "[\"rsa:good\"]",
         "Trying public key authentication.\r\nNo passphrase required.\r\n"},
        // A wrong passphrase is asked again (tools/make_key_fixtures.py's passphrase).
        {"rsa1024-ssh1-3des.key",
         {"wrong", "correct horse battery"},
         "[\"rsa:good\"]",
         "Trying public key authentication.\r\nWrong passphrase.\r\nTrying public key authentication.\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        auto sc = BaseScenario();
        // The peer offers bits 2 and 3 and has the public half of the key the client loads, so the
        // expected outcome is a good RSA answer.
        sc.insert(sc.end(), {{"ciphers", std::to_string(1 << 3)},
                             {"auth", std::to_string((1 << 2) | (1 << 3))},
                             {"user_key", Q(CryptoKeys() + "rsa1024.numbers")},
                             {"expect_auth", r.expectAuth},
                             {"expect_pty", "[\"vt220\",43,132,0,0]"},
                             {"command", Q("run-it")},
                             {"stdout", "[\"in\"]"}});
        Peer peer(Json(sc));
        Config cfg = BaseConfig();
        cfg.keyfile = CryptoKeys() + r.file;
        // Flags are FLAG_VERBOSE alone; the login output lines checked below come out under these
        // flags.
        Client c(cfg, FLAG_VERBOSE, peer);
        // The prompt text carries the key's comment. The second row's list supplies a wrong
        // passphrase first, so the prompt must be asked twice.
        c.answers["Passphrase for key \"fixture key rsa1024\": "] = r.passphrases;
        c.Run();
        EXPECT_EQ(peer.Finish(), 0) << peer.errors;
        EXPECT_EQ(c.fatal, "");
        EXPECT_EQ(c.out, "in");
        EXPECT_EQ(c.loginOutput, r.output);
        EXPECT_TRUE(c.Logged("Trying public key \"" + cfg.keyfile + "\""));
    }
}

TEST_F(Ssh1Test, RefusedKeyFallsBackToPassword)
{
    // The server knows another key: the client's key is refused, then the
    // password prompt follows.
    auto sc = BaseScenario();
    // The peer's user_key differs from the client's key file, so the RSA attempt is refused
    // ("rsa:unknown") and the password is tried next.
    sc.insert(sc.end(), {{"ciphers", std::to_string(1 << 3)},
                         {"auth", std::to_string((1 << 2) | (1 << 3))},
                         {"user_key", Q(CryptoKeys() + "rsa2048.numbers")},
                         {"password", Q("secret")},
                         {"expect_auth", "[\"rsa:unknown\",\"password:secret\"]"},
                         {"expect_pty", "[\"vt220\",43,132,0,0]"},
                         {"command", Q("run-it")}});
    Peer peer(Json(sc));
    Config cfg = BaseConfig();
    cfg.keyfile = CryptoKeys() + "rsa1024-ssh1-none.key";
    Client c(cfg, 0, peer);
    c.answers["alice@peer.example's password: "] = {"secret"};
    c.Run();
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
    EXPECT_EQ(c.fatal, "");
    EXPECT_EQ(c.loginOutput, "Server refused our public key.\r\n");
}

TEST_F(Ssh1Test, TisAndCryptoCardChallengesBecomePrompts)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> peer;
        std::string prompt;
        std::string answer;
        std::string expectAuth;
        const char* declined;
    };
    // TIS builds its prompt as the challenge plus "\r\nResponse: ". The CryptoCard row gives the
    // peer no TIS challenge, which makes TIS decline before the CryptoCard challenge is used.
    const std::vector<Row> rows = {
        {"TIS",
         {{"tis_challenge", Q("Challenge 4711")}, {"tis_answer", Q("0815-tis-answer")}},
         "Challenge 4711\r\nResponse: ",
         "0815-tis-answer",
         "[\"tis:0815-tis-answer\"]",
         nullptr},
        // TIS declined; CryptoCard's challenge has its own line end, so no "Response: ".
        {"CryptoCard",
         {{"ccard_challenge", Q("Card says 99\nanswer: ")}, {"ccard_answer", Q("42-card-answer")}},
         "Card says 99\nanswer: ",
         "42-card-answer",
         "[\"tis:declined\",\"ccard:42-card-answer\"]",
         "TIS authentication declined"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto sc = BaseScenario();
        sc.insert(sc.end(), {{"ciphers", std::to_string(1 << 3)},
                             {"auth", std::to_string((1 << 3) | (1 << 5) | (1 << 16))},
                             {"expect_auth", r.expectAuth},
                             {"expect_pty", "[\"vt220\",43,132,0,0]"},
                             {"command", Q("run-it")}});
        sc.insert(sc.end(), r.peer.begin(), r.peer.end());
        Peer peer(Json(sc));
        Config cfg = BaseConfig();
        // try_tis_auth makes the client attempt TIS and then CryptoCard before falling back to
        // other methods.
        cfg.try_tis_auth = 1;
        Client c(cfg, FLAG_INTERACTIVE, peer);
        c.answers[r.prompt] = {r.answer};
        c.Run();
        EXPECT_EQ(peer.Finish(), 0) << peer.errors;
        EXPECT_EQ(c.fatal, "");
        // The last prompt must be the challenge with no " [shown]" suffix, so it was asked hidden.
        ASSERT_FALSE(c.prompts.empty());
        EXPECT_EQ(c.prompts.back(), r.prompt);
        if (r.declined) {
            EXPECT_TRUE(c.Logged(r.declined));
            EXPECT_NE(c.loginOutput.find("TIS authentication refused.\r\n"), std::string::npos);
        }
        // The challenge answer must be blanked in the packet log just like a password.
        for (const auto& p : c.packets)
            EXPECT_EQ(p.find(r.answer), std::string::npos) << p;
    }
}

TEST_F(Ssh1Test, NoAnswerToThePromptEndsTheLogin)
{
    auto sc = BaseScenario();
    sc.insert(sc.end(), {{"ciphers", std::to_string(1 << 3)},
                         {"auth", std::to_string(1 << 3)},
                         {"expect_auth", "[\"disconnect:No more passwords available to try\"]"}});
    Peer peer(Json(sc));
    // No answers are set, so the first password prompt returns false. The peer then expects the
    // disconnect reason, and the client reports "Unable to authenticate".
    Client c(BaseConfig(), 0, peer);
    c.Run();
    EXPECT_EQ(c.fatal, "Unable to authenticate");
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
}

TEST_F(Ssh1Test, BrokenPacketsAreFatal)
{
    struct Row
    {
        const char* what;
        std::pair<std::string, std::string> option;
        const char* fatal;
    };
    // The option values are passed to the peer as they stand, and each row names the fatal text
    // the client must report.
    const std::vector<Row> rows = {
        {"corrupt CRC", {"corrupt_crc", "true"}, "Incorrect CRC received on packet"},
        {"wrong first packet", {"first_packet", Q("not_public_key")}, "Public key packet not received"},
        {"repeated block, hashed", {"attack", "60"}, "Network attack (CRC compensation) detected!"},
        {"repeated block, compared", {"attack", "44"}, "Network attack (CRC compensation) detected!"},
        {"bogus string length", {"bogus_string", "true"}, "Received data packet with bogus string length"},
        {"disconnect", {"debug_and_disconnect", "true"}, "Server sent disconnect message:\n\"go away\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto sc = BaseScenario();
        sc.insert(sc.end(),
                  {{"ciphers", std::to_string(1 << 3)}, {"auth", std::to_string(1 << 3)}, r.option});
        Peer peer(Json(sc));
        Config cfg = BaseConfig();
        // nopty only removes the pty request from these runs; none of the rows reaches a session.
        cfg.nopty = 1;
        Client c(cfg, 0, peer);
        c.answers["alice@peer.example's password: "] = {"secret"};
        c.Run();
        EXPECT_EQ(c.fatal, r.fatal);
        ASSERT_TRUE(c.ssh1);
        // After a fatal error the protocol is in state 4, the same end state as a clean close.
        EXPECT_EQ(c.ssh1->state(), 4);
        ::shutdown(peer.fd, SHUT_RDWR);
        EXPECT_EQ(peer.Finish(), 0) << peer.errors;
        if (std::string(r.what) == "disconnect") {
            EXPECT_TRUE(c.Logged("Remote debug message: checking things"));
            EXPECT_TRUE(c.Logged("Received disconnect request"));
        }
    }
}

TEST_F(Ssh1Test, RefusedCompressionAndTerminalLeaveAPlainSession)
{
    auto sc = BaseScenario();
    // The peer refuses both the pty and compression, yet still runs the command, prints "plain"
    // and exits with 7.
    sc.insert(sc.end(), {{"ciphers", std::to_string(1 << 3)},
                         {"auth", std::to_string(1 << 3)},
                         {"password", Q("secret")},
                         {"expect_pty", "[\"vt220\",43,132,0,0]"},
                         {"allow_pty", "false"},
                         {"compression", "false"},
                         {"command", Q("run-it")},
                         {"stdout", "[\"plain\"]"},
                         {"exit", "7"}});
    Peer peer(Json(sc));
    Config cfg = BaseConfig();
    cfg.compression = 1;
    Client c(cfg, 0, peer);
    c.answers["alice@peer.example's password: "] = {"secret"};
    c.Run();
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
    EXPECT_EQ(c.fatal, "");
    EXPECT_EQ(c.out, "plain");
    ASSERT_TRUE(c.ssh1);
    EXPECT_FALSE(c.ssh1->compressing());
    // The refused pty leaves the session marked as having no terminal instead of ending it.
    EXPECT_TRUE(c.ssh1->no_terminal());
    EXPECT_EQ(c.ssh1->exit_status(), 7);
    // The refusals are reported in request order, pty before compression.
    EXPECT_EQ(c.loginOutput, "Server refused to allocate pty\r\nServer refused to compress\r\n");
}

// Public numbers of a fixture key ("n" and "e" hex lines).
RsaKey PublicKeyFromNumbers(const std::string& path)
{
    // Reads whitespace-separated name and hex pairs until the stream fails. std::stoi throws on
    // text that is not hex.
    std::ifstream in(path);
    std::string name, hex;
    RsaKey key;
    while (in >> name >> hex) {
        // An odd-length hex string gets a leading zero so the digits pair up into bytes. For
        // example, "abc" becomes "0abc", which gives 0x0a and 0xbc.
        if (hex.size() % 2) hex.insert(0, "0");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // Every pair is converted. Numbers other than "n" and "e" are freed at once, while those
        // two become owned by the returned key, which the caller releases with rsa_free_key_parts.
        Bignum n = bignum_from_be_bytes(bytes.data(), static_cast<int>(bytes.size()));
        if (name == "n")
            key.modulus = n;
        else if (name == "e")
            key.exponent = n;
        else
            bignum_free(n);
    }
    return key;
}

// Big-endian: 0x01020304 appends 01 02 03 04.
void PutU32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<std::uint8_t>(x >> s));
}
// Grows the vector by the encoded length and lets ssh1_put_mpint write in place at the old end.
void PutMpint(std::vector<std::uint8_t>& v, ConstBignum n)
{
    const std::size_t at = v.size();
    v.resize(at + static_cast<std::size_t>(ssh1_bignum_length(n)));
    ssh1_put_mpint(v.data() + at, n);
}

TEST_F(Ssh1Test, AgentKeysAreOfferedInTurn)
{
    // The server knows only the 1024-bit key; the agent holds the 1023-bit
    // key first and the 1024-bit one second. The agent here is a stand-in
    // that checks the challenge request's layout (SSH-1 agent protocol:
    // type 3, bits, e, n, challenge, session id, response type 1) and answers
    // MD5(challenge || session id); the server checks the answer itself.
    RsaKey refused = PublicKeyFromNumbers(CryptoKeys() + "rsa1023.numbers");
    // The private key from the file stands as the agent's second key; loading must return 1.
    RsaKey known;
    const char* error = nullptr;
    ASSERT_EQ(ssh1_load_private_key((CryptoKeys() + "rsa1024-ssh1-none.key").c_str(), known, nullptr, &error),
              1);

    auto sc = BaseScenario();
    sc.insert(sc.end(), {{"ciphers", std::to_string(1 << 3)},
                         {"auth", std::to_string((1 << 2) | (1 << 3))},
                         {"user_key", Q(CryptoKeys() + "rsa1024.numbers")},
                         {"expect_auth", "[\"rsa:unknown\",\"rsa:good\"]"},
                         {"expect_pty", "[\"vt220\",43,132,0,0]"},
                         {"command", Q("run-it")}});
    Peer peer(Json(sc));
    Config cfg = BaseConfig();
    cfg.keyfile = CryptoKeys() + "rsa1024-ssh1-none.key"; // matches the agent's second key
    Client c(cfg, FLAG_VERBOSE, peer);
    std::vector<std::string> agentLog;
    c.agent = [&](const std::vector<std::uint8_t>& req) -> std::vector<std::uint8_t> {
        std::vector<std::uint8_t> body;
        // The list reply has type 2, a count of 2, then each key's bits, e, n and length-prefixed
        // comment. The refused key comes first, so the server's "rsa:unknown" answer comes before
        // "rsa:good".
        if (req == std::vector<std::uint8_t>{0, 0, 0, 1, 1}) {
            agentLog.push_back("list");
            body.push_back(2);
            PutU32(body, 2);
            for (const RsaKey* k : {&refused, &known}) {
                PutU32(body, static_cast<std::uint32_t>(bignum_bit_count(k->modulus)));
                PutMpint(body, k->exponent);
                PutMpint(body, k->modulus);
                const std::string comment = k == &known ? "agent key" : "other key";
                PutU32(body, static_cast<std::uint32_t>(comment.size()));
                body.insert(body.end(), comment.begin(), comment.end());
            }
        } else {
            // Length, type 3, then the fields in order.
            std::vector<std::uint8_t> want;
            want.push_back(3);
            PutU32(want, static_cast<std::uint32_t>(bignum_bit_count(known.modulus)));
            PutMpint(want, known.exponent);
            PutMpint(want, known.modulus);
            // Offset of the challenge within the body. The request has a four-byte length in front
            // of it, hence the +4 below.
            const std::size_t challengeAt = want.size();
            Bignum challenge = nullptr;
            // n is the number of bytes the challenge mpint took. Zero means it could not be read,
            // and the empty reply goes back to the client.
            const int n = ssh1_get_mpint(req.data() + 4 + challengeAt,
                                         static_cast<int>(req.size() - 4 - challengeAt), &challenge);
            if (n == 0) return {};
            // The challenge bytes are copied from the request, so the framed comparison below
            // checks every other field exactly.
            want.insert(want.end(), req.begin() + 4 + static_cast<std::ptrdiff_t>(challengeAt),
                        req.begin() + 4 + static_cast<std::ptrdiff_t>(challengeAt) + n);
            want.insert(want.end(), c.ssh1->session_id().begin(), c.ssh1->session_id().end());
            PutU32(want, 1);
            std::vector<std::uint8_t> framed;
            PutU32(framed, static_cast<std::uint32_t>(want.size()));
            framed.insert(framed.end(), want.begin(), want.end());
            // Only a request that matches byte for byte is logged as "challenge", so the final
            // agentLog check also proves the layout.
            agentLog.push_back(framed == req ? "challenge" : "bad challenge request");
            Bignum plain = rsa1_decrypt(challenge, known);
            std::uint8_t buf[32];
            // Takes the low 32 bytes of the decrypted challenge, most significant first: buf[0] is
            // byte 31 and buf[31] is byte 0.
            for (int i = 0; i < 32; ++i)
                buf[i] = static_cast<std::uint8_t>(bignum_get_byte(plain, 31 - i));
            bignum_free(plain);
            bignum_free(challenge);
            Md5State md5;
            md5_init(md5);
            md5_update(md5, buf, 32);
            // The digest covers 32 challenge bytes followed by the 16-byte session id.
            md5_update(md5, c.ssh1->session_id().data(), 16);
            std::uint8_t digest[16];
            md5_final(digest, md5);
            // Reply type 4 followed by the 16-byte digest.
            body.push_back(4);
            body.insert(body.end(), digest, digest + 16);
        }
        std::vector<std::uint8_t> answer;
        PutU32(answer, static_cast<std::uint32_t>(body.size()));
        answer.insert(answer.end(), body.begin(), body.end());
        return answer;
    };
    c.Run();
    EXPECT_EQ(peer.Finish(), 0) << peer.errors;
    EXPECT_EQ(c.fatal, "");
    // Exactly one challenge: the agent is never asked to answer for the refused key.
    EXPECT_EQ(agentLog, (std::vector<std::string>{"list", "challenge"}));
    EXPECT_EQ(c.loginOutput, "Authenticated using RSA key \"agent key\" from agent\r\n");
    // Each line must come at or after the latest position seen so far. A missing line gives -1 and
    // fails EXPECT_GE.
    int at = 0;
    for (const char* line :
         {"Korvit Agent is running. Requesting keys.", "Korvit Agent has 2 SSH1 keys",
          "Trying Korvit Agent key #0", "Key refused", "Trying Korvit Agent key #1",
          "This key matches configured key file", "Received RSA challenge", "Sending Korvit Agent's response",
          "Korvit Agent's response accepted", "Authentication successful"}) {
        const int i = c.IndexOf(line);
        EXPECT_GE(i, at) << line;
        at = std::max(at, i);
    }
    rsa_free_key_parts(refused);
    rsa_free_key_parts(known);
}

TEST(Ssh1Names, MessageNamesAndTheDetector)
{
    EXPECT_STREQ(ssh1_message_name(1), "SSH1_MSG_DISCONNECT");
    EXPECT_STREQ(ssh1_message_name(25), "SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION");
    EXPECT_STREQ(ssh1_message_name(72), "SSH1_CMSG_AUTH_CCARD_RESPONSE");
    // Numbers between and beyond the named messages map to "unknown".
    for (int t : {0, 5, 26, 38, 42, 69, 73, 255})
        EXPECT_STREQ(ssh1_message_name(t), "unknown") << t;

    // Distinct blocks pass, one repeat anywhere is caught, on both paths;
    // a packet of 30,000 blocks makes the table grow.
    CrcAttackDetector d;
    for (std::size_t blocks : {std::size_t(3), std::size_t(7), std::size_t(8), std::size_t(30000)}) {
        // Eight bytes per block.
        std::vector<std::uint8_t> data(blocks * 8);
        for (std::size_t i = 0; i < blocks; ++i) {
            // The multiplier is odd, so i maps to a distinct 32-bit v for every i below 2^32 and
            // no two blocks repeat.
            const std::uint32_t v = static_cast<std::uint32_t>(i * 2654435761u);
            std::memcpy(data.data() + i * 8, &v, 4);
            std::memcpy(data.data() + i * 8 + 4, &i, 4);
        }
        // A zero return means no repeated block was found.
        EXPECT_EQ(d.check(data.data(), data.size()), 0) << blocks;
        // Copies block blocks/2-1 over the last block. For 3 blocks that is block 0 onto 2, for 8
        // blocks 3 onto 7, and for 30000 blocks 14999 onto 29999.
        std::memcpy(data.data() + (blocks - 1) * 8, data.data() + (blocks / 2 - 1) * 8, 8);
        EXPECT_NE(d.check(data.data(), data.size()), 0) << blocks;
    }
}

} // namespace
