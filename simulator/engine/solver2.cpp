/*
 * Prepares species masses and atomic numbers and the scattering tables once, then resolves one
 * projectile–partner encounter as a binary collision looked up from tables at the projectile's
 * energy and impact parameter. Collide copies its inputs into solver members, reuses the energy
 * look-up while successive calls keep the same energy, writes the partner's recoil state and
 * returns the projectile's new state; All copies that state back.
 */
#include "collisio.h"

#include <algorithm>
#include <cmath>

#include "atom.h"

void SpeciesConstants::Load(List<AtomDefinition>& atoms)
{
    // Entries are stored from index 1 in list order; list entries past MaxZ are ignored.
    int n = 1;
    for (auto* node = atoms.Begin; node && n <= MaxZ; node = node->Next, ++n) {
        W[n] = node->Data.W;
        Z[n] = node->Data.Z;
    }
}

void Solver::CacheSpecies()
{
    // Resetting first keeps a shorter list from leaving entries of an earlier load.
    Species = SpeciesConstants();
    Species.Load(Atoms);
}

void Solver::FirstInit()
{
    CacheSpecies();
    Tables.ReadTable();
}

void Solver::All(Projectile& projectile, Projectile& partner, double& tMin, double& sum6, double& sum7)
{
    ProjectileAfter after;
    Collide(projectile, partner, tMin, sum6, sum7, after);
    // Only energy, position and impact parameter change; direction and species stay.
    projectile.Energy = after.Energy;
    projectile.Position = after.Position;
    projectile.ImpactParameter = after.ImpactParameter;
}

void Solver::Collide(const Projectile& projectile, Projectile& partner, double& tMin, double& sum6, double& sum7,
                     ProjectileAfter& after)
{
    ProjectilePosition = projectile.Position;
    PartnerPosition = partner.Position;
    Direction = projectile.Dir;
    E = projectile.Energy;
    ProjectileSpecies = projectile.Species;
    PartnerSpecies = partner.Species;

    R = PartnerPosition - ProjectilePosition;
    // p is the distance along Direction to closest approach and B the offset from the path; with R
    // = (3,4,0) and Direction = (1,0,0), p = 3 and B = 4. The max absorbs rounding below zero.
    const double p = R * Direction;
    B = std::sqrt(std::max(0.0, R.Norm2() - p * p));
    // A partner level with or behind the projectile is treated as just ahead.
    P = (p <= 0.0) ? 1e-5 : p;
    // Known before the look-up, so off the path from it to the results.
    const bool aside = B > 1e-7;
    const double inverseB = aside ? 1.0 / B : 0.0;
    const double massRatio = Species.W[PartnerSpecies] / Species.W[ProjectileSpecies];

    // The partners of one collision meet the projectile at one energy.
    if (!(AtE.E == E && AtEValid)) {
        AtE = TBL::Energy(E);
        AtEValid = true;
    }
    const TBL::Scattering at = Store().Interpolate(ProjectileSpecies, PartnerSpecies, AtE, B);
    const double x1 = at.x1, x2 = std::max(at.x2, CollisionEpsilon), E1 = at.E1;
    const double c = std::clamp(at.c, -1.0, 1.0), s = at.s;
    constexpr double r6 = 0.0, r7 = 0.0; // nothing is reserved

    const double t = x1 + P;
    // tMin keeps the nearest collision point over all partners of the call sequence.
    tMin = std::min(tMin, t);

    Vector u = Direction;
    // The recoil direction mixes the path direction (weight c) with the unit offset toward the
    // partner (weight s).
    if (aside) u = Direction * c + (R - Direction * P) * (s * inverseB);
    // Partner momentum in units of the incident momentum.
    const double fraction = at.Fraction;
    u *= std::sqrt(fraction * massRatio);
    if (std::fabs(u.x) < CollisionEpsilon) u.x = 0.0;
    if (std::fabs(u.y) < CollisionEpsilon) u.y = 0.0;
    if (std::fabs(u.z) < CollisionEpsilon) u.z = 0.0;

    partner.Energy = fraction;
    partner.Ghi = t;
    partner.ImpactParameter = B;
    partner.Position = PartnerPosition + Direction * x2;
    partner.Dir = u;
    partner.ReservedEnergy = r6;

    after.Energy = E1;
    after.Position = ProjectilePosition + Direction * t;
    after.ImpactParameter = B;

    sum6 += r6;
    sum7 += r7;
}
