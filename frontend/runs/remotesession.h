// What the remote workers' shell and SFTP sessions share: one connection
// set-up at a time in the process, the host-key question, and the settings
// record a session connects with.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "event.h"
#include "session.h"
#include "workerthread.h"

// Held while a session connects: the secure-shell library keeps settings of
// the connection being set up process-wide. Waits for its turn or a stop.
class CConnectionSetupLock
{
public:
    explicit CConnectionSetupLock(kyt::Event& stop);
    ~CConnectionSetupLock();
    CConnectionSetupLock(const CConnectionSetupLock&) = delete;
    CConnectionSetupLock& operator=(const CConnectionSetupLock&) = delete;
    // False when a stop came first.
    bool Held() const { return m_held; }

private:
    bool m_held = false;
};

// Why a host whose key differs from the one stored for it is refused: the
// host, both fingerprints, and where the stored key is kept, for the user to
// remove it when the host's key really changed.
std::string ChangedHostKeyText(const std::string& host, int port, const std::string& keytype,
                               const std::string& receivedPrint);

// The host-key listener of one session. A known key passes. An unknown key
// is put to the user, with its fingerprint, on the interface thread while the
// session waits for the answer or the run's stop: yes stores the key and the
// connection goes on, no ends it and the run with the reason. A changed key is
// refused with a message that names the host and both fingerprints. Without
// anyone to ask (no interface), the settings' policy decides.
class CHostKeyCheck
{
public:
    CHostKeyCheck(CRunContext& context, const korvit::SshSessionSettings& settings);
    // Registers on the session's host-key list (removed with the owner).
    void Attach(korvit::CSSHSession& session);
    int OnHostKey(int verdict, const char* keytype, const char* keystr, const char* fingerprint);
    // The user accepted a key that was put to them.
    bool AcceptedByUser() const { return m_accepted; }

private:
    // Ends the connection: the reason becomes the run's error.
    int Refuse(const std::string& reason);

    std::atomic<bool> m_accepted{false};
    CRunContext& m_context;
    std::string m_host;
    int m_port;
};

// The run's settings record for one session: the log file is the given one
// when the run logs its sessions.
korvit::SshSessionSettings SessionSettings(const CRunSettings& run, const std::string& logFile);

// Records a session's error as the run's error (unless the run was stopped,
// which caused it), adds it to the run's standard error (and to a run's local
// error file, but never to the one a fetch of batch results would change)
// and stops the run.
void ReportSessionError(CRunContext& context, const std::string& text);

// Adds lines of the front-end's own after what the remote run's local error
// file holds (the file its StdErr view shows), through a new file, and has
// the view show them. False when the file could not be written.
bool AppendToRunErrorFile(CRunContext& context, const std::string& lines);
