#include "simppg8.h"

#include <memory>

CSimPPg8::CSimPPg8() : CSimPPgX(138, 132) {}

void CSimPPg8::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg8::ApplyGrid()
{
    return true;
}
