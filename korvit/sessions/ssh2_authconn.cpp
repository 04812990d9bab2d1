/*
 * Drives the client side of SSH-2 user authentication and the connection protocol for one session.
 * The transport hands each packet to packet(), and dispatch() routes it by m_step, a state machine
 * that runs from the service request through the auth methods (agent keys, a key file,
 * keyboard-interactive, password), then opens the session channel, makes the chain of set-up
 * requests (X11, port forwards, agent forwarding, pty, shell or command) and enters the main loop.
 * A prompt is either answered at once through line_prompt_hook, or the machine waits in Step::Line
 * until user_input() has collected a line and called answered(). Channels live in m_channels keyed
 * by local id and hold their forwarded sockets, m_main points at the session channel, and m_state
 * decides when channels may carry data. Forwarded sockets call back in under the host's connection
 * lock, and fail() never returns.
 */
#include "ssh2_authconn.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent_client.h"
#include "keyfile.h"
#include "random.h"
#include "secure.h"
#include "session.h"
#include "ssh2_transport.h"

namespace korvit {

namespace {

// Copies the bytes into a std::string exactly as they are, so embedded zero bytes and non-text
// data are kept.
std::string text_of(std::span<const std::uint8_t> s)
{
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 1024-byte stack buffer, so vsnprintf cuts any longer result to 1023 characters;
// callers bound their %s fields (for example %.150s) to stay well inside it.
std::string format(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

// Appends v in big-endian order, the SSH wire form: 258 becomes 00 00 01 02.
void put_uint32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Writes an SSH string: a 4-byte big-endian length followed by the raw bytes, with no terminator.
void put_string(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> s)
{
    put_uint32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Reads a big-endian 32-bit value with no bounds check, so the caller must make sure that at + 4
// is within data; 00 00 01 02 reads as 258.
std::uint32_t get_uint32_at(std::span<const std::uint8_t> data, std::size_t at)
{
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
           data[at + 3];
}

// Reads a string at *cursor of data; false (nothing moved) when it does not fit.
bool take_string(std::span<const std::uint8_t> data, std::size_t& cursor, std::span<const std::uint8_t>& out)
{
    if (data.size() - cursor < 4 || cursor > data.size()) return false;
    const std::uint32_t n = get_uint32_at(data, cursor);
    // Example: for data 00 00 00 03 61 62 63 and cursor 0, n is 3 and fits in the 7 - 0 - 4 bytes
    // left, so out covers the last three bytes and cursor becomes 7; a declared length of 4 fails
    // and leaves cursor at 0.
    if (n > data.size() - cursor - 4) return false;
    out = data.subspan(cursor + 4, n);
    cursor += 4 + n;
    return true;
}

Ssh2PacketBuilder disconnect_message(const char* text)
{
    // Only builds the message; the caller sends it and then closes or fails. Fields follow in
    // order: reason, description, language tag.
    Ssh2PacketBuilder p(SSH2_MSG_DISCONNECT);
    p.add_uint32(11); // SSH_DISCONNECT_BY_APPLICATION
    p.add_string(std::string(text));
    p.add_string(std::string("en"));
    return p;
}

} // namespace

// Shows text on the login console. With untrusted set, a bare line feed becomes CR LF, a carriage
// return is kept, and any byte with neither bit 0x20 nor bit 0x40 set is dropped, which removes
// 0–31 and 128–159: ESC (0x1B) goes, while 'A' (0x41) stays.
void login_output(CSSHSession* session, std::string_view text, bool untrusted)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (untrusted) {
            if (c == '\n') {
                out += "\r\n";
            } else if (c == '\r' || (c & 0x60) != 0) {
                out += ch;
            }
        } else {
            out += ch;
        }
    }
    // With FLAG_STDERR the text goes straight to file descriptor 2 with every carriage return
    // stripped, and a failed write is ignored; otherwise it reaches the front end as stream 1.
    if (protocol_flags & FLAG_STDERR) {
        std::string plain;
        for (char c : out)
            if (c != '\r') plain += c;
        if (!plain.empty() && ::write(2, plain.data(), plain.size()) < 0) return;
        return;
    }
    if (!out.empty()) frontend_receive(session, 1, out.data(), static_cast<int>(out.size()));
}

// Only stores its inputs; nothing is sent until start().
Ssh2AuthConn::Ssh2AuthConn(const Config& config, const Ssh2Command& command, Ssh2ConnectionHost& host)
    : m_config(config), m_command(command), m_host(host)
{
}

// Releases every socket and channel, then wipes any half-typed answer still in m_answer so a
// password does not stay in memory.
Ssh2AuthConn::~Ssh2AuthConn()
{
    close_all();
    secure_zero(m_answer.data(), m_answer.size());
}

// Marks the object closed and releases every socket before reporting, so no channel is used
// afterwards; it never returns, ending in an exception either from the host or from the throw.
void Ssh2AuthConn::fail(const std::string& text)
{
    close_all();
    m_step = Step::Closed;
    m_state = 4;
    m_host.fatal(text);
    throw Ssh2Fatal(text); // not reached: the host throws
}

void Ssh2AuthConn::send(const Ssh2PacketBuilder& p, std::span<const LogBlank> blanks)
{
    m_host.send_packet(p, blanks);
}

// Runs once key exchange is done: asks for the ssh-userauth service, so the next packet dispatch()
// sees must be SERVICE_ACCEPT.
void Ssh2AuthConn::start()
{
    Ssh2PacketBuilder p(SSH2_MSG_SERVICE_REQUEST);
    p.add_string(std::string("ssh-userauth"));
    send(p);
    m_step = Step::ServiceAccept;
}

void Ssh2AuthConn::packet(Ssh2Packet& p)
{
    dispatch(p);
}

// Steps that handle a packet fully return from the first switch. The five set-up reply steps break
// out to the shared code below, which sorts the packet into success, failure or neither. In Idle,
// Closed and Line every packet is dropped, which includes server traffic that arrives while the
// user is typing a prompt answer.
void Ssh2AuthConn::dispatch(Ssh2Packet& p)
{
    switch (m_step) {
    case Step::Idle:
    case Step::Closed:
    case Step::Line:
        return;
    case Step::ServiceAccept:
        // fail() does not return, so user_name_step() runs only after SERVICE_ACCEPT.
        if (p.type() != SSH2_MSG_SERVICE_ACCEPT) fail("Server refused user authentication protocol");
        user_name_step();
        return;
    case Step::Auth:
        auth_packet(p);
        return;
    case Step::AgentPkOk:
        agent_pk_ok(p);
        return;
    case Step::KeyPkOk:
        key_pk_ok(p);
        return;
    case Step::KiFirst:
        if (p.type() == SSH2_MSG_USERAUTH_INFO_REQUEST) {
            ki_info_request(p);
            return;
        }
        // Any reply other than an info request refuses keyboard-interactive. m_kind 6 keeps
        // auth_packet() from printing "Access denied"; a FAILURE is then evaluated for the next
        // method, and any other packet is dropped with the machine back in Step::Auth.
        log_event("Keyboard-interactive authentication refused");
        m_kind = 6;
        if (p.type() == SSH2_MSG_USERAUTH_FAILURE) {
            auth_packet(p);
        } else {
            m_step = Step::Auth;
        }
        return;
    case Step::OpenSession: {
        // Only the confirmation for the pending session channel is accepted: its remote id, window
        // and packet size are recorded, ownership moves from m_mainPending into m_channels, and
        // the set-up chain starts with X11.
        if (p.type() == SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) {
            const std::uint32_t recipient = ssh2_get_uint32(p);
            if (m_mainPending == nullptr || recipient != m_mainPending->local_id)
                fail("Server's channel confirmation cited wrong channel");
            SshChannel* c = m_mainPending.get();
            c->remote_id = static_cast<int>(ssh2_get_uint32(p));
            c->remote_window = ssh2_get_uint32(p);
            c->remote_maxpkt = ssh2_get_uint32(p);
            m_main = c;
            m_channels[c->local_id] = std::move(m_mainPending);
            log_event("Opened channel for session");
            x11_step();
            return;
        }
        // Other packets may be forwarded-channel traffic or peer requests; whatever setup_common()
        // does not take ends the connection.
        if (setup_common(p)) return;
        fail("Server refused to open a session");
    }
    case Step::X11Reply:
    case Step::FwdReply:
    case Step::AgentFwdReply:
    case Step::PtyReply:
    case Step::CommandReply:
        break;
    case Step::MainLoop:
        main_loop(p);
        return;
    }

    // The answers the set-up waits for.
    const int type = p.type();
    // A port-forward request is a global request, answered by REQUEST_SUCCESS or REQUEST_FAILURE;
    // every other set-up request is a channel request, answered by CHANNEL_SUCCESS or
    // CHANNEL_FAILURE.
    const bool success = m_step == Step::FwdReply ? type == SSH2_MSG_REQUEST_SUCCESS : type == SSH2_MSG_CHANNEL_SUCCESS;
    const bool failure = m_step == Step::FwdReply ? type == SSH2_MSG_REQUEST_FAILURE : type == SSH2_MSG_CHANNEL_FAILURE;
    if (!success && !failure) {
        // A remote-forwarding answer is itself a global reply, so only other
        // messages are taken as the peer's own traffic there.
        if (setup_common(p)) return;
    }
    // Each case logs the outcome, records what was granted and starts the next step in a fixed
    // order: X11, port forwards, agent forwarding, pty, command. A packet that is neither success
    // nor failure is fatal here.
    switch (m_step) {
    case Step::X11Reply:
        if (success) {
            log_event("X11 forwarding enabled");
            m_x11On = true;
        } else if (failure) {
            log_event("X11 forwarding refused");
        } else {
            fail(format("Unexpected response to X11 forwarding request: packet type %d", type));
        }
        portfwd_setup();
        return;
    case Step::FwdReply:
        if (success) {
            log_event("Remote port forwarding enabled");
        } else if (failure) {
            log_event("Server refused this port forwarding");
        } else {
            fail(format("Unexpected response to port forwarding request: packet type %d", type));
        }
        portfwd_next();
        return;
    case Step::AgentFwdReply:
        if (success) {
            log_event("Agent forwarding enabled");
            m_agentFwdOn = true;
        } else if (failure) {
            log_event("Agent forwarding refused");
        } else {
            fail(format("Unexpected response to agent forwarding request: packet type %d", type));
        }
        pty_step();
        return;
    case Step::PtyReply:
        if (success) {
            log_event("Allocated pty");
        } else if (failure) {
            // A refused pty is not fatal: the user is told, and m_noTerminal makes later resize()
            // calls send nothing.
            login_output(m_host.session(), "Server refused to allocate pty\r\n");
            m_noTerminal = true;
        } else {
            fail(format("Unexpected response to pty request: packet type %d", type));
        }
        command_step();
        return;
    case Step::CommandReply:
        // The session now runs: m_state 3 makes channel_live() accept every channel. A resize and
        // an EOF that arrived during set-up are sent now in that order, then the input queued
        // while waiting is flushed.
        if (success) {
            log_event("Started a shell/command");
            m_state = 3;
            m_step = Step::MainLoop;
            if (m_sizeNeeded) resize(m_config.width, m_config.height);
            if (m_eofNeeded) special(SPECIAL_EOF);
            m_sendOk = true;
            send_due();
            return;
        }
        if (!failure) fail(format("Unexpected response to shell/command request: packet type %d", type));
        // The fallback command is tried only once: a second refusal, or a refusal with no fallback
        // configured, is fatal.
        if (m_usingFallback || m_command.fallback.empty()) fail("Server refused to start a shell/command");
        log_event("Primary command failed; attempting fallback");
        m_usingFallback = true;
        command_step();
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Authentication (RFC 4252)

Ssh2PacketBuilder Ssh2AuthConn::userauth_request(const char* method) const
{
    // Every authentication request begins with the user name, the service name and the method
    // name; callers append the fields of their method.
    Ssh2PacketBuilder p(SSH2_MSG_USERAUTH_REQUEST);
    p.add_string(m_user);
    p.add_string(std::string("ssh-connection"));
    p.add_string(std::string(method));
    return p;
}

void Ssh2AuthConn::user_name_step()
{
    // When a name is known and may not be changed, the new round reuses it; a rejected password
    // takes this path.
    if (m_gotUser && !m_config.change_username) {
        round_start();
        return;
    }
    const int flags = protocol_flags;
    // The name is asked for only when the session is interactive and no user name is configured.
    // It comes through the hook when there is one and batch mode is off; otherwise the prompt is
    // printed and user_input() collects the line.
    if ((flags & FLAG_INTERACTIVE) && m_config.username.empty()) {
        const LinePromptHook hook = line_prompt_hook;
        if (hook != nullptr && !console_batch_mode) {
            char buffer[100] = {};
            // A hook result of 0 means no name was given, and the connection is closed without
            // sending a disconnect message.
            if (hook(m_host.session(), "login as: ", buffer, sizeof buffer, 0) == 0) {
                log_event("No username provided. Abandoning session.");
                m_step = Step::Closed;
                close_all();
                m_state = 4;
                m_host.close_connection();
                return;
            }
            // strnlen stops the read at the buffer size, and the name is cut at the first CR or
            // LF: "root\r\n" becomes "root".
            std::string name(buffer, strnlen(buffer, sizeof buffer));
            name = name.substr(0, name.find_first_of("\r\n"));
            m_user = name;
            m_gotUser = true;
            round_start();
            return;
        }
        login_output(m_host.session(), "login as: ");
        m_sendOk = true;
        m_asked = Asked::UserName;
        m_echo = true;
        m_answer.clear();
        m_step = Step::Line;
        return;
    }
    // A configured name longer than 99 characters is cut to 99, the same limit that typed answers
    // have.
    m_user = m_config.username.substr(0, 99);
    if (flags & (FLAG_VERBOSE | FLAG_INTERACTIVE))
        login_output(m_host.session(), format("Using username \"%s\".\r\n", m_user.c_str()));
    m_gotUser = true;
    round_start();
}

void Ssh2AuthConn::round_start()
{
    // A round begins with the "none" method, whose FAILURE reply lists the methods the server
    // accepts. Clearing the tried flags makes the agent, the key file and keyboard-interactive
    // eligible again.
    m_context = 0;
    send(userauth_request("none"));
    m_kind = 0;
    m_accessGranted = false;
    m_triedAgent = m_triedKey = m_triedKi = m_kiRunning = false;

    m_keyBlob.clear();
    m_keyAlg.clear();
    // Only the public half of the key file is read here; the private key is loaded in key_sign(),
    // once the server has accepted the offer. If the file is not an SSH-2 key, or its public blob
    // cannot be loaded, m_keyBlob stays empty and choose_method() skips the key file.
    if (!m_config.keyfile.empty()) {
        log_event(format("Reading private key file \"%.150s\"", m_config.keyfile.c_str()));
        const KeyFileType type = detect_key_file_type(m_config.keyfile.c_str());
        if (type == KEYFILE_SSH2) {
            const char* alg = nullptr;
            const char* error = nullptr;
            if (auto blob = ssh2_load_public_blob(m_config.keyfile.c_str(), &alg, &error)) {
                m_keyBlob = std::move(*blob);
                m_keyAlg = alg;
            }
        } else {
            const char* name = key_file_type_name(type);
            log_event(format("Unable to use this key file (%s)", name));
            login_output(m_host.session(),
                         format("Unable to use key file \"%.150s\" (%s)\r\n", m_config.keyfile.c_str(), name));
        }
    }
    m_step = Step::Auth;
}

void Ssh2AuthConn::auth_packet(Ssh2Packet& p)
{
    // Every packet that comes through here puts the machine back in Step::Auth, so callers from
    // other steps need not reset it.
    m_step = Step::Auth;
    const int type = p.type();
    // A banner is shown only in verbose or interactive mode, and it is passed as untrusted so its
    // control characters are dropped.
    if (type == SSH2_MSG_USERAUTH_BANNER) {
        if (protocol_flags & (FLAG_VERBOSE | FLAG_INTERACTIVE))
            login_output(m_host.session(), text_of(ssh2_get_string(p)), true);
        return;
    }
    if (type == SSH2_MSG_USERAUTH_SUCCESS) {
        log_event("Access granted");
        m_accessGranted = true;
        session_start();
        return;
    }
    // An info request is accepted only while keyboard-interactive is running; otherwise it falls
    // through to the fatal check below.
    if (type == SSH2_MSG_USERAUTH_INFO_REQUEST && m_kiRunning) {
        ki_info_request(p);
        return;
    }
    if (type != SSH2_MSG_USERAUTH_FAILURE) fail(format("Strange packet received during authentication: type %d", type));

    // The FAILURE carries the list of methods that may continue and the partial-success flag. The
    // message printed depends on m_kind, the method last tried. 2 is a refused key offer. 4 is a
    // password, and it also restarts through user_name_step(). 0 and 6 print nothing, and any
    // other value prints "Access denied".
    const std::string methods = text_of(ssh2_get_string(p));
    const bool partial = ssh2_get_bool(p);
    m_kiRunning = false;
    if (partial) {
        login_output(m_host.session(), "Further authentication required\r\n");
        log_event("Further authentication required");
    } else if (m_kind == 2) {
        login_output(m_host.session(), "Server refused our key\r\n");
        log_event("Server refused public key");
    } else if (m_kind != 0 && m_kind != 6) {
        login_output(m_host.session(), "Access denied\r\n");
        log_event("Access denied");
        if (m_kind == 4) {
            user_name_step();
            return;
        }
    }
    // The allowed methods are worked out afresh from each FAILURE, and keyboard-interactive counts
    // only when it is also enabled in the configuration.
    m_canPubkey = name_in_list("publickey", methods);
    m_canPassword = name_in_list("password", methods);
    m_canKi = m_config.try_ki_auth && name_in_list("keyboard-interactive", methods);
    choose_method();
}

void Ssh2AuthConn::choose_method()
{
    // Methods are tried in a fixed order: agent keys, the configured key file,
    // keyboard-interactive, password. A flag limits each of the first three to one try per round;
    // password has no flag, and a rejected password starts a whole new round instead.
    if (m_canPubkey && !m_triedAgent && agent_present()) {
        m_context = SSH2_PKTCTX_PUBLICKEY;
        agent_begin();
        return;
    }
    if (m_canPubkey && !m_keyBlob.empty() && !m_triedKey) {
        m_context = SSH2_PKTCTX_PUBLICKEY;
        key_offer();
        return;
    }
    if (m_canKi && !m_triedKi) {
        m_context = SSH2_PKTCTX_KBDINTER;
        ki_begin();
        return;
    }
    if (m_canPassword) {
        m_context = SSH2_PKTCTX_PASSWORD;
        const std::string prompt = format("%.90s@%.90s's password: ", m_user.c_str(), m_config.host.c_str());
        // When the hook answers at once, ask() returns true and the password goes out now;
        // otherwise user_input() calls answered() once the line has been typed.
        if (ask(prompt, false, Asked::Password)) answered();
        return;
    }
    login_output(m_host.session(), "No supported authentication methods left to try!\r\n");
    log_event("No supported authentications offered. Disconnecting");
    // With no method left, the client disconnects by itself; m_state 4 makes channel_live() refuse
    // all further channel traffic.
    send(disconnect_message("No supported authentication methods available"));
    m_step = Step::Closed;
    close_all();
    m_state = 4;
    m_host.close_connection();
}

// --- Agent keys ---

void Ssh2AuthConn::agent_begin()
{
    m_triedAgent = true;
    log_event("Korvit Agent is running. Requesting keys.");
    // An agent message is a 4-byte big-endian length followed by that many bytes; here the length
    // is 1 and the body is just the request type.
    static constexpr std::uint8_t kRequest[5] = {0, 0, 0, 1, AGENTC_REQUEST_IDENTITIES};
    agent_query(kRequest, m_agentReply);
    // The answer must hold at least the length field and a type byte of the identities type. An
    // agent that fails or gives a bad answer just moves on to the next method, and m_triedAgent
    // keeps it from being asked again this round.
    if (m_agentReply.size() < 5 || m_agentReply[4] != AGENT_IDENTITIES_ANSWER) {
        choose_method();
        return;
    }
    // The key count follows the type byte at offset 5, and the keys start at offset 9; an answer
    // of 5 to 8 bytes counts as holding no keys.
    m_agentKeys = m_agentReply.size() >= 9 ? get_uint32_at(m_agentReply, 5) : 0;
    log_event(format("Korvit Agent has %d SSH2 keys", static_cast<int>(m_agentKeys)));
    m_agentIndex = 0;
    m_agentCursor = 9;
    agent_next_key();
}

void Ssh2AuthConn::agent_next_key()
{
    // m_agentIndex and m_agentCursor persist across packets, so each refused key returns here for
    // the next one. Each key is two strings: the public blob and a comment.
    while (m_agentIndex < m_agentKeys) {
        std::span<const std::uint8_t> blob, comment;
        if (!take_string(m_agentReply, m_agentCursor, blob) || !take_string(m_agentReply, m_agentCursor, comment))
            break; // a malformed answer ends the agent step
        m_agentBlob.assign(blob.begin(), blob.end());
        m_agentComment = text_of(comment);
        log_event(format("Trying Korvit Agent key #%d", static_cast<int>(m_agentIndex)));
        // If the agent also holds the configured key, the key file is marked tried, so the same
        // key is not offered twice in one round.
        if (!m_keyBlob.empty() && m_agentBlob == m_keyBlob) {
            log_event("This key matches configured key file");
            m_triedKey = true;
        }
        std::size_t at = 0;
        std::span<const std::uint8_t> alg;
        // A key's algorithm name is the first string of its blob, and a blob without one is
        // skipped.
        if (!take_string(m_agentBlob, at, alg)) {
            ++m_agentIndex;
            continue;
        }
        // The false flag means no signature: it only asks the server whether it would accept this
        // key, and a PK_OK reply leads to agent_pk_ok().
        Ssh2PacketBuilder p = userauth_request("publickey");
        p.add_bool(false);
        p.add_string(alg);
        p.add_string(m_agentBlob);
        send(p);
        m_step = Step::AgentPkOk;
        return;
    }
    // After the last key, or at a malformed entry, the stored answer is dropped and the next
    // method is chosen.
    m_agentReply.clear();
    choose_method();
}

void Ssh2AuthConn::agent_pk_ok(Ssh2Packet& p)
{
    // Any reply other than PK_OK, a FAILURE included, counts as a refusal of this key; the next
    // agent key is offered, and the FAILURE's method list is not read.
    if (p.type() != SSH2_MSG_USERAUTH_PK_OK) {
        log_event("Key refused");
        ++m_agentIndex;
        agent_next_key();
        return;
    }
    if (protocol_flags & FLAG_VERBOSE)
        login_output(m_host.session(), "Authenticating with public key \"" + m_agentComment + "\" from agent\r\n");
    std::size_t at = 0;
    std::span<const std::uint8_t> alg;
    (void)take_string(m_agentBlob, at, alg);
    // The same request is rebuilt with the flag set to true; the agent signs the session id plus
    // this request, and the signature is then appended to it.
    Ssh2PacketBuilder request = userauth_request("publickey");
    request.add_bool(true);
    request.add_string(alg);
    request.add_string(m_agentBlob);

    const std::vector<std::uint8_t> data = signature_data(request);
    // The sign request body holds the type byte, the key blob, the data to sign and a flags word
    // of 0, and it is prefixed with its 4-byte length to form the agent message.
    std::vector<std::uint8_t> body;
    body.push_back(AGENTC_SIGN_REQUEST);
    put_string(body, m_agentBlob);
    put_string(body, data);
    put_uint32(body, 0);
    std::vector<std::uint8_t> message;
    put_uint32(message, static_cast<std::uint32_t>(body.size()));
    message.insert(message.end(), body.begin(), body.end());
    std::vector<std::uint8_t> reply;
    agent_query(message, reply);
    // The signature string in the reply starts at offset 5, after the length field and the type
    // byte; if the agent refuses, or the reply is malformed, the next key is tried.
    std::size_t cursor = 5;
    std::span<const std::uint8_t> signature;
    if (reply.size() >= 5 && reply[4] == AGENT_SIGN_RESPONSE && take_string(reply, cursor, signature)) {
        log_event("Sending Korvit Agent's response");
        append_signature(request, m_agentBlob, signature);
        send(request);
        m_step = Step::Auth;
        return;
    }
    log_event("Korvit Agent failed to answer challenge");
    ++m_agentIndex;
    agent_next_key();
}

// --- Configured key file ---

void Ssh2AuthConn::key_offer()
{
    // The key file is marked tried before the offer is sent, so a refused key is not offered a
    // second time in this round.
    m_triedKey = true;
    Ssh2PacketBuilder p = userauth_request("publickey");
    p.add_bool(false);
    p.add_string(m_keyAlg);
    p.add_string(m_keyBlob);
    send(p);
    log_event("Offered public key");
    m_step = Step::KeyPkOk;
}

void Ssh2AuthConn::key_pk_ok(Ssh2Packet& p)
{
    // Any reply other than PK_OK counts as a refused key: m_kind 2 makes auth_packet() say so when
    // it handles the FAILURE.
    if (p.type() != SSH2_MSG_USERAUTH_PK_OK) {
        m_kind = 2;
        auth_packet(p);
        return;
    }
    log_event("Offer of public key accepted");
    m_keyComment.clear();
    // The comment read from the file names the key in the passphrase prompt; an unencrypted key is
    // signed at once with an empty passphrase.
    m_keyEncrypted = ssh2_key_is_encrypted(m_config.keyfile.c_str(), &m_keyComment) != 0;
    if (m_keyEncrypted) {
        if (ask(format("Passphrase for key \"%.100s\": ", m_keyComment.c_str()), false, Asked::Passphrase))
            answered();
        return;
    }
    key_sign("");
}

void Ssh2AuthConn::key_sign(const char* passphrase)
{
    // A wrong passphrase clears m_triedKey, so choose_method() offers the key file again and asks
    // for the passphrase once more; any other load error leaves the key file marked tried. In both
    // cases a "none" request brings a fresh FAILURE with the method list, and m_kind 0 keeps
    // auth_packet() from printing a refusal.
    login_output(m_host.session(), "Authenticating with public key \"" + m_keyComment + "\"\r\n");
    const char* error = nullptr;
    Ssh2UserKey* key = ssh2_load_private_key(m_host.session(), m_config.keyfile.c_str(), passphrase, &error);
    if (key == &wrong_passphrase_key || key == nullptr) {
        if (key == &wrong_passphrase_key) {
            login_output(m_host.session(), "Wrong passphrase\r\n");
            m_triedKey = false;
        } else {
            login_output(m_host.session(), std::string("Unable to load private key (") + (error ? error : "") + ")\r\n");
        }
        m_kind = 0;
        send(userauth_request("none"));
        m_step = Step::Auth;
        return;
    }
    Ssh2PacketBuilder request = userauth_request("publickey");
    request.add_bool(true);
    // The algorithm name comes from the loaded private key, while the blob is the public one read
    // in round_start().
    request.add_string(std::string(key->alg->name));
    request.add_string(m_keyBlob);
    const std::vector<std::uint8_t> data = signature_data(request);
    const std::vector<std::uint8_t> signature =
        key->alg->sign(key->data, data.data(), static_cast<int>(data.size()));
    // The key is freed right after signing and before anything is sent. m_kind 1 marks a signed
    // attempt, so a FAILURE that follows prints "Access denied".
    ssh2_free_user_key(key);
    append_signature(request, m_keyBlob, signature);
    send(request);
    m_kind = 1;
    m_step = Step::Auth;
}

std::vector<std::uint8_t> Ssh2AuthConn::signature_data(const Ssh2PacketBuilder& request) const
{
    // The data to sign is the session id followed by the request payload. Normally the id goes in
    // as an SSH string: a 20-byte id gets the prefix 00 00 00 14. When server_bugs() has bit 128
    // set, the id goes in without the length field.
    std::vector<std::uint8_t> data;
    const std::span<const std::uint8_t> id = m_host.session_id();
    if (m_host.server_bugs() & 128) {
        data.insert(data.end(), id.begin(), id.end());
    } else {
        put_string(data, id);
    }
    data.insert(data.end(), request.payload().begin(), request.payload().end());
    return data;
}

void Ssh2AuthConn::append_signature(Ssh2PacketBuilder& p, std::span<const std::uint8_t> blob,
                                    std::span<const std::uint8_t> signature) const
{
    // Servers with the RSA padding bug want the signature integer as long
    // as the modulus, zero-padded at the front.
    std::size_t at = 0;
    std::span<const std::uint8_t> alg, e, n, sig_alg, sig;
    // Padding applies only when server_bugs() has bit 16 set and the key blob parses as ssh-rsa
    // with e and n strings.
    if ((m_host.server_bugs() & 16) && take_string(blob, at, alg) && text_of(alg) == "ssh-rsa" &&
        take_string(blob, at, e) && take_string(blob, at, n)) {
        // The modulus length is n's length minus its leading zero bytes: a 257-byte n that starts
        // with one 0 gives 256. A 255-byte signature then goes out as length 256, one zero byte
        // and the 255 bytes, after the algorithm-name string copied unchanged. A signature that is
        // already as long as the modulus is sent as it is.
        std::size_t modulus = n.size();
        for (std::size_t i = 0; i < n.size() && n[i] == 0; ++i) --modulus;
        std::size_t sat = 0;
        if (take_string(signature, sat, sig_alg) && take_string(signature, sat, sig) && sig.size() < modulus) {
            p.add_string_start();
            p.add_string_data(signature.subspan(0, 4 + sig_alg.size()));
            std::vector<std::uint8_t> padded;
            put_uint32(padded, static_cast<std::uint32_t>(modulus));
            padded.resize(4 + modulus - sig.size(), 0);
            padded.insert(padded.end(), sig.begin(), sig.end());
            p.add_string_data(padded);
            return;
        }
    }
    p.add_string(signature);
}

// --- Keyboard-interactive (RFC 4256) ---

void Ssh2AuthConn::ki_begin()
{
    // The language and submethods fields are left empty. m_kiRunning lets auth_packet() accept
    // later info requests, and m_kind 5 makes a final FAILURE print "Access denied".
    m_triedKi = true;
    m_kiRunning = true;
    m_kind = 5;
    Ssh2PacketBuilder p = userauth_request("keyboard-interactive");
    p.add_string(std::string());
    p.add_string(std::string());
    send(p);
    m_step = Step::KiFirst;
}

void Ssh2AuthConn::ki_info_request(Ssh2Packet& p)
{
    // The name and the instruction are shown as untrusted text. Then each prompt is read with its
    // echo flag: an empty prompt gets a placeholder, and a longer one is cut to 199 characters.
    const std::string name = text_of(ssh2_get_string(p));
    const std::string instruction = text_of(ssh2_get_string(p));
    (void)ssh2_get_string(p); // language tag
    if (!name.empty()) {
        login_output(m_host.session(), name, true);
        login_output(m_host.session(), "\r\n");
    }
    if (!instruction.empty()) {
        login_output(m_host.session(), instruction, true);
        login_output(m_host.session(), "\r\n");
    }
    std::uint32_t count = ssh2_get_uint32(p);
    m_kiPrompts.clear();
    // Each prompt takes at least five bytes, so a count beyond what the
    // packet holds is cut to that.
    count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(p.payload.size() / 5));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string text = text_of(ssh2_get_string(p));
        const bool echo = ssh2_get_bool(p);
        if (text.empty()) text = "<server failed to send prompt>: ";
        if (text.size() > 199) text.resize(199);
        m_kiPrompts.push_back({std::move(text), echo});
    }
    m_kiIndex = 0;
    // The response lives in m_kiResponse across calls, because answers typed at the console arrive
    // later through user_input().
    m_kiResponse = std::make_unique<Ssh2PacketBuilder>(SSH2_MSG_USERAUTH_INFO_RESPONSE);
    m_kiResponse->add_uint32(static_cast<std::uint32_t>(m_kiPrompts.size()));
    m_kiBlanks.clear();
    ki_next_prompt();
}

void Ssh2AuthConn::ki_next_prompt()
{
    // Answers the remaining prompts in order. When ask() has to wait for typing it returns false,
    // and answered() resumes this loop at the same m_kiIndex. With zero prompts, the empty
    // response is sent at once.
    while (m_kiIndex < m_kiPrompts.size()) {
        const Prompt& prompt = m_kiPrompts[m_kiIndex];
        if (!ask(prompt.text, prompt.echo, Asked::KiAnswer)) return; // typed later
        ki_take_answer();
    }
    // The blanks mark the bytes of each answer, so that the packet log leaves them out.
    send(*m_kiResponse, m_kiBlanks);
    m_kiResponse.reset();
    m_kiBlanks.clear();
    m_step = Step::Auth;
}

// --- Prompts and answers ---

bool Ssh2AuthConn::ask(const std::string& prompt, bool echo, Asked what)
{
    // Returns true when the answer is already in m_answer, which happens through the hook and is
    // capped at 99 characters. Otherwise it prints the prompt, switches to Step::Line, where
    // user_input() collects the line, and returns false. m_asked tells answered() what the line is
    // for.
    m_asked = what;
    const LinePromptHook hook = line_prompt_hook;
    if (hook != nullptr) {
        char buffer[100] = {};
        const int got = hook(m_host.session(), prompt.c_str(), buffer, sizeof buffer, 1);
        // A hook result of 0 means there are no more answers: the buffer is wiped, a disconnect is
        // sent and the session fails.
        if (got == 0) {
            secure_zero(buffer, sizeof buffer);
            send(disconnect_message("No more passwords available to try"));
            log_event("Unable to authenticate");
            fail("Unable to authenticate");
        }
        // strnlen stops at sizeof buffer - 1, so at most 99 characters are taken even if the hook
        // filled all 100 bytes.
        m_answer.assign(buffer, strnlen(buffer, sizeof buffer - 1));
        secure_zero(buffer, sizeof buffer);
        return true;
    }
    login_output(m_host.session(), prompt);
    m_echo = echo;
    m_answer.clear();
    m_step = Step::Line;
    return false;
}

void Ssh2AuthConn::ki_take_answer()
{
    // The answer's bytes lie behind the payload's type byte and the
    // string's length field.
    const int offset = static_cast<int>(m_kiResponse->payload().size()) - 1 + 4;
    m_kiResponse->add_string(m_answer);
    m_kiBlanks.push_back({offset, static_cast<int>(m_answer.size())});
    // m_answer is wiped once its bytes are in the packet; the response builder keeps its copy
    // until it is sent and reset.
    secure_zero(m_answer.data(), m_answer.size());
    m_answer.clear();
    ++m_kiIndex;
}

// Acts on a finished answer according to m_asked. It is called from user_input() on Enter, and
// directly after ask() returns true. Step::Auth is set first, so that a keyboard-interactive
// prompt which must wait can switch back to Step::Line.
void Ssh2AuthConn::answered()
{
    m_step = Step::Auth;
    switch (m_asked) {
    case Asked::UserName:
        m_user = m_answer.substr(0, 99);
        secure_zero(m_answer.data(), m_answer.size());
        m_answer.clear();
        m_gotUser = true;
        round_start();
        return;
    case Asked::Password:
        send_password();
        return;
    case Asked::Passphrase: {
        // The passphrase is copied out so that m_answer can be wiped before key_sign() runs; the
        // copy is wiped afterwards.
        const std::string passphrase = m_answer;
        secure_zero(m_answer.data(), m_answer.size());
        m_answer.clear();
        key_sign(passphrase.c_str());
        secure_zero(const_cast<char*>(passphrase.data()), passphrase.size());
        return;
    }
    case Asked::KiAnswer:
        ki_take_answer();
        ki_next_prompt();
        return;
    }
}

void Ssh2AuthConn::send_password()
{
    // The false flag marks a plain password rather than a password change. For user "bob" the
    // payload before the password is 1 + (4+3) + (4+14) + (4+8) + 1 = 39 bytes, so the blank
    // starts at 39 - 1 + 4 = 42.
    Ssh2PacketBuilder p = userauth_request("password");
    p.add_bool(false);
    const int offset = static_cast<int>(p.payload().size()) - 1 + 4;
    p.add_string(m_answer);
    const LogBlank blank{offset, static_cast<int>(m_answer.size())};
    secure_zero(m_answer.data(), m_answer.size());
    m_answer.clear();

    // The password packet goes out with an ignore message behind it in the
    // same write, so that an observer of packet lengths cannot tell the
    // password's length.
    m_host.begin_defer();
    send(p, std::span(&blank, 1));
    // Example with block 16 and 100 bytes deferred: 256 - 100 + 15 = 171, rounded down to 160,
    // less what compression_store_switch() returns. Leaving the compression term aside, once 256
    // or more bytes are deferred the result is zero or less and no ignore message is sent; a block
    // size of zero or less skips the padding entirely.
    const int block = m_host.cipher_out_block_size();
    if (block > 0) {
        long length = 256 - static_cast<long>(m_host.deferred_bytes()) + block - 1;
        length -= length % block;
        length -= m_host.compression_store_switch();
        if (length > 0) {
            std::vector<std::uint8_t> noise(static_cast<std::size_t>(length));
            for (auto& b : noise) b = static_cast<std::uint8_t>(random_pool_byte());
            Ssh2PacketBuilder ignore(SSH2_MSG_IGNORE);
            ignore.add_string(noise);
            send(ignore);
        }
    }
    m_host.end_defer();
    log_event("Sent password");
    // m_kind 4 makes a FAILURE print "Access denied" and restart at user_name_step().
    m_kind = 4;
    m_step = Step::Auth;
}

// Outside a prompt, keystrokes join the session channel's queue and are sent once m_state is 3;
// before the session channel exists they are dropped. The return value is what is still queued for
// the session channel.
int Ssh2AuthConn::user_input(std::span<const std::uint8_t> data)
{
    if (m_step != Step::Line) {
        if (m_main != nullptr && !data.empty()) {
            queue_add(m_main->output, std::as_bytes(data));
            if (m_state == 3) send_due();
        }
        return main_buffered();
    }
    // The loop stops once answered() leaves Step::Line, so bytes after the Enter in this call are
    // not used, unless a further keyboard-interactive prompt has put the machine back in
    // Step::Line.
    for (std::size_t i = 0; i < data.size() && m_step == Step::Line; ++i) {
        const std::uint8_t c = data[i];
        switch (c) {
        // Ctrl-C or Ctrl-D at a prompt ends the session; fail() does not return, so control never
        // reaches the backspace case.
        case 3:
        case 4:
            fail("do_ssh2_authconn@SSH This shouldn't happen: critical!");
        case 8:
        case 127:
            if (!m_answer.empty()) {
                m_answer.pop_back();
                if (m_echo) login_output(m_host.session(), "\b \b");
            }
            break;
        case 21:
        case 27:
            while (!m_answer.empty()) {
                m_answer.pop_back();
                if (m_echo) login_output(m_host.session(), "\b \b");
            }
            break;
        case 10:
        case 13:
            login_output(m_host.session(), "\r\n");
            answered();
            break;
        default:
            // With echo on, control bytes (below 32, and 128–159) are ignored; with echo off, as
            // for passwords, they are kept. An answer stops growing at 99 characters, the same
            // limit the hook has.
            if (m_echo && (c < 32 || (c >= 128 && c <= 159))) break;
            if (m_answer.size() < 99) {
                m_answer.push_back(static_cast<char>(c));
                if (m_echo) login_output(m_host.session(), std::string(1, static_cast<char>(c)));
            }
            break;
        }
    }
    return main_buffered();
}

// ---------------------------------------------------------------------------
// Connection protocol (RFC 4254)

std::uint32_t Ssh2AuthConn::new_local_id() const
{
    // Local ids start at 256, and the first unused one is taken: with channels 256, 257 and 259
    // present, the result is 258. The scan depends on m_channels giving its keys in ascending
    // order. The pending session channel is not in the map yet, so its id is checked on its own.
    std::uint32_t id = 256;
    for (const auto& [key, channel] : m_channels) {
        if (key < id) continue;
        if (key != id) break;
        ++id;
    }
    if (m_mainPending != nullptr && m_mainPending->local_id == id) ++id;
    return id;
}

SshChannel* Ssh2AuthConn::find_channel(std::uint32_t local_id)
{
    const auto it = m_channels.find(local_id);
    return it == m_channels.end() ? nullptr : it->second.get();
}

void Ssh2AuthConn::session_start()
{
    // The session channel stays in m_mainPending until the server confirms it. A subsystem gets
    // the bulk window and packet size.
    m_mainPending = std::make_unique<SshChannel>();
    m_mainPending->local_id = new_local_id();
    m_mainPending->type = CHAN_MAINSESSION;
    const bool bulk = m_command.subsystem;
    m_mainPending->window_size = bulk ? SSH2_BULK_CHANNEL_WINDOW : SSH2_CHANNEL_WINDOW;
    m_mainPending->local_window = m_mainPending->window_size;
    Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_OPEN);
    p.add_string(std::string("session"));
    p.add_uint32(m_mainPending->local_id);
    p.add_uint32(m_mainPending->window_size);
    p.add_uint32(bulk ? SSH2_BULK_CHANNEL_MAXPKT : SSH2_CHANNEL_MAXPKT);
    send(p);
    m_step = Step::OpenSession;
}

// The peer's own traffic while the set-up waits for an answer: global
// requests, window adjusts and channel requests (RFC 4254 lets them come at
// any time), and the traffic of forwarded channels: a local connection
// accepted during the set-up opens its channel at once, so the server's
// answer to that open and the channel's data can come before the session's
// own answers. The session channel's traffic is not taken here.
bool Ssh2AuthConn::setup_common(Ssh2Packet& p)
{
    switch (p.type()) {
    case SSH2_MSG_GLOBAL_REQUEST: {
        (void)ssh2_get_string(p);
        // A global request is refused whenever a reply is wanted, and its name is not looked at.
        if (ssh2_get_bool(p)) send(Ssh2PacketBuilder(SSH2_MSG_REQUEST_FAILURE));
        return true;
    }
    case SSH2_MSG_CHANNEL_OPEN_CONFIRMATION:
    case SSH2_MSG_CHANNEL_OPEN_FAILURE:
    case SSH2_MSG_CHANNEL_WINDOW_ADJUST:
        main_loop(p);
        return true;
    case SSH2_MSG_CHANNEL_DATA:
    case SSH2_MSG_CHANNEL_EXTENDED_DATA:
    case SSH2_MSG_CHANNEL_EOF:
    case SSH2_MSG_CHANNEL_CLOSE: {
        // The recipient is peeked and the read position restored, so that main_loop() parses the
        // packet from the start. The session channel's own traffic is reported as not handled.
        const std::size_t start = p.position;
        const SshChannel* c = find_channel(ssh2_get_uint32(p));
        p.position = start;
        if (c == nullptr || c == m_main) return false;
        main_loop(p);
        return true;
    }
    case SSH2_MSG_CHANNEL_REQUEST:
        channel_request(p);
        return true;
    case SSH2_MSG_IGNORE:
    case SSH2_MSG_DISCONNECT:
        return true;
    default:
        return false;
    }
}

// Makes the X11 authentication data and asks the server to forward X11 on the session channel,
// using the screen number of the configured display.
void Ssh2AuthConn::x11_step()
{
    if (!m_config.x11_forward) {
        portfwd_setup();
        return;
    }
    log_event("Requesting X11 forwarding");
    std::string protocol, cookie;
    m_x11Auth = xfwd_make_auth(protocol, cookie, m_config.x11_auth);
    xfwd_real_auth(m_x11Auth, m_config.x11_display);
    // RFC 4254 section 6.3.1: single connection, protocol, cookie, screen.
    Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_REQUEST);
    p.add_uint32(static_cast<std::uint32_t>(m_main->remote_id));
    p.add_string(std::string("x11-req"));
    p.add_bool(true);
    p.add_bool(false);
    p.add_string(protocol);
    p.add_string(cookie);
    p.add_uint32(static_cast<std::uint32_t>(xfwd_screen_number(m_config.x11_display)));
    // The cookie opens our X display to whoever holds it: kept out of the
    // packet log (offset after the type byte: recipient, request name,
    // two booleans, protocol string, cookie length).
    const LogBlank blank{static_cast<int>(4 + 4 + 7 + 1 + 1 + 4 + protocol.size() + 4),
                         static_cast<int>(cookie.size())};
    // Example: with a 10-byte protocol name, the cookie starts at 4+4+7+1+1+4+10+4 = 35.
    send(p, std::span(&blank, 1));
    // The local copy of the cookie is wiped once it is sent; m_x11Auth is what xfwd_connect()
    // receives for incoming X11 channels.
    secure_zero(cookie.data(), cookie.size());
    m_step = Step::X11Reply;
}

void Ssh2AuthConn::portfwd_setup()
{
    m_fwdIndex = 0;
    portfwd_next();
}

void Ssh2AuthConn::portfwd_next()
{
    // m_fwdIndex survives between replies. A remote forward sends one request and returns, and its
    // reply calls this again for the rest of the list. Local and dynamic entries need no reply and
    // are handled in the same pass. An end status stops the list early.
    while (m_fwdIndex < m_config.portfwd.size()) {
        FwdEntry e;
        const FwdEntryStatus status = fwd_parse_entry(m_config.portfwd[m_fwdIndex++], e);
        if (status == FwdEntryStatus::end) break;
        if (status == FwdEntryStatus::skip) continue;
        if (status == FwdEntryStatus::bad_source_port) {
            log_event(format("Service lookup failed for source port \"%s\"", e.source_port.c_str()));
            continue;
        }
        if (status == FwdEntryStatus::bad_dest_port) {
            log_event(format("Service lookup failed for destination port \"%s\"", e.dest_port.c_str()));
            continue;
        }
        const char kind = e.kind;
        const std::string& saddr = e.source_address;
        const std::string& sport = e.source_port;
        const std::string& dhost = e.dest_host;
        const std::string& dport = e.dest_port;
        const int sport_num = e.source_port_number;
        const int dport_num = e.dest_port_number;
        const std::string source_text = (saddr.empty() ? "" : saddr + ":") + fwd_port_text(sport, sport_num);
        if (kind == 'L' || kind == 'D') {
            PortFwd* listener = nullptr;
            // 'L' listens locally and connects on to the given destination; 'D' listens as a SOCKS
            // proxy with no fixed destination. A listener is kept for close_all() only when
            // fwd_listen() reports no error.
            const char* error = fwd_listen(&listener, kind == 'L' ? dhost.c_str() : nullptr, dport_num,
                                           saddr.empty() ? nullptr : saddr.c_str(), sport_num, this,
                                           m_config.lport_acceptall != 0);
            if (error == nullptr) m_listeners.push_back(listener);
            if (kind == 'L') {
                log_event("Local port " + source_text + " forwarding to " + dhost + ":" + fwd_port_text(dport, dport_num));
            } else {
                log_event("Local port " + source_text + " doing SOCKS dynamic forwarding");
            }
            continue;
        }
        // Remote forwarding: the server listens, we connect out.
        if (m_remoteFwds.count(sport_num) != 0) {
            log_event(format("Duplicate remote port forwarding to %s:%d", dhost.c_str(), dport_num));
            continue;
        }
        m_remoteFwds[sport_num] = RemoteFwd{dport_num, dhost};
        log_event("Requesting remote port " + source_text + " forward to " + dhost + ":" + fwd_port_text(dport, dport_num));
        Ssh2PacketBuilder p(SSH2_MSG_GLOBAL_REQUEST);
        p.add_string(std::string("tcpip-forward"));
        p.add_bool(true);
        // The server binds the given source address; with none given, it binds all interfaces when
        // rport_acceptall is set and loopback otherwise.
        p.add_string(!saddr.empty() ? saddr : m_config.rport_acceptall ? std::string("0.0.0.0") : std::string("127.0.0.1"));
        p.add_uint32(static_cast<std::uint32_t>(sport_num));
        send(p);
        m_step = Step::FwdReply;
        return;
    }
    agentfwd_step();
}

void Ssh2AuthConn::agentfwd_step()
{
    // Agent forwarding is requested only when it is configured and an agent is present; the
    // server's answer decides whether channel_open() accepts agent channels.
    if (m_config.agentfwd && agent_present()) {
        log_event("Requesting OpenSSH-style agent forwarding");
        Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_REQUEST);
        p.add_uint32(static_cast<std::uint32_t>(m_main->remote_id));
        p.add_string(std::string("auth-agent-req@openssh.com"));
        p.add_bool(true);
        send(p);
        m_step = Step::AgentFwdReply;
        return;
    }
    pty_step();
}

void Ssh2AuthConn::pty_step()
{
    // With nopty set, no pty is requested and the session runs without a terminal.
    if (m_config.nopty) {
        m_noTerminal = true;
        command_step();
        return;
    }
    Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_REQUEST);
    p.add_uint32(static_cast<std::uint32_t>(m_main->remote_id));
    p.add_string(std::string("pty-req"));
    p.add_bool(true);
    // The pty-req fields are: terminal type, width and height in characters, pixel width and
    // height as 0, and a mode list holding only the end opcode.
    p.add_string(m_config.termtype);
    p.add_uint32(static_cast<std::uint32_t>(m_config.width));
    p.add_uint32(static_cast<std::uint32_t>(m_config.height));
    p.add_uint32(0);
    p.add_uint32(0);
    static constexpr std::uint8_t kNoModes[1] = {0}; // TTY_OP_END (RFC 4254 section 8)
    p.add_string(kNoModes);
    send(p);
    // m_state 2 is set only on this path; special() acts whenever m_state is neither 0 nor 4,
    // while resize() keeps deferring until m_state is 3.
    m_state = 2;
    m_step = Step::PtyReply;
}

void Ssh2AuthConn::command_step()
{
    // Sends a subsystem, a shell (when the command is empty) or an exec request. After a refusal,
    // dispatch() sets m_usingFallback and calls this again to send the fallback.
    const std::string& cmd = m_usingFallback ? m_command.fallback : m_command.command;
    const bool subsystem = m_usingFallback ? m_command.fallback_subsystem : m_command.subsystem;
    Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_REQUEST);
    p.add_uint32(static_cast<std::uint32_t>(m_main->remote_id));
    if (subsystem) {
        p.add_string(std::string("subsystem"));
        p.add_bool(true);
        p.add_string(cmd);
    } else if (cmd.empty()) {
        p.add_string(std::string("shell"));
        p.add_bool(true);
    } else {
        p.add_string(std::string("exec"));
        p.add_bool(true);
        p.add_string(cmd);
    }
    send(p);
    m_step = Step::CommandReply;
}

// Handles packets once the session runs, and also the forwarded-channel traffic that
// setup_common() passes on during set-up. Unknown channel ids are mostly ignored, but a CLOSE for
// a missing or half-open channel is fatal, and so is any message type not handled here.
void Ssh2AuthConn::main_loop(Ssh2Packet& p)
{
    const int type = p.type();
    switch (type) {
    case SSH2_MSG_GLOBAL_REQUEST:
        (void)ssh2_get_string(p);
        if (ssh2_get_bool(p)) send(Ssh2PacketBuilder(SSH2_MSG_REQUEST_FAILURE));
        return;
    case SSH2_MSG_CHANNEL_OPEN:
        channel_open(p);
        return;
    case SSH2_MSG_CHANNEL_OPEN_CONFIRMATION: {
        SshChannel* c = find_channel(ssh2_get_uint32(p));
        // Only a dormant forwarded channel can be confirmed; the confirmation turns it into a data
        // channel and tells its socket. If the local side closed while the open was pending, no
        // CLOSE could be sent without a remote id, so it goes out now.
        if (c == nullptr || c->type != CHAN_SOCKDATA_DORMANT) return;
        c->remote_id = static_cast<int>(ssh2_get_uint32(p));
        c->remote_window = ssh2_get_uint32(p);
        c->remote_maxpkt = ssh2_get_uint32(p);
        c->type = CHAN_SOCKDATA;
        if (c->pfd != nullptr) fwd_confirm(c->pfd);
        if (c->closing) {
            Ssh2PacketBuilder close(SSH2_MSG_CHANNEL_CLOSE);
            close.add_uint32(static_cast<std::uint32_t>(c->remote_id));
            send(close);
        }
        return;
    }
    case SSH2_MSG_CHANNEL_OPEN_FAILURE: {
        SshChannel* c = find_channel(ssh2_get_uint32(p));
        if (c == nullptr || c->type != CHAN_SOCKDATA_DORMANT) return;
        log_event("Forwarded connection refused by server");
        // The server refused the forwarded connection, so the local socket is closed and the
        // channel is dropped without any reply.
        fwd_close(c->pfd);
        c->pfd = nullptr;
        free_channel(c);
        return;
    }
    case SSH2_MSG_CHANNEL_WINDOW_ADJUST: {
        SshChannel* c = find_channel(ssh2_get_uint32(p));
        // The window credit is added and every live channel gets a chance to send; a channel that
        // is already closing ignores it.
        if (c != nullptr && !c->closing) {
            c->remote_window += ssh2_get_uint32(p);
            send_due();
        }
        return;
    }
    case SSH2_MSG_CHANNEL_DATA:
    case SSH2_MSG_CHANNEL_EXTENDED_DATA: {
        SshChannel* c = find_channel(ssh2_get_uint32(p));
        if (c == nullptr) return;
        if (type == SSH2_MSG_CHANNEL_EXTENDED_DATA && ssh2_get_uint32(p) != 1) return; // only SSH_EXTENDED_DATA_STDERR
        const std::span<const std::uint8_t> data = ssh2_get_string(p);
        channel_data(c, data, type == SSH2_MSG_CHANNEL_EXTENDED_DATA);
        return;
    }
    case SSH2_MSG_CHANNEL_EOF: {
        SshChannel* c = find_channel(ssh2_get_uint32(p));
        if (c != nullptr) channel_eof(c);
        return;
    }
    case SSH2_MSG_CHANNEL_CLOSE: {
        const std::uint32_t id = ssh2_get_uint32(p);
        SshChannel* c = find_channel(id);
        // A channel whose remote_id is -1 has not been confirmed by the server.
        if (c == nullptr || c->remote_id == -1)
            fail(format("Received CHANNEL_CLOSE for %s channel %d\n", c == nullptr ? "nonexistent" : "half-open",
                        static_cast<int>(id)));
        channel_closed(c);
        return;
    }
    case SSH2_MSG_CHANNEL_REQUEST:
        channel_request(p);
        return;
    case SSH2_MSG_IGNORE:
    case SSH2_MSG_DISCONNECT:
        return;
    default:
        fail(format("Strange packet received: type %d", type));
    }
}

void Ssh2AuthConn::channel_data(SshChannel* c, std::span<const std::uint8_t> data, bool is_stderr)
{
    // The local window shrinks by the bytes received, clamped at zero so that a peer sending past
    // it cannot make the count wrap.
    c->local_window -= std::min<std::uint32_t>(c->local_window, static_cast<std::uint32_t>(data.size()));
    int buffered = 0;
    switch (c->type) {
    case CHAN_MAINSESSION:
        // Stream 1 takes stderr and stream 0 stdout. What the front end, socket or X connection
        // still holds comes back as buffered, and it shrinks the window re-opened below.
        buffered = frontend_receive(m_host.session(), is_stderr ? 1 : 0, reinterpret_cast<const char*>(data.data()),
                                    static_cast<int>(data.size()));
        break;
    case CHAN_SOCKDATA:
        if (c->pfd != nullptr) buffered = fwd_send(c->pfd, data);
        break;
    case CHAN_X11:
        // A refused set-up closes the channel and releases the connection.
        if (c->x11 != nullptr) buffered = xfwd_send(c->x11, data);
        break;
    case CHAN_AGENT: {
        // Agent requests arrive as a byte stream: each message is its
        // 4-byte length and that many bytes.
        std::vector<std::uint8_t>& m = c->agent_message;
        // Example: a first chunk 00 00 00 05 followed by two body bytes fills the 4-byte length,
        // then takes 2 of the 5 body bytes; the message is complete only once 9 bytes are held. A
        // declared size above AGENT_MAX_REPLY closes the channel.
        while (!data.empty()) {
            std::size_t want = 4;
            if (m.size() >= 4) want = 4 + get_uint32_at(m, 0);
            if (want > AGENT_MAX_REPLY) {
                channel_close(c);
                return;
            }
            const std::size_t take = std::min(data.size(), want - m.size());
            m.insert(m.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
            data = data.subspan(take);
            if (m.size() >= 4 && m.size() == 4 + get_uint32_at(m, 0)) {
                std::vector<std::uint8_t> reply;
                agent_query(m, reply);
                // A failed agent query is answered with a one-byte failure message, so the remote
                // client still gets a reply.
                if (reply.empty()) reply = {0, 0, 0, 1, AGENT_FAILURE};
                m.clear();
                queue_add(c->output, std::as_bytes(std::span<const std::uint8_t>(reply)));
                channel_send(c);
            }
        }
        // Agent data is used up at once, so the window is restored in full.
        channel_window(c, SSH2_CHANNEL_WINDOW);
        return;
    }
    default:
        break;
    }
    // Re-opens the window to window_size minus what is still buffered: with a window_size of 16384
    // and 4096 buffered the target is 12288, and an adjust goes out only if the local window is
    // below it.
    if (buffered < static_cast<int>(c->window_size))
        channel_window(c, c->window_size - static_cast<std::uint32_t>(buffered));
}

void Ssh2AuthConn::channel_eof(SshChannel* c)
{
    // On the server's EOF, an agent channel closes at once. An X11 or forwarded-socket channel
    // gives up its connection, which closes once its queued output is sent, and then closes too.
    // EOF on the session channel does nothing here.
    if (c->type == CHAN_AGENT) {
        channel_close(c);
    } else if (c->type == CHAN_X11) {
        // The X client's last requests still go out to the X server.
        X11Conn* xc = c->x11;
        c->x11 = nullptr;
        xfwd_close_when_sent(xc);
        channel_close(c);
    } else if (c->type == CHAN_SOCKDATA || c->type == CHAN_SOCKDATA_DORMANT) {
        // The socket closes once the local peer has been sent what is still
        // queued for it: closing it at once would cut off the tail.
        PortFwd* pf = c->pfd;
        c->pfd = nullptr;
        fwd_close_when_sent(pf);
        channel_close(c);
    }
}

void Ssh2AuthConn::channel_closed(SshChannel* c)
{
    // For a forwarded channel, this releases its socket and sends CLOSE first, and CLOSE is sent
    // here only if it has not gone out yet. After free_channel(), c is no longer valid; if it was
    // the last channel, the connection is closed.
    if (c->type != CHAN_MAINSESSION) channel_eof(c);
    if (!c->closing) {
        Ssh2PacketBuilder close(SSH2_MSG_CHANNEL_CLOSE);
        close.add_uint32(static_cast<std::uint32_t>(c->remote_id));
        send(close);
        c->closing = true;
    }
    free_channel(c);
    if (m_channels.empty()) {
        log_event("All channels closed. Disconnecting");
        m_step = Step::Closed;
        close_all();
        m_state = 4;
        m_host.close_connection();
    }
}

// Erasing the map entry destroys the channel, so c must not be used after this call; the session
// pointer is cleared first, and any socket still attached is closed.
void Ssh2AuthConn::free_channel(SshChannel* c)
{
    if (c == m_main) m_main = nullptr;
    if (c->x11 != nullptr) {
        X11Conn* xc = c->x11;
        c->x11 = nullptr;
        xfwd_close(xc);
    }
    if (c->pfd != nullptr) {
        PortFwd* pf = c->pfd;
        c->pfd = nullptr;
        fwd_close(pf);
    }
    m_channels.erase(c->local_id);
}

void Ssh2AuthConn::channel_request(Ssh2Packet& p)
{
    // Only exit-status on the session channel is accepted, and its value is kept in m_exitCode.
    // Every other request gets CHANNEL_FAILURE when a reply is wanted, and a request for an
    // unknown channel is fatal.
    const std::uint32_t recipient = ssh2_get_uint32(p);
    const std::string request = text_of(ssh2_get_string(p));
    const bool want_reply = ssh2_get_bool(p);
    SshChannel* c = find_channel(recipient);
    if (c == nullptr) {
        const std::string text = format("Received channel request for nonexistent channel %d", static_cast<int>(recipient));
        log_event(text);
        send(disconnect_message(text.c_str()));
        fail(text);
    }
    int reply = SSH2_MSG_CHANNEL_FAILURE;
    if (request == "exit-status" && c == m_main) {
        m_exitCode = static_cast<int>(ssh2_get_uint32(p));
        log_event(format("Server sent command exit status %d", m_exitCode));
        reply = SSH2_MSG_CHANNEL_SUCCESS;
    }
    if (want_reply) {
        Ssh2PacketBuilder r(reply);
        r.add_uint32(static_cast<std::uint32_t>(c->remote_id));
        send(r);
    }
}

// Accepts channels the server opens: x11 only after X11 forwarding was granted, forwarded-tcpip
// only for a port this client asked the server to listen on, and agent channels only after agent
// forwarding was granted. The local connection is made before confirming; on failure, OPEN_FAILURE
// is sent with reason 2 and the channel object is dropped.
void Ssh2AuthConn::channel_open(Ssh2Packet& p)
{
    const std::string type = text_of(ssh2_get_string(p));
    const std::uint32_t remote_id = ssh2_get_uint32(p);
    const std::uint32_t window = ssh2_get_uint32(p);
    const std::uint32_t maxpkt = ssh2_get_uint32(p);
    auto c = std::make_unique<SshChannel>();
    std::string error;
    if (type == "x11") {
        const std::string originator = text_of(ssh2_get_string(p));
        const int originator_port = static_cast<int>(ssh2_get_uint32(p));
        if (!m_x11On) {
            error = "X11 forwarding is not enabled";
        } else {
            X11Conn* xc = nullptr;
            if (xfwd_connect(&xc, m_config.x11_display, c.get(), m_x11Auth, originator, originator_port, this) !=
                nullptr) {
                error = "Unable to open an X11 connection";
            } else {
                c->x11 = xc;
                c->type = CHAN_X11;
            }
        }
    } else if (type == "forwarded-tcpip") {
        (void)ssh2_get_string(p); // connected address
        const int port = static_cast<int>(ssh2_get_uint32(p));
        (void)ssh2_get_string(p); // originator address
        (void)ssh2_get_uint32(p); // originator port
        // The lookup uses the port the server reports as connected, the same key that
        // portfwd_next() stores.
        const auto it = m_remoteFwds.find(port);
        if (it == m_remoteFwds.end()) {
            error = "Remote port is not recognised";
        } else {
            log_event(format("Received remote port open request for %s:%d", it->second.dest_host.c_str(),
                             it->second.dest_port));
            PortFwd* pf = nullptr;
            const char* e = fwd_connect(&pf, it->second.dest_host, it->second.dest_port, c.get(), this);
            if (e != nullptr) {
                log_event(format("Port open failed: %s", e));
                error = "Port open failed";
            } else {
                log_event("Forwarded port opened successfully");
                c->pfd = pf;
                c->type = CHAN_SOCKDATA;
            }
        }
    } else if (type == "auth-agent@openssh.com") {
        if (m_agentFwdOn) {
            c->type = CHAN_AGENT;
        } else {
            error = "Agent forwarding is not enabled";
        }
    } else {
        error = "Unsupported channel type requested";
    }
    if (!error.empty()) {
        Ssh2PacketBuilder f(SSH2_MSG_CHANNEL_OPEN_FAILURE);
        f.add_uint32(remote_id);
        f.add_uint32(2); // SSH_OPEN_CONNECT_FAILED
        f.add_string(error);
        f.add_string(std::string("en"));
        send(f);
        return;
    }
    // The local id is taken only on success, and the channel enters m_channels before the
    // confirmation is sent.
    c->local_id = new_local_id();
    c->local_window = SSH2_CHANNEL_WINDOW;
    c->remote_id = static_cast<int>(remote_id);
    c->remote_window = window;
    c->remote_maxpkt = maxpkt;
    Ssh2PacketBuilder ok(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    ok.add_uint32(remote_id);
    ok.add_uint32(c->local_id);
    ok.add_uint32(SSH2_CHANNEL_WINDOW);
    ok.add_uint32(SSH2_CHANNEL_MAXPKT);
    m_channels[c->local_id] = std::move(c);
    send(ok);
}

int Ssh2AuthConn::channel_send(SshChannel* c)
{
    // Sends while data is queued, window credit is left and the remote id is known. Example: with
    // 100000 bytes queued, a remote window of 65536 and a max packet of 32768, two 32768-byte
    // messages go out, the window reaches 0, and the 34464 bytes left queued are returned. A max
    // packet of 0 sets no limit per message.
    while (queue_size(c->output) > 0 && c->remote_window > 0 && c->remote_id >= 0) {
        // As much as the window and the peer's packet size allow in one
        // message, gathered from the queue's blocks: data messages the size
        // of a queue block would multiply the packets (and their MACs).
        std::size_t n = std::min<std::size_t>(queue_size(c->output), c->remote_window);
        if (c->remote_maxpkt > 0) n = std::min<std::size_t>(n, c->remote_maxpkt);
        // m_gather is reused from call to call; queue_peek copies without removing, and the bytes
        // are consumed only after the message is sent.
        m_gather.resize(n);
        (void)queue_peek(c->output, std::as_writable_bytes(std::span(m_gather)));
        Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_DATA);
        p.add_uint32(static_cast<std::uint32_t>(c->remote_id));
        p.add_string(std::span<const std::uint8_t>(m_gather.data(), n));
        send(p);
        c->remote_window -= static_cast<std::uint32_t>(n);
        queue_consume(c->output, n);
    }
    return static_cast<int>(queue_size(c->output));
}

void Ssh2AuthConn::channel_window(SshChannel* c, std::uint32_t window)
{
    // No adjust is sent for a closing channel, for one without a remote id, or when the window
    // already reaches the target.
    if (c->closing || c->local_window >= window || c->remote_id < 0) return;
    // A large window is topped up once half of it is used: one adjust per
    // megabyte instead of one per data message.
    if (c->window_size > SSH2_CHANNEL_WINDOW && c->local_window > c->window_size / 2) return;
    // Example with a window_size of 1048576, above SSH2_CHANNEL_WINDOW: at a local window of
    // 600000 nothing is sent, while at 500000 with target 1048576 the adjust is 548576.
    Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    p.add_uint32(static_cast<std::uint32_t>(c->remote_id));
    p.add_uint32(window - c->local_window);
    send(p);
    c->local_window = window;
}

// Flushes every live channel that is not closing. When a channel's queue was non-empty and is now
// empty, its socket or X connection is resumed, so reading on the local side starts again.
void Ssh2AuthConn::send_due()
{
    for (auto& [id, channel] : m_channels) {
        SshChannel* c = channel.get();
        if (c->closing || !channel_live(c)) continue;
        const std::size_t before = queue_size(c->output);
        if (channel_send(c) == 0 && before > 0) {
            if (c->pfd != nullptr) fwd_resume(c->pfd);
            if (c->x11 != nullptr) xfwd_resume(c->x11);
        }
    }
}

int Ssh2AuthConn::main_buffered() const
{
    return m_main != nullptr ? static_cast<int>(queue_size(m_main->output)) : 0;
}

namespace {

// Holds the connection's lock, when it has one, for a call from a forwarded
// socket.
class ConnectionLock
{
public:
    // Locks the host's recursive mutex for its lifetime when one is given, so a nested call on a
    // thread that already holds it does not deadlock; with a null mutex it does no locking.
    explicit ConnectionLock(std::recursive_mutex* m) : m_mutex(m)
    {
        if (m_mutex != nullptr) m_mutex->lock();
    }
    ~ConnectionLock()
    {
        if (m_mutex != nullptr) m_mutex->unlock();
    }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    std::recursive_mutex* m_mutex;
};

} // namespace

// A negative buffered count is ignored.
void Ssh2AuthConn::main_unthrottle(int buffered)
{
    if (m_main != nullptr && buffered >= 0) channel_unthrottle(m_main, static_cast<std::size_t>(buffered));
}

// Registers a dormant channel for a forwarded socket. request_forwarded_connection() then sends
// the open, and the channel stays dormant until main_loop() gets the confirmation.
SshChannel* Ssh2AuthConn::open_forwarding_channel(PortFwd* connection)
{
    ConnectionLock lock(m_host.connection_lock());
    auto c = std::make_unique<SshChannel>();
    c->local_id = new_local_id();
    c->type = CHAN_SOCKDATA_DORMANT;
    c->pfd = connection;
    SshChannel* raw = c.get();
    m_channels[raw->local_id] = std::move(c);
    return raw;
}

// The open names the target host and port, followed by an originator address string and port 0;
// the last argument is unused.
void Ssh2AuthConn::request_forwarded_connection(SshChannel* c, const std::string& host, int port, const char*)
{
    ConnectionLock lock(m_host.connection_lock());
    log_event(format("Opening forwarded connection to %s:%d", host.c_str(), port));
    Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_OPEN);
    p.add_string(std::string("direct-tcpip"));
    p.add_uint32(c->local_id);
    p.add_uint32(SSH2_CHANNEL_WINDOW);
    c->local_window = SSH2_CHANNEL_WINDOW;
    p.add_uint32(SSH2_CHANNEL_MAXPKT);
    p.add_string(host);
    p.add_uint32(static_cast<std::uint32_t>(port));
    p.add_string(std::string("client-side-connection"));
    p.add_uint32(0);
    send(p);
}

// Whether the channel may carry data now. The session channel waits for
// the main loop (its terminal and command come first); forwarded channels
// carry data as soon as the server confirms them, during the set-up too.
bool Ssh2AuthConn::channel_live(const SshChannel* c) const
{
    // m_state 3 means the session runs, so every channel is live. Before that, only forwarded
    // channels are, and only while the session channel exists; m_state 4 stops them all.
    if (m_state == 3) return true;
    return m_state != 4 && m_main != nullptr && c != m_main;
}

int Ssh2AuthConn::channel_write(SshChannel* c, std::span<const std::uint8_t> data)
{
    ConnectionLock lock(m_host.connection_lock());
    // Data for a channel that is not live is not queued, and 0 is returned as if nothing were
    // buffered.
    if (!channel_live(c)) return 0;
    queue_add(c->output, std::as_bytes(data));
    return channel_send(c);
}

void Ssh2AuthConn::channel_close(SshChannel* c)
{
    ConnectionLock lock(m_host.connection_lock());
    // The socket is forgotten in every state: it is about to be released.
    const bool had_socket = c->pfd != nullptr || c->x11 != nullptr;
    c->pfd = nullptr;
    c->x11 = nullptr;
    if (!channel_live(c) || c->closing) return;
    // A dormant channel has no remote id yet, so only closing is set here, and main_loop() sends
    // the CLOSE once the confirmation arrives.
    if (c->remote_id >= 0) {
        Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_CLOSE);
        p.add_uint32(static_cast<std::uint32_t>(c->remote_id));
        send(p);
    }
    c->closing = true;
    if (c->type == CHAN_X11) {
        log_event("Forwarded X11 connection terminated");
    } else if (c->type == CHAN_SOCKDATA || c->type == CHAN_SOCKDATA_DORMANT) {
        log_event("Forwarded port closed");
    }
    (void)had_socket;
}

void Ssh2AuthConn::channel_unthrottle(SshChannel* c, std::size_t buffered)
{
    ConnectionLock lock(m_host.connection_lock());
    if (!channel_live(c)) return;
    // Called once the local side has drained: re-opens the window to window_size minus what is
    // still buffered.
    if (buffered < c->window_size) channel_window(c, c->window_size - static_cast<std::uint32_t>(buffered));
}

// In m_state 0 or 4 only EOF is acted on: it is kept, and dispatch() sends it when the command
// starts. BREAK sends a break request with length 0 and no reply wanted; NOP and PING send an
// empty ignore message.
void Ssh2AuthConn::special(int code)
{
    if (m_state == 0 || m_state == 4) {
        if (code == SPECIAL_EOF) m_eofNeeded = true;
        return;
    }
    switch (code) {
    case SPECIAL_BREAK: {
        if (m_main == nullptr) return;
        Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_REQUEST);
        p.add_uint32(static_cast<std::uint32_t>(m_main->remote_id));
        p.add_string(std::string("break"));
        p.add_bool(false);
        p.add_uint32(0);
        send(p);
        return;
    }
    case SPECIAL_NOP:
    case SPECIAL_PING: {
        Ssh2PacketBuilder p(SSH2_MSG_IGNORE);
        p.add_string(std::string());
        send(p);
        return;
    }
    case SPECIAL_EOF:
        if (m_state == 3 && m_main != nullptr) {
            Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_EOF);
            p.add_uint32(static_cast<std::uint32_t>(m_main->remote_id));
            send(p);
            log_event("Sent EOF message");
        } else {
            m_eofNeeded = true;
        }
        return;
    default:
        return;
    }
}

void Ssh2AuthConn::resize(int width, int height)
{
    // The size is stored even while the request is deferred, so the replay when the command starts
    // sends the latest one.
    m_config.width = width;
    m_config.height = height;
    if (m_state != 3) {
        m_sizeNeeded = true;
        return;
    }
    m_sizeNeeded = false;
    // Without a pty there is no terminal to resize; the pixel sizes go out as 0.
    if (m_noTerminal || m_main == nullptr) return;
    Ssh2PacketBuilder p(SSH2_MSG_CHANNEL_REQUEST);
    p.add_uint32(static_cast<std::uint32_t>(m_main->remote_id));
    p.add_string(std::string("window-change"));
    p.add_bool(false);
    p.add_uint32(static_cast<std::uint32_t>(width));
    p.add_uint32(static_cast<std::uint32_t>(height));
    p.add_uint32(0);
    p.add_uint32(0);
    send(p);
}

// Passes the hold flag on to the socket and the X connection of every channel.
void Ssh2AuthConn::hold_all(bool enable)
{
    for (auto& [id, c] : m_channels) {
        if (c->pfd != nullptr) fwd_hold_all(c->pfd, enable);
        if (c->x11 != nullptr) xfwd_hold_all(c->x11, enable);
    }
}

// Keeps a list of the sockets that close only after sending their queued data, so close_all() can
// close them if the connection ends first.
void Ssh2AuthConn::fwd_draining(PortFwd* connection, bool started)
{
    ConnectionLock lock(m_host.connection_lock());
    if (started) {
        m_draining.push_back(connection);
    } else {
        std::erase(m_draining, connection);
    }
}

// Keeps the same list as fwd_draining(), but for X connections.
void Ssh2AuthConn::x11_draining(X11Conn* connection, bool started)
{
    ConnectionLock lock(m_host.connection_lock());
    if (started) {
        m_x11Draining.push_back(connection);
    } else {
        std::erase(m_x11Draining, connection);
    }
}

// Closes every listener, every draining socket and every channel's socket, then drops all channels
// and the pending session channel. The draining lists are swapped out before closing, so a call
// back into fwd_draining() or x11_draining() edits the emptied member and not the list being
// walked. A second call finds nothing left to close.
void Ssh2AuthConn::close_all()
{
    for (PortFwd* listener : m_listeners) fwd_close(listener);
    m_listeners.clear();
    // Without the connection nothing will service them any more.
    std::vector<PortFwd*> draining;
    draining.swap(m_draining);
    for (PortFwd* pf : draining) fwd_close(pf);
    std::vector<X11Conn*> x11_pending;
    x11_pending.swap(m_x11Draining);
    for (X11Conn* xc : x11_pending) xfwd_close(xc);
    for (auto& [id, c] : m_channels) {
        if (c->pfd != nullptr) {
            PortFwd* pf = c->pfd;
            c->pfd = nullptr;
            fwd_close(pf);
        }
        if (c->x11 != nullptr) {
            X11Conn* xc = c->x11;
            c->x11 = nullptr;
            xfwd_close(xc);
        }
    }
    m_channels.clear();
    m_main = nullptr;
    m_mainPending.reset();
}

} // namespace korvit
