#include "simppg9.h"

#include <memory>

CSimPPg9::CSimPPg9() : CSimPPgX(139, 134) {}

void CSimPPg9::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg9::ApplyGrid()
{
    return true;
}
