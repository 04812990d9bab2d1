#include "crystal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"

namespace {

constexpr double Pi = 3.141592653589793;

// A scratch folder that is also the working directory while it lives (the
// layer files are written into the working directory).
class ScratchDirectory
{
public:
    ScratchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kyt-lattice-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        Path = pattern;
        Previous = std::filesystem::current_path();
        std::filesystem::current_path(Path);
    }
    ~ScratchDirectory()
    {
        std::error_code ec;
        std::filesystem::current_path(Previous, ec);
        std::filesystem::remove_all(Path, ec);
    }
    std::string Path;
    std::filesystem::path Previous;
};

XtalDefinition Site(int species1, int centring, Vector position, int species2 = 0, double ratio = 1.0)
{
    XtalDefinition x;
    x.Species1 = species1;
    x.Species2 = species2 ? species2 : species1;
    x.Ratio = ratio;
    x.Centering = centring;
    x.Position = position;
    x.Energy1 = x.Energy2 = 15.0;
    return x;
}

LayerDefinition Layer(Vector latticeParameter, Vector angles, std::initializer_list<XtalDefinition> sites)
{
    LayerDefinition layer;
    layer.LatticeParameter = latticeParameter;
    layer.Angles = angles;
    for (const auto& s : sites)
        layer.XTal.Add(s);
    return layer;
}

std::vector<double> Distances(const List<Atom>& list)
{
    std::vector<double> d;
    for (const auto* n = list.Begin; n; n = n->Next)
        d.push_back(n->Data.Position.Norm());
    return d;
}

// Shells (distance, number of atoms) of a sorted distance list, merged within 1e-6 Å.
std::vector<std::pair<double, int>> Shells(const std::vector<double>& sorted)
{
    std::vector<std::pair<double, int>> shells;
    for (double d : sorted) {
        if (!shells.empty() && std::fabs(d - shells.back().first) < 1e-6)
            ++shells.back().second;
        else
            shells.push_back({d, 1});
    }
    return shells;
}

// Independent reference: the cell vectors of the crystallographic convention
// (a along x, b in the xy plane) and every lattice point of every basis site
// within `radius` of site q, by brute-force enumeration of the translations.
std::vector<double> BruteForceNeighbourDistances(const LayerDefinition& layer, int q, double radius)
{
    const Vector p = layer.LatticeParameter;
    const double al = layer.Angles.x * Pi / 180, be = layer.Angles.y * Pi / 180,
                 ga = layer.Angles.z * Pi / 180;
    const double cx = std::cos(be), cy = (std::cos(al) - std::cos(be) * std::cos(ga)) / std::sin(ga);
    const Vector a1(p.x, 0, 0), a2(p.y * std::cos(ga), p.y * std::sin(ga), 0),
        a3(p.z * cx, p.z * cy, p.z * std::sqrt(1 - cx * cx - cy * cy));
    const Vector centring[7][4] = {{},
                                   {{0, 0, 0}},
                                   {{0, 0, 0}, {0.5, 0.5, 0.5}},
                                   {{0, 0, 0}, {0.5, 0.5, 0}},
                                   {{0, 0, 0}, {0, 0.5, 0.5}},
                                   {{0, 0, 0}, {0.5, 0, 0.5}},
                                   {{0, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}}};
    const int points[7] = {0, 1, 2, 2, 2, 2, 4};
    const auto cart = [&](const Vector& f) { return a1 * f.x + a2 * f.y + a3 * f.z; };
    auto* centre = layer.XTal.Begin;
    for (int i = 0; i < q; ++i)
        centre = centre->Next;
    const Vector o = cart(centre->Data.Position);
    std::vector<double> d;
    for (const auto* s = layer.XTal.Begin; s; s = s->Next)
        for (int t = 0; t < points[s->Data.Centering]; ++t)
            for (int i = -8; i <= 8; ++i)
                for (int j = -8; j <= 8; ++j)
                    for (int k = -8; k <= 8; ++k) {
                        const Vector f = s->Data.Position + centring[s->Data.Centering][t] + Vector(i, j, k);
                        const double r = (cart(f) - o).Norm();
                        if (r < radius) d.push_back(r);
                    }
    std::sort(d.begin(), d.end());
    return d;
}

class CrystalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetAtoms();
        ResetOrientation();
        ResetLP();
    }
    void TearDown() override
    {
        layers.FreeCrystals();
        FreeLayers(defs);
        ResetAtoms();
        ResetLP();
    }
    LayerClass Build(std::initializer_list<LayerDefinition> list, int verbose = 0)
    {
        for (const auto& l : list)
            defs.Add(l);
        layers.InteractionRadius = 2.7155;
        layers.MakeLayers(defs, 0, verbose);
        return layers;
    }
    const Crystal& First() { return layers.Crystals.Begin->Data; }

    List<LayerDefinition> defs;
    LayerClass layers;
};

// Oracles: diamond silicon, a = 5.431 Å: 8 atoms per cell, cell volume a^3,
// 4.994e22 at/cm^3, neighbour shells at (a/4) sqrt(3, 8, 11, 16, 19) with
// 4, 12, 12, 6, 12 atoms (any solid-state textbook).
TEST_F(CrystalTest, DefaultLayerIsDiamondSilicon)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    layers.InteractionRadius = 2.7155;
    layers.MakeLayers(defs, 0, 0);

    ASSERT_EQ(defs.NumberOfElements(), 1);
    ASSERT_EQ(layers.Crystals.NumberOfElements(), 1);
    EXPECT_EQ(defs.Begin->Data.EDTFile, "EDT_Si");
    EXPECT_EQ(layers.FrontSurface, 0.0);
    EXPECT_EQ(layers.BackSurface, 1e9);

    const Crystal& si = First();
    const double a = 5.431;
    EXPECT_NEAR(si.CellVolume, 160.19, 0.005);
    EXPECT_NEAR(si.Density, 4.994e22, 0.001e22);
    EXPECT_NEAR(std::sqrt(si.MeanRadius2), std::cbrt(0.75 * a * a * a / (Pi * 8)), 1e-12);
    EXPECT_EQ(si.NX, 3);

    for (int q = 0; q < 2; ++q) {
        const auto shells = Shells(Distances(si.Neighbours[q]));
        ASSERT_GE(shells.size(), 6u);
        EXPECT_LT(shells[0].first, 1e-9) << "list " << q << " is centred on its own site";
        EXPECT_EQ(shells[0].second, 1);
        const double r2[] = {3, 8, 11, 16, 19};
        const int count[] = {4, 12, 12, 6, 12};
        for (int s = 0; s < 5; ++s) {
            EXPECT_NEAR(shells[s + 1].first, a / 4 * std::sqrt(r2[s]), 1e-9)
                << "site " << q << " shell " << s;
            EXPECT_EQ(shells[s + 1].second, count[s]) << "site " << q << " shell " << s;
        }
    }
    // The nearest neighbours of a site belong to the other site.
    auto* n = si.Neighbours[1].Begin->Next;
    for (int i = 0; i < 4; ++i, n = n->Next)
        EXPECT_EQ(n->Data.Site, 0);

    // The working lattice is a copy of the first neighbour list.
    EXPECT_EQ(si.Lattice.NumberOfElements(), si.Neighbours[0].NumberOfElements());
    EXPECT_NE(si.Lattice.Begin, si.Neighbours[0].Begin);
    EXPECT_EQ(Distances(si.Lattice), Distances(si.Neighbours[0]));
}

// Every neighbour list holds exactly the lattice points within its cut-off,
// compared with a brute-force enumeration; the cut-off is 0.866 max(a, b, c)
// plus the interaction radius, or half the longest cell diagonal plus it when
// that is larger (skewed cells).
TEST_F(CrystalTest, NeighbourListsAreCompleteAndCentredOnTheirSites)
{
    Atoms.Add(AtomDefinition("Ga", 69.723, 31, 320));
    Atoms.Add(AtomDefinition("N", 14.007, 7, 600));
    const double u = 0.377;
    struct Case
    {
        const char* name;
        LayerDefinition layer;
        double halfDiagonal;
    } cases[] = {
        {"wurtzite GaN",
         Layer({3.189, 3.189, 5.185}, {90, 90, 120},
               {Site(1, 1, {1.0 / 3, 2.0 / 3, 0}), Site(1, 1, {2.0 / 3, 1.0 / 3, 0.5}),
                Site(2, 1, {1.0 / 3, 2.0 / 3, u}), Site(2, 1, {2.0 / 3, 1.0 / 3, 0.5 + u})}),
         0},
        {"fcc copper", Layer({3.615, 3.615, 3.615}, {90, 90, 90}, {Site(1, 6, {0, 0, 0})}), 0},
        {"orthorhombic, site at 0.75", Layer({4, 5, 6}, {90, 90, 90}, {Site(1, 1, {0.75, 0.1, 0.9})}), 0},
        {"rhombohedral 60 degrees", Layer({3, 3, 3}, {60, 60, 60}, {Site(1, 1, {0, 0, 0})}),
         0.5 * std::sqrt(27 + 27)},
        {"monoclinic, small", Layer({2, 2.5, 3}, {90, 110, 90}, {Site(1, 2, {0.1, 0.2, 0.3})}), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        layers.FreeCrystals();
        FreeLayers(defs);
        defs.Add(c.layer);
        layers.InteractionRadius = 2.7155;
        layers.MakeLayers(defs, 0, 0);
        const Crystal& crystal = First();
        const Vector p = c.layer.LatticeParameter;
        const double radius =
            std::max(0.8660254037844386 * std::max({p.x, p.y, p.z}), c.halfDiagonal) + 2.7155;
        int q = 0;
        for (auto* s = c.layer.XTal.Begin; s; s = s->Next, ++q) {
            const auto expected = BruteForceNeighbourDistances(c.layer, q, radius);
            const auto got = Distances(crystal.Neighbours[q]);
            ASSERT_EQ(got.size(), expected.size()) << "site " << q;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], expected[i], 1e-9) << "site " << q << " atom " << i;
            EXPECT_EQ(crystal.Neighbours[q].Begin->Data.Site, q);
            EXPECT_EQ(crystal.Neighbours[q].Begin->Data.Species, s->Data.Species1);
        }
    }
}

TEST_F(CrystalTest, WurtziteBondsAndCellVolume)
{
    Atoms.Add(AtomDefinition("Ga", 69.723, 31, 320));
    Atoms.Add(AtomDefinition("N", 14.007, 7, 600));
    const double a = 3.189, c = 5.185, u = 0.377;
    Build({Layer({a, a, c}, {90, 90, 120},
                 {Site(1, 1, {1.0 / 3, 2.0 / 3, 0}), Site(1, 1, {2.0 / 3, 1.0 / 3, 0.5}),
                  Site(2, 1, {1.0 / 3, 2.0 / 3, u}), Site(2, 1, {2.0 / 3, 1.0 / 3, 0.5 + u})})});
    const Crystal& gan = First();
    // Hexagonal cell: V = (sqrt(3)/2) a^2 c, four atoms per cell.
    EXPECT_NEAR(gan.CellVolume, std::sqrt(3.0) / 2 * a * a * c, 1e-9);
    EXPECT_NEAR(gan.Density, 4 / gan.CellVolume * 1e24, 1e12);
    EXPECT_EQ(defs.Begin->Data.EDTFile, "EDT_GaN");
    // Each atom has four neighbours of the other species: one at u c along the
    // axis, three at sqrt(a^2/3 + (1/2 - u)^2 c^2).
    const double axial = u * c, basal = std::sqrt(a * a / 3 + (0.5 - u) * (0.5 - u) * c * c);
    for (int q = 0; q < 4; ++q) {
        std::vector<double> bonds;
        auto* n = gan.Neighbours[q].Begin->Next;
        for (int i = 0; i < 4; ++i, n = n->Next) {
            EXPECT_NE(n->Data.Species, q < 2 ? 1 : 2);
            bonds.push_back(n->Data.Position.Norm());
        }
        std::sort(bonds.begin(), bonds.end());
        const std::vector<double> expected = axial < basal ? std::vector<double>{axial, basal, basal, basal}
                                                           : std::vector<double>{basal, basal, basal, axial};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(bonds[i], expected[i], 1e-9) << "site " << q;
    }
}

// Cubic structures: fcc (12 at a/sqrt2, 6 at a), bcc (8 at a sqrt3/2, 6 at a),
// and A-end centring, whose extra point (1/2, 1/2, 0) puts the four nearest
// neighbours in the xy plane of the cell.
TEST_F(CrystalTest, CentringTypes)
{
    Atoms.Add(AtomDefinition("Fe", 55.845, 26, 470));
    struct Case
    {
        int centring;
        double a;
        std::vector<std::pair<double, int>> shells; // distance / a, count
    } cases[] = {
        {FACE_CENTERED, 3.615, {{std::sqrt(0.5), 12}, {1.0, 6}}},
        {BODY_CENTERED, 2.8665, {{std::sqrt(0.75), 8}, {1.0, 6}}},
        {A_END_CENTERED, 4.0, {{std::sqrt(0.5), 4}, {1.0, 6}}},
        {B_END_CENTERED, 4.0, {{std::sqrt(0.5), 4}, {1.0, 6}}},
        {C_END_CENTERED, 4.0, {{std::sqrt(0.5), 4}, {1.0, 6}}},
        {PRIMITIVE, 4.0, {{1.0, 6}, {std::sqrt(2.0), 12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.centring);
        layers.FreeCrystals();
        FreeLayers(defs);
        Build({Layer({c.a, c.a, c.a}, {90, 90, 90}, {Site(1, c.centring, {0, 0, 0})})});
        const Crystal& crystal = First();
        const auto shells = Shells(Distances(crystal.Neighbours[0]));
        for (size_t s = 0; s < c.shells.size(); ++s) {
            EXPECT_NEAR(shells[s + 1].first, c.shells[s].first * c.a, 1e-9);
            EXPECT_EQ(shells[s + 1].second, c.shells[s].second);
        }
        const int perCell = c.centring == FACE_CENTERED ? 4 : c.centring == PRIMITIVE ? 1 : 2;
        EXPECT_NEAR(crystal.Density, perCell / (c.a * c.a * c.a) * 1e24, 1e10);
    }
    // A-end centring: the extra point is (1/2, 1/2, 0), not (0, 1/2, 1/2).
    layers.FreeCrystals();
    FreeLayers(defs);
    Build({Layer({4, 4, 4}, {90, 90, 90}, {Site(1, A_END_CENTERED, {0, 0, 0})})});
    auto* n = First().Neighbours[0].Begin->Next;
    for (int i = 0; i < 4; ++i, n = n->Next)
        EXPECT_EQ(n->Data.Position.z, 0.0) << n->Data.Position;
}

// A rotation keeps every interatomic distance; UnRotate gives back the
// original positions exactly.
TEST_F(CrystalTest, RotationKeepsDistancesAndUnRotateRestores)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Build({});
    Crystal si = First(); // a copy shares the lattice nodes
    std::vector<Vector> original;
    for (auto* n = si.Lattice.Begin; n; n = n->Next)
        original.push_back(n->Data.Position);

    Random random(12, 34);
    double m[3][3];
    for (int trial = 0; trial < 5; ++trial) {
        random.MakeRotationMatrix(m);
        si.Rotate(m);
        std::vector<Vector> turned;
        for (auto* n = si.Lattice.Begin; n; n = n->Next)
            turned.push_back(n->Data.Position);
        ASSERT_EQ(turned.size(), original.size());
        double moved = 0;
        for (size_t i = 0; i < turned.size(); ++i) {
            moved = std::max(moved, (turned[i] - original[i]).Norm());
            for (size_t j = i + 1; j < turned.size(); j += 7)
                ASSERT_NEAR((turned[i] - turned[j]).Norm(), (original[i] - original[j]).Norm(), 1e-11);
        }
        EXPECT_GT(moved, 0.1);
        // The stored crystal shares the nodes, so it sees the rotation too.
        EXPECT_EQ(First().Lattice.Begin->Next->Data.Position, turned[1]);
    }
    si.UnRotate();
    size_t i = 0;
    for (auto* n = si.Lattice.Begin; n; n = n->Next, ++i)
        ASSERT_EQ(n->Data.Position, original[i]);
}

// The nearest atom of the working lattice, turned (Turn) or not (UnRotate),
// is the first of the nearest in the list, with its turned position: from
// random points of the cell, from the lattice atoms themselves, and from
// points equally far from several atoms (a bond centre, the tetrahedral and
// hexagonal holes of the diamond lattice), where the list's order decides.
TEST_F(CrystalTest, NearestAtomIsTheFirstOfTheNearestInTheList)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Build({});
    Crystal si = First();
    const double a = si.LatticeParameter.x;
    std::vector<Vector> points = {Vector(0, 0, 0),
                                  Vector(a / 8, a / 8, -a / 8),
                                  Vector(a / 2, 0, 0),
                                  Vector(a / 4, a / 4, a / 4),
                                  Vector(-a / 8, -a / 8, -a / 8),
                                  Vector(a / 2, a / 2, a / 2)};
    Random random(5, 8);
    for (int i = 0; i < 300; ++i)
        points.push_back(si.Fold(Vector(random.Uniform(), random.Uniform(), random.Uniform()) * a));
    double m[3][3];
    random.MakeRotationMatrix(m);
    for (bool turned : {false, true}) {
        if (turned)
            si.Turn(m);
        else
            si.UnRotate();
        for (const Vector& base : points) {
            // The same point in the working lattice's axes.
            const Vector point = turned ? si.Turned(base) : base;
            // Distances are measured in the crystal's axes, where equal ones stay equal.
            const Vector inCell = si.ToCell(point);
            const Atom* best = nullptr;
            double smallest = 0;
            for (auto* n = si.Neighbours[0].Begin; n; n = n->Next) {
                const double d2 = (n->Data.Position - inCell).Norm2();
                if (!best || d2 < smallest) {
                    best = &n->Data;
                    smallest = d2;
                }
            }
            const Atom nearest = si.NearestAtom(point);
            ASSERT_EQ(nearest.Position, turned ? si.Turned(best->Position) : best->Position)
                << base.x << " " << base.y << " " << base.z;
            EXPECT_EQ(nearest.Species, best->Species);
            EXPECT_EQ(nearest.Site, best->Site);
        }
    }
    si.UnRotate();
}

// The fold moves a position by whole lattice vectors into the cell centred on
// the origin: its fractional coordinates end in [-1/2, 1/2] and the shift has
// integer fractional coordinates. The fractional frame here comes from a
// general 3 x 3 inverse of the conventional cell vectors.
TEST_F(CrystalTest, FoldKeepsPositionsWithinTheCell)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    struct Case
    {
        Vector p, angles;
    } cases[] = {
        {{5.431, 5.431, 5.431}, {90, 90, 90}},
        {{3.189, 3.189, 5.185}, {90, 90, 120}},
        {{3, 4, 5}, {70, 80, 100}},
    };
    Random random(1, 2);
    for (const auto& c : cases) {
        Crystal crystal(1.5, 2.7155, c.p, 0, 0);
        crystal.MakeIt2(c.p.x, c.p.y, c.p.z, c.angles.x, c.angles.y, c.angles.z);
        const double al = c.angles.x * Pi / 180, be = c.angles.y * Pi / 180, ga = c.angles.z * Pi / 180;
        const double cx = std::cos(be), cy = (std::cos(al) - std::cos(be) * std::cos(ga)) / std::sin(ga);
        const double M[3][3] = {{c.p.x, c.p.y * std::cos(ga), c.p.z * cx},
                                {0, c.p.y * std::sin(ga), c.p.z * cy},
                                {0, 0, c.p.z * std::sqrt(1 - cx * cx - cy * cy)}};
        const double det = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                           M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
        double inv[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                inv[i][j] = (M[r0][c0] * M[r1][c1] - M[r0][c1] * M[r1][c0]) / det;
            }
        const auto fractional = [&](const Vector& v) {
            return Vector(inv[0][0] * v.x + inv[0][1] * v.y + inv[0][2] * v.z,
                          inv[1][0] * v.x + inv[1][1] * v.y + inv[1][2] * v.z,
                          inv[2][0] * v.x + inv[2][1] * v.y + inv[2][2] * v.z);
        };
        for (int n = 0; n < 2000; ++n) {
            const Vector p((random.Uniform() - 0.5) * 100, (random.Uniform() - 0.5) * 100,
                           (random.Uniform() - 0.5) * 100);
            const Vector folded = crystal.Fold(p);
            const Vector f = fractional(folded);
            for (double x : {f.x, f.y, f.z})
                ASSERT_LE(std::fabs(x), 0.5 + 1e-9) << p << " -> " << folded;
            const Vector shift = fractional(p - folded);
            for (double x : {shift.x, shift.y, shift.z})
                ASSERT_NEAR(x, std::round(x), 1e-9);
            // Folding again changes nothing.
            const Vector again = crystal.Fold(folded);
            ASSERT_LT((again - folded).Norm(), 1e-9);
        }
        // Positions inside the cell stay exactly where they are.
        const Vector inside = crystal.Fold(Vector(0.1, -0.2, 0.3));
        EXPECT_EQ(inside, Vector(0.1, -0.2, 0.3));
    }
}

TEST_F(CrystalTest, ThirtyFirstSiteExits401)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Crystal crystal(0.0, 2.7155, Vector(5.431, 5.431, 5.431), 0, 0);
    for (int i = 0; i < 30; ++i)
        crystal.MakeIt1(Vector(i / 30.0, 0, 0), PRIMITIVE, 1, 1, 1.0);
    try {
        crystal.MakeIt1(Vector(0.99, 0, 0), PRIMITIVE, 1, 1, 1.0);
        FAIL() << "31st site accepted";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 401);
        EXPECT_EQ(e.Text, "# Error: Crystal::MakeIt1, Maximum number of lattice sites reached 31 30\n");
    }
    crystal.MakeIt2(5.431, 5.431, 5.431, 90, 90, 90);
    for (int i = 0; i < 30; ++i)
        crystal.MakeNeighbors(Vector(i / 30.0, 0, 0));
    try {
        crystal.MakeNeighbors(Vector(0.99, 0, 0));
        FAIL() << "31st neighbour list accepted";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 401);
        EXPECT_EQ(e.Text, "# Error: Crystal::MakeNeighbors, Maximum number of lattice sites reached\n");
    }
    crystal.FreeLists();

    LayerDefinition big;
    for (int i = 0; i < 31; ++i)
        big.XTal.Add(Site(1, 1, {i / 31.0, 0.5, 0.5}));
    defs.Add(big);
    try {
        layers.MakeLayers(defs, 0, 0);
        FAIL() << "layer of 31 sites accepted";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 401);
    }
}

// Layers that cannot make a lattice are refused before anything is built.
TEST_F(CrystalTest, BadLayersAreRefusedNamingTheProblem)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    struct Case
    {
        LayerDefinition layer;
        const char* text;
    } cases[] = {
        {Layer({5.431, 5.431, 5.431}, {90, 90, 90}, {}), "no basis site"},
        {Layer({5.431, 5.431, 5.431}, {90, 90, 90}, {Site(2, 1, {0, 0, 0})}), "names species 2"},
        {Layer({5.431, 5.431, 5.431}, {90, 90, 90}, {Site(1, 7, {0, 0, 0})}), "centring 7"},
        {Layer({5.431, -1, 5.431}, {90, 90, 90}, {Site(1, 1, {0, 0, 0})}), "positive volume"},
        {Layer({5.431, 5.431, 5.431}, {90, 0, 90}, {Site(1, 1, {0, 0, 0})}), "positive volume"},
        {Layer({5.431, 5.431, 5.431}, {120, 120, 120}, {Site(1, 1, {0, 0, 0})}), "positive volume"},
        {Layer({5.431, 5.431, 5.431}, {90, 90, 90}, {Site(1, 1, {0, 2.5, 0})}), "outside the cell"},
        {Layer({0.2, 0.2, 0.2}, {90, 90, 90}, {Site(1, 1, {0, 0, 0})}), "too small"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        FreeLayers(defs);
        defs.Add(Layer({5.431, 5.431, 5.431}, {90, 90, 90}, {Site(1, 6, {0, 0, 0})})); // a good first layer
        defs.Add(c.layer);
        try {
            layers.MakeLayers(defs, 0, 0);
            ADD_FAILURE() << "accepted";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, 500);
            EXPECT_NE(e.Text.find("# Error: LayerClass::MakeLayers, layer 2: "), std::string::npos) << e.Text;
            EXPECT_NE(e.Text.find(c.text), std::string::npos) << e.Text;
        }
        EXPECT_EQ(layers.Crystals.NumberOfElements(), 0);
    }
    // A lattice parameter of (0, 0, 0) stands for silicon's.
    FreeLayers(defs);
    Build({Layer({0, 0, 0}, {90, 90, 90}, {Site(1, 6, {0, 0, 0})})});
    EXPECT_EQ(First().LatticeParameter, Vector(5.431, 5.431, 5.431));
    EXPECT_NEAR(First().CellVolume, 5.431 * 5.431 * 5.431, 1e-9);
}

// Density-table names: the trimmed EDTFile, or "EDT_" and the formula reduced
// by the greatest common divisor of the species counts.
TEST_F(CrystalTest, DensityTableNames)
{
    Atoms.Add(AtomDefinition("Ga", 69.723, 31, 320));
    Atoms.Add(AtomDefinition("As", 74.922, 33, 285));
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Atoms.Add(AtomDefinition("O", 15.999, 8, 0));
    LayerDefinition named = Layer({5, 5, 5}, {90, 90, 90}, {Site(3, 6, {0, 0, 0})});
    named.EDTFile = "my table  ";
    Build({Layer({5.65, 5.65, 5.65}, {90, 90, 90}, {Site(1, 6, {0, 0, 0}), Site(2, 6, {0.25, 0.25, 0.25})}),
           Layer({5, 5, 5}, {90, 90, 90},
                 {Site(3, 1, {0, 0, 0}), Site(4, 1, {0.5, 0, 0}), Site(4, 1, {0, 0.5, 0})}),
           Layer({5, 5, 5}, {90, 90, 90}, {Site(1, 1, {0, 0, 0}, 2, 0.5), Site(1, 1, {0.5, 0.5, 0.5})}),
           named});
    const char* expected[] = {"EDT_GaAs", "EDT_SiO2", "EDT_Ga3As", "my table"};
    int i = 0;
    for (auto* n = defs.Begin; n; n = n->Next)
        EXPECT_EQ(n->Data.EDTFile, expected[i++]);
    EXPECT_EQ(layers.Crystals.NumberOfElements(), 4);
}

// The element a layer is made of (the slow-ion stopping depends on it): a
// site's second species counts only when its ratio leaves room for it.
TEST_F(CrystalTest, SingleElementOfALayer)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Atoms.Add(AtomDefinition("O", 15.999, 8, 0));
    Atoms.Add(AtomDefinition("Si", 29.97, 14, 645)); // another isotope, the same element
    const struct
    {
        const char* name;
        std::initializer_list<XtalDefinition> sites;
        int element;
    } cases[] = {
        {"Si", {Site(1, 6, {0, 0, 0}), Site(1, 6, {0.25, 0.25, 0.25})}, 14},
        {"Si of two isotopes", {Site(1, 6, {0, 0, 0}, 3, 0.9)}, 14},
        {"SiO2", {Site(1, 1, {0, 0, 0}), Site(2, 1, {0.5, 0, 0})}, 0},
        {"Si site that may hold O", {Site(1, 6, {0, 0, 0}, 2, 0.5)}, 0},
        {"second species never present", {Site(1, 6, {0, 0, 0}, 2, 1.0)}, 14},
        {"undefined species", {Site(5, 6, {0, 0, 0})}, 0},
    };
    for (const auto& c : cases) {
        LayerDefinition layer = Layer({5.431, 5.431, 5.431}, {90, 90, 90}, c.sites);
        EXPECT_EQ(SingleElementOf(layer), c.element) << c.name;
        layer.FreeSites();
    }
}

TEST_F(CrystalTest, SurfacesSpanAllLayers)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    LayerDefinition top = Layer({5.431, 5.431, 5.431}, {90, 90, 90}, {Site(1, 6, {0, 0, 0})});
    top.XMin = 0;
    top.XMax = 100;
    LayerDefinition bottom = top;
    bottom.XTal = List<XtalDefinition>();
    bottom.XTal.Add(Site(1, 2, {0, 0, 0}));
    bottom.XMin = 100;
    bottom.XMax = 500;
    Build({bottom, top});
    EXPECT_EQ(layers.FrontSurface, 0.0);
    EXPECT_EQ(layers.BackSurface, 500.0);
    // Element n of Crystals is the crystal of layer n.
    EXPECT_NEAR(layers.Crystals.Search(1)->Data.Density, 2 / std::pow(5.431, 3) * 1e24, 1e10);
    EXPECT_NEAR(layers.Crystals.Search(2)->Data.Density, 4 / std::pow(5.431, 3) * 1e24, 1e10);
}

// Verbose building prints each layer with its cell figures and writes the
// whole block of cells as "Layer_%02d.xyz": the atom count, an empty line and
// one "symbol x y z" line per atom.
TEST_F(CrystalTest, VerboseWritesTheLayerFiles)
{
    ScratchDirectory dir;
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Atoms.Add(AtomDefinition("Fe", 55.845, 26, 470));
    testing::internal::CaptureStdout();
    Build(
        {Layer({5.431, 5.431, 5.431}, {90, 90, 90}, {Site(1, 6, {0, 0, 0}), Site(1, 6, {0.25, 0.25, 0.25})}),
         Layer({2.8665, 2.8665, 2.8665}, {90, 90, 90}, {Site(2, 2, {0, 0, 0})})},
        1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n==> CRISTALLINE layer ( 0 to 1e+09 ) A\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Cell volume        = 160.191 A^3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Theorical density  = 4.99402e+22 at/cm^3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Mean atomic radius = "), std::string::npos);
    EXPECT_NE(out.find("    Front surface at 0 A\n    Back surface at 1e+09 A\n\n"), std::string::npos)
        << out;

    struct Expect
    {
        const char* file;
        const char* symbol;
        int atoms;
    } files[] = {{"Layer_01.xyz", "Si", 6 * 6 * 6 * 8}, {"Layer_02.xyz", "Fe", 6 * 6 * 6 * 2}};
    for (const auto& f : files) {
        std::ifstream in(f.file);
        ASSERT_TRUE(in) << f.file;
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, std::to_string(f.atoms));
        std::getline(in, line);
        EXPECT_EQ(line, "");
        int lines = 0;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string symbol;
            double x, y, z;
            ASSERT_TRUE(words >> symbol >> x >> y >> z) << line;
            EXPECT_EQ(symbol, f.symbol);
            ++lines;
        }
        EXPECT_EQ(lines, f.atoms);
    }
}

TEST_F(CrystalTest, UnwritableLayerFileExits301)
{
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Crystal crystal;
    try {
        crystal.ShowToXMol("/nonexistent-folder/Layer_01.xyz");
        FAIL() << "no error";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 301);
        EXPECT_EQ(e.Text,
                  "# Error: Crystal::ShowToXMol, Can not open the file /nonexistent-folder/Layer_01.xyz\n");
    }
}

TEST_F(CrystalTest, ListWritersCountTheirLines)
{
    ScratchDirectory dir;
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    List<Atom> atoms;
    atoms.Add(Atom(1, 0, Vector(1, 2, 3)));
    atoms.Add(Atom(1, 0, Vector(-1, 0, 0.5)));
    ShowToXMol(atoms, "atoms.xyz");
    std::ifstream a("atoms.xyz");
    std::stringstream text;
    text << a.rdbuf();
    EXPECT_EQ(text.str(), "2\n\nSi          1          2         -3\nSi         -1          0       -0.5\n");
    atoms.DeleteAll();

    List<Projectile> particles;
    particles.Add(Projectile(Atom(1), Vector(1, 0, 0), 0.1, Vector(1, 0, 0), 10, PROJECTILE));
    particles.Add(Projectile(Atom(1), Vector(2, 0, 0), 0.1, Vector(1, 0, 0), 10, LATTICE_ATOM));
    ShowToXMol(particles, "particles.xyz", 1);
    std::ifstream p("particles.xyz");
    std::string first;
    std::getline(p, first);
    EXPECT_EQ(first, "3"); // ion with its start point, and one atom
    particles.DeleteAll();
    EXPECT_THROW(ShowToXMol(particles, "/nonexistent-folder/p.xyz", 0), SimError);
}

} // namespace
