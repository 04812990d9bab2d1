// The element-names files: one per language, in the folder the container
// names, holding the names the table draws at the bottom of each cell.
//
// A names file has 20 lines: line i (1..18) the names of group i from the top
// period down, line 19 the lanthanide row, line 20 the actinide row; names are
// separated by "," and a line ends with ";". On disk the text is Windows-1252;
// in memory names are UTF-8. The control writes the file of its language when
// none exists; users may edit it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quelmartable.h"

namespace quelmar {

// Idioma 1 is English; every other value is Spanish.
enum class Language { Spanish, English };
Language LanguageOf(int idioma);

// "Elementos_Espanol.txt" or "Elementos_Ingles.txt".
std::string_view NamesFileName(Language lang);

// The folder text followed directly by the file name (the folder is expected
// to end with "/"; nothing is added between the two).
std::string NamesFilePath(std::string_view folder, int idioma);

// The bytes of the names file the control writes for the language.
std::string DefaultNamesFile(Language lang);

// Writes the language's names file at path (replacing it atomically).
// Returns 0 on success; non-zero, with the system's text in *error, when the
// file cannot be created. It shows nothing: the caller reports.
[[nodiscard]] int WriteNamesFile(const std::string& path, Language lang, std::string* error = nullptr);

// The name of every cell, indexed like Cells(); an empty text where the file
// gives none.
using CellNames = std::array<std::string, kElementCount>;

// Names from the bytes of a names file. Each of the 20 reads takes one line
// of at most 199 characters (the rest of a longer line is read as the next
// line), splits it at ",", ";" and the line end (runs count as one, so no name
// is empty) and fills the cells of its column in order; names beyond the
// column's cells are ignored, missing ones stay empty. LF and CR LF line ends
// read the same.
CellNames ParseNames(std::string_view bytes);

enum class NamesRead { Ok, Missing, Unreadable };

// Reads and parses the file at path. Missing: the file does not exist (it
// may be created); Unreadable: any other failure, with the system's text in
// *error.
[[nodiscard]] NamesRead ReadNamesFile(const std::string& path, CellNames& names, std::string* error = nullptr);

} // namespace quelmar
