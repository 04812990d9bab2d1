// The simulator's main object: run parameters, block state and set-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collisio.h"
#include "crystal.h"
#include "dose.h"
#include "join.h"

#include "join.h"
#include "random.h"
#include "read.h"
#include "simul.h"
#include "vector.h"

class MainLoop : public RunParameters
{
public:
    MainLoop() = default;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Every run parameter to its default.
    void Default();

    // Reads the parameter file named by argv[1] and does the set-up that
    // follows: default species, checks, FLAT, thermal amplitudes, dose steps,
    // the output directory and its "Parameters.out". Fills Atoms, Bulk and
    // SIMULACIONES only when all of it succeeded. Throws SimError: 300 without
    // a file argument or when the file cannot be read, 301 when the output
    // directory or the echo cannot be written, and the reader's codes.
    void SetParameters(int argc, char** argv);

    // The re-display mode: the stored final profiles of every block, one
    // block after the other, through gnuplot with a PostScript copy; waits
    // for enter on standard input after each block. Simulates nothing.
    void ShowFinalState(int n);
    // Joins the final profiles of each group of dose steps into one profile
    // for each species. Throws SimError 406 when the last block is a dose step
    // with another one due.
    void JoinDoseSplitting();

    // Copies of the current simulation block.
    double ENERGY = 200.0;
    double Tha = 0.0;
    double Phi = 0.0;
    double Divergence = 0.0;
    int Miller = 0;
    Vector DIR{1.0, 0.0, 0.0};
    int NumberOfImplants = 10;
    double Dose = 1e13;
    double Temperature = 300.0;
    int RareEvent = 0;
    double DoseDistribution[MaxDoseSteps] = {};
    int DoseSplitting = 0;
    int ImplantedAtom = 1;
    int NumberOfProjectiles = 0;
    double WEffective = 0.0;

    Random Generator{1802, 9373};

    // Run stages. Init: models, gnuplot windows, seeding, implant frame,
    // scattering tables (when `solver`), layers and the collision state;
    // throws 502/503 for an unknown stopping/ionization model.
    void Init(int argc, char** argv, int solver, int pipes);
    // Per-block set-up; `number` counts from 1.
    void InitSimulation(const SimulationDefinition& block, int number);
    // One implant with its cascade (throws 405 when no layer holds a depth).
    int DoIt();
    // Records the implant's finished particles; returns the next implant's number.
    unsigned DoItRareEvent();
    // End-of-block statistics and result files.
    void Done(int number);
    // The simulation of every block after SetParameters, then the dose-step join.
    void Run(int argc, char** argv);

    Solver SOLVER;
    Target TARGET;
    LayerClass Layers;
    Crystal CurrentCrystal;
    LayerDefinition CurrentLayer;
    List<Projectile> Moving;   // particles still moving; the first is followed
    List<Projectile> Finished; // particles of the implant whose history ended
    Projectile Work;

    unsigned Implant = 1;
    unsigned long BlockCollisions = 0;
    long double SummedDistance = 0.0L; // Å, path of the recorded ions
    unsigned long Rotations = 0;
    unsigned long BlockParticles = 0;
    double LastB2 = 1e10;              // Å^2, last squared impact parameter of the search
    int LastPartners = 0;
    bool RotatedForStep = false;
    double CrossSection = 0.0;         // cm^2
    double CascadeTime = 0.0;          // s
    unsigned MaxFlights = 50;
    DoseCounter Doses;
    int BlockNumber = 0;

private:
    void RandomOrientation(bool newLastAtom);
    void ChangeLayer(const Vector& D);
};

// What the join, the re-display and the dose count need of each block; a
// block without a projectile list implants its implanted-atom species.
std::vector<BlockOutline> BlockOutlines(const List<SimulationDefinition>& blocks);

// FLAT from ABC when the file leaves it null: (1,0,0) gives (0,1,0) and
// (1,1,0) gives (0,0,1). Returns false for any other ABC.
bool DeriveFlat(const Vector& abc, Vector& flat);

// "D" followed by the parameter file's name without its folders, extension
// included: runs/x.in gives Dx.in.
std::string OutputDirectoryName(std::string_view parameterFile);

// The output directory of the run.
extern std::string DIRECTORY;
// The current block's projectile species, zero-ended.
extern int PROJS[MaxSpecies];
// The current block's RS0 value per layer.
extern double RS0_LAYERS[MaxRS0Layers];
// Returns the driver's globals (these, Atoms, Bulk, SIMULACIONES,
// SpecificPotential and the thermal amplitudes) to their start state.
void ResetDriverGlobals();
