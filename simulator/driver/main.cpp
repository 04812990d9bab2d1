// tracksim: binary-collision Monte Carlo simulation of ion implantation.
//
//     tracksim parameter-file [n]
#include <cstdlib>
#include <iostream>

#include "banner.h"
#include "display.h"
#include "error.h"
#include "mainloop.h"
#include "spill.h"
#include "vector.h"

namespace {

// With TRACKSIM_SPILL_TOTALS set, a finished run tells on the error stream
// what its temporary files held at their peak and how much was written to
// them (the benchmark reads it).
void ReportSpillTotals()
{
    if (!std::getenv("TRACKSIM_SPILL_TOTALS")) return;
    const SpillTotals t = SpillTotalsNow();
    std::cerr << "# Temporary files: peak " << t.PeakBytes << " bytes, " << t.Written << " bytes written, " << t.Made
              << " files made, " << t.Open << " open\n";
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
        RestorePreviousResults();
        CloseLiveDisplay();
        std::cout.flush();
        std::cerr << e.Text;
        std::cerr.flush();
        return e.Code;
    }
}
