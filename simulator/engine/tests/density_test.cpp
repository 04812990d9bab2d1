#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "crystal.h"
#include "edt1d.h"
#include "edt3d.h"
#include "error.h"
#include "random.h"
#include "stopping.h"
#include "table_env.h"
#include "tablefile.h"

namespace {

// A silicon-sized cell of 56^3 points whose density rises steeply from a
// thin background to a peak at the centre, so that paths across it meet
// strongly varying radii.
void FillPeakedCell(EDT& t)
{
    t.InitEmptyTable(5.431, 5.431, 5.431, 56, 56, 56);
    for (int i = 0; i < 56; ++i)
        for (int j = 0; j < 56; ++j)
            for (int k = 0; k < 56; ++k) {
                const double x = -2.7155 + 5.431 * i / 56, y = -2.7155 + 5.431 * j / 56, z = -2.7155 + 5.431 * k / 56;
                t.SetValue(i, j, k, 0.03 + 2.0 * std::exp(-3 * (x * x + y * y + z * z)));
            }
}

constexpr double Bohr = 0.529177210903; // Å

class Density : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetStopping();
        LP.DeleteAll();
    }
    void TearDown() override
    {
        ResetStopping();
        LP.DeleteAll();
    }
};

TEST_F(Density, OneElectronRadiusOfTextbookMetals)
{
    // Free-electron densities and rs/a0 of Ashcroft and Mermin, Table 1.1:
    // Na (bcc, a = 4.23 Å, 1 electron per atom) 3.93; Al (fcc, a = 4.05 Å, 3 electrons) 2.07.
    EXPECT_NEAR(OneElectronRadius(2 / std::pow(4.23, 3)), 3.93, 0.01);
    EXPECT_NEAR(OneElectronRadius(12 / std::pow(4.05, 3)), 2.07, 0.01);
    // The definition: a sphere of radius rs holds one electron.
    const double n = 0.05;
    const double rsA = OneElectronRadius(n) * Bohr;
    // The simulator's bohr is 0.5291772.
    EXPECT_NEAR(4.0 / 3 * std::numbers::pi * rsA * rsA * rsA * n, 1.0, 1e-6);
}

TEST_F(Density, RadialTableInterpolatesTheLogarithm)
{
    testenv::TempTables tables;
    // rho = 100 exp(-2 r): log-linear interpolation is exact; the pair with
    // density 0 ends the data, and nothing after it is read.
    std::string text;
    for (int i = 1; i <= 50; ++i) {
        const double r = 0.1 * i;
        char line[64];
        std::snprintf(line, sizeof line, "%.10g %.17g\n", r, 100 * std::exp(-2 * r));
        text += line;
    }
    testenv::WriteText(tables.Path("N05.den"), text + "6.0 0\n# made by hand\n");
    EDT1D t;
    {
        testenv::CerrCapture err;
        t.ReadTable("N05.den", 1);
        EXPECT_EQ(err.str(), "(" + tables.Path("N05.den") + ") ND = 49\n");
    }
    EXPECT_EQ(t.nd, 49);
    for (double r : {0.05, 0.137, 1.0, 2.345, 4.99, 6.5}) // below, inside and beyond the points
        EXPECT_NEAR(t.Interpolate1D(r), 100 * std::exp(-2 * r), 1e-9 * 100 * std::exp(-2 * r)) << r;
    EXPECT_EQ(t.Interpolate1D(0.0), 0.0);
    EXPECT_EQ(t.Interpolate1D(-1.0), 0.0);
    EXPECT_EQ(EDT1D().Interpolate1D(1.0), 0.0);
}

TEST_F(Density, RadialTableFailures)
{
    testenv::TempTables tables;
    EDT1D t;
    try {
        t.ReadTable("N07.den", 0);
        FAIL();
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_READ);
        EXPECT_EQ(e.Text,
                  "\n# Error: EDT1D::ReadTable, File (1D) not found: " + tables.Path("N07.den") + "\n");
    }
    const struct
    {
        const char* text;
        const char* why;
    } bad[] = {{"0.1 5\n0.2 4\n0.3 3\n", "holds 3 pairs"},
               {"0.1 5\n0.2 4\n0.2 3\n0.4 2\n", "do not increase"},
               {"0.1 5\n0.2 4\n0.3 x\n0.4 2\n", "not a number"}};
    for (const auto& b : bad) {
        testenv::WriteText(tables.Path("N07.den"), b.text);
        try {
            t.ReadTable("N07.den", 0);
            ADD_FAILURE() << b.why;
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_FILE_READ);
            EXPECT_NE(e.Text.find(b.why), std::string::npos) << e.Text;
        }
    }
}

TEST_F(Density, ShippedAtomicDensitiesHoldTheirElectrons)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    setenv("EDTDIR", KYT_TABLES_DIR, 1);
    int files = 0;
    for (int Z = 1; Z <= 92; ++Z) {
        char name[16];
        std::snprintf(name, sizeof name, "N%02d.den", Z);
        if (!testenv::Exists(std::string(KYT_TABLES_DIR) + name)) {
            EXPECT_GT(Z, 83) << name << " is missing (every element up to Bi is shipped)";
            continue;
        }
        ++files;
        EDT1D t;
        t.ReadTable(name, 0);
        // 4 pi r^2 rho by the trapezoid rule over the file's points, plus the
        // small sphere inside the first point.
        const auto rho = [&](size_t i) { return std::exp(t.lnRho[i]); };
        double electrons = 4.0 / 3 * std::numbers::pi * std::pow(t.r[0], 3) * rho(0);
        for (size_t i = 1; i < t.r.size(); ++i)
            electrons += 0.5 * (t.r[i] - t.r[i - 1]) * 4 * std::numbers::pi *
                         (t.r[i] * t.r[i] * rho(i) + t.r[i - 1] * t.r[i - 1] * rho(i - 1));
        EXPECT_NEAR(electrons, Z, 0.01 * Z) << name;
        // Densities fall off away from the nucleus.
        EXPECT_GT(t.Interpolate1D(0.1), t.Interpolate1D(1.0)) << name;
        EXPECT_GT(t.Interpolate1D(1.0), t.Interpolate1D(3.0)) << name;
    }
    EXPECT_GE(files, 83);
    EXPECT_TRUE(testenv::Exists(std::string(KYT_TABLES_DIR) + "N14.den"));
    EXPECT_TRUE(testenv::Exists(std::string(KYT_TABLES_DIR) + "N05.den"));
}

// A small periodic table: value = 1 + i + 10 j + 100 k.
EDT SmallTable(int nx = 4, int ny = 3, int nz = 5)
{
    EDT t;
    t.InitEmptyTable(2.0, 3.0, 5.0, nx, ny, nz);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k)
                t.SetValue(i, j, k, 1 + i + 10 * j + 100 * k);
    return t;
}

TEST_F(Density, IndexedRadialLookupGivesTheBisectionsValues)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    setenv("EDTDIR", KYT_TABLES_DIR, 1);
    for (const char* name : {"N05.den", "N14.den", "N79.den"}) {
        EDT1D t;
        t.ReadTable(name, 0);
        const RadialLookup fast(t);
        std::vector<double> xs = {-1.0, 0.0, 1e-9, 1e-4, 0.3, 2.0, 11.0, 30.0};
        // Every radius of the file, and the numbers just beside it.
        for (double r : t.r) xs.insert(xs.end(), {r, std::nextafter(r, 0.0), std::nextafter(r, 100.0)});
        Random random(17, 29);
        for (int n = 0; n < 20000; ++n) xs.push_back(16.0 * random.Uniform() * random.Uniform());
        for (double x : xs) ASSERT_EQ(fast(x), t.Interpolate1D(x)) << name << " at r = " << x;
    }
}

TEST_F(Density, InterpolationIsPeriodic)
{
    const EDT t = SmallTable();
    // Grid point (i, j, k) lies at (-A/2 + i A/N, ...).
    const auto at = [&](double i, double j, double k) {
        return t.Interpolate3D(-1.0 + i * 0.5, -1.5 + j * 1.0, -2.5 + k * 1.0);
    };
    EXPECT_DOUBLE_EQ(at(1, 2, 3), 1 + 1 + 20 + 300);
    EXPECT_DOUBLE_EQ(at(1.5, 0, 0), 2.5); // linear between points
    // The last cell wraps to the first point: halfway between i = 3 and i = 0.
    EXPECT_DOUBLE_EQ(at(3.5, 0, 0), 0.5 * (4 + 1));
    EXPECT_DOUBLE_EQ(at(0, 2.5, 0), 0.5 * (21 + 1));
    // -A/2 and +A/2 are the same point; so are points a period apart.
    EXPECT_DOUBLE_EQ(t.Interpolate3D(-1.0, 0.2, 0.7), t.Interpolate3D(1.0, 0.2, 0.7));
    EXPECT_DOUBLE_EQ(t.Interpolate3D(0.3, -1.5, 0.7), t.Interpolate3D(0.3, 1.5, 0.7));
    EXPECT_NEAR(t.Interpolate3D(0.3, 0.4, -2.5), t.Interpolate3D(0.3, 0.4, 2.5), 1e-12);
    EXPECT_NEAR(t.Interpolate3D(0.3, 0.4, 0.7), t.Interpolate3D(0.3 + 6.0, 0.4 - 9.0, 0.7 + 50.0), 1e-9);
}

TEST_F(Density, EmptyCornersTakeTheNeighbourhoodMaximum)
{
    EDT t = SmallTable();
    t.SetValue(1, 0, 0, 0.0);
    // Between points (0,0,0) = 1 and (1,0,0), which is empty: the empty corner counts as the largest (112).
    const double v = t.Interpolate3D(-1.0 + 0.25, -1.5, -2.5);
    EXPECT_DOUBLE_EQ(v, 1 + 0.5 * (112 - 1));
    EDT zero;
    zero.InitEmptyTable(1, 1, 1, 2, 2, 2);
    EXPECT_EQ(zero.Interpolate3D(0.1, 0.2, 0.3), 1e-10);
}

TEST_F(Density, TableSurvivesTextBinaryRoundTrip)
{
    testenv::TempTables tables;
    // A text table as other tools write it: two title lines, the three
    // period/count pairs, then the values.
    std::string text = "EDT_Test made by hand\nLADO N\n 2.0 4\n 3.0 3\n 5.0 5 rest of line\n";
    const EDT ref = SmallTable();
    for (double v : ref.data)
        text += std::to_string(v) + "\n";
    testenv::WriteText(tables.Path("EDT_Test"), text);

    EDT fromText;
    {
        testenv::CerrCapture err;
        EXPECT_EQ(fromText.ReadTable3D("EDT_Test", 1), 0);
        EXPECT_NE(err.str().find("# 3D ASCII density table read\n\t(" + tables.Path("EDT_Test") + ")\n"),
                  std::string::npos)
            << err.str();
        EXPECT_NE(err.str().find("# Binary 3D density table written (" + tables.Path("EDT_Test") + ")\n"),
                  std::string::npos);
    }
    EXPECT_EQ(fromText.data, ref.data);
    const std::string lit = tables.Path("EDT_Test.lit");
    EXPECT_EQ(testenv::FileSize(lit), 301 + 60 * 8 + static_cast<long>(TableSumHeaderBytes));
    std::string bin;
    ASSERT_EQ(ReadTableFile(lit, bin, EDT::TableVersion), TableFileState::Read);
    EXPECT_EQ(bin.substr(0, 12), " EDT File ( ");
    EXPECT_NE(bin.find("  LADO (A)   N_POINTS\n 2.000000 4\n 3.000000 3\n 5.000000 5 "), std::string::npos);
    EXPECT_EQ(bin[300], '\n');

    EDT fromBinary;
    {
        testenv::CerrCapture err;
        EXPECT_EQ(fromBinary.ReadTable3D("EDT_Test", 1), 0);
        EXPECT_EQ(err.str(), "# 3D binary density table read\n#\t(" + lit + ") 480/480\n");
    }
    EXPECT_EQ(fromBinary.data, ref.data);
    EXPECT_EQ(fromBinary.nx, 4);
    EXPECT_EQ(fromBinary.ny, 3);
    EXPECT_EQ(fromBinary.nz, 5);
    EXPECT_EQ(fromBinary.ax, 2.0);
    EXPECT_EQ(fromBinary.az, 5.0);

    // A short binary table falls back to the text one; neither gives 1.
    testenv::Truncate(lit, 400);
    EDT again;
    {
        testenv::CerrCapture err;
        EXPECT_EQ(again.ReadTable3D("EDT_Test", 0), 0);
        EXPECT_NE(err.str().find("# Ignoring " + lit), std::string::npos);
    }
    EXPECT_EQ(again.data, ref.data);
    EDT none;
    {
        testenv::CerrCapture err;
        EXPECT_EQ(none.ReadTable3D("EDT_None", 1), 1);
        EXPECT_EQ(err.str(), "# 3D density table " + tables.Path("EDT_None") + " not there yet: it is computed\n");
    }
    // Counts that the file cannot hold are refused before anything is allocated.
    testenv::WriteText(tables.Path("EDT_Huge"), "t\nt\n 1.0 100000\n 1.0 100000\n 1.0 100000\n1 2 3\n");
    {
        testenv::CerrCapture err;
        EXPECT_EQ(none.ReadTable3D("EDT_Huge", 0), 1);
    }
}

// A table that cannot be stored ends the run with 301 and says why, naming
// the file and the folder; nothing is left behind in the folder.
TEST_F(Density, UnwritableTableSaysWhy)
{
    testenv::TempTables tables;
    struct Case
    {
        const char* what;
        std::string folder;
        const char* why; // the system's text for the failure
    };
    std::vector<Case> cases = {
        {"a missing folder", tables.Path("missing"), "No such file or directory"},
        {"a file in the folder's place", tables.Path("file"), "Not a directory"},
    };
    testenv::WriteText(tables.Path("file"), "not a folder");
    // A folder without write permission, or, for the superuser (who writes
    // through the permission bits), one mounted read-only where mounts are
    // allowed.
    const std::string readOnly = tables.Path("readonly");
    std::filesystem::create_directory(readOnly);
    struct Unmount
    {
        std::string folder;
        ~Unmount()
        {
            if (!folder.empty()) umount2(folder.c_str(), MNT_DETACH);
        }
    } unmount;
    if (geteuid() != 0) {
        chmod(readOnly.c_str(), 0555);
        cases.push_back({"a read-only folder", readOnly, "Permission denied"});
    } else if (mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        unmount.folder = readOnly;
        if (mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
            cases.push_back({"a read-only file system", readOnly, "Read-only file system"});
    }
    EDT table = SmallTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lit = c.folder + "/EDT_Test.lit";
        try {
            testenv::CerrCapture quiet;
            table.SaveBinTable3D(c.folder + "/EDT_Test");
            ADD_FAILURE() << "written";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_FILE_WRITE);
            // The program's own line, then why.
            EXPECT_EQ(e.Text, "# Error: EDT::SaveBinTable3D, File not found: " + lit +
                                  "\n# The table EDT_Test.lit cannot be written in the tables folder " +
                                  c.folder + "/: " + c.why + "\n");
        }
        if (std::filesystem::is_directory(c.folder)) {
            EXPECT_TRUE(std::filesystem::is_empty(c.folder));
        }
    }
    // Periods too long to print in the header (a text table's, 1e290 Å) stop
    // it as well, saying so.
    EDT huge;
    huge.InitEmptyTable(1e290, 1, 1, 1, 1, 1);
    try {
        testenv::CerrCapture quiet;
        huge.SaveBinTable3D(tables.Path("EDT_Huge"));
        ADD_FAILURE() << "written";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_WRITE);
        EXPECT_NE(e.Text.find("\n# The periods of the table do not fit in its 301-byte header\n"),
                  std::string::npos)
            << e.Text;
    }
    EXPECT_FALSE(testenv::Exists(tables.Path("EDT_Huge.lit")));
}

TEST_F(Density, PathLossThroughAUniformGasIsStoppingTimesLength)
{
    testenv::TempTables tables;
    testenv::CerrCapture quiet;
    Frenado = 1;
    Ionizacion = 0;
    // Silicon's valence electrons spread uniformly: 32 per 5.431 Å cube.
    EDT gas;
    gas.InitEmptyTable(5.431, 5.431, 5.431, 4, 4, 4);
    const double n = 32 / std::pow(5.431, 3);
    for (double& v : gas.data)
        v = n;
    gas.UpdateRadii();
    const double rs = OneElectronRadius(n);
    EXPECT_NEAR(rs, 2.0, 0.01); // the textbook rs of silicon's valence electrons

    const double E = 20000, M = 11.009305;
    const double S = STPO.Stopping(VelocityPerRootEnergy(M) * std::sqrt(E), 5, rs);
    EXPECT_NEAR(S, ZBLStopping(VelocityPerRootEnergy(M) * std::sqrt(E), 5, rs), 1e-3 * S);
    const Vector P(0.3, -1.0, 2.0), D(0.6, 0.8, 0.0);
    // A short path: the energy hardly changes, loss = S L.
    EXPECT_NEAR(gas.LossesNew(5, M, P, D, E, E, 0.01, 0), S * 0.01, 1e-4 * S * 0.01);
    // A long one: the ion slows as it loses energy (S ~ v here), so the loss
    // stays between S(E - loss) L and S L.
    const double L = 20.0;
    const double loss = gas.LossesNew(5, M, P, D, E, E, L, 0);
    const double Sslow = STPO.Stopping(VelocityPerRootEnergy(M) * std::sqrt(E - loss), 5, rs);
    EXPECT_LT(loss, S * L);
    EXPECT_GT(loss, Sslow * L);
    EXPECT_NEAR(loss, S * L, 0.02 * S * L);
    // No path, no loss, and the density table is not touched (this one has no data).
    EDT empty;
    EXPECT_EQ(empty.LossesNew(5, M, P, D, E, E, 0.0, 14), 0.0);
}

TEST_F(Density, PotentialEnergyOfNearbyAtomsSlowsTheIon)
{
    testenv::TempTables tables;
    testenv::CerrCapture quiet;
    EDT gas;
    gas.InitEmptyTable(5.431, 5.431, 5.431, 4, 4, 4);
    for (double& v : gas.data)
        v = 0.2;
    gas.UpdateRadii();
    const Vector P(0, 0, 0), D(1, 0, 0);
    const double E = 2000, M = 11.009305, L = 1.0;
    const double free = gas.LossesNew(5, M, P, D, E, E, L, 14);
    EXPECT_GT(free, 0.0); // LP empty: no potential energy
    // An atom 0.6 Å from the path: a potential energy of ~190 eV there (the
    // reduced screening table reaches 5 screening lengths, about 1 Å).
    LP.Add(Vector(0.5, 0.6, 0.0));
    const double near = gas.LossesNew(5, M, P, D, E, E, L, 14);
    EXPECT_LT(near, free);
    EXPECT_EQ(gas.LossesNew(5, M, P, D, E, E, L, 0), free); // a free flight ignores the atoms
    // Where the potential energy exceeds the ion's energy it has no kinetic energy and loses nothing there.
    LP.Add(Vector(0.0, 0.0, 0.0));
    EXPECT_LT(gas.LossesNew(5, M, P, D, E, E, L, 14), near);
}

// The path integral reads one-electron radii kept with the grid: at the grid
// points they are the radii of the densities there, between them they follow
// the radius of the interpolated density closely, and a point without
// density takes its neighbourhood's densest value, as the densities do.
TEST_F(Density, GridRadiiFollowTheDensities)
{
    EDT t;
    // Points 1/16 Å apart, as fine as a crystal's table (1/20 Å in silicon).
    t.InitEmptyTable(4.0, 5.0, 6.0, 64, 80, 96);
    const auto density = [](double x, double y, double z) {
        return 0.05 + 0.4 * std::exp(-(x * x + y * y + z * z)) + 0.02 * std::cos(1.5 * y);
    };
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 80; ++j)
            for (int k = 0; k < 96; ++k)
                t.SetValue(i, j, k, density(-2 + 0.0625 * i, -2.5 + 0.0625 * j, -3 + 0.0625 * k));
    for (int i = 0; i < 64; i += 7)
        for (int j = 0; j < 80; j += 9)
            for (int k = 0; k < 96; k += 11) {
                const double x = -2 + 0.0625 * i, y = -2.5 + 0.0625 * j, z = -3 + 0.0625 * k;
                // The radii are kept in single precision (rounding 6e-8).
                const double want = OneElectronRadius(t.Interpolate3D(x, y, z));
                EXPECT_NEAR(t.RadiusAt(x, y, z), want, 1e-7 * want);
            }
    Random r(5, 7);
    for (int n = 0; n < 500; ++n) {
        const double x = 8 * r.Uniform() - 4, y = 10 * r.Uniform() - 5, z = 12 * r.Uniform() - 6;
        const double want = OneElectronRadius(t.Interpolate3D(x, y, z));
        EXPECT_NEAR(t.RadiusAt(x, y, z), want, 0.002 * want);
        EXPECT_NEAR(t.RadiusAt(x + 4, y - 10, z + 18), t.RadiusAt(x, y, z), 1e-9); // periodic
    }
    // An empty grid point: the neighbourhood's densest value, as for densities.
    t.SetValue(32, 40, 48, 0.0);
    const double x = 0.02, y = 0.03, z = 0.01; // in the cell with corner (32, 40, 48)
    EXPECT_NEAR(t.RadiusAt(x, y, z), OneElectronRadius(t.Interpolate3D(x, y, z)), 0.01);
    EXPECT_LT(t.RadiusAt(x, y, z), 2.0);
    // The same when the densities are written directly and the radii made from them.
    EDT copy;
    copy.InitEmptyTable(4.0, 5.0, 6.0, 64, 80, 96);
    copy.data = t.data;
    copy.UpdateRadii();
    EXPECT_EQ(copy.RadiusAt(x, y, z), t.RadiusAt(x, y, z));
}

// Grids of any point count (the radii are kept in bricks of 2 x 2 x 4
// points, which these counts do not fill): every grid point gives its own
// density's radius, and half-way from the last point of an axis to the first
// (the cell wraps there) the mean of their two radii.
TEST_F(Density, GridRadiiOfOddShapedTables)
{
    const int shapes[][3] = {{1, 1, 1}, {5, 3, 7}, {2, 2, 4}, {3, 6, 9}, {4, 1, 5}};
    for (const auto& n : shapes) {
        SCOPED_TRACE(testing::Message() << n[0] << " x " << n[1] << " x " << n[2]);
        EDT t;
        const double A[3] = {3.0, 4.0, 5.0};
        t.InitEmptyTable(A[0], A[1], A[2], n[0], n[1], n[2]);
        const auto value = [](int i, int j, int k) { return 0.01 + 0.013 * i + 0.007 * j * j + 0.05 * k; };
        for (int i = 0; i < n[0]; ++i)
            for (int j = 0; j < n[1]; ++j)
                for (int k = 0; k < n[2]; ++k) t.SetValue(i, j, k, value(i, j, k));
        // Grid point i of an axis lies at -A/2 + i A/N.
        const auto at = [&](int a, double i) { return -0.5 * A[a] + i * A[a] / n[a]; };
        for (int i = 0; i < n[0]; ++i)
            for (int j = 0; j < n[1]; ++j)
                for (int k = 0; k < n[2]; ++k) {
                    const double want = OneElectronRadius(value(i, j, k));
                    ASSERT_NEAR(t.RadiusAt(at(0, i), at(1, j), at(2, k)), want, 1e-7 * want);
                }
        const int i = n[0] - 1, j = n[1] - 1, k = n[2] - 1;
        const auto mean = [](double a, double b) { return 0.5 * (OneElectronRadius(a) + OneElectronRadius(b)); };
        EXPECT_NEAR(t.RadiusAt(at(0, i + 0.5), at(1, 0), at(2, 0)), mean(value(i, 0, 0), value(0, 0, 0)), 1e-6);
        EXPECT_NEAR(t.RadiusAt(at(0, 0), at(1, j + 0.5), at(2, 0)), mean(value(0, j, 0), value(0, 0, 0)), 1e-6);
        EXPECT_NEAR(t.RadiusAt(at(0, 0), at(1, 0), at(2, k + 0.5)), mean(value(0, 0, k), value(0, 0, 0)), 1e-6);
        // Reading a copy of the densities back gives the same radii.
        EDT copy;
        copy.InitEmptyTable(A[0], A[1], A[2], n[0], n[1], n[2]);
        copy.data = t.data;
        copy.UpdateRadii();
        EXPECT_EQ(copy.Radii, t.Radii);
    }
}

// The loss along a path follows the ion's kinetic energy as it falls: at
// each of the eight points it is the energy interpolated between the ends
// less what the points before it lost. Against that sum taken point by
// point, with the radii read one point at a time, on paths of any length and
// start (also far outside the cell and longer than it), from 300 eV, where a
// long path loses a large part of the energy, to 30 keV.
TEST_F(Density, PathLossFollowsTheFallingEnergyPointByPoint)
{
    testenv::TempTables tables;
    testenv::CerrCapture quiet;
    Frenado = 1;
    Ionizacion = 0;
    EDT t;
    FillPeakedCell(t);
    // A few grid points without density, which take their neighbourhood's value.
    for (int k = 20; k < 24; ++k) t.data[static_cast<size_t>((28 * 56 + 28) * 56 + k)] = 0.0;
    t.UpdateRadii();
    const double M = 11.009305, G = VelocityPerRootEnergy(M);
    const auto pointByPoint = [&](const Vector& P, const Vector& D, double Ea, double Eb, double L) {
        const double ds = L / 8;
        double sum = 0;
        for (int n = 0; n < 8; ++n) {
            const Vector X = P + D * ((n + 0.5) * ds);
            const double T = Ea + (Eb - Ea) * (n + 0.5) / 8 - ds * sum;
            if (T > 0) sum += STPO.Stopping(G * std::sqrt(T), 5, t.RadiusAt(X.x, X.y, X.z));
        }
        return ds * sum;
    };
    Random r(3, 17);
    double worst = 0;
    for (double E : {300.0, 2000.0, 10000.0, 30000.0})
        for (int n = 0; n < 400; ++n) {
            Vector D(r.Uniform() - 0.5, r.Uniform() - 0.5, r.Uniform() - 0.5);
            D.Normalize();
            const Vector P(12 * r.Uniform() - 6, 12 * r.Uniform() - 6, 12 * r.Uniform() - 6);
            const double L = n % 10 == 0 ? 6 + 10 * r.Uniform() : 0.1 + 4 * r.Uniform();
            const double Eb = E * (1 - 0.02 * r.Uniform());
            const double want = pointByPoint(P, D, E, Eb, L);
            const double got = t.LossesNew(5, M, P, D, E, Eb, L, 0);
            ASSERT_GT(want, 0.0);
            worst = std::max(worst, std::fabs(got - want) / want);
            // What the path integral leaves out is of third order in the part
            // of the energy lost along the path: 5e-7 where that is 5 %.
            ASSERT_NEAR(got, want, 1e-6 * want) << "E " << E << " L " << L;
        }
    std::printf("largest difference to the point-by-point sum: %.2g\n", worst);
}

// A path fetched ahead gives the same loss as one that was not, also when
// another path, or the same path through another table, was fetched ahead
// instead.
TEST_F(Density, FetchingAPathAheadChangesNothing)
{
    testenv::TempTables tables;
    testenv::CerrCapture quiet;
    EDT t, other;
    for (EDT* e : {&t, &other}) e->InitEmptyTable(5.431, 5.431, 5.431, 28, 28, 28);
    for (size_t i = 0; i < t.data.size(); ++i) {
        t.data[i] = 0.05 + 0.3 * static_cast<double>((i * 7919) % 1000) / 1000.0;
        other.data[i] = 0.2;
    }
    t.UpdateRadii();
    other.UpdateRadii();
    LP.Add(Vector(0.4, 0.5, 0.1));
    const double M = 11.009305;
    Random r(8, 2);
    for (int n = 0; n < 200; ++n) {
        Vector D(r.Uniform() - 0.5, r.Uniform() - 0.5, r.Uniform() - 0.5);
        D.Normalize();
        const Vector P(6 * r.Uniform() - 3, 6 * r.Uniform() - 3, 6 * r.Uniform() - 3);
        const double L = 0.2 + 3 * r.Uniform();
        const GridPath turned{Vector(P.z, P.x, P.y), Vector(D.z, D.x, D.y)};
        const GridPath* grid = n % 2 ? &turned : nullptr;
        const double want = t.LossesNew(5, M, P, D, 5000, 4990, L, 14, grid);
        t.PrefetchPath(P, D, L, grid);
        EXPECT_EQ(t.LossesNew(5, M, P, D, 5000, 4990, L, 14, grid), want);
        t.PrefetchPath(P, D, L + 0.5, grid);
        EXPECT_EQ(t.LossesNew(5, M, P, D, 5000, 4990, L, 14, grid), want);
        other.PrefetchPath(P, D, L, grid);
        EXPECT_EQ(t.LossesNew(5, M, P, D, 5000, 4990, L, 14, grid), want);
        t.PrefetchPath(P, D, L, grid ? nullptr : &turned);
        EXPECT_EQ(t.LossesNew(5, M, P, D, 5000, 4990, L, 14, grid), want);
    }
    // A table given a new shape of as many points between fetching a path
    // and its loss: the path is located for the new shape.
    const Vector P(0.3, -1.2, 2.0), D(0.6, 0.0, 0.8);
    t.PrefetchPath(P, D, 2.5);
    t.InitEmptyTable(5.431, 5.431, 5.431, 14, 56, 28);
    for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = 0.05 + 0.3 * static_cast<double>((i * 31) % 1000) / 1000.0;
    t.UpdateRadii();
    const double reshaped = t.LossesNew(5, M, P, D, 5000, 4990, 2.5, 14);
    EXPECT_EQ(t.LossesNew(5, M, P, D, 5000, 4990, 2.5, 14), reshaped);
    t.PrefetchPath(P, D, 2.5);
    EXPECT_EQ(t.LossesNew(5, M, P, D, 5000, 4990, 2.5, 14), reshaped);
}

// The path integral against a fine midpoint sum of the stopping of the
// interpolated density (the ion's energy hardly changes over these paths), on
// paths of 0.3 to 6 Å across a strongly varying density: within 0.5 % on
// average, and, where the stopping is smooth in the density (Brandt-Kitagawa
// ionization), closer to the fine sum than thirty points at the start of each
// thirtieth of the path. With the heavy-ion charge of Ziegler, Biersack and
// Littmark a slow ion's stopping turns a corner where the local relative
// velocity reaches the end of their charge fit, which eight points follow
// less well than thirty.
TEST_F(Density, PathLossAgreesWithAFineSumAlongThePath)
{
    testenv::TempTables tables;
    testenv::CerrCapture quiet;
    Frenado = 1;
    for (int ionization : {1, 0}) {
        SCOPED_TRACE(IS[ionization].key);
        Ionizacion = ionization;
        STPO.Clear();
        EDT t;
        FillPeakedCell(t);
        const double M = 11.009305, E = 10000;
        const double G = VelocityPerRootEnergy(M);
        const auto sum = [&](const Vector& P, const Vector& D, double L, int points, double offset) {
            double s = 0;
            for (int m = 0; m < points; ++m) {
                const Vector X = P + D * ((m + offset) * L / points);
                s += STPO.Stopping(G * std::sqrt(E), 5, OneElectronRadius(t.Interpolate3D(X.x, X.y, X.z)));
            }
            return s * L / points;
        };
        Random r(9, 21);
        double error = 0, thirty = 0;
        constexpr int Paths = 300;
        for (int n = 0; n < Paths; ++n) {
            Vector D(r.Uniform() - 0.5, r.Uniform() - 0.5, r.Uniform() - 0.5);
            D.Normalize();
            const Vector P(6 * r.Uniform() - 3, 6 * r.Uniform() - 3, 6 * r.Uniform() - 3);
            const double L = 0.3 + 5.7 * r.Uniform();
            const double want = sum(P, D, L, 4000, 0.5);
            error += std::fabs(t.LossesNew(5, M, P, D, E, E, L, 0) - want) / want;
            thirty += std::fabs(sum(P, D, L, 30, 0.0) - want) / want;
        }
        error /= Paths;
        thirty /= Paths;
        if (ionization == 1) {
            EXPECT_LT(error, thirty);
        }
        EXPECT_LT(error, 0.005);
        std::printf("%s ionization: mean error per path: %.3f %% (thirty points: %.3f %%)\n", IS[ionization].key,
                    100 * error, 100 * thirty);
    }
}

} // namespace
