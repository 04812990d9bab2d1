// Page "Salidas": the output switches, file names and gnuplot commands.
#pragma once

#include "simscalarpage.h"

class CSimPPg7 : public CScalarSimPage
{
public:
    CSimPPg7();
};
