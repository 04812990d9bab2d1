// Screened-Coulomb interatomic potentials: the per-pair screening choice and
// the screening-function tables used to compute scattering and local-loss tables.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "atom.h"

// Screening codes of SpecificPotential. Any code not listed means ZBL.
enum ScreeningKind : int {
    SCREEN_ZBL = 0,
    SCREEN_FILE = 1, // tabulated "ssfZZZZ.dat": distance, function, derivative
    SCREEN_THOMAS_FERMI = 2,
    SCREEN_MOLIERE = 3,
    SCREEN_LENZ_JENSEN = 4,
    SCREEN_BOHR = 5,
    SCREEN_FILE_WOPD = 6, // tabulated "ssfZZZZ.wopd": distance, function; derivative computed
};

// Rows and columns of the pair table: every accepted atomic number (1 … MaxZ) is in bounds.
constexpr int PairTableSize = MaxZ + 1;

// Screening code per ordered pair [Z projectile][Z target]; all 0 (ZBL) at the start of a run.
extern uint16_t SpecificPotential[PairTableSize][PairTableSize];
// Clears SpecificPotential.
void ResetSpecificPotential();

// The letter that names a screening code in table file names ('Z' for ZBL and unknown codes).
char ScreeningLetter(int code);

// Text scattering-table name of the pair: "%cel%02d%02d.dat" (e.g. "Zel1405.dat").
std::string GetSSFName(int Z1, int Z2);

// What a pair's scattering table depends on beyond its name (the atomic
// numbers, the masses and the screening letter): for the two tabulated kinds,
// which share the letter 'S', the code and a fingerprint of the screening file
// it reads, "SSF<code>:<16 hex digits>" ("SSF<code>:?" while that file cannot
// be read); empty for the analytic kinds.
std::string ScreeningSource(int Z1, int Z2);

// A screening function tabulated on r = 0.005 i Å, i = 0 … 999.
class SSF
{
public:
    static constexpr int Points = 1000;
    static constexpr double Step = 0.005;        // Å between points
    static constexpr int LastInterpolated = 998; // points n ≥ this count as no interaction

    // Fills phi, dphi and a for the pair and screening code `kind`. The
    // tabulated kinds read their file from TABLES3DDIR (default "./");
    // an unreadable or malformed file throws exit 300.
    void Init(int Z1, int Z2, int kind);

    // Screening function phi(x) and dphi/dx at the reduced distance x = r / a.
    static void ZBL_Screening(double x, double& phi, double& dphidx);
    static void Thomas_Fermi_Screening(double x, double& phi, double& dphidx);
    static void Moliere_Screening(double x, double& phi, double& dphidx);
    static void Lenz_Jensen_Screening(double x, double& phi, double& dphidx);
    static void Bohr_Screening(double x, double& phi, double& dphidx);

    // phi and dphi/dr (1/Å) at distance r (Å), linear between the bracketing
    // points; both 0 from point 998 on.
    void At(double r, double& phiR, double& dphiR) const
    {
        const double g = r * (1.0 / Step);
        const int n = static_cast<int>(g);
        if (n < 0 || n >= LastInterpolated) {
            phiR = 0.0;
            dphiR = 0.0;
            return;
        }
        const double w = g - n;
        phiR = phi[n] + w * (phi[n + 1] - phi[n]);
        dphiR = dphi[n] + w * (dphi[n + 1] - dphi[n]);
    }

    std::array<double, Points> phi{};  // screening function at r_i
    std::array<double, Points> dphi{}; // its derivative at r_i (1/Å)
    double a = 0.0;                    // screening length (Å)
};

// The universal screening length (Å) of a pair: 0.4683766 / (Z1^0.23 + Z2^0.23).
inline double ScreeningLength(double Z1, double Z2)
{
    return 0.4683766 / (std::pow(Z1, 0.23) + std::pow(Z2, 0.23));
}
