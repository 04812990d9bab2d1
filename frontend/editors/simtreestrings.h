// The built-in (Spanish) texts of the simulations tree and the workspace bars.
#pragma once

#include <span>

#include "stringtable.h"

std::span<const kyt::StringEntry> SimTreeStrings();
