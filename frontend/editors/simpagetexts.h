// Texts of the simulation pages "Implantes" to "Nuevos Parametros": item
// names, descriptions, choices, buttons and messages.
#pragma once

#include <span>
#include <string>

#include "stringtable.h"

// Text of entry id: the loaded string tables' when they have one, else the
// pages' own (Spanish) text; empty when neither has it.
std::string PageText(int id);

// The pages' own texts, for the program's string table.
std::span<const kyt::StringEntry> SimPageStrings();

// Messages of the pages.
inline constexpr int IDS_MUST_BE_POSITIVE = 179;      // "El parámetro ha de ser positivo"
inline constexpr int IDS_NEED_PROJECTILE = 259;       // "Al menos debe haber un proyectil definido"
inline constexpr int IDS_NEED_SUBIMPLANT = 276;       // "Al menos debe existir un sub-implante"
inline constexpr int IDS_PROJECTILE_REFERENCED = 277; // "Imposible borrar: elemento referenciado en este sub-implante"
inline constexpr int IDS_NEED_POTENTIAL = 308;        // "Al menos debe existir una especificación"
inline constexpr int IDS_POTENTIAL_REFERENCED = 309;  // "Imposible borrar: elemento referenciado en este potencial"
inline constexpr int IDS_BETWEEN_0_AND_1 = 364;       // "El valor ha de ser entre 0 y 1"
inline constexpr int IDS_UNDEFINED = 136;             // "Undefined"
// What the simulator's reader takes: at most five RS0 values and four dose
// steps per block, a rare-event level of at most 6, one RS0 value at least,
// and bracketed texts that neither span lines nor hold a word that would
// close them early.
inline constexpr int IDS_TOO_MANY_RS0 = 3740;
inline constexpr int IDS_TOO_MANY_DOSE_STEPS = 3741;
inline constexpr int IDS_RARE_EVENT_RANGE = 3742;
inline constexpr int IDS_NEED_RS0 = 3743;
inline constexpr int IDS_BAD_BRACKET_TEXT = 3744;
// A user parameter's value outside its range, a text default left empty.
inline constexpr int IDS_VALUE_OUT_OF_RANGE = 595; // "El Valor debe estar comprndido entre Mínimo y Máximo"
inline constexpr int IDS_EMPTY_DEFAULT = 3745;
