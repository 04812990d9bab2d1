// The table of open simulations in the list bar: one row per simulation, six
// fixed columns (name with the run-state icon, status, host, simulator
// version, start time, elapsed time) and one column per parameter marked in
// the simulations tree. A header click sorts the rows and tells the main
// frame, which sorts the tree the same way; the row's context menu, a double
// click and the "P" key ask the main frame to act on the simulation.
//
// The rows point at the simulations of the open-simulations list, which owns
// them; the list runs on the interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "appmessages.h"
#include "guilistctrl.h"
#include "parametermarks.h"
#include "stringtable.h"

class CAppMessageBus;
class CSimList;
class CSimulation;
struct CColumnSettings;

// The list's built-in texts (column titles, choice texts, context menu).
std::span<const kyt::StringEntry> SimListStrings();

// A mark of the simulations tree makes one of the kParameterMarks parameters
// (parametermarks.h) a column of the list.
// Index of mark 0 in ParameterColumnFlags (byte 0 is ColumnsChanged).
inline constexpr int kFirstMarkFlag = 6;

class CSimListCtrl : public CGUIListCtrl
{
public:
    // The fixed columns.
    static constexpr int kFixedColumns = 6;
    // Commands of the row's context menu.
    enum Command : int {
        ID_SIM_PROPERTIES_LIST = 160,
        ID_SIM_START_LIST = 161,
        ID_SIM_STOP_LIST = 162,
        ID_SIM_DELETE_LIST = 163,
        ID_SIM_DUPLICATE_LIST = 166,
        ID_SIM_SAVEAS_LIST = 182,
        ID_FILE_NEW_LIST = 57600,
    };
    // Row images by run state.
    enum Image : int { ImageIdle = 0, ImageRunning = 1, ImageFinished = 2 };

    // simulations: the open simulations (rows follow their order); bus: where
    // the main-frame messages go; settings: the preferences' column settings,
    // which hold the sort and the layout of the fixed columns.
    CSimListCtrl(CSimList& simulations, CAppMessageBus& bus, CColumnSettings& settings, QWidget* parent = nullptr);
    ~CSimListCtrl() override;

    // Once, after construction: icons, the saved sort column and direction.
    void Initialize();
    // Appends a row for the simulation and refreshes every row.
    void AddSimulation(CSimulation* sim);
    // Refreshes the rows of all open simulations (columns rebuilt first when
    // the parameter marks changed); the argument is not used. Posts
    // WM_SIM_SORTED. Rows keep their order: a new row stays last until the
    // next header click.
    void UpdateSimulation(CSimulation* sim = nullptr);
    // Deletes the simulation's row; nothing when it has none.
    void RemoveSimulation(CSimulation* sim);
    // The simulation of the selected row, or null.
    CSimulation* GetSelectedSimulation() const;
    // Selects the simulation's row (null: none).
    void SelectSimulation(const CSimulation* sim);
    // The compare operation and the current sort parameter (column, plus
    // 100 when descending).
    void GetSortInfo(SimCompare& compare, std::int64_t& sortParam) const;
    std::int64_t SortParam() const;
    // Writes the layout of the fixed columns into the column settings
    // (nothing before the columns exist).
    using CGUIListCtrl::StoreColumnSettings;
    void StoreColumnSettings();

    // Orders two simulations for a sort parameter: negative, zero or
    // positive as the first sorts before, with or after the second.
    static int CompareSimulations(const CSimulation* first, const CSimulation* second, std::int64_t sortParam);

    // Commands of the context menu: whether one is enabled now, and carrying it out.
    bool IsCommandEnabled(int id) const;
    void OnCommand(int id);
    // The context menu as it is shown (texts in the interface language).
    std::unique_ptr<QMenu> MakeContextMenu();
    // Where the commands of the main window go (57600, new simulation).
    // Unset: the window this list is in, when it is the main frame.
    std::function<void(int command)> frameCommand;

    // ---- Cell texts ----
    // Seconds as "<days>d<hh>h<mm>m<ss>s".
    static std::string FormatElapsed(std::int64_t seconds);
    // A time as the C library's "%c" in local time; empty for 0.
    static std::string FormatStartTime(std::int64_t time);
    // Title and width of the column of a parameter mark (0..42).
    static std::string MarkTitle(int mark);
    static int MarkWidth(int mark);
    // The cell of a parameter mark for a simulation.
    static std::string MarkCell(const CSimulation& sim, int mark);
    // The parameter mark shown in a column now, or -1 for a fixed column.
    static int MarkOfColumn(int column);
    // A fixed column's width before the user sets one: its listed width, or
    // more where the list's font needs it for the title and the longest cell
    // (a run state, a start time).
    int DefaultWidth(int column) const;

protected:
    void OnColumnClick(int column) override;
    void OnItemDoubleClick(int row) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void InsertColumns();
    void FillRow(int row, const CSimulation& sim);
    void PostSorted();
    void SendFrameCommand(int id);

    CSimList& m_sims;
    CAppMessageBus& m_bus;
    CColumnSettings& m_settings;
};
