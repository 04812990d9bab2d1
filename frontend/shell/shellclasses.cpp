#include "shellclasses.h"

#include "classes.h"

IMPLEMENT_SERIAL(PlainTextCntrItem, 0)
IMPLEMENT_SERIAL(CGUIOutlookBar, 1)

void RegisterAllSerialClasses()
{
    RegisterDocumentClasses();
    RegisterSerialClass(PlainTextCntrItem::runtimeClass);
    RegisterSerialClass(CGUIOutlookBar::runtimeClass);
}
