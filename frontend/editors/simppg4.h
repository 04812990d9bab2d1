// Page "Implantes" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg4 : public CSimPPgX
{
public:
    CSimPPg4();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
