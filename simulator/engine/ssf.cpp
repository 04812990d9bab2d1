#include "ssf.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "error.h"
#include "tablefile.h"

uint16_t SpecificPotential[PairTableSize][PairTableSize];

void ResetSpecificPotential()
{
    std::memset(SpecificPotential, 0, sizeof SpecificPotential);
}

namespace {

// Screening codes, their file-name letters and functions.
struct ScreeningRecord
{
    int code;
    char letter;
    void (*function)(double, double&, double&); // null for the tabulated kinds
};

constexpr ScreeningRecord ScreeningTable[] = {
    {SCREEN_ZBL, 'Z', &SSF::ZBL_Screening},
    {SCREEN_FILE, 'S', nullptr},
    {SCREEN_THOMAS_FERMI, 'T', &SSF::Thomas_Fermi_Screening},
    {SCREEN_MOLIERE, 'M', &SSF::Moliere_Screening},
    {SCREEN_LENZ_JENSEN, 'L', &SSF::Lenz_Jensen_Screening},
    {SCREEN_BOHR, 'B', &SSF::Bohr_Screening},
    {SCREEN_FILE_WOPD, 'S', nullptr},
};

const ScreeningRecord& Screening(int code)
{
    for (const auto& r : ScreeningTable)
        if (r.code == code) return r;
    return ScreeningTable[0];
}

// Limits of a screening-function file, in points.
constexpr int MinScreeningPoints = 4;
constexpr int MaxScreeningPoints = 1056;

// Reads `columns` numbers per point (r first) from a screening file. Throws
// with `errorHead` + path (+ the reason) when the file is missing or malformed.
std::vector<std::vector<double>> ReadScreeningFile(const std::string& path, int columns,
                                                   const std::string& errorHead)
{
    std::string text;
    if (!ReadWholeFile(path, text)) SimFailRaw(EXIT_FILE_READ, errorHead + path + "\n");
    const auto bad = [&](const std::string& why) {
        SimFailRaw(EXIT_FILE_READ, errorHead + path + ": " + why + "\n");
    };

    std::vector<std::vector<double>> cols(static_cast<size_t>(columns));
    NumberReader in(text);
    for (;;) {
        double v[3];
        int got = 0;
        while (got < columns && in.Next(v[got]))
            ++got;
        if (got < columns) {
            if (!in.AtEnd())
                bad("a word that is not a number after " + std::to_string(cols[0].size()) + " points");
            break; // an incomplete last point is dropped, as a truncated line is
        }
        for (int c = 0; c < columns; ++c)
            cols[static_cast<size_t>(c)].push_back(v[c]);
    }
    const size_t n = cols[0].size();
    if (n < MinScreeningPoints || n > MaxScreeningPoints)
        bad("it holds " + std::to_string(n) + " points (" + std::to_string(MinScreeningPoints) + " to " +
            std::to_string(MaxScreeningPoints) + " are needed)");
    for (size_t i = 1; i < n; ++i)
        if (!(cols[0][i] > cols[0][i - 1]))
            bad("the distances do not increase at point " + std::to_string(i + 1));
    for (const auto& c : cols)
        for (double x : c)
            if (!std::isfinite(x)) bad("a value is not finite");
    return cols;
}

// Linear interpolation of y(r) at `at` from the tabulated points. The
// bracketing pair is found by bisection between the second and the last
// point, so below the second distance the values come from the line through
// the second and third points.
double Interpolate(const std::vector<double>& r, const std::vector<double>& y, double at)
{
    size_t lo = 1, hi = r.size() - 1;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (at >= r[mid])
            lo = mid;
        else
            hi = mid;
    }
    return y[lo] + (at - r[lo]) * (y[hi] - y[lo]) / (r[hi] - r[lo]);
}

std::string ScreeningFilePath(int Z1, int Z2, const char* extension)
{
    return TablePrefix("TABLES3DDIR", "./") + SimFormat("ssf%02d%02d.%s", Z1, Z2, extension);
}

} // namespace

std::string ScreeningSource(int Z1, int Z2)
{
    int code = 0;
    if (Z1 >= 0 && Z1 < PairTableSize && Z2 >= 0 && Z2 < PairTableSize) code = SpecificPotential[Z1][Z2];
    if (code != SCREEN_FILE && code != SCREEN_FILE_WOPD) return {};
    std::string text;
    const std::string source = SimFormat("SSF%d:", code);
    if (!ReadWholeFile(ScreeningFilePath(Z1, Z2, code == SCREEN_FILE ? "dat" : "wopd"), text))
        return source + "?";
    return source + SimFormat("%016llx", static_cast<unsigned long long>(TableChecksum(text)));
}

char ScreeningLetter(int code)
{
    return Screening(code).letter;
}

std::string GetSSFName(int Z1, int Z2)
{
    int code = 0;
    if (Z1 >= 0 && Z1 < PairTableSize && Z2 >= 0 && Z2 < PairTableSize) code = SpecificPotential[Z1][Z2];
    return SimFormat("%cel%02d%02d.dat", ScreeningLetter(code), Z1, Z2);
}

void SSF::ZBL_Screening(double x, double& phi, double& dphidx)
{
    const double e1 = std::exp(-3.2 * x), e2 = std::exp(-0.9423 * x), e3 = std::exp(-0.4029 * x),
                 e4 = std::exp(-0.2016 * x);
    phi = 0.18179 * e1 + 0.50986 * e2 + 0.28018 * e3 + 0.02817 * e4;
    dphidx = -0.581728 * e1 - 0.480441078 * e2 - 0.112884522 * e3 - 0.005679072 * e4;
}

void SSF::Moliere_Screening(double x, double& phi, double& dphidx)
{
    const double e1 = std::exp(-0.3 * x), e2 = std::exp(-1.2 * x), e3 = std::exp(-6.0 * x);
    phi = 0.35 * e1 + 0.55 * e2 + 0.1 * e3;
    dphidx = -0.105 * e1 - 0.66 * e2 - 0.6 * e3;
}

void SSF::Lenz_Jensen_Screening(double x, double& phi, double& dphidx)
{
    const double e1 = std::exp(-1.038 * x), e2 = std::exp(-0.3876 * x), e3 = std::exp(-0.206 * x);
    phi = 0.7466 * e1 + 0.2433 * e2 + 0.01018 * e3;
    dphidx = -0.7749708 * e1 - 0.09430308 * e2 - 0.00209708 * e3;
}

void SSF::Bohr_Screening(double x, double& phi, double& dphidx)
{
    phi = std::exp(-x);
    dphidx = -phi;
}

void SSF::Thomas_Fermi_Screening(double x, double& phi, double& dphidx)
{
    // Rational approximation (1 + (x/alpha)^lambda)^(-3/lambda).
    constexpr double lambda = 0.8034;
    constexpr double exponent = -3.7341299477221805; // -3 / lambda
    static const double alpha = std::pow(12.0, 0.6666666);
    const double u = std::pow(x / alpha, lambda);
    phi = std::pow(1.0 + u, exponent);
    // d/dx = exponent (1 + u)^(exponent - 1) lambda (x/alpha)^(lambda - 1) / alpha; infinite at x = 0.
    dphidx =
        exponent * std::pow(1.0 + u, exponent - 1.0) * lambda * std::pow(x / alpha, lambda - 1.0) / alpha;
}

void SSF::Init(int Z1, int Z2, int kind)
{
    a = ScreeningLength(Z1, Z2);
    const ScreeningRecord& rec = Screening(kind);

    if (rec.function) {
        for (int i = 0; i < Points; ++i) {
            double p, d;
            rec.function(Step * i / a, p, d);
            phi[i] = p;
            dphi[i] = d / a;
        }
        // The Thomas-Fermi approximation has an infinite slope at r = 0; the
        // interpolation between the first two points needs a finite one, and
        // the secant is what linear interpolation of phi implies there.
        if (!std::isfinite(dphi[0])) dphi[0] = (phi[1] - phi[0]) / Step;
        return;
    }

    if (kind == SCREEN_FILE) {
        const std::string path = ScreeningFilePath(Z1, Z2, "dat");
        const auto cols =
            ReadScreeningFile(path, 3, "# Error: SSF::Init, I can't read the specific screening function ");
        for (int i = 0; i < Points; ++i) {
            phi[i] = Interpolate(cols[0], cols[1], Step * i);
            dphi[i] = Interpolate(cols[0], cols[2], Step * i);
        }
        return;
    }

    // SCREEN_FILE_WOPD: the function only; its derivative by backward
    // differences (phi taken as 1 before the first point), written beside it.
    const std::string path = ScreeningFilePath(Z1, Z2, "wopd");
    const auto cols =
        ReadScreeningFile(path, 2, "# Error, SSF::Init, I can't read the specific screening function ");
    double previous = 1.0;
    for (int i = 0; i < Points; ++i) {
        phi[i] = Interpolate(cols[0], cols[1], Step * i);
        dphi[i] = (phi[i] - previous) * 200.0;
        previous = phi[i];
    }
    std::string out;
    out.reserve(Points * 40);
    for (int i = 0; i < Points; ++i) {
        AppendGeneral(out, Step * i, 6);
        out.push_back(' ');
        AppendGeneral(out, phi[i], 6);
        out.push_back(' ');
        AppendGeneral(out, dphi[i], 6);
        out.push_back('\n');
    }
    // A ".w" file that cannot be written is only a copy for the user; the run goes on.
    (void)WriteFileAtomic(ScreeningFilePath(Z1, Z2, "w"), out);
}
