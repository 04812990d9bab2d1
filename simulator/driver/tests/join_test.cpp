// Dose-step join, dose bookkeeping and the per-implant damage line.
#include "join.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "amorf.h"
#include "dose.h"
#include "error.h"
#include "histo.h"
#include "resultfile.h"
#include "tempdir.h"

namespace {

// A hidden per-block profile as the depth statistics write it: header, then
// 100 lines at the bins' lower edges k·range/100 (nm).
void WriteStep(const std::string& path, const std::string& header, double range,
               const std::function<double(int)>& conc)
{
    std::ofstream f(path);
    f << header << "\n";
    for (int k = 0; k < 100; ++k)
        f << k * range / 100.0 << " " << conc(k) << " 0 0\n";
}

struct Joined
{
    std::string Header;
    std::vector<double> Depth, Value;
    std::vector<std::string> Comments;
};

Joined ReadJoined(const std::string& path)
{
    Joined j;
    std::ifstream in(path);
    std::getline(in, j.Header);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            j.Comments.push_back(line);
            continue;
        }
        std::istringstream l(line);
        double d, v;
        l >> d >> v;
        j.Depth.push_back(d);
        j.Value.push_back(v);
    }
    return j;
}

// Integral of a joined profile over depth (conc × nm).
double Integral(const Joined& j)
{
    const double width = j.Depth.size() > 1 ? j.Depth[1] : 0.0;
    double sum = 0.0;
    for (double v : j.Value)
        sum += v * width;
    return sum;
}

BlockOutline Block(std::vector<int> species, bool split, double dose = 1e14, unsigned long n = 10)
{
    BlockOutline b;
    b.Species = std::move(species);
    b.DoseSplitting = split;
    b.Dose = dose;
    b.NumberOfImplants = n;
    return b;
}

class Join : public ::testing::Test
{
protected:
    void SetUp() override { ResetHistograms(); }
    void TearDown() override { ResetHistograms(); }
    std::string Step(int block, int species) const
    {
        return dir.File(CFormat(".H%02d_%02d", block, species));
    }
    std::string Group(int group, int species) const
    {
        return dir.File(CFormat("H%02d_%02d", group, species));
    }
    void Run(const std::vector<BlockOutline>& blocks) { JoinDoseSplitting(dir.Path, "H", blocks, out, err); }
    TempDir dir;
    std::ostringstream out, err;
};

TEST_F(Join, GroupsFollowDoseSplitting)
{
    // Blocks on, on, off form group 1; block 4 (off) is group 2 on its own.
    WriteStep(Step(1, 1), "# 10 10 11 0", 10.0, [](int) { return 1.0; });
    WriteStep(Step(2, 1), "# 10 10 12 0", 10.0, [](int) { return 2.0; });
    WriteStep(Step(3, 1), "# 10 10 13 0", 10.0, [](int) { return 4.0; });
    WriteStep(Step(4, 1), "# 7 7 14 0.5", 30.0, [](int k) { return k < 40 ? 3.0 : 0.0; });
    Run({Block({1}, true), Block({1}, true), Block({1}, false), Block({1}, false)});

    const Joined g1 = ReadJoined(Group(1, 1));
    EXPECT_EQ(g1.Header, "# 30 30 36 0"); // the three steps' counts together
    ASSERT_EQ(g1.Value.size(), 100u);
    for (double v : g1.Value)
        EXPECT_DOUBLE_EQ(v, 7.0);
    EXPECT_DOUBLE_EQ(g1.Depth[1], 0.1);

    // Block 4 alone: its concentration column, cut after the last non-zero bin.
    const Joined g2 = ReadJoined(Group(2, 1));
    EXPECT_EQ(g2.Header, "# 7 7 14 0.5");
    ASSERT_EQ(g2.Value.size(), 40u);
    EXPECT_NEAR(g2.Depth[39], 11.7, 1e-5);
    EXPECT_EQ(g2.Comments, (std::vector<std::string>{
                               "# The two first numbers after the # means:",
                               "#  Trajectories, Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions",
                               "# Next numbers are:", "#  Depth(nm), Conc. (at/cm^3)"}));
    EXPECT_FALSE(FileExists(Group(3, 1)));

    const std::string progress = out.str();
    EXPECT_NE(progress.find("Reading ... " + Step(1, 1) + "\n# 10 10 11 0\nProfile 1 (Prof= 9.9 ) N=99\n"),
              std::string::npos)
        << progress;
    EXPECT_NE(progress.find("Reading ... " + Step(2, 1) + "\n# 10 10 12 0\nPerfil 2 (Prof= 9.9 ) N=100\n"),
              std::string::npos);
    EXPECT_NE(progress.find("Writting ... " + Group(2, 1) + "\n"), std::string::npos);
    EXPECT_TRUE(err.str().empty());
}

TEST_F(Join, ShorterProfileIsSpreadOverTheLongerRange)
{
    // 50 nm and 80 nm profiles of constant concentration c1 and c2: the joined
    // profile has 0.8 nm bins; [0, 50) covers bins 0…61 fully and half of bin 62
    // (closed form of the overlap rule), so the integrals 50·c1 + 80·c2 add up.
    const double c1 = 3e18, c2 = 1e18;
    // The escaped dose ("outside", a concentration of one bin) adds up as a
    // dose too: 2e17 over 0.5 nm and 1e17 over 0.8 nm are 2.25e17 over 0.8 nm.
    WriteStep(Step(1, 1), "# 1 1 1 2e17", 50.0, [&](int) { return c1; });
    WriteStep(Step(2, 1), "# 1 1 1 1e17", 80.0, [&](int) { return c2; });
    Run({Block({1}, true), Block({1}, false)});

    const Joined j = ReadJoined(Group(1, 1));
    EXPECT_EQ(j.Header, "# 2 2 2 2.25e+17");
    ASSERT_EQ(j.Value.size(), 100u);
    EXPECT_NEAR(j.Depth[1], 0.8, 1e-6);
    EXPECT_NEAR(j.Depth[99], 79.2, 1e-4);
    for (int i = 0; i < 100; ++i) {
        const double expected = (i < 62 ? c1 : i == 62 ? 0.5 * c1 : 0.0) + c2;
        EXPECT_NEAR(j.Value[i], expected, expected * 1e-5) << "bin " << i;
    }
    EXPECT_NEAR(Integral(j), 50 * c1 + 80 * c2, (50 * c1 + 80 * c2) * 1e-5);
}

TEST_F(Join, EmptyProfileGivesHeaderOneLineAndComments)
{
    WriteStep(Step(1, 2), "# 5 0 0 0", 0.1, [](int) { return 0.0; });
    Run({Block({2}, false)});
    EXPECT_EQ(ReadWholeFile(Group(1, 2)),
              "# 5 0 0 0\n"
              "0 0\n"
              "# The two first numbers after the # means:\n"
              "#  Trajectories, Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n"
              "# Next numbers are:\n"
              "#  Depth(nm), Conc. (at/cm^3)\n");
}

TEST_F(Join, AStepWithoutAnIonInsideStatesItsEscapedDose)
{
    // Block 1 alone: every ion left through the surface. Its profile has the
    // nominal bins of 0.001 nm (1e-10 cm), so the whole dose 1e14 at/cm^2 is
    // stated as 1e24 at/cm^3 in the joined header too, above one empty line.
    Hist& h = HstPROJ[1];
    h.Initialize(0, 1e10, 1e14);
    for (int i = 0; i < 4; ++i)
        h.Add(-1.0 - i, 0.25, -1.0 - i);
    h.Do();
    h.SaveHisto(dir.Path, 1, "H01", 1, 4, 4);
    // Blocks 2 and 3, one dose-split group: 2e17 at/cm^3 escaped over 0.5 nm
    // bins (1e10 at/cm^2), then a step whose 1e14 at/cm^2 all left: joined on
    // the 0.5 nm bins, 2e17 + 1e14 / 5e-8 cm.
    WriteStep(Step(2, 1), "# 10 1 10 2e17", 50.0, [](int) { return 1e18; });
    h.Initialize(0, 1e10, 1e14);
    h.Add(0.0, 1.0, 0.0); // stopped at the surface: not inside either
    h.Do();
    h.SaveHisto(dir.Path, 1, "H03", 1, 1, 1);
    Run({Block({1}, false), Block({1}, true), Block({1}, false)});

    const std::string alone = "# 4 1 4 " + CFormat("%g", 1e14 / 1e-10) + "\n";
    EXPECT_EQ(ReadWholeFile(Group(1, 1)),
              alone + "0 0\n"
                      "# The two first numbers after the # means:\n"
                      "#  Trajectories, Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n"
                      "# Next numbers are:\n"
                      "#  Depth(nm), Conc. (at/cm^3)\n");
    const Joined g2 = ReadJoined(Group(2, 1));
    std::istringstream header(g2.Header);
    char hash;
    int counter, records;
    double weight, outside;
    header >> hash >> counter >> weight >> records >> outside;
    EXPECT_EQ(counter, 11);
    EXPECT_EQ(records, 11);
    const double expected = 2e17 + 1e14 / 5e-8;
    EXPECT_NEAR(outside, expected, 1e-5 * expected);
    ASSERT_EQ(g2.Value.size(), 100u);
    EXPECT_NEAR(g2.Depth[1], 0.5, 1e-6);
    for (double v : g2.Value)
        EXPECT_NEAR(v, 1e18, 1e18 * 1e-6);
}

TEST_F(Join, SplitLastBlockEndsWith406AfterEarlierGroups)
{
    WriteStep(Step(1, 1), "# 1 1 1 0", 10.0, [](int) { return 1.0; });
    WriteStep(Step(2, 1), "# 1 1 1 0", 10.0, [](int) { return 1.0; });
    try {
        Run({Block({1}, false), Block({1}, true)});
        FAIL() << "no error";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 406);
        EXPECT_EQ(e.Text, "# Error en MAINLOOP.CPP: JoinSplitting()\n");
    }
    EXPECT_TRUE(FileExists(Group(1, 1)));
    EXPECT_FALSE(FileExists(Group(2, 1)));
}

TEST_F(Join, UnwritableJoinedProfileEndsWith301AndLeavesNoTemporary)
{
    WriteStep(Step(1, 1), "# 1 1 1 0", 10.0, [](int) { return 1.0; });
    // The joined profile's name is taken by a folder: the rename cannot replace it.
    std::filesystem::create_directories(Group(1, 1) + "/keep");
    try {
        Run({Block({1}, false)});
        FAIL() << "no error";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 301);
        EXPECT_EQ(e.Text, "# Error: MainLoop::JoinDoseSplitting, Can't create " + Group(1, 1) + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_directory(Group(1, 1) + "/keep"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(Join, MissingStepsAndLateSpeciesAreHandled)
{
    // Species 1: its second step is missing ("Error", the first stands alone).
    // Species 2: appears only in the second step and starts from it.
    WriteStep(Step(1, 1), "# 1 1 1 0", 10.0, [](int) { return 5.0; });
    WriteStep(Step(2, 2), "# 2 2 2 0", 20.0, [](int) { return 6.0; });
    Run({Block({1}, true), Block({1, 2}, false)});
    EXPECT_EQ(err.str(), "Error\n");
    const Joined s1 = ReadJoined(Group(1, 1));
    ASSERT_EQ(s1.Value.size(), 100u);
    EXPECT_DOUBLE_EQ(s1.Value[50], 5.0);
    EXPECT_EQ(s1.Header, "# 1 1 1 0");
    const Joined s2 = ReadJoined(Group(1, 2));
    ASSERT_EQ(s2.Value.size(), 100u);
    EXPECT_DOUBLE_EQ(s2.Value[50], 6.0);
    EXPECT_NEAR(s2.Depth[1], 0.2, 1e-7);
}

TEST_F(Join, ThreeDoseStepsJoinIntoTheWholeDose)
{
    // Each step's profile, written by the depth statistics, integrates to its
    // dose (at/cm^3 × nm × 1e-7 cm/nm = at/cm^2); the joined profile of the
    // three steps of a 1e16 at/cm^2 implant must integrate to 1e16.
    const double doses[3] = {1e14, 1e15, 8.9e15};
    const double meanDepth[3] = {300.0, 450.0, 800.0}; // Å: each step a different range
    std::mt19937 gen(7);
    std::vector<BlockOutline> blocks;
    for (int b = 0; b < 3; ++b) {
        Hist& h = HstPROJ[1];
        h.Initialize(0, 1e10, doses[b]);
        std::normal_distribution<double> depth(meanDepth[b], meanDepth[b] / 4);
        for (int i = 0; i < 2000; ++i)
            h.Add(std::fabs(depth(gen)), 1.0, 0.0);
        h.Do();
        h.SaveHisto(dir.Path, 1, CFormat("H%02d", b + 1).c_str(), 1, 2000, 2000);
        blocks.push_back(Block({1}, b < 2, doses[b], 2000));
    }
    Run(blocks);
    const double total = Integral(ReadJoined(Group(1, 1))) * 1e-7;
    EXPECT_NEAR(total, 1e16, 1e16 * 1e-4);
}

TEST(DoseCounterTest, DoseIsCumulativeWithinADoseSplitGroup)
{
    // After implant k of N the dose is k·Dose/N plus the earlier steps of the
    // group; a block without DoseSplitting before it starts from 0.
    const std::vector<BlockOutline> blocks = {Block({1}, true, 1e14, 10), Block({1}, true, 1e15, 10),
                                              Block({1}, false, 8.9e15, 10), Block({1}, false, 1e13, 5)};
    struct Row
    {
        int block;
        unsigned long k;
        double dose;
    };
    const Row rows[] = {{0, 1, 1e13},  {0, 10, 1e14}, {1, 1, 2e14}, {1, 10, 1.1e15}, {2, 5, 1.1e15 + 4.45e15},
                        {2, 10, 1e16}, {3, 1, 2e12},  {3, 5, 1e13}};
    DoseCounter counter;
    int current = -1;
    for (const Row& r : rows) {
        while (current < r.block)
            counter.StartBlock(blocks[++current]);
        EXPECT_NEAR(counter.After(r.k), r.dose, r.dose * 1e-12) << "block " << r.block << " implant " << r.k;
    }
}

class RunFiles : public ::testing::Test
{
protected:
    void SetUp() override { ResetAmorfizacion(); }
    void TearDown() override
    {
        ResetAmorfizacion();
        std::setlocale(LC_ALL, "C");
    }
    TempDir dir;
};

TEST_F(RunFiles, MaxAmorfLinesUnderAnyLocale)
{
    // Bins of 0.5 Å holding 2^-9 and 2^-10 defects/Å^3 (exact in float)
    // against an amorphization density of 2^-8: peak 50 %, integral
    // (2^-9 + 2^-10) × 0.5 = 0.00146484375 defects/Å^2.
    clase_Amorfizacion damage;
    damage.Damage.Set(0.0f, 50.0f);
    damage.Damage.Clear(0.0f);
    damage.Damage.Bins[3] = 0.001953125f;
    damage.Damage.Bins[10] = 0.0009765625f;
    damage.AmorphizationDensity = 0.00390625;
    std::setlocale(LC_ALL, "es_ES.UTF-8"); // where available: ',' as decimal point
    StartMaxAmorf(dir.Path);
    AppendMaxAmorf(dir.Path, 2e13, damage);
    AppendMaxAmorf(dir.Path, 4e13, damage);
    EXPECT_EQ(ReadWholeFile(dir.File("MaxAmorf_vs_Dose.dat")), "   2e+13 50.000000 0.500000 0.001465\n"
                                                               "   4e+13 50.000000 0.500000 0.001465\n");
    StartMaxAmorf(dir.Path);
    EXPECT_EQ(ReadWholeFile(dir.File("MaxAmorf_vs_Dose.dat")), "");
}

TEST_F(RunFiles, CrossSectionFileStartsEmptyAndAppends)
{
    {
        std::ofstream(dir.File("CrossSectionMartin_vs_Energy")) << "old run\n";
    }
    StartCrossSection(dir.Path);
    AppendCrossSection(5000, 1.5e-16, dir.Path);
    AppendCrossSection(10000, 2.5e-16, dir.Path);
    EXPECT_EQ(ReadWholeFile(dir.File("CrossSectionMartin_vs_Energy")), "5000 1.5e-16\n10000 2.5e-16\n");
}

TEST_F(RunFiles, UnwritableFilesEndWith301)
{
    const std::string missing = dir.File("no/such/folder");
    for (auto write : std::vector<std::function<void()>>{
             [&] { StartMaxAmorf(missing); }, [&] { AppendMaxAmorf(missing, 1.0, Amorfizacion); },
             [&] { StartCrossSection(missing); }, [&] { AppendCrossSection(1.0, 1.0, missing); }}) {
        try {
            write();
            ADD_FAILURE() << "no error";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, 301);
        }
    }
}

} // namespace
