// A researcher's tour of the whole program, offscreen, with every registered
// part: a new simulation defined on its sheet (boron into silicon, few ions),
// saved, run locally by the real simulator through the run set-up sheet while
// the standard output view grows, a result opened as text, a 2-D graph of a
// depth profile and a 3-D graph of the 3-D histogram, the simulation closed
// and opened again with its results and graphs, and the program quit with
// nothing lost. A screenshot at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>

#include "appdocuments.h"
#include "commands.h"
#include "elemtabledlg.h"
#include "folders.h"
#include "graphpreviewdlg.h"
#include "graphs.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programsteps.h"
#include "programtest.h"
#include "tablemodule.h"
#include "textfile.h"
#include "registration.h"
#include "results.h"
#include "runcontrol.h"
#include "runsetup.h"
#include "screenshot.h"
#include "simlistctrl.h"
#include "simpageitems.h"
#include "simppg1.h"
#include "simppg4.h"
#include "simpsht.h"
#include "simtreebuilder.h"
#include "simtreectrl.h"
#include "simulation.h"
#include "stringtable.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "gira";

// Plays the researcher at every modal window the program shows.
class CResearcher
{
public:
    explicit CResearcher(std::string simPath) : m_simPath(std::move(simPath))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Act(); });
        m_timer.start(20);
    }
    std::string openPath;               // what the next file dialog gets
    std::string rename;                 // the next sheet renames the simulation to it
    std::vector<std::string> boxes;     // message boxes seen (closed with their default)
    std::vector<std::string> shots;
    std::vector<std::string> tables;    // tables the set-up sheet sends up
    std::vector<UserParameter> parameters; // added on "Nuevos Parametros" before OK
    int sheets = 0, setups = 0, previews = 0, parameterDialogs = 0;

private:
    void Act()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* sheet = dynamic_cast<CSimPSht*>(modal)) {
            if (rename.empty())
                DefineSimulation(*sheet);
            else
                RenameSimulation(*sheet);
        } else if (auto* table = dynamic_cast<CElemTableDlg*>(modal)) {
            PickBoron(*table);
        } else if (auto* setup = dynamic_cast<CSimInitPSht*>(modal)) {
            SetUpLocalRun(*setup);
        } else if (auto* preview = dynamic_cast<CGraphPreviewDlg*>(modal)) {
            ++previews;
            shots.push_back(SaveScreenshot(*preview, "tour_05_graph_columns"));
            preview->accept();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialog->selectFile(QString::fromStdString(openPath.empty() ? m_simPath : openPath));
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->reject();
        } else if (auto* form = qobject_cast<QDialog*>(modal); form && form->objectName() == "CNuevosParametros") {
            if (parameterDialogs >= static_cast<int>(parameters.size())) {
                form->reject();
                return;
            }
            EnterParameter(*form, parameters[static_cast<size_t>(parameterDialogs++)]);
            if (parameterDialogs == 1) shots.push_back(SaveScreenshot(*form, "tour_01_parameter_dialog"));
        }
    }

    // Name on "Principal"; the target page's silicon; boron from the periodic
    // table on "Átomos"; on "Implantes" boron as projectile, 20 ions at 10 keV.
    void DefineSimulation(CSimPSht& sheet)
    {
        switch (m_step++) {
        case 0:
            ++sheets;
            sheet.SetActivePage(0);
            if (CGUIProp* name = Item(sheet, 0, CSimPPg1::kName)) name->SetValue(std::string(kName));
            break;
        case 1:
            shots.push_back(SaveScreenshot(sheet, "tour_01_sheet_principal"));
            sheet.SetActivePage(2); // the target's cells bring silicon in
            break;
        case 2:
            sheet.SetActivePage(1);
            break;
        case 3:
            ClickAddElement(sheet);
            break;
        case 4:
            shots.push_back(SaveScreenshot(sheet, "tour_01_sheet_atoms"));
            sheet.SetActivePage(CSimPSht::kImplantsPage);
            break;
        case 5:
            ImplantBoron(sheet, 20, 10000.0);
            break;
        case 6:
            shots.push_back(SaveScreenshot(sheet, "tour_01_sheet_implants"));
            if (parameters.empty())
                sheet.OkButton()->click();
            else
                sheet.SetActivePage(CSimPSht::kPageCount - 1);
            break;
        case 7:
            // Each parameter through its own dialog, then OK.
            if (parameterDialogs < static_cast<int>(parameters.size()) && ++m_waits < 500) {
                if (m_clicked == parameterDialogs) {
                    ++m_clicked;
                    ClickAddParameter(sheet);
                }
                --m_step;
                break;
            }
            EXPECT_EQ(parameterDialogs, static_cast<int>(parameters.size())) << "a parameter dialog did not open";
            shots.push_back(SaveScreenshot(sheet, "tour_01_sheet_new_parameters"));
            // Once this turn has ended: OK shows a message box first.
            QTimer::singleShot(0, sheet.OkButton(), &QPushButton::click);
            break;
        default:
            // Still open after OK: it said why in a box; give up on it.
            sheet.CancelButton()->click();
            break;
        }
    }
    // A new name on "Principal", then OK.
    void RenameSimulation(CSimPSht& sheet)
    {
        sheet.SetActivePage(0);
        if (CGUIProp* name = Item(sheet, 0, CSimPPg1::kName); name && name->FormatValue() != rename) {
            name->SetValue(rename);
            return;
        }
        shots.push_back(SaveScreenshot(sheet, "tour_10_sheet_renamed"));
        rename.clear();
        sheet.OkButton()->click();
    }
    void PickBoron(CElemTableDlg& table)
    {
        (void)RightClickElement(table.Control(), 5);
    }
    // A local run of the simulator version, the density tables it needs sent up.
    void SetUpLocalRun(CSimInitPSht& setup)
    {
        ++setups;
        if (!setup.page1->local->isChecked()) setup.page1->local->click();
        const int version = setup.page1->version->findText(QStringLiteral("tracksim"), Qt::MatchStartsWith);
        EXPECT_GE(version, 0) << "the simulator version is not offered";
        setup.page1->version->setCurrentIndex(std::max(version, 0));
        setup.tabs->setCurrentIndex(1);
        setup.page2->lists[0]->click();
        for (const std::string& table : tables) {
            setup.page2->newName->setText(QString::fromStdString(table));
            setup.page2->add->click();
        }
        setup.page2->interval->setText("1000");
        shots.push_back(SaveScreenshot(setup, "tour_02_run_setup"));
        setup.buttons->button(QDialogButtonBox::Ok)->click();
    }

    std::string m_simPath;
    QTimer m_timer;
    int m_step = 0;
    int m_clicked = 0; // "Añadir Parámetro" clicks
    int m_waits = 0;
};

// The program's surroundings (programtest.h) with the real simulator as the
// one version, the density tables it needs in the table store, the built-in
// materials and every registered part.
class ResearcherTour : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        CSimulation::ResetNameCounter();
        m_work = Work().string() + "/";
        fs::create_directories(m_work + "sims/Tables");
        fs::copy_file(std::string(KYT_SOURCE_ROOT) + "/data/isotopes.dat", m_work + "data/isotopes.dat");
        for (const std::string& table : m_tables)
            fs::copy_file(TABLES_DIR "/" + table, m_work + "sims/Tables/" + table);
        m_docs.preferences.MultipleSimTree = false;
        m_docs.materialList.AddBuiltIns();
        auto version = std::make_unique<CVersion>();
        version->m_Name = "tracksim";
        version->m_Description = "Simulador local";
        version->m_Executable = TRACKSIM_PATH;
        ASSERT_TRUE(m_docs.versions.Add(version, true));
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
    }

    std::string m_work;
    const std::vector<std::string> m_tables = {"N05.den", "N14.den"};
};

} // namespace

TEST_F(ResearcherTour, DefineRunPlotReopenAndQuit)
{
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1400, 1000);
    CRecordingAppDocuments& docs = m_docs;
    const std::string work = m_work;

    const std::string simPath = work + "sims/" + kName + ".sim";
    CResearcher user(simPath);
    user.tables = m_tables;
    auto shot = [&](const char* name) { EXPECT_FALSE(SaveScreenshot(*frame, name).empty()) << name; };
    auto lastBox = [&] { return user.boxes.empty() ? std::string() : user.boxes.back(); };

    // 1. New simulation, defined on its sheet and saved.
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    ASSERT_EQ(docs.simulations.GetCount(), 1u) << lastBox();
    CSimulation* sim = docs.simulations.GetAt(0);
    EXPECT_EQ(user.sheets, 1);
    EXPECT_EQ(sim->GetPathName(), simPath);
    EXPECT_EQ(sim->GetName(), kName);
    ASSERT_EQ(sim->m_Elements.size(), 2u);
    EXPECT_EQ(sim->m_Elements[0]->m_Symbol, "Si");
    EXPECT_EQ(sim->m_Elements[1]->m_Symbol, "B");
    ASSERT_EQ(sim->m_SubImps.size(), 1u);
    EXPECT_EQ(sim->m_SubImps[0]->m_NumberOfImplants, 20);
    EXPECT_DOUBLE_EQ(sim->m_SubImps[0]->m_ENERGY, 10000.0);
    EXPECT_TRUE(fs::exists(work + "sims/gira.in"));
    shot("tour_01_new_simulation");
    auto* tree = frame->findChild<CSimTreeCtrl*>();
    ASSERT_NE(tree, nullptr) << "no simulations tree in the main window";

    // 2. A local run of the real simulator; its standard output grows in a view
    //    opened from the tree.
    ASSERT_TRUE(ClickMenu(*frame, ID_SIM_START));
    EXPECT_EQ(user.setups, 1);
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Simulando") << lastBox();
    QTreeWidgetItem* stdOut = CSimTreeCtrl::FindItemByCode(tree->FindSimulationRoot(sim), kCodeStdOut);
    ASSERT_NE(stdOut, nullptr) << "the tree has no standard output item";
    tree->OnDblClk(stdOut);
    const CMainFrame::Document* output = nullptr;
    LoopUntil([&] { return (output = FindDocument(*frame, DocKind::Text, "StdOut")) != nullptr; }, 5000);
    EXPECT_NE(output, nullptr) << "no standard output view";
    shot("tour_02_running");
    // While the simulator runs, its output reaches the view at the refresh
    // time: a screenshot when it shows (a fast run may end before that).
    size_t seenWhileRunning = 0;
    ASSERT_TRUE(LoopUntil(
        [&] {
            if (sim->m_Run->m_State != CSimRun::Running) return true;
            const size_t shown = ViewText(output).size();
            if (shown > 1 && seenWhileRunning <= 1) shot("tour_02_output_growing");
            seenWhileRunning = std::max(seenWhileRunning, shown);
            return false;
        },
        540000));
    LoopUntil([] { return false; }, 300);
    auto* runs = dynamic_cast<CRunControl*>(theApp.RunControl());
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << runs->OutputBuffer(*sim, 2)->Snapshot();
    const std::string out = runs->OutputBuffer(*sim, 1)->Snapshot();
    // The view shows what the simulator wrote (its last line, say).
    std::string lastLine;
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
        end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.find_first_not_of(" \r") != std::string::npos) lastLine = line;
    }
    ASSERT_FALSE(lastLine.empty()) << "the simulator wrote nothing to its standard output";
    EXPECT_NE(ViewText(output).find(lastLine.substr(0, lastLine.find_last_not_of(" \r") + 1)), std::string::npos)
        << "the output view misses \"" << lastLine << "\": " << ViewText(output);
    shot("tour_03_finished");

    // The run folder is the default one under the working folder; a second run
    // of the same simulation (from the toolbar's start) uses it again. The
    // set-up keeps the folder texts as they were typed.
    const std::string runFolder = work + "sims/kyt/";
    EXPECT_EQ(sim->m_Run->m_RemotePath, "/kyt/");
    EXPECT_EQ(sim->m_Run->m_RemoteResultsPath, "/kyt/Dgira.in");
    EXPECT_TRUE(fs::exists(runFolder + "Dgira.in/Parameters.out"));
    fs::remove(runFolder + "Dgira.in/Parameters.out");
    ASSERT_TRUE(ClickMenu(*frame, frame->CurrentMenu() == 129 ? ID_SIM_START2 : ID_SIM_START));
    EXPECT_EQ(user.setups, 2);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 540000));
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
    EXPECT_EQ(sim->m_Run->m_RemotePath, "/kyt/") << "the run folder text changed at the second start";
    EXPECT_TRUE(fs::exists(runFolder + "Dgira.in/Parameters.out")) << "the second run wrote elsewhere";

    // 3. A result opened as text from the tree.
    std::vector<std::string> results = sim->m_Results->Names();
    std::sort(results.begin(), results.end());
    std::string listed;
    for (const std::string& name : results) listed += name + " ";
    std::string profile, histogram;
    for (const std::string& name : results) {
        if (name.ends_with(".histo3D.bin") && histogram.empty()) histogram = name;
        if (name.starts_with("Histo1D.") && profile.empty()) profile = name;
    }
    ASSERT_FALSE(profile.empty()) << "no depth profile among the results: " << listed;
    ASSERT_FALSE(histogram.empty()) << "no 3-D histogram among the results: " << listed;
    QTreeWidgetItem* view = ResultItem(*tree, sim, "Parameters.out", kCodeViewContent);
    ASSERT_NE(view, nullptr) << "the tree does not offer to view Parameters.out; results: " << listed;
    tree->OnDblClk(view);
    const CMainFrame::Document* text = nullptr;
    LoopUntil([&] { return (text = FindDocument(*frame, DocKind::Text, "Parameters.out")) != nullptr; }, 5000);
    ASSERT_NE(text, nullptr) << "Parameters.out did not open";
    EXPECT_NE(ViewText(text).find("10000"), std::string::npos) << ViewText(text);
    shot("tour_04_result_text");

    // 4. A 2-D graph of the depth profile and a 3-D graph of the 3-D histogram, from the tree.
    QTreeWidgetItem* make2d = ResultItem(*tree, sim, profile, kCodeMakeGraph);
    ASSERT_NE(make2d, nullptr) << "the tree does not offer a graph of " << profile;
    tree->OnDblClk(make2d);
    EXPECT_EQ(user.previews, 1);
    EXPECT_TRUE(LoopUntil([&] { return FindDocument(*frame, DocKind::Graph2D, "") != nullptr; }, 5000))
        << "no 2-D graph window " << lastBox();
    shot("tour_05_graph2d");
    QTreeWidgetItem* make3d = ResultItem(*tree, sim, histogram, kCodeMakeGraph);
    ASSERT_NE(make3d, nullptr) << "the tree does not offer a graph of " << histogram;
    tree->OnDblClk(make3d);
    EXPECT_TRUE(LoopUntil([&] { return FindDocument(*frame, DocKind::Graph3D, "") != nullptr; }, 5000))
        << "no 3-D graph window " << lastBox();
    shot("tour_06_graph3d");
    ASSERT_EQ(sim->m_Graphs->m_Graphs.size(), 2u);
    const std::string name2d = sim->m_Graphs->m_Graphs[0]->m_Name, name3d = sim->m_Graphs->m_Graphs[1]->m_Name;

    // 5. Closed from the simulations list and opened again: results and graphs are there.
    auto* list = frame->findChild<CSimListCtrl*>();
    ASSERT_NE(list, nullptr) << "no simulations list in the main window";
    list->SelectSimulation(sim);
    list->OnCommand(CSimListCtrl::ID_SIM_DELETE_LIST);
    LoopUntil([&] { return docs.simulations.GetCount() == 0; }, 5000);
    ASSERT_EQ(docs.simulations.GetCount(), 0u);
    EXPECT_TRUE(frame->OpenDocuments().empty());
    shot("tour_07_closed");
    user.openPath = simPath;
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_OPEN));
    ASSERT_EQ(docs.simulations.GetCount(), 1u) << lastBox();
    sim = docs.simulations.GetAt(0);
    std::vector<std::string> reopened = sim->m_Results->Names();
    std::sort(reopened.begin(), reopened.end());
    EXPECT_EQ(reopened, results);
    ASSERT_EQ(sim->m_Graphs->m_Graphs.size(), 2u);
    EXPECT_EQ(sim->m_Graphs->m_Graphs[0]->m_Name, name2d);
    EXPECT_EQ(sim->m_Graphs->m_Graphs[1]->m_Name, name3d);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Parada"); // the run state is not stored
    for (int code : {kCodeGraphs, kCodeGraphs3D}) {
        QTreeWidgetItem* graphs = CSimTreeCtrl::FindItemByCode(tree->FindSimulationRoot(sim), code);
        ASSERT_TRUE(graphs && graphs->childCount() == 1) << "the reopened tree misses a graph, code " << code;
        tree->OnDblClk(graphs->child(0));
    }
    EXPECT_TRUE(LoopUntil(
        [&] {
            return FindDocument(*frame, DocKind::Graph2D, "") != nullptr &&
                   FindDocument(*frame, DocKind::Graph3D, "") != nullptr;
        },
        5000))
        << "the graphs do not open again " << lastBox();
    shot("tour_08_reopened");

    // 6. Quit, and start again: the workspace brings the simulation back with
    //    its results and graphs.
    docs.saveWorkspace = true;
    ASSERT_TRUE(ClickMenu(*frame, ID_APP_EXIT));
    EXPECT_EQ(docs.simulations.GetCount(), 0u);
    ResetGuiApp();
    docs.preferences.LoadWsp = true;
    HandToTheProgram();
    ASSERT_TRUE(theApp.InitInstance());
    frame = theApp.MainFrame();
    frame->resize(1400, 1000);
    ASSERT_EQ(docs.simulations.GetCount(), 1u) << "the workspace did not reopen the simulation " << lastBox();
    sim = docs.simulations.GetAt(0);
    EXPECT_EQ(sim->GetPathName(), simPath);
    EXPECT_EQ(sim->m_Results->GetCount(), results.size());
    EXPECT_EQ(sim->m_Graphs->m_Graphs.size(), 2u);
    shot("tour_09_started_again");

    // 7. Renamed on its sheet after it has run, and run again: the new run's
    //    results are the ones collected and listed, and the name stays.
    const std::string renamedPath = work + "sims/gira2.sim";
    user.rename = "gira2";
    list = frame->findChild<CSimListCtrl*>();
    ASSERT_NE(list, nullptr);
    list->SelectSimulation(sim);
    ASSERT_TRUE(ClickMenu(*frame, frame->CurrentMenu() == 129 ? ID_SIM_PROPERTIES2 : ID_SIM_PROPERTIES));
    EXPECT_TRUE(user.rename.empty()) << "the sheet was not shown";
    EXPECT_EQ(sim->GetName(), "gira2");
    EXPECT_EQ(sim->GetPathName(), renamedPath);
    EXPECT_TRUE(fs::exists(renamedPath));
    EXPECT_TRUE(fs::exists(simPath)) << "the old file is kept";
    EXPECT_EQ(sim->m_Run->m_RemoteResultsPath, "/kyt/Dgira2.in");
    // The old name's run folder goes: what is listed next can only be the new run's.
    fs::remove_all(runFolder + "Dgira.in");
    ASSERT_TRUE(ClickMenu(*frame, frame->CurrentMenu() == 129 ? ID_SIM_START2 : ID_SIM_START));
    EXPECT_EQ(user.setups, 3);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 540000));
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << lastBox();
    EXPECT_TRUE(fs::exists(runFolder + "Dgira2.in/Parameters.out"));
    EXPECT_EQ(sim->m_Results->m_Folder, work + "sims/gira2/");
    // Every file the simulator left in its result folder is listed and was
    // collected (a write in progress may add a passing temporary name).
    const std::vector<std::string> renamedResults = sim->m_Results->Names();
    for (const auto& entry : fs::directory_iterator(runFolder + "Dgira2.in")) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        EXPECT_NE(std::find(renamedResults.begin(), renamedResults.end(), name), renamedResults.end())
            << name << " not listed";
        EXPECT_TRUE(fs::exists(sim->m_Results->m_Folder + name)) << name << " not collected";
    }
    for (const std::string& name : {profile, histogram, std::string("Parameters.out")})
        EXPECT_TRUE(fs::exists(sim->m_Results->m_Folder + name)) << name << " missing after the renamed run";
    shot("tour_11_renamed_run");
    for (const std::string& path : user.shots) EXPECT_FALSE(path.empty());
    // The periodic table's first use writes its names file and says so.
    for (const std::string& box : user.boxes)
        EXPECT_NE(box.find("fichero de nombres"), std::string::npos) << "unexpected message: " << box;
}

// A new simulation with two parameters of the user's own: OK closes the
// sheet although the simulation has no folder yet (the program says the
// parameters wait for the save), the first save writes "NuevosParametros.txt"
// in the simulation's folder beside its ".sim" and both parameters into its
// parameter file, and the real simulator runs it to the end.
TEST_F(ResearcherTour, UserParametersOfANewSimulationReachTheFirstSaveAndTheRun)
{
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1400, 1000);
    const std::string simPath = m_work + "sims/" + kName + ".sim";
    CResearcher user(simPath);
    user.tables = m_tables;
    user.parameters = {{"Pasos", "Pasos de la prueba", 1, "5", "1", "10"},
                       {"Factor", "Factor de la prueba", 2, "0.5", "0", "1"}};
    auto lastBox = [&] { return user.boxes.empty() ? std::string() : user.boxes.back(); };

    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    EXPECT_EQ(user.parameterDialogs, 2);
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u) << lastBox();
    CSimulation* sim = m_docs.simulations.GetAt(0);
    EXPECT_EQ(user.sheets, 1) << "the sheet came back after OK";
    EXPECT_EQ(sim->GetPathName(), simPath);
    // The messages: the parameters wait for the first save; the periodic
    // table's names file, written at its first use.
    EXPECT_EQ(std::count(user.boxes.begin(), user.boxes.end(), kyt::LoadString(655)), 1);
    for (const std::string& box : user.boxes)
        EXPECT_TRUE(box == kyt::LoadString(655) || box.find("fichero de nombres") != std::string::npos) << box;
    const size_t boxesBeforeRun = user.boxes.size();

    // Written by the save: the parameters' file in the simulation's folder
    // and both parameters in the parameter file.
    std::string parameters, input;
    ASSERT_TRUE(kyt::ReadFileText(m_work + "sims/" + kName + "/NuevosParametros.txt", parameters, nullptr))
        << "no NuevosParametros.txt beside " << simPath;
    EXPECT_NE(parameters.find("Pasos"), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("Factor"), std::string::npos) << parameters;
    ASSERT_TRUE(kyt::ReadFileText(m_work + "sims/" + kName + ".in", input, nullptr));
    const size_t block = input.find("//New Parameters");
    ASSERT_NE(block, std::string::npos) << input;
    EXPECT_NE(input.find("\tPasos\t", block), std::string::npos) << input;
    EXPECT_NE(input.find("\tFactor\t", block), std::string::npos) << input;

    // A local run of the real simulator ends as finished.
    ASSERT_TRUE(ClickMenu(*frame, ID_SIM_START));
    EXPECT_EQ(user.setups, 1);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 540000));
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << lastBox();
    EXPECT_EQ(user.boxes.size(), boxesBeforeRun) << lastBox();
}

