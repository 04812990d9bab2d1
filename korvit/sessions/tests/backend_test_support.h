// A session stand-in for driving a backend over loopback: it records what the
// backend shows and logs, and its event loop watches the backend's sockets.
#pragma once

#include "net_test_support.h"
#include "session.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace backendtest {

using namespace korvit;

class LoopSession : public CSSHSession
{
public:
    // Runs the session's event loop until done() holds; false when the time ran out.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = nettest::kTimeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            (void)PumpNetwork({}, 50);
        }
        return true;
    }

    int OnReceive(int is_stderr, const char* data, int length) override
    {
        (is_stderr ? err : out).append(data, static_cast<std::size_t>(length));
        return backlog;
    }
    void LogEvent(const char* text) override { events.emplace_back(text); }
    void Fatal(const char* text) override { fatal = text; }
    bool CloseOnFatal() override { return false; }

    bool Logged(const std::string& text) const
    {
        for (const auto& e : events)
            if (e == text) return true;
        return false;
    }

    std::string out, err, fatal;
    std::vector<std::string> events;
    int backlog = 0;
};

} // namespace backendtest
