// The simulator's run set-up gathers the neighbours of every basis site of a
// layer in a block of whole cells around it, growing the block up to a fixed
// size; a cell that needs more (far longer one way than another, too flat, or
// small beside the interaction radius) ends the run before it starts. This is
// the same test on the numbers as the parameter file writes them (six
// significant digits), so the sheet can refuse such a cell and say what to
// change, before a file is written.
#pragma once

#include <vector>

// A basis site of a cell: its fractional position and its centring counted
// from 1 (1 primitive ... 6 face centred), as the file writes them.
struct CellSite
{
    double x, y, z;
    int centring;
};

// The largest block the set-up gathers: this many cells to each side.
inline constexpr int kMaxCellBlock = 12;

// What the set-up makes of a cell.
struct CellVerdict
{
    enum Kind {
        Fits,     // the neighbourhood fits the block
        NoVolume, // the lengths and angles close no cell
        TooLong,  // the longest edge is too long for the others; `limit` is how long it may be
        TooFlat,  // too flat for any interaction radius
        TooSmall, // the interaction radius is too large for the cell; `limit` is the largest that fits
    };
    Kind kind = Fits;
    // The value to mend: the longest edge (0-2) for TooLong and TooSmall, the
    // angle furthest from 90 degrees (3-5) for NoVolume and TooFlat.
    int edge = 0;
    // The edge's or the radius's limit, a number the file can write (six
    // significant digits) that fits.
    double limit = 0.0;
};

// lattice: edges a, b, c (Å; 0 0 0 stands for silicon's cell); angles:
// alpha, beta, gamma (degrees); sites: the cell's basis; interactionRadius in Å.
CellVerdict CheckCell(const double (&lattice)[3], const double (&angles)[3],
                      const std::vector<CellSite>& sites, double interactionRadius);
