#include "simppg8.h"

#include "inputfile.h"
#include "simpageitems.h"
#include "simppg4.h"
#include "simpsht.h"
#include "simulation.h"

using namespace scalarfields;

namespace {

constexpr int kStartPosition = 353; // "Posición de Partida"

} // namespace

CSimPPg8::CSimPPg8()
    : CScalarSimPage(138, 132,
                     {
                         Choice(kSpread, 337, 338, &CSimulation::m_EnergySpread, {377, 378, 379}),
                         Double(kSigma, 339, 340, &CSimulation::m_EnergySigma, CNumberRule::NotNegative),
                         Double(kPercentage, 341, 342, &CSimulation::m_EnergyPercentage,
                                CNumberRule::NotNegative),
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
    SetReaderKeywords({{kSigma, "EnergySigma"}, {kPercentage, "EnergyPercentage"}, {10, "POS"}, {11, "POS"},
                       {12, "POS"}, {13, "REThreshold"}, {14, "REInterval"}, {16, "pE"}, {17, "pX"}});
}

CSimPPg8::Spread CSimPPg8::EnergySpread() const
{
    Spread out;
    if (const CSimulation* s = Simulation())
        out = {s->m_EnergySpread, s->m_EnergySigma, s->m_EnergyPercentage};
    if (!IsCreated()) return out;
    if (const CGUIProp* spread = m_Grid.FindItemByData(kSpread)) out.kind = simpages::ChoiceOf(*spread);
    if (const CGUIProp* sigma = m_Grid.FindItemByData(kSigma)) out.sigma = simpages::DoubleOf(*sigma);
    if (const CGUIProp* percentage = m_Grid.FindItemByData(kPercentage))
        out.percentage = simpages::DoubleOf(*percentage);
    return out;
}

bool CSimPPg8::ValidateGrid()
{
    if (!CScalarSimPage::ValidateGrid()) return false;
    const CGUIProp* spread = m_Grid.FindItemByData(kSpread);
    const CGUIProp* sigma = m_Grid.FindItemByData(kSigma);
    const CGUIProp* percentage = m_Grid.FindItemByData(kPercentage);
    if (!spread || !sigma || !percentage) return true;
    return CheckSpread(simpages::ChoiceOf(*spread), simpages::DoubleOf(*sigma), simpages::DoubleOf(*percentage));
}

bool CSimPPg8::ValidateUnbuilt()
{
    const CSimulation* s = Simulation();
    return !s || CheckSpread(s->m_EnergySpread, s->m_EnergySigma, s->m_EnergyPercentage);
}

bool CSimPPg8::CheckSpread(std::int32_t spread, double sigma, double percentage)
{
    std::vector<double> energies;
    if (auto* implants = Sheet() ? dynamic_cast<CSimPPg4*>(Sheet()->GetPage(CSimPSht::kImplantsPage)) : nullptr)
        energies = implants->Energies();
    else if (Simulation())
        for (const auto& imp : Simulation()->m_SubImps) energies.push_back(imp->m_ENERGY);
    // The width is the percentage's when that is not 0.
    const std::uint32_t setting = percentage != 0 ? kPercentage : kSigma;
    for (size_t n = 0; n < energies.size(); ++n) {
        if (SpreadProblem(n + 1, energies[n], spread, sigma, percentage).empty()) continue;
        if (!IsCreated() && Sheet()) Sheet()->SetActivePage(CSimPSht::kAdvancedPage);
        CGUIProp* item = m_Grid.FindItemByData(setting);
        const std::string name = item ? item->GetName() : std::string();
        return ReportInvalidValue(SpreadProblem(n + 1, energies[n], spread, sigma, percentage, name), item);
    }
    return true;
}
