// The workspace bars: the list bar and the tree bars in a main window, the
// one-tree-per-simulation mode, the resets of the tree mode and tab style,
// and, in the real program, the bars and trees coming back after a restart.
#include <gtest/gtest.h>

#include <filesystem>

#include <QMainWindow>

#include "appdocuments.h"
#include "appprofile.h"
#include "folders.h"
#include "guiapp.h"
#include "instancelock.h"
#include "mainframe.h"
#include "parametermarks.h"
#include "registration.h"
#include "registry.h"
#include "scratch.h"
#include "screenshot.h"
#include "simlist.h"
#include "simtreectrl.h"
#include "simtexts.h"
#include "simtreestrings.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"
#include "workspacebars.h"

namespace fs = std::filesystem;

namespace {

class WorkspaceBars : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        ASSERT_TRUE(kyt::AddBuiltInStrings(SimTreeStrings()));
        ASSERT_TRUE(kyt::AddBuiltInStrings(SimSharedStrings()));
        ResetParameterColumnFlags();
        m_docs.preferences.MultipleSimTree = true;
        m_docs.preferences.OutlookTabs = false;
    }
    void TearDown() override
    {
        m_bars.reset();
        m_docs.simulations.DeleteAll();
        kyt::ResetStringTable();
    }

    CSimulation* Open(const std::string& name)
    {
        auto sim = std::make_unique<CSimulation>(1, 1, 0, false);
        sim->m_Name = name;
        CSimulation* raw = sim.get();
        EXPECT_TRUE(m_docs.simulations.Add(sim, true));
        m_bars->AddSimulation(raw, false);
        return raw;
    }
    static std::vector<std::string> Titles(const std::vector<CWorkSpaceBarX*>& bars)
    {
        std::vector<std::string> titles;
        for (CWorkSpaceBarX* bar : bars)
            titles.push_back(bar->windowTitle().toStdString() + " " + std::to_string(bar->ControlId()));
        return titles;
    }
    // The messages of one kind the bars sent (the list also reports its sort at every refresh).
    std::vector<CAppMessage> Sent(AppMessageId id) const
    {
        std::vector<CAppMessage> messages;
        for (const auto& record : m_bus.Records())
            if (record.message.id == id) messages.push_back(record.message);
        return messages;
    }
    void Make(bool multiple)
    {
        m_bars = std::make_unique<CWorkSpaceBarSet>(m_docs, m_bus);
        ASSERT_TRUE(m_bars->CreateBars(m_frame, multiple));
    }

    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scopedUi{m_ui};
    CRecordingMessageBus m_bus;
    CRecordingAppDocuments m_docs;
    QMainWindow m_frame;
    std::unique_ptr<CWorkSpaceBarSet> m_bars;
};

TEST_F(WorkspaceBars, MultipleModeGivesEachSimulationItsOwnDockAndReusesFreedIds)
{
    Make(true);
    EXPECT_EQ(m_bars->TreeBar(), nullptr);
    EXPECT_EQ(m_bars->ListBar()->objectName(), "bar32803");
    EXPECT_EQ(m_bars->GetBarState(2), -1);
    CSimulation* a = Open("alpha");
    CSimulation* b = Open("beta");
    EXPECT_EQ(Titles(m_bars->FurtherBars()), (std::vector<std::string>{"alpha 32792", "beta 32793"}));
    EXPECT_EQ(m_bars->FindTreeBar(b)->Tree()->FirstSimulation(), b);
    EXPECT_EQ(m_bars->FurtherBars()[1]->objectName(), "bar32793");
    // The second is tabbed with the first.
    EXPECT_EQ(m_frame.tabifiedDockWidgets(m_bars->FurtherBars()[0]).size(), 1);

    // Closed: the next new bar takes the freed id.
    m_bars->RemoveSimulation(a);
    m_docs.simulations.RemoveAndDelete(a);
    EXPECT_EQ(Titles(m_bars->FurtherBars()), (std::vector<std::string>{"beta 32793"}));
    Open("gamma");
    EXPECT_EQ(Titles(m_bars->FurtherBars()), (std::vector<std::string>{"beta 32793", "gamma 32792"}));

    // Never the list bar's id, however many trees there are.
    for (int i = 0; i < 11; ++i)
        Open("s" + std::to_string(i));
    std::vector<int> ids;
    for (CWorkSpaceBarX* bar : m_bars->FurtherBars())
        ids.push_back(bar->ControlId());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), CWorkSpaceBarSet::kListBarId), 0);
    // beta, gamma and eleven more: 32792-32802, then 32804 and 32805.
    EXPECT_EQ(*std::max_element(ids.begin(), ids.end()), 32805);

    // A hidden bar comes back with a refresh of its simulation, and through ShowSimulationBar.
    CWorkSpaceBarX* beta = m_bars->FindTreeBar(b);
    beta->close();
    EXPECT_TRUE(beta->isHidden());
    m_bars->UpdateSimulation(b, SimPart::RunStatus);
    EXPECT_FALSE(beta->isHidden());
    EXPECT_FALSE(m_bars->ShowSimulationBar(b));
    beta->hide();
    EXPECT_TRUE(m_bars->ShowSimulationBar(b));
    EXPECT_TRUE(Sent(WM_TREEBAR_CLOSED).empty()) << "regular tabs only hide a closed bar";
}

TEST_F(WorkspaceBars, SingleModeKeepsEveryRootInOneTree)
{
    Make(false);
    ASSERT_NE(m_bars->TreeBar(), nullptr);
    EXPECT_EQ(m_bars->TreeBar()->objectName(), "bar32792");
    CSimulation* a = Open("alpha");
    Open("beta");
    EXPECT_EQ(m_bars->TreeBar()->Tree()->topLevelItemCount(), 2);
    EXPECT_TRUE(m_bars->FurtherBars().empty());
    EXPECT_FALSE(m_bars->ShowSimulationBar(a));
    m_bars->SortTree([](const CSimulation* x, const CSimulation* y, std::int64_t) {
        return -x->GetName().compare(y->GetName());
    }, 0);
    EXPECT_EQ(m_bars->TreeBar()->Tree()->topLevelItem(0)->text(0), "beta");
    EXPECT_EQ(m_bars->GetBarState(2), 1);
    m_bars->ToggleBar(2);
    EXPECT_EQ(m_bars->GetBarState(2), 0);
    m_bars->ToggleBar(1);
    EXPECT_EQ(m_bars->GetBarState(1), 0);
    m_bars->RemoveSimulation(a);
    EXPECT_EQ(m_bars->TreeBar()->Tree()->topLevelItemCount(), 1);
    m_bars->Clear();
    EXPECT_EQ(m_bars->TreeBar()->Tree()->topLevelItemCount(), 0);
}

TEST_F(WorkspaceBars, ResetFollowsTheTreeModeAndTabStyle)
{
    Make(false);
    Open("alpha");
    Open("beta");
    const struct
    {
        bool onlyTabStyle;
        bool multiple;
        bool outlook;
    } steps[] = {{false, true, false}, {true, true, true}, {false, false, true}, {true, false, false}};
    for (const auto& step : steps) {
        m_docs.preferences.MultipleSimTree = step.multiple;
        m_docs.preferences.OutlookTabs = step.outlook;
        QPointer<CWorkSpaceBar2> oldTree = m_bars->TreeBar();
        std::vector<QPointer<CWorkSpaceBarX>> oldFurther;
        for (CWorkSpaceBarX* bar : m_bars->FurtherBars())
            oldFurther.emplace_back(bar);
        m_bars->ResetWorkspace(step.onlyTabStyle, step.multiple);
        SCOPED_TRACE(std::to_string(step.onlyTabStyle) + std::to_string(step.multiple));
        EXPECT_EQ(m_bars->TabStyle(), step.outlook ? CWorkSpaceBarSet::kOutlookTabs : CWorkSpaceBarSet::kRegularTabs);
        // The bars of the old mode (and, for a new tab style, the old bars) are gone.
        EXPECT_TRUE(oldTree.isNull());
        for (const auto& bar : oldFurther)
            EXPECT_TRUE(bar.isNull());
        if (step.multiple) {
            EXPECT_EQ(m_bars->TreeBar(), nullptr);
            EXPECT_EQ(Titles(m_bars->FurtherBars()), (std::vector<std::string>{"alpha 32792", "beta 32793"}));
            for (CWorkSpaceBarX* bar : m_bars->FurtherBars())
                EXPECT_EQ(bar->outlookStyle, step.outlook);
        } else {
            ASSERT_NE(m_bars->TreeBar(), nullptr);
            EXPECT_TRUE(m_bars->FurtherBars().empty());
            EXPECT_EQ(m_bars->TreeBar()->Tree()->topLevelItemCount(), 2);
            EXPECT_EQ(m_frame.findChildren<CWorkSpaceBar2*>().size(), 1) << "one tree bar, never two";
        }
        EXPECT_NE(m_bars->ListBar(), nullptr);
    }
}

TEST_F(WorkspaceBars, AnOutlookTreePageClosesForGoodWhileTheListOnlyHides)
{
    m_docs.preferences.OutlookTabs = true;
    Make(true);
    Open("alpha");
    CSimulation* b = Open("beta");
    CWorkSpaceBarX* beta = m_bars->FindTreeBar(b);
    beta->close();
    const auto closed = Sent(WM_TREEBAR_CLOSED);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].object, beta);
    // The frame answers by removing the bar.
    m_bars->RemoveTreeBar(closed[0].object);
    EXPECT_EQ(Titles(m_bars->FurtherBars()), (std::vector<std::string>{"alpha 32792"}));
    m_bars->RemoveTreeBar(m_bars->ListBar()); // not a tree bar: ignored
    m_bars->ListBar()->close();
    EXPECT_EQ(m_bars->GetBarState(1), 0);
    m_bars->ToggleBar(1);
    EXPECT_EQ(m_bars->GetBarState(1), 1);
    // A refresh of a simulation without a bar opens nothing.
    m_bars->UpdateSimulation(b, SimPart::Everything);
    EXPECT_EQ(m_bars->FurtherBars().size(), 1u);
}

TEST_F(WorkspaceBars, ABoxTickedInOneTreeShowsInEveryTree)
{
    Make(true);
    CSimulation* a = Open("alpha");
    CSimulation* b = Open("beta");
    CSimTreeCtrl* first = m_bars->FindTreeBar(a)->Tree();
    CSimTreeCtrl* second = m_bars->FindTreeBar(b)->Tree();
    const auto leaf = [](CSimTreeCtrl* tree) {
        return tree->findItems(QStringLiteral("Sigma"), Qt::MatchStartsWith | Qt::MatchRecursive).value(0);
    };
    first->ClickBox(leaf(first));
    EXPECT_TRUE(IsMarkSet(23));
    EXPECT_EQ(leaf(second)->checkState(0), Qt::Checked);
}

// ---- In the program ----

std::unique_ptr<CSimulation> SavedSimulation(const std::string& path)
{
    auto sim = std::make_unique<CSimulation>(1, 1, 0, false);
    auto si = std::make_unique<CElem>();
    si->m_Symbol = "Si";
    si->m_Z = 14;
    si->m_Debye = 645;
    si->m_Isotopes.push_back(std::make_unique<CIsotop>("Si", 28.0855f));
    sim->m_Elements.push_back(std::move(si));
    for (auto& cell : sim->m_Layers[0]->m_Cells)
        cell->m_Atom1 = 1;
    sim->m_SubImps[0]->m_Projectiles = {1};
    EXPECT_TRUE(sim->Save(path, false, false));
    return sim;
}

struct ProgramRun
{
    ProgramRun(kyt::CRegistryStore& store, const std::string& lock, const CFrontEndRegistry& registry)
    {
        theApp.Profile().SetStore(&store);
        theApp.SetLockPath(lock);
        documents = std::make_unique<CRecordingAppDocuments>();
        documents->preferences.ConfirmExit = false;
        documents->preferences.LoadWsp = true;
        documents->saveWorkspace = true;
        theApp.SetDocuments(documents.get());
        theApp.SetRegistry(&registry);
        started = theApp.InitInstance();
    }
    ~ProgramRun()
    {
        ResetGuiApp();
        documents->simulations.DeleteAll();
    }
    std::vector<CWorkSpaceBarX*> TreeBars() const
    {
        auto bars = theApp.MainFrame()->findChildren<CWorkSpaceBarX*>();
        std::vector<CWorkSpaceBarX*> sorted(bars.begin(), bars.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](auto* x, auto* y) { return x->ControlId() < y->ControlId(); });
        return sorted;
    }
    std::unique_ptr<CRecordingAppDocuments> documents;
    bool started = false;
};

TEST(WorkspaceBarsInProgram, TwoSimulationsComeBackWithTheirBarsAfterARestart)
{
    ResetGuiApp();
    kyt::ResetStringTable();
    kyt::ResetFolders();
    ResetParameterColumnFlags();
    ScratchFolder dir;
    for (const char* folder : {"work/sims", "work/data", "prog"})
        fs::create_directories(dir / folder);
    const fs::path oldCwd = fs::current_path();
    fs::current_path(dir / "work");
    kyt::SetProgramFolder(dir / "prog");
    ASSERT_TRUE(kyt::InitWorkingFolder(dir / "work"));
    kyt::CRegistryStore store(dir / "registry");
    const std::string lock = dir / std::string(CInstanceLock::FileName);
    CFrontEndRegistry registry;
    RegisterFrontEndUnits(registry);
    EXPECT_TRUE(registry.Conflicts().empty()) << registry.Conflicts().front();
    ASSERT_NE(registry.WorkspaceBars(), nullptr);

    const std::string alpha = dir / "work/sims/alpha.sim";
    const std::string beta = dir / "work/sims/beta.sim";
    for (int mark : {0, 8, 23})
        SetMark(mark, true);
    {
        kyt::ResetStringTable();
        auto a = SavedSimulation(alpha);
        auto b = SavedSimulation(beta);
        a->m_PathName.clear();
        b->m_PathName.clear();
    }
    ResetParameterColumnFlags();

    {
        ProgramRun run(store, lock, registry);
        ASSERT_TRUE(run.started);
        CFramePreferences& prefs = run.documents->FramePreferences();
        ASSERT_TRUE(prefs.MultipleSimTree);
        CMainFrame& frame = *theApp.MainFrame();
        frame.OnSimOpen(alpha);
        frame.OnSimOpen(beta);
        ASSERT_EQ(run.TreeBars().size(), 2u);
        // The list goes to the top of the window: the next start must keep it there.
        auto* list = frame.findChild<CSimListBar*>();
        ASSERT_NE(list, nullptr);
        frame.addDockWidget(Qt::TopDockWidgetArea, list);
        frame.close();
    }
    {
        ProgramRun run(store, lock, registry);
        ASSERT_TRUE(run.started);
        CFramePreferences& prefs = run.documents->FramePreferences();
        CMainFrame& frame = *theApp.MainFrame();
        frame.resize(1200, 800);
        const auto bars = run.TreeBars();
        ASSERT_EQ(bars.size(), 2u);
        EXPECT_EQ(bars[0]->windowTitle(), "alpha");
        EXPECT_EQ(bars[1]->windowTitle(), "beta");
        EXPECT_EQ(bars[0]->objectName(), "bar32792");
        EXPECT_EQ(bars[1]->Tree()->FirstSimulation()->GetName(), "beta");
        auto* list = frame.findChild<CSimListBar*>();
        EXPECT_EQ(frame.dockWidgetArea(list), Qt::TopDockWidgetArea);
        // The marks came back with the simulations.
        EXPECT_TRUE(IsMarkSet(8) && IsMarkSet(23));
        QTreeWidgetItem* root = bars[1]->Tree()->topLevelItem(0);
        auto* properties = CSimTreeCtrl::FindItemByCode(root, kCodeProperties);
        root->setExpanded(true);
        properties->setExpanded(true);
        CSimTreeCtrl::FindItemByCode(root, kCodePrincipal)->setExpanded(true);
        CSimTreeCtrl::FindItemByCode(root, kCodeImplants)->setExpanded(true);
        CSimTreeCtrl::FindItemByCode(root, kCodeSubImpNode)->setExpanded(true);
        bars[1]->raise();
        EXPECT_FALSE(SaveScreenshot(frame, "workspace_bars_multiple").empty());

        // One shared tree.
        prefs.MultipleSimTree = false;
        CAppMessage reset(WM_WORKSPACE_RESET, std::int64_t{0});
        frame.OnAppMessage(reset);
        EXPECT_TRUE(run.TreeBars().empty());
        auto* tree = frame.findChild<CWorkSpaceBar2*>();
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->Tree()->topLevelItemCount(), 2);
        tree->Tree()->topLevelItem(0)->setExpanded(true);
        EXPECT_FALSE(SaveScreenshot(frame, "workspace_bars_single").empty());

        // Outlook tabs: the trees as pages with their tabs in a column.
        prefs.MultipleSimTree = true;
        prefs.OutlookTabs = true;
        frame.OnAppMessage(CAppMessage(WM_WORKSPACE_RESET, std::int64_t{0}));
        EXPECT_EQ(run.TreeBars().size(), 2u);
        EXPECT_EQ(frame.tabPosition(Qt::LeftDockWidgetArea), QTabWidget::West);
        EXPECT_FALSE(SaveScreenshot(frame, "workspace_bars_outlook").empty());
        frame.close();
    }
    fs::current_path(oldCwd);
    kyt::ResetFolders();
    kyt::ResetStringTable();
    ResetParameterColumnFlags();
}

} // namespace
