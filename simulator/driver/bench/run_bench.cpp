// Throughput of whole implants through the run stages: ions per second,
// collisions and recoils per ion and the process's peak memory, with warm
// tables and fixed seeds; and the cold start of each case (tables computed
// into an empty folder).
//   build/bench/simulator/driver/run_bench [--benchmark_filter=...]
// Peak memory is the process's high-water mark: run one case per process
// (--benchmark_filter) to read it for that case alone.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "amorf.h"
#include "histo.h"
#include "mainloop.h"
#include "stopping.h"

namespace fs = std::filesystem;

namespace {

// Silicon with the diamond basis: the layer kind, the block's keys and further keys.
std::string Case(const char* amorphous, const char* block, const char* extra)
{
    return std::string("Atom B 5 11.009306 519\nAtom Si 14 28.0855 519\nAtom As 33 74.921595 519\n"
                       "ABC 1 0 0 FLAT 0 1 0\nAmorphous ") +
           amorphous +
           " XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90\n"
           "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\n" +
           block + " NumberOfImplants 1000000 Dose 1e14\nVerbose 0 Seed1 1234 Seed2 5678 " + extra + "\n";
}

const std::string Crystalline = Case("0", "Projectiles 1 0 ENERGY 5000 Tha 7 Phi 22", "LevelOfSimulation 1");
const std::string Channel = Case("0", "Projectiles 1 0 ENERGY 5000 Tha 0 Phi 0", "LevelOfSimulation 1");
const std::string ArsenicIon = Case("2", "Projectiles 3 0 ENERGY 50000 Tha 7 Phi 22", "LevelOfSimulation 1");
const std::string ArsenicCascade =
    Case("2", "Projectiles 3 0 ENERGY 50000 Tha 7 Phi 22", "LevelOfSimulation 2");
const std::string Splitting =
    Case("0", "Projectiles 1 0 ENERGY 5000 Tha 7 Phi 22 RareEvent 1", "LevelOfSimulation 1");

// Recoils: every atom the engine sets in motion reports a 'B' damage event.
using DamageFn = void (*)(double, double, char, double, double);
DamageFn Forward = nullptr;
unsigned long Recoils = 0;
void CountRecoils(double depth, double energy, char kind, double count, double temperature)
{
    if (kind == 'B') ++Recoils;
    Forward(depth, energy, kind, count, temperature);
}

struct Quiet
{
    std::ostringstream out, err;
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
    ~Quiet()
    {
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }
};

// A run set up in its own folder, tables in `tables` (kept between runs).
class Run
{
public:
    Run(const std::string& text, const fs::path& tables) : Old(fs::current_path())
    {
        Work = tables.parent_path() / "work";
        fs::create_directories(Work);
        fs::current_path(Work);
        setenv("TABLES3DDIR", (tables.string() + "/").c_str(), 1);
        setenv("EDTDIR", (tables.string() + "/").c_str(), 1);
        std::ofstream("run.in") << text;
        Initialize();
        ResetDriverGlobals();
        ResetHistograms();
        ResetAmorfizacion();
        ResetStopping();
        Loop = std::make_unique<MainLoop>();
        Loop->Default();
        std::string arg = "run.in";
        char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
        Loop->SetParameters(2, argv);
        Loop->Init(2, argv, 1, 0);
        Loop->InitSimulation(SIMULACIONES.Begin->Data, 1);
        Forward = Loop->TARGET.Damage;
        Loop->TARGET.Damage = &CountRecoils;
    }
    ~Run()
    {
        Loop->Layers.FreeCrystals();
        Loop.reset();
        fs::current_path(Old);
    }
    // One implant; returns the collisions of its finished particles.
    unsigned long Implant()
    {
        Loop->DoIt();
        unsigned long collisions = 0;
        for (auto* n = Loop->Finished.Begin; n; n = n->Next)
            collisions += static_cast<unsigned long>(n->Data.Collisions);
        Loop->DoItRareEvent();
        return collisions;
    }

    fs::path Old, Work;
    std::unique_ptr<MainLoop> Loop;
};

fs::path TableFolder(const char* name, bool fresh)
{
    const fs::path base = fs::temp_directory_path() / "kyt-run-bench" / name;
    if (fresh) fs::remove_all(base);
    const fs::path tables = base / "Tables";
    if (!fs::exists(tables / "N14.den")) {
        fs::create_directories(tables);
        for (const char* den : {"N05.den", "N14.den", "N33.den"})
            fs::copy_file(fs::path(KYT_TABLES_DIR) / den, tables / den, fs::copy_options::overwrite_existing);
    }
    return tables;
}

double PeakMegabytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0; // kB on Linux
}

void BM_Implants(benchmark::State& state, const std::string& text, const char* name)
{
    Quiet quiet;
    const fs::path tables = TableFolder(name, false);
    {
        Run warm(text, tables);
        warm.Implant();
    } // tables computed and cached on disk
    Run run(text, tables);
    unsigned long collisions = 0;
    Recoils = 0;
    for (auto _ : state)
        collisions += run.Implant();
    const double ions = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["coll/ion"] = collisions / ions;
    state.counters["recoils/ion"] = Recoils / ions;
    state.counters["peak_MB"] = PeakMegabytes();
}

// From an empty table folder to the first implant done.
void BM_ColdStart(benchmark::State& state, const std::string& text, const char* name)
{
    Quiet quiet;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path tables = TableFolder(name, true);
        state.ResumeTiming();
        Run run(text, tables);
        run.Implant();
    }
    state.counters["peak_MB"] = PeakMegabytes();
}

} // namespace

#define KYT_RUN_CASE(tag, text)                                                                              \
    BENCHMARK_CAPTURE(BM_Implants, tag, text, #tag)->Unit(benchmark::kMillisecond)->MinTime(3.0);            \
    BENCHMARK_CAPTURE(BM_ColdStart, tag, text, #tag)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()

KYT_RUN_CASE(B5keV_Si_7_22_ion, Crystalline);
KYT_RUN_CASE(B5keV_Si_100_channel_ion, Channel);
KYT_RUN_CASE(As50keV_aSi_ion, ArsenicIon);
KYT_RUN_CASE(As50keV_aSi_cascade, ArsenicCascade);
KYT_RUN_CASE(B5keV_Si_7_22_splitting, Splitting);

BENCHMARK_MAIN();
