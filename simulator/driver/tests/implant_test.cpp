// One implant driven through the run stages in-process: a boron ion in
// silicon closes its energy bookkeeping, and a gap between layers stops the
// run with 405.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "amorf.h"
#include "display.h"
#include "error.h"
#include "histo.h"
#include "mainloop.h"
#include "stopping.h"

namespace fs = std::filesystem;

namespace {

// Damage events of the engine, recorded on their way to the damage model.
struct Event
{
    double energy; // eV per atom (the event's energy over its weight)
    char kind;
};
std::vector<Event> Events;
void (*ForwardDamage)(double, double, char, double, double) = nullptr;
void RecordDamage(double depth, double energy, char kind, double count, double temperature)
{
    Events.push_back({energy / count, kind});
    ForwardDamage(depth, energy, kind, count, temperature);
}

constexpr const char* Silicon = R"(Atom B 5 11.009306 519
Atom Si 14 28.0855 519
ABC 1 0 0 FLAT 0 1 0
Amorphous 0 XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90
XTal 2 6 0 0 0 15
XTal 2 6 0.25 0.25 0.25 15
Projectiles 1 0 NumberOfImplants 1 ENERGY 5000 Tha 7 Phi 22 Dose 1e14
LevelOfSimulation 1 Verbose 0 Seed1 1234 Seed2 5678
)";

class ImplantTest : public ::testing::Test
{
protected:
    // One scattering-table folder for the whole suite: the B-Si table is
    // computed once.
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "kyt-implant-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Tables = pattern + "/";
        // Silicon's radial density, from which the layer's density table is built.
        fs::copy_file(fs::path(KYT_TABLES_DIR) / "N14.den", fs::path(Tables) / "N14.den");
        fs::copy_file(fs::path(KYT_TABLES_DIR) / "N05.den", fs::path(Tables) / "N05.den");
        setenv("TABLES3DDIR", Tables.c_str(), 1);
        setenv("EDTDIR", Tables.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("TABLES3DDIR");
        unsetenv("EDTDIR");
        fs::remove_all(Tables);
    }
    void SetUp() override
    {
        Initialize();
        ResetDriverGlobals();
        ResetHistograms();
        ResetAmorfizacion();
        ResetStopping();
        Old = fs::current_path();
        Work = fs::path(Tables) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(Work);
        fs::current_path(Work);
    }
    void TearDown() override
    {
        // The crystals' nodes live in a pool that outlives the loop: release
        // them (and their density tables) while the pool is still there.
        if (Loop) Loop->Layers.FreeCrystals();
        Loop.reset();
        fs::current_path(Old);
        ResetDriverGlobals();
        ResetHistograms();
    }

    void Start(const std::string& text, int solver = 1)
    {
        std::ofstream("run.in") << text;
        Loop = std::make_unique<MainLoop>();
        Loop->Default();
        std::string arg = "run.in";
        char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
        Loop->SetParameters(2, argv);
        Loop->Init(2, argv, solver, 0);
        Loop->InitSimulation(SIMULACIONES.Begin->Data, 1);
    }

    static std::string Tables;
    fs::path Old, Work;
    std::unique_ptr<MainLoop> Loop;
};
std::string ImplantTest::Tables;

// Energy given to the ion = electronic loss + energy handed to lattice atoms
// + the ion's final energy; the ion ends inside the target or back out of it.
TEST_F(ImplantTest, BoronIonClosesItsEnergyBookkeeping)
{
    Start(Silicon);
    for (int i = 0; i < 20; ++i) {
        Loop->TARGET.ElectronicLoss = Loop->TARGET.RecoilEnergy = 0.0;
        Loop->DoIt();
        ASSERT_EQ(Loop->Finished.NumberOfElements(), 1);
        const Projectile& ion = Loop->Finished.Begin->Data;
        EXPECT_TRUE(ion.Status == IMPLANTED_ION || ion.Status == BACK_SCATTERED) << AtomTypeStr[ion.Status];
        EXPECT_GT(ion.PathLength, 0.0);
        EXPECT_GT(ion.Collisions, 0);
        const double total = Loop->TARGET.ElectronicLoss + Loop->TARGET.RecoilEnergy + ion.Energy;
        EXPECT_NEAR(total, 5000.0, 5000.0 * 1e-9);
        if (ion.Status == IMPLANTED_ION) {
            EXPECT_GT(OR.ProyectaX(ion.Abs), 0.0);
        }
        Loop->DoItRareEvent();
    }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A cell long along one edge holds a dilute electron gas between its atoms:
// the ion still loses energy on every flight there, and the bookkeeping closes.
// Eight silicon cells long (its atomic planes 10.9 Å apart) is long enough:
// midway between the planes the gas is thinner than rs = 18.09 bohr, where
// the friction's closed form turns 0/0.
TEST_F(ImplantTest, IonThroughALongCellClosesItsEnergyBookkeeping)
{
    Start(Replaced(Silicon, "LatticeParameter 5.431 5.431 5.431", "LatticeParameter 5.431 5.431 43.448"));
    for (int i = 0; i < 5; ++i) {
        Loop->TARGET.ElectronicLoss = Loop->TARGET.RecoilEnergy = 0.0;
        Loop->DoIt();
        ASSERT_EQ(Loop->Finished.NumberOfElements(), 1);
        const Projectile& ion = Loop->Finished.Begin->Data;
        EXPECT_TRUE(ion.Status == IMPLANTED_ION || ion.Status == BACK_SCATTERED) << AtomTypeStr[ion.Status];
        EXPECT_GE(Loop->TARGET.ElectronicLoss, 0.0);
        const double total = Loop->TARGET.ElectronicLoss + Loop->TARGET.RecoilEnergy + ion.Energy;
        EXPECT_NEAR(total, 5000.0, 5000.0 * 1e-9);
        Loop->DoItRareEvent();
    }
}

// A depth inside the target that no layer holds ends the run.
TEST_F(ImplantTest, TwoLayersWithAGapStopTheRun)
{
    std::string text = Silicon;
    const std::string layer = "XMax 1e9";
    text.replace(text.find(layer), layer.size(), "XMax 20");
    text += "NextLayer Amorphous 0 XMin 2000 XMax 1e9 XTal 2 6 0 0 0 15 XTal 2 6 0.25 0.25 0.25 15\n";
    // Refused before any ion runs, with the message a depth between the
    // layers would have given.
    try {
        Start(text);
        FAIL() << "no exit for a gap between the layers";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 405);
        EXPECT_NE(e.Text.find("\nMAIN.CPP: No layers found at (        20,"), std::string::npos) << e.Text;
    }
}

// An energy that comes out as no number ends the run with a text of its own,
// whether the ion alone is followed or its cascade too: never an ion counted
// as stopped at the surface, nor an energy beyond the scattering tables. The
// reader refuses the RS0 that leads there (ZBL ionization, the default, at
// 1e-160 bohr), so it is set behind its back, its stopping tables made anew.
TEST_F(ImplantTest, AnEnergyThatIsNotFiniteEndsTheRunWithItsOwnText)
{
    for (const char* level : {"LevelOfSimulation 1", "LevelOfSimulation 2"}) {
        SCOPED_TRACE(level);
        Start(Replaced(Silicon, "LevelOfSimulation 1", level));
        ASSERT_EQ(Ionizacion, 0); // ZBL
        RS0_LAYERS[0] = 1e-160;
        STPO.Clear();
        try {
            for (int i = 0; i < 5; ++i) {
                Loop->DoIt();
                Loop->DoItRareEvent();
            }
            ADD_FAILURE() << "the run went on";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, 400);
            EXPECT_EQ(e.Text.rfind("# Error: Target::", 0), 0u) << e.Text;
            EXPECT_NE(e.Text.find("nan eV"), std::string::npos) << e.Text;
            EXPECT_NE(e.Text.find("not finite"), std::string::npos) << e.Text;
            EXPECT_NE(e.Text.find("RS0 1e-160"), std::string::npos) << e.Text;
            EXPECT_NE(e.Text.find("species 1 (Z 5)"), std::string::npos) << e.Text;
        }
        Loop->Layers.FreeCrystals();
        Loop.reset();
        ResetStopping();
    }
}

// With trajectory splitting on, every finished copy carries its share of the
// ion's weight: the recorded weight of a block equals the implanted ions'
// weight (N x WEffective), and no copy splits more often than there are levels.
TEST_F(ImplantTest, SplittingConservesTheImplantedWeight)
{
    std::string text = Silicon;
    const std::string implants = "NumberOfImplants 1";
    text.replace(text.find(implants), implants.size(),
                 "NumberOfImplants 40 RareEvent 1 REThreshold 5 REInterval 5");
    Start(text);
    ASSERT_EQ(HstPROJ[1].Levels, 3);
    int copies = 0;
    for (int i = 0; i < 40; ++i) {
        Loop->DoIt();
        for (auto* n = Loop->Finished.Begin; n; n = n->Next) {
            EXPECT_LE(n->Data.DepthSplits, HstPROJ[1].Levels);
            EXPECT_LE(n->Data.EnergySplits, HstPROJ[1].Levels);
            ++copies;
        }
        Loop->DoItRareEvent();
    }
    HstPROJ[1].Do();
    EXPECT_GT(copies, 40); // the levels were passed and the ions split
    EXPECT_NEAR(HstPROJ[1].TotalWeight, 40 * Loop->WEffective, 1e-12 * 40 * Loop->WEffective);
}

// A depth limit above the launch point ends every launched particle before
// its first step, so the particles keep the state the launch gave them (set
// after the reader, which refuses a limit that is not a depth).
constexpr double LaunchDepthLimit = -5.0;

// A molecular ion: every species of the projectile list starts from the same
// point along the same direction with its mass share of the energy; the last
// species of the list is followed first.
TEST_F(ImplantTest, MoleculeSharesTheEnergyByMass)
{
    std::string text = Replaced(Silicon, "Atom B 5 11.009306 519", "Atom B 5 10.8 519\nAtom F 9 19.0 519");
    text = Replaced(text, "Projectiles 1 0", "Projectiles 1 2 0");
    text = Replaced(text, "ENERGY 5000", "ENERGY 1000");
    text = Replaced(text, "XTal 2 6", "XTal 3 6");
    Start(text, 0);
    Loop->MaxDepth = LaunchDepthLimit;
    Loop->DoIt();
    ASSERT_EQ(Loop->Finished.NumberOfElements(), 2);
    const Projectile& first = Loop->Finished.Begin->Data;
    const Projectile& second = Loop->Finished.End->Data;
    EXPECT_EQ(first.Species, 2);
    EXPECT_EQ(second.Species, 1);
    EXPECT_NEAR(first.Energy, 1000.0 * 19.0 / 29.8, 1e-9);
    EXPECT_NEAR(second.Energy, 1000.0 * 10.8 / 29.8, 1e-9);
    EXPECT_EQ(first.Abs, second.Abs);
    EXPECT_EQ(first.Dir, second.Dir);
    EXPECT_NEAR(first.Dir.Norm(), 1.0, 1e-15);
    for (const Projectile* p : {&first, &second}) {
        EXPECT_EQ(p->Status, ION_NOT_FOLLOWED);
        EXPECT_EQ(p->Weight, Loop->WEffective);
    }
}

// Launch energies: a uniform spread of width EnergySigma (or EnergyPercentage
// of ENERGY), and a normal spread of standard deviation EnergySigma; the
// sample moments of 4000 launches against the distributions' closed forms
// (uniform: variance w^2/12; normal: 68.27 % within one sigma).
TEST_F(ImplantTest, EnergySpreadFollowsItsDistribution)
{
    struct Case
    {
        const char* keys;
        bool uniform;
    } cases[] = {{"EnergySpread 1 EnergySigma 10\n", true},
                 {"EnergySpread 1 EnergySigma 3 EnergyPercentage 1\n", true},
                 {"EnergySpread 2 EnergySigma 10\n", false}};
    for (const Case& c : cases) {
        Start(Replaced(Silicon, "ENERGY 5000", "ENERGY 1000") + c.keys, 0);
        Loop->MaxDepth = LaunchDepthLimit;
        constexpr int N = 4000;
        double sum = 0.0, sum2 = 0.0;
        int withinSigma = 0;
        for (int i = 0; i < N; ++i) {
            Loop->DoIt();
            ASSERT_EQ(Loop->Finished.NumberOfElements(), 1);
            const double E = Loop->Finished.Begin->Data.Energy;
            if (c.uniform) {
                EXPECT_GE(E, 995.0);
                EXPECT_LT(E, 1005.0);
            }
            EXPECT_GT(E, Loop->ThresholdEnergy);
            sum += E;
            sum2 += E * E;
            if (std::fabs(E - 1000.0) < 10.0) ++withinSigma;
        }
        const double mean = sum / N, var = sum2 / N - mean * mean;
        const double sigma = c.uniform ? 10.0 / std::sqrt(12.0) : 10.0;
        EXPECT_NEAR(mean, 1000.0, 4 * sigma / std::sqrt(N)) << c.keys;
        EXPECT_NEAR(var, sigma * sigma, 0.1 * sigma * sigma) << c.keys;
        if (!c.uniform) {
            EXPECT_NEAR(withinSigma / double(N), 0.6827, 0.03);
        }
        Loop->Layers.FreeCrystals();
        Loop.reset();
    }
}

// A Gaussian launch draws again at or below ThresholdEnergy: each launch
// energy is the first draw above it of the polar method from the ion's own
// stream, after the beam's divergence and entry point (a replay from the same
// seeds), so a bound on the draws leaves the results of a run unchanged. A
// threshold the reader refuses (set behind its back) ends the run with its
// own text rather than drawing without end.
TEST_F(ImplantTest, AGaussianLaunchDrawsAgainAtOrBelowTheThresholdAndEnds)
{
    // Half a width above ENERGY: about 0.69 of the draws are drawn again.
    Start(Replaced(Silicon, "ENERGY 5000", "ENERGY 1000") +
              "EnergySpread 2 EnergySigma 10 ThresholdEnergy 1005\n",
          0);
    Loop->MaxDepth = LaunchDepthLimit;
    int again = 0;
    for (unsigned ion = 1; ion <= 200; ++ion) {
        Loop->DoIt();
        ASSERT_EQ(Loop->Finished.NumberOfElements(), 1);
        const IonSeeds seeds = DeriveIonSeeds(Loop->Seed1, Loop->Seed2, Loop->BlockNumber, ion);
        Random g(seeds.Seed1, seeds.Seed2);
        Vector d = Loop->DIR;
        d.Normalize();
        g.MakeDivergency(d, Loop->DivType, Loop->Divergence);
        if (Loop->Randomize) g.Uniform(), g.Uniform();
        double E;
        for (int draw = 0;; ++draw) {
            double p, q, s;
            do {
                p = 2 * g.Uniform() - 1;
                q = 2 * g.Uniform() - 1;
                s = p * p + q * q;
            } while (s >= 1 || s == 0);
            E = std::sqrt(-2 * std::log(s) / s) * 10 * p + 1000;
            if (E > 1005) break;
            ++again;
        }
        // The ion gets E times its mass over the beam's: E, within rounding.
        EXPECT_DOUBLE_EQ(Loop->Finished.Begin->Data.Energy, E) << "ion " << ion;
    }
    // About 2.2 draws again per ion: the replay went through them.
    EXPECT_GT(again, 200);

    Loop->ThresholdEnergy = 1e6;
    try {
        Loop->DoIt();
        ADD_FAILURE() << "the launch came back";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 400);
        EXPECT_EQ(e.Text,
                  "# Error: MainLoop::DoIt, no launch energy of block 1 above ThresholdEnergy 1000000 eV "
                  "and within the scattering tables came in 10000000 draws of its Gaussian spread "
                  "(ENERGY 1000 eV, width 10 eV): the run stops rather than draw without end\n");
    }
}

// Full cascades: every atom that receives more than its site's displacement
// energy (from the layer's XTal list, 40 eV here) plus ThresholdEnergy moves
// and ends in the finished list; every other struck atom keeps its energy in
// the damage model. The energy of each implant closes: the ion's energy =
// electronic losses of all particles + energy left at struck atoms that did
// not move + displacement energies of those that did + the final energies.
TEST_F(ImplantTest, FullCascadesCloseTheirEnergyBookkeeping)
{
    std::string text = Replaced(Silicon, "0 0 0 15", "0 0 0 40");
    text = Replaced(text, "0.25 0.25 0.25 15", "0.25 0.25 0.25 40");
    Start(Replaced(text, "LevelOfSimulation 1", "LevelOfSimulation 2"));
    ForwardDamage = Loop->TARGET.Damage;
    Loop->TARGET.Damage = &RecordDamage;
    constexpr double Ed = 40.0;
    const double cut = Ed + Loop->ThresholdEnergy;
    int belowOldCut = 0;
    for (int i = 0; i < 4; ++i) {
        Events.clear();
        Loop->TARGET.ElectronicLoss = Loop->TARGET.RecoilEnergy = 0.0;
        Loop->DoIt();
        double kept = 0.0, final = 0.0;
        int moved = 0, ions = 0;
        for (const Event& e : Events) {
            if (e.kind == 'B') {
                EXPECT_GT(e.energy, cut);
                ++moved;
            } else {
                EXPECT_LE(e.energy, cut);
                kept += e.energy;
                if (e.energy > 15.0 + Loop->ThresholdEnergy) ++belowOldCut;
            }
        }
        for (auto* n = Loop->Finished.Begin; n; n = n->Next) {
            final += n->Data.Energy;
            if (n->Data.Species == 1) ++ions;
        }
        EXPECT_EQ(ions, 1);
        EXPECT_GT(moved, 0);
        EXPECT_EQ(Loop->Finished.NumberOfElements(), 1 + moved);
        const double total = Loop->TARGET.ElectronicLoss + kept + moved * Ed + final;
        EXPECT_NEAR(total, 5000.0, 5000.0 * 1e-9);
        Loop->DoItRareEvent();
    }
    EXPECT_GT(belowOldCut, 0); // the layer's value, not the 15 eV default, decided
}

// Crossing into the next layer: the step's collisions use the layer that holds
// the particle, here seen through the displacement energies of its sites
// (15 eV above 50 Å, 40 eV below).
TEST_F(ImplantTest, LayerBoundarySwitchesTheDisplacementEnergies)
{
    std::string text = Replaced(Silicon, "XMax 1e9", "XMax 50");
    text += "NextLayer Amorphous 0 XMin 50 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90\n"
            "XTal 2 6 0 0 0 40\nXTal 2 6 0.25 0.25 0.25 40\n";
    Start(text);
    struct Located
    {
        double depth, energy;
        char kind;
    };
    static std::vector<Located> located;
    located.clear();
    static void (*forward)(double, double, char, double, double) = nullptr;
    forward = Loop->TARGET.Damage;
    Loop->TARGET.Damage = [](double depth, double energy, char kind, double count, double temperature) {
        located.push_back({depth, energy / count, kind});
        forward(depth, energy, kind, count, temperature);
    };
    for (int i = 0; i < 10; ++i) {
        Loop->DoIt();
        Loop->DoItRareEvent();
    }
    int shallowMiddle = 0, deepMiddle = 0;
    for (const Located& e : located) {
        // One step either side of the boundary may still belong to the other layer.
        if (std::fabs(e.depth - 50.0) < 6.0) continue;
        const double cut = (e.depth < 50.0 ? 15.0 : 40.0) + 10.0;
        if (e.kind == 'B')
            EXPECT_GT(e.energy, cut) << e.depth;
        else
            EXPECT_LE(e.energy, cut) << e.depth;
        // Energies between the two cuts move an atom only above the boundary.
        if (e.energy > 25.0 && e.energy <= 50.0) ++(e.depth < 50.0 ? shallowMiddle : deepMiddle);
    }
    EXPECT_GT(shallowMiddle, 0);
    EXPECT_GT(deepMiddle, 0);
}

// Depth limit: whatever crosses MaxDepth is not followed further; the ion is
// marked ION NOT FOLLOWED, a recoil NOT FOLLOWED, and nothing stops deeper
// than one step past the limit.
TEST_F(ImplantTest, MaxDepthEndsIonAndRecoils)
{
    Start(Replaced(Silicon, "LevelOfSimulation 1", "LevelOfSimulation 2") + "MaxDepth 30\n");
    int ions = 0, recoils = 0;
    // Until both kinds have been seen (a recoil passing the limit is rarer).
    for (int i = 0; i < 40 && (ions == 0 || recoils == 0); ++i) {
        Loop->DoIt();
        for (auto* n = Loop->Finished.Begin; n; n = n->Next) {
            const Projectile& p = n->Data;
            const double x = OR.ProyectaX(p.Abs);
            if (p.Status == ION_NOT_FOLLOWED) {
                EXPECT_EQ(p.Species, 1);
                EXPECT_GT(x, 30.0);
                ++ions;
            } else if (p.Status == NOT_FOLLOWED) {
                EXPECT_EQ(p.Species, 2);
                EXPECT_GT(x, 30.0);
                ++recoils;
            } else {
                EXPECT_LT(x, 30.0 + 5.431) << AtomTypeStr[p.Status];
            }
        }
        Loop->DoItRareEvent();
    }
    EXPECT_GT(ions, 0);
    EXPECT_GT(recoils, 0);
}

// The end-of-block profiles of a run hold the dose that stayed in the target:
// the 1-D profile (at/cm^3 over depth bins) and the 3-D map (at/cm^3 over
// cells) both integrate to Dose x implanted weight / recorded weight, here
// through the window area for the map.
TEST_F(ImplantTest, ProfilesOfARunIntegrateToTheRetainedDose)
{
    Start(Replaced(Replaced(Silicon, "NumberOfImplants 1", "NumberOfImplants 30"), "Tha 7", "Tha 60"));
    int implanted = 0, recorded = 0;
    for (int i = 0; i < 30; ++i) {
        Loop->DoIt();
        for (auto* n = Loop->Finished.Begin; n; n = n->Next) {
            ++recorded;
            if (n->Data.Status == IMPLANTED_ION) ++implanted;
        }
        Loop->DoItRareEvent();
    }
    Loop->Done(1);
    ASSERT_LT(implanted, recorded);                      // at this tilt some ions leave through the surface
    const double retained = 1e14 * implanted / recorded; // at/cm^2

    std::ifstream profile(DIRECTORY + "/.Histo1D.01_01"); // the block's own profile
    ASSERT_TRUE(profile.good());
    std::string line;
    std::vector<std::pair<double, double>> rows;
    while (std::getline(profile, line)) {
        double x, c;
        if (line.empty() || line[0] == '#') continue;
        if (std::sscanf(line.c_str(), "%lf %lf", &x, &c) == 2) rows.emplace_back(x, c);
    }
    ASSERT_EQ(rows.size(), 100u);
    const double width = (rows[99].first - rows[0].first) / 99 * 1e-7; // nm to cm
    double integral = 0.0;
    for (const auto& r : rows)
        integral += r.second * width;
    EXPECT_NEAR(integral, retained, 1e-4 * retained); // six printed digits

    std::ifstream bin(DIRECTORY + "/Ion.01.histo3D.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1000060u);
    double range[6];
    std::memcpy(range, bytes.data() + 12, sizeof range); // little-endian host
    const double cell =
        (range[1] - range[0]) * (range[3] - range[2]) * (range[5] - range[4]) / 125000 * 1e-24;
    double map = 0.0;
    for (size_t c = 0; c < 125000; ++c) {
        double v;
        std::memcpy(&v, bytes.data() + 60 + 8 * c, 8);
        map += v * cell;
    }
    const double area = 5.431 * 5.431 * 1e-16; // window WinA x WinB, cm^2
    EXPECT_NEAR(map, retained * area, 1e-9 * retained * area);
}

// Integral of a profile file over depth (at/cm^2): lines of depth (nm) and
// concentration (at/cm^3) first, at a constant spacing.
double ProfileIntegral(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    std::vector<std::pair<double, double>> rows;
    while (std::getline(in, line)) {
        double x, c;
        if (line.empty() || line[0] == '#') continue;
        if (std::sscanf(line.c_str(), "%lf %lf", &x, &c) == 2) rows.emplace_back(x, c);
    }
    if (rows.size() < 2) return 0.0;
    const double width = (rows.back().first - rows.front().first) / (rows.size() - 1) * 1e-7; // cm
    double sum = 0.0;
    for (const auto& r : rows)
        sum += r.second * width;
    return sum;
}

// A whole run whose dose is split into steps (1e14, 1e15 and 8.9e15 of 1e16),
// with the live profile window asked for while gnuplot cannot be found: the
// run goes on with one warning, and the joined profile holds the three steps'
// profiles together (the join keeps each one's integral), which add up to the
// dose that stayed in the target.
TEST_F(ImplantTest, DoseStepsOfARunJoinIntoOneProfileWithoutGnuplot)
{
    std::string text = Replaced(Silicon, "NumberOfImplants 1 ", "NumberOfImplants 12 ");
    text = Replaced(text, "Dose 1e14", "Dose 1e16 DoseSplitting 1");
    text = Replaced(text, "Amorphous 0", "Amorphous 2") + "ShowHisto1D 1 REThreshold 2 REInterval 4\n";
    std::ofstream("run.in") << text;
    Loop = std::make_unique<MainLoop>();
    Loop->Default();
    std::string arg = "run.in";
    char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
    Loop->SetParameters(2, argv);
    ASSERT_EQ(SIMULACIONES.NumberOfElements(), 3);

    const char* path = std::getenv("PATH");
    const std::string oldPath = path ? path : "";
    fs::create_directories("empty");
    setenv("PATH", (fs::current_path() / "empty").c_str(), 1);
    std::ostringstream err, out;
    std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    try {
        Loop->Run(2, argv);
    } catch (...) {
        std::cerr.rdbuf(oldErr);
        std::cout.rdbuf(oldOut);
        setenv("PATH", oldPath.c_str(), 1);
        throw;
    }
    std::cerr.rdbuf(oldErr);
    std::cout.rdbuf(oldOut);
    setenv("PATH", oldPath.c_str(), 1);
    ResetLiveDisplay();

    size_t warnings = 0;
    for (size_t at = err.str().find("# Live display off"); at != std::string::npos;
         at = err.str().find("# Live display off", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << err.str();

    double steps = 0.0;
    for (int b = 1; b <= 3; ++b)
        steps += ProfileIntegral(DIRECTORY + "/.Histo1D.0" + std::to_string(b) + "_01");
    const double joined = ProfileIntegral(DIRECTORY + "/Histo1D.01_01");
    EXPECT_NEAR(joined, steps, 1e-4 * steps); // six printed digits
    EXPECT_GT(joined, 0.85e16);
    EXPECT_LE(joined, 1.0001e16);
    EXPECT_FALSE(fs::exists(DIRECTORY + "/Histo1D.02_01")); // one group
}

// Molecules: every atom of a molecule is an implanted atom of its species, so
// each species' results hold the dose times its atoms per molecule (BF2 at
// 1e14 cm^-2 gives 2e14 cm^-2 of fluorine). Cases: B F F, and F B F F, a
// species named three times with another between. Each block's profile,
// with the dose that left through the surface (its header's last number,
// in the profile's units), holds that dose exactly; the 3-D map holds the
// profile's retained dose; the fitted profiles' dose and the
// joined profile of the two dose steps hold the dose; and a species named
// more than once is written and reported once.
TEST_F(ImplantTest, MoleculeProfilesHoldTheDoseOfEveryAtom)
{
    if (!fs::exists(fs::path(Tables) / "N09.den"))
        fs::copy_file(fs::path(KYT_TABLES_DIR) / "N09.den", fs::path(Tables) / "N09.den");
    const struct {
        const char* projectiles;
        int boron, fluorine; // atoms per molecule
    } cases[] = {{"1 3 3 0", 1, 2}, {"3 1 3 3 0", 1, 3}};
    const double dose = 1e14, steps[] = {4e13, 6e13};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.projectiles);
        ResetDriverGlobals();
        ResetHistograms();
        ResetAmorfizacion();
        ResetStopping();
        std::string text = Replaced(Silicon, "Atom Si 14 28.0855 519", "Atom Si 14 28.0855 519\nAtom F 9 18.998403 519");
        text = Replaced(text, "Projectiles 1 0", std::string("Projectiles ") + c.projectiles);
        text = Replaced(text, "NumberOfImplants 1 ", "NumberOfImplants 150 ");
        text = Replaced(text, "ENERGY 5000", "ENERGY 20000");
        text = Replaced(text, "Amorphous 0", "Amorphous 2");
        text = Replaced(text, "Dose 1e14", "Dose 1e14 DoseSplitting 1 DoseDistribution 4e13 0");
        text = Replaced(text, "Verbose 0", "Verbose 1 PearsonIV 1");
        fs::remove_all("Drun.in");
        std::ofstream("run.in") << text;
        if (Loop) Loop->Layers.FreeCrystals();
        Loop = std::make_unique<MainLoop>();
        Loop->Default();
        std::string arg = "run.in";
        char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
        Loop->SetParameters(2, argv);
        ASSERT_EQ(SIMULACIONES.NumberOfElements(), 2);
        std::ostringstream out;
        std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
        try {
            Loop->Run(2, argv);
        } catch (...) {
            std::cout.rdbuf(oldOut);
            throw;
        }
        std::cout.rdbuf(oldOut);

        for (const auto& [species, atoms] : {std::pair{1, c.boron}, std::pair{3, c.fluorine}}) {
            SCOPED_TRACE("species " + std::to_string(species));
            double retained = 0.0;
            for (int b = 1; b <= 2; ++b) {
                const std::string name = DIRECTORY + "/.Histo1D.0" + std::to_string(b) + "_0" + std::to_string(species);
                std::ifstream in(name);
                std::string header;
                std::getline(in, header);
                int implants = 0, records = 0;
                double weight = 0.0, outside = 0.0;
                ASSERT_EQ(std::sscanf(header.c_str(), "# %d %lf %d %lf", &implants, &weight, &records, &outside), 4)
                    << header;
                const double kept = ProfileIntegral(name);
                double first = 0.0, second = 0.0;
                {
                    std::string line;
                    std::getline(in, line);
                    std::sscanf(line.c_str(), "%lf", &first);
                    std::getline(in, line);
                    std::sscanf(line.c_str(), "%lf", &second);
                }
                const double width = (second - first) * 1e-7; // cm
                EXPECT_NEAR(kept + outside * width, steps[b - 1] * atoms, 1e-4 * steps[b - 1] * atoms);
                EXPECT_GT(kept, 0.8 * steps[b - 1] * atoms);
                EXPECT_EQ(records, 150 * atoms);
                retained += kept;
            }
            // The last step's 3-D map and fitted profiles.
            const double lastKept = ProfileIntegral(DIRECTORY + "/.Histo1D.02_0" + std::to_string(species));
            std::ifstream bin(DIRECTORY + "/Ion.0" + std::to_string(species) + ".histo3D.bin", std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
            ASSERT_EQ(bytes.size(), 1000060u);
            double range[6];
            std::memcpy(range, bytes.data() + 12, sizeof range); // little-endian host
            const double cell = (range[1] - range[0]) * (range[3] - range[2]) * (range[5] - range[4]) / 125000 * 1e-24;
            double map = 0.0;
            for (size_t k = 0; k < 125000; ++k) {
                double v;
                std::memcpy(&v, bytes.data() + 60 + 8 * k, 8);
                map += v * cell;
            }
            const double area = 5.431 * 5.431 * 1e-16; // window WinA x WinB, cm^2
            EXPECT_NEAR(map / area, lastKept, 1e-4 * lastKept);

            // The fitted Gaussian and Pearson IV profiles hold the statistics
            // dose (HistTest checks their integrals; these small profiles are
            // too flat for a Pearson IV).
            EXPECT_DOUBLE_EQ(HstPROJ[species].Dose, steps[1] * atoms);

            const double joined = ProfileIntegral(DIRECTORY + "/Histo1D.01_0" + std::to_string(species));
            EXPECT_NEAR(joined, retained, 1e-4 * retained);
            EXPECT_GT(joined, 0.8 * dose * atoms);
        }
        // One report for each species and block, however many atoms name it.
        size_t reports = 0;
        for (size_t at = out.str().find("Projectile 3,"); at != std::string::npos; at = out.str().find("Projectile 3,", at + 1))
            ++reports;
        EXPECT_EQ(reports, 2u);
    }
}

} // namespace
