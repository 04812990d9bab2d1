/*
 * Implements the run controller's name lists, its block in the simulation's archive, its stop path
 * and the last-run records. Serialize stores and loads fields in one fixed order, so a field added
 * to one branch must go in the same place in the other. Loading clamps the download interval and
 * cuts text fields to their fixed buffers. Stop hands over to the installed hooks when there are
 * any, and otherwise ends the stored state itself. CLastRun carries a run's version and times
 * between a CSimRun, the workspace side file and the per-simulation record, whose stored canonical
 * path ties it to one ".sim".
 */
#include "simrun.h"

#include <algorithm>
#include <atomic>

#include "encoding.h"
#include "folders.h"
#include "simlist.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

constexpr int kSimRunFileErrorText = 415;
// Pairs of state value and string id. GetStatusText looks up m_State here and falls back to
// kUnknownStateText for any value not listed.
constexpr int kStateTexts[][2] = {{1, 480}, {2, 479}, {3, 481}, {4, 581}};
constexpr int kUnknownStateText = 482;
// Run file lists are a few dozen names; anything near this is not one.
constexpr size_t kMaxNameListBytes = 4u * 1024 * 1024;

// The longest prefix of a UTF-8 text that fits a settings text field (49
// bytes and a terminator) without splitting a character.
std::string FitField(const std::string& text)
{
    constexpr size_t kMax = 49;
    if (text.size() <= kMax) return text;
    // Steps back over continuation bytes so the cut lands on a character start. With a two-byte
    // character at bytes 48 and 49, n stops at 48 and 48 bytes are kept.
    size_t n = kMax;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

template <size_t N>
void Store(CArchive& ar, const char (&field)[N])
{
    ar << std::string_view(field);
}

template <size_t N>
void Load(CArchive& ar, char (&field)[N])
{
    std::string text;
    ar >> text;
    // The text is cut with FitField before SetText, so the fixed field keeps whole UTF-8
    // characters and room for its terminator.
    korvit::SshSessionSettings::SetText(field, FitField(text));
}

} // namespace

IMPLEMENT_SERIAL(CSimRun, 1)

int CFileNameList::Find(const std::string& name, size_t start) const
{
    for (size_t i = start; i < m_names.size(); ++i)
        if (kyt::EqualsNoCase(m_names[i], name)) return static_cast<int>(i);
    return -1;
}

void CFileNameList::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteCount(m_names.size());
        for (const auto& n : m_names) ar << n;
    } else {
        // Every name takes at least its length byte.
        const size_t count = ar.ReadCount(1);
        for (size_t i = 0; i < count; ++i) {
            std::string n;
            ar >> n;
            m_names.push_back(std::move(n));
        }
    }
}

CSimRun::CSimRun(CSimulation* simulation) : m_Simulation(simulation) {}

void CSimRun::Serialize(CArchive& ar)
{
    m_TablesUpList.Serialize(ar);
    m_ResultsSkipList.Serialize(ar);
    m_TablesDownList.Serialize(ar);
    ar.Exchange(m_RemotePath).Exchange(m_RemoteTablesPath).Exchange(m_RemoteResultsPath);
    ar.Exchange(m_EnvironmentScript).Exchange(m_DownloadInterval);
    korvit::SshSessionSettings& s = m_Settings;
    // The two branches mirror each other. Integers travel as 32-bit values and Compression as a
    // bool, whatever the settings' own field types are.
    if (ar.IsStoring()) {
        Store(ar, s.HostName);
        Store(ar, s.UserName);
        ar << static_cast<std::int32_t>(s.ShellKind) << static_cast<std::int32_t>(s.PortNumber)
           << (s.Compression != 0) << m_Local << static_cast<std::int32_t>(s.ProxyMethod);
        Store(ar, s.ProxyHost);
        Store(ar, s.ProxyUsername);
        ar << static_cast<std::int32_t>(s.ProxyPort) << static_cast<std::int32_t>(s.ProxyDNS);
        Store(ar, s.ProxyTelnetCommand);
    } else {
        Load(ar, s.HostName);
        Load(ar, s.UserName);
        std::int32_t shellKind, port, proxyMethod, proxyPort, proxyDns;
        bool compression;
        ar >> shellKind >> port >> compression >> m_Local >> proxyMethod;
        s.ShellKind = shellKind;
        s.PortNumber = port;
        s.Compression = compression ? 1 : 0;
        s.ProxyMethod = proxyMethod;
        Load(ar, s.ProxyHost);
        Load(ar, s.ProxyUsername);
        ar >> proxyPort >> proxyDns;
        s.ProxyPort = proxyPort;
        s.ProxyDNS = proxyDns;
        Load(ar, s.ProxyTelnetCommand);
        // The clamp applies only on load. A stored 0 becomes 1000 ms and 600000 becomes 300000.
        m_DownloadInterval = std::clamp(m_DownloadInterval, kMinDownloadInterval, kMaxDownloadInterval);
    }
    ar.Exchange(m_LogSession).Exchange(m_SshLogFile).Exchange(m_SftpLogFile).Exchange(m_Batch);
}

bool CSimRun::ReadNameList(const std::string& path, CFileNameList& list)
{
    // A list the installation does not ship is simply empty.
    if (!kyt::FileExists(path) && !kyt::FolderExists(path)) return false;
    std::string text, error;
    if (!kyt::ReadFileText(path, text, &error, kMaxNameListBytes)) {
        kyt::ShowMessageId(kSimRunFileErrorText, kyt::MsgIcon::Error, {path, error});
        return false;
    }
    // Lines are converted from Cp1252 to UTF-8 and appended after any names the list already
    // holds. Empty lines add nothing.
    for (std::string_view line : kyt::SplitLines(text))
        if (!line.empty()) list.AddTail(kyt::Cp1252ToUtf8(line));
    return true;
}

void CSimRun::LoadFileLists()
{
    const std::string data = kyt::WorkingFolder() + "data/";
    ReadNameList(data + "tbldefup.dat", m_TablesUpList);
    ReadNameList(data + "resdefdw.dat", m_ResultsSkipList);
    ReadNameList(data + "tbldefdw.dat", m_TablesDownList);
}

namespace {
std::atomic<IRunHooks*> g_runHooks{nullptr};
} // namespace

IRunHooks* SetRunHooks(IRunHooks* hooks)
{
    return g_runHooks.exchange(hooks);
}

IRunHooks* RunHooks()
{
    return g_runHooks.load();
}

bool CSimRun::Stop(bool wait)
{
    // The hooks are used only when the run belongs to a simulation; a run built without one always
    // takes the EndRunState path.
    if (IRunHooks* hooks = RunHooks(); hooks && m_Simulation) return hooks->StopRun(*this, wait);
    return EndRunState();
}

bool CSimRun::EndRunState()
{
    if (m_State != Running) return false;
    // m_StopRequested makes a second stop of the same run return false instead of ending it twice.
    if (m_StopRequested) return false;
    m_StopRequested = true;
    m_State = Stopped;
    return true;
}

std::string CSimRun::GetStatusText() const
{
    for (const auto& [state, id] : kStateTexts)
        if (state == m_State) return kyt::LoadString(id);
    return kyt::LoadString(kUnknownStateText);
}

std::string CSimRun::GetHostText() const
{
    return m_Local ? "Local" : std::string(m_Settings.HostName);
}

namespace {

// Stores a 64-bit time as two 32-bit halves, low half first. On load, the halves read are joined
// again; on store, t is rebuilt from its own halves and so stays unchanged.
void ExchangeTime(CArchive& ar, std::int64_t& t)
{
    std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t));
    std::uint32_t high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t) >> 32);
    ar.Exchange(low).Exchange(high);
    t = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

} // namespace

void CLastRun::Exchange(CArchive& ar)
{
    ar.Exchange(path);
    version.Serialize(ar);
    ExchangeTime(ar, start);
    ExchangeTime(ar, end);
    ExchangeTime(ar, duration);
}

void CLastRun::Take(const CSimRun& run)
{
    version.CopyFrom(run.m_Version);
    start = run.m_StartTime;
    end = run.m_EndTime;
    duration = run.m_Duration;
}

void CLastRun::ApplyTo(CSimRun& run) const
{
    run.m_Version.CopyFrom(version);
    run.m_StartTime = start;
    run.m_EndTime = end;
    run.m_Duration = duration;
}

std::string LastRunRecordFor(const std::string& simPath)
{
    // For example, "x/a.sim" gives the working folder plus "sims/.a.run". Only the stem counts, so
    // two ".sim" files with the same name share one record file, and LoadLastRunRecord tells them
    // apart by the stored path.
    return kyt::WorkingFolder() + "sims/." + kyt::StemOf(simPath) + ".run";
}

bool SaveLastRunRecord(const CSimRun& run, const std::string& simPath, std::string* error)
{
    CLastRun record;
    // The canonical path is stored so a later load matches the same ".sim" however its path is
    // then written.
    record.path = CSimList::CanonicalPath(simPath);
    record.Take(run);
    return kyt::SaveArchiveFile(LastRunRecordFor(simPath), [&](CArchive& ar) { record.Exchange(ar); }, error);
}

std::optional<CLastRun> LoadLastRunRecord(const std::string& simPath)
{
    const std::string file = LastRunRecordFor(simPath);
    if (simPath.empty() || !kyt::FileExists(file)) return std::nullopt;
    CLastRun record;
    // A record that fails to load, or that was written for another ".sim" with the same stem,
    // gives none.
    if (!kyt::LoadArchiveFile(file, [&](CArchive& ar) { record.Exchange(ar); }, nullptr) ||
        record.path != CSimList::CanonicalPath(simPath))
        return std::nullopt;
    return record;
}
