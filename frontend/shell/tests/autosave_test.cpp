// The auto-save worker: nothing before it is started, one request per
// period while it runs, one last request when stopped, then it ends.
#include "autosave.h"

#include <gtest/gtest.h>

#include "appmessages.h"
#include "event.h"

namespace {

TEST(AutoSaveThread, PeriodBelowOneMinuteIsOneMinute)
{
    struct Row
    {
        int minutes;
        int expectedMs;
    };
    for (const Row& row :
         {Row{10, 600000}, Row{1, 60000}, Row{0, 60000}, Row{-5, 60000}, Row{100000, 2147483647}})
        EXPECT_EQ(CAutoSaveThread::EffectivePeriodMs(row.minutes, 60000), row.expectedMs) << row.minutes;
}

TEST(AutoSaveThread, PostsEveryPeriodOnceStartedAndOnceMoreWhenStopped)
{
    kyt::Event start(kyt::Event::Mode::AutoReset);
    kyt::Event stop(kyt::Event::Mode::AutoReset);
    CRecordingMessageBus bus;
    int periodReads = 0;
    {
        CAutoSaveThread worker(
            nullptr, start, stop, bus, [&] { return ++periodReads, 1; }, 1);
        start.Set();
        ASSERT_TRUE(bus.WaitForCount(3, 10000));
        stop.Set();
        worker.Join();
    }
    const auto records = bus.Records();
    for (const auto& r : records) {
        EXPECT_EQ(r.message.id, WM_AUTOSAVE);
        EXPECT_EQ(r.delivery, CRecordingMessageBus::Delivery::Posted);
    }
    EXPECT_EQ(static_cast<int>(records.size()), periodReads)
        << "one request per wait, the stopped one included";
}

TEST(AutoSaveThread, StoppedBeforeItStartedPostsNothing)
{
    kyt::Event start(kyt::Event::Mode::AutoReset);
    kyt::Event stop(kyt::Event::Mode::AutoReset);
    CRecordingMessageBus bus;
    {
        CAutoSaveThread worker(nullptr, start, stop, bus, [] { return 10; });
        stop.Set();
        worker.Join();
    }
    EXPECT_TRUE(bus.Records().empty());
}

} // namespace
