// Page "Avanzado": energy spread, beam divergence, seeds, start position and noise reduction.
#pragma once

#include "simscalarpage.h"

class CSimPPg8 : public CScalarSimPage
{
public:
    CSimPPg8();
};
