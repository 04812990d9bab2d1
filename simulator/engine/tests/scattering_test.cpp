#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>

#include "atom.h"
#include "error.h"
#include "poten.h"
#include "scattering_oracle.h"
#include "ssf.h"
#include "table3d.h"
#include "table_env.h"
#include "tablefile.h"

namespace {

// Masses of the most abundant isotopes (amu).
constexpr double WB = 11.009305, WSi = 27.976927, WAs = 74.921595;

// The table files of boron on silicon with those masses.
std::string PairFile()
{
    return ScatteringTableName(5, 14, WB, WSi);
}
std::string PairLit()
{
    return ScatteringTableName(5, 14, WB, WSi).substr(0, PairFile().size() - 4) + ".lit";
}

class Scattering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetAtoms();
        ResetSpecificPotential();
        Atoms.Add(AtomDefinition("B", WB, 5, 0));
        Atoms.Add(AtomDefinition("Si", WSi, 14, 645));
        Atoms.Add(AtomDefinition("As", WAs, 33, 285));
    }
    void TearDown() override
    {
        ResetAtoms();
        ResetSpecificPotential();
    }
};

const float* Entry(int i, int j)
{
    return &MDSolver.Results[static_cast<size_t>((i * NS + j) * NV)];
}

// Computes the given energy slices of a pair's table with the calculator.
void ComputeSlices(double Z1, double W1, double Z2, double W2, std::initializer_list<int> slices)
{
    testenv::CerrCapture quiet;
    MDSolver.Init(Z1, Z2, W1, W2, "none", NE, 0, 1);
    for (int i : slices)
        MDSolver.DOIT_PVM(i, 0, i, 0);
}

TEST_F(Scattering, ComputedEntriesFollowTheScatteringIntegralAndConserveEnergyAndMomentum)
{
    const std::initializer_list<int> slices = {0, 6, 12, 24, 36, 48, 60, 66};
    const struct
    {
        const char* pair;
        double Z1, W1, Z2, W2;
    } pairs[] = {{"B on Si", 5, WB, 14, WSi}, {"As on Si", 33, WAs, 14, WSi}};
    for (const auto& p : pairs) {
        ComputeSlices(p.Z1, p.W1, p.Z2, p.W2, slices);
        const auto pot = oracle::ZBLPotential(p.Z1, p.Z2);
        const double gamma = 4 * p.W1 * p.W2 / ((p.W1 + p.W2) * (p.W1 + p.W2));
        int compared = 0;
        for (int i : slices) {
            const double E = E_GRID[i];
            for (int j = 0; j < NS; ++j) {
                const float* t = Entry(i, j);
                const double x1 = t[0], x2 = t[1], cos2 = t[2], E1 = t[3], E2 = t[4];
                SCOPED_TRACE(std::string(p.pair) + " E=" + std::to_string(E) +
                             " p=" + std::to_string(S_GRID[j]));
                // Elastic collision: energy is conserved, and momentum
                // conservation along and across the beam ties the recoil's
                // energy to its angle, E2 = gamma E cos^2.
                EXPECT_NEAR(E1 + E2, E, 2e-5 * E);
                if (E2 > 1e-4 * E) {
                    EXPECT_NEAR(E2, gamma * E * cos2 * cos2, 2e-3 * E2);
                }
                EXPECT_EQ(t[5], 0.0f);
                EXPECT_EQ(t[6], 0.0f);

                // The screening table ends at 5 Å; beyond 1.2 Å its cut-off
                // tail and, for deflections under a milliradian, the start where
                // the potential is negligible (1e-6 E) dominate the difference.
                if (S_GRID[j] > 1.2) continue;
                const oracle::LabResult o = oracle::Lab(pot, p.W1, p.W2, E, S_GRID[j]);
                if (o.E2 < 1e-6 * E) continue;
                ++compared;
                EXPECT_NEAR(E2, o.E2, 5e-3 * o.E2);
                EXPECT_NEAR(cos2, o.cos2, 5e-3 * o.cos2);
                EXPECT_NEAR(x1, o.x1, 0.02 + 0.02 * std::fabs(o.x1));
                EXPECT_NEAR(x2, o.x2, 0.02 + 0.02 * std::fabs(o.x2));
            }
        }
        EXPECT_GT(compared, 80) << p.pair;
    }
}

TEST_F(Scattering, PureCoulombTableFollowsRutherford)
{
    // A tabulated screening function of 1 everywhere is the bare Coulomb
    // potential out to the table's 5 Å range; at MeV energies the cut-off
    // changes nothing that matters, and the centre-of-mass angle obeys
    // tan(theta/2) = k Z1 Z2 / (2 Ec p).
    testenv::TempTables tables({"TABLES3DDIR"});
    std::string text;
    for (int i = 0; i <= 60; ++i)
        text += std::to_string(0.1 * i) + " 1 0\n";
    testenv::WriteText(tables.Path("ssf0514.dat"), text);
    SpecificPotential[5][14] = SCREEN_FILE;
    ComputeSlices(5, WB, 14, WSi, {60, 66, 70});
    const double A = WSi / WB;
    const double gamma = 4 * A / ((1 + A) * (1 + A));
    for (int i : {60, 66, 70}) {
        const double E = E_GRID[i];
        const double Ec = E * A / (1 + A);
        for (int j = 0; j <= 6; ++j) {
            const double half = std::atan(oracle::SimulatorCoulombEVA * 5 * 14 / (2 * Ec * S_GRID[j]));
            const float* t = Entry(i, j);
            SCOPED_TRACE("E=" + std::to_string(E) + " p=" + std::to_string(S_GRID[j]));
            EXPECT_NEAR(t[4], gamma * E * std::sin(half) * std::sin(half), 5e-3 * t[4]);
            EXPECT_NEAR(t[2], std::sin(half), 5e-3 * std::sin(half));
        }
    }
}

// A text table whose deflection q = ln(p tan(theta/2)) and abscissas are
// bilinear in ln E and ln p, so interpolation must reproduce them exactly
// (and carry them below the grids: along ln E, and as the head-on limit
// below the first impact parameter).
double SyntheticQ(double E, double p)
{
    return -1.5 - std::log(E) + 0.1 * std::log(p);
}
double Synthetic(int k, double E, double p)
{
    const double lnE = std::log(E), lnp = std::log(p);
    const double cot = p * std::exp(-SyntheticQ(E, p));
    const double s = 1.0 / std::sqrt(1.0 + cot * cot); // sin(theta/2)
    const double gamma = 4 * WB * WSi / ((WB + WSi) * (WB + WSi));
    switch (k) {
    case 0:
        return -2.0 + 0.2 * lnE + 0.1 * lnp; // positive at the highest energies
    case 1:
        return 0.1 + 0.01 * lnE * lnp;
    case 2:
        return s;
    case 3:
        return E - gamma * E * s * s;
    case 4:
        return gamma * E * s * s;
    default:
        return 7.0 + k;
    }
}

void WriteSyntheticTable(const std::string& path, double W1, double W2, std::string_view screening = {})
{
    std::string out = ScatteringHeader(W1, W2, screening);
    char buf[40];
    for (int i = 0; i < NE; ++i)
        for (int j = 0; j < NS; ++j) {
            for (int k = 0; k < NV; ++k) {
                std::snprintf(buf, sizeof buf, "%.17g ", Synthetic(k, E_GRID[i], S_GRID[j]));
                out += buf;
            }
            out += "\n";
        }
    AppendTextChecksum(out);
    testenv::WriteText(path, out);
}

TEST_F(Scattering, InterpolatesInsideClampsAndExtrapolatesBelowTheGrids)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    WriteSyntheticTable(tables.Path(PairFile()), WB, WSi);
    TBL tbl;
    {
        testenv::CerrCapture quiet;
        tbl.ReadTable();
    }
    ASSERT_NE(tbl.Table(0, 1), nullptr);
    const double gamma = 4 * WB * WSi / ((WB + WSi) * (WB + WSi));
    const struct
    {
        double E, p;
    } points[] = {
        {1234.5, 0.77},           // inside
        {E_GRID[30], S_GRID[10]}, // on grid points
        {17.3, 0.013},            // between the uneven points of the first decade
        {5.0, 0.3},               // below the energies: along ln E
        {40.0, 0.0001},           // below the impact parameters: the head-on limit
        {2000.0, 0.0},            // head-on
        {8.2e6, 4.9},             // x1 above 0 at the top of the grids
        {E_GRID[70] * 1.01, 4.0},
    };
    for (const auto& pt : points) {
        double v[7];
        tbl.InterpolateAll_(1, 2, pt.E, pt.p, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        SCOPED_TRACE("E=" + std::to_string(pt.E) + " p=" + std::to_string(pt.p));
        const auto near = [&](double got, double want) {
            EXPECT_NEAR(got, want, 1e-9 * (1 + std::fabs(want)));
        };
        // Below the first impact parameter the entry of the first one holds,
        // with the deflection of its q at the actual p.
        const double node = std::max(pt.p, S_GRID[0]);
        const double cot = pt.p * std::exp(-SyntheticQ(pt.E, node));
        const double sin2 = 1.0 / (1.0 + cot * cot);
        near(v[0], std::min(Synthetic(0, pt.E, node), 0.0));
        near(v[1], Synthetic(1, pt.E, node));
        near(v[2], std::sqrt(sin2));
        near(v[4], gamma * pt.E * sin2);
        near(v[3] + v[4], pt.E);
        EXPECT_EQ(v[5], 0.0);
        EXPECT_EQ(v[6], 0.0);
        EXPECT_LE(v[0], 0.0);
        EXPECT_GE(v[3], 0.0);
        EXPECT_LE(v[3], pt.E);
        EXPECT_GE(v[4], 0.0);
        EXPECT_LE(v[2], 1.0);
    }
}

TEST_F(Scattering, BeyondTheGridsTheRunEndsWith407)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    WriteSyntheticTable(tables.Path(PairFile()), WB, WSi);
    TBL tbl;
    {
        testenv::CerrCapture quiet;
        tbl.ReadTable();
    }
    const struct
    {
        double E, p;
        const char* text;
    } cases[] = {
        {8254041.852, 1.0,
         "# Error: Maximum energy tabulated reached\n# E= 8.25404e+06 eV, p=1 angstroms\n"
         "# nE= 71, np=13\n"},
        {1e7, 0.5,
         "# Error: Maximum energy tabulated reached\n# E= 1e+07 eV, p=0.5 angstroms\n# nE= 71, np=10\n"},
        {1e7, 6.0,
         "# Error: Maximum energy tabulated reached\n# E= 1e+07 eV, p=6 angstroms\n# nE= 71, np=29\n"},
    };
    for (const auto& c : cases) {
        double v[7];
        try {
            tbl.InterpolateAll_(1, 2, c.E, c.p, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
            ADD_FAILURE() << c.E << " " << c.p;
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_TABLE_RANGE);
            EXPECT_EQ(e.Text, c.text);
        }
        EXPECT_THROW(CheckScatteringRange(c.E, c.p), SimError);
    }
    double v[7];
    EXPECT_NO_THROW(tbl.InterpolateAll_(1, 2, 8254041.0, 4.999, v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
    EXPECT_NO_THROW(CheckScatteringRange(8254041.0, 4.999));
}

// The screened potential is tabulated to 4.995 A, so the calculator's last
// row (5 A) is a path that meets none of it: no deflection, no energy handed
// over. From there on, to any interaction radius, a partner is passed so.
TEST_F(Scattering, BeyondTheLastImpactParameterThePartnerIsPassed)
{
    TC calculator;
    calculator.Init(5, 14, WB, WSi, "none", NE, 0, 1);
    for (int i : {0, 24, 47, NE - 1}) {
        {
            testenv::CerrCapture quiet; // progress lines
            calculator.DOIT_PVM(i, 0, i, 0);
        }
        const float* last = &calculator.Results[static_cast<size_t>((i * NS + NS - 1) * NV)];
        EXPECT_EQ(last[0], 0.0f) << i;
        EXPECT_EQ(last[1], 0.0f) << i;
        EXPECT_EQ(last[2], 0.0f) << i;
        EXPECT_NEAR(last[3], E_GRID[i], 1e-6 * E_GRID[i]) << i; // the whole energy, in single precision
        EXPECT_EQ(last[4], 0.0f) << i;
    }

    testenv::TempTables tables({"TABLES3DDIR"});
    WriteSyntheticTable(tables.Path(PairFile()), WB, WSi);
    TBL tbl;
    {
        testenv::CerrCapture quiet;
        tbl.ReadTable();
    }
    for (double E : {5.0, 1000.0, 2.5e5, 8254041.0})
        for (double p : {S_GRID[NS - 1], 5.88, 100.0, 1e300}) {
            const TBL::Scattering s = tbl.Interpolate(1, 2, E, p);
            EXPECT_EQ(s.E1, E) << E << " " << p;
            EXPECT_EQ(s.E2, 0.0);
            EXPECT_EQ(s.Fraction, 0.0);
            EXPECT_EQ(s.c, 0.0);
            EXPECT_EQ(s.s, 1.0);
            EXPECT_EQ(s.x1, 0.0);
            EXPECT_EQ(s.x2, 0.0);
            EXPECT_NO_THROW(CheckScatteringRange(E, p));
        }
    // An impact parameter that is no number still stops the run.
    EXPECT_THROW(CheckScatteringRange(1000.0, std::nan("")), SimError);
}

std::vector<std::string> FolderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Scattering, TablesAreComputedOnceThenReadAsTextThenAsBinary)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    const std::string dat = tables.Path(PairFile()), lit = tables.Path(PairLit());
    // 200 header bytes, 72 x 30 lines of seven 15-character numbers, blanks
    // and a line feed, and the checksum line ("# KYTSUM " and 16 hex digits).
    constexpr long TextSize = 200 + NE * NS * (NV * 15 + (NV - 1) + 1) + 26;
    constexpr long BinarySize = 200 + NE * NS * NV * 8;

    // No file: nothing is loaded at start-up; the first use computes and writes the text table.
    TBL first;
    {
        testenv::CerrCapture err;
        first.ReadTable();
        EXPECT_EQ(first.Table(0, 1), nullptr);
        double v[7];
        first.InterpolateAll_(1, 2, 1000.0, 0.5, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        EXPECT_NE(err.str().find("# Generating nuclear stopping table " + PairFile() + "\n"), std::string::npos);
        EXPECT_NE(err.str().find("# Z1 = 5,Z2 = 14,W1 = 11.0093,W2 = 27.9769\n"), std::string::npos);
        EXPECT_GT(v[4], 0.0);
    }
    EXPECT_EQ(testenv::FileSize(dat), TextSize);
    EXPECT_FALSE(testenv::Exists(lit));
    EXPECT_EQ(FolderEntries(tables.Dir), std::vector<std::string>{PairFile()}); // no temporary left
    const std::string text = testenv::ReadText(dat);
    EXPECT_EQ(text.substr(0, 17), std::string("nE=72,nS=30,nV=7\0", 17));
    EXPECT_EQ(text[199], '\n');

    // Every entry of the loaded table conserves energy.
    const ScatteringTable* t = first.Table(0, 1);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < NE; ++i)
        for (int j = 0; j < NS; ++j) {
            const double* e = &t->T[static_cast<size_t>((i * NS + j) * NV)];
            EXPECT_NEAR(e[3] + e[4], E_GRID[i], 2e-5 * E_GRID[i]) << i << " " << j;
        }

    // A later start reads the text table and writes the binary one.
    TBL second;
    {
        testenv::CerrCapture err;
        second.ReadTable();
        EXPECT_NE(err.str().find("# Found ... " + dat), std::string::npos) << err.str();
    }
    ASSERT_NE(second.Table(0, 1), nullptr);
    EXPECT_EQ(second.Table(0, 1)->T, t->T);
    EXPECT_EQ(testenv::FileSize(lit), BinarySize + TableSumHeaderBytes);
    std::string bin;
    ASSERT_EQ(ReadTableFile(lit, bin, ScatteringTableVersion), TableFileState::Read);
    EXPECT_EQ(bin.substr(0, 18), std::string("nE=72,n_S=30,nV=7\0", 18));
    EXPECT_EQ(bin[199], '\n');
    double firstValue;
    std::memcpy(&firstValue, bin.data() + 200, 8); // little-endian on the build hosts
    EXPECT_EQ(firstValue, t->T[0]);

    // The next start uses the binary table and never needs the text one.
    std::filesystem::remove(dat);
    TBL third;
    {
        testenv::CerrCapture err;
        third.ReadTable();
        EXPECT_NE(err.str().find("# Found " + lit + " (100%) OK. "), std::string::npos) << err.str();
    }
    ASSERT_NE(third.Table(0, 1), nullptr);
    EXPECT_EQ(third.Table(0, 1)->T, t->T);

    // A short binary table is not trusted: the text table is read instead.
    first.SaveBINARY(0, 1, PairFile());
    testenv::WriteText(dat, text);
    testenv::Truncate(lit, 121000);
    TBL fourth;
    {
        testenv::CerrCapture err;
        fourth.ReadTable();
        EXPECT_NE(err.str().find("# Ignoring " + lit), std::string::npos) << err.str();
    }
    ASSERT_NE(fourth.Table(0, 1), nullptr);
    EXPECT_EQ(testenv::FileSize(lit), BinarySize + TableSumHeaderBytes);

    // A short text table without a binary one counts as missing (computed on first use).
    std::filesystem::remove(lit);
    testenv::Truncate(dat, TextSize / 2);
    TBL fifth;
    {
        testenv::CerrCapture err;
        fifth.ReadTable();
    }
    EXPECT_EQ(fifth.Table(0, 1), nullptr);

    // Tables made for other masses (another isotope), without a marker or of
    // another version are recomputed, not trusted.
    testenv::WriteText(dat, text);
    first.SaveBINARY(0, 1, PairFile());
    Atoms.Search(1)->Data.W = 10.012937;
    TBL sixth;
    {
        testenv::CerrCapture err;
        EXPECT_EQ(sixth.LoadBINARY(0, 1, PairFile()), 0);
        EXPECT_EQ(sixth.LoadASCII(0, 1, PairFile()), 0);
        EXPECT_NE(err.str().find("other masses"), std::string::npos);
    }
    Atoms.Search(1)->Data.W = WB;
    // A zero-filled file of the right size is damaged, whatever its masses.
    for (const std::string& path : {lit, dat}) {
        const auto size = testenv::FileSize(path);
        testenv::WriteText(path, std::string(static_cast<size_t>(size), '\0'));
        testenv::CerrCapture err;
        EXPECT_EQ(path == lit ? sixth.LoadBINARY(0, 1, PairFile()) : sixth.LoadASCII(0, 1, PairFile()), 0);
        EXPECT_NE(err.str().find("# Ignoring " + path), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("damaged)"), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find("other masses"), std::string::npos) << err.str();
    }
    std::string old = text;
    old.replace(24, 20, std::string(20, '%'));
    testenv::WriteText(dat, old);
    {
        testenv::CerrCapture err;
        EXPECT_EQ(sixth.LoadASCII(0, 1, PairFile()), 0);
    }
    // Tables of another version: the text says so in its marker ("KYT-VV3"
    // becomes "KYT-VV2", the checksum line made anew), the binary table in
    // its checksum header; both intact, neither is used, and each says why.
    std::string otherVersion = text.substr(0, text.size() - 26);
    ASSERT_EQ(otherVersion.substr(24, 11), "KYT-VV3 W1=");
    otherVersion[30] = '2';
    AppendTextChecksum(otherVersion);
    testenv::WriteText(dat, otherVersion);
    ASSERT_TRUE(WriteTableFile(lit, bin, ScatteringTableVersion + 1));
    {
        testenv::CerrCapture err;
        EXPECT_EQ(sixth.LoadBINARY(0, 1, PairFile()), 0);
        EXPECT_EQ(sixth.LoadASCII(0, 1, PairFile()), 0);
        EXPECT_EQ(err.str(), TableIgnored(lit, OtherVersionReason) + TableIgnored(dat, OtherVersionReason));
    }
    EXPECT_EQ(ScatteringHeaderVersion(otherVersion), 2u);
    EXPECT_EQ(ScatteringHeaderVersion(text), ScatteringTableVersion);
    EXPECT_EQ(ScatteringHeaderVersion(old), 0u);

    // A text table with one digit changed (its checksum line kept), or one
    // without the checksum line (an older build's), is neither used nor
    // stored as a binary table: the table counts as missing.
    std::filesystem::remove(lit);
    std::string changed = text;
    const size_t digit = changed.find_first_of("12345678", 200);
    ASSERT_NE(digit, std::string::npos);
    ++changed[digit];
    const std::string unsummed = text.substr(0, text.size() - 26);
    ASSERT_TRUE(unsummed.ends_with("\n"));
    for (const std::string& bad : {changed, unsummed}) {
        testenv::WriteText(dat, bad);
        TBL seventh;
        testenv::CerrCapture err;
        seventh.ReadTable();
        EXPECT_EQ(seventh.Table(0, 1), nullptr);
        EXPECT_NE(err.str().find("# Ignoring " + dat), std::string::npos) << err.str();
        EXPECT_FALSE(testenv::Exists(lit));
    }
}

// The two tabulated screenings share the letter 'S' in a table's name: a
// table computed with one is taken only with the same one, read from the same
// file (unless that file is gone: the table is then all that is left of it).
TEST_F(Scattering, TabulatedScreeningsKeepTablesOfTheirOwn)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    const std::string screening = "0.0 1.0 -1.0\n1.0 0.5 -0.5\n2.0 0.2 -0.2\n5.0 0.0 0.0\n";
    SpecificPotential[5][14] = SCREEN_FILE;
    ASSERT_EQ(PairFile().substr(0, 8), "Sel0514_");
    testenv::WriteText(tables.Path("ssf0514.dat"), screening);
    const std::string made = ScreeningSource(5, 14);
    ASSERT_EQ(made.substr(0, 5), "SSF1:");
    EXPECT_EQ(made.size(), 5u + 16u);
    WriteSyntheticTable(tables.Path(PairFile()), WB, WSi, made);
    {
        TBL tbl;
        testenv::CerrCapture quiet;
        ASSERT_EQ(tbl.LoadASCII(0, 1, PairFile()), 1);
        tbl.SaveBINARY(0, 1, PairFile());
    }
    struct Case
    {
        const char* what;
        int code;
        const char* file;     // the screening file there
        const char* contents; // nullptr: none there
        int loaded;
    };
    const Case cases[] = {
        {"the same file", SCREEN_FILE, "ssf0514.dat", screening.c_str(), 1},
        {"the file changed", SCREEN_FILE, "ssf0514.dat",
         "0.0 1.0 -1.0\n1.0 0.6 -0.5\n2.0 0.2 -0.2\n5.0 0.0 0.0\n", 0},
        {"the other tabulated kind", SCREEN_FILE_WOPD, "ssf0514.wopd", screening.c_str(), 0},
        {"the file gone", SCREEN_FILE, "ssf0514.dat", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(tables.Path("ssf0514.dat"));
        std::filesystem::remove(tables.Path("ssf0514.wopd"));
        if (c.contents) testenv::WriteText(tables.Path(c.file), c.contents);
        SpecificPotential[5][14] = static_cast<uint16_t>(c.code);
        TBL tbl;
        testenv::CerrCapture err;
        EXPECT_EQ(tbl.LoadBINARY(0, 1, PairFile()), c.loaded);
        EXPECT_EQ(tbl.LoadASCII(0, 1, PairFile()), c.loaded);
        if (!c.loaded) {
            EXPECT_NE(err.str().find("another screening"), std::string::npos) << err.str();
        }
    }
    // A table whose header names no screening (an earlier build's) is not
    // taken for a tabulated one.
    SpecificPotential[5][14] = SCREEN_FILE;
    testenv::WriteText(tables.Path("ssf0514.dat"), screening);
    std::filesystem::remove(tables.Path(PairLit()));
    WriteSyntheticTable(tables.Path(PairFile()), WB, WSi);
    TBL tbl;
    testenv::CerrCapture quiet;
    EXPECT_EQ(tbl.LoadASCII(0, 1, PairFile()), 0);
    // The analytic screenings' tables are named by their own letters and
    // their headers stay as they were.
    SpecificPotential[5][14] = SCREEN_MOLIERE;
    EXPECT_EQ(ScreeningSource(5, 14), "");
    EXPECT_EQ(ScatteringHeader(WB, WSi, ScreeningSource(5, 14)), ScatteringHeader(WB, WSi));
}

TEST_F(Scattering, TextTableThatCannotBeWrittenEndsTheRun)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    MDSolver.Init(5, 14, WB, WSi, "none", NE, 0, 1);
    const std::string path = tables.Path("missing/Zel0514.dat");
    try {
        MDSolver.SAVE_ASCII(path, NE);
        FAIL();
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_READ);
        // The program's own line, then why.
        EXPECT_EQ(e.Text, "# Error: TC::SAVE_ASCII, Can't open file " + path +
                              "\n# The table Zel0514.dat cannot be written in the tables folder " +
                              tables.Path("missing/") + ": No such file or directory\n");
    }
    // A fresh calculator's results are all 1.0, written from single precision,
    // with '.' as the decimal point even under a locale that uses ','.
    const bool spanish = std::setlocale(LC_ALL, "es_ES.UTF-8") != nullptr;
    MDSolver.SAVE_ASCII(tables.Path("Zel0514.dat"), NE);
    std::setlocale(LC_ALL, "C");
    if (!spanish) std::cerr << "(es_ES.UTF-8 not installed: the locale case ran in C)\n";
    const std::string text = testenv::ReadText(tables.Path("Zel0514.dat"));
    EXPECT_EQ(text.substr(200, 112),
              "   1.000000e+00    1.000000e+00    1.000000e+00    1.000000e+00    1.000000e+00 "
              "   1.000000e+00    1.000000e+00\n");
}

TEST(ScatteringNames, EveryMassPairHasAFileOfItsOwn)
{
    ResetSpecificPotential();
    const struct
    {
        int Z1, Z2;
        double W1, W2;
        const char* name;
    } cases[] = {
        {5, 14, 11.009305, 27.976927, "Zel0514_11.0093_27.9769.dat"},
        {5, 14, 10.012937, 27.976927, "Zel0514_10.0129_27.9769.dat"}, // the other boron isotope
        {14, 5, 27.976927, 11.009305, "Zel1405_27.9769_11.0093.dat"},
        {1, 1, 2.014102, 1.007825, "Zel0101_2.0141_1.0078.dat"},   // deuterium on hydrogen
        {33, 92, 74.921595, 238.05079, "Zel3392_74.9216_238.0508.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(ScatteringTableName(c.Z1, c.Z2, c.W1, c.W2), c.name);
}

// Two isotopes of one element in one run: each pair reads its own table and
// none is recomputed (one shared name made them overwrite each other).
TEST(ScatteringNames, TwoIsotopesReadTheirTablesWithoutRecomputing)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    ResetAtoms();
    ResetSpecificPotential();
    const double W10 = 10.012937;
    Atoms.Add(AtomDefinition("B", WB, 5, 0));
    Atoms.Add(AtomDefinition("B", W10, 5, 0));
    const double masses[2] = {WB, W10};
    for (double w1 : masses)
        for (double w2 : masses) WriteSyntheticTable(tables.Path(ScatteringTableName(5, 5, w1, w2)), w1, w2);
    for (int run = 0; run < 2; ++run) {
        TBL tbl;
        testenv::CerrCapture err;
        tbl.ReadTable();
        tbl.CalculeMissing(2);
        EXPECT_EQ(err.str().find("Generating"), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find("Ignoring"), std::string::npos) << err.str();
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) EXPECT_NE(tbl.Table(i, j), nullptr) << i << j;
    }
    ResetAtoms();
}

} // namespace
