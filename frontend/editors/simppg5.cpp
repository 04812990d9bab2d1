#include "simppg5.h"

#include <memory>

CSimPPg5::CSimPPg5() : CSimPPgX(135, 130) {}

void CSimPPg5::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg5::ApplyGrid()
{
    return true;
}
