#include "stopping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "earlier_table.h"
#include "error.h"
#include "inel.h"
#include "table_env.h"
#include "tablefile.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
// Hartree per bohr in eV/Å (CODATA: 27.211386 eV / 0.529177 Å).
constexpr double HartreePerBohr = 27.211386245988 / 0.529177210903;

class Stopping : public ::testing::Test
{
protected:
    void SetUp() override { ResetStopping(); }
    void TearDown() override
    {
        ResetStopping();
        IT.Clear();
    }
};

TEST_F(Stopping, ModelTablesAndDefaults)
{
    EXPECT_EQ(Frenado, 2);
    EXPECT_EQ(Ionizacion, 1);
    EXPECT_EQ(rs0, 1.8);
    EXPECT_EQ(LayerNumber, 0);
    const char* stopping[][2] = {
        {"None", "No stopping"}, {"ZBL", "BK stopping"}, {"Our", "Our model"}, {"?", "This help"}};
    const char* ionization[][2] = {{"ZBL", "ZBL ionization"},
                                   {"BK", "BK  ionization"},
                                   {"CGJ", "CGJ ionization"},
                                   {"MP", "MP  ionization"}};
    for (int i = 0; i < ModelCount; ++i) {
        EXPECT_STREQ(ESA[i].key, stopping[i][0]);
        EXPECT_STREQ(ESA[i].text, stopping[i][1]);
        EXPECT_STREQ(IS[i].key, ionization[i][0]);
        EXPECT_STREQ(IS[i].text, ionization[i][1]);
    }
    EXPECT_EQ(ESA[0].function(1.0, 14, 2.0), 0.0);
    EXPECT_EQ(ESA[3].function(1.0, 14, 2.0), 0.0);
}

TEST_F(Stopping, IonizationFractionsFollowTheirClosedFormsInsideZeroToOne)
{
    // Ziegler-Biersack-Littmark (1985), Brandt-Kitagawa (1982), and the two
    // other fits, written out from their published forms.
    const struct
    {
        IonizationFunction fn;
        double (*ref)(double);
    } models[] = {
        {&ZBL_I,
         [](double y) {
             return 1 - std::exp(0.803 * std::pow(y, 0.3) - 1.3167 * std::pow(y, 0.6) - 0.38157 * y -
                                 0.008983 * y * y);
         }},
        {&BK_I, [](double y) { return 1 - std::exp(-0.92 * y); }},
        {&CGJ_I, [](double y) { return 1 - std::exp(-0.95 * (y - 0.07)); }},
        {&MP_I, [](double y) { return y < 0.6 ? 1.1111111 * y * y : 1 - std::exp(-2.0 * (y - 0.3483)); }},
    };
    for (const auto& m : models) {
        double previous = 0.0;
        for (double y = 0.0; y <= 20.0; y += 0.01) {
            const double q = m.fn(y);
            EXPECT_NEAR(q, std::max(0.0, m.ref(y)), 1e-12) << y;
            EXPECT_GE(q, 0.0);
            EXPECT_LE(q, 1.0); // 1 - exp(-x) rounds to 1 at the highest velocities
            if (y < 3.0) {
                EXPECT_LT(q, 1.0);
            }
            EXPECT_GE(q, previous - 1e-12) << "ionization grows with velocity, y=" << y;
            previous = q;
        }
        EXPECT_EQ(m.fn(0.0), 0.0);
    }
}

// Lindhard's friction coefficient of a free-electron gas for a slow proton
// (eV/Å per unit velocity), written from the textbook quantities: kF =
// (9 pi / 4)^(1/3) / rs, chi^2 = 1 / (pi kF), with the model's empirical
// density factor.
double SlowProtonCoefficient(double rs)
{
    const double kF = std::cbrt(9 * Pi / 4) / rs;
    const double chi2 = 1 / (Pi * kF);
    const double f = 1.644 * std::exp(-(rs - 2.197) * (rs - 2.197) / 15.8);
    const double t = 1 + 2 * chi2 / 3, u = 1 - chi2 / 3;
    return HartreePerBohr * f * (2 / (3 * Pi)) * (std::log(t / chi2) - u / t) / (u * u);
}

TEST_F(Stopping, ProtonStoppingIsProportionalToVelocityWhenSlow)
{
    for (double rs : {1.0, 2.0, 3.0}) {
        for (double v : {0.01, 0.05, 0.2}) {
            const double S = ZBLStopping(v, 1, rs);
            EXPECT_NEAR(S, SlowProtonCoefficient(rs) * v, 1e-3 * S) << "rs=" << rs << " v=" << v;
            EXPECT_NEAR(ZBLStopping(2 * v, 1, rs), 2 * S, 1e-12 * S);
        }
    }
    EXPECT_EQ(ZBLStopping(0.0, 1, 2.0), 0.0);
    EXPECT_EQ(ZBLStopping(0.0, 14, 2.0), 0.0);
}

TEST_F(Stopping, DiluteGasBetweenAtomsStillSlowsTheIon)
{
    // The gas between the atoms of a long cell is dilute: the friction there
    // is small but never negative, so a flight never gives an ion energy.
    for (double rs : {12.0, 17.0, 19.0, 22.0, 26.0, 35.0}) {
        for (double v : {0.01, 0.05}) {
            const double S = ZBLStopping(v, 1, rs);
            EXPECT_GT(S, 0.0) << "rs=" << rs << " v=" << v;
            EXPECT_NEAR(S, SlowProtonCoefficient(rs) * v, 1e-3 * S) << "rs=" << rs << " v=" << v;
        }
    }
    // Where chi^2 = 3 the closed form is 0/0; its limit lies between its neighbours.
    const double rs3 = 3 / 0.1658591099016;
    const double at = ZBLStopping(0.05, 1, rs3);
    EXPECT_LT(at, ZBLStopping(0.05, 1, rs3 - 0.01));
    EXPECT_GT(at, ZBLStopping(0.05, 1, rs3 + 0.01));
    for (int i = 2; i <= 240; ++i) {
        const double rs = 0.25 * i;
        for (double v : {0.05, 0.3, 2.0})
            EXPECT_GE(ZBLStopping(v, 5, rs), 0.0) << "B, rs=" << rs << " v=" << v;
    }
}

TEST_F(Stopping, FastProtonsFollowBethesFreeElectronGasFormula)
{
    // dE/dx = 4 pi n / v^2 ln(2 v^2 / wp) (atomic units), 4 pi n = 3 / rs^3, wp = sqrt(4 pi n).
    for (double rs : {1.0, 2.0, 4.0}) {
        for (double v : {5.0, 10.0, 30.0}) {
            const double fourPiN = 3 / (rs * rs * rs);
            const double bethe =
                HartreePerBohr * fourPiN / (v * v) * std::log(2 * v * v / std::sqrt(fourPiN));
            EXPECT_NEAR(ZBLStopping(v, 1, rs), bethe, 1e-3 * bethe) << "rs=" << rs << " v=" << v;
        }
    }
}

// Brandt-Kitagawa effective charge fraction, from the published relations.
double ChargeFraction(double v, double Z1, double rs, double (*ionization)(double))
{
    const double vF = std::cbrt(9 * Pi / 4) / rs;
    const double vr = v > vF ? v * (1 + vF * vF / (5 * v * v))
                             : 0.75 * vF * (1 + 2 * v * v / (3 * vF * vF) - std::pow(v / vF, 4) / 15);
    const double q = ionization(vr / std::pow(Z1, 2.0 / 3));
    const double N = 1 - q;
    const double lambda = 0.4801 * std::pow(N, 2.0 / 3) / (std::cbrt(Z1) * (1 - N / 7));
    return q + 0.5 * N * std::log(1 + std::pow(4 * lambda / rs, 2));
}

// Ziegler, Biersack and Littmark's heavy-ion effective charge fraction, from
// the published relations ("The Stopping and Range of Ions in Solids", 1985,
// chapter 3): their ionization fit taken no lower than y = 0.13 and one Bohr
// velocity, the electron cloud's size max(L0, L1), the screening term over
// 2 vF^2, and the correction near 2 MeV/u.
double ZieglerChargeFraction(double v, double Z1, double rs)
{
    if (Z1 == 2) {
        // Helium has a fit of its own: gamma^2 = 1 - exp(-A(ln E)), E in keV/u, no lower than 1 keV/u.
        const double E = std::max(1.0, 24.8 * v * v);
        const double b = std::log(E);
        const double A = 0.2865 + 0.1266 * b - 0.001429 * b * b + 0.02402 * std::pow(b, 3) -
                         0.01135 * std::pow(b, 4) + 0.001475 * std::pow(b, 5);
        return std::sqrt(1 - std::exp(-std::min(30.0, A))) *
               (1 + (0.007 + 0.00005 * Z1) * std::exp(-std::pow(7.6 - std::max(0.0, b), 2)));
    }
    const double vF = std::cbrt(9 * Pi / 4) / rs;
    const double vr = v > vF ? v * (1 + vF * vF / (5 * v * v))
                             : 0.75 * vF * (1 + 2 * v * v / (3 * vF * vF) - std::pow(v / vF, 4) / 15);
    const double yr = std::max({0.13, vr / std::pow(Z1, 2.0 / 3), 1.0 / std::pow(Z1, 2.0 / 3)});
    const double A = -0.803 * std::pow(yr, 0.3) + 1.3167 * std::pow(yr, 0.6) + 0.38157 * yr + 0.008983 * yr * yr;
    const double q = std::min(1.0, std::max(0.0, 1 - std::exp(-std::min(A, 50.0))));
    const double B = std::min(0.43, std::max(0.32, 0.12 + 0.025 * Z1)) / std::cbrt(Z1);
    const double L0 = (0.8 - q * std::min(1.2, 0.6 + Z1 / 30)) / std::cbrt(Z1);
    double L1 = 0;
    if (q >= 0.2 && q < std::max(0.0, 0.9 - 0.025 * Z1))
        L1 = B * (q - 0.2) / std::fabs(std::max(0.0, 0.9 - 0.025 * Z1) - 0.2000001);
    else if (q >= 0.2 && q < std::max(0.0, 1 - 0.025 * std::min(16.0, Z1)))
        L1 = B;
    else if (q >= 0.2)
        L1 = B * (1 - q) / (0.025 * std::min(16.0, Z1));
    const double L = std::max(L1, L0);
    const double zeta = q + (1 - q) / (2 * vF * vF) * std::log(1 + std::pow(4 * L * vF / 1.919, 2));
    const double E = 24.8 * v * v; // keV/u
    return zeta * (1 + (0.18 + 0.0015 * Z1) / (Z1 * Z1) * std::exp(-std::pow(7.6 - std::max(0.0, std::log(E)), 2)));
}

// The velocity below which their procedure scales the stopping: where the
// relative velocity (the fast-ion form) reaches max(1, 0.13 Z1^(2/3)).
double SlowestChargeFitVelocity(double Z1, double rs)
{
    const double vF = std::cbrt(9 * Pi / 4) / rs;
    const double vrMin = std::max(1.0, 0.13 * std::pow(Z1, 2.0 / 3));
    return (vrMin + std::sqrt(std::max(0.0, vrMin * vrMin - 0.8 * vF * vF))) / 2;
}

// The proton stopping that Ziegler, Biersack and Littmark's procedure scales
// by a heavy ion's charge (ibid.): below the relative velocity where their
// charge fit ends, max(1, 0.13 Z1^(2/3)), the proton stopping at the velocity
// vMin of that relative velocity (their fast-ion form inverted), times
// (E / E_min)^p; p is 0.5 in a compound, the only target used with it here.
double ZieglerProtonFactor(double v, double Z1, double rs)
{
    const double vF = std::cbrt(9 * Pi / 4) / rs;
    const double vr = v > vF ? v * (1 + vF * vF / (5 * v * v))
                             : 0.75 * vF * (1 + 2 * v * v / (3 * vF * vF) - std::pow(v / vF, 4) / 15);
    const double vrMin = std::max(1.0, 0.13 * std::pow(Z1, 2.0 / 3));
    if (Z1 < 3 || vr > vrMin) return ZBLStopping(v, 1, rs);
    const double vMin = SlowestChargeFitVelocity(Z1, rs);
    return ZBLStopping(vMin, 1, rs) * std::pow(v * v / (vMin * vMin), 0.5);
}

TEST_F(Stopping, HeavyIonsCarryTheEffectiveChargeSquared)
{
    for (int ion : {0, 1, 2, 3}) {
        Ionizacion = ion;
        for (double Z : {2.0, 5.0, 15.0, 33.0}) {
            for (double v : {0.1, 0.5, 1.0, 3.0}) {
                const double rs = 2.0;
                const double gamma =
                    ion == 0 ? ZieglerChargeFraction(v, Z, rs) : ChargeFraction(v, Z, rs, IS[ion].function);
                EXPECT_GT(gamma, 0.0);
                EXPECT_LE(gamma, 1.0 + 1e-9);
                const double expected = (ion == 0 ? ZieglerProtonFactor(v, Z, rs) : ZBLStopping(v, 1, rs)) * Z * Z *
                                        gamma * gamma;
                // The model rounds 2/3, 1/3 and 1/7 (0.143) in its constants.
                EXPECT_NEAR(ZBLStopping(v, Z, rs), expected, 2e-3 * expected) << Z << " " << v;
            }
        }
    }
    // Helium follows its own fit, not the heavy-ion relations: at 10 keV/u
    // the heavy-ion ones would give gamma = 0.58 where the fit gives 0.69.
    Ionizacion = 0;
    EXPECT_NEAR(ZBLStopping(std::sqrt(10 / 24.8), 2, 1.85) / (4 * ZBLStopping(std::sqrt(10 / 24.8), 1, 1.85)),
                0.688 * 0.688, 0.003);
    // Fully stripped at high velocity: the proton stopping times Z^2.
    EXPECT_NEAR(ZBLStopping(60.0, 5, 2.0) / (25 * ZBLStopping(60.0, 1, 2.0)), 1.0, 0.01);
    // A slow heavy ion keeps a charge: its ionization fraction by the fit
    // alone would be 0 (phosphorus at 10 keV, y = 0.12), yet the effective
    // charge stays near a fifth, and the stopping rises with the velocity.
    EXPECT_EQ(ZBL_I(0.12), 0.0);
    const double slow = ZBLStopping(0.114, 15, 1.85) / (225 * ZBLStopping(0.114, 1, 1.85));
    EXPECT_GT(std::sqrt(slow), 0.15);
    EXPECT_LT(ZBLStopping(0.05, 15, 1.85), ZBLStopping(0.1, 15, 1.85));
    // Below the end of the charge fit the stopping follows E^0.5 from there
    // in a layer of several elements (the layer element's default), not the
    // proton stopping's own slope.
    for (double Z : {5.0, 15.0, 33.0}) {
        const double v1 = 0.2, v2 = 0.4;
        EXPECT_NEAR(ZBLStopping(v1, Z, 1.85) / ZBLStopping(v2, Z, 1.85), 0.5, 1e-9) << Z;
    }
}

// With the heavy-ion charge, an ion slower than the charge fit's end loses
// energy as their procedure gives it: the stopping at E_min times
// (E / E_min)^p, p by the layer's element. Boron in silicon at 30 keV takes
// 0.542 of the stopping at E_min (155 keV), not 0.565; arsenic in silicon and
// every ion in a compound keep E^0.5, in carbon every ion takes E^0.375.
TEST_F(Stopping, SlowHeavyIonsScaleByTheLayersElement)
{
    // The exponent p of each pair as Ziegler, Biersack and Littmark's
    // procedure gives it ("The Stopping and Range of Ions in Solids", 1985,
    // and its program): 0.375 in carbon, and in silicon and germanium for
    // ions up to potassium; 0.5 otherwise and in a compound.
    struct Case
    {
        const char* name;
        double Z1, mass;
        int layer; // the layer's element, 0 for a compound
        double power;
    };
    const Case cases[] = {{"B in Si", 5, 11.009306, 14, 0.375}, {"P in Si", 15, 30.973762, 14, 0.375},
                          {"As in Si", 33, 74.921595, 14, 0.5}, {"B in C", 5, 11.009306, 6, 0.375},
                          {"As in C", 33, 74.921595, 6, 0.375}, {"B in Ge", 5, 11.009306, 32, 0.375},
                          {"B in SiO2", 5, 11.009306, 0, 0.5},  {"P in SiO2", 15, 30.973762, 0, 0.5}};
    Ionizacion = 0;
    const double rs = 2.0;
    for (const Case& c : cases) {
        LayerElement = c.layer;
        EXPECT_EQ(LowVelocityExponent(c.Z1, c.layer), c.power) << c.name;
        const double vMin = SlowestChargeFitVelocity(c.Z1, rs);
        const double eMin = vMin * vMin / (VelocityPerRootEnergy(c.mass) * VelocityPerRootEnergy(c.mass));
        for (double keV : {3.0, 10.0, 30.0, 100.0}) {
            const double E = keV * 1000;
            ASSERT_LT(E, eMin) << c.name;
            const double v = VelocityPerRootEnergy(c.mass) * std::sqrt(E);
            const double gamma = ZieglerChargeFraction(v, c.Z1, rs);
            // The published formula: S(E) = S_p(E_min) (E / E_min)^p Z1^2 gamma^2.
            const double expected =
                ZBLStopping(vMin, 1, rs) * std::pow(E / eMin, c.power) * c.Z1 * c.Z1 * gamma * gamma;
            EXPECT_NEAR(ZBLStopping(v, c.Z1, rs), expected, 2e-3 * expected) << c.name << " " << keV << " keV";
            rs0 = rs;
            EXPECT_NEAR(OurStopping(v, c.Z1, rs), expected, 2e-3 * expected) << c.name << " " << keV << " keV";
        }
    }
}

TEST_F(Stopping, OurModelTakesTheChargeFromTheLayersBackground)
{
    rs0 = 2.5;
    EXPECT_DOUBLE_EQ(OurStopping(0.7, 14, 2.5), ZBLStopping(0.7, 14, 2.5));
    Ionizacion = 1;
    const double withBackground =
        ZBLStopping(0.7, 1, 1.2) * 196 * std::pow(ChargeFraction(0.7, 14, 2.5, &BK_I), 2);
    EXPECT_NEAR(OurStopping(0.7, 14, 1.2), withBackground, 5e-4 * withBackground);
    EXPECT_DOUBLE_EQ(OurStopping(0.7, 1, 1.2), ZBLStopping(0.7, 1, 1.2));
}

TEST_F(Stopping, TableIsWrittenOnceAndReadOnTheGridItWasFilledOn)
{
    testenv::TempTables tables;
    Frenado = 1;
    Ionizacion = 0;
    const std::string path = tables.Path("InelNonLocal05_01_00_1.80.dat");
    {
        testenv::CerrCapture err;
        const double v = STP::V0 + STP::DV * 100, rs = STP::R0 + STP::DR * 80;
        EXPECT_DOUBLE_EQ(STPO.Stopping(v, 5, rs), ZBLStopping(v, 5, rs)); // a grid point
        EXPECT_NE(err.str().find("# Generating non-local inelastic stopping table Z = 5"), std::string::npos);
    }
    EXPECT_EQ(testenv::FileSize(path), 300L * 2750 * 8 + static_cast<long>(TableSumHeaderBytes));
    // Between grid points: the bilinear interpolation of the four neighbours.
    const double v = STP::V0 + STP::DV * 700.25, rs = STP::R0 + STP::DR * 120.5;
    const auto f = [](int i, int j) { return ZBLStopping(STP::V0 + STP::DV * i, 5, STP::R0 + STP::DR * j); };
    const double lower = f(700, 120) + 0.25 * (f(701, 120) - f(700, 120));
    const double upper = f(700, 121) + 0.25 * (f(701, 121) - f(700, 121));
    EXPECT_NEAR(STPO.Stopping(v, 5, rs), lower + 0.5 * (upper - lower), 1e-12 * lower);
    EXPECT_NEAR(STPO.Stopping(v, 5, rs), ZBLStopping(v, 5, rs), 1e-3 * lower);
    // Beyond the table the model itself.
    for (const auto& [vv, rr] :
         {std::pair{5.5, 2.0}, {7.0, 2.0}, {1.0, 5.99}, {1.0, 9.0}, {0.0005, 2.0}, {1.0, 0.0005}})
        EXPECT_EQ(STPO.Stopping(vv, 5, rr), ZBLStopping(vv, 5, rr)) << vv << " " << rr;

    // A later block reads the file instead of computing it.
    STPO.Clear();
    {
        testenv::CerrCapture err;
        EXPECT_NEAR(STPO.Stopping(v, 5, rs), lower + 0.5 * (upper - lower), 1e-12 * lower);
        EXPECT_EQ(err.str(), "# Reading " + path + " CORRECT\n");
    }
    // A short file is computed again and rewritten whole.
    STPO.Clear();
    testenv::Truncate(path, 1000);
    {
        testenv::CerrCapture err;
        STPO.Stopping(v, 5, rs);
        EXPECT_NE(err.str().find("# Generating"), std::string::npos);
    }
    EXPECT_EQ(testenv::FileSize(path), 300L * 2750 * 8 + static_cast<long>(TableSumHeaderBytes));
    // A whole, intact table of this version whose values are not the
    // model's is not trusted: computed again.
    STPO.Clear();
    ASSERT_TRUE(WriteTableFile(path, std::string(300L * 2750 * 8, '\x3f'), STP::TableVersion));
    {
        testenv::CerrCapture err;
        EXPECT_NEAR(STPO.Stopping(v, 5, rs), lower + 0.5 * (upper - lower), 1e-12 * lower);
        EXPECT_NE(err.str().find("# Generating"), std::string::npos);
    }
}

// A table whose values differ from this build's in the last bits only (a
// formula's operations reordered), where the model's spot checks do not
// look, is not taken when it records another version or none: it is said to
// be ignored and computed again, to the bytes a fresh folder gets. Under one
// name ("1.80", two decimals) a table made at another RS0 is not taken either.
TEST_F(Stopping, TablesOfAnotherVersionOrAnotherRS0AreComputedAgain)
{
    testenv::TempTables tables;
    rs0 = 1.801;
    const std::string path = tables.Path("InelNonLocal05_02_01_1.80.dat");
    {
        testenv::CerrCapture quiet;
        STPO.TableValues(5);
    }
    const std::vector<double> fresh = *STPO.Table(5, 0);
    std::string contents;
    ASSERT_EQ(ReadTableFile(path, contents, STP::TableVersion), TableFileState::Read);
    const std::string freshFile = testenv::ReadText(path);
    // Velocity 100, radius 40: no spot check there.
    std::string nudged = contents;
    double x;
    const size_t at = (40 * static_cast<size_t>(STP::NVel) + 100) * sizeof x;
    std::memcpy(&x, nudged.data() + at, sizeof x);
    x = std::nextafter(x, 0.0);
    std::memcpy(nudged.data() + at, &x, sizeof x);
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"another version", ""},
        {"an earlier build's, no version", testenv::EarlierBuildsFile(nudged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        STPO.Clear();
        if (c.bytes.empty())
            ASSERT_TRUE(WriteTableFile(path, nudged, STP::TableVersion + 1));
        else
            testenv::WriteText(path, c.bytes);
        {
            testenv::CerrCapture err;
            STPO.TableValues(5);
            EXPECT_EQ(err.str(), TableIgnored(path, OtherVersionReason) +
                                     "# Generating non-local inelastic stopping table Z = 5 CORRECT\n");
        }
        EXPECT_EQ(std::vector<double>(STPO.Table(5, 0)->begin(), STPO.Table(5, 0)->end()), fresh);
        EXPECT_EQ(testenv::ReadText(path), freshFile);
    }
    // The same table of this version is taken as it is: the version is what
    // tells a build's own table (the table-version test keeps it honest).
    STPO.Clear();
    ASSERT_TRUE(WriteTableFile(path, nudged, STP::TableVersion));
    {
        testenv::CerrCapture err;
        STPO.TableValues(5);
        EXPECT_EQ(err.str(), "# Reading " + path + " CORRECT\n");
    }
    EXPECT_NE(std::vector<double>(STPO.Table(5, 0)->begin(), STPO.Table(5, 0)->end()), fresh);

    // Another RS0 under the same name.
    STPO.Clear();
    rs0 = 1.804;
    ASSERT_EQ(STP::FileName(5), "InelNonLocal05_02_01_1.80.dat");
    {
        testenv::CerrCapture err;
        STPO.TableValues(5);
        EXPECT_EQ(err.str(), TableIgnored(path, "made for another RS0") +
                                 "# Generating non-local inelastic stopping table Z = 5 CORRECT\n");
    }
    const std::vector<double>& other = *STPO.Table(5, 0);
    EXPECT_EQ(other[100 * STP::NR + 40], STP::GridValue(&OurStopping, 5, 100, 40));
    EXPECT_NE(other, fresh);
}

TEST_F(Stopping, TablesPerLayerAndNamedAfterTheModels)
{
    EXPECT_EQ(STP::FileName(14), "InelNonLocal14_02_01_1.80.dat");
    Frenado = 1;
    Ionizacion = 3;
    rs0 = 1.5;
    EXPECT_EQ(STP::FileName(5), "InelNonLocal05_01_03_1.50.dat");
    EXPECT_EQ(STP::FileName(102), "InelNonLocal102_01_03_1.50.dat");
    // With the heavy-ion charge, a layer whose slow ions scale otherwise than
    // as E^0.5 keeps tables of its own.
    Ionizacion = 0;
    LayerElement = 14;
    EXPECT_EQ(STP::FileName(5), "InelNonLocal05_01_00_1.50_p0.375.dat");
    EXPECT_EQ(STP::FileName(33), "InelNonLocal33_01_00_1.50.dat");
    LayerElement = 0;
    EXPECT_EQ(STP::FileName(5), "InelNonLocal05_01_00_1.50.dat");
    Ionizacion = 3;

    testenv::TempTables tables;
    testenv::CerrCapture quiet;
    LayerNumber = 7; // any number of layers
    STPO.Stopping(1.0, 102, 2.0);
    EXPECT_NE(STPO.Table(102, 7), nullptr);
    EXPECT_EQ(STPO.Table(102, 0), nullptr);
    STPO.Clear();
    EXPECT_EQ(STPO.Table(102, 7), nullptr);
}

TEST_F(Stopping, UnwritableTableEndsTheRun)
{
    testenv::TempTables tables;
    setenv("TABLES3DDIR", (tables.Dir + "missing/").c_str(), 1);
    testenv::CerrCapture quiet;
    try {
        STPO.Stopping(1.0, 5, 2.0);
        FAIL();
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_WRITE);
        // The program's own line, then why.
        EXPECT_EQ(e.Text,
                  "# Error, STP::Stopping, Can't write in " + tables.Dir +
                      "missing/InelNonLocal05_02_01_1.80.dat\n# The table InelNonLocal05_02_01_1.80.dat "
                      "cannot be written in the tables folder " +
                      tables.Dir + "missing/: No such file or directory\n");
    }
}

TEST_F(Stopping, VelocityOfAnIon)
{
    // v = sqrt(2 E / m) in units of 2187690 m/s; a 25 keV proton moves at ~1 a.u.
    const double v = std::sqrt(2 * 25000 * 1.602176634e-19 / (1.007276 * 1.66053906660e-27)) / 2187690;
    EXPECT_NEAR(VelocityPerRootEnergy(1.007276) * std::sqrt(25000.0), v, 1e-12 * v);
    EXPECT_NEAR(v, 1.0, 0.002);
}

// The local loss function of a pair at distance r, from an independent
// quadrature of integral_x0^30 phi(x)^2 / x dx with the published ZBL function.
double LocalLossReference(double r, int Zmax, int Zmin)
{
    const auto phi = [](double x) {
        return 0.1818 * std::exp(-3.2 * x) + 0.5099 * std::exp(-0.9423 * x) + 0.2802 * std::exp(-0.4029 * x) +
               0.02817 * std::exp(-0.2016 * x);
    };
    const auto F = [&](double x0) {
        double sum = 0;
        const int n = 200000;
        const double h = (30 - x0) / n;
        for (int i = 0; i < n; ++i) {
            const double x = x0 + (i + 0.5) * h;
            sum += h * phi(x) * phi(x) / x;
        }
        return sum;
    };
    const double c = 1 / (1 + std::pow(double(Zmin) / Zmax, 1.0 / 6));
    const double k = 2.1344602627814626;
    return (Zmax * Zmax * F(c * std::cbrt(Zmax) * r * k) +
            Zmin * Zmin * F((1 - c) * std::cbrt(Zmin) * r * k)) *
           7.549079e-15;
}

TEST_F(Stopping, LocalLossTableIsSharedByBothOrdersAndWrittenOnce)
{
    testenv::TempTables tables;
    const std::string path = tables.Path("InelLocal_05_14.dat");
    {
        testenv::CerrCapture err;
        const double f = IT.FFF(0.5, 14, 5);
        EXPECT_NE(err.str().find("# Generating     local inelastic stopping table, Z1 = 14, Z2 = 5 : 1000"),
                  std::string::npos)
            << err.str();
        // The sum over 0.02 steps follows the integral within a few per cent.
        EXPECT_NEAR(f, LocalLossReference(0.5, 14, 5), 0.03 * f);
        EXPECT_EQ(IT.FFF(0.5, 5, 14), f); // the same table
    }
    EXPECT_EQ(testenv::FileSize(path), 8000 + static_cast<long>(TableSumHeaderBytes));
    const auto* T = IT.Table(14, 5);
    ASSERT_NE(T, nullptr);
    // On the grid the table values, between them linear, beyond point 999 the formula.
    EXPECT_EQ(IT.FFF(0.001 + 0.015 * 10, 14, 5), (*T)[10]);
    EXPECT_NEAR(IT.FFF(0.001 + 0.015 * 10.5, 14, 5), 0.5 * ((*T)[10] + (*T)[11]), 1e-12 * (*T)[10]);
    EXPECT_EQ(IT.FFF(14.99, 14, 5), IT.Formula(14.99, 14, 5));
    EXPECT_NEAR((*T)[200], IT.Formula(0.001 + 0.015 * 200, 14, 5), 1e-15);

    // Read back instead of computed; a short file is computed again.
    IT.Clear();
    {
        testenv::CerrCapture err;
        IT.FFF(1.0, 5, 14);
        EXPECT_EQ(err.str(), "# Reading " + path + " CORRECT\n");
    }
    IT.Clear();
    testenv::Truncate(path, 4000);
    {
        testenv::CerrCapture err;
        IT.FFF(1.0, 5, 14);
        EXPECT_NE(err.str().find("# Generating"), std::string::npos);
    }
    EXPECT_EQ(testenv::FileSize(path), 8000 + static_cast<long>(TableSumHeaderBytes));
    // A table of another version, or of none (an earlier build's), is said to
    // be ignored and computed again, to the same bytes.
    const std::string fresh = testenv::ReadText(path);
    std::string contents;
    ASSERT_EQ(ReadTableFile(path, contents, InelT::TableVersion), TableFileState::Read);
    contents[8 * 500] ^= 0x01; // the last bits of point 500
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "no version" : "another version");
        IT.Clear();
        if (earlier)
            testenv::WriteText(path, testenv::EarlierBuildsFile(contents));
        else
            ASSERT_TRUE(WriteTableFile(path, contents, InelT::TableVersion + 1));
        testenv::CerrCapture err;
        IT.FFF(1.0, 5, 14);
        EXPECT_TRUE(
            err.str().starts_with(TableIgnored(path, OtherVersionReason) +
                                  "# Generating     local inelastic stopping table, Z1 = 14, Z2 = 5 : "))
            << err.str();
        EXPECT_EQ(testenv::ReadText(path), fresh);
    }
    // Every accepted atomic number has a slot.
    testenv::CerrCapture quiet;
    EXPECT_GT(IT.FFF(1.0, 102, 92), 0.0);
}

TEST_F(Stopping, LocalLossOfACollision)
{
    testenv::TempTables tables;
    testenv::CerrCapture quiet;
    const Vector P(0, 0, 0), D(1, 0, 0), T0(2, 0.5, 0), T1(2, 0.5, 0);
    EXPECT_EQ(InelLosses(5, 11, P, D, 1000, 900, 0.0, 14, T0, T1, D, D), 0.0);
    // At rest the weight vanishes instead of dividing by zero.
    EXPECT_EQ(InelLosses(5, 11, P, D, 0, 0, 2.0, 14, T0, T1, D, D), 0.0);

    // A straight path past a partner at rest: six points on the approach at
    // the energy going linearly from Ea to Eb, six beyond at the velocity of Ea.
    struct Case
    {
        double Z1, M1, Ea, Eb;
    };
    for (const Case& c : {Case{5, 11, 1000, 1000}, Case{5, 11, 30000, 12000}, Case{5, 11, 200, 600},
                          Case{1, 1, 2e6, 1.5e6}, Case{14, 28, 5e5, 1e3}, Case{14, 28, 50, 0}}) {
        SCOPED_TRACE(c.Ea);
        const double L = 3.0, ds = L / 6;
        const auto weight = [&](double r, double E) {
            const double v = VelocityPerRootEnergy(c.M1) * std::sqrt(E);
            if (v == 0) return 0.0;
            const double V = 2187690 * v, e = std::exp(-v * v / 0.49), s = 2 * e / (1 + e * e);
            return IT.FFF(r, c.Z1, 14) * (0.7 / V + s * (V - 0.7 / V));
        };
        double sum = 0;
        for (int k = 0; k < 6; ++k)
            sum += weight((Vector(ds * k, 0, 0) - T0).Norm(), c.Ea + k * (c.Eb - c.Ea) / 6);
        for (int k = 0; k < 6; ++k)
            sum += weight((Vector(L + ds * k, 0, 0) - T0).Norm(), c.Ea);
        const double expected = ds * sum * 1e-10 * 6.241506363094028e18;
        EXPECT_NEAR(InelLosses(c.Z1, c.M1, P, D, c.Ea, c.Eb, L, 14, T0, T1, D, D), expected, 1e-12 * expected);
        EXPECT_GT(expected, 0.0);
    }

    // A recoiling partner: from U0 to U1 during the approach, then on along its
    // direction (of any length) by the same step; the ion turns to D3.
    const Vector U0(1.5, 0.4, 0.1), U1(1.8, 0.7, 0.0), D2 = 4.0 * Vector(0.0, 1.0, 0.2), D3(0.6, 0.8, 0);
    const double E = 5000, L = 2.4, ds = L / 6;
    const double v = VelocityPerRootEnergy(11) * std::sqrt(E);
    const double V = 2187690 * v, e = std::exp(-v * v / 0.49), s = 2 * e / (1 + e * e);
    const double w = 0.7 / V + s * (V - 0.7 / V);
    const Vector partnerStep = (U1 - U0) / 6;
    const Vector along = D2 / D2.Norm() * partnerStep.Norm();
    double sum = 0;
    for (int k = 0; k < 6; ++k) {
        sum += IT.FFF((Vector(ds * k, 0, 0) - (U0 + k * partnerStep)).Norm(), 5, 14) * w;
        sum += IT.FFF((Vector(L, 0, 0) + ds * k * D3 - (U1 + k * along)).Norm(), 5, 14) * w;
    }
    const double expected = ds * sum * 1e-10 * 6.241506363094028e18;
    EXPECT_NEAR(InelLosses(5, 11, P, D, E, E, L, 14, U0, U1, D2, D3), expected, 1e-12 * expected);

    // A partner at rest on the path (one point closer than the table's first
    // distance), one whose points lie partly beyond the table's last distance
    // (computed by the formula there), and a long flight past a near partner.
    for (const auto& [T, length] : {std::pair{Vector(2, 0, 0), 3.0}, std::pair{Vector(1, 14.5, 0), 6.0},
                                    std::pair{Vector(1, 0.2, 0), 40.0}}) {
        SCOPED_TRACE(length);
        const double step = length / 6;
        double total = 0;
        for (int k = 0; k < 6; ++k) {
            total += IT.FFF((Vector(step * k, 0, 0) - T).Norm(), 5, 14) * w;
            total += IT.FFF((Vector(length + step * k, 0, 0) - T).Norm(), 5, 14) * w;
        }
        const double want = step * total * 1e-10 * 6.241506363094028e18;
        EXPECT_NEAR(InelLosses(5, 11, P, D, E, E, length, 14, T, T, D, D), want, 1e-12 * want);
        EXPECT_GT(want, 0.0);
    }
}

} // namespace
