// Page "Dañado" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg5 : public CSimPPgX
{
public:
    CSimPPg5();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
