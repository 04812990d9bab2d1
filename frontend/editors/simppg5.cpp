#include "simppg5.h"

#include "simulation.h"

using namespace scalarfields;

namespace {

// Previous-damage files carry the ".dam" extension.
kyt::FileDialogRequest DamageFileDialog()
{
    kyt::FileDialogRequest r;
    r.open = true;
    r.defaultExtension = "dam";
    r.filter = "Damage Files (*.dam)|*.dam|All Files (*.*)|*.*||";
    r.mustExist = true;
    return r;
}

} // namespace

CSimPPg5::CSimPPg5()
    : CScalarSimPage(135, 130,
                     {
                         Double(1, 280, 281, &CSimulation::m_RecombinationFactor, CNumberRule::NotNegative),
                         Double(2, 282, 283, &CSimulation::m_KinchinPeaseConstant, CNumberRule::NotNegative),
                         Double(3, 284, 285, &CSimulation::m_AmorphizationDensity, CNumberRule::NotNegative),
                         Double(4, 286, 287, &CSimulation::m_DisplacementEnergy, CNumberRule::NotNegative),
                         Double(5, 288, 289, &CSimulation::m_CutOffEnergy, CNumberRule::NotNegative),
                         File(6, 290, 291, &CSimulation::m_PreviousDamageFile, DamageFileDialog()),
                     })
{
    // Each value within what the simulator's reader takes.
    SetReaderKeywords({{1, "RecombinationFactor"}, {2, "KinchinPeaseConstant"}, {3, "AmorphizationDensity"},
                       {4, "DisplacementEnergy"}, {5, "CutOffEnergy"}});
}
