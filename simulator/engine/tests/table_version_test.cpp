// Every kind of computed table records the version of its computation, and a
// table of another version is computed again. These tests tie each version
// to what its tables hold: a checksum of whole small tables, the binary
// files that runs read back byte for byte, and of a fixed sample of points,
// kept beside the version in the code. A change to the values, or to the
// layout of a file, that keeps the version fails here, so that no build
// takes another build's tables for its own; the failure gives the checksum
// to keep with the new version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "crystal.h"
#include "edt3d.h"
#include "error.h"
#include "inel.h"
#include "poten.h"
#include "ssf.h"
#include "stopping.h"
#include "table3d.h"
#include "table_env.h"
#include "tablefile.h"

namespace {

std::string Hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
    return text;
}

void Append(std::string& sample, double x)
{
    sample.append(reinterpret_cast<const char*>(&x), sizeof x);
}

// The contents of a table file of this build (without its checksum header).
std::string Contents(const std::string& path, uint64_t version)
{
    std::string contents;
    EXPECT_EQ(ReadTableFile(path, contents, version), TableFileState::Read) << path;
    return contents;
}

#define EXPECT_SAMPLE(sample, kept, version)                                                                 \
    EXPECT_EQ(Hex(TableChecksum(sample)), Hex(kept))                                                         \
        << "The tables hold other values than those of their version: give " #version                        \
           " a new number and " #kept " the checksum "                                                       \
        << Hex(TableChecksum(sample))

// `count` indices spread evenly over an axis of n points, both ends included.
std::vector<int> Spread(int n, int count)
{
    std::vector<int> at;
    for (int k = 0; k < count; ++k)
        at.push_back(static_cast<int>(static_cast<long>(k) * (n - 1) / (count - 1)));
    return at;
}

// Stopping tables: one whole table as it is stored (the grid, the order of
// the values in the file), and every stopping and ionization model on a grid
// of points spread over the whole table, for every ion the tables are kept
// for (a change confined to a few ions must fail too), the layer elements
// with their own slow-ion exponent and three background radii.
TEST(TableVersions, StoppingTables)
{
    testenv::TempTables tables;
    ResetStopping();
    std::string sample;
    {
        testenv::CerrCapture quiet;
        STPO.TableValues(5);
    }
    sample += Contents(tables.Path(STP::FileName(5)), STP::TableVersion);
    const std::vector<int> velocities = Spread(STP::NVel, 20), radii = Spread(STP::NR, 12);
    for (const int model : {1, 2})
        for (const int ionization : {0, 1, 2, 3})
            for (const int element : {0, 6, 14, 32})
                for (const double background : {1.2, 1.85, 3.0})
                    for (int Z1 = 1; Z1 <= MaxZ; ++Z1) {
                        Frenado = model;
                        Ionizacion = ionization;
                        LayerElement = element;
                        rs0 = background;
                        for (const int j : radii)
                            for (const int i : velocities)
                                Append(sample, STP::GridValue(ESA[Frenado].function, Z1, i, j));
                    }
    ResetStopping();
    EXPECT_SAMPLE(sample, STP::TableSample, STP::TableVersion);
}

// Local-loss tables: whole tables of a few pairs, light to heavy.
TEST(TableVersions, LocalLossTables)
{
    testenv::TempTables tables;
    IT.Clear();
    std::string sample;
    for (const auto& [Za, Zb] : {std::pair{1, 1}, {5, 14}, {14, 14}, {8, 14}, {33, 14}, {92, 79}}) {
        {
            testenv::CerrCapture quiet;
            IT.Prepare(Za, Zb);
        }
        sample +=
            Contents(tables.Path(SimFormat("InelLocal_%02d_%02d.dat", std::min(Za, Zb), std::max(Za, Zb))),
                     InelT::TableVersion);
    }
    IT.Clear();
    EXPECT_SAMPLE(sample, InelT::TableSample, InelT::TableVersion);
}

// Scattering tables: tables of boron on silicon as runs read them, the text
// table the calculator writes and the binary table a run writes from it,
// byte for byte, with a few energies computed (the rest left as the
// calculator starts them), for the universal screening and every other
// screening, the tabulated one included.
TEST(TableVersions, ScatteringTables)
{
    testenv::TempTables tables({"TABLES3DDIR"});
    testenv::WriteText(
        tables.Path("ssf0514.dat"),
        "0.0 1.0 -2.0\n0.2 0.6 -1.2\n0.5 0.3 -0.5\n1.0 0.1 -0.15\n2.0 0.02 -0.02\n5.0 0.0 0.0\n");
    ResetAtoms();
    Atoms.Add(AtomDefinition("B", 11.009306, 5));
    Atoms.Add(AtomDefinition("Si", 28.0855, 14));
    std::string sample;
    const struct
    {
        int screening;
        std::initializer_list<int> rows;
    } cases[] = {{SCREEN_ZBL, {0, 18, 36, 54, 71}}, {SCREEN_MOLIERE, {30}},
                 {SCREEN_LENZ_JENSEN, {30}},        {SCREEN_BOHR, {30}},
                 {SCREEN_THOMAS_FERMI, {30}},       {SCREEN_FILE, {30}}};
    for (const auto& c : cases) {
        ResetSpecificPotential();
        SpecificPotential[5][14] = static_cast<uint16_t>(c.screening);
        const std::string name = ScatteringTableName(5, 14, 11.009306, 28.0855);
        TC calculator;
        calculator.Init(5, 14, 11.009306, 28.0855, "none", NE, 0, 1);
        {
            testenv::CerrCapture quiet;
            for (const int i : c.rows)
                calculator.DOIT_PVM(i, 0, i, 0);
        }
        calculator.SAVE_ASCII(tables.Path(name), NE);
        sample += testenv::ReadText(tables.Path(name));
        // A run's start-up loads the text table and writes the binary table
        // beside it, which later runs read instead.
        TBL store;
        {
            testenv::CerrCapture quiet;
            store.ReadTable();
        }
        const std::string binary = name.substr(0, name.size() - 4) + ".lit";
        ASSERT_TRUE(testenv::Exists(tables.Path(binary))) << binary;
        sample += testenv::ReadText(tables.Path(binary));
    }
    ResetSpecificPotential();
    ResetAtoms();
    EXPECT_SAMPLE(sample, ScatteringTableSample, ScatteringTableVersion);
}

// Runs the working folder at `dir` for its life.
class InFolder
{
public:
    explicit InFolder(const std::string& dir) : Old(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(Old); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path Old;
};

// Density tables: the superpositions of silicon's diamond cell and of a cell
// with a site shared by two elements, from the shipped radial densities: the
// table the run computes and the binary table it writes for later runs, byte
// for byte (with the default tables folder, whose path the header shows).
TEST(TableVersions, DensityTables)
{
    testenv::TempTables tables({"EDTDIR"});
    std::filesystem::create_directory(tables.Path("Tables"));
    const InFolder here(tables.Dir);
    setenv("EDTDIR", "./Tables/", 1);
    ResetAtoms();
    ResetDens1D();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    Atoms.Add(AtomDefinition("Ge", 72.63, 32, 374));
    for (const char* name : {"N14.den", "N32.den"})
        std::filesystem::copy_file(std::string(KYT_TABLES_DIR) + name, tables.Path("Tables/") + name);
    std::string sample;
    for (const bool shared : {false, true}) {
        List<LayerDefinition> defs;
        LayerDefinition layer;
        XtalDefinition site;
        if (shared) {
            layer.LatticeParameter = Vector(2.7, 2.7, 2.9);
            site.Species2 = 2;
            site.Ratio = 0.3;
            layer.XTal.Add(site);
        } else {
            site.Centering = FACE_CENTERED;
            layer.XTal.Add(site);
            site.Position = Vector(0.25, 0.25, 0.25);
            layer.XTal.Add(site);
        }
        defs.Add(layer);
        LayerClass layers;
        layers.Threads = 4;
        {
            testenv::CerrCapture quiet;
            layers.MakeLayers(defs, 1, 0);
        }
        const EDT& table = *layers.Crystals.Begin->Data.Density3D;
        for (const double period : {table.ax, table.ay, table.az})
            Append(sample, period);
        for (const int count : {table.nx, table.ny, table.nz})
            Append(sample, count);
        for (const double x : table.data)
            Append(sample, x);
        const std::string binary = "Tables/" + defs.Begin->Data.EDTFile + ".lit";
        EXPECT_TRUE(testenv::Exists(binary)) << binary;
        sample += testenv::ReadText(binary);
        layers.FreeCrystals();
        FreeLayers(defs);
    }
    ResetAtoms();
    ResetDens1D();
    EXPECT_SAMPLE(sample, EDT::TableSample, EDT::TableVersion);
}

} // namespace
