#include "simpagetexts.h"

#include "editorstrings.h"
#include "simtexts.h"

namespace {

// Ascending by id.
constexpr kyt::StringEntry kSimPageTexts[] = {
    {229, "Energía"},
    {230, "Usar Miller"},
    {231, "Usar índices de Miller"},
    {236, "Polar"},
    {237, "Ángulo Polar (Tha)"},
    {238, "Azimutal"},
    {239, "Ángulo Azimutal (Phi)"},
    {241, "Divergencia del haz de iones"},
    {243, "Número de Iones"},
    {245, "Dosis"},
    {247, "Temperatura"},
    {249, "Nivel de reducción de ruido estadístico"},
    {251, "Usar división de dosis"},
    {253, "Radio de un electrón. Parámetro de ajuste del frenado electrónico"},
    {255, "Distribución de dosis"},
    {257, "Distribución de dosis resultante"},
    {259, "Al menos debe haber un proyectil definido"},
    {260, "Añadir Sub-Implante"},
    {261, "Añade un sub-implante"},
    {262, "Eliminar Sub-Implante"},
    {263, "Elimina un sub-implante"},
    {264, "Añadir Proyectil"},
    {265, "Añade un proyectil"},
    {266, "Eliminar Proyectil"},
    {267, "Elimina un proyectil"},
    {268, "Añadir Distribución"},
    {269, "Añade una distribución de dosis"},
    {270, "Eliminar Distribución"},
    {271, "Elimina una distribución de dosis"},
    {272, "Añadir RS0"},
    {273, "Añade un parámetro de frenado"},
    {274, "Eliminar RS0"},
    {275, "Elimina un parámetro de frenado"},
    {276, "Al menos debe existir un sub-implante"},
    {277, "Imposible borrar: elemento referenciado en este sub-implante"},
    {281, "Factor de recombinación"},
    {283, "Constante de Kinchin-Pease"},
    {285, "Densidad crítica de amorfización"},
    {287, "Energía de desplazamiento"},
    {289, "Energía de corte"},
    {291, "Fichero de dañado previo"},
    {293, "Modelo de frenado"},
    {295, "Curva de ionización"},
    {299, "Átomo 1"},
    {301, "Átomo 2"},
    {302, "Tipo"},
    {303, "Tipo de apantallamiento"},
    {304, "Añadir Potencial"},
    {305, "Añade un potencial"},
    {306, "Eliminar Potencial"},
    {307, "Elimina un potencial"},
    {308, "Al menos debe existir una especificación"},
    {309, "Imposible borrar: elemento referenciado en este potencial"},
    {312, "Mostrar más información"},
    {314, "Parámetros y curva Pearson IV"},
    {316, "Histograma unidimensional"},
    {318, "Histograma bidimensional"},
    {320, "Nombre del fichero de salida"},
    {322, "Comando de dibujo GNUPlot inicio"},
    {324, "Comando de dibujo GNUPlot"},
    {326, "Salida escalada a la dosis final"},
    {328, "Muestra fichero de profundidades en la reducción de ruido estadístico"},
    {330, "Fichero de Dañado 1D"},
    {332, "Comando de dibujo GNUPlot inicio (dañado)"},
    {334, "Comando de dibujo GNUPlot (dañado)"},
    {336, "Salida en ASCII de histogramas"},
    {338, "Dispersión de la energía"},
    {340, "Sigma"},
    {342, "Porcentaje"},
    {344, "Divergencia del Haz"},
    {346, "Dependencia con la temperatura"},
    {348, "Nivel de simulación"},
    {350, "Aleatoriza"},
    {352, "Semilla"},
    {355, "Umbral de reducción de ruido"},
    {357, "Intervalo de reducción de ruido"},
    {359, "Tipo de reducción de ruido en profundidad"},
    {361, "Umbral de energía reducción ruido en superficie"},
    {363, "Porcentaje de profundidad reducción ruido en superficie"},
    {364, "El valor ha de ser entre 0 y 1"},
    {366, "Radio de interacción"},
    {368, "Energía umbral"},
    {370, "Límite de GHI"},
    {372, "Distancia de simultáneos"},
    {374, "Máximo número de iteraciones por implante"},
    {376, "Máxima profundidad permitida"},
    {377, "Sin Dispersión"},
    {378, "Distribución Uniforme"},
    {379, "Distribución Gausiana"},
    {382, "Profundidad"},
    {383, "Distancia recorrida"},
    {391, "ZBL"},
    {392, "Específico"},
    {393, "Thomas-Fermi"},
    {394, "Molière"},
    {395, "Lenz-Jensen"},
    {396, "Borh"},
    {397, "Específico sin derivada"},
    {575, "Parametro"},
    {605, "Añadir Parámetro"},
    {606, "Eliminar Parámetro"},
    {607, "Valor Mínimo posible"},
    {608, "Valor Máximo posible"},
    {3740, "No puede haber más de 5 valores de RS0 en un sub-implante"},
    {3741, "No puede haber más de 4 pasos en la distribución de dosis de un sub-implante"},
    {3742, "El nivel de reducción de ruido ha de estar entre 0 y 6"},
    {3743, "Al menos debe haber un valor de RS0"},
    {3744, "El texto no puede tener saltos de línea ni palabras que empiecen por \"]\""},
    {3745, "El valor por defecto no puede estar vacío"},
};

static_assert(SortedById(kSimPageTexts), "the pages' texts must stay sorted by id, without repeats");

} // namespace

std::span<const kyt::StringEntry> SimPageStrings()
{
    return kSimPageTexts;
}

std::string PageText(int id)
{
    std::string text = kyt::LoadString(id);
    if (!text.empty()) return text;
    text = FindText(kSimPageTexts, id);
    return text.empty() ? EditorText(id) : text;
}
