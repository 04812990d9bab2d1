/*
 * Prints the start-up banner to the given stream: terminal styling codes from terminal.h, a styled
 * title line, then a two-line description and a blank line.
 */
#include "banner.h"

#include <ostream>

#include "terminal.h"

void PrintBanner(std::ostream& os)
{
    os << TERM_CLEAR << "\n"
       << TERM_BOLD << TERM_BLUE << "[KYT] " << TERM_RED << "Vorniq" << TERM_BLUE << " (Version 2004.10.04)"
       << " DAMAGE1D" << TERM_NORMAL << "\n"
       << "Binary-collision Monte Carlo simulation of ion implantation in crystalline,\n"
       << "polycrystalline and amorphous multilayer targets.\n"
       << "\n";
}
