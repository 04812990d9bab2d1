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
    {117, "Especifica el nombre de la simulación"},
    {118, "Debe escribir un nombre para la simulación"},
    {124, "Átomos"},
    {125, "Principal"},
    {126, "Material Blanco"},
    {127, "Implantes"},
    {130, "Dañado"},
    {131, "Frenado y Potenciales"},
    {132, "Avanzado"},
    {133, "Salidas"},
    {134, "Avanzado 2"},
    {137, "Generales"},
    {140, "Anchura Ventana"},
    {141, "Anchura de la ventana de implantación"},
    {142, "Altura Ventana"},
    {143, "Altura de la ventana de implantación"},
    {144, "Área Implantación"},
    {145, "Área de implantación"},
    {146, "Error Tha"},
    {147, "Error de corte Tha"},
    {148, "Error Phi"},
    {149, "Error de corte Phi"},
    {150, "X"},
    {151, "Coordenada X"},
    {152, "Y"},
    {153, "Coordenada Y"},
    {154, "Z"},
    {155, "Coordenada Z"},
    {156, "Eje de Profundidad"},
    {157, "Eje Vertical"},
    {158, "Elemento"},
    {159, "Símbolo Químico"},
    {164, "Símbolo químico del elemento"},
    {165, "Número Atómico"},
    {168, "Número atómico del elemento"},
    {169, "Debye Temp"},
    {170, "Temperatura de debye"},
    {171, "Masa Atómica"},
    {172, "Masa atómica del elemento"},
    {173, "Isótopo"},
    {174, "Seleccione un isótopo"},
    {175, "Añadir Elemento"},
    {176, "Añade un elemento"},
    {177, "Eliminar Elemento"},
    {178, "Elimina un elemento"},
    {179, "El parámetro ha de ser positivo"},
    {181, "Elemento ya definido"},
    {183, "Capa"},
    {184, "Estado"},
    {186, "Cristalino, Policristalino, Amorfo"},
    {187, "XMin"},
    {188, "X Mínimo"},
    {189, "XMax"},
    {190, "X Máximo"},
    {191, "Material"},
    {192, "EDTCreate"},
    {193, "Crear densidad electrónica"},
    {194, "EDTFile"},
    {195, "Fichero de densidad electrónica"},
    {196, "Parámetro de red"},
    {197, "Ángulos de la celda básica"},
    {198, "Alpha"},
    {199, "Ángulo Alpha"},
    {200, "Beta"},
    {201, "Ángulo Beta"},
    {202, "Gamma"},
    {203, "Ángulo Gamma"},
    {204, "Cristal"},
    {205, "Celda"},
    {206, "Átomo"},
    {207, "Ratio Átomo"},
    {208, "Ratio Átomo (1/total)"},
    {209, "Centrado"},
    {210, "Tipo de centrado"},
    {211, "Energía Desp."},
    {212, "Energía de desplazamiento átomo"},
    {213, "El Ratio ha de estar entre 0.0 y 1.0"},
    {214, "Al menos debe existir una capa"},
    {215, "Añadir Capa"},
    {216, "Añade una capa"},
    {217, "Eliminar Capa"},
    {218, "Elimina una capa"},
    {219, "Añadir Celda"},
    {220, "Añade una celda"},
    {221, "Eliminar Celda"},
    {222, "Elimina una celda"},
    {223, "Ver Materiales..."},
    {224, "Muestra la lista de materiales"},
    {226, "Imposible borrar: elemento referenciado en esta celda"},
    {398, "Cristalino"},
    {399, "Policristalino"},
    {400, "Amorfo"},
    {597, "Nuevos Parametros"},
    {4301, "El nombre de la simulación \"%s\" debe tener entre 1 y 100 caracteres."},
    {4302, "El nombre de la simulación \"%s\" contiene el carácter no permitido \"%s\". Use solo "
           "letras, dígitos y los caracteres . _ + - (sin empezar por punto)."},
    {4320, "El elemento %s (Z = %s) no se puede simular: el simulador admite los elementos de Z 1 a 102."},
    {4321, "El valor escrito en \"%s\" no es un número válido"},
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
