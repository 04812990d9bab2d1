// Cost of computing one pair's scattering table and of one interpolated look-up.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "atom.h"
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

} // namespace

BENCHMARK_MAIN();
