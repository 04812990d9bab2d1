// Threads that share out a piece of work carry every failure back to the
// thread that started them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "error.h"
#include "workers.h"

namespace {

// Jobs 0 .. Count-1 shared out through a counter, and the events that a
// failing run of them passes through.
struct Jobs
{
    static constexpr int Count = 64;
    // How long a thread that does not fail stays on after its jobs, for a
    // caller that took the failure before every thread had ended to show it.
    static constexpr auto Linger = std::chrono::milliseconds(100);
    // Long enough for any loaded machine to start a thread.
    static constexpr auto Patience = std::chrono::seconds(30);

    std::atomic<int> Next{0};
    std::atomic<int> Done{0};
    std::atomic<int> Running{0}; // threads inside Work
    std::atomic<bool> Claimed{false};

    std::mutex Lock;
    std::condition_variable Changed;
    bool Failed = false;   // the failing thread has thrown
    bool Returned = false; // the failure has reached the caller
    int Late = 0;          // threads that were still running when it did
    bool NeverFailed = false;

    enum Failing { Nobody, Caller, Started };

    // The failing thread (none, the calling one, or the first started one to
    // arrive) fails at once; the others do every job. With a started thread
    // failing, the calling one waits until it has. A started thread that
    // does not fail then stays on until the failure reaches the caller or
    // Linger has passed: the failure must not reach the caller while any
    // thread still runs.
    void Work(Failing failing, std::thread::id caller)
    {
        ++Running;
        struct Leave
        {
            std::atomic<int>& Running;
            ~Leave() { --Running; }
        } leave{Running};
        const bool onCaller = std::this_thread::get_id() == caller;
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
        if (failing != Nobody && !onCaller && Changed.wait_for(hold, Linger, [this] { return Returned; }))
            ++Late;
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
