#include "remotesession.h"

#include <chrono>
#include <condition_variable>
#include <memory>

#include "storage.h"

namespace {

// A flag under a plain mutex rather than a timed mutex: the stop is looked at
// between short waits.
std::mutex g_setupMutex;
std::condition_variable g_setupFree;
bool g_setupBusy = false;

} // namespace

CConnectionSetupLock::CConnectionSetupLock(kyt::Event& stop)
{
    std::unique_lock lock(g_setupMutex);
    while (g_setupBusy) {
        if (stop.IsSet()) return;
        g_setupFree.wait_for(lock, std::chrono::milliseconds(100));
    }
    g_setupBusy = true;
    m_held = true;
}

CConnectionSetupLock::~CConnectionSetupLock()
{
    if (!m_held) return;
    {
        std::lock_guard lock(g_setupMutex);
        g_setupBusy = false;
    }
    g_setupFree.notify_one();
}

CHostKeyCheck::CHostKeyCheck(CRunContext& context, const korvit::SshSessionSettings& settings)
    : m_context(context), m_host(settings.HostName), m_port(settings.PortNumber > 0 ? settings.PortNumber : 22),
      m_policy(settings.HostKeyPolicy)
{
}

void CHostKeyCheck::Attach(korvit::CSSHSession& session)
{
    session.OnHostKey.Add(new korvit::ListenerNode<int(int, const char*, const char*, const char*)>(
        this, &CHostKeyCheck::OnHostKey));
}

int CHostKeyCheck::OnHostKey(int verdict, const char* keytype, const char* keystr, const char* fingerprint)
{
    using namespace korvit;
    if (verdict == HOSTKEY_MATCH) return HOSTKEY_NO_DECISION;
    const bool policyAccepts = verdict == HOSTKEY_UNKNOWN ? m_policy == HKPOLICY_ACCEPT_NEW || m_policy == HKPOLICY_ACCEPT_ALL
                                                          : m_policy == HKPOLICY_ACCEPT_ALL;
    const CRunContext::Asker& asker = m_context.GetAsker();
    // Without anyone to ask, the policy decides (and refuses).
    if (policyAccepts || !asker) return HOSTKEY_NO_DECISION;

    std::string question =
        verdict == HOSTKEY_UNKNOWN
            ? "The host key of " + m_host + " is not known.\n"
            : "WARNING: the host key of " + m_host + " does not match the stored key. Someone may be "
                                                      "intercepting the connection.\n";
    question += std::string("Key type: ") + (keytype ? keytype : "") + "\nFingerprint: " +
                (fingerprint ? fingerprint : "") + "\n\nAccept and store this key and go on connecting?";
    struct Answer
    {
        kyt::Event given{kyt::Event::Mode::ManualReset};
        std::atomic<bool> yes{false};
    };
    auto answer = std::make_shared<Answer>();
    asker(question, [answer](bool yes) {
        answer->yes = yes;
        answer->given.Set();
    });
    kyt::Event* const waits[] = {&m_context.StopEvent, &answer->given};
    if (kyt::WaitForAny(waits, kyt::kWaitForever) != 1 || !answer->yes) return HOSTKEY_ABORT;
    (void)host_key_store(m_host, m_port, keytype ? keytype : "", keystr ? keystr : "");
    m_accepted = true;
    return 1;
}

korvit::SshSessionSettings SessionSettings(const CRunSettings& run, const std::string& logFile)
{
    korvit::SshSessionSettings s = run.Ssh;
    if (!run.LogSession || !korvit::SshSessionSettings::SetPath(s.LogFileName, logFile)) {
        s.LogFileName[0] = '\0';
        s.LogType = 0;
    }
    return s;
}

void ReportSessionError(CRunContext& context, const std::string& text)
{
    if (!context.StopEvent.IsSet()) {
        context.ReportError(text);
        const std::string line = text + "\r\n";
        context.StdOut().Append(line.data(), line.size());
        context.AppendStdErr(line);
    }
    context.StopEvent.Set();
}
