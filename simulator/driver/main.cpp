// tracksim: binary-collision Monte Carlo simulation of ion implantation.
//
//     tracksim parameter-file [n]
#include <cstdlib>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "banner.h"
#include "display.h"
#include "error.h"
#include "mainloop.h"
#include "spill.h"
#include "vector.h"

namespace {

// The earlier results go back in place of the failed run's, and the failure
// is told on the error stream; returns its exit code.
int Stopped(const SimError& e)
{
    RestorePreviousResults();
    CloseLiveDisplay();
    std::cout.flush();
    std::cerr << e.Text;
    std::cerr.flush();
    return e.Code;
}

// With TRACKSIM_SPILL_TOTALS set, a finished run tells on the error stream
// what its temporary data held at its peak (in files, and in memory where
// no file could take it: what the ceiling counts), how much was written to
// files, the most that one ion put out of its buffers, the peak of the part
// kept in memory and the ceiling the run was given (the benchmark and the
// tests read it).
void ReportSpillTotals()
{
    if (!std::getenv("TRACKSIM_SPILL_TOTALS")) return;
    const SpillTotals t = SpillTotalsNow();
    std::cerr << "# Temporary files: peak " << t.PeakBytes << " bytes, " << t.Written << " bytes written, "
              << t.Made << " files made, " << t.Open << " open, at most " << t.LargestIon
              << " bytes for one ion, peak " << t.PeakHeldBytes
              << " bytes kept in memory in their place, ceiling " << MainLoop::SpillCeiling() << " bytes\n";
}

} // namespace

int main(int argc, char** argv)
{
    try {
        Initialize();
        static MainLoop MAINLOOP;
        PrintBanner(std::cout);
        MAINLOOP.Default();
        MAINLOOP.SetParameters(argc, argv);
        // A second argument that reads as a non-zero number: show the stored
        // results of every block again instead of simulating.
        if (argc > 2 && std::atoi(argv[2]) != 0) {
            MAINLOOP.ShowFinalState(std::atoi(argv[2]));
            MAINLOOP.JoinDoseSplitting();
            CloseLiveDisplay();
            std::cout.flush();
            return 0;
        }
        MAINLOOP.Run(argc, argv);
        KeepNewResults();
        std::cout.flush();
        ReportSpillTotals();
        return 0;
    } catch (const SimError& e) {
        return Stopped(e);
    } catch (const std::bad_alloc&) {
        // Memory ran out outside the places that report it themselves.
        return Stopped(SimError(EXIT_NO_MEMORY, "# Error: main, No memory\n"));
    } catch (const std::length_error&) {
        // A container asked for more than the process could ever address.
        return Stopped(SimError(EXIT_NO_MEMORY, "# Error: main, No memory\n"));
    } catch (const std::exception& e) {
        // Any other failure still ends with its line, never with an abort
        // that tells the user nothing.
        return Stopped(
            SimError(EXIT_PRECONDITION, std::string("# Error: main, ") + e.what() +
                                            " (the values of the parameter file do not allow this run)\n"));
    }
}
