/*
 * CSSHSession joins a caller's settings record to the protocol code. SetSettings copies the record
 * into the Config the backend reads and starts the network layer. The frontend_* shims route the
 * protocol code's callbacks (received data, prompts, host keys, log lines, cipher warnings) to the
 * session's virtuals and listener lists. A fatal error is kept as one pending CSSHException per
 * session: it is thrown on the caller's thread, or held until ThrowPendingError. Process-wide
 * atomics and one network mutex are shared by every session, and the last destroyed session shuts
 * the network layer down.
 */
#include "session.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "keyfile.h"
#include "logging.h"
#include "random.h"
#include "storage.h"

namespace korvit {

std::atomic<int> protocol_flags{0};
std::atomic<int> default_protocol{PROT_SSH};
std::atomic<int> default_port{22};
std::atomic<bool> console_batch_mode{false};
std::atomic<LinePromptHook> line_prompt_hook{nullptr};
// Raised by each constructor and lowered by each destructor through UnloadNetwork, so it counts
// live sessions, not connected ones.
std::atomic<int> session_count{0};
std::atomic<bool> network_loaded{false};

namespace {

constexpr int kMaxPrompts = 5; // the sixth and later prompts are answered 0
constexpr int kFatalTextSize = CSSHException::kTextSize;
constexpr const char* kAbortedByUser = "Connection aborted by user";

std::mutex g_network_mutex; // the process's network lock: one process, one mutex

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view part)
{
    // Compares through tolower on unsigned char values, so bytes above 127 do not reach tolower as
    // negative values; "Enter PASSWORD:" matches "password".
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// Copies at most size - 1 characters, always terminated.
void CopyAnswer(const char* text, char* buffer, int size)
{
    // strnlen stops at size - 1 even when text has no terminator in that range; with size 8,
    // "secret123" becomes "secret1" and a NUL. Needs size of at least 1, which GetLine checks.
    const std::size_t n = strnlen(text, static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Matches the key reader's untyped callback, turning its pointer back into the session for the
// shim.
void WarnOldKeyAdapter(void* session)
{
    frontend_warn_old_key(static_cast<CSSHSession*>(session));
}

// Set-up every session needs once per process: the pool's seed file and the
// key reader's warning go through this layer.
void InstallProcessHooks()
{
    static std::once_flag once;
    // call_once installs the hooks exactly once even when the first sessions are constructed on
    // several threads at the same time.
    std::call_once(once, [] {
        random_set_seed_store(&seed_file_store());
        set_frontend_warn_old_key(WarnOldKeyAdapter);
    });
}

} // namespace

void session_globals_reset()
{
    protocol_flags = 0;
    default_protocol = PROT_SSH;
    default_port = 22;
    console_batch_mode = false;
    line_prompt_hook = nullptr;
    session_count = 0;
    network_loaded = false;
}

// The constructing thread is the caller until SetSettings records a new one; Fatal only throws on
// this thread.
CSSHSession::CSSHSession() : m_caller_thread(std::this_thread::get_id())
{
    InstallProcessHooks();
    ++session_count;
    // Every constructor stores the same shim, which takes the session as its argument, so one
    // value serves all sessions.
    line_prompt_hook = frontend_get_line;
}

CSSHSession::~CSSHSession()
{
    // The count drops even for a session that never loaded the network; an error raised but never
    // thrown is released here under the lock that guards it.
    UnloadNetwork();
    std::lock_guard lock(m_fatal_mutex);
    if (m_pending) m_pending->Delete();
}

void CSSHSession::LoadNetwork()
{
    std::lock_guard lock(g_network_mutex);
    // Checked under the mutex, so net_startup runs once however many SetSettings calls race.
    if (!network_loaded) {
        net_startup();
        network_loaded = true;
    }
}

void CSSHSession::UnloadNetwork()
{
    std::lock_guard lock(g_network_mutex);
    // With two sessions, the first destroyed takes the count from 2 to 1 and nothing happens; the
    // second takes it to 0 and shuts the network down, if it was started.
    if (--session_count == 0 && network_loaded) {
        network_loaded = false;
        net_shutdown();
    }
}

bool CSSHSession::SetSettings(SshSessionSettings settings)
{
    // Settings cannot change under a running backend; the record is left untouched in that case.
    if (m_connected || m_backend) return false;
    m_caller_thread = std::this_thread::get_id();
    m_settings = settings;
    m_prompt_count = 0;
    default_protocol = PROT_SSH;
    default_port = 22;

    // The saved session named by HostName is read first; if it gives no host, the default settings
    // (null name) are read instead. The record's own fields below then override either.
    settings_load(m_settings.HostName, m_config);
    if (m_config.host.empty()) settings_load(nullptr, m_config);

    Config& c = m_config;
    const SshSessionSettings& s = m_settings;
    c.username = s.UserName;
    c.host = s.HostName;
    // An out-of-range protocol, such as 7, falls back to SSH instead of reaching the backend
    // table.
    c.protocol = s.Protocol >= PROT_RAW && s.Protocol <= PROT_SSH ? s.Protocol : PROT_SSH;
    c.port = s.PortNumber;
    c.keyfile = s.PublicKeyFile;
    std::copy(std::begin(s.Cipher), std::end(s.Cipher), std::begin(c.ssh_cipherlist));
    c.proxy_method = s.ProxyMethod;
    c.compression = s.Compression;
    c.proxy_port = s.ProxyPort;
    // The caller names the proxy explicitly, so even this machine is reached through it.
    c.even_proxy_localhost = 1;
    c.proxy_dns = s.ProxyDNS;
    c.proxy_host = s.ProxyHost;
    c.proxy_username = s.ProxyUsername;
    c.proxy_password = s.ProxyPassword;
    c.proxy_telnet_command = s.ProxyTelnetCommand;
    c.lport_acceptall = s.LocalPortAcceptAll;
    c.rport_acceptall = s.RemotePortAcceptAll;
    c.portfwd.clear();
    // The list form: each entry ends with a zero byte, the list with a
    // second one (or with the field).
    const std::string_view forwardings(s.PortForwardings, sizeof s.PortForwardings);
    // "L8080\tlocalhost:80\0R9000\tx:22\0\0" yields two entries. When the field is full to its
    // last byte with no terminator, find gives npos, and min ends the last entry at the field's
    // end.
    for (std::size_t at = 0; at < forwardings.size() && forwardings[at] != '\0';) {
        const std::size_t end = std::min(forwardings.find('\0', at), forwardings.size());
        c.portfwd.emplace_back(forwardings.substr(at, end - at));
        at = end + 1;
    }
    c.localusername = s.LocalUserName;
    c.rfc_environ = s.RFCEnviron;
    c.passive_telnet = s.PassiveTelnet;
    c.logfilename = s.LogFileName;
    c.logtype = s.LogType;
    c.logxfovr = s.LogFileClash;

    // Every library session runs in batch mode, whatever the record says.
    console_batch_mode = true;
    LoadNetwork();
    // The network layer always offers event selection (poll).
    return true;
}

int CSSHSession::SetupTimeoutMs() const
{
    const int seconds = m_settings.ConnectTimeout;
    if (seconds <= 0) return kyt::kWaitForever;
    // 30 seconds give 30000; any value of at least INT_MAX / 1000 saturates to INT_MAX, so the
    // multiplication cannot overflow.
    return seconds >= INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

const char* CSSHSession::SelectNetEvents(int socket, bool enable)
{
    if (enable)
        m_net_events.Watch(socket);
    else
        m_net_events.Unwatch(socket);
    // Registration cannot fail here, so no error text is ever returned.
    return nullptr;
}

int CSSHSession::PumpNetwork(std::span<kyt::Event* const> events, int timeout_ms)
{
    return net_pump(m_net_events, events, timeout_ms);
}

int CSSHSession::GetLine(const char* prompt, char* buffer, int size, int hidden)
{
    // The count runs across one set-up and is reset by SetSettings: only the first prompt can be
    // answered from the record, prompts two to five go to OnPrompt, and later ones get 0.
    if (++m_prompt_count > kMaxPrompts) return 0;
    const std::string_view text = prompt ? prompt : "";
    // Only the first hidden prompt is answered from the record, so a repeated prompt after a
    // refused password reaches OnPrompt instead of the same stored password.
    if (m_prompt_count == 1 && hidden && buffer && size > 0) {
        // The exact texts are tried before the loose "password" match, so a passphrase prompt that
        // also says "password" still gets the passphrase.
        if (Contains(text, "'s password:")) {
            CopyAnswer(m_settings.Password, buffer, size);
            return 1;
        }
        if (Contains(text, "Passphrase for key")) {
            CopyAnswer(m_settings.Passphrase, buffer, size);
            return 1;
        }
        // Keyboard-interactive servers word their password prompt freely.
        if (ContainsNoCase(text, "password")) {
            CopyAnswer(m_settings.Password, buffer, size);
            return 1;
        }
    }
    return OnPrompt.Emit(prompt, buffer, size);
}

bool CSSHSession::VerifyHostKey(const char* host, int port, const char* keytype, const char* keystr,
                                const char* fingerprint)
{
    // Null texts become empty strings before the verdict and the listeners see them; fingerprint
    // is passed on as given.
    if (!host) host = "";
    if (!keytype) keytype = "";
    if (!keystr) keystr = "";
    const int verdict = host_key_verdict(host, port, keytype, keystr);
    // A listener answer other than abort or no decision accepts the key at once, without storing
    // it.
    const int answer = OnHostKey.Emit(verdict, keytype, keystr, fingerprint);
    if (answer == HOSTKEY_ABORT) {
        Fatal(kAbortedByUser);
        return false;
    }
    if (answer != HOSTKEY_NO_DECISION) return true;
    if (verdict == HOSTKEY_MATCH) return true;

    const int policy = m_settings.HostKeyPolicy;
    // Unknown key: accepted under ACCEPT_NEW or ACCEPT_ALL. Any verdict other than match or
    // unknown counts as changed and is accepted only under ACCEPT_ALL. STRICT refuses both.
    const bool accept = verdict == HOSTKEY_UNKNOWN
                            ? policy == HKPOLICY_ACCEPT_NEW || policy == HKPOLICY_ACCEPT_ALL
                            : policy == HKPOLICY_ACCEPT_ALL;
    if (accept) {
        // A key that cannot be stored is asked about again next time; the
        // connection itself is not affected.
        (void)host_key_store(host, port, keytype, keystr);
        return true;
    }
    // session_fatalf reaches Fatal, which may throw on the caller's thread; the return below is
    // only reached when it does not.
    if (verdict == HOSTKEY_UNKNOWN)
        session_fatalf(this, "Host key of %s is unknown; connection refused", host);
    else
        session_fatalf(this, "Host key of %s does not match the stored key; connection refused", host);
    return false;
}

void CSSHSession::LogEvent(const char* text)
{
    // The log file gets the line before the listeners do.
    if (m_log) log_event(m_log, text);
    OnEventLog.Emit(text);
}

void CSSHSession::Fatal(const char* text)
{
    {
        std::lock_guard lock(m_fatal_mutex);
        // Only the first fatal error is kept; later texts do not replace it, though each call
        // still closes and may throw.
        if (!m_pending) m_pending = new CSSHException(text, 0, this);
    }
    // CloseOnFatal runs outside the lock on every call, including repeated fatal errors.
    const bool may_throw = CloseOnFatal();
    // An error on a receive or transfer thread must not escape that thread:
    // it stays pending for the caller's next call.
    if (!may_throw || std::this_thread::get_id() != m_caller_thread.load()) return;
    CSSHException* pending;
    {
        std::lock_guard lock(m_fatal_mutex);
        pending = std::exchange(m_pending, nullptr);
    }
    // Another thread may have taken the pending error between the two locks; a fresh exception
    // with this text is thrown then. The catcher owns the pointer.
    throw pending ? pending : new CSSHException(text, 0, this);
}

void CSSHSession::ThrowPendingError()
{
    CSSHException* pending;
    {
        std::lock_guard lock(m_fatal_mutex);
        pending = std::exchange(m_pending, nullptr);
    }
    // Ownership passes to the catcher; after this HasPendingError is false.
    if (pending) throw pending;
}

bool CSSHSession::HasPendingError() const
{
    std::lock_guard lock(m_fatal_mutex);
    return m_pending != nullptr;
}

void CSSHSession::ConfirmWeakCipher(const char* cipher_name, int direction)
{
    // Any non-zero listener answer aborts the connection as a user abort.
    if (OnWeakCipher.Emit(cipher_name, direction) != 0) Fatal(kAbortedByUser);
}

int CSSHSession::AskAppendLog(FileName file_name)
{
    return OnAskAppend.Emit(file_name);
}

void CSSHSession::WarnOldKeyFile()
{
    OnOldKeyFile.Emit();
}

void CSSHSession::SetLogContext(LogContext* ctx)
{
    m_log = ctx;
}

int frontend_receive(CSSHSession* session, int is_stderr, const char* data, int length)
{
    return session ? session->OnReceive(is_stderr, data, length) : 0;
}

void frontend_log_event(CSSHSession* session, const char* text)
{
    if (session) session->LogEvent(text);
}

int frontend_get_line(CSSHSession* session, const char* prompt, char* buffer, int size, int hidden)
{
    return session ? session->GetLine(prompt, buffer, size, hidden) : 0;
}

const char* frontend_select_events(CSSHSession* session, int socket, bool enable)
{
    return session ? session->SelectNetEvents(socket, enable) : nullptr;
}

bool frontend_verify_host_key(CSSHSession* session, const char* host, int port, const char* keytype,
                              const char* keystr, const char* fingerprint)
{
    return session ? session->VerifyHostKey(host, port, keytype, keystr, fingerprint) : false;
}

void frontend_confirm_cipher(CSSHSession* session, const char* cipher_name, int direction)
{
    if (session) session->ConfirmWeakCipher(cipher_name, direction);
}

int frontend_ask_append(CSSHSession* session, FileName file_name)
{
    return session ? session->AskAppendLog(file_name) : 0;
}

void frontend_warn_old_key(CSSHSession* session)
{
    if (session) session->WarnOldKeyFile();
}

void session_fatalf(CSSHSession* session, const char* format, ...)
{
    if (!session) return;
    // vsnprintf cuts longer texts to the buffer and keeps them terminated.
    char text[kFatalTextSize];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    session->Fatal(text);
}

void session_logf(CSSHSession* session, const char* format, ...)
{
    if (!session || !session->GetLogContext()) return;
    const int type = session->GetSettings().LogType;
    // Other log types, and sessions without a log context, get nothing.
    if (type != LGTYP_ASCII && type != LGTYP_DEBUG) return;
    char text[kFatalTextSize];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // A formatting error logs nothing. The length comes from strnlen because n is the untruncated
    // length when the text was cut.
    if (n < 0) return;
    log_output(session->GetLogContext(), text, static_cast<int>(strnlen(text, sizeof text)), type);
}

} // namespace korvit
