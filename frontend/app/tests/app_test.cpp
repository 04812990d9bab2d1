// The composition root: every registration unit of the program registers
// without conflict, and what a part registers reaches the real program (the
// Qt UI service, the frame's run control, the documents' stop).
#include "registration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programtest.h"
#include "screenshot.h"
#include "simulation.h"

namespace fs = std::filesystem;

TEST(FrontEndUnits, RegisterWithoutConflicts)
{
    CFrontEndRegistry registry;
    RegisterFrontEndUnits(registry);
    EXPECT_TRUE(registry.Conflicts().empty()) << registry.Conflicts().front();
}

// The real start-up with the Qt UI service, in a working folder of its own
// (programtest.h).
TEST_F(ProgramTest, NewSimulationReachesTheSheetProviderAndRunControlIsTheRegisteredOne)
{
    std::vector<std::string> sheets;
    ASSERT_TRUE(m_registry.AddDialogProvider("CSimPSht", [&](kyt::IModalDialog& request, QWidget*) {
        // A scripted sheet: it names the new simulation and confirms.
        auto& sheet = dynamic_cast<CSimSheetRequest&>(request);
        sheets.push_back(sheet.caption + " page " + std::to_string(sheet.startPage));
        sheet.simulation->m_Name = "scripted";
        // As the real sheet, it resolves the default layer's silicon.
        auto si = std::make_unique<CElem>();
        si->m_Symbol = "Si";
        si->m_Z = 14;
        si->m_Isotopes.push_back(std::make_unique<CIsotop>("Si28", 27.977f));
        sheet.simulation->m_Elements.push_back(std::move(si));
        for (const auto& cell : sheet.simulation->m_Layers.front()->m_Cells) cell->m_Atom1 = 1;
        return kyt::MsgResult::Ok;
    }));
    CRecordingRunControl* runs = nullptr;
    ASSERT_TRUE(m_registry.SetRunControlMaker([&](const FrameContext&) {
        auto made = std::make_unique<CRecordingRunControl>();
        runs = made.get();
        return made;
    }));
    ASSERT_TRUE(theApp.InitInstance());
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(theApp.RunControl(), runs);

    const std::string path = (m_dir / "work" / "sims" / "scripted.sim").string();
    CScriptedModals modals(QString::fromStdString(path));
    theApp.MainFrame()->OnCommand(ID_FILE_NEW);
    EXPECT_TRUE(modals.boxes.empty()) << modals.boxes.front();
    EXPECT_EQ(sheets, (std::vector<std::string>{"Nueva Simulación page 0"}));
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
    CSimulation* sim = m_docs.simulations.GetAt(0);
    EXPECT_EQ(sim->GetPathName(), path);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(m_dir / "work" / "sims" / "scripted.in"));
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "program_after_new_simulation").empty());

    // The document's own stop reaches the registered run control.
    runs->SetRunning(sim, true);
    EXPECT_TRUE(sim->m_Run->Stop(false));
    // Deleting releases it there before it is freed.
    CAppMessage remove(WM_SIM_DELETE, sim);
    theApp.Messages().Send(remove);
    EXPECT_EQ(m_docs.simulations.GetCount(), 0u);
    const auto calls = runs->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "Stop scripted 0");
    EXPECT_EQ(calls[1], "Release scripted 0");
}
