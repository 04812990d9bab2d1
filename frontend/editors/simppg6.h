// Page "Frenado y Potenciales" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg6 : public CSimPPgX
{
public:
    CSimPPg6();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
