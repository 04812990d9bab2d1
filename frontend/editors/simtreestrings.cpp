#include "simtreestrings.h"

#include "simtexts.h"

namespace {

// Ascending by id.
constexpr kyt::StringEntry kSimTreeTexts[] = {
    {409, "Activado"},
    {410, "Desactivado"},
    {484, "Salida"},
    {485, "Ficheros"},
    {486, "Gráficas"},
    {487, "Ángulos"},
    {488, "Coordenadas"},
    {489, "Ver Contenido"},
    {490, "Crear Gráfica"},
    {512, "Gráficas 3D"},
    {582, "No se pueden marcar más opciones.\nDesmarque alguna opción primero."},
    {649, "No he cambiado nada"},
};

static_assert(SortedById(kSimTreeTexts), "the tree's texts must stay sorted by id, without repeats");

} // namespace

std::span<const kyt::StringEntry> SimTreeStrings()
{
    return kSimTreeTexts;
}
