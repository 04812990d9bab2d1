#include "inputfile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "error.h"
#include "folders.h"
#include "mainloop.h"
#include "numbers.h"
#include "read.h"
#include "scratch.h"
#include "simfixtures.h"
#include "simpaths.h"
#include "simulation.h"
#include "stringtable.h"
#include "table3d.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

// The simulator's run set-up on a parameter file (written into folder), as
// tracksim does it before its first ion: the file read and checked, the
// crystal frame completed, the layers' crystals built, and the energy each
// projectile atom is launched with checked against the scattering tables.
// Empty when a run could start; else the set-up's own message.
std::string SetUpRefusal(const std::string& text, const std::string& folder)
{
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    ResetDriverGlobals();
    {
        std::ofstream file("SetUp.in", std::ios::binary);
        file << text;
    }
    // The set-up tells its progress on the standard streams: not here.
    std::ostringstream quiet;
    std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(quiet.rdbuf());
    auto loop = std::make_unique<MainLoop>();
    std::string arg = "SetUp.in";
    char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
    std::string why;
    try {
        loop->Default();
        loop->SetParameters(2, argv);
        loop->Init(2, argv, 0, 0);
        CheckLaunchEnergies(SIMULACIONES);
    } catch (const SimError& e) {
        why = e.Text;
    }
    loop->Layers.FreeCrystals();
    loop.reset();
    ResetDriverGlobals();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::filesystem::current_path(old);
    return why;
}

// Whether the simulator takes the file: its reader, then its run set-up.
// Empty when it does; else why not.
std::string SimulatorRefusal(const std::string& text, const std::string& folder)
{
    ParameterSet read;
    try {
        ParseParameterFile(text, "Agree.in", read);
    } catch (const SimError& e) {
        return e.Text;
    }
    return SetUpRefusal(text, folder);
}

std::string Golden(const std::string& name)
{
    const char* dir = std::getenv("KYT_TESTDATA");
    std::string text;
    EXPECT_TRUE(dir && kyt::ReadFileText(std::string(dir) + "/" + name, text, nullptr)) << name;
    return text;
}

std::unique_ptr<CCell> Cell(int a1, int a2, double ratio, int centring, double x, double y, double z, double e1,
                            double e2)
{
    auto c = std::make_unique<CCell>();
    c->m_Atom1 = a1, c->m_Atom2 = a2, c->m_Ratio = ratio, c->m_Centring = centring;
    c->m_X = x, c->m_Y = y, c->m_Z = z, c->m_E1 = e1, c->m_E2 = e2;
    return c;
}

// The rich document of the golden file "rich.in".
std::unique_ptr<CSimulation> RichSimulation()
{
    auto s = std::make_unique<CSimulation>(0, 0, 0, false);
    s->m_ABC[0] = 0, s->m_ABC[1] = 0, s->m_ABC[2] = 1;
    s->m_FLAT[0] = 1, s->m_FLAT[1] = 0, s->m_FLAT[2] = 0;
    s->m_WinA = 10.862, s->m_ImplantationArea = 59, s->m_Cut_Tha = 0.5, s->m_Cut_Phi = 1.5;
    AddElement(*s, "Si", 14, 28.0855f, 519);
    AddElement(*s, "B", 5, 10.811f, 519);
    AddElement(*s, "As", 33, 74.9216f, 282);

    auto l1 = std::make_unique<CLayer>();
    l1->m_XMax = 1000;
    l1->m_EDTCreate = true;
    l1->m_EDTFile = "si,edt.dat";
    l1->m_Cells.push_back(Cell(1, 0, 1, 5, 0, 0, 0, 15, 15));
    l1->m_Cells.push_back(Cell(1, 0, 1, 5, 0.25, 0.25, 0.25, 15, 15));
    l1->m_Cells.push_back(Cell(2, 3, 0.53, 5, 0.5, 0.5, 0.5, 12, 20));
    l1->m_Cells.push_back(Cell(0, 3, 1, 0, 0.75, 0.75, 0.75, 15, 20));
    l1->m_Cells.push_back(Cell(0, 0, 1, 0, 0.1, 0.1, 0.1, 15, 15));
    s->m_Layers.push_back(std::move(l1));
    auto l2 = std::make_unique<CLayer>();
    l2->m_Amorphous = 2, l2->m_XMin = 1000;
    l2->m_LatticeParameter[0] = l2->m_LatticeParameter[1] = 4.91304, l2->m_LatticeParameter[2] = 5.40463;
    l2->m_Angles[2] = 60;
    l2->m_Cells.push_back(Cell(1, 0, 1, 0, 0.3333, -0.465, -0.465, 15, 15));
    s->m_Layers.push_back(std::move(l2));

    auto i1 = std::make_unique<CSubImp>();
    i1->m_Projectiles = {2};
    i1->m_NumberOfImplants = 500, i1->m_ENERGY = 10000, i1->m_Tha = 7, i1->m_Phi = 22, i1->m_Divergence = 0.5;
    i1->m_RareEvent = 3, i1->m_RS0 = {1.85, 2.1}, i1->m_DoseSplitting = true;
    i1->m_DoseDistribution = {1e14, 2e14};
    i1->m_RemainingDose = 123; // stale: the writer computes it
    s->m_SubImps.push_back(std::move(i1));
    auto i2 = std::make_unique<CSubImp>();
    i2->m_Projectiles = {3, 2};
    i2->m_NumberOfImplants = 100, i2->m_ENERGY = 2000.5, i2->m_Miller = true;
    i2->m_DIR[1] = 1, i2->m_Dose = 5e13, i2->m_Temperature = 77;
    s->m_SubImps.push_back(std::move(i2));

    auto p1 = std::make_unique<CSpecPot>();
    p1->m_Atom1 = 1, p1->m_Atom2 = 3, p1->m_Screening = 3;
    s->m_SpecPots.push_back(std::move(p1));
    auto p2 = std::make_unique<CSpecPot>();
    p2->m_Atom2 = 2, p2->m_Screening = 1; // one species not set: no line
    s->m_SpecPots.push_back(std::move(p2));

    s->m_PreviousDamageFile = "old.dmg";
    s->m_Stopping = 1, s->m_Ionization = 3;
    s->m_Verbose = true, s->m_HSTFile = "out,put", s->m_GPPlot = "w l", s->m_ShowDamage = true;
    s->m_LevelOfSimulation = 1, s->m_Randomize = false, s->m_Seed1 = 42;
    s->m_EnergySpread = 2, s->m_EnergySigma = 0.25, s->m_DivType = 1;
    s->m_Therm = false;
    return s;
}

std::vector<NewParameterRecord> RichUserParameters()
{
    std::vector<NewParameterRecord> r(5);
    r[0].Type = 1, r[0].Name = "PAUSE", r[0].DefaultInt = 3, r[0].MaxInt = 10, r[0].MinInt = 0;
    r[1].Type = 2, r[1].Name = "CteA", r[1].DefaultReal = 2.5, r[1].MaxReal = 10, r[1].MinReal = 0.5;
    r[2].Type = 0, r[2].Name = "CteK", r[2].DefaultText = "Verdadero";
    r[3].Type = 0, r[3].Name = "Flag2", r[3].DefaultText = "Falso";
    r[4].Type = 3, r[4].Name = "Nota", r[4].DefaultText = "uno,dos";
    for (auto& p : r) p.Description = "ayuda de " + p.Name;
    return r;
}

class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
        CSimulation::ResetNameCounter();
    }
    void TearDown() override { kyt::ResetFolders(); }

    // Saves the user parameters beside a ".sim" path and writes the ".in".
    std::string WriteWith(CSimulation& s, const std::vector<NewParameterRecord>* user)
    {
        s.m_PathName = dir / "sims/Rich.sim";
        if (user) {
            CNewParameters p;
            for (const auto& r : *user) EXPECT_TRUE(p.Add(r));
            EXPECT_TRUE(p.SaveNewParameters(s.m_PathName));
        }
        const std::string in = InputFilePath(s.m_PathName);
        EXPECT_TRUE(WriteInputFile(s, in));
        std::string text;
        EXPECT_TRUE(kyt::ReadFileText(in, text, nullptr));
        return text;
    }

    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    ScratchFolder dir;
};

} // namespace

TEST_F(InputFileTest, NewSimulationMatchesTheGoldenFile)
{
    CSimulation s(1, 1, 1, false);
    const std::string golden = Golden("default.in");
    EXPECT_EQ(InputFileText(s, std::nullopt), golden);
    if (std::setlocale(LC_ALL, "es_ES.UTF-8")) {
        const std::string spanish = InputFileText(s, std::nullopt);
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(spanish, golden);
    }
    // Its cells name silicon only by symbol until the target page resolves
    // them: the file would hold a layer without a basis site, which the
    // simulator refuses, so it is not written, and the message names the layer.
    s.m_PathName = dir / "sims/New.sim";
    EXPECT_FALSE(WriteInputFile(s, InputFilePath(s.m_PathName)));
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].text.find("La capa 1 (Silicio) no tiene ningún átomo en su celda"), std::string::npos)
        << ui.Messages()[0].text;
    EXPECT_FALSE(std::filesystem::exists(dir / "sims/New.in"));

    // Resolved, it is written: no user-parameter file, no New Parameters section.
    ui.Clear();
    AddElement(s, "Si", 14, 28.0855f, 519);
    for (auto& cell : s.m_Layers[0]->m_Cells) cell->m_Atom1 = 1;
    ASSERT_TRUE(WriteInputFile(s, InputFilePath(s.m_PathName)));
    std::string text;
    ASSERT_TRUE(kyt::ReadFileText(dir / "sims/New.in", text, nullptr));
    EXPECT_EQ(text, InputFileText(s, std::nullopt));
    EXPECT_NE(text.find("\tXTal\t1\t6\t0.25\t0.25\t0.25\t15\n"), std::string::npos) << text;
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(InputFileTest, RichSimulationMatchesTheGoldenFile)
{
    auto s = RichSimulation();
    const auto user = RichUserParameters();
    const std::string golden = Golden("rich.in");
    EXPECT_EQ(WriteWith(*s, &user), golden);
    if (std::setlocale(LC_ALL, "es_ES.UTF-8")) {
        const std::string spanish = WriteWith(*s, &user);
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(spanish, golden);
    }
    EXPECT_TRUE(ui.Messages().empty()) << ui.Messages()[0].text;
}

// The simulator's own reader parses what the writer wrote into the document's values.
TEST_F(InputFileTest, RoundTripThroughTheSimulatorsReader)
{
    auto s = RichSimulation();
    const auto user = RichUserParameters();
    const std::string text = WriteWith(*s, &user);
    ParameterSet set;
    ASSERT_NO_THROW(ParseParameterFile(text, "Rich.in", set));
    {
        // The reader names the words it skips: of the whole file, only the
        // user parameters whose names are no keyword, once each.
        ParameterSet again;
        std::ostringstream warnings;
        Input in("Rich.in");
        in.Warnings = &warnings;
        BindKeywords(in, again);
        in.ReadText(text);
        EXPECT_EQ(warnings.str(), "# Warning: unknown word 'Flag2' skipped\n"
                                  "# Warning: unknown word 'Nota' skipped\n");
    }

    // Species.
    ASSERT_EQ(set.Species.NumberOfElements(), 3);
    int n = 0;
    for (auto* a = set.Species.Begin; a; a = a->Next, ++n) {
        const CElem& e = *s->m_Elements[static_cast<size_t>(n)];
        EXPECT_STREQ(a->Data.Name, e.m_Symbol.c_str());
        EXPECT_EQ(a->Data.Z, e.m_Z);
        EXPECT_NEAR(a->Data.W, e.m_Isotopes[0]->m_Mass, 1e-6);
        EXPECT_EQ(a->Data.TDebye, e.m_Debye);
    }

    // Layers and their sites (cells of no species give no site).
    ASSERT_EQ(set.Layers.NumberOfElements(), 2);
    n = 0;
    for (auto* l = set.Layers.Begin; l; l = l->Next, ++n) {
        const CLayer& want = *s->m_Layers[static_cast<size_t>(n)];
        const LayerDefinition& got = l->Data;
        EXPECT_EQ(got.Amorphous, want.m_Amorphous);
        EXPECT_EQ(got.XMin, want.m_XMin);
        EXPECT_EQ(got.XMax, want.m_XMax);
        EXPECT_EQ(got.LatticeParameter.x, want.m_LatticeParameter[0]);
        EXPECT_EQ(got.LatticeParameter.z, want.m_LatticeParameter[2]);
        EXPECT_EQ(got.Angles.z, want.m_Angles[2]);
        EXPECT_EQ(got.EDTCreate, want.m_EDTCreate ? 1 : 0);
        std::vector<const CCell*> cells;
        for (const auto& c : want.m_Cells)
            if (c->m_Atom1 || c->m_Atom2) cells.push_back(c.get());
        ASSERT_EQ(got.XTal.NumberOfElements(), static_cast<int>(cells.size()));
        size_t k = 0;
        for (auto* x = got.XTal.Begin; x; x = x->Next, ++k) {
            const CCell& c = *cells[k];
            const XtalDefinition& site = x->Data;
            const bool two = c.m_Atom1 && c.m_Atom2;
            const int only = c.m_Atom1 ? c.m_Atom1 : c.m_Atom2;
            EXPECT_EQ(site.Species1, two ? c.m_Atom1 : only);
            EXPECT_EQ(site.Species2, two ? c.m_Atom2 : only);
            EXPECT_EQ(site.Ratio, two ? c.m_Ratio : 1.0);
            EXPECT_EQ(site.Centering, c.m_Centring + 1);
            EXPECT_EQ(site.Position.x, c.m_X);
            EXPECT_EQ(site.Position.y, c.m_Y);
            EXPECT_EQ(site.Position.z, c.m_Z);
            EXPECT_EQ(site.Energy1, c.m_Atom1 ? c.m_E1 : c.m_E2);
            EXPECT_EQ(site.Energy2, two ? c.m_E2 : site.Energy1);
        }
    }
    EXPECT_EQ(TrimTrailingBlanks(set.Layers.Begin->Data.EDTFile), "si.edt.dat");

    // Blocks.
    ASSERT_EQ(set.Blocks.NumberOfElements(), 2);
    n = 0;
    std::vector<double> rs0InForce(5, 1.85);
    for (auto* b = set.Blocks.Begin; b; b = b->Next, ++n) {
        const CSubImp& want = *s->m_SubImps[static_cast<size_t>(n)];
        const SimulationDefinition& got = b->Data;
        for (size_t p = 0; p < want.m_Projectiles.size(); ++p) EXPECT_EQ(got.Projectiles[p], want.m_Projectiles[p]);
        EXPECT_EQ(got.Projectiles[want.m_Projectiles.size()], 0);
        EXPECT_EQ(got.NumberOfImplants, want.m_NumberOfImplants);
        EXPECT_EQ(got.ENERGY, want.m_ENERGY);
        EXPECT_EQ(got.Miller, want.m_Miller ? 1 : 0);
        EXPECT_EQ(got.Tha, want.m_Tha);
        EXPECT_EQ(got.Phi, want.m_Phi);
        EXPECT_EQ(got.DIR.y, want.m_DIR[1]);
        EXPECT_EQ(got.Divergence, want.m_Divergence);
        EXPECT_EQ(got.Dose, want.m_Dose);
        EXPECT_EQ(got.Temperature, want.m_Temperature);
        EXPECT_EQ(got.RareEvent, want.m_RareEvent);
        EXPECT_EQ(got.DoseSplitting, want.m_DoseSplitting ? 1 : 0);
        // RS0: the values given, the last repeated; an empty list keeps the
        // values in force (block values carry over from the previous block).
        for (size_t r = 0; r < 5; ++r) {
            if (!want.m_RS0.empty()) rs0InForce[r] = want.m_RS0[std::min(r, want.m_RS0.size() - 1)];
            EXPECT_EQ(got.RS0[r], rs0InForce[r]);
        }
        // Dose steps: the listed ones, then what they leave of the dose.
        double rest = want.m_Dose;
        for (size_t d = 0; d < want.m_DoseDistribution.size(); ++d) {
            EXPECT_EQ(got.DoseDistribution[d], want.m_DoseDistribution[d]);
            rest -= want.m_DoseDistribution[d];
        }
        EXPECT_DOUBLE_EQ(got.DoseDistribution[want.m_DoseDistribution.size()], rest);
    }

    // Run parameters.
    EXPECT_EQ(set.ABC.z, 1.0);
    EXPECT_EQ(set.FLAT.x, 1.0);
    EXPECT_EQ(set.WinA, s->m_WinA);
    EXPECT_EQ(set.ImplantationArea, s->m_ImplantationArea);
    EXPECT_EQ(set.Cut_Phi, s->m_Cut_Phi);
    EXPECT_EQ(TrimTrailingBlanks(set.Stopping), "ZBL");
    EXPECT_EQ(TrimTrailingBlanks(set.Ionization), "MP");
    EXPECT_EQ(TrimTrailingBlanks(set.HSTFile), "out,put");
    EXPECT_EQ(TrimTrailingBlanks(set.GPPlot), "w l");
    EXPECT_EQ(TrimTrailingBlanks(set.PreviousDamageFile), "old.dmg");
    EXPECT_EQ(set.SpecificPotential[14][33], 3);
    EXPECT_EQ(set.Verbose, 1);
    EXPECT_EQ(set.ShowDamage, 1);
    EXPECT_EQ(set.LevelOfSimulation, 1);
    EXPECT_EQ(set.Randomize, 0);
    EXPECT_EQ(set.Seed1, 42);
    EXPECT_EQ(set.EnergySpread, 2);
    EXPECT_EQ(set.EnergySigma, 0.25);
    EXPECT_EQ(set.DivType, 1);
    EXPECT_EQ(set.Therm, 0);
    EXPECT_EQ(set.MaxIterationsPerImplant, 100000);
    EXPECT_EQ(set.MaxDepth, 1e10);
    // User parameters reach the reader as keywords of their own.
    EXPECT_EQ(set.PAUSE, 3);
    EXPECT_EQ(set.CteA, 2.5);
    EXPECT_EQ(set.CteK, 1.0);

    // Every keyword line the writer emits (user parameters aside) is one the reader knows.
    std::set<std::string> known;
    for (const auto& k : ParameterKeywords) known.insert(k.Name);
    std::istringstream lines(text.substr(0, text.find("//New Parameters")));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first.rfind("//", 0) == 0) continue;
        EXPECT_TRUE(known.count(first)) << first;
    }
}

TEST_F(InputFileTest, DefaultSimulationIsReadByTheSimulator)
{
    CSimulation s(1, 1, 1, false);
    ParameterSet set;
    EXPECT_NO_THROW(ParseParameterFile(InputFileText(s, std::nullopt), "New.in", set));
    EXPECT_EQ(set.Therm, 1);
    EXPECT_EQ(set.AmorphizationDensity, 4.99e21);
}

// Each value the simulator would refuse fails the write with a message and
// leaves the previous file as it was.
TEST_F(InputFileTest, ValidationRefusesWhatTheSimulatorWouldRefuse)
{
    const struct {
        const char* what;
        void (*spoil)(CSimulation&);
        const char* userName; // a user parameter to add, or nullptr
    } rows[] = {
        {"Z above 102", [](CSimulation& s) { s.m_Elements[0]->m_Z = 103; }, nullptr},
        {"eleven elements",
         [](CSimulation& s) {
             for (int i = 0; i < 8; ++i) AddElement(s, "C", 6, 12.0f, 300);
         },
         nullptr},
        {"31 sites",
         [](CSimulation& s) {
             for (int i = 0; i < 27; ++i) s.m_Layers[0]->m_Cells.push_back(Cell(1, 0, 1, 0, 0.01 * i, 0, 0, 15, 15));
         },
         nullptr},
        {"six RS0 values", [](CSimulation& s) { s.m_SubImps[0]->m_RS0 = {1, 2, 3, 4, 5, 6}; }, nullptr},
        {"five dose steps", [](CSimulation& s) { s.m_SubImps[0]->m_DoseDistribution = {1, 2, 3, 4, 5}; }, nullptr},
        {"dose steps above the dose", [](CSimulation& s) { s.m_SubImps[0]->m_DoseDistribution = {2e15}; }, nullptr},
        {"a dose step below 1 at/cm2", [](CSimulation& s) { s.m_SubImps[0]->m_DoseDistribution = {0.5}; }, nullptr},
        {"rare-event level 7", [](CSimulation& s) { s.m_SubImps[1]->m_RareEvent = 7; }, nullptr},
        {"long HSTFile", [](CSimulation& s) { s.m_HSTFile = std::string(300, 'h'); }, nullptr},
        {"long EDTFile", [](CSimulation& s) { s.m_Layers[1]->m_EDTFile = std::string(255, 'e'); }, nullptr},
        {"element without isotopes", [](CSimulation& s) { s.m_Elements[2]->m_Isotopes.clear(); }, nullptr},
        {"a layer without a basis site",
         [](CSimulation& s) {
             for (auto& cell : s.m_Layers[1]->m_Cells) cell->m_Atom1 = cell->m_Atom2 = 0;
         },
         nullptr},
        {"user name NextLayer", [](CSimulation&) {}, "NextLayer"},
        {"user name of a bracketed text", [](CSimulation&) {}, "HSTFile["},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto s = RichSimulation();
        s->m_PathName = dir / "sims/Rich.sim";
        const std::string in = InputFilePath(s->m_PathName);
        ASSERT_TRUE(kyt::WriteTextFileAtomic(in, "previous", nullptr));
        CNewParameters user;
        if (row.userName) {
            NewParameterRecord r;
            r.Type = 3, r.Name = row.userName, r.Description = "d", r.DefaultText = "x";
            ASSERT_TRUE(user.Add(r));
        }
        ASSERT_TRUE(user.SaveNewParameters(s->m_PathName));
        row.spoil(*s);
        ui.Clear();
        EXPECT_FALSE(WriteInputFile(*s, in));
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
        EXPECT_NE(ui.Messages()[0].text.find(in), std::string::npos);
        std::string text;
        ASSERT_TRUE(kyt::ReadFileText(in, text, nullptr));
        EXPECT_EQ(text, "previous");
    }
    // The limits themselves are accepted: 10 elements, 30 sites, 5 RS0, 4 dose steps, level 6.
    auto s = RichSimulation();
    for (int i = 0; i < 7; ++i) AddElement(*s, "C", 6, 12.0f, 300);
    while (s->m_Layers[0]->m_Cells.size() < 30) s->m_Layers[0]->m_Cells.push_back(Cell(1, 0, 1, 0, 0.3, 0, 0, 15, 15));
    s->m_SubImps[0]->m_RS0 = {1, 2, 3, 4, 5};
    s->m_SubImps[0]->m_DoseDistribution = {1e13, 2e13, 3e13, 4e13};
    s->m_SubImps[0]->m_RareEvent = 6;
    ParameterSet set;
    EXPECT_TRUE(InputFileProblems(*s, std::nullopt).empty());
    EXPECT_NO_THROW(ParseParameterFile(InputFileText(*s, std::nullopt), "Limits.in", set));
}

// A user parameter never changes a run unseen: one named after a keyword a
// page writes is refused naming that page and field, and the value of one
// the reader checks is held to the reader's range; the writer refuses both.
TEST_F(InputFileTest, UserParametersNeverChangeARunUnseen)
{
    // The pages' names, as the program's string table has them.
    static constexpr kyt::StringEntry kPages[] = {{126, "Material Blanco"}, {196, "Parámetro de red"},
                                                  {127, "Implantes"},       {246, "Temperatura"},
                                                  {134, "Avanzado 2"},      {369, "Límite GHI"}};
    ASSERT_TRUE(kyt::AddBuiltInStrings(kPages));
    const struct
    {
        int type;
        const char* name;
        const char* value; // as typed: the default
        const char* says;  // part of the refusal; "" taken
    } rows[] = {
        {2, "LatticeParameter", "5.6", "campo \"Parámetro de red\" de la página \"Material Blanco\""},
        {2, "Temperature", "300", "campo \"Temperatura\" de la página \"Implantes\""},
        {2, "GhiLimit", "0.01", "GhiLimit = 0.01: el simulador solo admite valores en [0.08, 100]"},
        {2, "GhiLimit", "0.1", "campo \"Límite GHI\" de la página \"Avanzado 2\""},
        {2, "DoseRate", "-5", "DoseRate = -5: el simulador solo admite valores en [0, 1e+20]"},
        {1, "AnchoCajas", "-1", "AnchoCajas = -1: el simulador solo admite valores en [0, 1e+06]"},
        {3, "CteA", "mucho", "CteA = \"mucho\": el simulador lee ahí un número"},
        {2, "PAUSE", "2.5", "PAUSE = 2.5: el simulador lee ahí un número entero"},
        {2, "DoseRate", "1e+11", ""},
        {2, "AnchoCajas", "0", ""},
        {0, "CteK", "Verdadero", ""},
        {3, "Nota", "lo_que_sea", ""},
        // The reader reads words: a text value of several is refused naming the
        // parameter, and so is one word the reader would take as a keyword.
        {3, "Nota", "lo que sea", "El valor del parámetro Nota (\"lo que sea\") debe ser una sola palabra"},
        {3, "Nota", "ver Temperature 900", "El valor del parámetro Nota (\"ver Temperature 900\")"},
        {3, "Nota", "uno NextSimulation", "El valor del parámetro Nota (\"uno NextSimulation\")"},
        {3, "Nota", "x Temperature 9999", "El valor del parámetro Nota (\"x Temperature 9999\")"},
        {3, "Nota", "x Dose 0", "El valor del parámetro Nota (\"x Dose 0\")"},
        {3, "CteA", "1 2", "El valor del parámetro CteA (\"1 2\")"},
        {3, "Nota", "NextSimulation",
         "El valor del parámetro Nota (\"NextSimulation\") es una palabra clave del simulador"},
        {3, "Nota", "Stopping[", "El valor del parámetro Nota (\"Stopping[\") es una palabra clave"},
        {3, "Nota", "Temperature", "El valor del parámetro Nota (\"Temperature\") es una palabra clave"},
        {3, "Nota", "a[", ""},
        {3, "Nota", "]", ""},
        {3, "Nota", "Temperatura", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + std::string(" ") + row.value);
        NewParameterRecord r;
        r.Type = row.type, r.Name = row.name, r.Description = "d", r.DefaultText = row.value;
        r.DefaultInt = LeadingInt(row.value), r.MinInt = -1000, r.MaxInt = 1000;
        r.DefaultReal = LeadingDouble(row.value), r.MinReal = -1e30, r.MaxReal = 1e30;
        const std::string problem = UserParameterProblem(WrittenUserParameter(r));
        if (!*row.says) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_NE(problem.find(row.says), std::string::npos) << problem;
        // The writer refuses it too, leaving no file the simulator would take otherwise.
        auto s = RichSimulation();
        s->m_PathName = dir / "sims/Rich.sim";
        CNewParameters user;
        ASSERT_TRUE(user.Add(r));
        ASSERT_TRUE(user.SaveNewParameters(s->m_PathName));
        ui.Clear();
        EXPECT_FALSE(WriteInputFile(*s, InputFilePath(s->m_PathName)));
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_NE(ui.Messages()[0].text.find(row.says), std::string::npos) << ui.Messages()[0].text;
    }
}

TEST_F(InputFileTest, FailedWriteIsReported)
{
    CSimulation s(1, 1, 1, false);
    // The default layer's silicon, as the target page resolves it.
    AddElement(s, "Si", 14, 28.0855f, 519);
    for (auto& cell : s.m_Layers[0]->m_Cells) cell->m_Atom1 = 1;
    s.m_PathName = dir / "sims/X.sim";
    const std::string in = InputFilePath(s.m_PathName);
    ASSERT_TRUE(kyt::MakeFolders(in + "/keep", nullptr)); // a folder where the file should go
    EXPECT_FALSE(WriteInputFile(s, in));
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text.rfind("Ha ocurrido un error al acceder al fichero " + in + ". ", 0), 0u);
}

// The check and the simulator agree value by value: for every value of the
// document the simulator checks, a spread of numbers across the ranges and
// the numbers the file can write next to each end of the check's own ranges,
// the check refuses exactly what the simulator's reader and its run set-up
// refuse. Which values that takes comes from the reader: every number the
// writer writes under a keyword of the reader has its row, and every keyword
// only user parameters set is swept as one. A limit changed in the
// simulator shows here, named, until the check follows.
TEST_F(InputFileTest, TheCheckRefusesExactlyWhatTheReaderRefuses)
{
    const std::string folder = dir / "setup";
    ASSERT_TRUE(kyt::MakeFolders(folder + "/", nullptr));
    using Set = std::function<void(CSimulation&, double)>;
    // Whole-number values saturate, as a typed number would at the cell's limit.
    const auto whole = [](double v) {
        return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    const auto imp = [](CSimulation& s) -> CSubImp& { return *s.m_SubImps[0]; };
    const auto layer = [](CSimulation& s) -> CLayer& { return *s.m_Layers[0]; };
    // The document as the sweep spoils it: one layer, so that a layer's end is
    // checked on its own, one implant, and no density table to build (which
    // needs table files the sheet cannot know of). Three plain sites keep the
    // set-up's crystal small.
    const auto base = [](size_t implants = 1) {
        auto s = RichSimulation();
        s->m_Layers.resize(1);
        s->m_Layers[0]->m_EDTCreate = false;
        s->m_Layers[0]->m_Cells.resize(3);
        for (auto& cell : s->m_Layers[0]->m_Cells)
            cell->m_Centring = 0;
        s->m_SubImps.resize(implants);
        s->m_Verbose = false;
        return s;
    };
    // Rows are named by the reader's keyword, then what of it they set.
    const std::vector<std::pair<const char*, Set>> values = {
        {"WinA", [](CSimulation& s, double v) { s.m_WinA = v; }},
        {"WinB", [](CSimulation& s, double v) { s.m_WinB = v; }},
        {"ImplantationArea", [](CSimulation& s, double v) { s.m_ImplantationArea = v; }},
        {"Cut_Tha", [](CSimulation& s, double v) { s.m_Cut_Tha = v; }},
        {"Cut_Phi", [](CSimulation& s, double v) { s.m_Cut_Phi = v; }},
        {"RecombinationFactor", [](CSimulation& s, double v) { s.m_RecombinationFactor = v; }},
        {"KinchinPeaseConstant", [](CSimulation& s, double v) { s.m_KinchinPeaseConstant = v; }},
        {"AmorphizationDensity", [](CSimulation& s, double v) { s.m_AmorphizationDensity = v; }},
        {"DisplacementEnergy", [](CSimulation& s, double v) { s.m_DisplacementEnergy = v; }},
        {"CutOffEnergy", [](CSimulation& s, double v) { s.m_CutOffEnergy = v; }},
        {"EnergySpread", [=](CSimulation& s, double v) { s.m_EnergySpread = whole(v); }},
        {"EnergySigma", [](CSimulation& s, double v) { s.m_EnergySigma = v; }},
        {"EnergyPercentage", [](CSimulation& s, double v) { s.m_EnergyPercentage = v; }},
        {"DivType", [=](CSimulation& s, double v) { s.m_DivType = whole(v); }},
        {"LevelOfSimulation", [=](CSimulation& s, double v) { s.m_LevelOfSimulation = whole(v); }},
        {"Randomize", [](CSimulation& s, double v) { s.m_Randomize = v != 0; }},
        {"Seed1", [=](CSimulation& s, double v) { s.m_Seed1 = whole(v); }},
        {"Seed2", [=](CSimulation& s, double v) { s.m_Seed2 = whole(v); }},
        {"REThreshold", [=](CSimulation& s, double v) { s.m_REThreshold = whole(v); }},
        {"REInterval", [=](CSimulation& s, double v) { s.m_REInterval = whole(v); }},
        {"REType", [=](CSimulation& s, double v) { s.m_REType = whole(v); }},
        {"pE", [](CSimulation& s, double v) { s.m_pE = v; }},
        {"pX", [](CSimulation& s, double v) { s.m_pX = v; }},
        {"POS", [](CSimulation& s, double v) { s.m_POS[1] = v; }},
        {"SimultaneousDistance", [](CSimulation& s, double v) { s.m_SimultaneousDistance = v; }},
        {"SD2", [](CSimulation& s, double v) { s.m_SD2 = v; }},
        {"GhiLimit", [](CSimulation& s, double v) { s.m_GhiLimit = v; }},
        {"ThresholdEnergy", [](CSimulation& s, double v) { s.m_ThresholdEnergy = v; }},
        {"InteractionRadius", [](CSimulation& s, double v) { s.m_InteractionRadius = v; }},
        {"MaxDepth", [](CSimulation& s, double v) { s.m_MaxDepth = v; }},
        {"MaxIterationsPerImplant",
         [=](CSimulation& s, double v) { s.m_MaxIterationsPerImplant = whole(v); }},
        {"ABC", [=](CSimulation& s, double v) { s.m_ABC[0] = whole(v); }},
        {"FLAT", [=](CSimulation& s, double v) { s.m_FLAT[1] = whole(v); }},
        {"Atom Debye temperature", [](CSimulation& s, double v) { s.m_Elements[0]->m_Debye = v; }},
        {"Atom mass",
         [](CSimulation& s, double v) { s.m_Elements[0]->m_Isotopes[0]->m_Mass = static_cast<float>(v); }},
        {"Amorphous", [=](CSimulation& s, double v) { layer(s).m_Amorphous = whole(v); }},
        {"XMin", [=](CSimulation& s, double v) { layer(s).m_XMin = v; }},
        {"XMax", [=](CSimulation& s, double v) { layer(s).m_XMax = v; }},
        {"LatticeParameter", [=](CSimulation& s, double v) { layer(s).m_LatticeParameter[2] = v; }},
        {"Angles", [=](CSimulation& s, double v) { layer(s).m_Angles[1] = v; }},
        {"XTal2 fraction", [=](CSimulation& s, double v) { layer(s).m_Cells[2]->m_Ratio = v; }},
        {"XTal position", [=](CSimulation& s, double v) { layer(s).m_Cells[0]->m_Y = v; }},
        {"XTal energy", [=](CSimulation& s, double v) { layer(s).m_Cells[2]->m_E2 = v; }},
        {"NumberOfImplants", [=](CSimulation& s, double v) { imp(s).m_NumberOfImplants = whole(v); }},
        {"ENERGY", [=](CSimulation& s, double v) { imp(s).m_ENERGY = v; }},
        // Without steps or splitting: the steps are weighed against the dose
        // when the run is set up, after reading.
        {"Dose",
         [=](CSimulation& s, double v) {
             imp(s).m_Dose = v;
             imp(s).m_DoseSplitting = false;
             imp(s).m_DoseDistribution.clear();
         }},
        {"Temperature", [=](CSimulation& s, double v) { imp(s).m_Temperature = v; }},
        {"Tha", [=](CSimulation& s, double v) { imp(s).m_Tha = v; }},
        {"Phi", [=](CSimulation& s, double v) { imp(s).m_Phi = v; }},
        {"Divergence", [=](CSimulation& s, double v) { imp(s).m_Divergence = v; }},
        {"RS0", [=](CSimulation& s, double v) { imp(s).m_RS0 = {v}; }},
        {"DIR with Miller indices",
         [=](CSimulation& s, double v) {
             imp(s).m_Miller = true;
             imp(s).m_DIR[0] = v;
         }},
        {"Miller", [=](CSimulation& s, double v) { imp(s).m_Miller = v != 0; }},
        {"RareEvent", [=](CSimulation& s, double v) { imp(s).m_RareEvent = whole(v); }},
        // The first element is also the first atom of a specific potential.
        {"Atom Z and SpecificPotential Z1",
         [=](CSimulation& s, double v) { s.m_Elements[0]->m_Z = whole(v); }},
    };

    // Every number the writer writes under a keyword of the reader has a row.
    std::set<std::string> written;
    {
        std::istringstream lines(InputFileText(*base(), std::nullopt));
        std::string line, first;
        while (std::getline(lines, line))
            if (std::istringstream words(line); words >> first && first.rfind("//", 0) != 0)
                written.insert(first);
    }
    const auto numeric = [](const KeywordDefinition& k) {
        return k.Type == VAR_INT || k.Type == VAR_REAL || k.Type == VAR_LONG || k.Type == VAR_VECTOR ||
               k.Type == VAR_ATOM || k.Type == VAR_XTAL || k.Type == VAR_XTAL2;
    };
    for (const KeywordDefinition& k : ParameterKeywords) {
        // (EDTCreate builds a density table from files the sheet cannot know of.)
        if (!numeric(k) || !written.count(k.Name) || std::string_view(k.Name) == "EDTCreate") continue;
        const std::string name = k.Type == VAR_XTAL2 ? "XTal2" : k.Name;
        EXPECT_TRUE(std::any_of(values.begin(), values.end(),
                                [&](const auto& row) {
                                    const std::string_view n = row.first;
                                    return n.substr(0, n.find(' ')) == name ||
                                           (name == "XTal" && n.rfind("XTal ", 0) == 0);
                                }))
            << "the writer writes " << name << ", which the reader checks, and the sweep has no row for it";
    }

    const std::vector<double> probes = {
        -1e40, -1e9, -400, -360, -180, -91,   -90,  -1,   -0.5, 0,    0.01, 0.05, 0.079, 0.08,        0.5,
        1,     1.5,  1.99, 2,    3,    6,     7,    10,   11,   89.9, 90,   100,  101,   102,         103,
        179,   180,  360,  361,  500,  543.1, 1000, 5000, 6000, 1e4,  2e4,  1e6,  2e6,   8254041.852, 1e7,
        1e8,   2e8,  1e9,  2e9,  1e16, 1e17,  1e20, 1e21, 1e24, 1e25, 1e30, 1e31, 1e40,  1e100,       1e101};
    // The numbers the file writes (six digits) just beside a range's end, and
    // the whole numbers beside it: a reader's end moved either way, or made
    // open or closed, changes the answer at one of them.
    const auto beside = [](double end) {
        std::vector<double> out = {end, end - 1, end + 1};
        for (double direction : {-1.0, 1.0}) {
            double step = end == 0 ? 1e-300 : std::fabs(end) * 1e-7;
            for (int i = 0; i < 64; ++i, step *= 2) {
                const std::string text = kyt::FormatC("%g", end + direction * step);
                double w = end;
                std::from_chars(text.data(), text.data() + text.size(), w);
                if (direction * (w - end) > 0) {
                    out.push_back(w);
                    break;
                }
            }
        }
        return out;
    };
    const auto agree = [&](const std::string& what, CSimulation& s) {
        const auto problems = InputFileProblems(s, std::nullopt);
        const std::string why = SimulatorRefusal(InputFileText(s, std::nullopt), folder);
        EXPECT_EQ(problems.empty(), why.empty())
            << what << ": the simulator says " << why
            << (problems.empty() ? "" : "; the check says " + problems[0]);
        return problems.empty();
    };
    for (const auto& [keyword, set] : values) {
        std::vector<double> around = probes;
        const std::string_view name(keyword);
        for (const ReaderRange* r :
             {ReaderRangeOf(name.substr(0, name.find(" with"))), SetUpRangeOf(keyword)})
            if (r)
                for (double end : {r->lo, r->hi})
                    if (std::isfinite(end))
                        for (double v : beside(end))
                            around.push_back(v);
        for (double v : around) {
            // A 0 ends the RS0 list in the file, so the reader never sees it
            // as a value: the check refuses it rather than lose it.
            if (name == "RS0" && v == 0) continue;
            auto s = base();
            set(*s, v);
            agree(std::string(keyword) + " " + kyt::FormatC("%.17g", v), *s);
        }
    }
    // A beam given by Miller indices must enter the target: directions all
    // round (into it, out of it, along its surface) against crystal frames
    // turned by their miscut every way.
    struct Frame
    {
        std::int32_t abc[3], flat[3];
        double cutTha, cutPhi;
    };
    const Frame frames[] = {
        {{1, 0, 0}, {0, 0, 0}, 0, 0},     {{1, 1, 0}, {0, 0, 0}, 0, 0},       {{0, 0, 1}, {1, 0, 0}, 0.5, 1.5},
        {{1, 1, 1}, {1, -1, 0}, 0, 0},    {{1, 0, 0}, {0, 1, 0}, 90, 0},      {{1, 0, 0}, {0, 1, 0}, 0, 90},
        {{1, 0, 0}, {0, 1, 0}, -45, 30},  {{1, 0, 0}, {0, 1, 0}, 180, 0},     {{1, 0, 0}, {0, 1, 0}, 0, -180},
        {{2, 0, 0}, {0, 0, 3}, 10, -100}, {{1, 0, 0}, {0, 0, 0}, 359.9, 0.1}, {{0, 0, 1}, {1, 0, 0}, -90, 45},
    };
    const double components[] = {-2, -1, -0.5, 0, 0.5, 1, 1e-9};
    int refused = 0, taken = 0;
    for (const Frame& f : frames)
        for (double x : components)
            for (double y : components)
                for (double z : {-1.0, 0.0, 1.0, 0.25}) {
                    if (x == 0 && y == 0 && z == 0) continue;
                    auto s = RichSimulation();
                    std::copy(std::begin(f.abc), std::end(f.abc), s->m_ABC);
                    std::copy(std::begin(f.flat), std::end(f.flat), s->m_FLAT);
                    s->m_Cut_Tha = f.cutTha, s->m_Cut_Phi = f.cutPhi;
                    imp(*s).m_Miller = true;
                    imp(*s).m_DIR[0] = x, imp(*s).m_DIR[1] = y, imp(*s).m_DIR[2] = z;
                    const auto problems = InputFileProblems(*s, std::nullopt);
                    ParameterSet read;
                    std::string why;
                    try {
                        ParseParameterFile(InputFileText(*s, std::nullopt), "Beam.in", read);
                    } catch (const SimError& e) {
                        why = e.Text;
                    }
                    const std::string where = kyt::FormatC("ABC %d %d %d FLAT %d %d %d cut %g %g DIR %g %g %g",
                                                           f.abc[0], f.abc[1], f.abc[2], f.flat[0], f.flat[1],
                                                           f.flat[2], f.cutTha, f.cutPhi, x, y, z);
                    EXPECT_EQ(problems.empty(), why.empty()) << where << ": the reader says " << why
                                                             << (problems.empty() ? "" : "; the check says " + problems[0]);
                    if (!problems.empty()) {
                        ++refused;
                        EXPECT_EQ(problems[0].rfind("DIR = ", 0), 0u) << where << ": " << problems[0];
                    } else {
                        ++taken;
                    }
                }
    // Both kinds were met, so the sweep proves something either way.
    EXPECT_GT(refused, 100);
    EXPECT_GT(taken, 100);

    // The frame: FLAT 0 0 0 asks the run's set-up to choose the vertical
    // axis, which it does for some ABC only.
    for (std::int32_t x : {-1, 0, 1, 2})
        for (std::int32_t y : {-1, 0, 1})
            for (std::int32_t z : {0, 1}) {
                auto s = base();
                s->m_ABC[0] = x, s->m_ABC[1] = y, s->m_ABC[2] = z;
                s->m_FLAT[0] = s->m_FLAT[1] = s->m_FLAT[2] = 0;
                agree(kyt::FormatC("ABC %d %d %d FLAT 0 0 0", x, y, z), *s);
            }

    // The cell: lengths from equal to a hundred to one, angles from right to
    // no volume at all, against interaction radii small and large; the set-up
    // gathers every site's neighbours in a block of cells of its own size.
    int cellsRefused = 0, cellsTaken = 0;
    for (double c : {5.431, 40.0, 60.0, 70.0, 80.0, 100.0, 543.1})
        for (double radius : {2.0, 2.7155, 4.0, 5.0, 10.0, 40.0})
            for (const auto& [beta, gamma] : std::initializer_list<std::pair<double, double>>{
                     {90, 90}, {120, 60}, {30, 150}, {10, 100}, {170, 20}}) {
                auto s = base();
                layer(*s).m_LatticeParameter[2] = c;
                layer(*s).m_Angles[1] = beta, layer(*s).m_Angles[2] = gamma;
                s->m_InteractionRadius = radius;
                (agree(kyt::FormatC("cell 5.431 5.431 %g angles 90 %g %g radius %g", c, beta, gamma, radius),
                       *s)
                     ? cellsTaken
                     : cellsRefused)++;
            }
    EXPECT_GT(cellsRefused, 10);
    EXPECT_GT(cellsTaken, 10);

    // The energy of each atom of a molecule: a molecule of boron and arsenic
    // shares the energy by mass, so its boron enters with far less.
    for (double energy : beside(kMaxTabulatedEnergy))
        for (double share : {1.0, 74.9216 / (74.9216 + 10.811), 1.0 / 1.1}) {
            auto s = base();
            imp(*s).m_Projectiles = {3, 2};
            imp(*s).m_ENERGY = energy / share;
            agree(kyt::FormatC("BAs molecule at %.17g eV", energy / share), *s);
        }

    // A uniform spread launches the lowest ion at the energy less half its
    // width, whichever value sets it: widths beside the check's limit for
    // the first implant's energy and for a second, lower one (each block is
    // held to its own), as EnergySigma or as a percentage (taken in its
    // place up to 100 %), and the same widths under the other spreads.
    int spreadsRefused = 0;
    for (const auto& [first, second] : std::initializer_list<std::pair<double, double>>{
             {10000, 0}, {10000, 2000.5}, {1, 0}, {6e6, 0}})
        for (double limit : {UniformSpreadLimit(first), UniformSpreadLimit(second)}) {
            if (limit == 0) continue;
            for (double width : beside(limit))
                for (std::int32_t spread : {1, 0, 2})
                    for (double percentage : {0.0, 100.0, 100.001, 200.0}) {
                        auto s = base(second == 0 ? 1 : 2);
                        imp(*s).m_ENERGY = first;
                        if (second != 0) s->m_SubImps[1]->m_ENERGY = second;
                        s->m_EnergySpread = spread, s->m_EnergySigma = width, s->m_EnergyPercentage = percentage;
                        // Every ion above the threshold: only the width is in question.
                        s->m_ThresholdEnergy = 0;
                        const bool takes =
                            agree(kyt::FormatC("ENERGY %g and %g, spread %d of %.17g eV or %g %%", first, second,
                                               spread, width, percentage),
                                  *s);
                        if (!takes && spread == 1 && percentage == 0) ++spreadsRefused;
                    }
        }
    EXPECT_GT(spreadsRefused, 5);

    // Some ions of every implant must be launched above ThresholdEnergy, or
    // none would move: without a spread (or one of width 0) the energy
    // itself lies above it; with a uniform spread the energy plus half the
    // width; with a Gaussian one at least a share of 1e-4 of the draws, so
    // the threshold lies below the energy plus the normal distribution's
    // upper 1e-4 quantile times the width. Thresholds beside each edge, for
    // the first implant's energy and for a second, lower one (each block is
    // held to its own), the width given as EnergySigma or as a percentage.
    constexpr double kUpperQuantile = 3.7190164854557084; // z with 1 - Φ(z) = 1e-4
    struct Spread
    {
        std::int32_t kind;
        double sigma, percentage;
    };
    const Spread spreads[] = {{0, 0, 0},   {0, 100, 10},  {1, 1000, 0}, {1, 0, 10}, {1, 0, 0},
                              {2, 100, 0}, {2, 1000, 10}, {2, 0, 0},    {2, 0.5, 0}};
    int thresholdsRefused[3] = {}, thresholdsTaken[3] = {};
    for (const auto& [first, second] : std::initializer_list<std::pair<double, double>>{
             {10000, 0}, {10000, 2000.5}, {5, 0}, {2000.5, 10000}})
        for (const Spread& spread : spreads) {
            std::vector<double> thresholds = {10};
            for (double energy : {first, second}) {
                if (energy == 0) continue;
                const double width =
                    spread.percentage != 0 ? spread.percentage * energy * 0.01 : spread.sigma;
                const double edge = width == 0         ? energy
                                    : spread.kind == 1 ? energy + 0.5 * width
                                    : spread.kind == 2 ? energy + kUpperQuantile * width
                                                       : energy;
                for (double t : beside(edge))
                    if (t >= 0) thresholds.push_back(t);
            }
            for (double threshold : thresholds) {
                auto s = base(second == 0 ? 1 : 2);
                imp(*s).m_ENERGY = first;
                if (second != 0) s->m_SubImps[1]->m_ENERGY = second;
                s->m_EnergySpread = spread.kind, s->m_EnergySigma = spread.sigma;
                s->m_EnergyPercentage = spread.percentage, s->m_ThresholdEnergy = threshold;
                const bool takes = agree(kyt::FormatC("ENERGY %g and %g, spread %d of %g eV or %g %%, "
                                                      "ThresholdEnergy %.17g",
                                                      first, second, spread.kind, spread.sigma,
                                                      spread.percentage, threshold),
                                         *s);
                (takes ? thresholdsTaken : thresholdsRefused)[spread.kind]++;
            }
        }
    for (int kind = 0; kind < 3; ++kind) {
        EXPECT_GT(thresholdsRefused[kind], 10) << "spread " << kind;
        EXPECT_GT(thresholdsTaken[kind], 10) << "spread " << kind;
    }

    // User parameters. One named after a keyword the writer writes is refused
    // whatever its value: it would replace the sheet's value unseen.
    for (const std::string& keyword : written) {
        auto s = base();
        NewParameterRecord r;
        r.Type = NewParameterRecord::Real, r.Name = keyword, r.DefaultReal = 1, r.MaxReal = 2, r.MinReal = 0;
        EXPECT_FALSE(UserParameterProblem(WrittenUserParameter(r)).empty())
            << keyword << " taken as a user parameter";
    }
    // One the writer never writes reaches the reader as its own keyword: of
    // every type, the check takes exactly the values the simulator takes.
    std::vector<double> userProbes = probes;
    for (double v : {1e20, 1e100, 1e6, -100.0, 100.0, 0.0})
        for (double w : beside(v))
            userProbes.push_back(w);
    for (const KeywordDefinition& k : ParameterKeywords) {
        // (Names that build the file's structure are refused as such.)
        if (written.count(k.Name) || !(k.Type == VAR_INT || k.Type == VAR_REAL || k.Type == VAR_LONG ||
                                       k.Type == VAR_VECTOR || k.Type == VAR_BOOL))
            continue;
        for (int type : {NewParameterRecord::Bool, NewParameterRecord::Int, NewParameterRecord::Real,
                         NewParameterRecord::Text})
            for (double v : type == NewParameterRecord::Bool ? std::vector<double>{0, 1} : userProbes)
                for (const char* text : {"", "x"}) {
                    if (type != NewParameterRecord::Text && *text) continue;
                    NewParameterRecord r;
                    r.Type = type, r.Name = k.Name, r.Description = "d";
                    r.DefaultText = type == NewParameterRecord::Bool
                                        ? (v != 0 ? "Verdadero" : "Falso")
                                        : std::string(text) + kyt::FormatC("%g", v);
                    r.DefaultInt = whole(v), r.MaxInt = INT_MAX, r.MinInt = INT_MIN;
                    r.DefaultReal = v, r.MaxReal = 1e300, r.MinReal = -1e300;
                    const ParsedNewParameter p = WrittenUserParameter(r);
                    auto s = base();
                    std::string text1 = InputFileText(*s, std::vector<ParsedNewParameter>{p});
                    const std::string problem = UserParameterProblem(p);
                    const std::string why = SimulatorRefusal(text1, folder);
                    EXPECT_EQ(problem.empty(), why.empty())
                        << "user parameter " << k.Name << " of type " << type << " = " << r.DefaultText
                        << ": the simulator says " << why << "; the check says " << problem;
                }
    }

    // A text value under a name the reader does not know: the reader skips
    // the name and reads on, so the value stays a value only when it is one
    // word that is no keyword. The reader's echo with the parameter and
    // without it shows whether the run changed: the check takes exactly the
    // one-word values that leave it as it was.
    const auto echo = [](const std::string& text) {
        ParameterSet set;
        Input in("Echo.in");
        BindKeywords(in, set);
        try {
            in.ReadText(text);
        } catch (const SimError& e) {
            return "refused: " + e.Text;
        }
        std::ostringstream out;
        in.WriteEcho(out);
        return out.str();
    };
    const std::string unchanged = echo(InputFileText(*base(), std::vector<ParsedNewParameter>{}));
    for (const KeywordDefinition& k : ParameterKeywords) {
        const std::string keyword = k.Name;
        for (const std::string& value : {keyword, keyword + "x", "x" + keyword, std::string("]") + keyword}) {
            NewParameterRecord r;
            r.Type = NewParameterRecord::Text, r.Name = "Nota", r.Description = "d", r.DefaultText = value;
            const ParsedNewParameter p = WrittenUserParameter(r);
            const std::string text = InputFileText(*base(), std::vector<ParsedNewParameter>{p});
            const bool same = echo(text) == unchanged && SimulatorRefusal(text, folder).empty();
            const std::string problem = UserParameterProblem(p);
            EXPECT_EQ(problem.empty(), same) << "Nota = " << value << ": the check says " << problem;
            // Every keyword that fits the value's field, alone, changes the run:
            // the sweep proves something.
            if (value == keyword && keyword.size() <= NewParameterRecord::kDefaultTextChars) {
                EXPECT_FALSE(same) << "the reader took " << keyword << " as a value";
            }
        }
        // Several words are refused whatever they are, naming the parameter.
        NewParameterRecord r;
        r.Type = NewParameterRecord::Text, r.Name = "Nota", r.Description = "d", r.DefaultText = "x " + keyword + " 9";
        EXPECT_EQ(UserParameterProblem(WrittenUserParameter(r)).rfind("El valor del parámetro Nota (", 0), 0u);
    }

    // Masses below the model's lightest (4e-7 amu and the like) are refused
    // by both, naming the range; a mass whose seventh digit "%lf" would drop
    // is written so that it reads back as the element list holds it.
    for (const float mass : {4e-7f, 5e-7f, 1e-7f, 1.5e-6f, 2.5e-5f, 0.4999999f}) {
        auto s = base();
        s->m_Elements[1]->m_Isotopes[0]->m_Mass = mass;
        EXPECT_FALSE(agree(kyt::FormatC("mass %g", static_cast<double>(mass)), *s)) << mass;
    }
    for (const float mass : {0.5000004f, 1.0000001f, 11.0093059f, 499.99997f}) {
        auto s = base();
        s->m_Elements[1]->m_Isotopes[0]->m_Mass = mass;
        EXPECT_TRUE(agree(kyt::FormatC("mass %.9g", static_cast<double>(mass)), *s)) << mass;
        ParameterSet read;
        ASSERT_NO_THROW(ParseParameterFile(InputFileText(*s, std::nullopt), "Mass.in", read));
        EXPECT_EQ(static_cast<float>(read.Species.Begin->Next->Data.W), mass) << mass;
    }
}

// Names the run makes file names from: the check and the reader agree on the
// longest one, with a folder before it or without.
TEST_F(InputFileTest, TheCheckTakesTheLongestFileNamesTheReaderTakes)
{
    const std::vector<std::pair<const char*, std::function<void(CSimulation&, const std::string&)>>> names = {
        {"HSTFile", [](CSimulation& s, const std::string& n) { s.m_HSTFile = n; }},
        {"EDTFile", [](CSimulation& s, const std::string& n) { s.m_Layers[0]->m_EDTFile = n; }},
    };
    for (const auto& [keyword, set] : names)
        for (size_t length : {200u, 249u, 250u, 251u, 252u})
            for (const std::string folder : {"", "perfiles/"}) {
                auto s = RichSimulation();
                set(*s, folder + std::string(length, 'p'));
                const auto problems = InputFileProblems(*s, std::nullopt);
                ParameterSet read;
                bool taken = true;
                try {
                    ParseParameterFile(InputFileText(*s, std::nullopt), "Names.in", read);
                } catch (const SimError&) {
                    taken = false;
                }
                EXPECT_EQ(problems.empty(), taken) << keyword << " " << folder << length;
                // (With the folder the whole text passes the reader's 255 too.)
                if (!problems.empty() && folder.empty()) {
                    EXPECT_NE(problems[0].find(keyword), std::string::npos) << problems[0];
                }
            }
}

// The advice for layers in the wrong order, followed as written (the named
// layers removed and added again last, with the XMin and XMax it names),
// leaves the layers in order, however many there are.
TEST_F(InputFileTest, TheWrongOrderAdviceWorksWhenFollowed)
{
    const std::regex one("Elimine la capa (\\d+) y añádala de nuevo .* con su XMin en (\\S+) y su XMax en (\\S+)$");
    const std::regex many("Elimine las capas ([\\d, ]+) y añádalas de nuevo .* con estos valores: (.*)$");
    const std::regex item("la capa (\\d+) con su XMin en (\\S+) y su XMax en ([^;\\s]+)");
    const auto first = [](const std::vector<LayerSpan>& layers) {
        for (size_t n = 1; n <= layers.size(); ++n)
            if (std::string problem = LayerSequenceProblem(layers, n); !problem.empty()) return problem;
        return std::string();
    };
    const std::vector<std::vector<LayerSpan>> cases = {
        {{0, 1e10}, {0, 200}},                             // oxide added after the silicon under it
        {{0, 1e10}, {0, 1e10}},                            // both to the bottom
        {{0, 1e10}, {0, 200}, {200, 400}},                 // the others go on under the moved one
        {{0, 1e10}, {0, 200}, {200, 400}, {400, 1e10}},    // and the last reaches the bottom
        {{0, 100}, {100, 200}, {0, 50}},                   // two layers go under the third
        {{0, 300}, {300, 1e10}, {0, 100}, {100, 300}},     // two go under two
        {{0, 1e10}, {0, 0.5}, {0.5, 1e10}},                // a thin layer at the top
    };
    for (const auto& layers : cases) {
        std::vector<LayerSpan> list = layers;
        const std::string advice = first(list);
        SCOPED_TRACE(advice);
        ASSERT_NE(advice, "");
        std::smatch m;
        std::vector<std::pair<size_t, LayerSpan>> moved;
        const auto number = [](const std::string& t) { return std::strtod(t.c_str(), nullptr); };
        if (std::regex_search(advice, m, one)) {
            moved.push_back({std::stoul(m[1]), {number(m[2]), number(m[3])}});
        } else {
            ASSERT_TRUE(std::regex_search(advice, m, many));
            const std::string values = m[2];
            for (auto it = std::sregex_iterator(values.begin(), values.end(), item); it != std::sregex_iterator(); ++it)
                moved.push_back({std::stoul((*it)[1]), {number((*it)[2]), number((*it)[3])}});
            ASSERT_GE(moved.size(), 2u);
        }
        // Removed (from the last, so the numbers hold), then added in order.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) list.erase(list.begin() + long(it->first - 1));
        for (const auto& [n, span] : moved) list.push_back(span);
        EXPECT_EQ(first(list), "") << "followed, the advice left the layers out of order";
    }
}

// The check speaks the interface's language: in English every one of its
// texts comes from the language module.
TEST_F(InputFileTest, TheCheckSpeaksEnglishFromTheLanguageModule)
{
    std::string error;
    ASSERT_TRUE(kyt::LoadLanguageModule(DOCUMENTS_LANG_DIR "/en_EN.inputfile.txt", &error)) << error;
    kyt::SetInterfaceLanguage(kyt::Language::English);
    for (int id = 5470; id <= 5517; ++id)
        EXPECT_FALSE(kyt::LoadString(id).empty()) << id;
    for (int id = 5560; id <= 5568; ++id)
        EXPECT_FALSE(kyt::LoadString(id).empty()) << id;
    EXPECT_EQ(LayerSequenceProblem({{0, 200}, {0, 1e10}}, 2),
              "Layer 2 starts at 0 Å, before the end of layer 1 at 200 Å: set its XMin to 200 (layers go from the "
              "surface down, each starting where the one before ends)");
    EXPECT_EQ(RangeProblem("Tha", "Polar", 120), "Polar (Tha) = 120: the simulator takes only values in (-90, 90)");
    EXPECT_EQ(
        LayerSequenceProblem({{0, 1e10}, {0, 200}}, 2),
        "Layer 2 runs from 0 to 200 Å, above the end of layer 1 at 1e+10 Å: layers go in the order of the "
        "list, from the surface down. Remove layer 1 and add it again (it comes last, under the others) with "
        "its XMin at 200 and its XMax at 1e+10");
    EXPECT_EQ(LayerSequenceProblem({{0, 100}, {100, 200}, {0, 50}}, 3),
              "Layer 3 runs from 0 to 50 Å, above the end of layer 2 at 200 Å: layers go in the order of the list, "
              "from the surface down. Remove layers 1, 2 and add them again in that order (they come last, under "
              "the others) with these values: layer 1 with its XMin at 50 and its XMax at 100; layer 2 with its "
              "XMin at 100 and its XMax at 200");
    const std::int32_t abc[3] = {1, 1, 1}, none[3] = {0, 0, 0};
    EXPECT_EQ(FrameProblem(abc, none),
              "FLAT = 0 0 0 lets the simulator choose the Vertical Axis, which it does only "
              "with ABC = 1 0 0 or 1 1 0; with ABC = 1 1 1 give FLAT a crystal direction "
              "perpendicular to ABC");
    auto s = RichSimulation();
    s->m_SubImps[0]->m_Temperature = 6000;
    EXPECT_EQ(InputFileProblems(*s, std::nullopt),
              (std::vector<std::string>{
                  "Implant 1: Temperature = 6000: the simulator takes only values in [0, 5000]"}));
    const double out[3] = {-1, 0, 0}, along[3] = {0, 1, 0};
    const CrystalFrame frame{{1, 0, 0}, {0, 0, 0}, 0, 0};
    EXPECT_EQ(DirectionProblem(2, true, out, frame),
              "DIR = -1 0 0 (Miller indices) of implant 2 points out of the target: its component along the depth "
              "(the Depth Axis ABC turned by Tha Error and Phi Error) is -1 and must be above 0; reverse it (DIR = 1 "
              "0 0) or choose another direction into the target");
    EXPECT_NE(DirectionProblem(1, true, along, frame).find("runs along the surface"), std::string::npos);
    EXPECT_EQ(SpreadProblem(2, 10000, 1, 30000, 0, "Sigma"),
              "Sigma (EnergySigma) = 30000: with the uniform spread, implant 2 (Energy = 10000 eV) launches its ions "
              "from its energy less half the width, and some would start at 0 eV or less: the simulator takes only "
              "values below 20000 eV (twice its energy)");
    // Quoted as the file writes it: six digits make 19999.99 the limit itself.
    EXPECT_EQ(
        SpreadProblem(1, 10000, 1, 19999.99, 0, "Sigma"),
        "Sigma (EnergySigma) = 20000: with the uniform spread, implant 1 (Energy = 10000 eV) launches its "
        "ions from its energy less half the width, and some would start at 0 eV or less: the simulator takes "
        "only values below 20000 eV (twice its energy)");
    EXPECT_EQ(
        ThresholdProblem(2, 5, 0, 0.5, 0, 10, "Threshold Energy"),
        "Threshold Energy (ThresholdEnergy) = 10: implant 2 (Energy = 5 eV) launches all its ions at that "
        "energy, and an ion launched at or below the threshold energy never moves: the simulator takes only "
        "values below 5 eV");
    EXPECT_EQ(
        ThresholdProblem(1, 10000, 1, 0, 10, 10600, "Threshold Energy"),
        "Threshold Energy (ThresholdEnergy) = 10600: with the uniform spread, implant 1 (Energy = 10000 eV, "
        "width 1000 eV) launches its ions at most at its energy plus half the width, and an ion launched at "
        "or below the threshold energy never moves: the simulator takes only values below 10500 eV");
    EXPECT_EQ(
        ThresholdProblem(1, 10000, 2, 1000, 0, 16000, "Threshold Energy"),
        "Threshold Energy (ThresholdEnergy) = 16000: with the Gaussian spread, implant 1 (Energy = 10000 eV, "
        "σ = 1000 eV) launches only a share of 9.87e-10 of its ions above the threshold energy, and the "
        "simulator draws again every energy that falls at or below the threshold: it takes only values that "
        "leave a share of at least 0.0001 above it");
    // Just beyond the edge three digits would quote the limit itself.
    EXPECT_EQ(
        ThresholdProblem(1, 10000, 2, 1000, 0, 13719.1, "Threshold Energy"),
        "Threshold Energy (ThresholdEnergy) = 13719.1: with the Gaussian spread, implant 1 (Energy = "
        "10000 eV, σ = 1000 eV) launches only a share of 9.997e-05 of its ions above the threshold "
        "energy, and the simulator draws again every energy that falls at or below the threshold: it takes "
        "only values that leave a share of at least 0.0001 above it");
    kyt::ResetStringTable();
}

// Some ions of every implant must be launched above the threshold energy:
// the check says which implant keeps them all at or below it and why, with
// the values the file gives the simulator.
TEST_F(InputFileTest, TheThresholdCheckSaysWhyNoIonWouldMove)
{
    // The set-ups of a run that never ended or whose ions never moved.
    EXPECT_EQ(
        ThresholdProblem(1, 10000, 2, 100, 0, 20000, "Energía Umbral"),
        "Energía Umbral (ThresholdEnergy) = 20000: con la dispersión gaussiana, el implante 1 (Energía = "
        "10000 eV, σ = 100 eV) lanza por encima de la energía umbral solo una fracción < 1e-300 de sus "
        "iones, y el simulador vuelve a sortear cada energía que cae en el umbral o por debajo: solo admite "
        "valores que dejen por encima al menos una fracción 0.0001");
    EXPECT_EQ(
        ThresholdProblem(1, 5, 2, 0.5, 0, 10),
        "ThresholdEnergy = 10: con la dispersión gaussiana, el implante 1 (Energía = 5 eV, σ = 0.5 eV) lanza "
        "por encima de la energía umbral solo una fracción 7.62e-24 de sus iones, y el simulador vuelve a "
        "sortear cada energía que cae en el umbral o por debajo: solo admite valores que dejen por encima al "
        "menos una fracción 0.0001");
    EXPECT_EQ(
        ThresholdProblem(3, 5, 0, 0, 0, 10),
        "ThresholdEnergy = 10: el implante 3 (Energía = 5 eV) lanza todos sus iones con esa energía, y un "
        "ion lanzado en la energía umbral o por debajo no llega a moverse: el simulador solo admite valores "
        "menores que 5 eV");
    EXPECT_EQ(
        ThresholdProblem(1, 10000, 1, 1000, 0, 10600),
        "ThresholdEnergy = 10600: con la dispersión uniforme, el implante 1 (Energía = 10000 eV, anchura "
        "1000 eV) lanza sus iones como mucho con su energía más la mitad de la anchura, y un ion lanzado en "
        "la energía umbral o por debajo no llega a moverse: el simulador solo admite valores menores que "
        "10500 eV");
    // Just beyond the edge, 3.7190 widths above the energy, three digits of
    // the share read as the limit itself: it is quoted with the fewest digits
    // that read below it, as the simulator quotes it from the same file. The
    // share is the normal distribution's upper tail, 1/2 erfc(k / sqrt 2) at
    // k widths; the threshold counts as the file writes it, with six digits.
    struct Edge
    {
        double energy, sigma, percentage, threshold;
    };
    for (const Edge& c :
         {Edge{10000, 1000, 0, 13719.1}, Edge{5, 0.5, 0, 6.85951}, Edge{200000, 0, 15, 311571}}) {
        const double width = c.percentage != 0 ? c.percentage * c.energy * 0.01 : c.sigma;
        const double share = 0.5 * std::erfc((c.threshold - c.energy) / (width * std::sqrt(2.0)));
        const std::string words = kyt::FormatC("EnergySpread 2 EnergySigma %g EnergyPercentage %g ENERGY %g "
                                               "ThresholdEnergy %g",
                                               c.sigma, c.percentage, c.energy, c.threshold);
        SCOPED_TRACE(words);
        ASSERT_LT(share, kMinGaussianShare);
        EXPECT_EQ(kyt::FormatC("%.3g", share), "0.0001");
        std::string fewest = kyt::FormatC("%.3g", share);
        for (int digits = 4; digits <= 17 && !(std::strtod(fewest.c_str(), nullptr) < 1e-4); ++digits)
            fewest = kyt::FormatC("%.*g", digits, share);
        EXPECT_LT(std::strtod(fewest.c_str(), nullptr), 1e-4);
        const std::string problem = ThresholdProblem(1, c.energy, 2, c.sigma, c.percentage, c.threshold);
        EXPECT_NE(problem.find(" solo una fracción " + fewest + " de sus iones"), std::string::npos)
            << problem;
        ParameterSet read;
        try {
            ParseParameterFile(words, "Edge.in", read);
            ADD_FAILURE() << "the simulator takes it";
        } catch (const SimError& e) {
            EXPECT_NE(e.Text.find(" leaves only " + fewest + " of the Gaussian spread"), std::string::npos)
                << e.Text;
        }
    }
    EXPECT_EQ(
        ThresholdProblem(1, 10000, 2, 1000, 0, 13719.1),
        "ThresholdEnergy = 13719.1: con la dispersión gaussiana, el implante 1 (Energía = 10000 eV, σ = "
        "1000 eV) lanza por encima de la energía umbral solo una fracción 9.997e-05 de sus iones, y el "
        "simulador vuelve a sortear cada energía que cae en el umbral o por debajo: solo admite valores que "
        "dejen por encima al menos una fracción 0.0001");
    // Quoted as written: six digits make 10499.9999 the highest energy itself.
    EXPECT_NE(ThresholdProblem(1, 10000, 1, 1000, 0, 10499.9999).find("ThresholdEnergy = 10500:"),
              std::string::npos);
    // Three widths above the energy (a share of 0.00135) is taken, as is a
    // threshold under a uniform spread's highest ion and under the energy.
    // Just inside the Gaussian edge a share of 1.00007e-4 lies above 13719
    // (and above 13719.02, which the file writes as 13719).
    for (const auto& [energy, spread, sigma, threshold] :
         std::initializer_list<std::tuple<double, int, double, double>>{{10000, 2, 1000, 13000},
                                                                        {10000, 1, 1000, 10499},
                                                                        {10000, 0, 0, 9999.99},
                                                                        {5, 2, 0.5, 6.8},
                                                                        {10000, 2, 1000, 13719},
                                                                        {10000, 2, 1000, 13719.02},
                                                                        {5, 2, 0.5, 6.8595}})
        EXPECT_EQ(ThresholdProblem(1, energy, spread, sigma, 0, threshold), "")
            << energy << " " << spread << " " << sigma << " " << threshold;
    // A uniform spread as wide as twice the energy is the spread's to refuse.
    EXPECT_EQ(ThresholdProblem(1, 10000, 1, 20000, 0, 1e6), "");
    EXPECT_NE(SpreadProblem(1, 10000, 1, 20000, 0), "");

    // The save refuses it too: a threshold above every draw of the second
    // implant alone.
    auto s = RichSimulation();
    s->m_ThresholdEnergy = 2002;
    const auto problems = InputFileProblems(*s, std::nullopt);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind(
                  "ThresholdEnergy = 2002: con la dispersión gaussiana, el implante 2 (Energía = 2000.5 "
                  "eV, σ = 0.25 eV)",
                  0),
              0u)
        << problems[0];
    s->m_ThresholdEnergy = 2000.5;
    EXPECT_TRUE(InputFileProblems(*s, std::nullopt).empty());
}
