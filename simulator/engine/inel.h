// Local electronic loss of a binary collision: the impact-distance dependent
// loss function of an atom pair (tabulated per pair of atomic numbers) and
// its integral along the two atoms' paths through the collision.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ssf.h"
#include "vector.h"

class InelT
{
public:
    static constexpr int Points = 1000;
    static constexpr double R0 = 0.001, DR = 0.015; // distance grid (Å): r_k = R0 + DR k

    // Loss function of the pair (Za, Zb) at distance r (Å), from the pair's
    // table (loaded or computed on first use); outside the table computed directly.
    double FFF(double r, double Za, double Zb);

    // The value of a pair's table at distance r; false beyond the table's last
    // point (where the loss function is computed by Formula).
    static bool Lookup(const std::array<double, Points>& table, double r, double& value);

    // The loss function computed from the screening of (Zmax, Zmin) at distance r.
    double Formula(double r, int Zmax, int Zmin);

    // The table of a pair (larger atomic number first), or null.
    const std::array<double, Points>* Table(int Zmax, int Zmin) const
    {
        return Ready[Zmax][Zmin].load(std::memory_order_acquire);
    }

    // Loads or computes the table of the pair now (before ions run on several threads).
    void Prepare(int Za, int Zb);

    // Frees every table.
    void Clear();

    // The version of the computation that fills the tables, recorded in
    // their files: a table of another version, or of none, is said to be
    // ignored and computed again. A change to any value a table holds takes
    // a new number here, and TableSample the checksum that the table-version
    // test then reports.
    static constexpr uint64_t TableVersion = 1;
    static constexpr uint64_t TableSample = 0x21334bf8045ebd45;

    // The pair's table, loaded or computed on first use (under Lock).
    const std::array<double, Points>& Load(int Zmax, int Zmin);

    SSF Screen;     // ZBL screening of the pair it was last filled for
    double a = 0.0; // that pair's screening length (Å)

private:
    void UseScreening(int Zmax, int Zmin);

    int ScreenZmax = 0, ScreenZmin = 0; // the pair Screen holds
    // Loading, computing and the direct formula (which refills Screen) hold
    // Lock; the look-up of a loaded table takes none.
    std::recursive_mutex Lock;
    std::unique_ptr<std::array<double, Points>> Tables[PairTableSize][PairTableSize];
    std::atomic<const std::array<double, Points>*> Ready[PairTableSize][PairTableSize] = {};
};

extern InelT IT;

// The ion's side of the local loss of one collision, the same for each of its
// partners: the twelve points of its path (six on the approach along D1 from P
// over the length L, six on the separation along D3 beyond) and their weights.
struct InelIonPath
{
    static constexpr int Steps = 6;

    // An ion of mass M1 (amu) whose energy goes from Ea to Eb over the approach.
    InelIonPath(double M1, Vector P, Vector D1, double Ea, double Eb, double L, Vector D3);

    bool Moves = false; // false for a path of no length: no loss
    double Ds = 0.0;    // the length between two points (Å)
    Vector Start;      // the first point
    Vector Approach;   // from one point of the approach to the next
    Vector Separation; // from one point of the separation to the next
    double Weights[2 * Steps] = {}; // per unit of the loss function
};

// Local electronic loss (eV) of one collision of an ion of atomic number Z1
// on `ion`'s path with a partner of atomic number Z2 moving from T0 to T1
// (direction D2).
double InelLosses(const InelIonPath& ion, double Z1, double Z2, Vector T0, Vector T1, Vector D2);

// Local electronic loss (eV) of one collision of an ion (Z1, mass M1 in amu)
// moving from P along D1 over the length L with energy going from Ea to Eb,
// with a partner of atomic number Z2 moving from T0 to T1 (direction D2); D3
// is the ion's direction after the collision.
double InelLosses(double Z1, double M1, Vector P, Vector D1, double Ea, double Eb, double L, double Z2,
                  Vector T0, Vector T1, Vector D2, Vector D3);
