#include "editorstrings.h"

#include "simtexts.h"
#include "stringtable.h"

namespace {

// Ascending by id.
constexpr kyt::StringEntry kEditorTexts[] = {
    {115, "Valores"},
    {117, "Especifica el nombre de la simulación"},
    {118, "Debe escribir un nombre para la simulación"},
    {137, "Generales"},
    {141, "Anchura de la ventana de implantación"},
    {143, "Altura de la ventana de implantación"},
    {145, "Área de implantación"},
    {147, "Error de corte Tha"},
    {149, "Error de corte Phi"},
    {158, "Elemento"},
    {159, "Símbolo Químico"},
    {164, "Símbolo químico del elemento"},
    {168, "Número atómico del elemento"},
    {170, "Temperatura de debye"},
    {172, "Masa atómica del elemento"},
    {173, "Isótopo"},
    {174, "Seleccione un isótopo"},
    {175, "Añadir Elemento"},
    {176, "Añade un elemento"},
    {177, "Eliminar Elemento"},
    {178, "Elimina un elemento"},
    {181, "Elemento ya definido"},
    {186, "Cristalino, Policristalino, Amorfo"},
    {188, "X Mínimo"},
    {189, "XMax"},
    {190, "X Máximo"},
    {191, "Material"},
    {193, "Crear densidad electrónica"},
    {194, "EDTFile"},
    {195, "Fichero de densidad electrónica"},
    {197, "Ángulos de la celda básica"},
    {198, "Alpha"},
    {199, "Ángulo Alpha"},
    {200, "Beta"},
    {201, "Ángulo Beta"},
    {202, "Gamma"},
    {203, "Ángulo Gamma"},
    {208, "Ratio Átomo (1/total)"},
    {210, "Tipo de centrado"},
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
    {597, "Nuevos Parametros"},
    {4301, "El nombre de la simulación \"%s\" debe tener entre 1 y 100 caracteres."},
    {4302, "El nombre de la simulación \"%s\" contiene el carácter no permitido \"%s\". Use solo "
           "letras, dígitos y los caracteres . _ + - (sin empezar por punto)."},
    {4320, "El elemento %s (Z = %s) no se puede simular: el simulador admite los elementos de Z 1 a 102."},
    {4321, "El valor escrito en \"%s\" no es un número válido"},
    {5301, "La capa %s (%s) no tiene ningún átomo en su celda: el simulador necesita al menos uno. "
           "Elija el átomo de una celda en \"Material Blanco\"."},
    {57602, "Cierra el documento activo\nCerrar"},
};

static_assert(SortedById(kEditorTexts), "the sheet's texts must stay sorted by id, without repeats");

} // namespace

std::span<const kyt::StringEntry> EditorStrings()
{
    return kEditorTexts;
}

std::string EditorText(int id)
{
    std::string text = kyt::LoadString(id);
    if (!text.empty()) return text;
    text = FindText(kEditorTexts, id);
    return text.empty() ? SimSharedText(id) : text;
}
