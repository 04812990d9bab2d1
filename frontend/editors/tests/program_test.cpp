// The simulation sheet in the real program: the Qt UI service shows it for
// New Simulation through the provider the editors register, and a scripted
// OK adds the new simulation to the open simulations and the bars.
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "appdocuments.h"
#include "appprofile.h"
#include "commands.h"
#include "folders.h"
#include "guiapp.h"
#include "instancelock.h"
#include "mainframe.h"
#include "registration.h"
#include "registry.h"
#include "scratch.h"
#include "screenshot.h"
#include "sheetscript.h"
#include "simpsht.h"
#include "simulation.h"
#include "stringtable.h"

namespace fs = std::filesystem;

namespace {

// While it lives, plays the user: on the sheet it presses OK (a new
// simulation's first OK brings up the implants page, the second closes the
// sheet); the save dialog gets path; message boxes are closed and kept.
class CScriptedUser
{
public:
    explicit CScriptedUser(QString path) : m_path(std::move(path))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Act(); });
        m_timer.start(10);
    }
    std::vector<std::string> sheets;
    std::vector<std::string> boxes;

private:
    void Act()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* sheet = dynamic_cast<CSimPSht*>(modal)) {
            if (sheets.empty()) {
                EXPECT_FALSE(SaveScreenshot(*sheet, "program_new_simulation_sheet").empty());
            }
            sheets.push_back(sheet->windowTitle().toStdString() + " page " + std::to_string(sheet->GetActiveIndex()));
            ChooseFirstProjectile(*sheet);
            sheet->OkButton()->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialog->selectFile(m_path);
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->reject();
        }
    }
    QString m_path;
    QTimer m_timer;
};

TEST(SheetInProgram, NewSimulationOpensTheSheetAndOkAddsTheSimulationToTheList)
{
    ResetGuiApp();
    kyt::ResetStringTable();
    kyt::ResetFolders();
    ScratchFolder dir;
    fs::create_directories(dir / "work/sims");
    fs::create_directories(dir / "work/data");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(dir / "work");
    ASSERT_TRUE(kyt::InitWorkingFolder(dir / "work"));
    kyt::CRegistryStore store(dir / "registry");
    theApp.Profile().SetStore(&store);
    theApp.SetLockPath(dir / std::string(CInstanceLock::FileName));
    CRecordingAppDocuments docs;
    docs.preferences.ConfirmExit = false;
    docs.preferences.LoadWsp = false;
    theApp.SetDocuments(&docs);
    // Every part the program registers, as kytgui's entry does.
    CFrontEndRegistry registry;
    RegisterFrontEndUnits(registry);
    EXPECT_TRUE(registry.Conflicts().empty());
    ASSERT_NE(registry.FindDialogProvider("CSimPSht"), nullptr);
    theApp.SetRegistry(&registry);
    ASSERT_TRUE(theApp.InitInstance());

    const std::string path = dir / "work/sims/primera.sim";
    {
        CScriptedUser user(QString::fromStdString(path));
        theApp.MainFrame()->OnCommand(ID_FILE_NEW);
        // The first OK brings up the implants page, which asks for a projectile.
        EXPECT_EQ(user.boxes, std::vector<std::string>{"Al menos debe haber un proyectil definido"});
        EXPECT_EQ(user.sheets, (std::vector<std::string>{"Nueva Simulación page 0", "Nueva Simulación page 3"}));
    }
    ASSERT_EQ(docs.simulations.GetCount(), 1u);
    EXPECT_EQ(docs.simulations.GetAt(0)->GetName(), "primera");
    EXPECT_TRUE(fs::exists(path));
    // The simulations list shows it.
    bool listed = false;
    for (QAbstractItemView* view : theApp.MainFrame()->findChildren<QAbstractItemView*>()) {
        const QAbstractItemModel* model = view->model();
        if (!model) continue;
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString().contains(QStringLiteral("primera"))) listed = true;
    }
    EXPECT_TRUE(listed);
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "program_after_new_simulation_sheet").empty());

    ResetGuiApp();
    docs.simulations.DeleteAll();
    kyt::ResetStringTable();
    fs::current_path(oldCwd);
    kyt::ResetFolders();
}

} // namespace
