#include "inel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Square roots of six values in place, two at a time.
void Roots(double (&x)[6])
{
#if defined(__SSE2__)
    for (int k = 0; k < 6; k += 2)
        _mm_store_pd(x + k, _mm_sqrt_pd(_mm_load_pd(x + k)));
#else
    for (double& y : x) y = std::sqrt(y);
#endif
}

// a[k] / b[k] into a, two at a time.
void Quotients(double (&a)[6], const double (&b)[6])
{
#if defined(__SSE2__)
    for (int k = 0; k < 6; k += 2)
        _mm_store_pd(a + k, _mm_div_pd(_mm_load_pd(a + k), _mm_load_pd(b + k)));
#else
    for (int k = 0; k < 6; ++k) a[k] /= b[k];
#endif
}

// Velocity (a.u.) per square root of energy (eV) of the last mass asked for.
double VelocityPerRootEnergyOf(double M)
{
    thread_local double mass = 0.0, G = 0.0;
    if (M != mass) {
        G = VelocityPerRootEnergy(M);
        mass = M;
    }
    return G;
}

} // namespace

InelIonPath::InelIonPath(double M1, Vector P, Vector D1, double Ea, double Eb, double L, Vector D3)
{
    if (!(L > 0.0)) return;
    Moves = true;
    const double G = VelocityPerRootEnergyOf(M1);
    Ds = L / Steps;
    // Approach: along D1 with the energy going linearly from Ea to Eb, so
    // v^2 and the exponent of e = exp(-v^2 / 0.49) change by the same amount
    // from point to point: e is carried from point to point by one factor.
    // The product of k factors stays within a few units in the last place of
    // the exponential of each point; an e so small that the product could
    // underflow on the way is computed point by point instead.
    constexpr double C = 2.0408163265306127; // 1 / 0.49
    const double e0 = std::exp(-C * G * G * std::max(0.0, Ea));
    const bool carried = e0 > 1e-200;
    const double factor = carried ? std::exp(-C * G * G * (Eb - Ea) / Steps) : 0.0;
    const double slope = (Eb - Ea) / L;
    alignas(16) double v[Steps], num[Steps], den[Steps];
    for (int k = 0; k < Steps; ++k) {
        const double s = Ds * k;
        v[k] = std::max(0.0, Ea + s * slope);
    }
    Roots(v);
    // The weight of a point at velocity V = AtomicVelocity v (m/s, v in a.u.),
    // per unit of the loss function, with s = 2 e / (1 + e^2):
    // 0.7 / V + s (V - 0.7 / V), written as (0.7 (1 - e)^2 + 2 e V^2) / ((1 + e^2) V).
    // A particle at rest (V = 0) gets no weight instead of dividing by 0.
    double e = e0;
    for (int k = 0; k < Steps; ++k) {
        v[k] *= G;
        if (!carried) e = std::exp(-C * v[k] * v[k]);
        const double V = AtomicVelocity * v[k], f = std::min(e, 1.0);
        num[k] = 0.7 * (1.0 - f) * (1.0 - f) + 2.0 * f * V * V;
        den[k] = (1.0 + f * f) * V;
        e *= factor;
    }
    Quotients(num, den);
    for (int k = 0; k < Steps; ++k)
        Weights[k] = v[k] > 0.0 ? num[k] : 0.0;
    // Separation: along D3 at the velocity of Ea, the weight of the first point.
    for (int k = 0; k < Steps; ++k)
        Weights[Steps + k] = Weights[0];
    Start = P;
    Approach = Ds * D1;
    Separation = Ds * D3;
}

double InelLosses(const InelIonPath& ion, double Z1, double Z2, Vector T0, Vector T1, Vector D2)
{
    if (!ion.Moves) return 0.0;
    constexpr int Steps = InelIonPath::Steps;

    // The pair's table, looked up once for the twelve points.
    const int Zmax = static_cast<int>(std::max(Z1, Z2));
    const int Zmin = static_cast<int>(std::min(Z1, Z2));
    SIM_REQUIRE(Zmin >= 1 && Zmax < PairTableSize, "Z>0 && Z<103");
    const std::array<double, InelT::Points>* ready = IT.Table(Zmax, Zmin);
    const std::array<double, InelT::Points>& table = ready ? *ready : IT.Load(Zmax, Zmin);

    // The partner: from T0 to T1 during the approach, then on along D2 by
    // the same length per point. From the partner to the ion's point k the
    // vector is A + k B, its square A.A + k (2 A.B + k B.B): rounding errors
    // of ~1e-16 of the larger of A.A and B.B, far below the table's spacing.
    alignas(16) double r[2 * Steps];
    const Vector partnerStep = (T1 - T0) * (1.0 / Steps);
    const Vector A = ion.Start - T0, B = ion.Approach - partnerStep;
    // Along D2 (as it is when of no length) by the length of a step of the approach.
    const double d2 = D2.Norm();
    const Vector separationStep = D2 * (d2 != 0.0 ? partnerStep.Norm() / d2 : partnerStep.Norm());
    const Vector C = A + Steps * B, E = ion.Separation - separationStep;
    const double aa = A * A, ab = 2.0 * (A * B), bb = B * B;
    const double cc = C * C, ce = 2.0 * (C * E), ee = E * E;
    for (int k = 0; k < Steps; ++k) {
        r[k] = std::max(0.0, aa + k * (ab + k * bb));
        r[Steps + k] = std::max(0.0, cc + k * (ce + k * ee));
    }
#if defined(__SSE2__)
    for (int k = 0; k < 2 * Steps; k += 2)
        _mm_store_pd(r + k, _mm_sqrt_pd(_mm_load_pd(r + k)));
#else
    for (double& x : r) x = std::sqrt(x);
#endif
    const auto F = [&](double d) {
        double value;
        return InelT::Lookup(table, d, value) ? value : IT.Formula(d, Zmax, Zmin);
    };
    double sum1 = 0.0, sum2 = 0.0;
    for (int k = 0; k < Steps; ++k)
        sum1 += F(r[k]) * ion.Weights[k];
    for (int k = Steps; k < 2 * Steps; ++k)
        sum2 += F(r[k]) * ion.Weights[k];
    return ion.Ds * (sum1 + sum2) * 1e-10 * JouleToEV;
}

double InelLosses(double Z1, double M1, Vector P, Vector D1, double Ea, double Eb, double L, double Z2,
                  Vector T0, Vector T1, Vector D2, Vector D3)
{
    return InelLosses(InelIonPath(M1, P, D1, Ea, Eb, L, D3), Z1, Z2, T0, T1, D2);
}
