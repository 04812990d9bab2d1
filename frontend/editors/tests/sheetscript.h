// What a scripted user does on the implants page of a new simulation's sheet
// before pressing OK: the first projectile of every sub-implant becomes the
// simulation's first element (silicon, added first when there is none).
#pragma once

#include <memory>

#include <QPushButton>

#include "proplist.h"
#include "simpageitems.h"
#include "simppg4.h"
#include "simpsht.h"
#include "simulation.h"

inline void ChooseFirstProjectile(CSimPSht& sheet)
{
    CSimulation* sim = sheet.Simulation();
    if (!sim || sheet.GetActiveIndex() != CSimPSht::kImplantsPage) return;
    if (sim->m_Elements.empty()) {
        auto silicon = std::make_unique<CElem>();
        silicon->m_Symbol = "Si";
        silicon->m_Z = 14;
        silicon->m_Debye = 645.0;
        silicon->m_Isotopes.push_back(std::make_unique<CIsotop>("Si", 28.086f));
        sim->m_Elements.push_back(std::move(silicon));
        sheet.OnElementsChanged(-1);
    }
    CSimPPgX* page = sheet.GetPage(CSimPSht::kImplantsPage);
    for (CGUIProp* group : simpages::ItemsByData(page->Grid(), CSimPPg4::kProjectiles))
        if (CGUIProp* first = group->GetSubItemsCount() > 0 ? group->GetSubItem(0) : nullptr;
            first && first->GetSelectedOption(true) == 0)
            first->SelectOption(1);
}

// On the New Simulation sheet: a projectile chosen and OK pressed (true);
// any other sheet is left alone (false).
inline bool OkOnNewSimulation(CSimPSht& sheet)
{
    if (sheet.windowTitle() != QStringLiteral("Nueva Simulación")) return false;
    ChooseFirstProjectile(sheet);
    sheet.OkButton()->click();
    return true;
}
