// The run set-up sheet in the program: the registered providers and run
// control, a start that shows the sheet, a scripted "Ejecutar", a local run
// that ends "Finalizada"; and review screenshots of the sheet's pages and
// the data-source dialog in both languages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "appdocuments.h"
#include "appprofile.h"
#include "commands.h"
#include "mainframe.h"
#include "folders.h"
#include "guiapp.h"
#include "instancelock.h"
#include "registration.h"
#include "registry.h"
#include "runsetup.h"
#include "screenshot.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"

#include <unistd.h>

void RegisterRunSetup(CFrontEndRegistry& registry);

namespace fs = std::filesystem;

namespace {

// The English module as the program gets it: the main module and every
// part's fragment in one file.
std::string EnglishModule(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(SOURCE_DIR).parent_path().parent_path();
    std::string text;
    auto append = [&](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        text += "\n";
    };
    append(root / "platform" / "lang" / "en_EN.txt");
    for (const auto& part : fs::directory_iterator(root / "frontend"))
        if (fs::is_directory(part.path() / "lang"))
            for (const auto& file : fs::directory_iterator(part.path() / "lang"))
                if (file.path().filename().string().rfind("en_EN.", 0) == 0) append(file.path());
    const std::string path = folder + "en_EN.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

class RunSetupProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetGuiApp();
        kyt::ResetStringTable();
        kyt::ResetFolders();
        static int counter = 0;
        m_dir = fs::temp_directory_path() /
                ("kyt_runsetup_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "work" / "sims");
        fs::create_directories(m_dir / "work" / "data");
        m_oldCwd = fs::current_path();
        fs::current_path(m_dir / "work");
        ASSERT_TRUE(kyt::InitWorkingFolder((m_dir / "work").string()));
        m_store = std::make_unique<kyt::CRegistryStore>((m_dir / "registry").string());
        theApp.Profile().SetStore(m_store.get());
        theApp.SetLockPath((m_dir / CInstanceLock::FileName).string());
        m_docs.preferences.ConfirmExit = false;
        m_docs.preferences.LoadWsp = false;
        auto version = std::make_unique<CVersion>();
        version->m_Name = "stand-in";
        version->m_Description = "Simulador de prueba";
        version->m_Executable = FAKESIM_PATH;
        ASSERT_TRUE(m_docs.versions.Add(version, true));
        theApp.SetDocuments(&m_docs);
        RegisterRunSetup(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty());
        theApp.SetRegistry(&m_registry);
        m_previousWriter = SetInputFileWriter([](const CSimulation&, const std::string& path) {
            return kyt::WriteTextFileAtomic(path, "stdout=hola\nresults=1\n", nullptr);
        });
    }
    void TearDown() override
    {
        ResetGuiApp();
        m_docs.simulations.DeleteAll();
        SetInputFileWriter(m_previousWriter);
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
    InputFileWriter m_previousWriter;
};

} // namespace

TEST_F(RunSetupProgramTest, StartShowsTheSheetAndEjecutarRunsLocally)
{
    ASSERT_TRUE(theApp.InitInstance());
    ASSERT_NE(theApp.RunControl(), nullptr);
    auto owned = std::make_unique<CSimulation>();
    CSimulation* sim = owned.get();
    m_docs.simulations.Add(owned);
    ASSERT_TRUE(sim->Save((m_dir / "work" / "sims" / "e2e.sim").string(), false, false));

    // The user: a local run, the one version, then "Ejecutar".
    std::vector<std::string> seen;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* sheet = dynamic_cast<CSimInitPSht*>(modal)) {
            QPushButton* ok = sheet->buttons->button(QDialogButtonBox::Ok);
            seen.push_back(ok->text().toStdString());
            sheet->page1->local->setChecked(true);
            sheet->page1->version->setCurrentIndex(0);
            sheet->page2->interval->setText("1000");
            ok->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.push_back(box->text().toStdString());
            box->reject();
        }
    });
    user.start(10);
    // The menu's "Iniciar" on the first simulation.
    theApp.MainFrame()->OnCommand(ID_SIM_START);
    user.stop();
    EXPECT_EQ(seen, std::vector<std::string>{"Ejecutar"});
    EXPECT_TRUE(sim->m_Run->m_Local);
    EXPECT_EQ(sim->m_Run->m_Version.m_Name, "stand-in");

    for (int i = 0; i < 1000 && sim->m_Run->m_State == CSimRun::Running; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(10000);
    }
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
    EXPECT_TRUE(fs::exists(m_dir / "work" / "sims" / "e2e" / "fixed.dat"));
}

TEST_F(RunSetupProgramTest, ScreenshotsOfBothPagesAndTheDataSourceInBothLanguages)
{
    ASSERT_TRUE(theApp.InitInstance());
    for (const char* language : {"es", "en"}) {
        SCOPED_TRACE(language);
        if (std::string(language) == "en") {
            std::string error;
            ASSERT_TRUE(kyt::LoadLanguageModule(EnglishModule((m_dir / "").string()), &error)) << error;
        }
        CSimulation sim;
        sim.m_Run->m_Local = false;
        sim.m_Run->m_RemoteResultsPath = "/kyt/DSimulacion.in";
        korvit::SshSessionSettings::SetText(sim.m_Run->m_Settings.HostName, "node7.example.net");
        sim.m_Run->m_Settings.PortNumber = 22;
        sim.m_Run->m_Settings.ProxyMethod = 4;
        sim.m_Run->m_TablesUpList.AddTail("SiB.tbl");
        sim.m_Run->m_TablesUpList.AddTail("SiAs.tbl");
        CSimInitPSht sheet(sim, &m_docs.versions, &theApp.Profile());
        sheet.page1->version->setCurrentIndex(0);
        sheet.page1->OnVersionChanged();
        sheet.resize(sheet.sizeHint());
        sheet.tabs->setCurrentIndex(0);
        EXPECT_FALSE(SaveScreenshot(sheet, std::string("run_setup_connection_") + language).empty());
        sheet.tabs->setCurrentIndex(1);
        EXPECT_FALSE(SaveScreenshot(sheet, std::string("run_setup_files_") + language).empty());
        const bool english = std::string(language) == "en";
        EXPECT_EQ(sheet.buttons->button(QDialogButtonBox::Ok)->text().toStdString(), english ? "Run" : "Ejecutar");
        sheet.reject();
        CSimBatch batch(*sim.m_Run, &theApp.Profile());
        EXPECT_FALSE(SaveScreenshot(batch, std::string("run_setup_data_source_") + language).empty());
        batch.reject();
    }
}
