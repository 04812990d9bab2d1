// The 3-D electron density of a crystal cell (periodic), its text and binary
// files, and the non-local electronic loss along a straight path through it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vector.h"

// A straight path in the density table's own axes: where these differ from
// the frame the path is given in (a lattice turned by a random rotation), the
// density is read along this path instead.
struct GridPath
{
    Vector Start; // Å, in the cell's axes
    Vector Dir;   // unit vector, in the cell's axes
};

// Memory for a large table read at random points: aligned to 2 MB and
// marked for huge pages before first use, so that its look-ups do not each
// miss the address-translation cache. Small tables take ordinary memory,
// aligned to a cache line.
void* AllocateHugePages(size_t bytes);
template <class T>
struct HugePageAllocator
{
    using value_type = T;
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(AllocateHugePages(n * sizeof(T))); }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Where a table's values come from, kept in its binary file's header: a
// superposition computed here from inputs whose fingerprint it holds, or a
// text table (the user's own data, used as given). The header of a binary
// table written by a build that kept neither says nothing (Unknown).
struct DensitySource
{
    enum Kind { Unknown, Computed, Text };
    Kind From = Unknown;
    uint64_t Inputs = 0; // Computed: the fingerprint of what it was computed from
};

// Which binary table a run takes: one computed from the inputs whose
// fingerprint is Inputs, or one made from a text table; never one that does
// not say (an earlier build's). TextName names the text table to read when no
// binary table is taken.
struct DensityWanted
{
    uint64_t Inputs = 0;
    std::string TextName;
};

class EDT
{
public:
    // The version of the computation of the binary tables (the
    // superposition, and the binary form), recorded in their files: a table
    // of another version, or of none, is said to be ignored and computed
    // again; one made from a text table holds the user's numbers and is taken
    // whatever its version. A change to any value a computed table holds
    // takes a new number here, and TableSample the checksum that the
    // table-version test then reports.
    static constexpr uint64_t TableVersion = 1;
    static constexpr uint64_t TableSample = 0x302f6cae4560829d;

    // Reads EDTDIR (default "./Tables/") + name + ".lit", else the text file
    // EDTDIR + name (then writes the binary file when saveBinary is non-zero).
    // Returns 0 when a table was read, 1 when neither file is there or usable.
    int ReadTable3D(const std::string& name, int saveBinary);
    // The same, taking only the binary table `wanted` allows and reading the
    // text table EDTDIR + wanted.TextName; a binary table made for other
    // inputs is said to be ignored and counts as missing.
    int ReadTable3D(const std::string& name, int saveBinary, const DensityWanted& wanted);

    // A table of nx x ny x nz zeros with periods ax, ay, az (Å).
    void InitEmptyTable(double ax, double ay, double az, int nx, int ny, int nz);
    void SetValue(int i, int j, int k, double value);
    double Value(int i, int j, int k) const
    {
        return data[static_cast<size_t>(i) * sxy + static_cast<size_t>(j) * sz + static_cast<size_t>(k)];
    }

    // Writes path + ".lit" (atomically) with Source in its header; exit 301
    // on failure, saying why the file could not be written.
    void SaveBinTable3D(const std::string& path);

    // Density (electrons/Å^3) at (x, y, z), periodic in the cell, never below 1e-10.
    double Interpolate3D(double x, double y, double z) const;

    // Non-local electronic loss (eV) of an ion (Z1, mass M1 in amu) over the
    // straight path from P along the unit direction D of length L (Å), its
    // energy going from Ea to Eb (eV); Z2 non-zero adds the potential energy
    // of the lattice atoms near the particle (LP, filled by the crystal's
    // partner search; screened Coulomb with Z2) to the kinetic-energy balance.
    // With `grid`, the density is read along that path (the same path in the
    // table's own axes) rather than at P + s D.
    double LossesNew(double Z1, double M1, Vector P, Vector D, double Ea, double Eb, double L, int Z2,
                     const GridPath* grid = nullptr);

    // Starts fetching what LossesNew reads for the path from P along D of
    // length L (with `grid` as LossesNew takes it), so that other work goes
    // on while it arrives; the next LossesNew of this thread on the same
    // path then uses it.
    void PrefetchPath(Vector P, Vector D, double L, const GridPath* grid = nullptr) const;

    // One-electron radius (bohr) at (x, y, z): the radii of the grid points
    // (Radii) interpolated as Interpolate3D interpolates densities; a point
    // without density takes the smallest radius of its neighbourhood.
    double RadiusAt(double x, double y, double z) const;

    // Recomputes Radii from data (after data was written directly).
    void UpdateRadii();

    double ax = 0, ay = 0, az = 0; // periods (Å)
    int nx = 0, ny = 0, nz = 0;    // points per axis
    std::vector<double> data;      // x outermost, z innermost
    // The one-electron radius of every grid point, kept with data by
    // InitEmptyTable, SetValue and the readers, so the path integral needs no
    // cube root. Single precision (a relative 6e-8, far below what the
    // stopping fit it feeds resolves), in bricks of 2 x 2 x 4 points that
    // fill one cache line, so that the eight corners around a point of a path
    // lie in one to three lines instead of four: Radii[RadiusIndex(i, j, k)].
    std::vector<float, HugePageAllocator<float>> Radii;
    size_t RadiusIndex(int i, int j, int k) const
    {
        return RadiusOffset[0][static_cast<size_t>(i)] + RadiusOffset[1][static_cast<size_t>(j)] +
               RadiusOffset[2][static_cast<size_t>(k)];
    }
    size_t size = 0;               // bytes of data
    size_t sxy = 0, sz = 0;        // strides ny*nz and nz
    DensitySource Source;          // where the values come from

private:
    // The eight grid points around a point of a path (their places in Radii)
    // and the point's place between them.
    struct Corners
    {
        size_t at[8];
        double wx, wy, wz;
        unsigned lines; // bit n: corner n is the first of its cache line
    };
    // Grid coordinates of any sign: whole periods are taken off.
    void Locate(double gx, double gy, double gz, Corners& c) const;
    // The radius at a located point: its corners interpolated.
    double RadiusAtCorners(const Corners& c) const;
    double RadiusAtGrid(double gx, double gy, double gz) const
    {
        Corners c;
        Locate(gx, gy, gz, c);
        return RadiusAtCorners(c);
    }
    // Points of the midpoint rule along a path of length L, in grid units:
    // the first (wrapped into the cell) and the step between two.
    static constexpr int PathPoints = 8;
    void PathOnGrid(Vector P, Vector D, double L, const GridPath* grid, double g[3], double dg[3]) const;
    // The corners of the points of a path (corner m of point n at
    // at[m][n]) and the points' places between them (w[axis][n]).
    struct PathCorners
    {
        size_t at[8][PathPoints];
        double w[3][PathPoints];
    };
    // Locates the points of a path and starts fetching their corners.
    void FetchPath(const double g[3], const double dg[3], PathCorners& corners) const;
    // The radii at the points of a located path.
    void RadiiOnPath(const PathCorners& corners, double (&rs)[PathPoints]) const;
    // The path this thread last fetched ahead (PrefetchPath), in grid units,
    // for its next LossesNew.
    struct FetchedPath
    {
        const EDT* table = nullptr;
        const float* radii = nullptr;
        unsigned layout = 0;
        // The path as given: its start and direction in the table's axes
        // (the grid path's when there is one) and its length.
        double start[3], dir[3], length;
        bool onGrid;
        PathCorners corners;
        bool Holds(const EDT* t, Vector P, Vector D, double L, const GridPath* grid) const
        {
            const Vector& S = grid ? grid->Start : P;
            const Vector& U = grid ? grid->Dir : D;
            return table == t && radii == t->Radii.data() && layout == t->Layout && onGrid == (grid != nullptr) && length == L &&
                   start[0] == S.x && start[1] == S.y && start[2] == S.z && dir[0] == U.x && dir[1] == U.y &&
                   dir[2] == U.z;
        }
    };
    static FetchedPath& Fetched();
    // Sets the periods and counts (data already holds the values) and lays
    // out Radii for them.
    void SetShape(double ax_, double ay_, double az_, int nx_, int ny_, int nz_);
    // Sizes Radii and RadiusOffset for the current counts.
    void LayOutRadii();
    // Where grid index i of each axis puts a point in Radii.
    std::vector<size_t> RadiusOffset[3];
    // Changes whenever Radii is laid out anew (a path fetched before then
    // is located for the old shape).
    unsigned Layout = 0;
    // The same for indices -N ... 2N of an axis of N points (entry i + N),
    // so that the points of a path shorter than a period need no wrapping.
    std::vector<size_t> UnwrappedOffset[3];
    // False when every grid point has a density, so no corner needs the
    // neighbourhood's value.
    bool AnyEmpty = true;

    // What reading a table gave; only Read changes the table.
    enum class Parsed { Read, Damaged, NotWanted };
    // Reads a table's header and values. A binary table must be one that
    // `wanted` takes (any, when it is null), and of this version unless it
    // was made from a text table (`otherVersion` when its file records
    // another); a text table's Source is Text.
    Parsed ParseTable(const std::string& bytes, bool binary, const std::string& path,
                      const DensityWanted* wanted, bool otherVersion = false);
    // Both ReadTable3D: `wanted` is checked only when `check`.
    int Read(const std::string& name, int saveBinary, const DensityWanted& wanted, bool check);
};

// One-electron radius rs (bohr) of an electron density n (electrons/Å^3):
// the radius of the sphere that holds one electron, (3 / (4 pi n))^(1/3).
inline double OneElectronRadius(double n)
{
    return std::cbrt(0.23873241460667102 / n) * 18897259885.789234 * 1e-10;
}

// The path integral is called on the crystal's density table.
using DensityClass = EDT;
