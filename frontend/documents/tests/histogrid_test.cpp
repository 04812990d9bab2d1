#include "histogrid.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "scratch.h"
#include "textfile.h"

namespace {

// The fixtures come from testdata/histogrid/make_fixtures.py: a 2×3×4 grid
// whose cell (x, y, z) holds 100x + 10y + z + 0.25, and its text table.
std::string Fixture(const std::string& name)
{
    const char* dir = std::getenv("KYT_TESTDATA");
    return std::string(dir ? dir : "testdata") + "/histogrid/" + name;
}

double Cell(int x, int y, int z) { return 100.0 * x + 10.0 * y + z + 0.25; }

std::vector<std::byte> FixtureBytes()
{
    std::vector<std::byte> bytes;
    EXPECT_TRUE(kyt::ReadFileBytes(Fixture("grid_2x3x4.bin"), bytes, nullptr));
    return bytes;
}

CHistoGrid FixtureGrid()
{
    CHistoGrid grid;
    EXPECT_EQ(grid.ReadDataFile(Fixture("grid_2x3x4.bin")), CHistoGrid::ReadStatus::Ok);
    return grid;
}

void PutInt(std::vector<std::byte>& bytes, size_t at, std::int32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

} // namespace

TEST(HistoGrid, ReadsCountsRangesAndCellsInFileOrder)
{
    const CHistoGrid grid = FixtureGrid();
    EXPECT_EQ(grid.NX(), 2);
    EXPECT_EQ(grid.NY(), 3);
    EXPECT_EQ(grid.NZ(), 4);
    EXPECT_EQ(grid.XMin(), 0.0);
    EXPECT_EQ(grid.XMax(), 20.0);
    EXPECT_EQ(grid.YMin(), -15.0);
    EXPECT_EQ(grid.YMax(), 15.0);
    EXPECT_EQ(grid.ZMin(), -2.5);
    EXPECT_EQ(grid.ZMax(), 37.5);
    ASSERT_EQ(grid.Grid().size(), 24u);
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 4; ++z) EXPECT_EQ(grid.Value(x, y, z), Cell(x, y, z)) << x << y << z;
}

// Closed forms over the fixture: one layer is the cell itself; a sum over the
// cut axis of n layers adds n·(the other terms) + the sum of that axis' index.
TEST(HistoGrid, ExtractsEachPlaneOneLayerAndAccumulated)
{
    const CHistoGrid grid = FixtureGrid();
    struct Case {
        HistoPlaneKind kind;
        int layer;
        bool accumulate;
        int countA, countB, countC;
        double (*expected)(int a, int b);
    };
    const Case cases[] = {
        {HistoPlaneKind::XY, 2, false, 2, 3, 4, [](int a, int b) { return Cell(a, b, 2); }},
        {HistoPlaneKind::XY, 0, true, 2, 3, 4, [](int a, int b) { return 4 * (100.0 * a + 10.0 * b + 0.25) + 6; }},
        {HistoPlaneKind::XZ, 1, false, 2, 4, 3, [](int a, int b) { return Cell(a, 1, b); }},
        {HistoPlaneKind::XZ, 0, true, 2, 4, 3, [](int a, int b) { return 3 * (100.0 * a + b + 0.25) + 30; }},
        {HistoPlaneKind::YZ, 1, false, 3, 4, 2, [](int a, int b) { return Cell(1, a, b); }},
        {HistoPlaneKind::YZ, 0, true, 3, 4, 2, [](int a, int b) { return 2 * (10.0 * a + b + 0.25) + 100; }},
        // Layers outside the cut axis come to its nearest end.
        {HistoPlaneKind::XY, 49, false, 2, 3, 4, [](int a, int b) { return Cell(a, b, 3); }},
        {HistoPlaneKind::YZ, -3, false, 3, 4, 2, [](int a, int b) { return Cell(0, a, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plane " << static_cast<int>(c.kind) << " layer " << c.layer
                                        << (c.accumulate ? " accumulated" : ""));
        const HistoPlane plane = grid.ExtractPlane(c.kind, c.layer, c.accumulate);
        ASSERT_EQ(plane.CountA, c.countA);
        ASSERT_EQ(plane.CountB, c.countB);
        EXPECT_EQ(plane.CountC, c.countC);
        ASSERT_EQ(plane.Values.size(), static_cast<size_t>(c.countA * c.countB));
        double max = -1e300, min = 1e300;
        for (int a = 0; a < c.countA; ++a)
            for (int b = 0; b < c.countB; ++b) {
                EXPECT_DOUBLE_EQ(plane.At(a, b), c.expected(a, b)) << a << "," << b;
                max = std::max(max, c.expected(a, b));
                min = std::min(min, c.expected(a, b));
            }
        EXPECT_DOUBLE_EQ(plane.Max, max);
        EXPECT_DOUBLE_EQ(plane.Min, min);
    }
    // Each plane's axes carry the ranges of the grid axes they stand for.
    const HistoPlane xz = grid.ExtractPlane(HistoPlaneKind::XZ, 0, false);
    EXPECT_EQ(xz.RangeA, (std::array{0.0, 20.0}));
    EXPECT_EQ(xz.RangeB, (std::array{-2.5, 37.5}));
    EXPECT_EQ(xz.RangeC, (std::array{-15.0, 15.0}));
    const HistoPlane yz = grid.ExtractPlane(HistoPlaneKind::YZ, 0, true);
    EXPECT_EQ(yz.RangeA, (std::array{-15.0, 15.0}));
    EXPECT_EQ(yz.RangeC, (std::array{0.0, 20.0}));
    EXPECT_EQ(yz.Layer, -1);
    EXPECT_TRUE(CHistoGrid().ExtractPlane(HistoPlaneKind::XY, 0, false).Values.empty());
}

// Every cut of a valid file, and headers whose counts lie, are refused
// without touching the grid already loaded (run under the sanitizers too).
TEST(HistoGrid, RefusesTruncatedAndDamagedFilesKeepingTheGrid)
{
    const std::vector<std::byte> valid = FixtureBytes();
    ScratchFolder dir;
    CHistoGrid grid = FixtureGrid();
    for (size_t length = 0; length < valid.size(); ++length) {
        const std::span<const std::byte> cut(valid.data(), length);
        EXPECT_EQ(grid.ReadData(cut), CHistoGrid::ReadStatus::BadSize) << length;
        ASSERT_TRUE(kyt::WriteFileAtomic(dir / "cut.bin", cut, nullptr));
        EXPECT_EQ(grid.ReadDataFile(dir / "cut.bin"), CHistoGrid::ReadStatus::BadSize) << length;
    }
    struct Damage {
        size_t at;
        std::int32_t count;
        CHistoGrid::ReadStatus expected;
    };
    const Damage damages[] = {
        {0, 0, CHistoGrid::ReadStatus::BadHeader},
        {4, -3, CHistoGrid::ReadStatus::BadHeader},
        {8, 1001, CHistoGrid::ReadStatus::BadHeader},
        {0, 1000, CHistoGrid::ReadStatus::BadSize}, // a count in range that the file cannot hold
        {8, 3, CHistoGrid::ReadStatus::BadSize},    // more values in the file than the counts say
    };
    for (const Damage& d : damages) {
        std::vector<std::byte> bytes = valid;
        PutInt(bytes, d.at, d.count);
        EXPECT_EQ(grid.ReadData(bytes), d.expected) << d.at << " " << d.count;
        ASSERT_TRUE(kyt::WriteFileAtomic(dir / "damaged.bin", bytes, nullptr));
        EXPECT_EQ(grid.ReadDataFile(dir / "damaged.bin"), d.expected) << d.at << " " << d.count;
    }
    // The largest grid the counts allow is refused by its size before any cell is allocated.
    std::vector<std::byte> huge = valid;
    for (size_t at : {0, 4, 8}) PutInt(huge, at, CHistoGrid::kMaxCount);
    EXPECT_EQ(grid.ReadData(huge), CHistoGrid::ReadStatus::BadSize);
    ASSERT_TRUE(kyt::WriteFileAtomic(dir / "huge.bin", huge, nullptr));
    EXPECT_EQ(grid.ReadDataFile(dir / "huge.bin"), CHistoGrid::ReadStatus::BadSize);

    std::vector<std::byte> nanBound = valid;
    const double nan = std::nan("");
    std::memcpy(nanBound.data() + 12 + 8, &nan, 8);
    EXPECT_EQ(grid.ReadData(nanBound), CHistoGrid::ReadStatus::BadHeader);

    std::string error;
    EXPECT_EQ(grid.ReadDataFile(dir / "missing.bin", &error), CHistoGrid::ReadStatus::CannotOpen);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(grid.ReadDataFile(dir.Path()), CHistoGrid::ReadStatus::CannotOpen);

    // Nothing above changed the grid read first.
    EXPECT_EQ(grid.NX(), 2);
    EXPECT_EQ(grid.NZ(), 4);
    EXPECT_EQ(grid.Value(1, 2, 3), Cell(1, 2, 3));
    // The bytes and the file read alike.
    CHistoGrid fromBytes;
    ASSERT_EQ(fromBytes.ReadData(valid), CHistoGrid::ReadStatus::Ok);
    EXPECT_TRUE(std::ranges::equal(fromBytes.Grid(), grid.Grid()));
}

TEST(HistoGrid, GridTextEqualsTheGoldenFileInAnyLocale)
{
    std::string golden;
    ASSERT_TRUE(kyt::ReadFileText(Fixture("grid_2x3x4.txt"), golden, nullptr));
    const CHistoGrid grid = FixtureGrid();
    EXPECT_EQ(grid.GridText(), golden);

    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "es_ES.UTF-8")) {
        EXPECT_EQ(grid.GridText(), golden); // still '.' decimal points
        std::setlocale(LC_ALL, saved.c_str());
    }

    ScratchFolder dir;
    ASSERT_TRUE(grid.WriteGridFile(dir / std::string(CHistoGrid::kGridFileName)));
    std::string written;
    ASSERT_TRUE(kyt::ReadFileText(dir / std::string(CHistoGrid::kGridFileName), written, nullptr));
    EXPECT_EQ(written, golden);
    EXPECT_EQ(written.find('\r'), std::string::npos);
    std::string error;
    EXPECT_FALSE(grid.WriteGridFile(dir / "no-such-folder/archTemp.tmp", &error));
    EXPECT_FALSE(error.empty());
}

TEST(HistoGrid, RecognisesHistogramsByTheFileNameOnly)
{
    const std::pair<const char*, bool> cases[] = {
        {"Ion.01.histo3D.bin", true},
        {"/data/run 1/Din.in/Ion.12.histo3D.bin", true},
        {"histo3D.bin", true},
        {"a histo3D bin", true},
        {"Ion.01.histo3D..bin", true},
        {"Ion.01.histo3D.dat", false},
        {"Ion.01.histo3Dx.bin", false}, // the name only begins with histo3D
        {"Ion.01.Histo3D.bin", false},  // case counts
        {"Ion.01.histo3D.BIN", false},
        {"Ion.01.bin.histo3D", false},
        {"/data/histo3D/bin", false}, // a folder named histo3D holding "bin"
        {"/data/x.histo3D.bin/notes.txt", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(IsHisto3DBinary(name), expected) << name;
}
