// The program's sortable report list: a table view over a list of rows, each
// row a text per column, an icon in column 0 and one item datum (a pointer or
// number the owner gives it).
//
// On top of a plain table it keeps the rows in the order of a compare callback
// (on insertion, and after a cell's text changes); lets the user hide and show
// columns from the header's context menu (a hidden column keeps its place and
// its width for when it comes back, shows width 0 and cannot be resized);
// keeps column 0 first (it cannot be dragged, and nothing may be dropped in
// front of it); sizes a column to its header and contents on a divider double
// click; stores and applies widths, order and hidden columns through the
// preferences' column settings; shows a sort arrow; and draws its rows with
// selection colours blended from the window and highlight colours.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QTableView>

struct CColumnSettings;
class CGUIListModel;
class QMenu;

// A row's item datum.
using ListItemData = std::uintptr_t;
// Orders two rows by their data: negative, zero or positive.
using ListCompare = std::function<int(ListItemData first, ListItemData second, std::int64_t param)>;

// Colours of the rows (window W, highlight H), blended per channel.
struct ListColours
{
    QColor window, text, highlight;
    QColor eighth;  // (7W + H + 4) / 8: selected row, control not focused
    QColor quarter; // (3W + H + 2) / 4: selected row, control focused
    QColor third;   // (2W + H + 2) / 3: rows carrying the marked state
    QColor half;    // (W + H + 1) / 2: focus frame of the other cases

    static ListColours From(const QColor& window, const QColor& text, const QColor& highlight);
};

class CGUIListCtrl : public QTableView
{
public:
    // Command ids of the header menu (column c is kHeaderMenuBase + c).
    static constexpr int kHeaderMenuBase = 4875;
    // A row state drawn with the one-third blend, selected or not.
    static constexpr std::uint32_t kStateMarked = 0x10;
    // Column alignment.
    enum class Align { Left, Right, Center };

    explicit CGUIListCtrl(ListCompare compare = {}, std::int64_t compareParam = 0, QWidget* parent = nullptr);
    ~CGUIListCtrl() override;

    // ---- Columns ----
    // Inserts a column at index (clamped to the count) and returns its index.
    // Inserting or deleting a column shows every column again in its natural
    // order (apply stored settings after the columns exist).
    int InsertColumn(int column, const std::string& title, Align align, int width);
    bool DeleteColumn(int column);
    void DeleteAllColumns();
    int GetColumnCount() const;
    std::string GetColumnTitle(int column) const;
    // Shown width; 0 for a hidden column.
    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    // Column 0 and columns out of range are ignored; hiding a hidden or
    // showing a visible column does nothing. A shown column gets back the
    // width and the place it had.
    void HideColumn(int column);
    void ShowColumn(int column);
    bool IsColumnHidden(int column) const;
    int GetHiddenColumnCount() const;
    // Display position of a column (column 0 is always at 0).
    int GetColumnPosition(int column) const;
    // The columns in display order, hidden ones included.
    std::vector<int> GetColumnOrder() const;

    // The first `columns` columns (at most the settings' eleven and the
    // column count) take the stored widths above 1, the stored positions
    // within 1 .. count - 1 and the hidden flags (from column 1).
    void ApplyColumnSettings(const CColumnSettings& settings, int columns);
    // Writes width (a hidden column's saved width), hidden flag and position
    // of the first `columns` columns; the other entries get width 0, not
    // hidden and their own index as position.
    void StoreColumnSettings(CColumnSettings& settings, int columns) const;

    // Shows the sort arrow on column (-1: none).
    void SetSortColumn(int column, bool ascending);
    int GetSortColumn() const { return m_sortColumn; }

    // ---- Rows ----
    int GetItemCount() const;
    // Inserts a row near index, moved to where the compare callback puts it;
    // returns the row's index.
    int InsertItem(int row, const std::string& text, ListItemData itemData, int image = -1);
    bool DeleteItem(int row);
    void DeleteAllItems();
    // Sets a cell's text. A row whose text changed is put back in order once
    // control returns to the event loop.
    bool SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    bool SetItemImage(int row, int image);
    int GetItemImage(int row) const;
    bool SetItemState(int row, std::uint32_t state);
    std::uint32_t GetItemState(int row) const;
    ListItemData GetItemData(int row) const;
    // Row of the item datum, or -1.
    int FindItem(ListItemData itemData) const;
    // Row images, indexed by the rows' image numbers.
    void SetImageList(std::vector<QIcon> images);

    // The callback and parameter become the list's; the rows are sorted with them.
    void SortItems(ListCompare compare, std::int64_t param);
    // Moves a row to where the callback puts it; returns its index afterwards.
    int RepositionItem(int row);
    // Moves a row to the place before `to` (rows as they are before the
    // move); returns the new index, or -1 for a row out of range.
    int MoveItem(int from, int to);

    // The row holding the selection mark, or -1; -1 clears it.
    int GetSelectionMark() const;
    void SetSelectionMark(int row);

    // ---- Drawing ----
    const ListColours& Colours() const { return m_colours; }
    // Whether the rows are drawn as in a focused control.
    bool DrawsFocused() const;

    // ---- Header menu ----
    // One checkable item per column 1 .. n-1 (its title, checked when
    // visible), command kHeaderMenuBase + column.
    std::unique_ptr<QMenu> MakeHeaderMenu();
    // kHeaderMenuBase + column: hides a visible column, shows a hidden one.
    void OnHeaderCommand(int id);

protected:
    // A header click on a column (not after a drag).
    virtual void OnColumnClick(int /*column*/) {}
    // A double click on a row, or (-1) where there is no row.
    virtual void OnItemDoubleClick(int /*row*/) {}
    // Sorts the rows with another order, keeping the list's own callback.
    void SortRows(const ListCompare& compare, std::int64_t param);

    bool event(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void OnSectionMoved(int logical, int oldVisual, int newVisual);
    // Every column shown again, in its natural order.
    void ResetColumnLayout();
    void UpdateColours();
    int SortedPosition(ListItemData itemData, int index, int count, int skip) const;

    CGUIListModel* m_model;
    ListCompare m_compare;
    std::int64_t m_compareParam;
    ListColours m_colours;
    std::vector<int> m_savedWidths; // per column: the width a hidden column gets back
    int m_sortColumn = -1;
    bool m_sortAscending = true;
    bool m_movingSections = false;
};
