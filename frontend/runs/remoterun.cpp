#include "remoterun.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "folders.h"
#include "localrun.h"
#include "remotesession.h"
#include "runcontrol.h"
#include "sessiontexts.h"
#include "uiservice.h"

namespace {

void DeleteException(korvit::CSSHException* e)
{
    if (e) e->Delete();
}

} // namespace

CRemoteRunThread::CRemoteRunThread(std::shared_ptr<CRunContext> context, ShellFactory factory, bool batch)
    : CWorkerThread(std::move(context), true), m_batch(batch), m_factory(std::move(factory)),
      m_scanner(MakeRunSentinel())
{
}

CRemoteRunThread::~CRemoteRunThread()
{
    if (!m_shell) return;
    (void)m_shell->Close(kCloseTimeoutMs);
    m_shell->OnPromptSeen.RemoveOwner(this);
    m_shell->OnData.RemoveOwner(this);
    if (m_hostKey) m_shell->OnHostKey.RemoveOwner(m_hostKey.get());
}

void CRemoteRunThread::OnCommandDone()
{
    m_commandDone.Set();
}

void CRemoteRunThread::OnShellOutput(int /*isStderr*/, const char* data, int length)
{
    // Only the simulator's part of the session is shown.
    if (length <= 0 || !m_showOutput) return;
    std::string visible;
    {
        std::lock_guard lock(m_scanLock);
        visible = m_scanner.Feed(std::string_view(data, static_cast<size_t>(length)));
    }
    if (visible.empty()) return;
    CRunContext& ctx = Context();
    {
        std::lock_guard lock(ctx.OutputLock);
        ctx.StdOut().Append(visible.data(), visible.size());
    }
    // Output is kept at once but announced at most once per refresh time.
    const auto now = std::chrono::steady_clock::now();
    if (m_lastNotify != std::chrono::steady_clock::time_point{} &&
        now <= m_lastNotify + std::chrono::milliseconds(ctx.Settings().RefreshTimeoutMs))
        return;
    ctx.Post(WM_OUTPUT_ARRIVED, 1);
    m_lastNotify = now;
}

void CRemoteRunThread::Run()
{
    CRunContext& ctx = Context();
    kyt::Event* const waits[] = {&ctx.StopEvent, &ctx.InputsReady};
    if (kyt::WaitForAny(waits, kyt::kWaitForever) == 1) {
        try {
            RunRemote();
        } catch (korvit::CSSHException* e) {
            std::unique_ptr<korvit::CSSHException, void (*)(korvit::CSSHException*)> held(e, DeleteException);
            ReportSessionError(ctx, SessionErrorText(e->Text));
        }
    }
    ctx.RunEnded.Set();
    ctx.Post(WM_OUTPUT_ARRIVED, 1);
    if (m_shell) (void)m_shell->Close(kCloseTimeoutMs);
}

void CRemoteRunThread::Send(const std::string& line, int timeoutMs, const std::string& what)
{
    const int answer = m_shell->SendCommand(line.c_str(), timeoutMs);
    if (answer == 0 || Context().StopEvent.IsSet()) return;
    ReportSessionError(Context(), SessionMessageText(answer == korvit::SHELL_TIMEOUT
                                                         ? SessionMessage::ShellDidNotAnswerInTime
                                                         : SessionMessage::ShellDidNotAnswer,
                                                     {what}));
}

void CRemoteRunThread::RunRemote()
{
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    const korvit::SshSessionSettings settings = SessionSettings(s, s.SshLogFile);

    CRemoteCommandWords words;
    words.ShellKind = settings.ShellKind;
    words.BaseFolder = s.BasePath;
    words.ScriptName = s.EnvironmentScript.empty() ? std::string() : kyt::FileNameOf(s.EnvironmentScript);
    words.ExecutableName = kyt::FileNameOf(s.Executable);
    words.Stem = s.SimulationName;
    {
        std::lock_guard lock(m_scanLock);
        words.Sentinel = m_scanner.Sentinel();
    }
    words.Batch = m_batch;
    std::string badWord;
    const auto commands = BuildRemoteCommands(words, &badWord);
    if (!commands) {
        const SessionMessage word = badWord == "folder"       ? SessionMessage::LineEndInFolder
                                    : badWord == "script"     ? SessionMessage::LineEndInScript
                                    : badWord == "executable" ? SessionMessage::LineEndInExecutable
                                                              : SessionMessage::LineEndInName;
        ReportSessionError(ctx, SessionMessageText(SessionMessage::LineEndIn, {SessionMessageText(word)}));
        return;
    }

    m_shell = m_factory ? m_factory() : std::make_unique<korvit::CSSHShell>();
    m_shell->OnPromptSeen.Add(new korvit::ListenerNode<void()>(this, &CRemoteRunThread::OnCommandDone));
    m_shell->OnData.Add(
        new korvit::ListenerNode<void(int, const char*, int)>(this, &CRemoteRunThread::OnShellOutput));
    m_hostKey = std::make_unique<CHostKeyCheck>(ctx, settings);
    m_hostKey->Attach(*m_shell);
    // The connection and the prompt's set-up each get the set-up time.
    const int connectMs = settings.ConnectTimeout > 0 ? settings.ConnectTimeout * 2000 : 120000;
    bool connected = false;
    {
        CConnectionSetupLock setup(ctx.StopEvent);
        if (!setup.Held()) return;
        connected = m_shell->Connect(settings, connectMs);
    }
    if (!connected) {
        ReportSessionError(ctx, SessionMessageText(SessionMessage::ShellNotSetUp));
        return;
    }
    if (ctx.StopEvent.IsSet()) return;
    Send(commands->Cd, kCdTimeoutMs, "cd");
    if (ctx.StopEvent.IsSet()) return;
    if (!commands->Script.empty())
        Send(commands->Script, kScriptTimeoutMs, SessionMessageText(SessionMessage::EnvironmentScript));
    if (ctx.StopEvent.IsSet()) return;

    m_showOutput = true;
    m_commandDone.Reset();
    (void)m_shell->SendCommand(commands->Simulator.c_str(), 0);
    kyt::Event* const waits[] = {&ctx.StopEvent, &m_commandDone};
    for (;;) {
        const int index = kyt::WaitForAny(waits, 1000);
        if (index == 1) break;
        if (index == 0) {
            // Ctrl-C reaches the simulator through the terminal; closing
            // hangs up whatever is left.
            (void)m_shell->Interrupt(true);
            return;
        }
        if (!m_shell->IsConnected()) {
            m_shell->ThrowPendingError();
            ReportSessionError(ctx, SessionMessageText(SessionMessage::ConnectionEndedDuringRun));
            return;
        }
    }
    if (m_batch) return;

    std::optional<int> status;
    {
        std::lock_guard lock(m_scanLock);
        status = m_scanner.Status();
    }
    std::string line;
    if (!status)
        line = RunOutputText(RunOutputLine::StatusUnknown);
    else if (*status != 0)
        line = ExitStatusLine((*status & 0xFF) << 8);
    if (!line.empty()) {
        ctx.SetSimulatorFailed(line);
        std::lock_guard lock(ctx.OutputLock);
        ctx.StdOut().Append(line.data(), line.size());
        ctx.AppendStdErr(line);
    }
}

// ---- Installation ----

void InstallRemoteWorkers(CRunControl& control, ShellFactory shells, SftpFactory sftps)
{
    control.SetWorkerFactory(RunMode::RemoteInteractive, [shells, sftps](const std::shared_ptr<CRunContext>& c) {
        return CRunWorkers{std::make_shared<CRemoteRunThread>(c, shells),
                           std::make_shared<CRemoteTransferThread>(c, sftps)};
    });
    control.SetWorkerFactory(RunMode::RemoteBatch, [shells, sftps](const std::shared_ptr<CRunContext>& c) {
        return CRunWorkers{std::make_shared<CRemoteBatchRunThread>(c, shells),
                           std::make_shared<CRemoteUploadThread>(c, sftps)};
    });
    control.SetWorkerFactory(RunMode::BatchDownload, [sftps](const std::shared_ptr<CRunContext>& c) {
        return CRunWorkers{nullptr, std::make_shared<CBatchDownloadThread>(c, sftps)};
    });
    control.SetAsker(InterfaceThreadAsker());
}

CRunContext::Asker InterfaceThreadAsker()
{
    return [](const std::string& question, std::function<void(bool)> answer) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            answer(false);
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [question, answer] {
                answer(kyt::ShowMessage(question, kyt::MsgIcon::Warning, kyt::MsgButtons::YesNo) ==
                       kyt::MsgResult::Yes);
            },
            Qt::QueuedConnection);
    };
}
