// tracksim: binary-collision Monte Carlo simulation of ion implantation.
//
//     tracksim parameter-file [n]
#include <iostream>

#include "banner.h"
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
        std::cout.flush();
        return 0;
    } catch (const SimError& e) {
        std::cout.flush();
        std::cerr << e.Text;
        std::cerr.flush();
        return e.Code;
    }
}
