// Page "Principal" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg1 : public CSimPPgX
{
public:
    CSimPPg1();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
