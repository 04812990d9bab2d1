// Texts of the simulation sheet and its pages that the program's own string
// table does not hold yet. EditorText asks the loaded string tables first.
#pragma once

#include <span>
#include <string>

#include "stringtable.h"

// Text of entry id: the string table's when it has one, else the sheet's own
// (Spanish) text; empty when neither has it.
std::string EditorText(int id);

// The sheet's own texts, for the program's string table.
std::span<const kyt::StringEntry> EditorStrings();

// Ids the sheet uses.
inline constexpr int IDS_PROP_HEADER_NAME = 114;  // "Propiedades"
inline constexpr int IDS_PROP_HEADER_VALUE = 115; // "Valores"
inline constexpr int IDS_SHEET_CLOSE = 57602;     // "...\nCerrar": the text after the last line break
