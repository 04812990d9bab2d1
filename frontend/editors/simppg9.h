// Page "Avanzado 2": interaction radius, thresholds and the limits of a trajectory.
#pragma once

#include "simscalarpage.h"

class CSimPPg9 : public CScalarSimPage
{
public:
    CSimPPg9();
};
