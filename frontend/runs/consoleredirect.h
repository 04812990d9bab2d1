// Runs one local program with its standard output and standard error read
// through pipes, handing what it writes to listeners as short pieces marked as
// standard output or standard error. A reader thread of its own watches the
// pipes and the program; the redirector knows nothing about simulations.
//
// The program runs in a process group of its own, so that closing the
// redirector ends the program together with everything it started: the group
// gets SIGTERM, and SIGKILL two seconds later when anything of it is still
// alive. The program is always reaped, and its wait status kept. The program
// never outlives this process: it gets SIGKILL from the kernel when the thread
// that opened the redirector ends, so that thread must wait for the program
// (as the local runner does) and Open may not be called from a passing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "event.h"
#include "listener_list.h"

class CConsoleRedirect
{
public:
    // A listener takes one piece (at most kMaxPiece bytes) and whether it came
    // from standard error. Listeners are called on the reader thread.
    using Listeners = korvit::ListenerList<void(std::string_view text, bool isStderr)>;

    // Largest piece handed to a listener at once.
    static constexpr size_t kMaxPiece = 255;
    // How long the group has to end after SIGTERM before it gets SIGKILL.
    static constexpr int kTermGraceMs = 2000;

    // endSignal (not owned, may be null) is set whenever the redirector has
    // closed with signalling: after the program ended by itself and after
    // Close(true).
    explicit CConsoleRedirect(kyt::Event* endSignal);
    // Close(true).
    ~CConsoleRedirect();
    CConsoleRedirect(const CConsoleRedirect&) = delete;
    CConsoleRedirect& operator=(const CConsoleRedirect&) = delete;

    // Starts argv[0] (a path, not searched for) with the arguments in folder,
    // and the reader thread. A previous program is closed first (without
    // signalling). False when the program could not be started: then one
    // "Redirect console error: %x\r\n" line with the system's error number
    // has reached the standard-error listeners and the end signal is set.
    bool Open(const std::vector<std::string>& argv, const std::string& folder);

    // Stops the reader thread, ends the program's process group when anything
    // of it still runs, reaps the program and releases the pipes; with
    // signalEnd, sets the end signal afterwards. Safe to call at any time and
    // more than once, from any thread but the reader thread (listeners must
    // not call it).
    void Close(bool signalEnd);

    // Hand text to every listener, head first, as standard output or error.
    virtual void WriteStdOut(std::string_view text);
    virtual void WriteStdErr(std::string_view text);

    // The program's wait status (as waitpid gives it) once it has been
    // reaped; -1 before that, and when the program never started.
    int ExitStatus() const { return m_exitStatus.load(); }

    // Listeners are added before Open and removed after Close.
    Listeners& GetListeners() { return m_listeners; }

    // Process id of the running program (0 when none); for tests.
    pid_t ChildPid() const { return m_childPid.load(); }

    // Milliseconds between looks at the program while its pipes are quiet.
    int PollInterval = 100;

private:
    enum class DrainResult { Empty, Closed, Failed };
    void ReaderThread();
    // Reads whatever waits in the pipes, standard output first, then the two
    // alternately, each piece at most kMaxPiece bytes.
    DrainResult Drain();
    // 2 a piece was read and handed on, 1 the pipe is empty, 0 it reached
    // its end (its last writer closed it), -1 a read failed.
    int ReadPipe(int& fd, bool isStderr);
    // Ends the group (TERM, then KILL after the grace time) and reaps the program.
    void EndProcessGroup();
    void ReleasePipes();

    kyt::Event* const m_endSignal;
    Listeners m_listeners;
    kyt::Event m_readerStop{kyt::Event::Mode::ManualReset};
    std::mutex m_closeLock; // one Close at a time
    std::thread m_reader;
    std::atomic<pid_t> m_childPid{0};
    pid_t m_groupId = 0;  // the program's process group while it is not ended
    bool m_reaped = true; // the program has been waited for
    std::atomic<int> m_exitStatus{-1};
    int m_stdoutRead = -1;
    int m_stderrRead = -1;
    int m_stdinWrite = -1;
};
