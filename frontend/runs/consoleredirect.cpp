#include "consoleredirect.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Whether a process of the group still runs. A member that has ended but is
// not yet reaped does not count: once orphaned it is its adopter's to reap,
// and an adopter that never reaps must not hold up the close.
bool GroupAlive(pid_t pgid)
{
    if (!(::kill(-pgid, 0) == 0 || errno == EPERM)) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return true;
    bool alive = false;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE* f = std::fopen(path, "re");
        if (!f) continue;
        char line[512];
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!read) continue;
        // "pid (name) state ppid pgrp ..."; the name may hold anything but
        // ends at the last ')'.
        const char* close = std::strrchr(line, ')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (!close || std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
}

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The spawn attributes and file actions, released on every path.
struct SpawnSetup
{
    SpawnSetup()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
};

} // namespace

CConsoleRedirect::CConsoleRedirect(kyt::Event* endSignal) : m_endSignal(endSignal) {}

CConsoleRedirect::~CConsoleRedirect()
{
    Close(true);
}

void CConsoleRedirect::WriteStdOut(std::string_view text)
{
    m_listeners.Emit(text, false);
}

void CConsoleRedirect::WriteStdErr(std::string_view text)
{
    m_listeners.Emit(text, true);
}

bool CConsoleRedirect::Open(const std::vector<std::string>& argv, const std::string& folder)
{
    Close(false);
    m_exitStatus = -1;

    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    int error = 0;
    // Close-on-exec everywhere: a program started meanwhile by another run
    // must not inherit these pipes, or their ends would never see the last
    // writer go. The child's own copies on 0, 1 and 2 are made by dup2,
    // which clears the flag on them alone.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        error = errno;

    pid_t pid = 0;
    if (error == 0) {
        SpawnSetup spawn;
        posix_spawn_file_actions_adddup2(&spawn.actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&spawn.actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&spawn.actions, err[1], STDERR_FILENO);
        // Descriptors opened elsewhere in the program without the flag stay
        // out of the child too.
        posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
        // A group of its own, and the signals a program expects by default
        // whatever this process ignores or blocks.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            sigaddset(&defaults, s);
        posix_spawnattr_setpgroup(&spawn.attr, 0);
        posix_spawnattr_setsigmask(&spawn.attr, &none);
        posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
        posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (argv.empty())
            error = ENOENT;
        else
            error = ::posix_spawn(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), environ);
    }
    // The child's ends belong to the child alone.
    CloseFd(out[1]);
    CloseFd(err[1]);
    CloseFd(in[0]);
    m_stdoutRead = out[0];
    m_stderrRead = err[0];
    m_stdinWrite = in[1];
    if (error == 0) {
        m_childPid = pid;
        m_groupId = pid;
        m_reaped = false;
        ::fcntl(m_stdoutRead, F_SETFL, O_NONBLOCK);
        ::fcntl(m_stderrRead, F_SETFL, O_NONBLOCK);
        try {
            m_reader = std::thread(&CConsoleRedirect::ReaderThread, this);
            return true;
        } catch (const std::system_error& e) {
            error = e.code().value();
        }
    }
    char line[64];
    std::snprintf(line, sizeof line, "Redirect console error: %x\r\n", static_cast<unsigned>(error));
    WriteStdErr(line);
    Close(true); // ends a program whose reader could not start, and releases the pipes
    errno = error;
    return false;
}

void CConsoleRedirect::Close(bool signalEnd)
{
    {
        std::lock_guard lock(m_closeLock);
        if (m_reader.joinable()) {
            // The reader ends the group and reaps the program on its way out;
            // both are bounded by the grace time.
            m_readerStop.Set();
            m_reader.join();
        } else {
            EndProcessGroup();
        }
        m_readerStop.Reset();
        ReleasePipes();
    }
    if (signalEnd && m_endSignal) m_endSignal->Set();
}

void CConsoleRedirect::ReleasePipes()
{
    CloseFd(m_stdoutRead);
    CloseFd(m_stderrRead);
    CloseFd(m_stdinWrite);
}

int CConsoleRedirect::ReadPipe(int& fd, bool isStderr)
{
    if (fd < 0) return 0;
    char piece[kMaxPiece];
    ssize_t n;
    do {
        n = ::read(fd, piece, sizeof piece);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        const std::string_view text(piece, static_cast<size_t>(n));
        if (isStderr)
            WriteStdErr(text);
        else
            WriteStdOut(text);
        return 2;
    }
    if (n == 0) {
        CloseFd(fd); // every writer has gone
        return 0;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -1;
}

CConsoleRedirect::DrainResult CConsoleRedirect::Drain()
{
    int out = 2, err = 2;
    while (out == 2 || err == 2) {
        if (out == 2) out = ReadPipe(m_stdoutRead, false);
        if (err == 2) err = ReadPipe(m_stderrRead, true);
    }
    if (out < 0 || err < 0) return DrainResult::Failed;
    if (m_stdoutRead < 0 && m_stderrRead < 0) return DrainResult::Closed;
    return DrainResult::Empty;
}

void CConsoleRedirect::ReaderThread()
{
    const pid_t pid = m_groupId;
    for (;;) {
        if (Drain() == DrainResult::Failed) {
            WriteStdErr("Read stdout pipe error\r\n");
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            m_exitStatus = status;
            m_reaped = true;
            m_childPid = 0;
            // Whatever the program wrote before it ended is in the pipes now.
            (void)Drain();
            break;
        }
        // Polled, not woken by each write: what arrives within one interval
        // is handed on together, standard output first.
        if (m_readerStop.Wait(PollInterval)) break;
    }
    EndProcessGroup();
    if (m_endSignal) m_endSignal->Set();
}

void CConsoleRedirect::EndProcessGroup()
{
    const pid_t group = m_groupId;
    if (group <= 0) return;
    int status = 0;
    bool reaped = m_reaped;
    if (!reaped && ::waitpid(group, &status, WNOHANG) == group) {
        reaped = true;
        m_exitStatus = status;
    }
    if (!reaped || GroupAlive(group)) {
        // The program leads its group, so the group id is its pid; the group
        // lives on while any member (a grandchild) does, even after the
        // program itself has been reaped.
        ::kill(-group, SIGTERM);
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTermGraceMs);
        for (;;) {
            if (!reaped && ::waitpid(group, &status, WNOHANG) == group) {
                reaped = true;
                m_exitStatus = status;
            }
            if (reaped && !GroupAlive(group)) break;
            if (Clock::now() >= deadline) {
                ::kill(-group, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped) {
            while (::waitpid(group, &status, 0) < 0 && errno == EINTR) {
            }
            m_exitStatus = status;
        }
        // SIGKILL cannot be refused, but a loaded machine may take a moment
        // to act on it: the close returns once the group has gone.
        const auto killDeadline = Clock::now() + std::chrono::milliseconds(kTermGraceMs);
        while (GroupAlive(group) && Clock::now() < killDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_reaped = true;
    m_groupId = 0;
    m_childPid = 0;
}
