// tracksim: binary-collision Monte Carlo simulation of ion implantation.
//
//     tracksim parameter-file [n]
#include <cstdlib>
#include <iostream>

#include "banner.h"
#include "display.h"
#include "error.h"
#include "mainloop.h"
#include "vector.h"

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
