// Run control in the real program: registered through its unit, it is the
// main frame's run control; a start from the frame's message shows the set-up
// sheet, runs the simulator locally, and the end arrives through the Qt
// message loop as "Finalizada" with the results listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "simfixtures.h"
#include "commands.h"
#include "folders.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programtest.h"
#include "runcontrol.h"
#include "screenshot.h"
#include "simulation.h"
#include "textfile.h"

void RegisterRunSetup(CFrontEndRegistry& registry);

namespace fs = std::filesystem;

// The program's surroundings in a scratch folder (programtest.h).
class RunProgramTest : public ProgramTest
{
protected:
    // The program started, run control registered through its unit, and a
    // new simulation made with File New: its sheet names it m_sheetName (as
    // it is each time the sheet shows), and the run set-up sheet takes
    // simulator as the version's executable. Null when any step failed.
    CSimulation* StartWithNewSimulation(const std::string& simulator)
    {
        const bool added =
            m_registry.AddDialogProvider("CSimPSht", [this](kyt::IModalDialog& request, QWidget*) {
                CSimulation& sim = *dynamic_cast<CSimSheetRequest&>(request).simulation;
                sim.m_Name = m_sheetName;
                if (sim.m_Elements.empty()) ResolveDefaultSilicon(sim);
                return kyt::MsgResult::Ok;
            }) &&
            m_registry.AddDialogProvider("CSimInitPSht", [simulator](kyt::IModalDialog& request, QWidget*) {
                dynamic_cast<CSimInitPShtRequest&>(request).run->m_Version.m_Executable = simulator;
                return kyt::MsgResult::Ok;
            });
        RegisterRunSetup(m_registry);
        if (!added || !theApp.InitInstance()) return nullptr;
        const fs::path path = m_dir / "work" / "sims" / (m_sheetName + ".sim");
        m_modals = std::make_unique<CScriptedModals>(QString::fromStdString(path.string()));
        theApp.MainFrame()->OnCommand(ID_FILE_NEW);
        return m_docs.simulations.GetCount() == 1 ? m_docs.simulations.GetAt(0) : nullptr;
    }

    std::string m_sheetName = "ran";
    std::unique_ptr<CScriptedModals> m_modals;
};

TEST_F(RunProgramTest, LocalRunStartedThroughTheSetupSheetEndsFinishedWithItsResults)
{
    // The simulator version: the stand-in, told to write results and a line,
    // and two files it removes before it ends (one of them in the making).
    const std::string simulator = (m_dir / "tracker.sh").string();
    ASSERT_TRUE(kyt::WriteTextFileAtomic(simulator,
                                         "#!/bin/sh\nexec '" + std::string(FAKESIM_PATH) +
                                             "' \"$1\" results=1 scratch=1 duration_ms=2500 stdout=tracking\n",
                                         nullptr, 0755, true));
    ASSERT_TRUE(m_registry.AddDialogProvider("CSimPSht", [&](kyt::IModalDialog& request, QWidget*) {
        CSimulation& sim = *dynamic_cast<CSimSheetRequest&>(request).simulation;
        sim.m_Name = "ran";
        if (sim.m_Elements.empty()) ResolveDefaultSilicon(sim);
        return kyt::MsgResult::Ok;
    }));
    // A scripted set-up sheet: the user picks the version and presses "Ejecutar".
    int sheets = 0;
    ASSERT_TRUE(m_registry.AddDialogProvider("CSimInitPSht", [&](kyt::IModalDialog& request, QWidget*) {
        auto& setup = dynamic_cast<CSimInitPShtRequest&>(request);
        ++sheets;
        setup.run->m_Version.m_Executable = simulator;
        setup.run->m_DownloadInterval = 1000;
        return kyt::MsgResult::Ok;
    }));
    // The unit brings the run control (its sheet stays out: the scripted one was first).
    RegisterRunSetup(m_registry);
    ASSERT_TRUE(theApp.InitInstance());
    auto* runs = dynamic_cast<CRunControl*>(theApp.RunControl());
    ASSERT_NE(runs, nullptr) << "the registered run control is the frame's";

    const std::string path = (m_dir / "work" / "sims" / "ran.sim").string();
    CScriptedModals modals(QString::fromStdString(path));
    theApp.MainFrame()->OnCommand(ID_FILE_NEW);
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
    CSimulation* sim = m_docs.simulations.GetAt(0);

    theApp.Messages().Send(CAppMessage(WM_SIM_START, sim));
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Simulando");
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 1));
    // While it runs a collection lists the removable file, never the one in the making.
    if (LoopUntil([&] { return sim->m_Results->Find("scratch.dat") != nullptr; })) {
        EXPECT_EQ(sim->m_Results->Find("histo.dat.tmpQ7zk2B"), nullptr);
        EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "run_local_running").empty());
    }
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }));
    EXPECT_TRUE(modals.boxes.empty()) << modals.boxes.front();
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
    std::vector<std::string> names = sim->m_Results->Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty.dat", "fixed.dat", "growing.dat", "rewrite.dat", "skipped.dat"}));
    EXPECT_EQ(runs->OutputBuffer(*sim, 1)->Snapshot(), " tracking\n");
    LoopUntil([] { return false; }, 200); // the output view repaints
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "run_local_finished").empty());

    // Deleting the simulation releases its run before it is freed.
    theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
    EXPECT_EQ(m_docs.simulations.GetCount(), 0u);
}

TEST_F(RunProgramTest, RenamingARunSimulationOnItsSheetCollectsTheNextRunsResults)
{
    // The stand-in also leaves in its result folder the parameter file it was
    // given, so each run's collected files tell which run made them.
    const std::string simulator = (m_dir / "tracker.sh").string();
    ASSERT_TRUE(kyt::WriteTextFileAtomic(simulator,
                                         "#!/bin/sh\nmkdir -p \"D$1\" && printf '%s' \"$1\" > \"D$1/input.txt\"\n"
                                         "exec '" + std::string(FAKESIM_PATH) + "' \"$1\" results=1\n",
                                         nullptr, 0755, true));
    const fs::path sims = m_dir / "work" / "sims";
    CSimulation* sim = StartWithNewSimulation(simulator);
    ASSERT_NE(sim, nullptr);
    const auto runToTheEnd = [&] {
        theApp.Messages().Send(CAppMessage(WM_SIM_START, sim));
        EXPECT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }));
        EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
    };
    const auto collectedInput = [&] {
        std::string text;
        EXPECT_TRUE(sim->m_Results->Find("input.txt")) << "input.txt not listed";
        (void)kyt::ReadFileText(sim->m_Results->m_Folder + "input.txt", text, nullptr);
        return text;
    };
    runToTheEnd();
    EXPECT_EQ(collectedInput(), "ran.in");

    // The user renames it on the sheet's first page and runs it again.
    m_sheetName = "renamed";
    theApp.Messages().Send(CAppMessage(WM_SIM_PROPERTIES, sim, 0));
    EXPECT_EQ(sim->GetName(), "renamed");
    EXPECT_EQ(sim->GetPathName(), (sims / "renamed.sim").string());
    EXPECT_EQ(sim->m_Results->GetCount(), 0u);
    runToTheEnd();
    EXPECT_EQ(sim->m_Results->m_Folder, (sims / "renamed").string() + "/");
    EXPECT_EQ(collectedInput(), "renamed.in");
    EXPECT_TRUE(m_modals->boxes.empty()) << m_modals->boxes.front();

    // Reopened, it has the name it was given and its own results folder.
    CSimulation reopened;
    ASSERT_TRUE(reopened.Load((sims / "renamed.sim").string()));
    EXPECT_EQ(reopened.GetName(), "renamed");
    EXPECT_EQ(reopened.m_Run->m_RemoteResultsPath, "/kyt/Drenamed.in") << "the result folder is stored as typed";
    reopened.m_PathName.clear();
    theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
}

// A simulator that fails says how in a box when the run ends "Parada": its
// own first "# Error" line where it wrote one, else the line that says how it
// ended with the last line it wrote to its error stream (never one of run
// control's). Each case is a first run: no word of earlier results.
TEST_F(RunProgramTest, ASimulatorThatFailsSaysWhyInABox)
{
    struct Case
    {
        const char* before;    // a line the script runs first
        const char* arguments; // to the stand-in
        std::string said;      // under the box's own words
    };
    const Case cases[] = {
        {"", "exit=3", "El simulador terminó con el estado de salida 3"},
        {"echo 'reading tables' >&2", "'stderr=  cannot open Tables/B.den  ' exit=3",
         "El simulador terminó con el estado de salida 3\nLo último que escribió en su salida de error:\n"
         "cannot open Tables/B.den"},
        {"printf 'first\\nlast words\\n\\n  \\n' >&2", "exit=44",
         "El simulador terminó con el estado de salida 44: su código de salida es 300, del que solo llegan "
         "los 8 bits bajos\nLo último que escribió en su salida de error:\nlast words"},
        {"echo '# Following ions on 8 threads' >&2", "'stderr=#Error: STP::Stopping, No memory' exit=7",
         "#Error: STP::Stopping, No memory"},
        {"echo '# Error: Input::Read, Dose expects a number' >&2", "'stderr=freeing tables' exit=7",
         "# Error: Input::Read, Dose expects a number"},
    };
    const std::string simulator = (m_dir / "tracker.sh").string();
    m_sheetName = "failing";
    CSimulation* sim = StartWithNewSimulation(simulator);
    ASSERT_NE(sim, nullptr);
    CScriptedModals& modals = *m_modals;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_TRUE(kyt::WriteTextFileAtomic(simulator,
                                             "#!/bin/sh\n" + std::string(c.before) + "\nexec '" +
                                                 std::string(FAKESIM_PATH) + "' \"$1\" " + c.arguments + "\n",
                                             nullptr, 0755, true));
        modals.boxes.clear();
        theApp.Messages().Send(CAppMessage(WM_SIM_START, sim));
        ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }));
        EXPECT_EQ(sim->m_Run->GetStatusText(), "Parada");
        const std::string box = "El simulador ha rechazado la simulación o ha fallado:\n\n" + c.said;
        EXPECT_EQ(modals.boxes, std::vector<std::string>{box});
        const std::string err = theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();
        EXPECT_EQ(err.find("No se han conservado"), std::string::npos) << err;
    }

    // The box as the user sees it, and the StdErr view behind it.
    const std::string script = "#!/bin/sh\n" + std::string(cases[1].before) + "\nexec '" + FAKESIM_PATH +
                               "' \"$1\" " + cases[1].arguments + "\n";
    ASSERT_TRUE(kyt::WriteTextFileAtomic(simulator, script, nullptr, 0755, true));
    m_modals.reset();
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 2));
    std::string shot;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shot = SaveScreenshot(*box, "run_simulator_failed_box");
            box->accept();
        }
    });
    user.start(10);
    theApp.Messages().Send(CAppMessage(WM_SIM_START, sim));
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running && !shot.empty(); }));
    user.stop();
    LoopUntil([] { return false; }, 200);
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "run_simulator_failed_stderr").empty());
    theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
}
