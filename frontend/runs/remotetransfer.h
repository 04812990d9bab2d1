// The transfer workers of remote runs: SFTP sessions that put a run's inputs
// on the remote host and bring its results home.
//
// Remote folders are relative to the login folder: every remote path is the
// session's working folder at login followed by one of the run's folders,
// which is where the shell session of the run starts too. Files go up and
// come down under a temporary name and are renamed when complete, so that
// neither side ever reads a half-written file. Only plain names of regular
// files are taken from a remote listing (IsResultName): an entry such as
// "../x", "a/b" or a name with a line end could otherwise write outside the
// folder it is fetched into or be read back as another file's name.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "event.h"
#include "sftp_session.h"
#include "workerthread.h"

class CHostKeyCheck;

// One remote directory entry as the workers keep it.
struct SimFileEntry
{
    std::string Name;
    std::uint64_t Size = 0;
    std::uint32_t Flags = 0;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::uint32_t Permissions = 0;
    std::uint32_t AccessTime = 0;       // seconds since 1970
    std::uint32_t ModificationTime = 0; // seconds since 1970
};

// Whether name is one of our uploads or downloads on its way: "." + the
// file's name + ".kyt-part".
bool IsTemporaryName(const std::string& name);

// Makes the SFTP session of a worker (tests give one over a local server).
using SftpFactory = std::function<std::unique_ptr<korvit::CSSHSftp>()>;

// The upload of a batch run; the base of the other two, which share its
// transfer operations.
class CRemoteUploadThread : public CWorkerThread
{
public:
    explicit CRemoteUploadThread(std::shared_ptr<CRunContext> context, SftpFactory factory = {});
    ~CRemoteUploadThread() override;

    // The entries of the last listing (worker thread only; for tests).
    const std::vector<SimFileEntry>& RemoteFiles() const { return m_remoteFiles; }

protected:
    void Run() override;
    // The worker's own part, between connecting and closing.
    virtual void Work();
    // Whether the run's end counts as complete.
    virtual bool Completed() const { return false; }
    // Whether the end waits for the runner (a batch run: it starts the
    // simulator after the upload).
    virtual bool WaitsForRunner() const { return true; }

    bool Stopped() const { return m_context->StopEvent.IsSet(); }
    // One transfer on the session's transfer thread, waiting for its end or a
    // stop (which aborts it and ends the session). upload: local path to the
    // remote path; else remote path to local path. True when it succeeded.
    bool SftpTransferAndWait(const std::string& first, const std::string& second, bool upload);
    // Uploads a local file under the name in the remote current folder,
    // through a temporary name. True when the file is in place; a failure
    // (unless stopped) is the run's error and stops it, or throws the
    // session's error when the session broke.
    bool UploadFile(const std::string& localPath, const std::string& name);
    // Downloads a remote file into folder under name, through a temporary
    // name; its times become those of the remote file when known.
    bool DownloadFile(const std::string& remotePath, const std::string& folder, const std::string& name,
                      const SimFileEntry* entry);
    // Makes path (absolute, remote) the current folder, creating it when
    // needed; throws the "cannot create" error when it cannot.
    bool ChangeOrCreateRemoteFolder(const std::string& path);
    // Makes the login folder followed by the relative folder the current
    // folder, creating each missing level from the login folder on.
    void CreateRemotePath(const std::string& relative);
    // Copies the files the other side lacks between m_localDir and the remote
    // current folder; a list names the only files (or, excluding, the files
    // left out); names match ignoring case. Uploads end at the first failure.
    void UploadMissingFiles(const CFileNameList* list, bool listExcludes);
    // False when the folder could not be listed or a file not fetched (the
    // first such failure is kept in m_failure) or the run was stopped. A
    // name that is not a result's name is never fetched (said once on
    // standard error); with addToResults only this run's files come.
    bool DownloadMissingFiles(const CFileNameList* list, bool listExcludes, bool addToResults);
    bool IsRemoteSame(const std::string& name, std::uint64_t size) const;
    bool IsLocalSame(const std::string& folder, const SimFileEntry& entry) const;
    void UploadRunFiles();
    // Lists the remote current folder into m_remoteFiles; false (nothing
    // listed) when the folder could not be read.
    bool ListRemote();
    // Removes the temporaries of uploads that ended with their connection
    // from the listed folder: those unchanged for the stall time by the
    // server's clock (serverNow, seconds since 1970).
    void RemoveDroppedUploads(std::uint32_t serverNow);
    // Reads the results folder as it is before the simulator starts, on the
    // server, wherever the folder lies: the files the simulator leaves there
    // as they are are not this run's results. A batch run keeps what it read
    // beside the simulation's folder for the fetch of its results. serverNow
    // is the server's time when the parameter file went up, when known.
    // False when stopped, or (the run's error set) when the folder exists
    // but cannot be read or a batch run's record cannot be written.
    bool NoteResultsAtStart(std::optional<std::uint32_t> serverNow);
    // The results folder's key in a batch run's record: host and folder.
    std::string ResultsFolderKey() const;
    // Keeps the first failure of a collection for its report.
    void Fail(const std::string& text);
    // The results this worker listed that the last listing lacks (the
    // simulator removed them) leave the list and m_localDir. Returns how many.
    int DropVanishedResults();
    // Whether the worker brings results into the simulation's folder.
    virtual bool CollectsResults() const { return false; }
    // The remote form of a run folder: login folder + relative folder.
    std::string RemoteFolder(const std::string& relative) const { return m_remoteHome + relative; }
    // A listed name that is not a result's name: said once on the run's
    // standard error, as a local run says it, and in the local error file
    // that a remote run's StdErr view shows (m_ownErrorLines keeps it there
    // when the file comes home again).
    void NoteSkippedName(const std::string& name);

    std::unique_ptr<korvit::CSSHSftp> m_sftp;
    std::vector<SimFileEntry> m_remoteFiles;
    std::set<std::string> m_remoteNames; // every name of the last listing, empty files too
    std::set<std::string> m_listed;      // the results this worker listed
    std::string m_failure;
    std::string m_localDir;
    std::string m_remoteHome;    // ends with "/"
    std::string m_ownErrorLines; // this worker's lines of the local error file

private:
    // Makes the session (a fresh one each time) with the worker's listeners.
    void OpenSession();
    // Connects, one set-up at a time in the process; a set-up that failed
    // after the user accepted the host key is tried once more.
    bool Connect(const korvit::SshSessionSettings& settings);
    void OnListing(const korvit::SftpListing* listing);
    void OnTransferDone(int success);

    SftpFactory m_factory;
    std::unique_ptr<CHostKeyCheck> m_hostKey;
    kyt::Event m_transferDone{kyt::Event::Mode::AutoReset};
    std::atomic<bool> m_lastTransferOk{false};
};

// The interactive run's transfer worker: uploads, then downloads results on
// the download interval and the standard-error file on the refresh time
// until the runner reports the end, then everything once more.
class CRemoteTransferThread : public CRemoteUploadThread
{
public:
    using CRemoteUploadThread::CRemoteUploadThread;

protected:
    void Work() override;
    bool Completed() const override { return m_completed; }
    bool WaitsForRunner() const override { return false; }
    bool CollectsResults() const override { return true; }

private:
    void DownloadProgressively();
    bool FetchStderr();
    // One collection of the result folder; false while it does not exist yet.
    bool CollectResults(bool final);

    bool m_completed = false;
    bool m_resultsPrepared = false;
};

// The retrieval of a finished batch run's results and tables (and its
// standard output and error files).
class CBatchDownloadThread : public CRemoteUploadThread
{
public:
    using CRemoteUploadThread::CRemoteUploadThread;

protected:
    void Work() override;
    bool Completed() const override { return m_completed; }
    bool WaitsForRunner() const override { return false; }
    bool CollectsResults() const override { return true; }

private:
    bool m_completed = false;
};
