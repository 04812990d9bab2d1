// Threads that share out a piece of work carry every failure back to the
// thread that started them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "error.h"
#include "workers.h"

namespace {

// Jobs 0 .. Count-1 shared out through a counter.
struct Jobs
{
    static constexpr int Count = 64;
    std::atomic<int> Next{0};
    std::atomic<int> Done{0};
    std::atomic<int> Running{0}; // threads inside Work
    std::atomic<bool> Failed{false};

    enum Failing { Nobody, Caller, Started };

    // The failing thread (none, the calling one, or the first started one to
    // arrive) fails at once; the others do every job. A started thread that
    // does not fail stays on a while after the jobs are done, and with a
    // started thread failing the calling one waits until it has failed: a
    // caller that got the failure before every thread had ended would find a
    // thread still Running.
    void Work(Failing failing, std::thread::id caller)
    {
        ++Running;
        struct Leave
        {
            std::atomic<int>& Running;
            ~Leave() { --Running; }
        } leave{Running};
        const bool onCaller = std::this_thread::get_id() == caller;
        if (failing == Caller && onCaller) throw std::bad_alloc();
        if (failing == Started && !onCaller && !Failed.exchange(true)) throw std::bad_alloc();
        for (; Next.fetch_add(1) < Count;)
            ++Done;
        if (failing == Started && onCaller) {
            while (!Failed)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!onCaller) std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
        EXPECT_THROW(RunOnThreads("Test", 4, [&] { jobs.Work(failing, caller); }, [&] {}), std::bad_alloc);
        EXPECT_EQ(jobs.Running.load(), 0) << "the other threads had not ended, failing " << failing;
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
