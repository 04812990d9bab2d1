#include "remotetransfer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "localrun.h"
#include "remotecommand.h"
#include "remotesession.h"
#include "results.h"
#include "textfile.h"
#include "runtexts.h"
#include "sessiontexts.h"

namespace {

// Longer than one second of the server's clock, which runs as ours does.
constexpr int kServerSecondMs = 1100;

// Files on their way end in this until they are complete.
std::string TemporaryName(const std::string& name)
{
    return "." + name + ".kyt-part";
}

bool ListedIn(const CFileNameList* list, const std::string& name, bool listExcludes)
{
    if (!list) return true;
    return (list->Find(name) >= 0) != listExcludes;
}

void DeleteSshException(korvit::CSSHException* e)
{
    if (e) e->Delete();
}

} // namespace

bool IsTemporaryName(const std::string& name)
{
    constexpr std::string_view tag = ".kyt-part";
    return name.size() > tag.size() + 1 && name[0] == '.' && name.ends_with(tag);
}

CRemoteUploadThread::CRemoteUploadThread(std::shared_ptr<CRunContext> context, SftpFactory factory)
    : CWorkerThread(std::move(context), false), m_factory(std::move(factory))
{
}

CRemoteUploadThread::~CRemoteUploadThread()
{
    if (m_sftp) {
        (void)m_sftp->Close();
        m_sftp->OnListing.RemoveOwner(this);
        m_sftp->OnTransferDone.RemoveOwner(this);
        if (m_hostKey) m_sftp->OnHostKey.RemoveOwner(m_hostKey.get());
    }
}

void CRemoteUploadThread::OnListing(const korvit::SftpListing* listing)
{
    m_remoteFiles.clear();
    m_remoteNames.clear();
    for (int i = 0; i < listing->count; ++i) {
        const korvit::SftpName& e = *listing->entries[i];
        const korvit::SftpAttrs& a = e.attrs;
        m_remoteNames.insert(e.filename);
        // Empty files are left out: a result being created is fetched once it has bytes.
        if (e.filename == "." || e.filename == ".." || a.size == 0) continue;
        m_remoteFiles.push_back(
            {e.filename, a.size, a.flags, a.uid, a.gid, a.permissions, a.atime, a.mtime});
    }
}

void CRemoteUploadThread::OnTransferDone(int success)
{
    m_lastTransferOk = success != 0;
    m_transferDone.Set();
}

void CRemoteUploadThread::Run()
{
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    std::string keepError;
    if (CollectsResults() && !ctx.KeepEarlierResults(&keepError)) {
        // Results that could not be put back are not replaced: no run.
        ctx.ReportFailure(RunMessageText(RunMessage::CannotKeepEarlier, {keepError}));
        ctx.StopEvent.Set();
        ctx.MarkTransferEnded(false);
        ctx.Post(WM_SIM_FINISHED, 0);
        return;
    }
    try {
        const korvit::SshSessionSettings settings = SessionSettings(s, s.SftpLogFile);
        m_hostKey = std::make_unique<CHostKeyCheck>(ctx, settings);
        if (Connect(settings)) {
            char home[4096] = {};
            (void)m_sftp->Pwd(home, sizeof home);
            m_remoteHome = home;
            while (!m_remoteHome.empty() && (m_remoteHome.back() == '/' || m_remoteHome.back() == '\\'))
                m_remoteHome.pop_back();
            m_remoteHome += '/';
            Work();
        } else if (!Stopped()) {
            ReportSessionError(ctx, SessionMessageText(SessionMessage::SftpNotSetUp));
        }
        (void)m_sftp->Close();
    } catch (korvit::CSSHException* e) {
        std::unique_ptr<korvit::CSSHException, void (*)(korvit::CSSHException*)> held(e, DeleteSshException);
        ReportSessionError(ctx, SessionErrorText(e->Text));
        if (m_sftp) (void)m_sftp->Close();
    }
    // A batch run ends when its runner has started the simulator (or failed
    // to): its errors belong to the run too.
    if (WaitsForRunner()) {
        kyt::Event* const waits[] = {&ctx.RunEnded, &ctx.StopEvent};
        (void)kyt::WaitForAny(waits, kyt::kWaitForever);
    }
    ctx.MarkTransferEnded(Completed() && !Stopped());
    ctx.Post(WM_SIM_FINISHED, 0);
}

void CRemoteUploadThread::OpenSession()
{
    if (m_sftp) {
        (void)m_sftp->Close();
        m_sftp->OnListing.RemoveOwner(this);
        m_sftp->OnTransferDone.RemoveOwner(this);
        m_sftp->OnHostKey.RemoveOwner(m_hostKey.get());
    }
    m_sftp = m_factory ? m_factory() : std::make_unique<korvit::CSSHSftp>();
    m_sftp->Synchronous = 0;
    m_sftp->OnListing.Add(
        new korvit::ListenerNode<void(const korvit::SftpListing*)>(this, &CRemoteUploadThread::OnListing));
    m_sftp->OnTransferDone.Add(new korvit::ListenerNode<void(int)>(this, &CRemoteUploadThread::OnTransferDone));
    m_hostKey->Attach(*m_sftp);
}

bool CRemoteUploadThread::Connect(const korvit::SshSessionSettings& settings)
{
    for (int attempt = 0;; ++attempt) {
        OpenSession();
        try {
            CConnectionSetupLock setup(Context().StopEvent);
            return setup.Held() && m_sftp->Connect(settings);
        } catch (korvit::CSSHException* e) {
            // The set-up time runs on while the user reads the host-key
            // question; once accepted, the key is stored and a second set-up
            // needs no question.
            if (attempt > 0 || !m_hostKey->AcceptedByUser() || Stopped()) throw;
            e->Delete();
        }
    }
}

void CRemoteUploadThread::Work()
{
    UploadRunFiles();
}

bool CRemoteUploadThread::SftpTransferAndWait(const std::string& first, const std::string& second, bool upload)
{
    CRunContext& ctx = Context();
    if (Stopped()) return false;
    m_transferDone.Reset();
    const bool started = upload ? m_sftp->Put(first.c_str(), second.c_str(), false)
                                : m_sftp->Get(first.c_str(), second.c_str(), false);
    if (!started) return false;
    // A stop wins over an end seen at the same moment: what was being
    // transferred is not put in place after the user stopped the run.
    kyt::Event* const waits[] = {&ctx.StopEvent, &m_transferDone};
    if (kyt::WaitForAny(waits, kyt::kWaitForever) == 1) return m_lastTransferOk;
    // Closing the session aborts the transfer and waits for its end.
    (void)m_sftp->Close();
    return false;
}

bool CRemoteUploadThread::UploadFile(const std::string& localPath, const std::string& name)
{
    const std::string temp = TemporaryName(name);
    bool ok = SftpTransferAndWait(localPath, temp, true);
    if (ok) {
        (void)m_sftp->Rm(name.c_str()); // SFTP's rename never replaces a file
        ok = m_sftp->Mv(temp.c_str(), name.c_str());
    }
    if (ok || Stopped()) return ok;
    // A session that broke ends the run with its own error (its temporary
    // stays behind for the next run to remove); any other failure fails the
    // run too: the simulator must not start from what is not in place.
    m_sftp->ThrowPendingError();
    (void)m_sftp->Rm(temp.c_str());
    ReportSessionError(Context(), SessionMessageText(SessionMessage::CannotUpload, {localPath, name}));
    return false;
}

bool CRemoteUploadThread::DownloadFile(const std::string& remotePath, const std::string& folder,
                                       const std::string& name, const SimFileEntry* entry)
{
    const std::string dir = kyt::WithTrailingSlash(folder);
    const std::string temp = dir + TemporaryName(name);
    if (!SftpTransferAndWait(remotePath, temp, false) || ::rename(temp.c_str(), (dir + name).c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (entry && (entry->Flags & korvit::SSH_FILEXFER_ATTR_ACMODTIME)) {
        const struct timespec times[2] = {{static_cast<time_t>(entry->AccessTime), 0},
                                          {static_cast<time_t>(entry->ModificationTime), 0}};
        (void)::utimensat(AT_FDCWD, (dir + name).c_str(), times, 0);
    }
    return true;
}

bool CRemoteUploadThread::ChangeOrCreateRemoteFolder(const std::string& path)
{
    if (m_sftp->Cd(path.c_str())) return true;
    if (!m_sftp->Mkdir(path.c_str()) || !m_sftp->Cd(path.c_str()))
        throw new korvit::CSSHException(RunMessageText(RunMessage::CannotCreateRemoteFolder, {path}).c_str(), 0, nullptr);
    return true;
}

void CRemoteUploadThread::CreateRemotePath(const std::string& relative)
{
    const std::string full = RemoteFolder(relative);
    if (m_sftp->Cd(full.c_str())) return;
    // Level by level from the login folder, which exists.
    std::string prefix = m_remoteHome;
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t end = relative.find_first_of("/\\", start);
        const std::string piece = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            prefix += piece + "/";
            (void)ChangeOrCreateRemoteFolder(prefix);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!m_sftp->Cd(full.c_str()))
        throw new korvit::CSSHException(RunMessageText(RunMessage::CannotCreateRemoteFolder, {full}).c_str(), 0, nullptr);
}

bool CRemoteUploadThread::ListRemote()
{
    m_remoteFiles.clear();
    m_remoteNames.clear();
    if (m_sftp->Ls(nullptr)) return true;
    m_remoteFiles.clear();
    m_remoteNames.clear();
    return false;
}

std::string CRemoteUploadThread::ResultsFolderKey() const
{
    const CRunSettings& s = m_context->Settings();
    return std::string(s.Ssh.HostName) + ":" + std::to_string(s.Ssh.PortNumber) + ":" + RemoteFolder(s.ResultsPath);
}

bool CRemoteUploadThread::NoteResultsAtStart(std::optional<std::uint32_t> serverNow)
{
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    const std::string folder = RemoteFolder(s.ResultsPath);
    CResultsAtStart start;
    // A folder that cannot be entered is one the simulator has not made yet.
    if (m_sftp->Cd(folder.c_str())) {
        if (!ListRemote()) {
            if (!Stopped()) ReportSessionError(ctx, RunMessageText(RunMessage::ResultsFolderUnread, {folder}));
            return false;
        }
        bool writtenThisSecond = false;
        for (const SimFileEntry& e : m_remoteFiles) {
            const bool dated = e.Flags & korvit::SSH_FILEXFER_ATTR_ACMODTIME;
            start.Add(e.Name, CFileState::OfRemote(e.Size, dated, e.ModificationTime));
            writtenThisSecond = writtenThisSecond || (dated && serverNow && e.ModificationTime >= *serverNow);
        }
        // A file written in the second the parameter file went up (by a run
        // that has just ended) and written again by this run within that
        // second, to the same size, would look untouched in whole-second
        // times: the simulator starts once the server's clock has left it.
        if (writtenThisSecond && ctx.StopEvent.Wait(kServerSecondMs)) return false;
    }
    if (!CollectsResults()) {
        std::string error;
        if (!start.SaveBatch(s.SimulationFolder, ResultsFolderKey(), &error)) {
            ReportSessionError(ctx, RunMessageText(RunMessage::CannotKeepEarlier, {error}));
            return false;
        }
    }
    ctx.SetResultsAtStart(std::move(start));
    return true;
}

void CRemoteUploadThread::Fail(const std::string& text)
{
    if (m_failure.empty()) m_failure = text;
}

void CRemoteUploadThread::RemoveDroppedUploads(std::uint32_t serverNow)
{
    // A temporary that has not changed for the stall time belongs to an
    // upload that ended with its connection; one being written changes.
    const std::uint32_t quiet = static_cast<std::uint32_t>(std::max(m_sftp->StallTimeout, 1));
    const std::vector<SimFileEntry> entries = m_remoteFiles;
    for (const SimFileEntry& e : entries)
        if (IsTemporaryName(e.Name) && (e.Flags & korvit::SSH_FILEXFER_ATTR_ACMODTIME) &&
            serverNow >= e.ModificationTime + quiet)
            (void)m_sftp->Rm(e.Name.c_str());
}

bool CRemoteUploadThread::IsRemoteSame(const std::string& name, std::uint64_t size) const
{
    for (const SimFileEntry& e : m_remoteFiles)
        if (e.Name == name) return e.Size == size;
    return false;
}

bool CRemoteUploadThread::IsLocalSame(const std::string& folder, const SimFileEntry& entry) const
{
    struct stat st{};
    if (::stat((kyt::WithTrailingSlash(folder) + entry.Name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) != entry.Size) return false;
    // A file rewritten with the same size is newer than the copy.
    if (entry.Flags & korvit::SSH_FILEXFER_ATTR_ACMODTIME)
        return static_cast<std::uint32_t>(st.st_mtim.tv_sec) >= entry.ModificationTime;
    return true;
}

void CRemoteUploadThread::UploadMissingFiles(const CFileNameList* list, bool listExcludes)
{
    ListRemote();
    const std::string dir = kyt::WithTrailingSlash(m_localDir);
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d))
            names.emplace_back(entry->d_name);
        ::closedir(d);
    }
    for (const std::string& name : names) {
        if (Stopped()) return;
        if (name == "." || name == "..") continue;
        if (!ListedIn(list, name, listExcludes)) continue;
        struct stat st{};
        if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (IsRemoteSame(name, static_cast<std::uint64_t>(st.st_size))) continue;
        if (!UploadFile(dir + name, name)) return;
    }
}

bool CRemoteUploadThread::DownloadMissingFiles(const CFileNameList* list, bool listExcludes, bool addToResults)
{
    if (!ListRemote()) {
        char folder[4096] = {};
        (void)m_sftp->Pwd(folder, sizeof folder);
        Fail(RunMessageText(RunMessage::RemoteFolderUnread, {folder}));
        return false;
    }
    bool ok = true;
    const std::vector<SimFileEntry> entries = m_remoteFiles;
    for (const SimFileEntry& e : entries) {
        if (Stopped()) return false;
        if (e.Name == "." || e.Name == ".." || IsSimulatorTemporary(e.Name)) continue;
        // Folders, links and devices stay where they are.
        if ((e.Flags & korvit::SSH_FILEXFER_ATTR_PERMISSIONS) && (e.Permissions & S_IFMT) != S_IFREG) continue;
        if (!ListedIn(list, e.Name, listExcludes)) continue;
        if (!IsResultName(e.Name)) {
            NoteSkippedName(e.Name);
            continue;
        }
        // A file the simulator left as it was when the run began is an
        // earlier run's.
        if (addToResults &&
            !Context().WrittenThisRun(e.Name, CFileState::OfRemote(e.Size, e.Flags & korvit::SSH_FILEXFER_ATTR_ACMODTIME,
                                                                    e.ModificationTime)))
            continue;
        if (IsLocalSame(m_localDir, e)) {
            // Written within the second the copy here was, by the server's
            // clock: the copy stands for this run's file.
            if (addToResults && m_listed.insert(e.Name).second) Context().AddResult(e.Name);
            continue;
        }
        if (DownloadFile(e.Name, m_localDir, e.Name, &e)) {
            if (addToResults) {
                m_listed.insert(e.Name);
                Context().AddResult(e.Name);
            }
        } else if (!Stopped()) {
            // A session that broke (a stalled or lost server) ends the run
            // with its own error; anything else fails this collection.
            m_sftp->ThrowPendingError();
            Fail(RunMessageText(RunMessage::CannotDownload, {e.Name, m_localDir}));
            ok = false;
        }
    }
    return ok;
}

void CRemoteUploadThread::NoteSkippedName(const std::string& name)
{
    const std::string line = Context().NoteSkippedName(name);
    if (line.empty()) return;
    m_ownErrorLines += line;
    (void)AppendToRunErrorFile(Context(), line);
}

int CRemoteUploadThread::DropVanishedResults()
{
    int dropped = 0;
    for (auto it = m_listed.begin(); it != m_listed.end();) {
        if (m_remoteNames.contains(*it)) {
            ++it;
            continue;
        }
        (void)::unlink((kyt::WithTrailingSlash(m_localDir) + *it).c_str());
        (void)Context().RemoveResult(*it);
        ++dropped;
        it = m_listed.erase(it);
    }
    return dropped;
}

void CRemoteUploadThread::UploadRunFiles()
{
    const CRunSettings& s = Context().Settings();
    m_localDir = s.LocalTablesStore;
    CreateRemotePath(s.TablesPath);
    UploadMissingFiles(&s.TablesUpList, false);
    if (Stopped()) return;

    CreateRemotePath(s.BasePath);
    // The parameter file and the script always go up: the user may have
    // changed them without changing their size.
    if (kyt::FileExists(s.InputFile) && !UploadFile(s.InputFile, s.SimulationName + ".in")) return;
    if (Stopped()) return;
    if (!s.EnvironmentScript.empty() && kyt::FileExists(s.EnvironmentScript) &&
        !UploadFile(s.EnvironmentScript, kyt::FileNameOf(s.EnvironmentScript)))
        return;
    if (Stopped()) return;
    (void)ListRemote();
    // The parameter file just written carries the server's clock: uploads
    // that a dropped connection left behind are older than it by far.
    std::optional<std::uint32_t> uploadedAt;
    for (const SimFileEntry& e : std::vector<SimFileEntry>(m_remoteFiles))
        if (e.Name == s.SimulationName + ".in" && (e.Flags & korvit::SSH_FILEXFER_ATTR_ACMODTIME)) {
            uploadedAt = e.ModificationTime;
            RemoveDroppedUploads(e.ModificationTime);
            if (m_sftp->Cd(RemoteFolder(s.TablesPath).c_str()) && ListRemote())
                RemoveDroppedUploads(e.ModificationTime);
            CreateRemotePath(s.BasePath);
            (void)ListRemote();
            break;
        }
    if (!s.Executable.empty() && kyt::FileExists(s.Executable)) {
        const std::string name = kyt::FileNameOf(s.Executable);
        struct stat st{};
        if (::stat(s.Executable.c_str(), &st) == 0 && !IsRemoteSame(name, static_cast<std::uint64_t>(st.st_size)) &&
            !UploadFile(s.Executable, name))
            return;
        if (s.Ssh.ShellKind != 0) (void)m_sftp->Chmod(name.c_str(), "u+x");
    }
    if (Stopped() || !NoteResultsAtStart(uploadedAt)) return;
    Context().InputsReady.Set();
}

// ---- Interactive run ----

void CRemoteTransferThread::Work()
{
    UploadRunFiles();
    if (!Stopped()) DownloadProgressively();
}

bool CRemoteTransferThread::FetchStderr()
{
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    const std::string name = s.SimulationName + "_stderr";
    (void)kyt::MakeFolders(s.SimulationFolder, nullptr);
    const bool ok = DownloadFile(RemoteFolder(s.BasePath) + name, s.SimulationFolder, name, nullptr);
    // The server's copy replaced the file: the lines said here so far follow it again.
    if (ok && !m_ownErrorLines.empty()) (void)AppendToRunErrorFile(ctx, m_ownErrorLines);
    {
        std::lock_guard lock(ctx.OutputLock);
        ctx.Post(WM_OUTPUT_ARRIVED, 3);
    }
    return ok;
}

bool CRemoteTransferThread::CollectResults(bool final)
{
    const CRunSettings& s = Context().Settings();
    if (!m_resultsPrepared) {
        if (!m_sftp->Cd(RemoteFolder(s.ResultsPath).c_str())) return false;
        m_resultsPrepared = true;
        m_localDir = s.SimulationFolder;
        (void)kyt::MakeFolders(m_localDir, nullptr);
    } else if (!m_sftp->Cd(RemoteFolder(s.ResultsPath).c_str())) {
        return false;
    }
    // The skip list holds files too big or too busy to fetch while the
    // simulator writes them; the final round takes everything. A file that
    // failed between rounds is tried again in the next.
    const bool ok = DownloadMissingFiles(final ? nullptr : &s.ResultsSkipList, true, true);
    if (!final) m_failure.clear();
    // The list ends as the simulator left its folder.
    if (final && ok) (void)DropVanishedResults();
    return ok;
}

void CRemoteTransferThread::DownloadProgressively()
{
    using Clock = std::chrono::steady_clock;
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    const auto downloadEvery = std::chrono::milliseconds(s.DownloadInterval);
    const auto stderrEvery = std::chrono::milliseconds(std::max(s.RefreshTimeoutMs, 100));
    auto nextDownload = Clock::now() + downloadEvery;
    auto nextStderr = Clock::now() + stderrEvery;
    kyt::Event* const waits[] = {&ctx.StopEvent, &ctx.RunEnded};
    for (;;) {
        const auto next = std::min(nextDownload, nextStderr);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        const int index = kyt::WaitForAny(waits, static_cast<int>(std::max<long long>(left, 0)));
        if (index == 0) {
            // A stop collects no results; the error file shows why it ended.
            (void)FetchStderr();
            return;
        }
        if (index == 1) {
            (void)FetchStderr();
            m_failure.clear();
            const bool collected = CollectResults(true);
            if (Stopped()) return;
            if (!collected) {
                // A results folder the simulator never made holds nothing to fetch.
                if (m_resultsPrepared || !m_failure.empty()) {
                    ctx.ReportFailure(RunMessageText(RunMessage::CannotBringResults,
                                                {m_failure.empty() ? RunMessageText(RunMessage::FolderNotEntered, {RemoteFolder(s.ResultsPath)}) : m_failure}));
                    return;
                }
            }
            m_localDir = s.LocalTablesStore;
            if (!m_sftp->Cd(RemoteFolder(s.TablesPath).c_str()) ||
                !DownloadMissingFiles(&s.TablesDownList, false, false)) {
                if (Stopped()) return;
                ctx.ReportFailure(RunMessageText(RunMessage::CannotBringTables,
                                            {m_failure.empty() ? RunMessageText(RunMessage::FolderNotEntered, {RemoteFolder(s.TablesPath)}) : m_failure}));
                return;
            }
            m_completed = !Stopped();
            return;
        }
        const auto now = Clock::now();
        if (now >= nextStderr) {
            (void)FetchStderr();
            nextStderr = Clock::now() + stderrEvery;
        }
        if (now >= nextDownload) {
            (void)CollectResults(false);
            nextDownload = Clock::now() + downloadEvery;
        }
    }
}

// ---- Batch retrieval ----

void CBatchDownloadThread::Work()
{
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    bool ok = true;
    // Connected: the output of the run fetched before gives way to this one's.
    {
        std::lock_guard lock(ctx.OutputLock);
        for (CLockedMemFile* buffer : {&ctx.StdOut(), &ctx.StdErr()}) {
            buffer->Clear();
            buffer->Append(" ", 1);
        }
    }
    // The batch run's own output files first, from the run folder: the
    // simulator's exit status ends its standard output once it has ended.
    (void)kyt::MakeFolders(s.SimulationFolder, nullptr);
    for (const char* suffix : {"_stderr", "_stdout"}) {
        const std::string name = s.SimulationName + suffix;
        if (!DownloadFile(RemoteFolder(s.BasePath) + name, s.SimulationFolder, name, nullptr)) ok = false;
    }
    std::string out, shown;
    (void)kyt::ReadFileText(s.SimulationFolder + s.SimulationName + "_stdout", out, nullptr);
    const std::optional<int> status = BatchExitStatus(out, &shown);
    {
        std::lock_guard lock(ctx.OutputLock);
        ctx.StdOut().Append(shown.data(), shown.size());
    }
    if (s.Ssh.ShellKind != 0 && !status) {
        // Still going: what its folder holds now is neither this run's
        // results nor all of them, and the earlier results stay as they are.
        ctx.SetBatchStillRunning();
        ctx.SetSimulatorFailed();
        std::string line = RunOutputText(RunOutputLine::BatchNotEnded, {s.SimulationName + "_stdout"});
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        ctx.ReportFailure(line);
        ctx.Post(WM_OUTPUT_ARRIVED, 3);
        return;
    }
    if (status && *status != 0) {
        const std::string line = ExitStatusLine((*status & 0xFF) << 8);
        ctx.SetSimulatorFailed(line);
        ctx.AppendStdErr(line);
        std::lock_guard lock(ctx.OutputLock);
        ctx.StdOut().Append(line.data(), line.size());
    }
    ctx.Post(WM_OUTPUT_ARRIVED, 3);
    if (Stopped()) return;
    if (m_sftp->Cd(RemoteFolder(s.ResultsPath).c_str())) {
        if (std::optional<CResultsAtStart> start = CResultsAtStart::LoadBatch(s.SimulationFolder, ResultsFolderKey())) {
            ctx.SetResultsAtStart(std::move(*start));
        } else if (ListRemote()) {
            // A batch run started without the record (by an earlier build):
            // its parameter file went up when it began, by the server's
            // clock. A file not written after it is taken for an earlier
            // run's, as a time that cannot tell never counts.
            std::vector<SimFileEntry> results = m_remoteFiles;
            std::int64_t began = std::numeric_limits<std::int64_t>::max();
            if (m_sftp->Cd(RemoteFolder(s.BasePath).c_str()) && ListRemote())
                for (const SimFileEntry& e : m_remoteFiles)
                    if (e.Name == s.SimulationName + ".in" && (e.Flags & korvit::SSH_FILEXFER_ATTR_ACMODTIME))
                        began = e.ModificationTime;
            CResultsAtStart before;
            for (const SimFileEntry& e : results) {
                const bool dated = e.Flags & korvit::SSH_FILEXFER_ATTR_ACMODTIME;
                if (!dated || e.ModificationTime <= began)
                    before.Add(e.Name, CFileState::OfRemote(e.Size, dated, e.ModificationTime));
            }
            ctx.SetResultsAtStart(std::move(before));
            (void)m_sftp->Cd(RemoteFolder(s.ResultsPath).c_str());
        }
        m_localDir = s.SimulationFolder;
        (void)kyt::MakeFolders(m_localDir, nullptr);
        if (!DownloadMissingFiles(&s.ResultsSkipList, true, true)) {
            if (!Stopped()) ctx.ReportFailure(RunMessageText(RunMessage::CannotBringResults, {m_failure}));
            return;
        }
    } else {
        ReportSessionError(ctx, RunMessageText(RunMessage::ResultsFolderUnread, {RemoteFolder(s.ResultsPath)}));
        return;
    }
    if (Stopped()) return;
    m_localDir = s.LocalTablesStore;
    if (!m_sftp->Cd(RemoteFolder(s.TablesPath).c_str()) || !DownloadMissingFiles(&s.TablesDownList, false, false)) {
        if (!Stopped())
            ctx.ReportFailure(RunMessageText(RunMessage::CannotBringTables,
                                        {m_failure.empty() ? RunMessageText(RunMessage::FolderNotEntered, {RemoteFolder(s.TablesPath)}) : m_failure}));
        return;
    }
    m_completed = ok && !Stopped();
}
