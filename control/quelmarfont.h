// The control's four fonts: a plain description (what the font properties
// carry) with the defaults each one starts from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dispatch.h"

namespace quelmar {

// What the font properties carry (face, size in points x 10000, weight,
// charset, italic, underline, strike-through).
using FontDesc = kyt::DispFont;

// FuenteElemento: symbols; FuenteNotas: axis labels and notes; FuenteNumero:
// atomic numbers; FuenteNombre: names and masses.
enum class FontRole { Elemento, Notas, Numero, Nombre };
inline constexpr int kFontRoles = 4;

// The default description of a role.
const FontDesc& DefaultFont(FontRole role);

// The name the role's font is saved under in a container's stored state.
std::string_view PersistedFontName(FontRole role);

// Pixel height of the font's size at 96 dots per inch, rounded to nearest.
int FontPixelSize(const FontDesc& font);

} // namespace quelmar
