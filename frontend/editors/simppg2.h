// Page "Átomos" of the simulation sheet: the atom species of the simulation,
// one group per element with its isotope chosen from the element table's
// list. Elements are added from the periodic-table dialog, or by symbol when
// the target page needs one; an element is removed only when no other page
// refers to it. Both commands reach the simulation at once (this page
// applies itself) and are announced to the sheet, which passes them on to
// the pages that offer elements.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "listener_list.h"
#include "simppgx.h"

class CElem;
class CElemTable;

class CSimPPg2 : public CSimPPgX
{
public:
    // Data of the grid's items.
    enum : std::uint32_t { kElement = 1, kSymbol = 2, kZ = 3, kMass = 4, kIsotope = 5, kDebye = 6 };
    // Commands.
    enum : int { kAddElement = 1044, kRemoveElement = 1045 };

    CSimPPg2();
    ~CSimPPg2() override;

    void BuildGrid() override;
    // Refuses a negative Debye temperature (179) and, with the duplicate
    // check on, a second element of the same mass and Debye temperature (181).
    bool ValidateGrid() override;
    // Replaces the simulation's elements with the grid's, each with the one
    // isotope chosen.
    bool ApplyGrid() override;

    // Appends the group of an element (the simulation's or a built-in one).
    void AddElementGroup(const CElem& element);
    // Adds the built-in element with that symbol when the simulation lacks
    // it and the simulator can take it (an element beyond Z 102 is refused
    // with a message), then announces it. Nothing for an unknown symbol.
    void AddElement(const std::string& symbol);
    // Emits the elements-changed list (position -1: an element was
    // appended; else the 1-based position of the element removed); the
    // first non-zero answer, or 0.
    int NotifyElementsChanged(int position);

    // The two element commands.
    void OnAddElementCommand();
    void OnRemoveElementCommand();
    // The context menu's commands for item: remove (when item is in an
    // element group), then add.
    std::vector<int> ContextCommands(CGUIProp* item) const;

    // Whether two identical entries (same mass and Debye temperature) are refused.
    void SetCheckDupeAtoms(bool check) { m_checkDupeAtoms = check; }

    // The element table: built-in elements and isotopes (read on first use).
    const CElemTable& ElemTable();

    // The sheet puts one node on each.
    korvit::ListenerList<int(int)> m_ElementsChanged;
    korvit::ListenerList<int(int)> m_RemovalCheck;

protected:
    void OnPageCommand(int commandId) override;
    void OnPropOptionSelected(CGUIProp* item, int option) override;
    void OnPropContextMenu(CGUIProp* item) override;

private:
    // False (after a message) when the simulator cannot take an element of atomic number z.
    bool CheckSimulatedZ(const CElem& element);

    std::unique_ptr<CElemTable> m_table;
    bool m_checkDupeAtoms = false;
};
