#include "thermal.h"

#include <cmath>

#include "error.h"

ThermClass Thermal;

void ResetThermal()
{
    Thermal = ThermClass();
}

double DebyeFactor(double theta, double temperature)
{
    if (temperature < 0.0) return 0.0;
    if (temperature == 0.0) return 0.25; // zero-point motion only
    const double x = theta / temperature;
    if (x > 2.16) {
        // Phi(x)/x = pi^2/(6x^2) - sum_n e^{-nx} (1/(nx)) (1 + 1/(nx)); the tail
        // beyond n*x = 160 is below double precision.
        constexpr double Pi = 3.141592653589793;
        double sum = 0.0;
        for (int n = 1; n <= 10; ++n) {
            const double nx = n * x;
            if (n >= 2 && nx > 160.0) break;
            sum += std::exp(-nx) * (1.0 / nx) * (1.0 + 1.0 / nx);
        }
        return Pi * Pi / (6.0 * x * x) + 0.25 - sum;
    }
    // Small x: the Bernoulli series of the Debye integral,
    // f = 1/x + sum_k B_{2k+2} x^{2k+1} / ((2k+3) (2k+2)!).
    static constexpr double C[10] = {
        1.0 / 36.0,                                           // B2 / (3 * 2!)
        -1.0 / 3600.0,                                        // B4 / (5 * 4!)
        (1.0 / 42.0) / (7.0 * 720.0),                         // B6 / (7 * 6!)
        (-1.0 / 30.0) / (9.0 * 40320.0),                      // B8 / (9 * 8!)
        (5.0 / 66.0) / (11.0 * 3628800.0),                    // B10 / (11 * 10!)
        (-691.0 / 2730.0) / (13.0 * 479001600.0),             // B12 / (13 * 12!)
        (7.0 / 6.0) / (15.0 * 87178291200.0),                 // B14 / (15 * 14!)
        (-3617.0 / 510.0) / (17.0 * 20922789888000.0),        // B16 / (17 * 16!)
        (43867.0 / 798.0) / (19.0 * 6402373705728000.0),      // B18 / (19 * 18!)
        (-174611.0 / 330.0) / (21.0 * 2432902008176640000.0), // B20 / (21 * 20!)
    };
    double f = 1.0 / x;
    double power = x; // x^(2k+1)
    for (double c : C) {
        f += c * power;
        power *= x * x;
    }
    return f;
}

void ThermClass::Generate(List<AtomDefinition>& atoms, double temperature)
{
    // Half-normal quantiles on a uniform grid of probabilities, by the rational
    // approximation of Abramowitz and Stegun 26.2.23.
    Gauss[0] = 0.0;
    for (int k = 1; k < GaussSize; ++k) {
        const double q = 0.5 - k / 4097.0;
        const double t = std::sqrt(-2.0 * std::log(q));
        Gauss[k] = t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                           (1.0 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
    }

    SIM_REQUIRE(atoms.NumberOfElements() > 0, "Atoms.NumberOfElements()>0");
    int species = 0;
    for (auto* node = atoms.Begin; node; node = node->Next) {
        ++species;
        AtomDefinition& atom = node->Data;
        if (atom.TDebye <= 0.0 || species >= AmplitudeSize) continue;
        // 12.063464 ~ sqrt(3 hbar^2 / (u k_B)) in Å sqrt(amu K).
        const double amplitude =
            12.063464 * std::sqrt(DebyeFactor(atom.TDebye, temperature) / (atom.W * atom.TDebye));
        atom.TAmp = amplitude;
        Amplitude[species] = amplitude;
    }
}
