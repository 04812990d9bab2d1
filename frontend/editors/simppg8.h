// Page "Avanzado": energy spread, beam divergence, seeds, start position and noise reduction.
#pragma once

#include <cstdint>

#include "simscalarpage.h"

class CSimPPg8 : public CScalarSimPage
{
public:
    // The grid items' data values of the energy spread.
    enum Data : std::uint32_t { kSpread = 1, kSigma = 2, kPercentage = 3 };

    CSimPPg8();

    // The energy spread as the sheet holds it: the grid's once the page is
    // built, else the simulation's.
    struct Spread
    {
        std::int32_t kind = 0; // 0 none, 1 uniform, 2 Gaussian
        double sigma = 0.0;
        double percentage = 0.0;
    };
    Spread EnergySpread() const;

    // Besides each value's own range, a uniform spread must launch every
    // implant's lowest ion above 0 eV: its width (Sigma, or Porcentaje of
    // the energy) below twice each implant's energy, as the implants page
    // holds them.
    bool ValidateGrid() override;
    // The spread as stored, against energies the implants page may have
    // changed: refused on this page, the value that sets the width selected.
    bool ValidateUnbuilt() override;

private:
    // The first implant whose energy the spread takes below 0 eV, reported;
    // false then.
    bool CheckSpread(std::int32_t spread, double sigma, double percentage);
};
