#include "mainloop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "amorf.h"
#include "atom.h"
#include "error.h"
#include "layer.h"
#include "ssf.h"
#include "thermal.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the set-up in a scratch working directory of its own.
class SetUpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Initialize();
        ResetDriverGlobals();
        Old = fs::current_path();
        Work = fs::temp_directory_path() / ("kyt_setup_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Work);
        fs::create_directories(Work);
        fs::current_path(Work);
    }
    void TearDown() override
    {
        ResetDriverGlobals();
        fs::current_path(Old);
        fs::remove_all(Work);
    }

    // Writes `text` as `name` and sets the loop up from it.
    void Run(const std::string& name, const std::string& text)
    {
        fs::create_directories(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path());
        std::ofstream(name, std::ios::binary) << text;
        std::string arg = name;
        char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
        Loop.Default();
        Loop.SetParameters(2, argv);
    }

    SimError RunError(const std::string& text)
    {
        try {
            Run("e.in", text);
        } catch (const SimError& e) {
            return e;
        }
        ADD_FAILURE() << "accepted: " << text;
        return SimError(0, "");
    }

    std::vector<double> Doses()
    {
        std::vector<double> d;
        for (auto* n = SIMULACIONES.Begin; n; n = n->Next)
            d.push_back(n->Data.Dose);
        return d;
    }

    fs::path Old, Work;
    MainLoop Loop;
};

TEST_F(SetUpTest, NeedsTheParameterFile)
{
    char* argv[] = {const_cast<char*>("tracksim"), nullptr};
    try {
        Loop.SetParameters(1, argv);
        FAIL();
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 300);
        EXPECT_EQ(e.Text, "# Error, I do not known the name of input file.\n");
    }
}

TEST_F(SetUpTest, RefusesWhatIsNotAReadableParameterFile)
{
    // A FIFO with no writer would block a plain open for ever; a folder opens
    // but is no file; a file past the size cap is refused before it is read
    // (made sparse, so it costs no disk).
    ASSERT_EQ(::mkfifo("fifo.in", 0600), 0);
    fs::create_directory("folder.in");
    std::ofstream("huge.in").close();
    fs::resize_file("huge.in", (64u << 20) + 1);
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"missing.in", "Can't open missing.in"},
        {"fifo.in", "fifo.in is not a regular file"},
        {"folder.in", "folder.in is not a regular file"},
        {"huge.in", "huge.in is too large (67108865 bytes; a parameter file may have at most 67108864)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string arg = c.name;
        char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
        Loop.Default();
        try {
            Loop.SetParameters(2, argv);
            ADD_FAILURE() << "accepted";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, 300);
            EXPECT_EQ(e.Text, std::string("# Error: Input::ReadParameters, ") + c.message + "\n");
        }
        ResetDriverGlobals();
    }
    // A name the file system cannot hold is said to be one, not "Can't open".
    {
        std::string arg = std::string(300, '7') + ".in";
        char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
        Loop.Default();
        try {
            Loop.SetParameters(2, argv);
            ADD_FAILURE() << "accepted";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, 300);
            EXPECT_EQ(e.Text, "# Error: Input::ReadParameters, the parameter file's name is too long (303 characters; "
                              "a file name may have at most 255, a path 4095): " + arg + "\n");
        }
        ResetDriverGlobals();
    }
    // The cap is a size, not a kind of file: one just under it is read.
    fs::resize_file("huge.in", 64u << 20);
    std::string arg = "huge.in";
    char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
    Loop.Default();
    EXPECT_NO_THROW(Loop.SetParameters(2, argv));
}

TEST_F(SetUpTest, DefaultSpeciesDirectoryAndEcho)
{
    Run("runs/x.in", "ENERGY 1000");
    ASSERT_EQ(Atoms.NumberOfElements(), 2);
    EXPECT_STREQ(Atoms.Search(1)->Data.GetName(), "B");
    EXPECT_EQ(Atoms.Search(1)->Data.Z, 5);
    EXPECT_STREQ(Atoms.Search(2)->Data.GetName(), "Si");
    EXPECT_EQ(Atoms.Search(2)->Data.W, 28.086);
    EXPECT_EQ(Bulk.NumberOfElements(), 1);
    EXPECT_EQ(SIMULACIONES.NumberOfElements(), 1);
    EXPECT_EQ(DIRECTORY, "Dx.in");
    EXPECT_TRUE(fs::is_regular_file("Dx.in/Parameters.out"));
    EXPECT_EQ(Loop.FLAT, Vector(0, 1, 0));
    // The echo shows the profile prefix as read; the run uses it without trailing blanks.
    EXPECT_NE(Slurp("Dx.in/Parameters.out").find("HSTFile[ =   Histo1D.\n"), std::string::npos);
    EXPECT_EQ(Loop.HSTFile, "Histo1D.");
    // An existing directory is no error.
    Run("runs/x.in", "HSTFile[ prof ]");
    EXPECT_EQ(Loop.HSTFile, "prof");
}

TEST_F(SetUpTest, OutputDirectoryName)
{
    EXPECT_EQ(OutputDirectoryName("runs/x.in"), "Dx.in");
    EXPECT_EQ(OutputDirectoryName("/a/b/Sim 1.in"), "DSim 1.in");
    EXPECT_EQ(OutputDirectoryName("x"), "Dx");
}

TEST_F(SetUpTest, PairPotentialsReachTheScatteringTables)
{
    Run("p.in", "SpecificPotential 14 5 2 SpecificPotential 102 102 4");
    EXPECT_EQ(SpecificPotential[14][5], 2);
    EXPECT_EQ(SpecificPotential[5][14], 0);
    EXPECT_EQ(SpecificPotential[102][102], 4);
    Loop.Default();
    EXPECT_EQ(SpecificPotential[14][5], 0);
}

TEST_F(SetUpTest, FlatIsDerivedOrDemanded)
{
    Run("f.in", "ABC 1 1 0");
    EXPECT_EQ(Loop.FLAT, Vector(0, 0, 1));
    Run("f.in", "ABC 1 1 1 FLAT 1 -1 0");
    EXPECT_EQ(Loop.FLAT, Vector(1, -1, 0));
    const SimError e = RunError("ABC 1 1 1");
    EXPECT_EQ(e.Code, 500);
    EXPECT_EQ(e.Text, "# Error: You must define de Y axe with FLAT token\n");
    // A FLAT that rounding left a hair off perpendicular loses its part along
    // ABC: the frame is orthonormal.
    Run("f.in", "ABC 0.57735 0.57735 0.57735 FLAT 0.70711 -0.70710 0.00002");
    const Vector a = Loop.ABC, b = Loop.FLAT;
    EXPECT_NEAR(a * b, 0.0, 1e-15);
    EXPECT_NEAR(b.y, -0.70710, 1e-4);
}

TEST_F(SetUpTest, ThermalAmplitudesFollowTherm)
{
    Run("t.in", "Atom Si 14 28.086 519 Temperature 300");
    EXPECT_GT(Atoms.Search(1)->Data.TAmp, 0.07);
    EXPECT_EQ(Thermal.Amplitude[1], Atoms.Search(1)->Data.TAmp);
    EXPECT_EQ(Loop.Temperature, 300);
    Run("t.in", "Atom Si 14 28.086 519 Therm Off");
    EXPECT_EQ(Atoms.Search(1)->Data.TAmp, 0.0);
}

TEST_F(SetUpTest, DamageConstantsReachTheDamageModel)
{
    ResetAmorfizacion();
    Run("c.in", "CteD 1e30 AnchoCajas 5");
    EXPECT_EQ(Amorfizacion.CteA, 1.0); // the run's defaults, not the model's zeros
    EXPECT_EQ(Amorfizacion.CteB, 1e-21);
    EXPECT_EQ(Amorfizacion.CteC, 0.7);
    EXPECT_EQ(Amorfizacion.CteD, 1e30);
    EXPECT_EQ(Amorfizacion.CteK, 0.0);
    EXPECT_EQ(Amorfizacion.AnchoCajas, 5.0);
    ResetAmorfizacion();
}

TEST_F(SetUpTest, FailureLeavesTheRunAsItWas)
{
    Run("a.in", "Atom Si 14 28.086 519 ENERGY 7000 XMax 100 NextLayer XMin 100");
    ASSERT_EQ(Bulk.NumberOfElements(), 2);
    for (const char* bad : {"Atom C 6 12 0 Verbose yes", "Atom C 6 12 0 Dose 1e13 DoseSplitting On "
                                                         "DoseDistribution 2e13 0"}) {
        std::string name = "b.in";
        std::ofstream(name) << bad;
        char* argv[] = {const_cast<char*>("tracksim"), name.data(), nullptr};
        EXPECT_THROW(Loop.SetParameters(2, argv), SimError);
        EXPECT_EQ(Atoms.NumberOfElements(), 1);
        EXPECT_STREQ(Atoms.Search(1)->Data.GetName(), "Si");
        EXPECT_EQ(Bulk.NumberOfElements(), 2);
        EXPECT_EQ(SIMULACIONES.Search(1)->Data.ENERGY, 7000);
        EXPECT_EQ(DIRECTORY, "Da.in");
    }
}

TEST_F(SetUpTest, UnwritableOutputEndsWith301)
{
    std::ofstream("Dfile.in") << "a file where the directory should be";
    {
        std::string name = "file.in";
        std::ofstream(name) << "ENERGY 5000";
        char* argv[] = {const_cast<char*>("tracksim"), name.data(), nullptr};
        try {
            Loop.SetParameters(2, argv);
            FAIL();
        } catch (const SimError& err) {
            EXPECT_EQ(err.Code, 301);
            EXPECT_EQ(err.Text.rfind(
                          "# Error: MainLoop::SetParameters, Can't create the output directory Dfile.in", 0),
                      0u)
                << err.Text;
        }
    }
}

// A new run never destroys the previous results before it has its own: it
// writes into a fresh folder while they wait aside, and they come back when
// the run fails (or, after a killed run, when the next one starts).
TEST_F(SetUpTest, PreviousResultsWaitAsideUntilTheRunEnds)
{
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string name = "keep.in";
    std::ofstream(name) << "ENERGY 5000";
    char* argv[] = {const_cast<char*>("tracksim"), name.data(), nullptr};
    fs::create_directories("Dkeep.in/sub");
    std::ofstream("Dkeep.in/PearsonIV_01.dat") << "old profile";
    std::ofstream("Dkeep.in/sub/x") << "old x";

    Loop.SetParameters(2, argv);
    EXPECT_EQ(read("Dkeep.in.previous/PearsonIV_01.dat"), "old profile");
    EXPECT_TRUE(fs::exists("Dkeep.in/Parameters.out"));
    EXPECT_FALSE(fs::exists("Dkeep.in/PearsonIV_01.dat"));
    std::ofstream("Dkeep.in/PearsonIV_01.dat") << "partial";
    RestorePreviousResults(); // the run failed
    EXPECT_FALSE(fs::exists("Dkeep.in.previous"));
    EXPECT_EQ(read("Dkeep.in/PearsonIV_01.dat"), "old profile");
    EXPECT_EQ(read("Dkeep.in/sub/x"), "old x");
    EXPECT_FALSE(fs::exists("Dkeep.in/Parameters.out"));

    // A killed run leaves both folders; the next run puts the whole results
    // back before it sets them aside for itself.
    Loop.SetParameters(2, argv);
    std::ofstream("Dkeep.in/PearsonIV_01.dat") << "partial of a killed run";
    Loop.SetParameters(2, argv);
    EXPECT_EQ(read("Dkeep.in.previous/PearsonIV_01.dat"), "old profile");
    EXPECT_FALSE(fs::exists("Dkeep.in/PearsonIV_01.dat"));

    // A run that ends well keeps only its own results.
    std::ofstream("Dkeep.in/PearsonIV_01.dat") << "new profile";
    KeepNewResults();
    EXPECT_FALSE(fs::exists("Dkeep.in.previous"));
    EXPECT_EQ(read("Dkeep.in/PearsonIV_01.dat"), "new profile");

    // A first run that fails leaves no folder (its Parameters.out would read
    // as a result); one that ends well keeps its folder.
    fs::remove_all("Dkeep.in");
    Loop.SetParameters(2, argv);
    ASSERT_TRUE(fs::exists("Dkeep.in/Parameters.out"));
    RestorePreviousResults();
    EXPECT_FALSE(fs::exists("Dkeep.in"));
    EXPECT_FALSE(fs::exists("Dkeep.in.previous"));
    Loop.SetParameters(2, argv);
    KeepNewResults();
    RestorePreviousResults(); // nothing left to undo
    EXPECT_TRUE(fs::exists("Dkeep.in/Parameters.out"));
}

// After a killed run, the next start puts the whole results back even when it
// goes no further than its parameters, and a re-display shows them, not the
// killed run's partial ones.
TEST_F(SetUpTest, KilledRunsResultsComeBackBeforeTheParametersAreRead)
{
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* what;
        const char* text;
        const char* mode; // second argument, or nullptr
        int code;         // 0: the set-up succeeds
    };
    const Case cases[] = {
        {"a value that is not a number", "ENERGY 5keV", nullptr, 600},
        {"a refused value", "WinA 0", nullptr, 600},
        {"an unknown species", "Projectiles 7 0", nullptr, 600},
        {"a crystal frame that is none", "ABC 1 0 0 FLAT 1 0 0", nullptr, 500},
        {"a gap between layers", "XMax 10 NextLayer XMin 20", nullptr, 405},
        {"a re-display", "ENERGY 5000", "1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("Dk.in");
        fs::create_directories("Dk.in.previous");
        std::ofstream("Dk.in.previous/PearsonIV_01.dat") << "whole profile";
        std::ofstream("Dk.in.previous/Parameters.out") << "whole run's echo";
        fs::create_directories("Dk.in");
        std::ofstream("Dk.in/PearsonIV_01.dat") << "partial";
        std::ofstream("k.in") << c.text;
        std::string name = "k.in";
        std::string mode = c.mode ? c.mode : "";
        char* argv[] = {const_cast<char*>("tracksim"), name.data(), mode.data(), nullptr};
        Loop.Default();
        int code = 0;
        try {
            Loop.SetParameters(c.mode ? 3 : 2, argv);
        } catch (const SimError& e) {
            code = e.Code;
            RestorePreviousResults(); // as the program does on every failure
        }
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(fs::exists("Dk.in.previous"));
        EXPECT_EQ(read("Dk.in/PearsonIV_01.dat"), "whole profile");
        // Nor does a re-display write its echo beside those results.
        EXPECT_EQ(read("Dk.in/Parameters.out"), "whole run's echo");
        ResetDriverGlobals();
    }
}

// A re-display shows the stored results of a run: the echo beside them stays
// the one that run wrote, byte for byte, after the parameter file was edited.
TEST_F(SetUpTest, ReDisplayLeavesTheRunsEcho)
{
    Run("r.in", "NumberOfImplants 20 Seed1 99 ENERGY 5000");
    KeepNewResults();
    const std::string echo = Slurp("Dr.in/Parameters.out");
    ASSERT_NE(echo.find("Seed1"), std::string::npos);
    ResetDriverGlobals();

    std::ofstream("r.in", std::ios::binary) << "NumberOfImplants 1200 Seed1 1234 ENERGY 5000";
    std::string name = "r.in", mode = "1";
    char* argv[] = {const_cast<char*>("tracksim"), name.data(), mode.data(), nullptr};
    Loop.Default();
    Loop.SetParameters(3, argv);
    EXPECT_EQ(Slurp("Dr.in/Parameters.out"), echo);
    // The set-up itself follows the file as it is now.
    EXPECT_EQ(Loop.Seed1, 1234);
}

// Dose steps: the rule is to implant the given distribution values first,
// then 1e14, 1e15, ... at/cm^2, each step at most what is left, the last
// step taking all of it. Every row's steps must add up to the block's dose.
TEST_F(SetUpTest, DoseStepsAddUpToTheDose)
{
    struct Case
    {
        const char* text;
        std::vector<double> doses;
    } cases[] = {
        {"Dose 1e16 DoseSplitting On", {1e14, 1e15, 8.9e15}},
        {"Dose 1e16 DoseSplitting On DoseDistribution 2e15 3e15 0", {2e15, 3e15, 5e15}},
        {"Dose 1e15 DoseSplitting On DoseDistribution 1e15 0", {1e15}},
        {"Dose 1e13 DoseSplitting On", {1e13}},
        {"Dose 3.3 DoseSplitting On DoseDistribution 1.1 2.2 0", {1.1, 2.2}},
        {"Dose 1e16 DoseSplitting Off", {1e16}},
        {"Dose 0 DoseSplitting On NextSimulation Dose 2e14 DoseSplitting Off", {2e14}},
        {"Dose 3e14 DoseSplitting On NextSimulation Dose 5e13 DoseSplitting Off", {1e14, 2e14, 5e13}},
        {"Dose 1e30 DoseSplitting On",
         {1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e30 - 1.1111111111e22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Run("d.in", c.text);
        const std::vector<double> got = Doses();
        ASSERT_EQ(got.size(), c.doses.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.doses[i], 1e-9 * c.doses[i]) << i;
    }

    Run("d.in", "Dose 1e16 NumberOfImplants 50 DoseSplitting On");
    double sum = 0;
    int n = 0;
    for (auto* node = SIMULACIONES.Begin; node; node = node->Next, ++n) {
        const SimulationDefinition& b = node->Data;
        sum += b.Dose;
        EXPECT_EQ(b.NumberOfImplants, 50);
        EXPECT_EQ(b.DoseSplitting, node->Next ? 1 : 0); // only the last step clears it
        // Each step carries the distribution as far as it has been filled in.
        const double filled[] = {1e14, 1e15, 8.9e15};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(b.DoseDistribution[k], k <= n ? filled[k] : 0.0) << n << " " << k;
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(sum, 1e16);
}

TEST_F(SetUpTest, DoseStepErrors)
{
    struct Case
    {
        const char* text;
        const char* message;
    } cases[] = {
        {"Dose 1e15 DoseSplitting On DoseDistribution 2e15 0",
         "# Error: Dose distribution greater than specified Dose\n"},
        {"Dose 1e15 DoseSplitting On DoseDistribution 5e14 6e14 0",
         "# Error: Dose distribution greater than specified Dose\n"},
        {"Dose 1e15 DoseSplitting On DoseDistribution -5e14 0",
         "# Error: MainLoop::SetParameters, DoseDistribution value -5e+14 of block 1 is negative\n"},
        {"Dose -1 DoseSplitting On NextSimulation Dose 0",
         "# Error: MainLoop::SetParameters, no simulation block is left: every block splits a dose of 0 or "
         "less\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SimError e = RunError(c.text);
        EXPECT_EQ(e.Code, 501);
        EXPECT_EQ(e.Text, c.message);
    }
}

// The whole echo of a small file against the reviewed copy in testdata.
// KYT_UPDATE_GOLDEN=1 rewrites the copy instead (review the diff before committing).
TEST_F(SetUpTest, ParametersOutMatchesTheGoldenFile)
{
    const fs::path data =
        std::getenv("KYT_TESTDATA") ? fs::path(std::getenv("KYT_TESTDATA")) : fs::path("testdata");
    Run("golden.in", Slurp(data / "golden.in"));
    const std::string got = Slurp("Dgolden.in/Parameters.out");
    const fs::path expected = data / "golden.Parameters.out";
    if (const char* u = std::getenv("KYT_UPDATE_GOLDEN"); u && std::string(u) == "1") {
        std::ofstream(expected, std::ios::binary) << got;
        GTEST_SKIP() << "rewrote " << expected;
    }
    EXPECT_EQ(got, Slurp(expected));
}

} // namespace
