#include "graphstrings.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "stringtable.h"

namespace graphtext {
namespace {

struct Entry
{
    int id;
    std::string_view spanish;
    std::string_view english;
};

constexpr Entry kTexts[] = {
    {kEnterColumns, "Debe introducir los ejes", "You must enter the axes"},
    {kColumnsRange, "Las columnas deben estar comprendidas entre 1 y %i", "The columns must lie between 1 and %i"},
    {kNotATable, "El fichero no tiene el formato correcto", "The file does not have the right format"},
    {kChangeAxes, "Cambiar ejes", "Change axes"},
    {kAdd, "Añadir", "Add"},
    {kPropsCaption, "Propiedades de la gráfica", "Graph Properties"},
    {kPropsGraphTab, "Gráfica", "Graph"},
    {kPropsSeriesTab, "Series", "Series"},
    {kPropsTitle, "Título", "Title"},
    {kPropsXLabel, "Etiqueta del eje X", "X axis label"},
    {kPropsYLabel, "Etiqueta del eje Y", "Y axis label"},
    {kPropsXFormat, "Formato del eje X", "X axis format"},
    {kPropsYFormat, "Formato del eje Y", "Y axis format"},
    {kPropsXLog, "Eje X logarítmico", "Logarithmic X axis"},
    {kPropsYLog, "Eje Y logarítmico", "Logarithmic Y axis"},
    {kPropsGrid, "Mostrar rejilla", "Show grid"},
    {kPropsLegend, "Mostrar leyenda", "Show legend"},
    {kPropsLegendCorner, "Posición de la leyenda", "Legend position"},
    {kPropsCornerTopRight, "Arriba a la derecha", "Top right"},
    {kPropsCornerTopLeft, "Arriba a la izquierda", "Top left"},
    {kPropsCornerBottomRight, "Abajo a la derecha", "Bottom right"},
    {kPropsCornerBottomLeft, "Abajo a la izquierda", "Bottom left"},
    {kPropsMouse, "Ratón", "Mouse"},
    {kPropsMouseNone, "Sin acción", "No action"},
    {kPropsMousePan, "Arrastrar desplaza, la rueda amplía", "Drag pans, wheel zooms"},
    {kPropsMouseRect, "Un rectángulo amplía, la rueda amplía", "Rectangle zooms, wheel zooms"},
    {kPropsUseRange, "Usar el rango fijo", "Use the fixed range"},
    {kPropsXMin, "X mínimo", "X minimum"},
    {kPropsXMax, "X máximo", "X maximum"},
    {kPropsYMin, "Y mínimo", "Y minimum"},
    {kPropsYMax, "Y máximo", "Y maximum"},
    {kPropsAxisColour, "Color de los ejes", "Axis colour"},
    {kPropsGridColour, "Color de la rejilla", "Grid colour"},
    {kPropsTextColour, "Color del texto", "Text colour"},
    {kPropsOuterColour, "Color del fondo", "Background colour"},
    {kPropsPlotColour, "Color del área de dibujo", "Plot area colour"},
    {kPropsSeries, "Serie", "Series"},
    {kPropsLineColour, "Color de la línea", "Line colour"},
    {kPropsLineStyle, "Estilo de la línea", "Line style"},
    {kPropsLineWidth, "Grosor de la línea", "Line width"},
    {kPropsMarkerShape, "Marcador", "Marker"},
    {kPropsMarkerColour, "Color del marcador", "Marker colour"},
    {kPropsMarkerFilled, "Marcador relleno", "Filled marker"},
    {kPropsMarkerFill, "Color de relleno", "Fill colour"},
    {kPropsShown, "Visible", "Visible"},
    {kPropsInLegend, "En la leyenda", "In the legend"},
    {kPropsLegendText, "Color en la leyenda", "Legend text colour"},
    {kPropsXOffset, "Desplazamiento X", "X offset"},
    {kPropsYOffset, "Desplazamiento Y", "Y offset"},
    {kPropsStyleSolid, "Continua", "Solid"},
    {kPropsStyleDash, "Guiones", "Dash"},
    {kPropsStyleDot, "Puntos", "Dot"},
    {kPropsStyleDashDot, "Guión y punto", "Dash dot"},
    {kPropsStyleDashDotDot, "Guión y dos puntos", "Dash dot dot"},
    {kPropsStyleNone, "Sin línea", "No line"},
    {kPropsShapeNone, "Ninguno", "None"},
    {kPropsShapeDot, "Punto", "Dot"},
    {kPropsShapeCircle, "Círculo", "Circle"},
    {kPropsShapeSquare, "Cuadrado", "Square"},
    {kPropsShapeDiamond, "Rombo", "Diamond"},
    {kPropsShapeTriangle, "Triángulo", "Triangle"},
    {kPropsShapeCross, "Aspa", "Cross"},
    {kPropsShapePlus, "Cruz", "Plus"},
    {kPropsShapeStar, "Estrella", "Star"},
    {kPropsColourPick, "Elegir color", "Choose colour"},
    {kNameRefused, "Una gráfica 2-D no puede llevar la palabra \"Graphic3D\" en su nombre",
     "A 2-D graph cannot have the word \"Graphic3D\" in its name"},
};

} // namespace

std::string Text(int id)
{
    std::string text = kyt::LoadString(id);
    if (!text.empty()) return text;
    const auto it = std::find_if(std::begin(kTexts), std::end(kTexts), [id](const Entry& e) { return e.id == id; });
    if (it == std::end(kTexts)) return {};
    return std::string(kyt::InterfaceLanguage() == kyt::Language::English ? it->english : it->spanish);
}

std::string WithNumber(std::string text, int n)
{
    const auto pos = text.find("%i");
    if (pos != std::string::npos) text.replace(pos, 2, std::to_string(n));
    return text;
}

} // namespace graphtext
