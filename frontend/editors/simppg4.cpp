#include "simppg4.h"

#include <memory>

CSimPPg4::CSimPPg4() : CSimPPgX(134, 127) {}

void CSimPPg4::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg4::ApplyGrid()
{
    return true;
}
