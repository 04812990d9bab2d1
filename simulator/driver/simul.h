// Simulation blocks: the implant conditions of one part of a run.
#pragma once

#include <iosfwd>

#include "list.h"
#include "vector.h"

// Largest number of atom species (and of projectile species in a block).
constexpr int MaxSpecies = 10;
// RS0 values per block: one per layer, for the first five layers.
constexpr int MaxRS0Layers = 5;
// Dose steps one dose-split block can become; the file sets at most MaxRS0Layers of them.
constexpr int MaxDoseSteps = 10;
constexpr int MaxDoseDistributionValues = 5;

// One simulation block, with the values a block has before any keyword sets them.
struct SimulationDefinition
{
    int ImplantedAtom = 1;            // species used when Projectiles is empty
    int Projectiles[MaxSpecies] = {}; // species numbers, zero-ended
    int Miller = 0;                   // non-zero: the direction is DIR, else Tha and Phi
    int RareEvent = 0;                // rare-event levels
    double ENERGY = 200.0;            // eV
    double Tha = 0.0;                 // tilt (degrees)
    double Phi = 0.0;                 // rotation (degrees)
    double Divergence = 0.0;
    double Dose = 1e13;         // at/cm^2
    double Temperature = 300.0; // K
    double RS0[MaxRS0Layers] = {1.85, 1.85, 1.85, 1.85, 1.85};
    Vector DIR{1.0, 0.0, 0.0};
    int NumberOfImplants = 10;
    double DoseDistribution[MaxDoseSteps] = {};
    int DoseSplitting = 0; // boolean
};

// The block text form of the parameter echo.
std::ostream& operator<<(std::ostream& os, const SimulationDefinition& block);

// The simulation blocks in file order, after the dose-step expansion.
extern List<SimulationDefinition> SIMULACIONES;
// Empties SIMULACIONES.
void ResetSimulaciones();

// Replaces every block that has DoseSplitting on by its dose steps: the given
// DoseDistribution values first, then steps of 1e14, 1e15, ... at/cm^2, the
// last step taking whatever dose remains. A block whose dose is 0 or less
// yields no step. Throws SimError 501 when the distribution exceeds the dose,
// has a negative value, or when no block is left.
void ExpandDoseSteps(List<SimulationDefinition>& blocks);
