// The session base class through which the front-end drives a connection,
// the backend interface of the protocols, the front-end shims through which
// the protocol code reaches its session, and the process-wide state shared
// by all sessions.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <thread>

#include "config.h"
#include "listener_list.h"
#include "network.h"
#include "socket_events.h"
#include "session_settings.h"
#include "ssh_exception.h"
#include "ssh_utils.h"

namespace korvit {

struct LogContext;
class CSSHSession;

// An entry of a backend's list of special commands; a null name ends it.
struct SpecialEntry
{
    const char* name;
    int code;
};

// The operations through which a session drives one protocol (raw, telnet,
// rlogin, SSH), one constant table per protocol.
struct BackendOps
{
    // Starts connecting; the backend's handle goes to *handle and the host
    // name it resolved to (allocated, released with free_nonnull) to
    // *realhost. Returns an error text, or null on success.
    const char* (*connect)(CSSHSession* session, void** handle, Config* cfg, const char* host, int port,
                           char** realhost, int nodelay);
    void (*release)(void* handle);
    void (*reconfigure)(void* handle, Config* cfg);
    // Returns the bytes still buffered.
    int (*send_bytes)(void* handle, const char* data, int length);
    int (*queued_bytes)(void* handle);
    void (*resize)(void* handle, int width, int height);
    void (*send_special)(void* handle, int code);
    const SpecialEntry* (*special_list)(void* handle);
    Socket* (*socket_of)(void* handle);
    // Negative while the exit status is unknown.
    int (*exit_status)(void* handle);
    // Non-zero once the connection can carry data.
    int (*ready)(void* handle);
    int (*line_option)(void* handle, int option);
    void (*attach_line_discipline)(void* handle, void* line_discipline);
    // Hands the log context over; the backend releases it in release.
    void (*attach_log)(void* handle, LogContext* ctx);
    void (*backlog_eased)(void* handle, int buffered);
    int default_port;
};

// Special codes this system sends through send_special.
enum : int { SPECIAL_BREAK = 1, SPECIAL_NOP = 6, SPECIAL_EOF = 12, SPECIAL_PING = 15 };

// Bits of the process-wide protocol flags.
enum : int { FLAG_VERBOSE = 1, FLAG_STDERR = 2, FLAG_INTERACTIVE = 4, FLAG_SYNCAGENT = 4096 };

// How the protocol code asks for a password or passphrase.
using LinePromptHook = int (*)(CSSHSession* session, const char* prompt, char* buffer, int size, int hidden);

// Process-wide state, written by every session's SetSettings: only one
// connection set-up may run at a time in a process.
extern std::atomic<int> protocol_flags;
extern std::atomic<int> default_protocol;
extern std::atomic<int> default_port;
extern std::atomic<bool> console_batch_mode; // the SSH engine never asks for a login name
extern std::atomic<LinePromptHook> line_prompt_hook;
extern std::atomic<int> session_count;
extern std::atomic<bool> network_loaded;
// Returns the process-wide state above to its start (for tests).
void session_globals_reset();

// Answers of the host-key listeners.
enum : int { HOSTKEY_NO_DECISION = 0, HOSTKEY_ABORT = 2 };
// Host-key policies of the settings record.
enum : int { HKPOLICY_STRICT = 0, HKPOLICY_ACCEPT_NEW = 1, HKPOLICY_ACCEPT_ALL = 2 };

// A session is the front end of its connection's sockets: they are watched
// by the session's own event source, which its loop waits on (net_pump).
// The first SetSettings of a process starts the network layer's socket
// table; the last session destroyed shuts it down.
class CSSHSession : public NetFrontend
{
public:
    CSSHSession();
    virtual ~CSSHSession();
    CSSHSession(const CSSHSession&) = delete;
    CSSHSession& operator=(const CSSHSession&) = delete;

    // Data received from the remote side.
    virtual int OnReceive(int is_stderr, const char* data, int length) = 0;
    // (Un)registers a socket for network events: an error text or null. The
    // base watches it in the session's event source.
    const char* SelectNetEvents(int socket, bool enable) override;
    // True when the connection may go on with this host key.
    virtual bool VerifyHostKey(const char* host, int port, const char* keytype, const char* keystr,
                               const char* fingerprint);
    virtual void LogEvent(const char* text);
    // The answer to a prompt of the protocol code: non-zero when buffer holds one.
    virtual int GetLine(const char* prompt, char* buffer, int size, int hidden);
    // Records the connection's first fatal error and, on the caller's thread
    // when CloseOnFatal allows, throws it as a CSSHException pointer.
    virtual void Fatal(const char* text);
    virtual void ConfirmWeakCipher(const char* cipher_name, int direction);
    // 0 do not log, 1 append, 2 overwrite.
    virtual int AskAppendLog(FileName file_name);
    virtual void WarnOldKeyFile();
    // Takes the caller's record; false (nothing changed) while connected or
    // with a backend.
    virtual bool SetSettings(SshSessionSettings settings);
    virtual void SetLogContext(LogContext* ctx);
    // Closes after a fatal error; true when the caller may throw.
    virtual bool CloseOnFatal() = 0;

    // Throws the pending fatal error, if any, on the calling thread: errors
    // raised on a receive or transfer thread reach the caller this way at its
    // next call.
    void ThrowPendingError();
    [[nodiscard]] bool HasPendingError() const;

    // One round of the session's network loop: waits up to timeout_ms for
    // the sockets or one of the events (its index is answered; -1 otherwise).
    int PumpNetwork(std::span<kyt::Event* const> events, int timeout_ms);
    kyt::SocketEventSource& NetEvents() { return m_net_events; }

    // The set-up time limit of the settings in milliseconds, or
    // kyt::kWaitForever when they set none.
    [[nodiscard]] int SetupTimeoutMs() const;

    const Config& GetConfig() const { return m_config; }
    const SshSessionSettings& GetSettings() const { return m_settings; }
    LogContext* GetLogContext() const { return m_log; }

    // Signals (listener lists of the caller).
    ListenerList<int(const char* prompt, char* buffer, int size)> OnPrompt;
    ListenerList<int(int verdict, const char* keytype, const char* keystr, const char* fingerprint)>
        OnHostKey;
    ListenerList<void(const char* text)> OnEventLog;
    ListenerList<int(const char* cipher_name, int direction)> OnWeakCipher;
    ListenerList<int(FileName file_name)> OnAskAppend;
    ListenerList<void()> OnOldKeyFile;

protected:
    Config m_config;               // what the backend reads
    SshSessionSettings m_settings; // the caller's last record
    bool m_connected = false;
    const BackendOps* m_backend = nullptr;
    void* m_backend_handle = nullptr;
    int m_prompt_count = 0;
    LogContext* m_log = nullptr;
    kyt::SocketEventSource m_net_events;

private:
    void LoadNetwork();
    void UnloadNetwork();

    mutable std::mutex m_fatal_mutex;
    CSSHException* m_pending = nullptr; // owned until thrown or destroyed
    std::atomic<std::thread::id> m_caller_thread;
};

// Front-end shims: the protocol code's way back to its session. Each does
// nothing (answering 0 or null) for a null session.
int frontend_receive(CSSHSession* session, int is_stderr, const char* data, int length);
void frontend_log_event(CSSHSession* session, const char* text);
int frontend_get_line(CSSHSession* session, const char* prompt, char* buffer, int size, int hidden);
const char* frontend_select_events(CSSHSession* session, int socket, bool enable);
bool frontend_verify_host_key(CSSHSession* session, const char* host, int port, const char* keytype,
                              const char* keystr, const char* fingerprint);
void frontend_confirm_cipher(CSSHSession* session, const char* cipher_name, int direction);
int frontend_ask_append(CSSHSession* session, FileName file_name);
void frontend_warn_old_key(CSSHSession* session);

// Formats at most 200 characters and calls the session's Fatal; nothing
// without a session.
void session_fatalf(CSSHSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats at most 200 characters into the session log as session output
// ("ASCII" and "raw" logs).
void session_logf(CSSHSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace korvit
