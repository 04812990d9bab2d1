#include "amorf.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "error.h"
#include "resultfile.h"

clase_Amorfizacion Amorfizacion;

namespace {
// Deepest depth (Å) the profile can widen to; far beyond any target.
constexpr double MaxProfileDepth = 1e30;
} // namespace

void ResetAmorfizacion()
{
    Amorfizacion = clase_Amorfizacion();
}

std::string ResultPath(std::string_view directory, std::string_view name)
{
    std::string path(directory);
    if (!path.empty()) path += '/';
    path += name;
    return path;
}

// ---------------------------------------------------------------- VarHst

VarHst::VarHst()
{
    Clear(0.0f);
}

void VarHst::Set(float lower, float upper)
{
    const float width = (upper - lower) * 0.01f;
    SIM_REQUIRE(width > 0.0f, "mAncho>0");
    Lower = lower;
    Upper = upper;
    Width = width;
}

void VarHst::Clear(float value)
{
    std::fill(std::begin(Bins), std::end(Bins), value);
}

void VarHst::Rebin(float lower, float upper)
{
    const double newWidth = (static_cast<double>(upper) - lower) * 0.01;
    SIM_REQUIRE(newWidth > 0.0, "nAncho>0");
    double out[VarHstBins] = {};
    for (int i = 0; i < VarHstBins; ++i) {
        if (Bins[i] == 0.0f) continue;
        const double a = Lower + static_cast<double>(i) * Width;
        const double b = a + Width;
        // New bins that [a, b) touches.
        int j0 = static_cast<int>(std::floor((a - lower) / newWidth));
        int j1 = static_cast<int>(std::floor((b - lower) / newWidth));
        j0 = std::max(j0, 0);
        j1 = std::min(j1, VarHstBins - 1);
        for (int j = j0; j <= j1; ++j) {
            const double c = lower + static_cast<double>(j) * newWidth;
            const double overlap = std::min(b, c + newWidth) - std::max(a, c);
            if (overlap > 0.0) out[j] += Bins[i] * overlap;
        }
    }
    for (int j = 0; j < VarHstBins; ++j) Bins[j] = static_cast<float>(out[j] / newWidth);
    Lower = lower;
    Upper = upper;
    Width = static_cast<float>(newWidth);
}

double VarHst::Integral() const
{
    double sum = 0.0;
    for (float v : Bins) sum += v;
    return sum * Width;
}

// ------------------------------------------------------ clase_Amorfizacion

clase_Amorfizacion::clase_Amorfizacion()
{
    Damage.Set(0.0f, 10.0f);
    Damage.Clear(0.0f);
}

void clase_Amorfizacion::Init(double /*dose*/, double area, int level, double recombination, double kinchinPease,
                              double amorphizationDensity, double cutOffEnergy, double displacementEnergy,
                              int /*blockIndex*/, const char* previousDamageFile, double doseRate,
                              double /*effectiveWeight*/, std::string_view directory)
{
    // Values that would turn the profile into NaN; the parameter reader refuses them first.
    SIM_REQUIRE(area > 0.0, "ImplantationArea>0");
    SIM_REQUIRE(amorphizationDensity > 0.0, "AmorphizationDensity>0");
    SIM_REQUIRE(displacementEnergy > 0.0, "DisplacementEnergy>0");

    // The box width sets the grid of an empty profile only: once a block has
    // left damage, its grid is kept, since moving the ends without re-binning
    // would squeeze that damage into the wrong depths.
    // The profile keeps its grid in single precision, where a width below
    // about 1e-45 Å is 0: such a width is held as the smallest one a float
    // has. Nothing is lost by that, since a grid finer than any depth is
    // widened to the first damaged depth as soon as damage arrives, the same
    // from either width.
    if (AnchoCajas > 0.0 && Damage.Integral() == 0.0) {
        const float width =
            std::max(static_cast<float>(AnchoCajas), std::numeric_limits<float>::denorm_min());
        Damage.Set(0.0f, 100.0f * width);
        Damage.Width = width;
    }
    Area = area;
    CutOffEnergy = cutOffEnergy;
    DisplacementEnergy = displacementEnergy;
    RecombinationFactor = recombination;
    KinchinPeaseConstant = kinchinPease;
    AmorphizationDensity = amorphizationDensity;
    LevelOfSimulation = level;
    DoseRate = doseRate;
    Directory.assign(directory);

    // Damage carries over from block to block (dose steps): the profile is not cleared.
    std::string name = previousDamageFile ? previousDamageFile : "";
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (!name.empty()) ReadPreviousDamage(name);
}

void clase_Amorfizacion::ReadPreviousDamage(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) SimFailRaw(EXIT_FILE_READ, "# I can't open (" + name + ")\n");
    std::cout << "# Reading (" << name << ")\n";
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    auto bad = [&](const char* why) {
        SimFail(EXIT_FILE_READ, "clase_Amorfizacion::Init", name + " is not a damage profile: " + why);
    };
    const char* p = text.data();
    const char* end = p + text.size();
    auto skipBlanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    };
    auto number = [&]() -> double {
        skipBlanks();
        double v = 0.0;
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc() || !std::isfinite(v)) bad("a value is missing or is not a number");
        p = r.ptr;
        return v;
    };
    skipBlanks();
    if (p == end || *p != '#') bad("the first line must start with '#'");
    ++p;
    const double lower = number();
    const double upper = number();
    const double width = number();
    if (!(upper > lower) || !(width > 0.0) || std::fabs(width - (upper - lower) * 0.01) > 1e-3 * width)
        bad("its ends and bin width do not agree");
    float bins[VarHstBins];
    for (int i = 0; i < VarHstBins; ++i) {
        number(); // depth (nm)
        const double v = number();
        number(); // percentage
        if (v < 0.0) bad("a damage density is negative");
        bins[i] = static_cast<float>(v);
    }
    Damage.Lower = static_cast<float>(lower);
    Damage.Upper = static_cast<float>(upper);
    Damage.Width = static_cast<float>(width);
    std::copy(std::begin(bins), std::end(bins), Damage.Bins);
}

void clase_Amorfizacion::Extend(double x)
{
    const double width = Damage.Width;
    const double b = std::floor((x - Damage.Lower) / width);
    const double upper = Damage.Lower + (b + 2.0) * width;
    const double newWidth = (upper - Damage.Lower) * 0.01;
    SIM_REQUIRE(newWidth > 0.0, "nAncho>0");
    if (newWidth > width) Damage.Rebin(Damage.Lower, static_cast<float>(upper));
}

int clase_Amorfizacion::DepthBin(double depth)
{
    // Depths past MaxProfileDepth would widen the float profile beyond its range.
    if (!(depth >= Damage.Lower) || !(depth < MaxProfileDepth)) return -1;
    double q = (depth - Damage.Lower) / Damage.Width;
    if (q >= VarHstBins) {
        Extend(depth);
        q = (depth - Damage.Lower) / Damage.Width;
    }
    // Float rounding of the new width can leave the deepest depth a hair past bin 99.
    return std::min(static_cast<int>(q), VarHstBins - 1);
}

double clase_Amorfizacion::AmorphizedFraction(int bin) const
{
    if (bin < 0 || bin >= VarHstBins) return 0.0;
    return Damage.Bins[bin] / AmorphizationDensity;
}

void clase_Amorfizacion::SeqDamageAccumulation(double depth, double energy, char kind, double count,
                                               double temperature)
{
    Accumulate(depth, energy, kind, count, temperature);
    if (Calls != 0 && Calls % 10000 == 0) WriteAmorphization();
    ++Calls;
}

namespace {

// Survival probability of a new defect for an activation energy (eV) at a temperature (K).
double Survival(double activation, double temperature, double cteD, double doseRate)
{
    double boltzmann;
    if (temperature > 0.0) {
        // exp(x) is 1 in double precision for |x| < 2^-60; with the default
        // constants nearly every event lands here, and the call is saved.
        // A numerator below 2^-61 of the denominator rounds to a quotient
        // below 2^-60 whatever the rounding, so the division is saved too.
        const double numerator = activation * 1.602e-19, denominator = 1.38e-23 * temperature;
        if (std::fabs(numerator) < 0x1p-61 * denominator) boltzmann = 1.0;
        else {
            const double x = numerator / denominator;
            boltzmann = std::fabs(x) < 0x1p-60 ? 1.0 : std::exp(x);
        }
    } else boltzmann = activation > 0.0 ? HUGE_VAL : (activation == 0.0 ? 1.0 : 0.0); // the T → 0 limit
    double p = 1.62e-13 * boltzmann * cteD * doseRate;
    if (std::isnan(p)) p = 0.0; // an infinite factor times a zero constant: no survival
    return std::min(p, 1.0);
}

} // namespace

double clase_Amorfizacion::SurvivalBound(double temperature) const
{
    return std::max(Survival(CteB, temperature, CteD, DoseRate), Survival(CteB + CteC, temperature, CteD, DoseRate));
}

void clase_Amorfizacion::Accumulate(double depth, double energy, char kind, double count, double temperature)
{
    const int b = DepthBin(depth);
    if (b >= 0) {
        const double volume = Area * Damage.Width; // Å^3
        double deposited;
        if (LevelOfSimulation == 1) deposited = std::min(energy, CutOffEnergy * volume);
        else deposited = (kind == 'B') ? DisplacementEnergy * count : energy;

        // Modified Kinchin-Pease number of displaced atoms.
        const double n = deposited * KinchinPeaseConstant / (2.0 * DisplacementEnergy);
        EventCount += n;

        // Survival of the new defects: an activation energy CteB + CteC·f (eV)
        // over kT with an attempt period of 1.62e-13 s, scaled by the dose rate.
        // A bin clamped to the amorphization density holds its float rounding:
        // it counts as fully amorphized.
        const float saturated = static_cast<float>(AmorphizationDensity);
        const double f = Damage.Bins[b] >= saturated ? 1.0 : Damage.Bins[b] / AmorphizationDensity;
        const double activation = CteB + CteC * f; // eV
        const double p = Survival(activation, temperature, CteD, DoseRate);
        RecombinationFactor = p;
        const double added = p * n * (1.0 - f);
        DamageAccumulator += added;
        float& bin = Damage.Bins[b];
        bin = static_cast<float>(bin + added / volume);
        if (bin > AmorphizationDensity) bin = static_cast<float>(AmorphizationDensity);
    }
}

void clase_Amorfizacion::WriteAmorphization() const
{
    // The run rewrites this file every 10000 events, so the text is built in
    // one buffer: std::to_chars in general form with six digits writes what
    // "%g" writes in the C locale, at a fraction of the cost.
    std::string text;
    text.reserve(64 * (VarHstBins + 2));
    auto put = [&text](double v, char after) {
        char digits[32];
        const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 6);
        text.append(digits, r.ptr);
        text += after;
    };
    text += "# ";
    put(Damage.Lower, ' ');
    put(Damage.Upper, ' ');
    put(Damage.Width, '\n');
    for (int i = 0; i < VarHstBins; ++i) {
        const float depthNm = static_cast<float>(i) * Damage.Width * 0.1f;
        const double density = Damage.Bins[i];
        put(depthNm, ' ');
        put(density, ' ');
        put(density * 100.0 / AmorphizationDensity, '\n');
    }
    text += "# Distance(nm) defects/A^3  percentage_of_amorphization\n";
    ResultFile out(ResultPath(Directory, "Amorph1D.dat"), "w", "# I can't write in ");
    out.Write(text);
    out.Close();
}

namespace {

bool PipePrintf(FILE* pipe, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool PipePrintf(FILE* pipe, const char* fmt, ...)
{
    CNumericLocale c;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vfprintf(pipe, fmt, ap);
    va_end(ap);
    return n >= 0;
}

} // namespace

bool clase_Amorfizacion::ShowGnuPlot(const char* gpInit, const char* gpPlot, FILE* pipe) const
{
    if (!pipe) return true;
    bool ok = PipePrintf(pipe, "set data style lines; set nolog; set grid\n");
    ok = ok && PipePrintf(pipe, "set xlabel \"Depth (nm)\"\n");
    ok = ok && PipePrintf(pipe, "set ylabel \"%%Amorphization\"\n");
    ok = ok && PipePrintf(pipe, "set title \"Percentage of Amorphization\"\n");
    ok = ok && PipePrintf(pipe, "%s\n", gpInit ? gpInit : "");
    ok = ok && PipePrintf(pipe, "plot \"%s\" u 1:3 %s\n", ResultPath(Directory, "Amorph1D.dat").c_str(),
                          gpPlot ? gpPlot : "");
    return std::fflush(pipe) == 0 && ok;
}

bool Plot2PSDamage(FILE* pipe, const char* name, std::string_view directory)
{
    if (!pipe) return true;
    const std::string output = ResultPath(directory, std::string(name ? name : "") + ".ps");
    bool ok = PipePrintf(pipe, "set term post portrait enh color solid \"Helvetica\" 8\n");
    ok = ok && PipePrintf(pipe, "set size 0.7,0.35; set format y \"10^{%%T}\"\n");
    ok = ok && PipePrintf(pipe, "set size 0.7,0.35; set format \n");
    ok = ok && PipePrintf(pipe, "set output \"%s\"\n", output.c_str());
    ok = ok && PipePrintf(pipe, "set notime; set title; replot\n");
    ok = ok && PipePrintf(pipe, "set term x11; set notime; set title\n");
    return std::fflush(pipe) == 0 && ok;
}
