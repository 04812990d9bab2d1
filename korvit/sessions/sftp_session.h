// The file-transfer session: an SSH connection running the "sftp" subsystem
// (or, failing that, a server-side SFTP program), and the commands of a small
// SFTP client on top of it. Each command answers true or false and writes one
// "SFTP: " line to the session log. Transfers run on the caller's thread or
// on a transfer thread of their own; progress and completion are reported
// through listeners.
//
// There is no receive thread: whenever the engine needs bytes, the session
// pumps the connection's socket on the thread that asks. Every such wait ends
// when the session's abort event is set (Close during a transfer).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event.h"
#include "network.h"
#include "session.h"
#include "sftp_engine.h"

namespace korvit {

// What OnListing carries: the sorted entries of one listing.
struct SftpListing
{
    int count;
    const SftpName* const* entries;
};

// Shell text run as a plain command when the server cannot start the "sftp"
// subsystem: the usual places of the server program, the Debian one among
// them, then whatever the remote PATH finds.
inline constexpr const char* kSftpFallbackCommand = "test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server\n"
                                                    "test -x /usr/local/lib/sftp-server && exec "
                                                    "/usr/local/lib/sftp-server\n"
                                                    "test -x /usr/lib/openssh/sftp-server && exec "
                                                    "/usr/lib/openssh/sftp-server\n"
                                                    "exec sftp-server";

class CSSHSftp : public CSSHSession
{
public:
    CSSHSftp();
    ~CSSHSftp() override;

    // Connects, authenticates and starts the SFTP server, exchanges versions
    // and finds the remote working folder. False when the version exchange
    // fails; set-up failures throw a CSSHException pointer.
    bool Connect(SshSessionSettings settings);
    // Aborts a running transfer (waiting for it), ends the connection.
    bool Close();

    int OnReceive(int is_stderr, const char* data, int length) override;
    // Watches the socket like every session and remembers it as the one
    // the pump waits on.
    const char* SelectNetEvents(int socket, bool enable) override;
    bool CloseOnFatal() override;

    // Lists a remote folder (null: the current one) through OnListing and
    // OnListEntry, sorted by name. False, with nothing listed, when the
    // folder cannot be opened or read to its end (the log tells why).
    virtual bool Ls(const char* path);
    virtual bool Lcd(const char* path);
    // Copies the folder (at most size - 1 characters and a terminator) and
    // answers its full length (0 for Pwd when not connected).
    virtual int Lpwd(char* buffer, int size);
    virtual bool Cd(const char* path);
    virtual int Pwd(char* buffer, int size);
    // Run the stored transfer request on the calling thread.
    virtual bool GetNow();
    // Downloads remote_path to local_path (empty: the remote name in the
    // local folder); resume continues after the local file's bytes. A fresh
    // download is written under a temporary name in the local file's folder
    // and renamed over it only when complete, so a failed, stalled or
    // aborted transfer leaves the local file as it was (or absent). Such a
    // temporary file that a killed process left is removed by the next
    // download of the same target.
    virtual bool Get(const char* remote_path, const char* local_path, bool resume);
    virtual bool PutNow();
    // Uploads local_path to remote_path (empty: the local name in the remote
    // folder); resume continues after the remote file's bytes.
    virtual bool Put(const char* local_path, const char* remote_path, bool resume);
    virtual bool Mkdir(const char* path);
    virtual bool Rmdir(const char* path);
    virtual bool Rm(const char* path);
    virtual bool Mv(const char* source, const char* destination);
    // mode: octal digits, or clauses like "u+x,go-w" (who, operator, permissions).
    virtual bool Chmod(const char* path, const char* mode);
    virtual void ReportProgress(std::uint64_t total, std::uint64_t done);

    // The backend Connect drives: the SSH backend unless chosen otherwise
    // (tests use a local one).
    void UseBackend(const BackendOps* backend) { m_backend_choice = backend; }
    [[nodiscard]] bool IsBusy() const { return m_busy.load(); }
    // Set by a Close during a transfer until the transfer has ended on it.
    [[nodiscard]] bool AbortRequested() const { return m_abort.load(); }

    // 1 (default): Get and Put run the transfer before they answer; 0: on a
    // transfer thread, completion through OnTransferDone.
    unsigned char Synchronous = 1;
    // Seconds a request or transfer waits for the server's next byte before
    // it gives up with a fatal error (the connection ends); 0: no limit. A
    // stop (Close) ends the wait at once whatever this holds.
    int StallTimeout = 120;

    ListenerList<void(const SftpName* entry)> OnListEntry;
    ListenerList<void(const SftpListing* listing)> OnListing;
    ListenerList<void(std::uint64_t total, std::uint64_t done)> OnProgress;
    ListenerList<void(int success)> OnTransferDone;

private:
    // The engine over this session: sends through the backend, receives by
    // pumping the socket.
    class Engine final : public SftpEngine
    {
    public:
        explicit Engine(CSSHSftp& session) : m_session(session) {}
        // Requests are collected and handed to the connection together
        // (before a wait for an answer, or once kSendBatch bytes wait): the
        // channel then packs them into full data messages instead of one
        // message per request plus a short one for its tail.
        bool send(const char* data, int length) override;
        bool receive(char* buffer, int length) override;
        void flush() override;
        [[nodiscard]] std::string_view held() const override;

    private:
        CSSHSftp& m_session;
        std::vector<char> m_out;     // collected, not yet handed over
        std::vector<char> m_sending; // being handed over (the two take turns)
    };

    bool Pump(char* buffer, int length);
    // One round of the socket loop: false when the wait was aborted.
    bool PumpOnce(int timeout_ms);
    [[nodiscard]] bool Ready() const;
    std::string Absolute(const char* path);
    // One request on a remote path, logged as "SFTP: <verb> <path>: <done>"
    // or with the server's error text.
    bool PathCommand(const char* verb, const char* path, bool (SftpEngine::*request)(std::string_view),
                     const char* done);
    std::string LocalName(const std::string& name) const;
    bool StartTransfer(const char* first, const char* second, bool resume, bool download);
    bool RunTransfer(bool download);
    bool DownloadBody();
    bool UploadBody();
    bool EndTransfer(bool success);
    // Releases the backend after a fatal error once its code is off the stack.
    void FinishFatalClose();
    // Common entry of the remote commands: pending errors first.
    void Enter();
    template <class F> auto Guarded(F&& body) -> decltype(body());
    bool ChmodMasks(const char* mode, std::uint32_t& set_mask, std::uint32_t& clear_mask);

    const BackendOps* m_backend_choice = nullptr;
    std::unique_ptr<Engine> m_engine;
    std::string m_remote_cwd;     // empty until connected
    std::string m_remote_workdir; // empty until connected
    std::string m_local_dir;      // ends with "/"

    std::atomic<bool> m_abort{false};
    kyt::Event m_abort_event{kyt::Event::Mode::ManualReset};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_fatal{false};
    std::mutex m_idle_mutex;
    std::condition_variable m_idle;
    std::recursive_mutex m_close_mutex;
    std::thread m_thread;
    std::atomic<std::thread::id> m_transfer_thread{};

    std::string m_first_path, m_second_path;
    bool m_resume = false;

    // Receive buffer of the pump.
    char* m_fill = nullptr;
    int m_want = 0;
    std::vector<char> m_holding;
    std::size_t m_holding_pos = 0;
    std::atomic<int> m_pump_socket{-1};
};

} // namespace korvit
