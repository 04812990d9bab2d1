/*
 * Tests the depth histogram Hist: ion records go in through Add, Do bins them, Split turns the
 * binned weight into splitting levels, and SaveHisto, SaveHistoR, SaveDepths and SolvePearsonIV
 * write result files into a TempDir that are then parsed back. Most tests follow the call order
 * Initialize, Add, Do, then Split or a save. The fixture resets the shared histograms before and
 * after each test, so HstPROJ, which RecordFinishedIon fills, starts empty. Results are checked
 * against a freshly binned histogram, hand-traced bins, or the closed-form moments of a sampled
 * Pearson IV density. A final test checks that result files refuse non-finite numbers.
 */
#include "histo.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "amorf.h"
#include "error.h"
#include "tempdir.h"

namespace {

// Parses the numeric body of a result file. Empty lines and lines starting with '#' are skipped,
// and every other line becomes one row. For example, "# 1 2\n0.5 3\n" gives the single row {0.5,
// 3}.
std::vector<std::vector<double>> DataRows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        std::vector<double> row;
        // Reading stops at the first token that is not a number, so trailing text shortens the
        // row. A line with no numbers still adds an empty row.
        for (double v; l >> v;) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

class HistTest : public ::testing::Test {
protected:
    void SetUp() override { ResetHistograms(); }
    void TearDown() override { ResetHistograms(); }
    Hist h;
    TempDir dir;
};

TEST_F(HistTest, LevelsFromOrdersOfMagnitude)
{
    // n = trunc(RareEvent × log2 10), evenly spaced down to MaxDepth.
    struct Case {
        int orders, levels;
    } cases[] = {{0, 0}, {1, 3}, {2, 6}, {6, 19}};
    for (const Case& c : cases) {
        h.Initialize(c.orders, 300.0, 1e14);
        EXPECT_EQ(h.Levels, c.levels) << c.orders;
        for (int i = 0; i < c.levels; ++i) EXPECT_DOUBLE_EQ(h.LevelDepth[i], (i + 1) * 300.0 / c.levels);
        // Until Do bins some records, Initialize leaves the depth extent at 1 and 0.
        EXPECT_EQ(h.LargestDepth, 1.0);
        EXPECT_EQ(h.SmallestDepth, 0.0);
    }
    struct Bad {
        int orders;
        const char* text;
    } bad[] = {{7, "# Error: Hist::Initialize, Max number of orders of magnitude reached\n"},
               {-1, "# Error: Hist::Initialize, RareEvent < 0\n"}};
    // Seven orders and a negative count must both throw EXIT_RARE_EVENT. Reaching ADD_FAILURE
    // means the value was accepted.
    for (const Bad& b : bad) {
        try {
            h.Initialize(b.orders, 300.0, 1e14);
            ADD_FAILURE() << b.orders << " accepted";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_RARE_EVENT);
            EXPECT_EQ(e.Text, b.text);
        }
    }
}

TEST_F(HistTest, BinsDepthsWithTheDeepestInTheLastBin)
{
    h.Initialize(0, 1e10, 1e14);
    // A negative depth goes only to OutWeight, but it still counts in TotalWeight: 1 + 2 + 1 + 4 =
    // 8.
    h.Add(-5.0, 1.0, -5.0); // above the surface
    h.Add(0.0, 2.0, 0.0);
    h.Add(50.0, 1.0, 50.0);
    h.Add(100.0, 4.0, 100.0);
    h.Do();
    EXPECT_EQ(h.LargestDepth, 100.0);
    EXPECT_EQ(h.SmallestDepth, -5.0);
    EXPECT_EQ(h.TotalWeight, 8.0);
    EXPECT_EQ(h.OutWeight, 1.0);
    // The extent is 0..100 over 100 bins, so each bin is 1 wide: depth 0 lands in bin 0 and depth
    // 50 in bin 50.
    EXPECT_EQ(h.Depth[0], 2.0);
    EXPECT_EQ(h.Depth[50], 1.0);
    EXPECT_EQ(h.Depth[99], 4.0);
    // Depth 100 would index bin 100, but the deepest record is folded into bin 99, so the extra
    // entry stays empty.
    EXPECT_EQ(h.Depth[100], 0.0);
    EXPECT_EQ(h.SplitHisto[99], 4.0);
    // Bin 99 holds one record of weight 4: 4 ÷ √1 = 4.
    EXPECT_EQ(h.Error[99], 4.0); // weight ÷ √records
    EXPECT_EQ(h.Error[10], 1e10); // empty bin
}

TEST_F(HistTest, PeriodicRefreshesGiveTheSameStatisticsAsOneFullPass)
{
    // Oracle: a fresh histogram binning all records at once.
    std::mt19937 gen(11);
    std::exponential_distribution<double> depth(0.01);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Hist full;
    h.Initialize(2, 1e10, 1e14);
    full.Initialize(2, 1e10, 1e14);
    // Enough records that most of them are read back from the temporary file.
    for (int i = 0; i < 9000; ++i) {
        // About 5% of the records get negative depths, which exercises OutWeight.
        const double d = u(gen) < 0.05 ? -depth(gen) : depth(gen);
        // The weights are 1, 1/2, 1/4 or 1/8 (u·4 truncates to 0..3). Sums of these are exact in
        // double, so EXPECT_EQ holds whatever order the records are summed in.
        const double w = std::ldexp(1.0, -static_cast<int>(u(gen) * 4));
        const double path = std::fabs(d) * (1.0 + u(gen));
        h.Add(d, w, path);
        full.Add(d, w, path);
        // Rebinning every 37 records makes h redo Do many times mid-stream. The final statistics
        // must still match the single pass of full exactly.
        if (i % 37 == 0) h.Do();
    }
    h.Do();
    full.Do();
    EXPECT_EQ(h.TotalWeight, full.TotalWeight);
    EXPECT_EQ(h.OutWeight, full.OutWeight);
    EXPECT_EQ(h.LargestDepth, full.LargestDepth);
    EXPECT_EQ(h.LargestSplit, full.LargestSplit);
    for (int k = 0; k <= HistBins; ++k) {
        EXPECT_EQ(h.Depth[k], full.Depth[k]) << k;
        EXPECT_EQ(h.SplitHisto[k], full.SplitHisto[k]) << k;
        EXPECT_EQ(h.Error[k], full.Error[k]) << k;
    }
}

TEST_F(HistTest, EmptyRecordsLeaveStatisticsAndLevelsAlone)
{
    h.Initialize(1, 300.0, 1e14);
    // With no records, Do and Split must leave the extent at 1 and the first level at 100, as
    // Initialize set them.
    h.Do();
    h.Split();
    EXPECT_EQ(h.LargestDepth, 1.0);
    EXPECT_EQ(h.LevelDepth[0], 100.0);
    // The file name is '.', the given name, '_' and the two-digit index, so index 1 gives
    // ".Histo1D.01_01".
    h.SaveHisto(dir.Path, 1, "Histo1D.01", 1, 10, 10);
    // With zero total weight no division may put NaN or infinity into the file.
    for (const auto& row : DataRows(ReadWholeFile(dir.File(".Histo1D.01_01"))))
        for (double v : row) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(HistTest, LevelsSitOneBinShortOfTheWeightQuantiles)
{
    // 1000 equal records spread evenly: bin k holds 10 of them, so the running
    // sum first exceeds (1 − 2^−i) × 1000 in bin k = 50, 75, 87 (i = 1, 2, 3).
    h.Initialize(1, 1e10, 1e14);
    // The deepest record is 0.1·999 + 0.05 = 99.95, so LargestDepth is 99.95 and the first level
    // is 49 × 0.9995 = 48.9755.
    for (int i = 0; i < 1000; ++i) h.Add(0.1 * i + 0.05, 1.0, 0.1 * i + 0.05);
    h.Do();
    h.Split();
    const double l = h.LargestDepth;
    EXPECT_DOUBLE_EQ(h.LevelDepth[0], 49 * l * 0.01);
    EXPECT_DOUBLE_EQ(h.LevelDepth[1], 74 * l * 0.01);
    EXPECT_DOUBLE_EQ(h.LevelDepth[2], 86 * l * 0.01);

    // Path length as splitting variable: the levels are path lengths.
    Hist byPath;
    byPath.Initialize(1, 1e10, 1e14);
    // The splitting variable is twice the depth here, so LargestSplit is 199.9. The levels are
    // measured on that scale, not on depth.
    for (int i = 0; i < 1000; ++i) byPath.Add(0.1 * i + 0.05, 1.0, 2.0 * (0.1 * i + 0.05));
    byPath.Do();
    byPath.Split();
    EXPECT_DOUBLE_EQ(byPath.LevelDepth[0], 49 * byPath.LargestSplit * 0.01);
    EXPECT_DOUBLE_EQ(byPath.LargestSplit, 2.0 * byPath.LargestDepth);
}

TEST_F(HistTest, SplittingRulesAndWeightConservation)
{
    h.Initialize(1, 300.0, 1e14); // levels 100, 200, 300
    // The extent is set by hand so that DepthSplitDue can be checked without calling Do.
    h.LargestDepth = 1000.0;
    h.SmallestDepth = 0.0;
    Projectile ion;
    ion.Energy = 100.0;
    struct Case {
        double depth, path;
        int depthSplits, reType;
        bool due;
    } depthCases[] = {
        {150.0, 0.0, 0, 0, true},  {150.0, 0.0, 1, 0, false}, {250.0, 0.0, 1, 0, true},
        {350.0, 0.0, 3, 0, false}, // every level used
        {50.0, 150.0, 0, 1, true}, // path length is the splitting variable
        {150.0, 50.0, 0, 1, false},
    };
    for (const Case& c : depthCases) {
        ion.DepthSplits = static_cast<int16_t>(c.depthSplits);
        ion.PathLength = c.path;
        EXPECT_EQ(h.DepthSplitDue(ion, c.depth, c.reType), c.due) << c.depth << " " << c.depthSplits;
    }
    // Energy rule: pE × ENERGY above the ion's energy, shallower than pX of the range, splits left.
    EXPECT_TRUE(h.EnergySplitDue(ion, 50.0, 0.5, 1000.0, 0.1));
    EXPECT_FALSE(h.EnergySplitDue(ion, 150.0, 0.5, 1000.0, 0.1));
    EXPECT_FALSE(h.EnergySplitDue(ion, 50.0, 0.05, 1000.0, 0.1));
    ion.EnergySplits = 3;
    EXPECT_FALSE(h.EnergySplitDue(ion, 50.0, 0.5, 1000.0, 0.1));

    // A random tree of splits: the leaves' weights sum exactly to the ion's.
    std::mt19937 gen(5);
    double leaves = 0.0;
    int maxSplits = 0;
    // Builds a random binary tree of splits. SplitTrajectory changes p and returns a copy with
    // equal weight and split count. Leaves must add up to 0.75 per ion exactly, so each split
    // halves the weight. Halving stays exact in binary floating point.
    std::function<void(Projectile)> follow = [&](Projectile p) {
        // A trajectory never splits beyond Levels, so maxSplits cannot exceed 3.
        while (p.DepthSplits < h.Levels && gen() % 2) {
            Projectile copy = SplitTrajectory(p, true);
            EXPECT_EQ(copy.Weight, p.Weight);
            EXPECT_EQ(copy.DepthSplits, p.DepthSplits);
            follow(copy);
        }
        maxSplits = std::max<int>(maxSplits, p.DepthSplits);
        leaves += p.Weight;
    };
    for (int i = 0; i < 200; ++i) {
        Projectile p;
        p.Weight = 0.75;
        follow(p);
    }
    EXPECT_EQ(leaves, 200 * 0.75);
    EXPECT_LE(maxSplits, h.Levels);
}

TEST_F(HistTest, ProfileIntegratesToTheRetainedDose)
{
    // Σ concentration × bin width (cm) = dose × weight inside ÷ total weight.
    h.Initialize(0, 1e10, 2e14);
    std::mt19937 gen(2);
    std::normal_distribution<double> depth(400.0, 80.0);
    double inside = 0.0, total = 0.0;
    for (int i = 0; i < 20000; ++i) {
        const double d = depth(gen), w = (i % 3 == 0) ? 0.5 : 1.0;
        h.Add(d, w, d);
        total += w;
        // Only records at depth ≥ 0 count as retained. The backscattered weight of 30 added next
        // goes only into the total.
        if (d >= 0.0) inside += w;
    }
    h.Add(-10.0, 30.0, -10.0); // backscattered ions
    total += 30.0;
    h.Do();

    const std::string old = std::setlocale(LC_ALL, nullptr);
    // The files are written under a locale whose decimal separator is a comma, while DataRows
    // parses with '.'. The check therefore needs written numbers that ignore the C locale. The
    // ASSERT stops the test if that locale is not installed.
    ASSERT_NE(std::setlocale(LC_ALL, "es_ES.UTF-8"), nullptr);
    h.SaveHisto(dir.Path, 3, "Histo1D.02", 1, 7, 10);
    // With the fourth argument 0, the dose is scaled by done ÷ total = 5 ÷ 10, so this profile
    // integrates to half of the one above. With 1, as on the line before, 7 of 10 still gives the
    // full dose.
    h.SaveHisto(dir.Path, 4, "Histo1D.02", 0, 5, 10); // half the block done
    std::setlocale(LC_ALL, old.c_str());

    const std::string text = ReadWholeFile(dir.File(".Histo1D.02_03"));
    std::istringstream header(text);
    char hash;
    int done, records;
    double weight, outside;
    // The header line reads "# done weight records outside".
    header >> hash >> done >> weight >> records >> outside;
    EXPECT_EQ(done, 7);
    EXPECT_NEAR(weight, total, 1e-5 * total);
    // 20000 sampled records plus the one backscattered record.
    EXPECT_EQ(records, 20001);
    const auto rows = DataRows(text);
    ASSERT_EQ(rows.size(), 100u);
    // Each bin is LargestDepth ÷ 100 Å wide, and 1 Å is 1e-8 cm.
    const double width = h.LargestDepth * 0.01 * 1e-8; // cm
    double integral = 0.0;
    for (size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 4u);
        // The first column is the bin's left edge in nm: k × LargestDepth ÷ 100 Å ÷ 10.
        EXPECT_NEAR(rows[k][0], k * h.LargestDepth * 0.001, 1e-4 * h.LargestDepth);
        integral += rows[k][1] * width;
    }
    EXPECT_NEAR(integral, 2e14 * inside / total, 1e-4 * 2e14);
    // The escaped field spreads the backscattered share of the dose over one bin width.
    EXPECT_NEAR(outside * width, 2e14 * 30.0 / total, 1e-4 * 2e14);

    double half = 0.0;
    for (const auto& row : DataRows(ReadWholeFile(dir.File(".Histo1D.02_04")))) half += row[1] * width;
    EXPECT_NEAR(half, 0.5 * integral, 1e-4 * integral);
}

TEST_F(HistTest, EmptyBinsShowTheirHugeErrorBars)
{
    h.Initialize(0, 1e10, 1e14);
    h.Add(100.0, 1.0, 100.0);
    h.Do();
    h.SaveHisto(dir.Path, 1, "p", 1, 1, 1);
    const auto rows = DataRows(ReadWholeFile(dir.File(".p_01")));
    // The whole weight sits in one bin of 1 Å: 1e14 ÷ 1e-8 cm = 1e22 at/cm³.
    const double f = 1e14 * 100 * 1e8 / (1.0 * 100.0);
    EXPECT_EQ(rows[0][1], 0.0);
    // The empty bin 0 shows its error of 1e10, scaled by the same factor as a concentration, as a
    // band of ±1e10 × f.
    EXPECT_NEAR(rows[0][2], -1e10 * f, 1e-5 * 1e10 * f);
    EXPECT_NEAR(rows[0][3], 1e10 * f, 1e-5 * 1e10 * f);
    EXPECT_NEAR(rows[99][1], f, 1e-5 * f);
}

TEST_F(HistTest, WithoutAnIonInsideTheEscapedDoseIsStatedOnTheNominalScale)
{
    // No record below the surface: the profile is written over the nominal
    // 1 Å (bins of 0.01 Å = 1e-10 cm), all empty, and the escaped field is the
    // whole dose over one such bin; no moment is stated.
    const double dose = 2e14, bin = NominalDepthRange * 0.01 * 1e-8; // cm
    struct Case
    {
        const char* what;
        std::vector<std::pair<double, double>> records; // depth (Å), weight
        std::string warning;                            // after "... in block 2: "
    } cases[] = {
        {"all backscattered",
         {{-3.0, 0.5}, {-0.25, 0.25}, {-40.0, 0.25}},
         "all 3 recorded ions (2e+14 at/cm2) left through the surface"},
        {"all stopped at the surface",
         {{0.0, 0.5}, {0.0, 0.5}},
         "all 2 recorded ions (2e+14 at/cm2) stopped at the surface"},
        {"some of each",
         {{-3.0, 0.5}, {0.0, 0.25}, {-1.0, 0.125}, {0.0, 0.125}},
         "of its 4 recorded ions (2e+14 at/cm2), 2 (1.25e+14 at/cm2) left through the surface and 2 (7.5e+13 "
         "at/cm2) stopped at it"},
        {"no records", {}, "none of its ions was recorded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hist g;
        g.Initialize(0, 1e10, dose);
        double weight = 0.0;
        for (const auto& [depth, w] : c.records) {
            g.Add(depth, w, depth);
            weight += w;
        }
        g.Do();
        EXPECT_TRUE(g.NoneInside());
        EXPECT_EQ(g.NoneInsideWarning(1, "B", 2, dose),
                  "# Warning: no ion of species 1 (B) came to rest inside the target in block 2: " +
                      c.warning + "\n");

        g.SaveHisto(dir.Path, 1, "H", 1, 10, 10);
        g.SaveHisto(dir.Path, 2, "H", 0, 5, 10); // half the block, FullDoseOutput off
        for (const auto& [file, share] : {std::pair{".H_01", 1.0}, std::pair{".H_02", 0.5}}) {
            const std::string text = ReadWholeFile(dir.File(file));
            std::istringstream header(text);
            char hash;
            int done, records;
            double w, outside;
            header >> hash >> done >> w >> records >> outside;
            EXPECT_EQ(records, static_cast<int>(c.records.size()));
            EXPECT_DOUBLE_EQ(w, weight);
            // With no records the escaped field is 0, not the dose over a bin.
            const double expected = c.records.empty() ? 0.0 : share * dose / bin;
            EXPECT_NEAR(outside, expected, 1e-5 * expected) << file;
            const auto rows = DataRows(text);
            ASSERT_EQ(rows.size(), 100u);
            for (size_t k = 0; k < rows.size(); ++k) {
                ASSERT_EQ(rows[k].size(), 4u);
                // Over the nominal 1 Å the bins are 0.01 Å, so the left edge of bin k is k × 0.001
                // nm.
                EXPECT_NEAR(rows[k][0], k * 0.001, 1e-9) << k; // nm
                EXPECT_EQ(rows[k][1], 0.0) << k;
                for (double v : rows[k])
                    EXPECT_TRUE(std::isfinite(v));
            }
        }

        g.SolvePearsonIV(dir.Path, 1);
        EXPECT_EQ(
            ReadWholeFile(dir.File("PearsonIV_01.dat")),
            "#  Pearson IV moments:\n# No ion came to rest inside the target: the profile has no moments\n");
    }

    // One ion inside among many that left: the profile keeps its own scale,
    // the escaped field is their share over a bin of 1 Å, and moments exist.
    Hist one;
    one.Initialize(0, 1e10, dose);
    for (int i = 0; i < 99; ++i)
        one.Add(-2.0, 1.0, -2.0);
    one.Add(100.0, 1.0, 100.0);
    one.Do();
    EXPECT_FALSE(one.NoneInside());
    EXPECT_EQ(one.NoneInsideWarning(1, "B", 2, dose), "");
    one.SaveHisto(dir.Path, 3, "H", 1, 100, 100);
    const std::string text = ReadWholeFile(dir.File(".H_03"));
    // f is 2e14 ÷ 100 ÷ 1e-8 = 2e20, so the escaped field is 99 × f.
    const double f = dose / 100.0 / 1e-8; // one of the 100 weights over a bin of 1 Å (1e-8 cm)
    // The header reads done 100, weight 100, records 100, then the escaped field.
    EXPECT_EQ(text.substr(0, text.find('\n')), "# 100 100 100 " + CFormat("%g", 99.0 * f));
    const auto rows = DataRows(text);
    ASSERT_EQ(rows.size(), 100u);
    // The inside record at depth 100 sets the extent to 100 Å, so bin 99 starts at 9.9 nm.
    EXPECT_NEAR(rows[99][0], 9.9, 1e-9);
    EXPECT_NEAR(rows[99][1], f, 1e-5 * f);
    one.SolvePearsonIV(dir.Path, 3);
    // Bin 99 spans 99 to 100 Å, and its centre 99.5 is the mean range.
    EXPECT_NE(ReadWholeFile(dir.File("PearsonIV_03.dat")).find("# Mean range m1 = 99.5\n"),
              std::string::npos);
}

TEST_F(HistTest, SplittingVariableProfile)
{
    h.Initialize(0, 1e10, 1e14);
    // The path is three times the depth, so LargestSplit is 3 × 99.5 = 298.5 and bin 99 starts at
    // 29.85 nm. The ".D_" file is binned over path length.
    for (int i = 0; i < 100; ++i) h.Add(i + 0.5, 1.0, 3.0 * (i + 0.5));
    h.Do();
    h.SaveHistoR(dir.Path, 2, "Histo1D.01");
    const std::string text = ReadWholeFile(dir.File(".D_Histo1D.01_02"));
    EXPECT_EQ(text.rfind("#  Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n# 100 100\n"
                         "#  Distance_travelled(nm), Conc. (at/cm^3\n",
                         0),
              0u)
        << text.substr(0, 200);
    const auto rows = DataRows(text);
    ASSERT_EQ(rows.size(), 100u);
    double integral = 0.0;
    for (const auto& row : rows) integral += row[1] * h.LargestSplit * 0.01 * 1e-8;
    // Every record is inside the target, so the path-length profile carries the whole dose.
    EXPECT_NEAR(integral, 1e14, 1e-4 * 1e14);
    EXPECT_NEAR(rows[99][0], 99 * h.LargestSplit * 0.001, 1e-3);
}

TEST_F(HistTest, LevelsFileAndItsPlot)
{
    h.Initialize(1, 300.0, 1e14);
    h.SaveDepths(dir.Path, 2, 100);
    FILE* pipe = std::tmpfile();
    ASSERT_NE(pipe, nullptr);
    h.SaveDepths(dir.Path, 2, 200, pipe);
    // Each call appends one line: the count, then the levels converted from Å to nm (100, 200, 300
    // → 10, 20, 30), each followed by a tab.
    EXPECT_EQ(ReadWholeFile(dir.File("RE_Depths.02")), "100\t10\t20\t30\t\n200\t10\t20\t30\t\n");
    std::rewind(pipe);
    std::string text;
    for (int c; (c = std::fgetc(pipe)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(pipe);
    const std::string file = dir.File("RE_Depths.02");
    // When a pipe is given, a plotting script is written to it as well. It has Levels + 1 zones
    // and one plotted column per level, columns 2 to 4.
    EXPECT_EQ(text, "set title \"Split. zones = 4\"\nset xlabel \"Times\"\nset ylabel \"Depth (nm)\"\n"
                    "set nolog y\nset data style lines\nplot \"" +
                        file + "\" notitle,\"" + file + "\" u 1:3 notitle,\"" + file + "\" u 1:4 notitle\n");

    Hist none;
    none.Initialize(0, 300.0, 1e14);
    none.SaveDepths(dir.Path, 3, 100);
    // With no levels the line holds only the count and a tab.
    EXPECT_EQ(ReadWholeFile(dir.File("RE_Depths.03")), "100\t\n");
}

TEST_F(HistTest, RunFilesStartAfreshAndDamageLinesAppend)
{
    std::ofstream(dir.File("DDBC_1D.dat")) << "1.000000\n2.000000\n";
    std::ofstream(dir.File("RE_Depths.01")) << "100\t\n";
    StartAppendOnlyFiles(dir.Path);
    // Old run files are emptied or removed, so later appends start from nothing.
    EXPECT_EQ(ReadWholeFile(dir.File("DDBC_1D.dat")), "");
    EXPECT_FALSE(FileExists(dir.File("RE_Depths.01")));
    AppendDDBC(dir.Path, 0.25);
    AppendDDBC(dir.Path, 3.0);
    // Each call appends one value printed with six decimals.
    EXPECT_EQ(ReadWholeFile(dir.File("DDBC_1D.dat")), "0.250000\n3.000000\n");
}

TEST_F(HistTest, WriteFailuresEndTheRunWith301)
{
    h.Initialize(1, 300.0, 1e14);
    h.Add(5.0, 1.0, 5.0);
    h.Do();
    // The "none" directory does not exist, so every writer fails to open its file.
    const std::string missing = dir.File("none");
    struct Case {
        std::function<void()> write;
        std::string text;
    } cases[] = {
        {[&] { h.SaveHisto(missing, 1, "H", 1, 1, 1); }, "# Error: SaveHisto, Can't create " + missing + "/.H_01\n"},
        {[&] { h.SaveHistoR(missing, 1, "H"); }, "# Error: SaveHistoR, Can't create " + missing + "/.D_H_01\n"},
        {[&] { h.SaveDepths(missing, 1, 1); }, "# ERROR, I can not write in " + missing + "/RE_Depths.01\n"},
        {[&] { h.SolvePearsonIV(missing, 1); },
         "# Error: Hist::SolvePearsonIV, Can't create " + missing + "/PearsonIV_01.dat\n"},
        {[&] { AppendDDBC(missing, 1.0); }, "# Error: Can't create " + missing + "/DDBC_1D.dat\n"},
    };
    for (const Case& c : cases) {
        try {
            c.write();
            ADD_FAILURE() << c.text;
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_FILE_WRITE);
            // The error text names the full path each writer tried to create.
            EXPECT_EQ(e.Text, c.text);
        }
    }
}

TEST_F(HistTest, FinalInfoAndCrossSection)
{
    h.Initialize(0, 1e10, 1e14);
    h.Add(1.0, 0.5, 1.0);
    h.Add(2.0, 0.25, 2.0);
    h.Do();
    std::ostringstream out;
    h.ShowFinalInfo(out, 2);
    // Real ions is the summed weight, 0.5 + 0.25 = 0.75, and Virtual ions is the record count, 2.
    EXPECT_EQ(out.str(), "\nProjectile 2,\tReal ions = 0.75,\tVirtual ions = 2\n");

    // σ = count ÷ (5e22 at/cm^3 × path (cm)), averaged over the implants.
    const double atoms = 5e22 * 1000.0 * 1e-8;
    double s = UpdateCrossSection(123.0, 10.0, 1000.0, 1); // the first implant starts afresh
    EXPECT_DOUBLE_EQ(s, 10.0 / atoms);
    // This is a running mean over implants: (10 + 30) ÷ 2 = 20 counts.
    s = UpdateCrossSection(s, 30.0, 1000.0, 2);
    EXPECT_DOUBLE_EQ(s, 20.0 / atoms);
    // A zero path leaves the mean unchanged, and on the first implant it gives 0.
    EXPECT_DOUBLE_EQ(UpdateCrossSection(s, 5.0, 0.0, 3), s); // a particle that never moved
    EXPECT_EQ(UpdateCrossSection(7.0, 5.0, 0.0, 1), 0.0);
}

TEST_F(HistTest, OnlyFinishedIonsAreRecordedInTheImplantFrame)
{
    ResetOrientation(); // AxeX (1,0,0), AxeY (0,1,0), AxeZ (0,0,−1)
    struct Case {
        AtomType status;
        bool recorded;
    } cases[] = {{PROJECTILE, false},   {SECONDARY_PROJ, false}, {BACK_SCATTERED, true},
                 {IMPLANTED_ION, true}, {OUTSIDE_ION, true},     {ION_NOT_FOLLOWED, true},
                 {NOT_FOLLOWED, false}};
    int recorded = 0;
    for (const Case& c : cases) {
        Projectile p(Atom(3), Vector(12.0, 3.0, 4.0), 0.1, Vector(1, 0, 0), 0.0, c.status);
        p.Weight = 0.5;
        p.PathLength = 40.0;
        // Only ions that have finished (backscattered, implanted, outside or not followed) are
        // recorded. Moving projectiles and NOT_FOLLOWED atoms are not.
        EXPECT_EQ(RecordFinishedIon(p, 1), c.recorded) << c.status;
        recorded += c.recorded;
    }
    EXPECT_EQ(HstPROJ[3].NumberOfRecords(), recorded);
    HstPROJ[3].Do();
    // The depth is the position along AxeX, 12.
    EXPECT_EQ(HstPROJ[3].LargestDepth, 12.0);
    EXPECT_EQ(HstPROJ[3].LargestSplit, 40.0); // path length with REType 1
    ASSERT_EQ(HstPROJ3D[3].NumberOfRecords(), recorded);
    std::vector<IonVirtual> records;
    HstPROJ3D[3].Records.ForEach([&records](const IonVirtual& v) { records.push_back(v); });
    const IonVirtual& r = records.front();
    // The 3D record is in the implant frame: AxeZ (0,0,−1) turns z = 4 into −4.
    EXPECT_EQ(r.Position, Vector(12.0, 3.0, -4.0));
    EXPECT_EQ(r.Weight, 0.5);
    EXPECT_EQ(r.Path, 40.0);
}

// ---------------------------------------------------------------- Pearson IV

// Pearson IV density f(x) ∝ [1 + ((x−λ)/a)²]^−m · exp(−ν atan((x−λ)/a)) and its
// closed-form moments (r = 2(m − 1)): mean λ − aν/r, variance
// a²(r² + ν²)/(r²(r − 1)), skewness −4ν/(r − 2)·√((r − 1)/(r² + ν²)), kurtosis
// 3(r − 1)[(r + 6)(r² + ν²) − 8r²]/((r − 2)(r − 3)(r² + ν²)).
struct PearsonIV {
    double m, nu, a, lambda;
    double Density(double x) const
    {
        const double t = (x - lambda) / a;
        return std::pow(1.0 + t * t, -m) * std::exp(-nu * std::atan(t));
    }
    double R() const { return 2.0 * (m - 1.0); }
    double Mean() const { return lambda - a * nu / R(); }
    double Sigma() const { return a * std::sqrt((R() * R() + nu * nu) / (R() * R() * (R() - 1.0))); }
    double Skewness() const
    {
        const double r = R();
        return -4.0 * nu / (r - 2.0) * std::sqrt((r - 1.0) / (r * r + nu * nu));
    }
    double Kurtosis() const
    {
        const double r = R(), q = r * r + nu * nu;
        return 3.0 * (r - 1.0) * ((r + 6.0) * q - 8.0 * r * r) / ((r - 2.0) * (r - 3.0) * q);
    }
};

struct Moments {
    double m1, sigma, gamma, beta;
};

// Reads each line containing "= " and takes the number after it. The labels m1 to m4 go to the
// mean, sigma, skewness and kurtosis, and lines matching no label are ignored.
Moments ReadMoments(const std::string& text)
{
    Moments m{};
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find("= ");
        if (eq == std::string::npos) continue;
        const double v = std::stod(line.substr(eq + 2));
        if (line.find("m1") != std::string::npos) m.m1 = v;
        if (line.find("m2") != std::string::npos) m.sigma = v;
        if (line.find("m3") != std::string::npos) m.gamma = v;
        if (line.find("m4") != std::string::npos) m.beta = v;
    }
    return m;
}

TEST_F(HistTest, PearsonIVFitOfASampledPearsonIVProfile)
{
    // m = 6, ν = 3: skewness −0.431, kurtosis 4.176; a chosen for σ = 50 Å.
    PearsonIV pd{6.0, 3.0, 0.0, 0.0};
    // Sigma grows linearly with a, so dividing 50 by the sigma at a = 1 gives the a for σ = 50.
    pd.a = 50.0 / PearsonIV{6.0, 3.0, 1.0, 0.0}.Sigma();
    // Mean = λ − aν/R is solved for λ.
    pd.lambda = 500.0 + pd.a * pd.nu / pd.R(); // mean 500 Å
    ASSERT_NEAR(pd.Mean(), 500.0, 1e-9);
    ASSERT_NEAR(pd.Sigma(), 50.0, 1e-9);

    // Rejection sampling over [0, 1000 Å] (±10 σ), under the density's maximum.
    const double mode = pd.lambda - pd.a * pd.nu / (2.0 * pd.m);
    // The 1.0001 margin keeps the envelope above the density's maximum, so rejection sampling is
    // not cut off at the peak.
    const double top = pd.Density(mode) * 1.0001;
    std::mt19937_64 gen(20041004);
    std::uniform_real_distribution<double> ux(0.0, 1000.0), uy(0.0, top);
    const int n = 200000;
    h.Initialize(0, 1e10, 1e14);
    for (int i = 0; i < n;) {
        const double x = ux(gen);
        if (uy(gen) < pd.Density(x)) {
            h.Add(x, 1.0, x);
            ++i;
        }
    }
    h.Do();
    h.SolvePearsonIV(dir.Path, 1);
    const std::string text = ReadWholeFile(dir.File("PearsonIV_01.dat"));
    const Moments got = ReadMoments(text);
    // Statistical errors for n samples (mean σ/√n, σ about σ√((β−1)/4n),
    // skewness about √(6/n)·2, kurtosis about √(24/n)·3 for this heavier tail),
    // plus the grouping into 10 Å bins (σ² grows by h²/12, β drops by ~0.02).
    EXPECT_NEAR(got.m1, pd.Mean(), 4 * 50.0 / std::sqrt(n));
    // With 10 Å bins, grouping adds 10² ÷ 12 to σ².
    EXPECT_NEAR(got.sigma, std::sqrt(50.0 * 50.0 + 100.0 / 12.0), 4 * 50.0 * std::sqrt(3.2 / (4.0 * n)) + 0.01);
    EXPECT_NEAR(got.gamma, pd.Skewness(), 4 * 2 * std::sqrt(6.0 / n));
    EXPECT_NEAR(got.beta, pd.Kurtosis(), 4 * 3 * std::sqrt(24.0 / n) + 0.03);

    // The fitted Pearson IV follows the density it was sampled from, and both
    // fitted profiles integrate to the dose.
    const auto rows = DataRows(text);
    ASSERT_EQ(rows.size(), 100u) << text.substr(0, 300);
    const double step = h.LargestDepth * 0.01;
    double norm = 0.0, gaussSum = 0.0, pearsonSum = 0.0;
    // row[0] is in nm and the density takes Å, hence the factor of 10. The sum over bin edges
    // times the bin width in cm normalizes the density to a unit integral.
    for (const auto& row : rows) norm += pd.Density(row[0] * 10.0) * step * 1e-8;
    for (const auto& row : rows) {
        const double x = row[0] * 10.0;
        const double expected = 1e14 * pd.Density(x) / norm;
        // Only bins above 10% of the peak are compared; tail bins hold too few samples for a 5%
        // match.
        if (pd.Density(x) > 0.1 * pd.Density(mode)) {
            EXPECT_NEAR(row[2], expected, 0.05 * expected) << x;
        }
        // Column 1 is the Gaussian fit and column 2 the Pearson IV fit; both are summed into
        // integrals.
        gaussSum += row[1] * step * 1e-8;
        pearsonSum += row[2] * step * 1e-8;
    }
    EXPECT_NEAR(gaussSum, 1e14, 1e-4 * 1e14);
    EXPECT_NEAR(pearsonSum, 1e14, 1e-4 * 1e14);
}

TEST_F(HistTest, ProfilesThatAreNoPearsonIVSaySoWithoutNaN)
{
    struct Case {
        const char* what;
        std::function<void(Hist&)> fill;
    } cases[] = {
        {"Gaussian (grouped kurtosis below 3)",
         [](Hist& g) {
             for (int i = 0; i < 4000; ++i) {
                 const double x = 0.25 * i + 0.125, d = (x - 500.0) / 60.0;
                 g.Add(x, std::exp(-0.5 * d * d), x);
             }
         }},
        {"two points", [](Hist& g) { g.Add(100.0, 1.0, 100.0), g.Add(300.0, 1.0, 300.0); }},
        {"one point", [](Hist& g) { g.Add(100.0, 1.0, 100.0); }},
    };
    for (const Case& c : cases) {
        Hist g;
        g.Initialize(0, 1e10, 1e14);
        c.fill(g);
        g.Do();
        g.SolvePearsonIV(dir.Path, 5);
        const std::string text = ReadWholeFile(dir.File("PearsonIV_05.dat"));
        EXPECT_EQ(text.find("nan"), std::string::npos) << c.what << "\n" << text;
        EXPECT_EQ(text.find("inf"), std::string::npos) << c.what << "\n" << text;
        EXPECT_NE(text.find("\n# Cannot generate a Pearson IV\n"), std::string::npos) << c.what;
    }

    // Sampled Gaussians sit on the type IV border (β ≈ 3): whichever side a
    // sample falls, the file holds finite numbers.
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 gen(seed);
        std::normal_distribution<double> x(500.0, 50.0);
        Hist g;
        g.Initialize(0, 1e10, 1e14);
        for (int i = 0; i < 3000; ++i) {
            const double d = x(gen);
            g.Add(d, 1.0, d);
        }
        g.Do();
        g.SolvePearsonIV(dir.Path, 6);
        const std::string text = ReadWholeFile(dir.File("PearsonIV_06.dat"));
        EXPECT_EQ(text.find("nan"), std::string::npos) << seed << "\n" << text;
        EXPECT_EQ(text.find("inf"), std::string::npos) << seed << "\n" << text;
        const auto rows = DataRows(text);
        // Either no fitted profile is written or a full one of 100 rows.
        EXPECT_TRUE(rows.empty() || rows.size() == 100u) << seed;
    }
}

} // namespace

// A number that is not finite never reaches a result file: the run stops with
// 400 naming the file, and the file written so far is removed (one appended
// to is cut back to what it held).
TEST(ResultFileGuard, NonFiniteNumbersStopTheRunBeforeTheyAreWritten)
{
    TempDir dir;
    // The values checked are NaN of either sign and infinity of either sign.
    for (const double bad : {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        const std::string path = dir.File("profile.dat");
        try {
            ResultFile out(path, "w", "# Error: can't create ");
            out.Printf("# header 1 2\n");
            out.Printf("%g %e\n", 1.5, bad);
            out.Close();
            ADD_FAILURE() << "written";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, 400);
            EXPECT_EQ(e.Text.rfind("# Error: ResultFile, " + path + " would hold '", 0), 0u) << e.Text;
        }
        // On a throw, the partly written file must be gone.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    const std::string log = dir.File("ions.dat");
    {
        AppendedFile f(log, "# Error: can't create ");
        f.Printf("%g\n", 1.0);
        EXPECT_THROW(f.Printf("%g %g\n", 2.0, std::nan("")), SimError);
    }
    std::ifstream in(log);
    // The failed Printf leaves the appended file at the one line it held before.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1\n");
    // Words that only look alike stay: "Information", "infinite", "nano".
    ResultFile ok(dir.File("text.dat"), "w", "# Error: can't create ");
    // Formatted text whose words only contain "nan" or "inf" must not be rejected.
    EXPECT_NO_THROW(ok.Printf("# Information: infinite nano inf2 %s\n", "NaNo"));
    ok.Close();
}
