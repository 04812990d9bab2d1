// Classical two-body scattering computed by quadrature, independent of the
// simulator's trajectory integrator: the centre-of-mass deflection angle and
// the time integral by Gauss-Mehler quadrature over u = r0 / r, r0 the
// distance of closest approach (M. T. Robinson's formulation of the
// scattering integral, as used in binary-collision codes).
#pragma once

#include <cmath>
#include <functional>

namespace oracle {

constexpr double Pi = 3.14159265358979323846;
// e^2 / (4 pi eps0) in eV Å (CODATA).
constexpr double CoulombEVA = 14.399645;
// The simulator's Coulomb constant, 9.0e9 N m^2/C^2 times e, in eV Å: the value the
// tables are defined with.
constexpr double SimulatorCoulombEVA = 9.0e9 * 1.60217733e-19 * 1e10;

// The ZBL universal screening function with its published coefficients
// (Ziegler, Biersack and Littmark, The Stopping and Range of Ions in Solids, 1985).
inline double ZBLPhi(double x)
{
    return 0.1818 * std::exp(-3.2 * x) + 0.5099 * std::exp(-0.9423 * x) + 0.2802 * std::exp(-0.4029 * x) +
           0.02817 * std::exp(-0.2016 * x);
}

// Universal screening length 0.8854 a0 / (Z1^0.23 + Z2^0.23) in Å.
inline double ZBLLength(double Z1, double Z2)
{
    return 0.8854 * 0.529177210903 / (std::pow(Z1, 0.23) + std::pow(Z2, 0.23));
}

struct Potential
{
    std::function<double(double)> V; // eV at r (Å)
};

inline Potential ZBLPotential(double Z1, double Z2)
{
    const double a = ZBLLength(Z1, Z2);
    return {[=](double r) { return SimulatorCoulombEVA * Z1 * Z2 / r * ZBLPhi(r / a); }};
}

// Distance of closest approach: the root of 1 - V(r)/Ec - b^2/r^2 (bisection;
// the function increases with r for a repulsive potential).
inline double ClosestApproach(const Potential& pot, double Ec, double b)
{
    auto g = [&](double r) { return 1.0 - pot.V(r) / Ec - b * b / (r * r); };
    double lo = 1e-9, hi = b + 1.0;
    while (g(hi) < 0)
        hi *= 2;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (g(mid) < 0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

struct Collision
{
    double theta; // centre-of-mass deflection (rad)
    double tau;   // time integral (Å)
    double r0;    // distance of closest approach (Å)
};

// Ec the centre-of-mass energy (eV), b the impact parameter (Å).
inline Collision Scatter(const Potential& pot, double Ec, double b, int n = 4000)
{
    const double r0 = ClosestApproach(pot, Ec, b);
    const double beta = b / r0;
    // Gauss-Mehler (Chebyshev) nodes u_j = cos((2j-1) pi / 2n) on (0, 1):
    // integral_0^1 f(u) / sqrt(1 - u^2) du ~ (pi / n) sum_{j <= n/2} f(u_j).
    double sTheta = 0, sTau = 0;
    for (int j = 1; j <= n / 2; ++j) {
        const double u = std::cos((2.0 * j - 1.0) * Pi / (2.0 * n));
        const double r = r0 / u;
        const double g = 1.0 - pot.V(r) / Ec - beta * beta * u * u;
        const double w = std::sqrt(1.0 - u * u);
        sTheta += w / std::sqrt(g);
        // (r0/u^2) [1/sqrt(g) - 1/sqrt(1 - beta^2 u^2)]
        sTau += w * (r0 / (u * u)) * (1.0 / std::sqrt(g) - 1.0 / std::sqrt(1.0 - beta * beta * u * u));
    }
    sTheta *= Pi / n;
    sTau *= Pi / n;
    Collision c;
    c.theta = Pi - 2.0 * beta * sTheta;
    c.tau = std::sqrt(r0 * r0 - b * b) - sTau;
    c.r0 = r0;
    return c;
}

// Laboratory results of a collision of a projectile of mass m1 and energy E
// (eV) with a partner of mass m2 at rest, at impact parameter b (Å).
struct LabResult
{
    double E2;   // recoil energy (eV)
    double cos2; // cosine of the recoil angle
    double x1;   // projectile asymptote abscissa on the incident line (Å, from the partner)
    double x2;   // recoil asymptote abscissa on the incident axis (Å)
};

inline LabResult Lab(const Potential& pot, double m1, double m2, double E, double b)
{
    const double A = m2 / m1;
    const double Ec = E * A / (1.0 + A);
    const Collision c = Scatter(pot, Ec, b);
    const double half = c.theta / 2;
    LabResult r;
    r.E2 = E * 4.0 * A / ((1.0 + A) * (1.0 + A)) * std::sin(half) * std::sin(half);
    r.cos2 = std::sin(half); // the recoil leaves at (pi - theta) / 2
    // The asymptotes of the relative motion cross at x = -b tan(theta/2) and
    // the apse is reached tau / v before the free straight line would be at
    // its closest point; the centre of mass moves at m1 v / (m1 + m2).
    r.x1 = -(2.0 * c.tau + (A - 1.0) * b * std::tan(half)) / (1.0 + A);
    r.x2 = 2.0 * (b * std::tan(half) - c.tau) / (1.0 + A);
    return r;
}

} // namespace oracle
