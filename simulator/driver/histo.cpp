/*
 * Collects each species' finished particles for a block and turns them into depth and
 * splitting-variable histograms, splitting levels and result files. RecordFinishedIon feeds
 * Hist::Add and Histo3D::Add, which only store records. Hist::Do bins the new records, or all of
 * them again when the extremes moved. Split then places the levels that SplitRules reads, through
 * a copy made by Rules. Initialize has to run at each block start before any Add, and Do before
 * Split, the Save functions, NoneInside and SolvePearsonIV, because they read the binned arrays.
 * Histo3D bins its own records only inside Solve3D.
 */
#include "histo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <vector>

#include "amorf.h"
#include "error.h"
#include "resultfile.h"

Hist HstPROJ[HistSpecies];
Histo3D HstPROJ3D[HistSpecies];

void ResetHistograms()
{
    for (Hist& h : HstPROJ) {
        // With zero orders there are zero levels, so every LevelDepth becomes 0. Initialize does
        // not touch the fields reset below.
        h.Initialize(0, 1e10, 0.0);
        h.LargestSplit = 0.0;
        h.TotalWeight = 0.0;
        std::fill(std::begin(h.SplitHisto), std::end(h.SplitHisto), 0.0);
        h.OutWeight = 0.0;
    }
    for (Histo3D& h : HstPROJ3D) {
        h.Records.Clear();
        // Assigning an empty vector releases the map's memory rather than only zeroing it.
        h.Cells = std::vector<double>();
        h.XMax = h.YMin = h.YMax = h.ZMin = h.ZMax = 0.0;
    }
}

// ------------------------------------------------------------------ Hist

Hist::Hist() = default;

Hist::~Hist() = default;

void Hist::Initialize(int rareEvent, double maxDepth, double dose)
{
    Dose = dose;
    Orders = rareEvent;
    if (rareEvent < 0) SimFail(EXIT_RARE_EVENT, "Hist::Initialize", "RareEvent < 0");
    // For example, RareEvent 3 gives 9.97 and so 9 levels. The largest accepted integer is 6,
    // which gives 19; 7 gives 23.25, which is at least 21 and fails.
    const double levels = rareEvent * 3.321928095; // log2(10) levels per order of magnitude
    if (levels >= MaxSplitLevels + 1)
        SimFail(EXIT_RARE_EVENT, "Hist::Initialize", "Max number of orders of magnitude reached");
    Levels = static_cast<int>(levels);
    LargestDepth = NominalDepthRange;
    SmallestDepth = 0.0;
    // For example, maxDepth 1000 with 4 levels gives 250, 500, 750 and 1000 Å. The unused entries
    // are set to 0.
    for (int i = 0; i < MaxSplitLevels; ++i) LevelDepth[i] = i < Levels ? (i + 1) * maxDepth / Levels : 0.0;
    std::fill(std::begin(Depth), std::end(Depth), 0.0);
    std::fill(std::begin(Error), std::end(Error), 0.0);
    std::fill(std::begin(Counts), std::end(Counts), 0.0);
    Records.Clear();
    RunLargest = 0.0;
    // RunSmallest starts high so that the first Add lowers it. RunLargest starts at 0, so it stays
    // at 0 or less when no record lies below the surface.
    RunSmallest = 1e10;
    RunLargestSplit = 0.0;
    // Binned 0 makes the next Do clear every histogram and bin all records from scratch.
    Binned = 0;
}

void Hist::Add(double depth, double weight, double splitVariable)
{
    // Nothing is binned here: the histograms only change in Do.
    Records.Add(VirtualIon{depth, weight, splitVariable});
    if (depth > RunLargest) RunLargest = depth;
    if (depth < RunSmallest) RunSmallest = depth;
    if (splitVariable > RunLargestSplit) RunLargestSplit = splitVariable;
}

int Hist::DepthBin(double depth) const
{
    // The negated test also sends NaN to -1, so it is counted as escaped weight.
    if (!(depth >= 0.0)) return -1; // above the surface (or not a number)
    if (!(LargestDepth > 0.0)) return 0;
    // For example, with LargestDepth 500, depth 125 gives q = 25 and bin 25, while depth 500 gives
    // q = 100, which is clamped to bin 99.
    const double q = std::floor(100.0 * depth / LargestDepth);
    // The deepest record belongs to the last bin, not to one past the profile.
    return q >= HistBins - 1 ? HistBins - 1 : static_cast<int>(q);
}

int Hist::SplitBin(double value) const
{
    // Without a range of the splitting variable, every record falls in bin 0.
    if (!(LargestSplit > 0.0)) return 0;
    const double q = 100.0 * value / LargestSplit;
    // Negative or NaN ratios also go to bin 0.
    if (!(q >= 0.0)) return 0;
    return q >= HistBins - 1 ? HistBins - 1 : static_cast<int>(q);
}

void Hist::Do()
{
    // With no records, the statistics from the previous call are kept unchanged.
    if (Records.Empty()) return;
    LargestDepth = RunLargest;
    SmallestDepth = RunSmallest;
    LargestSplit = RunLargestSplit;

    // Bin edges are a hundredth of LargestDepth and LargestSplit, so any change in either
    // invalidates every bin filled so far.
    if (Binned == 0 || LargestDepth != BinnedLargest || LargestSplit != BinnedLargestSplit) {
        // The bin edges moved: bin every record again.
        std::fill(std::begin(Depth), std::end(Depth), 0.0);
        std::fill(std::begin(SplitHisto), std::end(SplitHisto), 0.0);
        std::fill(std::begin(Counts), std::end(Counts), 0.0);
        OutWeight = 0.0;
        TotalWeight = 0.0;
        Binned = 0;
    }
    // Binned is passed as the starting point, so once the edges are unchanged only the records
    // added since the last call are visited.
    Records.ForEach([this](const VirtualIon& r) {
        const int b = DepthBin(r.Depth);
        // Records above the surface count towards TotalWeight and OutWeight but not towards Depth,
        // SplitHisto or Counts.
        if (b < 0) {
            OutWeight += r.Weight;
        } else {
            Depth[b] += r.Weight;
            SplitHisto[SplitBin(r.SplitVariable)] += r.Weight;
            Counts[b] += 1.0;
        }
        TotalWeight += r.Weight;
    }, Binned);
    Binned = Records.Size();
    BinnedLargest = LargestDepth;
    BinnedLargestSplit = LargestSplit;
    // The absolute error is weight over the square root of the count: for example, Depth 8 from 4
    // records gives 4. An empty bin gets 1e10 so that its error band spans everything. The loop
    // includes the spare entry at HistBins.
    for (int k = 0; k <= HistBins; ++k) Error[k] = Counts[k] == 0.0 ? 1e10 : Depth[k] / std::sqrt(Counts[k]);
}

void Hist::Split()
{
    if (!(TotalWeight > 0.0)) return;
    for (int i = 1; i <= Levels; ++i) {
        // Level 1 targets half the weight, level 2 three quarters, level 3 seven eighths, and so
        // on.
        const double target = (1.0 - std::pow(0.5, i)) * TotalWeight;
        double sum = 0.0;
        // If the cumulative weight never exceeds the target, j stays at HistBins.
        int j = HistBins;
        for (int k = 0; k < HistBins; ++k) {
            sum += SplitHisto[k];
            // For example, with LargestSplit 1000, if the sum first exceeds the target at bin 40,
            // the level is placed at 39·1000·0.01 = 390 Å.
            if (sum > target) {
                j = k;
                break;
            }
        }
        // The levels are compared with the splitting variable, so they are
        // placed on its own scale (path length or depth).
        LevelDepth[i - 1] = (j - 1) * LargestSplit * 0.01;
    }
}

bool SplitRules::EnergySplitDue(const Projectile& ion, double depth, double pE, double ionEnergy, double pX) const
{
    // All three conditions must hold: the ion's energy is below pE times ionEnergy, its depth lies
    // in the first pX share of the depth range, and it has fewer energy splits than there are
    // levels. For example, a range of 0 to 1000 Å with pX 0.5 allows depths below 500.
    return pE * ionEnergy > ion.Energy && depth < SmallestDepth + (LargestDepth - SmallestDepth) * pX &&
           ion.EnergySplits < Levels;
}

bool SplitRules::DepthSplitDue(const Projectile& ion, double depth, int reType) const
{
    // The variable is chosen the same way as the one RecordFinishedIon stores, so the levels and
    // the ion are on one scale.
    const double v = reType != 0 ? ion.PathLength : depth;
    const int k = ion.DepthSplits;
    // The k-th depth split is due once the variable passes level k. For example, with
    // LevelDepth[2] = 300, an ion with 2 splits splits again beyond 300. After Levels splits, no
    // more are due.
    return k >= 0 && k < Levels && v > LevelDepth[k];
}

SplitRules Hist::Rules() const
{
    SplitRules r;
    r.Levels = Levels;
    // The whole array is copied, including the unused zero entries past Levels.
    std::copy(std::begin(LevelDepth), std::end(LevelDepth), r.LevelDepth);
    r.LargestDepth = LargestDepth;
    r.SmallestDepth = SmallestDepth;
    return r;
}

bool Hist::EnergySplitDue(const Projectile& ion, double depth, double pE, double ionEnergy, double pX) const
{
    // A fresh SplitRules is built on every call, so the result follows the statistics as they
    // stand now.
    return Rules().EnergySplitDue(ion, depth, pE, ionEnergy, pX);
}

bool Hist::DepthSplitDue(const Projectile& ion, double depth, int reType) const
{
    return Rules().DepthSplitDue(ion, depth, reType);
}

Projectile SplitTrajectory(Projectile& ion, bool depthSplit)
{
    // Both trajectories carry half the weight, so the recorded weight of every
    // implanted ion still sums to its own.
    ion.Weight *= 0.5;
    // The counter is advanced before the copy is taken, so both trajectories carry the new count
    // and neither repeats the same split.
    if (depthSplit) ++ion.DepthSplits;
    else ++ion.EnergySplits;
    // The copy meets the lattice atoms with thermal displacements of its own.
    Projectile copy = ion;
    // Only the copy's key is reset; the original keeps its own.
    copy.ThermalKey = 0;
    return copy;
}

double Hist::ConcentrationFactor(double range) const
{
    // Without weight or range the factor is 0, so nothing is divided by zero. For example, Dose
    // 1e15, TotalWeight 1000 and range 1000 Å give 1e15·100·1e8/1e6 = 1e19 at/cm^3 per unit
    // weight.
    if (!(TotalWeight > 0.0) || !(range > 0.0)) return 0.0;
    // Dose share of one unit of weight over a bin of range/100 Å (in cm).
    return Dose * 100.0 * 1e8 / (TotalWeight * range);
}

void Hist::SaveDepths(std::string_view directory, int species, int implantsDone, FILE* pipe) const
{
    // For example, species 5 writes "RE_Depths.05".
    const std::string name = ResultPath(directory, CFormat("%s%02d", "RE_Depths.", species));
    ResultFile out(name, "a+", "# ERROR, I can not write in ");
    out.Printf("%d\t", implantsDone);
    // The levels are stored in Å and written in nm.
    for (int i = 0; i < Levels; ++i) out.Printf("%g\t", LevelDepth[i] * 0.1);
    out.Printf("\n");
    out.Close();
    if (!pipe) return;
    CNumericLocale c;
    std::fprintf(pipe, "set title \"Split. zones = %d\"\n", Levels + 1);
    std::fprintf(pipe, "set xlabel \"Times\"\n");
    std::fprintf(pipe, "set ylabel \"Depth (nm)\"\n");
    std::fprintf(pipe, "set nolog y\n");
    std::fprintf(pipe, "set data style lines\n");
    // The first curve uses the default columns 1:2; the loop adds columns 3 to Levels + 1, so
    // every level is drawn against the implant count.
    std::fprintf(pipe, "plot \"%s\" notitle", name.c_str());
    for (int col = 3; col <= Levels + 1; ++col) std::fprintf(pipe, ",\"%s\" u 1:%d notitle", name.c_str(), col);
    std::fprintf(pipe, "\n");
    // Flushing hands the commands to gnuplot now rather than when its buffer fills.
    std::fflush(pipe);
}

void Hist::SaveHisto(std::string_view directory, int species, const char* name, int fullDose, int implantsDone,
                     unsigned long implantsOfBlock) const
{
    ResultFile out(ResultPath(directory, CFormat(".%s_%02d", name ? name : "", species)), "w",
                   "# Error: SaveHisto, Can't create ");
    // Without a record below the surface the bins have no width: they are
    // written over the nominal range, all empty, and the escaped field is
    // every record's dose as a concentration of one such bin, so that it is
    // never 0 when ions left.
    const bool none = NoneInside();
    double f = ConcentrationFactor(none ? NominalDepthRange : LargestDepth);
    // During the block the profile shows the dose implanted so far.
    if (fullDose == 0 && implantsOfBlock > 0) f *= static_cast<double>(implantsDone) / implantsOfBlock;
    if (none) {
        // The header holds the implants done, the total weight, the number of records and the
        // escaped concentration.
        out.Printf("# %d %g %d %g\n", implantsDone, TotalWeight, NumberOfRecords(), f * TotalWeight);
        for (int k = 0; k < HistBins; ++k)
            out.Printf("%g %g %g %g\n", k * NominalDepthRange * 0.01 * 0.1, 0.0, -1e10 * f, 1e10 * f);
        out.Close();
        return;
    }
    out.Printf("# %d %g %d %g\n", implantsDone, TotalWeight, NumberOfRecords(), f * OutWeight);
    for (int k = 0; k < HistBins; ++k)
        out.Printf("%g %g %g %g\n", k * LargestDepth * 0.01 * 0.1, f * Depth[k], f * (Depth[k] - Error[k]),
                   f * (Depth[k] + Error[k]));
    out.Close();
}

void Hist::SaveHistoR(std::string_view directory, int species, const char* name) const
{
    // This is the same scaling as ConcentrationFactor, with LargestSplit as the range.
    const double h =
        TotalWeight > 0.0 && LargestSplit > 0.0 ? Dose * 100.0 / TotalWeight * 1e8 / LargestSplit : 0.0;
    ResultFile out(ResultPath(directory, CFormat(".D_%s_%02d", name ? name : "", species)), "w",
                   "# Error: SaveHistoR, Can't create ");
    out.Printf("#  Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n");
    out.Printf("# %g %d\n", TotalWeight, NumberOfRecords());
    out.Printf("#  Distance_travelled(nm), Conc. (at/cm^3\n");
    // Both columns on the splitting variable's own scale.
    for (int k = 0; k < HistBins; ++k) out.Printf("%g %g\n", k * LargestSplit * 0.01 * 0.1, h * SplitHisto[k]);
    out.Close();
}

void Hist::ShowFinalInfo(std::ostream& os, int species) const
{
    os << "\nProjectile " << species << ",\tReal ions = " << TotalWeight << ",\tVirtual ions = " << NumberOfRecords()
       << "\n";
}

bool Hist::NoneInside() const
{
    // LargestDepth is only updated in Do, from RunLargest, which stays at 0 when every record lies
    // at or above the surface.
    return Records.Empty() || !(LargestDepth > 0.0);
}

std::string Hist::NoneInsideWarning(int species, const char* symbol, int block, double dose) const
{
    if (!NoneInside()) return "";
    std::string text = SimFormat(
        "# Warning: no ion of species %d (%s) came to rest inside the target in block %d: ", species, symbol,
        block);
    const int records = NumberOfRecords();
    // Do bins a record at depth 0 in the first bin, the others outside.
    const int atSurface = records > 0 ? static_cast<int>(Counts[0]) : 0;
    const int left = records - atSurface;
    if (records == 0)
        text += "none of its ions was recorded";
    else if (atSurface == 0)
        text += SimFormat("all %d recorded ions (%.3g at/cm2) left through the surface", records, dose);
    else if (left == 0)
        text += SimFormat("all %d recorded ions (%.3g at/cm2) stopped at the surface", records, dose);
    else
        text += SimFormat(
            "of its %d recorded ions (%.3g at/cm2), %d (%.3g at/cm2) left through the surface and %d "
            "(%.3g at/cm2) stopped at it",
            records, dose, left, dose * OutWeight / TotalWeight, atSurface, dose * Depth[0] / TotalWeight);
    return text + "\n";
}

void Hist::SolvePearsonIV(std::string_view directory, int species) const
{
    if (NoneInside()) {
        // No profile, so no mean range or other moment to state.
        ResultFile out(ResultPath(directory, CFormat("PearsonIV_%02d.dat", species)), "w",
                       "# Error: Hist::SolvePearsonIV, Can't create ");
        out.Printf("#  Pearson IV moments:\n");
        out.Printf("# No ion came to rest inside the target: the profile has no moments\n");
        out.Close();
        return;
    }
    // Moments of the depth profile: bin centres, normalised by the profile's
    // own weight (records above the surface are not part of it).
    const double step = LargestDepth * 0.01;
    double w = 0.0, m1 = 0.0;
    for (int k = 0; k < HistBins; ++k) {
        w += Depth[k];
        m1 += (k + 0.5) * step * Depth[k];
    }
    double sigma = 0.0, gamma = 0.0, beta = 0.0;
    if (w > 0.0) {
        m1 /= w;
        double s2 = 0.0, s3 = 0.0, s4 = 0.0;
        for (int k = 0; k < HistBins; ++k) {
            const double d = (k + 0.5) * step - m1;
            const double d2 = d * d;
            s2 += d2 * Depth[k];
            s3 += d2 * d * Depth[k];
            s4 += d2 * d2 * Depth[k];
        }
        // gamma and beta are the third and fourth central moments. Once divided by sigma cubed and
        // to the fourth, a Gaussian profile gives 0 and 3.
        sigma = std::sqrt(s2 / w);
        gamma = s3 / w;
        beta = s4 / w;
        // When all weight lies in one bin, sigma is 0; the raw moments are then both 0 and are
        // left undivided.
        if (sigma != 0.0) {
            gamma /= sigma * sigma * sigma;
            beta /= sigma * sigma * sigma * sigma;
        }
    } else {
        m1 = 0.0;
    }

    ResultFile out(ResultPath(directory, CFormat("PearsonIV_%02d.dat", species)), "w",
                   "# Error: Hist::SolvePearsonIV, Can't create ");
    out.Printf("#  Pearson IV moments:\n");
    out.Printf("# Mean range m1 = %g\n", m1);
    out.Printf("# Straggle   m2 = %g\n", sigma);
    out.Printf("# Skewness   m3 = %g\n", gamma);
    out.Printf("# Kurtosis   m4 = %g\n", beta);

    // Pearson's differential equation p'/p = (d − b1)/(b0 + b1 d + b2 d²),
    // with d the depth from the mean; type IV when b0 + b1 d + b2 d² has no root.
    const double a = 10.0 * beta - 18.0 - 12.0 * gamma * gamma;
    const double b1 = -gamma * sigma * (beta + 3.0) / a;
    const double b0 = -sigma * sigma * (4.0 * beta - 3.0 * gamma * gamma) / a;
    const double b2 = -(2.0 * beta - 6.0 - 3.0 * gamma * gamma) / a;
    const double disc = b1 * b1 - 4.0 * b0 * b2;
    // a = 0 makes the coefficients infinite, and the finiteness tests reject that case.
    bool ok = std::isfinite(b0) && std::isfinite(b1) && std::isfinite(b2) && disc < 0.0 && sigma > 0.0;

    double logP[HistBins], gauss[HistBins];
    double sumG = 0.0, sumP = 0.0;
    if (ok) {
        // ln p up to a constant; the profile is normalised to the dose, so the
        // largest term is taken out before exponentiating to keep it finite.
        const double root = std::sqrt(-disc);
        const double c = (2.0 * b1 + b1 / b2) / root;
        double top = -HUGE_VAL;
        for (int k = 0; k < HistBins; ++k) {
            const double d = (k + 0.5) * step - m1;
            logP[k] = std::log(std::fabs(b0 + b1 * d + b2 * d * d)) / (2.0 * b2) - c * std::atan((2.0 * b2 * d + b1) / root);
            gauss[k] = std::exp(-d * d / (2.0 * sigma * sigma)) * 0.39894228037538715 / sigma;
            if (!std::isfinite(logP[k]) || !std::isfinite(gauss[k])) ok = false;
            top = std::max(top, logP[k]);
        }
        for (int k = 0; ok && k < HistBins; ++k) {
            // logP is reused in place for p scaled so that its largest value is 1.
            logP[k] = std::exp(logP[k] - top);
            // Each sum is the area under the curve, with the bin width in cm, so dividing by it
            // makes each column integrate to Dose.
            sumP += logP[k] * step * 1e-8;
            sumG += gauss[k] * step * 1e-8;
        }
        ok = ok && sumP > 0.0 && sumG > 0.0 && std::isfinite(sumP) && std::isfinite(sumG);
    }
    if (!ok) {
        out.Printf("# Cannot generate a Pearson IV\n");
        out.Close();
        return;
    }
    for (int k = 0; k < HistBins; ++k)
        out.Printf("%g %g %g\n", (k + 0.5) * step * 0.1, Dose * gauss[k] / sumG, Dose * logP[k] / sumP);
    out.Close();
}

// ------------------------------------------------------- per-implant records

bool RecordFinishedIon(const Projectile& p, int reType)
{
    // The test relies on enum order: only statuses from BACK_SCATTERED through ION_NOT_FOLLOWED
    // are recorded.
    if (p.Status < BACK_SCATTERED || p.Status > ION_NOT_FOLLOWED) return false;
    // The tables have 11 entries, and entry 0 is unused, so the species must be 1 to 10.
    SIM_REQUIRE(p.Species >= 1 && p.Species < HistSpecies, "Species>0 && Species<=10");
    const Vector pos = OR.Proyecta(p.Abs);
    // The splitting variable is chosen here with the same reType test that DepthSplitDue applies.
    HstPROJ[p.Species].Add(pos.x, p.Weight, reType != 0 ? p.PathLength : pos.x);
    HstPROJ3D[p.Species].Add(pos, p.Weight, p.PathLength);
    return true;
}

int AtomsPerLaunch(const int* projs, int species)
{
    int n = 0;
    // For example, the list {5, 5, 8, 0} gives 2 for species 5. Counting stops at the zero or
    // after 10 entries.
    for (int i = 0; i < HistSpecies - 1 && projs[i] != 0; ++i)
        if (projs[i] == species) ++n;
    return n;
}

bool FirstEntry(const int* projs, int i)
{
    // For the list {5, 5, 8}, entry 1 gives false and entry 2 gives true.
    for (int k = 0; k < i; ++k)
        if (projs[k] == projs[i]) return false;
    return true;
}

double UpdateCrossSection(double estimate, double eventCount, double summedPath, unsigned implant)
{
    // 1e-8 converts the path from Å to cm.
    const double atoms = 5e22 * summedPath * 1e-8; // target atoms per cm^2 crossed
    if (implant == 0) return estimate;
    // If the first implant has no path, the estimate is 0; later implants with no path leave the
    // estimate unchanged.
    if (!(atoms > 0.0)) return implant == 1 ? 0.0 : estimate;
    // For example, estimate 2e-16 after implant 1 and a new ratio of 4e-16 at implant 2 give
    // (2e-16 + 4e-16)/2 = 3e-16.
    return (estimate * (implant - 1) + eventCount / atoms) / implant;
}

void StartAppendOnlyFiles(std::string_view directory)
{
    ResultFile ddbc(ResultPath(directory, "DDBC_1D.dat"), "w", "# Error: Can't create ");
    ddbc.Close();
    for (int s = 0; s < HistSpecies; ++s) {
        const std::string name = ResultPath(directory, CFormat("%s%02d", "RE_Depths.", s));
        std::error_code ec;
        std::filesystem::remove(name, ec);
        // A missing file is not an error, but any other failure to remove one ends the run.
        if (ec && ec != std::errc::no_such_file_or_directory)
            SimFailRaw(EXIT_FILE_WRITE, "# ERROR, I can not write in " + name + "\n");
    }
}

void AppendDDBC(std::string_view directory, double accumulator)
{
    // This opens and drops the file on every call, while the file form keeps one open.
    AppendDDBC(*OpenDDBC(directory), accumulator);
}

void AppendDDBC(AppendedFile& file, double accumulator)
{
    file.Printf("%lf\n", accumulator);
}

std::unique_ptr<AppendedFile> OpenDDBC(std::string_view directory)
{
    return std::make_unique<AppendedFile>(ResultPath(directory, "DDBC_1D.dat"), "# Error: Can't create ");
}

// ------------------------------------------------------------------ Histo3D

namespace {

// Cell index of `offset` along an axis of cell size `cell`: clamped to the grid,
// so a record on the upper face falls in the last cell.
int CellIndex(double offset, double cell)
{
    // For example, with a cell of 1, offset 49.9 gives 49 and offset 50 is clamped to 49. Negative
    // or NaN offsets go to 0.
    const double q = offset / cell;
    if (!(q >= 0.0)) return 0;
    return q >= Grid3D - 1 ? Grid3D - 1 : static_cast<int>(q);
}

} // namespace

Histo3D::Histo3D() = default;

Histo3D::~Histo3D() = default;

void Histo3D::Add(Vector position, double weight, double path)
{
    Records.Add(IonVirtual{position, weight, path});
}

void Histo3D::Solve3D(std::string_view directory, int species, double dose, double area, int ascii)
{
    // Cells is filled before the empty check, so even without records it holds zeros and no file
    // is written.
    Cells.assign(Grid3DCells, 0.0);
    if (Records.Empty()) return;

    // The extremes start at 0, so each range includes the origin. For example, y values all
    // between 5 and 10 give a range of 0 to 10.
    double xMax = 0.0, yMin = 0.0, yMax = 0.0, zMin = 0.0, zMax = 0.0;
    Records.ForEach([&](const IonVirtual& r) {
        const Vector& p = r.Position;
        xMax = std::max(xMax, p.x);
        yMin = std::min(yMin, p.y);
        yMax = std::max(yMax, p.y);
        zMin = std::min(zMin, p.z);
        zMax = std::max(zMax, p.z);
    });
    // Each cell is 2% of the range, so 50 cells cover it. For example, xMax 1000 gives dx 20. A
    // flat axis falls back to MinCellSize3D.
    const double dx = std::max(xMax * 0.02, MinCellSize3D);
    const double dy = std::max((yMax - yMin) * 0.02, MinCellSize3D);
    const double dz = std::max((zMax - zMin) * 0.02, MinCellSize3D);
    XMax = dx * Grid3D;
    YMin = yMin;
    YMax = yMin + dy * Grid3D;
    ZMin = zMin;
    ZMax = zMin + dz * Grid3D;

    double total = 0.0, outside = 0.0;
    Records.ForEach([&](const IonVirtual& r) {
        // Negative x, or NaN, is counted as escaped weight and never placed in the grid.
        if (!(r.Position.x >= 0.0)) {
            outside += r.Weight; // left through the surface
        } else {
            const int i = CellIndex(r.Position.x, dx);
            const int j = CellIndex(r.Position.y - yMin, dy);
            const int k = CellIndex(r.Position.z - zMin, dz);
            // The flat index is i·2500 + j·50 + k, matching the ASCII loop below.
            Cells[static_cast<size_t>(i) * Grid3D * Grid3D + j * Grid3D + k] += r.Weight;
        }
        total += r.Weight;
    });
    if (!(total > 0.0)) SimFailRaw(EXIT_NO_WEIGHT_3D, "RealIons <=0\n");

    // Real ions (dose × area) shared out over cells of dx·dy·dz, Å^2 and Å^3 in cm.
    const double f = 1e8 * dose * area / (total * dx * dy * dz);

    // For example, dose 1e15, area 1e6 Å², total 1000 and cells of 10 Å give a factor of
    // 1e8·1e15·1e6/1e6 = 1e23 per unit weight.
    if (ascii != 0) {
        ResultFile out(ResultPath(directory, CFormat("Ion.%02d.histo3D.dat", species)), "w",
                       "# Error: Histo3D::Solve3D, Can't create ");
        out.Printf("# Real Ions    = %.1lf\n", total);
        out.Printf("# Virtual Ions = %d\n", NumberOfRecords());
        out.Printf("# Real Ions outside = %4.2lf %%\n", 100.0 * outside / total);
        // 1e-24 converts Å³ to cm³.
        out.Printf("# Volume cell  = %lg cm^3\n", dx * dy * dz * 1e-24);
        out.Printf("# Format:\n");
        out.Printf("#   X (nm)     Y (nm)     Z (nm) Conc(at/cm^3)\n");
        for (int i = 0; i < Grid3D; ++i) {
            for (int j = 0; j < Grid3D; ++j) {
                for (int k = 0; k < Grid3D; ++k)
                    out.Printf("%10.2lf %10.2lf %10.2lf %13.4lg\n", i * dx * 0.1, (j * dy + yMin) * 0.1,
                               (k * dz + zMin) * 0.1, f * Cells[static_cast<size_t>(i) * 2500 + j * 50 + k]);
                // Blank lines separate the rows of j and the planes of i.
                out.Printf("\n");
            }
            out.Printf("\n");
        }
        out.Close();
    }

    // The cells are scaled only after the ASCII file, which applied f itself, so the binary file
    // holds concentrations.
    for (double& c : Cells) c *= f;
    BinaryResult buf(static_cast<size_t>(Histo3DFileSize));
    // The header holds three grid counts, then the x range starting at 0 and the y and z ranges,
    // six doubles in all.
    for (int i = 0; i < 3; ++i) buf.PutU32(static_cast<uint32_t>(Grid3D));
    for (double v : {0.0, XMax, YMin, YMax, ZMin, ZMax}) buf.PutDouble(v);
    buf.PutDoubles(Cells);
    ResultFile bin(ResultPath(directory, CFormat("Ion.%02d.histo3D.bin", species)), "wb",
                   "# Error: Histo3D::Solve3D, Can't create ");
    bin.Write(buf);
    bin.Close();
}

void Histo3D::Show(std::string_view directory, int species, double dose)
{
    if (Records.Empty()) return;
    ResultFile out(ResultPath(directory, CFormat("Ion.%02d.coordinates.dat", species)), "w",
                   "# Error: Histo3D::Show, Can't create ");
    out.Printf("# Format\n");
    out.Printf("#    X (A)      Y (A)      Z (A) Stat. Weigth Dist. travel. (A)\n");
    double weight = 0.0;
    Records.ForEach([&](const IonVirtual& r) {
        out.Printf("%10.2lf %10.2lf %10.2lf %12.6lf %10.2lf\n", r.Position.x, r.Position.y, r.Position.z, r.Weight,
                   r.Path);
        // The summed weight is written in the footer as the real ions.
        weight += r.Weight;
    });
    out.Printf("# Dose (at/cm^2) Real_Ions Virtual_Ions\n");
    out.Printf("# %14g %9.0lf %12d\n", dose, weight, NumberOfRecords());
    out.Close();
}
