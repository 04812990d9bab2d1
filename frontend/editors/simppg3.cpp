#include "simppg3.h"

#include <memory>

CSimPPg3::CSimPPg3() : CSimPPgX(133, 126) {}

void CSimPPg3::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg3::ApplyGrid()
{
    return true;
}
