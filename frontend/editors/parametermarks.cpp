#include "parametermarks.h"

#include "simulation.h"
#include "stringtable.h"

int MarkedParameterCount = 0;

const std::array<ParameterMark, kParameterMarks> kParameterMarkTable{{
    {0, 140, "Anchura Ventana", {}},
    {1, 142, "Altura Ventana", {}},
    {2, 144, "Área Implantación", {}},
    {3, 146, "Error Tha", {}},
    {4, 148, "Error Phi", {}},
    {5, 156, "Eje de Profundidad", {}},
    {6, 157, "Eje Vertical", {}},
    {7, 183, "Capa", {}},
    {8, 228, "Energía", {}},
    {9, 240, "Divergencia", {}},
    {10, 242, "Número Iones", {}},
    {11, 244, "Dosis", {}},
    {12, 246, "Temperatura", {}},
    {13, 248, "Ruido", {}},
    {14, 280, "Recombinación", {}},
    {15, 282, "Kinchin-Pease", {}},
    {16, 284, "Densidad Crítica", {}},
    {17, 286, "Energ. Desplazamiento", {}},
    {18, 288, "Energ. Corte", {}},
    {19, 290, "Dañado Previo", {}},
    {20, 292, "Modelo de Frenado", {}},
    {21, 294, "Curva de Ionización", {}},
    {22, 337, "Dispersión Energía", {}},
    {23, 339, "Sigma", {}},
    {24, 341, "Porcentaje", {}},
    {25, 343, "Divergencia Haz", {}},
    {26, 345, "Dependencia Temperatura", {}},
    {27, 347, "Nivel Simulación", {}},
    {28, 349, "Aleatoriza", {}},
    {29, 351, "Semilla", {}},
    {30, 353, "Posición de Partida", {}},
    {31, 354, "Umbral Reducción Ruido", {}},
    {32, 356, "Intervalo Reducción Ruido", {}},
    {33, 358, "Tipo Reducción Ruido", {}},
    {34, 360, "Umbral Energía RR en Superficie", {}},
    {35, 362, "Porcentaje Profundidad RR en Superficie", {}},
    {36, 365, "Radio Interacción", {}},
    {37, 367, "Energía Umbral", {}},
    {38, 369, "Límite GHI", {}},
    {39, 371, "Distancia Simultáneos", "1"},
    {40, 371, "Distancia Simultáneos", "2"},
    {41, 373, "Máximas Iteraciones", {}},
    {42, 375, "Máxima Profundidad", {}},
}};

std::string MarkDisplayName(int mark)
{
    if (mark < 0 || mark >= kParameterMarks) return {};
    const ParameterMark& m = kParameterMarkTable[static_cast<std::size_t>(mark)];
    std::string name = kyt::LoadString(m.nameId);
    if (name.empty()) name = std::string(m.name);
    return name + std::string(m.suffix);
}

bool IsMarkSet(int mark)
{
    return mark >= 0 && mark < kParameterMarks && ParameterColumnFlags[kFirstMarkByte + static_cast<std::size_t>(mark)];
}

void SetMark(int mark, bool set)
{
    if (mark < 0 || mark >= kParameterMarks) return;
    ParameterColumnFlags[kFirstMarkByte + static_cast<std::size_t>(mark)] = set;
}

void SetColumnsChanged()
{
    ParameterColumnFlags[kColumnsChangedByte] = true;
}
