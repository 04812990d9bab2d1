// The periodic table as kytgui finds it: a first start registers the module
// installed beside the program in a store that has none, the element dialog
// creates the control through the class-object lookup and a right click on
// boron picks it; with the module gone from the store and the disk the
// dialog says so and the program goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>

#include "classobject.h"
#include "elemtabledlg.h"
#include "folders.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programtest.h"
#include "registration.h"
#include "registry.h"
#include "requests.h"
#include "screenshot.h"
#include "tablemodule.h"
#include "uiservice.h"

namespace fs = std::filesystem;

namespace {

// Picks boron with a right click on its cell, after a screenshot. It waits
// until the table's first paint has written the names file (whose message
// box it closes), so that no box opens inside its own turn.
class CBoronPicker : public CScriptedModals
{
public:
    explicit CBoronPicker(fs::path namesFile) : CScriptedModals(QString(), 20), m_namesFile(std::move(namesFile)) {}
    std::string shot;
    int idioma = -1;

private:
    void OnModal(QWidget& modal) override
    {
        auto* table = dynamic_cast<CElemTableDlg*>(&modal);
        if (!table || !table->Control().Window() || table->result() == QDialog::Accepted) return;
        if (!fs::exists(m_namesFile)) {
            table->Control().Window()->update();
            return;
        }
        CQuelmarctrl1& control = table->Control();
        idioma = control.GetIdioma();
        (void)control.Window()->grab();
        shot = SaveScreenshot(*table, "element_dialog_module");
        const QPoint boron = PointOfElement(control, 5);
        if (boron.x() >= 0) RightPress(*control.Window(), boron);
    }
    fs::path m_namesFile;
};

using TableModuleInProgram = ProgramTest;

TEST_F(TableModuleInProgram, FirstStartRegistersTheModuleAndAMissingOneIsReported)
{
    // A new user's store: no registration. The installed module sits beside the program.
    ASSERT_EQ(kyt::RegisterServerModule(BuiltTableModule(), true), kyt::S_OK);
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    const fs::path installed = bin / "Quelmar.so";
    fs::copy_file(BuiltTableModule(), installed);
    kyt::SetProgramFolder(bin.string());
    const kyt::CRegistryStore store(kyt::CRegistryStore::UserRoot());
    ASSERT_FALSE(kyt::RegisteredModule(store, CQuelmarctrl1::kClsid));

    m_docs.language = 1; // started in Spanish ...
    RegisterFrontEndUnits(m_registry);
    ASSERT_TRUE(theApp.InitInstance());
    EXPECT_EQ(kyt::RegisteredModule(store, CQuelmarctrl1::kClsid), installed.string());
    m_docs.preferences.Lang = 0; // ... then the user chose English
    const fs::path names = Work() / "data" / "Elementos_Ingles.txt";

    {
        CBoronPicker user(names);
        CElemTableRequest request;
        EXPECT_EQ(kyt::UIService().DoModal(request), kyt::MsgResult::Ok);
        EXPECT_EQ(request.pickedZ, 5);
        EXPECT_EQ(user.idioma, 1);
        EXPECT_FALSE(user.shot.empty());
    }

    // Gone from the store and from the disk.
    ASSERT_EQ(kyt::RegisterServerModule(installed.string(), true), kyt::S_OK);
    fs::remove(installed);
    {
        CBoronPicker user(names);
        CElemTableRequest request;
        EXPECT_EQ(kyt::UIService().DoModal(request), kyt::MsgResult::Cancel);
        EXPECT_EQ(request.pickedZ, -1);
        ASSERT_EQ(user.boxes.size(), 1u);
        EXPECT_NE(user.boxes[0].find("La tabla periódica no está registrada"), std::string::npos) << user.boxes[0];
    }
    // The program goes on: once the module is back, the dialog works again.
    ASSERT_EQ(kyt::RegisterServerModule(BuiltTableModule()), kyt::S_OK);
    ASSERT_NE(theApp.MainFrame(), nullptr);
    CBoronPicker user(names);
    CElemTableRequest request;
    EXPECT_EQ(kyt::UIService().DoModal(request), kyt::MsgResult::Ok);
    EXPECT_EQ(request.pickedZ, 5);
}

// The store names another build's module: one that would end the program
// if it were loaded (as a sanitizer build's module ends an ordinary
// program). Start-up puts the module beside the program in its place and the
// element dialog works with it. Then, with no module beside the program, a
// registered module that cannot be loaded (it ends its loader, it needs the
// sanitizer's runtime, it is no module) gives the dialog's message, and the
// program goes on: this test's process is the program.
TEST_F(TableModuleInProgram, AnotherBuildsModuleIsReplacedAndOneThatCannotLoadIsReported)
{
    const fs::path bin = m_dir / "bin";
    const fs::path other = m_dir / "other-build";
    fs::create_directories(bin);
    fs::create_directories(other);
    const fs::path installed = bin / "Quelmar.so";
    fs::copy_file(BuiltTableModule(), installed);
    fs::copy_file(KYTREGSVR_PATH, bin / "kytregsvr");
    kyt::SetProgramFolder(bin.string());
    kyt::CRegistryStore store(kyt::CRegistryStore::UserRoot());
    const std::string serverKey =
        std::string(kyt::kClassesRoot) + "/CLSID/" + std::string(CQuelmarctrl1::kClsid) + "/InprocServer32";
    const auto registerFile = [&](const fs::path& module) {
        ASSERT_TRUE(store.SetString(serverKey, "", module.string()));
        ASSERT_EQ(kyt::RegisteredModule(store, CQuelmarctrl1::kClsid), module.string());
    };
    const fs::path ending = other / "Quelmar.so";
    fs::copy_file(ENDING_MODULE, ending);
    registerFile(ending);

    RegisterFrontEndUnits(m_registry);
    ASSERT_TRUE(theApp.InitInstance());
    EXPECT_EQ(kyt::RegisteredModule(store, CQuelmarctrl1::kClsid), installed.string());
    const fs::path names = Work() / "data" / "Elementos_Espanol.txt";
    {
        CBoronPicker user(names);
        CElemTableRequest request;
        EXPECT_EQ(kyt::UIService().DoModal(request), kyt::MsgResult::Ok);
        EXPECT_EQ(request.pickedZ, 5);
        EXPECT_TRUE(user.boxes.empty() || user.boxes[0].find("tabla periódica") == std::string::npos)
            << user.boxes[0];
    }

    // No module beside the program: whatever the store names stays registered.
    fs::remove(installed);
    const fs::path notAModule = other / "notamodule.so";
    {
        std::ofstream(notAModule) << "not a module\n";
    }
    struct Case
    {
        std::string name;
        fs::path module;
        std::string reason; // part of the message
    };
    std::vector<Case> cases = {
        {"ends its loader", ending, "no se puede cargar: cargarlo terminó su proceso con el estado 3"},
        {"no module", notAModule, "no se puede cargar"},
    };
#ifdef SANITIZED_MODULE
    const fs::path sanitized = other / "sanitized.so";
    fs::copy_file(SANITIZED_MODULE, sanitized);
    cases.push_back({"built with the address sanitizer", sanitized, "ASan runtime"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registerFile(c.module);
        EXPECT_EQ(CQuelmarctrl1::RegisterBesideProgram(bin.string() + "/", nullptr), kyt::S_OK);
        EXPECT_EQ(kyt::RegisteredModule(store, CQuelmarctrl1::kClsid), c.module.string());
        CBoronPicker user(names);
        CElemTableRequest request;
        EXPECT_EQ(kyt::UIService().DoModal(request), kyt::MsgResult::Cancel);
        EXPECT_EQ(request.pickedZ, -1);
        ASSERT_EQ(user.boxes.size(), 1u);
        EXPECT_EQ(user.boxes[0].rfind("No se ha podido crear la tabla periódica: el módulo ", 0), 0u)
            << user.boxes[0];
        EXPECT_NE(user.boxes[0].find(c.module.string()), std::string::npos) << user.boxes[0];
        EXPECT_NE(user.boxes[0].find(c.reason), std::string::npos) << user.boxes[0];
    }
    ASSERT_NE(theApp.MainFrame(), nullptr);
}

} // namespace
