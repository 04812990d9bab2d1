// Cost of computing one pair's scattering table and of one interpolated look-up.
#include <benchmark/benchmark.h>

#include <iostream>
#include <vector>
#include <sstream>
#include <string>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "atom.h"
#include "crystal.h"
#include "edt3d.h"
#include "stopping.h"
#include "poten.h"
#include "ssf.h"
#include "table3d.h"

namespace {

struct QuietCerr
{
    std::ostringstream sink;
    std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
    ~QuietCerr() { std::cerr.rdbuf(old); }
};

// One ordered pair's full table (72 energies x 30 impact parameters), as
// TBL::CalculeTable computes it before writing it.
void BM_ScatteringTable(benchmark::State& state, double Z1, double W1, double Z2, double W2)
{
    ResetSpecificPotential();
    QuietCerr quiet;
    for (auto _ : state) {
        MDSolver.Init(Z1, Z2, W1, W2, "none", NE, 0, 1);
        for (int i = 0; i < NE; ++i)
            MDSolver.DOIT_PVM(i, 0, i, 0);
        benchmark::DoNotOptimize(MDSolver.Results.data());
    }
}
BENCHMARK_CAPTURE(BM_ScatteringTable, B_on_Si, 5, 11.009305, 14, 27.976927)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ScatteringTable, As_on_Si, 33, 74.921595, 14, 27.976927)->Unit(benchmark::kSecond);

// One collision's table look-up (bilinear interpolation of five values).
void BM_InterpolateAll(benchmark::State& state)
{
    ResetAtoms();
    ResetSpecificPotential();
    Atoms.Add(AtomDefinition("B", 11.009305, 5, 0));
    Atoms.Add(AtomDefinition("Si", 27.976927, 14, 645));
    QuietCerr quiet;
    MDSolver.Init(5, 14, 11.009305, 27.976927, "none", NE, 0, 1);
    // Loads the table from a file written into a temporary folder.
    char dir[] = "/tmp/kyt-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string prefix = std::string(dir) + "/";
    setenv("TABLES3DDIR", prefix.c_str(), 1);
    MDSolver.SAVE_ASCII(prefix + "Zel0514.dat", NE);
    TBL tbl;
    tbl.ReadTable();
    double E = 1000, p = 0.3, v[7];
    for (auto _ : state) {
        tbl.InterpolateAll_(1, 2, E, p, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        benchmark::DoNotOptimize(v);
        E = (E > 1e6) ? 20.0 : E * 1.37;
        p = (p > 3.0) ? 0.01 : p + 0.173;
    }
    std::remove((prefix + "Zel0514.dat").c_str());
    std::remove((prefix + "Zel0514.lit").c_str());
    rmdir(dir);
}
BENCHMARK(BM_InterpolateAll);

// Building the non-local stopping table of B (all 300 x 2750 model values),
// without the file write.
void BM_StoppingTableBInSi(benchmark::State& state)
{
    ResetStopping();
    std::vector<double> T(STP::Values);
    for (auto _ : state) {
        for (int j = 0; j < STP::NR; ++j)
            for (int i = 0; i < STP::NVel; ++i)
                T[static_cast<size_t>(j) * STP::NVel + i] =
                    ESA[Frenado].function(STP::V0 + STP::DV * i, 5, STP::R0 + STP::DR * j);
        benchmark::DoNotOptimize(T.data());
    }
}
BENCHMARK(BM_StoppingTableBInSi)->Unit(benchmark::kMillisecond);

// One non-local loss of a 2 Å flight of a 10 keV B ion through a silicon-like
// density, with four lattice atoms near the path for the potential-energy term.
void BM_LossesNew(benchmark::State& state)
{
    ResetStopping();
    QuietCerr quiet;
    char dir[] = "/tmp/kyt-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string prefix = std::string(dir) + "/";
    setenv("TABLES3DDIR", prefix.c_str(), 1);
    EDT density;
    density.InitEmptyTable(5.431, 5.431, 5.431, 112, 112, 112);
    for (size_t i = 0; i < density.data.size(); ++i)
        density.data[i] = 0.05 + 0.3 * ((i * 7919) % 1000) / 1000.0;
    density.UpdateRadii();
    LP.DeleteAll();
    for (const Vector& v :
         {Vector(0.5, 1.2, 0.3), Vector(1.4, -0.9, 0.1), Vector(2.2, 0.4, -1.1), Vector(0.1, -0.3, 1.9)})
        LP.Add(v);
    const Vector P(0.1, 0.2, 0.3), D(0.6, 0.8, 0.0);
    density.LossesNew(5, 11.009305, P, D, 10000, 9990, 2.0, 14); // builds the stopping table once
    for (auto _ : state)
        benchmark::DoNotOptimize(density.LossesNew(5, 11.009305, P, D, 10000, 9990, 2.0, 14));
    LP.DeleteAll();
    std::remove((prefix + STP::FileName(5)).c_str());
    rmdir(dir);
}
BENCHMARK(BM_LossesNew);

// Non-local losses of flights of 0.5 to 4.5 Å from random points in random
// directions through a 112^3 density table, as a crystal run reads it: each
// path meets parts of the table that are not in the cache.
void BM_LossesNewRandomPaths(benchmark::State& state)
{
    ResetStopping();
    QuietCerr quiet;
    char dir[] = "/tmp/kyt-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string prefix = std::string(dir) + "/";
    setenv("TABLES3DDIR", prefix.c_str(), 1);
    EDT density;
    density.InitEmptyTable(5.431, 5.431, 5.431, 112, 112, 112);
    for (size_t i = 0; i < density.data.size(); ++i)
        density.data[i] = 0.05 + 0.3 * ((i * 7919) % 1000) / 1000.0;
    density.UpdateRadii();
    constexpr size_t Paths = 1 << 16;
    std::vector<Vector> start(Paths), dir3(Paths);
    std::vector<double> length(Paths);
    uint64_t x = 88172645463325252ULL;
    const auto uniform = [&x] { // xorshift64
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<double>(x >> 11) * 0x1.0p-53;
    };
    for (size_t i = 0; i < Paths; ++i) {
        start[i] = Vector(5.431 * uniform(), 5.431 * uniform(), 5.431 * uniform());
        Vector d(uniform() - 0.5, uniform() - 0.5, uniform() - 0.5);
        d.Normalize();
        dir3[i] = d;
        length[i] = 0.5 + 4.0 * uniform();
    }
    density.LossesNew(5, 11.009305, start[0], dir3[0], 10000, 9990, 2.0, 0); // builds the stopping table once
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(density.LossesNew(5, 11.009305, start[i], dir3[i], 10000, 9990, length[i], 0));
        i = (i + 1) % Paths;
    }
    std::remove((prefix + STP::FileName(5)).c_str());
    rmdir(dir);
}
BENCHMARK(BM_LossesNewRandomPaths);

} // namespace

BENCHMARK_MAIN();
