// A session for the SSH backend tests: it drives backend_ssh through its
// operations table as the shell and SFTP sessions do, pumps its own network
// loop, and records the event log; plus the framing of plain SSH-2 packets
// for scripted peers (RFC 4253 section 6, before any keys).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logging.h"
#include "session.h"
#include "ssh.h"

namespace sshtest {

using namespace korvit;

class Session : public CSSHSession
{
public:
    ~Session() override { Close(); }

    int OnReceive(int, const char* data, int length) override
    {
        received.append(data, static_cast<std::size_t>(length));
        return 0;
    }
    bool CloseOnFatal() override { return close_on_fatal; }
    void LogEvent(const char* text) override
    {
        {
            std::lock_guard lock(m_events_mutex);
            events.emplace_back(text);
        }
        CSSHSession::LogEvent(text);
    }

    // What a derived session's Connect does: take the record, make the log
    // context, start the backend and hand the log over.
    const char* Connect(const SshSessionSettings& settings, const char* host, int port)
    {
        if (!SetSettings(settings)) return "busy";
        m_backend = &backend_ssh;
        LogContext* log = nullptr;
        if (m_config.logtype != LGTYP_NONE) {
            log = log_create(this, m_config);
            SetLogContext(log);
        }
        char* realhost = nullptr;
        const char* error =
            m_backend->connect(this, &m_backend_handle, &m_config, host, port, &realhost, 1);
        free_nonnull(realhost);
        if (log) m_backend->attach_log(m_backend_handle, log);
        return error;
    }
    void Close()
    {
        SetLogContext(nullptr); // the backend owns and releases it
        if (m_backend) m_backend->release(m_backend_handle);
        m_backend = nullptr;
        m_backend_handle = nullptr;
    }
    SshConnection* ssh() const { return static_cast<SshConnection*>(m_backend_handle); }
    const BackendOps& ops() const { return *m_backend; }
    void* handle() const { return m_backend_handle; }

    // Runs the network loop until done() holds, the connection closes or
    // the time runs out. Answers the fatal text thrown on this thread, ""
    // when none, "closed" or "timed out".
    std::string PumpUntil(const std::function<bool()>& done, int timeout_ms = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        try {
            while (!done()) {
                if (ssh() == nullptr || ssh()->state == 4) return "closed";
                if (std::chrono::steady_clock::now() > deadline) return "timed out";
                (void)PumpNetwork({}, 100);
            }
        } catch (CSSHException* e) {
            std::string text = e->Text;
            e->Delete();
            return text;
        }
        return "";
    }

    bool HasEvent(const std::string& text)
    {
        std::lock_guard lock(m_events_mutex);
        for (const auto& e : events)
            if (e == text) return true;
        return false;
    }

    bool close_on_fatal = true;
    std::string received;
    std::vector<std::string> events;

private:
    std::mutex m_events_mutex;
};

// A record for 127.0.0.1 with the given host-key policy.
inline SshSessionSettings Record(int policy = 1)
{
    SshSessionSettings s;
    SshSessionSettings::SetText(s.HostName, "127.0.0.1");
    s.HostKeyPolicy = policy;
    return s;
}

// One unencrypted SSH-2 packet around a payload: block size 8, at least 4
// bytes of padding (RFC 4253 section 6).
inline std::string PlainPacket(const std::string& payload)
{
    std::size_t pad = 8 - (5 + payload.size()) % 8;
    if (pad < 4) pad += 8;
    const std::uint32_t length = static_cast<std::uint32_t>(1 + payload.size() + pad);
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    out += static_cast<char>(pad);
    out += payload;
    out.append(pad, '\0');
    return out;
}

inline std::string U32(std::uint32_t v)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

inline std::string Str(const std::string& s)
{
    return U32(static_cast<std::uint32_t>(s.size())) + s;
}

} // namespace sshtest
