// The texts the simulations list, tree, sheet and pages share, added once.
#include "registration.h"
#include "simtexts.h"

void RegisterSimTexts(CFrontEndRegistry& registry)
{
    registry.AddStrings(SimSharedStrings());
}
