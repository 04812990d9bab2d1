// The composition root: every registration unit of the program registers
// without conflict, and what a part registers reaches the real program (the
// Qt UI service, the frame's run control, the documents' stop).
#include "registration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "appdocuments.h"
#include "appprofile.h"
#include "commands.h"
#include "folders.h"
#include "guiapp.h"
#include "instancelock.h"
#include "mainframe.h"
#include "registry.h"
#include "screenshot.h"
#include "simulation.h"
#include "stringtable.h"

#include <unistd.h>

namespace fs = std::filesystem;

TEST(FrontEndUnits, RegisterWithoutConflicts)
{
    CFrontEndRegistry registry;
    RegisterFrontEndUnits(registry);
    EXPECT_TRUE(registry.Conflicts().empty()) << registry.Conflicts().front();
}

namespace {

// The real start-up with the Qt UI service, in a working folder of its own.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetGuiApp();
        kyt::ResetStringTable();
        kyt::ResetFolders();
        static int counter = 0;
        m_dir = fs::temp_directory_path() /
                ("kyt_program_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "work" / "sims");
        fs::create_directories(m_dir / "work" / "data");
        m_oldCwd = fs::current_path();
        fs::current_path(m_dir / "work");
        EXPECT_TRUE(kyt::InitWorkingFolder((m_dir / "work").string()));
        m_store = std::make_unique<kyt::CRegistryStore>((m_dir / "registry").string());
        theApp.Profile().SetStore(m_store.get());
        theApp.SetLockPath((m_dir / CInstanceLock::FileName).string());
        m_docs.preferences.ConfirmExit = false;
        m_docs.preferences.LoadWsp = false;
        theApp.SetDocuments(&m_docs);
        theApp.SetRegistry(&m_registry);
    }
    void TearDown() override
    {
        ResetGuiApp();
        m_docs.simulations.DeleteAll();
        kyt::ResetStringTable();
        fs::current_path(m_oldCwd);
        kyt::ResetFolders();
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    fs::path m_oldCwd;
    std::unique_ptr<kyt::CRegistryStore> m_store;
    CRecordingAppDocuments m_docs;
    CFrontEndRegistry m_registry;
};

// While it lives, answers every file dialog with path and closes every
// message box, keeping its text (so a test fails instead of waiting).
class CScriptedModals
{
public:
    explicit CScriptedModals(QString path) : m_path(std::move(path))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialog->selectFile(m_path);
                QMetaObject::invokeMethod(dialog, "accept");
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes.push_back(box->text().toStdString());
                box->reject();
            }
        });
        m_timer.start(10);
    }
    std::vector<std::string> boxes;

private:
    QString m_path;
    QTimer m_timer;
};

} // namespace

TEST_F(ProgramTest, NewSimulationReachesTheSheetProviderAndRunControlIsTheRegisteredOne)
{
    std::vector<std::string> sheets;
    ASSERT_TRUE(m_registry.AddDialogProvider("CSimPSht", [&](kyt::IModalDialog& request, QWidget*) {
        // A scripted sheet: it names the new simulation and confirms.
        auto& sheet = dynamic_cast<CSimSheetRequest&>(request);
        sheets.push_back(sheet.caption + " page " + std::to_string(sheet.startPage));
        sheet.simulation->m_Name = "scripted";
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
