#include "simppg9.h"

#include "inputfile.h"
#include "simpageitems.h"
#include "simppg4.h"
#include "simppg8.h"
#include "simpsht.h"
#include "simulation.h"

using namespace scalarfields;

CSimPPg9::CSimPPg9()
    : CScalarSimPage(
          139, 134,
          {
              Double(1, 365, 366, &CSimulation::m_InteractionRadius, CNumberRule::Positive),
              Double(kThreshold, 367, 368, &CSimulation::m_ThresholdEnergy, CNumberRule::NotNegative),
              Double(3, 369, 370, &CSimulation::m_GhiLimit, CNumberRule::Positive),
              Double(4, 371, 372, &CSimulation::m_SimultaneousDistance, CNumberRule::NotNegative, " 1"),
              Double(5, 371, 372, &CSimulation::m_SD2, CNumberRule::NotNegative, " 2"),
              Int(6, 373, 374, &CSimulation::m_MaxIterationsPerImplant, CNumberRule::NotNegative),
              Double(7, 375, 376, &CSimulation::m_MaxDepth, CNumberRule::NotNegative),
          })
{
    // Each value within what the simulator's reader takes.
    SetReaderKeywords({{1, "InteractionRadius"},
                       {kThreshold, "ThresholdEnergy"},
                       {3, "GhiLimit"},
                       {4, "SimultaneousDistance"},
                       {5, "SD2"},
                       {6, "MaxIterationsPerImplant"},
                       {7, "MaxDepth"}});
}

bool CSimPPg9::ValidateGrid()
{
    if (!CScalarSimPage::ValidateGrid()) return false;
    const CGUIProp* threshold = m_Grid.FindItemByData(kThreshold);
    return !threshold || CheckThreshold(simpages::DoubleOf(*threshold));
}

bool CSimPPg9::ValidateUnbuilt()
{
    const CSimulation* s = Simulation();
    return !s || CheckThreshold(s->m_ThresholdEnergy);
}

bool CSimPPg9::CheckThreshold(double threshold)
{
    std::vector<double> energies;
    if (auto* implants =
            Sheet() ? dynamic_cast<CSimPPg4*>(Sheet()->GetPage(CSimPSht::kImplantsPage)) : nullptr)
        energies = implants->Energies();
    else if (Simulation())
        for (const auto& imp : Simulation()->m_SubImps)
            energies.push_back(imp->m_ENERGY);
    CSimPPg8::Spread spread;
    if (auto* advanced =
            Sheet() ? dynamic_cast<CSimPPg8*>(Sheet()->GetPage(CSimPSht::kAdvancedPage)) : nullptr)
        spread = advanced->EnergySpread();
    else if (const CSimulation* s = Simulation())
        spread = {s->m_EnergySpread, s->m_EnergySigma, s->m_EnergyPercentage};
    const auto problem = [&](size_t n, std::string_view name = {}) {
        return ThresholdProblem(n + 1, energies[n], spread.kind, spread.sigma, spread.percentage, threshold,
                                name);
    };
    for (size_t n = 0; n < energies.size(); ++n) {
        if (problem(n).empty()) continue;
        if (!IsCreated() && Sheet()) Sheet()->SetActivePage(CSimPSht::kAdvanced2Page);
        CGUIProp* item = m_Grid.FindItemByData(kThreshold);
        return ReportInvalidValue(problem(n, item ? item->GetName() : std::string()), item);
    }
    return true;
}
