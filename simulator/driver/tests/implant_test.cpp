// One implant driven through the run stages in-process: a boron ion in
// silicon closes its energy bookkeeping, and a gap between layers stops the
// run with 405.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "amorf.h"
#include "error.h"
#include "histo.h"
#include "mainloop.h"
#include "stopping.h"

namespace fs = std::filesystem;

namespace {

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

    void Start(const std::string& text)
    {
        std::ofstream("run.in") << text;
        Loop = std::make_unique<MainLoop>();
        Loop->Default();
        std::string arg = "run.in";
        char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
        Loop->SetParameters(2, argv);
        Loop->Init(2, argv, 1, 0);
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

// A depth inside the target that no layer holds ends the run.
TEST_F(ImplantTest, TwoLayersWithAGapStopTheRun)
{
    std::string text = Silicon;
    const std::string layer = "XMax 1e9";
    text.replace(text.find(layer), layer.size(), "XMax 20");
    text += "NextLayer Amorphous 0 XMin 2000 XMax 1e9 XTal 2 6 0 0 0 15 XTal 2 6 0.25 0.25 0.25 15\n";
    Start(text);
    try {
        for (int i = 0; i < 50; ++i) {
            Loop->DoIt();
            Loop->DoItRareEvent();
        }
        FAIL() << "no exit for a depth between the layers";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 405);
        EXPECT_EQ(e.Text.rfind("MAIN.CPP: No layers found at ", 0), 0u) << e.Text;
    }
}

// With trajectory splitting on, every finished copy carries its share of the
// ion's weight: the recorded weight of a block equals the implanted ions'
// weight (N x WEffective), and no copy splits more often than there are levels.
TEST_F(ImplantTest, SplittingConservesTheImplantedWeight)
{
    std::string text = Silicon;
    const std::string implants = "NumberOfImplants 1";
    text.replace(text.find(implants), implants.size(), "NumberOfImplants 40 RareEvent 1 REThreshold 5 REInterval 5");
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

} // namespace
