// Run stages of the simulator: set-up of the physics, the simulation blocks,
// one implant with its cascade and the end-of-block results.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "amorf.h"
#include "display.h"
#include "error.h"
#include "histo.h"
#include "inel.h"
#include "tablefile.h"
#include "mainloop.h"
#include "stopping.h"
#include "thermal.h"
#include "workers.h"

namespace {

constexpr double Pi = 3.141592654;

void RecordDamage(double depth, double energy, char kind, double count, double temperature)
{
    Amorfizacion.SeqDamageAccumulation(depth, energy, kind, count, temperature);
}

// Index of `name` in a model table whose last row is "?"; -1 when absent.
template <class Row, size_t N>
int FindModel(const Row (&rows)[N], const std::string& name, bool helpRowEnds)
{
    for (size_t i = 0; i < N; ++i) {
        if (name == rows[i].key) return static_cast<int>(i);
        if (helpRowEnds && std::strcmp(rows[i].key, "?") == 0) break;
    }
    return -1;
}

template <class Row, size_t N>
std::string ModelList(const char* head, const Row (&rows)[N])
{
    std::string text = head;
    for (size_t i = N; i-- > 0;) text += std::string("# ") + rows[i].key + "\n#  " + rows[i].text + "\n";
    return text;
}

std::string WithoutLastCharacter(std::string s)
{
    if (!s.empty()) s.pop_back();
    return s;
}

} // namespace

void MainLoop::Init(int argc, char** argv, int solver, int pipes)
{
    const std::string stopping = WithoutLastCharacter(Stopping);
    const int f = FindModel(ESA, stopping, true);
    if (f < 0)
        SimFailRaw(EXIT_STOPPING_MODEL, "# Error: MainLoop::Init, unknown stopping model '" + stopping + "'\n" +
                                            ModelList("# The stopping you can select are:\n", ESA));
    Frenado = f;
    if (Verbose) std::cout << " Using " << ESA[f].key << " for stopping. " << ESA[f].text << "\n";

    const std::string ionization = WithoutLastCharacter(Ionization);
    const int g = FindModel(IS, ionization, false);
    if (g < 0)
        SimFailRaw(EXIT_IONIZATION_MODEL, "# Error: MainLoop::Init, unknown ionization model '" + ionization + "'\n" +
                                              ModelList("# The ionization you can select are:\n", IS));
    Ionizacion = g;
    if (Verbose) std::cout << " Using " << IS[g].key << " as ionization. " << IS[g].text << "\n";

    if (pipes && argc > 1) OpenLiveDisplay(argv[1], ShowHisto1D != 0, REShow != 0, ShowDamage != 0);

    GhiLimit += CollisionEpsilon;
    if (SimultaneousDistance < 0) SimultaneousDistance = 0;
    if (SD2 < 0) SD2 = 0;
    Generator.Init(Seed1, Seed2);
    OR.Orienta(ABC, FLAT, Cut_Tha, Cut_Phi, Verbose);
    if (solver) SOLVER.FirstInit();
    else SOLVER.CacheSpecies();

    Layers.CellRange = 1.5;
    Layers.InteractionRadius = InteractionRadius;
    Layers.GhiLimit = GhiLimit;
    Layers.SimultaneousDistance = SimultaneousDistance;
    Layers.Threads = STPO.Threads = ThreadCount();
    Layers.MakeLayers(Bulk, solver, Verbose);
    Crystals.clear();
    for (auto* node = Layers.Crystals.Begin; node; node = node->Next) Crystals.push_back(node->Data);
    CurrentCrystal = Layers.Crystals.Begin->Data;
    CurrentLayer = Bulk.Begin->Data;
    LayerNumber = 0;
    LAYER_ELEMENTS.clear();
    for (auto* node = Bulk.Begin; node; node = node->Next) LAYER_ELEMENTS.push_back(SingleElementOf(node->Data));
    LayerElement = LAYER_ELEMENTS.front();

    TARGET.Init(CurrentCrystal.LatticeParameter, InteractionRadius, GhiLimit, ThresholdEnergy, SD2, Temperature);
    TARGET.SetCell(&CurrentCrystal);
    TARGET.Damage = &RecordDamage;
    ResetCollisionCounters();
    CrossSection = 0.0;
    LastB2 = 1e10;

    // Files that are only ever appended to start empty with the run.
    StartAppendOnlyFiles(DIRECTORY);
    StartCrossSection();
}

void MainLoop::InitSimulation(const SimulationDefinition& block, int number)
{
    BlockNumber = number;
    std::memcpy(PROJS, block.Projectiles, sizeof PROJS);
    std::memcpy(DoseDistribution, block.DoseDistribution, sizeof DoseDistribution);
    DoseSplitting = block.DoseSplitting;
    ImplantedAtom = block.ImplantedAtom;
    ENERGY = block.ENERGY;
    Miller = block.Miller;
    DIR = block.DIR;
    Tha = block.Tha;
    Phi = block.Phi;
    Divergence = block.Divergence;
    NumberOfImplants = block.NumberOfImplants;
    Dose = block.Dose;
    Temperature = block.Temperature;
    RareEvent = block.RareEvent;
    rs0 = block.RS0[0];
    for (int i = 0; i < MaxRS0Layers; ++i) RS0_LAYERS[i] = block.RS0[i];

    if (Miller == 0) {
        const double t = Tha * Pi / 180.0, p = Phi * Pi / 180.0;
        DIR = OR.AxeX * std::cos(t) + OR.AxeY * (std::sin(t) * std::sin(p)) + OR.AxeZ * (std::sin(t) * std::cos(p));
    }
    Thermal.Generate(Atoms, Therm ? Temperature : -1.0);
    TARGET.Temperature = Temperature;

    if (PROJS[0] == 0) PROJS[0] = ImplantedAtom;
    NumberOfProjectiles = 0;
    while (NumberOfProjectiles < MaxSpecies && PROJS[NumberOfProjectiles] != 0) ++NumberOfProjectiles;
    for (int i = 0; i < NumberOfProjectiles; ++i) {
        if (!FirstEntry(PROJS, i)) continue;
        HstPROJ[PROJS[i]].Initialize(RareEvent, MaxDepth, Dose * AtomsPerLaunch(PROJS, PROJS[i]));
        HstPROJ3D[PROJS[i]].Records.Clear();
    }
    if (HstPROJ[ImplantedAtom].Levels == 0) pE = 0.0;

    NSimMean = 0.0L;
    SummedDistance = 0.0L;
    Implant = 1;
    Launches = 0;
    BlockCollisions = 0;
    Rotations = 0;
    BlockParticles = 0;
    std::fill(std::begin(RecordedWeight), std::end(RecordedWeight), 0.0);
    std::fill(std::begin(PastMaxDepth), std::end(PastMaxDepth), 0.0);
    std::fill(std::begin(RecordedIons), std::end(RecordedIons), 0ul);
    std::fill(std::begin(LeftIons), std::end(LeftIons), 0ul);
    std::fill(std::begin(LeftWeight), std::end(LeftWeight), 0.0);

    WEffective = ImplantationArea * Dose / (NumberOfImplants * 1e16);
    Amorfizacion.Init(Dose, ImplantationArea, LevelOfSimulation, RecombinationFactor, KinchinPeaseConstant,
                      AmorphizationDensity * 1e-24, CutOffEnergy, DisplacementEnergy, number - 1,
                      PreviousDamageFile.c_str(), DoseRate, WEffective, DIRECTORY);

    if (Verbose) {
        std::cout << "\tDose             = " << Dose << "\n";
        std::cout << "\tN                = " << NumberOfImplants << "\n";
        std::cout << "\tImplantationArea = " << ImplantationArea << "\n";
        std::cout << "\tWEffective       = " << WEffective << "\n";
        std::cout << "\tNEffective       = " << NumberOfImplants * WEffective << "\n";
    }
    std::cout << "\n    Ion      Depth (nm)    Stat weigth      Path (nm)    Cascade time (sec.)\n";
    std::cout << " " << std::string(77, '-') << "\n";
    std::cout.setf(std::ios::fixed, std::ios::floatfield);
    std::cout.precision(4);
}

IonSeeds DeriveIonSeeds(int seed1, int seed2, int block, unsigned ion)
{
    // SplitMix64 steps over the run's seeds, the block and the ion's number:
    // neighbouring ions get unrelated seed pairs of the generator, each of
    // which starts a sequence of its own.
    const auto mix = [](uint64_t z) {
        z += 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    uint64_t h = mix((static_cast<uint64_t>(static_cast<uint32_t>(seed1)) << 32) ^ static_cast<uint32_t>(seed2));
    h = mix(h ^ static_cast<uint32_t>(block));
    h = mix(h ^ ion);
    const uint64_t g = mix(h);
    IonSeeds s;
    s.Seed1 = static_cast<int>(h % 31329);
    s.Seed2 = static_cast<int>((h >> 32) % 30082);
    s.Sign = static_cast<uint32_t>(g) | 1u;
    return s;
}

IonState::~IonState()
{
    Moving.DeleteAll();
    Finished.DeleteAll();
    TARGET.Partners.DeleteAll();
    TARGET.Recoils.DeleteAll();
    TARGET.PreviousSites.DeleteAll();
    if (OwnsLattices)
        for (Crystal& c : Crystals) c.Lattice.DeleteAll();
}

namespace {

// The ion whose events the damage sink of this thread records, and the
// ion's view of the profile.
thread_local IonRecord* Recording = nullptr;
thread_local clase_Amorfizacion* RecordingView = nullptr;

// What a thread of the ion pool knows of the ion it follows: the ion's
// number, the events it kept since it last asked the pool whether its turn
// has come, and whether it has: then its events go straight into the run's
// profile (no other thread touches that profile until the ion ends). As the
// thread's spill gate it holds the ion back while the temporary data is at
// its ceiling and its turn has not come.
class IonPool;
struct PendingIon final : SpillGate
{
    IonPool* Pool = nullptr;
    unsigned Ion = 0;
    size_t Unreported = 0; // events kept since the pool was last asked
    bool Direct = false;

    void BeforeSpill(size_t bytes) override;
};
thread_local PendingIon* Pending = nullptr;

// The pool is asked every so many kept events.
constexpr size_t ReportEvery = 1024;

// A recorded ion's finished particles move to its record in batches of this many.
constexpr int FinishedBatch = 64;

// Asks the pool whether the ion's turn has come; if so, the events kept so
// far go into the run's profile and the ion's later ones go there directly.
// Never waits for another ion.
void ReportPending(PendingIon& p);

// Counts an event the ion kept.
void EventKept()
{
    if (Pending && ++Pending->Unreported == ReportEvery) ReportPending(*Pending);
}

void RecordIonDamage(double depth, double energy, char kind, double count, double temperature)
{
    if (!Recording) {
        // The ion is recorded as it runs: straight into the run's profile.
        Amorfizacion.SeqDamageAccumulation(depth, energy, kind, count, temperature);
        return;
    }
    RecordingView->Accumulate(depth, energy, kind, count, temperature);
    if (Pending && Pending->Direct) {
        Amorfizacion.SeqDamageAccumulation(depth, energy, kind, count, temperature);
        return;
    }
    Recording->Events.Add(depth, energy, kind, count, temperature);
    EventKept();
}

// Applies kept events to the run's profile, in the order they happened.
void ApplyEvents(const DamageEvents& events)
{
    events.ForEach([](double depth, double energy, char kind, double count, double temperature) {
        if (kind == 'P') Amorfizacion.DepthBin(depth);
        else Amorfizacion.SeqDamageAccumulation(depth, energy, kind, count, temperature);
    });
}

} // namespace

void IonState::CopyFrom(MainLoop& run)
{
    SOLVER.Species = run.SOLVER.Species;
    SOLVER.SharedTables = &run.SOLVER.Store();

    const Target& t = run.TARGET;
    TARGET.InteractionRadius = t.InteractionRadius;
    TARGET.GhiLimit = t.GhiLimit;
    TARGET.ThresholdEnergy = t.ThresholdEnergy;
    TARGET.SD2 = t.SD2;
    TARGET.Temperature = t.Temperature;
    TARGET.HalfLattice = t.HalfLattice;
    TARGET.LatticeParameter = t.LatticeParameter;
    TARGET.Species = t.Species;
    TARGET.Damage = &RecordIonDamage;

    if (OwnsLattices)
        for (Crystal& c : Crystals) c.Lattice.DeleteAll();
    Crystals.clear();
    for (const Crystal& shared : run.Crystals) {
        Crystal own = shared;
        own.Lattice = List<Atom>();
        for (auto* node = shared.Lattice.Begin; node; node = node->Next) own.Lattice.Add(node->Data);
        own.UnRotate();
        Crystals.push_back(own);
    }
    OwnsLattices = true;
    CurrentCrystal = Crystals.front();
    CurrentLayer = Bulk.Begin->Data;
    TARGET.SetCell(&CurrentCrystal);

    OwnThermal = std::make_unique<ThermClass>(Thermal);
    Vibrations = OwnThermal.get();
}

void IonState::FollowRecorded(const MainLoop& run, unsigned ion, IonRecord& record, bool direct)
{
    // The thread's counters and layer state are kept; the ion's own go to the record.
    const unsigned long pepe = PEPE;
    const long double partners = NSimMean;
    const double keepRs0 = rs0;
    const int keepLayer = LayerNumber, keepElement = LayerElement;
    PEPE = 0;
    NSimMean = 0.0L;
    Recording = direct ? nullptr : &record;
    RecordingView = direct ? nullptr : &View;
    DamageModel = direct ? &Amorfizacion : &View;
    Events = direct ? nullptr : &record.Events;
    record.Events.SetTemperature(TARGET.Temperature);
    FinishedStore = &record.Finished;
    // The run's profile is at least as wide as View when the ion is
    // recorded, so only probes near or past View's end can widen it then.
    // A margin of a hundredth of the profile keeps rounding out of that test;
    // a probe recorded in vain changes nothing.
    const VarHst& profile = View.Damage;
    ProbeStart = profile.Lower + 0.99 * (static_cast<double>(profile.Upper) - profile.Lower);
    ProbeDeepest = -std::numeric_limits<double>::infinity();
    Rotations = 0;
    try {
        Follow(run, ion);
        MoveFinished();
    } catch (...) {
        record.Failure = std::current_exception();
        Moving.DeleteAll();
        TARGET.Partners.DeleteAll();
        TARGET.Recoils.DeleteAll();
    }
    Finished.DeleteAll();
    record.Pepe = PEPE;
    record.Partners = NSimMean;
    record.Rotations = Rotations;
    record.FollowedSpecies = FollowedSpecies;
    Recording = nullptr;
    RecordingView = nullptr;
    DamageModel = &Amorfizacion;
    Events = nullptr;
    FinishedStore = nullptr;
    PEPE = pepe;
    NSimMean = partners;
    rs0 = keepRs0;
    LayerNumber = keepLayer;
    LayerElement = keepElement;
}

void IonState::RandomOrientation(bool newLastAtom)
{
    double m[3][3];
    Generator.MakeRotationMatrix(m);
    // The lattice atom nearest to the particle (the first of equals).
    if (newLastAtom) CurrentCrystal.LastAtom = CurrentCrystal.NearestAtom(Work.Position);

    // The lattice turns about this atom: it keeps its place, the particle its
    // offset from it, and the atom the neighbourhood of its own basis site.
    // (Turning the neighbourhood of basis site 1 about an atom of another
    // site would give every struck atom the surroundings of site 1, and a
    // compound's range would follow the order its sites are listed in.)
    const Atom& pivot = CurrentCrystal.LastAtom;
    const Vector offset = Work.Position - pivot.Position;
    const Vector pivotAbs = Work.Abs - offset;
    const Vector site = CurrentCrystal.ToCell(pivot.Position);
    // The atoms struck last turn with the lattice, so that they are still
    // known at their new places and not struck again at once.
    for (auto* node = TARGET.PreviousSites.Begin; node; node = node->Next)
        node->Data = CurrentCrystal.ToCell(node->Data - pivotAbs);
    CurrentCrystal.Turn(m);
    for (auto* node = TARGET.PreviousSites.Begin; node; node = node->Next)
        node->Data = pivotAbs + CurrentCrystal.Turned(node->Data);
    // An atom of basis site 1 is an image of the lattice origin, about which
    // the lattice turns; any other keeps its turned place, folded back with
    // the particle into the cell around the origin.
    Work.Position = pivot.Site == 0 ? offset : CurrentCrystal.Fold(CurrentCrystal.Turned(site) + offset);
    Moving.Begin->Data.Position = Work.Position;
}

void IonState::EnterLayer(int index)
{
    // Walks the nodes without the list's cursor: several threads read Bulk.
    auto* layer = Bulk.Begin;
    for (int i = 0; i < index; ++i) layer = layer->Next;
    CurrentLayer = layer->Data;
    CurrentCrystal = Crystals[static_cast<size_t>(index)];
    // The copy shares its lattice atoms with the layer's crystal, which
    // may still be turned from an earlier visit: start from the
    // crystal's own axes, so the lattice and its cell agree.
    CurrentCrystal.UnRotate();
    TARGET.SetCell(&CurrentCrystal);
    LayerNumber = index;
    rs0 = RS0_LAYERS[index < MaxRS0Layers ? index : MaxRS0Layers - 1];
    LayerElement = static_cast<size_t>(index) < LAYER_ELEMENTS.size() ? LAYER_ELEMENTS[static_cast<size_t>(index)] : 0;
}

void IonState::ChangeLayer(const Vector& D)
{
    const double depth = D.x;
    int index = 0;
    for (auto* layer = Bulk.Begin; layer && index < static_cast<int>(Crystals.size());
         layer = layer->Next, ++index) {
        // A layer holds the depths from its XMin up to, not including, its XMax.
        if (layer->Data.XMin <= depth && depth < layer->Data.XMax) {
            EnterLayer(index);
            // Entering a polycrystalline layer is entering one of its grains.
            if (CurrentLayer.Amorphous == POLYCRYSTALLINE_LAYER) RandomOrientation(true);
            return;
        }
    }
    std::ostringstream text;
    text << "MAIN.CPP: No layers found at " << D << "\n";
    SimFailRaw(EXIT_NO_LAYER, text.str());
}

int IonState::ProbeDepthBin(double depth)
{
    // The run's profile must be widened at the same point of the ion's
    // events as it would have been had the ion run against it.
    if (Events && depth > ProbeDeepest) {
        ProbeDeepest = depth;
        if (depth >= ProbeStart) {
            if (Pending && Pending->Direct) {
                Amorfizacion.DepthBin(depth);
            } else {
                Recording->Events.AddProbe(depth);
                EventKept();
            }
        }
    }
    return DamageModel->DepthBin(depth);
}

int MainLoop::DoIt()
{
    for (int s = 0; s < HistSpecies; ++s) Splits[s] = HstPROJ[s].Rules();
    // Numbered by launch, so calls without the recording step still differ.
    Follow(*this, ++Launches);
    ImplantedAtom = FollowedSpecies;
    return 0;
}

namespace {

// The last guard of a Gaussian launch, which no set-up the reader takes
// reaches: it ends the run, on whichever thread follows the ion, rather than
// draw without end.
[[noreturn, gnu::cold, gnu::noinline]] void FailLaunchDraws(int block, double energy, double width,
                                                            double threshold)
{
    SimFail(EXIT_PRECONDITION, "MainLoop::DoIt",
            SimFormat(
                "no launch energy of block %d above ThresholdEnergy %.10g eV and within the scattering "
                "tables came in %lu draws of its Gaussian spread (ENERGY %.10g eV, width %.10g eV): the run "
                "stops rather than draw without end",
                block, threshold, MaxLaunchDraws, energy, width));
}

} // namespace

void IonState::Follow(const MainLoop& run, unsigned ion)
{
    Finished.DeleteAll();
    Moving.DeleteAll();
    TARGET.PreviousSites.DeleteAll();

    // Every ion starts afresh: the first layer, its crystal as built, and
    // random streams of its own.
    CurrentCrystal.UnRotate();
    EnterLayer(0);
    CurrentCrystal.LastAtom = Atom();
    LastB2 = 1e10;
    LastPartners = 0;
    RotatedForStep = false;
    TrimMovingAt = MovingKept;
    const IonSeeds seeds = DeriveIonSeeds(run.Seed1, run.Seed2, run.BlockNumber, ion);
    Generator.Init(seeds.Seed1, seeds.Seed2);
    Vibrations->Sign.Seed(seeds.Sign);

    // Launch.
    Vector d = run.DIR;
    d.Normalize();
    Generator.MakeDivergency(d, run.DivType, run.Divergence);
    Vector POS = run.POS;
    if (run.Randomize) {
        const double u1 = Generator.Uniform(), u2 = Generator.Uniform();
        // A uniform point of the WinB x WinA window of the surface plane, set
        // back by one step along the beam.
        POS = OR.AxeY * (u1 * run.WinB) + OR.AxeZ * (u2 * run.WinA) - d;
    }
    const Vector start = CurrentCrystal.Fold(POS);

    const int firstSpecies = PROJS[0] != 0 ? PROJS[0] : run.ImplantedAtom;
    int projectiles[MaxSpecies] = {firstSpecies};
    int count = 1;
    while (count < MaxSpecies && PROJS[count] != 0) {
        projectiles[count] = PROJS[count];
        ++count;
    }
    double massSum = 0.0, heaviest = 0.0;
    for (int i = 0; i < count; ++i) {
        massSum += SOLVER.Species.W[projectiles[i]];
        heaviest = std::max(heaviest, SOLVER.Species.W[projectiles[i]]);
    }

    const double ENERGY = run.ENERGY;
    const double EnergySigma = LaunchWidth(run.EnergyPercentage, run.EnergySigma, ENERGY);
    double E = ENERGY;
    if (run.EnergySpread == 1) {
        // Above 0 eV: the reader took only widths below twice ENERGY.
        E = (Generator.Uniform() - 0.5) * EnergySigma + ENERGY;
    } else if (run.EnergySpread == 2) {
        // The tail is cut where no atom could stop and where the tables end
        // (the run checked that the latter lies beyond SpreadReach widths,
        // the reader that at least MinGaussianShare lies above the former).
        for (unsigned long draws = 1;; ++draws) {
            double p, q, s;
            do {
                p = 2 * Generator.Uniform() - 1;
                q = 2 * Generator.Uniform() - 1;
                s = p * p + q * q;
            } while (s >= 1 || s == 0);
            E = std::sqrt(-2 * std::log(s) / s) * EnergySigma * p + ENERGY;
            // A draw is kept above the threshold and within the tables; one
            // that is not a number is not within them and is drawn again. A
            // spread of no width keeps its first draw, ENERGY.
            const bool accepted =
                !(E <= run.ThresholdEnergy) && E * heaviest / massSum < MaxTabulatedEnergy();
            if (accepted || !(EnergySigma > 0)) break;
            if (draws == MaxLaunchDraws) [[unlikely]]
                FailLaunchDraws(run.BlockNumber, ENERGY, EnergySigma, run.ThresholdEnergy);
        }
    }

    Vector unit = d;
    unit.Normalize();
    for (int i = 0; i < count; ++i) {
        const int s = projectiles[i];
        Projectile p(Atom(s, 0, start), POS, run.GhiLimit, unit, E * SOLVER.Species.W[s] / massSum, PROJECTILE);
        p.Org = POS;
        p.Weight = run.WEffective;
        Moving.InsertAt(1, p);
    }

    // A grain of a polycrystal, or the disorder of an amorphous layer, has an
    // orientation of its own for each ion.
    if (CurrentLayer.Amorphous == POLYCRYSTALLINE_LAYER || CurrentLayer.Amorphous == AMORPHOUS_LAYER) {
        Work = Moving.Begin->Data;
        RandomOrientation(true);
    }
    RotatedForStep = false;

    for (;;) {
        if (Moving.NumberOfElements() == 0) return;
        // Finished particles are only ever appended: those of a recorded
        // ion leave the list as they gather.
        if (FinishedStore && Finished.NumberOfElements() >= FinishedBatch) MoveFinished();
        Work = Moving.Begin->Data;
        FollowedSpecies = Work.Species;

        if (Work.Status != PROJECTILE && run.LevelOfSimulation == 1) {
            Moving.DeleteAll();
            CurrentCrystal.UnRotate();
            return;
        }
        if (Work.Status == PROJECTILE) {
            const double depth = OR.ProyectaX(Work.Abs);
            const SplitRules& h = Splits[Work.Species];
            const bool energySplit = h.EnergySplitDue(Work, depth, run.pE, ENERGY, run.pX);
            if (energySplit || h.DepthSplitDue(Work, depth, run.REType)) {
                const Projectile copy = SplitTrajectory(Work, !energySplit);
                Moving.Begin->Data = Work;
                Moving.InsertAt(1, copy);
            }
        }

        const double r = Generator.Uniform();
        const int M = ProbeDepthBin(OR.ProyectaX(Work.Abs));
        // The amorphized fraction first: it is nearly always below r, a branch
        // the processor predicts, while the partner distance test is not.
        if (M >= 0 && DamageModel->AmorphizedFraction(M) > r && LastB2 < CurrentCrystal.MeanRadius2) {
            RandomOrientation(LastPartners > 0);
            ++Rotations;
            RotatedForStep = true;
        }

        const Vector D = OR.Proyecta(Moving.Begin->Data.Abs);
        if (D.x > run.MaxDepth) {
            // A recoil past the depth limit is not followed; it is no ion.
            Projectile p = Moving.Begin->Data;
            p.Status = (p.Status == PROJECTILE) ? ION_NOT_FOLLOWED : NOT_FOLLOWED;
            Finished.Add(p);
            Moving.DeleteAt(1);
            if (RotatedForStep) {
                CurrentCrystal.UnRotate();
                RotatedForStep = false;
            }
            continue;
        }
        if (D.x > run.Layers.FrontSurface && D.x < run.Layers.BackSurface &&
            (D.x < CurrentLayer.XMin || D.x >= CurrentLayer.XMax))
            ChangeLayer(D);

        if (CurrentLayer.Amorphous == AMORPHOUS_LAYER && LastB2 < CurrentCrystal.MeanRadius2) {
            RandomOrientation(LastPartners > 0);
            ++Rotations;
        }

        LastPartners = CurrentCrystal.SearchTargets(TARGET.Partners, Work, LastB2, Generator,
                                                    run.Layers.FrontSurface, run.Layers.BackSurface, *Vibrations);
        Moving.Begin->Data = Work;

        auto* const followed = Moving.Begin;
        DensityClass* density = CurrentCrystal.Density3D.get();
        int n = -1;
        if (LastPartners > 0 && TARGET.Partners.Begin && TARGET.Partners.Begin->Data.Species != 0)
            n = TARGET.MakeCollision(Finished, Moving, SOLVER, density, &CurrentLayer);
        if (n == -1)
            TARGET.IncrementPosition(Finished, Moving, run.Layers.FrontSurface, run.Layers.BackSurface, density);
        TARGET.Partners.DeleteAll();
        if (run.LevelOfSimulation == 1 && Moving.NumberOfElements() > TrimMovingAt) DropUnfollowedRecoils();

        // Step limits apply to the particle that moved, while it still moves.
        if (Moving.Begin == followed && followed) {
            Projectile& p = followed->Data;
            if (static_cast<unsigned long>(p.Collisions) > static_cast<unsigned long>(run.MaxIterationsPerImplant) ||
                static_cast<unsigned>(p.Flights) > run.MaxFlights) {
                p.Status = (p.Status == PROJECTILE) ? ION_NOT_FOLLOWED : NOT_FOLLOWED;
                Finished.Add(p);
                Moving.DeleteAt(1);
            }
        }
        if (RotatedForStep) {
            CurrentCrystal.UnRotate();
            RotatedForStep = false;
        }
    }
}

void IonState::DropUnfollowedRecoils()
{
    // Ions only: recoils gather behind the projectiles and none is followed;
    // the first of them ends the implant when it reaches the front, the
    // others only take memory (a trajectory that splits often leaves tens of
    // thousands). A projectile behind a recoil, which the list never holds,
    // keeps them all.
    LinkObject<Projectile>* firstRecoil = nullptr;
    for (auto* node = Moving.Begin; node; node = node->Next) {
        if (node->Data.Status == PROJECTILE) {
            if (firstRecoil) return;
        } else if (!firstRecoil) {
            firstRecoil = node;
        }
    }
    if (firstRecoil) Moving.DeleteAfter(firstRecoil);
    TrimMovingAt = std::max(2 * Moving.NumberOfElements(), MovingKept);
}

void IonState::MoveFinished()
{
    for (auto* node = Finished.Begin; node; node = node->Next) FinishedStore->Add(node->Data);
    Finished.DeleteAll();
}

unsigned MainLoop::DoItRareEvent()
{
    return RecordImplant(static_cast<unsigned long>(Finished.NumberOfElements()), [this](auto&& f) {
        for (auto* node = Finished.Begin; node; node = node->Next) f(node->Data);
    });
}

unsigned MainLoop::DoItRareEvent(const IonRecord& record)
{
    return RecordImplant(static_cast<unsigned long>(record.Finished.Size()),
                         [&record](auto&& f) { record.Finished.ForEach(f); });
}

template <class EachFinished> unsigned MainLoop::RecordImplant(unsigned long count, EachFinished eachFinished)
{
    BlockParticles += count;
    double summedPath = 0.0;
    double cascadeTime = 0.0;
    eachFinished([&](const Projectile& p) {
        cascadeTime = std::max(cascadeTime, p.Time);
        summedPath += p.PathLength;
        if (p.Status < BACK_SCATTERED || p.Status > ION_NOT_FOLLOWED) return;
        BlockCollisions += static_cast<unsigned long>(p.Collisions);
        SummedDistance += p.PathLength;
        RecordFinishedIon(p, REType);
        if (p.Species >= 1 && p.Species < HistSpecies) {
            RecordedWeight[p.Species] += p.Weight;
            ++RecordedIons[p.Species];
            // An ion not followed passed MaxDepth or was left by a step limit.
            if (p.Status == ION_NOT_FOLLOWED) {
                if (OR.ProyectaX(p.Abs) > MaxDepth) {
                    PastMaxDepth[p.Species] += p.Weight;
                } else {
                    ++LeftIons[p.Species];
                    LeftWeight[p.Species] += p.Weight;
                }
            }
        }
        if (Implant % 10 == 0) {
            char line[160];
            std::snprintf(line, sizeof line, "%7u%15.4f%15.10f%15.4f  %15g ", Implant, OR.ProyectaX(p.Abs) * 0.1,
                          p.Weight, p.PathLength * 0.1, cascadeTime);
            std::cout << line;
            if (p.Status != IMPLANTED_ION) std::cout << AtomTypeStr[p.Status];
            std::cout << "\n";
        }
    });
    CascadeTime = cascadeTime;

    if (REInterval > 0 && Implant % static_cast<unsigned>(REInterval) == 0 &&
        Implant > static_cast<unsigned>(REThreshold)) {
        for (int i = 0; i < MaxSpecies && PROJS[i] != 0; ++i) {
            if (!FirstEntry(PROJS, i)) continue;
            Hist& h = HstPROJ[PROJS[i]];
            h.Do();
            if (RareEvent != 0) h.Split();
            if (REShow) h.SaveDepths(DIRECTORY, PROJS[i], static_cast<int>(Implant), GnuPlot_1);
            h.SaveHisto(DIRECTORY, PROJS[i], HSTFile.c_str(), FullDoseOutput, static_cast<int>(Implant),
                        static_cast<unsigned long>(NumberOfImplants));
            h.SaveHistoR(DIRECTORY, PROJS[i], HSTFile.c_str());
            if (PearsonIV) h.SolvePearsonIV(DIRECTORY, PROJS[i]);
            if (ShowDamage) Amorfizacion.ShowGnuPlot(GPInitDamage.c_str(), GPPlotDamage.c_str(), GnuPlot_2);
        }
        if (ShowHisto1D)
            ShowFinalState1D(DIRECTORY, PROJS, HSTFile.c_str(), GPInit.c_str(), GPPlot.c_str(),
                             static_cast<int>(Implant));
        CheckLiveDisplay();
    }

    if (DDBCFile) AppendDDBC(*DDBCFile, Amorfizacion.DamageAccumulator);
    else AppendDDBC(DIRECTORY, Amorfizacion.DamageAccumulator);
    Amorfizacion.DamageAccumulator = 0.0;
    CrossSection = UpdateCrossSection(CrossSection, Amorfizacion.EventCount, summedPath, Implant);
    Amorfizacion.EventCount = 0.0;
    return ++Implant;
}

void MainLoop::Done(int number)
{
    const double S = static_cast<double>(BlockCollisions);
    const double L = (S > 0) ? static_cast<double>(SummedDistance) / S : 0.0;
    const double nsim = (S > 0) ? static_cast<double>(NSimMean) / S : 0.0;
    NSimMean = nsim;
    const double density = (L > 0) ? 1e24 * nsim / (Pi * InteractionRadius * InteractionRadius * L) : 0.0;
    if (Verbose) {
        std::cout << "\nMean Distance     = " << L << " (A)\n";
        std::cout << "Effective density = " << density << " at/cm^3 (aprox.)\n";
        std::cout << "NSimMean          = " << nsim << " at/col\n";
        std::cout << "NColMean          = " << S / NumberOfImplants << " col/cascade\n";
        std::cout << "RotationMean      = " << (S > 0 ? Rotations / S : 0.0) << " rot/total_iterations\n\n";
        std::cout << "Simultaneous col. = " << PEPE << " vs " << S << " total collisions ("
                  << (S > 0 ? 100.0 * PEPE / S : 0.0) << " %)\n";
    }
    Amorfizacion.WriteAmorphization();

    char name[300];
    std::snprintf(name, sizeof name, "%s%02d", HSTFile.c_str(), number);
    for (int i = 0; i < MaxSpecies && PROJS[i] != 0; ++i) {
        if (!FirstEntry(PROJS, i)) continue;
        const int p = PROJS[i];
        const double dose = Dose * AtomsPerLaunch(PROJS, p);
        ImplantedAtom = p;
        Hist& h = HstPROJ[p];
        h.Do();
        if (PearsonIV) h.SolvePearsonIV(DIRECTORY, p);
        if (REShow) h.SaveDepths(DIRECTORY, p, static_cast<int>(Implant), GnuPlot_1);
        h.SaveHisto(DIRECTORY, p, name, 1, NumberOfImplants, static_cast<unsigned long>(NumberOfImplants));
        if (Verbose) h.ShowFinalInfo(std::cout, p);
        HstPROJ3D[p].Solve3D(DIRECTORY, p, dose, WinA * WinB, ASCII);
        if (ASCII) HstPROJ3D[p].Show(DIRECTORY, p, dose);
        const auto* species = Atoms.Begin;
        for (int k = 1; k < p && species; ++k) species = species->Next;
        const char* symbol = species ? species->Data.Name : "?";
        // A species with no ion inside has a profile of nothing but escaped dose.
        if (h.NoneInside()) std::cerr << h.NoneInsideWarning(p, symbol, number, dose);
        // Ions that reach MaxDepth stop there and are counted at that depth:
        // say how much of the dose that piles up at the limit.
        if (PastMaxDepth[p] > 0.0 && RecordedWeight[p] > 0.0) {
            const double share = PastMaxDepth[p] / RecordedWeight[p];
            std::cerr << SimFormat("# MaxDepth %g A: %.3g %% of the %s dose (%.3g at/cm2) reached it and is "
                                   "counted at that depth\n",
                                   MaxDepth, 100.0 * share, symbol, share * dose);
        }
        // Ions left by a step limit stop short of where they would have come
        // to rest: the profile is too shallow by their share.
        if (LeftIons[p] > 0 && RecordedWeight[p] > 0.0) {
            const double share = LeftWeight[p] / RecordedWeight[p];
            std::cerr << SimFormat("# ION NOT FOLLOWED: %lu of the %lu %s ions (%.3g %% of the %s dose, %.3g "
                                   "at/cm2) were left before they stopped, after more than %ld collisions "
                                   "(MaxIterationsPerImplant) or %u flights without one, and are counted "
                                   "where they were left\n",
                                   LeftIons[p], RecordedIons[p], symbol, 100.0 * share, symbol, share * dose,
                                   MaxIterationsPerImplant, MaxFlights);
        }
    }
    STPO.Clear();
    if (PAUSE) std::cin >> PAUSE;

    std::cout << " Next parameter is valid only if RareEvent is deactivated\n";
    char line[80];
    std::snprintf(line, sizeof line, "\nSigma_0 = %g cm^2\n\n", CrossSection);
    std::cout << line;
    AppendCrossSection(ENERGY, CrossSection);
}

namespace {

// A count from the environment variable `name`, written as the parameter
// file writes a number: blanks around it are ignored, a '+' may lead it,
// and decimal or exponent notation may give it ("64", "1e9", "2.5e3").
// Unset or blank: `unset`. A value that is no whole number from `lowest` to
// `highest` has the reader's exit code for a value out of range, with
// `rule` (what the value must be) and the text as it stands.
uint64_t EnvironmentCount(const char* name, uint64_t lowest, uint64_t highest, uint64_t unset,
                          const char* rule)
{
    const char* text = std::getenv(name);
    if (!text) return unset;
    constexpr std::string_view Blanks = " \t\n\v\f\r";
    std::string_view v = text;
    v.remove_prefix(std::min(v.find_first_not_of(Blanks), v.size()));
    v.remove_suffix(v.size() - (v.find_last_not_of(Blanks) + 1));
    if (v.empty()) return unset;
    if (v.front() == '+') v.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // No count is negative ("-3", and "+-3" is no number either); from_chars
    // takes no '+', so "++3" stops there.
    const bool number = !v.empty() && v.front() != '-' && ec == std::errc() && end == v.data() + v.size();
    if (!number || !(value >= static_cast<double>(lowest) && value <= static_cast<double>(highest)) ||
        value != std::trunc(value))
        SimFail(EXIT_UNCLOSED_TEXT, "MainLoop::Run",
                std::string(name) + " must be " + rule + ", not '" + text + "'");
    return static_cast<uint64_t>(value);
}

} // namespace

int MainLoop::ThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    const uint64_t every = cores > 0 ? std::min(cores, 1024u) : 1u;
    return static_cast<int>(
        EnvironmentCount("TRACKSIM_THREADS", 1, 1024, every, "a whole number from 1 to 1024"));
}

uint64_t MainLoop::SpillCeiling()
{
    constexpr uint64_t Megabyte = 1000000;
    constexpr uint64_t Largest = 1000000000; // megabytes: a petabyte, past any temporary folder
    return EnvironmentCount("TRACKSIM_SPILL_LIMIT", 1, Largest, DefaultSpillCeiling / Megabyte,
                            "a whole number of megabytes from 1 to 1000000000") *
           Megabyte;
}

bool MainLoop::IonsCoupled() const
{
    // Below this survival probability a defect in 1e20 survives: no run
    // gathers enough of them to turn a single step of a later ion.
    constexpr double NoSurvival = 1e-20;
    return Amorfizacion.SurvivalBound(Temperature) > NoSurvival;
}

namespace {

// Runs the jobs on up to `threads` threads (the calling one among them);
// the first failure in job order is rethrown once all have ended.
void RunJobs(std::vector<std::function<void()>>& jobs, int threads)
{
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> failures(jobs.size());
    const auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
            try {
                jobs[k]();
            } catch (...) {
                failures[k] = std::current_exception();
            }
        }
    };
    const size_t count = std::min(jobs.size(), static_cast<size_t>(std::max(threads, 1)));
    RunOnThreads("MainLoop::PrepareTables", static_cast<int>(count), work, [&] { next.store(jobs.size()); });
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
}

} // namespace

void MainLoop::PrepareTables(int threads)
{
    // Species that move: the projectiles, and with cascades every species of
    // the lattices; partners are always species of the lattices.
    std::vector<int> lattice, moving;
    const auto addUnique = [](std::vector<int>& v, int s) {
        if (s >= 1 && s <= MaxSpecies && std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
    };
    for (const Crystal& c : Crystals)
        for (auto* n = c.Lattice.Begin; n; n = n->Next) {
            addUnique(lattice, n->Data.Species1);
            addUnique(lattice, n->Data.Species2);
        }
    for (int i = 0; i < MaxSpecies && PROJS[i] != 0; ++i) addUnique(moving, PROJS[i]);
    if (LevelOfSimulation != 1)
        for (int s : lattice) addUnique(moving, s);

    std::vector<std::function<void()>> jobs;
    TBL& tables = SOLVER.Store();
    tables.TablesDir = TablePrefix("TABLES3DDIR", "./Tables/");
    for (int a : moving)
        for (int b : lattice)
            if (a <= TBL::MaxSpecies && b <= TBL::MaxSpecies && !tables.Table(a - 1, b - 1))
                tables.CalculeRows(a, b, jobs);
    const int layers = static_cast<int>(Crystals.size());
    const bool density = !Crystals.empty() && Crystals.front().Density3D != nullptr;
    if (density) {
        for (int a : moving)
            for (int layer = 0; layer < layers && layer < STP::MaxLayers; ++layer) {
                const int z = SOLVER.Species.Z[a];
                const double r = RS0_LAYERS[layer < MaxRS0Layers ? layer : MaxRS0Layers - 1];
                const int element =
                    static_cast<size_t>(layer) < LAYER_ELEMENTS.size() ? LAYER_ELEMENTS[static_cast<size_t>(layer)] : 0;
                jobs.emplace_back([z, layer, r, element] { STPO.Prepare(z, layer, r, element); });
            }
    }
    // The local-loss tables are computed one after another (they share a
    // screening table); they are short.
    jobs.emplace_back([this, moving, lattice] {
        for (int a : moving)
            for (int b : lattice) {
                const int za = SOLVER.Species.Z[a], zb = SOLVER.Species.Z[b];
                if (za >= 1 && zb >= 1 && za < PairTableSize && zb < PairTableSize) IT.Prepare(za, zb);
            }
    });
    RunJobs(jobs, threads);
}

namespace {

// Threads that follow the ions of a block while the calling thread records
// them in ion order. Each thread takes the next ion as soon as it is free;
// finished ions wait in a window of slots until those before them are
// recorded, and a thread waits only when the next ion lies a whole window
// ahead of the one whose turn it is, or when the temporary data is at its
// ceiling (see Ceiling). An ion starts from the profile and
// splitting rules the run had after the last ion recorded, which is all it
// may depend on, and no ion starts past a barrier (an ion after which the
// splitting rules change) before the barrier ion is recorded.
//
// Memory stays near one thread's however long the run and however much the
// trajectories split, and nothing is allocated or freed per ion: a slot's
// storage is reused by the ions that pass through it; an ion's damage
// events beyond a small buffer wait in the slot's temporary file (or, where
// none can be written, in memory counted as the file), which gives its
// bytes back once the ion is recorded, so the files hold only what the
// waiting ions keep; and an ion whose turn comes while it runs
// sends the rest of its events straight into the run's profile.
//
// The temporary data (the files, or the buffers kept in memory in their
// place where no file can be written) never holds much more than `ceiling`
// bytes, however long the run and however large its ions: past it, no
// thread starts an ion other than the one whose turn it is, and an ion
// ahead of its turn waits before it puts more out of its buffers, until
// recorded ions give bytes back or its turn comes. The ion whose turn it is
// never waits, so the run always goes on; the data holds at most the
// ceiling, the block's own depth records (which grow with the block on one
// thread too), that ion's records and a buffer for each thread. Which
// thread waits when changes nothing in the results.
class IonPool
{
public:
    IonPool(MainLoop& run, int threads, unsigned window, uint64_t ceiling)
        : Run(run), Slots(window), Ceiling(ceiling)
    {
        for (int t = 0; t < threads; ++t) {
            States.push_back(std::make_unique<IonState>());
            States.back()->CopyFrom(run);
            States.back()->View = Amorfizacion;
        }
        Published = Amorfizacion;
        Publish();
    }
    ~IonPool() { Stop(); }

    // Follows ions first ... last and hands each to `record` in ion order on
    // the calling thread. `barrier(k)` is the first barrier ion >= k (last
    // when there is none); `record` returns whether the splitting rules
    // changed. An exception from `record` stops the pool and goes on.
    template <class Barrier, class Record>
    void Follow(unsigned first, unsigned last, Barrier barrier, Record record)
    {
        const size_t window = Slots.size();
        Next = first;
        Last = last;
        Merged = first;
        Limit = barrier(first);
        if (States.size() == 1) {
            // One thread: follow and record in turn, with nothing to share.
            // The ion's damage goes straight into the run's profile, which
            // no other ion reads meanwhile.
            IonState& state = *States.front();
            for (unsigned k = first; k <= last; ++k) {
                IonRecord& r = Slots.front().Record;
                Clear(r);
                for (int s = 0; s < HistSpecies; ++s) state.Splits[s] = HstPROJ[s].Rules();
                state.FollowRecorded(Run, k, r, true);
                record(r);
            }
            Clear(Slots.front().Record);
            return;
        }
        // Room first: a thread started and then dropped by a failed
        // growth of the list would end the process.
        const int count = static_cast<int>(States.size());
        Threads.reserve(States.size());
        for (size_t t = 0; t < States.size(); ++t)
            Threads.push_back(
                StartThread("MainLoop::RunBlock", static_cast<int>(t) + 1, count, [this, t] { Serve(*States[t]); }));
        while (Merged <= last) {
            Slot* slot = &Slots[Merged % window];
            {
                std::unique_lock<std::mutex> hold(Lock);
                Ready.wait(hold, [&] { return slot->Done; });
            }
            // The slot is this thread's until Merged moves past it.
            const bool rulesChanged = record(slot->Record);
            Clear(slot->Record);
            std::lock_guard<std::mutex> hold(Lock);
            slot->Done = false;
            if (Merged == Limit && Limit < Last) Limit = barrier(Merged + 1);
            ++Merged;
            Published = Amorfizacion;
            if (rulesChanged) Publish();
            Free.notify_all();
        }
        Stop();
    }

    // See ReportPending.
    void Report(PendingIon& p)
    {
        p.Unreported = 0;
        {
            std::lock_guard<std::mutex> hold(Lock);
            if (Merged != p.Ion) return;
        }
        // The ion's turn: the ions before it are recorded and the calling
        // thread waits for this one, so its events go to the run's profile.
        ApplyEvents(Recording->Events);
        Recording->Events.Clear();
        p.Direct = true;
        {
            // Ions held back at the ceiling may go on with the bytes given
            // back (taken so that none is between its test and its wait).
            std::lock_guard<std::mutex> hold(Lock);
        }
        Free.notify_all();
    }

    // See PendingIon::BeforeSpill.
    void HoldBack(const PendingIon& p, size_t bytes)
    {
        if (p.Direct || SpillBytesNow() + bytes <= Ceiling) return;
        std::unique_lock<std::mutex> hold(Lock);
        Free.wait(hold, [&] { return Stopping || Merged == p.Ion || SpillBytesNow() + bytes <= Ceiling; });
    }

private:
    struct Slot
    {
        IonRecord Record;
        bool Done = false; // followed, not yet recorded
    };

    // Empties a record for the next ion; its storage stays. What the ion
    // before wrote to the record's files counts for the largest ion.
    static void Clear(IonRecord& r)
    {
        NoteIonSpill(r.Finished.TakeWritten() + r.Events.TakeWritten());
        r.Finished.Clear();
        r.Events.Clear();
        r.Pepe = 0;
        r.Rotations = 0;
        r.Partners = 0.0L;
        r.FollowedSpecies = 0;
        r.Failure = nullptr;
    }

    void Publish()
    {
        for (int s = 0; s < HistSpecies; ++s) Rules[s] = HstPROJ[s].Rules();
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Stopping = true;
        }
        Free.notify_all();
        for (auto& t : Threads) t.join();
        Threads.clear();
        Stopping = false;
    }

    void Serve(IonState& state)
    {
        const size_t window = Slots.size();
        PendingIon pending;
        pending.Pool = this;
        for (;;) {
            unsigned k;
            std::exception_ptr failure;
            {
                std::unique_lock<std::mutex> hold(Lock);
                // Past the ceiling only the ion whose turn it is starts.
                Free.wait(hold, [&] {
                    return Stopping || Next > Last ||
                           (Next <= Limit && Next < Merged + window &&
                            (Next == Merged || SpillBytesNow() < Ceiling));
                });
                if (Stopping || Next > Last) return;
                k = Next++;
                try {
                    state.View = Published;
                    std::copy(std::begin(Rules), std::end(Rules), state.Splits);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            Slot& slot = Slots[k % window];
            if (failure) {
                // No exception may leave a thread: the ion's record carries
                // it to the recording thread, which stops the run in order.
                slot.Record.Failure = failure;
            } else {
                pending.Ion = k;
                pending.Unreported = 0;
                pending.Direct = false;
                Pending = &pending;
                SetSpillGate(&pending);
                state.FollowRecorded(Run, k, slot.Record);
                SetSpillGate(nullptr);
                Pending = nullptr;
            }
            std::lock_guard<std::mutex> hold(Lock);
            slot.Done = true;
            if (k == Merged) Ready.notify_one();
        }
    }

    MainLoop& Run;
    std::vector<std::unique_ptr<IonState>> States;
    std::vector<std::thread> Threads;
    std::vector<Slot> Slots;
    std::mutex Lock;
    std::condition_variable Free, Ready;
    bool Stopping = false;
    unsigned Next = 1, Last = 0, Merged = 1, Limit = 0;
    const uint64_t Ceiling; // bytes
    clase_Amorfizacion Published;
    SplitRules Rules[HistSpecies];
};

void ReportPending(PendingIon& p)
{
    p.Pool->Report(p);
}

void PendingIon::BeforeSpill(size_t bytes)
{
    Pool->HoldBack(*this, bytes);
}

} // namespace

void MainLoop::Merge(IonRecord& record)
{
    ApplyEvents(record.Events);
    PEPE += record.Pepe;
    NSimMean += record.Partners;
    Rotations += record.Rotations;
    ImplantedAtom = record.FollowedSpecies;
    if (record.Failure) std::rethrow_exception(record.Failure);
}

void MainLoop::RunBlock(int threads, uint64_t spillCeiling)
{
    const unsigned last = static_cast<unsigned>(std::max(NumberOfImplants, 1));
    if (Implant > last) return;
    const bool coupled = IonsCoupled();
    // The statistics are refreshed after every REInterval-th ion past
    // REThreshold; the splitting levels change then, and the ions after
    // such an ion must see them (unless no species splits).
    bool splitting = false;
    for (int i = 0; i < MaxSpecies && PROJS[i] != 0; ++i) splitting = splitting || HstPROJ[PROJS[i]].Levels > 0;
    const unsigned every = REInterval > 0 ? static_cast<unsigned>(REInterval) : 0u;
    const unsigned threshold = static_cast<unsigned>(REThreshold);
    auto refreshAfter = [&](unsigned k) { return every > 0 && k % every == 0 && k > threshold; };
    auto barrier = [&](unsigned from) {
        if (!splitting || every == 0) return last;
        for (unsigned k = from; k < last; ++k)
            if (refreshAfter(k)) return k;
        return last;
    };
    if (threads > 1 && coupled)
        std::cerr << "# Damage accumulates: the ions of this block run one after another\n";
    // Enough finished ions may wait to be recorded that the other threads go
    // on while one follows an ion many times longer than the average; each
    // slot may hold two temporary files, so the window stays well inside
    // the usual limit of open files.
    const int used = coupled ? 1 : threads;
    const unsigned window = static_cast<unsigned>(std::min(std::max(16 * used, 32), 192));
    // The files that grow by a line per ion stay open while the block runs.
    const std::unique_ptr<AppendedFile> ddbc = OpenDDBC(DIRECTORY), maxAmorf = OpenMaxAmorf(DIRECTORY);
    struct Closing
    {
        AppendedFile*& File;
        ~Closing() { File = nullptr; }
    } closing{DDBCFile};
    DDBCFile = ddbc.get();
    IonPool pool(*this, used, window, spillCeiling);
    pool.Follow(Implant, last, barrier, [&](IonRecord& r) {
        const unsigned k = Implant;
        Merge(r);
        const unsigned c = DoItRareEvent(r);
        AppendMaxAmorf(*maxAmorf, Doses.After(c - 1), Amorfizacion);
        return refreshAfter(k);
    });
}

void MainLoop::Run(int argc, char** argv)
{
    const std::vector<BlockOutline> outlines = BlockOutlines(SIMULACIONES);
    const int threads = ThreadCount();
    const uint64_t spillCeiling = SpillCeiling();
    CheckLaunchEnergies(SIMULACIONES, EnergySpread, EnergySigma, EnergyPercentage);
    Init(argc, argv, 1, 1);
    StartMaxAmorf(DIRECTORY);
    std::cerr << "# Following ions on " << threads << (threads == 1 ? " thread\n" : " threads\n");
    int number = 1;
    size_t index = 0;
    for (auto* node = SIMULACIONES.Begin; node; node = node->Next, ++number, ++index) {
        InitSimulation(node->Data, number);
        Doses.StartBlock(outlines[index]);
        PrepareTables(threads);
        RunBlock(threads, spillCeiling);
        Done(number);
    }
    JoinDoseSplitting();
    CloseLiveDisplay();
}
