// Plain docking bars for the open simulations, used until the simulations
// table and tree exist: a list bar with one row per simulation (name and run
// state) and either one tree bar for all simulations or one tree bar per
// simulation, each root showing the simulation's results and graphs.
#pragma once

#include <map>

#include <QString>

#include "frameservices.h"

class CSimList;
class QDockWidget;
class QListWidget;
class QTreeWidget;

class CBasicWorkspaceBars : public IWorkspaceBars
{
public:
    explicit CBasicWorkspaceBars(CSimList& simulations) : m_sims(simulations) {}
    ~CBasicWorkspaceBars() override;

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
    void SortTreeAsList() override {}
    void RefreshListRows() override;
    void Clear() override;
    void ResetWorkspace(bool onlyTabStyle, bool multipleTrees) override;

    // For tests and screenshots: selects the simulation's row.
    void Select(const CSimulation* sim);

private:
    QDockWidget* MakeTreeBar(const QString& title);
    void FillRoot(QTreeWidget& tree, CSimulation* sim);
    void DestroyTreeBar(QDockWidget* bar);

    CSimList& m_sims;
    QMainWindow* m_frame = nullptr;
    bool m_multiple = false;
    QDockWidget* m_listBar = nullptr;
    QListWidget* m_list = nullptr;
    QDockWidget* m_treeBar = nullptr;
    QTreeWidget* m_tree = nullptr;
    std::map<CSimulation*, QDockWidget*> m_simBars;
};
