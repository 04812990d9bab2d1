// The element, materials and user-parameter dialogs as the program shows them:
// the providers of the editors' registration unit, driven by synthetic input.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include "elemtabledlg.h"
#include "folders.h"
#include "quelmarctrl.h"
#include "registration.h"
#include "requests.h"
#include "scratch.h"
#include "screenshot.h"
#include "stringtable.h"
#include "uiservice.h"

void RegisterElementDialogs(CFrontEndRegistry& registry);

namespace {

class ElementDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
        RegisterElementDialogs(registry);
        ASSERT_TRUE(registry.Conflicts().empty());
    }
    void TearDown() override { kyt::ResetFolders(); }

    // Runs the provider of dialogName for request; script runs once the
    // dialog is up, with the modal dialog.
    kyt::MsgResult Run(kyt::IModalDialog& request, std::function<void(QWidget&)> script)
    {
        const DialogProvider* provider = registry.FindDialogProvider(request.DialogName());
        EXPECT_NE(provider, nullptr);
        if (!provider) return kyt::MsgResult::Cancel;
        bool ran = false;
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            ran = true;
            script(*modal);
            // Whatever the script left open is cancelled, so the test never hangs.
            if (QApplication::activeModalWidget() == modal) modal->close();
        });
        const kyt::MsgResult result = (*provider)(request, nullptr);
        EXPECT_TRUE(ran);
        return result;
    }

    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    CFrontEndRegistry registry;
};

// The first point of the control (scanning rows) where the control shows cell z.
QPoint PointOf(CQuelmarCtrl& control, int z)
{
    for (int y = 0; y < control.height(); ++y)
        for (int x = 0; x < control.width(); ++x)
            if (control.ElementAt(QPoint(x, y)) == z) return {x, y};
    return {-1, -1};
}

void RightPress(QWidget& target, QPoint point)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), target.mapToGlobal(QPointF(point)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &press);
}

TEST_F(ElementDialogsTest, RightClickPicksOnlyAnElementsCell)
{
    CElemTableRequest request;
    request.language = 1;
    request.namesFolder = dir.Path() + "/data/";
    bool stayedOpen = false;
    const auto result = Run(request, [&](QWidget& modal) {
        auto* dlg = dynamic_cast<CElemTableDlg*>(&modal);
        ASSERT_NE(dlg, nullptr);
        CQuelmarCtrl& control = dlg->Control();
        EXPECT_EQ(control.GetIdioma(), 1);
        EXPECT_EQ(control.GetRuta(), request.namesFolder);
        (void)control.grab(); // lays the table out
        SaveScreenshot(*dlg, "element-dialog");
        // Outside the grid, a gap inside it, and the cells without an element.
        std::vector<QPoint> nothing = {QPoint(0, 0), PointOf(control, -1)};
        for (int z : {113, 115, 117}) nothing.push_back(PointOf(control, z));
        for (QPoint p : nothing) {
            ASSERT_GE(p.x(), 0);
            RightPress(control, p);
        }
        stayedOpen = dlg->isVisible() && dlg->result() != QDialog::Accepted;
        const QPoint si = PointOf(control, 14);
        ASSERT_GE(si.x(), 0);
        RightPress(control, si);
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, kyt::MsgResult::Ok);
    EXPECT_EQ(request.pickedZ, 14);
}

TEST_F(ElementDialogsTest, ClosingWithoutPickIsCancel)
{
    CElemTableRequest request;
    request.pickedZ = 7;
    const auto result = Run(request, [&](QWidget& modal) {
        auto& control = dynamic_cast<CElemTableDlg&>(modal).Control();
        EXPECT_EQ(control.GetIdioma(), 0);
        EXPECT_EQ(control.GetRuta(), kyt::WorkingFolder() + "data/");
    });
    EXPECT_EQ(result, kyt::MsgResult::Cancel);
    EXPECT_EQ(request.pickedZ, -1);
}

} // namespace
