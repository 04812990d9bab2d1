#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "error.h"
#include "histo.h"
#include "tempdir.h"

namespace {

// The ".bin" layout the front-end's 3-D view reads: little-endian int32 counts,
// six doubles of axis ranges, then the cells with X slowest and Z fastest.
struct BinFile {
    int32_t n[3];
    double range[6];
    std::vector<double> cells;
};

BinFile ReadBin(const std::string& bytes)
{
    BinFile f;
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return static_cast<int32_t>(v);
    };
    auto f64 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    };
    for (int i = 0; i < 3; ++i) f.n[i] = u32(4 * i);
    for (int i = 0; i < 6; ++i) f.range[i] = f64(12 + 8 * i);
    for (size_t c = 0; c < 125000; ++c) f.cells.push_back(f64(60 + 8 * c));
    return f;
}

class Histo3DTest : public ::testing::Test {
protected:
    std::unique_ptr<Histo3D> h = std::make_unique<Histo3D>();
    TempDir dir;
};

TEST_F(Histo3DTest, MapHoldsTheRetainedDoseAndTheFrontEndsLayout)
{
    // Σ concentration × cell volume (cm^3) = dose × area (cm^2) × weight inside ÷ total weight.
    std::mt19937 gen(9);
    std::normal_distribution<double> x(300.0, 60.0), yz(0.0, 20.0);
    double inside = 0.0, total = 0.0;
    for (int i = 0; i < 20000; ++i) {
        const Vector p(x(gen), yz(gen) + 5.0, yz(gen));
        const double w = (i % 4 == 0) ? 0.25 : 1.0;
        h->Add(p, w, 400.0);
        total += w;
        if (p.x >= 0.0) inside += w;
    }
    h->Add(Vector(-4.0, 1.0, 1.0), 50.0, 10.0); // backscattered
    total += 50.0;
    const double dose = 1e15, area = 5.431 * 5.431;
    h->Solve3D(dir.Path, 1, dose, area, 0);

    const std::string bytes = ReadWholeFile(dir.File("Ion.01.histo3D.bin"));
    ASSERT_EQ(static_cast<long>(bytes.size()), Histo3DFileSize);
    EXPECT_EQ(Histo3DFileSize, 1000060);
    const BinFile f = ReadBin(bytes);
    EXPECT_EQ(f.n[0], 50);
    EXPECT_EQ(f.n[1], 50);
    EXPECT_EQ(f.n[2], 50);
    EXPECT_EQ(f.range[0], 0.0);
    EXPECT_LT(f.range[2], 0.0);
    EXPECT_GT(f.range[3], 0.0);
    const double volume = (f.range[1] - f.range[0]) * (f.range[3] - f.range[2]) * (f.range[5] - f.range[4]) / 125000.0;
    double integral = 0.0;
    for (double c : f.cells) integral += c * volume * 1e-24;
    EXPECT_NEAR(integral, dose * area * 1e-16 * inside / total, 1e-9 * dose * area * 1e-16);
    EXPECT_FALSE(FileExists(dir.File("Ion.01.histo3D.dat"))); // ASCII off
}

TEST_F(Histo3DTest, RecordsOnTheUpperFacesStayOnTheGrid)
{
    h->Add(Vector(100.0, 10.0, -10.0), 1.0, 0.0);
    h->Add(Vector(0.0, -10.0, 10.0), 1.0, 0.0);
    h->Solve3D(dir.Path, 2, 1e14, 100.0, 0);
    // Every weight is in a cell: the largest coordinates go to cell 49.
    EXPECT_GT(h->Cells[49 * 2500 + 49 * 50 + 0], 0.0);
    EXPECT_GT(h->Cells[0 * 2500 + 0 * 50 + 49], 0.0);
    double sum = 0.0;
    for (double c : h->Cells) sum += c;
    const double cell = (100.0 / 50) * (20.0 / 50) * (20.0 / 50);
    EXPECT_NEAR(sum * cell * 1e-24, 1e14 * 100.0 * 1e-16, 1e-6);
}

TEST_F(Histo3DTest, AnAxisWithoutExtentGetsAMinimumCell)
{
    // Randomize off: every ion on the beam line, Y and Z all 0.
    for (int i = 1; i <= 10; ++i) h->Add(Vector(10.0 * i, 0.0, 0.0), 1.0, 0.0);
    h->Solve3D(dir.Path, 3, 1e14, 100.0, 0);
    EXPECT_DOUBLE_EQ(h->YMax - h->YMin, 50 * MinCellSize3D);
    EXPECT_DOUBLE_EQ(h->ZMax - h->ZMin, 50 * MinCellSize3D);
    double sum = 0.0;
    for (double c : h->Cells) {
        ASSERT_TRUE(std::isfinite(c));
        sum += c;
    }
    const double cell = (100.0 / 50) * MinCellSize3D * MinCellSize3D;
    EXPECT_NEAR(sum * cell * 1e-24, 1e14 * 100.0 * 1e-16, 1e-9);
}

TEST_F(Histo3DTest, TextTableAndCoordinateList)
{
    h->Add(Vector(20.0, 2.0, 3.0), 1.0, 25.5);
    h->Add(Vector(-1.0, 0.5, 0.5), 0.5, 4.0);
    h->Solve3D(dir.Path, 4, 1e14, 29.5, 1);
    h->Show(dir.Path, 4, 1e14);

    const std::string text = ReadWholeFile(dir.File("Ion.04.histo3D.dat"));
    EXPECT_EQ(text.rfind("# Real Ions    = 1.5\n# Virtual Ions = 2\n# Real Ions outside = 33.33 %\n", 0), 0u)
        << text.substr(0, 200);
    std::istringstream in(text);
    std::string line;
    int data = 0, blanks = 0, blankRun = 0, doubleBlanks = 0;
    while (std::getline(in, line)) {
        if (line.empty()) {
            ++blanks;
            if (++blankRun == 2) ++doubleBlanks;
            continue;
        }
        blankRun = 0;
        if (line[0] != '#') ++data;
    }
    EXPECT_EQ(data, 125000);
    EXPECT_EQ(blanks, 2500 + 50);
    EXPECT_EQ(doubleBlanks, 50);
    EXPECT_NE(text.find("\n      1.96       0.00       0.00             0\n"), std::string::npos); // cell (49, 0, 0): lower corner in nm

    EXPECT_EQ(ReadWholeFile(dir.File("Ion.04.coordinates.dat")),
              "# Format\n"
              "#    X (A)      Y (A)      Z (A) Stat. Weigth Dist. travel. (A)\n"
              "     20.00       2.00       3.00     1.000000      25.50\n"
              "     -1.00       0.50       0.50     0.500000       4.00\n"
              "# Dose (at/cm^2) Real_Ions Virtual_Ions\n"
              "#          1e+14         2            2\n");
}

TEST_F(Histo3DTest, ANonFiniteCellStopsTheRunBeforeTheMapIsWritten)
{
    // An infinite weight makes its cell inf × 0 (the dose shared over an
    // infinite weight); a dose that is not finite spoils every cell. The
    // map, binary or text, is not written and the run stops with 400.
    const double inf = HUGE_VAL;
    const struct {
        double weight, dose;
        int ascii;
        const char* file;
    } cases[] = {
        {inf, 1e14, 0, "Ion.06.histo3D.bin"},
        {1.0, std::nan(""), 0, "Ion.06.histo3D.bin"},
        {1.0, inf, 0, "Ion.06.histo3D.bin"},
        {1.0, std::nan(""), 1, "Ion.06.histo3D.dat"}, // the text map is written first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " weight " + std::to_string(c.weight) + " dose " + std::to_string(c.dose));
        h = std::make_unique<Histo3D>();
        h->Add(Vector(20.0, 2.0, 3.0), 1.0, 10.0);
        h->Add(Vector(50.0, -2.0, 1.0), c.weight, 10.0);
        try {
            h->Solve3D(dir.Path, 6, c.dose, 100.0, c.ascii);
            ADD_FAILURE() << "written";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_PRECONDITION);
            EXPECT_EQ(e.Text.rfind("# Error: ResultFile, " + dir.File(c.file) + " would hold '", 0), 0u) << e.Text;
            EXPECT_NE(e.Text.find("a number that is not finite"), std::string::npos) << e.Text;
        }
        EXPECT_FALSE(FileExists(dir.File("Ion.06.histo3D.bin")));
        EXPECT_FALSE(FileExists(dir.File("Ion.06.histo3D.dat")));
    }
}

TEST_F(Histo3DTest, NoWeightNoRecordsAndUnwritableFiles)
{
    h->Solve3D(dir.Path, 5, 1e14, 100.0, 1); // no records: no files
    h->Show(dir.Path, 5, 1e14);
    EXPECT_FALSE(FileExists(dir.File("Ion.05.histo3D.bin")));
    EXPECT_FALSE(FileExists(dir.File("Ion.05.coordinates.dat")));

    h->Add(Vector(1.0, 1.0, 1.0), 0.0, 0.0);
    try {
        h->Solve3D(dir.Path, 5, 1e14, 100.0, 0);
        ADD_FAILURE() << "no weight accepted";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_NO_WEIGHT_3D);
        EXPECT_EQ(e.Text, "RealIons <=0\n");
    }

    h->Add(Vector(1.0, 1.0, 1.0), 1.0, 0.0);
    const std::string missing = dir.File("none");
    try {
        h->Solve3D(missing, 5, 1e14, 100.0, 0);
        ADD_FAILURE() << "write into a missing folder succeeded";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, EXIT_FILE_WRITE);
        EXPECT_EQ(e.Text, "# Error: Histo3D::Solve3D, Can't create " + missing + "/Ion.05.histo3D.bin\n");
    }
}

} // namespace
