#include "elemtable.h"

#include <fstream>
#include <gtest/gtest.h>

#include "folders.h"
#include "scratch.h"
#include "stringtable.h"
#include "uiservice.h"

namespace {

class ElemTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
    }
    void TearDown() override { kyt::ResetFolders(); }

    std::string WriteIsotopes(const std::string& bytes)
    {
        const std::string path = dir.Path() + "/data/isotopes.dat";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
};

TEST_F(ElemTableTest, BuiltInElementsAndLookup)
{
    WriteIsotopes("");
    CElemTable table;
    EXPECT_TRUE(ui.Messages().empty());
    int count = 0;
    for (int z = 0; z <= 120; ++z) {
        const CElem* e = table.GetElement(z);
        const bool expected = z >= 1 && z <= 118 && z != 113 && z != 115 && z != 117;
        ASSERT_EQ(e != nullptr, expected) << z;
        if (!e) continue;
        ++count;
        EXPECT_EQ(e->m_Z, z);
        EXPECT_EQ(e->m_Debye, 519.0);
        ASSERT_EQ(e->m_Isotopes.size(), 1u);
        EXPECT_EQ(e->m_Isotopes[0]->m_Name, "Atomo Promedio");
        EXPECT_EQ(table.FindElement(e->m_Symbol), e);
    }
    EXPECT_EQ(count, 115);
    struct { const char* symbol; int z; } cases[] = {
        {"Si", 14}, {"si", -1}, {"Tl", 81}, {"Uut", -1}, {"Uuo", 118}, {"Da", 110}, {"", -1},
    };
    for (const auto& c : cases) {
        const CElem* e = table.FindElement(c.symbol);
        EXPECT_EQ(e ? e->m_Z : -1, c.z) << c.symbol;
    }
}

// Standard atomic weights (IUPAC, conventional values) typed in by hand.
TEST_F(ElemTableTest, MassesAreStandardAtomicWeights)
{
    WriteIsotopes("");
    CElemTable table;
    struct { const char* symbol; double weight; } cases[] = {
        {"B", 10.81}, {"Si", 28.085}, {"P", 30.973761998}, {"As", 74.921595}, {"Sb", 121.760},
        {"H", 1.008}, {"Ga", 69.723}, {"Ge", 72.630}, {"In", 114.818}, {"Tl", 204.38}, {"U", 238.02891},
    };
    for (const auto& c : cases) {
        const CElem* e = table.FindElement(c.symbol);
        ASSERT_NE(e, nullptr) << c.symbol;
        EXPECT_NEAR(e->m_Isotopes[0]->m_Mass, c.weight, 0.001) << c.symbol;
    }
}

TEST_F(ElemTableTest, IsotopeLines)
{
    struct Case { const char* line; bool taken; int z; float mass; const char* name; };
    const Case cases[] = {
        {"6 13.0034 \"C-13\"", true, 6, 13.0034f, "C-13"},
        {"014 27.9769 \"Si-28\"", true, 14, 27.9769f, "Si-28"},        // zero-padded: decimal
        {"010 10.0129 B10", true, 10, 10.0129f, "B10"},
        {"  5\t11.0093   \"  B-11 80.1%  \" ", true, 5, 11.0093f, "B-11 80.1%"},
        {"118 294.2 \"x\"\r", true, 118, 294.2f, "x"},
        {"14 28 Si\r\n", true, 14, 28.0f, "Si"},
        {"15 31 \"P\"~rest", true, 15, 31.0f, "P"},                      // stops at '~'
        {"15 31 Ab\tcd", true, 15, 31.0f, "Ab"},                         // stops at a tab
        {"15 31 a\xF1o", true, 15, 31.0f, "a\xC3\xB1o"},                 // ñ in Windows-1252
        {"15 31 \xE1", false, 0, 0, ""},                                // accented: no name
        {"113 284 \"Nh\"", false, 0, 0, ""},
        {"115 290 X", false, 0, 0, ""},
        {"117 294 X", false, 0, 0, ""},
        {"0 1 X", false, 0, 0, ""},
        {"119 1 X", false, 0, 0, ""},
        {"-5 1 X", false, 0, 0, ""},
        {"0x0E 28 X", false, 0, 0, ""},
        {"14 28", false, 0, 0, ""},
        {"14 \"Si\"", false, 0, 0, ""},
        {"14 28 \"  \"", false, 0, 0, ""},
        {"14 -28 X", false, 0, 0, ""},
        {"14 nan X", false, 0, 0, ""},
        {"# a comment", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        int z = 0;
        float mass = 0;
        std::string name;
        ASSERT_EQ(ReadIsotopeLine(c.line, z, mass, name), c.taken) << c.line;
        if (!c.taken) continue;
        EXPECT_EQ(z, c.z) << c.line;
        EXPECT_FLOAT_EQ(mass, c.mass) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
    }
    int z = 0;
    float mass = 0;
    std::string name;
    ASSERT_TRUE(ReadIsotopeLine("1 1 " + std::string(45, 'a'), z, mass, name));
    EXPECT_EQ(name, std::string(40, 'a'));
}

TEST_F(ElemTableTest, ReadsFileWithCrLfAndKeepsOrder)
{
    WriteIsotopes("6 12 \"C-12\"\r\n6 13.0034 \"C-13\"\r\n113 1 X\r\nbad line\r\n\r\n118 294 \"last\"");
    CElemTable table;
    EXPECT_TRUE(ui.Messages().empty());
    const CElem* c = table.FindElement("C");
    ASSERT_EQ(c->m_Isotopes.size(), 3u);
    EXPECT_EQ(c->m_Isotopes[0]->m_Name, "Atomo Promedio");
    EXPECT_EQ(c->m_Isotopes[1]->m_Name, "C-12");
    EXPECT_EQ(c->m_Isotopes[2]->m_Name, "C-13");
    EXPECT_FLOAT_EQ(c->m_Isotopes[2]->m_Mass, 13.0034f);
    ASSERT_EQ(table.FindElement("Uuo")->m_Isotopes.size(), 2u);
    EXPECT_EQ(table.FindElement("Uuo")->m_Isotopes[1]->m_Name, "last");
}

TEST_F(ElemTableTest, MissingFileGivesOneMessage)
{
    ScratchFolder program; // nothing shipped either
    kyt::SetProgramFolder(program.Path() + "/");
    CElemTable table;
    const auto messages = ui.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("Ha ocurrido un error al acceder al fichero"), std::string::npos);
    EXPECT_NE(messages[0].text.find("isotopes.dat"), std::string::npos);
    EXPECT_EQ(messages[0].icon, kyt::MsgIcon::Error);
    EXPECT_EQ(table.FindElement("Si")->m_Isotopes.size(), 1u);
}

// The shipped file: every line reads, and the abundances of each element add
// up to 100 % (a check independent of the masses).
TEST_F(ElemTableTest, ShippedFileReadsWhole)
{
    std::ifstream in(KYT_SOURCE_DIR "/data/isotopes.dat", std::ios::binary);
    ASSERT_TRUE(in);
    std::string line;
    double sums[119] = {};
    int lines = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("#")) continue;
        int z = 0;
        float mass = 0;
        std::string name;
        ASSERT_TRUE(ReadIsotopeLine(line, z, mass, name)) << line;
        ASSERT_EQ(line.back(), '\r');
        const auto blank = name.rfind(' ');
        sums[z] += std::stod(name.substr(blank + 1));
        ++lines;
    }
    EXPECT_GT(lines, 250);
    for (int z : {5, 14, 15, 33, 51}) EXPECT_NEAR(sums[z], 100.0, 0.01) << z;
}

TEST_F(ElemTableTest, InstallCopiesOnlyWhenMissing)
{
    ScratchFolder program;
    kyt::SetProgramFolder(program.Path() + "/");
    EXPECT_FALSE(InstallIsotopesFile()); // nothing shipped
    ASSERT_TRUE(kyt::MakeFolders(program.Path() + "/data", nullptr));
    std::ofstream(program.Path() + "/data/isotopes.dat", std::ios::binary) << "14 28 shipped\r\n";
    EXPECT_TRUE(InstallIsotopesFile());
    EXPECT_EQ(CElemTable().FindElement("Si")->m_Isotopes[1]->m_Name, "shipped");
    WriteIsotopes("14 28 mine\n");
    EXPECT_FALSE(InstallIsotopesFile());
    EXPECT_EQ(CElemTable().FindElement("Si")->m_Isotopes[1]->m_Name, "mine");
}

} // namespace
