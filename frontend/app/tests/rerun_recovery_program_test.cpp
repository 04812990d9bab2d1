// The program killed (kill -9) in the middle of a local re-run of the real
// simulator: the simulator ends with it, and the next start puts the earlier
// results back, lists them and says so once. While the re-run went, the
// simulations tree listed only the files that run had brought home.
//
// The program that is killed is this test program started again, running
// the disabled test RerunRecovery.DISABLED_ProgramRerunsUntilKilled in the
// working folder of the test that kills it.
//
// And how the end of a run reaches the user: a run the simulator refuses says
// why in a box, speaking of earlier results only where there were some, the
// open text and graph views of a result show what the re-run wrote, and a
// re-run that ends well leaves only its own results.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidgetItem>
#include <qcustomplot.h>

#include "commands.h"
#include "customgraphctrl.h"
#include "earlierresults.h"
#include "folders.h"
#include "graphdocument.h"
#include "graphdocument3d.h"
#include "guiapp.h"
#include "mainframe.h"
#include "newparams.h"
#include "programsteps.h"
#include "programtest.h"
#include "registration.h"
#include "results.h"
#include "runcontrol.h"
#include "runtesthelpers.h"
#include "screenshot.h"
#include "simfixtures.h"
#include "simlistctrl.h"
#include "simtreebuilder.h"
#include "simtreectrl.h"
#include "simulation.h"
#include "textfile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "BSi";
constexpr const char* kWorkVariable = "KYT_RERUN_WORK";
// The simulation the killed program runs, and where it reports what it shows.
constexpr const char* kNameVariable = "KYT_RERUN_NAME";
constexpr const char* kReportVariable = "KYT_RERUN_REPORT_FD";
constexpr const char* kWorkspaceVariable = "KYT_RERUN_FROM_WORKSPACE";

std::map<std::string, std::string> FolderBytes(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        std::string bytes;
        (void)kyt::ReadFileText(e.path().string(), bytes, nullptr);
        files[e.path().filename().string()] = bytes;
    }
    return files;
}

// The names whose files are not the same in both (missing from one included).
std::vector<std::string> Differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b)
{
    std::set<std::string> names;
    for (const auto& [name, bytes] : a)
        if (!b.contains(name) || b.at(name) != bytes) names.insert(name);
    for (const auto& [name, bytes] : b)
        if (!a.contains(name)) names.insert(name);
    return {names.begin(), names.end()};
}

std::vector<std::string> SortedNames(const CSimulation& sim)
{
    std::vector<std::string> names = sim.m_Results->Names();
    std::sort(names.begin(), names.end());
    return names;
}

// The names under the simulation's "files" item in the simulations tree.
std::vector<std::string> TreeFiles(CMainFrame& frame, const CSimulation* sim)
{
    std::vector<std::string> names;
    auto* tree = frame.findChild<CSimTreeCtrl*>();
    if (!tree) return names;
    QTreeWidgetItem* files = CSimTreeCtrl::FindItemByCode(tree->FindSimulationRoot(sim), kCodeFiles);
    for (int i = 0; files && i < files->childCount(); ++i) names.push_back(files->child(i)->text(0).toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// The simulations tree opened at the simulation's files, for a screenshot.
void ShowFiles(CMainFrame& frame, const CSimulation* sim)
{
    auto* tree = frame.findChild<CSimTreeCtrl*>();
    QTreeWidgetItem* root = tree ? tree->FindSimulationRoot(sim) : nullptr;
    QTreeWidgetItem* files = CSimTreeCtrl::FindItemByCode(root, kCodeFiles);
    if (!files) return;
    tree->collapseAll();
    root->setExpanded(true);
    files->setExpanded(true);
    tree->scrollToItem(files, QAbstractItemView::PositionAtTop);
}

// The names under the simulation's "Gráficas" item in the simulations tree.
std::vector<std::string> GraphItems(CMainFrame& frame, const CSimulation* sim)
{
    std::vector<std::string> names;
    auto* tree = frame.findChild<CSimTreeCtrl*>();
    QTreeWidgetItem* graphs = tree ? CSimTreeCtrl::FindItemByCode(tree->FindSimulationRoot(sim), kCodeGraphs) : nullptr;
    for (int i = 0; graphs && i < graphs->childCount(); ++i) names.push_back(graphs->child(i)->text(0).toStdString());
    return names;
}

// The document windows are tabs of the main window's area: the current one
// fills it, and so does each whose tab the user picks (ending on the one
// current before); says which does not.
::testing::AssertionResult LaidOutAsTabs(CMainFrame& frame)
{
    QMdiArea* area = frame.DocumentArea();
    if (area->viewMode() != QMdiArea::TabbedView) return ::testing::AssertionFailure() << "the area shows no tabs";
    QMdiSubWindow* current = area->currentSubWindow();
    if (!current && !area->subWindowList().empty()) return ::testing::AssertionFailure() << "no tab is current";
    std::string floating;
    const auto check = [&](QMdiSubWindow* window) {
        if (floating.empty() && !window->isMaximized()) floating = window->windowTitle().toStdString();
    };
    if (current) check(current);
    for (QMdiSubWindow* window : area->subWindowList()) {
        area->setActiveSubWindow(window);
        check(window);
    }
    if (current) area->setActiveSubWindow(current);
    if (!floating.empty()) return ::testing::AssertionFailure() << floating << " floats in the area";
    return ::testing::AssertionSuccess();
}

// What the simulations list and tree show of a simulation's last run: its
// row's "Versión", "Hora Inicio" and "Hora Fin", and its files under
// "Ficheros", one to a line.
std::string ShownRun(CMainFrame& frame, const CSimulation* sim)
{
    auto* list = frame.findChild<CSimListCtrl*>();
    const int row = list ? list->FindItem(reinterpret_cast<ListItemData>(sim)) : -1;
    if (row < 0) return "(no row)";
    std::string shown;
    for (int column : {3, 4, 5}) shown += list->GetItemText(row, column) + "\n";
    for (const std::string& name : TreeFiles(frame, sim)) shown += name + "\n";
    return shown;
}

// The running simulator whose executable is that file, or -1.
pid_t SimulatorPid(const fs::path& executable)
{
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "exe", ec) == executable && ProcessRuns(std::stoi(pid))) return std::stoi(pid);
    }
    return -1;
}

// The program's surroundings with the real simulator, its density tables in
// the table store and a boron-into-silicon simulation saved in "sims/". The
// set-up sheet is the user's: the simulator, every table up, one second
// between collections, and the number of ions the test asks for.
class RerunRecovery : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        // The killed program works in its killer's folder.
        if (const char* name = std::getenv(kNameVariable)) m_name = name;
        if (const char* work = std::getenv(kWorkVariable)) {
            kyt::ResetFolders();
            ASSERT_TRUE(kyt::InitWorkingFolder(work));
            fs::current_path(work);
            m_work = work;
        } else {
            m_work = Work().string() + "/";
            fs::create_directories(m_work + "sims/Tables");
            for (const auto& e : fs::directory_iterator(TABLES_DIR))
                if (e.path().extension() == ".den") fs::copy_file(e.path(), m_work + "sims/Tables/" + e.path().filename().string());
            CSimulation sim(0, 0, 0, false);
            MakeBoronIntoSilicon(sim);
            ASSERT_TRUE(sim.Save(SimPath(), false, false));
        }
        ASSERT_TRUE(m_registry.AddDialogProvider("CSimInitPSht", [this](kyt::IModalDialog& request, QWidget*) {
            CSimRun& run = *dynamic_cast<CSimInitPShtRequest&>(request).run;
            run.m_Version.m_Name = "tracksim";
            run.m_Version.m_Executable = m_executable;
            run.m_DownloadInterval = 1000;
            run.m_TablesUpList.RemoveAll();
            for (const auto& e : fs::directory_iterator(m_work + "sims/Tables"))
                if (e.path().extension() == ".den") run.m_TablesUpList.AddTail(e.path().filename().string());
            dynamic_cast<CSimInitPShtRequest&>(request).simulation->m_SubImps[0]->m_NumberOfImplants = m_ions;
            return kyt::MsgResult::Ok;
        }));
        RegisterFrontEndUnits(m_registry);
    }

    std::string SimPath() const { return m_work + "sims/" + m_name + ".sim"; }
    fs::path Folder() const { return m_work + "sims/" + m_name + "/"; }
    fs::path RunExecutable() const { return m_work + "sims/kyt/" + fs::path(TRACKSIM_PATH).filename().string(); }

    // The program started and the simulation opened as the user opens it.
    CSimulation* StartAndOpen()
    {
        if (!theApp.InitInstance()) return nullptr;
        theApp.MainFrame()->OnSimOpen(SimPath());
        return m_docs.simulations.GetCount() == 1 ? m_docs.simulations.GetAt(0) : nullptr;
    }
    void StartRun(CSimulation* sim) { theApp.Messages().Send(CAppMessage(WM_SIM_START, sim)); }

    // The result opened from the simulations tree as the user does, "Ver
    // Contenido" and "Crear Gráfica"; its two views once both are open
    // (none, the test failing, otherwise).
    struct ResultViews
    {
        const CMainFrame::Document* text = nullptr;
        const CMainFrame::Document* graph = nullptr;
    };
    ResultViews OpenAsTextAndGraph(CSimulation* sim, const std::string& name)
    {
        CMainFrame& frame = *theApp.MainFrame();
        auto* tree = frame.findChild<CSimTreeCtrl*>();
        QTreeWidgetItem* viewItem = tree ? ResultItem(*tree, sim, name, kCodeViewContent) : nullptr;
        QTreeWidgetItem* graphItem = tree ? ResultItem(*tree, sim, name, kCodeMakeGraph) : nullptr;
        if (!viewItem || !graphItem) {
            ADD_FAILURE() << "the tree does not offer to view or plot " << name;
            return {};
        }
        tree->OnDblClk(viewItem);
        tree->OnDblClk(graphItem);
        ResultViews views;
        if (!LoopUntil(
                [&] {
                    views = {FindDocument(frame, DocKind::Text, name), FindDocument(frame, DocKind::Graph2D, "")};
                    return views.text && views.graph;
                },
                10000)) {
            ADD_FAILURE() << name << "'s views did not open";
            return {};
        }
        return views;
    }

    std::string m_name = kName;
    std::string m_work;
    int m_ions = 20;
    std::string m_executable = TRACKSIM_PATH;
};

// The user at the end of a run: closes every message box, keeping its text
// (the first one also as a screenshot when one is asked for), and accepts any
// other dialog (a new graph's columns) as it comes.
class CRunEndUser
{
public:
    explicit CRunEndUser(std::string screenshot = {}) : m_screenshot(std::move(screenshot))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(10);
    }
    std::vector<std::string> boxes;
    std::string screenshotFile;

private:
    void Tick()
    {
        // Taking a screenshot runs the event loop, and with it this timer.
        if (m_busy) return;
        m_busy = true;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (!m_screenshot.empty()) screenshotFile = SaveScreenshot(*box, m_screenshot);
            m_screenshot.clear();
            boxes.push_back(box->text().toStdString());
            box->reject();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->accept();
        }
        m_busy = false;
    }
    std::string m_screenshot;
    bool m_busy = false;
    QTimer m_timer;
};

// The points a 2-D graph window plots, first series; those outside the
// plot's axes are left out, as the user does not see them.
std::vector<std::pair<double, double>> PlottedPoints(const CMainFrame::Document* doc)
{
    std::vector<std::pair<double, double>> points;
    auto* view = doc ? dynamic_cast<CGraphDocumentView*>(doc->view.get()) : nullptr;
    if (!view || !view->Control()) return points;
    view->Control()->Flush();
    QCustomPlot* plot = view->Control()->Plot();
    if (!plot || plot->graphCount() == 0) return points;
    const QCPRange x = plot->xAxis->range(), y = plot->yAxis->range();
    for (const QCPGraphData& p : *plot->graph(0)->data())
        if (x.contains(p.key) && y.contains(p.value)) points.emplace_back(p.key, p.value);
    return points;
}

// The points of a two-column data file (its comment lines left out).
std::vector<std::pair<double, double>> FilePoints(const std::string& path)
{
    std::vector<std::pair<double, double>> points;
    std::ifstream in(path);
    std::string line;
    double x = 0, y = 0;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && std::sscanf(line.c_str(), "%lf %lf", &x, &y) == 2)
            points.emplace_back(x, y);
    return points;
}

// A 3-D histogram file read on its own: the counts and every cell, cell
// (x, y, z) at (x·ny + y)·nz + z. Empty when the file cannot be read whole.
struct HistogramFile
{
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::vector<double> cells;
    // Layer z of the XY plane, cell (x, y) for each x and, within it, each y.
    std::vector<double> Layer(std::int32_t z) const
    {
        std::vector<double> layer;
        for (std::int32_t x = 0; x < nx; ++x)
            for (std::int32_t y = 0; y < ny; ++y)
                layer.push_back(cells[(static_cast<size_t>(x) * ny + y) * nz + z]);
        return layer;
    }
};

HistogramFile ReadHistogramFile(const std::string& path)
{
    HistogramFile h;
    std::ifstream in(path, std::ios::binary);
    std::int32_t counts[3] = {};
    double bounds[6] = {};
    in.read(reinterpret_cast<char*>(counts), sizeof counts);
    in.read(reinterpret_cast<char*>(bounds), sizeof bounds);
    if (!in || counts[0] <= 0 || counts[1] <= 0 || counts[2] <= 0 || counts[0] * counts[1] * counts[2] > 10000000)
        return h;
    std::vector<double> cells(static_cast<size_t>(counts[0]) * counts[1] * counts[2]);
    in.read(reinterpret_cast<char*>(cells.data()), static_cast<std::streamsize>(cells.size() * sizeof(double)));
    if (!in || in.peek() != std::char_traits<char>::eof()) return h;
    h = {counts[0], counts[1], counts[2], std::move(cells)};
    return h;
}

// The heights a 3-D graph window draws, point by point, and the top of its
// value axis (NaN when it sets none).
std::vector<double> DrawnValues(const CMainFrame::Document* doc)
{
    std::vector<double> values;
    auto* view = doc ? dynamic_cast<CGraph3DDocumentView*>(doc->view.get()) : nullptr;
    if (!view || !view->Control()) return values;
    for (const Surface3DPoint& p : view->Control()->Model().points) values.push_back(p.v);
    return values;
}

double DrawnTop(const CMainFrame::Document* doc)
{
    auto* view = doc ? dynamic_cast<CGraph3DDocumentView*>(doc->view.get()) : nullptr;
    if (!view || !view->Control() || !view->Control()->Model().rangesSet) return NAN;
    return view->Control()->Model().ranges[3];
}

} // namespace

// The program that is killed: it opens the simulation, runs it again with
// many ions and, once the re-run has brought files home, writes what it saw
// into "rerun.seen" and waits. What it saw: the simulator's pid, and the
// names listed before the first collection and at that moment that were not
// this run's files.
TEST_F(RerunRecovery, DISABLED_ProgramRerunsUntilKilled)
{
    ASSERT_NE(std::getenv(kWorkVariable), nullptr) << "started only by FrontEndKilledMidRerun";
    ASSERT_TRUE(kyt::WriteTextFileAtomic(m_work + "killed.dir", m_dir.string(), nullptr));
    CScriptedModals modals(QString::fromStdString(SimPath()));
    CSimulation* sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    const auto earlier = FolderBytes(Folder());
    ASSERT_FALSE(earlier.empty());
    m_ions = 2000000;
    StartRun(sim);
    ASSERT_EQ(sim->m_Run->m_State, CSimRun::Running);
    std::ostringstream seen;
    // Before its first collection the run has brought nothing: nothing is
    // listed. (A first collection that comes before this looks has already
    // changed the folder: what is listed then is checked below.)
    const bool emptied = LoopUntil(
        [&] { return sim->m_Results->GetCount() == 0 || FolderBytes(Folder()) != earlier; }, 20000);
    if (!emptied)
        for (const std::string& name : SortedNames(*sim)) seen << "listed before the first collection: " << name << "\n";
    // Once files have come home, and the tree shows the list as it is now
    // (it follows the list's changes as the interface gets to them), every
    // listed name is one this run wrote.
    ASSERT_TRUE(LoopUntil(
        [&] {
            return SimulatorPid(RunExecutable()) > 0 && FolderBytes(Folder()) != earlier &&
                   sim->m_Results->GetCount() > 0 && TreeFiles(*theApp.MainFrame(), sim) == SortedNames(*sim);
        },
        300000));
    // A file this run brought home was renamed over its name; the earlier
    // run's file is the one kept aside (the same file, linked).
    const std::string keep = CEarlierResults::KeepFolderFor(Folder().string());
    for (const std::string& name : TreeFiles(*theApp.MainFrame(), sim)) {
        struct stat now{}, kept{};
        if (::stat((Folder() / name).c_str(), &now) != 0)
            seen << "listed but not there: " << name << "\n";
        else if (::stat((keep + name).c_str(), &kept) == 0 && kept.st_ino == now.st_ino)
            seen << "listed but not written by this run: " << name << "\n";
    }
    theApp.MainFrame()->resize(1400, 1000);
    ShowFiles(*theApp.MainFrame(), sim);
    (void)SaveScreenshot(*theApp.MainFrame(), "rerun_in_progress");
    std::ofstream(m_work + "rerun.seen.tmp") << SimulatorPid(RunExecutable()) << "\n" << seen.str();
    fs::rename(m_work + "rerun.seen.tmp", m_work + "rerun.seen");
    LoopUntil([] { return false; }, 600000);
}

TEST_F(RerunRecovery, FrontEndKilledMidRerun)
{
    // A first run that ends well, saved with its results listed.
    CScriptedModals modals(QString::fromStdString(SimPath()));
    CSimulation* sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    StartRun(sim);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
    ASSERT_TRUE(sim->Save({}, false, false));
    const auto earlier = FolderBytes(Folder());
    const std::vector<std::string> earlierList = SortedNames(*sim);
    ASSERT_FALSE(earlierList.empty());
    ASSERT_TRUE(ClickMenu(*theApp.MainFrame(), ID_APP_EXIT));
    ASSERT_EQ(m_docs.simulations.GetCount(), 0u);
    ResetGuiApp();

    // The program again, re-running it, killed once the re-run has brought files home.
    const pid_t program = StartThisProgram("RerunRecovery.DISABLED_ProgramRerunsUntilKilled",
                                           {{kWorkVariable, m_work}}, (m_dir / "killed.log").string());
    ASSERT_GT(program, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(6);
    int status = 0;
    while (!fs::exists(m_work + "rerun.seen") && std::chrono::steady_clock::now() < until &&
           ::waitpid(program, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string log;
    (void)kyt::ReadFileText((m_dir / "killed.log").string(), log, nullptr);
    if (!fs::exists(m_work + "rerun.seen")) {
        ::kill(program, SIGKILL);
        ::waitpid(program, &status, 0);
        FAIL() << "the re-run did not get under way:\n" << log;
    }
    std::ifstream seenFile(m_work + "rerun.seen");
    pid_t simulator = 0;
    seenFile >> simulator;
    std::string seen((std::istreambuf_iterator<char>(seenFile)), std::istreambuf_iterator<char>());
    while (!seen.empty() && (seen.front() == '\n')) seen.erase(0, 1);
    EXPECT_EQ(seen, "") << "while the re-run went";
    ASSERT_GT(simulator, 0);
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    const bool simulatorGone = WaitUntilGone(simulator, 5000);
    if (!simulatorGone) ::kill(simulator, SIGKILL);
    EXPECT_TRUE(simulatorGone) << "the simulator outlived the program";
    EXPECT_EQ(SimulatorPid(RunExecutable()), -1) << "a simulator of the run is alive";
    // The killed program's own scratch folder.
    std::string killedDir;
    if (kyt::ReadFileText(m_work + "killed.dir", killedDir, nullptr) && killedDir.rfind("/tmp/", 0) == 0) {
        std::error_code ec;
        fs::remove_all(killedDir, ec);
    }
    ASSERT_TRUE(fs::exists(CEarlierResults::KeepFolderFor(Folder().string()))) << "the re-run kept nothing aside";

    // Started again and opened: the earlier results, byte for byte, listed
    // in the simulations tree, and one line saying so.
    HandToTheProgram();
    sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(Differing(FolderBytes(Folder()), earlier), std::vector<std::string>{})
        << "the folder does not hold the earlier results";
    EXPECT_EQ(SortedNames(*sim), earlierList);
    EXPECT_EQ(TreeFiles(*theApp.MainFrame(), sim), earlierList);
    EXPECT_FALSE(fs::exists(CEarlierResults::KeepFolderFor(Folder().string())));
    EXPECT_FALSE(fs::exists(CEarlierResults::ListFileFor(Folder().string())));
    const std::string err = theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();
    const std::string line = "La última ejecución de esta simulación no terminó: " + Folder().string() +
                             " tiene otra vez los resultados que tenía antes de ella\r\n";
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("no terminó", at + line.size()), std::string::npos) << "said once: " << err;
    EXPECT_TRUE(modals.boxes.empty()) << modals.boxes.front();
    theApp.MainFrame()->resize(1400, 1000);
    ShowFiles(*theApp.MainFrame(), sim);
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 2));
    LoopUntil([] { return false; }, 300); // the output view paints
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "rerun_recovered").empty());
}

// The program that is killed while idle: it opens the simulation (from the
// workspace when asked), runs it to its end and reports on the pipe it was
// given its scratch folder, the clock just before the start and just after
// the end, and what its list and tree show; then it waits.
TEST_F(RerunRecovery, DISABLED_ProgramRunsThenIdles)
{
    const char* fd = std::getenv(kReportVariable);
    ASSERT_NE(fd, nullptr) << "started only by AFinishedRunReopensAsItEnded";
    const int report = std::atoi(fd);
    // The simulator it starts does not hold the pipe open.
    ASSERT_EQ(::fcntl(report, F_SETFD, FD_CLOEXEC), 0);
    CScriptedModals modals(QString::fromStdString(SimPath()));
    CSimulation* sim = nullptr;
    if (std::getenv(kWorkspaceVariable)) {
        m_docs.preferences.LoadWsp = true;
        ASSERT_TRUE(theApp.InitInstance());
        ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
        sim = m_docs.simulations.GetAt(0);
    } else {
        sim = StartAndOpen();
    }
    ASSERT_NE(sim, nullptr);
    const time_t before = ::time(nullptr);
    StartRun(sim);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    const time_t after = ::time(nullptr);
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();
    const std::string text = m_dir.string() + "\n" + std::to_string(before) + "\n" + std::to_string(after) + "\n" +
                             ShownRun(*theApp.MainFrame(), sim);
    ASSERT_EQ(::write(report, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(report);
    LoopUntil([] { return false; }, 600000);
}

// A run that ended well, then the program killed (kill -9) while idle, and
// started again: the simulation shows that run's results (the files it
// wrote, under "Ficheros") and its version and times, as the killed program
// showed them. Reopened by the workspace, whose side file remembers an
// earlier run, and opened with "Abrir" after a first run.
TEST_F(RerunRecovery, AFinishedRunReopensAsItEndedAfterTheProgramIsKilled)
{
    struct Case
    {
        const char* name;
        bool fromWorkspace;
    };
    for (const Case& c : {Case{"BSiWorkspace", true}, Case{"BSiOpened", false}}) {
        SCOPED_TRACE(c.name);
        m_name = c.name;
        {
            CSimulation sim(0, 0, 0, false);
            MakeBoronIntoSilicon(sim);
            ASSERT_TRUE(sim.Save(SimPath(), false, false));
        }
        m_docs.preferences.LoadWsp = c.fromWorkspace;
        m_docs.saveWorkspace = true;
        if (c.fromWorkspace) {
            // A run of yesterday, closed with the program: the workspace
            // remembers its times.
            CScriptedModals modals(QString::fromStdString(SimPath()));
            CSimulation* sim = StartAndOpen();
            ASSERT_NE(sim, nullptr);
            StartRun(sim);
            ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
            ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
            for (std::int64_t* t : {&sim->m_Run->m_StartTime, &sim->m_Run->m_EndTime}) *t -= 86400;
            ASSERT_TRUE(ClickMenu(*theApp.MainFrame(), ID_APP_EXIT));
            ResetGuiApp();
            HandToTheProgram();
            // Since then a second sub-implant: the next run writes more files.
            CSimulation two(0, 0, 0, false);
            ASSERT_TRUE(two.Load(SimPath()));
            auto second = std::make_unique<CSubImp>(*two.m_SubImps[0]);
            second->m_ENERGY = 10000;
            two.m_SubImps.push_back(std::move(second));
            ASSERT_TRUE(two.Save({}, false, false));
        }

        // The program that runs it and is killed once idle; it reports on a pipe.
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        std::vector<std::pair<std::string, std::string>> env = {
            {kWorkVariable, m_work}, {kNameVariable, m_name}, {kReportVariable, std::to_string(pipe[1])}};
        if (c.fromWorkspace) env.emplace_back(kWorkspaceVariable, "1");
        const std::string log = (m_dir / (m_name + ".log")).string();
        const pid_t program = StartThisProgram("RerunRecovery.DISABLED_ProgramRunsThenIdles", env, log);
        ::close(pipe[1]);
        ASSERT_GT(program, 0);
        // Its report ends when it closes the pipe (or ends itself).
        std::string report;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{pipe[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            report.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipe[0]);
        std::istringstream lines(report);
        std::string killedDir;
        time_t before = 0, after = 0;
        lines >> killedDir >> before >> after;
        lines.ignore(1);
        const std::string shown((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
        int status = 0;
        ::kill(program, SIGKILL);
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        if (killedDir.rfind("/tmp/", 0) == 0) {
            std::error_code ec;
            fs::remove_all(killedDir, ec);
        }
        std::string said;
        (void)kyt::ReadFileText(log, said, nullptr);
        ASSERT_GT(after, 0) << "the program did not report its run:\n" << said;

        // Started again, the simulation opened as the program opens it.
        HandToTheProgram();
        CSimulation* sim = nullptr;
        if (c.fromWorkspace) {
            ASSERT_TRUE(theApp.InitInstance());
            ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
            sim = m_docs.simulations.GetAt(0);
        } else {
            sim = StartAndOpen();
        }
        ASSERT_NE(sim, nullptr);
        CMainFrame& frame = *theApp.MainFrame();
        EXPECT_EQ(ShownRun(frame, sim), shown);
        EXPECT_GE(sim->m_Run->m_StartTime, before);
        EXPECT_LE(sim->m_Run->m_EndTime, after);
        EXPECT_LE(sim->m_Run->m_StartTime, sim->m_Run->m_EndTime);
        EXPECT_EQ(sim->m_Run->m_Version.m_Executable, TRACKSIM_PATH);
        // Its files are what the run wrote: everything in its folder.
        std::vector<std::string> written;
        for (const auto& [name, bytes] : FolderBytes(Folder())) written.push_back(name);
        EXPECT_EQ(TreeFiles(frame, sim), written);
        EXPECT_EQ(SortedNames(*sim), written);
        EXPECT_NE(std::find(written.begin(), written.end(), "Parameters.out"), written.end());
        // The second sub-implant's profiles are this run's own.
        const auto secondImplant = [](const std::string& name) { return name.find(".02_") != std::string::npos; };
        EXPECT_EQ(std::any_of(written.begin(), written.end(), secondImplant), c.fromWorkspace);
        frame.resize(1400, 1000);
        ShowFiles(frame, sim);
        const std::string shot = SaveScreenshot(frame, std::string("reopened_after_kill_") + c.name);
        EXPECT_FALSE(shot.empty());
        std::cout << "screenshot: " << shot << "\n";
        ASSERT_TRUE(ClickMenu(frame, ID_APP_EXIT));
        ResetGuiApp();
        HandToTheProgram();
    }
}

using RunEnds = RerunRecovery;

// Boron at 8 MeV straight down a <100> channel of crystalline silicon: the
// simulator ends well (exit 0) but leaves ions before they stop, and says so
// in its error stream. The run ends "Finalizada" with a box that quotes that
// line, not with the plain state alone.
TEST_F(RunEnds, ARunThatLeftIonsUnfollowedSaysSoAtItsEnd)
{
    {
        CSimulation channelled(0, 0, 0, false);
        MakeBoronIntoSilicon(channelled);
        CSubImp& implant = *channelled.m_SubImps[0];
        implant.m_ENERGY = 8e6;
        implant.m_Tha = 0;
        implant.m_Phi = 0;
        ASSERT_TRUE(channelled.Save(SimPath(), false, false));
    }
    CRunEndUser user("run_ions_not_followed_box");
    CSimulation* sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    StartRun(sim);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    const std::string err = theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << err;
    // The simulator's own line, as its error stream has it.
    std::string line;
    for (std::string_view l : kyt::SplitLines(err))
        if (l.starts_with("# ION NOT FOLLOWED: ")) line = std::string(l);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    ASSERT_FALSE(line.empty()) << "the simulator left every ion followed:\n" << err;
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0], "La simulación ha terminado, pero el simulador dejó iones sin seguir hasta que se "
                             "pararon; los resultados los cuentan donde los dejó:\n\n" + line);
    EXPECT_FALSE(user.screenshotFile.empty());
    std::cout << "screenshot: " << user.screenshotFile << "\n";
}

TEST_F(RunEnds, ARefusedRunSaysWhyAndSpeaksOfEarlierResultsOnlyWhereThereWereSome)
{
    // A simulator that refuses what it is given: the real one, handed its
    // parameter file with a dose it cannot read.
    const std::string refusing = (m_dir / "refusing.sh").string();
    ASSERT_TRUE(kyt::WriteTextFileAtomic(refusing,
                                         R"(#!/bin/sh
sed -i 's/^\([[:space:]]*Dose[[:space:]]\).*/\11e14x/' "$1"
exec ')" TRACKSIM_PATH R"(' "$@"
)",
                                         nullptr, 0755, true));
    CRunEndUser user("run_refused_box");
    CSimulation* sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    const auto run = [&](const std::string& executable) {
        m_executable = executable;
        const size_t before = user.boxes.size();
        StartRun(sim);
        EXPECT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
        // The box comes up while the end is recorded, before the list shows it.
        return std::vector<std::string>(user.boxes.begin() + static_cast<std::ptrdiff_t>(before),
                                        user.boxes.end());
    };
    const auto stdErr = [&] { return theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot(); };
    const std::vector<std::string> refusal = {
        "El simulador ha rechazado la simulación o ha fallado:\n\n"
        "# Error: Input::Read, Dose expects a number but found '1e14x' in BSi.in"};
    const std::string notKept = "No se han conservado los resultados de esta ejecución: " +
                                Folder().string() + " tiene los resultados que tenía antes de ella\r\n";

    // Refused on its first run: the simulator's reason in a box, and no word
    // of results held before, for there were none.
    EXPECT_EQ(run(refusing), refusal);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Parada");
    EXPECT_EQ(stdErr().find("No se han conservado"), std::string::npos) << stdErr();
    EXPECT_EQ(sim->m_Results->GetCount(), 0u);
    if (!user.screenshotFile.empty()) std::cout << "screenshot: " << user.screenshotFile << "\n";

    // A run that ends well, then one refused again: now there were results,
    // they are there as before, and the line says so once.
    EXPECT_EQ(run(TRACKSIM_PATH), std::vector<std::string>{});
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << stdErr();
    const auto earlier = FolderBytes(Folder());
    const std::vector<std::string> earlierList = SortedNames(*sim);
    ASSERT_FALSE(earlierList.empty());
    EXPECT_EQ(run(refusing), refusal);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Parada");
    const std::string err = stdErr();
    const size_t at = err.find(notKept);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(notKept, at + 1), std::string::npos) << "said once: " << err;
    EXPECT_EQ(Differing(FolderBytes(Folder()), earlier), std::vector<std::string>{});
    EXPECT_EQ(SortedNames(*sim), earlierList);
}

TEST_F(RunEnds, OpenTextAndGraphViewsOfAResultShowWhatTheReRunWrote)
{
    CRunEndUser user;
    CSimulation* sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    CMainFrame& frame = *theApp.MainFrame();
    frame.resize(1400, 1000);
    const auto runToTheEnd = [&] {
        StartRun(sim);
        ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
        ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
    };
    runToTheEnd();

    // The depth profile opened as text and as a graph from the tree, as the user does.
    std::string profile;
    for (const std::string& name : SortedNames(*sim))
        if (name.starts_with("Histo1D.") && profile.empty()) profile = name;
    ASSERT_FALSE(profile.empty()) << "no depth profile among the results";
    auto [text, graph] = OpenAsTextAndGraph(sim, profile);
    ASSERT_TRUE(text && graph);
    const std::string path = (Folder() / profile).string();
    const std::string firstText = ViewText(text);
    const auto firstPoints = PlottedPoints(graph);
    ASSERT_FALSE(firstPoints.empty());
    EXPECT_EQ(firstPoints, FilePoints(path));

    // Run again with ten times the ions: the same file, other numbers.
    m_ions = 200;
    runToTheEnd();
    std::string written;
    ASSERT_TRUE(kyt::ReadFileText(path, written, nullptr));
    ASSERT_NE(written, firstText) << "the re-run wrote the same profile";
    text = FindDocument(frame, DocKind::Text, profile);
    graph = FindDocument(frame, DocKind::Graph2D, "");
    ASSERT_TRUE(text && graph) << "a view closed though its file is there";
    EXPECT_EQ(ViewText(text), written);
    EXPECT_EQ(PlottedPoints(graph), FilePoints(path));
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
    if (graph->window) frame.DocumentArea()->setActiveSubWindow(graph->window);
    LoopUntil([] { return false; }, 300); // the graph repaints
    EXPECT_FALSE(SaveScreenshot(frame, "rerun_views_refreshed").empty());
}

// The README's first simulation (boron at 10 keV, 1000 ions) with the 3-D
// histogram of its boron open, cut where the first run put most boron; on
// "Implantes" the energy becomes 20000 eV, and the simulation runs again.
// Once the run has ended the window, which nobody touched meanwhile, draws
// the layer the re-run wrote, its value axis reaching the new largest value.
TEST_F(RunEnds, AnOpen3DGraphDrawsTheMapTheReRunWrote)
{
    {
        CSimulation first(0, 0, 0, false);
        MakeBoronIntoSilicon(first);
        first.m_SubImps[0]->m_ENERGY = 10000;
        ASSERT_TRUE(first.Save(SimPath(), false, false));
    }
    m_ions = 1000;
    auto user = std::make_unique<CRunEndUser>();
    CSimulation* sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    CMainFrame& frame = *theApp.MainFrame();
    frame.resize(1400, 1000);
    const auto runToTheEnd = [&] {
        StartRun(sim);
        ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
        ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();
    };
    runToTheEnd();

    // Boron is the first element: its histogram's "Crear Gráfica" in the tree.
    const std::string histogram = "Ion.01.histo3D.bin";
    const std::string path = (Folder() / histogram).string();
    auto* tree = frame.findChild<CSimTreeCtrl*>();
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* make = ResultItem(*tree, sim, histogram, kCodeMakeGraph);
    ASSERT_NE(make, nullptr) << "the tree offers no graph of " << histogram;
    tree->OnDblClk(make);
    const CMainFrame::Document* graph = nullptr;
    ASSERT_TRUE(LoopUntil([&] { return (graph = FindDocument(frame, DocKind::Graph3D, "")) != nullptr; }, 10000));
    auto* view = dynamic_cast<CGraph3DDocumentView*>(graph->view.get());
    ASSERT_TRUE(view && view->View());
    const HistogramFile before = ReadHistogramFile(path);
    ASSERT_FALSE(before.cells.empty()) << path;
    const auto most = std::max_element(before.cells.begin(), before.cells.end()) - before.cells.begin();
    const std::int32_t layer = static_cast<std::int32_t>(most % before.nz);
    view->View()->LayerSpin()->setValue(layer);
    ASSERT_EQ(DrawnValues(graph), before.Layer(layer));
    LoopUntil([] { return false; }, 300); // the surface paints
    const std::string shotBefore = SaveScreenshot(frame, "rerun_3d_before");
    EXPECT_FALSE(shotBefore.empty());
    std::cout << "screenshot: " << shotBefore << "\n";

    // On "Implantes" the energy typed anew, Aceptar.
    user.reset();
    bool changed = false;
    QTimer::singleShot(0, [&] {
        auto* sheet = qobject_cast<CSimPSht*>(QApplication::activeModalWidget());
        if (!sheet) return;
        sheet->SetActivePage(CSimPSht::kImplantsPage);
        if (CGUIProp* energy = Item(*sheet, CSimPSht::kImplantsPage, CSimPPg4::kEnergy)) {
            energy->SetValue(20000.0);
            changed = true;
        }
        sheet->OkButton()->click();
    });
    auto* list = frame.findChild<CSimListCtrl*>();
    ASSERT_NE(list, nullptr);
    list->SelectSimulation(sim);
    ASSERT_TRUE(ClickMenu(frame, frame.CurrentMenu() == 129 ? ID_SIM_PROPERTIES2 : ID_SIM_PROPERTIES));
    ASSERT_TRUE(changed) << "no energy on the implants page";
    ASSERT_DOUBLE_EQ(sim->m_SubImps[0]->m_ENERGY, 20000);

    user = std::make_unique<CRunEndUser>();
    runToTheEnd();
    const HistogramFile after = ReadHistogramFile(path);
    ASSERT_FALSE(after.cells.empty()) << path;
    const std::vector<double> written = after.Layer(layer);
    ASSERT_NE(written, before.Layer(layer)) << "the re-run wrote the same layer";
    graph = FindDocument(frame, DocKind::Graph3D, "");
    ASSERT_NE(graph, nullptr) << "the 3-D window closed though its file is there";
    EXPECT_EQ(DrawnValues(graph), written);
    EXPECT_DOUBLE_EQ(DrawnTop(graph), *std::max_element(written.begin(), written.end()) * 1.001);
    EXPECT_TRUE(user->boxes.empty()) << user->boxes.front();
    LoopUntil([] { return false; }, 300); // the surface paints
    const std::string shotAfter = SaveScreenshot(frame, "rerun_3d_after");
    EXPECT_FALSE(shotAfter.empty());
    std::cout << "screenshot: " << shotAfter << "\n";
}

// Boron and silicon implanted, the 3-D histograms of both open; the silicon
// sub-implant taken away and the boron one run again with more ions. The
// window of silicon's histogram, which the re-run took away, closes saying
// so, and its graph leaves the simulation; boron's draws the new map.
TEST_F(RunEnds, A3DGraphWhoseFileTheReRunTookAwayClosesSayingSo)
{
    {
        CSimulation two(0, 0, 0, false);
        MakeBoronIntoSilicon(two);
        auto silicon = std::make_unique<CSubImp>(*two.m_SubImps[0]);
        silicon->m_Projectiles = {2};
        two.m_SubImps.push_back(std::move(silicon));
        ASSERT_TRUE(two.Save(SimPath(), false, false));
    }
    auto user = std::make_unique<CRunEndUser>();
    CSimulation* sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    ASSERT_EQ(sim->m_SubImps.size(), 2u);
    CMainFrame& frame = *theApp.MainFrame();
    StartRun(sim);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();

    auto* tree = frame.findChild<CSimTreeCtrl*>();
    ASSERT_NE(tree, nullptr);
    const auto open = [&](const std::string& histogram) -> const CMainFrame::Document* {
        QTreeWidgetItem* make = ResultItem(*tree, sim, histogram, kCodeMakeGraph);
        if (!make) return nullptr;
        tree->OnDblClk(make);
        const CMainFrame::Document* doc = nullptr;
        LoopUntil(
            [&] {
                for (const auto& d : frame.OpenDocuments())
                    if (d->kind == DocKind::Graph3D && d->graph && d->graph->UsesFile((Folder() / histogram).string()))
                        doc = d.get();
                return doc != nullptr;
            },
            10000);
        return doc;
    };
    const std::string boron = (Folder() / "Ion.01.histo3D.bin").string();
    const std::string silicon = (Folder() / "Ion.02.histo3D.bin").string();
    const CMainFrame::Document* boronGraph = open("Ion.01.histo3D.bin");
    ASSERT_NE(boronGraph, nullptr);
    ASSERT_NE(open("Ion.02.histo3D.bin"), nullptr);
    ASSERT_EQ(sim->m_Graphs->m_Graphs.size(), 2u);
    const std::vector<double> first = DrawnValues(boronGraph);
    ASSERT_EQ(first, ReadHistogramFile(boron).Layer(0));
    // The run's parameters read in front of both: closing silicon's window
    // brings neither forward.
    QTreeWidgetItem* parameters = ResultItem(*tree, sim, "Parameters.out", kCodeViewContent);
    ASSERT_NE(parameters, nullptr);
    tree->OnDblClk(parameters);
    const CMainFrame::Document* text = nullptr;
    ASSERT_TRUE(LoopUntil([&] { return (text = FindDocument(frame, DocKind::Text, "Parameters.out")) != nullptr; }, 10000));
    frame.DocumentArea()->setActiveSubWindow(text->window);

    sim->m_SubImps.pop_back();
    m_ions = 200;
    user = std::make_unique<CRunEndUser>();
    StartRun(sim);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();
    LoopUntil([&] { return !user->boxes.empty(); }, 5000);
    ASSERT_FALSE(fs::exists(silicon)) << "the re-run left silicon's histogram";

    std::vector<const CMainFrame::Document*> graphs;
    for (const auto& d : frame.OpenDocuments())
        if (d->kind == DocKind::Graph3D) graphs.push_back(d.get());
    ASSERT_EQ(graphs.size(), 1u);
    ASSERT_TRUE(graphs[0]->graph && graphs[0]->graph->UsesFile(boron));
    ASSERT_EQ(user->boxes.size(), 1u);
    EXPECT_TRUE(user->boxes[0].starts_with("Se ha cerrado la ventana de " + silicon)) << user->boxes[0];
    ASSERT_EQ(sim->m_Graphs->m_Graphs.size(), 1u);
    EXPECT_TRUE(sim->m_Graphs->m_Graphs[0]->UsesFile(boron));
    const std::vector<double> written = ReadHistogramFile(boron).Layer(0);
    ASSERT_NE(written, first) << "the re-run wrote the same map";
    EXPECT_EQ(DrawnValues(graphs[0]), written);
    EXPECT_NE(frame.DocumentArea()->activeSubWindow(), graphs[0]->window) << "boron's window was brought forward";
}

// A re-run's results are its own. The simulation run with two sub-implants,
// the second deleted on its sheet and the simulation run again: its folder,
// list and tree hold only what the re-run wrote, the open text and graph
// views of a profile of the deleted sub-implant close saying so, and the
// simulation's own file and the files the user put in the folder (one named
// like a result) are there byte for byte. The simulator's results folder is
// a link to another file system (tmpfs), and a run after the re-run brings
// none of the earlier results back.
TEST_F(RunEnds, AReRunLeavesOnlyItsOwnResults)
{
    std::string shm = "/dev/shm/kyt-rerun-XXXXXX";
    ASSERT_NE(::mkdtemp(shm.data()), nullptr) << "no /dev/shm";
    struct RemoveShm
    {
        std::string path;
        ~RemoveShm()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removeShm{shm};
    fs::create_directories(m_work + "sims/kyt");
    fs::create_directory_symlink(shm, m_work + "sims/kyt/D" + kName + ".in");
    {
        CSimulation two(0, 0, 0, false);
        MakeBoronIntoSilicon(two);
        auto second = std::make_unique<CSubImp>(*two.m_SubImps[0]);
        second->m_ENERGY = 10000;
        two.m_SubImps.push_back(std::move(second));
        NewParameterRecord steps;
        steps.Name = "Pasos";
        steps.Description = "Pasos de la prueba";
        steps.Type = NewParameterRecord::Int;
        steps.MinInt = 1;
        steps.MaxInt = 10;
        steps.DefaultInt = 5;
        CNewParameters parameters;
        ASSERT_TRUE(parameters.Add(steps));
        ASSERT_TRUE(parameters.SaveNewParameters(SimPath()));
        ASSERT_TRUE(two.Save(SimPath(), false, false));
    }
    auto user = std::make_unique<CRunEndUser>();
    CSimulation* sim = StartAndOpen();
    ASSERT_NE(sim, nullptr);
    ASSERT_EQ(sim->m_SubImps.size(), 2u);
    CMainFrame& frame = *theApp.MainFrame();
    frame.resize(1400, 1000);
    StartRun(sim);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada");

    // A depth profile of the second sub-implant, opened as text and as a graph.
    std::string profile;
    for (const std::string& name : SortedNames(*sim))
        if (name.starts_with("Histo1D.02_") && profile.empty()) profile = name;
    ASSERT_FALSE(profile.empty()) << "the second sub-implant left no depth profile";
    ASSERT_TRUE(fs::exists(Folder() / ("." + profile)));
    const ResultViews views = OpenAsTextAndGraph(sim, profile);
    ASSERT_TRUE(views.text && views.graph);
    ASSERT_FALSE(PlottedPoints(views.graph).empty());
    ASSERT_EQ(GraphItems(frame, sim), std::vector<std::string>{"Graphic 0000"});
    // And views the re-run does not take away: a profile of the first
    // sub-implant, and the run's output.
    std::string staying;
    for (const std::string& name : SortedNames(*sim))
        if (name.starts_with("Histo1D.01_") && staying.empty()) staying = name;
    ASSERT_FALSE(staying.empty()) << "the first sub-implant left no depth profile";
    auto* tree = frame.findChild<CSimTreeCtrl*>();
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* stayingItem = ResultItem(*tree, sim, staying, kCodeViewContent);
    ASSERT_NE(stayingItem, nullptr);
    tree->OnDblClk(stayingItem);
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 1));
    ASSERT_TRUE(LoopUntil(
        [&] { return FindDocument(frame, DocKind::Text, staying) && FindDocument(frame, DocKind::Text, "StdOut"); },
        10000));
    ASSERT_TRUE(LaidOutAsTabs(frame));
    // The profile's graph is the view in front when the run ends.
    frame.DocumentArea()->setActiveSubWindow(views.graph->window);

    // The user's own files beside the results: notes, and a file named like
    // a result that no run wrote.
    ASSERT_TRUE(
        kyt::WriteTextFileAtomic((Folder() / "notas.txt").string(), "dosis 1e14, 5 y 10 keV\n", nullptr));
    ASSERT_TRUE(
        kyt::WriteTextFileAtomic((Folder() / "Histo1D.09_01").string(), "# mi perfil\n1 2\n", nullptr));
    std::map<std::string, std::string> kept;
    for (const auto& [name, bytes] : FolderBytes(Folder()))
        if (name == "NuevosParametros.txt" || name == "notas.txt" || name == "Histo1D.09_01")
            kept[name] = bytes;
    ASSERT_EQ(kept.size(), 3u);
    const std::vector<std::string> firstResults = SortedNames(*sim);

    // The second sub-implant deleted on the sheet, as the user does: selected
    // on "Implantes", "Eliminar Sub-Implante", OK.
    user.reset();
    bool deleted = false;
    QTimer::singleShot(0, [&] {
        auto* sheet = qobject_cast<CSimPSht*>(QApplication::activeModalWidget());
        if (!sheet) return;
        sheet->SetActivePage(CSimPSht::kImplantsPage);
        auto* page = dynamic_cast<CSimPPg4*>(sheet->GetPage(CSimPSht::kImplantsPage));
        const auto groups =
            page ? simpages::ItemsByData(page->Grid(), CSimPPg4::kSubImplant) : std::vector<CGUIProp*>{};
        if (groups.size() == 2) {
            page->Grid().SetCurSel(groups[1]);
            page->OnPageCommand(CSimPPg4::ID_REMOVE_SUBIMPLANT);
            deleted = simpages::ItemsByData(page->Grid(), CSimPPg4::kSubImplant).size() == 1;
        }
        sheet->OkButton()->click();
    });
    auto* list = frame.findChild<CSimListCtrl*>();
    ASSERT_NE(list, nullptr);
    list->SelectSimulation(sim);
    ASSERT_TRUE(ClickMenu(frame, frame.CurrentMenu() == 129 ? ID_SIM_PROPERTIES2 : ID_SIM_PROPERTIES));
    ASSERT_TRUE(deleted) << "the sheet did not delete the second sub-implant";
    ASSERT_EQ(sim->m_SubImps.size(), 1u);

    // Run again.
    user = std::make_unique<CRunEndUser>("rerun_view_gone_box");
    const time_t rerunStart = ::time(nullptr);
    StartRun(sim);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada")
        << theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();
    LoopUntil([&] { return user->boxes.size() >= 2; }, 5000);

    // Only this run's results: every other file of the folder was written
    // since it started, and they are what the list and the tree show.
    const std::vector<std::string> listed = SortedNames(*sim);
    EXPECT_EQ(TreeFiles(frame, sim), listed);
    std::vector<std::string> folderResults, older;
    for (const auto& [name, bytes] : FolderBytes(Folder())) {
        if (kept.contains(name)) continue;
        folderResults.push_back(name);
        struct stat st{};
        if (::stat((Folder() / name).c_str(), &st) == 0 && st.st_mtime < rerunStart) older.push_back(name);
    }
    EXPECT_EQ(folderResults, listed);
    EXPECT_EQ(older, std::vector<std::string>{}) << "files of the earlier run are left";
    EXPECT_FALSE(fs::exists(Folder() / profile));
    EXPECT_FALSE(fs::exists(Folder() / ("." + profile)));
    for (const std::string& name : listed)
        EXPECT_EQ(name.find(".02_"), std::string::npos) << name;
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Parameters.out"), listed.end());
    EXPECT_LT(listed.size(), firstResults.size());
    for (const auto& [name, bytes] : kept) {
        std::string now;
        EXPECT_TRUE(kyt::ReadFileText((Folder() / name).string(), now, nullptr)) << name;
        EXPECT_EQ(now, bytes) << name;
    }

    // The views of the profile closed, each saying why; its graph went
    // with it. The views that stay keep their tabs, each window filling the
    // area.
    EXPECT_EQ(FindDocument(frame, DocKind::Text, profile), nullptr);
    EXPECT_EQ(FindDocument(frame, DocKind::Graph2D, ""), nullptr);
    const std::string notice = "Se ha cerrado la ventana de " + (Folder() / profile).string();
    EXPECT_EQ(std::count_if(user->boxes.begin(), user->boxes.end(),
                            [&](const std::string& box) { return box.starts_with(notice); }),
              2)
        << (user->boxes.empty() ? std::string() : user->boxes.front());
    EXPECT_EQ(GraphItems(frame, sim), std::vector<std::string>{});
    EXPECT_TRUE(sim->m_Graphs->m_Graphs.empty());
    EXPECT_TRUE(FindDocument(frame, DocKind::Text, staying) && FindDocument(frame, DocKind::Text, "StdOut"));
    if (!user->screenshotFile.empty()) std::cout << "screenshot: " << user->screenshotFile << "\n";
    ShowFiles(frame, sim);
    LoopUntil([] { return false; }, 300); // the tree paints
    const std::string shot = SaveScreenshot(frame, "rerun_only_its_results");
    EXPECT_FALSE(shot.empty());
    std::cout << "screenshot: " << shot << "\n";
    EXPECT_TRUE(LaidOutAsTabs(frame));

    // Run once more: the second sub-implant's files, still in the results
    // folder, do not come back.
    EXPECT_TRUE(fs::exists(shm + "/" + profile)) << "the results folder is the simulator's";
    user = std::make_unique<CRunEndUser>();
    StartRun(sim);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada")
        << theApp.RunControl()->OutputBuffer(*sim, 2)->Snapshot();
    EXPECT_EQ(SortedNames(*sim), listed);
    EXPECT_EQ(TreeFiles(frame, sim), listed);
    std::vector<std::string> again;
    for (const auto& [name, bytes] : FolderBytes(Folder()))
        if (!kept.contains(name)) again.push_back(name);
    EXPECT_EQ(again, listed);
    for (const auto& [name, bytes] : kept) {
        std::string now;
        EXPECT_TRUE(kyt::ReadFileText((Folder() / name).string(), now, nullptr)) << name;
        EXPECT_EQ(now, bytes) << name;
    }
}
