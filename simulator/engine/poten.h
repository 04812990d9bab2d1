// The scattering-table calculator: integrates the classical two-body
// trajectory of a screened-Coulomb collision for every grid point of a table.
#pragma once

#include <string>
#include <vector>

#include "ssf.h"

class TC
{
public:
    // Charges, masses (amu), Coulomb constant, the screening of
    // SpecificPotential[Z1][Z2] and a result array for `count` energy slices
    // (filled with 1.0). The density-table arguments are not used.
    void Init(double Z1, double Z2, double W1, double W2, const char* densityTable, int count, int flag,
              int c);

    // Incident-frame rotation Rz(alpha) Ry(beta) Rz(gamma) from sines and cosines.
    void MakeMatrix(double sa, double ca, double sb, double cb, double sg, double cg);

    // Initial state: projectile energy E (J) along the frame's first axis,
    // starting at (x0, y0, z0) (m, frame coordinates); recoil at rest at the origin.
    void SetParamPSystem(double E, double x0, double y0, double z0);

    // Integrates the collision until the pair separates beyond the range of
    // the potential (the argument is not used).
    void MakeTrajectorie(int);

    // Results of the last trajectory: asymptote abscissas p1, p2 (Å), direction
    // cosines, energies E1, E2 (eV) and the two reserved accumulators.
    void GetResultPSystem(double& p1, double& p2, double& cos1, double& cos2, double& E1, double& E2,
                          double& reservedEnergy, double& reservedLength) const;

    // Stores the current result at float position 210 (a + b + c + d) + 7 s.
    void MAKEOUT(int a, int b, int c, int d, int s, int print);

    // One energy slice: the 30 impact parameters of energy E_GRID[energyIndex].
    void DOIT_PVM(int energyIndex, int angleIndex, int a, int b);
    // DOIT_PVM with a progress line on the error stream.
    void DOIT(int energyIndex);

    // Writes the result array as a text scattering table (atomically); exit 300 on failure.
    void SAVE_ASCII(const std::string& path, int count) const;

    // Distance (m) beyond which the pair's potential energy stays below
    // 1e-6 of E (J): the trajectory starts and ends there, so the energy given
    // to the projectile is its energy at infinite separation.
    double NegligibleDistance(double E) const;

    // Potential energy (J) at separation r (m).
    double Potential(double r) const;

    double Z1 = 0, Z2 = 0;                                // atomic numbers
    double W1 = 0, W2 = 0;                                // masses (amu)
    double m1 = 0, m2 = 0;                                // masses (kg)
    double k = 0;                                         // Coulomb constant of the pair (J m)
    double Rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; // columns: the incident frame's axes
    double ImpactParameter = 0;                           // m

    double xP[3] = {}, vP[3] = {}, aP[3] = {}; // projectile (SI)
    double xR[3] = {}, vR[3] = {}, aR[3] = {}; // recoil (SI)
    double aPprev[3] = {}, aRprev[3] = {};
    double dt = 0, dt2 = 0, dtt2 = 0; // largest time step (s), dt/2, dt^2/2
    double StopDistance = 1e-9;       // m: the trajectory ends beyond it once separating

    double ReservedEnergy = 0, ReservedLength = 0;

    std::vector<float> Results; // count x NS x NV
    int Count = 0;

    SSF Screen;

private:
    void Accelerations(const double* p, const double* r, double* ap, double* ar) const;
};

// The one calculator that computes every table.
extern TC MDSolver;
