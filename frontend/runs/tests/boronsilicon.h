// The simulation the real-simulator run tests start: boron at 5 keV into
// crystalline silicon (diamond lattice: two face-centred sites), 20 ions,
// small enough to run in seconds, big enough to write every result file of a
// block.
#pragma once

#include <memory>

#include "simulation.h"

inline void AddElement(CSimulation& s, const char* symbol, int Z, float mass, double debye)
{
    auto e = std::make_unique<CElem>();
    e->m_Symbol = symbol;
    e->m_Z = Z;
    e->m_Debye = debye;
    e->m_Isotopes.push_back(std::make_unique<CIsotop>(symbol, mass));
    s.m_Elements.push_back(std::move(e));
}

// What the target page does to a new simulation's default layer: the silicon
// its cells name joins the elements and the cells take it.
inline void ResolveDefaultSilicon(CSimulation& s)
{
    AddElement(s, "Si", 14, 28.0855f, 519);
    for (const auto& layer : s.m_Layers)
        for (const auto& cell : layer->m_Cells) cell->m_Atom1 = static_cast<std::int32_t>(s.m_Elements.size());
}

inline void MakeBoronIntoSilicon(CSimulation& s)
{
    AddElement(s, "B", 5, 11.009306f, 519);
    AddElement(s, "Si", 14, 28.0855f, 519);
    auto layer = std::make_unique<CLayer>(2);
    for (size_t i = 0; i < 2; ++i) {
        CCell& c = *layer->m_Cells[i];
        c.m_Atom1 = 2;
        c.m_Centring = 5;
        c.m_X = c.m_Y = c.m_Z = 0.25 * static_cast<double>(i);
    }
    s.m_Layers.push_back(std::move(layer));
    auto implant = std::make_unique<CSubImp>(1, 1, 0);
    implant->m_Projectiles = {1};
    implant->m_NumberOfImplants = 20;
    implant->m_ENERGY = 5000;
    implant->m_Tha = 7;
    implant->m_Phi = 22;
    implant->m_Dose = 1e14;
    s.m_SubImps.push_back(std::move(implant));
}
