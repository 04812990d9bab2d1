#include "appmessages.h"
#include "qtmessagebus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {

TEST(AppMessageTable, NumbersAreTheWindowMessageNumbers)
{
    // Values from the message table: WM_APP (0x8000) + n and WM_USER (0x400) + n.
    EXPECT_EQ(WM_SIM_PROPERTIES, 0x800Au);
    EXPECT_EQ(WM_SIM_OPEN, 0x800Du);
    EXPECT_EQ(WM_AUTOSAVE, 0x801Cu);
    EXPECT_EQ(WM_SCROLLGRAPH_CHANGED, 0x8024u);
    EXPECT_EQ(WM_PROP_OPTION_SELECTED, 0x501u);
    EXPECT_EQ(WM_ADD_ELEMENT, 0x506u);

    std::set<unsigned> seen;
    std::set<std::string_view> names;
    for (const AppMessageInfo& m : AppMessageTable) {
        EXPECT_TRUE(names.insert(m.name).second) << m.name;
        if (!seen.insert(m.id).second) {
            EXPECT_EQ(m.id, WM_TREEOPTION_CHANGED) << m.name << " reuses a number";
        }
        EXPECT_EQ(FindAppMessage(m.id)->id, m.id);
    }
    // The WM_APP block is contiguous from +10 to +36.
    for (unsigned n = 10; n <= 36; ++n)
        EXPECT_NE(FindAppMessage(WM_APP + n), nullptr) << n;
    EXPECT_EQ(FindAppMessage(WM_APP + 9), nullptr);
}

// Records what reached it and on which thread.
class RecordingTarget : public CAppMessageTarget
{
public:
    std::int64_t OnAppMessage(const CAppMessage& m) override
    {
        ids.push_back(m.id);
        threads.push_back(QThread::currentThread());
        return m.value * 2;
    }
    std::vector<AppMessageId> ids;
    std::vector<QThread*> threads;
};

TEST(CQtMessageBus, PostedIsQueuedAndSentIsDirectOnTheInterfaceThread)
{
    RecordingTarget target;
    CQtMessageBus bus(&target);
    bus.Post(CAppMessage(WM_AUTOSAVE));
    EXPECT_TRUE(target.ids.empty()) << "a post only queues";
    EXPECT_EQ(bus.Send(CAppMessage(WM_SIM_REFRESH, 21)), 42) << "a send answers at once";
    ASSERT_EQ(target.ids.size(), 1u);
    QCoreApplication::sendPostedEvents(&bus);
    EXPECT_EQ(target.ids, (std::vector<AppMessageId>{WM_SIM_REFRESH, WM_AUTOSAVE}));
}

TEST(CQtMessageBus, WorkersReachTheInterfaceThread)
{
    RecordingTarget target;
    CQtMessageBus bus(&target);
    QThread* gui = QThread::currentThread();
    std::atomic<std::int64_t> waited{-1};
    std::atomic<std::int64_t> sent{-1};

    // The worker sends without waiting (answer 0, delivered later), then waits
    // for an answer; the interface thread keeps its event loop running until
    // the worker is done, so the blocking send can be served.
    QEventLoop loop;
    std::thread worker([&] {
        sent = bus.Send(CAppMessage(WM_OUTPUT_ARRIVED, 3));
        waited = bus.SendAndWait(CAppMessage(WM_RESULT_UPDATED, 5));
        bus.Post(CAppMessage(WM_SIM_FINISHED));
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 0) << "timed out";
    worker.join();
    QCoreApplication::sendPostedEvents(&bus);

    EXPECT_EQ(sent, 0) << "a worker's plain send does not wait";
    EXPECT_EQ(waited, 10);
    EXPECT_EQ(target.ids, (std::vector<AppMessageId>{WM_OUTPUT_ARRIVED, WM_RESULT_UPDATED, WM_SIM_FINISHED}));
    for (QThread* t : target.threads)
        EXPECT_EQ(t, gui) << "handlers always run on the interface thread";
}

TEST(CQtMessageBus, MessagesStillQueuedWhenTheBusGoesAreDropped)
{
    RecordingTarget target;
    {
        CQtMessageBus bus(&target);
        bus.Post(CAppMessage(WM_AUTOSAVE));
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(target.ids.empty());
}

TEST(CRecordingMessageBus, RecordsHowEachMessageWasSentAndPassesItOn)
{
    RecordingTarget target;
    CRecordingMessageBus bus(&target);
    bus.Post(CAppMessage(WM_LOOK_CHANGED));
    EXPECT_EQ(bus.Send(CAppMessage(WM_SIM_START, 1)), 2);
    std::thread t([&] {
        CAppMessage m(WM_OUTPUT_ARRIVED);
        m.text = "x";
        bus.SendAndWait(m);
    });
    EXPECT_TRUE(bus.WaitForCount(3, 10000));
    t.join();
    const auto records = bus.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].delivery, CRecordingMessageBus::Delivery::Posted);
    EXPECT_EQ(records[1].delivery, CRecordingMessageBus::Delivery::Sent);
    EXPECT_EQ(records[2].delivery, CRecordingMessageBus::Delivery::SentAndWaited);
    EXPECT_EQ(records[2].message.text, "x");
    EXPECT_EQ(bus.Ids(), (std::vector<AppMessageId>{WM_LOOK_CHANGED, WM_SIM_START, WM_OUTPUT_ARRIVED}));
}

} // namespace
