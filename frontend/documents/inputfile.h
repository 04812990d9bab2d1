// The simulator's parameter file of a simulation (".in" beside its ".sim"):
// keyword lines grouped under "//" titles, in the form the simulator's reader
// takes, followed by the simulation's user-defined parameters.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Writes the parameter file of sim to path (atomically). A simulation with
// values the simulator would refuse gets a message listing them and no file;
// a failed write shows message 415. Either way the previous file stays as it
// was and false is returned.
bool WriteInputFile(const CSimulation& sim, const std::string& path);
