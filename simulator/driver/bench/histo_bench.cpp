// Cost of the periodic statistics refresh as records grow: one refresh every
// 100 implants over a block of N implants should grow about linearly in N.
#include <benchmark/benchmark.h>

#include <random>

#include "histo.h"

static void BM_PeriodicRefresh(benchmark::State& state)
{
    const int implants = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Hist h;
        h.Initialize(3, 1e10, 1e14);
        std::mt19937 gen(1);
        std::gamma_distribution<double> depth(9.0, 50.0);
        for (int i = 1; i <= implants; ++i) {
            const double d = depth(gen);
            h.Add(d, 1.0, d);
            if (i % 100 == 0) {
                h.Do();
                h.Split();
            }
        }
        benchmark::DoNotOptimize(h.TotalWeight);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PeriodicRefresh)->RangeMultiplier(10)->Range(10000, 1000000)->Complexity();

BENCHMARK_MAIN();
