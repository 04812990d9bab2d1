// Speed of whole runs of the simulator program, and a comparison with a
// second build of it: B 30 keV into silicon, ions only, in amorphous
// silicon, along 7°/22° and along <100> of the crystal, amorphous with
// the full cascade, 7°/22° with rare-event splitting (RareEvent 2, pE and
// pX 0.5: trajectories split from the 101st ion on, when the first levels
// are set), and the same with the full cascade, whose split trajectories
// each leave a cascade. For each case and build: the cold start (10 ions from an
// empty table folder), the warm start (10 ions with the tables in place),
// ions per second on one thread and on all threads (from the difference of a
// short and a long run, so start-up does not count; the splitting case's
// long run has a fixed 400 ions, the full cascade's 300, since their ions
// grow costlier as the levels deepen) and the peak memory of the runs.
//
//   run_bench [--tracksim PATH] [--compare PATH] [--cases a,b,...] [--seconds S]
//             [--threads N] [--repeat N] [--equivalence [--ions N]] [--spill]
//
// --repeat measures every case N times (the builds taking turns) and prints
// the median of each figure. The "load" column is the machine's one-minute
// load average when the case's measurements started (median over the
// repeats): scaling figures mean little when other programs use the cores.
//
// --compare runs a second tracksim the same way and prints this build's
// figures as ratios of that build's. A build that ignores TRACKSIM_THREADS
// runs its "all threads" case on one thread.
//
// --equivalence checks instead that the two builds agree within statistical
// errors: for the amorphous and 7°/22° cases, N ions (default 2000) of each
// build; the mean projected range Rp and the straggle dRp must agree within
// four standard errors of their difference, and the two depth profiles must
// pass a two-sample chi-square test at the 1e-4 level. Exit status 1 when
// they do not.
//
// --spill measures instead the temporary files, as the program reports them
// when TRACKSIM_SPILL_TOTALS is set: their bytes at the peak, the bytes
// written to them and the most one ion wrote. The splitting case on one
// thread and on N threads (--threads, default 6) at 800 and 3200 ions:
// waiting ions may hold temporary bytes on several threads, but their total
// is bounded by the window, so from 800 to 3200 ions the N-thread peak may
// grow by at most twice what the one-thread peak grows (the depth records a
// block keeps) plus 16 MB. The splitting case with the full cascade at 300
// and 2700 ions on one thread, on N threads, and on N threads with
// TRACKSIM_SPILL_LIMIT=128: there the peak may pass 128 MB by at most what
// one ion wrote for each thread, and the result files must be byte for byte
// those of one thread. --cases splitting or --cases cascsplit measures one
// of them. Exit status 1 when a bound is passed or a result differs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case
{
    const char* Name;
    const char* Title;
    int Layer;      // 0 crystalline, 2 amorphous
    double Tha, Phi;
    int Level;      // 1 ions only, 2 full cascade
    const char* Extra = ""; // further parameters
    long Ions = 0;  // ions of the long run of a rate; 0: lengthened to the time asked
};

const Case Cases[] = {
    {"amorphous", "amorphous Si", 2, 7, 22, 1},
    {"crystal", "crystal 7/22", 0, 7, 22, 1},
    {"channel", "crystal <100>", 0, 0, 0, 1},
    {"cascade", "full cascade", 2, 7, 22, 2},
    {"splitting", "split 7/22", 0, 7, 22, 1, "RareEvent 2 pE 0.5 pX 0.5\n", 400},
    {"cascsplit", "split cascade", 0, 7, 22, 2, "RareEvent 2 pE 0.5 pX 0.5\n", 300},
};

std::string Parameters(const Case& c, long ions, int seed1, bool coordinates)
{
    std::ostringstream t;
    t << "Atom B 5 11.009306 519\nAtom Si 14 28.0855 519\nABC 1 0 0 FLAT 0 1 0\n"
      << "Amorphous " << c.Layer
      << " XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90\n"
      << "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\n"
      << "Projectiles 1 0 ENERGY 30000 Tha " << c.Tha << " Phi " << c.Phi << " NumberOfImplants " << ions
      << " Dose 1e14\n"
      << "Verbose 0 Seed1 " << seed1 << " Seed2 5678 LevelOfSimulation " << c.Level << "\n"
      << c.Extra;
    if (coordinates) t << "ASCII 1\n";
    return t.str();
}

struct Outcome
{
    double Seconds = 0.0;
    double PeakMB = 0.0;
    int Status = -1;
};

// Whether the runs report their temporary files (--spill), and the ceiling
// they are given for them (MB; empty: the program's own).
bool AskSpillTotals = false;
std::string SpillLimit;

// Runs `binary run.in` in `dir` with the table folders and thread count set;
// its console output goes to files there.
Outcome RunProgram(const std::string& binary, const fs::path& dir, const fs::path& tables, int threads)
{
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return o;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const std::string prefix = tables.string() + "/";
        setenv("TABLES3DDIR", prefix.c_str(), 1);
        setenv("EDTDIR", prefix.c_str(), 1);
        setenv("TRACKSIM_THREADS", std::to_string(threads).c_str(), 1);
        if (AskSpillTotals) setenv("TRACKSIM_SPILL_TOTALS", "1", 1);
        if (!SpillLimit.empty())
            setenv("TRACKSIM_SPILL_LIMIT", SpillLimit.c_str(), 1);
        else
            unsetenv("TRACKSIM_SPILL_LIMIT");
        const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        execl(binary.c_str(), binary.c_str(), "run.in", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) return o;
    o.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.PeakMB = usage.ru_maxrss / 1024.0; // kB on Linux
    o.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

fs::path FreshTables(const fs::path& dir)
{
    const fs::path tables = dir / "Tables";
    fs::remove_all(tables);
    fs::create_directories(tables);
    for (const char* den : {"N05.den", "N14.den"})
        fs::copy_file(fs::path(KYT_TABLES_DIR) / den, tables / den);
    return tables;
}

Outcome Simulate(const std::string& binary, const fs::path& dir, const fs::path& tables, const Case& c, long ions,
                 int threads, int seed1 = 1234, bool coordinates = false)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "run.in") << Parameters(c, ions, seed1, coordinates);
    const Outcome o = RunProgram(binary, dir, tables, threads);
    if (o.Status != 0) {
        std::cerr << "run_bench: " << binary << " exited with " << o.Status << " in " << dir << "\n";
        std::exit(2);
    }
    return o;
}

struct Figures
{
    double Cold = 0.0, Warm = 0.0;     // s, 10 ions
    double OneThread = 0.0, All = 0.0; // ions/s
    double PeakMB = 0.0;
    double Load = 0.0;                 // one-minute load average at the start
};

double LoadAverage()
{
    double load = 0.0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Each figure's median over the repeats; the scaling is the median of the
// repeats' own ratios.
Figures MedianOf(const std::vector<Figures>& runs, double& scaling)
{
    const auto pick = [&](double Figures::*f) {
        std::vector<double> v;
        for (const Figures& r : runs) v.push_back(r.*f);
        return Median(v);
    };
    std::vector<double> ratios;
    for (const Figures& r : runs) ratios.push_back(r.OneThread > 0 ? r.All / r.OneThread : 0.0);
    scaling = Median(ratios);
    Figures m;
    m.Cold = pick(&Figures::Cold);
    m.Warm = pick(&Figures::Warm);
    m.OneThread = pick(&Figures::OneThread);
    m.All = pick(&Figures::All);
    m.PeakMB = pick(&Figures::PeakMB);
    m.Load = pick(&Figures::Load);
    return m;
}

// Ions per second from a short and a long run; the long run is lengthened
// until the difference takes about `seconds`.
double Rate(const std::string& binary, const fs::path& dir, const fs::path& tables, const Case& c, int threads,
            double seconds, double& peak)
{
    constexpr long Short = 5;
    const Outcome base = Simulate(binary, dir, tables, c, Short, threads);
    peak = std::max(peak, base.PeakMB);
    if (c.Ions > Short) {
        const Outcome run = Simulate(binary, dir, tables, c, c.Ions, threads);
        peak = std::max(peak, run.PeakMB);
        const double dt = run.Seconds - base.Seconds;
        return dt > 0 ? (c.Ions - Short) / dt : 0.0;
    }
    long extra = 20;
    for (;;) {
        const Outcome run = Simulate(binary, dir, tables, c, Short + extra, threads);
        peak = std::max(peak, run.PeakMB);
        const double dt = run.Seconds - base.Seconds;
        if (dt >= 0.8 * seconds || extra >= 2000000) return dt > 0 ? extra / dt : 0.0;
        const double scale = dt > 0.05 ? seconds / dt : 20.0;
        extra = std::min(2000000L, static_cast<long>(extra * std::min(scale * 1.1, 20.0)) + 1);
    }
}

Figures Measure(const std::string& binary, const fs::path& root, const Case& c, int threads, double seconds)
{
    Figures f;
    f.Load = LoadAverage();
    const fs::path dir = root / c.Name;
    const fs::path tables = FreshTables(dir);
    const Outcome cold = Simulate(binary, dir / "run", tables, c, 10, threads);
    const Outcome warm = Simulate(binary, dir / "run", tables, c, 10, threads);
    f.Cold = cold.Seconds;
    f.Warm = warm.Seconds;
    f.PeakMB = std::max(cold.PeakMB, warm.PeakMB);
    f.OneThread = Rate(binary, dir / "run", tables, c, 1, seconds, f.PeakMB);
    f.All = threads > 1 ? Rate(binary, dir / "run", tables, c, threads, seconds, f.PeakMB) : f.OneThread;
    return f;
}

// ------------------------------------------------------------ equivalence

struct Sample
{
    std::vector<double> Depth; // Å
    std::vector<double> Weight;
};

Sample ReadCoordinates(const fs::path& file)
{
    Sample s;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        double x, y, z, w;
        if (words >> x >> y >> z >> w) {
            s.Depth.push_back(x);
            s.Weight.push_back(w);
        }
    }
    return s;
}

struct Moments
{
    double N = 0, Mean = 0, Sigma = 0, MeanError = 0, SigmaError = 0;
};

Moments Describe(const Sample& s)
{
    Moments m;
    const double n = static_cast<double>(s.Depth.size());
    m.N = n;
    if (n < 2) return m;
    double sum = 0;
    for (double x : s.Depth) sum += x;
    m.Mean = sum / n;
    double m2 = 0, m4 = 0;
    for (double x : s.Depth) {
        const double d = (x - m.Mean) * (x - m.Mean);
        m2 += d;
        m4 += d * d;
    }
    m2 /= n;
    m4 /= n;
    m.Sigma = std::sqrt(m2);
    m.MeanError = m.Sigma / std::sqrt(n);
    // Standard error of the standard deviation for any distribution: from the
    // variance of the sample variance, (m4 - m2^2) / n, by the delta method.
    m.SigmaError = std::sqrt(std::max(0.0, m4 - m2 * m2) / n) / (2.0 * m.Sigma);
    return m;
}

// Upper tail of the chi-square distribution with k degrees of freedom
// (Wilson-Hilferty normal approximation).
double ChiSquareTail(double chi2, int k)
{
    const double z = (std::cbrt(chi2 / k) - (1.0 - 2.0 / (9.0 * k))) / std::sqrt(2.0 / (9.0 * k));
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// Two-sample chi-square test of the depth profiles on common bins holding
// about equal shares of the pooled sample. Returns the p-value.
double CompareProfiles(const Sample& a, const Sample& b, double& chi2, int& dof)
{
    std::vector<double> pooled = a.Depth;
    pooled.insert(pooled.end(), b.Depth.begin(), b.Depth.end());
    std::sort(pooled.begin(), pooled.end());
    constexpr int Bins = 20;
    std::vector<double> edges;
    for (int i = 1; i < Bins; ++i) edges.push_back(pooled[pooled.size() * i / Bins]);
    const auto count = [&](const Sample& s) {
        std::vector<double> n(Bins, 0.0);
        for (double x : s.Depth)
            n[static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), x) - edges.begin())] += 1.0;
        return n;
    };
    const std::vector<double> na = count(a), nb = count(b);
    const double A = static_cast<double>(a.Depth.size()), B = static_cast<double>(b.Depth.size());
    const double ka = std::sqrt(B / A), kb = std::sqrt(A / B);
    chi2 = 0;
    dof = 0;
    for (int i = 0; i < Bins; ++i) {
        if (na[i] + nb[i] == 0) continue;
        const double d = ka * na[i] - kb * nb[i];
        chi2 += d * d / (na[i] + nb[i]);
        ++dof;
    }
    dof -= 1;
    return dof > 0 ? ChiSquareTail(chi2, dof) : 1.0;
}

int Equivalence(const std::string& binary, const std::string& reference, const fs::path& root, long ions, int threads)
{
    bool ok = true;
    std::printf("Statistical equivalence, %ld ions per build (Rp, dRp in nm):\n", ions);
    for (const Case& c : Cases) {
        if (std::strcmp(c.Name, "amorphous") != 0 && std::strcmp(c.Name, "crystal") != 0) continue;
        Sample s[2];
        const std::string builds[2] = {binary, reference};
        for (int k = 0; k < 2; ++k) {
            const fs::path dir = root / ("equivalence_" + std::to_string(k)) / c.Name;
            const fs::path tables = FreshTables(dir);
            Simulate(builds[k], dir / "run", tables, c, ions, threads, 1234 + 1000 * k, true);
            s[k] = ReadCoordinates(dir / "run" / "Drun.in" / "Ion.01.coordinates.dat");
            if (s[k].Depth.size() < static_cast<size_t>(ions) / 2) {
                std::printf("  %s: only %zu ions recorded by %s\n", c.Title, s[k].Depth.size(), builds[k].c_str());
                return 2;
            }
        }
        const Moments a = Describe(s[0]), b = Describe(s[1]);
        const double zMean = (a.Mean - b.Mean) / std::hypot(a.MeanError, b.MeanError);
        const double zSigma = (a.Sigma - b.Sigma) / std::hypot(a.SigmaError, b.SigmaError);
        double chi2;
        int dof;
        const double p = CompareProfiles(s[0], s[1], chi2, dof);
        const bool pass = std::fabs(zMean) < 4 && std::fabs(zSigma) < 4 && p > 1e-4;
        ok = ok && pass;
        std::printf("  %-14s Rp %.2f ± %.2f vs %.2f ± %.2f (z %+.2f)   dRp %.2f ± %.2f vs %.2f ± %.2f (z %+.2f)   "
                    "profile chi2 %.1f / %d (p %.3g)   %s\n",
                    c.Title, a.Mean / 10, a.MeanError / 10, b.Mean / 10, b.MeanError / 10, zMean, a.Sigma / 10,
                    a.SigmaError / 10, b.Sigma / 10, b.SigmaError / 10, zSigma, chi2, dof, p, pass ? "PASS" : "FAIL");
    }
    std::printf("Tolerance: |z| < 4 for Rp and dRp, profile p > 1e-4.\n");
    return ok ? 0 : 1;
}

// ------------------------------------------------------------ temporary files

struct SpillFigures
{
    double PeakMB = 0.0, WrittenMB = 0.0, IonMB = 0.0, Seconds = 0.0;
    long Files = 0;
};

SpillFigures MeasureSpill(const std::string& binary, const fs::path& dir, const fs::path& tables, const Case& c,
                          long ions, int threads)
{
    const Outcome o = Simulate(binary, dir, tables, c, ions, threads);
    std::ifstream err(dir / "stderr.txt");
    std::string line;
    SpillFigures f;
    f.Seconds = o.Seconds;
    while (std::getline(err, line)) {
        unsigned long long peak = 0, written = 0, open = 0, ion = 0;
        long files = 0;
        const int read =
            std::sscanf(line.c_str(),
                        "# Temporary files: peak %llu bytes, %llu bytes written, %ld files made, %llu open, "
                        "at most %llu bytes for one ion",
                        &peak, &written, &files, &open, &ion);
        if (read >= 3) {
            f.PeakMB = peak / 1e6;
            f.WrittenMB = written / 1e6;
            f.IonMB = read == 5 ? ion / 1e6 : 0.0;
            f.Files = files;
            return f;
        }
    }
    std::cerr << "run_bench: " << binary << " reported no temporary files in " << dir << "\n";
    std::exit(2);
}

const Case& Named(const char* name)
{
    for (const Case& c : Cases)
        if (std::strcmp(c.Name, name) == 0) return c;
    std::abort();
}

// Whether every result file of run folder `a` is byte for byte that of `b`.
bool SameResults(const fs::path& a, const fs::path& b)
{
    const auto read = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(a / "Drun.in")) {
        const fs::path other = b / "Drun.in" / entry.path().filename();
        if (!fs::exists(other) || read(entry.path()) != read(other)) {
            std::printf("  %s differs\n", entry.path().filename().c_str());
            return false;
        }
        ++files;
    }
    return files > 0 &&
           files == static_cast<size_t>(std::distance(fs::directory_iterator(b / "Drun.in"), {}));
}

// The full cascade with splitting: the window's temporary files under the
// program's ceiling and under one of 128 MB.
int SpillCascade(const std::string& binary, const fs::path& root, int threads)
{
    const Case& c = Named("cascsplit");
    constexpr long Limit = 128;
    const fs::path dir = root / "spill-cascade";
    const fs::path tables = FreshTables(dir);
    Simulate(binary, dir / "run", tables, c, 10, 1); // the tables, once
    std::printf(
        "Temporary files, %s (B 30 keV, LevelOfSimulation 2, RareEvent 2, pE/pX 0.5), MB = 1e6 bytes:\n",
        c.Title);
    std::printf("%8s %8s %6s %10s %12s %12s %8s %10s\n", "threads", "limit MB", "ions", "peak MB",
                "written MB", "one ion MB", "files", "seconds");
    bool pass = true;
    for (long ions : {300L, 2700L}) {
        const std::string ref = "t1_" + std::to_string(ions); // one thread, the results to match
        struct Run
        {
            int Threads;
            long Limit; // 0: the program's own
        } runs[] = {{1, 0}, {threads, 0}, {threads, Limit}};
        for (const Run& r : runs) {
            SpillLimit = r.Limit > 0 ? std::to_string(r.Limit) : std::string();
            std::ostringstream name;
            name << "t" << r.Threads << "_" << ions << "_" << r.Limit;
            const fs::path runDir = dir / (r.Threads == 1 ? ref : name.str());
            const SpillFigures f = MeasureSpill(binary, runDir, tables, c, ions, r.Threads);
            const bool same = r.Threads == 1 || SameResults(dir / ref, runDir);
            // Past the ceiling only the ion whose turn it is writes more; at
            // most, every thread's ion wrote all it writes.
            const double bound = r.Limit + r.Threads * f.IonMB;
            const bool within = r.Limit == 0 || f.PeakMB <= bound;
            pass = pass && same && within;
            std::printf("%8d %8s %6ld %10.1f %12.1f %12.1f %8ld %10.1f", r.Threads,
                        r.Limit > 0 ? std::to_string(r.Limit).c_str() : "default", ions, f.PeakMB,
                        f.WrittenMB, f.IonMB, f.Files, f.Seconds);
            if (r.Threads > 1) std::printf("  results %s", same ? "same as 1 thread" : "DIFFER");
            if (r.Limit > 0) std::printf("  peak at most %.1f: %s", bound, within ? "PASS" : "FAIL");
            std::printf("\n");
            std::fflush(stdout);
            if (r.Threads > 1) fs::remove_all(runDir);
        }
    }
    SpillLimit.clear();
    return pass ? 0 : 1;
}

int Spill(const std::string& binary, const fs::path& root, int threads, const std::string& only)
{
    AskSpillTotals = true;
    int status = 0;
    if (only.empty() || only.find(",cascsplit,") != std::string::npos)
        status = std::max(status, SpillCascade(binary, root, threads));
    if (!only.empty() && only.find(",splitting,") == std::string::npos) return status;
    const Case* split = &Named("splitting");
    const fs::path dir = root / "spill";
    const fs::path tables = FreshTables(dir);
    Simulate(binary, dir / "run", tables, *split, 10, 1); // the tables, once
    // The window of waiting ions the program keeps on that many threads.
    const long window = std::min(std::max(16L * threads, 32L), 192L);
    const long counts[2] = {800, 3200};
    const int threadCounts[2] = {1, threads};
    SpillFigures f[2][2];
    std::printf("Temporary files, %s (B 30 keV, RareEvent 2, pE/pX 0.5), MB = 1e6 bytes:\n", split->Title);
    std::printf("%8s %6s %10s %12s %8s %10s\n", "threads", "ions", "peak MB", "written MB", "files", "seconds");
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 2; ++k) {
            f[t][k] = MeasureSpill(binary, dir / "run", tables, *split, counts[k], threadCounts[t]);
            std::printf("%8d %6ld %10.1f %12.1f %8ld %10.1f\n", threadCounts[t], counts[k], f[t][k].PeakMB,
                        f[t][k].WrittenMB, f[t][k].Files, f[t][k].Seconds);
            std::fflush(stdout);
        }
    const double growOne = f[0][1].PeakMB - f[0][0].PeakMB, growMany = f[1][1].PeakMB - f[1][0].PeakMB;
    const bool pass = growMany <= 2 * growOne + 16;
    // What the waiting ions spill on top of what one thread writes: the
    // mean bytes of an ion that waits for its turn.
    const double perIon = (f[1][1].WrittenMB - f[0][1].WrittenMB) * 1e6 / counts[1];
    std::printf("peak growth 800 -> 3200 ions: %.1f MB on 1 thread, %.1f MB on %d (at most %.1f)  %s\n", growOne,
                growMany, threads, 2 * growOne + 16, pass ? "PASS" : "FAIL");
    std::printf("window %ld ions on %d threads; a waiting ion spills %.0f bytes on average (%d threads, 3200 ions, "
                "beyond one thread's writes); peak above one thread's: %.1f MB at 800 ions, %.1f MB at 3200\n",
                window, threads, perIon, threads, f[1][0].PeakMB - f[0][0].PeakMB, f[1][1].PeakMB - f[0][1].PeakMB);
    return pass ? status : 1;
}

void Usage()
{
    std::cerr
        << "usage: run_bench [--tracksim PATH] [--compare PATH]\n"
           "                 [--cases amorphous,crystal,channel,cascade,splitting,cascsplit]\n"
           "                 [--seconds S] [--threads N] [--repeat N] [--equivalence [--ions N]] [--spill]\n";
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    std::string binary = KYT_TRACKSIM, reference;
    std::string only;
    double seconds = 3.0;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool equivalence = false, spill = false;
    long ions = 2000;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--tracksim") binary = value();
        else if (a == "--compare") reference = value();
        else if (a == "--cases") only = std::string(",").append(value()).append(",");
        else if (a == "--seconds") seconds = std::atof(value().c_str());
        else if (a == "--threads") threads = std::max(1, std::atoi(value().c_str()));
        else if (a == "--equivalence") equivalence = true;
        else if (a == "--spill") spill = true;
        else if (a == "--repeat") repeat = std::max(1, std::atoi(value().c_str()));
        else if (a == "--ions") ions = std::max(10L, std::atol(value().c_str()));
        else Usage();
    }
    binary = fs::absolute(binary).string();
    if (!reference.empty()) reference = fs::absolute(reference).string();
    const fs::path root = fs::temp_directory_path() / ("kyt-run-bench-" + std::to_string(getpid()));
    fs::create_directories(root);

    int status = 0;
    if (spill) {
        bool threadsGiven = false;
        for (int i = 1; i < argc; ++i) threadsGiven = threadsGiven || std::string(argv[i]) == "--threads";
        status = Spill(binary, root, threadsGiven ? threads : 6, only);
    } else if (equivalence) {
        if (reference.empty()) Usage();
        status = Equivalence(binary, reference, root, ions, threads);
    } else {
        std::printf("B 30 keV into Si; %d threads for \"all\"; ions/s from runs of about %.1f s", threads, seconds);
        if (repeat > 1) std::printf("; medians of %d repeats", repeat);
        std::printf("\n%-14s %-8s %8s %8s %12s %12s %8s %8s %6s\n", "case", "build", "cold s", "warm s",
                    "ions/s 1thr", "ions/s all", "scaling", "peak MB", "load");
        for (const Case& c : Cases) {
            if (!only.empty() && only.find(std::string(",") + c.Name + ",") == std::string::npos) continue;
            std::vector<Figures> mine, theirs;
            for (int k = 0; k < repeat; ++k) {
                mine.push_back(Measure(binary, root / "this", c, threads, seconds));
                if (!reference.empty()) theirs.push_back(Measure(reference, root / "compare", c, threads, seconds));
            }
            const auto row = [&](const char* build, const Figures& g, double scaling) {
                std::printf("%-14s %-8s %8.2f %8.2f %12.1f %12.1f %8.2f %8.1f %6.1f\n", c.Title, build, g.Cold, g.Warm,
                            g.OneThread, g.All, scaling, g.PeakMB, g.Load);
            };
            double scaling = 0.0;
            const Figures f = MedianOf(mine, scaling);
            row("this", f, scaling);
            if (!reference.empty()) {
                const Figures r = MedianOf(theirs, scaling);
                row("compare", r, scaling);
                std::printf("%-14s %-8s %8.2f %8.2f %11.2fx %11.2fx\n", c.Title, "ratio", r.Cold / f.Cold,
                            r.Warm / f.Warm, f.OneThread / r.OneThread, f.All / r.All);
            }
            std::fflush(stdout);
        }
        if (!reference.empty())
            std::printf("ratio: cold and warm start as compare/this (above 1: this starts faster); ions/s as "
                        "this/compare\n");
    }
    fs::remove_all(root);
    return status;
}
