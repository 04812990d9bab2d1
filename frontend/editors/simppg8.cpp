#include "simppg8.h"

#include "simulation.h"

using namespace scalarfields;

namespace {

constexpr int kStartPosition = 353; // "Posición de Partida"

} // namespace

CSimPPg8::CSimPPg8()
    : CScalarSimPage(138, 132,
                     {
                         Choice(1, 337, 338, &CSimulation::m_EnergySpread, {377, 378, 379}),
                         Double(2, 339, 340, &CSimulation::m_EnergySigma, CNumberRule::NotNegative),
                         Double(3, 341, 342, &CSimulation::m_EnergyPercentage, CNumberRule::NotNegative),
                         Choice(4, 343, 344, &CSimulation::m_DivType, {377, 378, 379}),
                         Bool(5, 345, 346, &CSimulation::m_Therm),
                         Choice(6, 347, 348, &CSimulation::m_LevelOfSimulation, {380, 381}),
                         Bool(7, 349, 350, &CSimulation::m_Randomize),
                         Int(8, 351, 352, &CSimulation::m_Seed1, CNumberRule::NotNegative, " 1"),
                         Int(9, 351, 352, &CSimulation::m_Seed2, CNumberRule::NotNegative, " 2"),
                         Coordinate(10, 150, 151, &CSimulation::m_POS, 0, kStartPosition),
                         Coordinate(11, 152, 153, &CSimulation::m_POS, 1, kStartPosition),
                         Coordinate(12, 154, 155, &CSimulation::m_POS, 2, kStartPosition),
                         Int(13, 354, 355, &CSimulation::m_REThreshold, CNumberRule::NotNegative),
                         Int(14, 356, 357, &CSimulation::m_REInterval, CNumberRule::NotNegative),
                         Choice(15, 358, 359, &CSimulation::m_REType, {382, 383}),
                         Double(16, 360, 361, &CSimulation::m_pE, CNumberRule::UnitInterval),
                         Double(17, 362, 363, &CSimulation::m_pX, CNumberRule::UnitInterval),
                     })
{
    // Each value within what the simulator's reader takes.
    SetReaderKeywords({{2, "EnergySigma"}, {3, "EnergyPercentage"}, {10, "POS"}, {11, "POS"}, {12, "POS"},
                       {13, "REThreshold"}, {14, "REInterval"}, {16, "pE"}, {17, "pX"}});
}
