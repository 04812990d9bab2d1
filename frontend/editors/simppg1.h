// Page "Principal" of the simulation sheet: the simulation's name, the
// implantation window and area, the two cut-off errors and the crystal axes
// of the target frame ("Eje de Profundidad" and "Eje Vertical").
#pragma once

#include <string>

#include "simppgx.h"

struct CrystalFrame;

class CSimPPg1 : public CSimPPgX
{
public:
    // Data of the grid's items.
    enum : std::uint32_t {
        kName = 1,
        kDepthX = 2,
        kDepthY,
        kDepthZ,
        kVerticalX = 5,
        kVerticalY,
        kVerticalZ,
        kWinA = 8,
        kWinB,
        kArea,
        kCutTha,
        kCutPhi
    };

    CSimPPg1();
    void BuildGrid() override;
    // Refuses an empty name (118), a name that cannot name folders and
    // files (the name rule), a window or area not above 0 (179) and a
    // number whose typed text was not taken.
    bool ValidateGrid() override;
    bool ApplyGrid() override;
    // The crystal frame (axes and miscut) as the sheet would store it: the
    // grid's values once the page is built, the simulation's before.
    CrystalFrame Frame();
};

// The message for a simulation name that cannot be used (empty when it can):
// 1 to 100 characters from letters, digits and "._+-", not starting with
// ".". The name becomes local and remote folders, shell words and plot
// commands, so nothing else may pass.
std::string SimulationNameProblem(const std::string& name);

// The message for an item whose last typed text was refused (empty when
// none of item and its sub-items has one): the first such item in *bad.
std::string RefusedTextProblem(CGUIProp& item, CGUIProp** bad);
