#include "edt1d.h"

#include <cmath>
#include <iostream>

#include "error.h"
#include "tablefile.h"

EDT1D::EDT1D() : r{0.0, 0.0}, lnRho{0.0, 0.0}, nd(1) {}

void EDT1D::ReadTable(const std::string& name, int report)
{
    const std::string path = TablePrefix("EDTDIR", "./Tables/") + name;
    std::string text;
    if (!ReadWholeFile(path, text))
        SimFailRaw(EXIT_FILE_READ, "\n# Error: EDT1D::ReadTable, File (1D) not found: " + path + "\n");
    const auto bad = [&](const std::string& why) {
        SimFail(EXIT_FILE_READ, "EDT1D::ReadTable", path + ": " + why);
    };

    std::vector<double> radius, logDensity;
    NumberReader in(text);
    for (;;) {
        double x, rho;
        if (!in.Next(x)) {
            if (!in.AtEnd())
                bad("a word that is not a number after " + std::to_string(radius.size()) + " pairs");
            break;
        }
        if (!in.Next(rho)) {
            if (!in.AtEnd())
                bad("a word that is not a number after " + std::to_string(radius.size()) + " pairs");
            break; // a lone radius at the end is no pair
        }
        // A negative radius or a density not above 0 ends the data; what follows is not read.
        if (x < 0.0 || !(rho > 0.0)) break;
        if (!std::isfinite(x) || !std::isfinite(rho)) bad("a value is not finite");
        if (!radius.empty() && !(x > radius.back()))
            bad("the radii do not increase at pair " + std::to_string(radius.size() + 1));
        radius.push_back(x);
        logDensity.push_back(std::log(rho));
    }
    // The interpolation brackets between the second and the last point.
    if (radius.size() < 4)
        bad("it holds " + std::to_string(radius.size()) + " pairs (at least 4 are needed)");
    r = std::move(radius);
    lnRho = std::move(logDensity);
    nd = static_cast<int>(r.size()) - 1;
    if (report) std::cerr << "(" << path << ") ND = " << nd << "\n";
}

double EDT1D::Interpolate1D(double x) const
{
    if (x <= 0.0 || nd < 2) return 0.0; // nd < 2: no table was read
    int lo = 1, hi = nd;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (x >= r[static_cast<size_t>(mid)])
            lo = mid;
        else
            hi = mid;
    }
    const size_t i = static_cast<size_t>(hi) - 1, j = static_cast<size_t>(hi);
    return std::exp(lnRho[i] + (x - r[i]) * (lnRho[j] - lnRho[i]) / (r[j] - r[i]));
}

RadialLookup::RadialLookup(const EDT1D& table) : Table(table)
{
    if (table.nd < 2) return;
    // About 4096 buckets up to the last radius; most hold one radius or none.
    const double last = table.r[static_cast<size_t>(table.nd)];
    if (!(last > 0.0)) return;
    constexpr int Buckets = 4096;
    Scale = Buckets / last;
    First.resize(Buckets + 1);
    // First[k]: the smallest j in [2, nd] with r[j] > k / Scale, or nd.
    int j = 2;
    for (int k = 0; k <= Buckets; ++k) {
        const double edge = k / Scale;
        while (j < table.nd && !(table.r[static_cast<size_t>(j)] > edge)) ++j;
        First[static_cast<size_t>(k)] = j;
    }
}

double RadialLookup::operator()(double x) const
{
    const EDT1D& t = Table;
    if (x <= 0.0 || t.nd < 2) return 0.0;
    if (First.empty()) return t.Interpolate1D(x);
    // The bisection of Interpolate1D ends at the smallest j in [2, nd] with
    // x < r[j] (nd when there is none). The bucket below x's own one starts
    // at or before it whatever the rounding of x * Scale.
    const double g = x * Scale;
    int hi;
    if (!(g < static_cast<double>(First.size() - 1))) {
        hi = First.back();
    } else {
        const int k = static_cast<int>(g);
        hi = First[static_cast<size_t>(k > 0 ? k - 1 : 0)];
    }
    while (hi < t.nd && x >= t.r[static_cast<size_t>(hi)]) ++hi;
    const size_t i = static_cast<size_t>(hi) - 1, j = static_cast<size_t>(hi);
    return std::exp(t.lnRho[i] + (x - t.r[i]) * (t.lnRho[j] - t.lnRho[i]) / (t.r[j] - t.r[i]));
}
