// What finding in text views brings to the program: the find bar's texts
// (the bar itself is part of every text view).
#include "registration.h"

namespace {

constexpr kyt::StringEntry kTextFindStrings[] = {
    {35660, "Buscar:"},
    {35661, "Coincidir mayúsculas"},
    {35662, "Palabra completa"},
    {35663, "Volver al principio"},
    {35664, "Buscar siguiente"},
    {35665, "No se encuentra \"%s\""},
    {35666, "Cerrar la búsqueda"},
    {35667, "Se ha seguido buscando desde el otro extremo del texto"},
};

} // namespace

void RegisterTextFind(CFrontEndRegistry& registry)
{
    registry.AddStrings(kTextFindStrings);
}
