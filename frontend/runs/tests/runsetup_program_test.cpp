// The run set-up sheet in the program: the registered providers and run
// control, a start that shows the sheet, a scripted "Ejecutar", a local run
// that ends "Finalizada"; and review screenshots of the sheet's pages and
// the data-source dialog in both languages.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "commands.h"
#include "mainframe.h"
#include "folders.h"
#include "guiapp.h"
#include "programtest.h"
#include "runsetup.h"
#include "screenshot.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"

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

// The program's surroundings (programtest.h) with the stand-in simulator as
// the one version, the run set-up's unit registered, and parameter files
// that tell the stand-in what to do.
class RunSetupProgramTest : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        auto version = std::make_unique<CVersion>();
        version->m_Name = "stand-in";
        version->m_Description = "Simulador de prueba";
        version->m_Executable = FAKESIM_PATH;
        ASSERT_TRUE(m_docs.versions.Add(version, true));
        RegisterRunSetup(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty());
        m_previousWriter = SetInputFileWriter([](const CSimulation&, const std::string& path) {
            return kyt::WriteTextFileAtomic(path, "stdout=hola\nresults=1\n", nullptr);
        });
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        SetInputFileWriter(m_previousWriter);
    }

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

    // The run ends when the stand-in does; the limit only ends a failing run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (sim->m_Run->m_State == CSimRun::Running && std::chrono::steady_clock::now() < limit) {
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
