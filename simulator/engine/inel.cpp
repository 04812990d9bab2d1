#include "inel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "error.h"
#include "stopping.h"
#include "tablefile.h"
#include "terminal.h"

InelT IT;

namespace {

constexpr double AtomicVelocity = 2187690.0; // m/s per atomic unit of velocity
constexpr double JouleToEV = 6.241506363094028e18;

} // namespace

void InelT::Clear()
{
    std::lock_guard<std::recursive_mutex> hold(Lock);
    for (auto& row : Ready)
        for (auto& t : row)
            t.store(nullptr, std::memory_order_release);
    for (auto& row : Tables)
        for (auto& t : row)
            t.reset();
    ScreenZmax = ScreenZmin = 0;
}

void InelT::Prepare(int Za, int Zb)
{
    const int Zmax = std::max(Za, Zb), Zmin = std::min(Za, Zb);
    SIM_REQUIRE(Zmin >= 1 && Zmax < PairTableSize, "Z>0 && Z<103");
    if (!Table(Zmax, Zmin)) Load(Zmax, Zmin);
}

void InelT::UseScreening(int Zmax, int Zmin)
{
    if (Zmax == ScreenZmax && Zmin == ScreenZmin) return;
    // The loss function always uses the universal screening, whatever pair potential was chosen.
    Screen.Init(Zmax, Zmin, SCREEN_ZBL);
    a = ScreeningLength(Zmax, Zmin);
    ScreenZmax = Zmax;
    ScreenZmin = Zmin;
}

double InelT::Formula(double r, int Zmax, int Zmin)
{
    std::lock_guard<std::recursive_mutex> hold(Lock);
    UseScreening(Zmax, Zmin);
    const double c = 1.0 / (1.0 + std::pow(static_cast<double>(Zmin) / Zmax, 1.0 / 6.0));
    const double xa = c * std::cbrt(static_cast<double>(Zmax)) * r * 2.1344602627814626;
    const double xb = (1.0 - c) * std::cbrt(static_cast<double>(Zmin)) * r * 2.1344602627814626;
    const auto F = [&](double x0) {
        if (x0 >= 30.0) return 1e-10;
        double sum = 0.0;
        // x = x0, x0 + 0.02, ... below 30, counted by an integer so no step is added or lost.
        for (int k = 0;; ++k) {
            const double x = x0 + 0.02 * k;
            if (x >= 30.0) break;
            double phi, dphi;
            Screen.At(x * a, phi, dphi);
            sum += 0.02 * phi * phi / x;
        }
        return sum;
    };
    return (static_cast<double>(Zmax) * Zmax * F(xa) + static_cast<double>(Zmin) * Zmin * F(xb)) *
           7.549079e-15;
}

const std::array<double, InelT::Points>& InelT::Load(int Zmax, int Zmin)
{
    std::lock_guard<std::recursive_mutex> hold(Lock);
    auto& slot = Tables[Zmax][Zmin];
    if (!slot) {
        std::unique_ptr<std::array<double, Points>> fresh;
        try {
            fresh = std::make_unique<std::array<double, Points>>();
        } catch (const std::bad_alloc&) {
            SimFailRaw(EXIT_NO_MEMORY, "# Error: Inel::FFF, No memory\n");
        }
        std::array<double, Points>& T = *fresh;
        const std::string path =
            TablePrefix("TABLES3DDIR", "./Tables/") + SimFormat("InelLocal_%02d_%02d.dat", Zmin, Zmax);
        std::string data;
        bool loaded = false;
        // Any other size, or a value that is not finite, marks a damaged file: it is computed again.
        if (ReadTableFile(path, data) && data.size() == sizeof(T)) {
            std::memcpy(T.data(), data.data(), sizeof(T));
            loaded = std::all_of(T.begin(), T.end(), [](double x) { return std::isfinite(x); });
        }
        if (loaded) {
            std::cerr << "# Reading " << path << TERM_COL70 TERM_GREEN " CORRECT" TERM_NORMAL "\n";
        } else {
            std::cerr << "# Generating     local inelastic stopping table, Z1 = " << Zmax << ", Z2 = " << Zmin
                      << " : ";
            for (int k = 0; k < Points; ++k)
                T[static_cast<size_t>(k)] = Formula(R0 + DR * k, Zmax, Zmin);
            std::cerr << Points << TERM_COL70 TERM_GREEN " CORRECT" TERM_NORMAL "\n";
            if (!WriteTableFile(path, std::string_view(reinterpret_cast<const char*>(T.data()), sizeof(T))))
                SimFailRaw(EXIT_FILE_WRITE, "# Error: Inel::FFF, Can't write in " + path + "\n");
        }
        slot = std::move(fresh);
        Ready[Zmax][Zmin].store(slot.get(), std::memory_order_release);
    }
    return *slot;
}

double InelT::FFF(double r, double Za, double Zb)
{
    const int Zmax = static_cast<int>(std::max(Za, Zb));
    const int Zmin = static_cast<int>(std::min(Za, Zb));
    SIM_REQUIRE(Zmin >= 1 && Zmax < PairTableSize, "Z>0 && Z<103");
    const std::array<double, Points>* ready = Table(Zmax, Zmin);
    const std::array<double, Points>& T = ready ? *ready : Load(Zmax, Zmin);
    double value;
    return Lookup(T, r, value) ? value : Formula(r, Zmax, Zmin);
}

bool InelT::Lookup(const std::array<double, Points>& T, double r, double& value)
{
    // Read on the grid the table was filled on.
    const double g = (r - R0) * (1.0 / DR);
    if (g < 0.0) { // closer than the first point: the loss function's value there
        value = T[0];
        return true;
    }
    const int n = static_cast<int>(g);
    if (n >= Points - 1) return false;
    value = T[static_cast<size_t>(n)] + (g - n) * (T[static_cast<size_t>(n) + 1] - T[static_cast<size_t>(n)]);
    return true;
}

namespace {

// Weight of a point of the path at velocity v (a.u.), per unit of the loss
// function F: the weight is F times this.
double Weight(double v)
{
    // [0.7 / V + s (V - 0.7 / V)] with V in m/s; written as 0.7 (1 - s) / V + s V, whose
    // limit at v = 0 is 0, so a particle at rest contributes nothing instead of dividing by 0.
    if (!(v > 0.0)) return 0.0;
    const double V = AtomicVelocity * v;
    const double e = std::exp(-2.0408163265306127 * v * v);
    const double s = 2.0 * e / (1.0 + e * e);
    const double oneMinusS = (1.0 - e) * (1.0 - e) / (1.0 + e * e);
    return 0.7 * oneMinusS / V + s * V;
}

} // namespace

double InelLosses(double Z1, double M1, Vector P, Vector D1, double Ea, double Eb, double L, double Z2,
                  Vector T0, Vector T1, Vector D2, Vector D3)
{
    if (!(L > 0.0)) return 0.0;
    constexpr int Steps = 6;
    const double G = VelocityPerRootEnergy(M1);
    const double ds = L / Steps;
    const Vector partnerStep = (T1 - T0) / Steps;

    // The pair's table, looked up once for the twelve points.
    const int Zmax = static_cast<int>(std::max(Z1, Z2));
    const int Zmin = static_cast<int>(std::min(Z1, Z2));
    SIM_REQUIRE(Zmin >= 1 && Zmax < PairTableSize, "Z>0 && Z<103");
    const std::array<double, InelT::Points>* ready = IT.Table(Zmax, Zmin);
    const std::array<double, InelT::Points>& table = ready ? *ready : IT.Load(Zmax, Zmin);
    const auto F = [&](double r) {
        double value;
        return InelT::Lookup(table, r, value) ? value : IT.Formula(r, Zmax, Zmin);
    };

    // Approach: the ion along D1 with its energy going linearly from Ea to Eb,
    // the partner from T0 to T1.
    double sum1 = 0.0;
    Vector a = P, b = T0;
    for (int k = 0; k < Steps; ++k) {
        const double s = ds * k;
        a = P + s * D1;
        b = T0 + k * partnerStep;
        const double v = G * std::sqrt(std::max(0.0, Ea + s * (Eb - Ea) / L));
        sum1 += F((a - b).Norm()) * Weight(v);
    }
    a = P + (Steps * ds) * D1;
    b = T0 + Steps * partnerStep;

    // Separation: the ion along D3 at the velocity of Ea, the partner along D2.
    double sum2 = 0.0;
    const Vector d2 = Normalized(D2);
    const double partnerLength = (T1 - T0).Norm() / Steps;
    const double weight = Weight(G * std::sqrt(std::max(0.0, Ea)));
    for (int k = 0; k < Steps; ++k) {
        sum2 += F((a - b).Norm()) * weight;
        a += ds * D3;
        b += partnerLength * d2;
    }
    return ds * (sum1 + sum2) * 1e-10 * JouleToEV;
}
