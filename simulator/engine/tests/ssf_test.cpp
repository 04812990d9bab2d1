/*
 * Tests the screening functions of SSF. Each analytic kind is checked against a closed form
 * written out here and against a central difference of the value it returns. The pair tables that
 * Init fills on a radial grid of 0.005 steps are then checked against those forms taken at r / a.
 * Further tests cover At's linear interpolation and its zeros past the table, the file names
 * GetSSFName builds from SpecificPotential, and tables read from files with or without
 * derivatives. Tests that set SpecificPotential, which is global state, call
 * ResetSpecificPotential first.
 */
#include "ssf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "error.h"
#include "table_env.h"

namespace {

using ScreenFn = void (*)(double, double&, double&);

// Published closed forms, written out independently of the simulator's code.
double ZBLRef(double x) // Ziegler, Biersack and Littmark (1985)
{
    // The four coefficients sum to 0.99997, so phi(0) falls short of 1 by less than the 1e-3 the
    // first test allows.
    return 0.1818 * std::exp(-3.2 * x) + 0.5099 * std::exp(-0.9423 * x) + 0.2802 * std::exp(-0.4029 * x) +
           0.02817 * std::exp(-0.2016 * x);
}
double MoliereRef(double x) // Molière (1947)
{
    return 0.35 * std::exp(-0.3 * x) + 0.55 * std::exp(-1.2 * x) + 0.10 * std::exp(-6.0 * x);
}
double LenzJensenRef(double x) // three-exponential fit to the Lenz-Jensen function
{
    // Coefficients sum to 1.00008, again within the 1e-3 allowed at the nucleus.
    return 0.7466 * std::exp(-1.038 * x) + 0.2433 * std::exp(-0.3876 * x) + 0.01018 * std::exp(-0.206 * x);
}
double BohrRef(double x)
{
    return std::exp(-x);
}
double ThomasFermiRef(double x) // Sommerfeld's form with lambda = 0.8034, alpha = 12^(2/3)
{
    // At x = 0 the inner power is 0, so the result is exactly 1.
    return std::pow(1.0 + std::pow(x / std::pow(12.0, 2.0 / 3.0), 0.8034), -3.0 / 0.8034);
}

struct Kind
{
    const char* name;
    ScreenFn fn;
    double (*ref)(double);
    double tolerance; // relative; ZBL's published coefficients carry four digits
};

const Kind Kinds[] = {
    {"ZBL", &SSF::ZBL_Screening, &ZBLRef, 2e-4},
    {"Moliere", &SSF::Moliere_Screening, &MoliereRef, 1e-12},
    {"Lenz-Jensen", &SSF::Lenz_Jensen_Screening, &LenzJensenRef, 1e-12},
    {"Bohr", &SSF::Bohr_Screening, &BohrRef, 1e-12},
    {"Thomas-Fermi", &SSF::Thomas_Fermi_Screening, &ThomasFermiRef, 1e-6},
};

TEST(Screening, AnalyticFunctionsMatchTheirClosedFormsAndDerivatives)
{
    for (const auto& k : Kinds) {
        // The points span the near-nucleus region to x = 20, where the exponential forms are
        // already very small.
        for (double x : {0.05, 0.3, 1.0, 2.5, 7.0, 20.0}) {
            double phi, dphi;
            k.fn(x, phi, dphi);
            EXPECT_NEAR(phi, k.ref(x), k.tolerance * k.ref(x)) << k.name << " x=" << x;
            // Central difference of the function the simulator returns.
            const double h = 1e-6 * std::max(1.0, x);
            double p1, p2, d;
            k.fn(x + h, p1, d);
            k.fn(x - h, p2, d);
            const double fd = (p1 - p2) / (2 * h);
            // The absolute floor of 1e-12 keeps the check from failing on rounding where the
            // derivative is close to zero.
            EXPECT_NEAR(dphi, fd, 1e-6 * std::fabs(fd) + 1e-12) << k.name << " x=" << x;
        }
        double phi0, d0;
        k.fn(0.0, phi0, d0);
        EXPECT_NEAR(phi0, 1.0, 1e-3) << k.name << ": a screening function is 1 at the nucleus";
    }
}

TEST(Screening, ThomasFermiApproximationFollowsTheExactFunction)
{
    // The Thomas-Fermi function from the numerical solution of its equation
    // (values as tabulated by Kobayashi et al., J. Phys. Soc. Japan 10 (1955)).
    const struct
    {
        double x, phi;
    } exact[] = {{1.0, 0.424008}, {2.0, 0.243009}, {5.0, 0.078808}, {10.0, 0.024314}};
    for (const auto& e : exact) {
        double phi, d;
        SSF::Thomas_Fermi_Screening(e.x, phi, d);
        EXPECT_NEAR(phi, e.phi, 0.04 * e.phi) << "x=" << e.x;
    }
}

TEST(Screening, PairTablesOnTheRadialGrid)
{
    ResetSpecificPotential();
    const struct
    {
        int code;
        double (*ref)(double);
    } cases[] = {{SCREEN_ZBL, &ZBLRef},         {SCREEN_THOMAS_FERMI, &ThomasFermiRef},
                 {SCREEN_MOLIERE, &MoliereRef}, {SCREEN_LENZ_JENSEN, &LenzJensenRef},
                 {SCREEN_BOHR, &BohrRef},       {9, &ZBLRef}};
    for (const auto& c : cases) {
        SSF s;
        s.Init(14, 5, c.code);
        // For Z = 14 and 5: 14^0.23 is about 1.835 and 5^0.23 about 1.448, so a is about 0.1427.
        const double a = 0.4683766 / (std::pow(14.0, 0.23) + std::pow(5.0, 0.23));
        EXPECT_DOUBLE_EQ(s.a, a);
        for (int i : {1, 10, 100, 500, 999}) {
            // Point i lies at r = 0.005 i; point 999 is at 4.995, about 35 screening lengths out.
            const double r = 0.005 * i;
            EXPECT_NEAR(s.phi[i], c.ref(r / a), 2e-4 * c.ref(r / a) + 1e-15) << c.code << " i=" << i;
            // dphi/dr against a central difference of the closed form.
            const double h = 1e-6;
            // The difference is taken in r, not in r / a, so dphi must be the derivative with
            // respect to distance, carrying the 1/a factor.
            const double fd = (c.ref((r + h) / a) - c.ref((r - h) / a)) / (2 * h);
            EXPECT_NEAR(s.dphi[i], fd, 2e-4 * std::fabs(fd) + 1e-12) << c.code << " i=" << i;
        }
        // Point 0 is r = 0, where dphi must still be a finite number.
        EXPECT_TRUE(std::isfinite(s.dphi[0])) << c.code;
    }
    // Thomas-Fermi is filled completely whatever was computed before it.
    SSF tf;
    tf.Init(33, 14, SCREEN_BOHR);
    // The second Init on the same object must overwrite every entry left by the Bohr table.
    tf.Init(33, 14, SCREEN_THOMAS_FERMI);
    const double a = tf.a;
    EXPECT_NEAR(tf.phi[300], ThomasFermiRef(1.5 / a), 1e-6 * tf.phi[300]);
    EXPECT_LT(tf.dphi[300], 0.0);
}

TEST(Screening, InterpolationBetweenPointsAndNothingBeyondTheTable)
{
    SSF s;
    s.Init(5, 14, SCREEN_ZBL);
    double phi, dphi;
    // 0.0125 is 2.5 grid steps, so the result must be the mean of points 2 and 3.
    s.At(0.0125, phi, dphi); // halfway between points 2 and 3
    EXPECT_DOUBLE_EQ(phi, 0.5 * (s.phi[2] + s.phi[3]));
    EXPECT_DOUBLE_EQ(dphi, 0.5 * (s.dphi[2] + s.dphi[3]));
    // From point 998 on, At returns zeros; just below it, at 997.5 steps, a positive value still
    // comes back.
    s.At(0.005 * 998, phi, dphi);
    EXPECT_EQ(phi, 0.0);
    EXPECT_EQ(dphi, 0.0);
    s.At(0.005 * 997.5, phi, dphi);
    EXPECT_GT(phi, 0.0);
}

TEST(Screening, FileNamesCarryTheScreeningLetter)
{
    ResetSpecificPotential();
    // The name is the screening letter, "el", then each atomic number in two digits, then ".dat".
    EXPECT_EQ(GetSSFName(14, 5), "Zel1405.dat");
    EXPECT_EQ(GetSSFName(5, 14), "Zel0514.dat");
    const struct
    {
        int code;
        const char* name;
    } cases[] = {{0, "Zel1405.dat"}, {1, "Sel1405.dat"}, {2, "Tel1405.dat"},
                 {3, "Mel1405.dat"}, {4, "Lel1405.dat"}, {5, "Bel1405.dat"},
                 {6, "Sel1405.dat"}, {7, "Zel1405.dat"}, {65535, "Zel1405.dat"}};
    for (const auto& c : cases) {
        SpecificPotential[14][5] = static_cast<uint16_t>(c.code);
        EXPECT_EQ(GetSSFName(14, 5), c.name) << c.code;
        // SpecificPotential is indexed by ordered pair, so setting [14][5] leaves [5][14] at its
        // default.
        EXPECT_EQ(GetSSFName(5, 14), "Zel0514.dat") << "the reversed pair is a separate entry";
    }
    ResetSpecificPotential();
    // Numbers above 99 take three digits, while 1 is still padded to "01".
    EXPECT_EQ(GetSSFName(102, 1), "Zel10201.dat");
}

TEST(Screening, TabulatedFunctionFromAFile)
{
    // The file is written where tables.Path points, which is also where Init reads it, as the
    // error texts below show.
    testenv::TempTables tables({"TABLES3DDIR"});
    // phi = 1 - 0.1 r, dphi = -0.1 on points from 0.1 Å; the first point lies
    // off the line and must not matter: below the second distance the values
    // come from the line through the second and third points.
    std::string text = "0.0 9.0 9.0\n";
    // std::to_string writes six decimals, so phi reaches the table with that precision.
    for (double r = 0.1; r < 6.0; r += 0.1)
        text += std::to_string(r) + " " + std::to_string(1 - 0.1 * r) + " -0.1\n";
    testenv::WriteText(tables.Path("ssf1405.dat"), text + "7.0 0.3"); // an incomplete last triple is dropped
    SSF s;
    s.Init(14, 5, SCREEN_FILE);
    for (int i : {0, 7, 20, 555, 999}) {
        // Point 0 (r = 0) comes from the line through (0.1, 0.99) and (0.2, 0.98), which gives 1.0
        // and ignores the 9.0 row.
        EXPECT_NEAR(s.phi[i], 1 - 0.1 * 0.005 * i, 1e-6) << i;
        EXPECT_NEAR(s.dphi[i], -0.1, 1e-9) << i;
    }
}

TEST(Screening, TabulatedFunctionWithoutDerivativeWritesIt)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    std::string text;
    for (int i = 0; i <= 60; ++i)
        text += std::to_string(0.1 * i) + "\t" + std::to_string(std::exp(-0.1 * i)) + "\n";
    // Two tab-separated columns with no derivative, under the .wopd extension.
    testenv::WriteText(tables.Path("ssf0514.wopd"), text);
    SSF s;
    s.Init(5, 14, SCREEN_FILE_WOPD);
    // Backward differences with phi taken as 1 before the first point.
    EXPECT_NEAR(s.dphi[0], (s.phi[0] - 1.0) * 200, 1e-12);
    EXPECT_NEAR(s.dphi[400], (s.phi[400] - s.phi[399]) * 200, 1e-12);
    EXPECT_NEAR(s.dphi[400], -std::exp(-2.0), 0.02);
    const std::string w = testenv::ReadText(tables.Path("ssf0514.w"));
    // One line per grid point, 1000 in all.
    EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 1000);
    // Below the second tabulated distance the line through the second and third points.
    const double phi0 = std::exp(-0.1) - (std::exp(-0.2) - std::exp(-0.1));
    EXPECT_NEAR(s.phi[0], phi0, 1e-5); // the file holds six decimals
    EXPECT_EQ(w.substr(0, 2), "0 ");
    // Distances are written without trailing zeros: "0" for the first point and "4.995" for point
    // 999.
    EXPECT_NE(w.find("\n4.995 "), std::string::npos);
}

TEST(Screening, MissingOrMalformedFilesEndTheRun)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    SSF s;
    try {
        // No file exists yet in the folder, so both file modes must throw EXIT_FILE_READ naming
        // the path they tried.
        s.Init(14, 5, SCREEN_FILE);
        FAIL();
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_READ);
        EXPECT_EQ(e.Text, "# Error: SSF::Init, I can't read the specific screening function " +
                              tables.Path("ssf1405.dat") + "\n");
    }
    try {
        s.Init(14, 5, SCREEN_FILE_WOPD);
        FAIL();
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_READ);
        EXPECT_EQ(e.Text, "# Error, SSF::Init, I can't read the specific screening function " +
                              tables.Path("ssf1405.wopd") + "\n");
    }
    const struct
    {
        const char* text;
        const char* why;
    } bad[] = {{"0.1 1 0\n0.2 0.9 0\n0.3 0.8 0\n", "holds 3 points"},
               {"0.1 1 0\n0.2 0.9 0\n0.2 0.8 0\n0.4 0.7 0\n", "do not increase"},
               {"0.1 1 0\n0.2 0.9 0\n0.3 x 0\n0.4 0.7 0\n", "not a number"}};
    for (const auto& b : bad) {
        testenv::WriteText(tables.Path("ssf1405.dat"), b.text);
        try {
            s.Init(14, 5, SCREEN_FILE);
            ADD_FAILURE() << b.why;
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_FILE_READ);
            EXPECT_NE(e.Text.find(b.why), std::string::npos) << e.Text;
        }
    }
}

TEST(Screening, ScreeningFilesDefaultToTheWorkingFolder)
{
    // The variable is saved and put back afterwards, so the other tests keep their table folder.
    const char* old = std::getenv("TABLES3DDIR");
    const std::string saved = old ? old : "";
    unsetenv("TABLES3DDIR");
    SSF s;
    try {
        s.Init(98, 97, SCREEN_FILE);
        ADD_FAILURE();
    } catch (const SimError& e) {
        // With TABLES3DDIR unset, the path in the message begins with "./".
        EXPECT_NE(e.Text.find(" ./ssf9897.dat"), std::string::npos) << e.Text;
    }
    if (old) setenv("TABLES3DDIR", saved.c_str(), 1);
}

} // namespace
