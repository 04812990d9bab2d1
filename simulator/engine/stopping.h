// Electronic stopping: the ionization and stopping models, the choice of
// model, the background one-electron radius of the current layer, and the
// stopping-power table store STP.
//
// Units: velocity in atomic units (1 = 2187690 m/s), one-electron radius rs in
// bohr, stopping power in eV/Å.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ssf.h"

using StoppingFunction = double (*)(double v, double Z1, double rs);
using IonizationFunction = double (*)(double y);

struct StoppingModel
{
    char key[10];
    char text[82];
    StoppingFunction function;
};

struct IonizationModel
{
    char key[10];
    char text[82];
    IonizationFunction function;
};

constexpr int ModelCount = 4;

// Ionization fraction q of an ion at reduced relative velocity y (limited below by 0).
// With ZBL_I the stopping models use Ziegler, Biersack and Littmark's whole
// heavy-ion effective charge; with the others, Brandt and Kitagawa's.
double ZBL_I(double y);
double BK_I(double y);
double CGJ_I(double y);
double MP_I(double y);

// Stopping power (eV/Å) of an ion of atomic number Z1 at velocity v in an
// electron gas of one-electron radius rs.
double NoStopping(double v, double Z1, double rs);
double ZBLStopping(double v, double Z1, double rs);
// As ZBLStopping, but the effective charge follows the layer's background radius rs0.
double OurStopping(double v, double Z1, double rs);

// The model tables: "None", "ZBL", "Our", "?" and "ZBL", "BK", "CGJ", "MP".
extern const StoppingModel ESA[ModelCount];
extern const IonizationModel IS[ModelCount];

// Indices of the chosen models in ESA and IS (defaults 2 "Our" and 1 "BK").
extern int Frenado;
extern int Ionizacion;
// Background one-electron radius (bohr) of the layer the particle is in (default 1.8).
// Each thread that follows particles keeps its own.
extern thread_local constinit double rs0;
// Index of the layer the particle is in, from 0 (per thread, like rs0).
extern thread_local constinit int LayerNumber;
// Atomic number of the element the particle's layer is made of, 0 when the
// layer holds several elements (per thread, like rs0).
extern thread_local constinit int LayerElement;

// The exponent p with which, under the heavy-ion charge of Ziegler, Biersack
// and Littmark, the stopping of an ion slower than their charge fit's lowest
// velocity falls as (E / E_min)^p: 0.375 in carbon, and in silicon or
// germanium for Z1 <= 19; 0.5 otherwise (also in a layer of several elements,
// layerElement 0).
double LowVelocityExponent(double Z1, int layerElement);

// Stopping-power tables per ion atomic number and layer: 300 radii rs_j =
// 0.001 + 0.02 j by 2750 velocities v_i = 0.001 + 0.002 i, filled from the
// chosen model and cached on disk as raw doubles.
class STP
{
public:
    static constexpr int NR = 300;    // radii
    static constexpr int NVel = 2750; // velocities
    static constexpr size_t Values = static_cast<size_t>(NR) * NVel;
    static constexpr double V0 = 0.001, DV = 0.002; // velocity grid (a.u.)
    static constexpr double R0 = 0.001, DR = 0.02;  // radius grid (bohr)

    // Stopping (eV/Å) from the table of trunc(Z1) in layer LayerNumber, loading
    // or computing the table on first use; outside the table the model itself.
    double Stopping(double v, double Z1, double rs)
    {
        // A ready table and a point inside it: read here, without a call.
        if (const std::vector<double>* ready = Table(static_cast<int>(Z1), LayerNumber)) {
            const double gv = (v - V0) * (1.0 / DV);
            const double gr = (rs - R0) * (1.0 / DR);
            if (Inside(gv, gr)) return Read(ready->data(), gv, gr);
        }
        return StoppingSlow(v, Z1, rs);
    }

    // For callers that read many points of one table: the table of
    // trunc(Z1) in layer LayerNumber, loaded or computed on first use as by
    // Stopping, and the grid coordinates of a velocity and a radius.
    const double* TableValues(double Z1)
    {
        if (const std::vector<double>* ready = Table(static_cast<int>(Z1), LayerNumber)) return ready->data();
        return Load(static_cast<int>(Z1), LayerNumber).data();
    }
    static double VelocityOnGrid(double v) { return (v - V0) * (1.0 / DV); }
    static double RadiusOnGrid(double rs) { return (rs - R0) * (1.0 / DR); }
    // True when the table holds the point (grid coordinates).
    static bool Inside(double gv, double gr) { return gv >= 0.0 && gv < NVel - 1 && gr >= 0.0 && gr < NR - 1; }
    // A ready table at grid coordinates inside it (velocity gv, radius gr).
    static double Read(const double* T, double gv, double gr)
    {
        const int n = static_cast<int>(gv), m = static_cast<int>(gr);
        const double wv = gv - n, wr = gr - m;
        // Velocity by velocity in memory: radius m at velocity n, then at n + 1.
        const double* at = T + static_cast<size_t>(n) * NR + m;
        const double lower = at[0] + wv * (at[NR] - at[0]);
        const double upper = at[1] + wv * (at[NR + 1] - at[1]);
        return lower + wr * (upper - lower);
    }
    // As Read, and slope receives the stopping's change per velocity grid
    // step there (the table is linear in velocity within a cell).
    static double Read(const double* T, double gv, double gr, double& slope)
    {
        const int n = static_cast<int>(gv), m = static_cast<int>(gr);
        const double wv = gv - n, wr = gr - m;
        const double* at = T + static_cast<size_t>(n) * NR + m;
        const double dLower = at[NR] - at[0], dUpper = at[NR + 1] - at[1];
        const double lower = at[0] + wv * dLower;
        const double upper = at[1] + wv * dUpper;
        slope = dLower + wr * (dUpper - dLower);
        return lower + wr * (upper - lower);
    }
    // Frees every table.
    void Clear();

    // The version of the computation that fills the tables, recorded in
    // their files: a table of another version, or of none, is said to be
    // ignored and computed again. A change to any value a table holds (a
    // model, the grid, the order of operations, the file's layout) takes a
    // new number here, and TableSample the checksum that the table-version
    // test then reports, so that no build takes another's values for its own.
    static constexpr uint64_t TableVersion = 1;
    static constexpr uint64_t TableSample = 0xd2244355defd8675;
    // The table's value at velocity i and radius j, from `model` (with the
    // thread's rs0 and layer element).
    static double GridValue(StoppingFunction model, int Z1, int i, int j);

    // The table of (trunc(Z1), layer), or null. In memory it is stored
    // velocity by velocity: the value at velocity i and radius j is at
    // i * NR + j (the file holds it radius by radius).
    const std::vector<double>* Table(int Z1, int layer) const
    {
        if (layer < 0 || layer >= MaxLayers || Z1 < 0 || Z1 >= PairTableSize) return nullptr;
        return (*Ready)[static_cast<size_t>(layer)][static_cast<size_t>(Z1)].load(std::memory_order_acquire);
    }

    // Loads or computes the table of (Z1, layer) now, for the layer's
    // background radius `layerRs0` and element `layerElement` (0 for several),
    // so that ions on several threads find it ready. Safe to call from
    // several threads at once.
    void Prepare(int Z1, int layer, double layerRs0, int layerElement);

    // The table's file name for an ion, with the current models, rs0 and
    // layer element.
    static std::string FileName(int Z1);

    // Layers whose tables are kept; deeper layers use the model directly.
    static constexpr int MaxLayers = 256;

    // Threads that compute a missing table.
    int Threads = 1;

private:
    const std::vector<double>& Load(int Z1, int layer);
    // Stopping when the table is not loaded yet or the point lies outside it.
    double StoppingSlow(double v, double Z1, double rs);
    // True when a table read from a file (radius by radius) holds the
    // current models' values at a few points, exactly: one made at another
    // RS0 (the name keeps two decimals) is not.
    static bool MatchesModel(const std::vector<double>& T, int Z1);

    // Loading and computing hold Lock; the look-up of a ready table takes none.
    std::mutex Lock;
    std::map<std::pair<int, int>, std::unique_ptr<std::vector<double>>> Owned; // (layer, Z)
    std::unique_ptr<std::array<std::array<std::atomic<const std::vector<double>*>, PairTableSize>, MaxLayers>>
        Ready = std::make_unique<std::array<std::array<std::atomic<const std::vector<double>*>, PairTableSize>,
                                            MaxLayers>>();
};

extern STP STPO;

// Velocity in atomic units (2187690 m/s) of a particle of mass M (amu) per
// square root of its energy in eV: v = sqrt(2 E / (M u)).
double VelocityPerRootEnergy(double M);

// Returns the models, rs0, LayerNumber, LayerElement and the stopping tables to their start state.
void ResetStopping();
