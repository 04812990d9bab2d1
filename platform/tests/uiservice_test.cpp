#include "uiservice.h"

#include <gtest/gtest.h>

#include <thread>

#include "stringtable.h"

namespace {

struct NamedDialog : kyt::IModalDialog {
    std::string value;
    std::string_view DialogName() const override { return "CNamed"; }
};

TEST(UIService, RecordsAndAnswersFromItsScript)
{
    kyt::CRecordingUIService fake;
    kyt::ScopedUIService scope(fake);
    fake.QueueAnswer(kyt::MsgResult::No);
    EXPECT_EQ(kyt::ShowMessage("¿Seguro?", kyt::MsgIcon::Question, kyt::MsgButtons::YesNo), kyt::MsgResult::No);
    EXPECT_EQ(kyt::ShowMessage("again", kyt::MsgIcon::Question, kyt::MsgButtons::YesNo), kyt::MsgResult::Yes);
    EXPECT_EQ(kyt::ShowMessageId(415, kyt::MsgIcon::Error, {"f.sim", "boom"}), kyt::MsgResult::Ok);

    fake.QueueFile("/tmp/a.sim");
    kyt::FileDialogRequest req;
    req.defaultExtension = "sim";
    EXPECT_EQ(kyt::UIService().FileDialog(req), "/tmp/a.sim");
    EXPECT_EQ(kyt::UIService().FileDialog(req), std::nullopt);

    NamedDialog dlg;
    EXPECT_EQ(kyt::UIService().DoModal(dlg), kyt::MsgResult::Cancel);
    fake.SetModalHandler([](kyt::IModalDialog& d) {
        static_cast<NamedDialog&>(d).value = "filled";
        return kyt::MsgResult::Ok;
    });
    EXPECT_EQ(kyt::UIService().DoModal(dlg), kyt::MsgResult::Ok);
    EXPECT_EQ(dlg.value, "filled");

    const auto messages = fake.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].text, "Ha ocurrido un error al acceder al fichero f.sim. boom");
    EXPECT_EQ(messages[2].icon, kyt::MsgIcon::Error);
    const auto calls = fake.Calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[3].file.defaultExtension, "sim");
    EXPECT_EQ(calls[6].text, "CNamed");
}

TEST(UIService, WorkersMayReportFromTheirThreads)
{
    kyt::CRecordingUIService fake;
    kyt::ScopedUIService scope(fake);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([] {
            for (int k = 0; k < 25; ++k) kyt::ShowMessage("x", kyt::MsgIcon::Error);
        });
    EXPECT_TRUE(fake.WaitForCalls(100, std::chrono::seconds(10)));
    for (auto& t : workers) t.join();
    EXPECT_EQ(fake.Calls().size(), 100u);
}

TEST(UIService, ScopeRestoresThePreviousService)
{
    kyt::CRecordingUIService outer, inner;
    kyt::ScopedUIService a(outer);
    {
        kyt::ScopedUIService b(inner);
        kyt::ShowMessage("in", kyt::MsgIcon::None);
    }
    kyt::ShowMessage("out", kyt::MsgIcon::None);
    EXPECT_EQ(inner.Calls().size(), 1u);
    EXPECT_EQ(outer.Calls().size(), 1u);
}

} // namespace
