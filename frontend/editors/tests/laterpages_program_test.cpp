// The pages "Implantes" to "Nuevos Parametros" in the real program: the
// properties command opens the sheet on a simulation made with New; the
// user walks through pages 4 to 10, adds two dose steps and a specific
// potential with the pages' buttons, and a screenshot of each page is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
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
#include "sheettabs.h"
#include "simpageitems.h"
#include "simppg4.h"
#include "simpsht.h"
#include "simulation.h"
#include "stringtable.h"

namespace fs = std::filesystem;

namespace {

bool ClickButton(QWidget& page, const QString& text)
{
    for (QPushButton* b : page.findChildren<QPushButton*>())
        if (b->text() == text && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

class CTouringUser : public CScriptedModals
{
public:
    explicit CTouringUser(QString path) : CScriptedModals(std::move(path), 20) {}
    std::vector<std::string> shots;
    std::string remainingDose;
    bool closed = false;
    bool clicked = true;

private:
    void OnModal(QWidget& modal) override
    {
        if (auto* sheet = dynamic_cast<CSimPSht*>(&modal)) {
            if (!OkOnNewSimulation(*sheet)) Tour(*sheet);
        }
    }
    void Tour(CSimPSht& sheet)
    {
        const int step = m_step++;
        const int page = 3 + step / 2;
        if (page > 9) {
            closed = true;
            sheet.CancelButton()->click();
            return;
        }
        if (step % 2 == 0) {
            sheet.Tabs()->setCurrentIndex(page); // as a click on the tab
            Edit(sheet, page);
            return;
        }
        if (page == 3) {
            CGUIProp* rest = sheet.GetPage(3)->Grid().FindItemByData(CSimPPg4::kRemainingDose);
            remainingDose = rest ? rest->FormatValue() : std::string();
        }
        static const char* const names[] = {"implantes", "danado", "frenado_potenciales", "salidas", "avanzado",
                                            "avanzado2", "nuevos_parametros"};
        shots.push_back(SaveScreenshot(sheet, std::string("sim_sheet_") + names[page - 3]));
    }
    void Edit(CSimPSht& sheet, int index)
    {
        CSimPPgX& page = *sheet.GetPage(index);
        CGUIPropList& grid = page.Grid();
        if (index == 3) {
            // Dose 1e14 in steps of 3e13 and 5e13: 2e13 remain for the last one.
            grid.FindItemByData(CSimPPg4::kDose)->UpdateValueFromText("1e14");
            grid.SetCurSel(grid.FindItemByData(CSimPPg4::kDose));
            clicked = ClickButton(page, "Añadir Distribución") && ClickButton(page, "Añadir Distribución") && clicked;
            const auto steps = simpages::ItemsByData(grid, CSimPPg4::kDoseStep);
            if (steps.size() == 2) {
                steps[0]->UpdateValueFromText("3e13");
                steps[1]->UpdateValueFromText("5e13");
            }
            grid.SetCurSel(grid.FindItemByData(CSimPPg4::kRemainingDose));
        } else if (index == 5) {
            clicked = ClickButton(page, "Añadir Potencial") && clicked;
        } else if (index == 9) {
            grid.SetCurSel(grid.FindItemByData(2));
        }
    }
    int m_step = 0;
};

using LaterPagesInProgram = ProgramTest;

TEST_F(LaterPagesInProgram, PropertiesWalksThroughImplantsToNewParameters)
{
    fs::copy_file(KYT_SOURCE_ROOT "/data/isotopes.dat", m_dir / "work/data/isotopes.dat");
    m_docs.preferences.MultipleSimTree = false; // properties open the sheet, not the simulation's own bar
    RegisterFrontEndUnits(m_registry);
    EXPECT_TRUE(m_registry.Conflicts().empty());
    ASSERT_TRUE(theApp.InitInstance());

    {
        CTouringUser user(QString::fromStdString((m_dir / "work/sims/gira.sim").string()));
        theApp.MainFrame()->OnCommand(ID_FILE_NEW);
        ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
        // Two user parameters of the simulation, as page 10 wrote them another day.
        fs::create_directories((m_dir / "work/sims/gira").string());
        std::ofstream((m_dir / "work/sims/gira/NuevosParametros.txt").string())
            << "TIPO: 2\nNOMBRE: FactorExtra\nAYUDA: Factor de escala adicional\nVALOR_DEFECTO: 0.5\nMAXIMO: 1\n"
               "MINIMO: 0\n\nTIPO: 0\nNOMBRE: ModoPrueba\nAYUDA: Activa el modo de prueba\nVALOR_DEFECTO: True\n\n";
        user.boxes.clear();
        theApp.MainFrame()->OnCommand(ID_SIM_PROPERTIES);
        QElapsedTimer clock;
        clock.start();
        while (!user.closed && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(user.closed);
        EXPECT_TRUE(user.clicked);
        EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
        EXPECT_EQ(user.remainingDose, "2e+13");
        ASSERT_EQ(user.shots.size(), 7u);
        for (const std::string& shot : user.shots) EXPECT_FALSE(shot.empty());
    }
}

} // namespace
