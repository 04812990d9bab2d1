// Scattering tables: the energy and impact-parameter grids, the table file
// formats and the table store TBL that loads, computes, caches and
// interpolates the table of every ordered species pair.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Grid sizes of a scattering table: energies, impact parameters, values per entry.
constexpr int NE = 72;
constexpr int NS = 30;
constexpr int NV = 7;
constexpr int TableValues = NE * NS * NV;                       // 15120
constexpr size_t TableDataBytes = TableValues * sizeof(double); // 120960
constexpr size_t TableHeaderBytes = 200;

// Energies (eV), twelve per decade from 10 eV, used exactly as listed.
extern const double E_GRID[NE];
// Impact parameters (Å).
extern const double S_GRID[NS];

// The largest energy (eV) a table can answer for: at or above it the run ends
// with exit 407. The largest impact parameter (Å) of the tables: the screened
// potential is tabulated to 4.995 Å and the last row already holds a path that
// meets none of it, so at or beyond it a partner is passed without a
// collision, exactly as that row says.
inline double MaxTabulatedEnergy()
{
    return E_GRID[NE - 1];
}
inline double MaxTabulatedImpactParameter()
{
    return S_GRID[NS - 1];
}

// Fails with exit 407 and the table-range message for (E, p) that no look-up
// answers: an energy beyond the grid (or an impact parameter that is no number).
// (The run refuses a beam beyond the energy grid before it starts:
// CheckLaunchEnergies.)
void CheckScatteringRange(double E, double p);

// The version of the scattering tables' computation (the integrator, the
// grids, the screening functions, the text format), recorded in the marker of
// their headers ("KYT-VV3") and in the binary table's checksum header: a table
// of another version, or of none, is said to be ignored and computed again. A
// change to any value a table holds takes a new number here, and
// ScatteringTableSample the checksum that the table-version test then reports.
inline constexpr uint64_t ScatteringTableVersion = 3;
inline constexpr uint64_t ScatteringTableSample = 0x7ce2f3c8fc39f544;

// The 200-byte header of a text table written by this build: the grid line,
// its zero byte, a marker with the version and both masses (a table computed
// for other masses, or of another version, is recomputed) followed by the
// pair's `screening` (ScreeningSource) when it has one, '%' fill and a line
// feed.
std::string ScatteringHeader(double W1, double W2, std::string_view screening = {});
// The version that the marker of `header` (200 bytes) records, 0 for none.
uint64_t ScatteringHeaderVersion(std::string_view header);
// True when `header` (200 bytes) carries this version's marker with masses W1,
// W2 and, when `screening` is not empty, was computed with that screening: the
// same code, and the same screening file unless that file cannot be read now
// (the table is then all that is left of it).
bool HeaderMatches(std::string_view header, double W1, double W2, std::string_view screening = {});

// One ordered pair's table: entry (energy i, impact parameter j) holds NV
// values at T[(i * NS + j) * NV + v].
struct ScatteringTable
{
    std::array<double, TableValues> T{};
    std::string Header; // the 200 header bytes of the file it came from

    // The quantities the interpolation works on, derived from T when the
    // table is loaded: per entry q = ln(p tan(theta/2)) (theta the
    // centre-of-mass deflection, sin(theta/2) the recoil's direction cosine),
    // x1 and x2. q is constant for a bare Coulomb potential and nearly linear
    // in ln E and ln p for screened ones, from head-on to glancing collisions.
    static constexpr int NQ = 3;
    std::array<double, NE * NS * NQ> Q{};
    // Slopes of Q along ln E at every entry, for the piecewise cubics.
    std::array<double, NE * NS * NQ> SlopeE{};
    // 4 m1 m2 / (m1 + m2)^2: the largest energy fraction a collision hands over.
    double Gamma = 1.0;
    void Prepare(double W1, double W2);
};

// File name of the scattering table of a pair: the screening letter, both
// atomic numbers and both masses (amu), so that every isotope pair keeps its
// own table, e.g. "Zel0514_11.0093_28.0855.dat".
std::string ScatteringTableName(int Z1, int Z2, double W1, double W2);

class TBL
{
public:
    static constexpr int MaxSpecies = 10;

    TBL();

    // Loads the tables of every ordered pair of species of Atoms: the binary
    // file when usable, else the text file (then the binary file is written).
    // Pairs with neither stay empty and are computed on first use.
    void ReadTable();

    // Load one table (0-based species positions, `name` the text table's
    // name). Return 1 on success, 0 when the file cannot be opened or is
    // short, damaged or made for other masses (the table counts as missing).
    int LoadBINARY(int i, int j, const std::string& name);
    int LoadASCII(int i, int j, const std::string& name);
    // Writes the loaded table of (i, j) as a binary file; exit 301 on failure.
    void SaveBINARY(int i, int j, const std::string& name);

    // Computes, writes (text) and loads the table of species a, b (1-based).
    void CalculeTable(int a, int b);

    // Computes, writes and loads the table of species a, b (1-based) without
    // progress lines, with a calculator of its own: several pairs may be
    // computed on several threads at once (TablesDir must be set before).
    void CalculeQuiet(int a, int b);

    // Appends to `jobs` the computation of the table of species a, b (1-based)
    // cut into one job per energy row, which may run on several threads at
    // once; the job that finishes the last row writes and loads the table
    // (TablesDir must be set before). The table is the one CalculeQuiet makes.
    void CalculeRows(int a, int b, std::vector<std::function<void()>>& jobs);

    // Computes every missing table of the species pairs of Atoms, up to
    // `threads` at a time. Afterwards no look-up computes a table, so ions
    // may read the store from several threads.
    void CalculeMissing(int threads);

    // The seven interpolated entry values for projectile species a, target
    // species b (1-based), energy E (eV) and impact parameter p (Å); computes
    // the table on first use; exit 407 beyond the energy grid, no collision
    // at or beyond the last impact parameter (MaxTabulatedImpactParameter). The deflection is
    // interpolated through q = ln(p tan(theta/2)) and the abscissas as they
    // are, each by monotone piecewise cubics in ln E and ln p (on the coarse
    // impact-parameter grid, straight lines between the points overstate the
    // energy transfer by tens of per cent); the recoil's cosine sin(theta/2)
    // and energy Gamma E sin^2(theta/2) follow from it, and the projectile
    // keeps E - E2 (the collision is elastic).
    void InterpolateAll_(int a, int b, double E, double p, double& x1, double& x2, double& c, double& E1,
                         double& E2, double& r6, double& r7);

    // The same look-up with the recoil's direction sine cos(theta/2) too,
    // computed alongside its cosine c = sin(theta/2) rather than from it.
    struct Scattering
    {
        double x1, x2, c, s, E1, E2;
        double Fraction; // E2 / E (0 at no energy), from the deflection rather than by dividing
    };
    Scattering Interpolate(int a, int b, double E, double p);
    // A partner at or beyond the tables' last impact parameter: no deflection
    // and no energy handed over.
    static Scattering Passed(double E);

    // The part of a look-up that depends on the energy only, for several
    // look-ups at one energy.
    struct AtEnergy
    {
        double E = 0.0, LnE = 0.0;
        int Index = 0;      // the energy interval (NE - 1: beyond the grid)
        bool Below = false; // below the grid: the straight line through its first point
        double Beyond = 0.0; // ln E - ln E_GRID[0]
        double Y0 = 0.0, D0 = 0.0, Y1 = 0.0, D1 = 0.0; // the cubic's weights
    };
    static AtEnergy Energy(double E);
    Scattering Interpolate(int a, int b, const AtEnergy& point, double p);

    // The loaded table of 0-based positions (i, j), or null.
    const ScatteringTable* Table(int i, int j) const { return Tables[i][j].get(); }

    std::string TablesDir; // the table prefix (TABLES3DDIR) as last read

private:
    std::unique_ptr<ScatteringTable> Tables[MaxSpecies][MaxSpecies];
};
