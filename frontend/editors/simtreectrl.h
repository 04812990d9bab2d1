// The simulations tree: each open simulation as a tree of its parameters
// (grouped as in the simulation sheet), console outputs, result files and
// graphs. Forty-three parameter leaves carry a box that sets the program-wide
// parameter marks, which choose the simulations list's parameter columns. A
// double click opens the sheet at the page of the parameter, an output, a
// result file or a graph, or makes a graph from a result file; the context
// menu has the simulation commands of the list and deletes results and
// graphs. Everything reaches the main frame as application messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QIcon>
#include <QTreeWidget>

#include "appmessages.h"
#include "frameservices.h"
#include "simtreebuilder.h"

class CAppMessageBus;
class CSimulation;

class CSimTreeCtrl : public QTreeWidget
{
    Q_OBJECT

public:
    // Commands of the context menu (the list's, plus the two deletions).
    enum Command : int {
        kCmdProperties = 160,
        kCmdStart = 161,
        kCmdStop = 162,
        kCmdDelete = 163,
        kCmdDuplicate = 166,
        kCmdSaveAs = 182,
        kCmdDeleteGraph = 413,
        kCmdDeleteResult = 495,
        kCmdNew = 57600,
    };

    explicit CSimTreeCtrl(CAppMessageBus& bus, QWidget* parent = nullptr);

    // Installs the pictures of plain items (the boxes are the control's check boxes).
    void InitImageList();

    // Appends the simulation's root with its fixed categories and fills it.
    void AddSimulation(CSimulation* sim);
    // Refreshes the simulation's subtree; a simulation without a root here is ignored.
    void UpdateSimulation(CSimulation* sim, SimPart part);
    void RemoveSimulation(CSimulation* sim);
    // The simulation of the root above the selected item, or null.
    CSimulation* GetSelectedSimulation() const;
    // Sorts the simulation roots with the list's compare operation.
    void SortRoots(const SimCompare& compare, std::int64_t sortParam);
    // Every box shows its mark again (after the marks changed elsewhere).
    void SyncMarks();
    // The simulation of the first root (the one a further tree bar shows), or null.
    CSimulation* FirstSimulation() const;

    QTreeWidgetItem* FindSimulationRoot(const CSimulation* sim) const;
    // The first item below (depth first) that carries the code.
    static QTreeWidgetItem* FindItemByCode(QTreeWidgetItem* below, int code);
    // Whether an ancestor of the item carries the code.
    static bool IsBelowCode(const QTreeWidgetItem* item, int code);
    static CSimulation* SimulationOf(const QTreeWidgetItem* item);
    static int CodeOf(const QTreeWidgetItem* item);
    static int MarkOf(const QTreeWidgetItem* item);
    static void* ObjectOf(const QTreeWidgetItem* item);

    // A click on the item's box (what the control does on a click on it).
    void ClickBox(QTreeWidgetItem* item);
    // A double click on the item.
    void OnDblClk(QTreeWidgetItem* item);
    bool QueryCommand(int id) const;
    void OnCommand(int id);

    // A part of a simulation must be shown again everywhere (the bars set
    // it; by default this tree alone).
    std::function<void(CSimulation*, SimPart)> refresh;
    // The marks changed: every tree shows them again (the bars set it).
    std::function<void()> marksChanged;
    // Commands the main window carries out ("Nueva").
    std::function<void(int)> forwardCommand;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTreeWidgetItem* MakeItem(const SimTreeNode& node);
    void ReplaceChildren(QTreeWidgetItem* parent, const std::vector<SimTreeNode>& nodes);
    void SyncObjects(QTreeWidgetItem* parent, const std::vector<SimTreeNode>& nodes);
    void OnItemChanged(QTreeWidgetItem* item);
    void OnMarkClicked(QTreeWidgetItem* item, bool set);
    void MakeGraph(CSimulation* sim, CSimResult* result);
    bool IsRunning(const CSimulation* sim) const;

    CAppMessageBus& m_bus;
    QIcon m_icon;
    // Set while the control changes its own items (their check states among them).
    int m_updating = 0;
};
