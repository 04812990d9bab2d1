#include "elementrefs.h"

#include <cstdint>

#include "simulation.h"

void RenumberCellReferences(CSimulation& simulation, int removedPosition)
{
    if (removedPosition < 1) return;
    for (const auto& layer : simulation.m_Layers)
        for (const auto& cell : layer->m_Cells) {
            if (cell->m_Atom1 > removedPosition) --cell->m_Atom1;
            if (cell->m_Atom2 > removedPosition) --cell->m_Atom2;
        }
}

bool CellsReference(const CSimulation& simulation, int position)
{
    for (const auto& layer : simulation.m_Layers)
        for (const auto& cell : layer->m_Cells)
            if (cell->m_Atom1 == position || cell->m_Atom2 == position) return true;
    return false;
}

bool ProjectilesReference(const CSimulation& simulation, int position)
{
    for (const auto& sub : simulation.m_SubImps)
        for (std::int32_t projectile : sub->m_Projectiles)
            if (projectile == position) return true;
    return false;
}

bool PotentialsReference(const CSimulation& simulation, int position)
{
    for (const auto& pot : simulation.m_SpecPots)
        if (pot->m_Atom1 == position || pot->m_Atom2 == position) return true;
    return false;
}
