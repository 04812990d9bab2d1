// Text encodings of the front-end's files.
//
// Text lives in memory as UTF-8. The front-end's stored files (".sim" strings,
// names files, materials, the parameter file) keep 8-bit Windows-1252 text, as
// the files users already have do, so readers and writers convert at the edge.
#pragma once

#include <string>
#include <string_view>

namespace kyt {

// Windows-1252 bytes to UTF-8. Every byte maps to one character; the five
// bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become
// the C1 controls of the same value, as the Windows converter does, so any
// byte string survives a round trip.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252 bytes. A character the code page lacks, and every
// byte of a malformed UTF-8 sequence, is written as '?'.
std::string Utf8ToCp1252(std::string_view utf8);

// UTF-16 (host order units) to UTF-8; unpaired surrogates become '?'.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Equality without regard to letter case for the letters of Windows-1252
// (ASCII, Latin-1 and the code page's Š Œ Ž Ÿ pairs); other characters compare
// exactly. Both texts are UTF-8.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Lower-case form of a UTF-8 text under the same folding as EqualsNoCase.
std::string ToLowerNoCase(std::string_view utf8);

} // namespace kyt
