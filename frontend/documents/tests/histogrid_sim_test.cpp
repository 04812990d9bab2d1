// The grid reader against the simulator's own histogram writer (only this
// test links the simulator).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "histo.h"
#include "histogrid.h"
#include "scratch.h"

TEST(HistoGridFromSimulator, ReadsTheMapTheSimulatorWrites)
{
    auto map = std::make_unique<Histo3D>();
    for (int i = 0; i < 500; ++i)
        map->Add(Vector(10.0 + (i % 37) * 3.0, (i % 11) - 5.0, (i % 7) * 2.0 - 6.0), i % 3 == 0 ? 0.5 : 1.0, 100.0);
    ScratchFolder dir;
    map->Solve3D(dir.Path(), 3, 1e15, 5.431 * 5.431, 0);

    CHistoGrid grid;
    ASSERT_EQ(grid.ReadDataFile(dir / "Ion.03.histo3D.bin"), CHistoGrid::ReadStatus::Ok);
    EXPECT_EQ(grid.NX(), Grid3D);
    EXPECT_EQ(grid.NY(), Grid3D);
    EXPECT_EQ(grid.NZ(), Grid3D);
    EXPECT_EQ(grid.XMin(), 0.0);
    EXPECT_EQ(grid.XMax(), map->XMax);
    EXPECT_EQ(grid.YMin(), map->YMin);
    EXPECT_EQ(grid.YMax(), map->YMax);
    EXPECT_EQ(grid.ZMin(), map->ZMin);
    EXPECT_EQ(grid.ZMax(), map->ZMax);
    EXPECT_TRUE(std::ranges::equal(grid.Grid(), map->Cells));
    EXPECT_TRUE(IsHisto3DBinary(dir / "Ion.03.histo3D.bin"));
}
