// Page "Avanzado 2": interaction radius, thresholds and the limits of a trajectory.
#pragma once

#include <cstdint>

#include "simscalarpage.h"

class CSimPPg9 : public CScalarSimPage
{
public:
    // The grid item's data value of the threshold energy.
    enum Data : std::uint32_t { kThreshold = 2 };

    CSimPPg9();
    // Besides each value's own range, some ions of every implant must be
    // launched above the threshold energy, under the spread of page
    // "Avanzado" and at the energies of page "Implantes" as those pages hold
    // them.
    bool ValidateGrid() override;
    // The threshold as stored, against a spread or energies the other pages
    // may have changed: refused on this page, the threshold selected.
    bool ValidateUnbuilt() override;

private:
    // The first implant none of whose ions the threshold lets move,
    // reported; false then.
    bool CheckThreshold(double threshold);
};
