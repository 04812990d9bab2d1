#include "random.h"

#include <cmath>
#include <iostream>

void Random::Init(int seed1, int seed2)
{
    if (seed1 < 0 || seed1 > 31328 || seed2 < 0 || seed2 > 30081) {
        std::cerr << "\nThe first SEED must have a value beetwen 0 and 31328"
                  << "\nThe second SEED beetwen 0 and 30081\n";
    }
    // Out-of-range seeds go on as unsigned 32-bit numbers.
    const unsigned s1 = static_cast<unsigned>(seed1);
    const unsigned s2 = static_cast<unsigned>(seed2);
    unsigned i = (s1 / 177) % 177 + 2;
    unsigned j = s1 % 177 + 2;
    unsigned k = (s2 / 169) % 178 + 1;
    unsigned l = s2 % 169;
    for (int n = 0; n < 97; ++n) {
        int s = 0;
        for (int bit = 23; bit >= 0; --bit) {
            const unsigned m = ((i * j) % 179 * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32) s |= (1 << bit);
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
