#include "stopping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "error.h"
#include "tablefile.h"
#include "terminal.h"
#include "workers.h"

int Frenado = 2;
int Ionizacion = 1;
constinit thread_local double rs0 = 1.8;
constinit thread_local int LayerNumber = 0;
constinit thread_local int LayerElement = 0;
STP STPO;

const StoppingModel ESA[ModelCount] = {
    {"None", "No stopping", &NoStopping},
    {"ZBL", "BK stopping", &ZBLStopping},
    {"Our", "Our model", &OurStopping},
    {"?", "This help", &NoStopping},
};

const IonizationModel IS[ModelCount] = {
    {"ZBL", "ZBL ionization", &ZBL_I},
    {"BK", "BK  ionization", &BK_I},
    {"CGJ", "CGJ ionization", &CGJ_I},
    {"MP", "MP  ionization", &MP_I},
};

void ResetStopping()
{
    Frenado = 2;
    Ionizacion = 1;
    rs0 = 1.8;
    LayerNumber = 0;
    LayerElement = 0;
    STPO.Clear();
}

double ZBL_I(double y)
{
    const double q =
        1.0 - std::exp(0.803 * std::pow(y, 0.3) - 1.3167 * std::pow(y, 0.6) - 0.38157 * y - 0.008983 * y * y);
    return q > 0.0 ? q : 0.0;
}

double BK_I(double y)
{
    const double q = 1.0 - std::exp(-0.92 * y);
    return q > 0.0 ? q : 0.0;
}

double CGJ_I(double y)
{
    const double q = 1.0 - std::exp(-0.95 * (y - 0.07));
    return q > 0.0 ? q : 0.0;
}

double MP_I(double y)
{
    const double q = (y < 0.6) ? 1.1111111 * y * y : 1.0 - std::exp(-2.0 * (y - 0.3483));
    return q > 0.0 ? q : 0.0;
}

double VelocityPerRootEnergy(double M)
{
    constexpr double AtomicVelocity = 2187690.0;         // m/s
    constexpr double ElementaryCharge = 1.602176634e-19; // J per eV
    constexpr double AtomicMassUnit = 1.66053906660e-27; // kg
    return std::sqrt(2.0 * ElementaryCharge / (M * AtomicMassUnit)) / AtomicVelocity;
}

double NoStopping(double, double, double)
{
    return 0.0;
}

namespace {

// Proton stopping in a free-electron gas (eV/Å): Lindhard's low-velocity
// friction with an empirical density correction, capped at high velocity by
// the Bethe form 4 pi n ln(2 v^2 / wp) / v^2.
double ProtonStopping(double v, double rs)
{
    const double vF = 1.919158292678 / rs;
    const double chi2 = 0.1658591099016 * rs;
    const double t = 1.0 + 2.0 * chi2 / 3.0;
    const double u = 1.0 - chi2 / 3.0;
    // The bracket over u^2 is positive for every density. Where u = 1 - chi^2/3
    // vanishes (rs = 18.09 bohr, a dilute gas between the atoms) numerator and
    // denominator vanish together: near there, its expansion in u.
    const double friction = std::fabs(u) < 1e-3 ? 1.0 / 18.0 + u * (7.0 / 81.0 + u * (11.0 / 108.0))
                                                : (std::log(t / chi2) - u / t) / (u * u);
    const double C = 1.644 * std::exp(-(rs - 2.197) * (rs - 2.197) * 0.06329113924050632) *
                     0.21220659076148535 * vF * friction;
    const double wp = std::sqrt(3.0 / (rs * rs * rs));
    double S = C;
    if (v >= std::sqrt(2.718281828 * wp * 0.5)) {
        const double bethe = wp * wp * vF * std::log(2.0 * v * v / wp) / (v * v * v);
        if (bethe < S) S = bethe;
    }
    return 51.42 * S * v / vF;
}

// Relative velocity of an ion at velocity v to the electrons of a gas with
// Fermi velocity vF (the electrons' mean speed when the ion is slow).
double RelativeVelocity(double v, double vF)
{
    if (v > vF) return v * (1.0 + 0.2 * vF * vF / (v * v));
    const double x = v / vF;
    return 0.75 * vF * (1.0 + (2.0 / 3.0) * x * x - (1.0 / 15.0) * x * x * x * x);
}

// The velocity at which RelativeVelocity(v, vF) reaches vr (which must be
// at least its value at rest, 0.75 vF).
double SlowestFitVelocity(double vr, double vF)
{
    if (vr >= 1.2 * vF) return 0.5 * (vr + std::sqrt(vr * vr - 0.8 * vF * vF));
    // 0.75 vF (1 + 2/3 x^2 - x^4/15) = vr, a quadratic in x^2 whose root in
    // [0, 1] is taken.
    const double r = vr / (0.75 * vF);
    const double x2 = 5.0 - std::sqrt(std::max(0.0, 25.0 - 15.0 * (r - 1.0)));
    return vF * std::sqrt(std::max(0.0, x2));
}

// Brandt and Kitagawa's effective charge fraction gamma of an ion Z1 at
// velocity v in an electron gas of radius rsCharge: gamma = q + (1 - q)/2
// ln(1 + (4 Lambda / rs)^2), with q the ionization fraction of the chosen
// model and Lambda the size of the ion's remaining electron cloud.
double BrandtKitagawaCharge(double v, double Z1, double rsCharge)
{
    const double vF = 1.919158292678 / rsCharge;
    const double q = IS[Ionizacion].function(RelativeVelocity(v, vF) / std::pow(Z1, 0.6666666));
    const double N = 1.0 - q;
    const double lambda = 0.4801 * std::pow(N, 0.666666) / (std::pow(Z1, 0.333333) * (1.0 - 0.143 * N));
    const double k = 4.0 * lambda / rsCharge;
    return q + 0.5 * N * std::log(1.0 + k * k);
}

// The heavy-ion effective charge fraction of Ziegler, Biersack and Littmark
// ("The Stopping and Range of Ions in Solids", 1985), whose ionization
// fraction is ZBL_I. Their fit holds from a reduced relative velocity of
// 0.13 and one Bohr velocity (1/Z1^(2/3)) up, and the velocity is never taken
// below those: a slow ion keeps a small ionization. The size of its electron
// cloud is the larger of a Thomas-Fermi-like length, which stays finite when
// the ion is nearly neutral (so the screening term keeps a slow heavy ion's
// charge well above zero), and a fitted length for partly stripped ions; the
// screening term carries 1/(2 vF^2) and a small correction near 2 MeV/u
// follows.
double ZieglerCharge(double v, double Z1, double rsCharge)
{
    const double vF = 1.919158292678 / rsCharge;
    const double z23 = std::pow(Z1, 2.0 / 3.0), z13 = std::cbrt(Z1);
    const double y = std::max({0.13, RelativeVelocity(v, vF) / z23, 1.0 / z23});
    const double q = std::min(1.0, ZBL_I(y));
    const double b = std::min(0.43, std::max(0.32, 0.12 + 0.025 * Z1)) / z13;
    const double l0 = (0.8 - q * std::min(1.2, 0.6 + Z1 / 30.0)) / z13;
    const double qMid = std::max(0.0, 0.9 - 0.025 * Z1);
    const double qHigh = std::max(0.0, 1.0 - 0.025 * std::min(16.0, Z1));
    double l1;
    if (q < 0.2)
        l1 = 0.0;
    else if (q < qMid)
        l1 = b * (q - 0.2) / std::fabs(qMid - 0.2000001);
    else if (q < qHigh)
        l1 = b;
    else
        l1 = b * (1.0 - q) / (0.025 * std::min(16.0, Z1));
    const double L = std::max(l1, l0);
    const double t = 4.0 * L * vF / 1.919;
    const double zeta = q + (1.0 - q) / (2.0 * vF * vF) * std::log(1.0 + t * t);
    // Energy per mass unit, keV/u (24.8 keV/u at one Bohr velocity). The
    // published correction weighs the target's atomic number, which the
    // electron-gas model does not know: the ion's stands in (the whole term is
    // below 1e-4 under 150 keV/u and below 1 % at its peak).
    const double a = 7.6 - std::max(0.0, std::log(std::max(24.8 * v * v, 1e-300)));
    return zeta * (1.0 + (0.18 + 0.0015 * Z1) / (Z1 * Z1) * std::exp(-a * a));
}

// Ziegler, Biersack and Littmark's effective charge fraction of helium, which
// their heavy-ion relations do not cover: a fit of gamma^2 in the logarithm
// of the energy per mass unit, held at its value of 1 keV/u below that (the
// stopping then falls with the velocity alone), with the small correction
// near 2 MeV/u that the heavy-ion charge carries as well.
double HeliumCharge(double v)
{
    const double e = std::max(1.0, 24.8 * v * v); // keV/u
    const double b = std::log(e);
    const double a = 0.2865 + b * (0.1266 + b * (-0.001429 + b * (0.02402 + b * (-0.01135 + b * 0.001475))));
    const double gamma = std::sqrt(1.0 - std::exp(-std::min(30.0, a)));
    const double c = 7.6 - b;
    // The correction's weak dependence on the target element is not known to
    // the electron-gas model; as for heavy ions, the ion's number stands in.
    return gamma * (1.0 + (0.007 + 0.00005 * 2.0) * std::exp(-c * c));
}

// The effective charge fraction with the chosen ionization model.
double ChargeFraction(double v, double Z1, double rsCharge)
{
    if (IS[Ionizacion].function == &ZBL_I) return Z1 < 3.0 ? HeliumCharge(v) : ZieglerCharge(v, Z1, rsCharge);
    return BrandtKitagawaCharge(v, Z1, rsCharge);
}

} // namespace

namespace {

// The stopping of an ion Z1 at velocity v: the proton stopping of the gas of
// radius rs scaled by the ion's effective charge squared, the charge read in
// a gas of radius rsCharge. With the heavy-ion charge of Ziegler, Biersack
// and Littmark, an ion slower than the lowest relative velocity of their
// charge fit keeps the charge it has there, and its stopping falls from the
// stopping at that velocity as (E / E_min)^p, p as their procedure gives it
// for the layer's element (LowVelocityExponent). Their procedure finds the
// velocity where the fit ends with the fast-ion form of the relative
// velocity; here the gas's density, and so vF, changes along the path, and in
// a dense gas that form would put the velocity far from where the relative
// velocity reaches the fit's end and make the stopping jump there: the form
// that holds at that velocity is inverted instead (for silicon's vF the two
// agree within 0.2 %).
double HeavyIonStopping(double v, double Z1, double rs, double rsCharge)
{
    const double gamma = ChargeFraction(v, Z1, rsCharge);
    if (IS[Ionizacion].function == &ZBL_I && Z1 >= 3.0) {
        const double vF = 1.919158292678 / rsCharge;
        const double vrMin = std::max(1.0, 0.13 * std::pow(Z1, 2.0 / 3.0));
        if (RelativeVelocity(v, vF) <= vrMin) {
            const double vMin = SlowestFitVelocity(vrMin, vF);
            const double power = LowVelocityExponent(Z1, LayerElement);
            const double scale = std::pow(v * v / (vMin * vMin), power); // (E / E_min)^power
            return ProtonStopping(vMin, rs) * scale * Z1 * Z1 * gamma * gamma;
        }
    }
    return ProtonStopping(v, rs) * Z1 * Z1 * gamma * gamma;
}

} // namespace

double LowVelocityExponent(double Z1, int layerElement)
{
    if (layerElement == 6 || ((layerElement == 14 || layerElement == 32) && Z1 <= 19.0)) return 0.375;
    return 0.5;
}

double ZBLStopping(double v, double Z1, double rs)
{
    if (Z1 < 2) return ProtonStopping(v, rs);
    return HeavyIonStopping(v, Z1, rs, rs);
}

double OurStopping(double v, double Z1, double rs)
{
    if (Z1 < 2) return ProtonStopping(v, rs);
    return HeavyIonStopping(v, Z1, rs, rs0);
}

std::string STP::FileName(int Z1)
{
    std::string name = SimFormat("InelNonLocal%02d_%02d_%02d_%04.2f", Z1, Frenado, Ionizacion, rs0);
    // With the heavy-ion charge the slow ion's stopping depends on the
    // layer's element through its exponent: layers whose exponent is not the
    // common 0.5 keep their own tables.
    const double p = LowVelocityExponent(Z1, LayerElement);
    if (Frenado != 0 && Frenado != 3 && IS[Ionizacion].function == &ZBL_I && Z1 >= 3 && p != 0.5)
        name += SimFormat("_p%05.3f", p);
    return name + ".dat";
}

void STP::Clear()
{
    std::lock_guard<std::mutex> hold(Lock);
    for (auto& row : *Ready)
        for (auto& t : row)
            t.store(nullptr, std::memory_order_release);
    Owned.clear();
}

void STP::Prepare(int Z1, int layer, double layerRs0, int layerElement)
{
    if (layer < 0 || layer >= MaxLayers || Table(Z1, layer)) return;
    const double keepRs0 = rs0;
    const int keepLayer = LayerNumber, keepElement = LayerElement;
    rs0 = layerRs0;
    LayerNumber = layer;
    LayerElement = layerElement;
    try {
        Load(Z1, layer);
    } catch (...) {
        rs0 = keepRs0;
        LayerNumber = keepLayer;
        LayerElement = keepElement;
        throw;
    }
    rs0 = keepRs0;
    LayerNumber = keepLayer;
    LayerElement = keepElement;
}

double STP::GridValue(StoppingFunction model, int Z1, int i, int j)
{
    return model(V0 + DV * i, Z1, R0 + DR * j);
}

bool STP::MatchesModel(const std::vector<double>& T, int Z1)
{
    // A table of this version holds the model's values to the last bit: a
    // few points, spread over the grid, tell one made for other settings.
    const StoppingFunction model = ESA[Frenado].function;
    for (int j : {0, 7, 60, 149, 299})
        for (int i : {0, 13, 250, 1400, 2749})
            if (T[static_cast<size_t>(j) * NVel + static_cast<size_t>(i)] != GridValue(model, Z1, i, j))
                return false;
    return true;
}

const std::vector<double>& STP::Load(int Z1, int layer)
{
    SIM_REQUIRE(Z1 >= 1 && Z1 < PairTableSize && layer >= 0, "Z1>0 && Z1<103 && LayerNumber>=0");
    if (const auto* ready = Table(Z1, layer)) return *ready;
    // One thread computes a table while the others wait for it; tables of
    // other ions are computed at the same time by the threads that ask.
    std::unique_lock<std::mutex> hold(Lock);
    auto& slot = Owned[{layer, Z1}];
    if (slot) return *slot;
    hold.unlock();

    std::unique_ptr<std::vector<double>> fresh;
    try {
        fresh = std::make_unique<std::vector<double>>();
        fresh->reserve(Values);
        AdviseHugePages(fresh->data(), Values * sizeof(double));
        fresh->resize(Values);
    } catch (const std::bad_alloc&) {
        SimFailRaw(EXIT_NO_MEMORY, "#Error: STP::Stopping, No memory\n");
    }
    std::vector<double>& T = *fresh;
    const std::string path = TablePrefix("TABLES3DDIR", "./Tables/") + FileName(Z1);
    const auto publish = [&]() -> const std::vector<double>& {
        std::lock_guard<std::mutex> again(Lock);
        auto& owned = Owned[{layer, Z1}];
        if (!owned) {
            owned = std::move(fresh);
            if (layer < MaxLayers)
                (*Ready)[static_cast<size_t>(layer)][static_cast<size_t>(Z1)].store(owned.get(),
                                                                                    std::memory_order_release);
        }
        return *owned;
    };

    // The file holds the table radius by radius; in memory it is kept
    // velocity by velocity, so that the points of one path, which differ in
    // radius but hardly in velocity, read neighbouring memory.
    std::vector<double> rows;
    try {
        rows.reserve(Values);
        AdviseHugePages(rows.data(), Values * sizeof(double));
        rows.resize(Values);
    } catch (const std::bad_alloc&) {
        SimFailRaw(EXIT_NO_MEMORY, "#Error: STP::Stopping, No memory\n");
    }
    const auto keep = [&]() -> const std::vector<double>& {
        for (size_t j = 0; j < NR; ++j)
            for (size_t i = 0; i < NVel; ++i) T[i * NR + j] = rows[j * NVel + i];
        return publish();
    };

    // A table file of any other size, or with a value that is not finite, is
    // damaged (a write cut short): it is computed again, as is one of
    // another version or made for another RS0.
    std::string data;
    if (ReadTableOrSayWhy(path, data, TableVersion)) {
        bool finite = data.size() == Values * sizeof(double);
        if (finite) std::memcpy(rows.data(), data.data(), data.size());
        for (size_t k = 0; finite && k < Values; ++k)
            finite = std::isfinite(rows[k]);
        if (!finite) {
            std::cerr << TableIgnored(path, "short or damaged");
        } else if (!MatchesModel(rows, Z1)) {
            std::cerr << TableIgnored(path, "made for another RS0");
        } else {
            std::cerr << "# Reading " + path + TERM_COL70 TERM_GREEN " CORRECT" TERM_NORMAL "\n";
            return keep();
        }
    }

    std::cerr << "# Generating non-local inelastic stopping table Z = " + std::to_string(Z1) +
                     TERM_COL70 TERM_GREEN " CORRECT" TERM_NORMAL "\n";
    const StoppingFunction model = ESA[Frenado].function;
    // Rows are shared out among the threads; the model reads this thread's
    // rs0 and layer element.
    const double callerRs0 = rs0;
    const int callerElement = LayerElement;
    std::atomic<int> nextRow{0};
    const auto work = [&] {
        rs0 = callerRs0;
        LayerElement = callerElement;
        for (int j; (j = nextRow.fetch_add(1)) < NR;)
            for (int i = 0; i < NVel; ++i)
                rows[static_cast<size_t>(j) * NVel + static_cast<size_t>(i)] = GridValue(model, Z1, i, j);
    };
    RunOnThreads("STP::Stopping", Threads, work, [&] { nextRow.store(NR); });
    // Raw doubles in the machine's byte order, as the file has always been.
    if (!WriteTableFile(path,
                        std::string_view(reinterpret_cast<const char*>(rows.data()), Values * sizeof(double)),
                        TableVersion))
        SimFailRaw(EXIT_FILE_WRITE,
                   "# Error, STP::Stopping, Can't write in " + path + "\n" + TableNotWritten(path));
    return keep();
}

double STP::StoppingSlow(double v, double Z1, double rs)
{
    SIM_REQUIRE(Frenado >= 0 && Frenado < ModelCount && Ionizacion >= 0 && Ionizacion < ModelCount,
                "Frenado and Ionizacion inside ESA and IS");
    const int z = static_cast<int>(Z1);
    const std::vector<double>* ready = Table(z, LayerNumber);
    const std::vector<double>& T = ready ? *ready : Load(z, LayerNumber);
    // The table is read on the grid it was filled on.
    const double gv = (v - V0) * (1.0 / DV);
    const double gr = (rs - R0) * (1.0 / DR);
    if (!Inside(gv, gr)) return ESA[Frenado].function(v, Z1, rs);
    return Read(T.data(), gv, gr);
}
