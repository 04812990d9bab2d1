// Cost of building the silicon lattice and of one collision-partner search
// (the search runs once per step of every particle).
#include <benchmark/benchmark.h>

#include <vector>

#include "crystal.h"

namespace {

void BuildSilicon(LayerClass& layers, List<LayerDefinition>& defs)
{
    ResetAtoms();
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 645));
    layers.SimultaneousDistance = 0.5;
    layers.GhiLimit = 0.2 + LatticeEpsilon;
    layers.MakeLayers(defs, 0, 0);
}

void BM_MakeLayersSilicon(benchmark::State& state)
{
    for (auto _ : state) {
        List<LayerDefinition> defs;
        LayerClass layers;
        BuildSilicon(layers, defs);
        benchmark::DoNotOptimize(layers.Crystals.Begin);
        layers.FreeCrystals();
        FreeLayers(defs);
    }
    ResetAtoms();
}
BENCHMARK(BM_MakeLayersSilicon)->Unit(benchmark::kMillisecond);

// Searches from random folded positions in random directions, with thermal
// vibrations at 300 K (every lattice atom draws its species and displacement).
void BM_SearchTargets(benchmark::State& state)
{
    List<LayerDefinition> defs;
    LayerClass layers;
    BuildSilicon(layers, defs);
    Crystal si = layers.Crystals.Begin->Data;
    si.UnRotate(); // as a layer is entered
    ThermClass hot;
    hot.Generate(Atoms, 300);
    Random random(1802, 9373);
    List<Projectile> partners;
    long found = 0;
    for (auto _ : state) {
        Vector dir(random.Uniform() - 0.5, random.Uniform() - 0.5, random.Uniform() - 0.5);
        dir.Normalize();
        const Vector start =
            si.Fold(Vector(random.Uniform() * 5, random.Uniform() * 5, random.Uniform() * 5));
        Projectile particle(Atom(1, 0, start), start, 0.0, dir, 1000, PROJECTILE);
        double b2 = 0;
        found += si.SearchTargets(partners, particle, b2, random, -1e10, 1e10, hot);
        partners.DeleteAll();
    }
    state.counters["partners/search"] = benchmark::Counter(static_cast<double>(found) / state.iterations());
    state.counters["lattice atoms"] = si.Lattice.NumberOfElements();
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}
BENCHMARK(BM_SearchTargets);

// The nearest lattice atom of a random point of the cell, the lattice turned
// as at every step of an amorphous target.
void BM_NearestAtom(benchmark::State& state)
{
    List<LayerDefinition> defs;
    LayerClass layers;
    BuildSilicon(layers, defs);
    Crystal si = layers.Crystals.Begin->Data;
    Random random(1802, 9373);
    double m[3][3];
    random.MakeRotationMatrix(m);
    si.Turn(m);
    std::vector<Vector> points;
    for (int i = 0; i < 1024; ++i)
        points.push_back(si.Fold(Vector(random.Uniform() * 5, random.Uniform() * 5, random.Uniform() * 5)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(si.NearestAtom(points[i++ & 1023]));
    }
    si.UnRotate();
    layers.FreeCrystals();
    FreeLayers(defs);
    ResetAtoms();
}
BENCHMARK(BM_NearestAtom);

} // namespace

BENCHMARK_MAIN();
