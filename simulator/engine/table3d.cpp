#include "table3d.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <iostream>
#include <new>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "atom.h"
#include "error.h"
#include "poten.h"
#include "ssf.h"
#include "tablefile.h"
#include "terminal.h"
#include "workers.h"

// Twelve points per decade from 10 eV. Two points differ from 10^(1 + j/12):
// the fourth of every decade is 2.008546611 × 10^k, and the second of the
// first decade is 12.11527659. Computed tables and their readers share them.
const double E_GRID[NE] = {
    10.0,        12.11527659, 14.67799268, 20.08546611, 21.5443469,  26.10157216, 31.6227766,  38.31186849,
    46.41588834, 56.23413252, 68.12920691, 82.54041852, 100.0,       121.1527569, 146.7799268, 200.8546611,
    215.443469,  261.0157216, 316.227766,  383.1186849, 464.1588834, 562.3413252, 681.2920691, 825.4041852,
    1000.0,      1211.527569, 1467.799268, 2008.546611, 2154.43469,  2610.157216, 3162.27766,  3831.186849,
    4641.588834, 5623.413252, 6812.920691, 8254.041852, 10000.0,     12115.27569, 14677.99268, 20085.46611,
    21544.3469,  26101.57216, 31622.7766,  38311.86849, 46415.88834, 56234.13252, 68129.20691, 82540.41852,
    100000.0,    121152.7569, 146779.9268, 200854.6611, 215443.469,  261015.7216, 316227.766,  383118.6849,
    464158.8834, 562341.3252, 681292.0691, 825404.1852, 1000000.0,   1211527.569, 1467799.268, 2008546.611,
    2154434.69,  2610157.216, 3162277.66,  3831186.849, 4641588.834, 5623413.252, 6812920.691, 8254041.852,
};

const double S_GRID[NS] = {0.0005, 0.001, 0.005, 0.01, 0.03, 0.05, 0.1, 0.15, 0.2, 0.3,
                           0.4,    0.6,   0.8,   1.0,  1.2,  1.4,  1.6, 1.8,  2.0, 2.2,
                           2.4,    2.6,   2.8,   3.0,  3.2,  3.4,  3.6, 3.8,  4.0, 5.0};

namespace {

// Where the marker sits in the header: after the grid line and its zero byte
// in both the text ("nE=72,nS=30,nV=7") and binary ("n_S") forms. It opens
// with the tag, the version and " W1=": "KYT-VV3 W1=". Tables made before
// text tables carried a checksum (whose binary copy may hold a damaged text
// table's values) have no marker and are recomputed.
constexpr size_t MarkerOffset = 24;
constexpr std::string_view MarkerTag = "KYT-VV";
constexpr std::string_view MarkerMasses = " W1=";

// Index of the grid interval holding x: the largest i with grid[i] <= x
// (0 below the grid, n - 1 at or above its end), as a bisection finds it.
int GridIndex(const double* grid, int n, double x)
{
    int lo = 0, hi = n;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (grid[mid] == x) return mid;
        if (grid[mid] > x)
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

// The same for E_GRID, from the decade position (lnE = ln E) and a local correction.
int EnergyIndex(double E, double lnE)
{
    if (std::isnan(E)) return NE - 1; // never inside the table
    if (E <= E_GRID[0]) return 0;
    constexpr double PerLn = 12.0 / 2.302585092994046; // grid points per unit of ln E
    const double guess = (lnE - 2.302585092994046) * PerLn;
    int i = guess >= NE - 1 ? NE - 1 : static_cast<int>(guess);
    while (i + 1 < NE && E_GRID[i + 1] <= E)
        ++i;
    while (i > 0 && E_GRID[i] > E)
        --i;
    return i;
}
int EnergyIndex(double E)
{
    return EnergyIndex(E, std::log(E));
}

// Logarithms of the grids: the interpolation's abscissas; and where to start
// looking for an impact parameter in S_GRID.
struct LogGrids
{
    double E[NE], S[NS];
    double InvE[NE - 1], InvS[NS - 1]; // 1 / the intervals' widths
    // At an inner node of S, the weights of the secants to the left and to the
    // right in the slope of the parabola through the node and its neighbours.
    double LeftS[NS], RightS[NS];
    static constexpr int Buckets = 50; // of 0.1 Å below S_GRID's end
    int FirstS[Buckets];               // the largest j with S_GRID[j] <= the bucket's start
    LogGrids()
    {
        for (int i = 0; i < NE; ++i)
            E[i] = std::log(E_GRID[i]);
        for (int j = 0; j < NS; ++j)
            S[j] = std::log(S_GRID[j]);
        for (int i = 0; i + 1 < NE; ++i)
            InvE[i] = 1.0 / (E[i + 1] - E[i]);
        for (int j = 0; j + 1 < NS; ++j)
            InvS[j] = 1.0 / (S[j + 1] - S[j]);
        LeftS[0] = RightS[0] = LeftS[NS - 1] = RightS[NS - 1] = 0.0;
        for (int j = 1; j + 1 < NS; ++j) {
            const double h0 = S[j] - S[j - 1], h1 = S[j + 1] - S[j];
            LeftS[j] = h1 / (h0 + h1);
            RightS[j] = h0 / (h0 + h1);
        }
        for (int b = 0; b < Buckets; ++b)
            FirstS[b] = GridIndex(S_GRID, NS, 0.1 * b);
    }
};
const LogGrids& Logs()
{
    static const LogGrids logs;
    return logs;
}

// GridIndex(S_GRID, NS, p), from the bucket of p and a local correction.
int ImpactIndex(const LogGrids& logs, double p)
{
    if (!(p < S_GRID[NS - 1])) return NS - 1; // also NaN: never inside the table
    if (!(p > S_GRID[0])) return 0;
    int j = logs.FirstS[static_cast<int>(p * 10.0)];
    while (S_GRID[j + 1] <= p)
        ++j;
    while (j > 0 && S_GRID[j] > p)
        --j;
    return j;
}

// The slope at inner node j of S (both neighbours exist) as NodeSlope gives
// it, from the secants to its neighbours (s0 to the left, s1 to the right).
inline double InnerSlope(const LogGrids& logs, int j, double s0, double s1)
{
    if (s0 * s1 <= 0.0) return 0.0;
    const double d = logs.LeftS[j] * s0 + logs.RightS[j] * s1;
    const double limit = 3.0 * std::min(std::fabs(s0), std::fabs(s1));
    return std::fabs(d) > limit ? std::copysign(limit, d) : d;
}

// Bounds of q = ln(p tan(theta/2)): a glancing entry beyond the screening
// range (no deflection) and a head-on one.
constexpr double QFloor = -60.0, QCeiling = 60.0;

// q of an entry at impact parameter p whose recoil leaves at cosine
// s = sin(theta/2).
double HalfAngleLog(double p, double s)
{
    if (!(s > 0.0)) return QFloor;
    if (!(s < 1.0)) return QCeiling;
    return std::clamp(std::log(p * s / std::sqrt((1.0 - s) * (1.0 + s))), QFloor, QCeiling);
}

// The slope at node k of data y over abscissas x (n nodes, stride between
// values): the parabola through the node and its neighbours (one-sided at the
// ends), limited so that the cubic stays monotone between monotone data
// (Fritsch and Carlson) and flat at a local extremum.
double NodeSlope(const double* x, const double* y, int stride, int n, int k)
{
    const auto Y = [&](int i) { return y[i * stride]; };
    if (n < 2) return 0.0;
    if (k == 0 || k == n - 1) {
        const int a = (k == 0) ? 0 : n - 2;
        const double secant = (Y(a + 1) - Y(a)) / (x[a + 1] - x[a]);
        if (n < 3) return secant;
        // One-sided three-point slope, kept within the monotone limits.
        const int b = (k == 0) ? 1 : n - 3;
        const double other = (Y(b + 1) - Y(b)) / (x[b + 1] - x[b]);
        const double h0 = x[a + 1] - x[a], h1 = x[b + 1] - x[b];
        double d = (k == 0) ? ((2 * h0 + h1) * secant - h0 * other) / (h0 + h1)
                            : ((2 * h0 + h1) * secant - h0 * other) / (h0 + h1);
        if (d * secant <= 0.0) return 0.0;
        if (secant * other < 0.0 && std::fabs(d) > 3.0 * std::fabs(secant)) d = 3.0 * secant;
        return d;
    }
    const double h0 = x[k] - x[k - 1], h1 = x[k + 1] - x[k];
    const double s0 = (Y(k) - Y(k - 1)) / h0, s1 = (Y(k + 1) - Y(k)) / h1;
    if (s0 * s1 <= 0.0) return 0.0;
    const double d = (h1 * s0 + h0 * s1) / (h0 + h1);
    const double limit = 3.0 * std::min(std::fabs(s0), std::fabs(s1));
    return std::fabs(d) > limit ? std::copysign(limit, d) : d;
}

// Cubic Hermite between (x0, y0, d0) and (x1, y1, d1) at x, its weights
// computed once for every set of values on the same abscissas.
struct HermiteWeights
{
    double Y0 = 0.0, D0 = 0.0, Y1 = 0.0, D1 = 0.0;
    HermiteWeights() = default;
    // Between x0 and x1 = x0 + h, with inverse = 1 / h.
    HermiteWeights(double x0, double h, double inverse, double x)
    {
        const double t = (x - x0) * inverse;
        const double t2 = t * t, t3 = t2 * t;
        Y0 = 2 * t3 - 3 * t2 + 1;
        D0 = (t3 - 2 * t2 + t) * h;
        Y1 = -2 * t3 + 3 * t2;
        D1 = (t3 - t2) * h;
    }
    double operator()(double y0, double y1, double d0, double d1) const
    {
        return Y0 * y0 + D0 * d0 + Y1 * y1 + D1 * d1;
    }
};

[[noreturn]] void OutOfRange(double E, double p, int i, int j)
{
    SimFailRaw(EXIT_TABLE_RANGE,
               SimFormat("# Error: Maximum energy tabulated reached\n# E= %g eV, p=%g angstroms\n"
                         "# nE= %d, np=%d\n",
                         E, p, i, j));
}

std::string BinaryName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".lit";
}

const AtomDefinition& Species(int position1)
{
    SIM_REQUIRE(position1 >= 1 && position1 <= Atoms.NumberOfElements() && position1 <= TBL::MaxSpecies,
                "species number inside Atoms");
    // Walks the nodes without the list's cursor: tables load on several threads.
    const auto* node = Atoms.Begin;
    for (int i = 1; i < position1; ++i) node = node->Next;
    return node->Data;
}

// Why a table whose header lacks this build's marker for these masses is not
// used: a header that does not even open with the grid line is no table.
std::string_view HeaderMismatch(std::string_view data)
{
    if (!data.starts_with("nE=")) return "damaged";
    const uint64_t version = ScatteringHeaderVersion(data);
    if (version != ScatteringTableVersion) return OtherVersionReason;
    return "made for other masses, another screening or by another build";
}

void Ignoring(const std::string& path, std::string_view why)
{
    std::cerr << TableIgnored(path, why);
}

} // namespace

void CheckScatteringRange(double E, double p)
{
    const int i = EnergyIndex(E);
    const int j = GridIndex(S_GRID, NS, p);
    if (i > NE - 2 || (j > NS - 2 && !(p >= S_GRID[NS - 1]))) OutOfRange(E, p, i, j);
}

namespace {

// A look-up beyond the grids, out of line so that the common path stays as
// short as it is: no collision beyond the last impact parameter, the end of
// the run beyond the last energy.
__attribute__((noinline, cold)) TBL::Scattering BeyondTheGrids(double E, double p, int i, int j)
{
    if (i <= NE - 2 && p >= S_GRID[NS - 1]) return TBL::Passed(E);
    OutOfRange(E, p, i, j);
}

} // namespace

TBL::Scattering TBL::Passed(double E)
{
    Scattering out;
    out.x1 = out.x2 = out.c = 0.0;
    out.s = 1.0;
    out.E1 = std::max(E, 0.0);
    out.E2 = out.Fraction = 0.0;
    return out;
}

std::string ScatteringHeader(double W1, double W2, std::string_view screening)
{
    std::string h(TableHeaderBytes, '%');
    const std::string grid = SimFormat("nE=%2d,nS=%2d,nV=%1d", NE, NS, NV);
    std::memcpy(h.data(), grid.data(), grid.size());
    h[grid.size()] = '\0';
    std::string marker(MarkerTag);
    marker += std::to_string(ScatteringTableVersion);
    marker += MarkerMasses;
    AppendGeneral(marker, W1, 17);
    marker += " W2=";
    AppendGeneral(marker, W2, 17);
    marker += ';';
    if (!screening.empty()) {
        marker += screening;
        marker += ';';
    }
    std::memcpy(h.data() + MarkerOffset, marker.data(), marker.size());
    h[TableHeaderBytes - 1] = '\n';
    return h;
}

uint64_t ScatteringHeaderVersion(std::string_view header)
{
    if (header.size() < TableHeaderBytes || header.substr(MarkerOffset, MarkerTag.size()) != MarkerTag)
        return 0;
    const char* p = header.data() + MarkerOffset + MarkerTag.size();
    const char* end = header.data() + TableHeaderBytes;
    uint64_t version = 0;
    const auto r = std::from_chars(p, end, version);
    if (r.ec != std::errc() || r.ptr == p || static_cast<size_t>(end - r.ptr) < MarkerMasses.size() ||
        std::string_view(r.ptr, MarkerMasses.size()) != MarkerMasses)
        return 0;
    return version;
}

bool HeaderMatches(std::string_view header, double W1, double W2, std::string_view screening)
{
    if (ScatteringHeaderVersion(header) != ScatteringTableVersion) return false;
    // The masses follow the marker's " W1=", after the version's digits; the
    // walk to it stays inside the header whatever the header holds.
    const char* end = header.data() + TableHeaderBytes;
    const char* p = header.data() + MarkerOffset + MarkerTag.size();
    while (p < end && *p != ' ')
        ++p;
    if (end - p < static_cast<std::ptrdiff_t>(MarkerMasses.size()) ||
        std::string_view(p, MarkerMasses.size()) != MarkerMasses)
        return false;
    p += MarkerMasses.size();
    double w1 = 0, w2 = 0;
    auto r = std::from_chars(p, end, w1);
    if (r.ec != std::errc() || end - r.ptr < 4 || std::string_view(r.ptr, 4) != " W2=") return false;
    r = std::from_chars(r.ptr + 4, end, w2);
    if (r.ec != std::errc() || r.ptr >= end || *r.ptr != ';') return false;
    if (w1 != W1 || w2 != W2) return false;
    if (screening.empty()) return true;
    // The tabulated screenings share their letter in the name: the header
    // says which one, and from which file, the table was computed with.
    const std::string_view rest(r.ptr + 1, static_cast<size_t>(end - r.ptr - 1));
    const size_t close = rest.find(';');
    if (close == std::string_view::npos) return false;
    const std::string_view made = rest.substr(0, close);
    const size_t colon = screening.find(':');
    if (made.substr(0, colon + 1) != screening.substr(0, colon + 1)) return false;
    return screening.substr(colon + 1) == "?" || made == screening;
}

void ScatteringTable::Prepare(double W1, double W2)
{
    Gamma = 4.0 * W1 * W2 / ((W1 + W2) * (W1 + W2));
    for (int i = 0; i < NE; ++i)
        for (int j = 0; j < NS; ++j) {
            const double* t = &T[static_cast<size_t>((i * NS + j) * NV)];
            double* q = &Q[static_cast<size_t>((i * NS + j) * NQ)];
            q[0] = HalfAngleLog(S_GRID[j], t[2]);
            q[1] = t[0];
            q[2] = t[1];
        }
    const LogGrids& logs = Logs();
    for (int i = 0; i < NE; ++i)
        for (int j = 0; j < NS; ++j)
            for (int k = 0; k < NQ; ++k)
                SlopeE[static_cast<size_t>((i * NS + j) * NQ + k)] =
                    NodeSlope(logs.E, &Q[static_cast<size_t>(j * NQ + k)], NS * NQ, NE, i);
}

TBL::TBL() : TablesDir(TablePrefix("TABLES3DDIR", "./Tables/")) {}

int TBL::LoadBINARY(int i, int j, const std::string& name)
{
    const std::string path = TablesDir + BinaryName(name);
    std::string data;
    if (!ReadTableOrSayWhy(path, data, ScatteringTableVersion)) return 0;
    const AtomDefinition& s1 = Species(i + 1);
    const double w1 = s1.W;
    const double w2 = Species(j + 1).W;
    if (data.size() != TableHeaderBytes + TableDataBytes) {
        Ignoring(path, "short or damaged");
        return 0;
    }
    if (!HeaderMatches(data, w1, w2, ScreeningSource(s1.Z, Species(j + 1).Z))) {
        Ignoring(path, HeaderMismatch(data));
        return 0;
    }
    std::unique_ptr<ScatteringTable> t;
    try {
        t = std::make_unique<ScatteringTable>();
    } catch (const std::bad_alloc&) {
        SimFail(EXIT_NO_MEMORY, "TBL::LoadBinary",
                SimFormat("I Can't Allocate %zu bytes !!", TableDataBytes));
    }
    t->Header = data.substr(0, TableHeaderBytes);
    // IEEE-754 little-endian doubles.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + TableHeaderBytes;
    for (int v = 0; v < TableValues; ++v, p += 8) {
        uint64_t bits = 0;
        for (int b = 7; b >= 0; --b)
            bits = (bits << 8) | p[b];
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x)) {
            Ignoring(path, "short or damaged");
            return 0;
        }
        t->T[static_cast<size_t>(v)] = x;
    }
    t->Prepare(w1, w2);
    Tables[i][j] = std::move(t);
    std::cerr << "# Found " TERM_BLUE << path << TERM_NORMAL " (100%) OK. \n";
    return 1;
}

int TBL::LoadASCII(int i, int j, const std::string& name)
{
    const std::string path = TablesDir + name;
    std::string data;
    if (!ReadWholeFile(path, data)) return 0;
    const double w1 = Species(i + 1).W;
    const double w2 = Species(j + 1).W;
    // A text table must end with its checksum line: one changed digit would
    // otherwise be used, and stored again in the checksummed binary table.
    if (data.size() < TableHeaderBytes || !StripTextChecksum(data)) {
        Ignoring(path, "written without a checksum, or damaged");
        return 0;
    }
    if (!HeaderMatches(data, w1, w2, ScreeningSource(Species(i + 1).Z, Species(j + 1).Z))) {
        Ignoring(path, HeaderMismatch(data));
        return 0;
    }
    std::unique_ptr<ScatteringTable> t;
    try {
        t = std::make_unique<ScatteringTable>();
    } catch (const std::bad_alloc&) {
        SimFailRaw(EXIT_NO_MEMORY,
                   SimFormat("\n# Error: TBL::LoadASCII, Can't allocate %zu bytes !! \n", TableDataBytes));
    }
    t->Header = data.substr(0, TableHeaderBytes);
    NumberReader in(data, TableHeaderBytes);
    for (int v = 0; v < TableValues; ++v) {
        double x;
        if (!in.Next(x) || !std::isfinite(x)) {
            Ignoring(path, "short or damaged");
            return 0;
        }
        t->T[static_cast<size_t>(v)] = x;
    }
    if (!in.AtEnd()) {
        Ignoring(path, "short or damaged");
        return 0;
    }
    t->Prepare(w1, w2);
    Tables[i][j] = std::move(t);
    std::cerr << "# Found ... " << path << "\n";
    return 1;
}

void TBL::SaveBINARY(int i, int j, const std::string& name)
{
    const ScatteringTable* t = Tables[i][j].get();
    SIM_REQUIRE(t != nullptr, "table loaded before it is saved");
    const std::string path = TablesDir + BinaryName(name);
    std::string out = t->Header;
    out.resize(TableHeaderBytes, '%');
    const std::string grid = SimFormat("nE=%2d,n_S=%2d,nV=%1d", NE, NS, NV);
    std::memcpy(out.data(), grid.data(), grid.size());
    out[grid.size()] = '\0';
    out.reserve(TableHeaderBytes + TableDataBytes);
    for (double x : t->T) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int b = 0; b < 8; ++b)
            out.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
    }
    if (!WriteTableFile(path, out, ScatteringTableVersion))
        SimFailRaw(EXIT_FILE_WRITE, "# Error: TBL::SaveBinary " + path + "\n" + TableNotWritten(path));
}

std::string ScatteringTableName(int Z1, int Z2, double W1, double W2)
{
    std::string name = GetSSFName(Z1, Z2);
    name.resize(name.size() - 4); // ".dat"
    name += "_";
    AppendFixed(name, W1, 4);
    name += "_";
    AppendFixed(name, W2, 4);
    return name + ".dat";
}

namespace {

std::string PairName(int a, int b)
{
    const AtomDefinition& sa = Species(a);
    const AtomDefinition& sb = Species(b);
    return ScatteringTableName(sa.Z, sb.Z, sa.W, sb.W);
}

// Computes the table of species a, b (1-based) with `calculator` and writes
// it as a text table; `progress` prints a line per energy.
std::string ComputeText(int a, int b, TC& calculator, bool progress, const std::string& dir)
{
    const AtomDefinition sa = Species(a);
    const AtomDefinition sb = Species(b);
    const std::string name = ScatteringTableName(sa.Z, sb.Z, sa.W, sb.W);
    const std::string path = dir + name;
    std::cerr << "# Generating nuclear stopping table " + name + "\n# Z1 = " + std::to_string(sa.Z) +
                     ",Z2 = " + std::to_string(sb.Z) + ",W1 = " + SimFormat("%g", sa.W) +
                     ",W2 = " + SimFormat("%g", sb.W) + "\n";
    calculator.Init(sa.Z, sb.Z, sa.W, sb.W, "none", NE, 0, 1);
    for (int i = 0; i < NE; ++i) {
        if (progress) calculator.DOIT(i);
        else calculator.DOIT_PVM(i, 0, i, 0);
    }
    calculator.SAVE_ASCII(path, NE);
    return name;
}

} // namespace

void TBL::ReadTable()
{
    TablesDir = TablePrefix("TABLES3DDIR", "./Tables/");
    const int n = std::min(Atoms.NumberOfElements(), MaxSpecies);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const std::string name = PairName(i + 1, j + 1);
            if (LoadBINARY(i, j, name)) continue;
            if (LoadASCII(i, j, name)) SaveBINARY(i, j, name);
        }
    }
}

namespace {

// A binary table still under the name of one just computed (of another
// version, or damaged: it was not taken) is replaced by the computed one, so
// that the next run neither finds it nor says again that it is ignored.
void ReplaceLeftBinary(TBL& store, int a, int b, const std::string& name)
{
    if (access((store.TablesDir + BinaryName(name)).c_str(), F_OK) == 0) store.SaveBINARY(a - 1, b - 1, name);
}

} // namespace

void TBL::CalculeTable(int a, int b)
{
    TablesDir = TablePrefix("TABLES3DDIR", "./Tables/");
    const std::string name = ComputeText(a, b, MDSolver, true, TablesDir);
    if (!LoadASCII(a - 1, b - 1, name))
        SimFail(EXIT_FILE_READ, "TBL::CalculeTable", "the table just written cannot be read back: " + TablesDir + name);
    ReplaceLeftBinary(*this, a, b, name);
}

void TBL::CalculeQuiet(int a, int b)
{
    TC calculator;
    const std::string name = ComputeText(a, b, calculator, false, TablesDir);
    if (!LoadASCII(a - 1, b - 1, name))
        SimFail(EXIT_FILE_READ, "TBL::CalculeTable", "the table just written cannot be read back: " + TablesDir + name);
    ReplaceLeftBinary(*this, a, b, name);
}

void TBL::CalculeRows(int a, int b, std::vector<std::function<void()>>& jobs)
{
    struct Pair
    {
        AtomDefinition A, B;
        std::string Name;
        TC Whole; // the rows gathered
        std::atomic<int> Left{NE};
    };
    auto pair = std::make_shared<Pair>();
    pair->A = Species(a);
    pair->B = Species(b);
    pair->Name = ScatteringTableName(pair->A.Z, pair->B.Z, pair->A.W, pair->B.W);
    pair->Whole.Init(pair->A.Z, pair->B.Z, pair->A.W, pair->B.W, "none", NE, 0, 1);
    std::cerr << "# Generating nuclear stopping table " + pair->Name + "\n# Z1 = " + std::to_string(pair->A.Z) +
                     ",Z2 = " + std::to_string(pair->B.Z) + ",W1 = " + SimFormat("%g", pair->A.W) +
                     ",W2 = " + SimFormat("%g", pair->B.W) + "\n";
    for (int i = 0; i < NE; ++i)
        jobs.emplace_back([this, pair, a, b, i] {
            // A row depends on nothing a calculator keeps from the row before.
            TC row;
            row.Init(pair->A.Z, pair->B.Z, pair->A.W, pair->B.W, "none", 1, 0, 1);
            row.DOIT_PVM(i, 0, 0, 0);
            constexpr size_t slice = static_cast<size_t>(NS) * NV;
            std::copy(row.Results.begin(), row.Results.begin() + slice,
                      pair->Whole.Results.begin() + static_cast<std::ptrdiff_t>(slice * static_cast<size_t>(i)));
            if (pair->Left.fetch_sub(1) != 1) return;
            pair->Whole.SAVE_ASCII(TablesDir + pair->Name, NE);
            if (!LoadASCII(a - 1, b - 1, pair->Name))
                SimFail(EXIT_FILE_READ, "TBL::CalculeTable",
                        "the table just written cannot be read back: " + TablesDir + pair->Name);
            ReplaceLeftBinary(*this, a, b, pair->Name);
        });
}

void TBL::CalculeMissing(int threads)
{
    TablesDir = TablePrefix("TABLES3DDIR", "./Tables/");
    const int n = std::min(Atoms.NumberOfElements(), MaxSpecies);
    std::vector<std::pair<int, int>> missing;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (!Tables[i][j]) missing.emplace_back(i + 1, j + 1);
    // Each thread takes the next missing pair; every pair fills its own
    // slot, so the store needs no lock.
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> failures(missing.size());
    const auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < missing.size();) {
            try {
                CalculeQuiet(missing[k].first, missing[k].second);
            } catch (...) {
                failures[k] = std::current_exception();
            }
        }
    };
    const size_t count = std::min(missing.size(), static_cast<size_t>(std::max(threads, 1)));
    RunOnThreads("TBL::CalculeMissing", static_cast<int>(count), work, [&] { next.store(missing.size()); });
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
}

void TBL::InterpolateAll_(int a, int b, double E, double p, double& x1, double& x2, double& c, double& E1,
                          double& E2, double& r6, double& r7)
{
    const Scattering at = Interpolate(a, b, E, p);
    x1 = at.x1;
    x2 = at.x2;
    c = at.c;
    E1 = at.E1;
    E2 = at.E2;
    r6 = 0.0;
    r7 = 0.0;
}

TBL::AtEnergy TBL::Energy(double E)
{
    // Energy: the cubic in ln E between points i and i + 1; below the grid,
    // the straight line in ln E through the first point with its slope.
    const LogGrids& logs = Logs();
    AtEnergy at;
    at.E = E;
    at.LnE = std::log(std::max(E, 1e-300));
    at.Index = EnergyIndex(E, at.LnE);
    at.Below = E < E_GRID[0];
    at.Beyond = at.LnE - logs.E[0];
    if (!at.Below && at.Index < NE - 1) {
        const int i = at.Index;
        const HermiteWeights w(logs.E[i], logs.E[i + 1] - logs.E[i], logs.InvE[i], at.LnE);
        at.Y0 = w.Y0;
        at.D0 = w.D0;
        at.Y1 = w.Y1;
        at.D1 = w.D1;
    }
    return at;
}

TBL::Scattering TBL::Interpolate(int a, int b, double E, double p)
{
    return Interpolate(a, b, Energy(E), p);
}

TBL::Scattering TBL::Interpolate(int a, int b, const AtEnergy& point, double p)
{
    SIM_REQUIRE(a >= 1 && a <= MaxSpecies && b >= 1 && b <= MaxSpecies,
                "species number inside the table store");
    if (!Tables[a - 1][b - 1]) CalculeTable(a, b);

    const double E = point.E;
    const LogGrids& logs = Logs();
    const int i = point.Index;
    const int j = ImpactIndex(logs, p);
    if (i > NE - 2 || j > NS - 2) [[unlikely]]
        return BeyondTheGrids(E, p, i, j);

    const ScatteringTable& table = *Tables[a - 1][b - 1];
    constexpr int NQ = ScatteringTable::NQ;
    const bool belowE = point.Below;
    // The cubic's weights of the two points' values and slopes, the same for every quantity.
    HermiteWeights inE;
    inE.Y0 = point.Y0;
    inE.D0 = point.D0;
    inE.Y1 = point.Y1;
    inE.D1 = point.D1;
    const double beyond = point.Beyond;
    // Impact parameter: the cubic in ln p between points j and j + 1, over
    // the nodes j - 1 ... j + 2 that exist; below the grid, the first point's
    // values (the head-on limit).
    const bool belowS = p < S_GRID[0];
    const int jFirst = std::max(j - 1, 0), jLast = std::min(j + 2, NS - 1);
    double at[4][NQ]; // the values at E of the nodes jFirst ... jLast
#if defined(__AVX2__)
    // The nodes' values lie side by side in the table: four at a time, with
    // the same operations as one at a time below (the same results).
    {
        const size_t first = static_cast<size_t>((i * NS + jFirst) * NQ);
        const double* q0 = &table.Q[first];
        const double* d0 = &table.SlopeE[first];
        double* out = &at[0][0];
        const int count = (jLast - jFirst + 1) * NQ;
        int m = 0;
        if (belowE) {
            const __m256d past = _mm256_set1_pd(beyond);
            for (; m + 4 <= count; m += 4)
                _mm256_storeu_pd(out + m, _mm256_add_pd(_mm256_loadu_pd(q0 + m),
                                                        _mm256_mul_pd(_mm256_loadu_pd(d0 + m), past)));
            for (; m < count; ++m)
                out[m] = q0[m] + d0[m] * beyond;
        } else {
            const double* q1 = q0 + NS * NQ;
            const double* d1 = d0 + NS * NQ;
            const __m256d y0 = _mm256_set1_pd(inE.Y0), s0 = _mm256_set1_pd(inE.D0);
            const __m256d y1 = _mm256_set1_pd(inE.Y1), s1 = _mm256_set1_pd(inE.D1);
            for (; m + 4 <= count; m += 4) {
                __m256d v = _mm256_mul_pd(y0, _mm256_loadu_pd(q0 + m));
                v = _mm256_add_pd(v, _mm256_mul_pd(s0, _mm256_loadu_pd(d0 + m)));
                v = _mm256_add_pd(v, _mm256_mul_pd(y1, _mm256_loadu_pd(q1 + m)));
                v = _mm256_add_pd(v, _mm256_mul_pd(s1, _mm256_loadu_pd(d1 + m)));
                _mm256_storeu_pd(out + m, v);
            }
            for (; m < count; ++m)
                out[m] = inE(q0[m], q1[m], d0[m], d1[m]);
        }
    }
#else
    for (int jj = jFirst; jj <= jLast; ++jj) {
        const double* q0 = &table.Q[static_cast<size_t>((i * NS + jj) * NQ)];
        const double* d0 = &table.SlopeE[static_cast<size_t>((i * NS + jj) * NQ)];
        double* out = at[jj - jFirst];
        if (belowE) {
            for (int k = 0; k < NQ; ++k)
                out[k] = q0[k] + d0[k] * beyond;
        } else {
            const double* q1 = q0 + NS * NQ;
            const double* d1 = d0 + NS * NQ;
            for (int k = 0; k < NQ; ++k)
                out[k] = inE(q0[k], q1[k], d0[k], d1[k]);
        }
    }
#endif
    const int local = j - jFirst;
    double v[NQ];
    if (belowS) {
        for (int k = 0; k < NQ; ++k)
            v[k] = at[local][k];
    } else {
        const int nodes = jLast - jFirst + 1;
        const double* xs = logs.S + jFirst;
        const HermiteWeights inP(xs[local], xs[local + 1] - xs[local], logs.InvS[j], std::log(p));
        if (nodes == 4) { // both ends of the interval are inner nodes
            const double i0 = logs.InvS[j - 1], i1 = logs.InvS[j], i2 = logs.InvS[j + 1];
            for (int k = 0; k < NQ; ++k) {
                const double s0 = (at[1][k] - at[0][k]) * i0, s1 = (at[2][k] - at[1][k]) * i1,
                             s2 = (at[3][k] - at[2][k]) * i2;
                v[k] = inP(at[1][k], at[2][k], InnerSlope(logs, j, s0, s1), InnerSlope(logs, j + 1, s1, s2));
            }
        } else {
            for (int k = 0; k < NQ; ++k) {
                const double d0 = NodeSlope(xs, &at[0][k], NQ, nodes, local);
                const double d1 = NodeSlope(xs, &at[0][k], NQ, nodes, local + 1);
                v[k] = inP(at[local][k], at[local + 1][k], d0, d1);
            }
        }
    }
    // sin^2(theta/2) = 1 / (1 + cot^2(theta/2)), cot(theta/2) = p e^-q, and
    // cos^2(theta/2) = cot^2 sin^2.
    const double energy = std::max(E, 0.0);
    double sin2 = 0.0, cos2 = 1.0;
    if (v[0] > QFloor) {
        const double cot = std::max(p, 0.0) * std::exp(-std::min(v[0], QCeiling));
        sin2 = 1.0 / (1.0 + cot * cot);
        cos2 = cot * cot * sin2;
    }
    Scattering out;
    out.c = std::sqrt(sin2);
    out.s = std::sqrt(cos2);
    out.E2 = std::min(table.Gamma * energy * sin2, energy);
    out.Fraction = E > 0.0 ? std::min(table.Gamma * sin2, 1.0) : 0.0;
    out.E1 = std::clamp(energy - out.E2, 0.0, energy);
    out.x1 = std::min(v[1], 0.0);
    out.x2 = v[2];
    return out;
}
