#include "simppg7.h"

#include "simulation.h"

using namespace scalarfields;

CSimPPg7::CSimPPg7()
    : CScalarSimPage(137, 133,
                     {
                         Bool(1, 311, 312, &CSimulation::m_Verbose),
                         Bool(2, 313, 314, &CSimulation::m_PearsonIV),
                         Bool(3, 315, 316, &CSimulation::m_ShowHisto1D),
                         Bool(4, 317, 318, &CSimulation::m_ShowHisto2D),
                         Text(5, 319, 320, &CSimulation::m_HSTFile),
                         Text(6, 321, 322, &CSimulation::m_GPInit),
                         Text(7, 323, 324, &CSimulation::m_GPPlot),
                         Bool(8, 325, 326, &CSimulation::m_FullDoseOutput),
                         Bool(9, 327, 328, &CSimulation::m_REShow),
                         Bool(10, 329, 330, &CSimulation::m_ShowDamage),
                         Text(11, 331, 332, &CSimulation::m_GPInitDamage),
                         Text(12, 333, 334, &CSimulation::m_GPPlotDamage),
                         Bool(13, 335, 336, &CSimulation::m_ASCII),
                     })
{
}
