#include "simppg7.h"

#include <memory>

CSimPPg7::CSimPPg7() : CSimPPgX(137, 133) {}

void CSimPPg7::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg7::ApplyGrid()
{
    return true;
}
