// The simulator's main object: run parameters, block state and set-up.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "amorf.h"
#include "collisio.h"
#include "crystal.h"
#include "dose.h"
#include "histo.h"
#include "join.h"
#include "random.h"
#include "read.h"
#include "simul.h"
#include "spill.h"
#include "vector.h"

class MainLoop;

// The displacement events of an ion, kept to be applied to the run's damage
// profile in ion order; beyond a buffer of `chunk` events they wait in a
// temporary file. Kind 'P' marks a depth that widened the ion's view of the
// profile. Waiting ions on many threads may keep millions of events, so most
// events take 24 bytes: the weight as a float multiple of the last weight
// kept in full, and no temperature. That holds whenever the float gives the
// weight back exactly and the temperature is the last one kept in full (as
// they are in a run: an ion's weights are its launch weight halved, the
// temperature the target's). Any other event takes a second record holding
// both in full, so every event comes back exactly as it was kept.
class DamageEvents
{
public:
    explicit DamageEvents(size_t chunk) : Store(chunk) {}

    // The temperature of the ion's events; set while the store is empty.
    void SetTemperature(double temperature) { StartTemperature = Temperature = temperature; }

    void Add(double depth, double energy, char kind, double count, double temperature)
    {
        const double ratio = count / Weight;
        const bool fits = std::fabs(ratio) <= std::numeric_limits<float>::max(); // false for a not-a-number
        Packed e{depth, energy, fits ? static_cast<float>(ratio) : 0.0f, kind, false};
        if (fits && Same(static_cast<double>(e.Count) * Weight, count) && Same(temperature, Temperature)) {
            Store.Add(e);
            return;
        }
        e.Full = true;
        Store.Add(e);
        Store.Add(Packed{count, temperature, 0.0f, 0, false});
        Weight = count;
        Temperature = temperature;
    }
    // A depth that widens the profile (kind 'P').
    void AddProbe(double depth) { Store.Add(Packed{depth, 0.0, 0.0f, 'P', false}); }

    // Calls f(depth, energy, kind, count, temperature) for every event, in order.
    template <class F> void ForEach(F&& f) const
    {
        double weight = 1.0, temperature = StartTemperature;
        Packed held{};
        bool second = false;
        Store.ForEach([&](const Packed& e) {
            if (second) {
                second = false;
                weight = e.Depth;
                temperature = e.Energy;
                f(held.Depth, held.Energy, held.Kind, weight, temperature);
            } else if (e.Full) {
                held = e;
                second = true;
            } else {
                f(e.Depth, e.Energy, e.Kind, static_cast<double>(e.Count) * weight, temperature);
            }
        });
    }

    void Clear()
    {
        Store.Clear();
        Weight = 1.0;
        Temperature = StartTemperature;
    }
    bool Empty() const { return Store.Empty(); }
    // Records written out so far (an event in full counts two).
    size_t SpilledRecords() const { return Store.SpilledRecords(); }
    // The bytes written out since the last call.
    uint64_t TakeWritten() { return Store.TakeWritten(); }

private:
    struct Packed
    {
        double Depth, Energy;
        float Count; // weight over the last one in full
        char Kind;
        bool Full; // the next record holds the weight and the temperature, as its Depth and Energy
    };
    static_assert(sizeof(Packed) == 24);
    static bool Same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

    SpillStore<Packed> Store;
    // The last weight and temperature kept in full (the ion's own at first).
    double Weight = 1.0, Temperature = 0.0, StartTemperature = 0.0;
};

// What following one ion left for the run to record, in ion order.
struct IonRecord
{
    // The implant's finished particles, in the order they finished; beyond a
    // small buffer they wait in a temporary file (a trajectory that splits
    // often leaves tens of thousands).
    SpillStore<Projectile> Finished{128};
    // Damage events to apply to the run's profile, in the order they
    // happened; beyond a small buffer they wait in a temporary file.
    DamageEvents Events{3072};
    unsigned long Pepe = 0;
    unsigned long Rotations = 0;
    long double Partners = 0.0L; // summed partners per collision
    int FollowedSpecies = 0;
    std::exception_ptr Failure;
};

// The random streams of one ion, derived from the run's seeds, the block and
// the ion's number: the two seeds of the uniform generator (inside their
// ranges) and the seed of the thermal-sign generator.
struct IonSeeds
{
    int Seed1 = 0, Seed2 = 0;
    uint32_t Sign = 1;
};
IonSeeds DeriveIonSeeds(int seed1, int seed2, int block, unsigned ion);

// Stops with 407 when an atom of a block's beam would enter with an energy the
// scattering tables do not reach: a molecule's ENERGY is shared among its
// atoms by their masses (Atoms), as at launch. The run calls it before any
// table is made, so such a run stops at once rather than at its first
// collision. With an energy spread (energySpread 1 uniform, 2 Gaussian; its
// width energySigma in eV, or energyPercentage of ENERGY when that is not 0)
// the beam reaches up to ENERGY plus half the width (uniform) or plus
// SpreadReach widths (Gaussian).
void CheckLaunchEnergies(const List<SimulationDefinition>& blocks, int energySpread = 0,
                         double energySigma = 0.0, double energyPercentage = 0.0);
// Gaussian widths above ENERGY that a spread beam must leave within the tables
// (a draw beyond 5 widths comes once in about 3.5 million; such a draw, like
// one at or below ThresholdEnergy, is drawn again).
constexpr double SpreadReach = 5.0;
// The draws a Gaussian launch may take before the run stops with 400. The
// reader leaves at least MinGaussianShare of the spread above ThresholdEnergy,
// and the tables lie beyond SpreadReach widths, so a launch of a set-up the
// reader took comes this far with a chance below e^-1000.
constexpr unsigned long MaxLaunchDraws = 10000000;

// The state of following ions on one thread: the particle lists, the
// collision state, the crystal the particle is in, its own random streams.
// The run's own state (a MainLoop) follows ions on the calling thread; the
// ion pool gives each further thread one of its own.
class IonState
{
public:
    IonState() = default;
    IonState(const IonState&) = delete;
    IonState& operator=(const IonState&) = delete;
    ~IonState();

    // One implant with its cascade, numbered `ion` in the block: every ion
    // starts from the first layer, an unturned crystal and streams of its own,
    // so no ion depends on the ones before it (throws 405 when no layer holds
    // a depth).
    void Follow(const MainLoop& run, unsigned ion);

    // A state of its own for another thread: copies of the crystals' working
    // lattices, the thermal table and the collision constants of `run`
    // (after its InitSimulation); collisions read run's table store.
    void CopyFrom(MainLoop& run);

    // Follows ion `ion` against View (the damage profile as the run had it
    // at some moment before the ion's turn to be recorded) and keeps what it
    // left in `record`, which starts empty; failures are kept there too.
    // `direct`: the ion's turn has come; its damage events go straight into
    // the run's profile (record.Events stays empty) and View is not used.
    void FollowRecorded(const MainLoop& run, unsigned ion, IonRecord& record, bool direct = false);

    // The ion's view of the damage profile while it is followed by FollowRecorded.
    clase_Amorfizacion View;
    // The splitting rules of each species as the ion finds them.
    SplitRules Splits[HistSpecies];

    Solver SOLVER;
    Target TARGET;
    Crystal CurrentCrystal;
    LayerDefinition CurrentLayer;
    List<Projectile> Moving;   // particles still moving; the first is followed
    List<Projectile> Finished; // particles of the implant whose history ended
    Projectile Work;
    Random Generator{1802, 9373};
    double LastB2 = 1e10;      // Å^2, last squared impact parameter of the search
    int LastPartners = 0;
    bool RotatedForStep = false;
    unsigned long Rotations = 0;
    int FollowedSpecies = 1;   // species of the particle followed last

    // The crystal of every layer (the run's own are shared with its layer set).
    std::vector<Crystal> Crystals;

protected:
    void RandomOrientation(bool newLastAtom);
    void EnterLayer(int index);
    void ChangeLayer(const Vector& D);
    int ProbeDepthBin(double depth);

    ThermClass* Vibrations = &Thermal;
    clase_Amorfizacion* DamageModel = &Amorfizacion;
    DamageEvents* Events = nullptr; // null: events go straight to the run's profile
    // Where FollowRecorded moves finished particles while the ion runs.
    SpillStore<Projectile>* FinishedStore = nullptr;
    void MoveFinished();
    // Recoils that an ions-only run never follows, past the first, leave the
    // moving list once it holds TrimMovingAt particles.
    void DropUnfollowedRecoils();
    static constexpr int MovingKept = 64;
    int TrimMovingAt = MovingKept;
    // Probe depths past both of these widen the run's profile when the ion
    // is recorded: the upper end of View when the ion started, and the
    // deepest probe of the ion so far.
    double ProbeStart = 0.0, ProbeDeepest = 0.0;
    bool OwnsLattices = false;
    std::unique_ptr<ThermClass> OwnThermal;
};

class MainLoop : public RunParameters, public IonState
{
public:
    MainLoop() = default;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Every run parameter to its default.
    void Default();

    // Reads the parameter file named by argv[1] and does the set-up that
    // follows: default species, checks, FLAT, thermal amplitudes, dose steps,
    // the output directory and its "Parameters.out". Fills Atoms, Bulk and
    // SIMULACIONES only when all of it succeeded. Throws SimError: 300 without
    // a file argument or when the file cannot be read, 301 when the output
    // directory or the echo cannot be written, and the reader's codes.
    void SetParameters(int argc, char** argv);

    // The re-display mode: the stored final profiles of every block, one
    // block after the other, through gnuplot with a PostScript copy; waits
    // for enter on standard input after each block. Simulates nothing.
    void ShowFinalState(int n);
    // Joins the final profiles of each group of dose steps into one profile
    // for each species. Throws SimError 406 when the last block is a dose step
    // with another one due.
    void JoinDoseSplitting();

    // Copies of the current simulation block.
    double ENERGY = 200.0;
    double Tha = 0.0;
    double Phi = 0.0;
    double Divergence = 0.0;
    int Miller = 0;
    Vector DIR{1.0, 0.0, 0.0};
    int NumberOfImplants = 10;
    double Dose = 1e13;
    double Temperature = 300.0;
    int RareEvent = 0;
    double DoseDistribution[MaxDoseSteps] = {};
    int DoseSplitting = 0;
    int ImplantedAtom = 1;
    int NumberOfProjectiles = 0;
    double WEffective = 0.0;

    Random Generator{1802, 9373};

    // Run stages. Init: models, gnuplot windows, seeding, implant frame,
    // scattering tables (when `solver`), layers and the collision state;
    // throws 502/503 for an unknown stopping/ionization model.
    void Init(int argc, char** argv, int solver, int pipes);
    // Per-block set-up; `number` counts from 1.
    void InitSimulation(const SimulationDefinition& block, int number);
    // One implant with its cascade (throws 405 when no layer holds a depth).
    int DoIt();
    // Records the implant's finished particles; returns the next implant's number.
    unsigned DoItRareEvent();
    // The same for the finished particles of a followed ion's record.
    unsigned DoItRareEvent(const IonRecord& record);
    // End-of-block statistics and result files.
    void Done(int number);
    // The simulation of every block after SetParameters, then the dose-step join.
    void Run(int argc, char** argv);

    LayerClass Layers;

    unsigned Implant = 1;
    unsigned Launches = 0; // implants launched by DoIt in the block
    unsigned long BlockCollisions = 0;
    long double SummedDistance = 0.0L; // Å, path of the recorded ions
    unsigned long BlockParticles = 0;
    // For each species, the summed weight of the block's recorded ions and of those
    // among them stopped at MaxDepth (counted at the depth where they passed it).
    double RecordedWeight[HistSpecies] = {};
    double PastMaxDepth[HistSpecies] = {};
    // For each species, the block's recorded ions and those among them left
    // by a step limit (too many collisions or flights) before they stopped.
    unsigned long RecordedIons[HistSpecies] = {};
    unsigned long LeftIons[HistSpecies] = {};
    double LeftWeight[HistSpecies] = {};
    double CrossSection = 0.0;         // cm^2
    double CascadeTime = 0.0;          // s
    unsigned MaxFlights = 50;
    DoseCounter Doses;
    // "DDBC_1D.dat" kept open while a block runs (else opened for each line).
    AppendedFile* DDBCFile = nullptr;
    int BlockNumber = 0;

    // Threads that follow ions: TRACKSIM_THREADS when set (1 ... 1024),
    // else the machine's cores. Throws 600 for any other value.
    static int ThreadCount();

    // The ceiling in bytes of the temporary data that ions waiting for their
    // turn put out of their buffers (to files, or in memory where no file
    // can be written): TRACKSIM_SPILL_LIMIT megabytes (10^6 bytes, 1 ...
    // 10^9) when set, else DefaultSpillCeiling. Both variables are numbers
    // as the parameter file writes them ("1e9", blanks around ignored).
    // Throws 600 for any other value.
    static uint64_t SpillCeiling();
    // About what a workstation's temporary folder spares.
    static constexpr uint64_t DefaultSpillCeiling = 1000000000;

    // Loads or computes, on up to `threads` threads, every table the block's
    // moving species can ask for, so that nothing is loaded while ions run.
    void PrepareTables(int threads);

    // Whether the damage constants let defects survive, so that each ion
    // changes the target for the next: such ions run one after the other.
    bool IonsCoupled() const;

    // Records a followed ion in ion order: its damage events on the run's
    // profile and its counters; rethrows its failure. Its finished particles
    // follow with DoItRareEvent(record).
    void Merge(IonRecord& record);

private:
    void RunBlock(int threads, uint64_t spillCeiling);
    template <class EachFinished> unsigned RecordImplant(unsigned long count, EachFinished eachFinished);
};

// What the join, the re-display and the dose count need of each block; a
// block without a projectile list implants its implanted-atom species.
std::vector<BlockOutline> BlockOutlines(const List<SimulationDefinition>& blocks);

// "D" followed by the parameter file's name without its folders, extension
// included: runs/x.in gives Dx.in.
std::string OutputDirectoryName(std::string_view parameterFile);

// The results of the previous run are never lost to a run that fails. A run
// moves the output folder's previous contents aside (as the folder's name +
// ".previous") and writes into a fresh folder, so a front-end that collects
// results while the run goes on sees only this run's files. When the run
// ends well its predecessor's results are removed (KeepNewResults); when it
// fails, its partial output is removed and the previous results are put back
// (RestorePreviousResults); a failed run that found no folder removes the one
// it made, so nothing it wrote reads as a result. A run that is killed leaves both; the next run,
// or re-display, puts the whole previous results back before it reads its
// parameters (PutBackPreviousResults), so even one that fails there leaves
// them in place.
std::string PreviousResultsName(const std::string& directory);
void PutBackPreviousResults(const std::string& directory);
void PutPreviousResultsAside(const std::string& directory);
void KeepNewResults();
void RestorePreviousResults();

// The output directory of the run.
extern std::string DIRECTORY;
// The current block's projectile species, zero-ended.
extern int PROJS[MaxSpecies];
// The current block's RS0 value per layer.
extern double RS0_LAYERS[MaxRS0Layers];
// Per layer of Bulk, the atomic number of the one element it holds, 0 for
// several (set with the layers).
extern std::vector<int> LAYER_ELEMENTS;
// Returns the driver's globals (these, Atoms, Bulk, SIMULACIONES,
// SpecificPotential and the thermal amplitudes) to their start state.
void ResetDriverGlobals();
