// Collision engine: conservation laws of one collision step, recoil
// threshold, head-on partners and the cell fold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "atom.h"
#include "collisio.h"
#include "random.h"
#include "crystal.h"
#include "edt3d.h"
#include "scattering_oracle.h"
#include "stopping.h"
#include "table3d.h"
#include "table_env.h"

namespace {

struct DamageEvent
{
    double energy;
    char kind;
};
std::vector<DamageEvent> Events;
void Record(double, double energy, char kind, double, double)
{
    Events.push_back({energy, kind});
}

class CollisionTest : public ::testing::Test
{
protected:
    // One B-Si scattering table shared by every test: computing it is the slow part.
    static void SetUpTestSuite()
    {
        Tables = std::make_unique<testenv::TempTables>(std::initializer_list<const char*>{"TABLES3DDIR"});
        ResetAtoms();
        Atoms.Add(AtomDefinition("B", 11.009306, 5, 519));
        Atoms.Add(AtomDefinition("Si", 28.0855, 14, 519));
        TheSolver = std::make_unique<Solver>();
        TheSolver->CacheSpecies();
    }
    static void TearDownTestSuite()
    {
        TheSolver.reset();
        Tables.reset();
        ResetAtoms();
    }
    void SetUp() override
    {
        ResetCollisionCounters();
        Events.clear();
        T.Init(Vector(5.431, 5.431, 5.431), 2.7155, 0.1, 10.0, 0.25, 300.0);
        T.Damage = &Record;
    }

    static Vector RandomUnit(Random& g)
    {
        for (;;) {
            Vector v(2 * g.Uniform() - 1, 2 * g.Uniform() - 1, 2 * g.Uniform() - 1);
            const double n = v.Norm();
            if (n > 0.1 && n <= 1) return v / n;
        }
    }
    // A partner of species 2 at path depth p and impact parameter b from the ion.
    static Projectile Partner(const Projectile& ion, double p, double b, Random& g)
    {
        Vector side = Cross(ion.Dir, RandomUnit(g));
        side.Normalize();
        Projectile partner(Atom(2, 0, ion.Position + ion.Dir * p + side * b));
        partner.Org = partner.Position;
        return partner;
    }

    static std::unique_ptr<testenv::TempTables> Tables;
    static std::unique_ptr<Solver> TheSolver;
    Target T;
};
std::unique_ptr<testenv::TempTables> CollisionTest::Tables;
std::unique_ptr<Solver> CollisionTest::TheSolver;

// Over many random collisions (one to three simultaneous Si partners, B from
// 50 eV to 50 keV) the energy bookkeeping of a step closes exactly: the
// ion's energy before = its energy after + energy handed to the partners +
// electronic loss. The momentum balance closes to the size below which the
// engine zeroes vector components.
TEST_F(CollisionTest, RandomisedCollisionsConserveEnergyAndMomentum)
{
    Random g(11, 17);
    int collisions = 0;
    double worstElastic = 0.0;
    for (int i = 0; i < 10000; ++i) {
        Projectile ion(Atom(1, 0, Vector(g.Uniform(), g.Uniform(), g.Uniform())), Vector(0, 0, 0), 0.1,
                       RandomUnit(g), 50.0 * std::pow(1000.0, g.Uniform()), PROJECTILE);
        ion.Abs = ion.Position + Vector(10, 0, 0);
        ion.Weight = 1.0;
        const int partners = 1 + static_cast<int>(g.Uniform() * 3);
        for (int k = 0; k < partners; ++k)
            T.Partners.Add(Partner(ion, 0.2 + 0.3 * g.Uniform(), 2.0 * g.Uniform(), g));

        // Momentum, before any inelastic loss.
        {
            Target probe = T;
            probe.Partners = List<Projectile>();
            probe.Recoils = List<Projectile>();
            probe.PreviousSites = List<Vector>();
            for (auto* n = T.Partners.Begin; n; n = n->Next)
                probe.Partners.Add(n->Data);
            probe.Incoming = ion;
            double d1, d2, d3;
            Vector newDir, move;
            const int n = probe.Phase1(*TheSolver, d1, d2, d3, newDir, move);
            ASSERT_GT(n, 0);
            Vector total = newDir * std::sqrt(d1);
            for (auto* r = probe.Recoils.Begin; r; r = r->Next)
                if (r->Data.Species != 0) total += r->Data.Dir;
            EXPECT_NEAR(total.x, ion.Dir.x, 4 * CollisionEpsilon);
            EXPECT_NEAR(total.y, ion.Dir.y, 4 * CollisionEpsilon);
            EXPECT_NEAR(total.z, ion.Dir.z, 4 * CollisionEpsilon);
            // Elastic energy: momentum geometry and the tables' energy transfer
            // agree (the tables are interpolated, so only loosely).
            if (n == 1) worstElastic = std::max(worstElastic, std::fabs(d1 + d2 - 1.0));
            probe.Recoils.DeleteAll();
            probe.PreviousSites.DeleteAll();
            probe.Partners.DeleteAll();
        }

        List<Projectile> moving, finished;
        moving.Add(ion);
        T.ElectronicLoss = T.RecoilEnergy = 0.0;
        T.PreviousSites.DeleteAll();
        const int n = T.MakeCollision(finished, moving, *TheSolver, nullptr, nullptr);
        ASSERT_GT(n, 0);
        ++collisions;
        const Projectile after = finished.NumberOfElements() ? finished.Begin->Data : moving.Begin->Data;
        EXPECT_EQ(after.Collisions, 1);
        const double spent = T.ElectronicLoss + T.RecoilEnergy;
        EXPECT_NEAR(after.Energy + spent, ion.Energy, 1e-12 * ion.Energy);
        T.Partners.DeleteAll();
        moving.DeleteAll();
        finished.DeleteAll();
    }
    T.PreviousSites.DeleteAll();
    EXPECT_EQ(collisions, 10000);
    EXPECT_LT(worstElastic, 0.1);
}

// A step that hands none of the energy to anything (no electronic loss, no
// partner energy, no direction left) has no scale for the energies: the run
// stops with 400 and says so, rather than leave the atom an energy that is no
// number and count it as stopped.
TEST_F(CollisionTest, AStepThatSharesNoEnergyEndsTheRun)
{
    T.Incoming =
        Projectile(Atom(1, 0, Vector(0, 0, 0)), Vector(0, 0, 0), 0.1, Vector(1, 0, 0), 1000.0, PROJECTILE);
    try {
        T.ScaleEnergies(0.0, 0.0, 0.0);
        ADD_FAILURE() << "the step went on";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 400);
        EXPECT_EQ(
            e.Text,
            "# Error: Target::ScaleEnergies, the energy of an atom of species 1 (Z 5) came out as nan eV "
            "at 0 A depth in layer 1, a number that is not finite: the collision gives none of it to "
            "the atom, its partners or the electrons, and the run stops rather than count the atom as "
            "stopped\n");
    }
    // Any share at all keeps the step: here all of the energy goes to the electrons.
    EXPECT_DOUBLE_EQ(T.ScaleEnergies(0.0, 0.0, 250.0) * 250.0, 1000.0);
}

// A struck atom moves on only above the threshold (no displacement energy
// here): every displaced one ('B') got more than 10 eV, every other ('I') at
// most 10 eV, and the displaced ones are exactly the new moving particles.
TEST_F(CollisionTest, RecoilsAboveThresholdMoveOthersDeposit)
{
    Random g(3, 5);
    int displaced = 0, added = 0;
    for (int i = 0; i < 2000; ++i) {
        Projectile ion(Atom(1, 0, Vector(0, 0, 0)), Vector(0, 0, 0), 0.1, RandomUnit(g),
                       100.0 * std::pow(100.0, g.Uniform()), PROJECTILE);
        T.Partners.Add(Partner(ion, 0.5, 1.5 * g.Uniform(), g));
        List<Projectile> moving, finished;
        moving.Add(ion);
        T.PreviousSites.DeleteAll();
        ASSERT_EQ(T.MakeCollision(finished, moving, *TheSolver, nullptr, nullptr), 1);
        for (auto* n = moving.Begin; n; n = n->Next)
            if (n->Data.Status == SECONDARY_PROJ) ++added;
        T.Partners.DeleteAll();
        moving.DeleteAll();
        finished.DeleteAll();
    }
    T.PreviousSites.DeleteAll();
    for (const auto& e : Events) {
        if (e.kind == 'B') {
            ++displaced;
            EXPECT_GT(e.energy, 10.0);
        } else {
            EXPECT_LE(e.energy, 10.0);
        }
    }
    EXPECT_EQ(displaced, added);
    EXPECT_GT(displaced, 0);
    EXPECT_LT(displaced, static_cast<int>(Events.size()));
}

// A partner straight ahead recoils along the ion's direction; struck again in
// the next collision of the same implant, its site is skipped and counted.
TEST_F(CollisionTest, HeadOnPartnerAndRepeatedSite)
{
    Projectile ion(Atom(1, 0, Vector(0, 0, 0)), Vector(0, 0, 0), 0.1, Vector(1, 0, 0), 2000.0, PROJECTILE);
    Projectile partner(Atom(2, 0, Vector(1.0, 0, 0)));
    partner.Org = partner.Position;
    T.Partners.Add(partner);
    List<Projectile> moving, finished;
    moving.Add(ion);
    ASSERT_EQ(T.MakeCollision(finished, moving, *TheSolver, nullptr, nullptr), 1);
    ASSERT_EQ(moving.NumberOfElements(), 2);
    const Projectile& recoil = moving.End->Data;
    EXPECT_NEAR(recoil.Dir.x, 1.0, 1e-12);
    EXPECT_EQ(recoil.Dir.y, 0.0);
    EXPECT_EQ(recoil.Dir.z, 0.0);
    T.Partners.DeleteAll();

    // The same lattice site offered again: dropped before solving.
    Projectile again = moving.Begin->Data;
    Projectile same(Atom(2, 0, Vector(1.0, 0, 0) - (again.Abs - again.Position)));
    same.Org = same.Position;
    T.Partners.Add(same);
    EXPECT_EQ(T.MakeCollision(finished, moving, *TheSolver, nullptr, nullptr), -1);
    EXPECT_EQ(PEPE, 1u);
    EXPECT_EQ(T.Recoils.NumberOfElements(), 0);
    T.Partners.DeleteAll();
    T.PreviousSites.DeleteAll();
    moving.DeleteAll();
    finished.DeleteAll();
}

// Partners collide together only when their asymptote crossings t lie within
// SD2 of the nearest one. Two partners at the same impact parameter on either
// side of the path have the same t offset from their depth, so the second
// takes part exactly when its depth lies less than SD2 behind the first.
TEST_F(CollisionTest, SimultaneousPartnersWithinTheSD2Window)
{
    struct Case
    {
        double gap, sd2;
        int together;
    } cases[] = {{0.0, 0.0, 2}, {0.24, 0.25, 2}, {0.26, 0.25, 1}, {0.26, 0.5, 2}, {0.9, 0.5, 1}};
    for (const Case& c : cases) {
        T.Init(Vector(5.431, 5.431, 5.431), 2.7155, 0.1, 10.0, c.sd2, 300.0);
        Events.clear();
        Projectile ion(Atom(1, 0, Vector(0, 0, 0)), Vector(0, 0, 0), 0.1, Vector(1, 0, 0), 5000.0,
                       PROJECTILE);
        Projectile first(Atom(2, 0, Vector(0.5, 0.5, 0)));
        Projectile second(Atom(2, 0, Vector(0.5 + c.gap, -0.5, 0)));
        first.Org = first.Position;
        second.Org = second.Position;
        T.Partners.Add(first);
        T.Partners.Add(second);
        List<Projectile> moving, finished;
        moving.Add(ion);
        T.PreviousSites.DeleteAll();
        EXPECT_EQ(T.MakeCollision(finished, moving, *TheSolver, nullptr, nullptr), c.together)
            << c.gap << " " << c.sd2;
        // One damage event and one remembered site per partner that took part.
        EXPECT_EQ(static_cast<int>(Events.size()), c.together);
        EXPECT_EQ(T.PreviousSites.NumberOfElements(), c.together);
        EXPECT_EQ(T.PreviousSites.Begin->Data, first.Org);
        // The ion is deflected away from a lone partner (towards -y), straight on
        // by two symmetric ones.
        const Projectile& after = moving.Begin->Data;
        if (c.together == 1) {
            EXPECT_LT(after.Dir.y, -1e-3);
        } else if (c.gap == 0.0) {
            EXPECT_NEAR(after.Dir.y, 0.0, 1e-9);
        }
        T.Partners.DeleteAll();
        T.PreviousSites.DeleteAll();
        moving.DeleteAll();
        finished.DeleteAll();
    }
}

// The fold brings any point within a few lattice constants back into the
// cell around the origin: every coordinate within half a lattice constant.
TEST_F(CollisionTest, FoldKeepsPositionsInsideTheCell)
{
    Random g(5, 7);
    const Vector a(5.431, 4.0, 3.2);
    T.Init(a, 2.7155, 0.1, 10.0, 0.25, 300.0);
    for (int i = 0; i < 10000; ++i) {
        const Vector p((2 * g.Uniform() - 1) * 30, (2 * g.Uniform() - 1) * 30, (2 * g.Uniform() - 1) * 30);
        const Vector f = T.Fold(p);
        EXPECT_LE(std::fabs(f.x), a.x / 2 + 1e-12);
        EXPECT_LE(std::fabs(f.y), a.y / 2 + 1e-12);
        EXPECT_LE(std::fabs(f.z), a.z / 2 + 1e-12);
        // Only whole lattice vectors are removed.
        const Vector k = (p - f);
        EXPECT_NEAR(k.x / a.x, std::round(k.x / a.x), 1e-9);
        EXPECT_NEAR(k.y / a.y, std::round(k.y / a.y), 1e-9);
    }
}

// Particle clock and the front exit: a free flight of 1 Å at 1 eV for a mass
// of 1 amu takes 7.21958e-15 s; a particle that never collided is not
// back-scattered even above the surface.
TEST_F(CollisionTest, FreeFlightClockAndFrontExit)
{
    Atoms.Search(1)->Data.W = 1.0;
    T.Init(Vector(5.431, 5.431, 5.431), 2.7155, 1.0 - CollisionEpsilon, 0.5, 0.25, 300.0);
    Projectile p(Atom(1, 0, Vector(0, 0, 0)), Vector(-10, 0, 0), 1.0, Vector(-1, 0, 0), 1.0, PROJECTILE);
    List<Projectile> moving, finished;
    moving.Add(p);
    T.IncrementPosition(finished, moving, 0.0, 100.0, nullptr);
    ASSERT_EQ(moving.NumberOfElements(), 1);
    EXPECT_NEAR(moving.Begin->Data.Time, 7.21958e-15, 1e-25);
    moving.Begin->Data.Collisions = 1;
    T.IncrementPosition(finished, moving, 0.0, 100.0, nullptr);
    ASSERT_EQ(finished.NumberOfElements(), 1);
    EXPECT_EQ(finished.Begin->Data.Status, BACK_SCATTERED);
    Atoms.Search(1)->Data.W = 11.009306;
    moving.DeleteAll();
    finished.DeleteAll();
}

// One collision between the points of the tables' grids: the energy handed to
// the partner and the projectile's deflection equal those of the classical
// scattering integral (ZBL potential, computed by quadrature, no table) within
// 1 %, at impact parameters and energies that are not grid points. Straight
// lines between the grid points of the impact parameter (0.4, 0.6, 0.8 Å ...)
// overstate the energy transfer there by tens of per cent.
TEST_F(CollisionTest, OffGridCollisionsFollowTheScatteringIntegral)
{
    const double W1 = 11.009306, W2 = 28.0855;
    const auto pot = oracle::ZBLPotential(5, 14);
    const double energies[] = {37.0, 640.0, 5100.0, 17500.0, 30000.0, 75000.0, 450000.0};
    int compared = 0;
    double worstE2 = 0, worstPsi = 0;
    for (double E : energies)
        for (int k = 0; k < 36; ++k) {
            // Log-spaced from 0.0006 to 1.15 Å, mostly between grid points.
            const double b = 0.0006 * std::pow(1.15 / 0.0006, k / 35.0);
            Projectile ion(Atom(1, 0, Vector(0, 0, 0)), Vector(0, 0, 0), 0.1, Vector(1, 0, 0), E, PROJECTILE);
            Projectile partner(Atom(2, 0, Vector(1.5, b, 0)));
            double tMin = 1e10, s6 = 0, s7 = 0;
            {
                testenv::CerrCapture quiet;
                TheSolver->All(ion, partner, tMin, s6, s7);
            }
            const oracle::LabResult o = oracle::Lab(pot, W1, W2, E, b);
            if (o.E2 < 1e-4 * E) continue; // deflections below ~10 mrad
            ++compared;
            SCOPED_TRACE("E=" + std::to_string(E) + " eV, b=" + std::to_string(b) + " A");
            const double E2 = partner.Energy * E;
            EXPECT_NEAR(E2, o.E2, 0.01 * o.E2);
            // Deflection of the projectile: its momentum after is the incident
            // one less the partner's (Dir of the partner, in incident units).
            const Vector after = Vector(1, 0, 0) - partner.Dir;
            const double psi = std::atan2(std::hypot(after.y, after.z), after.x);
            const double theta = 2.0 * std::asin(std::min(1.0, o.cos2));
            const double oraclePsi = std::atan2(std::sin(theta), std::cos(theta) + W1 / W2);
            EXPECT_NEAR(psi, oraclePsi, 0.01 * oraclePsi);
            worstE2 = std::max(worstE2, std::fabs(E2 / o.E2 - 1));
            worstPsi = std::max(worstPsi, std::fabs(psi / oraclePsi - 1));
        }
    std::printf("largest deviations: energy transfer %.4f, deflection %.4f\n", worstE2, worstPsi);
    EXPECT_GT(compared, 150);
}

// The electronic loss of a free flight depends on where the path runs through
// the crystal's electron density. A particle in a lattice turned by a random
// rotation, at the turned position and moving in the turned direction, is in
// the same place relative to the atoms as in the unturned lattice: it loses
// the same energy, whatever its absolute position.
TEST_F(CollisionTest, FlightLossFollowsTheTurnedLattice)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    ResetStopping();
    Frenado = 1;
    rs0 = 1.5;
    const double a = 5.431;
    EDT density;
    constexpr int N = 24;
    density.InitEmptyTable(a, a, a, N, N, N);
    // Dense sheets across x, a lighter modulation along y.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            for (int k = 0; k < N; ++k)
                density.SetValue(i, j, k,
                                 0.02 + 0.3 * std::pow(std::cos(3.141592653589793 * i / N), 8) +
                                     0.05 * std::cos(2 * 3.141592653589793 * j / N));
    Crystal lattice(1.5, 2.7155, Vector(a, a, a));
    lattice.MakeIt1(Vector(0, 0, 0), PRIMITIVE, 2, 2, 1.0);
    lattice.MakeIt2(a, a, a, 90, 90, 90);
    lattice.MakeNeighbors(Vector(0, 0, 0));
    lattice.Update(1.5, 2.7155, Vector(a, a, a), 0.1, 0.25, 0.5);
    T.SetCell(&lattice);

    const auto flightLoss = [&](const Vector& position, const Vector& abs, const Vector& dir) {
        List<Projectile> moving, finished;
        moving.Add(Projectile(Atom(1, 0, position), abs, 3.0, dir, 20000.0, PROJECTILE));
        T.IncrementPosition(finished, moving, -1e10, 1e10, &density);
        const double loss = 20000.0 - moving.Begin->Data.Energy;
        moving.DeleteAll();
        return loss;
    };
    Random g(21, 23);
    double spread = 0.0;
    testenv::CerrCapture quiet;
    for (int trial = 0; trial < 20; ++trial) {
        const Vector p(g.Uniform() - 0.5, g.Uniform() - 0.5, g.Uniform() - 0.5);
        const Vector d = RandomUnit(g);
        lattice.UnRotate();
        const double plain = flightLoss(p * a, Vector(0, 0, 0), d);
        double m[3][3];
        g.MakeRotationMatrix(m);
        lattice.Rotate(m);
        const auto turn = [&](const Vector& v) {
            return Vector(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
                          m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
        };
        const Vector abs(37.3 * g.Uniform(), 11.0 * g.Uniform(), -5.0 * g.Uniform());
        const double turned = flightLoss(turn(p * a), abs, turn(d));
        EXPECT_NEAR(turned, plain, 1e-9 * plain) << "trial " << trial;
        spread = std::max(
            spread, std::fabs(plain / flightLoss(p * a + Vector(0.4 * a, 0, 0), Vector(0, 0, 0), d) - 1));
    }
    // The density is far from uniform, so the comparison means something.
    EXPECT_GT(spread, 0.1);
    lattice.UnRotate();
    T.SetCell(nullptr);
    lattice.FreeLists();
    ResetStopping();
}

// A small hand-built row of atoms along a fast ion's path, stepped by the
// partner search and the collision engine with simultaneous partners on: every
// atom within the interaction radius of the path is struck exactly once
// (alone or together with others), none twice, none skipped, and the atoms
// outside it never. The ion is fast enough (5 MeV) to fly practically straight.
TEST_F(CollisionTest, SimultaneousCollisionsStrikeEveryAtomOnceAlongThePath)
{
    const double R = 2.7155;
    struct Site
    {
        Vector at;
        bool inside; // impact parameter below R
    } sites[] = {
        {Vector(2.0, 0.5, 0.0), true},   {Vector(2.3, -1.0, 0.3), true}, // together
        {Vector(2.35, 0.2, 2.4), true},                                  // in the window, outside its sphere
        {Vector(5.0, 0.0, 1.2), true},   {Vector(5.1, 0.0, -1.1), true}, {Vector(5.12, 1.5, 1.5), true},
        {Vector(9.0, 2.5, 0.0), true},   {Vector(9.0, 0.0, -0.2), true}, // side by side
        {Vector(12.0, 3.0, 0.0), false}, {Vector(14.0, 0.0, 2.9), false}, {Vector(16.0, -0.05, 0.0), true},
    };
    Crystal row(1.5, R, Vector(1000, 1000, 1000), 0.1, 0.5);
    for (const Site& site : sites)
        row.Lattice.Add(Atom(2, 0, site.at, 2, 1.0));
    T.Init(Vector(1000, 1000, 1000), R, 0.1, 10.0, 0.25, 300.0);
    T.PreviousSites.DeleteAll();
    Random random;
    std::vector<int> struck(std::size(sites), 0);
    List<Projectile> moving, finished;
    moving.Add(Projectile(Atom(1, 0, Vector(0, 0, 0)), Vector(0, 0, 0), T.GhiLimit, Vector(1, 0, 0), 5e6,
                          PROJECTILE));
    {
        testenv::CerrCapture quiet;
        while (moving.NumberOfElements() > 0 && moving.Begin->Data.Position.x < 20.0) {
            Projectile work = moving.Begin->Data;
            double b2 = 0;
            const int n = row.SearchTargets(T.Partners, work, b2, random, -1e10, 1e10);
            moving.Begin->Data = work;
            int took = -1;
            if (n > 0) took = T.MakeCollision(finished, moving, *TheSolver, nullptr, nullptr);
            if (took > 0) {
                for (auto* s = T.PreviousSites.Begin; s; s = s->Next)
                    for (size_t k = 0; k < std::size(sites); ++k)
                        if ((s->Data - sites[k].at).Norm() < 1e-9) ++struck[k];
            } else {
                T.IncrementPosition(finished, moving, -1e10, 1e10, nullptr);
            }
            T.Partners.DeleteAll();
            // Recoils are not followed here.
            while (moving.NumberOfElements() > 1)
                moving.DeleteAt(2);
        }
    }
    for (size_t k = 0; k < std::size(sites); ++k)
        EXPECT_EQ(struck[k], sites[k].inside ? 1 : 0)
            << "atom at (" << sites[k].at.x << ", " << sites[k].at.y << ", " << sites[k].at.z << ")";
    moving.DeleteAll();
    finished.DeleteAll();
    T.PreviousSites.DeleteAll();
    row.FreeLists();
}

} // namespace
