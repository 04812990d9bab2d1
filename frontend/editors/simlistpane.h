// What the workspace bars need of the simulations table they host in the
// list bar: the simulations table itself, or a plain stand-in (one row per
// simulation: name, run state and host) for tests of the bars alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "appmessages.h"

class CAppMessageBus;
class CColumnSettings;
class CSimList;
class CSimListCtrl;
class CSimulation;
class QListWidget;
class QWidget;

class ISimListPane
{
public:
    virtual ~ISimListPane() = default;
    // The table's window (the list bar takes it over).
    virtual QWidget* Widget() = 0;
    // Appends a row and refreshes the rows.
    virtual void AddSimulation(CSimulation* sim) = 0;
    // Refreshes the rows of every open simulation.
    virtual void UpdateSimulation(CSimulation* sim) = 0;
    virtual void RemoveSimulation(CSimulation* sim) = 0;
    virtual CSimulation* GetSelectedSimulation() const = 0;
    // The compare operation and sort parameter the rows are sorted by now.
    virtual void GetSortInfo(SimCompare& compare, std::int64_t& sortParam) const = 0;
    // Keeps the column layout in the preferences.
    virtual void StoreColumnSettings() = 0;
    virtual void DeleteAllItems() = 0;
};

using SimListPaneMaker = std::function<std::unique_ptr<ISimListPane>(QWidget* parent)>;

class CStandInSimList : public ISimListPane
{
public:
    CStandInSimList(CSimList& simulations, QWidget* parent);
    QWidget* Widget() override;
    void AddSimulation(CSimulation* sim) override;
    void UpdateSimulation(CSimulation* sim) override;
    void RemoveSimulation(CSimulation* sim) override;
    CSimulation* GetSelectedSimulation() const override;
    void GetSortInfo(SimCompare& compare, std::int64_t& sortParam) const override;
    void StoreColumnSettings() override {}
    void DeleteAllItems() override;
    // Selects the simulation's row.
    void Select(const CSimulation* sim);

private:
    CSimList& m_sims;
    QListWidget* m_list;
};

// The simulations table (sortable, with the parameter columns) in the list bar.
class CSimListPane : public ISimListPane
{
public:
    CSimListPane(CSimList& simulations, CAppMessageBus& bus, CColumnSettings& settings, QWidget* parent);
    QWidget* Widget() override;
    void AddSimulation(CSimulation* sim) override;
    void UpdateSimulation(CSimulation* sim) override;
    void RemoveSimulation(CSimulation* sim) override;
    CSimulation* GetSelectedSimulation() const override;
    void GetSortInfo(SimCompare& compare, std::int64_t& sortParam) const override;
    void StoreColumnSettings() override;
    void DeleteAllItems() override;
    CSimListCtrl* List() const { return m_list; }

private:
    CSimListCtrl* m_list; // owned by its window's parent
};
