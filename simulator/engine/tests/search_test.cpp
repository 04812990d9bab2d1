// The collision-partner search on hand-made lattices.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "collisio.h"
#include "crystal.h"

// Counts the allocations made while `CountingAllocations` is set, so a test
// can show that a code path allocates nothing.
namespace {
bool CountingAllocations = false;
long Allocations = 0;
} // namespace

// The replacement pair hands malloc's blocks to free, which the compiler cannot
// tell from a mismatched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (CountingAllocations) ++Allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

constexpr double IR = 1.0;    // interaction radius (Å)
constexpr double SD = 0.5;    // simultaneous distance (Å)
constexpr double Limit = 0.2; // GhiLimit (Å)

class SearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetOrientation();
        ResetLP();
        crystal = Crystal(1.5, IR, Vector(5.431, 5.431, 5.431), Limit, SD);
    }
    void TearDown() override
    {
        partners.DeleteAll();
        crystal.FreeLists();
        ResetLP();
    }

    // Lattice atoms at the given crystal-frame positions (species 1).
    void Place(std::initializer_list<Vector> positions)
    {
        crystal.Lattice.DeleteAll();
        for (const auto& p : positions)
            crystal.Lattice.Add(Atom(1, 0, p, 2, 1.0));
    }

    // A particle at the crystal origin, 10 Å deep, moving along +x.
    Projectile Particle(double ghi = 0.0)
    {
        return Projectile(Atom(1, 0, Vector(0, 0, 0)), Vector(10, 0, 0), ghi, Vector(1, 0, 0), 1000,
                          PROJECTILE);
    }

    std::vector<Vector> PartnerPositions()
    {
        std::vector<Vector> v;
        for (auto* n = partners.Begin; n; n = n->Next)
            v.push_back(n->Data.Position);
        return v;
    }

    Crystal crystal;
    ThermClass still; // no vibration: every amplitude 0
    Random random;
    List<Projectile> partners;
};

// With vibrations off, partners are the atoms ahead of the particle within
// the interaction radius of its path; the nearest along the path and those
// within SimultaneousDistance behind it whose impact parameters fit inside
// the sphere drawn around the nearest one's point on the path.
TEST_F(SearchTest, PartnersAheadAndSimultaneous)
{
    const Vector nearest(2.0, 0.5, 0);          // p 2.0, b^2 0.25
    const Vector behind(-2.0, 0.3, 0);          // p < 0: never a partner
    const Vector simultaneous(2.3, 0, 0.6);     // p 2.3, b^2 0.36 <= 1 - 0.3^2
    const Vector outsideSphere(2.45, 0.9, 0.3); // p 2.45, b^2 0.9 > 1 - 0.45^2
    const Vector tooFarBehind(3.0, 0.1, 0);     // p 3.0 > 2.0 + SD; listed first, so found first
    Place({tooFarBehind, nearest, behind, simultaneous, outsideSphere});

    Projectile particle = Particle();
    double b2 = 0;
    const int n = crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, still);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(PartnerPositions(), (std::vector<Vector>{nearest, simultaneous}));
    EXPECT_DOUBLE_EQ(b2, 0.25);
    EXPECT_EQ(crystal.LastAtom.Position, nearest);

    const Projectile& first = partners.Begin->Data;
    EXPECT_EQ(first.Org, nearest); // the undisplaced lattice position
    EXPECT_EQ(first.Abs, Vector(0, 0, 0));
    EXPECT_EQ(first.Dir, Vector(1, 0, 0));
    EXPECT_EQ(first.Energy, 0.0);
    EXPECT_EQ(first.Ghi, 0.1);
    EXPECT_EQ(first.Status, LATTICE_ATOM);
    EXPECT_EQ(first.Species, 1);

    // LP: every atom within 3 Å of the particle, in absolute coordinates.
    std::vector<Vector> near(LP.begin(), LP.end());
    EXPECT_EQ(near, (std::vector<Vector>{nearest + Vector(10, 0, 0), behind + Vector(10, 0, 0),
                                         simultaneous + Vector(10, 0, 0), outsideSphere + Vector(10, 0, 0)}));
}

// A second partner behind the first keeps b2 at the smaller impact parameter,
// and a partner whose impact parameter is smaller lowers it.
TEST_F(SearchTest, SmallestKeptImpactParameter)
{
    Place({Vector(2.0, 0.6, 0), Vector(2.2, 0.1, 0)});
    Projectile particle = Particle();
    double b2 = 0;
    EXPECT_EQ(crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, still), 2);
    EXPECT_NEAR(b2, 0.01, 1e-15);
    EXPECT_EQ(crystal.LastAtom.Position, Vector(2.0, 0.6, 0));
}

TEST_F(SearchTest, NoPartnerSetsTheFlightToTheNearestMiss)
{
    struct Case
    {
        const char* name;
        std::vector<Vector> atoms;
        double ghi;     // particle's Ghi before the search
        double xMax;    // back of the depth window
        double wantGhi; // particle's Ghi after it
        double wantB2;
    } cases[] = {
        {"misses only", {Vector(2.0, 1.5, 0), Vector(3.0, 1.2, 0), Vector(-1, 0, 0)}, 0.0, 1e10, 3.0, 1.44},
        {"nothing ahead", {Vector(-2.0, 0.1, 0), Vector(-0.5, 2, 0)}, 0.0, 1e10, Limit, 4096},
        {"behind the previous collision", {Vector(2.0, 0.1, 0)}, 2.5, 1e10, Limit, 4096},
        {"partner beyond the back surface", {Vector(2.0, 0.1, 0), Vector(2.5, 1.1, 0)}, 0.0, 11.9, 2.5, 1.21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        crystal.Lattice.DeleteAll();
        for (const auto& p : c.atoms)
            crystal.Lattice.Add(Atom(1, 0, p));
        Projectile particle = Particle(c.ghi);
        double b2 = 0;
        EXPECT_EQ(crystal.SearchTargets(partners, particle, b2, random, -1e10, c.xMax, still), 0);
        EXPECT_EQ(partners.NumberOfElements(), 0);
        EXPECT_DOUBLE_EQ(particle.Ghi, c.wantGhi);
        EXPECT_NEAR(b2, c.wantB2, 1e-12);
    }
}

// The window starts just beyond the previous collision: an atom at or before
// the particle's Ghi is not a partner again.
TEST_F(SearchTest, PreviousCollisionDepthOpensTheWindow)
{
    Place({Vector(2.0, 0.1, 0), Vector(2.8, 0.2, 0)});
    Projectile particle = Particle(2.0);
    double b2 = 0;
    EXPECT_EQ(crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, still), 1);
    EXPECT_EQ(partners.Begin->Data.Position, Vector(2.8, 0.2, 0));
}

// Partners of a search follow whatever the list held; only they are examined.
TEST_F(SearchTest, AppendsAfterExistingEntries)
{
    partners.Add(Projectile(Atom(3, 0, Vector(100, 0, 0))));
    Place({Vector(2.0, 0.1, 0), Vector(3.5, 0.1, 0)});
    Projectile particle = Particle();
    double b2 = 0;
    EXPECT_EQ(crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, still), 1);
    ASSERT_EQ(partners.NumberOfElements(), 2);
    EXPECT_EQ(partners.Begin->Data.Species, 3);
    EXPECT_EQ(partners.End->Data.Position, Vector(2.0, 0.1, 0));
}

// The thermal displacements come from the particle's key: a particle's first
// search draws the key (two deviates), later searches draw nothing, and the
// temperature changes neither. One particle meets the same displaced atom at
// every search.
TEST_F(SearchTest, OneParticleMeetsOneDisplacementPerAtom)
{
    ThermClass hot;
    List<AtomDefinition> atoms;
    atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    hot.Generate(atoms, 300);
    Place({Vector(2.0, 0.1, 0), Vector(-1, 0, 0), Vector(5, 5, 5)});
    for (ThermClass* thermal : {&still, &hot}) {
        Random before = random;
        Projectile particle = Particle();
        double b2 = 0;
        crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, *thermal);
        EXPECT_NE(particle.ThermalKey, 0u);
        const Vector first = partners.Begin->Data.Position;
        partners.DeleteAll();
        for (int i = 0; i < 5; ++i) {
            particle.Ghi = 0.0;
            crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, *thermal);
            EXPECT_EQ(partners.Begin->Data.Position, first);
            partners.DeleteAll();
        }
        before.Uniform();
        before.Uniform();
        EXPECT_EQ(random.Uniform(), before.Uniform());
    }
    atoms.DeleteAll();
}

// A mixed site holds its first species with probability Ratio.
TEST_F(SearchTest, MixedSitesDrawTheirSpecies)
{
    crystal.Lattice.Add(Atom(1, 0, Vector(2.0, 0.1, 0), 2, 0.3));
    int first = 0;
    const int trials = 20000;
    for (int i = 0; i < trials; ++i) {
        Projectile particle = Particle();
        double b2 = 0;
        ASSERT_EQ(crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, still), 1);
        first += partners.Begin->Data.Species == 1;
        partners.DeleteAll();
    }
    // Binomial: mean 0.3, standard deviation sqrt(0.21 / trials) = 0.0032.
    EXPECT_NEAR(first / double(trials), 0.3, 0.015);
}

// With vibrations on, each component of a partner's displacement is a normal
// deviate of standard deviation equal to the species' amplitude, centred on
// the lattice site, with either sign equally likely.
TEST_F(SearchTest, ThermalDisplacementsFollowTheAmplitude)
{
    ThermClass hot;
    List<AtomDefinition> atoms;
    atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    hot.Generate(atoms, 300);
    const double amp = hot.Amplitude[1];
    ASSERT_GT(amp, 0.05);

    const Vector site(1.5, 0, 0);
    crystal.Lattice.Add(Atom(1, 0, site));
    const int trials = 40000;
    double sum[3] = {}, sum2[3] = {};
    int negative = 0;
    for (int i = 0; i < trials; ++i) {
        Projectile particle = Particle();
        double b2 = 0;
        ASSERT_EQ(crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, hot), 1);
        const Vector d = partners.Begin->Data.Position - site;
        ASSERT_EQ(partners.Begin->Data.Org, site);
        ASSERT_EQ(LP.NumberOfElements(), 1);
        ASSERT_EQ(LP[0], partners.Begin->Data.Position + Vector(10, 0, 0));
        const double c[3] = {d.x, d.y, d.z};
        for (int k = 0; k < 3; ++k) {
            sum[k] += c[k];
            sum2[k] += c[k] * c[k];
        }
        negative += d.x < 0;
        partners.DeleteAll();
    }
    for (int k = 0; k < 3; ++k) {
        const double mean = sum[k] / trials;
        const double sigma = std::sqrt(sum2[k] / trials - mean * mean);
        EXPECT_NEAR(mean, 0.0, 4 * amp / std::sqrt(trials)) << "axis " << k;
        EXPECT_NEAR(sigma / amp, 1.0, 0.02) << "axis " << k;
    }
    EXPECT_NEAR(negative / double(trials), 0.5, 0.01);
    atoms.DeleteAll();
}

// One particle's displacements of different sites, and the three components
// of one site's, are independent: on a block of sites one grid step (1/1024 Å)
// apart, the hardest case for the site hash, every component is centred with
// the amplitude as its spread, and neither the components of one atom nor the
// same component of neighbouring atoms (along each axis and the diagonal)
// are correlated, in value or in magnitude.
TEST_F(SearchTest, DisplacementsOfNeighbouringSitesAndComponentsAreIndependent)
{
    ThermClass hot;
    List<AtomDefinition> atoms;
    atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    hot.Generate(atoms, 300);
    const double amp = hot.Amplitude[1];

    constexpr int Side = 10, Sites = Side * Side * Side, Keys = 24;
    constexpr double Step = 1.0 / 1024.0;
    const auto index = [](int i, int j, int k) { return (i * Side + j) * Side + k; };
    std::vector<Vector> sites;
    for (int i = 0; i < Side; ++i)
        for (int j = 0; j < Side; ++j)
            for (int k = 0; k < Side; ++k) {
                sites.push_back(Vector(1.5 + i * Step, 0.3 + j * Step, -0.2 + k * Step));
                crystal.Lattice.Add(Atom(1, 0, sites.back()));
            }

    // d[key][site][component] / amp; every site stays within 3 Å: LP lists them all.
    std::vector<std::array<double, 3>> d;
    for (int key = 1; key <= Keys; ++key) {
        Projectile particle = Particle();
        particle.ThermalKey = 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(key);
        double b2 = 0;
        crystal.SearchTargets(partners, particle, b2, random, -1e10, 1e10, hot);
        partners.DeleteAll();
        ASSERT_EQ(LP.NumberOfElements(), Sites);
        for (int s = 0; s < Sites; ++s) {
            const Vector v = (LP[s] - Vector(10, 0, 0) - sites[static_cast<size_t>(s)]) / amp;
            d.push_back({v.x, v.y, v.z});
        }
    }
    const auto correlation = [](const std::vector<std::pair<double, double>>& pairs) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (const auto& [a, b] : pairs) {
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
        const double n = static_cast<double>(pairs.size());
        return (sab / n - sa / n * sb / n) /
               std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
    };

    const double n = static_cast<double>(d.size());
    for (int c = 0; c < 3; ++c) {
        double sum = 0, sum2 = 0;
        for (const auto& v : d) {
            const double x = v[static_cast<size_t>(c)];
            sum += x;
            sum2 += x * x;
        }
        EXPECT_NEAR(sum / n, 0.0, 4.0 / std::sqrt(n)) << "component " << c;
        EXPECT_NEAR(std::sqrt(sum2 / n), 1.0, 0.02) << "component " << c;
    }
    // Pearson coefficients of independent samples: standard error 1/sqrt(pairs).
    for (bool magnitude : {false, true})
        for (int c = 0; c < 3; ++c) {
            const size_t a = static_cast<size_t>(c), b = static_cast<size_t>((c + 1) % 3);
            const auto value = [&](double x) { return magnitude ? std::fabs(x) : x; };
            std::vector<std::pair<double, double>> pairs;
            for (const auto& v : d)
                pairs.push_back({value(v[a]), value(v[b])});
            EXPECT_LT(std::fabs(correlation(pairs)), 4.0 / std::sqrt(n)) << "components " << a << ", " << b;

            const int offsets[5][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {1, -1, 0}};
            const auto from = [](int o) { return std::max(0, -o); };
            const auto to = [](int o) { return Side - std::max(0, o); };
            for (const auto& o : offsets) {
                pairs.clear();
                for (int key = 0; key < Keys; ++key)
                    for (int i = from(o[0]); i < to(o[0]); ++i)
                        for (int j = from(o[1]); j < to(o[1]); ++j)
                            for (int k = from(o[2]); k < to(o[2]); ++k) {
                                const size_t base = static_cast<size_t>(key * Sites);
                                pairs.push_back({value(d[base + static_cast<size_t>(index(i, j, k))][a]),
                                                 value(d[base + static_cast<size_t>(index(i + o[0], j + o[1],
                                                                                          k + o[2]))][a])});
                            }
                EXPECT_LT(std::fabs(correlation(pairs)), 4.0 / std::sqrt(static_cast<double>(pairs.size())))
                    << "component " << a << ", neighbours " << o[0] << o[1] << o[2]
                    << (magnitude ? ", magnitudes" : "");
            }
        }
    atoms.DeleteAll();
}

// The search is on the path of every step: once the partner list and LP have
// reached the size of a neighbourhood, further searches allocate nothing.
TEST_F(SearchTest, StepsAllocateNothing)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    List<LayerDefinition> defs;
    LayerClass layers;
    layers.SimultaneousDistance = 0.5;
    layers.GhiLimit = Limit;
    layers.MakeLayers(defs, 0, 0);
    Crystal si = layers.Crystals.Begin->Data;
    ThermClass hot;
    hot.Generate(Atoms, 300);

    Random pick(3, 5);
    const auto step = [&] {
        Vector dir(pick.Uniform() - 0.5, pick.Uniform() - 0.5, pick.Uniform() - 0.5);
        dir.Normalize();
        const Vector start = si.Fold(Vector(pick.Uniform() * 5, pick.Uniform() * 5, pick.Uniform() * 5));
        Projectile particle(Atom(1, 0, start), start, 0.0, dir, 1000, PROJECTILE);
        double b2 = 0;
        si.SearchTargets(partners, particle, b2, random, -1e10, 1e10, hot);
        partners.DeleteAll();
    };
    for (int i = 0; i < 200; ++i)
        step(); // warm-up: the node pool and LP grow to their working size
    Allocations = 0;
    CountingAllocations = true;
    for (int i = 0; i < 2000; ++i)
        step();
    CountingAllocations = false;
    EXPECT_EQ(Allocations, 0);
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}

// A diamond lattice: the search from the origin along [100] with the real
// neighbourhood finds the partners an independent scan of the atoms finds.
TEST_F(SearchTest, AgreesWithABruteForceScanOfTheNeighbourhood)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    List<LayerDefinition> defs;
    LayerClass layers;
    layers.InteractionRadius = 1.2;
    layers.SimultaneousDistance = 0.0;
    layers.GhiLimit = Limit;
    layers.MakeLayers(defs, 0, 0);
    Crystal si = layers.Crystals.Begin->Data;

    Random pick(7, 11);
    for (int trial = 0; trial < 200; ++trial) {
        Vector dir(pick.Uniform() - 0.5, pick.Uniform() - 0.5, pick.Uniform() - 0.5);
        dir.Normalize();
        const Vector start = si.Fold(Vector(pick.Uniform() * 5, pick.Uniform() * 5, pick.Uniform() * 5));
        Projectile particle(Atom(1, 0, start), start, 0.0, dir, 1000, PROJECTILE);
        double b2 = 0;
        const int n = si.SearchTargets(partners, particle, b2, random, -1e10, 1e10, still);

        // Reference: the nearest atom ahead within the radius, by a plain scan.
        double best = 1e30;
        for (auto* a = si.Lattice.Begin; a; a = a->Next) {
            const Vector r = a->Data.Position - start;
            const double p = r * dir;
            if (p > LatticeEpsilon && r.Norm2() - p * p < 1.2 * 1.2) best = std::min(best, p);
        }
        if (best == 1e30) {
            EXPECT_EQ(n, 0);
        } else {
            ASSERT_GE(n, 1);
            EXPECT_NEAR((partners.Begin->Data.Position - start) * dir, best, 1e-12);
        }
        partners.DeleteAll();
    }
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}

// The search decides from the lattice sites which atoms cannot matter and
// does not displace those: on the real neighbourhood of a hot lattice with
// mixed sites, from random points, directions and windows, the partners,
// their species and positions, b2, the flight, the last atom and the near
// atoms are exactly those of the search that displaces every atom.
TEST_F(SearchTest, SkippingUnreachableAtomsChangesNothing)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Atoms.Add(AtomDefinition("Ge", 72.63, 32, 374));
    List<LayerDefinition> defs;
    LayerClass layers;
    layers.InteractionRadius = 2.7155;
    layers.SimultaneousDistance = 0.5;
    layers.GhiLimit = Limit;
    layers.MakeLayers(defs, 0, 0);
    Crystal si = layers.Crystals.Begin->Data;
    int n = 0;
    for (auto* a = si.Lattice.Begin; a; a = a->Next, ++n)
        if (n % 2) {
            a->Data.Species2 = 2;
            a->Data.Ratio = 0.5;
        }
    ThermClass hot;
    hot.Generate(Atoms, 1500); // large vibrations: the bounds are tested hard

    Random pick(3, 5);
    List<Projectile> full;
    int withPartners = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        Vector dir(pick.Uniform() - 0.5, pick.Uniform() - 0.5, pick.Uniform() - 0.5);
        dir.Normalize();
        const Vector start = si.Fold(Vector(pick.Uniform() * 5, pick.Uniform() * 5, pick.Uniform() * 5));
        Projectile a(Atom(1, 0, start), start + Vector(40, 0, 0), 3.0 * pick.Uniform() - 0.5, dir, 1000,
                     PROJECTILE);
        a.ThermalKey = 1 + trial;
        // Half the searches with a small radius, where most find no partner.
        si.InteractionRadius2 = (trial % 2) ? 2.7155 * 2.7155 : 0.5 * 0.5;
        Projectile b = a;
        double b2a = 0, b2b = 0;
        si.Prune = true;
        const int na = si.SearchTargets(partners, a, b2a, random, -1e10, 1e10, hot);
        const std::vector<Vector> nearA(LP.begin(), LP.end());
        const Atom lastA = si.LastAtom;
        si.Prune = false;
        const int nb = si.SearchTargets(full, b, b2b, random, -1e10, 1e10, hot);
        const std::vector<Vector> nearB(LP.begin(), LP.end());
        ASSERT_EQ(na, nb) << trial;
        withPartners += na > 0;
        EXPECT_EQ(b2a, b2b);
        EXPECT_EQ(a.Ghi, b.Ghi);
        EXPECT_EQ(lastA.Position, si.LastAtom.Position);
        EXPECT_EQ(lastA.Species, si.LastAtom.Species);
        EXPECT_EQ(nearA, nearB);
        for (auto *x = partners.Begin, *y = full.Begin; x || y; x = x->Next, y = y->Next) {
            ASSERT_TRUE(x && y) << trial;
            EXPECT_EQ(x->Data.Position, y->Data.Position);
            EXPECT_EQ(x->Data.Species, y->Data.Species);
        }
        partners.DeleteAll();
        full.DeleteAll();
    }
    EXPECT_GT(withPartners, 200);
    EXPECT_LT(withPartners, 1900);
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}

// The skipping stays exact where its bounds are least obvious: surfaces that
// cut through the neighbourhood (partners beyond them are dropped), a
// negative SimultaneousDistance, a lattice without vibration (ties between
// symmetric atoms, resolved by the order of the list), a turned lattice, and
// an interaction radius smaller than the largest displacement. The lattice is
// turned or unturned as the simulator leaves it (Turn, UnRotate), so the
// search reads the packed neighbour list; the test above covers Lattice.
TEST_F(SearchTest, SkippingStaysExactNearSurfacesTiesAndTurns)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    List<LayerDefinition> defs;
    LayerClass layers;
    layers.InteractionRadius = 2.7155;
    layers.GhiLimit = Limit;
    layers.MakeLayers(defs, 0, 0);
    Crystal si = layers.Crystals.Begin->Data;
    ThermClass warm, hot;
    warm.Generate(Atoms, 300);
    hot.Generate(Atoms, 3000);

    struct Case
    {
        const char* Name;
        double XMin, XMax; // around the particle's depth, 40 Å
        double SD, R;
        ThermClass* Vibration;
        bool Turned;
    };
    const Case cases[] = {
        {"open", -1e10, 1e10, 0.5, 2.7155, &warm, false},
        {"front surface 1.5 A behind", 38.5, 1e10, 0.5, 2.7155, &warm, false},
        {"slab of 3.5 A", 38.5, 42.0, 0.5, 2.7155, &hot, false},
        {"back surface 0.5 A ahead", -1e10, 40.5, 0.0, 2.7155, &warm, true},
        {"negative SimultaneousDistance", -1e10, 1e10, -0.7, 2.7155, &warm, false},
        {"no vibration", -1e10, 1e10, 0.5, 2.7155, &still, false},
        {"no vibration, turned, slab", 39.0, 41.0, 1.0, 1.9, &still, true},
        {"radius below the displacement", -1e10, 1e10, 0.5, 0.3, &hot, true},
    };
    const Vector axes[] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(1, 1, 0), Vector(1, 1, 1)};
    int searches = 0, found = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        si.SimultaneousDistance = c.SD;
        si.InteractionRadius2 = c.R * c.R;
        Random pick(7, 11);
        List<Projectile> full;
        int withPartners = 0;
        for (int trial = 0; trial < 1000; ++trial) {
            if (c.Turned) {
                double m[3][3];
                pick.MakeRotationMatrix(m);
                si.Turn(m);
            } else {
                si.UnRotate();
            }
            // Every other path along a lattice direction, where atoms without
            // vibration lie symmetric about the path.
            Vector dir = axes[trial % 4];
            if (trial % 2) dir = Vector(pick.Uniform() - 0.5, pick.Uniform() - 0.5, pick.Uniform() - 0.5);
            dir.Normalize();
            const Vector start = (trial % 4 == 0) ? Vector(0, 0, 0)
                                                  : si.Fold(Vector(pick.Uniform() * 5, pick.Uniform() * 5,
                                                                   pick.Uniform() * 5));
            Projectile a(Atom(1, 0, start), start + Vector(40, 0, 0), 3.0 * pick.Uniform() - 0.5, dir, 1000,
                         PROJECTILE);
            a.ThermalKey = 1 + trial;
            Projectile b = a;
            double b2a = 0, b2b = 0;
            si.Prune = true;
            const int na = si.SearchTargets(partners, a, b2a, random, c.XMin, c.XMax, *c.Vibration);
            const std::vector<Vector> nearA(LP.begin(), LP.end());
            const Atom lastA = si.LastAtom;
            si.Prune = false;
            const int nb = si.SearchTargets(full, b, b2b, random, c.XMin, c.XMax, *c.Vibration);
            const std::vector<Vector> nearB(LP.begin(), LP.end());
            ASSERT_EQ(na, nb) << trial;
            withPartners += na > 0;
            EXPECT_EQ(b2a, b2b) << trial;
            EXPECT_EQ(a.Ghi, b.Ghi) << trial;
            EXPECT_EQ(lastA.Position, si.LastAtom.Position) << trial;
            EXPECT_EQ(lastA.Species, si.LastAtom.Species) << trial;
            EXPECT_EQ(nearA, nearB) << trial;
            for (auto *x = partners.Begin, *y = full.Begin; x || y; x = x->Next, y = y->Next) {
                ASSERT_TRUE(x && y) << trial;
                EXPECT_EQ(x->Data.Position, y->Data.Position) << trial;
                EXPECT_EQ(x->Data.Org, y->Data.Org) << trial;
                EXPECT_EQ(x->Data.Species, y->Data.Species) << trial;
            }
            partners.DeleteAll();
            full.DeleteAll();
        }
        searches += 1000;
        found += withPartners;
    }
    // Both outcomes, partners and nearest misses, are exercised.
    EXPECT_GT(found, searches / 4);
    EXPECT_LT(found, searches - searches / 8);
    si.UnRotate();
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}

// A straight path stepped from partner to partner through the diamond lattice
// meets its atoms as it would meet those of a random medium of the same
// density: for an irrational direction and a random start the atoms' offsets
// across the path are spread evenly over the plane, so partners come at
// N pi R^2 per unit length (N = 8/a^3, R the interaction radius) and their
// squared impact parameters are uniform on [0, R^2). This holds for the
// search together with the fold of the particle into the cell around the
// lattice origin; a step that skips atoms, counts one twice, or leaves the
// particle where the neighbourhood no longer covers its path breaks it.
TEST_F(SearchTest, StraightPathsMeetTheAtomsOfARandomMedium)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    List<LayerDefinition> defs;
    LayerClass layers;
    constexpr double R = 2.7155, a = 5.431;
    layers.InteractionRadius = R;
    layers.SimultaneousDistance = 0.0; // one partner per step
    layers.GhiLimit = 1e-6;
    layers.MakeLayers(defs, 0, 0);
    Crystal si = layers.Crystals.Begin->Data;

    constexpr int Bins = 10;
    int counts[Bins] = {};
    long found = 0;
    double length = 0.0;
    Random pick(11, 13);
    for (int path = 0; path < 200; ++path) {
        Vector dir(pick.Uniform() - 0.5, pick.Uniform() - 0.5, pick.Uniform() - 0.5);
        dir.Normalize();
        Vector position = si.Fold(Vector(pick.Uniform() * a, pick.Uniform() * a, pick.Uniform() * a));
        Vector absolute = position;
        double travelled = 0.0;
        while (travelled < 250.0) {
            Projectile particle(Atom(1, 0, position), absolute, 0.0, dir, 1000, PROJECTILE);
            double b2 = 0;
            const int n = si.SearchTargets(partners, particle, b2, random, -1e10, 1e10, still);
            double step = particle.Ghi; // no partner: on to the nearest miss
            if (n > 0) {
                const Vector r = partners.Begin->Data.Position - position;
                step = r * dir;
                const int bin = static_cast<int>((r.Norm2() - step * step) / (R * R) * Bins);
                ASSERT_GE(bin, 0);
                ASSERT_LT(bin, Bins);
                ++counts[bin];
                found += n;
            }
            partners.DeleteAll();
            ASSERT_GT(step, 0.0);
            position = si.Fold(position + dir * step);
            absolute += dir * step;
            travelled += step;
        }
        length += travelled;
    }

    const double expected = 8.0 / (a * a * a) * 3.141592653589793 * R * R * length;
    EXPECT_NEAR(found / expected, 1.0, 0.02) << found << " partners over " << length << " Å";
    for (int k = 0; k < Bins; ++k)
        EXPECT_NEAR(counts[k] * Bins / double(found), 1.0, 0.06)
            << "b^2/R^2 in [" << k * 0.1 << ", " << (k + 1) * 0.1 << ")";
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}

// A lattice turned by a random rotation is the same lattice seen from other
// axes: a straight path through it meets the partners that the turned-back
// path meets in the crystal's own axes, step for step, with the particle
// folded into the cell after every step. Folding with the cell of the
// unturned lattice puts the particle where the turned neighbourhood does not
// match, and the two sequences part.
TEST_F(SearchTest, TurnedLatticeMeetsThePartnersOfTheTurnedBackPath)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    List<LayerDefinition> defs;
    LayerClass layers;
    constexpr double R = 2.7155, a = 5.431;
    layers.InteractionRadius = R;
    layers.SimultaneousDistance = 0.0;
    layers.GhiLimit = 1e-6;
    layers.MakeLayers(defs, 0, 0);
    Crystal plain = layers.Crystals.Begin->Data;
    Crystal turned = plain;
    // Separate lattice atoms for the turned copy (copies share their nodes).
    turned.Lattice = List<Atom>();
    for (auto* n = plain.Lattice.Begin; n; n = n->Next)
        turned.Lattice.Add(n->Data);

    Random pick(3, 5);
    for (int trial = 0; trial < 20; ++trial) {
        double m[3][3];
        pick.MakeRotationMatrix(m);
        turned.Rotate(m);
        const auto turn = [&](const Vector& v) {
            return Vector(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
                          m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
        };
        Vector dir(pick.Uniform() - 0.5, pick.Uniform() - 0.5, pick.Uniform() - 0.5);
        dir.Normalize();
        Vector p0 = plain.Fold(Vector(pick.Uniform() * a, pick.Uniform() * a, pick.Uniform() * a));
        Vector p1 = turned.Fold(turn(p0));
        EXPECT_NEAR((p1 - turn(p0)).Norm(), 0.0, 1e-9) << "a point of the cell stays where it is";
        const Vector d1 = turn(dir);
        double travelled = 0.0;
        int steps = 0;
        while (travelled < 60.0) {
            Projectile a0(Atom(1, 0, p0), p0, 0.0, dir, 1000, PROJECTILE);
            Projectile a1(Atom(1, 0, p1), p1, 0.0, d1, 1000, PROJECTILE);
            double b0 = 0, b1 = 0;
            List<Projectile> other;
            const int n0 = plain.SearchTargets(partners, a0, b0, random, -1e10, 1e10, still);
            const int n1 = turned.SearchTargets(other, a1, b1, random, -1e10, 1e10, still);
            ASSERT_EQ(n0, n1) << "trial " << trial << " step " << steps;
            double step = a0.Ghi;
            if (n0 > 0) {
                step = (partners.Begin->Data.Position - p0) * dir;
                EXPECT_NEAR((other.Begin->Data.Position - p1) * d1, step, 1e-7);
                EXPECT_NEAR(b0, b1, 1e-7);
            } else {
                EXPECT_NEAR(a1.Ghi, step, 1e-7);
            }
            partners.DeleteAll();
            other.DeleteAll();
            ASSERT_GT(step, 0.0);
            p0 = plain.Fold(p0 + dir * step);
            p1 = turned.Fold(p1 + d1 * step);
            // The turned cell holds the folded point: within half a cell of the
            // origin along each of the crystal's own axes.
            const Vector back = turned.ToCell(p1);
            EXPECT_LE(std::fabs(back.x), a / 2 + 1e-9);
            EXPECT_LE(std::fabs(back.y), a / 2 + 1e-9);
            EXPECT_LE(std::fabs(back.z), a / 2 + 1e-9);
            travelled += step;
            ++steps;
        }
    }
    turned.Lattice.DeleteAll();
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}

// Straight paths stepped as the collision engine steps them: to the nearest
// partner (a partner on the site struck last is dropped, as the engine drops
// it), or, with none, by the engine's own free flight, which keeps the window
// of the search before it. Partners come at N pi R^2 per unit length, within
// 1 %, along any direction.
TEST_F(SearchTest, EngineStepsMeetTheAtomsAtTheRateOfARandomMedium)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    List<LayerDefinition> defs;
    LayerClass layers;
    constexpr double R = 2.7155, a = 5.431, TinyGhi = 1e-6;
    layers.InteractionRadius = R;
    layers.SimultaneousDistance = 0.0;
    layers.GhiLimit = TinyGhi;
    layers.MakeLayers(defs, 0, 0);
    Crystal si = layers.Crystals.Begin->Data;
    Target engine;
    engine.Init(si.LatticeParameter, R, TinyGhi, 0.0, 0.0, 300.0);
    engine.SetCell(&si);

    ThermClass hot;
    hot.Generate(Atoms, 300);
    ASSERT_GT(hot.Amplitude[1], 0.05);
    for (ThermClass* thermal : {&still, &hot}) {
        long found = 0;
        double length = 0.0;
        Random pick(17, 19);
        List<Projectile> moving, finished;
        for (int path = 0; path < 400; ++path) {
            Vector dir(pick.Uniform() - 0.5, pick.Uniform() - 0.5, pick.Uniform() - 0.5);
            dir.Normalize();
            const Vector start = si.Fold(Vector(pick.Uniform() * a, pick.Uniform() * a, pick.Uniform() * a));
            moving.Add(Projectile(Atom(1, 0, start), start + Vector(1000, 0, 0), engine.GhiLimit, dir, 1e6,
                                  PROJECTILE));
            double travelled = 0.0;
            bool haveLast = false;
            Vector lastSite;
            while (travelled < 250.0) {
                Projectile& particle = moving.Begin->Data;
                double b2 = 0;
                int n = si.SearchTargets(partners, particle, b2, random, -1e10, 1e10, *thermal);
                // The collision engine drops a partner on the site struck last.
                const Vector off = particle.Abs - particle.Position;
                for (auto* node = partners.Begin; node;) {
                    auto* next = node->Next;
                    if (haveLast && (node->Data.Org + off - lastSite).Norm() < 1e-6) {
                        partners.Delete(node);
                        --n;
                    }
                    node = next;
                }
                if (n > 0) {
                    haveLast = true;
                    lastSite = partners.Begin->Data.Org + off;
                    // A collision without deflection: on to the partner, whose
                    // depth opens the next window.
                    found += n;
                    const double step = (partners.Begin->Data.Position - particle.Position) * dir;
                    ASSERT_GT(step, 0.0);
                    particle.Position = si.Fold(particle.Position + dir * step);
                    particle.Abs += dir * step;
                    particle.Ghi = engine.GhiLimit;
                    travelled += step;
                } else {
                    const double before = particle.PathLength;
                    engine.IncrementPosition(finished, moving, -1e10, 1e10, nullptr);
                    ASSERT_EQ(moving.NumberOfElements(), 1);
                    travelled += moving.Begin->Data.PathLength - before;
                }
                partners.DeleteAll();
            }
            length += travelled;
            moving.DeleteAll();
        }
        const double expected = 8.0 / (a * a * a) * 3.141592653589793 * R * R * length;
        EXPECT_NEAR(found / expected, 1.0, 0.01)
            << found << " partners over " << length << " Å, vibrations " << (thermal == &hot ? "on" : "off");
    }
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}

// The amorphous layer re-orients the lattice at random around the lattice
// site nearest to the particle whenever a collision was close. Straight paths
// stepped that way meet partners at the same rate whether the atoms vibrate or
// not (fresh thermal displacements at every search gave 20 % more). The rate
// itself lies 3 % above N pi R^2: after every turn the path starts next to an
// atom whose neighbours sit at the bond length, a correlation of the model
// that the band allows for.
TEST_F(SearchTest, AmorphousTurnsKeepThePartnerRateOfAVibratingLattice)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    List<LayerDefinition> defs;
    LayerClass layers;
    constexpr double R = 2.7155, a = 5.431, TinyGhi = 1e-6;
    layers.InteractionRadius = R;
    layers.SimultaneousDistance = 0.0;
    layers.GhiLimit = TinyGhi;
    layers.MakeLayers(defs, 0, 0);
    Crystal si = layers.Crystals.Begin->Data;
    Target engine;
    engine.Init(si.LatticeParameter, R, TinyGhi, 0.0, 0.0, 300.0);
    engine.SetCell(&si);
    ThermClass hot;
    hot.Generate(Atoms, 300);
    double rate[2];
    for (int warm = 0; warm < 2; ++warm) {
        ThermClass& thermal = warm ? hot : still;
        long found = 0;
        double length = 0.0;
        Random pick(17, 19);
        List<Projectile> moving, finished;
        for (int path = 0; path < 400; ++path) {
            Vector dir(pick.Uniform() - 0.5, pick.Uniform() - 0.5, pick.Uniform() - 0.5);
            dir.Normalize();
            const Vector start = si.Fold(Vector(pick.Uniform() * a, pick.Uniform() * a, pick.Uniform() * a));
            moving.Add(Projectile(Atom(1, 0, start), start + Vector(1000, 0, 0), engine.GhiLimit, dir, 1e6,
                                  PROJECTILE));
            double travelled = 0.0, b2 = 1e10;
            bool struck = false, hadPartners = false;
            Vector lastSite; // absolute lattice site struck last
            while (travelled < 250.0) {
                Projectile& particle = moving.Begin->Data;
                if (b2 < si.MeanRadius2) {
                    // As the driver turns an amorphous layer: around the
                    // lattice site nearest to the particle after a collision.
                    double m[3][3];
                    pick.MakeRotationMatrix(m);
                    if (hadPartners) si.LastAtom = si.Lattice.Nearest(ByDistance, particle.Position);
                    particle.Position = particle.Position - si.LastAtom.Position;
                    si.Rotate(m);
                }
                int n = si.SearchTargets(partners, particle, b2, random, -1e10, 1e10, thermal);
                // The collision engine drops a partner on the site struck last.
                const Vector off = particle.Abs - particle.Position;
                for (auto* node = partners.Begin; node;) {
                    auto* next = node->Next;
                    if (struck && (node->Data.Org + off - lastSite).Norm() < 1e-6) {
                        partners.Delete(node);
                        --n;
                    }
                    node = next;
                }
                if (n > 0) {
                    struck = true;
                    lastSite = partners.Begin->Data.Org + off;
                    found += n;
                    const double step = (partners.Begin->Data.Position - particle.Position) * dir;
                    particle.Position = si.Fold(particle.Position + dir * step);
                    particle.Abs += dir * step;
                    particle.Ghi = engine.GhiLimit;
                    travelled += step;
                } else {
                    const double before = particle.PathLength;
                    engine.IncrementPosition(finished, moving, -1e10, 1e10, nullptr);
                    travelled += moving.Begin->Data.PathLength - before;
                }
                hadPartners = n > 0;
                partners.DeleteAll();
            }
            length += travelled;
            moving.DeleteAll();
        }
        rate[warm] = found / (8.0 / (a * a * a) * 3.141592653589793 * R * R * length);
    }
    EXPECT_NEAR(rate[1] / rate[0], 1.0, 0.01) << "at rest " << rate[0] << ", vibrating " << rate[1];
    EXPECT_NEAR(rate[0], 1.0, 0.04);
    si.UnRotate();
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}

} // namespace
