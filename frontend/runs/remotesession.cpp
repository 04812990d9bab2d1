#include "remotesession.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>

#include "folders.h"
#include "storage.h"
#include "stringtable.h"
#include "textfile.h"

namespace {

// A flag under a plain mutex rather than a timed mutex: the stop is looked at
// between short waits.
std::mutex g_setupMutex;
std::condition_variable g_setupFree;
bool g_setupBusy = false;

// Texts of the host-key question, by string-table id; the language module
// may replace them, these are the program's own.
enum HostKeyText : int { kHostKeyUnknown = 4391, kHostKeyRefused = 4392, kHostKeyChanged = 4393 };
constexpr kyt::StringEntry kHostKeyTexts[] = {
    {kHostKeyUnknown,
     "La clave del servidor %s (puerto %s) no se conoce.\nTipo de clave: %s\nHuella: %s\n\n"
     "Compare la huella con la que le dé el administrador del servidor. ¿Acepta la clave, la "
     "guarda y sigue conectando?"},
    {kHostKeyRefused, "Conexión terminada: no se aceptó la clave del servidor %s (huella %s)."},
    {kHostKeyChanged,
     "La clave del servidor %s (puerto %s) no coincide con la guardada: alguien podría estar "
     "interceptando la conexión. Huella guardada: %s. Huella recibida: %s. Conexión rechazada; si "
     "el servidor cambió de clave, borre antes la guardada: la línea que empieza por %s en el "
     "archivo %s."},
};

std::string HostKeyString(int id, std::initializer_list<std::string_view> args)
{
    return kyt::LoadString(id, kHostKeyTexts, args);
}

} // namespace

std::string ChangedHostKeyText(const std::string& host, int port, const std::string& keytype,
                               const std::string& receivedPrint)
{
    using namespace korvit;
    const std::optional<std::string> stored = host_key_stored(host, port, keytype);
    const std::string storedPrint = stored ? host_key_text_fingerprint(keytype, *stored) : std::string();
    return HostKeyString(kHostKeyChanged,
                         {host, std::to_string(port), storedPrint.empty() ? "?" : storedPrint, receivedPrint,
                          host_key_value_name(host, port, keytype), host_key_store_file()});
}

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
    : m_context(context), m_host(settings.HostName), m_port(settings.PortNumber > 0 ? settings.PortNumber : 22)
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
    const std::string type = keytype ? keytype : "";
    const std::string print = fingerprint ? fingerprint : "";
    const std::string port = std::to_string(m_port);
    const CRunContext::Asker& asker = m_context.GetAsker();
    // Without anyone to ask, the policy decides.
    if (!asker) return HOSTKEY_NO_DECISION;
    if (verdict != HOSTKEY_UNKNOWN) {
        // A changed key is never taken on a click: it is what an impostor
        // in the middle of the connection would show.
        return Refuse(ChangedHostKeyText(m_host, m_port, type, print));
    }

    struct Answer
    {
        kyt::Event given{kyt::Event::Mode::ManualReset};
        std::atomic<bool> yes{false};
    };
    auto answer = std::make_shared<Answer>();
    asker(HostKeyString(kHostKeyUnknown, {m_host, port, type, print}), [answer](bool yes) {
        answer->yes = yes;
        answer->given.Set();
    });
    kyt::Event* const waits[] = {&m_context.StopEvent, &answer->given};
    const int woken = kyt::WaitForAny(waits, kyt::kWaitForever);
    // A stop while the question is open ends the connection without a reason
    // of its own: the stop is the reason.
    if (woken != 1) return HOSTKEY_ABORT;
    if (!answer->yes) return Refuse(HostKeyString(kHostKeyRefused, {m_host, print}));
    (void)host_key_store(m_host, m_port, type, keystr ? keystr : "");
    m_accepted = true;
    return 1;
}

int CHostKeyCheck::Refuse(const std::string& reason)
{
    // Recorded before the session's own "aborted" error reaches the worker,
    // which then finds the run stopped and adds nothing.
    ReportSessionError(m_context, reason);
    return korvit::HOSTKEY_ABORT;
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
        context.AppendStdErr(line);
        // A remote run's StdErr view shows its local error file: the reason
        // goes there, after what it holds. The standard output stays the
        // simulator's. A fetch of a batch run's results leaves that file as
        // the run wrote it: the fetch's own failure is shown in its box.
        if (!context.Settings().Retrieval) (void)AppendToRunErrorFile(context, line);
    }
    context.StopEvent.Set();
}

bool AppendToRunErrorFile(CRunContext& context, const std::string& lines)
{
    const CRunSettings& s = context.Settings();
    if (s.SimulationFolder.empty() || s.SimulationName.empty()) return false;
    const std::string file = s.SimulationFolder + s.SimulationName + "_stderr";
    std::string held;
    (void)kyt::ReadFileText(file, held, nullptr);
    // Through a new file: the old one may be a kept earlier result.
    if (!kyt::MakeFolders(s.SimulationFolder, nullptr) || !kyt::WriteTextFileAtomic(file, held + lines, nullptr))
        return false;
    context.Post(WM_OUTPUT_ARRIVED, 2);
    return true;
}
