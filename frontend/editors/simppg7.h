// Page "Salidas" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg7 : public CSimPPgX
{
public:
    CSimPPg7();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
