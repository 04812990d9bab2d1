// The periodic table's fixed layout: the element cells with their built-in
// data, the category colour fields, the grid lines, the mapping from table
// units to device pixels, and the hit test.
//
// Table units: the grid is 180 units across and 93 up, origin at its
// bottom-left corner, Y growing upwards. Every cell is 10 x 10 units; the main
// table's periods fill Y 23..93 (period 1 on top), the lanthanide row Y 10..20
// and the actinide row Y 0..10 (columns 5 to 18). Everything here is a pure
// function of its arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quelmar {

inline constexpr int kTableWidth = 180;  // table units across the grid
inline constexpr int kTableHeight = 93;  // table units up the grid
inline constexpr int kCellSize = 10;
inline constexpr int kElementCount = 118;
inline constexpr int kNameLines = 20;    // lines of a names file: 18 groups and the two f-block rows
inline constexpr int kNoElement = -1;

// One element's cell. Column 1..18 for the main table; 19 for the lanthanide
// row and 20 for the actinide row (these are also the names-file lines).
struct Cell
{
    int z;                  // atomic number
    std::string_view symbol;
    std::string_view mass;  // drawn as it stands
    int line;               // 1..20, the column (or f-block row) the cell belongs to
    int x;                  // left edge, table units
    int y;                  // bottom edge, table units
};

// The 118 cells in drawing order: group 1 to 18, each from the top period
// down, then the lanthanide row and the actinide row from left to right.
std::span<const Cell> Cells();

// The cell of atomic number z, or null.
const Cell* CellOfElement(int z);

// Number of cells of names-file line (1..20).
int CellsInLine(int line);

struct TablePoint
{
    int x, y;
};

struct Rgb
{
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A category field: a filled polygon under the grid, drawn without outline.
struct CategoryField
{
    Rgb colour;
    std::span<const TablePoint> vertices;
};

// The seven fields in drawing order.
std::span<const CategoryField> CategoryFields();

struct TableLine
{
    TablePoint from, to;
};

// The grid lines that outline exactly the 118 cells, in drawing order.
std::span<const TableLine> GridLines();

inline constexpr Rgb kGridColour{0, 0, 0};
inline constexpr Rgb kHighlightColour{255, 0, 0};

// A device rectangle as left, top, right, bottom (right and bottom exclusive).
struct DeviceRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    // Inside means left <= x < right and top <= y < bottom.
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const DeviceRect&, const DeviceRect&) = default;
};

struct DevicePoint
{
    int x, y;
    friend bool operator==(const DevicePoint&, const DevicePoint&) = default;
};

struct TextExtent
{
    int cx = 0, cy = 0;
};

// Where the grid sits in the control and how table units map to pixels.
struct Layout
{
    DeviceRect bounds;
    DeviceRect grid;
    double scaleX = 0;  // table units per pixel across: 180 / grid width
    double scaleY = 0;  // table units per pixel up: 93 / grid height

    // True when the grid has an area (the scales are defined).
    bool Usable() const { return grid.Width() > 0 && grid.Height() > 0; }
    // The device point of a table point: grid left + trunc(X / scaleX),
    // grid bottom - trunc(Y / scaleY).
    DevicePoint ToDevice(double x, double y) const;
    int DeviceX(double x) const;
    int DeviceY(double y) const;
};

// The grid rectangle for the control's bounds: margins left for the period
// numbers and the rotated label (extent of "7" in the notes font), for the
// group numbers (the same, plus the extent of the control's own text in the
// symbol font), and half the extent of "18" right and below.
Layout ComputeLayout(const DeviceRect& bounds, TextExtent seven, TextExtent eighteen, TextExtent controlText);

// The lower-left corner of the cell a hover point falls in, as the highlight
// and the hit test quantise it: null where the point lies in no cell (the gap
// above the f-block rows, empty places of the table, outside the table).
// A point exactly on a row boundary of the main table belongs to the row below.
std::optional<TablePoint> HoverCell(double x, double y);

// The atomic number of the cell under a hover point, or kNoElement.
int HitTest(double x, double y);

// True for the cells the table shows without an element (113, 115, 117: no
// mass is given), which a pick ignores.
bool IsPlaceholder(int z);

} // namespace quelmar
