// The docking bars that show the open simulations: the list bar with the
// simulations table and, by the tree-mode preference, one bar with a single
// tree of all simulations or one further tree bar per simulation. The set is
// the only way the main frame adds, refreshes, removes and finds simulations
// in the bars. Bars are docks of the main window, named by their control id
// ("bar32803" the list, "bar32792" the tree, "bar<id>" a further tree), so
// the frame's saved layout brings each back to its place at the next start.
#pragma once

#include <memory>
#include <vector>

#include <QDockWidget>
#include <QPointer>

#include "frameservices.h"
#include "simlistpane.h"

class CAppDocuments;
class CAppMessageBus;
class CSimTreeCtrl;
class QMainWindow;

// A dock whose one child control sits inside a one-pixel frame.
class CGUIDockBar : public QDockWidget
{
    Q_OBJECT

public:
    CGUIDockBar(const QString& title, int id, QWidget* parent);
    int ControlId() const { return m_id; }
    void SetChild(QWidget* child);

private:
    int m_id;
};

class CSimListBar : public CGUIDockBar
{
    Q_OBJECT

public:
    using CGUIDockBar::CGUIDockBar;
};

// The tree bar (also the base of the further tree bars).
class CWorkSpaceBar2 : public CGUIDockBar
{
    Q_OBJECT

public:
    CWorkSpaceBar2(const QString& title, int id, CAppMessageBus& bus, QWidget* parent);
    CSimTreeCtrl* Tree() const { return m_tree; }

protected:
    CSimTreeCtrl* m_tree;
};

// A further tree bar: one simulation's tree. Closing its tab in the outlook
// style asks the frame to remove it for good; otherwise it is only hidden.
class CWorkSpaceBarX : public CWorkSpaceBar2
{
    Q_OBJECT

public:
    CWorkSpaceBarX(const QString& title, int id, CAppMessageBus& bus, QWidget* parent);
    bool outlookStyle = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CAppMessageBus& m_bus;
};

class CWorkSpaceBarSet : public IWorkspaceBars
{
public:
    static constexpr int kListBarId = 32803;
    static constexpr int kTreeBarId = 32792;
    // Tab styles of the bars: regular tabs, or the outlook bar's.
    static constexpr int kRegularTabs = 0x20;
    static constexpr int kOutlookTabs = 0x40;

    // listMaker makes the table of the list bar (none: the simulations table).
    CWorkSpaceBarSet(CAppDocuments& documents, CAppMessageBus& bus, SimListPaneMaker listMaker = {});
    ~CWorkSpaceBarSet() override;

    bool CreateBars(QMainWindow& frame, bool multipleTrees) override;
    void AddSimulation(CSimulation* sim, bool alreadyInList) override;
    void UpdateSimulation(CSimulation* sim, SimPart part) override;
    void RemoveSimulation(CSimulation* sim) override;
    bool ShowSimulationBar(CSimulation* sim) override;
    void RemoveTreeBar(const void* bar) override;
    CSimulation* GetSelectedSimulation() const override;
    void ToggleBar(int which) override;
    int GetBarState(int which) const override;
    void SortTree(const SimCompare& compare, std::int64_t sortParam) override;
    void SortTreeAsList() override;
    void RefreshListRows() override;
    void Clear() override;
    void ResetWorkspace(bool onlyTabStyle, bool multipleTrees) override;

    // A new further tree bar (tabbed with a shown, docked one when there is
    // one), or null when it cannot be made.
    CWorkSpaceBarX* CreateTreeBar();
    // The further bar whose tree shows the simulation, or null.
    CWorkSpaceBarX* FindTreeBar(const CSimulation* sim) const;

    // For tests and screenshots.
    CSimListBar* ListBar() const { return m_listBar; }
    CWorkSpaceBar2* TreeBar() const { return m_treeBar; }
    std::vector<CWorkSpaceBarX*> FurtherBars() const;
    ISimListPane* List() const { return m_list.get(); }
    int TabStyle() const { return m_tabStyle; }
    bool MultipleTrees() const { return m_multiple; }

private:
    bool CreateListBar();
    bool CreateSharedTreeBar();
    void DestroyTreeBar(CWorkSpaceBarX* bar);
    void DestroySharedTreeBar();
    void DestroyFurtherBars();
    void ComputeTabStyle();
    void WireTree(CSimTreeCtrl& tree);
    void SyncAllMarks();
    void AddToTrees(CSimulation* sim);
    void ShowBar(QDockWidget* bar);

    CAppDocuments& m_documents;
    CAppMessageBus& m_bus;
    SimListPaneMaker m_listMaker;
    QPointer<QMainWindow> m_frame;
    bool m_multiple = false;
    int m_tabStyle = kRegularTabs;
    QPointer<CSimListBar> m_listBar;
    std::unique_ptr<ISimListPane> m_list;
    QPointer<CWorkSpaceBar2> m_treeBar;
    std::vector<QPointer<CWorkSpaceBarX>> m_further;
};
