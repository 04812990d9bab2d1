// The collision engine: one step of the particle being followed, either a
// (possibly simultaneous) binary collision with the partners found by the
// lattice search, or a free flight with its electronic loss.
#pragma once

#include <cmath>
#include <vector>

#include "atom.h"
#include "crystal.h"
#include "edt3d.h"
#include "layer.h"
#include "list.h"
#include "table3d.h"
#include "vector.h"

// Count of partners dropped because they were struck in the previous
// collision of the same implant (per thread; the driver adds up the ions').
extern thread_local constinit unsigned long PEPE;
// Summed number of partners per collision (turned into a mean by the driver).
extern thread_local constinit long double NSimMean;
void ResetCollisionCounters();

// Relative margin used for asymptotes, windows and vanishing components.
constexpr double CollisionEpsilon = 1.0862e-05;
// Particle clock: a step of 1 Å at 1 eV for a mass of 1 amu takes this long (s).
constexpr double FlightTimeFactor = 7.21958e-15;

// Masses and atomic numbers of the species, cached so the hot path never
// walks the species list.
struct SpeciesConstants
{
    double W[MaxZ + 2] = {}; // amu, by species number
    int Z[MaxZ + 2] = {};
    void Load(List<AtomDefinition>& atoms);
};

class Solver
{
public:
    // Reads or computes the scattering tables of every species pair.
    void FirstInit();
    // Caches the species' masses (called by FirstInit, or by tests).
    void CacheSpecies();

    // One binary collision of `projectile` with `partner` from the tables;
    // writes the partner's results into `partner` and the projectile's into
    // `projectile` (its Dir is left alone). Throws 407 beyond the tables.
    void All(Projectile& projectile, Projectile& partner, double& tMin, double& sum6, double& sum7);

    // What a collision leaves of the projectile.
    struct ProjectileAfter
    {
        double Energy = 0.0;
        Vector Position;
        double ImpactParameter = 0.0;
    };
    // The same collision with the projectile left as it was and its results in `after`.
    void Collide(const Projectile& projectile, Projectile& partner, double& tMin, double& sum6, double& sum7,
                 ProjectileAfter& after);

    // The table store collisions read: Tables, or the one shared with a run's
    // other threads when SharedTables is set.
    TBL& Store() { return SharedTables ? *SharedTables : Tables; }

    double E = 0.0; // eV
    double P = 0.0; // Å
    double B = 0.0; // Å
    Vector PartnerPosition, ProjectilePosition, Direction, R;
    int ProjectileSpecies = 0, PartnerSpecies = 0;
    TBL Tables;
    TBL* SharedTables = nullptr;
    SpeciesConstants Species;

private:
    TBL::AtEnergy AtE; // the energy part of the last look-up
    bool AtEValid = false;
};

class Target
{
public:
    // Receives every atom struck: depth (Å), energy (eV, times the weight),
    // 'I' (not displaced) or 'B' (displaced), weight, temperature (K).
    using DamageSink = void (*)(double depth, double energy, char kind, double count, double temperature);

    Target();

    void Init(Vector latticeParameter, double interactionRadius, double ghiLimit, double thresholdEnergy,
              double sd2, double temperature);
    // The crystal whose cell the positions are folded into (null: the
    // orthogonal cell of LatticeParameter).
    void SetCell(const Crystal* crystal);

    int MakeCollision(List<Projectile>& finished, List<Projectile>& moving, Solver& solver, DensityClass* density,
                      LayerDefinition* layer);
    int Phase1(Solver& solver, double& d1, double& d2, double& d3, Vector& newDir, Vector& move);
    double INELASTIC_LOSSES(DensityClass* density, double energyAfter, Vector move, Vector newDir);
    double ScaleEnergies(double d1, double d2, double loss);
    void UpdateInterstitials(List<Projectile>& finished, List<Projectile>& moving, double scale,
                             LayerDefinition* layer);
    void UpdateProjectile(List<Projectile>& finished, List<Projectile>& moving, Vector move, Vector newDir);
    void IncrementPosition(List<Projectile>& finished, List<Projectile>& moving, double front, double back,
                           DensityClass* density);
    double ElectronicLosses(DensityClass* density, double energy, Vector step);
    // Ends the run (400) when `energy`, the energy of particle p or its loss
    // in the step, is not a finite number.
    void RequireFiniteEnergy(const char* where, const Projectile& p, double energy) const
    {
        if (!std::isfinite(energy)) [[unlikely]]
            FailNotFinite(where, p, energy);
    }
    // `cause` says why (null: the electronic stopping gives no number).
    [[noreturn, gnu::cold, gnu::noinline]] void
    FailNotFinite(const char* where, const Projectile& p, double energy, const char* cause = nullptr) const;

    // Folds a crystal-frame position into the cell around the lattice origin.
    Vector Fold(const Vector& p) const;

    // The partners the search found; a collision takes their nodes over as
    // Recoils (Partners is empty after it).
    List<Projectile> Partners;
    double InteractionRadius = 2.7155;
    double GhiLimit = 0.1 + CollisionEpsilon;
    double ThresholdEnergy = 10.0;
    double SD2 = 0.25;
    double Temperature = 300.0;
    List<Projectile> Recoils;
    List<Vector> PreviousSites;
    Projectile Incoming; // the particle as it came into the collision
    Vector HalfLattice{2.7155, 2.7155, 2.7155};
    Vector LatticeParameter{5.431, 5.431, 5.431};

    DamageSink Damage = nullptr;
    SpeciesConstants Species;

    // Energy bookkeeping of the run (eV, unweighted): electronic loss of
    // collisions and flights, energy handed to struck atoms (displaced or not).
    double ElectronicLoss = 0.0;
    double RecoilEnergy = 0.0;

private:
    // What the collision leaves of the particle's energy (eV) and its impact parameter (Å).
    double ScatteredEnergy = 0.0, ScatteredImpactParameter = 0.0;
    std::vector<Vector> PartnerSites; // the sites of the recoils of the collision, in the absolute frame
    // The path from the crystal-frame `position` along `dir` in the density
    // table's axes (false without a crystal: the absolute path is used).
    bool DensityPath(const Vector& position, const Vector& dir, GridPath& path) const;
    void Finish(List<Projectile>& finished, List<Projectile>& moving, const Projectile& p);
    const Crystal* CellCrystal = nullptr;
};
