// Radial electron density of an isolated atom, read from "N%02d.den".
#pragma once

#include <string>
#include <vector>

class EDT1D
{
public:
    // An empty table: r[0] = ln rho[0] = 0 and nd = 1.
    EDT1D();

    // Reads pairs of radius (Å) and density (electrons/Å^3) from EDTDIR (default
    // "./Tables/") + name, up to the end of the file or a pair with a negative
    // radius or a density not above 0. With `report`, "(path) ND = nd" goes to
    // the error stream. Throws exit 300 when the file is missing or malformed.
    void ReadTable(const std::string& name, int report);

    // Density (electrons/Å^3) at r (Å): 0 for r <= 0, else log-linear
    // interpolation (extrapolation outside the points).
    double Interpolate1D(double r) const;

    std::vector<double> r;     // Å
    std::vector<double> lnRho; // ln(electrons/Å^3)
    int nd = 1;                // index of the last point
};

// The interpolation of one radial table, the same values as Interpolate1D
// gives, with the bracketing points found from a uniform index over the radii
// instead of a bisection: for the superposition of many atoms at many points.
// Holds a reference to the table, which must outlive it unchanged.
class RadialLookup
{
public:
    explicit RadialLookup(const EDT1D& table);
    double operator()(double x) const;

private:
    const EDT1D& Table;
    double Scale = 0.0;       // buckets per Å
    std::vector<int> First;   // per bucket: the first bracket end that can hold its radii
};
