// The remote shell session: commands typed into an interactive shell on the
// far side of a connection, each one known to have finished when the shell's
// prompt, changed right after logging in to a fixed marker, comes back in the
// received text. The shell's output is never parsed otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "event.h"
#include "session.h"

namespace korvit {

// The prompt every shell session gives its remote shell.
inline constexpr std::string_view SHELL_PROMPT_MARKER = ".:qor-prompt:.#";

// Shell kinds of the settings record: which prompt-setting command is tried
// first.
enum : int { SHELL_KIND_WINDOWS = 0, SHELL_KIND_UNIX = 1, SHELL_KIND_TCSH = 2 };

// Answers of SendCommand besides 0 (the prompt came back).
inline constexpr int SHELL_TIMEOUT = 258;    // the time ran out
inline constexpr int SHELL_WAIT_FAILED = -1; // the wait itself failed
inline constexpr int SHELL_STOPPED = -2;     // the session was closed while the command ran
inline constexpr int SHELL_INFINITE = kyt::kWaitForever;

// The backend that a session uses for each protocol (PROT_RAW ... PROT_SSH);
// null where this library has none. The setter answers the previous one
// (tests put a loopback backend in place).
[[nodiscard]] const BackendOps* backend_for_protocol(int protocol);
const BackendOps* set_backend_for_protocol(int protocol, const BackendOps* backend);

// Finds the prompt marker in the received text, piece by piece: a marker
// split over pieces still counts. While the prompt is being set, a marker that
// directly follows one of the prompt-setting command texts is the shell's echo
// of that command, or its complaint that it does not know the command, and
// does not count: a shell of another kind then fails instead of being taken
// for one whose prompt changed.
class PromptMarkerMatcher
{
public:
    // True when the piece completes at least one marker that counts.
    bool Feed(std::string_view piece, bool setting_phase);
    void Reset() { m_tail.clear(); }

private:
    std::string m_tail; // the last characters received, for matches across pieces
};

class CSSHShell : public CSSHSession
{
public:
    CSSHShell();
    ~CSSHShell() override;

    // Connects, starts the receive thread, waits up to timeout_ms for the
    // connection and sets the prompt marker. False, without an exception,
    // only when the session refused the settings (it is busy); every other
    // failure is thrown as a CSSHException pointer, with the session closed.
    bool Connect(SshSessionSettings settings, int timeout_ms);
    // Sends one command line (a carriage return is added when the text has
    // none) and waits up to timeout_ms for the prompt: 0 when it came back,
    // SHELL_TIMEOUT, SHELL_STOPPED when the session was closed meanwhile from
    // another thread or a listener. A line containing "exit\r" answers 0 as
    // soon as it is sent. An error of the connection (also one raised on the
    // receive thread before this call) is thrown as a CSSHException pointer.
    virtual int SendCommand(const char* text, int timeout_ms);
    // Sends Ctrl-C and a carriage return; then, when close is set, closes.
    virtual bool Interrupt(bool close);
    // Ends the session: asks the shell to exit, waits up to timeout_ms for the
    // connection to end (then stops it), frees the backend. The remote exit
    // code (1 when unknown) goes to *exit_code when given. Called on the
    // receive thread (from a listener) it only stops the receive loop and
    // answers false. Never throws an error raised earlier on the receive
    // thread: closing forgets it.
    bool Close(int timeout_ms, int* exit_code = nullptr);
    // Sets the marker prompt with the command order of the shell kind.
    bool SetPrompt();

    int OnReceive(int is_stderr, const char* data, int length) override;
    bool CloseOnFatal() override;

    [[nodiscard]] bool IsConnected() const;

    // Called on the receive thread each time the prompt marker came back,
    // after the data that carried it.
    ListenerList<void()> OnPromptSeen;
    // Called on the receive thread with every received piece, in order.
    ListenerList<void(int is_stderr, const char* data, int length)> OnData;

protected:
    // How long each prompt-setting command is given to bring the marker back.
    int m_prompt_timeout_ms = 20000;

private:
    void ReceiveLoop();
    bool CloseSession(int timeout_ms, int* exit_code, bool forget_errors);
    void StopReceiving();
    int SendLine(const char* text, int timeout_ms);
    bool OnReceiveThread() const { return std::this_thread::get_id() == m_thread_id.load(); }
    // Runs one backend operation from a caller's thread under the
    // connection's lock. A fatal error inside it only stops the receive loop
    // (the backend is still on the stack); the session is closed once the
    // operation has been left, then the error goes on to the caller.
    template <class F> auto CallBackend(F&& operation);
    void FinishDeferredClose();
    void DropPendingError();

    // One lock serialises every call into the backend and its sockets, from
    // the caller's threads and from the receive thread.
    mutable std::recursive_mutex m_lock;
    std::recursive_mutex m_close_lock; // one Close at a time

    kyt::Event m_prompt_seen_event{kyt::Event::Mode::ManualReset};
    kyt::Event m_connected_event{kyt::Event::Mode::ManualReset};
    kyt::Event m_stop_event{kyt::Event::Mode::ManualReset};
    kyt::Event m_thread_done{kyt::Event::Mode::ManualReset}; // the receive thread ended

    std::thread m_thread;
    std::atomic<std::thread::id> m_thread_id{};
    std::atomic<bool> m_alive{false};
    std::atomic<bool> m_prompt_flag{false};  // set by OnReceive, handed on by the loop
    std::atomic<bool> m_setting_phase{true}; // until the marker is first seen
    std::atomic<bool> m_closing{false};      // Close was asked: waits end as stopped
    PromptMarkerMatcher m_matcher;

    std::atomic<std::thread::id> m_backend_thread{}; // a caller inside a backend operation
    int m_backend_depth = 0;                         // under m_lock
    std::atomic<bool> m_close_deferred{false};
    std::atomic<std::thread::id> m_close_thread{}; // the thread inside CloseSession
};

} // namespace korvit
