// The runners of remote runs: a shell session on the remote host that goes
// to the run folder, runs the environment script and starts the simulator.
//
// An interactive run keeps the session open until the simulator has ended,
// showing its console output; its command line ends by echoing a per-run
// sentinel with the simulator's exit status. A batch run starts the
// simulator detached (hang-ups ignored, output to "<name>_stdout" and
// "<name>_stderr") and logs out at once. Both wait for their transfer worker
// to put the inputs in place first.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "event.h"
#include "remotecommand.h"
#include "remotetransfer.h"
#include "shell.h"
#include "workerthread.h"

class CRunControl;
class CHostKeyCheck;

// Makes the shell session of a runner.
using ShellFactory = std::function<std::unique_ptr<korvit::CSSHShell>()>;

class CRemoteRunThread : public CWorkerThread
{
public:
    explicit CRemoteRunThread(std::shared_ptr<CRunContext> context, ShellFactory factory = {}, bool batch = false);
    ~CRemoteRunThread() override;

    // How long the remote shell is given for the folder change and for the
    // environment script.
    static constexpr int kCdTimeoutMs = 30000;
    static constexpr int kScriptTimeoutMs = 120000;
    // How long the logout may take before the connection is cut.
    static constexpr int kCloseTimeoutMs = 10000;

protected:
    void Run() override;

private:
    void RunRemote();
    void Send(const std::string& line, int timeoutMs, const std::string& what);
    // Listeners, on the shell's receive thread.
    void OnCommandDone();
    void OnShellOutput(int isStderr, const char* data, int length);

    const bool m_batch;
    ShellFactory m_factory;
    std::unique_ptr<korvit::CSSHShell> m_shell;
    std::unique_ptr<CHostKeyCheck> m_hostKey;
    kyt::Event m_commandDone{kyt::Event::Mode::AutoReset};
    std::atomic<bool> m_showOutput{false};
    std::mutex m_scanLock;
    SentinelScanner m_scanner;
    std::chrono::steady_clock::time_point m_lastNotify{};
};

class CRemoteBatchRunThread : public CRemoteRunThread
{
public:
    explicit CRemoteBatchRunThread(std::shared_ptr<CRunContext> context, ShellFactory factory = {})
        : CRemoteRunThread(std::move(context), std::move(factory), true)
    {
    }
};

// Sets the workers of the three remote kinds of runs on control, with the
// sessions the factories make (empty: real ones), and the asker that puts
// questions to the user on the interface thread.
void InstallRemoteWorkers(CRunControl& control, ShellFactory shells = {}, SftpFactory sftps = {});

// Asks through the UI service on the interface thread (the Qt application's
// thread); without an application there is no one to ask and the answer is no.
CRunContext::Asker InterfaceThreadAsker();
