#include "poten.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>

#include "error.h"
#include "table3d.h"
#include "tablefile.h"

TC MDSolver;

namespace {

constexpr double ProtonMass = 1.672623e-27;         // kg per mass unit of the tables
constexpr double ElementaryCharge = 1.60217733e-19; // C, also J per eV
constexpr double CoulombConstant = 9.0e9;           // N m^2 / C^2
constexpr double JouleToEV = 6.241506363094028e18;
constexpr double MetreToAngstrom = 1e10;

// Velocity Verlet step control. The largest step moves the projectile 0.001 Å
// at its initial speed; closer than StepFraction / 0.001 Å of the partner the
// step shrinks in proportion to the separation, so that collisions at impact
// parameters far below 0.001 Å are resolved as finely as distant ones.
constexpr double LargestStepLength = 1e-13; // m
constexpr double StepFraction = 0.004;      // step length / separation near the nucleus
// A trajectory that never separates (possible only with a tabulated screening
// function that attracts) stops here and keeps the state it reached.
constexpr long MaxSteps = 20000000;
// The trajectory starts and ends where the potential energy is below this fraction of E.
constexpr double NegligibleFraction = 1e-6;

inline double Dot(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void ProgressLine(const std::string& text)
{
    ShowProgress(text);
}

} // namespace

void TC::Init(double Z1_, double Z2_, double W1_, double W2_, const char* /*densityTable*/, int count,
              int /*flag*/, int /*c*/)
{
    Z1 = Z1_;
    Z2 = Z2_;
    W1 = W1_;
    W2 = W2_;
    m1 = W1 * ProtonMass;
    m2 = W2 * ProtonMass;
    k = CoulombConstant * Z1 * Z2 * ElementaryCharge * ElementaryCharge;
    const int iz1 = static_cast<int>(Z1), iz2 = static_cast<int>(Z2);
    SIM_REQUIRE(iz1 > 0 && iz1 < PairTableSize && iz2 > 0 && iz2 < PairTableSize, "Z1>0 && Z2>0 && Z<103");
    Screen.Init(iz1, iz2, SpecificPotential[iz1][iz2]);
    SIM_REQUIRE(count > 0 && count <= NE, "count>0 && count<=72");
    const size_t n = static_cast<size_t>(count) * NS * NV;
    try {
        Results.assign(n, 1.0f);
    } catch (const std::bad_alloc&) {
        SimFailRaw(EXIT_NO_MEMORY,
                   SimFormat("\n# Error: TC::Init, Can not allocate %zu bytes\n\n", n * sizeof(float)));
    }
    Count = count;
}

void TC::MakeMatrix(double sa, double ca, double sb, double cb, double sg, double cg)
{
    // Rz(alpha) Ry(beta) Rz(gamma); its columns are the incident frame's axes.
    const double rza[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
    const double ryb[3][3] = {{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}};
    const double rzg[3][3] = {{cg, -sg, 0}, {sg, cg, 0}, {0, 0, 1}};
    double t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i][j] = rza[i][0] * ryb[0][j] + rza[i][1] * ryb[1][j] + rza[i][2] * ryb[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Rot[i][j] = t[i][0] * rzg[0][j] + t[i][1] * rzg[1][j] + t[i][2] * rzg[2][j];
}

double TC::Potential(double r) const
{
    double phi, dphi;
    Screen.At(r * MetreToAngstrom, phi, dphi);
    return k * phi / r;
}

double TC::NegligibleDistance(double E) const
{
    // Outermost table point whose potential energy is still significant; the
    // screening table gives no interaction from point 998 on.
    const double limit = NegligibleFraction * E;
    for (int i = SSF::LastInterpolated - 1; i >= 1; --i) {
        const double r = SSF::Step * i / MetreToAngstrom;
        if (std::fabs(k * Screen.phi[i] / r) >= limit) return SSF::Step * (i + 1) / MetreToAngstrom;
    }
    return 2 * SSF::Step / MetreToAngstrom;
}

void TC::SetParamPSystem(double E, double x0, double y0, double z0)
{
    const double v = std::sqrt(2.0 * E / m1);
    const double local[3] = {x0, y0, z0};
    for (int i = 0; i < 3; ++i) {
        xP[i] = Rot[i][0] * local[0] + Rot[i][1] * local[1] + Rot[i][2] * local[2];
        vP[i] = Rot[i][0] * v;
        xR[i] = vR[i] = 0.0;
        aP[i] = aR[i] = aPprev[i] = aRprev[i] = 0.0;
    }
    dt = LargestStepLength / v;
    dt2 = dt / 2;
    dtt2 = dt * dt / 2;
    ReservedEnergy = ReservedLength = 0.0;
}

void TC::Accelerations(const double* p, const double* r, double* ap, double* ar) const
{
    const double d[3] = {p[0] - r[0], p[1] - r[1], p[2] - r[2]};
    const double sep = std::sqrt(Dot(d, d));
    double phi, dphi;
    Screen.At(sep * MetreToAngstrom, phi, dphi);
    if (sep <= 0.0 || (phi == 0.0 && dphi == 0.0)) {
        for (int i = 0; i < 3; ++i)
            ap[i] = ar[i] = 0.0;
        return;
    }
    // V = k phi / r, dV/dr = (k / r)(dphi/dr - phi / r), along u from the recoil to the projectile.
    const double dVdr = (k / sep) * (dphi * MetreToAngstrom - phi / sep);
    const double f = dVdr / sep;
    for (int i = 0; i < 3; ++i) {
        ap[i] = -f * d[i] / m1;
        ar[i] = f * d[i] / m2;
    }
}

void TC::MakeTrajectorie(int)
{
    // Velocity Verlet: positions with the current accelerations, then
    // velocities with the mean of the accelerations before and after the move.
    Accelerations(xP, xR, aP, aR);
    double previous = 1e-8;
    for (long step = 0; step < MaxSteps; ++step) {
        const double d[3] = {xP[0] - xR[0], xP[1] - xR[1], xP[2] - xR[2]};
        const double r = std::sqrt(Dot(d, d));
        if (r > previous && r > StopDistance) break;
        previous = r;

        const double w[3] = {vP[0] - vR[0], vP[1] - vR[1], vP[2] - vR[2]};
        const double vrel = std::sqrt(Dot(w, w));
        double h = dt;
        if (vrel > 0.0) h = std::min(dt, StepFraction * r / vrel);
        const double hh2 = h * h / 2;
        for (int i = 0; i < 3; ++i) {
            xP[i] += vP[i] * h + aP[i] * hh2;
            xR[i] += vR[i] * h + aR[i] * hh2;
            aPprev[i] = aP[i];
            aRprev[i] = aR[i];
        }
        Accelerations(xP, xR, aP, aR);
        for (int i = 0; i < 3; ++i) {
            vP[i] += (aPprev[i] + aP[i]) * (h / 2);
            vR[i] += (aRprev[i] + aR[i]) * (h / 2);
        }
    }
}

void TC::GetResultPSystem(double& p1, double& p2, double& cos1, double& cos2, double& E1, double& E2,
                          double& reservedEnergy, double& reservedLength) const
{
    const double u[3] = {Rot[0][0], Rot[1][0], Rot[2][0]};  // incident direction
    const double u3[3] = {Rot[0][2], Rot[1][2], Rot[2][2]}; // impact-parameter direction
    const double sP = std::sqrt(Dot(vP, vP)), sR = std::sqrt(Dot(vR, vR));
    E1 = 0.5 * m1 * sP * sP * JouleToEV;
    E2 = 0.5 * m2 * sR * sR * JouleToEV;
    cos1 = Dot(vP, u) / std::max(sP, 1e-5);
    cos2 = Dot(vR, u) / std::max(sR, 1e-5);

    // Projectile: where its outgoing asymptote crosses the incident line (at b from the axis).
    const double theta = std::acos(std::clamp(cos1, -1.0, 1.0));
    const double X1 = Dot(xP, u);
    const double off[3] = {xP[0] - X1 * u[0], xP[1] - X1 * u[1], xP[2] - X1 * u[2]};
    const double rho1 = std::sqrt(Dot(off, off));
    const double t = std::tan(theta);
    p1 = (std::fabs(t) > 1e-10) ? X1 - (rho1 - ImpactParameter) / t : 0.0;

    // Recoil: where its outgoing asymptote crosses the incident axis.
    const double X2 = Dot(xR, u), Zr = Dot(xR, u3);
    const double vx = Dot(vR, u), vz = Dot(vR, u3);
    double s;
    if (std::fabs(vx) >= 1e-10)
        s = vz / vx;
    else
        s = (vz > 0) ? 1e30 : -1e30;
    p2 = (std::fabs(s) > 1e-10) ? X2 - Zr / s : X2;

    p1 *= MetreToAngstrom;
    p2 *= MetreToAngstrom;
    reservedEnergy = ReservedEnergy * JouleToEV;
    reservedLength = ReservedLength * MetreToAngstrom;
}

void TC::MAKEOUT(int a, int b, int c, int d, int s, int /*print*/)
{
    const long at = 210L * (a + b + c + d) + 7L * s;
    SIM_REQUIRE(at >= 0 && at + NV <= static_cast<long>(Results.size()), "MAKEOUT index inside the results");
    double p1, p2, cos1, cos2, E1, E2, re, rl;
    GetResultPSystem(p1, p2, cos1, cos2, E1, E2, re, rl);
    const double v[NV] = {p1, p2, cos2, E1, E2, re, rl};
    for (int i = 0; i < NV; ++i)
        Results[static_cast<size_t>(at + i)] = static_cast<float>(v[i]);
}

void TC::DOIT_PVM(int energyIndex, int angleIndex, int a, int /*b*/)
{
    SIM_REQUIRE(energyIndex >= 0 && energyIndex < NE && angleIndex == 0, "energyIndex<72 && angleIndex==0");
    const auto start = std::chrono::steady_clock::now();
    const double E = E_GRID[energyIndex] * ElementaryCharge;
    MakeMatrix(0, 1, 0, 1, 0, 1);
    // Start (and end) where the potential energy is negligible, so the
    // collision sees the full energy E and the whole of the potential.
    const double R = NegligibleDistance(E);
    StopDistance = R;
    for (int j = 0; j < NS; ++j) {
        const double b = S_GRID[j] * 1e-10;
        ImpactParameter = b;
        if (b < R) {
            SetParamPSystem(E, -std::sqrt(R * R - b * b), 0.0, b);
            MakeTrajectorie(0);
        } else {
            SetParamPSystem(E, 0.0, 0.0, b); // the path never meets the potential: no collision
        }
        MAKEOUT(a, 0, 0, 0, j, 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ProgressLine(SimFormat("(%3d:%3d) %lf seconds", energyIndex, angleIndex, seconds));
}

void TC::DOIT(int energyIndex)
{
    const auto start = std::chrono::steady_clock::now();
    DOIT_PVM(energyIndex, 0, energyIndex, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ProgressLine(SimFormat("# Index %3d/%3d calculated in %.2lf seconds", energyIndex, NE - 1, seconds));
}

void TC::SAVE_ASCII(const std::string& path, int count) const
{
    SIM_REQUIRE(count > 0 && static_cast<size_t>(count) * NS * NV <= Results.size(),
                "count<=allocated slices");
    std::string out = ScatteringHeader(W1, W2, ScreeningSource(static_cast<int>(Z1), static_cast<int>(Z2)));
    out.reserve(out.size() + static_cast<size_t>(count) * NS * (NV * 16 + 1));
    for (int i = 0; i < count * NS; ++i) {
        for (int v = 0; v < NV; ++v) {
            if (v > 0) out.push_back(' ');
            AppendScientific(out, static_cast<double>(Results[static_cast<size_t>(i * NV + v)]), 15, 6);
        }
        out.push_back('\n');
    }
    AppendTextChecksum(out);
    if (!WriteFileAtomic(path, out))
        SimFail(EXIT_FILE_READ, "TC::SAVE_ASCII", "Can't open file " + path + "\n" + TableNotWritten(path));
}
