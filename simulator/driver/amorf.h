// Damage and amorphization: the one-dimensional damage profile that the
// collision engine feeds with displacement events.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Bins of a depth histogram.
constexpr int VarHstBins = 100;

// A depth histogram of 100 float bins with its lower end, upper end and bin
// width (Å). Its values are densities: the integral over depth is the sum of
// bin × width.
class VarHst {
public:
    VarHst();

    // Sets the ends; width = (upper − lower) / 100 must be positive.
    void Set(float lower, float upper);
    // Sets every bin to `value`.
    void Clear(float value);
    // Spreads the contents over [lower, upper] in 100 bins: each new bin gets
    // the sum of old value × overlap length ÷ new width, so the integral over
    // the part of the old range that the new one covers is kept.
    void Rebin(float lower, float upper);
    // Sum of bin × width, in double precision.
    double Integral() const;

    float Bins[VarHstBins];
    float Lower = 0.0f;
    float Upper = 10.0f;
    float Width = 0.1f;
};

// The damage model (one global instance, `Amorfizacion`).
class clase_Amorfizacion {
public:
    clase_Amorfizacion();

    // Start of a simulation block. `dose`, `blockIndex` and `effectiveWeight`
    // are not used by the model. A non-empty `previousDamageFile` (trailing
    // blanks are ignored) reloads the profile from a file in the layout of
    // "Amorph1D.dat". `directory` is the run's output directory.
    void Init(double dose, double area, int level, double recombination, double kinchinPease,
              double amorphizationDensity, double cutOffEnergy, double displacementEnergy, int blockIndex,
              const char* previousDamageFile, double doseRate, double effectiveWeight, std::string_view directory);

    // One displacement event at depth `depth` (Å, implant frame) with energy
    // `energy` (eV), kind 'B' (a displaced atom) or 'I' (energy given to a
    // lattice atom that stays), weight `count`, at temperature `temperature` (K).
    void SeqDamageAccumulation(double depth, double energy, char kind, double count, double temperature);
    // The same event without the periodic "Amorph1D.dat" write: what an
    // ion's private view of the profile takes while the ion runs.
    void Accumulate(double depth, double energy, char kind, double count, double temperature);

    // The largest probability that a new defect survives at `temperature`
    // (K), whatever the amorphized fraction: the damage constants decide
    // whether ions change the target for the ions after them.
    double SurvivalBound(double temperature) const;

    // Writes "Amorph1D.dat" into the output directory.
    void WriteAmorphization() const;

    // Plots the profile in a gnuplot pipe (nothing when `pipe` is null).
    // Returns false when writing to the pipe failed.
    bool ShowGnuPlot(const char* gpInit, const char* gpPlot, FILE* pipe = nullptr) const;

    // Depth bin of `depth` for the implant loop's amorphized-region test: the
    // profile is first widened when the depth lies past its end; −1 above the
    // surface (and for a depth that is not a number).
    int DepthBin(double depth);
    // Damage density of `bin` over the amorphization density (0 … 1).
    double AmorphizedFraction(int bin) const;

    // Members of the running model.
    VarHst Damage;                   // defects/Å^3 per bin
    double Area = 100.0;             // Å^2
    double CutOffEnergy = 0.15;      // eV
    double DisplacementEnergy = 15.0; // eV
    double RecombinationFactor = 0.06; // replaced by the survival factor of the last event
    double KinchinPeaseConstant = 0.8;
    double AmorphizationDensity = 0.0049968; // defects/Å^3
    int LevelOfSimulation = 1;
    int Calls = 0;
    double DoseRate = 1e11;
    double CteA = 0.0, CteB = 0.0, CteC = 0.0, CteD = 0.0, CteK = 0.0;
    double AnchoCajas = 0.0; // box width (Å); > 0 sets the profile's grid at the first block
    double EventCount = 0.0;          // Kinchin-Pease defects of the current implant
    double DamageAccumulator = 0.0;   // defects added during the current implant
    std::string Directory;            // output directory

private:
    // Widens the profile so that depth x lies inside it (x past the upper end).
    void Extend(double x);
    void ReadPreviousDamage(const std::string& name);
};

extern clase_Amorfizacion Amorfizacion;
// Returns Amorfizacion to its start state.
void ResetAmorfizacion();

// Prints the current plot of a gnuplot pipe to "<directory>/<name>.ps"
// (nothing when `pipe` is null). Returns false when writing to the pipe failed.
bool Plot2PSDamage(FILE* pipe, const char* name, std::string_view directory);

// "<directory>/<name>", or `name` alone when no directory is set.
std::string ResultPath(std::string_view directory, std::string_view name);
