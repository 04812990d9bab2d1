// The files that live beside a simulation's ".sim": its parameter file, its
// folder and the user-parameter file in it. All derive from one base, so that
// "x.SIM" and "x.sim" name the same siblings.
#pragma once

#include <set>
#include <string>
#include <string_view>

// The ".sim" path without its final ".sim" extension (any letter case); a
// path without that extension is returned whole.
std::string SimulationBasePath(std::string_view simPath);

// The simulator's parameter file of the simulation: the base followed by ".in".
std::string InputFilePath(std::string_view simPath);

// The path with its extension forced to ".sim" (kept as it is when it already
// ends in ".sim" in any letter case).
std::string WithSimExtension(std::string_view path);

// The simulation's own files that may lie in its folder ("sims/<name>/")
// beside its results, by file name: its ".sim" and parameter file (under
// the saved path's names and under the simulation's name), the user
// parameters "NuevosParametros.txt" and the standard output and error files
// of its remote runs. No run brings them and none takes them away: the end
// of a run and the loading of the simulation both leave them as they are.
std::set<std::string> SimulationOwnFiles(std::string_view simPath, std::string_view name);

// The rule for simulation names, which become local and remote folders, shell
// words and the simulator's plot commands: 1 to 100 characters from letters,
// digits and "._+-", not starting with ".". Returns the first offending
// character (a whole UTF-8 sequence), "" for a good name; a name of the wrong
// length gives "" and sets *lengthWrong.
std::string BadNameCharacter(const std::string& name, bool* lengthWrong = nullptr);
