#include "inel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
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
        // Any other size, or a value that is not finite, marks a damaged file:
        // it is computed again, as is a table of another version.
        if (ReadTableOrSayWhy(path, data, TableVersion)) {
            if (data.size() == sizeof(T)) {
                std::memcpy(T.data(), data.data(), sizeof(T));
                loaded = std::all_of(T.begin(), T.end(), [](double x) { return std::isfinite(x); });
            }
            if (!loaded) std::cerr << TableIgnored(path, "short or damaged");
        }
        if (loaded) {
            std::cerr << "# Reading " << path << TERM_COL70 TERM_GREEN " CORRECT" TERM_NORMAL "\n";
        } else {
            std::cerr << "# Generating     local inelastic stopping table, Z1 = " << Zmax << ", Z2 = " << Zmin
                      << " : ";
            for (int k = 0; k < Points; ++k)
                T[static_cast<size_t>(k)] = Formula(R0 + DR * k, Zmax, Zmin);
            std::cerr << Points << TERM_COL70 TERM_GREEN " CORRECT" TERM_NORMAL "\n";
            if (!WriteTableFile(path, std::string_view(reinterpret_cast<const char*>(T.data()), sizeof(T)),
                                TableVersion))
                SimFailRaw(EXIT_FILE_WRITE,
                           "# Error: Inel::FFF, Can't write in " + path + "\n" + TableNotWritten(path));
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
#if defined(__AVX2__)
    // The same operations on four points at once (two vectors, the last two
    // places unused), kept in registers from the energies to the weights.
    if (carried) {
        const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
        const __m256d ds = _mm256_set1_pd(Ds), ea = _mm256_set1_pd(Ea), sl = _mm256_set1_pd(slope);
        const __m256d g = _mm256_set1_pd(G), au = _mm256_set1_pd(AtomicVelocity);
        double e[8];
        e[0] = e0;
        for (int k = 1; k < 8; ++k) e[k] = e[k - 1] * factor;
        const __m256d ks[2] = {_mm256_setr_pd(0.0, 1.0, 2.0, 3.0), _mm256_setr_pd(4.0, 5.0, 6.0, 7.0)};
        const __m256d es[2] = {_mm256_setr_pd(e[0], e[1], e[2], e[3]), _mm256_setr_pd(e[4], e[5], e[6], e[7])};
        __m256d w[2];
        for (int h = 0; h < 2; ++h) {
            const __m256d energy = _mm256_add_pd(ea, _mm256_mul_pd(_mm256_mul_pd(ds, ks[h]), sl));
            const __m256d v = _mm256_mul_pd(_mm256_sqrt_pd(_mm256_max_pd(energy, zero)), g);
            const __m256d V = _mm256_mul_pd(au, v), f = _mm256_min_pd(one, es[h]);
            const __m256d rest = _mm256_sub_pd(one, f);
            const __m256d num =
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(0.7), rest), rest),
                              _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), f), V), V));
            const __m256d den = _mm256_mul_pd(_mm256_add_pd(one, _mm256_mul_pd(f, f)), V);
            w[h] = _mm256_and_pd(_mm256_div_pd(num, den), _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
        }
        _mm256_storeu_pd(Weights, w[0]);
        _mm_storeu_pd(Weights + 4, _mm256_castpd256_pd128(w[1]));
    } else
#endif
    {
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
    }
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
#if defined(__AVX2__)
    // The twelve squared distances four at a time (in the order of the
    // scalar form below, so the results are the same), their roots, and the
    // places on the table's grid; the table is read point by point.
    {
        const auto quadratic = [](__m256d a, __m256d b, __m256d c, __m256d k) {
            return _mm256_add_pd(a, _mm256_mul_pd(k, _mm256_add_pd(b, _mm256_mul_pd(k, c))));
        };
        const __m256d zero = _mm256_setzero_pd();
        const __m256d q0 = quadratic(_mm256_set1_pd(aa), _mm256_set1_pd(ab), _mm256_set1_pd(bb),
                                     _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
        const __m256d q1 = quadratic(_mm256_setr_pd(aa, aa, cc, cc), _mm256_setr_pd(ab, ab, ce, ce),
                                     _mm256_setr_pd(bb, bb, ee, ee), _mm256_setr_pd(4.0, 5.0, 0.0, 1.0));
        const __m256d q2 = quadratic(_mm256_set1_pd(cc), _mm256_set1_pd(ce), _mm256_set1_pd(ee),
                                     _mm256_setr_pd(2.0, 3.0, 4.0, 5.0));
        const __m256d r0 = _mm256_set1_pd(InelT::R0), perDr = _mm256_set1_pd(1.0 / InelT::DR);
        const __m256d last = _mm256_set1_pd(InelT::Points - 1);
        alignas(32) double g[2 * Steps], frac[2 * Steps];
        alignas(16) int n[2 * Steps];
        int beyond = 0;
        int m = 0;
        for (const __m256d q : {q0, q1, q2}) {
            const __m256d d = _mm256_sqrt_pd(_mm256_max_pd(q, zero));
            // Closer than the first point reads the first point: its place is 0.
            const __m256d x = _mm256_max_pd(_mm256_mul_pd(_mm256_sub_pd(d, r0), perDr), zero);
            beyond |= _mm256_movemask_pd(_mm256_cmp_pd(x, last, _CMP_GE_OQ));
            const __m128i i = _mm256_cvttpd_epi32(x);
            _mm_store_si128(reinterpret_cast<__m128i*>(n + m), i);
            _mm256_store_pd(frac + m, _mm256_sub_pd(x, _mm256_cvtepi32_pd(i)));
            _mm256_store_pd(g + m, d);
            m += 4;
        }
        if (!beyond) {
            const double* T = table.data();
            double sum1 = 0.0, sum2 = 0.0;
            for (int k = 0; k < Steps; ++k) {
                const double t0 = T[n[k]];
                sum1 += (t0 + frac[k] * (T[n[k] + 1] - t0)) * ion.Weights[k];
            }
            for (int k = Steps; k < 2 * Steps; ++k) {
                const double t0 = T[n[k]];
                sum2 += (t0 + frac[k] * (T[n[k] + 1] - t0)) * ion.Weights[k];
            }
            return ion.Ds * (sum1 + sum2) * 1e-10 * JouleToEV;
        }
        // A point beyond the table: the distances are read as below.
        std::memcpy(r, g, sizeof(r));
    }
#else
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
