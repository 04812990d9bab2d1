#include "crystal.h"

#include "simulation.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

#include "folders.h"
#include "scratch.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

using Point = std::array<double, 3>;

class CrystalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
    }
    void TearDown() override { kyt::ResetFolders(); }

    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    ScratchFolder dir;
};

std::string Read(const std::string& path)
{
    std::string text;
    EXPECT_TRUE(kyt::ReadFileText(path, text, nullptr)) << path;
    return text;
}

// The atoms of an XYZ text: count line, comment line, "symbol X Y Z" lines.
std::vector<std::pair<std::string, Point>> ParseXyz(const std::string& text)
{
    std::istringstream in(text);
    size_t n = 0;
    in >> n;
    std::vector<std::pair<std::string, Point>> atoms;
    std::string symbol;
    Point p;
    while (in >> symbol >> p[0] >> p[1] >> p[2]) atoms.push_back({symbol, p});
    EXPECT_EQ(atoms.size(), n);
    return atoms;
}

// True when both lists hold the same points (any order) within tol.
::testing::AssertionResult SamePoints(std::vector<Point> got, std::vector<Point> want, double tol)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " points, expected " << want.size();
    for (const Point& w : want) {
        const auto it = std::find_if(got.begin(), got.end(), [&](const Point& g) {
            return std::fabs(g[0] - w[0]) <= tol && std::fabs(g[1] - w[1]) <= tol && std::fabs(g[2] - w[2]) <= tol;
        });
        if (it == got.end())
            return ::testing::AssertionFailure() << "missing (" << w[0] << ", " << w[1] << ", " << w[2] << ")";
        got.erase(it);
    }
    return ::testing::AssertionSuccess();
}

std::vector<Point> Points(const std::vector<std::pair<std::string, Point>>& atoms)
{
    std::vector<Point> out;
    for (const auto& a : atoms) out.push_back(a.second);
    return out;
}

CMaterial Layer(double a, double b, double c, double alpha, double beta, double gamma)
{
    CMaterial m;
    m.A = a, m.B = b, m.C = c, m.Alpha = alpha, m.Beta = beta, m.Gamma = gamma;
    return m;
}

MaterialAtom Site(const char* element, double x, double y, double z, int centring)
{
    MaterialAtom s;
    s.Element1 = element;
    s.X = x, s.Y = y, s.Z = z, s.Centring = centring;
    return s;
}

} // namespace

TEST_F(CrystalTest, OneAtomCubicCellGivesTheCornersOfTheBlock)
{
    CCrystalModel model(300, 200);
    CMaterial layer = Layer(5, 5, 5, 90, 90, 90);
    layer.Atoms.push_back(Site("Si", 0, 0, 0, 0));
    ASSERT_TRUE(model.Build(layer));
    const std::string text = Read(CCrystalModel::XyzPath());
    // Block -1..0 along the first two axes, 0..1 along the mirrored third.
    std::vector<Point> want;
    for (double x : {0.0, -5.0})
        for (double y : {0.0, -5.0})
            for (double z : {0.0, 5.0}) want.push_back({x, y, z});
    EXPECT_TRUE(SamePoints(Points(ParseXyz(text)), want, 1e-9));
    // Zeros print as "0.00000" right-aligned in ten columns.
    EXPECT_EQ(text.substr(0, 3), "8\n\n");
    EXPECT_NE(text.find("Si    0.00000    0.00000    5.00000\n"), std::string::npos) << text;
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(CrystalTest, DiamondSiliconBlock)
{
    CMaterialList materials;
    materials.AddBuiltIns();
    const CMaterial& silicon = materials.GetAt(0);
    CCrystalModel model(300, 200);
    ASSERT_TRUE(model.Build(silicon));
    const auto atoms = ParseXyz(Read(CCrystalModel::XyzPath()));
    ASSERT_EQ(atoms.size(), 64u);

    // Independent enumeration: the fcc sublattice is the half-cell grid
    // x, y in {-1, -1/2, 0, 1/2}, z in {-1/2, 0, 1/2, 1} whose doubled
    // coordinates sum to an even number; the second sublattice is the first
    // moved by (1/4, 1/4, -1/4) (the third axis is mirrored).
    const double a = 5.431;
    std::vector<Point> want;
    for (int nx = -2; nx <= 1; ++nx)
        for (int ny = -2; ny <= 1; ++ny)
            for (int nz = -1; nz <= 2; ++nz) {
                if ((nx + ny + nz) % 2 != 0) continue;
                want.push_back({a * nx / 2, a * ny / 2, a * nz / 2});
                want.push_back({a * (nx / 2.0 + 0.25), a * (ny / 2.0 + 0.25), a * (nz / 2.0 - 0.25)});
            }
    ASSERT_EQ(want.size(), 64u);
    EXPECT_TRUE(SamePoints(Points(atoms), want, 1e-5)); // the file keeps six significant digits

    // Physical check: the nearest-neighbour distance of diamond is a·√3/4.
    double nearest = 1e9;
    for (size_t i = 0; i < atoms.size(); ++i)
        for (size_t j = i + 1; j < atoms.size(); ++j) {
            const Point& p = atoms[i].second;
            const Point& q = atoms[j].second;
            nearest = std::min(nearest, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
        }
    EXPECT_NEAR(nearest, a * std::sqrt(3.0) / 4, 1e-4);
}

TEST_F(CrystalTest, HexagonalCellAgainstClosedFormVectors)
{
    // Lattice vectors of a hexagonal cell: a1 = (a, 0, 0),
    // a2 = (-a/2, a·√3/2, 0), a3 = (0, 0, c).
    const double a = 3.1872, c = 5.1818;
    CMaterial layer = Layer(a, a, c, 90, 90, 120);
    layer.Atoms.push_back(Site("N", 1.0 / 3, 2.0 / 3, 0.5, 0));
    CCrystalModel model(300, 200);
    ASSERT_TRUE(model.Build(layer));
    // Folded site: 2/3 -> -1/3 and 1/2 -> -1/2; cells -1..0 on each axis,
    // the third mirrored.
    std::vector<Point> want;
    for (int k : {-1, 0})
        for (int j : {-1, 0})
            for (int i : {-1, 0}) {
                const double p = 1.0 / 3 + k, q = -1.0 / 3 + j, s = -(-0.5 + i);
                want.push_back({a * p - a / 2 * q, a * std::sqrt(3.0) / 2 * q, c * s});
            }
    EXPECT_TRUE(SamePoints(Points(ParseXyz(Read(CCrystalModel::XyzPath()))), want, 1e-5));
}

TEST_F(CrystalTest, CartesianDistancesFollowTheMetricTensor)
{
    // For any cell, |Δr|² = Δfᵀ G Δf with G the metric tensor built from
    // a, b, c and the angles; this holds whatever the Cartesian frame.
    const double a = 4.1, b = 5.3, c = 6.7, al = 75, be = 82, ga = 104;
    const double d = M_PI / 180;
    const double G[3][3] = {{a * a, a * b * std::cos(ga * d), a * c * std::cos(be * d)},
                            {a * b * std::cos(ga * d), b * b, b * c * std::cos(al * d)},
                            {a * c * std::cos(be * d), b * c * std::cos(al * d), c * c}};
    CCrystalModel model(1, 1);
    model.AddLatticeAtoms(0.1, 0.2, 0.3, 1, 1.0, "X", "Undefined");
    std::vector<Point> fractional;
    for (const auto& at : model.Atoms()) fractional.push_back({at.X, at.Y, at.Z});
    ASSERT_EQ(fractional.size(), 16u);
    ASSERT_TRUE(model.ToCartesian(a, b, c, al, be, ga));
    for (size_t i = 0; i < fractional.size(); ++i)
        for (size_t j = 0; j < fractional.size(); ++j) {
            double df[3], want = 0;
            for (int t = 0; t < 3; ++t) df[t] = fractional[i][t] - fractional[j][t];
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s) want += df[r] * G[r][s] * df[s];
            const auto& p = model.Atoms()[i];
            const auto& q = model.Atoms()[j];
            const double got = std::pow(p.X - q.X, 2) + std::pow(p.Y - q.Y, 2) + std::pow(p.Z - q.Z, 2);
            EXPECT_NEAR(got, want, 1e-9 * (1 + want));
        }
}

TEST_F(CrystalTest, FoldingCentringAndCounts)
{
    const struct {
        double x;
        int centring;
        size_t atoms;
        double firstX; // u - 1: the first atom lies in cell k = -1
    } rows[] = {{0.75, 0, 8, -1.25}, {1.3333, 0, 8, -1.6667}, {-0.75, 1, 16, -0.75},
                {0.25, 2, 16, -0.75}, {0.0, 5, 32, -1.0},     {0.0, 9, 8, -1.0}};
    for (const auto& row : rows) {
        CCrystalModel model(1, 1);
        model.AddLatticeAtoms(row.x, 0, 0, row.centring, 0.5, "A", "B");
        ASSERT_EQ(model.Atoms().size(), row.atoms);
        EXPECT_NEAR(model.Atoms()[0].X, row.firstX, 1e-12);
        EXPECT_EQ(model.Atoms()[0].Centring, 0);
        EXPECT_EQ(model.Atoms()[0].Ratio, 0.5);
        EXPECT_EQ(model.Atoms()[0].Element2, "B");
    }
    // End-centred A adds (1/2, 1/2, 0).
    CCrystalModel model(1, 1);
    model.AddLatticeAtoms(0, 0, 0, 2, 1, "A", "Undefined");
    EXPECT_EQ(model.Atoms()[1].X, -0.5);
    EXPECT_EQ(model.Atoms()[1].Y, -0.5);
    EXPECT_EQ(model.Atoms()[1].Z, 1.0);
}

TEST_F(CrystalTest, EmptyLayerAndImpossibleCell)
{
    CCrystalModel model(1, 1);
    ASSERT_TRUE(model.Build(Layer(5, 5, 5, 90, 90, 90)));
    EXPECT_EQ(Read(CCrystalModel::XyzPath()), "0\n\n");

    // cos α − cos β cos γ exceeds sin γ: no real cell; nothing with "nan" is written.
    CMaterial bad = Layer(5, 5, 5, 10, 10, 120);
    bad.Atoms.push_back(Site("Si", 0, 0, 0, 0));
    EXPECT_FALSE(model.Build(bad));
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
    EXPECT_EQ(ui.Messages()[0].text.rfind("Ha ocurrido un error al acceder al fichero " + CCrystalModel::XyzPath(), 0),
              0u);
    EXPECT_EQ(Read(CCrystalModel::XyzPath()), "0\n\n");
    CMaterial flat = Layer(5, 5, 5, 90, 90, 180);
    flat.Atoms.push_back(Site("Si", 0, 0, 0, 0));
    EXPECT_FALSE(model.Build(flat));
}

TEST_F(CrystalTest, XyzUsesPointsUnderASpanishLocale)
{
    if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 not installed";
    CCrystalModel model(1, 1);
    CMaterial layer = Layer(5.431, 5.431, 5.431, 90, 90, 90);
    layer.Atoms.push_back(Site("Si", 0.25, 0.25, 0.25, 0));
    const bool built = model.Build(layer);
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(built);
    const std::string text = Read(CCrystalModel::XyzPath());
    EXPECT_EQ(text.find(','), std::string::npos);
    EXPECT_NE(text.find("Si   -4.07325   -4.07325    4.07325\n"), std::string::npos) << text;
}

// The pages' bytes as given for the viewer plug-in.
const char* const kViewerPage =
    "<HTML><HEAD><TITLE>Cristal</TITLE></HEAD>\n"
    "<body topmargin=\"0\" leftmargin=\"0\">\n"
    "<CENTER>\n"
    "<EMBED\n"
    "ALIGN=bottom SRC=cristal.xyz WIDTH=320 HEIGHT=240\n"
    "SCRIPT=\"set ambient 60;set specular on;set specpower 8;reset;slab off;zoom 120;set bonds on;"
    "set axes on;set boundingbox on;set unitcell on;set bondmode and;dots off;\n"
    "# Avoid Colour Problems!;select all;colour bonds none;colour backbone none;colour hbonds none;"
    "colour ssbonds none;colour ribbons none;colour white;\n"
    "# Atoms;select all;colour atoms cpk;select all;spacefill 100;set shadow off;\n"
    "# Bonds;select all;wireframe 40;\n"
    "# Ribbons;ribbons off;\n"
    "# Backbone;backbone off;\n"
    "# Labels;labels off;\n"
    "# Monitors;monitors off;ssbonds off;hbonds off;\""
    "DISPLAY3D=\"all&stick\"STARTSPIN=\"false\"SPINY=\"5\"BGCOLOR=\"#0000A0\">\n"
    "</CENTER></p>\n"
    "</BODY></HTML>";

TEST_F(CrystalTest, PagesAreWrittenOnlyWhenMissing)
{
    { CCrystalModel model(320, 240); }
    const std::string page = Read(CCrystalModel::ViewerPagePath());
    EXPECT_EQ(page, kViewerPage);
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 14) << "15 lines";
    EXPECT_EQ(Read(CCrystalModel::IndexPagePath()),
              "<HTML><HEAD><TITLE>Cristal</TITLE></HEAD>\n"
              "<FRAMESET border=0 frameSpacing=0 rows=209 frameBorder=0>\n"
              "<FRAME src=\"cristal.html\" noResize scrolling=no target=_self>\n"
              "</FRAMESET></HTML>");

    // Present pages keep the first size; a removed page takes the new one.
    { CCrystalModel model(640, 480); }
    EXPECT_EQ(Read(CCrystalModel::ViewerPagePath()), kViewerPage);
    std::remove(CCrystalModel::ViewerPagePath().c_str());
    { CCrystalModel model(640, 480); }
    EXPECT_NE(Read(CCrystalModel::ViewerPagePath()).find("WIDTH=640 HEIGHT=480\n"), std::string::npos);

    CCrystalModel::DeletePreviewFiles();
    EXPECT_FALSE(kyt::FileExists(CCrystalModel::ViewerPagePath()));
    EXPECT_FALSE(kyt::FileExists(CCrystalModel::IndexPagePath()));
}

// The layer page previews a simulation's layer: a new simulation's default
// layer is diamond silicon, the block checked point by point above.
TEST_F(CrystalTest, SimulationLayerPreviewsAsItsMaterial)
{
    CMaterialList materials;
    materials.AddBuiltIns();
    CCrystalModel model(300, 200);
    ASSERT_TRUE(model.Build(materials.GetAt(0)));
    const auto silicon = ParseXyz(Read(CCrystalModel::XyzPath()));

    CSimulation sim(1, 0, 0, false);
    ASSERT_TRUE(model.Build(*sim.m_Layers.at(0), &sim));
    const auto layer = ParseXyz(Read(CCrystalModel::XyzPath()));
    EXPECT_TRUE(SamePoints(Points(layer), Points(silicon), 1e-9));
    for (const auto& atom : layer) EXPECT_EQ(atom.first, "Si");
}
