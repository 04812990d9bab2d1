#include "random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace {

// The seeding draws 24 × 97 bits from two sequences: x(n+3) = x(n)·x(n+1)·x(n+2)
// mod 179 and l(n+1) = (53·l(n) + 1) mod 169. 179 is prime, so the first is a
// sum of discrete logarithms mod 178, which is one add and one compare per
// value; the second runs through all 169 residues in a fixed cycle.
struct SeedTables
{
    uint8_t Log[179] = {};    // Log[Exp[e]] = e for the generator below
    uint8_t Exp[178] = {};
    uint8_t Cycle[169] = {};  // l from 0 on
    uint8_t Place[169] = {};  // Cycle[Place[l]] = l

    constexpr SeedTables()
    {
        // The smallest generator of the multiplicative group mod 179 (its order is 178 = 2 · 89).
        unsigned g = 2;
        const auto power = [](unsigned b, unsigned e) {
            unsigned r = 1;
            for (unsigned n = 0; n < e; ++n) r = r * b % 179;
            return r;
        };
        while (power(g, 2) == 1 || power(g, 89) == 1) ++g;
        unsigned x = 1;
        for (unsigned e = 0; e < 178; ++e) {
            Exp[e] = static_cast<uint8_t>(x);
            Log[x] = static_cast<uint8_t>(e);
            x = x * g % 179;
        }
        unsigned l = 0;
        for (unsigned n = 0; n < 169; ++n) {
            Cycle[n] = static_cast<uint8_t>(l);
            Place[l] = static_cast<uint8_t>(n);
            l = (53 * l + 1) % 169;
        }
    }
};

constexpr SeedTables Seeding;

} // namespace

void Random::Init(int seed1, int seed2)
{
    if (seed1 < 0 || seed1 > 31328 || seed2 < 0 || seed2 > 30081) {
        std::cerr << "\nThe first SEED must have a value beetwen 0 and 31328"
                  << "\nThe second SEED beetwen 0 and 30081\n";
    }
    // Out-of-range seeds go on as unsigned 32-bit numbers.
    const unsigned s1 = static_cast<unsigned>(seed1);
    const unsigned s2 = static_cast<unsigned>(seed2);
    // i, j and k are never 0 mod 179, so each has a logarithm.
    unsigned a = Seeding.Log[(s1 / 177) % 177 + 2];
    unsigned b = Seeding.Log[s1 % 177 + 2];
    unsigned c = Seeding.Log[(s2 / 169) % 178 + 1];
    unsigned place = Seeding.Place[s2 % 169];
    for (int n = 0; n < 97; ++n) {
        int s = 0;
        for (int bit = 23; bit >= 0; --bit) {
            // Each sum mod 178 without a branch: below 178, e − 178 wraps
            // round to a larger unsigned number than e.
            unsigned e = a + b;
            e = std::min(e, e - 178u);
            e += c;
            e = std::min(e, e - 178u);
            a = b;
            b = c;
            c = e;
            place = (place == 168) ? 0 : place + 1;
            const unsigned m = Seeding.Exp[e];
            const unsigned l = Seeding.Cycle[place];
            // (l·m) mod 64 >= 32
            s |= static_cast<int>(((l * m) >> 5) & 1u) << bit;
        }
        U[n] = s;
    }
    I97 = 96;
    J97 = 32;
    C = 362436;
}

int Random::Test()
{
    Random r(1802, 9373);
    for (int n = 0; n < 20000; ++n) r.Uniform();
    // Reference values published with the generator (Marsaglia, Zaman and Tsang).
    static constexpr int Expected[6] = {6533892, 14220222, 7275067, 6172232, 8354498, 10633180};
    for (int n = 0; n < 6; ++n) {
        const double v = r.Uniform() * 16777216.0;
        if (v != Expected[n]) return -1;
        std::cerr << "TEST " << n << " OK\n";
    }
    return 0;
}

void Random::RandomAngle(double& c, double& s)
{
    double a, b, r2;
    do {
        a = Uniform();
        b = Uniform();
        r2 = a * a + b * b;
        // (0, 0) would divide by zero below; it is drawn once in 2^48 pairs.
    } while (r2 > 1.0 || r2 == 0.0);
    c = (a * a - b * b) / r2;
    s = 2.0 * a * b / r2;
    if (Uniform() > 0.5) s = -s;
}

int Random::MakeRotationMatrix(double m[3][3])
{
    double c1, s1, c2, s2;
    RandomAngle(c1, s1);
    double ct = Uniform();
    if (Uniform() > 0.5) ct = -ct;
    const double st = std::sqrt(1.0 - ct * ct);
    RandomAngle(c2, s2);
    m[0][0] = c2 * ct * c1 - s2 * s1;
    m[0][1] = -c2 * s1 - s2 * ct * c1;
    m[0][2] = c1 * st;
    m[1][0] = c2 * ct * s1 + s2 * c1;
    m[1][1] = c2 * c1 - s2 * ct * s1;
    m[1][2] = st * s1;
    m[2][0] = -c2 * st;
    m[2][1] = s2 * st;
    m[2][2] = ct;
    return 0;
}

int Random::MakeDivergency(Vector& d, int type, double angle)
{
    constexpr double Pi = 3.141592653589793;
    double alpha = angle;
    if (type == 1 || type == 2) alpha *= 0.707106781;
    const double ca = std::cos(alpha * Pi / 180.0);

    Vector e1, e2;
    if (1.0 - std::fabs(d.x) >= 1e-6) {
        e1 = Vector(0, -d.z, d.y);                             // x̂ × d
        e2 = Vector(d.x * d.x - 1.0, d.x * d.y, d.x * d.z);    // d.x·d − x̂
    } else {
        e1 = Vector(-d.y, d.x, 0);                             // ẑ × d
        e2 = Vector(d.z * d.x, d.z * d.y, d.z * d.z - 1.0);    // d.z·d − ẑ
    }

    double cpsi, spsi;
    RandomAngle(cpsi, spsi);

    double mu;
    if (type == 0) {
        mu = ca + (1.0 - ca) * Uniform();
    } else if (type == 1) {
        double c;
        for (;;) {
            const double t = (2.0 * Uniform() - 1.0) * Pi;
            c = std::cos(t);
            if (2.0 * Uniform() <= 1.0 + c) break;
        }
        mu = ca + (1.0 - ca) * c;
    } else {
        mu = ca;
    }

    const double s = std::sqrt(std::fmax(0.0, 1.0 - mu * mu));
    const Vector dev = mu * d + (s * cpsi / e1.Norm()) * e1 + (s * spsi / e2.Norm()) * e2;
    d = Normalized(dev);
    return type;
}
