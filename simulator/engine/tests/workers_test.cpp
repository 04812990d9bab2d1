// Threads that share out a piece of work carry every failure back to the
// thread that started them.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

#include "error.h"
#include "workers.h"

namespace {

// Jobs 0 .. Jobs-1 shared out through a counter; `fail` names the job that throws.
struct Jobs
{
    static constexpr int Count = 64;
    std::atomic<int> Next{0};
    std::atomic<int> Done{0};

    void Work(int fail, bool onCaller, std::thread::id caller)
    {
        for (int k; (k = Next.fetch_add(1)) < Count;) {
            const bool callerThread = std::this_thread::get_id() == caller;
            if (k >= fail && callerThread == onCaller) throw std::bad_alloc();
            ++Done;
        }
    }
};

} // namespace

TEST(RunOnThreads, EveryJobRunsOnce)
{
    for (int threads : {0, 1, 3, 8}) {
        Jobs jobs;
        RunOnThreads("Test", threads, [&] { jobs.Work(Jobs::Count, false, {}); }, [&] { jobs.Next = Jobs::Count; });
        EXPECT_EQ(jobs.Done.load(), Jobs::Count) << threads << " threads";
    }
}

TEST(RunOnThreads, AFailureOnAnyThreadReachesTheCallerAfterAllHaveEnded)
{
    // Failures on a started thread and on the calling one: the caller gets
    // the exception (a failure escaping a started thread would abort the
    // process) and only once every thread has ended.
    for (bool onCaller : {false, true}) {
        Jobs jobs;
        const auto caller = std::this_thread::get_id();
        EXPECT_THROW(RunOnThreads("Test", 4, [&] { jobs.Work(0, onCaller, caller); }, [&] {}), std::bad_alloc);
        EXPECT_GE(jobs.Next.load(), Jobs::Count) << "threads still running, onCaller " << onCaller;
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
