// Live display of the depth profiles through gnuplot, their PostScript copies
// and the re-display of a finished run's profiles.
//
// gnuplot is an outside program that reads plot commands on its standard
// input. Live display is a convenience: when gnuplot cannot be started, or a
// write to it fails (it quit, or was closed by the user), the display turns
// off with one "# " warning on the error stream and the run goes on. SIGPIPE
// is ignored from the first start of gnuplot on, so a gnuplot that went away
// can never end the simulation.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "join.h"

// The doping-histogram, splitting-depths and damage-histogram windows; null
// while closed.
extern FILE* GnuPlot_0;
extern FILE* GnuPlot_1;
extern FILE* GnuPlot_2;

// Starts gnuplot with `options` (window options; gnuplot's own spelling, one
// word per element, no shell involved) and returns a stream to its standard
// input, or null when live display is off or gnuplot cannot be started (live
// display then turns off with one warning). Close it with CloseGnuplot.
FILE* OpenGnuplot(const std::vector<std::string>& options);
// Closes a stream from OpenGnuplot and waits for that gnuplot to end (it
// finishes the commands it has, PostScript copies included). Sets `pipe` null.
void CloseGnuplot(FILE*& pipe);

// Whether live display is still on (it starts on; it turns off for the rest
// of the run at the first failure).
bool LiveDisplayOn();
// Checks the three windows after a display: when a write to one of them
// failed, live display turns off (one warning, every window closed). Returns
// whether live display is still on.
bool CheckLiveDisplay();
// Closes the three windows (end of a run).
void CloseLiveDisplay();
// Closes the windows and forgets the failure state and what was learnt about
// the installed gnuplot (tests call it).
void ResetLiveDisplay();

// Opens the windows a run asks for: the doping histogram, the splitting
// depths and the damage histogram, each titled with the parameter file's name.
void OpenLiveDisplay(std::string_view parameterFile, bool showHisto1D, bool reShow, bool showDamage);

// Plots the hidden final profiles ".<name>_NN" of the species in `projs`
// (zero-ended, at most 10) in GnuPlot_0 and, when `printCopy` is non-zero,
// prints the plot to "<name>.ps". The profiles' headers are read even while
// live display is off. Throws SimError 300 when a profile is missing.
void ShowFinalState1D(std::string_view directory, const int* projs, const char* name, const char* gpInit,
                      const char* gpPlot, int printCopy);

// Prints the current plot of a gnuplot stream to "<directory>/<name>.ps", with
// a logarithmic y axis unless `linearY`. Nothing when `pipe` is null; returns
// false when writing to the pipe failed.
bool Plot2PS(FILE* pipe, const char* name, int linearY, std::string_view directory);

// What the re-display needs of the run.
struct ReDisplaySettings
{
    std::string Directory; // output directory
    std::string HSTFile;   // profile prefix, without the bracket's final blank
    std::string GPInit, GPPlot;
    std::string GPInitDamage, GPPlotDamage;
    bool ShowDamage = false;
};

// The re-display mode: for every block in turn, opens a histogram window (and a damage window with
// ShowDamage), plots the block's stored profiles with a PostScript copy,
// prints "Implant <b>. Press enter" on `out` and waits for a line on `in`
// (end of input does not wait). The windows of a block are closed before the
// next block's open. Throws SimError 300 when a stored profile is missing.
void ReDisplay(const std::vector<BlockOutline>& blocks, const ReDisplaySettings& settings, std::istream& in,
               std::ostream& out);
