#include "simppg9.h"

#include "simulation.h"

using namespace scalarfields;

CSimPPg9::CSimPPg9()
    : CScalarSimPage(139, 134,
                     {
                         Double(1, 365, 366, &CSimulation::m_InteractionRadius, CNumberRule::Positive),
                         Double(2, 367, 368, &CSimulation::m_ThresholdEnergy, CNumberRule::NotNegative),
                         Double(3, 369, 370, &CSimulation::m_GhiLimit, CNumberRule::Positive),
                         Double(4, 371, 372, &CSimulation::m_SimultaneousDistance, CNumberRule::NotNegative, " 1"),
                         Double(5, 371, 372, &CSimulation::m_SD2, CNumberRule::NotNegative, " 2"),
                         Int(6, 373, 374, &CSimulation::m_MaxIterationsPerImplant, CNumberRule::NotNegative),
                         Double(7, 375, 376, &CSimulation::m_MaxDepth, CNumberRule::NotNegative),
                     })
{
    // Each value within what the simulator's reader takes.
    SetReaderKeywords({{1, "InteractionRadius"}, {2, "ThresholdEnergy"}, {3, "GhiLimit"}, {4, "SimultaneousDistance"},
                       {5, "SD2"}, {6, "MaxIterationsPerImplant"}, {7, "MaxDepth"}});
}
