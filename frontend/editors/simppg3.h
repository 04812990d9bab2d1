// Page "Material Blanco" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg3 : public CSimPPgX
{
public:
    CSimPPg3();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
