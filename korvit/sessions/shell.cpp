/*
 * Runs a remote shell over a raw, telnet, rlogin or SSH backend and tells when each command has
 * finished by setting the shell's prompt to a marker and watching the output for it. Connect opens
 * the backend through CallBackend, starts ReceiveLoop on its own thread, waits for the backend to
 * report ready and then sets the prompt. SendLine writes a line and waits for the prompt-seen
 * event, which ReceiveLoop sets after OnReceive's matcher has found the marker. m_lock guards the
 * backend and connection state shared by the two threads. Fatal errors are handled in
 * CloseOnFatal: it stops the loop, defers the release until the current backend call has returned,
 * or closes at once.
 */
#include "shell.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include <sys/stat.h>

#include "logging.h"
#include "network.h"
#include "plain_backends.h"
#include "random.h"
#include "ssh.h"
#include "ssh1_layer.h"
#include "ssh2_layer.h"

namespace korvit {

namespace {

// The backend of each protocol number: raw, telnet, rlogin, SSH.
std::array<std::atomic<const BackendOps*>, PROT_SSH + 1> g_backends{&backend_raw, &backend_telnet, &backend_rlogin,
                                                                    &backend_ssh};

// The prompt-setting commands, each ending in the carriage return that
// enters it.
constexpr const char* kPromptCommands[] = {
    "prompt .:qor-prompt:.#\r",     // the Windows command interpreter
    "PS1=.:qor-prompt:.#\r",        // Bourne-like shells
    "set prompt=.:qor-prompt:.#\r", // C shells
};
// What each command puts right before the marker when the shell echoes it or
// names it in a complaint.
constexpr std::string_view kPromptSettingTexts[] = {"prompt ", "PS1=", "set prompt="};
// The order in which each shell kind tries the commands.
constexpr int kPromptOrder[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 1, 0}};

// Long enough for a marker that began in an earlier piece together with the
// longest prompt-setting text in front of it.
constexpr std::size_t kMatcherTail = 32;

// Connect turns off the TCP delay only when the settings ask for it and standard input is a
// character device.
bool StdinIsCharacterDevice()
{
    struct stat st
    {
    };
    return fstat(0, &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

const BackendOps* backend_for_protocol(int protocol)
{
    // Out-of-range numbers have no backend.
    if (protocol < 0 || protocol > PROT_SSH) return nullptr;
    return g_backends[static_cast<std::size_t>(protocol)].load();
}

const BackendOps* set_backend_for_protocol(int protocol, const BackendOps* backend)
{
    if (protocol < 0 || protocol > PROT_SSH) return nullptr;
    // Swaps atomically and answers the previous backend, so a caller can put it back later.
    // Out-of-range numbers store nothing.
    return g_backends[static_cast<std::size_t>(protocol)].exchange(backend);
}

// Searches the kept tail plus the new piece, so a marker split across two pieces is still found.
// Answers true when at least one occurrence counts as a prompt.
bool PromptMarkerMatcher::Feed(std::string_view piece, bool setting_phase)
{
    std::string text;
    text.reserve(m_tail.size() + piece.size());
    text.append(m_tail).append(piece);
    const std::size_t old = m_tail.size();
    const std::size_t n = SHELL_PROMPT_MARKER.size();

    bool found = false;
    for (std::size_t pos = text.find(SHELL_PROMPT_MARKER); pos != std::string::npos;
         pos = text.find(SHELL_PROMPT_MARKER, pos + 1)) {
        // With a 32-character tail, a marker of length 10 found at position 5 ends at 15 and was
        // already counted or rejected in the earlier call. One found at position 30 crosses into
        // the new piece, so it is judged now.
        if (pos + n <= old) continue; // complete in an earlier piece: judged then
        // While the prompt is being set, a marker right after "PS1=" or a similar setting text is
        // the shell echoing the command or complaining about it, not a prompt.
        if (setting_phase) {
            bool echoed = false;
            for (const std::string_view before : kPromptSettingTexts)
                if (pos >= before.size() && text.compare(pos - before.size(), before.size(), before) == 0)
                    echoed = true;
            if (echoed) continue;
        }
        found = true;
    }
    // Keeps only the last kMatcherTail characters: from 100 characters of text, substr(68) stays
    // for the next call.
    m_tail = text.size() > kMatcherTail ? text.substr(text.size() - kMatcherTail) : std::move(text);
    return found;
}

CSSHShell::CSSHShell() = default;

CSSHShell::~CSSHShell()
{
    // Reads the state under the lock. The close itself must run without holding m_lock, because
    // CloseSession takes it.
    bool busy;
    {
        std::lock_guard lock(m_lock);
        busy = m_connected || m_backend;
    }
    if (busy) {
        try {
            // forget_errors is true, so only an exception thrown on the way out reaches the catch,
            // where it is deleted.
            CloseSession(50000, nullptr, true);
        } catch (CSSHException* e) {
            e->Delete();
        }
    }
    // CloseSession returns without joining when no backend is left, so the thread may still need
    // stopping here.
    if (m_thread.joinable()) {
        m_stop_event.Set();
        m_thread.join();
    }
}

bool CSSHShell::IsConnected() const
{
    std::lock_guard lock(m_lock);
    return m_connected;
}

void CSSHShell::DropPendingError()
{
    // Throwing and catching is how a pending error is discarded.
    try {
        ThrowPendingError();
    } catch (CSSHException* e) {
        e->Delete();
    }
}

// Runs a backend operation under m_lock and records the nesting depth and the thread. This lets
// CloseOnFatal see that the backend is on this thread's stack. The outermost call runs any
// deferred close after unlocking, whether the operation returned or threw.
template <class F> auto CSSHShell::CallBackend(F&& operation)
{
    std::unique_lock lock(m_lock);
    const bool outer = m_backend_depth++ == 0;
    if (outer) m_backend_thread = std::this_thread::get_id();
    const auto leave = [&] {
        if (--m_backend_depth == 0) m_backend_thread = std::thread::id{};
        lock.unlock();
        if (outer) FinishDeferredClose();
    };
    try {
        auto result = operation();
        leave();
        return result;
    } catch (...) {
        leave();
        throw;
    }
}

void CSSHShell::FinishDeferredClose()
{
    // The exchange lets only one caller run the deferred close.
    if (m_close_deferred.exchange(false)) CloseSession(0, nullptr, false);
}

bool CSSHShell::Connect(SshSessionSettings settings, int timeout_ms)
{
    if (!SetSettings(settings)) return false;
    // An error left from an earlier connection is not this one's.
    DropPendingError();
    m_closing = false;
    m_close_deferred = false;

    // Telnet defaults to port 23 and rlogin to 513. An unknown protocol number becomes SSH on port
    // 22. Raw keeps the port as given.
    int protocol = m_config.protocol;
    int port = m_config.port;
    switch (protocol) {
    case PROT_RAW:
        break;
    case PROT_TELNET:
        if (port == 0) port = 23;
        break;
    case PROT_RLOGIN:
        if (port == 0) port = 513;
        break;
    default:
        protocol = PROT_SSH;
        if (port == 0) port = 22;
        break;
    }
    m_config.protocol = protocol;
    m_config.port = port;
    // A shell runs on a terminal, never as a subsystem.
    m_config.ssh_subsys = 0;
    m_config.ssh_subsys2 = 0;
    if (protocol == PROT_SSH) {
        ssh_set_default_ssh2_layer(ssh2_make_authconn_layer);
        ssh_set_default_ssh1_layer(ssh1_make_layer);
    }
    default_protocol = protocol;
    default_port = port;
    // The session is marked interactive only when no remote command is configured.
    protocol_flags = m_config.remote_cmd.empty() ? FLAG_STDERR | FLAG_INTERACTIVE : FLAG_STDERR;

    const int nodelay = m_config.tcp_nodelay && StdinIsCharacterDevice() ? 1 : 0;
    LogContext* log = log_create(this, m_config);
    SetLogContext(log);

    const BackendOps* ops = backend_for_protocol(protocol);
    std::string error;
    char* realhost = nullptr;
    if (!ops) {
        error = "Protocol not available";
    } else {
        // The connect runs inside CallBackend, so a fatal error raised during it defers the
        // release instead of freeing the backend under its own code.
        const char* text = CallBackend([&] {
            m_backend = ops;
            void* handle = nullptr;
            const char* answer =
                ops->connect(this, &handle, &m_config, m_config.host.c_str(), port, &realhost, nodelay);
            m_backend_handle = handle;
            return answer;
        });
        // The text may belong to the backend's socket: copy it before the release.
        if (text) error = text;
    }
    // Undoes the partial set-up in reverse order (backend, then log context) before raising the
    // fatal error.
    if (!error.empty()) {
        LogEvent(error.c_str());
        free_nonnull(realhost);
        {
            std::lock_guard lock(m_lock);
            if (m_backend && m_backend_handle) m_backend->release(m_backend_handle);
            m_backend = nullptr;
            m_backend_handle = nullptr;
        }
        SetLogContext(nullptr);
        log_release(log);
        session_fatalf(this, "SSHELL: Unable to open connection: %s", error.c_str());
        ThrowPendingError();
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        m_backend->attach_log(m_backend_handle, log);
    }
    free_nonnull(realhost);

    // State for the new connection is reset before the receive thread starts, because the thread
    // reads it at once.
    m_alive = true;
    m_matcher.Reset();
    m_setting_phase = true;
    m_prompt_flag = false;
    m_stop_event.Reset();
    // Cleared before the thread starts: it may report the connection at once.
    m_connected_event.Reset();
    m_thread_done.Reset();
    try {
        m_thread = std::thread([this] { ReceiveLoop(); });
    } catch (const std::system_error&) {
        session_fatalf(this, "SSHELL: Unable to start thread");
        ThrowPendingError();
        return false;
    }

    // The caller's limit, and the settings' set-up limit, whichever is shorter.
    const int setup_ms = SetupTimeoutMs();
    // Caller 30000 and set-up 10000 give 10000. Caller -1 takes the set-up limit. Set-up -1 leaves
    // the caller's limit.
    if (timeout_ms < 0 || (setup_ms >= 0 && setup_ms < timeout_ms)) timeout_ms = setup_ms;
    kyt::Event* waits[] = {&m_connected_event, &m_thread_done, &m_stop_event};
    const int which = kyt::WaitForAny(waits, timeout_ms);
    const char* failure = nullptr;
    if (which == kyt::kWaitTimedOut) {
        failure = "SSHELL: Connection timeout";
    } else if (which != 0) {
        failure = "Receive thread is down";
    } else if (!IsConnected()) {
        failure = "SSHELL: Unable to connect";
    } else if (!SetPrompt()) {
        failure = "SSHELL: Unable to change prompt";
    }
    if (failure) {
        session_fatalf(this, "%s", failure);
        ThrowPendingError();
        return false;
    }
    return true;
}

void CSSHShell::ReceiveLoop()
{
    // OnReceiveThread compares against this id, so close paths can tell they run inside the loop.
    m_thread_id = std::this_thread::get_id();
    bool reported = false;
    kyt::Event* stop[] = {&m_stop_event};
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            // The connection is reported only once, on the first round in which the backend says
            // it is ready.
            if (!reported && m_backend && m_backend->ready(m_backend_handle)) {
                reported = true;
                m_connected = true;
                m_connected_event.Set();
            }
        }
        const auto result =
            m_net_events.Wait(stop, kyt::kWaitForever, [](int fd) { return net_poll_interest(fd); });
        // Index 0 of the stop array: a close asked the loop to end.
        if (result.event == 0) break;
        {
            std::lock_guard lock(m_lock);
            for (const auto& ready : result.ready) {
                add_noise_event(static_cast<std::uint32_t>(ready.socket));
                add_noise_event(static_cast<std::uint16_t>(ready.revents));
                // A zero answer marks the connection dead, and the loop ends at its next check.
                if (net_poll_event(ready.socket, ready.revents) == 0) m_alive = false;
            }
        }
        // The prompt found during this round is announced after m_lock is released. A listener can
        // then call back into the session.
        if (m_prompt_flag.exchange(false)) {
            OnPromptSeen.Emit();
            m_prompt_seen_event.Set();
        }
        std::lock_guard lock(m_lock);
        if (!m_alive || !m_backend || !m_backend->socket_of(m_backend_handle)) break;
    }
    m_thread_done.Set();
}

int CSSHShell::OnReceive(int is_stderr, const char* data, int length)
{
    // Empty or negative lengths are ignored and answered 0.
    if (length <= 0) return 0;
    const int log_type = m_settings.LogType;
    if (m_log && (log_type == LGTYP_ASCII || log_type == LGTYP_DEBUG))
        log_output(m_log, data, length, log_type);
    OnData.Emit(is_stderr, data, length);
    // The first marker that is found ends the setting phase. After that, every marker counts as a
    // prompt.
    if (m_matcher.Feed(std::string_view(data, static_cast<std::size_t>(length)), m_setting_phase)) {
        m_setting_phase = false;
        m_prompt_flag = true;
    }
    std::lock_guard lock(m_lock);
    // Tells the backend these bytes have been consumed, so it can accept more.
    if (m_backend) m_backend->backlog_eased(m_backend_handle, length);
    return 0;
}

bool CSSHShell::SetPrompt()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_connected || !m_backend) return false;
    }
    // Each shell kind tries its own order of commands: the Bourne-like row tries PS1= first, then
    // set prompt=, then the Windows form. Success is the first command whose prompt comes back.
    const int kind = m_settings.ShellKind;
    if (kind < SHELL_KIND_WINDOWS || kind > SHELL_KIND_TCSH) {
        // An unknown kind ends the session before the exception is thrown.
        CloseSession(50000, nullptr, false);
        ThrowPendingError();
        throw new CSSHException("Unknown shell type", 0, this);
    }
    for (const int command : kPromptOrder[kind])
        if (SendLine(kPromptCommands[command], m_prompt_timeout_ms) == 0) return true;
    return false;
}

int CSSHShell::SendCommand(const char* text, int timeout_ms)
{
    // An error raised on the receive thread since the last call ends this one.
    if (HasPendingError()) {
        session_fatalf(this, "Receive thread is down");
        ThrowPendingError();
    }
    return SendLine(text, timeout_ms);
}

int CSSHShell::SendLine(const char* text, int timeout_ms)
{
    const std::string_view command = text ? text : "";
    // The shell ends after exit, so no prompt will come and nothing is waited for.
    const bool is_exit = command.find("exit\r") != std::string_view::npos;
    const bool sent = CallBackend([&] {
        if (!m_connected || !m_backend) return false;
        // Reset before sending, so a prompt seen earlier cannot answer this command.
        m_prompt_seen_event.Reset();
        add_noise_event(static_cast<std::uint32_t>(command.size()));
        if (!m_alive || !m_backend->socket_of(m_backend_handle)) return false;
        std::string line(command);
        // "ls" is sent as "ls\r", while "cd /\r" is sent unchanged.
        if (line.find('\r') == std::string::npos) line += '\r';
        if (!line.empty())
            (void)m_backend->send_bytes(m_backend_handle, line.data(), static_cast<int>(line.size()));
        else
            m_backend->send_special(m_backend_handle, SPECIAL_EOF);
        (void)m_backend->queued_bytes(m_backend_handle);
        return true;
    });
    if (!sent || is_exit) return 0;

    kyt::Event* waits[] = {&m_prompt_seen_event, &m_thread_done, &m_stop_event};
    const int which = kyt::WaitForAny(waits, timeout_ms);
    if (which == 0) return 0;
    if (which == kyt::kWaitTimedOut) return SHELL_TIMEOUT;
    // From here on, the receive thread ended or a stop was set.
    if (which != 1 && which != 2) return SHELL_WAIT_FAILED;
    // Closed on purpose (from another thread or a listener) and no error
    // came first: the command simply did not finish.
    if (m_closing && !HasPendingError()) return SHELL_STOPPED;
    session_fatalf(this, "Receive thread is down");
    ThrowPendingError();
    return SHELL_STOPPED;
}

bool CSSHShell::Interrupt(bool close)
{
    if (HasPendingError()) {
        session_fatalf(this, "Receive thread is down");
        ThrowPendingError();
    }
    {
        std::lock_guard lock(m_lock);
        if (!m_connected || !m_backend) return false;
    }
    (void)SendLine("\x03\r", 10000);
    return close ? Close(5000, nullptr) : true;
}

bool CSSHShell::Close(int timeout_ms, int* exit_code)
{
    return CloseSession(timeout_ms, exit_code, true);
}

bool CSSHShell::CloseOnFatal()
{
    // Answers false only on the receive thread, where the error waits for the caller's next call.
    if (OnReceiveThread()) {
        // The receive loop must not be waited for from inside itself: stop it,
        // and the caller's next call throws the error.
        StopReceiving();
        return false;
    }
    if (m_backend_thread.load() == std::this_thread::get_id()) {
        // Inside a backend operation: the backend is on this thread's stack,
        // so it is freed only once the error has left the operation.
        m_close_deferred = true;
        StopReceiving();
        return true;
    }
    CloseSession(0, nullptr, false);
    return true;
}

void CSSHShell::StopReceiving()
{
    // m_closing is set before the stop event, so a SendLine woken by the stop sees it and answers
    // SHELL_STOPPED.
    m_closing = true;
    m_stop_event.Set();
    std::lock_guard lock(m_lock);
    m_connected = false;
}

bool CSSHShell::CloseSession(int timeout_ms, int* exit_code, bool forget_errors)
{
    // The receive thread cannot join itself, so it only stops the loop.
    if (OnReceiveThread()) {
        StopReceiving();
        return false;
    }
    std::unique_lock close_lock(m_close_lock);
    const auto me = std::this_thread::get_id();
    if (m_close_thread.load() == me) {
        // A fatal error while this thread closes: the close goes on.
        StopReceiving();
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        if (!m_backend) {
            m_stop_event.Set();
            m_connected = false;
            if (forget_errors) DropPendingError();
            return false;
        }
    }
    // Marks this thread as the closer, so a fatal error raised during this close only stops the
    // loop.
    m_close_thread = me;
    m_closing = true;

    // Holds an error from sending exit. It is rethrown at the end, or deleted automatically when
    // forget_errors drops it.
    std::unique_ptr<CSSHException, void (*)(CSSHException*)> failure(nullptr,
                                                                     [](CSSHException* e) { e->Delete(); });
    bool send_exit;
    {
        std::lock_guard lock(m_lock);
        send_exit = m_connected && m_backend_handle && m_backend->socket_of(m_backend_handle);
    }
    // exit is sent only over a live socket. SendLine returns without waiting for it.
    if (send_exit) {
        try {
            (void)SendLine("exit\r", 0);
        } catch (CSSHException* e) {
            failure.reset(e);
        }
    }
    {
        std::lock_guard lock(m_lock);
        m_connected = false;
    }

    // First the shell gets the whole timeout to end on its own after exit, then the loop is
    // stopped and waited for again. With 50000, that is up to 50 seconds each.
    if (m_thread.joinable()) {
        if (!m_thread_done.Wait(timeout_ms)) {
            m_stop_event.Set();
            (void)m_thread_done.Wait(timeout_ms);
        }
        // The backend must outlive the loop; once stopped, the loop ends at
        // its next wait.
        m_stop_event.Set();
        m_thread.join();
    }
    m_thread_id = std::thread::id{};

    // The exit code is 1 unless the backend reports a status of zero or more.
    int code = 1;
    {
        std::lock_guard lock(m_lock);
        if (m_backend_handle) {
            const int status = m_backend->exit_status(m_backend_handle);
            if (status >= 0) code = status;
            // The backend releases the log context it was given.
            m_backend->release(m_backend_handle);
        } else {
            // Without a handle, no backend took the log context, so it is released here.
            log_release(m_log);
        }
        m_backend = nullptr;
        m_backend_handle = nullptr;
    }
    save_random_seed();
    SetLogContext(nullptr);
    m_close_thread = std::thread::id{};
    if (exit_code) *exit_code = code;

    // With forget_errors, both pending errors and the exit-send failure are dropped. Otherwise the
    // failure is rethrown after the close has finished.
    if (forget_errors) {
        DropPendingError();
    } else if (failure) {
        throw failure.release();
    }
    return true;
}

} // namespace korvit
