/*
 * StartThread turns a failed thread start into the simulator's out-of-memory error. RunOnThreads
 * runs the work on the caller and on the started threads, keeps each thread's escaping exception
 * in that thread's own slot, and joins every started thread before it throws anything.
 */
#include "workers.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "error.h"

std::thread StartThread(const char* where, int number, int count, std::function<void()> body)
{
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        SimFail(EXIT_NO_MEMORY, where,
                "No memory: can't start thread " + std::to_string(number) + " of " + std::to_string(count) + " (" +
                    e.code().message() + "); fewer threads (TRACKSIM_THREADS) need less");
    }
}

void RunOnThreads(const char* where, int threads, const std::function<void()>& work,
                  const std::function<void()>& stop)
{
    // Zero or negative threads gives count 1, so the work runs on the caller alone.
    const int count = std::max(threads, 1);
    // One slot per thread, the calling thread's first; each thread writes
    // only its own.
    std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
    const auto guarded = [&work, &failures](size_t slot) {
        try {
            work();
        } catch (...) {
            failures[slot] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::exception_ptr startFailure;
    try {
        // Reserving first means push_back never reallocates, so a thread that has already started
        // is never lost unjoined.
        pool.reserve(static_cast<size_t>(count - 1));
        // Thread t fills slot t and is reported as t + 1, because the caller counts as thread 1.
        for (int t = 1; t < count; ++t)
            pool.push_back(StartThread(where, t + 1, count, [&guarded, t] { guarded(static_cast<size_t>(t)); }));
    } catch (...) {
        // The running threads finish the job in hand and take no other.
        startFailure = std::current_exception();
        stop();
    }
    if (!startFailure) guarded(0);
    // Joining comes before any rethrow, since destroying a joinable thread aborts the process.
    for (auto& t : pool) t.join();
    // A start failure wins over any failure from the work.
    if (startFailure) std::rethrow_exception(startFailure);
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
}
