// A hang guard for the secure-shell tests: runs a call that must return
// (closing a session after a broken connection, say) on a thread of its own,
// so that a hang fails that test at once, with a clear message, instead of
// holding the whole run until the test runner's time-out.
#pragma once

#include <chrono>
#include <future>
#include <thread>

namespace korvit::test {

// True when work returned within limit; what it threw is thrown here. On
// false the thread is left behind still running work, so work must own (by
// capture) everything it touches: nothing of the caller's frame.
template <class Work> bool ReturnsWithin(std::chrono::seconds limit, Work work)
{
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        runner.detach();
        return false;
    }
    runner.join();
    done.get();
    return true;
}

} // namespace korvit::test
