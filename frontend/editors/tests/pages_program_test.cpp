// The first three pages of the simulation sheet in the real program: the
// properties command opens the sheet on a simulation made with New, and the
// user walks through "Principal", "Material Blanco" (with its crystal
// preview) and "Átomos", where "Añadir Elemento" opens the periodic table.
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "commands.h"
#include "elemtabledlg.h"
#include "explorer.h"
#include "folders.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programtest.h"
#include "tablemodule.h"
#include "registration.h"
#include "screenshot.h"
#include "sheetscript.h"
#include "simppg3.h"
#include "simpsht.h"
#include "simulation.h"
#include "stringtable.h"

namespace fs = std::filesystem;

namespace {

// Plays the user. On the New Simulation sheet it presses OK until the sheet
// closes; on the properties sheet it shows pages 1, 3 and 2 one tick apart,
// selects the first layer's state on page 3, keeps a screenshot of each
// page, then closes with Cancel. The save dialog gets path.
class CTouringUser : public CScriptedModals
{
public:
    explicit CTouringUser(QString path) : CScriptedModals(std::move(path), 20) {}
    std::vector<std::string> shots;
    size_t previewAtoms = 0;
    bool closed = false;
    bool picked = false;

private:
    void OnModal(QWidget& modal) override
    {
        if (auto* sheet = dynamic_cast<CSimPSht*>(&modal)) {
            if (!OkOnNewSimulation(*sheet)) Tour(*sheet);
        } else if (auto* table = dynamic_cast<CElemTableDlg*>(&modal)) {
            PickBoron(*table);
        }
    }
    void Tour(CSimPSht& sheet)
    {
        auto* target = static_cast<CSimPPg3*>(sheet.GetPage(CSimPSht::kTargetPage));
        switch (m_step++) {
        case 0:
            sheet.SetActivePage(0);
            break;
        case 1:
            shots.push_back(SaveScreenshot(sheet, "sim_sheet_principal"));
            break;
        case 2:
            sheet.SetActivePage(2);
            target->Grid().SetCurSel(target->Grid().FindItemByData(CSimPPg3::kState));
            break;
        case 3:
            previewAtoms = target->Explorer()->Atoms().size();
            shots.push_back(SaveScreenshot(sheet, "sim_sheet_material_blanco"));
            break;
        case 4:
            sheet.SetActivePage(1);
            break;
        case 5:
            // "Añadir Elemento" opens the periodic table (after this tick, so the dialog's loop is not ours).
            for (QPushButton* b : sheet.GetPage(CSimPSht::kElementsPage)->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Añadir Elemento"))
                    QTimer::singleShot(0, b, &QPushButton::click);
            break;
        case 6:
            shots.push_back(SaveScreenshot(sheet, "sim_sheet_atomos"));
            break;
        default:
            closed = true;
            sheet.CancelButton()->click();
            break;
        }
    }
    // A right click on boron's cell, as the user picks it.
    void PickBoron(CElemTableDlg& table)
    {
        if (RightClickElement(table.Control(), 5)) picked = table.PickedZ() == 5;
    }
    int m_step = 0;
};

using PagesInProgram = ProgramTest;

TEST_F(PagesInProgram, PropertiesShowsTheFirstPagesWithTheCrystalPreview)
{
    fs::copy_file(KYT_SOURCE_ROOT "/data/isotopes.dat", m_dir / "work/data/isotopes.dat");
    m_docs.preferences.MultipleSimTree = false; // properties open the sheet, not the simulation's own bar
    m_docs.materialList.AddBuiltIns();
    RegisterFrontEndUnits(m_registry);
    ASSERT_TRUE(theApp.InitInstance());

    {
        CTouringUser user(QString::fromStdString((m_dir / "work/sims/gira.sim").string()));
        theApp.MainFrame()->OnCommand(ID_FILE_NEW);
        ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
        theApp.MainFrame()->OnCommand(ID_SIM_PROPERTIES);
        // The frame may take the request on a later turn of the event loop.
        QElapsedTimer clock;
        clock.start();
        while (!user.closed && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The periodic table's first run writes its names file and says so; the new
        // simulation's first OK, which brings up the implants page, asks for a projectile.
        for (const std::string& box : user.boxes)
            EXPECT_TRUE(box.find("fichero de nombres") != std::string::npos ||
                        box == "Al menos debe haber un proyectil definido")
                << box;
        ASSERT_EQ(user.shots.size(), 3u);
        for (const std::string& shot : user.shots)
            EXPECT_FALSE(shot.empty());
        // The default silicon layer: 8 atoms per cubic cell, 2 × 2 × 2 cells.
        EXPECT_EQ(user.previewAtoms, 64u);
        EXPECT_TRUE(user.picked);
    }
    // The cells' silicon reached the simulation when the target page asked for it.
    const CSimulation& sim = *m_docs.simulations.GetAt(0);
    // Then boron from the periodic table; both stay after Cancel (page 2's commands apply at once).
    ASSERT_EQ(sim.m_Elements.size(), 2u);
    EXPECT_EQ(sim.m_Elements[0]->m_Symbol, "Si");
    EXPECT_EQ(sim.m_Elements[1]->m_Symbol, "B");
}

} // namespace
