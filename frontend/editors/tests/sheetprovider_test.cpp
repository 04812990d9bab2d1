// The simulation sheet shown for the main frame's requests: New Simulation
// runs the real sheet, and a scripted OK adds the simulation to the list.
#include "simsheetprovider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "appdocuments.h"
#include "appmessages.h"
#include "classes.h"
#include "commands.h"
#include "folders.h"
#include "frameservices.h"
#include "guiapp.h"
#include "mainframe.h"
#include "registration.h"
#include "scratch.h"
#include "sheetscript.h"
#include "simppgx.h"
#include "simulation.h"
#include "stringtable.h"

void RegisterSimSheet(CFrontEndRegistry& registry);
void RegisterSimTexts(CFrontEndRegistry& registry);

namespace {

// Until the sheet closes, presses OK on it whenever it is up, and records
// what it saw each time. The sheet of a new simulation needs two presses:
// the first brings up the implants page (no projectile is defined yet).
class SheetScript : public QObject
{
public:
    SheetScript()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    std::vector<std::string> seen;

private:
    void Tick()
    {
        auto* sheet = dynamic_cast<CSimPSht*>(QApplication::activeModalWidget());
        if (!sheet) return;
        seen.push_back(sheet->windowTitle().toStdString() + " page " + std::to_string(sheet->GetActiveIndex()) +
                       " look " + std::to_string(sheet->Look()));
        ChooseFirstProjectile(*sheet);
        sheet->OkButton()->click();
    }
    QTimer m_timer;
};

TEST(SheetProvider, NewSimulationOpensTheSheetAndOkAddsTheSimulation)
{
    ScratchFolder dir;
    kyt::ResetStringTable();
    RegisterDocumentClasses();
    ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
    std::filesystem::create_directories(dir / "prog");
    kyt::SetProgramFolder(dir / "prog");
    CSimulation::ResetNameCounter();

    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope(ui);
    // The provider the program registers for the sheet.
    CFrontEndRegistry registry;
    RegisterSimSheet(registry);
    RegisterSimTexts(registry);
    EXPECT_TRUE(registry.Conflicts().empty());
    const DialogProvider* provider = registry.FindDialogProvider("CSimPSht");
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(kyt::LoadString(131), "Frenado y Potenciales");
    ui.SetModalHandler([provider](kyt::IModalDialog& request) { return (*provider)(request, nullptr); });
    ui.QueueFile(dir / "sims/nueva.sim");

    CRecordingAppDocuments docs;
    docs.preferences.LoadWsp = false;
    docs.preferences.ConfirmExit = false;
    // The sheet takes its tab look from the program's preferences.
    docs.preferences.OneNoteTabsProp = false;
    theApp.SetDocuments(&docs);
    CRecordingWorkspaceBars bars;
    CRecordingRunControl runs;
    CRecordingDocumentFactory views;
    CRecordingMessageBus bus;
    CMainFrame::Services services;
    services.documents = &docs;
    services.bus = &bus;
    services.bars = &bars;
    services.runs = &runs;
    services.views = &views;
    services.autoSave = false;
    {
        CMainFrame frame(services);
        bus.SetTarget(&frame);
        ASSERT_TRUE(frame.OnCreate());
        SheetScript script;
        frame.OnCommand(ID_FILE_NEW);
        EXPECT_EQ(script.seen, (std::vector<std::string>{"Nueva Simulación page 0 look 0", "Nueva Simulación page 3 look 0"}));
        ASSERT_EQ(docs.simulations.GetCount(), 1u);
        EXPECT_EQ(docs.simulations.GetAt(0)->GetName(), "nueva");
        EXPECT_TRUE(std::filesystem::exists(dir / "sims/nueva.sim"));
        EXPECT_EQ(bars.shown.size(), 1u);

        // Cancel adds nothing.
        ui.SetModalHandler([](kyt::IModalDialog& request) {
            QTimer::singleShot(0, [] {
                if (auto* sheet = dynamic_cast<CSimPSht*>(QApplication::activeModalWidget())) sheet->reject();
            });
            return RunSimulationSheet(request, CSimSheetLook{});
        });
        frame.OnCommand(ID_FILE_NEW);
        EXPECT_EQ(docs.simulations.GetCount(), 1u);
        frame.close();
    }
    docs.simulations.DeleteAll();
    theApp.SetDocuments(nullptr);
    kyt::ResetFolders();
}

TEST(SheetProvider, OtherRequestsAreNotShown)
{
    CPrefsSheetRequest other(false);
    EXPECT_EQ(RunSimulationSheet(other, CSimSheetLook{}), kyt::MsgResult::Cancel);
    CSimSheetRequest empty;
    EXPECT_EQ(RunSimulationSheet(empty, CSimSheetLook{}), kyt::MsgResult::Cancel);
}

} // namespace
