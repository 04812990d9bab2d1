// Page "Átomos" of the simulation sheet; for now it shows its title only.
#pragma once

#include <string>

#include "listener_list.h"
#include "simppgx.h"

class CSimPPg2 : public CSimPPgX
{
public:
    CSimPPg2();
    void BuildGrid() override;
    bool ApplyGrid() override;

    // Adds the built-in element with that symbol when the simulation lacks it.
    void AddElement(const std::string& symbol);
    // Emits the elements-changed list (position -1: an element was
    // appended; else the 1-based position of the element removed); the
    // first non-zero answer, or 0.
    int NotifyElementsChanged(int position);

    // The sheet puts one node on each.
    korvit::ListenerList<int(int)> m_ElementsChanged;
    korvit::ListenerList<int(int)> m_RemovalCheck;
};
