// The table's fixed layout: cells, colour fields, grid lines, layout
// arithmetic and the hit test.
#include "quelmartable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace quelmar;

namespace {

// Element lists of the standard table's blocks, written out by hand: the
// oracle for where each category field must lie.
const std::set<int> kGreyCells = {110, 111, 112, 113, 114, 115, 116, 117, 118};
const std::set<int> kBlueCells = {2, 10, 18, 36, 54, 86};
const std::set<int> kPinkCells = {1, 6, 7, 8, 9, 15, 16, 17, 34, 35, 53};
const std::set<int> kOrangeCells = {5, 14, 32, 33, 51, 52, 84, 85};

bool Inside(std::span<const TablePoint> poly, double x, double y)
{
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

TEST(QuelmarTable, CellsHoldEveryElementOnceInDrawingOrder)
{
    const auto cells = Cells();
    ASSERT_EQ(cells.size(), 118u);
    std::set<int> seen;
    std::set<std::pair<int, int>> corners;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        seen.insert(c.z);
        EXPECT_TRUE(corners.insert({c.x, c.y}).second) << c.z;
        if (i > 0) {
            const Cell& p = cells[i - 1];
            // Column by column from the top down; f-block rows from the left.
            if (c.line == p.line && c.line <= 18) {
                EXPECT_EQ(c.y, p.y - 10) << c.z;
            }
            if (c.line == p.line && c.line > 18) {
                EXPECT_EQ(c.x, p.x + 10) << c.z;
            }
            EXPECT_GE(c.line, p.line);
        }
    }
    EXPECT_EQ(seen.size(), 118u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 118);

    // Cells per column: the standard table's shape.
    const int perLine[20] = {7, 6, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6, 6, 6, 6, 6, 7, 14, 14};
    for (int line = 1; line <= 20; ++line) EXPECT_EQ(CellsInLine(line), perLine[line - 1]) << line;

    // A few cells by hand: symbol, mass text and place.
    struct Row
    {
        int z;
        const char* symbol;
        const char* mass;
        int x, y;
    };
    for (const Row& r : {Row{1, "H", "1,00", 0, 83}, Row{6, "C", "12.01", 130, 73}, Row{19, "K", "39,1", 0, 53},
                         Row{81, "Tl", "204,4", 120, 33}, Row{110, "Da", "(281)", 90, 23},
                         Row{113, "Uut", "()", 120, 23}, Row{118, "Uuo", "(293)", 170, 23},
                         Row{58, "Ce", "140,1", 40, 10}, Row{71, "Lu", "175,0", 170, 10},
                         Row{90, "Th", "232,0", 40, 0}, Row{103, "Lr", "(262)", 170, 0}}) {
        const Cell* c = CellOfElement(r.z);
        ASSERT_NE(c, nullptr) << r.z;
        EXPECT_EQ(c->symbol, r.symbol);
        EXPECT_EQ(c->mass, r.mass);
        EXPECT_EQ(c->x, r.x) << r.z;
        EXPECT_EQ(c->y, r.y) << r.z;
    }
    EXPECT_EQ(CellOfElement(0), nullptr);
    EXPECT_EQ(CellOfElement(119), nullptr);
}

TEST(QuelmarTable, CategoryFieldsCoverEveryCellOnceWithItsColour)
{
    const auto fields = CategoryFields();
    ASSERT_EQ(fields.size(), 7u);
    const Rgb grey{192, 192, 192}, blue{128, 128, 255}, pink{255, 121, 141}, orange{255, 200, 50},
        green{128, 255, 128};
    for (const Cell& c : Cells()) {
        int covering = 0;
        Rgb colour{};
        for (const CategoryField& f : fields)
            if (Inside(f.vertices, c.x + 5.0, c.y + 5.0)) {
                ++covering;
                colour = f.colour;
            }
        EXPECT_EQ(covering, 1) << c.z;
        const Rgb expected = kGreyCells.count(c.z)     ? grey
                             : kBlueCells.count(c.z)   ? blue
                             : kPinkCells.count(c.z)   ? pink
                             : kOrangeCells.count(c.z) ? orange
                                                       : green;
        EXPECT_EQ(colour, expected) << c.z;
    }
}

TEST(QuelmarTable, GridLinesOutlineExactlyTheCells)
{
    // Unit edges drawn by the grid, against unit edges of the cells.
    std::set<std::tuple<int, int, char>> drawn, edges;
    for (const TableLine& l : GridLines()) {
        ASSERT_TRUE(l.from.x == l.to.x || l.from.y == l.to.y);
        if (l.from.x == l.to.x)
            for (int y = std::min(l.from.y, l.to.y); y < std::max(l.from.y, l.to.y); ++y)
                drawn.insert({l.from.x, y, 'v'});
        else
            for (int x = std::min(l.from.x, l.to.x); x < std::max(l.from.x, l.to.x); ++x)
                drawn.insert({x, l.from.y, 'h'});
    }
    for (const Cell& c : Cells())
        for (int k = 0; k < 10; ++k) {
            edges.insert({c.x, c.y + k, 'v'});
            edges.insert({c.x + 10, c.y + k, 'v'});
            edges.insert({c.x + k, c.y, 'h'});
            edges.insert({c.x + k, c.y + 10, 'h'});
        }
    EXPECT_EQ(drawn, edges);
}

TEST(QuelmarTable, LayoutLeavesMarginsForTheAxisTexts)
{
    struct Row
    {
        DeviceRect bounds;
        TextExtent seven, eighteen, own;
        DeviceRect grid;
    };
    const Row rows[] = {
        // left = 0 + 12 + 6 + 15; top = 0 + 16 + 12 + 15; right = 380 - 12/2 - 15; bottom = 240 - 12/2 - 15.
        {{0, 0, 380, 240}, {6, 12}, {12, 12}, {0, 16}, {33, 43, 359, 219}},
        // Halves drop the remainder: 13/2 = 6 and 15/2 = 7.
        {{10, 20, 410, 320}, {7, 15}, {13, 15}, {0, 19}, {47, 69, 389, 298}},
    };
    for (const Row& r : rows) {
        const Layout l = ComputeLayout(r.bounds, r.seven, r.eighteen, r.own);
        EXPECT_EQ(l.grid, r.grid);
        EXPECT_DOUBLE_EQ(l.scaleX, 180.0 / r.grid.Width());
        EXPECT_DOUBLE_EQ(l.scaleY, 93.0 / r.grid.Height());
    }
    // Too small for a grid: nothing maps into it.
    EXPECT_FALSE(ComputeLayout({0, 0, 40, 40}, {6, 12}, {12, 12}, {0, 16}).Usable());
}

TEST(QuelmarTable, DeviceMappingTruncatesTowardsTheGridCorner)
{
    Layout l;
    l.grid = {33, 39, 393, 225};
    l.scaleX = 0.5;
    l.scaleY = 0.5;
    EXPECT_EQ(l.ToDevice(0, 0), (DevicePoint{33, 225}));
    EXPECT_EQ(l.ToDevice(180, 93), (DevicePoint{393, 39}));
    EXPECT_EQ(l.ToDevice(0.5, 0.5), (DevicePoint{34, 224}));
    l.scaleX = 0.75; // 1 / 0.75 = 1.33 pixels per unit: fractions drop
    EXPECT_EQ(l.DeviceX(10), 33 + 13);
}

TEST(QuelmarTable, HitTestTable)
{
    struct Row
    {
        double x, y;
        int z;
    };
    const Row rows[] = {
        {1.0, 93.0, 1},    // the starting hover point: hydrogen
        {5, 88, 1},        {0, 88, 1},         {9.999, 92.9, 1},
        {175, 88, 2},      {165, 88, -1},      // period 1 has no middle cells
        {0, 83.0, 3},      // on a row boundary: the row below
        {5, 33.0, 87},     // exactly Y 33: period 7, not 6
        {5, 33.5, 55},     {5, 23.5, 87},
        {5, 23.0, -1},     // boundary with nothing below it
        {45, 21.5, -1},    {45, 20.0, -1},     {45, 22.99, -1}, // the gap above the f-block rows
        {45, 19.99, 58},   {40, 15, 58},       {39.9, 15, -1},  {175, 15, 71},
        {40, 0, 90},       {45, 5, 90},        {179.9, 5, 103}, {0, 0, -1},
        {180, 5, -1},      {180, 88, -1},      // beyond the last column
        {25, 68, -1},      {115, 78, -1},      // empty places of periods 2 and 3
        {165, 68, 17},     {165, 28, 117},     {125, 28, 113},  {145, 28, 115},
        {95, 28, 110},     {25, 28, 89},       {25, 38, 57},
    };
    for (const Row& r : rows) EXPECT_EQ(HitTest(r.x, r.y), r.z) << r.x << ", " << r.y;
}

TEST(QuelmarTable, PlaceholderCellsAreTheThreeWithoutAMass)
{
    std::set<int> placeholders;
    for (const Cell& c : Cells())
        if (IsPlaceholder(c.z)) placeholders.insert(c.z);
    EXPECT_EQ(placeholders, (std::set<int>{113, 115, 117}));
    EXPECT_FALSE(IsPlaceholder(kNoElement));
}

} // namespace
