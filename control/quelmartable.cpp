#include "quelmartable.h"

#include <cmath>

namespace quelmar {
namespace {

// Element data as the table shows it: atomic number, symbol, mass text, the
// names-file line (group 1..18, 19 lanthanide row, 20 actinide row) and the
// place in that line (the period for groups, the position from the left for
// the f-block rows).
struct Entry
{
    int z;
    std::string_view symbol;
    std::string_view mass;
    int line;
    int place;
};

constexpr Entry kEntries[kElementCount] = {
    {1, "H", "1,00", 1, 1}, {3, "Li", "6,94", 1, 2}, {11, "Na", "22,99", 1, 3}, {19, "K", "39,1", 1, 4},
    {37, "Rb", "85,47", 1, 5}, {55, "Cs", "132,9", 1, 6}, {87, "Fr", "(223)", 1, 7},
    {4, "Be", "9,01", 2, 2}, {12, "Mg", "24,30", 2, 3}, {20, "Ca", "40,08", 2, 4}, {38, "Sr", "87,62", 2, 5},
    {56, "Ba", "137,3", 2, 6}, {88, "Ra", "(226)", 2, 7},
    {21, "Sc", "44,95", 3, 4}, {39, "Y", "88,90", 3, 5}, {57, "La", "138,9", 3, 6}, {89, "Ac", "(227)", 3, 7},
    {22, "Ti", "47,87", 4, 4}, {40, "Zr", "91,22", 4, 5}, {72, "Hf", "178,5", 4, 6}, {104, "Rf", "(261)", 4, 7},
    {23, "V", "50,94", 5, 4}, {41, "Nb", "92,90", 5, 5}, {73, "Ta", "180,9", 5, 6}, {105, "Db", "(262)", 5, 7},
    {24, "Cr", "51,99", 6, 4}, {42, "Mo", "95,90", 6, 5}, {74, "W", "183,8", 6, 6}, {106, "Sg", "(263)", 6, 7},
    {25, "Mn", "54,94", 7, 4}, {43, "Tc", "(98)", 7, 5}, {75, "Re", "186,2", 7, 6}, {107, "Bh", "(264)", 7, 7},
    {26, "Fe", "55,84", 8, 4}, {44, "Ru", "101,0", 8, 5}, {76, "Os", "190,2", 8, 6}, {108, "Hs", "(265)", 8, 7},
    // Rhodium, iridium and meitnerium in the form of their neighbours.
    {27, "Co", "58,93", 9, 4}, {45, "Rh", "102,9", 9, 5}, {77, "Ir", "192,2", 9, 6}, {109, "Mt", "(268)", 9, 7},
    {28, "Ni", "58,69", 10, 4}, {46, "Pd", "106,4", 10, 5}, {78, "Pt", "195,1", 10, 6}, {110, "Da", "(281)", 10, 7},
    {29, "Cu", "63,54", 11, 4}, {47, "Ag", "107,9", 11, 5}, {79, "Au", "197,0", 11, 6}, {111, "Rg", "(272)", 11, 7},
    {30, "Zn", "65,40", 12, 4}, {48, "Cd", "112,4", 12, 5}, {80, "Hg", "200,6", 12, 6}, {112, "Uub", "(285)", 12, 7},
    {5, "B", "10,81", 13, 2}, {13, "Al", "26,98", 13, 3}, {31, "Ga", "69,72", 13, 4}, {49, "In", "114,8", 13, 5},
    {81, "Tl", "204,4", 13, 6}, {113, "Uut", "()", 13, 7},
    {6, "C", "12.01", 14, 2}, {14, "Si", "28,08", 14, 3}, {32, "Ge", "72,64", 14, 4}, {50, "Sn", "118,7", 14, 5},
    {82, "Pb", "207,2", 14, 6}, {114, "Uuq", "(289)", 14, 7},
    {7, "N", "14,00", 15, 2}, {15, "P", "30,87", 15, 3}, {33, "As", "74,92", 15, 4}, {51, "Sb", "121,7", 15, 5},
    {83, "Bi", "208,9", 15, 6}, {115, "Uup", "()", 15, 7},
    {8, "O", "15,99", 16, 2}, {16, "S", "32,06", 16, 3}, {34, "Se", "78,96", 16, 4}, {52, "Te", "127,6", 16, 5},
    {84, "Po", "(209)", 16, 6}, {116, "Uuh", "(289)", 16, 7},
    {9, "F", "18,99", 17, 2}, {17, "Cl", "35,45", 17, 3}, {35, "Br", "79,90", 17, 4}, {53, "I", "126,9", 17, 5},
    {85, "At", "(210)", 17, 6}, {117, "Uus", "()", 17, 7},
    {2, "He", "4,00", 18, 1}, {10, "Ne", "20,18", 18, 2}, {18, "Ar", "39,94", 18, 3}, {36, "Kr", "83,80", 18, 4},
    {54, "Xe", "131,3", 18, 5}, {86, "Rn", "(222)", 18, 6}, {118, "Uuo", "(293)", 18, 7},
    {58, "Ce", "140,1", 19, 0}, {59, "Pr", "140,9", 19, 1}, {60, "Nd", "144,2", 19, 2}, {61, "Pm", "(145)", 19, 3},
    {62, "Sm", "150,3", 19, 4}, {63, "Eu", "152,0", 19, 5}, {64, "Gd", "157,2", 19, 6}, {65, "Tb", "158,9", 19, 7},
    {66, "Dy", "162,5", 19, 8}, {67, "Ho", "164,9", 19, 9}, {68, "Er", "167,2", 19, 10}, {69, "Tm", "168,9", 19, 11},
    {70, "Yb", "173,0", 19, 12}, {71, "Lu", "175,0", 19, 13},
    {90, "Th", "232,0", 20, 0}, {91, "Pa", "231,0", 20, 1}, {92, "U", "238,0", 20, 2}, {93, "Np", "237,0", 20, 3},
    {94, "Pu", "(244)", 20, 4}, {95, "Am", "(243)", 20, 5}, {96, "Cm", "(247)", 20, 6}, {97, "Bk", "(247)", 20, 7},
    {98, "Cf", "(251)", 20, 8}, {99, "Es", "(252)", 20, 9}, {100, "Fm", "(257)", 20, 10}, {101, "Md", "(258)", 20, 11},
    {102, "No", "(259)", 20, 12}, {103, "Lr", "(262)", 20, 13},
};

constexpr Cell MakeCell(const Entry& e)
{
    if (e.line <= 18) return {e.z, e.symbol, e.mass, e.line, kCellSize * (e.line - 1), 93 - kCellSize * e.place};
    const int y = e.line == 19 ? 10 : 0; // the f-block rows start in column 5
    return {e.z, e.symbol, e.mass, e.line, 40 + kCellSize * e.place, y};
}

constexpr std::array<Cell, kElementCount> MakeCells()
{
    std::array<Cell, kElementCount> cells{};
    for (int i = 0; i < kElementCount; ++i) cells[i] = MakeCell(kEntries[i]);
    return cells;
}

constexpr std::array<Cell, kElementCount> kCells = MakeCells();

constexpr TablePoint kGrey[] = {{90, 33}, {180, 33}, {180, 23}, {90, 23}};
constexpr TablePoint kNobleGases[] = {{170, 93}, {180, 93}, {180, 33}, {170, 33}};
constexpr TablePoint kNonMetals[] = {{130, 83}, {130, 73}, {140, 73}, {140, 63}, {150, 63},
                                     {150, 53}, {160, 53}, {160, 43}, {170, 43}, {170, 83}};
constexpr TablePoint kHydrogen[] = {{0, 93}, {10, 93}, {10, 83}, {0, 83}};
constexpr TablePoint kMetalloids[] = {{130, 83}, {130, 73}, {140, 73}, {140, 63}, {150, 63}, {150, 53},
                                      {160, 53}, {160, 43}, {170, 43}, {170, 33}, {150, 33}, {150, 43},
                                      {140, 43}, {140, 53}, {130, 53}, {130, 73}, {120, 73}, {120, 83}};
constexpr TablePoint kFBlock[] = {{40, 20}, {180, 20}, {180, 0}, {40, 0}};
constexpr TablePoint kMetals[] = {{0, 83},   {0, 23},   {90, 23},  {90, 33},  {150, 33},  {150, 43},  {140, 43},
                                  {140, 53}, {130, 53}, {130, 73}, {120, 73}, {120, 63},  {20, 63},   {20, 83}};

constexpr Rgb kGreyColour{192, 192, 192};
constexpr Rgb kBlueColour{128, 128, 255};
constexpr Rgb kPinkColour{255, 121, 141};
constexpr Rgb kOrangeColour{255, 200, 50};
constexpr Rgb kGreenColour{128, 255, 128};

constexpr CategoryField kFields[] = {
    {kGreyColour, kGrey},   {kBlueColour, kNobleGases}, {kPinkColour, kNonMetals}, {kPinkColour, kHydrogen},
    {kOrangeColour, kMetalloids}, {kGreenColour, kFBlock}, {kGreenColour, kMetals},
};

// 34 vertical lines (4 + 8 + 5 + 2 in the main table, 15 in the f-block
// rows) and 14 horizontal ones (5 + 4 + 2 + 3).
constexpr int kLineCount = 48;

constexpr std::array<TableLine, kLineCount> MakeGridLines()
{
    std::array<TableLine, kLineCount> lines{};
    int n = 0;
    auto vertical = [&](int x, int y0, int y1) { lines[n++] = {{x, y0}, {x, y1}}; };
    auto horizontal = [&](int y, int x0, int x1) { lines[n++] = {{x0, y}, {x1, y}}; };
    vertical(0, 23, 93);
    vertical(10, 23, 93);
    vertical(20, 23, 83);
    vertical(30, 23, 63);
    for (int x = 40; x <= 110; x += 10) vertical(x, 23, 63);
    for (int x = 120; x <= 160; x += 10) vertical(x, 23, 83);
    vertical(170, 23, 93);
    vertical(180, 23, 93);
    for (int x = 40; x <= 180; x += 10) vertical(x, 0, 20);
    for (int y : {23, 33, 43, 53, 63}) horizontal(y, 0, 180);
    for (int y : {73, 83}) {
        horizontal(y, 0, 20);
        horizontal(y, 120, 180);
    }
    horizontal(93, 0, 10);
    horizontal(93, 170, 180);
    for (int y : {0, 10, 20}) horizontal(y, 40, 180);
    return lines;
}

constexpr std::array<TableLine, kLineCount> kGridLines = MakeGridLines();

} // namespace

std::span<const Cell> Cells()
{
    return kCells;
}

const Cell* CellOfElement(int z)
{
    for (const Cell& c : kCells)
        if (c.z == z) return &c;
    return nullptr;
}

int CellsInLine(int line)
{
    int n = 0;
    for (const Cell& c : kCells) n += c.line == line;
    return n;
}

std::span<const CategoryField> CategoryFields()
{
    return kFields;
}

std::span<const TableLine> GridLines()
{
    return kGridLines;
}

int Layout::DeviceX(double x) const
{
    return grid.left + static_cast<int>(std::trunc(x / scaleX));
}

int Layout::DeviceY(double y) const
{
    return grid.bottom - static_cast<int>(std::trunc(y / scaleY));
}

DevicePoint Layout::ToDevice(double x, double y) const
{
    return {DeviceX(x), DeviceY(y)};
}

Layout ComputeLayout(const DeviceRect& bounds, TextExtent seven, TextExtent eighteen, TextExtent controlText)
{
    Layout l;
    l.bounds = bounds;
    l.grid.left = bounds.left + seven.cy + seven.cx + 15;
    l.grid.top = bounds.top + controlText.cy + seven.cy + 15;
    l.grid.right = bounds.right - eighteen.cx / 2 - 15;
    l.grid.bottom = bounds.bottom - eighteen.cy / 2 - 15;
    // A control too small for a grid gets no scales; nothing maps into it.
    if (l.Usable()) {
        l.scaleY = static_cast<double>(kTableHeight) / (l.grid.bottom - l.grid.top);
        l.scaleX = static_cast<double>(kTableWidth) / (l.grid.right - l.grid.left);
    }
    return l;
}

std::optional<TablePoint> HoverCell(double x, double y)
{
    // The gap between period 7 and the lanthanide row.
    if (y >= 20 && y < 23) return std::nullopt;
    const int c = 10 * static_cast<int>(std::trunc(x * 0.1));
    // Main-table rows start at 23, 33, ... 83; the small offset puts a point
    // exactly on a row boundary into the row below.
    const int r = y < 20 ? 10 * static_cast<int>(std::trunc(y * 0.1))
                         : 3 - 10 * static_cast<int>(std::trunc((y - 3.0000001) * -0.1));
    for (const Cell& cell : kCells)
        if (cell.x == c && cell.y == r) return TablePoint{c, r};
    return std::nullopt;
}

int HitTest(double x, double y)
{
    const auto corner = HoverCell(x, y);
    if (!corner) return kNoElement;
    for (const Cell& cell : kCells)
        if (cell.x == corner->x && cell.y == corner->y) return cell.z;
    return kNoElement;
}

bool IsPlaceholder(int z)
{
    const Cell* c = CellOfElement(z);
    return c && c->mass == "()";
}

} // namespace quelmar
