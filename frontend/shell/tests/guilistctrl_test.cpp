// The sortable report list: sorted insertion and repositioning, hidden and
// moved columns, the stored layout, the header menu and the row colours.
#include "guilistctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>

#include "appdocuments.h"

namespace {

// Rows carry an index into `keys`; the callback orders them by key.
struct KeyedList
{
    std::vector<int> keys;
    ListCompare Compare()
    {
        return [this](ListItemData a, ListItemData b, std::int64_t descending) {
            const int r = keys[a] < keys[b] ? -1 : keys[b] < keys[a] ? 1 : 0;
            return descending ? -r : r;
        };
    }
};

std::vector<int> RowKeys(const CGUIListCtrl& list, const KeyedList& keyed)
{
    std::vector<int> out;
    for (int row = 0; row < list.GetItemCount(); ++row) out.push_back(keyed.keys[list.GetItemData(row)]);
    return out;
}

// A list of `n` left-aligned columns "C0".."Cn-1", 60 pixels wide.
void AddColumns(CGUIListCtrl& list, int n)
{
    for (int c = 0; c < n; ++c) list.InsertColumn(c, "C" + std::to_string(c), CGUIListCtrl::Align::Left, 60 + c);
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Drags with the left button in the header from one point to another.
void DragInHeader(QHeaderView* header, QPoint from, QPoint to)
{
    QWidget* area = header->viewport();
    SendMouse(area, QEvent::MouseButtonPress, from, Qt::LeftButton);
    const QPoint step = (to - from) / 4;
    for (int i = 1; i <= 4; ++i) SendMouse(area, QEvent::MouseMove, from + step * i, Qt::LeftButton);
    SendMouse(area, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(area, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace

TEST(GuiListCtrl, InsertionKeepsTheOrderOfTheCallbackWhereverTheRowIsAsked)
{
    KeyedList keyed;
    keyed.keys = {50, 10, 90, 30, 70, 20, 80, 60, 40, 0, 100, 55, 55, 5};
    CGUIListCtrl list(keyed.Compare());
    QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    AddColumns(list, 2);
    // Requested places: the end, the top, the middle, out of range.
    const int asked[] = {0, 0, 1, 99, 2, -3, 4, 0, 7, 3, 0, 5, 11, 13};
    for (size_t i = 0; i < keyed.keys.size(); ++i) {
        list.InsertItem(asked[i], "row" + std::to_string(i), i);
        const std::vector<int> got = RowKeys(list, keyed);
        ASSERT_TRUE(std::is_sorted(got.begin(), got.end())) << "after inserting key " << keyed.keys[i];
    }
    EXPECT_EQ(list.GetItemCount(), static_cast<int>(keyed.keys.size()));
    EXPECT_EQ(list.GetItemText(list.FindItem(2), 0), "row2");
}

TEST(GuiListCtrl, WithoutAnOrderRowsLandWhereAskedAndSortItemsAdoptsTheNewOrder)
{
    KeyedList keyed;
    keyed.keys = {3, 1, 2};
    CGUIListCtrl list([](ListItemData, ListItemData, std::int64_t) { return 0; });
    QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    AddColumns(list, 1);
    for (ListItemData i = 0; i < 3; ++i) list.InsertItem(list.GetItemCount(), "r", i);
    EXPECT_EQ(RowKeys(list, keyed), (std::vector<int>{3, 1, 2}));

    list.SortItems(keyed.Compare(), 1); // descending
    EXPECT_EQ(RowKeys(list, keyed), (std::vector<int>{3, 2, 1}));
    keyed.keys.push_back(0);
    list.InsertItem(0, "r", 3);
    EXPECT_EQ(RowKeys(list, keyed), (std::vector<int>{3, 2, 1, 0})) << "the new callback places new rows";
}

TEST(GuiListCtrl, AChangedTextPutsItsRowBackInOrderOnceTheEventLoopRuns)
{
    KeyedList keyed;
    keyed.keys = {10, 20, 30, 40, 50};
    CGUIListCtrl list(keyed.Compare());
    QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    AddColumns(list, 3);
    for (ListItemData i = 0; i < 5; ++i) list.InsertItem(list.GetItemCount(), "r" + std::to_string(i), i);
    const std::string longText(300, 'x');
    ASSERT_TRUE(list.SetItemText(0, 2, longText));
    list.SetSelectionMark(0);

    keyed.keys[0] = 45; // row 0 now belongs between 40 and 50
    ASSERT_TRUE(list.SetItemText(0, 1, "45"));
    EXPECT_EQ(list.GetItemData(0), 0u) << "not moved while the caller still works on it";
    QApplication::processEvents();
    EXPECT_EQ(RowKeys(list, keyed), (std::vector<int>{20, 30, 40, 45, 50}));
    const int moved = list.FindItem(0);
    EXPECT_EQ(moved, 3);
    EXPECT_EQ(list.GetItemText(moved, 1), "45");
    EXPECT_EQ(list.GetItemText(moved, 2), longText) << "a moved row keeps its whole texts";
    EXPECT_EQ(list.GetSelectionMark(), moved) << "the selection moves with the row";

    // Deleted before the event loop runs: nothing is moved, nothing breaks.
    keyed.keys[list.GetItemData(0)] = 99;
    ASSERT_TRUE(list.SetItemText(0, 1, "99"));
    ASSERT_TRUE(list.DeleteItem(0));
    QApplication::processEvents();
    EXPECT_EQ(RowKeys(list, keyed), (std::vector<int>{30, 40, 45, 50}));
}

TEST(GuiListCtrl, MoveItemUsesThePlaceBeforeTheMove)
{
    KeyedList keyed;
    keyed.keys = {0, 1, 2, 3};
    CGUIListCtrl list;
    QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    AddColumns(list, 1);
    for (ListItemData i = 0; i < 4; ++i) list.InsertItem(list.GetItemCount(), "r", i);
    EXPECT_EQ(list.MoveItem(0, 3), 2); // before row 3: index 2 afterwards
    EXPECT_EQ(RowKeys(list, keyed), (std::vector<int>{1, 2, 0, 3}));
    EXPECT_EQ(list.MoveItem(3, 0), 0);
    EXPECT_EQ(RowKeys(list, keyed), (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(list.MoveItem(1, 1), 1);
    EXPECT_EQ(list.MoveItem(4, 0), -1);
}

TEST(GuiListCtrl, HiddenColumnsShowWidthZeroCannotBeResizedAndComeBackAsTheyWere)
{
    CGUIListCtrl list;
    AddColumns(list, 4);
    list.resize(500, 200);
    list.show();
    QHeaderView* header = list.horizontalHeader();

    list.HideColumn(0);  // never
    list.HideColumn(4);  // no such column
    list.HideColumn(-1); // no such column
    EXPECT_EQ(list.GetHiddenColumnCount(), 0);

    list.HideColumn(2);
    list.HideColumn(2); // twice is once
    EXPECT_TRUE(list.IsColumnHidden(2));
    EXPECT_EQ(list.GetHiddenColumnCount(), 1);
    EXPECT_EQ(list.GetColumnWidth(2), 0);
    EXPECT_EQ(header->sectionSize(2), 0);

    // A drag on the divider where the hidden column sits resizes its visible
    // neighbour only.
    const int divider = header->sectionViewportPosition(3); // right edge of column 1 and left edge of 3
    DragInHeader(header, QPoint(divider - 1, header->height() / 2), QPoint(divider + 40, header->height() / 2));
    EXPECT_GT(list.GetColumnWidth(1), 61) << "the drag took effect";
    EXPECT_EQ(list.GetColumnWidth(2), 0);
    EXPECT_TRUE(list.IsColumnHidden(2));
    // Nor by program while hidden: the width is kept for later.
    list.SetColumnWidth(2, 77);
    EXPECT_EQ(list.GetColumnWidth(2), 0);

    list.ShowColumn(2);
    list.ShowColumn(2);
    EXPECT_FALSE(list.IsColumnHidden(2));
    EXPECT_EQ(list.GetColumnWidth(2), 77);
    EXPECT_EQ(list.GetColumnOrder(), (std::vector<int>{0, 1, 2, 3})) << "back in its place";

    const int width1 = list.GetColumnWidth(1);
    list.HideColumn(1);
    list.ShowColumn(1);
    EXPECT_EQ(list.GetColumnWidth(1), width1) << "its own width again";
}

TEST(GuiListCtrl, ColumnZeroStaysFirstWhateverIsDragged)
{
    CGUIListCtrl list;
    AddColumns(list, 4);
    list.resize(500, 200);
    list.show();
    QHeaderView* header = list.horizontalHeader();
    const int y = header->height() / 2;
    auto centre = [&](int column) { return header->sectionViewportPosition(column) + header->sectionSize(column) / 2; };

    // Column 0 onto column 2: refused.
    DragInHeader(header, QPoint(centre(0), y), QPoint(centre(2) + 5, y));
    EXPECT_EQ(list.GetColumnOrder(), (std::vector<int>{0, 1, 2, 3}));
    // Column 3 dropped in front of column 0: refused.
    DragInHeader(header, QPoint(centre(3), y), QPoint(2, y));
    EXPECT_EQ(list.GetColumnOrder(), (std::vector<int>{0, 1, 2, 3}));
    // Column 3 dropped after column 0: taken.
    DragInHeader(header, QPoint(centre(3), y), QPoint(centre(1) - 10, y));
    EXPECT_EQ(list.GetColumnOrder(), (std::vector<int>{0, 3, 1, 2}));
    EXPECT_EQ(list.GetColumnPosition(3), 1);
}

TEST(GuiListCtrl, ADividerDoubleClickFitsTheColumnToItsHeaderAndCells)
{
    CGUIListCtrl list;
    AddColumns(list, 3);
    list.InsertItem(0, "r", 0);
    const std::string wide = "a rather long cell text that does not fit sixty pixels";
    list.SetItemText(0, 1, wide);
    list.resize(700, 200);
    list.show();
    QHeaderView* header = list.horizontalHeader();
    const int divider = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(divider, header->height() / 2.0),
                      header->viewport()->mapToGlobal(QPointF(divider, header->height() / 2.0)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    EXPECT_GE(list.GetColumnWidth(1), list.fontMetrics().horizontalAdvance(QString::fromStdString(wide)));
    EXPECT_EQ(list.GetColumnWidth(2), 62);
}

TEST(GuiListCtrl, StoredLayoutIsAppliedWithOutOfRangePositionsIgnoredAndReadsBack)
{
    struct Case
    {
        const char* what;
        std::array<std::int32_t, 6> order;
        std::vector<int> expected; // columns in display order
    };
    const Case cases[] = {
        {"natural order", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
        {"all zero (nothing stored)", {0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5}},
        {"two swapped", {0, 2, 1, 3, 4, 5}, {0, 2, 1, 3, 4, 5}},
        {"moved to the end", {0, 5, 1, 2, 3, 4}, {0, 2, 3, 4, 5, 1}},
        {"positions out of range stay", {3, -1, 8, 99, 1, 0}, {0, 4, 1, 2, 3, 5}},
        {"column 0 asks to move", {4, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        CGUIListCtrl list;
        AddColumns(list, 8); // only the first six are in the settings
        CColumnSettings settings;
        std::copy(c.order.begin(), c.order.end(), settings.Order.begin());
        settings.Order[6] = 1; // beyond the columns given: ignored
        list.ApplyColumnSettings(settings, 6);
        std::vector<int> expected = c.expected;
        expected.push_back(6);
        expected.push_back(7);
        EXPECT_EQ(list.GetColumnOrder(), expected) << c.what;
    }

    // Widths above 1 and hidden flags from column 1; a full round trip
    // through the profile gives the same layout on a new list.
    CGUIListCtrl list;
    AddColumns(list, 6);
    CColumnSettings settings;
    settings.Widths = {140, 1, 0, 90, 33, 200};
    settings.Hidden = {1, 0, 0, 1, 0, 0};
    settings.Order = {0, 3, 1, 2, 4, 5};
    list.ApplyColumnSettings(settings, 6);
    EXPECT_EQ(list.GetColumnWidth(0), 140);
    EXPECT_EQ(list.GetColumnWidth(1), 61) << "width 1: the control's own";
    EXPECT_EQ(list.GetColumnWidth(2), 62) << "width 0: the control's own";
    EXPECT_FALSE(list.IsColumnHidden(0)) << "column 0 is never hidden";
    EXPECT_TRUE(list.IsColumnHidden(3));
    EXPECT_EQ(list.GetColumnWidth(3), 0);

    CColumnSettings stored;
    stored.Order.fill(-7);
    list.StoreColumnSettings(stored, 6);
    EXPECT_EQ(stored.Widths, (std::array<std::uint16_t, 11>{140, 61, 62, 90, 33, 200, 0, 0, 0, 0, 0}))
        << "a hidden column stores the width it gets back";
    EXPECT_EQ(stored.Hidden, (std::array<std::int32_t, 11>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(stored.Order, (std::array<std::int32_t, 11>{0, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10}));

    CGUIListCtrl again;
    AddColumns(again, 6);
    again.ApplyColumnSettings(stored, 6);
    CColumnSettings second;
    again.StoreColumnSettings(second, 6);
    EXPECT_EQ(second.Widths, stored.Widths);
    EXPECT_EQ(second.Hidden, stored.Hidden);
    EXPECT_EQ(second.Order, stored.Order);
    again.ShowColumn(3);
    EXPECT_EQ(again.GetColumnWidth(3), 90);
}

TEST(GuiListCtrl, HeaderMenuListsColumnsAfterTheFirstAndTogglesThem)
{
    CGUIListCtrl list;
    AddColumns(list, 4);
    list.HideColumn(2);
    const std::unique_ptr<QMenu> menu = list.MakeHeaderMenu();
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i]->text().toStdString(), "C" + std::to_string(i + 1));
        EXPECT_EQ(actions[i]->data().toInt(), CGUIListCtrl::kHeaderMenuBase + i + 1);
        EXPECT_EQ(actions[i]->isChecked(), i + 1 != 2);
    }
    list.OnHeaderCommand(CGUIListCtrl::kHeaderMenuBase + 2);
    EXPECT_FALSE(list.IsColumnHidden(2));
    list.OnHeaderCommand(CGUIListCtrl::kHeaderMenuBase + 3);
    EXPECT_TRUE(list.IsColumnHidden(3));
    list.OnHeaderCommand(CGUIListCtrl::kHeaderMenuBase + 0);
    EXPECT_FALSE(list.IsColumnHidden(0));
}

TEST(GuiListCtrl, SortArrowAndColumnChangesShowEveryColumnAgain)
{
    CGUIListCtrl list;
    AddColumns(list, 3);
    list.SetSortColumn(1, false);
    EXPECT_TRUE(list.horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    list.SetSortColumn(7, true);
    EXPECT_EQ(list.GetSortColumn(), -1);
    EXPECT_FALSE(list.horizontalHeader()->isSortIndicatorShown());

    list.HideColumn(1);
    list.InsertColumn(3, "C3", CGUIListCtrl::Align::Right, 40);
    EXPECT_FALSE(list.IsColumnHidden(1));
    EXPECT_EQ(list.GetColumnWidth(1), 61);
    EXPECT_EQ(list.GetColumnTitle(3), "C3");
    ASSERT_TRUE(list.DeleteColumn(0));
    EXPECT_EQ(list.GetColumnCount(), 3);
    EXPECT_EQ(list.GetColumnTitle(0), "C1");
}

TEST(GuiListCtrl, RowColoursAreIntegerBlendsOfWindowAndHighlight)
{
    // White window, highlight (0, 120, 215), per channel:
    // eighth (7W+H+4)/8, quarter (3W+H+2)/4, third (2W+H+2)/3, half (W+H+1)/2.
    const ListColours c = ListColours::From(QColor(255, 255, 255), Qt::black, QColor(0, 120, 215));
    EXPECT_EQ(c.eighth, QColor(223, 238, 250));
    EXPECT_EQ(c.quarter, QColor(191, 221, 245));
    EXPECT_EQ(c.third, QColor(170, 210, 242));
    EXPECT_EQ(c.half, QColor(128, 188, 235));
}
