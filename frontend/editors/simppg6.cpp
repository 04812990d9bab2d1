#include "simppg6.h"

#include <memory>

CSimPPg6::CSimPPg6() : CSimPPgX(136, 131) {}

void CSimPPg6::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg6::ApplyGrid()
{
    return true;
}
