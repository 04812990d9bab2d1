// Collision engine: conservation laws of one collision step, recoil
// threshold, head-on partners and the cell fold.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "atom.h"
#include "collisio.h"
#include "random.h"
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

} // namespace
