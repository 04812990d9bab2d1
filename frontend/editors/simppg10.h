// Page "Nuevos Parametros" of the simulation sheet; for now it shows its title only.
#pragma once

#include "simppgx.h"

class CSimPPg10 : public CSimPPgX
{
public:
    CSimPPg10();
    void BuildGrid() override;
    bool ApplyGrid() override;
};
