// The element, materials and user-parameter dialogs as the program shows them:
// the providers of the editors' registration unit, driven by synthetic input.
#include <gtest/gtest.h>

#include <filesystem>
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
#include "appdocuments.h"
#include "folders.h"
#include "guiapp.h"
#include "registration.h"
#include "registry.h"
#include "requests.h"
#include "scratch.h"
#include "screenshot.h"
#include "stringtable.h"
#include "tablemodule.h"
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
        ASSERT_EQ(kyt::RegisterServerModule(BuiltTableModule()), kyt::S_OK);
        theApp.SetDocuments(&docs);
        RegisterElementDialogs(registry);
        ASSERT_TRUE(registry.Conflicts().empty());
    }
    void TearDown() override
    {
        ResetGuiApp();
        kyt::ResetFolders();
    }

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
    ScopedUserStore userStore{dir.Path() + "registry"};
    CRecordingAppDocuments docs;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    CFrontEndRegistry registry;
};

TEST_F(ElementDialogsTest, RightClickPicksOnlyAnElementsCell)
{
    docs.preferences.Lang = 0; // English interface: the table in English
    CElemTableRequest request;
    request.namesFolder = dir.Path() + "data/";
    bool stayedOpen = false;
    const auto result = Run(request, [&](QWidget& modal) {
        auto* dlg = dynamic_cast<CElemTableDlg*>(&modal);
        ASSERT_NE(dlg, nullptr);
        CQuelmarctrl1& control = dlg->Control();
        ASSERT_NE(control.Window(), nullptr);
        EXPECT_EQ(control.GetIdioma(), 1);
        EXPECT_EQ(control.GetRuta(), request.namesFolder);
        (void)control.Window()->grab(); // lays the table out
        SaveScreenshot(*dlg, "element-dialog");
        // Outside the grid, a gap inside it, and the cells without an element.
        std::vector<QPoint> nothing = {QPoint(0, 0), PointOfElement(control, -1)};
        for (int z : {113, 115, 117}) nothing.push_back(PointOfElement(control, z));
        const QPoint si = PointOfElement(control, 14);
        ASSERT_GE(si.x(), 0);
        for (QPoint p : nothing) {
            ASSERT_GE(p.x(), 0);
            // The pointer rests on silicon before each click elsewhere.
            MovePointer(*control.Window(), si);
            RightPress(*control.Window(), p);
        }
        stayedOpen = dlg->isVisible() && dlg->result() != QDialog::Accepted;
        RightPress(*control.Window(), si);
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, kyt::MsgResult::Ok);
    EXPECT_EQ(request.pickedZ, 14);
}

TEST_F(ElementDialogsTest, LanguageFollowsThePreferenceAsItIsWhenTheDialogOpens)
{
    // The interface started in Spanish; the user has since chosen English,
    // then Spanish again.
    kyt::SetInterfaceLanguage(kyt::Language::Spanish);
    for (int lang : {0, 1}) {
        docs.preferences.Lang = lang;
        CElemTableRequest request;
        request.pickedZ = 7;
        int idioma = -1;
        std::string ruta;
        const auto result = Run(request, [&](QWidget& modal) {
            auto& control = dynamic_cast<CElemTableDlg&>(modal).Control();
            idioma = control.GetIdioma();
            ruta = control.GetRuta();
        });
        EXPECT_EQ(idioma, lang == 0 ? 1 : 0) << lang;
        EXPECT_EQ(ruta, kyt::WorkingFolder() + "data/");
        // Closing without a pick is Cancel.
        EXPECT_EQ(result, kyt::MsgResult::Cancel);
        EXPECT_EQ(request.pickedZ, -1);
    }
}

TEST_F(ElementDialogsTest, AMissingTableIsReportedAndNothingOpens)
{
    const std::string copy = dir.Path() + "Quelmar.so";
    std::filesystem::copy_file(BuiltTableModule(), copy);
    ASSERT_EQ(kyt::RegisterServerModule(copy), kyt::S_OK);
    std::filesystem::remove(copy);
    // The registration names a file that is gone; then there is no registration.
    struct Row
    {
        bool unregister;
        const char* says;
    };
    const Row rows[] = {
        {false, "No se ha podido crear la tabla periódica: el módulo "},
        {true, "La tabla periódica no está registrada (clase {BC51B56C-4DD8-4E07-8BC0-DF75029DC0ED})"}};
    for (const Row& r : rows) {
        if (r.unregister) {
            kyt::CRegistryStore store(kyt::CRegistryStore::UserRoot());
            store.DeleteKey("Software/Classes/CLSID");
        }
        ui.Clear();
        CElemTableRequest request;
        const DialogProvider* provider = registry.FindDialogProvider(request.DialogName());
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ((*provider)(request, nullptr), kyt::MsgResult::Cancel);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
        EXPECT_EQ(ui.Messages()[0].text.rfind(r.says, 0), 0u) << ui.Messages()[0].text;
    }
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
