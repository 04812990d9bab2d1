// Free flight of the particle being followed between collisions.
#include <cmath>
#include <iostream>

#include "collisio.h"

// Returns 0 without a density table; a zero-length step gets a zero direction, and a crystal-frame
// path is passed only when a crystal cell is set.
double Target::ElectronicLosses(DensityClass* density, double energy, Vector step)
{
    if (!density) return 0.0;
    const double L = step.Norm();
    const Vector d = (L > 0.0) ? step / L : Vector(0, 0, 0);
    GridPath path;
    const bool inCell = DensityPath(Incoming.Position, d, path);
    return density->LossesNew(Species.Z[Incoming.Species], Species.W[Incoming.Species], Incoming.Abs, d,
                              Incoming.Energy, energy, L, 0, inCell ? &path : nullptr);
}

void Target::IncrementPosition(List<Projectile>& finished, List<Projectile>& moving, double front, double back,
                               DensityClass* density)
{
    // `before` keeps the particle as it entered the step: the finiteness reports and Incoming both
    // use it.
    Projectile before = moving.Begin->Data;
    Projectile p = before;

    // The step is never shorter than GhiLimit.
    const double s = std::max(p.Ghi, GhiLimit);
    const Vector d = p.Dir * s;
    p.Abs += d;
    p.Position = Fold(p.Position + d);
    p.Flights += 1;
    p.PathLength += d.Norm();

    RequireFiniteEnergy("Target::IncrementPosition", before, p.Energy);
    const double E = p.Energy;
    // Time grows by length × sqrt(W/E) × FlightTimeFactor: 1 Å at 1 eV for mass 1 adds 7.22e-15 s.
    // A zero energy adds none.
    if (E > 0.0) p.Time += d.Norm() * std::sqrt(Species.W[p.Species] / E) * FlightTimeFactor;

    const double x = OR.ProyectaX(p.Abs);
    moving.Begin->Data = p;

    // Any other status is reported, yet the particle still moves to `finished` unchanged.
    auto finish = [&](const char* where, AtomType fromIon, AtomType fromRecoil) {
        if (p.Status == PROJECTILE) p.Status = fromIon;
        else if (p.Status == SECONDARY_PROJ) p.Status = fromRecoil;
        else {
            const int st = static_cast<int>(p.Status);
            std::cerr << where << ", Wrong status " << ((st >= 0 && st < AtomTypeCount) ? AtomTypeStr[st] : "?")
                      << " " << st << "\n";
        }
        finished.Add(p);
        moving.DeleteAt(1);
    };

    // Only a particle that has collided can have been turned back out of the
    // front; one that never collided is still on its way in.
    if (x < front - InteractionRadius && p.Collisions > 0) {
        finish("# Error: Target::IncrementPosition1", BACK_SCATTERED, SPUTTERED);
        return;
    }
    if (x > back + InteractionRadius) {
        finish("Error: Target::IncrementPosition2", OUTSIDE_ION, OUTSIDE_ATOM);
        return;
    }

    // The loss is taken from the pre-step position, species and energy.
    Incoming = before;
    const double loss = ElectronicLosses(density, E, d);
    ElectronicLoss += loss;
    p.Energy = E - loss;
    RequireFiniteEnergy("Target::IncrementPosition", before, p.Energy);
    // An energy equal to ThresholdEnergy counts as stopped.
    if (ThresholdEnergy < p.Energy) {
        moving.Begin->Data = p;
        return;
    }
    finish("# Error: Target::IncrementPosition", IMPLANTED_ION, INTERSTITIAL);
}
