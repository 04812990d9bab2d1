#include "sftp_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging.h"
#include "random.h"
#include "ssh.h"
#include "ssh1_layer.h"
#include "ssh2_layer.h"

namespace korvit {

namespace {

constexpr const char* kNotConnected = "SFTP: Not connected to a host\n";
// Transfer request fields hold at most this many characters; a longer path
// is refused, since a cut path names another file.
constexpr std::size_t kMaxRequestPath = 259;
// Progress reports are throttled to one a second.
constexpr auto kProgressInterval = std::chrono::milliseconds(1000);
// Requests collected before they are handed to the connection anyway.
constexpr std::size_t kSendBatch = 256 * 1024;
// How long Close waits for the server to end the connection after our end
// of file: the server answers at once; this only bounds a silent peer.
constexpr int kCloseWaitMs = 5000;

struct FileCloser
{
    void operator()(std::FILE* f) const
    {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string AfterLastSlash(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool NameLess(const SftpName* a, const SftpName* b)
{
    // Bytes compared as unsigned values; a shorter prefix sorts first.
    return std::lexicographical_compare(
        a->filename.begin(), a->filename.end(), b->filename.begin(), b->filename.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

constexpr std::string_view kPartTag = ".korvit-";

// Whether `rest` (what follows ".<name>.korvit-") reads "<pid>-<serial>",
// both decimal; the pid is stored in `pid`.
bool PartSuffix(std::string_view rest, long& pid)
{
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 10) return false;
    const auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return false;
    pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    return pid > 0;
}

// Removes the temporary files that earlier downloads of the target left in
// `folder` when their process was killed: names of our own pattern for this
// target (`prefix` is ".<name>.korvit-"). A live download's file is never
// touched: its process exists and holds a lock on it. Only when the named
// process is gone (a pid on this host) and no process holds the file's lock
// (which its writer takes for the transfer's whole life, on any host sharing
// the folder) is the file stale.
void RemoveStaleParts(const std::string& folder, const std::string& prefix)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        long pid = 0;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix ||
            !PartSuffix(name.substr(prefix.size()), pid))
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue; // a live process
        const std::string path = folder + std::string(name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened{}, named{};
        // Locked means written right now; and the name must still be the
        // file that was checked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            (void)::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// Where a download lands until it is complete: a new file beside the target
// (same folder, so the rename that puts it in place is atomic), removed
// again unless committed. The target keeps its earlier content and mode
// until then; a failed or stalled transfer never leaves a partial file under
// its name. The file is locked while it is written, so that a later
// download of the target can tell it from one left by a killed process, and
// remove the latter.
class DownloadPart
{
public:
    DownloadPart() = default;
    DownloadPart(const DownloadPart&) = delete;
    DownloadPart& operator=(const DownloadPart&) = delete;
    ~DownloadPart()
    {
        if (!m_temp.empty()) ::unlink(m_temp.c_str());
    }

    // Creates the temporary file for target; null (errno set) when the
    // target is a folder or nothing can be created beside it.
    std::FILE* Open(const std::string& target)
    {
        struct stat st{};
        const bool exists = ::stat(target.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        static std::atomic<unsigned> serial{0};
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        // Cut, so that the temporary's name stays within the file system's
        // name limit whatever the target's.
        const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
        const std::string prefix = "." + name + std::string(kPartTag);
        RemoveStaleParts(folder, prefix);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string temp =
                folder + prefix + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return nullptr;
            }
            m_temp = temp;
            // Held until the file is closed: the mark of a live download.
            // (Where the file system has no locks, a left file stays.)
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            // A replaced file keeps its permissions (an executable stays one).
            if (exists && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
            std::FILE* f = ::fdopen(fd, "wb");
            if (!f) ::close(fd);
            return f;
        }
        errno = EEXIST;
        return nullptr;
    }

    // Puts the complete file in place of the target; false (the temporary
    // removed) when the rename fails.
    bool Commit(const std::string& target)
    {
        const bool ok = ::rename(m_temp.c_str(), target.c_str()) == 0;
        if (ok) m_temp.clear();
        return ok;
    }

private:
    std::string m_temp;
};

std::size_t CopyOut(const std::string& text, char* buffer, int size)
{
    if (buffer && size > 0) {
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

} // namespace

// ------------------------------------------------------------ the engine

bool CSSHSftp::Engine::send(const char* data, int length)
{
    CSSHSftp& s = m_session;
    if (!s.m_backend || !s.m_backend_handle || s.m_fatal) return false;
    if (length > 0) m_out.insert(m_out.end(), data, data + length);
    if (m_out.size() >= kSendBatch) flush();
    return true;
}

void CSSHSftp::Engine::flush()
{
    CSSHSftp& s = m_session;
    if (m_out.empty()) return;
    // Taken out first: a send that fails with an exception leaves nothing
    // behind to go out again on a later flush.
    m_sending.swap(m_out);
    m_out.clear();
    if (s.m_backend && s.m_backend_handle && !s.m_fatal)
        (void)s.m_backend->send_bytes(s.m_backend_handle, m_sending.data(), static_cast<int>(m_sending.size()));
    m_sending.clear();
}

bool CSSHSftp::Engine::receive(char* buffer, int length)
{
    flush();
    return m_session.Pump(buffer, length);
}

std::string_view CSSHSftp::Engine::held() const
{
    const CSSHSftp& s = m_session;
    return {s.m_holding.data() + s.m_holding_pos, s.m_holding.size() - s.m_holding_pos};
}

// ---------------------------------------------------- construction, pump

CSSHSftp::CSSHSftp()
{
    char* cwd = ::getcwd(nullptr, 0);
    m_local_dir = cwd ? cwd : "/";
    std::free(cwd);
    if (m_local_dir.back() != '/') m_local_dir += '/';
}

CSSHSftp::~CSSHSftp()
{
    try {
        if (m_connected || m_backend || m_busy) Close();
    } catch (CSSHException* e) {
        e->Delete(); // a destructor cannot report it
    }
    if (m_thread.joinable()) m_thread.join();
}

const char* CSSHSftp::SelectNetEvents(int socket, bool enable)
{
    if (enable) {
        m_pump_socket = socket;
    } else {
        int expected = socket;
        m_pump_socket.compare_exchange_strong(expected, -1);
    }
    return CSSHSession::SelectNetEvents(socket, enable);
}

bool CSSHSftp::PumpOnce(int timeout_ms)
{
    kyt::Event* events[] = {&m_abort_event};
    return PumpNetwork(events, timeout_ms) != 0;
}

bool CSSHSftp::Pump(char* buffer, int length)
{
    const std::size_t held = m_holding.size() - m_holding_pos;
    const std::size_t take = std::min(held, static_cast<std::size_t>(length));
    if (take > 0) std::memcpy(buffer, m_holding.data() + m_holding_pos, take);
    m_holding_pos += take;
    if (m_holding_pos == m_holding.size()) {
        m_holding.clear();
        m_holding_pos = 0;
    }
    m_fill = buffer + take;
    m_want = length - static_cast<int>(take);
    // A server that stops sending (stopped, or its host gone without a reset)
    // would hold the request for ever: each byte that arrives grants the
    // stall time afresh, and none within it is a fatal error.
    using Clock = std::chrono::steady_clock;
    const int stall_ms = StallTimeout > 0 ? StallTimeout * 1000 : 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(stall_ms);
    while (m_want > 0) {
        const int before = m_want;
        int wait_ms = kyt::kWaitForever;
        if (stall_ms > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait_ms = static_cast<int>(std::max<long long>(left, 0));
        }
        if (m_pump_socket < 0 || m_fatal || !PumpOnce(wait_ms)) {
            m_fill = nullptr;
            m_want = 0;
            return false;
        }
        if (m_want < before) {
            deadline = Clock::now() + std::chrono::milliseconds(stall_ms);
        } else if (stall_ms > 0 && Clock::now() >= deadline) {
            m_fill = nullptr;
            m_want = 0;
            const std::string text =
                "SFTP: the server sent nothing for " + std::to_string(StallTimeout) + " s; the transfer gave up";
            session_logf(this, "%s\n", text.c_str());
            Fatal(text.c_str());
            return false;
        }
    }
    m_fill = nullptr;
    return true;
}

int CSSHSftp::OnReceive(int is_stderr, const char* data, int length)
{
    if (length <= 0) return 0;
    if (is_stderr) {
        std::fwrite(data, 1, static_cast<std::size_t>(length), stderr);
        return 0;
    }
    const int n = std::min(length, m_want);
    if (n > 0) {
        std::memcpy(m_fill, data, static_cast<std::size_t>(n));
        m_fill += n;
        m_want -= n;
    }
    if (length > n) m_holding.insert(m_holding.end(), data + n, data + length);
    return 0;
}

bool CSSHSftp::CloseOnFatal()
{
    // The backend's code is still on the stack here: it is released once
    // control is back in this session (FinishFatalClose). Waits end now.
    m_fatal = true;
    m_abort_event.Set();
    return true;
}

void CSSHSftp::FinishFatalClose()
{
    if (!m_fatal) return;
    std::lock_guard lock(m_close_mutex);
    if (!m_fatal) return;
    if (m_backend) {
        m_connected = false;
        if (m_engine) m_engine->Reset();
        m_backend->release(m_backend_handle);
        m_backend = nullptr;
        m_backend_handle = nullptr;
        m_remote_cwd.clear();
        m_remote_workdir.clear();
        SetLogContext(nullptr);
    }
    m_fatal = false;
    m_abort_event.Reset();
}

void CSSHSftp::Enter()
{
    if (std::this_thread::get_id() != m_transfer_thread.load()) FinishFatalClose();
    ThrowPendingError();
}

template <class F> auto CSSHSftp::Guarded(F&& body) -> decltype(body())
{
    Enter();
    try {
        return body();
    } catch (CSSHException*) {
        FinishFatalClose();
        throw;
    }
}

bool CSSHSftp::Ready() const
{
    if (!m_connected || !m_backend || !m_engine) {
        session_logf(const_cast<CSSHSftp*>(this), "%s", kNotConnected);
        return false;
    }
    // One transfer thread at a time uses the connection; other commands wait
    // for it to end instead of interleaving their packets with it.
    if (m_busy && std::this_thread::get_id() != m_transfer_thread.load()) {
        session_logf(const_cast<CSSHSftp*>(this), "SFTP: a transfer is running\n");
        return false;
    }
    return true;
}

std::string CSSHSftp::Absolute(const char* path)
{
    return m_engine->Canonify(m_remote_cwd, path ? path : "");
}

std::string CSSHSftp::LocalName(const std::string& name) const
{
    // Local paths are POSIX: "/" starts an absolute path, anything else is
    // taken from the local folder; a backslash is an ordinary character.
    if (!name.empty() && name[0] == '/') return name;
    return m_local_dir + name;
}

// ------------------------------------------------------ connect and close

bool CSSHSftp::Connect(SshSessionSettings settings)
{
    return Guarded([&]() -> bool {
        if (!SetSettings(settings)) return false;
        Config& c = m_config;
        c.protocol = PROT_SSH;
        if (c.port == 0) c.port = 22;
        default_protocol = PROT_SSH;
        default_port = c.port;
        protocol_flags = FLAG_STDERR | FLAG_INTERACTIVE | FLAG_SYNCAGENT;
        c.sshprot = 2;
        c.x11_forward = 0;
        c.agentfwd = 0;
        c.portfwd.clear();
        c.remote_cmd = "sftp";
        c.ssh_subsys = 1;
        c.nopty = 1;
        c.remote_cmd2 = kSftpFallbackCommand;
        c.ssh_subsys2 = 0;

        if (!m_backend_choice) m_backend_choice = &backend_ssh;
        if (m_backend_choice == &backend_ssh) {
            ssh_set_default_ssh2_layer(ssh2_make_authconn_layer);
            ssh_set_default_ssh1_layer(ssh1_make_layer);
        }
        LogContext* ctx = log_create(this, m_config);
        SetLogContext(ctx);
        m_backend = m_backend_choice;
        m_holding.clear();
        m_holding_pos = 0;
        m_abort = false;
        m_abort_event.Reset();
        char* realhost = nullptr;
        // No-delay on: the transfers keep only four 4 KiB requests in flight
        // and the server answers each one in a small packet, so with Nagle's
        // algorithm on either side every small segment waits for the peer's
        // delayed ACK (RFC 1122 4.2.3.2, ~40 ms on Linux): a bulk copy falls
        // to a few hundred KB/s.
        const char* error =
            m_backend->connect(this, &m_backend_handle, &m_config, c.host.c_str(), c.port, &realhost, 1);
        free_nonnull(realhost);
        if (error) {
            LogEvent(error);
            if (m_backend_handle) m_backend->release(m_backend_handle);
            m_backend = nullptr;
            m_backend_handle = nullptr;
            SetLogContext(nullptr);
            log_release(ctx);
            session_fatalf(this, "SFTP: ssh_init: %s", error);
            return false;
        }
        if (m_backend->attach_log) m_backend->attach_log(m_backend_handle, ctx);

        m_engine = std::make_unique<Engine>(*this);
        // The set-up is bounded: a server that never answers (or answers
        // with something that never becomes SSH) fails within the limit.
        const int limit_ms = SetupTimeoutMs();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limit_ms, 0));
        while (!m_backend->ready(m_backend_handle)) {
            if (m_pump_socket < 0) {
                // Closed without an error of its own (that one would have
                // been thrown already): say so rather than leave the cause out.
                session_fatalf(this, "SFTP: ssh_init: error during SSH connection setup: %s",
                               "the server closed the connection");
                return false;
            }
            int wait_ms = kyt::kWaitForever;
            if (limit_ms != kyt::kWaitForever) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) {
                    session_fatalf(this, "SFTP: ssh_init: connection set-up took longer than %d s",
                                   m_settings.ConnectTimeout);
                    return false;
                }
                wait_ms = static_cast<int>(left);
            }
            if (!PumpOnce(wait_ms)) {
                session_fatalf(this, "SFTP: ssh_init: error during SSH connection setup");
                return false;
            }
        }
        if (!m_engine->Init()) {
            LogEvent(m_engine->GetErrorText());
            m_connected = true; // so that Close ends the connection properly
            Close();
            return false;
        }
        const auto workdir = m_engine->Realpath(".");
        m_remote_workdir = workdir.value_or(".");
        if (workdir) session_logf(this, "SFTP: Remote working directory is %s\n", m_remote_workdir.c_str());
        m_remote_cwd = m_remote_workdir;
        m_connected = true;
        return true;
    });
}

bool CSSHSftp::Close()
{
    const bool on_transfer_thread = std::this_thread::get_id() == m_transfer_thread.load();
    if (m_busy && !on_transfer_thread) {
        // Every wait of the transfer ends on the abort event.
        m_abort = true;
        m_abort_event.Set();
        std::unique_lock lock(m_idle_mutex);
        m_idle.wait(lock, [&] { return !m_busy.load(); });
    }
    if (!on_transfer_thread && m_thread.joinable()) m_thread.join();

    std::lock_guard lock(m_close_mutex);
    if (!m_backend) {
        session_logf(this, "%s", kNotConnected);
        m_connected = false;
        return false;
    }
    if (!on_transfer_thread) {
        m_abort = false;
        m_abort_event.Reset();
    }
    if (m_connected) {
        m_connected = false;
        if (m_pump_socket >= 0 && !m_fatal && m_backend->send_special) {
            // End of file on the channel; the server answers by ending the
            // connection (or with one more byte).
            if (m_engine) m_engine->flush();
            m_backend->send_special(m_backend_handle, SPECIAL_EOF);
            const std::size_t held = m_holding.size();
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
            while (m_pump_socket >= 0 && m_holding.size() == held && !m_fatal) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0 || !PumpOnce(static_cast<int>(left))) break;
            }
        }
        if (m_engine) m_engine->Reset();
    }
    m_backend->release(m_backend_handle);
    m_backend = nullptr;
    m_backend_handle = nullptr;
    m_remote_cwd.clear();
    m_remote_workdir.clear();
    m_holding.clear();
    m_holding_pos = 0;
    save_random_seed();
    SetLogContext(nullptr);
    return true;
}

// ----------------------------------------------------- folder commands

int CSSHSftp::Pwd(char* buffer, int size)
{
    return Guarded([&]() -> int {
        if (!Ready()) return 0;
        session_logf(this, "SFTP: Remote directory is %s\n", m_remote_cwd.c_str());
        return static_cast<int>(CopyOut(m_remote_cwd, buffer, size));
    });
}

bool CSSHSftp::Cd(const char* path)
{
    return Guarded([&]() -> bool {
        if (!Ready()) return false;
        const std::string dir = Absolute(path);
        const auto handle = m_engine->Opendir(dir);
        if (!handle) {
            session_logf(this, "SFTP: Directory %s: %s\n", dir.c_str(), m_engine->GetErrorText());
            return false;
        }
        (void)m_engine->Close(*handle);
        m_remote_cwd = dir;
        session_logf(this, "SFTP: Remote directory is now %s\n", m_remote_cwd.c_str());
        return true;
    });
}

bool CSSHSftp::Ls(const char* path)
{
    return Guarded([&]() -> bool {
        if (!Ready()) return false;
        const char* given = path ? path : ".";
        const std::string dir = Absolute(given);
        session_logf(this, "SFTP: Listing directory %s\n", dir.c_str());
        const auto handle = m_engine->Opendir(dir);
        if (!handle) {
            session_logf(this, "SFTP: Unable to open %s: %s\n", given, m_engine->GetErrorText());
            return false;
        }
        std::vector<SftpName> entries;
        bool complete = true;
        for (;;) {
            auto names = m_engine->Readdir(*handle);
            if (!names) {
                if (m_engine->GetErrorStatus() != SSH_FX_EOF) {
                    session_logf(this, "SFTP: Reading directory %s: %s\n", given, m_engine->GetErrorText());
                    complete = false;
                }
                break;
            }
            if (names->empty()) break;
            entries.insert(entries.end(), std::make_move_iterator(names->begin()),
                           std::make_move_iterator(names->end()));
        }
        (void)m_engine->Close(*handle);
        // Part of a folder is no listing of it: a caller could not tell a
        // missing file from one the read did not reach.
        if (!complete) return false;

        std::vector<const SftpName*> sorted;
        sorted.reserve(entries.size());
        for (const auto& e : entries) sorted.push_back(&e);
        std::sort(sorted.begin(), sorted.end(), NameLess);
        const SftpListing listing{static_cast<int>(sorted.size()), sorted.data()};
        OnListing.Emit(&listing);
        for (const SftpName* e : sorted) {
            session_logf(this, "SFTP: %s\n", e->longname.c_str());
            OnListEntry.Emit(e);
        }
        return true;
    });
}

bool CSSHSftp::Lcd(const char* path)
{
    return Guarded([&]() -> bool {
        std::string wanted = path ? path : "";
        if (wanted.empty() || wanted[0] != '/') wanted = m_local_dir + wanted;
        char* full = ::realpath(wanted.c_str(), nullptr);
        struct stat st{};
        int error = errno;
        if (full && ::stat(full, &st) == 0 && S_ISDIR(st.st_mode)) {
            m_local_dir = full;
            std::free(full);
            if (m_local_dir.back() != '/') m_local_dir += '/';
            session_logf(this, "SFTP: New local directory is %s\n", m_local_dir.c_str());
            return true;
        }
        if (full) error = ENOTDIR;
        std::free(full);
        session_logf(this, "SFTP: lcd: unable to change directory: %s\n", std::strerror(error));
        return false;
    });
}

int CSSHSftp::Lpwd(char* buffer, int size)
{
    return Guarded([&]() -> int {
        session_logf(this, "SFTP: Current local directory is %s\n", m_local_dir.c_str());
        return static_cast<int>(CopyOut(m_local_dir, buffer, size));
    });
}

bool CSSHSftp::PathCommand(const char* verb, const char* path, bool (SftpEngine::*request)(std::string_view),
                           const char* done)
{
    return Guarded([&]() -> bool {
        if (!Ready()) return false;
        const std::string target = Absolute(path);
        if (!((*m_engine).*request)(target)) {
            session_logf(this, "SFTP: %s %s: %s\n", verb, target.c_str(), m_engine->GetErrorText());
            return false;
        }
        session_logf(this, "SFTP: %s %s: %s\n", verb, target.c_str(), done);
        return true;
    });
}

bool CSSHSftp::Mkdir(const char* path)
{
    return PathCommand("mkdir", path, &SftpEngine::Mkdir, "directory created");
}

bool CSSHSftp::Rmdir(const char* path)
{
    return PathCommand("rmdir", path, &SftpEngine::Rmdir, "directory removed");
}

bool CSSHSftp::Rm(const char* path)
{
    return PathCommand("rm", path, &SftpEngine::Remove, "file removed");
}

bool CSSHSftp::Mv(const char* source, const char* destination)
{
    return Guarded([&]() -> bool {
        if (!Ready()) return false;
        const std::string from = Absolute(source);
        std::string to = Absolute(destination);
        if (m_engine->Rename(from, to)) {
            session_logf(this, "SFTP: %s -> %s\n", from.c_str(), to.c_str());
            return true;
        }
        std::string error = m_engine->GetErrorText();
        SftpAttrs attrs;
        if (m_engine->Stat(to, attrs) && (attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS) &&
            (attrs.permissions & 0040000)) {
            session_logf(this, "SFTP: (destination %s is a directory)\n", to.c_str());
            to = Absolute((to + "/" + AfterLastSlash(from)).c_str());
            if (m_engine->Rename(from, to)) {
                session_logf(this, "SFTP: %s -> %s\n", from.c_str(), to.c_str());
                return true;
            }
            error = m_engine->GetErrorText();
        }
        session_logf(this, "SFTP: mv %s %s: %s\n", from.c_str(), to.c_str(), error.c_str());
        return false;
    });
}

bool CSSHSftp::ChmodMasks(const char* mode, std::uint32_t& set_mask, std::uint32_t& clear_mask)
{
    set_mask = 0;
    clear_mask = 0;
    if (*mode >= '0' && *mode <= '9') {
        std::uint32_t value = 0;
        for (const char* p = mode; *p; ++p) {
            if (*p < '0' || *p > '7') {
                session_logf(this, "SFTP: chmod: numeric file modes should contain digits 0-7 only\n");
                return false;
            }
            value = ((value << 3) | static_cast<std::uint32_t>(*p - '0')) & 07777777;
        }
        set_mask = value & 07777;
        clear_mask = 07777;
        return true;
    }
    constexpr std::uint32_t kUser = 04700, kGroup = 02070, kOther = 0007, kAll = 06777;
    const char* p = mode;
    for (;;) {
        const char* clause = p;
        const int clause_len = static_cast<int>(std::strcspn(clause, ","));
        std::uint32_t subset = 0;
        for (; *p && std::strchr("ugoa", *p); ++p)
            subset |= *p == 'u' ? kUser : *p == 'g' ? kGroup : *p == 'o' ? kOther : kAll;
        if (!*p || *p == ',') {
            session_logf(this, "SFTP: chmod: file mode '%.*s' is incomplete\n", clause_len, clause);
            return false;
        }
        if (!std::strchr("+-=", *p)) {
            session_logf(this, "SFTP: chmod: file mode '%.*s' contains unrecognised user/group/other specifier '%c'\n",
                         clause_len, clause, *p);
            return false;
        }
        const char op = *p++;
        if (!*p || *p == ',') {
            session_logf(this, "SFTP: chmod: file mode '%.*s' is incomplete\n", clause_len, clause);
            return false;
        }
        std::uint32_t perms = 0;
        bool setid = false;
        for (; *p && *p != ','; ++p) {
            switch (*p) {
            case 'r': perms |= 0444; break;
            case 'w': perms |= 0222; break;
            case 'x': perms |= 0111; break;
            case 't':
                perms |= 01000;
                subset |= 01000;
                break;
            case 's':
                perms |= 06000;
                setid = true;
                break;
            default:
                session_logf(this, "SFTP: chmod: file mode '%.*s' contains unrecognised permission specifier '%c'\n",
                             clause_len, clause, *p);
                return false;
            }
        }
        const std::uint32_t who = subset & ~01000u;
        if (setid && who != kUser && who != kGroup) {
            session_logf(this, "SFTP: chmod: file mode '%.*s': set[ug]id bit should be used with exactly one of u or g only\n",
                         clause_len, clause);
            return false;
        }
        if (who == 0 && (perms & ~01000u) != 0) {
            session_logf(this,
                         "SFTP: chmod: file mode '%.*s' contains no user/group/other specifier and permissions "
                         "other than 't' \n",
                         clause_len, clause);
            return false;
        }
        perms &= subset;
        switch (op) {
        case '+':
            clear_mask |= perms;
            set_mask |= perms;
            break;
        case '-':
            clear_mask |= perms;
            set_mask &= ~perms;
            break;
        default: // '='
            clear_mask |= subset;
            set_mask = (set_mask & ~subset) | perms;
            break;
        }
        if (*p != ',') return true;
        ++p;
    }
}

bool CSSHSftp::Chmod(const char* path, const char* mode)
{
    return Guarded([&]() -> bool {
        if (!Ready()) return false;
        std::uint32_t set_mask = 0, clear_mask = 0;
        if (!ChmodMasks(mode ? mode : "", set_mask, clear_mask)) return false;
        const std::string file = Absolute(path);
        SftpAttrs attrs;
        if (!m_engine->Stat(file, attrs)) {
            session_logf(this, "SFTP: get attrs for %s: %s\n", file.c_str(), m_engine->GetErrorText());
            return false;
        }
        if (!(attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS)) {
            session_logf(this, "SFTP: get attrs for %s: %s\n", file.c_str(), "file permissions not provided");
            return false;
        }
        const std::uint32_t old_perms = attrs.permissions;
        SftpAttrs change;
        change.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
        change.permissions = (old_perms & ~clear_mask) | set_mask;
        if (!m_engine->Setstat(file, change)) {
            session_logf(this, "SFTP: set attrs for %s: %s\n", file.c_str(), m_engine->GetErrorText());
            return false;
        }
        session_logf(this, "SFTP: %s: %04o -> %04o\n", file.c_str(), old_perms & 07777,
                     change.permissions & 07777);
        return true;
    });
}

void CSSHSftp::ReportProgress(std::uint64_t total, std::uint64_t done)
{
    OnProgress.Emit(total, done);
}

// ------------------------------------------------------------- transfers

bool CSSHSftp::Get(const char* remote_path, const char* local_path, bool resume)
{
    return StartTransfer(remote_path, local_path, resume, true);
}

bool CSSHSftp::Put(const char* local_path, const char* remote_path, bool resume)
{
    return StartTransfer(local_path, remote_path, resume, false);
}

bool CSSHSftp::GetNow()
{
    return Guarded([&]() -> bool {
        if (m_busy.exchange(true)) {
            session_logf(this, "SFTP: Can't transfer file:%s (busy)\n", m_first_path.c_str());
            return false;
        }
        return RunTransfer(true);
    });
}

bool CSSHSftp::PutNow()
{
    return Guarded([&]() -> bool {
        if (m_busy.exchange(true)) {
            session_logf(this, "SFTP: Can't transfer file:%s (busy)\n", m_first_path.c_str());
            return false;
        }
        return RunTransfer(false);
    });
}

bool CSSHSftp::StartTransfer(const char* first, const char* second, bool resume, bool download)
{
    return Guarded([&]() -> bool {
        if (m_busy) return false;
        const std::string a = first ? first : "";
        const std::string b = second ? second : "";
        for (const std::string* p : {&a, &b}) {
            if (p->size() > kMaxRequestPath) {
                session_logf(this, "SFTP: path too long (more than %zu characters): %s\n", kMaxRequestPath,
                             p->c_str());
                return false;
            }
        }
        // A previous transfer thread has cleared busy and is ending.
        if (m_thread.joinable()) m_thread.join();
        m_busy = true;
        m_first_path = a;
        m_second_path = b;
        m_resume = resume;
        if (Synchronous) return RunTransfer(download);
        try {
            m_thread = std::thread([this, download] {
                m_transfer_thread = std::this_thread::get_id();
                try {
                    (void)RunTransfer(download);
                } catch (CSSHException* e) {
                    // The error goes to the caller's next call; an earlier
                    // one, already pending, is the first cause and stays.
                    const std::string text = e->Text;
                    e->Delete();
                    Fatal(text.c_str());
                } catch (...) {
                    if (m_busy) (void)EndTransfer(false);
                }
                m_transfer_thread = std::thread::id{};
            });
        } catch (const std::system_error&) {
            m_busy = false;
            return false;
        }
        return true;
    });
}

bool CSSHSftp::RunTransfer(bool download)
{
    if (!m_connected || !m_backend || !m_engine) {
        session_logf(this, "%s", kNotConnected);
        return EndTransfer(false);
    }
    try {
        return download ? DownloadBody() : UploadBody();
    } catch (...) {
        // A fatal error thrown out of the body (the connection failed under
        // it): the transfer has failed, and whoever waits for it (Close, the
        // destructor) must hear so before the error goes on to the caller.
        if (m_busy) (void)EndTransfer(false);
        throw;
    }
}

bool CSSHSftp::EndTransfer(bool success)
{
    if (m_fatal) FinishFatalClose();
    {
        std::lock_guard lock(m_idle_mutex);
        m_busy = false;
    }
    m_idle.notify_all();
    OnTransferDone.Emit(success ? 1 : 0);
    return success;
}

bool CSSHSftp::DownloadBody()
{
    SftpEngine& engine = *m_engine;
    const std::string remote = Absolute(m_first_path.c_str());
    const std::string local = LocalName(m_second_path.empty() ? AfterLastSlash(m_first_path) : m_second_path);
    const auto handle = engine.Open(remote, SSH_FXF_READ);
    if (!handle) {
        session_logf(this, "SFTP: %s: %s\n", remote.c_str(), engine.GetErrorText());
        return EndTransfer(false);
    }
    // A resumed download continues the file it names; a fresh one lands
    // beside it and takes its place only once complete.
    DownloadPart part;
    File file(m_resume ? std::fopen(local.c_str(), "r+b") : part.Open(local));
    if (!file) {
        session_logf(this, "SFTP: local: unable to open %s\n", local.c_str());
        (void)engine.Close(*handle);
        return EndTransfer(false);
    }
    std::uint64_t offset = 0;
    if (m_resume) {
        if (::fseeko(file.get(), 0, SEEK_END) == 0) offset = static_cast<std::uint64_t>(::ftello(file.get()));
        session_logf(this, "SFTP: reget: restarting at file position %" PRIu64 "\n", offset);
    }
    session_logf(this, "SFTP: remote:%s => local:%s\n", remote.c_str(), local.c_str());
    SftpAttrs attrs;
    const std::uint64_t total =
        engine.Fstat(*handle, attrs) && (attrs.flags & SSH_FILEXFER_ATTR_SIZE) ? attrs.size : 0;

    bool ok = true;
    bool write_failed = false;
    std::uint64_t count = offset;
    auto last_report = std::chrono::steady_clock::now();
    {
        SftpDownload download(engine, *handle, offset);
        while (!download.Done()) {
            if (!download.Queue() && !m_abort) {
                session_logf(this, "SFTP: error while reading: %s\n", engine.GetErrorText());
                ok = false;
            }
            // Every answer that has already arrived is taken before new
            // requests go out, so those leave together.
            bool first = true;
            while (download.Outstanding() > 0 && (first || engine.PacketWaiting())) {
                first = false;
                if (download.GotPacket(engine.ReceivePacket()) < 0 && !m_abort) {
                    session_logf(this, "SFTP: error while reading: %s\n", engine.GetErrorText());
                    ok = false;
                    break;
                }
            }
            bool wrote = false;
            std::string_view piece;
            while (download.Data(piece)) {
                if (write_failed) continue;
                if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
                    session_logf(this, "SFTP: error while writing local file\n");
                    write_failed = true;
                    download.SetError();
                    ok = false;
                    continue;
                }
                count += piece.size();
                wrote = true;
            }
            if (wrote) {
                const auto now = std::chrono::steady_clock::now();
                if (now - last_report >= kProgressInterval || count == total) {
                    last_report = now;
                    ReportProgress(total, count);
                }
            }
            if (m_abort) {
                engine.Drain();
                m_abort = false;
                session_logf(this, "\nSFTP: Transfer aborted:%s\n", remote.c_str());
                ok = false;
                break;
            }
        }
        if (download.Failed()) ok = false;
    }
    if (std::fclose(file.release()) != 0 && !write_failed) {
        session_logf(this, "SFTP: error while writing local file\n");
        ok = false;
    }
    if (ok && !m_resume && !part.Commit(local)) {
        session_logf(this, "SFTP: local: unable to replace %s\n", local.c_str());
        ok = false;
    }
    (void)engine.Close(*handle);
    return EndTransfer(ok);
}

bool CSSHSftp::UploadBody()
{
    SftpEngine& engine = *m_engine;
    const std::string remote = Absolute((m_second_path.empty() ? AfterLastSlash(m_first_path) : m_second_path).c_str());
    const std::string local = LocalName(m_first_path);
    File file(std::fopen(local.c_str(), "rb"));
    if (!file) {
        session_logf(this, "SFTP: local: unable to open %s\n", local.c_str());
        return EndTransfer(false);
    }
    const auto handle =
        engine.Open(remote, m_resume ? SSH_FXF_WRITE : SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC);
    if (!handle) {
        session_logf(this, "SFTP: %s: %s\n", remote.c_str(), engine.GetErrorText());
        return EndTransfer(false);
    }
    std::uint64_t offset = 0;
    if (m_resume) {
        SftpAttrs attrs;
        if (!engine.Fstat(*handle, attrs)) {
            session_logf(this, "SFTP: read size of %s: %s\n", remote.c_str(), engine.GetErrorText());
            (void)engine.Close(*handle);
            return EndTransfer(false);
        }
        if (!(attrs.flags & SSH_FILEXFER_ATTR_SIZE)) {
            session_logf(this, "SFTP: read size of %s: size was not given\n", remote.c_str());
            (void)engine.Close(*handle);
            return EndTransfer(false);
        }
        offset = attrs.size;
        char decimal[24];
        std::snprintf(decimal, sizeof decimal, "%" PRIu64, offset);
        session_logf(this, "SFTP: reput: restarting at file position %s\n", decimal);
        if (offset >= (std::uint64_t{1} << 31)) {
            session_logf(this, "SFTP: reput: remote file is larger than we can deal with\n");
            (void)engine.Close(*handle);
            return EndTransfer(false);
        }
        if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) (void)::fseeko(file.get(), 0, SEEK_END);
    }
    session_logf(this, "SFTP: local:%s => remote:%s\n", local.c_str(), remote.c_str());
    struct stat st{};
    const std::uint64_t total = ::fstat(::fileno(file.get()), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

    bool ok = true;
    bool at_end = false;
    bool failed = false;
    bool reported_all = false;
    std::uint64_t queued = offset;
    auto last_report = std::chrono::steady_clock::now();
    {
        SftpUpload upload(engine, *handle, offset);
        while (!upload.Done(at_end || failed)) {
            while (upload.Ready() && !at_end && !failed) {
                char block[kSftpBlock];
                const std::size_t n = std::fread(block, 1, sizeof block, file.get());
                if (n == 0) {
                    if (std::ferror(file.get())) {
                        session_logf(this, "SFTP: error while reading local file\n");
                        failed = true;
                    } else {
                        at_end = true;
                    }
                    break;
                }
                if (!upload.Data(block, static_cast<std::uint32_t>(n))) {
                    session_logf(this, "SFTP: error while writing: %s\n", engine.GetErrorText());
                    failed = true;
                    break;
                }
                queued += n;
            }
            if (!reported_all) {
                const auto now = std::chrono::steady_clock::now();
                if (now - last_report >= kProgressInterval || queued == total) {
                    last_report = now;
                    reported_all = queued == total;
                    ReportProgress(total, queued);
                }
            }
            // Every answer that has already arrived is taken before more
            // data is sent, so the writes they make room for leave together.
            bool first = true;
            while (upload.Outstanding() > 0 && (first || engine.PacketWaiting())) {
                first = false;
                if (upload.GotPacket(engine.ReceivePacket()) <= 0) {
                    if (!m_abort) session_logf(this, "SFTP: error while writing: %s\n", engine.GetErrorText());
                    failed = true;
                    break;
                }
            }
            if (m_abort) {
                engine.Drain();
                m_abort = false;
                session_logf(this, "\nSFTP: Transfer aborted:%s\n", local.c_str());
                failed = true;
                break;
            }
            if (upload.Lost()) break;
        }
    }
    if (failed) ok = false;
    (void)engine.Close(*handle);
    return EndTransfer(ok);
}

} // namespace korvit
