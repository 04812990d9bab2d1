// Run stages of the simulator: set-up of the physics, the simulation blocks,
// one implant with its cascade and the end-of-block results.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "amorf.h"
#include "display.h"
#include "error.h"
#include "histo.h"
#include "mainloop.h"
#include "stopping.h"
#include "thermal.h"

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
    if (f < 0) SimFailRaw(EXIT_STOPPING_MODEL, ModelList("# The stopping you can select are:\n", ESA));
    Frenado = f;
    if (Verbose) std::cout << " Using " << ESA[f].key << " for stopping. " << ESA[f].text << "\n";

    const std::string ionization = WithoutLastCharacter(Ionization);
    const int g = FindModel(IS, ionization, false);
    if (g < 0) SimFailRaw(EXIT_IONIZATION_MODEL, ModelList("# The ionization you can select are:\n", IS));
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
    Layers.MakeLayers(Bulk, solver, Verbose);
    CurrentCrystal = Layers.Crystals.Begin->Data;
    CurrentLayer = Bulk.Begin->Data;
    LayerNumber = 0;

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
        HstPROJ[PROJS[i]].Initialize(RareEvent, MaxDepth, Dose);
        HstPROJ3D[PROJS[i]].Records.DeleteAll();
    }
    if (HstPROJ[ImplantedAtom].Levels == 0) pE = 0.0;

    NSimMean = 0.0L;
    SummedDistance = 0.0L;
    Implant = 1;
    BlockCollisions = 0;
    Rotations = 0;
    BlockParticles = 0;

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

void MainLoop::RandomOrientation(bool newLastAtom)
{
    double m[3][3];
    Generator.MakeRotationMatrix(m);
    if (newLastAtom) CurrentCrystal.LastAtom = CurrentCrystal.Lattice.Nearest(ByDistance, Work.Position);
    Work.Position = Work.Position - CurrentCrystal.LastAtom.Position;
    Moving.Begin->Data.Position = Work.Position;
    CurrentCrystal.Rotate(m);
}

void MainLoop::ChangeLayer(const Vector& D)
{
    const double depth = D.x;
    int index = 0;
    auto* crystal = Layers.Crystals.Begin;
    for (auto* layer = Bulk.Begin; layer && crystal; layer = layer->Next, crystal = crystal->Next, ++index) {
        // A layer holds the depths from its XMin up to, not including, its XMax.
        if (layer->Data.XMin <= depth && depth < layer->Data.XMax) {
            CurrentLayer = layer->Data;
            CurrentCrystal = crystal->Data;
            // The copy shares its lattice atoms with the layer's crystal, which
            // may still be turned from an earlier visit: start from the
            // crystal's own axes, so the lattice and its cell agree.
            CurrentCrystal.UnRotate();
            TARGET.SetCell(&CurrentCrystal);
            LayerNumber = index;
            rs0 = RS0_LAYERS[index < MaxRS0Layers ? index : MaxRS0Layers - 1];
            // Entering a polycrystalline layer is entering one of its grains.
            if (CurrentLayer.Amorphous == POLYCRYSTALLINE_LAYER) RandomOrientation(true);
            return;
        }
    }
    std::ostringstream text;
    text << "MAIN.CPP: No layers found at " << D << "\n";
    SimFailRaw(EXIT_NO_LAYER, text.str());
}

int MainLoop::DoIt()
{
    Finished.DeleteAll();
    TARGET.PreviousSites.DeleteAll();

    // Launch.
    Vector d = DIR;
    d.Normalize();
    Generator.MakeDivergency(d, DivType, Divergence);
    if (Randomize) {
        const double u1 = Generator.Uniform(), u2 = Generator.Uniform();
        // A uniform point of the WinB x WinA window of the surface plane, set
        // back by one step along the beam.
        POS = OR.AxeY * (u1 * WinB) + OR.AxeZ * (u2 * WinA) - d;
    }
    const Vector start = CurrentCrystal.Fold(POS);

    if (EnergyPercentage != 0) EnergySigma = EnergyPercentage * ENERGY * 0.01;
    double E = ENERGY;
    if (EnergySpread == 1) {
        E = (Generator.Uniform() - 0.5) * EnergySigma + ENERGY;
    } else if (EnergySpread == 2) {
        do {
            double p, q, s;
            do {
                p = 2 * Generator.Uniform() - 1;
                q = 2 * Generator.Uniform() - 1;
                s = p * p + q * q;
            } while (s >= 1 || s == 0);
            E = std::sqrt(-2 * std::log(s) / s) * EnergySigma * p + ENERGY;
        } while (E <= ThresholdEnergy && EnergySigma > 0);
    }

    if (PROJS[0] == 0) PROJS[0] = ImplantedAtom;
    double massSum = 0.0;
    NumberOfProjectiles = 0;
    while (NumberOfProjectiles < MaxSpecies && PROJS[NumberOfProjectiles] != 0)
        massSum += SOLVER.Species.W[PROJS[NumberOfProjectiles++]];
    Vector unit = d;
    unit.Normalize();
    for (int i = 0; i < NumberOfProjectiles; ++i) {
        const int s = PROJS[i];
        Projectile p(Atom(s, 0, start), POS, GhiLimit, unit, E * SOLVER.Species.W[s] / massSum, PROJECTILE);
        p.Org = POS;
        p.Weight = WEffective;
        Moving.InsertAt(1, p);
    }

    if (CurrentLayer.Amorphous == POLYCRYSTALLINE_LAYER) {
        Work = Moving.Begin->Data;
        RandomOrientation(true);
    }
    RotatedForStep = false;

    for (;;) {
        if (Moving.NumberOfElements() == 0) return 0;
        Work = Moving.Begin->Data;
        ImplantedAtom = Work.Species;

        if (Work.Status != PROJECTILE && LevelOfSimulation == 1) {
            Moving.DeleteAll();
            CurrentCrystal.UnRotate();
            return 0;
        }
        if (Work.Status == PROJECTILE) {
            const double depth = OR.ProyectaX(Work.Abs);
            const Hist& h = HstPROJ[Work.Species];
            const bool energySplit = h.EnergySplitDue(Work, depth, pE, ENERGY, pX);
            if (energySplit || h.DepthSplitDue(Work, depth, REType)) {
                const Projectile copy = SplitTrajectory(Work, !energySplit);
                Moving.Begin->Data = Work;
                Moving.InsertAt(1, copy);
            }
        }

        const double r = Generator.Uniform();
        const int M = Amorfizacion.DepthBin(OR.ProyectaX(Work.Abs));
        if (M >= 0 && Amorfizacion.AmorphizedFraction(M) > r && LastB2 < CurrentCrystal.MeanRadius2) {
            RandomOrientation(LastPartners > 0);
            ++Rotations;
            RotatedForStep = true;
        }

        const Vector D = OR.Proyecta(Moving.Begin->Data.Abs);
        if (D.x > MaxDepth) {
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
        if (D.x > Layers.FrontSurface && D.x < Layers.BackSurface &&
            (D.x < CurrentLayer.XMin || D.x >= CurrentLayer.XMax))
            ChangeLayer(D);

        if (CurrentLayer.Amorphous == AMORPHOUS_LAYER && LastB2 < CurrentCrystal.MeanRadius2) {
            RandomOrientation(LastPartners > 0);
            ++Rotations;
        }

        LastPartners = CurrentCrystal.SearchTargets(TARGET.Partners, Work, LastB2, Generator, Layers.FrontSurface,
                                                    Layers.BackSurface);
        Moving.Begin->Data = Work;

        auto* const followed = Moving.Begin;
        DensityClass* density = CurrentCrystal.Density3D.get();
        int n = -1;
        if (LastPartners > 0 && TARGET.Partners.Begin && TARGET.Partners.Begin->Data.Species != 0)
            n = TARGET.MakeCollision(Finished, Moving, SOLVER, density, &CurrentLayer);
        if (n == -1) TARGET.IncrementPosition(Finished, Moving, Layers.FrontSurface, Layers.BackSurface, density);
        TARGET.Partners.DeleteAll();

        // Step limits apply to the particle that moved, while it still moves.
        if (Moving.Begin == followed && followed) {
            Projectile& p = followed->Data;
            if (static_cast<unsigned long>(p.Collisions) > static_cast<unsigned long>(MaxIterationsPerImplant) ||
                static_cast<unsigned>(p.Flights) > MaxFlights) {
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

unsigned MainLoop::DoItRareEvent()
{
    BlockParticles += static_cast<unsigned long>(Finished.NumberOfElements());
    double summedPath = 0.0;
    double cascadeTime = 0.0;
    for (auto* node = Finished.Begin; node; node = node->Next) {
        const Projectile& p = node->Data;
        cascadeTime = std::max(cascadeTime, p.Time);
        summedPath += p.PathLength;
        if (p.Status < BACK_SCATTERED || p.Status > ION_NOT_FOLLOWED) continue;
        BlockCollisions += static_cast<unsigned long>(p.Collisions);
        SummedDistance += p.PathLength;
        RecordFinishedIon(p, REType);
        if (Implant % 10 == 0) {
            char line[160];
            std::snprintf(line, sizeof line, "%7u%15.4f%15.10f%15.4f  %15g ", Implant, OR.ProyectaX(p.Abs) * 0.1,
                          p.Weight, p.PathLength * 0.1, cascadeTime);
            std::cout << line;
            if (p.Status != IMPLANTED_ION) std::cout << AtomTypeStr[p.Status];
            std::cout << "\n";
        }
    }
    CascadeTime = cascadeTime;

    if (REInterval > 0 && Implant % static_cast<unsigned>(REInterval) == 0 &&
        Implant > static_cast<unsigned>(REThreshold)) {
        for (int i = 0; i < MaxSpecies && PROJS[i] != 0; ++i) {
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

    AppendDDBC(DIRECTORY, Amorfizacion.DamageAccumulator);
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
        const int p = PROJS[i];
        ImplantedAtom = p;
        Hist& h = HstPROJ[p];
        h.Do();
        if (PearsonIV) h.SolvePearsonIV(DIRECTORY, p);
        if (REShow) h.SaveDepths(DIRECTORY, p, static_cast<int>(Implant), GnuPlot_1);
        h.SaveHisto(DIRECTORY, p, name, 1, NumberOfImplants, static_cast<unsigned long>(NumberOfImplants));
        if (Verbose) h.ShowFinalInfo(std::cout, p);
        HstPROJ3D[p].Solve3D(DIRECTORY, p, Dose, WinA * WinB, ASCII);
        if (ASCII) HstPROJ3D[p].Show(DIRECTORY, p, Dose);
    }
    STPO.Clear();
    if (PAUSE) std::cin >> PAUSE;

    std::cout << " Next parameter is valid only if RareEvent is deactivated\n";
    char line[80];
    std::snprintf(line, sizeof line, "\nSigma_0 = %g cm^2\n\n", CrossSection);
    std::cout << line;
    AppendCrossSection(ENERGY, CrossSection);
}

void MainLoop::Run(int argc, char** argv)
{
    const std::vector<BlockOutline> outlines = BlockOutlines(SIMULACIONES);
    Init(argc, argv, 1, 1);
    StartMaxAmorf(DIRECTORY);
    int number = 1;
    size_t index = 0;
    for (auto* node = SIMULACIONES.Begin; node; node = node->Next, ++number, ++index) {
        InitSimulation(node->Data, number);
        Doses.StartBlock(outlines[index]);
        unsigned c;
        do {
            DoIt();
            c = DoItRareEvent();
            AppendMaxAmorf(DIRECTORY, Doses.After(c - 1), Amorfizacion);
        } while (c <= static_cast<unsigned>(NumberOfImplants));
        Done(number);
    }
    JoinDoseSplitting();
    CloseLiveDisplay();
}
