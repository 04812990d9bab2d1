#include "simppg2.h"

#include <memory>

CSimPPg2::CSimPPg2() : CSimPPgX(123, 124) {}

void CSimPPg2::BuildGrid()
{
    m_Grid.AddProperty(std::make_unique<CGUIProp>(Caption(), 0));
}

bool CSimPPg2::ApplyGrid()
{
    return true;
}

void CSimPPg2::AddElement(const std::string& symbol)
{
    (void)symbol;
}

int CSimPPg2::NotifyElementsChanged(int position)
{
    return m_ElementsChanged.Emit(position);
}
