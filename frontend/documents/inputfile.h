// The simulator's parameter file of a simulation (".in" beside its ".sim"):
// keyword lines grouped under "//" titles, in the form the simulator's reader
// takes, followed by the simulation's user-defined parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cellcheck.h"
#include "newparams.h"

class CSimulation;

// The file's text (UTF-8; numbers in the C locale whatever the process
// locale). userParameters: the records of the simulation's
// "NuevosParametros.txt", or nullopt when that file does not open (the
// "//New Parameters" section is then left out).
std::string InputFileText(const CSimulation& sim,
                          const std::optional<std::vector<ParsedNewParameter>>& userParameters);

// Every value of the simulation that the simulator would refuse, one readable
// line each; empty when the file can be written.
std::vector<std::string> InputFileProblems(const CSimulation& sim,
                                           const std::optional<std::vector<ParsedNewParameter>>& userParameters);

// What the simulator's reader takes for one value: an interval whose ends
// may be excluded. The writer's check and the sheet's pages both refuse by
// these, so a value the pages let through is one the reader takes.
struct ReaderRange
{
    double lo;
    bool loOpen; // lo itself is refused
    double hi;
    bool hiOpen;          // hi itself is refused
    bool zeroToo = false; // 0 is taken as well (it switches something off)
};

// The range of a keyword of the parameter file ("Tha", "Temperature", "XTal
// energy", ...); nullptr for one the reader takes whatever its value.
const ReaderRange* ReaderRangeOf(std::string_view keyword);

// What the simulator's run set-up refuses at once of a value its reader
// took ("XTal position": a site outside its cell); nullptr for none.
const ReaderRange* SetUpRangeOf(std::string_view keyword);

// Empty when value lies in the keyword's range, the reader's and the run
// set-up's; else a sentence in the interface's language naming the value (as
// "name", the keyword in brackets when it differs) and the range it must lie in.
std::string RangeProblem(std::string_view keyword, std::string_view name, double value);

// A layer's depth range (Å).
struct LayerSpan
{
    double xMin, xMax;
};

// Layers are read from the surface down, each starting where the one before
// ends. Empty when layer `number` (1-based) of `layers` fits after the ones
// above it; else what is wrong and how to mend it, naming values that, set
// as said, mend it. A layer that lies above the end of the one before it is
// mended by removing the layers that reach below its start and adding them
// again (the sheet adds a layer last): the message names them and the XMin
// and XMax each then takes.
std::string LayerSequenceProblem(const std::vector<LayerSpan>& layers, size_t number);

// The crystal frame: ABC a direction, FLAT perpendicular to it, or 0 0 0 for
// the two ABC the run's set-up derives it from (1 0 0 and 1 1 0). Empty when
// the simulator takes them.
std::string FrameProblem(const std::int32_t (&abc)[3], const std::int32_t (&flat)[3]);

// The crystal frame of the target as the file gives it: ABC along the depth,
// FLAT in the surface (0 0 0: the simulator derives it), the whole turned by
// the miscut Cut_Tha, Cut_Phi (degrees).
struct CrystalFrame
{
    std::int32_t abc[3];
    std::int32_t flat[3];
    double cutTha;
    double cutPhi;
};

// Implant `number`'s beam direction: with Miller indices DIR is a direction
// of the crystal, and it must name one (not 0 0 0) that enters the target,
// with a component above 0 along the frame's depth axis. Empty when the
// reader takes it.
std::string DirectionProblem(size_t number, bool miller, const double (&dir)[3], const CrystalFrame& frame);

// Layer `number`'s cell as the simulator's run set-up builds it: the lattice
// parameters and angles must close a cell, and the neighbours of each site
// within the interaction radius must fit the block of cells the set-up
// gathers. Empty when they do; else what is wrong, naming the values and the
// limit (how long the longest edge, or how large the radius, may be). edge,
// when given, gets the value to mend: the longest edge (0-2) or, for a cell
// that does not close or is too flat for any radius, the angle furthest from
// 90 degrees (3-5).
std::string CellProblem(size_t number, const double (&lattice)[3], const double (&angles)[3],
                        const std::vector<CellSite>& sites, double interactionRadius, int* edge = nullptr);

// The largest energy (eV) the simulator's scattering tables answer for: an
// atom that enters at it or above stops the run at its first collision.
inline constexpr double kMaxTabulatedEnergy = 8254041.852;

// One atom of a projectile: its symbol and mass (amu) as the element list holds it.
struct ProjectileAtom
{
    std::string symbol;
    double mass;
};

// Implant `number` launched at energy (eV) with these atoms (one entry per
// projectile, a molecule's atoms sharing the energy by their masses): empty
// when every atom enters below the tables' reach; else the message naming
// the energy, the atom's share and the limit.
std::string EnergyProblem(size_t number, double energy, const std::vector<ProjectileAtom>& atoms);

// The widest uniform energy spread (eV, excluded) implant energy (eV) takes:
// the lowest ion is launched at the energy less half the spread, and at or
// below 0 eV it would fly back out of the surface.
double UniformSpreadLimit(double energy);

// Implant `number` at energy (eV) under the run's energy spread (its kind,
// EnergySigma in eV and EnergyPercentage in %, as the writer writes them):
// empty unless the spread is uniform and its width (EnergySigma, or that
// percentage of the energy when it is not 0) reaches UniformSpreadLimit;
// else the message naming the value that sets the width (as "name", the
// keyword in brackets when it differs), the implant, its energy and the
// limit.
std::string SpreadProblem(size_t number, double energy, std::int32_t spread, double sigma, double percentage,
                          std::string_view name = {});

// The least share of a Gaussian spread's draws that may lie above
// ThresholdEnergy: the simulator draws a launch energy again until one lies
// above it, so each ion takes about 1/share draws.
inline constexpr double kMinGaussianShare = 1e-4;

// Implant `number` at energy (eV) under the run's energy spread (as for
// SpreadProblem) and threshold (ThresholdEnergy, eV), all as the writer
// writes them: the simulator follows only ions launched above the threshold,
// so some must be. Empty when they are; else the message naming the value
// (as "name", the keyword in brackets when it differs), the implant, its
// energy and what keeps every ion at or below the threshold: without a
// spread (or one of width 0) an energy not above it, with a uniform one an
// energy plus half the width not above it, with a Gaussian one a share of
// draws above it smaller than kMinGaussianShare. A uniform spread that
// SpreadProblem refuses is left to it.
std::string ThresholdProblem(size_t number, double energy, std::int32_t spread, double sigma,
                             double percentage, double threshold, std::string_view name = {});

// The record as the parameter file will have it, its value words as the
// user-parameter file writes them.
ParsedNewParameter WrittenUserParameter(const NewParameterRecord& record);

// When a user parameter is checked: while its dialog is still open (the
// parameter is not on the page yet), or once it is defined.
enum class UserParameterCheck { Adding, Defined };

// A user parameter that would change the run unseen or that the simulator
// would refuse: a name of several words or of a structural keyword; a value
// outside the reader's range for its name, named with that range; a name the
// writer already writes from a page (the reader keeps the last value, this
// one), named with its page and field; a text value of several words, or a
// value word the reader would take as a keyword; or, for a keyword only user
// parameters set, a value that is not the number the reader wants there.
// Empty when it may be written.
std::string UserParameterProblem(const ParsedNewParameter& parameter,
                                 UserParameterCheck when = UserParameterCheck::Defined);

// A number as the file writes doses: the shortest text that reads back as
// the same double, so written steps add up as the stored ones do.
std::string ExactNumber(double value);

// Writes the parameter file of sim to path (atomically). A simulation with
// values the simulator would refuse gets a message listing them and no file;
// a failed write shows message 415. Either way the previous file stays as it
// was and false is returned.
bool WriteInputFile(const CSimulation& sim, const std::string& path);
