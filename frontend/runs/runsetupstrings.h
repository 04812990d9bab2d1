// Built-in (Spanish) texts of the run set-up sheet and the data-source dialog.
#pragma once

#include <span>

#include "stringtable.h"

std::span<const kyt::StringEntry> RunSetupStrings();
