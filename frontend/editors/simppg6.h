// Page "Frenado y Potenciales" of the simulation sheet: the electronic
// stopping model, the ionization curve and the specific pair potentials,
// whose two atoms are chosen among the simulation's elements.
#pragma once

#include <cstdint>
#include <vector>

#include "simppgx.h"

class CSpecPot;

class CSimPPg6 : public CSimPPgX
{
public:
    enum Command : int { ID_ADD_POTENTIAL = 1073, ID_REMOVE_POTENTIAL = 1074 };
    enum Data : std::uint32_t {
        kStopping = 1,
        kIonization = 2,
        kPotentials = 3,
        kPotential = 4,
        kZ1 = 5,
        kZ2 = 6,
        kScreening = 7,
    };

    CSimPPg6();
    void BuildGrid() override;
    bool ApplyGrid() override;
    void OnElementsChanged(int position) override;
    bool CanRemoveElement(int position) override;
    void OnPageCommand(int commandId) override;

    // Appends a potential's group to group (null: the "Apantallamientos"
    // group) and renumbers the potential groups.
    CGUIProp* AddPotentialGroup(const CSpecPot& potential, CGUIProp* group = nullptr);
    // The context menu's entries: command ids in order, 0 for a separator.
    std::vector<int> ContextMenuCommands(CGUIProp* item) const;

protected:
    void OnPropContextMenu(CGUIProp* item) override;

private:
    void Renumber();
};
