// Thermal vibration amplitudes of the lattice atoms (Debye model).
#pragma once

#include "atom.h"
#include "indexes.h"
#include "list.h"

class ThermClass
{
public:
    static constexpr int GaussSize = 2048;
    static constexpr int AmplitudeSize = 104; // indexed by species number (1-based)

    // Fills Gauss and, for every species with a Debye temperature above 0, its
    // one-dimensional vibration amplitude (Å) at `temperature` (K), stored in
    // Amplitude[species number] and in the species' TAmp. A negative
    // temperature gives amplitude 0 (no thermal vibration). The species list
    // must not be empty.
    void Generate(List<AtomDefinition>& atoms, double temperature);

    // Half-normal deviates: a uniform index with a random sign is a standard normal deviate.
    double Gauss[GaussSize] = {};
    double Amplitude[AmplitudeSize] = {};
    // Signs of the thermal displacements. Generate leaves it alone: the
    // sequence runs on from the start of the process through every block.
    LibcRandom Sign;
};

// The Debye-model factor f(x) = Phi(x)/x + 1/4 of the one-dimensional mean-square
// displacement, with x = theta/T and Phi the Debye function; 1/4 at T = 0, 0 below.
double DebyeFactor(double theta, double temperature);

extern ThermClass Thermal;
// Returns Thermal to its start state (all zero).
void ResetThermal();
