#include "read.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>
#include <functional>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include "error.h"
#include "stopping.h"

namespace {

// Reads a text as the file "t.in", without the post-read checks.
std::unique_ptr<ParameterSet> Read(const std::string& text)
{
    auto set = std::make_unique<ParameterSet>();
    Input in("t.in");
    BindKeywords(in, *set);
    in.ReadText(text);
    return set;
}

SimError ReadError(const std::string& text, bool validate = false)
{
    ParameterSet set;
    try {
        if (validate)
            ParseParameterFile(text, "t.in", set);
        else {
            Input in("t.in");
            BindKeywords(in, set);
            in.ReadText(text);
        }
    } catch (const SimError& e) {
        return e;
    }
    ADD_FAILURE() << "accepted: " << text;
    return SimError(0, "");
}

SimulationDefinition& Block(ParameterSet& s, int n)
{
    return s.Blocks.Search(n)->Data;
}
LayerDefinition& Layer(ParameterSet& s, int n)
{
    return s.Layers.Search(n)->Data;
}

// The keyword table as the file format lists it, transcribed independently of
// read.cpp: name, value code, scope.
TEST(Keywords, RegisteredInTheFormatOrder)
{
    const char* expected =
        "Projectiles 13 B|ENERGY 1 B|DIR 3 B|Miller 0 B|Tha 1 B|Phi 1 B|Divergence 1 B|NumberOfImplants 0 B|"
        "Dose 1 B|Temperature 1 B|RareEvent 0 B|RS0 11 B|NextSimulation 10 S|EnergySpread 0 G|EnergySigma 1 "
        "G|"
        "EnergyPercentage 1 G|POS 3 G|DivType 0 G|InteractionRadius 1 G|ThresholdEnergy 1 G|GhiLimit 1 G|"
        "SimultaneousDistance 1 G|SD2 1 G|Verbose 14 G|Seed1 0 G|Seed2 0 G|Randomize 0 G|ABC 3 G|FLAT 3 G|"
        "Cut_Tha 1 G|Cut_Phi 1 G|WinA 1 G|WinB 1 G|Therm 14 G|MaxIterationsPerImplant 4 G|MaxDepth 1 G|"
        "LevelOfSimulation 0 G|Atom 5 G|SpecificPotential 9 G|Amorphous 0 L|LatticeParameter 3 L|Angles 3 L|"
        "XTal 6 L|XTal2 12 L|XMin 1 L|XMax 1 L|EDTFile[ 8 L|EDTCreate 0 L|NextLayer 7 S|REThreshold 0 G|"
        "REInterval 0 G|REShow 14 G|REType 0 G|pE 1 G|pX 1 G|PearsonIV 14 G|ShowHisto1D 14 G|ShowDamage 14 G|"
        "FullDoseOutput 14 G|HSTFile[ 8 G|GPInit[ 8 G|GPPlot[ 8 G|GPInitDamage[ 8 G|GPPlotDamage[ 8 G|"
        "Stopping[ 8 G|Ionization[ 8 G|PAUSE 0 G|RecombinationFactor 1 G|KinchinPeaseConstant 1 G|"
        "AmorphizationDensity 1 G|CutOffEnergy 1 G|DisplacementEnergy 1 G|PreviousDamageFile[ 8 G|"
        "DoseSplitting 14 B|DoseDistribution 15 B|ImplantationArea 1 G|ASCII 14 G|DoseRate 1 G|CteA 1 G|"
        "CteB 1 G|CteC 1 G|CteD 1 G|CteK 1 G|AnchoCajas 1 G|";
    std::string table;
    for (const auto& k : ParameterKeywords)
        table += std::string(k.Name) + " " + std::to_string(k.Type) + " " + k.Scope + "|";
    EXPECT_EQ(table, expected);

    ParameterSet set;
    Input in("t.in");
    BindKeywords(in, set);
    EXPECT_EQ(in.Variables.NumberOfElements(), KeywordCount);
    EXPECT_STREQ(in.Variables.Search(1)->Data.Name, "Projectiles");
    EXPECT_STREQ(in.Variables.Search(KeywordCount)->Data.Name, "AnchoCajas");
}

// The parameter-file reference lists exactly the reader's keywords, in the
// reader's order and with their scope; its worked examples name no keyword in
// their comments (the reader would take the next word as its value).
TEST(Keywords, ReferenceListsEveryKeywordOfTheReader)
{
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        EXPECT_TRUE(in.good()) << path;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string doc = read(std::string(KYT_DOCS_DIR) + "parameter-file.md");
    const size_t begin = doc.find("<!-- generated: keywords -->");
    const size_t end = doc.find("<!-- end of generated: keywords -->");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> listed;
    std::istringstream rows(doc.substr(begin, end - begin));
    for (std::string line; std::getline(rows, line);) {
        // "| 12 | `RS0` | block | ..."
        const size_t a = line.find('`'), b = line.find('`', a + 1);
        if (line.rfind("| ", 0) != 0 || a == std::string::npos || b == std::string::npos) continue;
        std::string name = line.substr(a + 1, b - a - 1);
        const std::string closing = " … ]"; // shown after the bracketed-text keywords
        if (name.size() > closing.size() && name.substr(name.size() - closing.size()) == closing)
            name.resize(name.size() - closing.size());
        const size_t c = line.find('|', b);
        const size_t d = line.find('|', c + 1);
        listed.push_back(name + " " + line.substr(c + 2, d - c - 3));
    }
    const std::map<char, std::string> scope{{'B', "block"}, {'L', "layer"}, {'G', "run"}, {'S', "separator"}};
    std::vector<std::string> reader;
    for (const auto& k : ParameterKeywords)
        reader.push_back(std::string(k.Name) + " " + scope.at(k.Scope));
    EXPECT_EQ(listed, reader);

    std::set<std::string> names;
    for (const auto& k : ParameterKeywords)
        names.insert(k.Name);
    int examples = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::string(KYT_DOCS_DIR) + "examples")) {
        if (e.path().extension() != ".in") continue;
        ++examples;
        std::istringstream lines(read(e.path().string()));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("//", 0) != 0) continue;
            std::istringstream words(line);
            for (std::string w; words >> w;)
                EXPECT_EQ(names.count(w), 0u) << e.path().filename() << ": a comment names " << w;
        }
    }
    EXPECT_GE(examples, 4);
}

TEST(Keywords, GlobalDefaults)
{
    const RunParameters p;
    EXPECT_EQ(p.InteractionRadius, 2.7155);
    EXPECT_EQ(p.GhiLimit, 0.1);
    EXPECT_EQ(p.Seed1, 1234);
    EXPECT_EQ(p.Seed2, 5678);
    EXPECT_EQ(p.ABC, Vector(1, 0, 0));
    EXPECT_EQ(p.FLAT, Vector(0, 0, 0));
    EXPECT_EQ(p.Therm, 1);
    EXPECT_EQ(p.FullDoseOutput, 1);
    EXPECT_EQ(p.MaxIterationsPerImplant, 100000);
    EXPECT_EQ(p.HSTFile, "Histo1D.");
    EXPECT_EQ(p.GPPlot, "t \"This work\"");
    EXPECT_EQ(p.Stopping, "Our ");
    EXPECT_EQ(p.Ionization, "ZBL ");
    EXPECT_EQ(p.AmorphizationDensity, 4.99e21);
    EXPECT_EQ(p.CteA, 1.0);
    EXPECT_EQ(p.CteB, 1e-21);
    EXPECT_EQ(p.CteC, 0.7);
    EXPECT_EQ(p.CteD, 1e-30);
}

// One row per value code: a text and what it must leave in the records.
struct ValueCase
{
    const char* name;
    const char* text;
    std::function<void(ParameterSet&)> check;
};

TEST(Reader, EveryValueCode)
{
    const ValueCase cases[] = {
        {"int: a whole number in any form", "NumberOfImplants 2 Miller -3 Seed1 1e3",
         [](ParameterSet& s) {
             EXPECT_EQ(Block(s, 1).NumberOfImplants, 2);
             EXPECT_EQ(Block(s, 1).Miller, -3);
             EXPECT_EQ(s.Seed1, 1000);
         }},
        {"real", "ENERGY 5e3 Tha +7.5 Phi -22",
         [](ParameterSet& s) {
             EXPECT_EQ(Block(s, 1).ENERGY, 5000);
             EXPECT_EQ(Block(s, 1).Tha, 7.5);
             EXPECT_EQ(Block(s, 1).Phi, -22);
         }},
        {"vector", "ABC 1 1 0 POS 0.5 -1 2e1",
         [](ParameterSet& s) {
             EXPECT_EQ(s.ABC, Vector(1, 1, 0));
             EXPECT_EQ(s.POS, Vector(0.5, -1, 20));
         }},
        {"long", "MaxIterationsPerImplant 3e9",
         [](ParameterSet& s) { EXPECT_EQ(s.MaxIterationsPerImplant, 3000000000L); }},
        {"species", "Atom As 33 74.92 285 Atom B 5 11 519",
         [](ParameterSet& s) {
             ASSERT_EQ(s.Species.NumberOfElements(), 2);
             const AtomDefinition& as = s.Species.Search(1)->Data;
             EXPECT_STREQ(as.GetName(), "As");
             EXPECT_EQ(as.Z, 33);
             EXPECT_EQ(as.W, 74.92);
             EXPECT_EQ(as.TDebye, 285);
         }},
        {"single-species site", "XTal 2 6 0.25 0.25 0.25 15",
         [](ParameterSet& s) {
             const XtalDefinition& x = Layer(s, 1).XTal.Search(1)->Data;
             EXPECT_EQ(x.Species1, 2);
             EXPECT_EQ(x.Species2, 2);
             EXPECT_EQ(x.Ratio, 1.0);
             EXPECT_EQ(x.Centering, 6);
             EXPECT_EQ(x.Position, Vector(0.25, 0.25, 0.25));
             EXPECT_EQ(x.Energy1, 15);
             EXPECT_EQ(x.Energy2, 15);
         }},
        {"two-species site", "XTal2 1 2 0.3 5 0 0.5 0.5 12 14",
         [](ParameterSet& s) {
             const XtalDefinition& x = Layer(s, 1).XTal.Search(1)->Data;
             EXPECT_EQ(x.Species1, 1);
             EXPECT_EQ(x.Species2, 2);
             EXPECT_EQ(x.Ratio, 0.3);
             EXPECT_EQ(x.Centering, 5);
             EXPECT_EQ(x.Position, Vector(0, 0.5, 0.5));
             EXPECT_EQ(x.Energy1, 12);
             EXPECT_EQ(x.Energy2, 14);
         }},
        {"layer separator", "XMin 10 NextLayer XMin 20",
         [](ParameterSet& s) {
             ASSERT_EQ(s.Layers.NumberOfElements(), 2);
             EXPECT_EQ(Layer(s, 1).XMin, 10);
             EXPECT_EQ(Layer(s, 2).XMin, 20);
         }},
        {"bracketed texts", "Stopping[ ZBL ] GPPlot[ w l ] EDTFile[ ] HSTFile[ a b ]x GPInit[ x]y ]",
         [](ParameterSet& s) {
             EXPECT_EQ(s.Stopping, "ZBL ");
             EXPECT_EQ(s.GPPlot, "w l ");
             EXPECT_EQ(Layer(s, 1).EDTFile, "");
             EXPECT_EQ(s.HSTFile, "a b ");
             EXPECT_EQ(s.GPInit, "x]y ");
         }},
        {"pair potential uses atomic numbers", "SpecificPotential 14 5 2 SpecificPotential 102 1 65535",
         [](ParameterSet& s) {
             EXPECT_EQ(s.SpecificPotential[14][5], 2);
             EXPECT_EQ(s.SpecificPotential[5][14], 0);
             EXPECT_EQ(s.SpecificPotential[102][1], 65535);
         }},
        {"block separator", "ENERGY 1000 NextSimulation Dose 1e14",
         [](ParameterSet& s) {
             ASSERT_EQ(s.Blocks.NumberOfElements(), 2);
             EXPECT_EQ(Block(s, 1).ENERGY, 1000);
             EXPECT_EQ(Block(s, 1).Dose, 1e13);
             EXPECT_EQ(Block(s, 2).ENERGY, 1000);
             EXPECT_EQ(Block(s, 2).Dose, 1e14);
         }},
        {"RS0 repeats its last value", "RS0 2.0 2.5 0.0",
         [](ParameterSet& s) {
             const double expected[] = {2.0, 2.5, 2.5, 2.5, 2.5};
             for (int i = 0; i < 5; ++i)
                 EXPECT_EQ(Block(s, 1).RS0[i], expected[i]);
         }},
        {"an empty RS0 list keeps the values", "RS0 1 2 3 4 5 0 RS0 0",
         [](ParameterSet& s) {
             for (int i = 0; i < 5; ++i)
                 EXPECT_EQ(Block(s, 1).RS0[i], i + 1);
         }},
        {"projectiles replace the whole list", "Projectiles 1 2 3 0 NextSimulation Projectiles 3 0",
         [](ParameterSet& s) {
             EXPECT_EQ(Block(s, 1).Projectiles[2], 3);
             EXPECT_EQ(Block(s, 2).Projectiles[0], 3);
             for (int i = 1; i < 10; ++i)
                 EXPECT_EQ(Block(s, 2).Projectiles[i], 0);
         }},
        {"ten projectiles closed by 0", "Projectiles 1 2 3 4 5 6 7 8 9 10 0",
         [](ParameterSet& s) { EXPECT_EQ(Block(s, 1).Projectiles[9], 10); }},
        {"booleans", "Verbose On Therm Off REShow Yes PearsonIV No ShowHisto1D 1 FullDoseOutput 0",
         [](ParameterSet& s) {
             EXPECT_EQ(s.Verbose, 1);
             EXPECT_EQ(s.Therm, 0);
             EXPECT_EQ(s.REShow, 1);
             EXPECT_EQ(s.PearsonIV, 0);
             EXPECT_EQ(s.ShowHisto1D, 1);
             EXPECT_EQ(s.FullDoseOutput, 0);
         }},
        {"dose distribution fills with zeros", "DoseDistribution 1e14 0",
         [](ParameterSet& s) {
             EXPECT_EQ(Block(s, 1).DoseDistribution[0], 1e14);
             for (int i = 1; i < 10; ++i)
                 EXPECT_EQ(Block(s, 1).DoseDistribution[i], 0.0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = Read(c.text);
        c.check(*set);
    }
}

TEST(Reader, EmptyFileGivesOneDefaultLayerAndBlock)
{
    auto set = Read("");
    ASSERT_EQ(set->Layers.NumberOfElements(), 1);
    ASSERT_EQ(set->Blocks.NumberOfElements(), 1);
    EXPECT_EQ(set->Species.NumberOfElements(), 0);
    const SimulationDefinition& b = Block(*set, 1);
    EXPECT_EQ(b.ImplantedAtom, 1);
    EXPECT_EQ(b.ENERGY, 200.0);
    EXPECT_EQ(b.Dose, 1e13);
    EXPECT_EQ(b.Temperature, 300.0);
    EXPECT_EQ(b.NumberOfImplants, 10);
    EXPECT_EQ(b.RS0[4], 1.85);
    EXPECT_EQ(b.DIR, Vector(1, 0, 0));
    EXPECT_EQ(Layer(*set, 1).XMax, 1e9);
}

TEST(Reader, LayerValuesStartAfreshBlockValuesCarryOverGlobalsTakeTheLast)
{
    auto set = Read("LatticeParameter 4 4 4 XTal 1 1 0 0 0 15 Amorphous 2 NextLayer XMax 100\n"
                    "Seed1 5 Temperature 77 NextSimulation Seed1 7 ENERGY 9\n");
    ASSERT_EQ(set->Layers.NumberOfElements(), 2);
    EXPECT_EQ(Layer(*set, 1).LatticeParameter, Vector(4, 4, 4));
    EXPECT_EQ(Layer(*set, 1).XTal.NumberOfElements(), 1);
    EXPECT_EQ(Layer(*set, 1).Amorphous, 2);
    EXPECT_EQ(Layer(*set, 2).LatticeParameter, Vector(5.431, 5.431, 5.431));
    EXPECT_EQ(Layer(*set, 2).XTal.NumberOfElements(), 0);
    EXPECT_EQ(Layer(*set, 2).Amorphous, 0);
    EXPECT_EQ(Layer(*set, 2).XMax, 100);
    EXPECT_EQ(set->Seed1, 7);
    EXPECT_EQ(Block(*set, 2).Temperature, 77);
    EXPECT_EQ(Block(*set, 2).ENERGY, 9);
    EXPECT_EQ(Block(*set, 1).ENERGY, 200);
}

TEST(Reader, WordsThatAreNoKeywordsAreSkipped)
{
    // Comments, a keyword in the wrong case, a keyword glued to its bracket's
    // content, values without keywords, CR LF line ends, no final line end.
    auto set = Read("// Main tokens: 12 keV boron\r\nverbose On EDTFile[abc ] 7 8\r\nENERGY\t5\r\nTherm Off");
    EXPECT_EQ(set->Verbose, 0);
    EXPECT_EQ(Layer(*set, 1).EDTFile, "");
    EXPECT_EQ(Block(*set, 1).ENERGY, 5);
    EXPECT_EQ(set->Therm, 0);
}

// What the reader says about the words it skips, and the parameter read.
std::string SkippedWords(const std::string& text)
{
    ParameterSet set;
    std::ostringstream warnings;
    Input in("t.in");
    in.Warnings = &warnings;
    BindKeywords(in, set);
    in.ReadText(text);
    return warnings.str();
}

TEST(Reader, SkippedWordsAreNamedOncePerLine)
{
    struct Case {
        const char* text;
        const char* warnings;
    };
    const Case cases[] = {
        // A keyword in the wrong case or a letter off names the keyword.
        {"Energy 10000\n", "# Warning: unknown word 'Energy' skipped; did you mean 'ENERGY'?\n"},
        {"NumberOfImplant 10\nTemperatur 300\nDosee 1e14\n",
         "# Warning: unknown word 'NumberOfImplant' skipped; did you mean 'NumberOfImplants'?\n"
         "# Warning: unknown word 'Temperatur' skipped; did you mean 'Temperature'?\n"
         "# Warning: unknown word 'Dosee' skipped; did you mean 'Dose'?\n"},
        {"Tho 7\n", "# Warning: unknown word 'Tho' skipped; did you mean 'Tha'?\n"},
        // Other words name nothing; the words after an unknown word on its line
        // are its values (a front-end user parameter "Name 1 2 3").
        {"MyOwnParameter 1 2 3\nOther text here ENERGY 5 Tail\n",
         "# Warning: unknown word 'MyOwnParameter' skipped\n# Warning: unknown word 'Other' skipped\n"
         "# Warning: unknown word 'Tail' skipped\n"},
        // Numbers are values, never mistyped keywords: a value too many, or
        // the front-end's user parameter named after a keyword (default,
        // largest and smallest value), is skipped silently.
        {"Tha 7 22\nPAUSE 3 10 0\n7 8\n", ""},
        {"ENERGY 30000 Thaa 7 Phi 22\n", "# Warning: unknown word 'Thaa' skipped; did you mean 'Tha'?\n"},
        {"EDTFile[abc ]\n", "# Warning: unknown word 'EDTFile[abc' skipped\n"},
        // Comments run from a word that begins with "//" to the line end.
        {"//Main Tokens\n// the dose here: Dose 1e14 is still read\nABC 1 0 0 // depth axis\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SkippedWords(c.text), c.warnings);
    }
    // The reader's reading is the same with or without the warnings.
    EXPECT_EQ(Block(*Read("Energy 10000 ENERGY 5"), 1).ENERGY, 5);
}

// The worked examples and the shipped example read without a warning.
TEST(Reader, ExamplesReadWithoutWarnings)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files{fs::path(KYT_DOCS_DIR) / ".." / "examples" / "example.in"};
    for (const auto& e : fs::directory_iterator(fs::path(KYT_DOCS_DIR) / "examples"))
        if (e.path().extension() == ".in") files.push_back(e.path());
    ASSERT_GE(files.size(), 5u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(SkippedWords(text), "");
    }
}

struct ErrorCase
{
    const char* text;
    int code;
    const char* message;
    bool validate = false;
};

TEST(Reader, RefusesWhatARunCannotUse)
{
    const ErrorCase cases[] = {
        // A word that is not a number where a number is expected.
        {"ENERGY abc", 600, "# Error: Input::Read, ENERGY expects a number but found 'abc' in t.in\n"},
        {"Dose 1e14x", 600, "# Error: Input::Read, Dose expects a number but found '1e14x' in t.in\n"},
        {"ABC 1 x 0", 600, "# Error: Input::Read, ABC expects a number but found 'x' in t.in\n"},
        {"ENERGY nan", 600, "# Error: Input::Read, ENERGY expects a number but found 'nan' in t.in\n"},
        {"ENERGY NextLayer", 600,
         "# Error: Input::Read, ENERGY expects a number but found 'NextLayer' in t.in\n"},
        {"XMax", 600, "# Error: Input::Read, XMax expects a number but found the end of the file in t.in\n"},
        {"NumberOfImplants 1e20", 600,
         "# Error: Input::Read, NumberOfImplants value '1e20' is out of range in t.in\n"},
        {"XTal 1.5 6 0 0 0 15", 600,
         "# Error: Input::Read, XTal expects an integer but found '1.5' in t.in\n"},
        {"Atom B 5.5 11 519", 600, "# Error: Input::Read, Atom expects an integer but found '5.5' in t.in\n"},
        {"SpecificPotential 14 5 70000", 600,
         "# Error: Input::Read, SpecificPotential value '70000' is out of range in t.in\n"},
        {"Atom Abcd 5 11 519", 600,
         "# Error: Input::ReadParameters, Atom symbol 'Abcd' is longer than three characters in t.in\n"},
        // Texts.
        {"Stopping[ ZBL", 600, "# Error: Input::ReadParameters, Incomplete string in t.in\n"},
        {"Stopping[ ZBL \n", 600, "# Error: Input::ReadParameters, Incomplete string in t.in\n"},
        {"Ionization[ 0123456789012345678901234567890123456789 0123456789012345678901234567890123456789 ]",
         600,
         "# Error: Input::ReadParameters, the text of Ionization[ is longer than 79 characters in t.in\n"},
        // Lists.
        // The traditional lines follow one that says what is wrong.
        {"RS0 1 2 3 4 5 6 0", 601,
         "# Error: Input::ReadParameters, RS0 takes at most 5 values before its closing 0, but '6' is value 6 "
         "in t.in\n# Error: Input::ReadParameters, RS0 token must end with 0.0\nMAXLAYER = 5\n"},
        {"DoseDistribution 1 2 3 4 5 6e14 0", 601,
         "# Error: Input::ReadParameters, DoseDistribution takes at most 5 values before its closing 0, but "
         "'6e14' is value 6 in t.in\n"
         "# Error: Input::ReadParameters, DoseDistribution token must end with 0.0\nMAXLAYER = 5\n"},
        {"Projectiles 1 2 3 4 5 6 7 8 9 10 11 0", 601,
         "# Error: Input::ReadParameters, Projectiles takes at most 10 values before its closing 0, but '11' is "
         "value 11 in t.in\n"
         "# Error: Input::ReadParameters, Projectiles token must end with 0.0\nN_ATOMS = 10\n"},
        // Counts, flags and kinds are whole numbers; a fraction is not cut off.
        {"NumberOfImplants 10.5", 600,
         "# Error: Input::Read, NumberOfImplants expects a whole number but found '10.5' in t.in\n"},
        {"MaxIterationsPerImplant 1e5.5", 600,
         "# Error: Input::Read, MaxIterationsPerImplant expects a whole number but found '1e5.5' in t.in\n"},
        {"Projectiles 1 2 3 4 5 6 7 8 9 10", 600,
         "# Error: Input::Read, Projectiles expects a number but found the end of the file in t.in\n"},
        // Booleans are case-sensitive.
        {"Verbose yes", 602,
         "# Error: Input::ReadParameters, Verbose expects On, Yes, 1, Off, No or 0 but found 'yes' in t.in\n"
         "# Boolean error (Verbose) in: t.in\n"},
        {"Therm", 602,
         "# Error: Input::ReadParameters, Therm expects On, Yes, 1, Off, No or 0 but found '' in t.in\n"
         "# Boolean error (Therm) in: t.in\n"},
        // Capacities.
        // The species' invariant keeps its code and names the field outside it,
        // however far outside (a Z past any integer type too).
        {"Atom Xx 103 1 0", 400,
         "# Error: Input::ReadParameters, Atom Xx: Z = 103 must be from 1 to 102 "
         "(WC>0.0 && ZC>0 && ZC<103)\n"},
        {"Atom C 1e308 12 519", 400,
         "# Error: Input::ReadParameters, Atom C: Z = 1e+308 must be from 1 to 102 "
         "(WC>0.0 && ZC>0 && ZC<103)\n"},
        {"Atom C -1e20 12 519", 400,
         "# Error: Input::ReadParameters, Atom C: Z = -1e+20 must be from 1 to 102 "
         "(WC>0.0 && ZC>0 && ZC<103)\n"},
        {"Atom Si 14 0 0", 400,
         "# Error: Input::ReadParameters, Atom Si: mass W = 0 must be above 0 (WC>0.0 && ZC>0 && ZC<103)\n"},
        {"Atom Si 0 -1 0", 400,
         "# Error: Input::ReadParameters, Atom Si: Z = 0 must be from 1 to 102 and mass W = -1 must be "
         "above 0 (WC>0.0 && ZC>0 && ZC<103)\n"},
        {"Atom Si 14.5 28 0", 600,
         "# Error: Input::Read, Atom expects an integer but found '14.5' in t.in\n"},
        {"Atom si 14 28 0", 400,
         "# Error: Input::ReadParameters, Atom symbol 'si' must begin with an uppercase letter "
         "(TC[0]>='A' && TC[0]<='Z')\n"},
        {"SpecificPotential 103 14 1", 600,
         "# Error: Input::ReadParameters, SpecificPotential atomic numbers 103 and 14 must lie in 1 ... 102 "
         "in t.in\n"},
        {"SpecificPotential 14 0 1", 600,
         "# Error: Input::ReadParameters, SpecificPotential atomic numbers 14 and 0 must lie in 1 ... 102 in "
         "t.in\n"},
        {"Atom H 1 1 0 Atom H 1 1 0 Atom H 1 1 0 Atom H 1 1 0 Atom H 1 1 0 Atom H 1 1 0 Atom H 1 1 0 "
         "Atom H 1 1 0 Atom H 1 1 0 Atom H 1 1 0 Atom H 1 1 0",
         404, "Maximum number of atoms reached. Please recompile.\n"},
        {"XTal 1 7 0 0 0 15", 600,
         "# Error: Input::ReadParameters, XTal centring 7 in layer 1 is not one of 1 ... 6 in t.in\n"},
        {"NextLayer XTal2 1 1 1 0 0 0 0 15 15", 600,
         "# Error: Input::ReadParameters, XTal2 centring 0 in layer 2 is not one of 1 ... 6 in t.in\n"},
        // Checks once the whole file is read (species may come after their use).
        {"XTal 3 6 0 0 0 15", 600,
         "# Error: Input::ReadParameters, site 1 of layer 1 names species 3, but the species are 1 ... 2\n",
         true},
        {"Atom Si 14 28 519 XTal2 1 0 0.5 6 0 0 0 15 15", 600,
         "# Error: Input::ReadParameters, site 1 of layer 1 names species 0, but the species are 1 ... 1\n",
         true},
        {"Projectiles 1 3 0", 600,
         "# Error: Input::ReadParameters, Projectiles of block 1 names species 3, but the species are 1 ... "
         "2\n",
         true},
        {"Projectiles 1 0.5 2 0", 600,
         "# Error: Input::Read, Projectiles expects a whole species number but found '0.5' in t.in\n"},
        {"NextSimulation NumberOfImplants -5", 600,
         "# Error: Input::ReadParameters, NumberOfImplants -5 in block 2 must be 1 or more\n", true},
        {"NumberOfImplants 0", 600, "# Error: Input::ReadParameters, NumberOfImplants 0 in block 1 must be 1 or more\n",
         true},
        // Splitting levels: the histogram's own code and line, found when read.
        {"RareEvent -1", 402,
         "# Error: Input::ReadParameters, RareEvent -1 in block 1 must be from 0 to 6\n"
         "# Error: Hist::Initialize, RareEvent < 0\n",
         true},
        {"RareEvent 6 NextSimulation RareEvent 7", 402,
         "# Error: Input::ReadParameters, RareEvent 7 in block 2 must be from 0 to 6\n"
         "# Error: Hist::Initialize, Max number of orders of magnitude reached\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SimError e = ReadError(c.text, c.validate);
        EXPECT_EQ(e.Code, c.code);
        EXPECT_EQ(e.Text, c.message);
    }
    // Thirty sites fill a layer; the 31st is refused.
    std::string sites;
    for (int i = 0; i < 30; ++i)
        sites += "XTal 1 1 0 0 0 15\n";
    EXPECT_EQ(Read(sites)->Layers.Search(1)->Data.XTal.NumberOfElements(), 30);
    const SimError e = ReadError(sites + "XTal 1 1 0 0 0 15\n");
    EXPECT_EQ(e.Code, 401);
    EXPECT_EQ(e.Text,
              "# Error: Input::ReadParameters, Maximum number of lattice sites reached in layer 1: 31 30\n");
}

TEST(Reader, RefusesPhysicallyImpossibleValuesNamingKeywordAndValue)
{
    struct Case {
        const char* text;
        const char* message; // after "# Error: Input::ReadParameters, "
    };
    const Case cases[] = {
        // Block values.
        {"ENERGY 0", "ENERGY 0 in block 1 must be above 0 and at most 1e+09 eV"},
        {"NextSimulation ENERGY -1", "ENERGY -1 in block 2 must be above 0 and at most 1e+09 eV"},
        {"ENERGY 1e308", "ENERGY 1e+308 in block 1 must be above 0 and at most 1e+09 eV"},
        {"Temperature -10", "Temperature -10 in block 1 must be from 0 to 5000 K"},
        {"Temperature 1e20", "Temperature 1e+20 in block 1 must be from 0 to 5000 K"},
        {"Dose 0", "Dose 0 in block 1 must be from 1 to 1e+30 at/cm^2"},
        {"Dose 1e308", "Dose 1e+308 in block 1 must be from 1 to 1e+30 at/cm^2"},
        // A weight per ion that would round to 0 with a small area and many ions.
        {"Dose 0.5", "Dose 0.5 in block 1 must be from 1 to 1e+30 at/cm^2"},
        {"DoseSplitting On Dose 1e308", "Dose 1e+308 in block 1 must be from 1 to 1e+30 at/cm^2"},
        {"DoseSplitting On Dose 1e-300", "Dose 1e-300 in block 1 must be from 1 to 1e+30 at/cm^2"},
        {"DoseSplitting On Dose -1e308", "Dose -1e+308 in block 1 must be from -1e+30 to 1e+30 at/cm^2"},
        {"DoseSplitting On DoseDistribution 1e14 1e-300 0",
         "DoseDistribution 1e-300 in block 1 must be from 1 to 1e+30 at/cm^2"},
        {"Tha 90", "Tha 90 in block 1 must be between -90 and 90 degrees"},
        {"Tha 1e308", "Tha 1e+308 in block 1 must be between -90 and 90 degrees"},
        {"Phi -361", "Phi -361 in block 1 must be from -360 to 360 degrees"},
        {"Divergence -1", "Divergence -1 in block 1 must be from 0 to 90 degrees"},
        {"Divergence 1e308", "Divergence 1e+308 in block 1 must be from 0 to 90 degrees"},
        {"RS0 -1.85 0", "RS0 -1.85 in block 1 must be from 1e-100 to 100"},
        // Where ZBL ionization's effective charge is no number (the second
        // layer's value too).
        {"RS0 1e-160 0", "RS0 1e-160 in block 1 must be from 1e-100 to 100"},
        {"RS0 1.85 1e-101 0", "RS0 1e-101 in block 1 must be from 1e-100 to 100"},
        {"RS0 100.5 0", "RS0 100.5 in block 1 must be from 1e-100 to 100"},
        // A uniform spread launches its lowest ion at ENERGY minus half its
        // width, so twice ENERGY launches one at 0 eV; each block by its own
        // ENERGY (EnergySigma is the run's).
        {"EnergySpread 1 EnergySigma 30000 ENERGY 10000",
         "EnergySigma 30000 in block 1 must be below 20000 eV (twice its ENERGY 10000 eV): a uniform spread that "
         "wide launches ions at or below 0 eV"},
        {"EnergySpread 1 EnergySigma 20000 ENERGY 10000",
         "EnergySigma 20000 in block 1 must be below 20000 eV (twice its ENERGY 10000 eV): a uniform spread that "
         "wide launches ions at or below 0 eV"},
        {"ENERGY 10000 EnergySigma 15000 NextSimulation ENERGY 7000.5 EnergySpread 1",
         "EnergySigma 15000 in block 2 must be below 14001 eV (twice its ENERGY 7000.5 eV): a uniform spread that "
         "wide launches ions at or below 0 eV"},
        // No ion rises above ThresholdEnergy (10 eV unless given): without a
        // spread, or with one of no width, at ENERGY itself; with a uniform
        // one up to (not including) ENERGY plus half its width.
        {"ENERGY 10",
         "ThresholdEnergy 10 eV in block 1 is not below its ENERGY 10 eV: every ion would be launched at or below "
         "it and stop where it enters"},
        {"ENERGY 5 EnergySpread 2 EnergySigma 0",
         "ThresholdEnergy 10 eV in block 1 is not below its ENERGY 5 eV: every ion would be launched at or below "
         "it and stop where it enters"},
        {"EnergySpread 0 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 10000",
         "ThresholdEnergy 10000 eV in block 1 is not below its ENERGY 10000 eV: every ion would be launched at or "
         "below it and stop where it enters"},
        {"EnergySpread 1 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 10500",
         "ThresholdEnergy 10500 eV in block 1 is not below its highest launch energy 10500 eV (ENERGY 10000 eV plus "
         "half of EnergySigma 1000 eV): every ion would be launched at or below it and stop where it enters"},
        // The percentage sets the width whatever EnergySigma says.
        {"EnergySpread 1 EnergySigma 5000 EnergyPercentage 10 ENERGY 10000 ThresholdEnergy 10600",
         "ThresholdEnergy 10600 eV in block 1 is not below its highest launch energy 10500 eV (ENERGY 10000 eV plus "
         "half of EnergyPercentage 10 % of it): every ion would be launched at or below it and stop where it "
         "enters"},
        // A Gaussian spread draws again at or below the threshold: the share
        // above it, 1/2 erfc(k / sqrt 2) at k widths above ENERGY, is 3.17e-5
        // at 4 widths and 9.87e-10 at 6.
        {"EnergySpread 2 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 14000",
         "ThresholdEnergy 14000 eV in block 1 leaves only 3.17e-05 of the Gaussian spread of its ENERGY 10000 eV "
         "(EnergySigma 1000 eV) above it, below the 0.0001 a launch needs: launch energies at or below it are "
         "drawn again"},
        {"EnergySpread 2 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 16000",
         "ThresholdEnergy 16000 eV in block 1 leaves only 9.87e-10 of the Gaussian spread of its ENERGY 10000 eV "
         "(EnergySigma 1000 eV) above it, below the 0.0001 a launch needs: launch energies at or below it are "
         "drawn again"},
        // Just beyond the edge (3.7190 widths) the share, 9.99986e-05, reads
        // as the limit itself at three and four digits: it takes five.
        {"EnergySpread 2 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 13719.02",
         "ThresholdEnergy 13719.02 eV in block 1 leaves only 9.9999e-05 of the Gaussian spread of its "
         "ENERGY 10000 eV (EnergySigma 1000 eV) above it, below the 0.0001 a launch needs: launch energies at "
         "or below it are drawn again"},
        {"EnergySpread 2 EnergySigma 5000 EnergyPercentage 10 ENERGY 10000 ThresholdEnergy 14000",
         "ThresholdEnergy 14000 eV in block 1 leaves only 3.17e-05 of the Gaussian spread of its ENERGY 10000 eV "
         "(EnergyPercentage 10 % of it) above it, below the 0.0001 a launch needs: launch energies at or below it "
         "are drawn again"},
        // 10 widths above ENERGY 5 eV: 7.62e-24 of it.
        {"ENERGY 5 EnergySpread 2 EnergySigma 0.5",
         "ThresholdEnergy 10 eV in block 1 leaves only 7.62e-24 of the Gaussian spread of its ENERGY 5 eV "
         "(EnergySigma 0.5 eV) above it, below the 0.0001 a launch needs: launch energies at or below it are "
         "drawn again"},
        // Each block by its own ENERGY: 3 widths below the threshold runs, 4 not.
        {"EnergySpread 2 EnergySigma 1000 ThresholdEnergy 13000 ENERGY 10000 NextSimulation ENERGY 9000",
         "ThresholdEnergy 13000 eV in block 2 leaves only 3.17e-05 of the Gaussian spread of its ENERGY 9000 eV "
         "(EnergySigma 1000 eV) above it, below the 0.0001 a launch needs: launch energies at or below it are "
         "drawn again"},
        {"Miller 1 DIR 0 0 0", "DIR 0 0 0 in block 1 names no direction"},
        // Directions whose squared length is 0 in double precision.
        {"Miller 1 DIR 1e-300 -1e-300 0",
         "DIR 1e-300 -1e-300 0 in block 1 is too short to give a direction: its largest component must be at "
         "least 1e-100 in size"},
        {"ABC 1e-101 0 0",
         "ABC 1e-101 0 0 is too short to give a direction: its largest component must be at least 1e-100 in size"},
        {"FLAT 0 0 -1e-300",
         "FLAT 0 0 -1e-300 is too short to give a direction: its largest component must be at least 1e-100 in "
         "size"},
        {"DIR 1e308 0 0", "DIR component 1e+308 in block 1 must be from -1e+06 to 1e+06"},
        // Run values.
        {"InteractionRadius 0", "InteractionRadius 0 must be from 2 to 5 A"},
        {"InteractionRadius 1.5", "InteractionRadius 1.5 must be from 2 to 5 A"},
        // Beyond the scattering tables' last impact parameter.
        {"InteractionRadius 5.01", "InteractionRadius 5.01 must be from 2 to 5 A"},
        {"InteractionRadius 100", "InteractionRadius 100 must be from 2 to 5 A"},
        {"ThresholdEnergy -1", "ThresholdEnergy -1 must be from 0 to 1e+09 eV"},
        {"GhiLimit 1e308", "GhiLimit 1e+308 must be from 0.08 to 100 A"},
        {"GhiLimit 0.05", "GhiLimit 0.05 must be from 0.08 to 100 A"},
        {"GhiLimit 0", "GhiLimit 0 must be from 0.08 to 100 A"},
        {"SimultaneousDistance -0.5", "SimultaneousDistance -0.5 must be from 0 to 100 A"},
        {"MaxIterationsPerImplant 0", "MaxIterationsPerImplant 0 must be above 0"},
        {"ImplantationArea 0", "ImplantationArea 0 must be from 1e-06 to 1e+16 A^2"},
        {"ImplantationArea 1e308", "ImplantationArea 1e+308 must be from 1e-06 to 1e+16 A^2"},
        // Profiles divided by an area near 0 overflow.
        {"ImplantationArea 1e-300", "ImplantationArea 1e-300 must be from 1e-06 to 1e+16 A^2"},
        {"WinA -5.431", "WinA -5.431 must be above 0 and at most 1e+08 A"},
        {"WinB 0", "WinB 0 must be above 0 and at most 1e+08 A"},
        {"MaxDepth 0", "MaxDepth 0 must be above 0"},
        {"MaxDepth -100", "MaxDepth -100 must be above 0"},
        {"AmorphizationDensity 0", "AmorphizationDensity 0 must be from 1 to 1e+24 at/cm^3"},
        // A saturation level that vanishes in the damage profile's precision.
        {"AmorphizationDensity 1e-300", "AmorphizationDensity 1e-300 must be from 1 to 1e+24 at/cm^3"},
        {"AmorphizationDensity 0.5", "AmorphizationDensity 0.5 must be from 1 to 1e+24 at/cm^3"},
        {"DisplacementEnergy 0", "DisplacementEnergy 0 must be above 0 and at most 10000 eV"},
        {"KinchinPeaseConstant 1e308", "KinchinPeaseConstant 1e+308 must be from 0 to 10"},
        {"AnchoCajas 1e308", "AnchoCajas 1e+308 must be from 0 to 1e+06 A"},
        {"CteD -1", "CteD -1 must be from 0 to 1e+100"},
        {"EnergyPercentage 150", "EnergyPercentage 150 must be from 0 to 100 %"},
        {"pE 2", "pE 2 must be from 0 to 1"},
        {"Cut_Tha 1e308", "Cut_Tha 1e+308 must be from -360 to 360 degrees"},
        {"POS 0 1e308 0", "POS component 1e+308 must be from -1e+09 to 1e+09 A"},
        {"ABC 1e308 0 0", "ABC component 1e+308 must be from -1e+06 to 1e+06"},
        {"EnergySpread 3", "EnergySpread 3 must be 0 (none), 1 (uniform) or 2 (Gaussian)"},
        {"DivType -1", "DivType -1 must be 0 (uniform in the cone), 1 (peaked toward the axis) or 2 (fixed angle)"},
        {"LevelOfSimulation 3", "LevelOfSimulation 3 must be 0, 1 (implanted atoms only) or 2 (full cascades)"},
        // Species and layers.
        {"Atom Xe 54 1e308 300", "Atom mass 1e+308 of species 1 (Xe) must be from 0.5 to 500 amu"},
        // An atom near mass 0 is a partner no flight can follow.
        {"Atom H 1 1e-300 300", "Atom mass 1e-300 of species 1 (H) must be from 0.5 to 500 amu"},
        {"Atom Si 14 28 -5", "Atom Debye temperature -5 of species 1 (Si) must be 0 or from 1 to 10000 K"},
        // A thermal amplitude that grows beyond any number as TDebye nears 0.
        {"Atom Si 14 28 1e-300",
         "Atom Debye temperature 1e-300 of species 1 (Si) must be 0 or from 1 to 10000 K"},
        {"XMin 100 XMax 50", "XMin 100 in layer 1 must be below XMax 50"},
        {"NextLayer XMin 10 XMax 10", "XMin 10 in layer 2 must be below XMax 10"},
        {"XMax 100 NextLayer XMin 50",
         "XMin 50 in layer 2 lies before the end of layer 1 (XMax 100): layers are listed from the surface "
         "down, each starting where the one before ends"},
        {"LatticeParameter 5.431 0 5.431", "LatticeParameter 0 in layer 1 must be above 0 and at most 1000 A"},
        {"LatticeParameter 1e20 1e20 1e20", "LatticeParameter 1e+20 in layer 1 must be above 0 and at most 1000 A"},
        {"Angles 90 180 90", "Angles 180 in layer 1 must be between 0 and 180 degrees"},
        {"Amorphous 3", "Amorphous 3 must be 0 (crystalline), 1 (polycrystalline) or 2 (amorphous)"},
        {"XTal2 1 2 1.5 6 0 0 0 15 15", "XTal2 fraction 1.5 of site 1 in layer 1 must be from 0 to 1"},
        {"XTal 1 6 0 0 0 -15", "XTal energy -15 of site 1 in layer 1 must be from 0 to 10000 eV"},
        // Sites lie within one cell edge of the origin, as the layers are built.
        {"XTal 1 6 0 1.5 0 15",
         "XTal position component 1.5 of site 1 in layer 1 must be from -1 to 1 cell edges"},
        {"XTal2 1 2 0.5 6 -1e6 0 0 15 15",
         "XTal position component -1000000 of site 1 in layer 1 must be from -1 to 1 cell edges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SimError e = ReadError(c.text, true);
        EXPECT_EQ(e.Code, 600);
        EXPECT_EQ(e.Text, std::string("# Error: Input::ReadParameters, ") + c.message + "\n");
    }
    // Names the run makes file names of, too long for the file system: the
    // run would otherwise fail at its end, unable to create its files.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"EDTFile[ t/" + std::string(252, 'A') + " ]",
              "the name in EDTFile[ in layer 1 is 252 characters long; the files named after it need 4 more, and a "
              "file name may have at most 255"},
             {"HSTFile[ " + std::string(250, 'A') + " ]",
              "the name in HSTFile[ is 250 characters long; the files named after it need 6 more, and a file name "
              "may have at most 255"}}) {
        const SimError e = ReadError(text, true);
        EXPECT_EQ(e.Code, 600);
        EXPECT_EQ(e.Text, "# Error: Input::ReadParameters, " + message + "\n");
    }
    for (const std::string& fine : {"EDTFile[ t/" + std::string(251, 'A') + " ]",
                                   "HSTFile[ " + std::string(249, 'A') + " ]"}) {
        ParameterSet set;
        EXPECT_NO_THROW(ParseParameterFile(fine, "t.in", set));
    }
    // The edges themselves, and what the front-end and the examples write
    // (MaxDepth 1e+10 for "no limit", LevelOfSimulation 0, DivType 2), are
    // values a run can use.
    for (const char* fine :
         {"Temperature 0", "Temperature 5000", "Divergence 0", "Divergence 90", "SimultaneousDistance 0",
          "XMin 0 XMax 1e-3", "Angles 179.9 0.1 90", "WinA 1e-3 WinB 1e-3 MaxDepth 1e-3", "MaxDepth 1e+10",
          "MaxDepth 1e308", "Tha -89.9 Phi 360 Cut_Tha -360", "LevelOfSimulation 0 DivType 2 EnergySpread 2",
          "Dose 1e30 ENERGY 1e9", "XMax 100 NextLayer XMin 100", "DoseSplitting On Dose 0",
          "GhiLimit 0.08 InteractionRadius 2", "GhiLimit 100 InteractionRadius 5", "RareEvent 0",
          "RareEvent 6", "RS0 1e-100 100 0",
          // The widest uniform spread: its lowest ion still gets
          // 10000 - 0.5 x 19999.999999999996 = 1.8e-12 eV.
          "EnergySpread 1 EnergySigma 19999.999999999996 ENERGY 10000",
          // A percentage sets the spread in place of EnergySigma, and at most
          // 100 % spreads ENERGY no lower than half; a Gaussian draws again
          // at or below ThresholdEnergy; no spread uses neither.
          "EnergySpread 1 EnergySigma 30000 EnergyPercentage 100 ENERGY 10000",
          "EnergySpread 2 EnergySigma 30000 ENERGY 10000", "EnergySpread 0 EnergySigma 30000 ENERGY 10000",
          // Just above ThresholdEnergy every ion can move; a Gaussian spread
          // 3 and 3.5 widths below it keeps 1.35e-3 and 2.33e-4 above it. A
          // spread whose ENERGY lies below the threshold runs where some of it
          // rises above: a Gaussian one width below (0.159 of it), a uniform
          // one whose top passes it.
          "ENERGY 10.000001", "ThresholdEnergy 0 ENERGY 1e-300",
          "EnergySpread 1 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 10499.99",
          "EnergySpread 2 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 13000",
          "EnergySpread 2 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 13500",
          // Just inside the edge: 1.000026e-4 of it lies above.
          "EnergySpread 2 EnergySigma 1000 ENERGY 10000 ThresholdEnergy 13719.01",
          "EnergySpread 2 EnergySigma 0.5 ENERGY 9.5", "EnergySpread 1 EnergySigma 0.5 ENERGY 9.9"}) {
        SCOPED_TRACE(fine);
        ParameterSet set;
        EXPECT_NO_THROW(ParseParameterFile(fine, "t.in", set));
    }
    // The ends of the ranges the model sets: the scattering tables' last
    // impact parameter, a saturation density that stays finite, a site one
    // cell edge from the origin, the heaviest species.
    // The lower ends that keep a run's numbers finite: the smallest area and
    // dose, the lightest mass, the Debye temperature that switches vibration
    // off and the smallest above it, directions of tiny components, and a
    // damage bin far finer than single precision (held as its smallest).
    for (const char* fine :
         {"AmorphizationDensity 1", "AmorphizationDensity 1e24", "XTal 1 6 -1 1 0.5 15", "Atom Md 101 258 0",
          "Atom Xx 102 1 0", "ImplantationArea 1e-6 Dose 1", "DoseSplitting On DoseDistribution 1 0",
          "Atom H 1 0.5 1", "Atom H 1 1.008 0", "ABC 1e-100 0 0 FLAT 0 1e-100 0",
          "Miller 1 DIR 1e-100 1e-300 0", "AnchoCajas 1e-300"}) {
        SCOPED_TRACE(fine);
        ParameterSet set;
        EXPECT_NO_THROW(ParseParameterFile(fine, "t.in", set));
    }
}

// The share of a Gaussian spread above a threshold a refusal quotes: the
// number between " leaves only " and " of the Gaussian spread".
std::string QuotedShare(const std::string& text)
{
    const std::string before = " leaves only ", after = " of the Gaussian spread";
    const size_t start = text.find(before), end = text.find(after);
    if (start == std::string::npos || end == std::string::npos || end < start) return "";
    return text.substr(start + before.size(), end - start - before.size());
}

// A Gaussian spread runs while at least 1e-4 of it lies above ThresholdEnergy:
// the edge lies where the normal distribution's upper tail holds 1e-4, z =
// 3.7190164854557 widths above ENERGY (the published quantile), whatever
// ENERGY and the width, and whether EnergySigma or EnergyPercentage sets it.
// Beyond the edge the refusal quotes the share above, 1/2 erfc(k / sqrt 2) at
// k widths, with three significant digits or, where three would read as the
// limit itself, the fewest that read below it.
TEST(Reader, GaussianSpreadRunsUpToTheThresholdWithATenThousandthAboveIt)
{
    constexpr double z = 3.7190164854557084;
    struct Case
    {
        double energy, width;
        const char* widthWords;
    };
    const Case cases[] = {{10000, 1000, "EnergySigma 1000"},
                          {5, 0.5, "EnergySigma 0.5"},
                          {2e5, 3e4, "EnergySigma 5 EnergyPercentage 15"},
                          {9e8, 9e6, "EnergyPercentage 1"}};
    for (const Case& c : cases) {
        for (const double k : {z - 1e-6, z + 1e-6}) {
            const double threshold = c.energy + k * c.width;
            const std::string text = SimFormat("EnergySpread 2 %s ENERGY %.17g ThresholdEnergy %.17g",
                                               c.widthWords, c.energy, threshold);
            SCOPED_TRACE(text);
            ParameterSet set;
            if (k < z) {
                EXPECT_NO_THROW(ParseParameterFile(text, "t.in", set));
            } else {
                const SimError e = ReadError(text, true);
                EXPECT_EQ(e.Code, 600);
                EXPECT_EQ(e.Text.rfind("# Error: Input::ReadParameters, ThresholdEnergy ", 0), 0u) << e.Text;
                const double share = 0.5 * std::erfc((threshold - c.energy) / (c.width * std::sqrt(2.0)));
                // Three digits would say 0.0001, the limit.
                EXPECT_EQ(SimFormat("%.3g", share), "0.0001");
                std::string fewest = SimFormat("%.3g", share);
                for (int digits = 4; digits <= 17 && !(std::strtod(fewest.c_str(), nullptr) < 1e-4); ++digits)
                    fewest = SimFormat("%.*g", digits, share);
                const std::string quoted = QuotedShare(e.Text);
                EXPECT_LT(std::strtod(quoted.c_str(), nullptr), 1e-4) << e.Text;
                EXPECT_EQ(quoted, fewest) << e.Text;
            }
        }
    }
}

// RS0 is where the stopping models read the ion's effective charge ("Our"
// reads it there, "ZBL" at the local density and never at RS0). At a small RS0
// the electron gas is so fast that every ionization curve strips the ion
// bare: the stopping is then the same model's proton stopping (its Z1 = 1
// value) times Z1 squared, times, with ZBL ionization, the square of the small
// correction its heavy-ion charge carries near 2 MeV/u (helium's charge under
// ZBL ionization does not depend on RS0 at all). Over the whole range the
// reader takes, every curve gives that closed form at its low end and finite
// stopping up to its high end. Below the range ZBL ionization's screening
// term, (1 - q) / (2 vF^2) ln(1 + t^2) with t = 4 L vF / 1.919 and vF =
// 1.919158292678 / RS0, takes the square of t: with q = 1 the remaining cloud
// L is (0.8 - min(1.2, 0.6 + Z1/30)) / Z1^(1/3), largest for lithium, and
// t^2 leaves the doubles (0 times infinity) where t passes sqrt(DBL_MAX). A
// scan of RS0 downwards finds that edge, and no other curve has one above
// the smallest normal double.
TEST(Reader, RS0RangeIsWhereEveryIonizationCurveComputesTheStopping)
{
    struct Restore {
        ~Restore() { ResetStopping(); }
    } restore;
    const double velocities[] = {0.0, 0.01, 0.3, 1.0, 3.0, 5.49, 20.0}; // atomic units
    const double radii[] = {0.001, 1.85, 5.99, 2600.0};                 // local rs, bohr
    const auto stopping = [](int model, int curve, double r, double v, int z, double rs) {
        Frenado = model;
        Ionizacion = curve;
        rs0 = r;
        return ESA[model].function(v, z, rs);
    };
    constexpr int Zbl = 1, Our = 2, ZblCurve = 0;
    for (int curve = 0; curve < ModelCount; ++curve)
        for (int z = 1; z <= MaxZ; ++z)
            for (double v : velocities)
                for (double rs : radii) {
                    SCOPED_TRACE(testing::Message() << IS[curve].key << " Z1 " << z << " v " << v << " rs " << rs);
                    const double proton = stopping(Our, curve, 1.85, v, 1, rs);
                    const double a = 7.6 - std::max(0.0, std::log(std::max(24.8 * v * v, 1e-300)));
                    const double c = curve == ZblCurve && z >= 3
                                         ? 1.0 + (0.18 + 0.0015 * z) / (z * z) * std::exp(-a * a)
                                         : 1.0;
                    const double bare = curve == ZblCurve && z == 2 ? stopping(Our, curve, 1.85, v, z, rs)
                                                                    : proton * z * z * c * c;
                    for (double r : {1e-4, 1e-50, MinRS0}) {
                        const double got = stopping(Our, curve, r, v, z, rs);
                        EXPECT_NEAR(got, bare, 1e-12 * bare) << "RS0 " << r;
                    }
                    const double local = stopping(Zbl, curve, 1.85, v, z, rs);
                    for (double r = MinRS0; r <= MaxRS0; r *= 10) {
                        const double got = stopping(Our, curve, r, v, z, rs);
                        EXPECT_TRUE(std::isfinite(got) && got >= 0.0) << "RS0 " << r << ": " << got;
                        EXPECT_EQ(stopping(Zbl, curve, r, v, z, rs), local) << "RS0 " << r;
                    }
                    const double top = stopping(Our, curve, MaxRS0, v, z, rs);
                    EXPECT_TRUE(std::isfinite(top) && top >= 0.0) << top;
                }

    // The edge of each curve: the largest RS0, four to a decade down to the
    // smallest normal double, where some ion's stopping is no finite number.
    double edge[ModelCount] = {};
    for (int curve = 0; curve < ModelCount; ++curve)
        for (int z = 1; z <= MaxZ; ++z)
            for (double v : velocities)
                for (int k = 0;; ++k) {
                    const double r = std::pow(10.0, -k / 4.0);
                    if (r < DBL_MIN || r <= edge[curve]) break;
                    if (!std::isfinite(stopping(Our, curve, r, v, z, 1.85))) {
                        edge[curve] = r;
                        break;
                    }
                }
    const double lithiumCloud = (0.8 - (0.6 + 3.0 / 30.0)) / std::cbrt(3.0);
    const double zblEdge = 4.0 * lithiumCloud * (1.919158292678 / 1.919) / std::sqrt(DBL_MAX);
    EXPECT_LE(edge[ZblCurve], zblEdge);
    EXPECT_GT(edge[ZblCurve], zblEdge / std::pow(10.0, 0.25));
    for (int curve = 1; curve < ModelCount; ++curve) EXPECT_EQ(edge[curve], 0.0) << IS[curve].key;
    // The closed form's edge itself: lithium just above it computes, just below not.
    EXPECT_TRUE(std::isfinite(stopping(Our, ZblCurve, zblEdge * 1.001, 0.3, 3, 1.85)));
    EXPECT_FALSE(std::isfinite(stopping(Our, ZblCurve, zblEdge * 0.999, 0.3, 3, 1.85)));
    // The range starts far above it (1e-160, beyond it, is refused).
    EXPECT_GT(MinRS0, 1e40 * zblEdge);
}

// The crystal frame: ABC is the depth axis and FLAT a direction in the
// surface, so they must be two perpendicular directions.
TEST(Reader, RefusesACrystalFrameThatIsNone)
{
    struct Case {
        const char* text;
        const char* message; // after "# Error: Input::ReadParameters, "
    };
    const Case cases[] = {
        {"ABC 0 0 0", "ABC 0 0 0 names no direction: ABC gives the crystal direction along the depth axis and FLAT "
                      "one perpendicular to it"},
        {"ABC 0 0 0 FLAT 0 1 0", "ABC 0 0 0 names no direction: ABC gives the crystal direction along the depth "
                                 "axis and FLAT one perpendicular to it"},
        {"ABC 1 0 0 FLAT 1 0 0",
         "FLAT 1 0 0 is parallel to ABC 1 0 0: FLAT must be a crystal direction perpendicular to ABC"},
        {"ABC 1 1 1 FLAT -2 -2 -2",
         "FLAT -2 -2 -2 is parallel to ABC 1 1 1: FLAT must be a crystal direction perpendicular to ABC"},
        {"ABC 1 0 0 FLAT 1 1 0", "FLAT 1 1 0 is not perpendicular to ABC 1 0 0 (they make 45 degrees): FLAT must "
                                 "be a crystal direction perpendicular to ABC"},
        {"ABC 1 0 0 FLAT 0.01 1 0", "FLAT 0.01 1 0 is not perpendicular to ABC 1 0 0 (they make 89.43 degrees): "
                                    "FLAT must be a crystal direction perpendicular to ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SimError e = ReadError(c.text, true);
        EXPECT_EQ(e.Code, 500);
        EXPECT_EQ(e.Text, std::string("# Error: Input::ReadParameters, ") + c.message + "\n");
    }
    // Perpendicular pairs, also when rounding in the file leaves them a hair
    // off; FLAT 0 0 0 is derived later (or refused there).
    for (const char* fine : {"ABC 1 0 0 FLAT 0 1 0", "ABC 1 1 0 FLAT 1 -1 0", "ABC 1 1 1 FLAT 1 -1 0",
                             "ABC 0.57735 0.57735 0.57735 FLAT 0.70711 -0.70710 0", "ABC 1 1 1",
                             "ABC 1 0 0 FLAT 0 1 0.00001"}) {
        SCOPED_TRACE(fine);
        ParameterSet set;
        EXPECT_NO_THROW(ParseParameterFile(fine, "t.in", set));
    }
}

// A beam must enter the target: its direction's component along the depth
// axis (ABC turned by the miscut) is above 0. Without Miller the tilt, below
// 90 degrees, always enters; DIR is then not used.
TEST(Reader, RefusesABeamThatDoesNotEnterTheTarget)
{
    struct Case {
        const char* text;
        const char* message; // after "# Error: Input::ReadParameters, "
    };
    const Case cases[] = {
        {"Miller 1 DIR -1 0 0",
         "DIR -1 0 0 in block 1 points out of the target: its component along the depth axis is -1 and must be "
         "above 0"},
        {"Miller 1 DIR 0 1 1",
         "DIR 0 1 1 in block 1 points along the surface of the target: its component along the depth axis is 0 "
         "and must be above 0"},
        {"ABC 0 0 1 FLAT 1 0 0 Miller 1 DIR 1 0 0",
         "DIR 1 0 0 in block 1 points along the surface of the target: its component along the depth axis is 0 "
         "and must be above 0"},
        {"ABC 1 1 0 Miller 1 DIR 0 -1 0",
         "DIR 0 -1 0 in block 1 points out of the target: its component along the depth axis is -0.7071 and must "
         "be above 0"},
        // A miscut of 30 degrees turns the depth axis toward (0, 0, 1): this DIR
        // has a positive ABC component but leaves the surface.
        {"Cut_Tha 30 Miller 1 DIR 1 0 -2",
         "DIR 1 0 -2 in block 1 points out of the target: its component along the depth axis is -0.05992 and must "
         "be above 0"},
        {"Miller 1 DIR 1 0 0 NextSimulation DIR -1 1 1",
         "DIR -1 1 1 in block 2 points out of the target: its component along the depth axis is -0.5774 and must "
         "be above 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SimError e = ReadError(c.text, true);
        EXPECT_EQ(e.Code, 600);
        EXPECT_EQ(e.Text, std::string("# Error: Input::ReadParameters, ") + c.message + "\n");
    }
    for (const char* fine : {"Miller 1 DIR 1 0 0", "Miller 1 DIR 1 1 1", "Miller 1 DIR 1e-6 1 0",
                             "Miller 0 DIR -1 0 0 Tha 89.9", "ABC 1 1 0 Miller 1 DIR 1 0 0",
                             "Cut_Tha 30 Miller 1 DIR 0 0 1", "ABC 0 0 1 FLAT 1 0 0 Miller 1 DIR 0 0 1"}) {
        SCOPED_TRACE(fine);
        ParameterSet set;
        EXPECT_NO_THROW(ParseParameterFile(fine, "t.in", set));
    }
}

// "NextLayer closes a layer": one that ends the file's layers opens no empty
// layer after them, while one followed by layer values still starts a layer.
TEST(Reader, ATrailingNextLayerClosesTheLastLayer)
{
    const auto layers = [](const char* text) {
        ParameterSet set;
        ParseParameterFile(text, "t.in", set);
        return set.Layers.NumberOfElements();
    };
    EXPECT_EQ(layers("XMax 100 NextLayer"), 1);
    EXPECT_EQ(layers("XTal 2 6 0 0 0 15 XMax 100 NextLayer ENERGY 1000 Dose 1e14"), 1);
    EXPECT_EQ(layers("XMax 100 NextLayer XMin 100 XTal 2 6 0 0 0 15 NextLayer"), 2);
    EXPECT_EQ(layers("XMax 100 NextLayer XMin 100"), 2);
    EXPECT_EQ(layers("NextLayer"), 1);
    EXPECT_EQ(layers(""), 1);
    auto set = Read("XTal 2 6 0 0 0 15 XMax 100 NextLayer");
    ASSERT_EQ(set->Layers.NumberOfElements(), 1);
    EXPECT_EQ(set->Layers.Begin->Data.XMax, 100);
    EXPECT_EQ(set->Layers.Begin->Data.XTal.NumberOfElements(), 1);
}

// A gap between layers is found when the file is read, with the run's own
// message for a depth that no layer holds.
TEST(Reader, RefusesAGapBetweenLayers)
{
    const SimError e = ReadError("XMax 100 NextLayer XMin 120 NextLayer XMin 200", true);
    EXPECT_EQ(e.Code, 405);
    EXPECT_EQ(e.Text, "# Error: Input::ReadParameters, layer 2 starts at XMin 120 but layer 1 ends at XMax 100: "
                      "layers must follow each other without a gap\n"
                      "MAIN.CPP: No layers found at (       100,         0,         0 )\n");
}

TEST(Reader, AFailedReadFreesWhatItHeld)
{
    const long before = NodePool<XtalDefinition>::LiveNodes();
    {
        ParameterSet set;
        Input in("t.in");
        BindKeywords(in, set);
        EXPECT_THROW(in.ReadText("XTal 1 6 0 0 0 15 NextLayer XTal 1 6 0 0 0 15 ENERGY x"), SimError);
    }
    EXPECT_EQ(NodePool<XtalDefinition>::LiveNodes(), before);
}

TEST(Reader, NumbersIgnoreTheInterfaceLocale)
{
    const std::string oldC = std::setlocale(LC_ALL, nullptr);
    const std::locale oldCpp;
    if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 is not installed";
    std::locale::global(std::locale("es_ES.UTF-8"));
    {
        auto set = Read("ENERGY 5.5 ABC 1.5 0 0 RS0 1.75 0 Atom Si 14 28.086 645");
        EXPECT_EQ(Block(*set, 1).ENERGY, 5.5);
        EXPECT_EQ(set->ABC, Vector(1.5, 0, 0));
        EXPECT_EQ(Block(*set, 1).RS0[3], 1.75);
        EXPECT_EQ(set->Species.Search(1)->Data.W, 28.086);
        const SimError e = ReadError("ENERGY 5,5");
        EXPECT_EQ(e.Code, 600);

        Input in("t.in");
        BindKeywords(in, *set);
        std::ostringstream echo;
        in.WriteEcho(echo);
        EXPECT_NE(echo.str().find("ENERGY =        5.5\n"), std::string::npos) << echo.str();
        EXPECT_NE(echo.str().find("W =     28.09 amu"), std::string::npos) << echo.str();
    }
    std::locale::global(oldCpp);
    std::setlocale(LC_ALL, oldC.c_str());
}

TEST(Echo, LinesOfEachValueCode)
{
    auto set = Read("ENERGY 5000 Tha 7 Phi 22 Verbose On Stopping[ ZBL ] SpecificPotential 14 5 2 "
                    "Projectiles 1 0 RS0 1.85 0 Atom B 5 11 519 XTal 1 6 0 0 0 15");
    Input in("t.in");
    BindKeywords(in, *set);
    std::ostringstream echo;
    in.WriteEcho(echo);
    const std::string s = echo.str();
    const char* lines[] = {
        "              Projectiles =          1,0,0,0,0,0,0,0,0,0,\n",
        "                   ENERGY =       5000\n",
        "                      DIR =         (         1,         0,         0 )\n",
        "                  Verbose =         On\n",
        "                    Therm =         On\n",
        "                Stopping[ =       ZBL \n",
        "                  GPInit[ = \n",
        "                      RS0 =       1.85,1.85,1.85,1.85,1.85,\n",
        "        SpecificPotential = \n Z1 = 14, Z2 = 5, Type = 2\n",
        "                     XTal = \n    Atom 1 : FACE CENTERED(         0,         0,         0 ) 15 "
        "eV\n\n\n",
        "                     Atom = \n[B]\tW =        11 amu, Z =   5, TDebye =   519 K, TAmp =          0 "
        "A\n\n\n",
        "Implanted atoms 1, 0, 0, 0, 0, 0, 0, 0, 0, 0\nEnergy         = 5000 eV\n"
        "Tha, Phi       = 7, 22\tDivergency     = 0\n"
        "Implants       = 10\t\tDose           = 1e+13at/cm^2\nDoseSplitting  Off\n"
        "Temperature    = 300\t\tRare Event     = 0\nRS0            = 1.85,1.85,1.85,1.85,1.85,0.0\n\n",
    };
    for (const char* line : lines)
        EXPECT_NE(s.find(line), std::string::npos) << line << "\n----\n" << s;
    EXPECT_EQ(s.find("XTal2"), std::string::npos);
}

} // namespace
