// Species, lattice atoms and moving particles.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "list.h"
#include "vector.h"

// Largest atomic number the simulator accepts.
constexpr int MaxZ = 102;

// One atom species: symbol, atomic number, mass (amu), thermal vibration
// amplitude (Å) and Debye temperature (K).
class AtomDefinition {
public:
    AtomDefinition(const char* name = "H", double W = 1.0, int Z = 1, double TDebye = 0.0);

    // Stores the first two characters of the symbol; the first must be an uppercase letter.
    void SetName(const char* name);
    // The symbol, in one static buffer that every call overwrites.
    const char* GetName() const;

    bool operator==(const AtomDefinition& o) const;

    char Name[4] = {'H', 0, 0, 0};
    int Z = 1;
    double W = 1.0;
    double TAmp = 0.0;
    double TDebye = 0.0;
};

// Reads "symbol Z W TDebye" (the species format of the parameter file).
std::istream& operator>>(std::istream& is, AtomDefinition& a);
std::ostream& operator<<(std::ostream& os, const AtomDefinition& a);

// The run's species; a species number is the 1-based position in this list.
extern List<AtomDefinition> Atoms;
// Empties Atoms (its start state).
void ResetAtoms();

// One lattice atom.
class Atom {
public:
    Atom(int species = 0, int site = 0, Vector position = Vector(0, 0, 0), int species2 = 0, double ratio = 1.0);

    bool operator==(const Atom& o) const { return Position == o.Position && Species == o.Species; }
    // Coordinates of Position in the wafer frame, as one XYZ-file line tail; returns Species.
    int PrintXYZ(std::ostream& os) const;

    uint8_t Species = 0;  // species number that occupies the site now
    uint8_t Site = 0;     // basis site that generated the atom
    Vector Position;      // Å
    uint8_t Species1 = 0; // the site's first species
    uint8_t Species2 = 0; // the site's second species
    double Ratio = 1.0;   // probability that the site holds Species1
};

std::ostream& operator<<(std::ostream& os, const Atom& a);

// Status of a particle.
enum AtomType : int {
    LATTICE_ATOM = 0,
    PROJECTILE = 1,
    VACANCY = 2,
    INTERSTITIAL = 3,
    SECONDARY_PROJ = 4,
    SPUTTERED = 5,
    BACK_SCATTERED = 6,
    IMPLANTED_ION = 7,
    OUTSIDE_ION = 8,
    ION_NOT_FOLLOWED = 9,
    NOT_FOLLOWED = 10,
    OUTSIDE_ATOM = 11,
    PHONON_EXCITED = 12,
};

constexpr int AtomTypeCount = 13;
extern const char AtomTypeStr[AtomTypeCount][20];

// A moving particle (ion or recoil) or a collision partner.
class Projectile : public Atom {
public:
    Projectile(Atom atom = Atom(), Vector abs = Vector(0, 0, 0), double ghi = 0.1, Vector dir = Vector(1, 0, 0),
               double energy = 0.0, AtomType status = LATTICE_ATOM, double reserved = 0.0);

    // Depth of Abs along `direction` (normalised); the direction must not be null.
    double Deep(Vector direction) const;
    // XYZ-file lines of the particle in the wafer frame; returns Species.
    int PrintXYZ(std::ostream& os, int both) const;

    Vector Abs;                  // current position (Å)
    Vector Org;                  // start position (Å)
    Vector Dir;                  // unit direction of motion
    double Energy = 0.0;         // eV
    double Ghi = 0.1;            // distance to the partner or nearest miss (Å)
    double ImpactParameter = 0.0; // Å
    AtomType Status = LATTICE_ATOM;
    double ReservedEnergy = 0.0; // eV
    int16_t DepthSplits = 0;
    int16_t EnergySplits = 0;
    double Weight = 1.0;
    int Collisions = 0;
    int Flights = 0;
    double PathLength = 0.0;     // Å
    double StartTime = 0.0;      // s
    double Time = 0.0;           // s
    // Picks the thermal displacements of the lattice atoms this particle
    // meets (0: not chosen yet; the first partner search draws one).
    uint64_t ThermalKey = 0;
};

std::ostream& operator<<(std::ostream& os, const Projectile& p);
