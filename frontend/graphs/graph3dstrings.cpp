#include "graph3dstrings.h"

namespace graph3dtext {
namespace {

// The Spanish texts; the English ones are in lang/en_EN.graph3d.txt.
constexpr kyt::StringEntry kGraph3DTexts[] = {
    {kLayer, "Capa"},
    {kGraphTab, "Gráfica"},
    {kElementTab, "Elemento"},
    {kFormatTab, "Formato"},
    {kAccumulation, "Acumulación"},
    {kView, "Vista"},
    {kOriginal, "Original"},
    {kTop, "Superior"},
    {kSide, "Lateral"},
    {kPlane, "Plano"},
    {kUp, "Arriba"},
    {kRight, "Derecha"},
    {kDown, "Abajo"},
    {kLeft, "Izquierda"},
    {kTitle, "Título"},
    {kStyle, "Estilo"},
    {kBackColour, "Color Fondo"},
    {kValueRange, "Rango Y"},
    {kLegendX, "Leyenda X"},
    {kLegendY, "Leyenda Y"},
    {kLegendZ, "Leyenda Z"},
    {kAutoRange, "Auto Rango"},
    {kLogScale, "Y Logarítmico"},
    {kLineColour, "Color Linea"},
    {kLineWidth, "Anchura"},
    {kSurfaceColour, "Color Superficie"},
    {kPointColour, "Color Punto"},
    {kPointSize, "Tamaño"},
    {kTemplate, "Plantilla"},
    {kAxis, "Eje"},
    {kType, "Tipo"},
    {kFormat, "Formato"},
    {kOpenError, "Error abriendo archivo"},
    {kCannotSave, "No se ha podido guardar la configuración"},
    {kCannotLoad, "No se ha podido cargar la configuración"},
    {kDialogCaption, "Propiedades de Gráfica 3D"},
    {kStyleLines, "Lineas"},
    {kStylePoints, "Puntos"},
    {kStyleCombined, "Combinado"},
    {kStyleSurface, "Superficie"},
    {kTypeNumber, "Número"},
    {kTypeExponential, "Exponencial"},
    {kTypeSymbolic, "Simbolico"},
    {kTypeDate, "Fecha"},
    {kTypeTime, "Tiempo"},
    {kPickColour, "Elegir color"},
    {kNotAHistogram, "El archivo %s no es un histograma 3D válido"},
    {kNameInUse, "Ya existe una gráfica llamada \"%s\""},
    {kNotANumber, "%s: \"%s\" no es un número"},
};

} // namespace

std::span<const kyt::StringEntry> BuiltInTexts()
{
    return kGraph3DTexts;
}

std::string Text(int id)
{
    // Tests and tools that never registered the texts still get them.
    static const bool added = kyt::AddBuiltInStrings(kGraph3DTexts);
    (void)added;
    return kyt::LoadString(id);
}

} // namespace graph3dtext
