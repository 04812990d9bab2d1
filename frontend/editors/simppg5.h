// Page "Dañado": the damage and amorphization model.
#pragma once

#include "simscalarpage.h"

class CSimPPg5 : public CScalarSimPage
{
public:
    CSimPPg5();
};
