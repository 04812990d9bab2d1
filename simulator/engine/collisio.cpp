#include "collisio.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "error.h"
#include "inel.h"
#include "stopping.h"

constinit thread_local unsigned long PEPE = 0;
constinit thread_local long double NSimMean = 0.0L;

void ResetCollisionCounters()
{
    PEPE = 0;
    NSimMean = 0.0L;
}

namespace {

// Lattice sites struck in the previous collision are recognised within this
// distance (Å): the sites are recomputed through different sums of vectors.
constexpr double SameSiteTolerance = 1e-6;

Vector ZeroSmallComponents(Vector v)
{
    if (std::fabs(v.x) < CollisionEpsilon) v.x = 0.0;
    if (std::fabs(v.y) < CollisionEpsilon) v.y = 0.0;
    if (std::fabs(v.z) < CollisionEpsilon) v.z = 0.0;
    return v;
}

void ReportWrongStatus(const char* where, const Projectile& p)
{
    const int s = static_cast<int>(p.Status);
    std::cerr << where << ", Wrong status " << ((s >= 0 && s < AtomTypeCount) ? AtomTypeStr[s] : "?") << " " << s
              << "\n";
}

} // namespace

// The last guard of a step: the reader refuses the parameters known to take
// the stopping model outside what it computes, but an energy that is not a
// number would otherwise pass as an atom stopped where it is (the collision
// leaves nothing of it) or end the run at the scattering tables as an energy
// beyond them.
void Target::FailNotFinite(const char* where, const Projectile& p, double energy, const char* cause) const
{
    const std::string why =
        cause ? std::string(cause)
              : SimFormat("the electronic stopping there (its model, ionization and RS0 %g) gives none", rs0);
    SimFail(EXIT_PRECONDITION, where,
            SimFormat(
                "the energy of an atom of species %d (Z %d) came out as %g eV at %g A depth in layer %d, a "
                "number that is not finite: %s, and the run stops rather than count the atom as stopped",
                p.Species, Species.Z[p.Species], energy, OR.ProyectaX(p.Abs), LayerNumber + 1, why.c_str()));
}

Target::Target()
{
    Incoming = Projectile(Atom(), Vector(0, 0, 0), 0.1, Vector(1, 0, 0), 0.0, LATTICE_ATOM);
}

void Target::Init(Vector latticeParameter, double interactionRadius, double ghiLimit, double thresholdEnergy,
                  double sd2, double temperature)
{
    LatticeParameter = (latticeParameter == Vector(0, 0, 0)) ? Vector(5.431, 5.431, 5.431) : latticeParameter;
    HalfLattice = LatticeParameter * 0.5;
    InteractionRadius = interactionRadius;
    GhiLimit = ghiLimit + CollisionEpsilon;
    ThresholdEnergy = thresholdEnergy;
    SD2 = sd2;
    Temperature = temperature;
    Species = SpeciesConstants();
    Species.Load(Atoms);
}

void Target::SetCell(const Crystal* crystal)
{
    CellCrystal = crystal;
    if (crystal) {
        LatticeParameter = crystal->LatticeParameter;
        HalfLattice = LatticeParameter * 0.5;
    }
}

bool Target::DensityPath(const Vector& position, const Vector& dir, GridPath& path) const
{
    // The density table is built around basis site 1 in the crystal's own
    // axes: the particle's crystal-frame position finds its place in it, also
    // after the working lattice was turned (the absolute position does not).
    if (!CellCrystal) return false;
    path.Start = CellCrystal->ToCell(position);
    path.Dir = CellCrystal->ToCell(dir);
    return true;
}

Vector Target::Fold(const Vector& p) const
{
    if (CellCrystal && CellCrystal->Cell[0][0] != 0.0) return CellCrystal->Fold(p);
    // Nearest lattice origin along each axis of an orthogonal cell.
    return {p.x - LatticeParameter.x * std::round(p.x / LatticeParameter.x),
            p.y - LatticeParameter.y * std::round(p.y / LatticeParameter.y),
            p.z - LatticeParameter.z * std::round(p.z / LatticeParameter.z)};
}

int Target::Phase1(Solver& solver, double& d1, double& d2, double& d3, Vector& newDir, Vector& move)
{
    const Vector off = Incoming.Abs - Incoming.Position;

    if (PreviousSites.NumberOfElements() != 0) {
        for (auto* node = Partners.Begin; node;) {
            auto* next = node->Next;
            const Vector site = node->Data.Org + off;
            for (auto* prev = PreviousSites.Begin; prev; prev = prev->Next) {
                if ((prev->Data - site).Norm2() <= SameSiteTolerance * SameSiteTolerance) {
                    Partners.Delete(node);
                    ++PEPE;
                    break;
                }
            }
            node = next;
        }
    }
    if (Partners.NumberOfElements() == 0) return 0;

    d3 = 0.0;
    double tMin = 1e10, scratch = 0.0;
    // Each partner meets the incoming particle as it was; the particle keeps
    // what the last collision left of it.
    // The partners' nodes become the recoils' (Partners is left empty); the
    // sites they came from are kept aside.
    Recoils.DeleteAll();
    std::swap(Recoils.Count, Partners.Count);
    std::swap(Recoils.Begin, Partners.Begin);
    std::swap(Recoils.End, Partners.End);
    Recoils.Current = Partners.Current = nullptr;
    PartnerSites.clear();
    Solver::ProjectileAfter after;
    for (auto* node = Recoils.Begin; node; node = node->Next) {
        Projectile& r = node->Data;
        PartnerSites.push_back(r.Org + off);
        r.Org = r.Position + off;
        solver.Collide(Incoming, r, tMin, d3, scratch, after);
        r.Abs = r.Position + off;
    }
    ScatteredImpactParameter = after.ImpactParameter;

    PreviousSites.DeleteAll();
    const double window = (tMin + SD2) + std::fabs(CollisionEpsilon * (tMin + SD2));
    d2 = 0.0;
    d3 = 0.0;
    Vector sum(0, 0, 0);
    double tMax = -1e10;
    int accepted = Recoils.NumberOfElements();
    size_t k = 0;
    for (auto* node = Recoils.Begin; node; node = node->Next, ++k) {
        Projectile& r = node->Data;
        if (r.Ghi < window) {
            PreviousSites.Add(PartnerSites[k]);
            tMax = std::max(tMax, r.Ghi);
            d2 += r.Energy;
            sum += r.Dir;
            d3 += r.ReservedEnergy;
        } else {
            r.Species = 0;
            --accepted;
        }
    }

    newDir = ZeroSmallComponents(Incoming.Dir - sum);
    d1 = newDir.Norm2();
    if (d1 != 0.0) newDir *= 1.0 / std::sqrt(d1);
    move = Incoming.Dir * tMax;
    return accepted;
}

double Target::INELASTIC_LOSSES(DensityClass* density, double energyAfter, Vector move, Vector newDir)
{
    const double L = move.Norm();
    const Vector m = (L > 0.0) ? move / L : Vector(0, 0, 0);
    const double Z1 = Species.Z[Incoming.Species];
    const double W1 = Species.W[Incoming.Species];
    double sum = 0.0;
    int Z2 = 0;
    GridPath path;
    const bool inCell = density && DensityPath(Incoming.Position, m, path);
    if (density) density->PrefetchPath(Incoming.Abs, m, L, inCell ? &path : nullptr);
    const InelIonPath ion(W1, Incoming.Abs, m, Incoming.Energy, energyAfter, L, newDir);
    for (auto* node = Recoils.Begin; node; node = node->Next) {
        const Projectile& r = node->Data;
        if (r.Species == 0) continue;
        const int z = Species.Z[r.Species];
        sum += InelLosses(ion, Z1, z, r.Org, r.Abs, r.Dir);
        if (Z2 == 0) Z2 = z;
    }
    if (density) {
        sum += density->LossesNew(Z1, W1, Incoming.Abs, m, Incoming.Energy, energyAfter, L, Z2,
                                  inCell ? &path : nullptr);
    }
    return sum;
}

double Target::ScaleEnergies(double d1, double d2, double loss)
{
    const double E = Incoming.Energy;
    const double shares = loss + (d1 + d2) * E;
    // Nothing takes any of the energy: dividing by 0 would leave the atom an
    // energy that is no number, and it would stop silently where it is.
    if (shares == 0.0) [[unlikely]]
        FailNotFinite("Target::ScaleEnergies", Incoming, std::nan(""),
                      "the collision gives none of it to the atom, its partners or the electrons");
    double k = E / shares;
    const double T = d2 * k * E + loss * k;
    if (T <= E) {
        ScatteredEnergy = E - T;
    } else {
        // More than the particle has: everything goes to the partners and the electrons.
        k = k * E / T;
        ScatteredEnergy = 0.0;
    }
    return k;
}

void Target::UpdateInterstitials(List<Projectile>& /*finished*/, List<Projectile>& moving, double scale,
                                 LayerDefinition* layer)
{
    const double w = Incoming.Weight;
    const double x = OR.ProyectaX(Incoming.Abs);
    for (auto* node = Recoils.Begin; node; node = node->Next) {
        Projectile& r = node->Data;
        if (r.Species == 0) continue;
        r.Energy = r.Energy * scale * Incoming.Energy;
        RecoilEnergy += r.Energy;

        double Ed = 0.0;
        if (layer) {
            if (auto* site = layer->XTal.Search(r.Site + 1))
                Ed = (r.Species == site->Data.Species1) ? site->Data.Energy1 : site->Data.Energy2;
        }
        if (r.Energy <= Ed + ThresholdEnergy) {
            if (Damage) Damage(x, r.Energy * w, 'I', w, Temperature);
            continue;
        }
        r.Dir.Normalize();
        r.Position = Fold(r.Position);
        r.Energy -= Ed;
        r.Ghi = GhiLimit;
        r.Status = SECONDARY_PROJ;
        r.Weight = w;
        r.StartTime = r.Time = Incoming.Time;
        r.Collisions = 0;
        r.Flights = 0;
        r.PathLength = 0.0;
        if (Damage) Damage(x, (r.Energy + Ed) * w, 'B', w, Temperature);
        moving.Add(r);
    }
}

void Target::Finish(List<Projectile>& finished, List<Projectile>& moving, const Projectile& p)
{
    finished.Add(p);
    moving.DeleteAt(1);
}

void Target::UpdateProjectile(List<Projectile>& finished, List<Projectile>& moving, Vector move, Vector newDir)
{
    const Vector D0 = Incoming.Dir;
    const double q = move * D0;
    double extra = 0.0;
    if (q < Incoming.Ghi) extra = std::max(0.0, (newDir * D0) * (Incoming.Ghi - q));

    // The particle, still as it came in, takes what the collision left of it.
    Projectile& s = moving.Begin->Data;
    s.Energy = ScatteredEnergy;
    s.ImpactParameter = ScatteredImpactParameter;
    s.Dir = newDir;
    s.Abs = Incoming.Abs + move;
    s.Position = Fold(Incoming.Position + move);

    double g = -2.0;
    for (auto* node = Recoils.Begin; node; node = node->Next)
        if (node->Data.Species != 0) g = std::max(g, (node->Data.Org - s.Abs) * newDir);
    g = std::max(g, GhiLimit);
    s.Ghi = g + extra;

    s.Flights = 0;
    s.PathLength += move.Norm();
    s.Collisions += 1;

    const double E = Incoming.Energy;
    if (E > 0.0) s.Time += move.Norm() * std::sqrt(Species.W[Incoming.Species] / E) * FlightTimeFactor;

    if (ThresholdEnergy < s.Energy) return;
    if (s.Status == PROJECTILE) s.Status = IMPLANTED_ION;
    else if (s.Status == SECONDARY_PROJ) s.Status = INTERSTITIAL;
    else ReportWrongStatus("# Error: Target::Makecollision", s);
    Finish(finished, moving, s);
}

int Target::MakeCollision(List<Projectile>& finished, List<Projectile>& moving, Solver& solver,
                          DensityClass* density, LayerDefinition* layer)
{
    Incoming = moving.Begin->Data;
    RequireFiniteEnergy("Target::MakeCollision", Incoming, Incoming.Energy);
    double d1 = 0.0, d2 = 0.0, d3 = 0.0;
    Vector newDir, move;
    const int n = Phase1(solver, d1, d2, d3, newDir, move);
    if (n == 0) {
        Recoils.DeleteAll();
        return -1;
    }
    NSimMean += n;
    const double loss = INELASTIC_LOSSES(density, d1 * Incoming.Energy, move, newDir);
    RequireFiniteEnergy("Target::MakeCollision", Incoming, loss);
    const double k = ScaleEnergies(d1, d2, loss);
    ElectronicLoss += loss * k;
    UpdateInterstitials(finished, moving, k, layer);
    UpdateProjectile(finished, moving, move, newDir);
    Recoils.DeleteAll();
    return n;
}
