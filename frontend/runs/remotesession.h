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

// The host-key listener of one session. A known key passes; an unknown or
// changed key that the settings' policy accepts passes (and is stored by the
// session); any other is put to the user on the interface thread while the
// session waits for the answer or the run's stop. Yes stores the key.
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
    std::atomic<bool> m_accepted{false};
    CRunContext& m_context;
    std::string m_host;
    int m_port;
    int m_policy;
};

// The run's settings record for one session: the log file is the given one
// when the run logs its sessions.
korvit::SshSessionSettings SessionSettings(const CRunSettings& run, const std::string& logFile);

// Records a session's error as the run's error (unless the run was stopped,
// which caused it), adds it to the run's output and stops the run.
void ReportSessionError(CRunContext& context, const std::string& text);
