#include "quelmarfont.h"

#include <array>

namespace quelmar {
namespace {

struct FontDefault
{
    std::string_view persisted;
    std::string_view face;
    std::int64_t size;
    int weight;
};

constexpr std::array<FontDefault, kFontRoles> kDefaults = {{
    {"Letra Elemento", "Times New Roman", 120000, 700},
    {"Letra Ejes", "Courier", 100000, 400},
    {"Letra Numeros", "Arial", 80000, 700},
    {"Letra Nombre y Masa", "Tahoma", 70000, 400},
}};

} // namespace

const FontDesc& DefaultFont(FontRole role)
{
    static const std::array<FontDesc, kFontRoles> fonts = [] {
        std::array<FontDesc, kFontRoles> f;
        for (size_t i = 0; i < f.size(); ++i) {
            f[i].face = std::string(kDefaults[i].face);
            f[i].size = kDefaults[i].size;
            f[i].weight = kDefaults[i].weight;
        }
        return f;
    }();
    return fonts[static_cast<size_t>(role)];
}

std::string_view PersistedFontName(FontRole role)
{
    return kDefaults[static_cast<size_t>(role)].persisted;
}

int FontPixelSize(const FontDesc& font)
{
    // points x 96 / 72, with the size in ten-thousandths of a point.
    const std::int64_t scaled = font.size * 96;
    const std::int64_t denom = 72 * 10000;
    return static_cast<int>((scaled + denom / 2) / denom);
}

} // namespace quelmar
