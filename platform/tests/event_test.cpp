/*
 * Exercises events in auto-reset and manual-reset modes, waiting on several events at once, and
 * wake-ups across threads. It also tests a poll-based source that reports readable sockets, set
 * events and explicit wakes. The socket tests depend on call order: Watch and Unwatch each leave
 * one pending wake that the next Wait consumes. So an extra Wait follows each of them before a
 * zero-timeout Wait is expected to time out.
 */
#include "event.h"
#include "socket_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kyt;

namespace {

TEST(Event, AutoResetIsConsumedByOneWaitManualResetStays)
{
    Event autoEvent(Event::Mode::AutoReset);
    Event manual(Event::Mode::ManualReset, true);
    // Wait(0) polls without blocking, so an event that was never set reports false at once.
    EXPECT_FALSE(autoEvent.Wait(0));
    autoEvent.Set();
    EXPECT_TRUE(autoEvent.IsSet()); // looking does not consume
    // The first successful wait consumes the auto-reset event, so the next zero wait fails.
    EXPECT_TRUE(autoEvent.Wait(0));
    EXPECT_FALSE(autoEvent.Wait(0));

    // Constructed with true, the manual-reset event starts set, and waits leave it set until
    // Reset.
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(10));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
}

TEST(Event, WaitForAnyAnswersTheLowestSetIndexOrTimesOut)
{
    Event a(Event::Mode::AutoReset), b(Event::Mode::AutoReset), c(Event::Mode::ManualReset);
    Event* all[] = {&a, &b, &c};
    EXPECT_EQ(WaitForAny(all, 0), kWaitTimedOut);
    EXPECT_EQ(WaitForAny(all, 20), kWaitTimedOut);
    c.Set();
    b.Set();
    // With b and c both set, the lowest index, 1, is returned and b is consumed. The next call
    // finds only c, which stays set, so even an infinite wait returns 2 at once.
    EXPECT_EQ(WaitForAny(all, 0), 1); // b consumed
    EXPECT_EQ(WaitForAny(all, 0), 2); // c stays set
    EXPECT_EQ(WaitForAny(all, kWaitForever), 2);
}

TEST(Event, SetFromAnotherThreadWakesAWaiter)
{
    Event stop(Event::Mode::AutoReset), go(Event::Mode::AutoReset);
    std::atomic<int> seen{-2};
    std::thread waiter([&] {
        Event* events[] = {&stop, &go};
        seen = WaitForAny(events, kWaitForever);
    });
    go.Set();
    waiter.join();
    EXPECT_EQ(seen, 1);
    // The waiter's successful wait consumed the auto-reset event.
    EXPECT_FALSE(go.IsSet());
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    Event ev(Event::Mode::AutoReset);
    Event firstDone(Event::Mode::ManualReset);
    std::atomic<int> woken{0};
    auto wait = [&] {
        // The long timeout only guards against a hang. Each thread counts itself if woken, then
        // signals firstDone either way.
        if (ev.Wait(10000)) ++woken;
        firstDone.Set();
    };
    std::thread t1(wait), t2(wait);
    ev.Set();
    ASSERT_TRUE(firstDone.Wait(10000));
    // When the first thread returns, the event is already clear, so one Set released exactly one
    // waiter. The second Set then releases the other, making woken 2.
    EXPECT_FALSE(ev.IsSet()); // consumed by exactly one of them
    ev.Set();
    t1.join();
    t2.join();
    EXPECT_EQ(woken, 2);
}

struct SocketPair
{
    int fd[2];
    // The stream pair is non-blocking: bytes written to fd[1] become readable on fd[0]. The
    // destructor closes both ends.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
    ~SocketPair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

TEST(SocketEventSource, ReportsReadySocketsStopEventsAndWakes)
{
    SocketPair pair;
    SocketEventSource source;
    Event stop(Event::Mode::ManualReset);
    Event* events[] = {&stop};
    // The callback gives the poll events wanted for each watched socket. Returning 0 leaves that
    // socket out of the wait.
    auto wantRead = [](int) -> short { return POLLIN; };

    source.Watch(pair.fd[0]);
    // Watching wakes the loop once; then nothing is pending.
    auto r = source.Wait(events, kWaitForever, wantRead);
    EXPECT_TRUE(r.ready.empty());
    EXPECT_FALSE(r.timedOut);
    r = source.Wait(events, 0, wantRead);
    EXPECT_TRUE(r.timedOut);

    ASSERT_EQ(::write(pair.fd[1], "x", 1), 1);
    // A one-byte write makes fd[0] readable, so the wait returns that socket with POLLIN set.
    r = source.Wait(events, kWaitForever, wantRead);
    ASSERT_EQ(r.ready.size(), 1u);
    EXPECT_EQ(r.ready[0].socket, pair.fd[0]);
    EXPECT_TRUE(r.ready[0].revents & POLLIN);
    // Interest 0 leaves the socket out.
    r = source.Wait(events, 0, [](int) -> short { return 0; });
    EXPECT_TRUE(r.timedOut);

    stop.Set();
    r = source.Wait(events, kWaitForever, wantRead);
    // The set stop event is reported by its index, 0. Resetting it keeps it from ending the waits
    // that follow.
    EXPECT_EQ(r.event, 0);
    stop.Reset();

    source.Unwatch(pair.fd[0]);
    (void)source.Wait(events, 0, wantRead); // the wake of Unwatch
    r = source.Wait(events, 0, wantRead);
    EXPECT_TRUE(r.timedOut); // data still there, but no longer watched
}

TEST(SocketEventSource, AnotherThreadCanWakeAWaitingLoop)
{
    SocketEventSource source;
    Event started(Event::Mode::ManualReset);
    std::atomic<bool> returned{false};
    std::thread loop([&] {
        started.Set();
        auto r = source.Wait({}, kWaitForever, [](int) -> short { return POLLIN; });
        // With no events and no sockets, only Wake can end the wait. It returns with nothing
        // ready, no timeout, and kWaitTimedOut as the event index.
        returned = r.ready.empty() && !r.timedOut && r.event == kWaitTimedOut;
    });
    // Wake may still arrive before Wait starts, and the test relies on such an early wake still
    // ending the wait.
    ASSERT_TRUE(started.Wait(10000));
    source.Wake();
    loop.join();
    EXPECT_TRUE(returned);
}

} // namespace
