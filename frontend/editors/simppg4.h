// Page "Implantes" of the simulation sheet: the implant steps (sub-implants),
// each with its energy, beam direction, ions, dose, temperature, projectiles
// among the simulation's elements, electronic-stopping fits (RS0) and dose
// distribution with the dose that remains for the last step.
//
// Between applies the sub-implants live only in the grid: every apply
// rebuilds the simulation's list from the groups.
#pragma once

#include <cstdint>
#include <vector>

#include "simppgx.h"

class CSubImp;
struct CrystalFrame;

class CSimPPg4 : public CSimPPgX
{
public:
    // The page's commands (buttons and context menu).
    enum Command : int {
        ID_ADD_SUBIMPLANT = 1050,
        ID_REMOVE_SUBIMPLANT = 1051,
        ID_ADD_PROJECTILE = 1057,
        ID_REMOVE_PROJECTILE = 1058,
        ID_ADD_DOSE = 1060,
        ID_REMOVE_DOSE = 1061,
        ID_ADD_RS0 = 1071,
        ID_REMOVE_RS0 = 1072,
    };
    // The grid items' data values.
    enum Data : std::uint32_t {
        kSubImplant = 1,
        kProjectiles = 2,
        kEnergy = 3,
        kMiller = 4,
        kDirX = 5,
        kDirY = 6,
        kDirZ = 7,
        kPolar = 8,
        kAzimuth = 9,
        kDivergence = 10,
        kIons = 11,
        kDose = 12,
        kTemperature = 13,
        kRareEvent = 14,
        kDoseSplitting = 15,
        kDoseSteps = 16,
        kDoseStep = 17,
        kRemainingDose = 18,
        kProjectile = 19,
        kRS0Group = 20,
        kRS0 = 21,
    };
    static constexpr double kNewRS0 = 1.85;

    CSimPPg4();
    void BuildGrid() override;
    bool ValidateGrid() override;
    bool ValidateUnbuilt() override;
    bool ApplyGrid() override;
    void OnElementsChanged(int position) override;
    bool CanRemoveElement(int position) override;
    void OnPageCommand(int commandId) override;

    // Appends the group of one sub-implant and renumbers the groups.
    CGUIProp* AddSubImplantGroup(const CSubImp& subImplant);
    // Append one entry to a list group, or (group null) to the matching group
    // of the sub-implant holding the selection; null when there is none.
    CGUIProp* AddProjectileItem(int elementPosition, CGUIProp* group);
    CGUIProp* AddDoseEntry(CGUIProp* group, double value);
    CGUIProp* AddRS0Entry(CGUIProp* group, double value);
    // "Dosis" minus every dose step of the group, shown in "Distrib.Dosis
    // Res."; a negative result is warned about when warn is set.
    double UpdateRemainingDose(CGUIProp* subImplantGroup, bool warn = true);

    // Each implant's energy (eV) as the sheet holds it: the grid's once the
    // page is built, else the simulation's.
    std::vector<double> Energies() const;

    // The context menu's entries for the current property: command ids in
    // order, 0 for a separator.
    std::vector<int> ContextMenuCommands(CGUIProp* item) const;

protected:
    void OnPropContextMenu(CGUIProp* item) override;
    void OnPropertyChanged(CGUIProp* item) override;

private:
    // The crystal frame the beam directions are checked against.
    CrystalFrame Frame() const;
    CGUIProp* SelectedSubImplant() const;
    CGUIProp* ListGroup(CGUIProp* group, std::uint32_t tag) const;
    CGUIProp* AddEntry(CGUIProp* group, std::uint32_t groupData, std::unique_ptr<CGUIProp> entry);
    void Renumber(CGUIProp* listGroup);
    bool ValidateSubImplant(CGUIProp& group);
    void RemoveSelectedEntry(std::uint32_t tag, int minimumCount, int refusalText);
};
