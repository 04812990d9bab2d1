// The simulations list in the real program: opened simulations get rows,
// marked parameters become columns, a header click sorts the list and the
// shared tree the same way, a hidden column and the sort outlive the
// program in the preferences, and "P" opens the properties sheet.
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>

#include "appdocuments.h"
#include "folders.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programtest.h"
#include "registration.h"
#include "screenshot.h"
#include "simlistctrl.h"
#include "simpsht.h"
#include "simrun.h"
#include "simtreectrl.h"
#include "simulation.h"
#include "stringtable.h"

namespace fs = std::filesystem;

namespace {

void ClickHeader(QHeaderView* header, int column)
{
    const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    QApplication::sendEvent(header->viewport(), &release);
}

std::vector<std::string> ListNames(const CSimListCtrl& list)
{
    std::vector<std::string> names;
    for (int row = 0; row < list.GetItemCount(); ++row) names.push_back(list.GetItemText(row, 0));
    return names;
}

std::vector<std::string> TreeRoots(const QTreeWidget& tree)
{
    std::vector<std::string> names;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) names.push_back(tree.topLevelItem(i)->text(0).toStdString());
    return names;
}

} // namespace

using SimListInProgram = ProgramTest;

TEST_F(SimListInProgram, RowsColumnsSortAndTheSheetFromTheList)
{
    const InputFileWriter previousWriter =
        SetInputFileWriter([](const CSimulation&, const std::string&) { return true; });

    // Three saved simulations to open.
    const char* names[] = {"implante_B", "Arsenico-60keV", "boro.bajo"};
    const double winA[] = {20, 54.3, 10};
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        CSimulation sim(1, 2, 0, false);
        sim.m_WinA = winA[i];
        sim.m_SubImps[0]->m_ENERGY = 1000.0 * (i + 1);
        paths.push_back((m_dir / "work/sims" / (std::string(names[i]) + ".sim")).string());
        ASSERT_TRUE(sim.Save(paths.back(), false, false));
        sim.m_PathName.clear();
    }

    m_docs.preferences.MultipleSimTree = false; // one shared tree, sorted as the list
    RegisterFrontEndUnits(m_registry);
    EXPECT_TRUE(m_registry.Conflicts().empty());
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1280, 720);

    for (const std::string& path : paths) frame->OnSimOpen(path);
    ASSERT_EQ(m_docs.simulations.GetCount(), 3u);
    auto* list = frame->findChild<CSimListCtrl*>();
    ASSERT_NE(list, nullptr) << "the list bar hosts the simulations list";
    auto* tree = frame->findChild<CSimTreeCtrl*>();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(ListNames(*list), (std::vector<std::string>{"implante_B", "Arsenico-60keV", "boro.bajo"}));

    // Three marked parameters become columns at the next refresh.
    for (int mark : {0, 8, 12}) ParameterColumnFlags[static_cast<size_t>(kFirstMarkFlag + mark)] = true;
    ParameterColumnFlags[0] = true;
    frame->OnAppMessage(CAppMessage(WM_SIM_CHANGED));
    ASSERT_EQ(list->GetColumnCount(), 9);
    EXPECT_EQ(list->GetColumnTitle(6), "Anchura Ventana");
    EXPECT_EQ(list->GetItemText(0, 7), "1000, 2000");

    // The user hides "Host Remoto" from the header menu and sorts by
    // "Anchura Ventana", descending (two clicks); the tree follows.
    list->OnHeaderCommand(CGUIListCtrl::kHeaderMenuBase + 2);
    QHeaderView* header = list->horizontalHeader();
    ClickHeader(header, 6);
    QApplication::processEvents();
    EXPECT_EQ(ListNames(*list), (std::vector<std::string>{"boro.bajo", "implante_B", "Arsenico-60keV"}));
    EXPECT_EQ(TreeRoots(*tree), ListNames(*list));
    ClickHeader(header, 6);
    QApplication::processEvents();
    EXPECT_EQ(ListNames(*list), (std::vector<std::string>{"Arsenico-60keV", "implante_B", "boro.bajo"}));
    EXPECT_EQ(TreeRoots(*tree), ListNames(*list)) << "WM_SIM_SORTED sorted the tree's roots too";
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // "P" on the focused list opens the sheet of the selected simulation.
    list->SelectSimulation(m_docs.simulations.GetAt(2));
    list->setFocus();
    std::vector<const CSimulation*> sheets;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* sheet = dynamic_cast<CSimPSht*>(QApplication::activeModalWidget())) {
            sheets.push_back(sheet->Simulation());
            sheet->reject();
        }
    });
    closer.start(10);
    QKeyEvent p(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, "p");
    QApplication::sendEvent(list, &p);
    closer.stop();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0], m_docs.simulations.GetAt(2));

    list->SelectSimulation(m_docs.simulations.GetAt(0));
    EXPECT_FALSE(SaveScreenshot(*frame, "program_sim_list_sorted_descending").empty());
    QApplication::processEvents();

    // Closing the program keeps the layout of the fixed columns and the sort.
    frame->close();
    ResetGuiApp();
    const CColumnSettings& kept = m_docs.preferences.Columns;
    EXPECT_EQ(kept.Hidden[2], 1);
    EXPECT_EQ(kept.SortItem, 6);
    EXPECT_FALSE(kept.SortAscending);

    SetInputFileWriter(previousWriter);
    m_docs.simulations.DeleteAll();
    ResetParameterColumnFlags();
}

// A run's version, start time and elapsed time stay in the list through a
// restart of the program, which reopens the simulation from its workspace.
TEST_F(SimListInProgram, TheLastRunsVersionAndTimesOutliveARestart)
{
    // Only the ".sim" matters here.
    const InputFileWriter previousWriter =
        SetInputFileWriter([](const CSimulation&, const std::string&) { return true; });
    const std::string path = (m_dir / "work/sims/reinicio.sim").string();
    {
        CSimulation sim(1, 2, 0, false);
        ASSERT_TRUE(sim.Save(path, false, false));
        sim.m_PathName.clear();
    }
    // Closes any message box, keeping its text (a test fails instead of waiting).
    CScriptedModals user{QString()};
    RegisterFrontEndUnits(m_registry);
    m_docs.preferences.LoadWsp = true;
    m_docs.saveWorkspace = true;
    ASSERT_TRUE(theApp.InitInstance());
    theApp.MainFrame()->OnSimOpen(path);
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
    // What a finished run leaves: the version it ran and its times.
    CSimRun& run = *m_docs.simulations.GetAt(0)->m_Run;
    run.m_Version.m_Name = "tracksim 2.1";
    run.m_Version.m_Executable = "/opt/tracksim/bin/tracksim";
    run.m_Version.m_Script = "/opt/tracksim/env.sh";
    run.m_StartTime = 1700000000;
    run.m_EndTime = 1700000000 + 2 * 86400 + 3 * 3600 + 4 * 60 + 5;
    run.m_Duration = run.m_EndTime - run.m_StartTime;
    run.m_State = CSimRun::Finished;
    theApp.MainFrame()->OnAppMessage(CAppMessage(WM_SIM_CHANGED));
    auto* list = theApp.MainFrame()->findChild<CSimListCtrl*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 1);
    std::vector<std::string> shown;
    for (int column : {3, 4, 5})
        shown.push_back(list->GetItemText(0, column));
    EXPECT_EQ(shown[0], "tracksim 2.1");
    EXPECT_EQ(shown[2], "2d03h04m05s");
    EXPECT_FALSE(shown[1].empty());

    theApp.MainFrame()->close();
    ResetGuiApp();
    ASSERT_EQ(m_docs.simulations.GetCount(), 0u);
    HandToTheProgram();
    ASSERT_TRUE(theApp.InitInstance());
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u) << "the workspace did not reopen the simulation";
    list = theApp.MainFrame()->findChild<CSimListCtrl*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 1);
    for (int column : {3, 4, 5})
        EXPECT_EQ(list->GetItemText(0, column), shown[static_cast<size_t>(column - 3)])
            << "column " << column;
    const CSimRun& back = *m_docs.simulations.GetAt(0)->m_Run;
    EXPECT_EQ(back.m_Version.m_Executable, "/opt/tracksim/bin/tracksim");
    EXPECT_EQ(back.m_Version.m_Script, "/opt/tracksim/env.sh");
    EXPECT_EQ(back.GetStatusText(), "Parada") << "the state is not kept";
    m_docs.simulations.DeleteAll();
    SetInputFileWriter(previousWriter);
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
}
