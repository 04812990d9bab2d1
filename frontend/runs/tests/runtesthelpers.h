// What the run-control tests share: a message bus that queues what workers
// post until the test's own thread (standing for the interface thread) pumps
// it, a recorder of result-list reports, and process checks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "appmessages.h"
#include "docevents.h"
#include "results.h"

// Messages sent from the thread that made the bus are handled at once (as on
// the interface thread); everything else waits in a queue for Pump.
class CQueuedBus : public CAppMessageBus
{
public:
    struct Record
    {
        CAppMessage message;
        bool fromWorker;
    };
    using Handler = std::function<void(const CAppMessage&)>;

    explicit CQueuedBus(Handler handler = {}) : m_handler(std::move(handler)) {}
    void SetHandler(Handler handler) { m_handler = std::move(handler); }

    void Post(CAppMessage message) override { Queue(std::move(message)); }
    std::int64_t Send(CAppMessage message) override
    {
        if (std::this_thread::get_id() != m_owner) {
            Queue(std::move(message));
            return 0;
        }
        Handle({message, false});
        return 0;
    }
    std::int64_t SendAndWait(CAppMessage message) override
    {
        ADD_FAILURE() << "a worker waited for the interface thread";
        return Send(std::move(message));
    }

    // Handles queued messages on the calling thread until done() holds
    // (checked after each one) or the time runs out; false on time-out.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_until(lock, deadline, [&] { return !m_queue.empty(); })) return false;
            CAppMessage m = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            Handle({m, true});
        }
        return true;
    }
    // Handles whatever is queued now.
    void PumpPending()
    {
        for (;;) {
            std::unique_lock lock(m_mutex);
            if (m_queue.empty()) return;
            CAppMessage m = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            Handle({m, true});
        }
    }

    std::vector<Record> Handled() const { return m_handled; }
    int Count(AppMessageId id) const
    {
        int n = 0;
        for (const Record& r : m_handled)
            n += r.message.id == id;
        return n;
    }

private:
    void Queue(CAppMessage message)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(message));
        }
        m_changed.notify_all();
    }
    void Handle(const Record& r)
    {
        m_handled.push_back(r);
        if (m_handler) m_handler(r.message);
    }

    const std::thread::id m_owner = std::this_thread::get_id();
    Handler m_handler;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<CAppMessage> m_queue;
    std::vector<Record> m_handled; // the pumping thread's only
};

// Counts the result list's reports per file name (added counts the first
// fetch of a name, updated every later one), from any thread.
class CResultCounter : public CDocumentEvents
{
public:
    CResultCounter() : m_previous(SetDocumentEvents(this)) {}
    ~CResultCounter() override { SetDocumentEvents(m_previous); }

    void ResultAdded(CSimulation*) override
    {
        std::lock_guard lock(m_mutex);
        ++m_added;
    }
    void ResultUpdated(CSimulation*, CSimResult* result) override
    {
        std::lock_guard lock(m_mutex);
        ++m_updated[result->m_Name];
    }
    int Added() const
    {
        std::lock_guard lock(m_mutex);
        return m_added;
    }
    int Updated(const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_updated.find(name);
        return it == m_updated.end() ? 0 : it->second;
    }

private:
    CDocumentEvents* m_previous;
    mutable std::mutex m_mutex;
    int m_added = 0;
    std::map<std::string, int> m_updated;
};

// Whether the process still runs (a zombie does not: it has ended and waits
// only to be reaped by whoever adopted it).
inline bool ProcessRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size()) return false;
    const char state = line[paren + 2];
    return state != 'Z' && state != 'X';
}

// Whether the process exists at all (zombies included).
inline bool ProcessExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

inline pid_t ReadPid(const std::string& path)
{
    std::ifstream f(path);
    long pid = 0;
    f >> pid;
    return static_cast<pid_t>(pid);
}

// Starts this test program again as a process of its own that runs only the
// (disabled) test named by filter, with the variables of env added to its
// environment; its output goes to log. The pid, or -1.
inline pid_t StartThisProgram(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env,
                              const std::string& log)
{
    // Everything is made before the fork: the child of a program with
    // threads only makes plain system calls before its exec.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filterArg = "--gtest_filter=" + filter;
    const std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(disabled.c_str()),
                          const_cast<char*>(filterArg.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
    ::execve(self.c_str(), argv, envp.data());
    ::_exit(127);
}

// Waits up to timeoutMs for the process to stop running (ended, or a zombie
// its adopter has not reaped yet).
inline bool WaitUntilGone(pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ProcessRuns(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
