// The simulations list's texts.
#include "registration.h"
#include "simlistctrl.h"

void RegisterSimList(CFrontEndRegistry& registry)
{
    registry.AddStrings(SimListStrings());
}
