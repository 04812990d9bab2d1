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

#include "commands.h"
#include "folders.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programtest.h"
#include "registration.h"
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
class CScriptedUser : public CScriptedModals
{
public:
    using CScriptedModals::CScriptedModals;
    std::vector<std::string> sheets;

private:
    void OnModal(QWidget& modal) override
    {
        auto* sheet = dynamic_cast<CSimPSht*>(&modal);
        if (!sheet) return;
        // The first OK's refusal comes on a later turn of the event loop: on
        // a busy machine this look may come first, and an OK now would close
        // the sheet before the refusal is made.
        if (!sheets.empty() && boxes.empty()) return;
        if (sheets.empty()) {
            EXPECT_FALSE(SaveScreenshot(*sheet, "program_new_simulation_sheet").empty());
        }
        sheets.push_back(sheet->windowTitle().toStdString() + " page " + std::to_string(sheet->GetActiveIndex()));
        ChooseFirstProjectile(*sheet);
        sheet->OkButton()->click();
    }
};

using SheetInProgram = ProgramTest;

TEST_F(SheetInProgram, NewSimulationOpensTheSheetAndOkAddsTheSimulationToTheList)
{
    // Every part the program registers, as kytgui's entry does.
    RegisterFrontEndUnits(m_registry);
    EXPECT_TRUE(m_registry.Conflicts().empty());
    ASSERT_NE(m_registry.FindDialogProvider("CSimPSht"), nullptr);
    ASSERT_TRUE(theApp.InitInstance());

    const std::string path = (m_dir / "work/sims/primera.sim").string();
    {
        CScriptedUser user(QString::fromStdString(path));
        theApp.MainFrame()->OnCommand(ID_FILE_NEW);
        // The first OK brings up the implants page, which asks for a projectile.
        EXPECT_EQ(user.boxes, std::vector<std::string>{"Al menos debe haber un proyectil definido"});
        EXPECT_EQ(user.sheets, (std::vector<std::string>{"Nueva Simulación page 0", "Nueva Simulación page 3"}));
    }
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
    EXPECT_EQ(m_docs.simulations.GetAt(0)->GetName(), "primera");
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
}

} // namespace
