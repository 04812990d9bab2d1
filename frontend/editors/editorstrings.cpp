#include "editorstrings.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "stringtable.h"

namespace {

// Ascending by id.
constexpr kyt::StringEntry kTexts[] = {
    {114, "Propiedades"},
    {115, "Valores"},
    {124, "Átomos"},
    {125, "Principal"},
    {126, "Material Blanco"},
    {127, "Implantes"},
    {130, "Dañado"},
    {131, "Frenado y Potenciales"},
    {132, "Avanzado"},
    {133, "Salidas"},
    {134, "Avanzado 2"},
    {597, "Nuevos Parametros"},
    {57602, "Cierra el documento activo\nCerrar"},
};

constexpr bool Sorted()
{
    for (size_t i = 1; i < std::size(kTexts); ++i)
        if (kTexts[i - 1].id >= kTexts[i].id) return false;
    return true;
}
static_assert(Sorted(), "the sheet's texts must stay sorted by id, without repeats");

} // namespace

std::span<const kyt::StringEntry> EditorStrings()
{
    return kTexts;
}

std::string EditorText(int id)
{
    std::string text = kyt::LoadString(id);
    if (!text.empty()) return text;
    const auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                                     [](const kyt::StringEntry& e, int key) { return e.id < key; });
    if (it == std::end(kTexts) || it->id != id) return {};
    return std::string(it->text);
}
