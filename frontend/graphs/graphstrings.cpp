/*
 * Holds the graphs' built-in Spanish texts as a table of id and text pairs and serves them through
 * the program's string table. Text registers the table once, on its first call, and then looks the
 * id up with kyt::LoadString. An id missing from this table therefore gets whatever LoadString
 * gives for it. WithNumber fills in the one number that some texts carry.
 */
#include "graphstrings.h"

#include "stringtable.h"

namespace graphtext {
namespace {

// The Spanish texts; the English ones are in lang/en_EN.graph2d.txt.
constexpr kyt::StringEntry kGraphTexts[] = {
    {kEnterColumns, "Debe introducir los ejes"},
    {kColumnsRange, "Las columnas deben estar comprendidas entre 1 y %i"},
    {kNotATable, "El fichero no tiene el formato correcto"},
    {kChangeAxes, "Cambiar ejes"},
    {kAdd, "Añadir"},
    {kPropsCaption, "Propiedades de la gráfica"},
    {kPropsGraphTab, "Gráfica"},
    {kPropsSeriesTab, "Series"},
    {kPropsTitle, "Título"},
    {kPropsXLabel, "Etiqueta del eje X"},
    {kPropsYLabel, "Etiqueta del eje Y"},
    {kPropsXFormat, "Formato del eje X"},
    {kPropsYFormat, "Formato del eje Y"},
    {kPropsXLog, "Eje X logarítmico"},
    {kPropsYLog, "Eje Y logarítmico"},
    {kPropsGrid, "Mostrar rejilla"},
    {kPropsLegend, "Mostrar leyenda"},
    {kPropsLegendCorner, "Posición de la leyenda"},
    {kPropsCornerTopRight, "Arriba a la derecha"},
    {kPropsCornerTopLeft, "Arriba a la izquierda"},
    {kPropsCornerBottomRight, "Abajo a la derecha"},
    {kPropsCornerBottomLeft, "Abajo a la izquierda"},
    {kPropsMouse, "Ratón"},
    {kPropsMouseNone, "Sin acción"},
    {kPropsMousePan, "Arrastrar desplaza, la rueda amplía"},
    {kPropsMouseRect, "Un rectángulo amplía, la rueda amplía"},
    {kPropsUseRange, "Usar el rango fijo"},
    {kPropsXMin, "X mínimo"},
    {kPropsXMax, "X máximo"},
    {kPropsYMin, "Y mínimo"},
    {kPropsYMax, "Y máximo"},
    {kPropsAxisColour, "Color de los ejes"},
    {kPropsGridColour, "Color de la rejilla"},
    {kPropsTextColour, "Color del texto"},
    {kPropsOuterColour, "Color del fondo"},
    {kPropsPlotColour, "Color del área de dibujo"},
    {kPropsSeries, "Serie"},
    {kPropsLineColour, "Color de la línea"},
    {kPropsLineStyle, "Estilo de la línea"},
    {kPropsLineWidth, "Grosor de la línea"},
    {kPropsMarkerShape, "Marcador"},
    {kPropsMarkerColour, "Color del marcador"},
    {kPropsMarkerFilled, "Marcador relleno"},
    {kPropsMarkerFill, "Color de relleno"},
    {kPropsShown, "Visible"},
    {kPropsInLegend, "En la leyenda"},
    {kPropsLegendText, "Color en la leyenda"},
    {kPropsXOffset, "Desplazamiento X"},
    {kPropsYOffset, "Desplazamiento Y"},
    {kPropsStyleSolid, "Continua"},
    {kPropsStyleDash, "Guiones"},
    {kPropsStyleDot, "Puntos"},
    {kPropsStyleDashDot, "Guión y punto"},
    {kPropsStyleDashDotDot, "Guión y dos puntos"},
    {kPropsStyleNone, "Sin línea"},
    {kPropsShapeNone, "Ninguno"},
    {kPropsShapeDot, "Punto"},
    {kPropsShapeCircle, "Círculo"},
    {kPropsShapeSquare, "Cuadrado"},
    {kPropsShapeDiamond, "Rombo"},
    {kPropsShapeTriangle, "Triángulo"},
    {kPropsShapeCross, "Aspa"},
    {kPropsShapePlus, "Cruz"},
    {kPropsShapeStar, "Estrella"},
    {kPropsColourPick, "Elegir color"},
    {kNameRefused, "Una gráfica 2-D no puede llevar la palabra \"Graphic3D\" en su nombre"},
    {kReadingDataFile, "Leyendo el fichero de datos"},
    {kCancelReading, "Cancelar"},
    {kNothingToPlot, "El fichero no tiene nada que representar: ningún ion quedó dentro del blanco, y el perfil no "
                     "tiene momentos"},
};

} // namespace

// The span covers the whole table in its declared order, so the graphs can register it.
std::span<const kyt::StringEntry> BuiltInTexts()
{
    return kGraphTexts;
}

// The registration sits in a function-local static, so C++ runs it exactly once, on the first
// call, even when callers are concurrent; its result itself is not needed.
std::string Text(int id)
{
    // The table joins the program's when the graphs register; a test that
    // builds a view alone gets it here (adding it again changes nothing).
    static const bool added = kyt::AddBuiltInStrings(kGraphTexts);
    (void)added;
    return kyt::LoadString(id);
}

// n is written by std::to_string, so a negative number keeps its minus sign. For example, "entre 1
// y %i" with n = 12 gives "entre 1 y 12". Any later "%i" and every other percent sign stay as
// written, and a text without "%i" comes back unchanged.
std::string WithNumber(std::string text, int n)
{
    const auto pos = text.find("%i");
    if (pos != std::string::npos) text.replace(pos, 2, std::to_string(n));
    return text;
}

} // namespace graphtext
