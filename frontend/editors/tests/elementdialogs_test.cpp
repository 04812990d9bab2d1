// The element, materials and user-parameter dialogs as the program shows them:
// the providers of the editors' registration unit, driven by synthetic input.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QTimer>

#include "elemtabledlg.h"
#include "materials.h"
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QDialogButtonBox>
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

void PressOk(QWidget& modal)
{
    modal.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

bool Shows(const kyt::CRecordingUIService& ui, const char* text)
{
    for (const auto& m : ui.Messages())
        if (m.text.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(ElementDialogsTest, NamingRefusesEmptyAndTakenNames)
{
    CMaterialList list;
    list.AddBuiltIns();
    struct { const char* typed; const char* message; } cases[] = {
        {"", "Debe escribir un nombre"},
        {"   ", "Debe escribir un nombre"},
        {"silicio", "Ya existe un material con ese nombre"},
    };
    for (const auto& c : cases) {
        std::string name;
        CMaterialNameDlg form(&name, list);
        bool open = false;
        const auto result = Run(form, [&](QWidget& modal) {
            modal.findChild<QLineEdit*>("name")->setText(c.typed);
            PressOk(modal);
            open = modal.isVisible();
        });
        EXPECT_TRUE(open) << c.typed;
        EXPECT_EQ(result, kyt::MsgResult::Cancel) << c.typed;
        EXPECT_TRUE(Shows(ui, c.message)) << c.typed;
    }
    std::string name;
    CMaterialNameDlg form(&name, list);
    const auto result = Run(form, [&](QWidget& modal) {
        modal.findChild<QLineEdit*>("name")->setText("  Silic  ");
        SaveScreenshot(modal, "material-name-dialog");
        PressOk(modal);
    });
    EXPECT_EQ(result, kyt::MsgResult::Ok);
    EXPECT_EQ(name, "Silic");
}

TEST_F(ElementDialogsTest, ListingCannotDeleteBuiltIns)
{
    CMaterialList list;
    list.AddBuiltIns();
    auto user = std::make_unique<CMaterial>();
    user->Name = "Mine";
    user->A = 7.0;
    ASSERT_TRUE(list.Add(user, false, false));
    const size_t builtIns = list.GetBuiltInCount();
    CMaterialNameDlg form(list);
    Run(form, [&](QWidget& modal) {
        auto* rows = modal.findChild<QListWidget*>("materials");
        EXPECT_FALSE(modal.findChild<QLineEdit*>("name")->isVisible());
        ASSERT_EQ(rows->count(), static_cast<int>(builtIns + 1));
        rows->setCurrentRow(0);
        modal.findChild<QPushButton*>("delete")->click();
        EXPECT_TRUE(Shows(ui, "Ese material no puede ser eliminado"));
        EXPECT_EQ(rows->count(), static_cast<int>(builtIns + 1));
        rows->setCurrentRow(static_cast<int>(builtIns));
        modal.findChild<QPushButton*>("delete")->click();
        EXPECT_EQ(rows->count(), static_cast<int>(builtIns));
    });
    EXPECT_EQ(list.GetCount(), builtIns);
}

TEST_F(ElementDialogsTest, ParameterDialogRefusesEmptyDefault)
{
    CUserParamRequest request;
    bool refusedOpen = false;
    const auto result = Run(request, [&](QWidget& modal) {
        auto edit = [&](const char* n) { return modal.findChild<QLineEdit*>(n); };
        EXPECT_EQ(edit("default")->text().toStdString(), "Verdadero");
        EXPECT_TRUE(edit("minimum")->isReadOnly());
        edit("name")->setText("Alpha");
        edit("description")->setText("A weight");
        modal.findChild<QComboBox*>("type")->setCurrentIndex(3); // STRING: the default empties
        EXPECT_EQ(edit("default")->text().toStdString(), "");
        PressOk(modal);
        refusedOpen = modal.isVisible() && Shows(ui, "no pueden ser vacios");
        modal.findChild<QComboBox*>("type")->setCurrentIndex(1); // INT
        EXPECT_FALSE(edit("minimum")->isReadOnly());
        // Filled top to bottom: the default before its bounds. Nothing is
        // checked until OK, which then names the field at fault and keeps
        // what was typed.
        edit("default")->setText("5");
        edit("minimum")->setText("1");
        SaveScreenshot(modal, "user-parameter-dialog");
        EXPECT_FALSE(Shows(ui, "comprndido entre")) << "checked before OK";
        PressOk(modal); // 5 is outside 1..0: the minimum is above the maximum
        EXPECT_TRUE(Shows(ui, "mayor que el M"));
        EXPECT_EQ(edit("default")->text().toStdString(), "5");
        EXPECT_EQ(edit("minimum")->text().toStdString(), "1");
        edit("maximum")->setText("10");
        PressOk(modal);
    });
    EXPECT_TRUE(refusedOpen);
    EXPECT_EQ(result, kyt::MsgResult::Ok);
    EXPECT_EQ(request.name, "Alpha");
    EXPECT_EQ(request.type, CUserParamRequest::Int);
    EXPECT_EQ(request.defaultInt, 5);
    EXPECT_EQ(request.minimumInt, 1);
    EXPECT_EQ(request.maximumInt, 10);
}

// A parameter the page refuses at OK keeps the dialog open with every text
// as typed; OK after the user mends the name closes it.
TEST_F(ElementDialogsTest, ParameterDialogStaysOpenWithTheTextAfterTheCallerRefuses)
{
    CUserParamRequest request;
    std::vector<std::string> offered;
    request.accept = [&](const CUserParamRequest& answer) {
        offered.push_back(answer.name);
        return answer.name != "Alpha";
    };
    bool keptOpen = false;
    const auto result = Run(request, [&](QWidget& modal) {
        auto edit = [&](const char* n) { return modal.findChild<QLineEdit*>(n); };
        edit("name")->setText("Alpha");
        edit("description")->setText("A weight");
        PressOk(modal);
        keptOpen = modal.isVisible() && edit("name")->text() == "Alpha" &&
                   edit("description")->text() == "A weight" && edit("default")->text() == "Verdadero";
        edit("name")->setText("Beta");
        PressOk(modal);
    });
    EXPECT_TRUE(keptOpen);
    EXPECT_EQ(offered, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(result, kyt::MsgResult::Ok);
    EXPECT_EQ(request.name, "Beta");
    EXPECT_EQ(request.description, "A weight");
}

} // namespace
