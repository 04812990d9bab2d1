/*
 * Tests layer and crystal-site definitions and the thermal model. It checks LayerDefinition
 * defaults and its stream printer, the name lookups for layer kinds and centerings, and the field
 * order XtalDefinition reads. It checks that ResetBulk gives back every site node held by the
 * global Bulk list. It checks ThermClass's Debye factor, vibration amplitudes and Gauss table
 * against values computed independently here.
 */
#include "layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "atom.h"
#include "thermal.h"

namespace {

TEST(LayerDefinition, DefaultsAndPrinter)
{
    LayerDefinition layer;
    EXPECT_EQ(layer.LatticeParameter, Vector(5.431, 5.431, 5.431));
    EXPECT_EQ(layer.Angles, Vector(90, 90, 90));
    EXPECT_EQ(layer.Amorphous, 0);
    EXPECT_EQ(layer.XMin, 0.0);
    EXPECT_EQ(layer.XMax, 1e9);
    EXPECT_TRUE(layer.EDTFile.empty());
    EXPECT_EQ(layer.EDTCreate, 0);
    EXPECT_EQ(layer.XTal.NumberOfElements(), 0);

    XtalDefinition site;
    site.Centering = FACE_CENTERED;
    // The second site changes Species2, Ratio and Energy2, so the printer shows it as a mix: Ratio
    // 0.75 prints as 75% for species 1 and 25% for species 2, with energies 15/20 eV.
    site.Energy1 = site.Energy2 = 15;
    layer.XTal.Add(site);
    site.Position = Vector(0.25, 0.25, 0.25);
    site.Species2 = 2;
    site.Ratio = 0.75;
    site.Energy2 = 20;
    layer.XTal.Add(site);
    layer.EDTFile = "Si ";
    std::ostringstream out;
    out << layer;
    EXPECT_EQ(out.str(),
              "\n==> CRISTALLINE layer ( 0 to 1e+09 ) A\n"
              "    LatticeParameter (     5.431,     5.431,     5.431 ) A\n"
              "    Angles           (        90,        90,        90 )\n"
              "    EDTFile          ' Si ' (old)\n"
              "\n"
              "    Atom 1 : FACE CENTERED(         0,         0,         0 ) 15 eV\n"
              "    Atom 1 (75%)/2 (25%) : FACE CENTERED(      0.25,      0.25,      0.25 ) 15/20 eV\n"
              "\n");
    // The two site nodes are released explicitly before the layer goes out of scope.
    layer.FreeSites();
}

TEST(LayerDefinition, KindAndCentringNames)
{
    EXPECT_STREQ(LayerKindName(0), "CRISTALLINE layer");
    EXPECT_STREQ(LayerKindName(1), "POLYCRISTALLINE layer");
    EXPECT_STREQ(LayerKindName(2), "AMORPHOUS layer");
    EXPECT_STREQ(LayerKindName(3), "UNKNOWN layer");
    const char* names[] = {"PRIMITIVE",      "BODY CENTERED",  "A END CENTERED",
                           "B END CENTERED", "C END CENTERED", "FACE CENTERED"};
    // Indices 1 to 6 map to the six centerings in order, and both 0 and 7 fall outside and give
    // UNKNOWN.
    for (int t = 1; t <= 6; ++t)
        EXPECT_STREQ(CenteredTypeName(t), names[t - 1]);
    EXPECT_STREQ(CenteredTypeName(0), "UNKNOWN");
    EXPECT_STREQ(CenteredTypeName(7), "UNKNOWN");
}

TEST(XtalDefinition, ReadsTheTwoSpeciesOrder)
{
    // Read order: Species1, Species2, Ratio, Centering, the three Position components, Energy1,
    // Energy2.
    std::istringstream in("2 3 0.4 5 0.1 0.2 0.3 12 14");
    XtalDefinition x;
    in >> x;
    EXPECT_EQ(x.Species1, 2);
    EXPECT_EQ(x.Species2, 3);
    EXPECT_DOUBLE_EQ(x.Ratio, 0.4);
    EXPECT_EQ(x.Centering, 5);
    EXPECT_EQ(x.Position, Vector(0.1, 0.2, 0.3));
    EXPECT_EQ(x.Energy1, 12);
    EXPECT_EQ(x.Energy2, 14);
}

TEST(Bulk, FreeingLayersReleasesEverySite)
{
    const long before = NodePool<XtalDefinition>::LiveNodes();
    ResetBulk();
    LayerDefinition layer;
    layer.XTal.Add(XtalDefinition());
    layer.XTal.Add(XtalDefinition());
    Bulk.Add(layer); // the stored copy shares the two site nodes
    // Reassigning drops only the local header, so the first two site nodes are now reachable only
    // through Bulk.
    layer = LayerDefinition();
    layer.XTal.Add(XtalDefinition());
    Bulk.Add(layer);
    // Three nodes are live: two from the first layer and one from the second.
    EXPECT_EQ(NodePool<XtalDefinition>::LiveNodes(), before + 3);
    ResetBulk();
    EXPECT_EQ(NodePool<XtalDefinition>::LiveNodes(), before);
    EXPECT_EQ(Bulk.NumberOfElements(), 0);
}

// Independent oracle: the Debye factor Phi(x)/x + 1/4 by Simpson's rule over
// t/(e^t - 1) (which tends to 1 at t = 0).
double DebyeByQuadrature(double x)
{
    // Simpson's rule needs an even number of intervals.
    const int n = 20000;
    const double h = x / n;
    // expm1 keeps t/(e^t - 1) accurate for small t, and t = 0 takes the limit value 1 instead of
    // dividing 0 by 0.
    auto g = [](double t) { return t == 0.0 ? 1.0 : t / std::expm1(t); };
    double sum = g(0) + g(x);
    for (int i = 1; i < n; ++i)
        sum += (i % 2 ? 4.0 : 2.0) * g(i * h);
    // Weights 1,4,2,...,4,1 times h/3 give the integral over [0, x]; dividing by x² gives Phi(x)/x
    // when Phi is the integrand's mean over [0, x].
    return sum * h / 3.0 / (x * x) + 0.25;
}

TEST(ThermClass, DebyeFactorMatchesTheIntegralOnBothBranches)
{
    for (double x : {0.05, 0.5, 1.0, 1.7, 2.16, 2.17, 3.0, 8.0, 40.0}) {
        const double T = 300.0;
        // DebyeFactor takes (Debye temperature, T), so x * T gives the ratio x; the tolerance is
        // relative, 1e-9 of the expected value.
        EXPECT_NEAR(DebyeFactor(x * T, T), DebyeByQuadrature(x), 1e-9 * DebyeByQuadrature(x)) << "x = " << x;
    }
    // At T = 0 the result is 0.25, the limit of the quadrature as x grows because the integral
    // stays bounded while x² grows; a negative T gives 0.
    EXPECT_EQ(DebyeFactor(519, 0), 0.25);
    EXPECT_EQ(DebyeFactor(519, -1), 0.0);
}

TEST(ThermClass, AmplitudesFollowTheDebyeModel)
{
    List<AtomDefinition> atoms;
    atoms.Add(AtomDefinition("Si", 28.086, 14, 519));
    atoms.Add(AtomDefinition("B", 11.0, 5, 0)); // no Debye temperature: keeps its amplitude
    ThermClass thermal;
    // The mass 28.086 and Debye temperature 519 of entry 1 enter the expected amplitude below; the
    // factor 1e10 turns metres into Å.
    thermal.Generate(atoms, 300);
    // u = sqrt(3 hbar^2 f / (m k_B theta)), evaluated from CODATA constants.
    const double hbar = 1.054571817e-34, kB = 1.380649e-23, u = 1.66053906660e-27;
    const double expected =
        std::sqrt(3 * hbar * hbar * DebyeByQuadrature(519.0 / 300) / (28.086 * u * kB * 519)) * 1e10;
    // 12.063464 Å sqrt(amu K) agrees with the constants to a few parts in a million.
    EXPECT_NEAR(thermal.Amplitude[1], expected, 1e-5 * expected);
    // Generate also writes each amplitude back into its atom's TAmp, and Amplitude is indexed by
    // list position starting at 1.
    EXPECT_EQ(atoms.Search(1)->Data.TAmp, thermal.Amplitude[1]);
    EXPECT_EQ(thermal.Amplitude[2], 0.0);

    thermal.Generate(atoms, 0);
    // At T = 0 the factor is 0.25, so the amplitude is the constant times sqrt(0.25 / (mass *
    // Debye temperature)).
    EXPECT_DOUBLE_EQ(thermal.Amplitude[1], 12.063464 * std::sqrt(0.25 / (28.086 * 519)));
    thermal.Generate(atoms, -1);
    EXPECT_EQ(thermal.Amplitude[1], 0.0);
    atoms.DeleteAll();
}

TEST(ThermClass, GaussTableIsTheHalfNormalQuantile)
{
    List<AtomDefinition> atoms;
    atoms.Add(AtomDefinition());
    ThermClass thermal;
    thermal.Generate(atoms, 300);
    // The table starts at 0 and must rise strictly with k.
    EXPECT_EQ(thermal.Gauss[0], 0.0);
    for (int k = 1; k < ThermClass::GaussSize; ++k) {
        EXPECT_GT(thermal.Gauss[k], thermal.Gauss[k - 1]);
        // The upper-tail quantile z of q = 0.5 - k/4097: erfc(z/sqrt 2)/2 = q.
        // Abramowitz and Stegun give the approximation's error as below 4.5e-4.
        const double q = 0.5 - k / 4097.0;
        const double z = thermal.Gauss[k];
        const double p = 0.5 * std::erfc(z / std::sqrt(2.0));
        const double density = std::exp(-z * z / 2) / std::sqrt(2 * 3.141592653589793);
        // Dividing the tail-probability error by the normal density turns it into an error in z to
        // first order, which is compared with the approximation's bound.
        EXPECT_NEAR((p - q) / density, 0.0, 4.5e-4) << k;
    }
    EXPECT_NEAR(thermal.Gauss[ThermClass::GaussSize - 1], 3.377, 0.001); // the quantile of 1 - 1/2.73e3
    atoms.DeleteAll();
}

} // namespace
