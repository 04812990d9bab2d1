#include "simppg10.h"

#include <memory>

CSimPPg10::CSimPPg10() : CSimPPgX(107, 597) {}

void CSimPPg10::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg10::ApplyGrid()
{
    return true;
}
