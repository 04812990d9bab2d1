// Threads that share out a piece of work carry every failure back to the
// thread that started them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "error.h"
#include "workers.h"

namespace {

// Whether thread `task` of this process sleeps in the kernel, as a thread
// blocked in a join does.
bool Asleep(pid_t task)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(task) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses and may hold any character.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'S' || line[close + 2] == 'D');
}

// Jobs 0 .. Count-1 shared out through a counter, and the events that a
// failing run of them passes through.
struct Jobs
{
    static constexpr int Count = 64;
    // Long enough for any loaded machine to start a thread; only a broken
    // run waits this long.
    static constexpr auto Patience = std::chrono::seconds(30);
    // How often a lingering thread looks at the calling thread's state.
    static constexpr auto Look = std::chrono::milliseconds(1);

    // The thread that calls RunOnThreads.
    const pid_t CallerTask = gettid();

    std::atomic<int> Next{0};
    std::atomic<int> Done{0};
    std::atomic<int> Running{0}; // threads inside Work
    std::atomic<bool> Claimed{false};

    std::mutex Lock;
    std::condition_variable Changed;
    bool Failed = false;     // the failing thread has thrown
    bool CallerLeft = false; // the calling thread has left Work
    bool Returned = false;   // the failure has reached the caller
    int Late = 0;            // threads that were still running when it did
    bool NeverFailed = false;
    bool Stuck = false; // a thread gave up waiting for the caller

    enum Failing { Nobody, Caller, Started };

    // The failing thread (none, the calling one, or the first started one to
    // arrive) fails at once; the others do every job. With a started thread
    // failing, the calling one waits until it has. A started thread that
    // does not fail then stays on past the failure and past the calling
    // thread's own work, until the calling thread sleeps (waiting for the
    // threads to end, as it must) or the failure has reached it (too early:
    // this thread still runs).
    void Work(Failing failing, std::thread::id caller)
    {
        const bool onCaller = std::this_thread::get_id() == caller;
        ++Running;
        struct Leave
        {
            Jobs& Of;
            bool OnCaller;
            ~Leave()
            {
                --Of.Running;
                if (!OnCaller) return;
                {
                    const std::lock_guard<std::mutex> hold(Of.Lock);
                    Of.CallerLeft = true;
                }
                Of.Changed.notify_all();
            }
        } leave{*this, onCaller};
        if ((failing == Caller && onCaller) || (failing == Started && !onCaller && !Claimed.exchange(true))) {
            {
                const std::lock_guard<std::mutex> hold(Lock);
                Failed = true;
            }
            Changed.notify_all();
            throw std::bad_alloc();
        }
        for (; Next.fetch_add(1) < Count;)
            ++Done;
        std::unique_lock<std::mutex> hold(Lock);
        if (failing == Started && onCaller && !Changed.wait_for(hold, Patience, [this] { return Failed; }))
            NeverFailed = true;
        if (failing == Nobody || onCaller) return;
        const auto giveUp = std::chrono::steady_clock::now() + Patience;
        if (!Changed.wait_until(hold, giveUp, [this] { return Failed && CallerLeft; })) Stuck = true;
        while (!Stuck && !Returned && !Asleep(CallerTask)) {
            if (std::chrono::steady_clock::now() >= giveUp) Stuck = true;
            Changed.wait_for(hold, Look);
        }
        if (Returned) ++Late;
    }

    // The caller has the failure: a thread still lingering counts as late.
    void FailureReturned()
    {
        {
            const std::lock_guard<std::mutex> hold(Lock);
            Returned = true;
        }
        Changed.notify_all();
    }
};

} // namespace

TEST(RunOnThreads, EveryJobRunsOnce)
{
    for (int threads : {0, 1, 3, 8}) {
        Jobs jobs;
        const auto caller = std::this_thread::get_id();
        RunOnThreads("Test", threads, [&] { jobs.Work(Jobs::Nobody, caller); }, [&] { jobs.Next = Jobs::Count; });
        EXPECT_EQ(jobs.Done.load(), Jobs::Count) << threads << " threads";
    }
}

TEST(RunOnThreads, AFailureOnAnyThreadReachesTheCallerAfterAllHaveEnded)
{
    // Failures on a started thread and on the calling one: the caller gets
    // the exception (a failure escaping a started thread would abort the
    // process) and only once every thread has ended.
    for (const Jobs::Failing failing : {Jobs::Started, Jobs::Caller}) {
        Jobs jobs;
        const auto caller = std::this_thread::get_id();
        bool thrown = false;
        try {
            RunOnThreads("Test", 4, [&] { jobs.Work(failing, caller); }, [&] {});
        } catch (const std::bad_alloc&) {
            thrown = true;
            EXPECT_EQ(jobs.Running.load(), 0) << "the other threads had not ended, failing " << failing;
            jobs.FailureReturned();
        }
        EXPECT_TRUE(thrown) << "no failure reached the caller, failing " << failing;
        const std::lock_guard<std::mutex> hold(jobs.Lock);
        EXPECT_EQ(jobs.Late, 0) << "threads ran on after the failure reached the caller, failing " << failing;
        EXPECT_FALSE(jobs.NeverFailed) << "the started thread never failed";
        EXPECT_FALSE(jobs.Stuck) << "the caller never waited for the threads, failing " << failing;
        EXPECT_EQ(jobs.Done.load(), Jobs::Count) << "failing " << failing;
    }
    // A job of the simulator's own failure keeps its code and text.
    try {
        RunOnThreads("Test", 3, [] { SimFail(EXIT_FILE_WRITE, "Job", "cannot write"); }, [] {});
        FAIL() << "no failure reached the caller";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_WRITE);
        EXPECT_EQ(e.Text, "# Error: Job, cannot write\n");
    }
}
