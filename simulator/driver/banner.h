#pragma once

#include <iosfwd>

// The start-up banner of tracksim.
void PrintBanner(std::ostream& os);
