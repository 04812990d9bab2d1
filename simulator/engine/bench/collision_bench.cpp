// Cost of one collision step apart from the partner search and the path
// loss: the scattering look-ups, the local electronic loss of each partner,
// the energy scale and the bookkeeping of the projectile and its recoils.
// B into Si with one to three Si partners ahead of the ion, energies from
// 100 eV to 30 keV. The tables come from TABLES3DDIR (computed there first
// when missing, which takes a while).
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "atom.h"
#include "collisio.h"
#include "random.h"

namespace {

struct QuietCerr
{
    std::ostringstream sink;
    std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
    ~QuietCerr() { std::cerr.rdbuf(old); }
};

Vector RandomUnit(Random& g)
{
    for (;;) {
        const Vector v(2 * g.Uniform() - 1, 2 * g.Uniform() - 1, 2 * g.Uniform() - 1);
        const double n = v.Norm();
        if (n > 0.1 && n <= 1) return v / n;
    }
}

struct Setup
{
    Projectile Ion;
    std::vector<Projectile> Partners;
};

std::vector<Setup> Setups()
{
    Random g(29, 31);
    std::vector<Setup> all(4096);
    for (Setup& s : all) {
        s.Ion = Projectile(Atom(1, 0, Vector(g.Uniform(), g.Uniform(), g.Uniform())), Vector(0, 0, 0), 0.1,
                           RandomUnit(g), 100.0 * std::pow(300.0, g.Uniform()), PROJECTILE);
        s.Ion.Abs = s.Ion.Position + Vector(20, 0, 0);
        const int n = 1 + static_cast<int>(3 * g.Uniform() * g.Uniform());
        for (int k = 0; k < n; ++k) {
            Vector side = Cross(s.Ion.Dir, RandomUnit(g));
            side.Normalize();
            Projectile partner(Atom(2, 0, s.Ion.Position + s.Ion.Dir * (0.2 + 0.1 * g.Uniform()) +
                                              side * (2.5 * g.Uniform())));
            partner.Org = partner.Position;
            s.Partners.push_back(partner);
        }
    }
    return all;
}

void BM_CollisionStep(benchmark::State& state)
{
    QuietCerr quiet;
    ResetAtoms();
    Atoms.Add(AtomDefinition("B", 11.009306, 5, 519));
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 519));
    Solver solver;
    solver.FirstInit();
    Target target;
    target.Init(Vector(5.431, 5.431, 5.431), 2.7155, 0.1, 10.0, 0.25, 300.0);
    const std::vector<Setup> setups = Setups();
    List<Projectile> moving, finished;
    size_t next = 0;
    for (auto _ : state) {
        const Setup& s = setups[next];
        next = (next + 1) % setups.size();
        moving.Add(s.Ion);
        for (const Projectile& p : s.Partners) target.Partners.Add(p);
        target.PreviousSites.DeleteAll();
        benchmark::DoNotOptimize(target.MakeCollision(finished, moving, solver, nullptr, nullptr));
        target.Partners.DeleteAll();
        moving.DeleteAll();
        finished.DeleteAll();
    }
    target.PreviousSites.DeleteAll();
}
BENCHMARK(BM_CollisionStep);

} // namespace

BENCHMARK_MAIN();
