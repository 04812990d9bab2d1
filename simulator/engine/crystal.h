// Crystal lattices of the target layers: the block of cells built from a
// layer's basis, one neighbour list per basis site, the cell fold, and the
// search for the collision partners of a moving particle.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "atom.h"
#include "edt1d.h"
#include "layer.h"
#include "list.h"
#include "random.h"
#include "thermal.h"
#include "vector.h"

class EDT;

// Lattice atoms nearer than this to the moving particle (Å) enter LP.
constexpr double RI = 3.0;

// Tolerance of the lattice construction (Å): matrix elements and coordinates
// below it are exact zeros, so right angles give exactly orthogonal cells.
constexpr double LatticeEpsilon = 1.0862e-05;

// Lattice parameter that a layer given as (0, 0, 0) gets (silicon, Å).
constexpr double DefaultLatticeConstant = 5.431;

// Species numbers that can name and build a density table: 1 ... 10, the
// simulator's species capacity.
constexpr int DensitySpecies = 10;

// Points of a crystal's 3-D density table along each cell edge.
constexpr int DensityGridPoints = 112;

// The InteractionRadius (Å) whose density tables keep the layer's own name.
constexpr double DefaultInteractionRadius = 2.7155;

// Radial electron densities of the isolated atoms ("N%02i.den" after the
// atomic number), by species number (entry 0 unused); read while layers are
// built and kept for the run.
extern EDT1D Dens1D[DensitySpecies + 1];
// Empties every radial table (their start state).
void ResetDens1D();

// Absolute positions of the lattice atoms near the moving particle, filled by
// every partner search and read by the non-local electronic loss. The storage
// is kept from one search to the next, so a search allocates nothing once the
// list has reached the size of a neighbourhood.
class NearAtomList
{
public:
    // Empties the list and keeps its storage.
    void DeleteAll() { Count = 0; }
    int Add(const Vector& v)
    {
        if (Count < Items.size())
            Items[Count] = v;
        else
            Items.push_back(v);
        return static_cast<int>(++Count);
    }
    int NumberOfElements() const { return static_cast<int>(Count); }
    void Reserve(int n) { Items.reserve(static_cast<size_t>(n)); }
    // Room for n more positions after the listed ones, to be written through
    // the pointer; Truncate then keeps the first `count` (at most the listed
    // ones and the n).
    Vector* Extend(int n)
    {
        if (Items.size() < Count + static_cast<size_t>(n)) Grow(Count + static_cast<size_t>(n));
        return Items.data() + Count;
    }
    void Truncate(int count) { Count = static_cast<size_t>(count); }

    const Vector& operator[](int i) const { return Items[static_cast<size_t>(i)]; }
    std::vector<Vector>::const_iterator begin() const { return Items.begin(); }
    std::vector<Vector>::const_iterator end() const { return Items.begin() + static_cast<std::ptrdiff_t>(Count); }

private:
    // Out of line: the search's common path stays short.
    __attribute__((noinline, cold)) void Grow(size_t size) { Items.resize(size); }

    std::vector<Vector> Items; // the first Count are listed; the rest is room
    size_t Count = 0;
};

// Each thread that follows particles keeps its own.
extern thread_local NearAtomList LP;
// Empties LP and releases its storage (its start state).
void ResetLP();

// The Euclidean distance from the atom's position to the point: the sort and
// nearest-search key of the lattice lists.
double ByDistance(Atom& atom, Vector& point);

// Four floats that arithmetic and comparisons treat element by element (a
// comparison gives a QuadMask, each element all ones or zero).
using Quad = float __attribute__((vector_size(16)));
using QuadMask = int __attribute__((vector_size(16)));

// The sites of a neighbour list, packed for the partner search: the
// coordinates in single precision four sites to a Quad, the atoms by address
// (the list's nodes), and the species that the sites may hold.
struct PackedSites
{
    explicit PackedSites(const List<Atom>& atoms);

    int Count = 0;
    // Sites 4j ... 4j + 3 in the elements of quad j; NaN past the last site,
    // up to a whole block of 16 sites.
    std::vector<Quad> X, Y, Z;
    int Blocks = 0;
    double Extent = 0.0;       // the largest distance of a site from the origin (Å)
    std::vector<const Atom*> Sites;
    std::vector<Vector> Positions; // the sites in double precision
    std::vector<double> Norm2;     // their squared distances from the origin
    std::vector<uint8_t> Species1, Species2;
    std::vector<double> Ratio;
    uint64_t Species = 0;    // bit s (s & 63): a site holds species s
    unsigned AnySpecies = 0; // every species number ORed
    bool Mixed = false;      // some site holds either of two species
};

// The lattice of one layer.
//
// A Crystal is a value whose lists are shallow headers: a copy shares its
// lattice atoms and neighbour lists with the original, and destroying one
// frees nothing (FreeLists releases the nodes, once, from the owner).
class Crystal
{
public:
    Crystal(double cellRange = 1.5, double interactionRadius = 2.7155,
            Vector latticeParameter = Vector(DefaultLatticeConstant, DefaultLatticeConstant,
                                             DefaultLatticeConstant),
            double ghiLimit = 0.0, double simultaneousDistance = 0.0, double unused = 0.0);

    // Adds to Lattice the atoms of one basis site (fractional position, centring
    // type 1 ... 6) over the whole block of cells. Returns the number of atoms in
    // Lattice. A 31st site throws exit 401.
    int MakeIt1(Vector position, CenteredType type, int species1, int species2, double ratio);

    // Turns the fractional block into Cartesian coordinates with the cell's
    // lattice matrix and computes the cell volume, mean atomic radius and
    // density. Returns the number of atoms. Lengths must be > 0 (Å), angles
    // (degrees) must make a cell of positive volume; otherwise throws.
    int MakeIt2(double a, double b, double c, double alpha, double beta, double gamma);

    // Builds the neighbour list of the next basis site (fractional position):
    // the block's atoms within the cut-off of the site, relative to it, sorted
    // by distance. A 31st site throws exit 401.
    void MakeNeighbors(Vector position);

    // Resets the numeric fields as the constructor does and makes Lattice a
    // copy of Neighbours[0]. Returns 1.
    int Update(double cellRange, double interactionRadius, Vector latticeParameter, double ghiLimit,
               double simultaneousDistance, double unused);

    // Lattice becomes Neighbours[0] turned by m (p -> m p, row by row); the
    // cell turns with it, so Fold and ToCell follow the turned lattice.
    void Rotate(double m[3][3]);
    // Lattice gets back the positions of Neighbours[0] (and the cell its axes).
    // Until the next Update or Rotate, SearchTargets reads the atoms from
    // Neighbours[0] (turned after a Turn), which Lattice then equals: Lattice
    // is not to be edited in between.
    void UnRotate();
    // The same turn as Rotate for Fold, ToCell, SearchTargets and NearestAtom,
    // without turning the atoms of Lattice, which keep their positions until
    // the next Rotate or UnRotate: the turn of a whole lattice at every
    // amorphous step is saved, and only the atoms a search looks at are turned.
    void Turn(double m[3][3]);
    // A position of Neighbours[0] turned by the current rotation, as Rotate turns it.
    Vector Turned(const Vector& p) const
    {
        const double(&m)[3][3] = Rotation;
        return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
                m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z};
    }
    // The atom of the working lattice (turned as by Rotate or Turn) nearest to
    // `point`, the first of equals, with its turned position.
    Atom NearestAtom(const Vector& point) const;

    // The position moved by whole lattice vectors into the cell centred on the
    // lattice origin (basis site 1): p - M round(M^-1 p), with M the lattice
    // matrix whose columns are the cell vectors, turned by the rotation of the
    // working lattice. Every fractional coordinate of the result lies in
    // [-1/2, 1/2].
    Vector Fold(const Vector& p) const;

    // A position or direction of the working (possibly turned) lattice in the
    // crystal's own axes, those of Neighbours[0] and of the density table.
    Vector ToCell(const Vector& v) const;
    bool IsRotated() const { return Rotated; }

    // Collision partners of `particle` (Position in the crystal frame, Abs,
    // unit Dir, Ghi the path depth of its previous collision) among the lattice
    // atoms, each displaced by its thermal vibration (the same displacement at
    // every search of one particle, chosen by its ThermalKey and the atom's
    // absolute site; a particle without a key draws one from `random`). Partners are appended to
    // `targets`; b2 gets the smallest squared impact parameter; with no partner
    // the particle's Ghi becomes the depth of the nearest miss. Partners whose
    // depth along the surface normal lies outside [xMin, xMax] are skipped.
    // Fills LP. Returns the number of partners kept.
    int SearchTargets(List<Projectile>& targets, Projectile& particle, double& b2, Random& random,
                      double xMin, double xMax, ThermClass& thermal = Thermal);

    // Fills Density3D by superposing the radial densities `tables` (indexed by
    // species number) of the atoms of Lattice, the neighbourhood of basis site
    // 1, on a grid of 112 points along each cell edge over the cell centred on
    // that site, and writes it as EDTDIR (default "./Tables/") + name + ".lit",
    // computing on up to `threads` threads. Throws exit 301 when the table
    // cannot be written.
    void CreateEDT(const std::string& name, EDT1D* tables, int threads = 1);

    // The fingerprint of everything CreateEDT computes the table from: the
    // grid, the cell's periods, and the atoms of Lattice with their positions,
    // atomic numbers and occupancies (which atoms these are follows from the
    // cell, its sites and InteractionRadius). A stored table made from other
    // inputs has other values.
    uint64_t DensityInputs() const;

    // Writes Lattice as an XYZ file: the atom count, an empty line, one line
    // per atom (species symbol and wafer-frame coordinates). Throws exit 301
    // when the file cannot be written.
    void ShowToXMol(const char* file, Vector unused = Vector()) const;

    // Releases the nodes of Lattice and of every neighbour list.
    void FreeLists();

    List<Atom> Lattice; // working neighbourhood (the whole block while building)
    int NX = 0, NY = 0, NZ = 0;
    int LastSite = -1;
    Vector LatticeParameter;
    double CellRange = 1.5;
    double InteractionRadius = 2.7155;
    double GhiLimit = 0.0;
    double SimultaneousDistance = 0.0;
    double InteractionRadius2 = 0.0;
    double CellVolume = 0.0;  // Å^3
    double MeanRadius2 = 0.0; // Å^2
    double Density = 0.0;     // at/cm^3
    Atom LastAtom;
    // Electron-density table, shared by copies like the lists; null when the
    // layers were built without tables.
    std::shared_ptr<EDT> Density3D;
    List<Atom> Neighbours[MaxSites];

    // SearchTargets skips the atoms that cannot matter before displacing
    // them; off, it displaces every atom (the same result, for tests).
    bool Prune = true;

    // Lattice matrix (columns: the cell vectors, Å), upper triangular, set by MakeIt2.
    double Cell[3][3] = {};
    // Its inverse (upper triangular too), set with it: Fold multiplies by it
    // instead of dividing by the cell, one chain of divisions less per fold.
    double InverseCell[3][3] = {};
    // Smallest half-extent of the block that holds every neighbour of every
    // site; set before the first MakeIt1 (0: the extent follows CellRange).
    int MinHalfExtent = 0;

private:
    // The rotation of the working lattice against Neighbours[0] (identity
    // unless Rotate was called).
    double Rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool Rotated = false;
    // Turn was called: Lattice does not hold the turned positions.
    bool TurnPending = false;
    // UnRotate was called since the last Update or Rotate: Lattice holds the
    // positions of Neighbours[0].
    bool ReadNeighbours = false;
    // Neighbours[0] packed for the search (set by Update; shared by copies
    // like the lists).
    std::shared_ptr<const PackedSites> Packed;

    // Radius of the neighbour lists: the farthest point of the folded cell
    // from its centre, plus the interaction radius.
    double NeighbourRadius() const;
    // Fractional -> Cartesian with the lattice matrix, tiny results set to 0.
    Vector ToCartesian(const Vector& f) const;
};

std::ostream& operator<<(std::ostream& os, const Crystal& crystal);

// Writes a plain list of atoms as an XYZ file. Throws exit 301 when it cannot.
void ShowToXMol(List<Atom>& atoms, const char* file);
// Writes particles as an XYZ file through Projectile::PrintXYZ (mode: also
// the start positions of ions and interstitials). Throws exit 301 when it cannot.
void ShowToXMol(List<Projectile>& particles, const char* file, int mode);

// The half-extent of the block of cells that a layer needs so that every
// neighbour list is complete: at least trunc(2 cellRange + 3) / 2, more for
// small or strongly skewed cells. Returns 0 when that block would be too large
// to build (a cell far smaller than the interaction radius). Throws when the
// cell has no positive volume.
int BlockHalfExtent(const LayerDefinition& layer, double cellRange, double interactionRadius);

// The atomic number of the one element a layer's sites hold (a site's second
// species counts when its ratio leaves room for it), or 0 when they hold
// several elements or name no species of Atoms.
int SingleElementOf(const LayerDefinition& layer);

// The crystals of all layers.
class LayerClass
{
public:
    // Builds one crystal per layer (an empty list first gets a diamond layer
    // of species 1). `tables` non-zero reads (or builds) the layers' density
    // tables (EDTCreate builds them from the radial tables even when they
    // exist); `verbose` prints every layer and writes "Layer_%02d.xyz".
    // Bad layers throw before any lattice is built.
    void MakeLayers(List<LayerDefinition>& layers, int tables, int verbose);

    // Releases every crystal's nodes and empties Crystals.
    void FreeCrystals();

    double CellRange = 1.5;
    double InteractionRadius = 2.7155;
    double GhiLimit = 0.0;
    double SimultaneousDistance = 0.0;
    double BackSurface = -1e10;
    double FrontSurface = 1e10;
    int Threads = 1; // threads that build missing density tables
    List<Crystal> Crystals;

private:
    // The density-table name of a layer: its EDTFile without trailing blanks,
    // or "EDT_" and the layer's formula when that is empty.
    static std::string DensityTableName(const LayerDefinition& layer);
    // Reads the layer's 3-D density table, or builds it from the radial tables
    // when it is missing, made for other inputs, or EDTCreate asks for it.
    // Tables computed at an InteractionRadius other than the default are
    // stored under the layer's name followed by "_IR" and the radius.
    void LoadDensityTable(Crystal& crystal, const LayerDefinition& layer, int tables, int threads) const;
};
