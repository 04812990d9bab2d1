// Small pieces the simulation pages share: making grid items from string-table
// ids, reading them back, the element choices of pages that refer to the
// simulation's elements, and the check of texts the parameter file brackets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "proplist.h"

class CSimulation;

namespace simpages {

// A value item named and described by string-table ids.
std::unique_ptr<CGUIProp> Item(int nameId, int descriptionId, CGUIProp::Value value, std::uint32_t data);
// A choice among the texts of ids, not editable, showing option index.
std::unique_ptr<CGUIProp> Choice(int nameId, int descriptionId, std::initializer_list<int> optionIds, int index,
                                 std::uint32_t data);
// A group named by a string-table id.
std::unique_ptr<CGUIProp> Group(int nameId, std::uint32_t data);

// The value of an item of that type (the type's zero for another).
double DoubleOf(const CGUIProp& item);
std::int32_t IntOf(const CGUIProp& item);
bool BoolOf(const CGUIProp& item);
std::string TextOf(const CGUIProp& item);
int ChoiceOf(const CGUIProp& item);

// Every item of the grid (depth first) whose data equals data.
std::vector<CGUIProp*> ItemsByData(const CGUIPropList& grid, std::uint32_t data);
// Every item below group (depth first) whose data equals data.
std::vector<CGUIProp*> SubItemsByData(const CGUIProp& group, std::uint32_t data);

// Rebuilds an element choice: "Undefined", then the symbol of every element
// of the simulation in list order (index n: the n-th element). The chosen
// index stays, except that after the removal of the element at 1-based
// position removedPosition (-1: none removed) an index above it moves down by
// one; an index past the list becomes 0.
void FillElementOptions(CGUIProp& item, const CSimulation& simulation, int removedPosition);
// A new element choice, not editable, showing index.
std::unique_ptr<CGUIProp> ElementChoice(const std::string& name, int descriptionId, const CSimulation& simulation,
                                        int index, std::uint32_t data);

// Whether the parameter file can carry text between "Keyword[" and "]": the
// simulator's reader takes words up to the first one beginning with "]", and a
// line break would split the keyword's line.
bool IsBracketText(std::string_view text);

} // namespace simpages
