// Page "Avanzado 2" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg9 : public CSimPPgX
{
public:
    CSimPPg9();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
