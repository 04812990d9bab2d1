// Page "Avanzado" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg8 : public CSimPPgX
{
public:
    CSimPPg8();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
