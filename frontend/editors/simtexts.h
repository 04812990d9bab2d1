// Texts that the simulations list, the simulations tree, the simulation sheet
// and its pages all show (parameter names, page titles, their choices and the
// simulation commands), kept once; and the helpers of the parts' own tables.
#pragma once

#include <span>
#include <string>

#include "stringtable.h"

// The shared texts, for the program's string table (RegisterSimTexts adds
// them once).
std::span<const kyt::StringEntry> SimSharedStrings();

// The shared text of entry id, empty when it is not one of them.
std::string SimSharedText(int id);

// True when a table is ascending by id without repeats (the lookups below
// and the string table's checks rely on it).
constexpr bool SortedById(std::span<const kyt::StringEntry> table)
{
    for (size_t i = 1; i < table.size(); ++i)
        if (table[i - 1].id >= table[i].id) return false;
    return true;
}

// The text of entry id in a table sorted by id; empty when it has none.
std::string FindText(std::span<const kyt::StringEntry> table, int id);
