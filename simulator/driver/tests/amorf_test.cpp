#include "amorf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <vector>

#include "error.h"
#include "tempdir.h"

namespace {

// The run parameters' defaults: area 100 Å^2, recombination 0.06, Kinchin-Pease
// 0.8, amorphization density 4.99e21 at/cm^3, cut-off 0.15 eV, Ed 15 eV, dose rate 1e11.
struct DamageParams {
    double area = 100.0;
    int level = 1;
    double kp = 0.8;
    double amorph = 4.99e21 * 1e-24;
    double cutoff = 0.15;
    double ed = 15.0;
    double doseRate = 1e11;
    std::string previous;
};

void InitModel(clase_Amorfizacion& m, const DamageParams& p, const std::string& dir)
{
    m.Init(1e13, p.area, p.level, 0.06, p.kp, p.amorph, p.cutoff, p.ed, 0, p.previous.c_str(), p.doseRate, 1.0, dir);
}

// The defaults of the damage constants in a parameter file without them.
void DefaultConstants(clase_Amorfizacion& m)
{
    m.CteA = 1.0;
    m.CteB = 1e-21;
    m.CteC = 0.7;
    m.CteD = 1e-30;
    m.CteK = 0.0;
}

// Every defect survives: the survival factor 1.62e-13·exp(…)·CteD·DoseRate exceeds 1.
void FullSurvival(clase_Amorfizacion& m)
{
    m.CteB = 0.0;
    m.CteC = 0.0;
    m.CteD = 1e30;
}

class Damage : public ::testing::Test {
protected:
    void SetUp() override { ResetAmorfizacion(); }
    void TearDown() override { ResetAmorfizacion(); }
    TempDir dir;
};

TEST(VarHstTest, SetClearAndWidthPrecondition)
{
    VarHst h;
    EXPECT_EQ(h.Lower, 0.0f);
    EXPECT_EQ(h.Upper, 10.0f);
    EXPECT_FLOAT_EQ(h.Width, 0.1f);
    h.Set(0.0f, 500.0f);
    EXPECT_FLOAT_EQ(h.Width, 5.0f);
    h.Clear(2.0f);
    EXPECT_DOUBLE_EQ(h.Integral(), 2.0 * 500.0);
    try {
        h.Set(3.0f, 3.0f);
        ADD_FAILURE() << "zero width accepted";
    } catch (const SimError& e) {
        EXPECT_NE(e.Text.find("mAncho>0"), std::string::npos) << e.Text;
    }
}

TEST(VarHstTest, RebinKeepsTheIntegral)
{
    // Oracle: doubling the range merges neighbouring pairs, each new bin the
    // mean of its two old bins; any wider range keeps the integral.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    VarHst h;
    h.Set(0.0f, 80.0f);
    for (float& b : h.Bins) b = u(gen);
    VarHst doubled = h;
    doubled.Rebin(0.0f, 160.0f);
    for (int j = 0; j < 50; ++j) EXPECT_NEAR(doubled.Bins[j], (h.Bins[2 * j] + h.Bins[2 * j + 1]) / 2, 1e-5) << j;
    for (int j = 50; j < 100; ++j) EXPECT_EQ(doubled.Bins[j], 0.0f) << j;

    for (float upper : {80.0f, 81.3f, 123.4567f, 799.0f, 5000.0f}) {
        VarHst r = h;
        r.Rebin(0.0f, upper);
        EXPECT_NEAR(r.Integral(), h.Integral(), 1e-5 * h.Integral()) << upper;
        EXPECT_FLOAT_EQ(r.Width, upper / 100.0f);
    }
}

TEST_F(Damage, StartsAsASmallEmptyProfileAndTheBoxWidthSetsItsGrid)
{
    clase_Amorfizacion& m = Amorfizacion;
    EXPECT_EQ(m.Damage.Upper, 10.0f);
    EXPECT_FLOAT_EQ(m.Damage.Width, 0.1f);
    EXPECT_DOUBLE_EQ(m.KinchinPeaseConstant, 0.8);
    EXPECT_DOUBLE_EQ(m.AmorphizationDensity, 0.0049968);
    EXPECT_EQ(m.CteD, 0.0);

    m.AnchoCajas = 5.0;
    InitModel(m, DamageParams{}, dir.Path);
    EXPECT_EQ(m.Damage.Lower, 0.0f);
    EXPECT_EQ(m.Damage.Upper, 500.0f);
    EXPECT_EQ(m.Damage.Width, 5.0f);
}

TEST_F(Damage, ABoxWidthSinglePrecisionCannotHoldWidensToTheFirstDamageAsAFineOneDoes)
{
    // 1e-100 and 1e-300 Å are 0 as floats, 1e-44 Å is a float: all three
    // are grids far finer than any depth, which the first damage widens.
    clase_Amorfizacion& m = Amorfizacion;
    std::vector<VarHst> after;
    for (double width : {1e-44, 1e-100, 1e-300}) {
        SCOPED_TRACE(width);
        ResetAmorfizacion();
        m.AnchoCajas = width;
        FullSurvival(m);
        InitModel(m, DamageParams{}, dir.Path);
        EXPECT_GT(m.Damage.Width, 0.0f);
        EXPECT_LT(m.Damage.Width, 1e-43f);
        m.SeqDamageAccumulation(123.0, 300.0, 'I', 1.0, 300.0);
        after.push_back(m.Damage);
    }
    for (const VarHst& h : after) {
        EXPECT_EQ(h.Lower, after[0].Lower);
        EXPECT_EQ(h.Upper, after[0].Upper);
        EXPECT_EQ(h.Width, after[0].Width);
        EXPECT_TRUE(std::equal(std::begin(h.Bins), std::end(h.Bins), std::begin(after[0].Bins)));
    }
    EXPECT_GE(after[0].Upper, 123.0f);
    EXPECT_GT(std::accumulate(std::begin(after[0].Bins), std::end(after[0].Bins), 0.0), 0.0);
}

TEST_F(Damage, KinchinPeaseNumberOfOneEvent)
{
    // N = E' × k ÷ (2 Ed) with E' = min(E, cut-off × area × width) at level 1,
    // Ed × weight for a displaced atom ('B') otherwise, else E.
    struct Case {
        int level;
        char kind;
        double energy, weight, expected;
    } cases[] = {
        {2, 'I', 300.0, 1.0, 300.0 * 0.8 / 30.0},
        {2, 'B', 300.0, 0.5, 15.0 * 0.5 * 0.8 / 30.0},
        {1, 'I', 300.0, 1.0, 0.15 * 100.0 * 0.1 * 0.8 / 30.0}, // cut-off × volume is the smaller
        {1, 'B', 1.0, 1.0, 1.0 * 0.8 / 30.0},                  // the energy is the smaller
    };
    for (const Case& c : cases) {
        ResetAmorfizacion();
        DamageParams p;
        p.level = c.level;
        InitModel(Amorfizacion, p, dir.Path);
        Amorfizacion.SeqDamageAccumulation(5.0, c.energy, c.kind, c.weight, 300.0);
        EXPECT_NEAR(Amorfizacion.EventCount, c.expected, 1e-6 * c.expected) << c.level << c.kind; // float bin width
        EXPECT_EQ(Amorfizacion.Calls, 1);
    }
}

TEST_F(Damage, DefaultConstantsAccumulateNoDefects)
{
    clase_Amorfizacion& m = Amorfizacion;
    DefaultConstants(m);
    DamageParams p;
    p.level = 2;
    InitModel(m, p, dir.Path);
    double kp = 0.0;
    for (int i = 0; i < 2000; ++i) {
        m.SeqDamageAccumulation(0.05 * (i % 200), 1000.0, 'I', 1.0, 300.0);
        kp += 1000.0 * 0.8 / 30.0;
    }
    EXPECT_NEAR(m.EventCount, kp, 1e-9 * kp);
    // Survival 1.62e-13 · exp(≤ 0.7 eV / kT) · 1e-30 · 1e11 < 1e-19 per defect.
    EXPECT_LT(m.Damage.Integral() * m.Area, 1e-12);
    EXPECT_LT(m.DamageAccumulator, 1e-12);
    EXPECT_LT(m.RecombinationFactor, 1e-19);
}

TEST_F(Damage, SurvivalIsTheArrheniusFactorToTheLastBitAtTinyActivations)
{
    // Activations whose exponent lies on both sides of where exp(x) stops
    // differing from 1, of either sign, and ordinary ones.
    clase_Amorfizacion& m = Amorfizacion;
    m.CteC = 0.0;
    m.CteD = 1e-3;
    m.DoseRate = 1e11;
    const double T = 300.0;
    const double perExponent = 1.38e-23 * T / 1.602e-19; // eV for x = 1
    for (double x : {0.0, 0x1p-70, 0x1p-61, 0x1p-60, 0x1p-59, 0x1p-54, 0x1p-53, 0x1p-52, 0x1p-40, -0x1p-61, -0x1p-55,
                     -0x1p-53, -0x1p-30, 1e-3, 2.0, 27.0, -5.0}) {
        m.CteB = x * perExponent;
        const double arrhenius = 1.62e-13 * std::exp(m.CteB * 1.602e-19 / (1.38e-23 * T)) * m.CteD * m.DoseRate;
        EXPECT_EQ(m.SurvivalBound(T), std::min(arrhenius, 1.0)) << x;
    }
}

TEST_F(Damage, FullSurvivalGrowsWithDoseAndSaturates)
{
    // With every defect surviving, k identical events in one bin give
    // D_k = Da (1 − (1 − N/(V Da))^k) (each adds N (1 − D/Da) ÷ V).
    clase_Amorfizacion& m = Amorfizacion;
    FullSurvival(m);
    DamageParams p;
    p.level = 2;
    p.kp = 1.0;
    p.ed = 10.0;
    p.amorph = 0.005;
    InitModel(m, p, dir.Path);
    const double volume = 100.0 * 0.1;
    const double n = 0.1 * 1.0 / 20.0; // E' = 0.1 eV
    const double q = n / (volume * 0.005); // 0.1
    double previous = 0.0;
    for (int k = 1; k <= 60; ++k) {
        m.SeqDamageAccumulation(5.05, 0.1, 'I', 1.0, 300.0);
        const double expected = 0.005 * (1.0 - std::pow(1.0 - q, k));
        ASSERT_NEAR(m.Damage.Bins[50], expected, 2e-5 * expected) << k;
        EXPECT_GT(m.Damage.Bins[50], previous);
        previous = m.Damage.Bins[50];
    }
    EXPECT_DOUBLE_EQ(m.RecombinationFactor, 1.0);
    // A huge event fills the bin to the amorphization density and no further.
    m.SeqDamageAccumulation(5.05, 1e6, 'I', 1.0, 300.0);
    EXPECT_EQ(m.Damage.Bins[50], static_cast<float>(0.005));
    const double before = m.DamageAccumulator;
    m.SeqDamageAccumulation(5.05, 1e6, 'I', 1.0, 300.0);
    EXPECT_EQ(m.DamageAccumulator, before); // f = 1: no further defects
    EXPECT_EQ(m.Damage.Bins[50], static_cast<float>(0.005));
}

TEST_F(Damage, ADeeperEventWidensTheProfileKeepingItsIntegral)
{
    clase_Amorfizacion& m = Amorfizacion;
    FullSurvival(m);
    DamageParams p;
    p.level = 2;
    p.amorph = 1e6; // far from saturation
    InitModel(m, p, dir.Path);
    m.SeqDamageAccumulation(5.0, 30.0, 'I', 1.0, 300.0);
    m.SeqDamageAccumulation(9.95, 60.0, 'I', 1.0, 300.0);
    const double before = m.Damage.Integral();
    ASSERT_GT(before, 0.0);
    // Bin 250 of the 0.1 Å grid: the profile grows to (250 + 2) × 0.1 Å.
    const int bin = m.DepthBin(25.0);
    EXPECT_FLOAT_EQ(m.Damage.Upper, 25.2f);
    EXPECT_FLOAT_EQ(m.Damage.Width, 0.252f);
    EXPECT_EQ(bin, 99);
    EXPECT_NEAR(m.Damage.Integral(), before, 1e-6 * before);
    EXPECT_EQ(m.DepthBin(-0.5), -1);
    EXPECT_EQ(m.DepthBin(std::nan("")), -1);

    // An event past the new end widens again; the defects it adds (in
    // defects/Å^2, integral × width-independent) come on top of the old integral.
    const double added = 1.0 * 0.8 / 30.0 * 60.0 / 100.0; // N ÷ area
    m.SeqDamageAccumulation(100.0, 60.0, 'I', 1.0, 300.0);
    EXPECT_NEAR(m.Damage.Integral(), before + added, 1e-5 * (before + added));
}

TEST_F(Damage, NegativeDepthsOnlyCountAndTheFileIsWrittenEvery10000Calls)
{
    clase_Amorfizacion& m = Amorfizacion;
    InitModel(m, DamageParams{}, dir.Path);
    const std::string file = dir.File("Amorph1D.dat");
    m.SeqDamageAccumulation(-3.0, 100.0, 'I', 1.0, 300.0);
    EXPECT_EQ(m.EventCount, 0.0);
    EXPECT_FALSE(FileExists(file)); // the very first call does not write
    for (int i = 1; i < 10000; ++i) m.SeqDamageAccumulation(-3.0, 100.0, 'I', 1.0, 300.0);
    EXPECT_FALSE(FileExists(file));
    m.SeqDamageAccumulation(-3.0, 100.0, 'I', 1.0, 300.0); // counter 10000
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(m.Calls, 10001);
}

TEST_F(Damage, WrittenProfileReloadsToTheSameProfile)
{
    clase_Amorfizacion& m = Amorfizacion;
    FullSurvival(m);
    DamageParams p;
    p.level = 2;
    InitModel(m, p, dir.Path);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> depth(0.0, 40.0), energy(0.0, 0.5);
    for (int i = 0; i < 500; ++i) m.SeqDamageAccumulation(depth(gen), energy(gen), 'I', 1.0, 300.0);
    const VarHst written = m.Damage;
    m.WriteAmorphization();

    const std::string text = ReadWholeFile(dir.File("Amorph1D.dat"));
    EXPECT_EQ(text.rfind("# 0 ", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find("\n# Distance(nm) defects/A^3  percentage_of_amorphization\n"), std::string::npos);

    ResetAmorfizacion();
    p.previous = dir.File("Amorph1D.dat") + " "; // a bracketed value ends in a blank
    InitModel(Amorfizacion, p, dir.Path);
    const VarHst& read = Amorfizacion.Damage;
    EXPECT_FLOAT_EQ(read.Lower, written.Lower);
    EXPECT_FLOAT_EQ(read.Upper, written.Upper);
    EXPECT_FLOAT_EQ(read.Width, written.Width);
    for (int i = 0; i < VarHstBins; ++i)
        EXPECT_NEAR(read.Bins[i], written.Bins[i], 1e-5 * written.Bins[i] + 1e-30) << i; // six digits in the file
}

// The file is the "%g" text of the profile in the C locale, whatever the
// values: zeros, subnormal floats, six-digit and exponent-form boundaries.
TEST_F(Damage, FileTextIsTheCLocaleGeneralFormOfTheProfile)
{
    clase_Amorfizacion& m = Amorfizacion;
    InitModel(m, DamageParams{}, dir.Path);
    m.Damage.Set(-12.5f, 1234.5678f);
    const float values[] = {0.0f, 1e-45f, 1.17549435e-38f, 2.59425e-35f, 1e-5f, 9.99999e-5f, 1e-4f, 0.1f, 1.0f,
                            99999.95f, 999999.5f, 1e6f, 123456789.0f, 3.4e38f, 0.5f, 2.0f / 3.0f};
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> exponent(-40.0, 38.0);
    for (int i = 0; i < VarHstBins; ++i)
        m.Damage.Bins[i] = i < static_cast<int>(std::size(values))
                               ? values[i]
                               : static_cast<float>(std::pow(10.0, exponent(gen)));
    m.WriteAmorphization();

    std::string expected;
    char line[200];
    std::snprintf(line, sizeof line, "# %g %g %g\n", static_cast<double>(m.Damage.Lower),
                  static_cast<double>(m.Damage.Upper), static_cast<double>(m.Damage.Width));
    expected += line;
    for (int i = 0; i < VarHstBins; ++i) {
        const float depthNm = static_cast<float>(i) * m.Damage.Width * 0.1f;
        const double density = m.Damage.Bins[i];
        std::snprintf(line, sizeof line, "%g %g %g\n", static_cast<double>(depthNm), density,
                      density * 100.0 / m.AmorphizationDensity);
        expected += line;
    }
    expected += "# Distance(nm) defects/A^3  percentage_of_amorphization\n";
    EXPECT_EQ(ReadWholeFile(dir.File("Amorph1D.dat")), expected);
}

TEST_F(Damage, NumbersUseADotUnderASpanishLocale)
{
    const std::string old = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "es_ES.UTF-8"), nullptr);
    clase_Amorfizacion& m = Amorfizacion;
    m.AnchoCajas = 0.25;
    InitModel(m, DamageParams{}, dir.Path);
    m.WriteAmorphization();
    std::setlocale(LC_ALL, old.c_str());
    const std::string text = ReadWholeFile(dir.File("Amorph1D.dat"));
    EXPECT_EQ(text.rfind("# 0 25 0.25\n0 0 0\n0.025 0 0\n", 0), 0u) << text.substr(0, 60);
}

TEST_F(Damage, ReloadFailuresStopTheRun)
{
    struct Case {
        const char* name;
        const char* content; // null: no file
        int code;
        const char* text;
    } cases[] = {
        {"missing.dat", nullptr, EXIT_FILE_READ, "# I can't open ("},
        {"short.dat", "# 0 10 0.1\n0 1 2\n", EXIT_FILE_READ, "is not a damage profile"},
        {"nohash.dat", "0 10 0.1\n", EXIT_FILE_READ, "is not a damage profile"},
        {"badwidth.dat", "# 0 10 0.5\n", EXIT_FILE_READ, "is not a damage profile"},
        {"word.dat", "# 0 10 abc\n", EXIT_FILE_READ, "is not a damage profile"},
    };
    for (const Case& c : cases) {
        ResetAmorfizacion();
        const std::string path = dir.File(c.name);
        if (c.content) std::ofstream(path) << c.content;
        DamageParams p;
        p.previous = path;
        const VarHst before = Amorfizacion.Damage;
        try {
            InitModel(Amorfizacion, p, dir.Path);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, c.code) << c.name;
            EXPECT_NE(e.Text.find(c.text), std::string::npos) << e.Text;
            if (!c.content) {
                EXPECT_EQ(e.Text, "# I can't open (" + path + ")\n");
            }
        }
        EXPECT_EQ(Amorfizacion.Damage.Upper, before.Upper) << c.name; // profile untouched
    }
}

TEST_F(Damage, UnwritableProfileEndsTheRunWith301)
{
    InitModel(Amorfizacion, DamageParams{}, dir.File("no/such/folder"));
    try {
        Amorfizacion.WriteAmorphization();
        ADD_FAILURE() << "write into a missing folder succeeded";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_WRITE);
        EXPECT_EQ(e.Text, "# I can't write in " + dir.File("no/such/folder/Amorph1D.dat") + "\n");
    }
}

TEST_F(Damage, ANonFiniteProfileStopsTheRunBeforeTheFileIsWritten)
{
    // The profile file is rewritten while the run goes on: a value that is
    // not finite stops it with 400, and neither the bad file nor the last
    // good one is left to be read as the run's result.
    const struct {
        float value;
        const char* word;
    } cases[] = {{std::nanf(""), "nan"}, {-std::nanf(""), "-nan"}, {HUGE_VALF, "inf"}, {-HUGE_VALF, "-inf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        ResetAmorfizacion();
        InitModel(Amorfizacion, DamageParams{}, dir.Path);
        Amorfizacion.WriteAmorphization();
        ASSERT_TRUE(FileExists(dir.File("Amorph1D.dat")));
        Amorfizacion.Damage.Bins[37] = c.value;
        try {
            Amorfizacion.WriteAmorphization();
            ADD_FAILURE() << "written";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_PRECONDITION);
            EXPECT_EQ(e.Text.rfind("# Error: ResultFile, " + dir.File("Amorph1D.dat") + " would hold '" + c.word +
                                       "', a number that is not finite",
                                   0),
                      0u)
                << e.Text;
        }
        EXPECT_FALSE(FileExists(dir.File("Amorph1D.dat")));
    }
}

TEST_F(Damage, ZeroTemperatureNeverPutsNaNInTheProfile)
{
    clase_Amorfizacion& m = Amorfizacion;
    DamageParams p;
    p.level = 2;
    InitModel(m, p, dir.Path); // CteD 0: no survival at all
    m.SeqDamageAccumulation(5.0, 100.0, 'I', 1.0, 0.0);
    EXPECT_EQ(m.Damage.Bins[50], 0.0f);
    FullSurvival(m);
    m.CteC = 0.7;
    m.SeqDamageAccumulation(5.0, 0.01, 'I', 1.0, 0.0);
    EXPECT_TRUE(std::isfinite(m.Damage.Bins[50]));
    EXPECT_GT(m.Damage.Bins[50], 0.0f);
}

TEST_F(Damage, GnuplotCommands)
{
    FILE* pipe = std::tmpfile();
    ASSERT_NE(pipe, nullptr);
    Amorfizacion.Directory = "Dx.in";
    EXPECT_TRUE(Amorfizacion.ShowGnuPlot("set key left", "t \"This work\"", pipe));
    EXPECT_TRUE(Plot2PSDamage(pipe, "Amorph1D.dat", "Dx.in"));
    EXPECT_TRUE(Amorfizacion.ShowGnuPlot("", "", nullptr)); // no display: nothing to do
    std::rewind(pipe);
    std::string text;
    for (int c; (c = std::fgetc(pipe)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(pipe);
    EXPECT_EQ(text, "set data style lines; set nolog; set grid\n"
                    "set xlabel \"Depth (nm)\"\n"
                    "set ylabel \"%Amorphization\"\n"
                    "set title \"Percentage of Amorphization\"\n"
                    "set key left\n"
                    "plot \"Dx.in/Amorph1D.dat\" u 1:3 t \"This work\"\n"
                    "set term post portrait enh color solid \"Helvetica\" 8\n"
                    "set size 0.7,0.35; set format y \"10^{%T}\"\n"
                    "set size 0.7,0.35; set format \n"
                    "set output \"Dx.in/Amorph1D.dat.ps\"\n"
                    "set notime; set title; replot\n"
                    "set term x11; set notime; set title\n");
}

} // namespace
