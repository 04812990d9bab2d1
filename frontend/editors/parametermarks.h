// The parameter marks: the 43 simulation parameters a user can tick in the
// simulations tree to make them columns of the simulations list. The flags
// themselves live with the documents (ParameterColumnFlags, kept in
// "fichero.dat"); here are their names, the category each stands under and
// the count of marks set that limits the ticking.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr int kParameterMarks = 43;
// Byte of ParameterColumnFlags that holds mark 0 (byte 0 is ColumnsChanged, 1-5 are reserved).
inline constexpr std::size_t kFirstMarkByte = 6;
inline constexpr std::size_t kColumnsChangedByte = 0;
// A user may tick at most this many marks.
inline constexpr int kMaxMarkedParameters = 9;

struct ParameterMark
{
    int mark;
    int nameId;               // display name: the list column's title and the start of the tree leaf
    std::string_view name;    // its built-in (Spanish) text
    std::string_view suffix;  // "1"/"2" for the two simultaneous distances, appended to the name
};

// Marks 0-42 in order.
extern const std::array<ParameterMark, kParameterMarks> kParameterMarkTable;

// The display name of a mark in the interface language ("Distancia Simultáneos1" for 39).
std::string MarkDisplayName(int mark);

bool IsMarkSet(int mark);
void SetMark(int mark, bool set);
// Sets ColumnsChanged so the list rebuilds its columns at its next refresh.
void SetColumnsChanged();

// The count of set marks the tree keeps beside the flags: recomputed at every
// full refresh of a simulation, moved by one at every tick or untick.
extern int MarkedParameterCount;
