// tracksim: binary-collision Monte Carlo simulation of ion implantation.
#include <iostream>

#include "banner.h"
#include "error.h"
#include "vector.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    try {
        Initialize();
        PrintBanner(std::cout);
        std::cout.flush();
        return 0;
    } catch (const SimError& e) {
        std::cout.flush();
        std::cerr << e.Text;
        return e.Code;
    }
}
