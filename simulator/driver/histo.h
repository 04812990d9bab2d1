// Depth statistics of the implanted species with rare-event splitting
// (`Hist`, one for each species in `HstPROJ`) and their 3-D concentration maps
// (`Histo3D`, one for each species in `HstPROJ3D`).
#pragma once

#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "atom.h"
#include "list.h"
#include "resultfile.h"
#include "spill.h"
#include "vector.h"

// Splitting levels: at most 20 (6 orders of magnitude give 19).
constexpr int MaxSplitLevels = 20;
// Depth bins of the 1-D statistics (the arrays keep one spare entry).
constexpr int HistBins = 100;
// Entries of the per-species tables, indexed by species number 1 … 10 (0 unused).
constexpr int HistSpecies = 11;
// The depth range (Å) a block's profile starts with, and the one it is written
// over when no record lies below the surface (it has no scale of its own then).
constexpr double NominalDepthRange = 1.0;

// One finished particle of a depth histogram.
struct VirtualIon {
    double Depth = 0.0;         // Å, X of the final position in the implant frame
    double Weight = 0.0;        // statistical weight
    double SplitVariable = 0.0; // Å: path length when REType is non-zero, else the depth
};

// What the splitting rules read of a species' statistics, copied once per
// ion so that ions never read statistics that the run is updating.
struct SplitRules {
    int Levels = 0;
    double LevelDepth[MaxSplitLevels] = {};
    double LargestDepth = 1.0;  // Å
    double SmallestDepth = 0.0; // Å

    bool EnergySplitDue(const Projectile& ion, double depth, double pE, double ionEnergy, double pX) const;
    bool DepthSplitDue(const Projectile& ion, double depth, int reType) const;
};

class Hist {
public:
    Hist();
    ~Hist();
    Hist(const Hist&) = delete;
    Hist& operator=(const Hist&) = delete;

    // Start of a block: levels evenly spaced down to maxDepth, histograms and
    // records emptied.
    void Initialize(int rareEvent, double maxDepth, double dose);
    void Add(double depth, double weight, double splitVariable);
    // Recomputes the statistics from the records. Only records added since the
    // last call are binned unless the deepest depth or splitting variable
    // changed (which happens about log N times in N records), so periodic
    // refreshes stay linear in the number of records. Nothing changes while
    // there are no records.
    void Do();
    // Places level i − 1 one bin short of the splitting-variable quantile
    // 1 − 2^−i of the recorded weight. Nothing changes without recorded weight.
    void Split();

    // The splitting rules for the followed ion, at implant-frame depth `depth`.
    bool EnergySplitDue(const Projectile& ion, double depth, double pE, double ionEnergy, double pX) const;
    bool DepthSplitDue(const Projectile& ion, double depth, int reType) const;
    // The current levels and depth range that the rules above read.
    SplitRules Rules() const;

    // Result files in `directory`; every failure to write ends the run with 301.
    // Appends the levels to "RE_Depths.SS" (SS the species) and plots them in `pipe` when it is not null.
    void SaveDepths(std::string_view directory, int species, int implantsDone, FILE* pipe = nullptr) const;
    // The hidden depth profile ".<name>_NN". Without a record below the
    // surface it is written over NominalDepthRange, every bin empty, and its
    // escaped field is the whole recorded dose as a concentration of one bin.
    void SaveHisto(std::string_view directory, int species, const char* name, int fullDose, int implantsDone,
                   unsigned long implantsOfBlock) const;
    // The profile of the splitting variable ".D_<name>_NN".
    void SaveHistoR(std::string_view directory, int species, const char* name) const;
    void ShowFinalInfo(std::ostream& os, int species) const;
    // Moments of the depth profile and the fitted Gaussian and Pearson IV
    // profiles, "PearsonIV_SS.dat" (SS the species); without a record below
    // the surface, a line that says so in place of the moments.
    void SolvePearsonIV(std::string_view directory, int species) const;

    // As of the last Do: no record lies below the surface (every one left
    // through it or stopped on it), or there is none.
    bool NoneInside() const;
    // The error-stream line that says so for species `species` (chemical
    // symbol `symbol`, `dose` at/cm^2) at the end of block `block`; "" when
    // some record lies inside.
    std::string NoneInsideWarning(int species, const char* symbol, int block, double dose) const;

    int NumberOfRecords() const { return static_cast<int>(Records.Size()); }

    double Dose = 0.0;            // at/cm^2
    double TotalWeight = 0.0;     // every record, out-of-range ones included
    double LargestSplit = 0.0;    // largest splitting variable (Å)
    int Orders = 0;               // the block's RareEvent
    int Levels = 0;               // splitting levels n
    double LevelDepth[MaxSplitLevels] = {};
    double Depth[HistBins + 1] = {};      // summed weight per depth bin
    double SplitHisto[HistBins + 1] = {}; // summed weight per splitting-variable bin
    double Error[HistBins + 1] = {};      // absolute error of each depth bin
    double LargestDepth = 1.0;    // Å
    double SmallestDepth = 0.0;   // Å
    double OutWeight = 0.0;       // weight of records above the surface

private:
    int DepthBin(double depth) const;
    int SplitBin(double value) const;
    // Concentration per unit weight of a depth bin of a profile `range` Å
    // deep (at/cm^3); 0 without weight or depth.
    double ConcentrationFactor(double range) const;

    // Every record of the block, most of them in a temporary file, so that
    // a long run with splitting keeps its memory.
    SpillStore<VirtualIon> Records{4096};
    // Running extremes over the records, kept by Add.
    double RunLargest = 0.0, RunSmallest = 1e10, RunLargestSplit = 0.0;
    // Records that Do has binned so far.
    size_t Binned = 0;
    double BinnedLargest = 0.0, BinnedLargestSplit = 0.0;
    double Counts[HistBins + 1] = {}; // records per depth bin
};

// Statistics for each species number (entry 0 unused).
extern Hist HstPROJ[HistSpecies];

// Halves the ion's weight and advances its depth or energy split counter; the
// returned copy (same weight and counters) is the second trajectory.
Projectile SplitTrajectory(Projectile& ion, bool depthSplit);

// A molecule is launched as its atoms: the zero-ended projectile list (at most
// 10 entries) names a species once for each of its atoms. A species' profile
// holds all of its atoms, so it integrates to the dose times that count.
// AtomsPerLaunch is the count; FirstEntry tells whether entry i is the first
// that names its species (the one that stands for the species' results).
int AtomsPerLaunch(const int* projs, int species);
bool FirstEntry(const int* projs, int i);

// Records a finished particle whose status is BACK SCATTERED, IMPLANTED ION,
// OUTSIDE ION or ION NOT FOLLOWED in HstPROJ and HstPROJ3D of its species,
// at its final position in the implant frame. Returns whether it was recorded.
bool RecordFinishedIon(const Projectile& p, int reType);

// Running mean over a block's implants of the cross-section estimate (cm^2):
// the implant's Kinchin-Pease count over the target atoms per cm^2 its
// particles crossed (5e22 at/cm^3 × summed path). `implant` counts from 1.
// An implant whose particles did not move leaves the estimate unchanged.
double UpdateCrossSection(double estimate, double eventCount, double summedPath, unsigned implant);

// Result files that are only ever appended to start afresh with each run:
// "DDBC_1D.dat" is emptied and "RE_Depths.SS" files of an earlier run removed.
void StartAppendOnlyFiles(std::string_view directory);
// Appends the implant's damage accumulator to "DDBC_1D.dat", in `directory`
// or in an open `file`.
void AppendDDBC(std::string_view directory, double accumulator);
void AppendDDBC(AppendedFile& file, double accumulator);
// "DDBC_1D.dat" in `directory`, opened for appending.
std::unique_ptr<AppendedFile> OpenDDBC(std::string_view directory);

// ------------------------------------------------------------------ 3-D

// Cells per axis of a 3-D map.
constexpr int Grid3D = 50;
constexpr int Grid3DCells = Grid3D * Grid3D * Grid3D;
// Size of "Ion.NN.histo3D.bin": three int32 counts, six doubles, the cells.
constexpr long Histo3DFileSize = 3 * 4 + 6 * 8 + Grid3DCells * 8L;
// Cell size (Å) of an axis along which every record has the same coordinate.
constexpr double MinCellSize3D = 0.1;

// One finished ion of a 3-D map.
struct IonVirtual {
    Vector Position;     // Å, implant frame (X along the beam)
    double Weight = 0.0;
    double Path = 0.0;   // Å travelled
};

class Histo3D {
public:
    Histo3D();
    ~Histo3D();
    Histo3D(const Histo3D&) = delete;
    Histo3D& operator=(const Histo3D&) = delete;

    void Add(Vector position, double weight, double path);
    // Builds the 50 × 50 × 50 concentration map (at/cm^3) of the records for
    // `dose` (at/cm^2) over the launch window `area` (Å^2) and writes
    // "Ion.NN.histo3D.bin", and with `ascii` also "Ion.NN.histo3D.dat".
    // Without records nothing is written.
    void Solve3D(std::string_view directory, int species, double dose, double area, int ascii);
    // Writes the list of recorded positions "Ion.NN.coordinates.dat".
    void Show(std::string_view directory, int species, double dose);

    // The block's records, most of them in a temporary file (see Hist).
    SpillStore<IonVirtual> Records{4096};
    int NumberOfRecords() const { return static_cast<int>(Records.Size()); }
    // Cell (i, j, k) is element i × 2500 + j × 50 + k: summed weights during a
    // solve, concentrations afterwards; empty before the first solve (otherwise each
    // species' map would be zero-filled at program start).
    std::vector<double> Cells;
    // Ranges of the last solve (Å).
    double XMax = 0.0, YMin = 0.0, YMax = 0.0, ZMin = 0.0, ZMax = 0.0;
};

extern Histo3D HstPROJ3D[HistSpecies];

// Empties the records and statistics of every species (their start state).
void ResetHistograms();
