#include "simppg1.h"

#include <memory>

CSimPPg1::CSimPPg1() : CSimPPgX(108, 125) {}

void CSimPPg1::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg1::ApplyGrid()
{
    return true;
}
