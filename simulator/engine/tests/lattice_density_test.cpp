// The crystal's 3-D electron-density table: built from the shipped radial
// densities, written, and read back on the next start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crystal.h"
#include "earlier_table.h"
#include "edt3d.h"
#include "error.h"
#include "tablefile.h"

namespace {

namespace fs = std::filesystem;

struct CerrCapture
{
    std::ostringstream text;
    std::streambuf* old;
    CerrCapture() : old(std::cerr.rdbuf(text.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old); }
};

class LatticeDensity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kyt-density-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
        tables = dir + "/Tables/";
        fs::create_directory(tables);
        const char* old = std::getenv("EDTDIR");
        if (old) oldEdtDir = old;
        hadEdtDir = old != nullptr;
        setenv("EDTDIR", tables.c_str(), 1);
        ResetAtoms();
        ResetDens1D();
        Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    }
    void TearDown() override
    {
        layers.FreeCrystals();
        FreeLayers(defs);
        ResetAtoms();
        ResetDens1D();
        if (hadEdtDir)
            setenv("EDTDIR", oldEdtDir.c_str(), 1);
        else
            unsetenv("EDTDIR");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void ShipRadialTable(const char* name)
    {
        fs::copy_file(std::string(KYT_TABLES_DIR) + name, tables + name);
    }

    // The diamond layer of silicon.
    void Build(int create, int tables_)
    {
        layers.FreeCrystals();
        FreeLayers(defs);
        LayerDefinition layer;
        layer.EDTCreate = create;
        XtalDefinition site;
        site.Centering = FACE_CENTERED;
        layer.XTal.Add(site);
        site.Position = Vector(0.25, 0.25, 0.25);
        layer.XTal.Add(site);
        defs.Add(layer);
        layers.MakeLayers(defs, tables_, 0);
    }

    const EDT& Table() { return *layers.Crystals.Begin->Data.Density3D; }

    std::string dir, tables, oldEdtDir;
    bool hadEdtDir = false;
    List<LayerDefinition> defs;
    LayerClass layers;
};

// EDTCreate builds the table from the shipped radial density, writes it, and
// the next start reads it instead of rebuilding it; a missing radial table
// ends the run with exit 300.
TEST_F(LatticeDensity, BuiltFromTheRadialTableThenReadOnTheNextStart)
{
    {
        CerrCapture err;
        try {
            Build(0, 1);
            FAIL() << "no error";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, 300);
            EXPECT_EQ(e.Text, "\n# Error: EDT1D::ReadTable, File (1D) not found: " + tables + "N14.den\n");
        }
        EXPECT_NE(err.text.str().find("# 3D density table " + tables + "EDT_Si not there yet: it is computed\n"),
                  std::string::npos);
    }

    ShipRadialTable("N14.den");
    {
        CerrCapture err;
        Build(1, 1);
        const std::string text = err.text.str();
        EXPECT_NE(text.find("# Reading (N14.den) (" + tables + "N14.den) ND = "), std::string::npos) << text;
        EXPECT_NE(text.find("# Creating IADS in EDT_Si\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("ReadTable3D"), std::string::npos) << text;
        // The countdown of planes goes to a terminal only, never into a log.
        EXPECT_EQ(text.find_first_of("\b\r"), std::string::npos) << text;
        EXPECT_NE(text.find(" seconds\n"), std::string::npos);
        EXPECT_NE(text.find("# Binary 3D density table written"), std::string::npos) << text;
    }
    ASSERT_TRUE(fs::exists(tables + "EDT_Si.lit"));
    const EDT built = Table();
    EXPECT_EQ(built.nx, DensityGridPoints);
    EXPECT_EQ(built.ny, DensityGridPoints);
    EXPECT_EQ(built.nz, DensityGridPoints);
    EXPECT_EQ(built.ax, 5.431);

    // Oracle: the superposition summed directly over the atoms of the infinite
    // diamond lattice within 10 Å, at a site (grid point 56, 56, 56; its own
    // atom adds nothing at r = 0) and at the middle of a bond (a/8 away along
    // [1 1 -1] in the block's mirrored frame, grid point 70, 70, 42). The
    // crystal sums only the atoms within 7.4 Å of site 1, whose tails beyond
    // are below 1e-4 of the total there.
    EDT1D si;
    si.ReadTable("N14.den", 0);
    const double a = 5.431;
    const auto direct = [&](const Vector& p) {
        double sum = 0;
        const Vector basis[8] = {{0, 0, 0},          {0.5, 0.5, 0},      {0, 0.5, 0.5},
                                 {0.5, 0, 0.5},      {0.25, 0.25, 0.25}, {0.75, 0.75, 0.25},
                                 {0.25, 0.75, 0.75}, {0.75, 0.25, 0.75}};
        for (int i = -4; i <= 4; ++i)
            for (int j = -4; j <= 4; ++j)
                for (int k = -4; k <= 4; ++k)
                    for (const Vector& b : basis) {
                        const Vector atom = (b + Vector(i, j, k)) * a;
                        const Vector mirrored(atom.x, atom.y, -atom.z);
                        const double d = (mirrored - p).Norm();
                        if (d < 10.0) sum += si.Interpolate1D(d);
                    }
        return sum;
    };
    const auto gridPoint = [&](int i, int j, int k) {
        return Vector(-0.5 * a + i * a / 112, -0.5 * a + j * a / 112, -0.5 * a + k * a / 112);
    };
    for (const auto& ijk : {std::array<int, 3>{56, 56, 56}, std::array<int, 3>{70, 70, 42}}) {
        const double expected = direct(gridPoint(ijk[0], ijk[1], ijk[2]));
        EXPECT_NEAR(built.Value(ijk[0], ijk[1], ijk[2]), expected, 1e-4 * expected)
            << ijk[0] << " " << ijk[1] << " " << ijk[2];
    }
    // Physical invariant: the cell holds about the 8 x 14 electrons of its
    // atoms (a little less: the working lattice reaches only 2.7 Å beyond the
    // farthest corner of the cell, and the tails of the atoms beyond are left out).
    double electrons = 0;
    for (double v : built.data)
        electrons += v;
    electrons *= a * a * a / (112.0 * 112 * 112);
    EXPECT_NEAR(electrons, 112.0, 112.0 * 0.05);
    EXPECT_LE(electrons, 112.0 * 1.001);

    // Second start: the stored table is read, nothing is rebuilt.
    ResetDens1D();
    fs::remove(tables + "N14.den");
    {
        CerrCapture err;
        Build(0, 1);
        const std::string text = err.text.str();
        EXPECT_NE(text.find("# 3D binary density table read\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("# Creating"), std::string::npos) << text;
    }
    EXPECT_EQ(Table().data, built.data);

    // Built on several threads (the planes shared out), the table is the same
    // to the last bit.
    ResetDens1D();
    fs::copy_file(fs::path(KYT_TABLES_DIR) / "N14.den", tables + "N14.den", fs::copy_options::overwrite_existing);
    layers.Threads = 4;
    {
        CerrCapture err;
        Build(1, 1);
    }
    layers.Threads = 1;
    EXPECT_EQ(Table().data, built.data);
    EXPECT_EQ(Table().Radii, built.Radii);
}

// A table that is missing or damaged is built from the radial tables;
// EDTCreate rebuilds one that exists. A small cubic cell of hydrogen keeps the
// superposition short.
TEST_F(LatticeDensity, DamagedTablesAreBuiltAndCreateRebuilds)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("H", 1.008, 1, 0));
    ShipRadialTable("N01.den");
    // Made at an InteractionRadius of its own, the table has a name of its own.
    std::ofstream(tables + "EDT_H_IR0.5.lit") << "damaged";
    layers.InteractionRadius = 0.5;
    const auto build = [&](int create) {
        layers.FreeCrystals();
        FreeLayers(defs);
        LayerDefinition layer;
        layer.LatticeParameter = Vector(2, 2, 2);
        layer.EDTCreate = create;
        XtalDefinition site;
        site.Centering = PRIMITIVE;
        layer.XTal.Add(site);
        defs.Add(layer);
        CerrCapture err;
        layers.MakeLayers(defs, 1, 0);
        return err.text.str();
    };
    std::string text = build(0);
    EXPECT_NE(text.find("# Ignoring " + tables +
                        "EDT_H_IR0.5.lit (short or damaged); the density table is not used\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("# Creating Isolate Atom Density Superposition in EDT_H_IR0.5\n"), std::string::npos)
        << text;
    EDT reread;
    {
        CerrCapture quiet;
        ASSERT_EQ(reread.ReadTable3D("EDT_H_IR0.5", 0), 0);
    }
    EXPECT_EQ(reread.data, Table().data);
    EXPECT_EQ(reread.ax, 2.0);

    text = build(1);
    EXPECT_NE(text.find("# Reading (N01.den) ("), std::string::npos) << text;
    EXPECT_NE(text.find("# Creating IADS in EDT_H_IR0.5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ReadTable3D"), std::string::npos) << text;
    EXPECT_EQ(reread.data, Table().data);
}

// A stored table is taken only by a layer it was computed for. A table
// computed at another InteractionRadius has a name of its own; one computed for
// another cell under the same name is recomputed. Each step's table is
// compared with one computed afresh in an empty folder. A cubic cell of
// hydrogen with a long edge keeps the superposition short.
TEST_F(LatticeDensity, StoredTablesServeOnlyTheirOwnSettings)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("H", 1.008, 1, 0));
    ShipRadialTable("N01.den");
    const std::string fresh = dir + "/fresh/";
    fs::create_directory(fresh);
    fs::copy_file(tables + "N01.den", fresh + "N01.den");
    layers.Threads = 4;
    // Builds the layer (cell edge a, in Å) in `folder`; returns what it said.
    const auto build = [&](double a, double radius, const std::string& folder) {
        setenv("EDTDIR", folder.c_str(), 1);
        layers.InteractionRadius = radius;
        layers.FreeCrystals();
        FreeLayers(defs);
        LayerDefinition layer;
        layer.LatticeParameter = Vector(a, a, a);
        XtalDefinition site;
        site.Centering = PRIMITIVE;
        layer.XTal.Add(site);
        defs.Add(layer);
        CerrCapture err;
        layers.MakeLayers(defs, 1, 0);
        setenv("EDTDIR", tables.c_str(), 1);
        return err.text.str();
    };
    std::map<std::pair<double, double>, std::vector<double>> computed;
    const auto afresh = [&](double a, double radius) -> const std::vector<double>& {
        std::vector<double>& data = computed[{a, radius}];
        if (data.empty()) {
            for (const auto& f : fs::directory_iterator(fresh))
                if (f.path().extension() == ".lit") fs::remove(f.path());
            build(a, radius, fresh);
            data = Table().data;
        }
        return data;
    };
    struct Step
    {
        double a, radius;
        const char* name; // of the table the layer takes
        bool computed;    // else read
        bool ignored;     // a table under that name was made for another cell
    };
    const Step steps[] = {
        {3.0, DefaultInteractionRadius, "EDT_H", true, false},  // an empty folder
        {3.0, 1.25, "EDT_H_IR1.25", true, false},               // beside the default radius's table
        {3.0, DefaultInteractionRadius, "EDT_H", false, false}, // each radius reads its own
        {3.0, 1.25, "EDT_H_IR1.25", false, false},              //
        {3.2, DefaultInteractionRadius, "EDT_H", true, true},   // another cell under the same name
        {3.0, 1.25, "EDT_H_IR1.25", false, false},              // left as it was
        {3.0, DefaultInteractionRadius, "EDT_H", true, true},   // back to the first cell
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name) + " at a = " + std::to_string(step.a));
        const std::string text = build(step.a, step.radius, tables);
        const std::vector<double> got = Table().data;
        EXPECT_EQ(text.find("# Creating Isolate Atom Density Superposition in " + std::string(step.name) +
                            "\n") != std::string::npos,
                  step.computed)
            << text;
        EXPECT_EQ(text.find("# 3D binary density table read\n#\t(" + tables + step.name + ".lit)") !=
                      std::string::npos,
                  !step.computed)
            << text;
        EXPECT_EQ(text.find("# Ignoring " + tables + step.name +
                            ".lit (computed for another cell, other atoms or another InteractionRadius); the "
                            "density table is computed again\n") != std::string::npos,
                  step.ignored)
            << text;
        EXPECT_EQ(got, afresh(step.a, step.radius));
    }
    // The radius changes the table: the sum reaches more atoms.
    EXPECT_NE(afresh(3.0, 1.25), afresh(3.0, DefaultInteractionRadius));
}

std::string FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A binary table of another version, or of none (an earlier build's, which
// recorded neither a version nor what it was computed from), is said to be
// ignored and computed again at every radius, to the values and bytes a
// fresh folder gets. A text table is the user's own data: read at any
// radius, and stored as a binary table that is then read, whatever version
// that binary copy records.
TEST_F(LatticeDensity, EarlierBuildsTablesAndTextTables)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("H", 1.008, 1, 0));
    ShipRadialTable("N01.den");
    const auto build = [&](double radius) {
        layers.InteractionRadius = radius;
        layers.FreeCrystals();
        FreeLayers(defs);
        LayerDefinition layer;
        layer.LatticeParameter = Vector(2, 2, 2);
        XtalDefinition site;
        site.Centering = PRIMITIVE;
        layer.XTal.Add(site);
        defs.Add(layer);
        CerrCapture err;
        layers.MakeLayers(defs, 1, 0);
        return err.text.str();
    };
    const auto ignored = [&](const std::string& name) {
        return "# Ignoring " + tables + name +
               ".lit (made by a build with another version of this table); the density table is computed "
               "again\n";
    };
    // What a fresh folder gets at each radius.
    std::map<double, std::pair<std::vector<double>, std::string>> fresh;
    for (const double radius : {DefaultInteractionRadius, 1.25}) {
        build(radius);
        const std::string name = radius == DefaultInteractionRadius ? "EDT_H" : "EDT_H_IR1.25";
        fresh[radius] = {Table().data, FileBytes(tables + name + ".lit")};
    }

    // An earlier build's table: a uniform density the superposition never
    // gives, with neither a version nor a fingerprint.
    EDT earlier;
    earlier.InitEmptyTable(2, 2, 2, 4, 4, 4);
    for (double& v : earlier.data)
        v = 0.25;
    earlier.UpdateRadii();
    for (const double radius : {DefaultInteractionRadius, 1.25}) {
        const std::string name = radius == DefaultInteractionRadius ? "EDT_H" : "EDT_H_IR1.25";
        SCOPED_TRACE(name);
        {
            CerrCapture quiet;
            earlier.SaveBinTable3D(tables + name);
        }
        std::string contents;
        ASSERT_EQ(ReadTableFile(tables + name + ".lit", contents, EDT::TableVersion), TableFileState::Read);
        std::ofstream(tables + name + ".lit", std::ios::binary | std::ios::trunc)
            << testenv::EarlierBuildsFile(contents);
        std::string text = build(radius);
        EXPECT_NE(text.find(ignored(name) + "# 3D density table " + tables + name +
                            " not there yet: it is computed\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("# Creating Isolate Atom Density Superposition in " + name + "\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(Table().data, fresh[radius].first);
        EXPECT_EQ(FileBytes(tables + name + ".lit"), fresh[radius].second);

        // This build's table for this cell and radius, its values changed in
        // the last bits, recording another version.
        ASSERT_EQ(ReadTableFile(tables + name + ".lit", contents, EDT::TableVersion), TableFileState::Read);
        contents[contents.size() - 8] ^= 0x01;
        ASSERT_TRUE(WriteTableFile(tables + name + ".lit", contents, EDT::TableVersion + 1));
        text = build(radius);
        EXPECT_NE(text.find(ignored(name)), std::string::npos) << text;
        EXPECT_EQ(Table().data, fresh[radius].first);
        EXPECT_EQ(FileBytes(tables + name + ".lit"), fresh[radius].second);
    }

    // The user's text table, under the layer's own name, serves every radius.
    fs::remove(tables + "EDT_H.lit");
    fs::remove(tables + "EDT_H_IR1.25.lit");
    std::string own = "hand-made table\nLADO N\n 2.0 2\n 2.0 2\n 2.0 2\n";
    for (int v = 1; v <= 8; ++v)
        own += std::to_string(0.125 * v) + "\n";
    std::ofstream(tables + "EDT_H") << own;
    for (const char* step : {"text", "binary", "binary of another version"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "binary of another version") {
            std::string contents;
            ASSERT_EQ(ReadTableFile(tables + "EDT_H_IR1.25.lit", contents, EDT::TableVersion),
                      TableFileState::Read);
            std::ofstream(tables + "EDT_H_IR1.25.lit", std::ios::binary | std::ios::trunc)
                << testenv::EarlierBuildsFile(contents);
        }
        const std::string text = build(1.25);
        EXPECT_EQ(text.find("# Creating"), std::string::npos) << text;
        EXPECT_EQ(text.find("# Ignoring"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(step) == "text"
                                ? "# 3D ASCII density table read\n\t(" + tables + "EDT_H)"
                                : "# 3D binary density table read\n#\t(" + tables + "EDT_H_IR1.25.lit)"),
                  std::string::npos)
            << text;
        ASSERT_EQ(Table().data.size(), 8u);
        EXPECT_EQ(Table().data[7], 1.0);
    }
}

// Without tables the crystals get no density table and nothing is read.
TEST_F(LatticeDensity, NoTablesWanted)
{
    CerrCapture err;
    Build(0, 0);
    EXPECT_EQ(layers.Crystals.Begin->Data.Density3D, nullptr);
    EXPECT_EQ(err.text.str(), "");
}

} // namespace
