#include "consoleredirect.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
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

// Writes the child's errno to the parent before the child gives up.
[[noreturn]] void ChildFails(int reportFd, int errnum)
{
    const ssize_t n = ::write(reportFd, &errnum, sizeof errnum);
    (void)n;
    ::_exit(127);
}

// Starts argv[0] in folder with in, out and err as its standard input, output
// and error, in a process group of its own and with the signals a program
// expects by default. The child asks the kernel for SIGKILL when the thread
// that started it ends: with it whenever this process ends, however it ends
// (a kill -9, a crash, an out-of-memory kill), so that no simulator outlives
// the program that runs it. The request survives the exec of the program
// (and of the shell's exec of the simulator after an environment script).
// The caller's thread must live as long as the program: the runner's does,
// as it waits for the program and ends it before it returns. Returns 0 with
// *pid, or the error number of the fork, the folder or the exec.
int StartChild(const std::vector<std::string>& argv, const std::string& folder, int in, int out, int err,
               pid_t* pid)
{
    // Everything the child needs is made before the fork: between fork and
    // exec a child of a program with threads may only make plain system calls.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* const dir = folder.empty() ? nullptr : folder.c_str();
    // The exec closes report's write end; whatever arrives on it before is
    // the child's errno.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return e;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program may have ended between the fork and the request.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
            ChildFails(report[1], errno);
        // Descriptors opened elsewhere in the program without close-on-exec
        // stay out of the child too (where the system lacks the call, the
        // program's own pipes still close on exec).
        const int r = report[1];
        if (r > 3) (void)::close_range(3, static_cast<unsigned>(r) - 1, 0);
        (void)::close_range(static_cast<unsigned>(r) + 1, ~0U, 0);
        if (dir && ::chdir(dir) != 0) ChildFails(r, errno);
        ::execve(args[0], args.data(), environ);
        ChildFails(r, errno);
    }
    ::close(report[1]);
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return childError != 0 ? childError : ECHILD;
    }
    *pid = child;
    return 0;
}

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
        if (argv.empty())
            error = ENOENT;
        else
            error = StartChild(argv, folder, in[0], out[1], err[1], &pid);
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
