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

int Frenado = 2;
int Ionizacion = 1;
thread_local double rs0 = 1.8;
thread_local int LayerNumber = 0;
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
    // 1 - chi^2/3 vanishes at rs = 18.09 bohr, where the density factor has
    // already brought the coefficient to ~1e-12 of its value in a solid.
    const double u = std::max(1.0 - chi2 / 3.0, 1e-12);
    const double C = 1.644 * std::exp(-(rs - 2.197) * (rs - 2.197) * 0.06329113924050632) *
                     0.21220659076148535 * vF * (std::log(t / chi2) - u / t) / (u * u);
    const double wp = std::sqrt(3.0 / (rs * rs * rs));
    double S = C;
    if (v >= std::sqrt(2.718281828 * wp * 0.5)) {
        const double bethe = wp * wp * vF * std::log(2.0 * v * v / wp) / (v * v * v);
        if (bethe < S) S = bethe;
    }
    return 51.42 * S * v / vF;
}

// Brandt-Kitagawa effective charge fraction gamma of an ion Z1 at velocity v,
// for an electron gas of radius rsCharge.
double ChargeFraction(double v, double Z1, double rsCharge)
{
    const double vF = 1.919158292678 / rsCharge;
    double yr;
    if (v > vF) {
        yr = v * (1.0 + 0.2 * vF * vF / (v * v));
    } else {
        const double x = v / vF;
        yr = 0.75 * vF * (1.0 + (2.0 / 3.0) * x * x - (1.0 / 15.0) * x * x * x * x);
    }
    const double q = IS[Ionizacion].function(yr / std::pow(Z1, 0.6666666));
    const double N = 1.0 - q;
    const double lambda = 0.4801 * std::pow(N, 0.666666) / (std::pow(Z1, 0.333333) * (1.0 - 0.143 * N));
    const double k = 4.0 * lambda / rsCharge;
    return q + 0.5 * N * std::log(1.0 + k * k);
}

} // namespace

double ZBLStopping(double v, double Z1, double rs)
{
    const double P = ProtonStopping(v, rs);
    if (Z1 < 2) return P;
    const double gamma = ChargeFraction(v, Z1, rs);
    return P * Z1 * Z1 * gamma * gamma;
}

double OurStopping(double v, double Z1, double rs)
{
    const double P = ProtonStopping(v, rs);
    if (Z1 < 2) return P;
    const double gamma = ChargeFraction(v, Z1, rs0);
    return P * Z1 * Z1 * gamma * gamma;
}

std::string STP::FileName(int Z1)
{
    return SimFormat("InelNonLocal%02d_%02d_%02d_%04.2f.dat", Z1, Frenado, Ionizacion, rs0);
}

const std::vector<double>* STP::Table(int Z1, int layer) const
{
    if (layer < 0 || layer >= MaxLayers || Z1 < 0 || Z1 >= PairTableSize) return nullptr;
    return (*Ready)[static_cast<size_t>(layer)][static_cast<size_t>(Z1)].load(std::memory_order_acquire);
}

void STP::Clear()
{
    std::lock_guard<std::mutex> hold(Lock);
    for (auto& row : *Ready)
        for (auto& t : row)
            t.store(nullptr, std::memory_order_release);
    Owned.clear();
}

void STP::Prepare(int Z1, int layer, double layerRs0)
{
    if (layer < 0 || layer >= MaxLayers || Table(Z1, layer)) return;
    const double keepRs0 = rs0;
    const int keepLayer = LayerNumber;
    rs0 = layerRs0;
    LayerNumber = layer;
    try {
        Load(Z1, layer);
    } catch (...) {
        rs0 = keepRs0;
        LayerNumber = keepLayer;
        throw;
    }
    rs0 = keepRs0;
    LayerNumber = keepLayer;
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
        fresh = std::make_unique<std::vector<double>>(Values);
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

    // A table file of any other size, or with a value that is not finite, is
    // damaged (a write cut short): it is computed again.
    std::string data;
    if (ReadTableFile(path, data) && data.size() == Values * sizeof(double)) {
        std::memcpy(T.data(), data.data(), data.size());
        bool finite = true;
        for (double x : T)
            finite = finite && std::isfinite(x);
        if (finite) {
            std::cerr << "# Reading " + path + TERM_COL70 TERM_GREEN " CORRECT" TERM_NORMAL "\n";
            return publish();
        }
    }

    std::cerr << "# Generating non-local inelastic stopping table Z = " + std::to_string(Z1) +
                     TERM_COL70 TERM_GREEN " CORRECT" TERM_NORMAL "\n";
    const StoppingFunction model = ESA[Frenado].function;
    for (int j = 0; j < NR; ++j)
        for (int i = 0; i < NVel; ++i)
            T[static_cast<size_t>(j) * NVel + static_cast<size_t>(i)] = model(V0 + DV * i, Z1, R0 + DR * j);
    // Raw doubles in the machine's byte order, as the file has always been.
    if (!WriteTableFile(path,
                        std::string_view(reinterpret_cast<const char*>(T.data()), Values * sizeof(double))))
        SimFailRaw(EXIT_FILE_WRITE, "# Error, STP::Stopping, Can't write in " + path + "\n");
    return publish();
}

double STP::Stopping(double v, double Z1, double rs)
{
    SIM_REQUIRE(Frenado >= 0 && Frenado < ModelCount && Ionizacion >= 0 && Ionizacion < ModelCount,
                "Frenado and Ionizacion inside ESA and IS");
    const int z = static_cast<int>(Z1);
    const std::vector<double>* ready = Table(z, LayerNumber);
    const std::vector<double>& T = ready ? *ready : Load(z, LayerNumber);
    // The table is read on the grid it was filled on.
    const double gv = (v - V0) * (1.0 / DV);
    const double gr = (rs - R0) * (1.0 / DR);
    if (!(gv >= 0.0 && gv < NVel - 1 && gr >= 0.0 && gr < NR - 1)) return ESA[Frenado].function(v, Z1, rs);
    const int n = static_cast<int>(gv), m = static_cast<int>(gr);
    const double wv = gv - n, wr = gr - m;
    const double* row = T.data() + static_cast<size_t>(m) * NVel + n;
    const double lower = row[0] + wv * (row[1] - row[0]);
    const double upper = row[NVel] + wv * (row[NVel + 1] - row[NVel]);
    return lower + wr * (upper - lower);
}
