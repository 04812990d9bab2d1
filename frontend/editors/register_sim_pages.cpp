// The texts of the simulation pages "Implantes" to "Nuevos Parametros".
#include "registration.h"
#include "simpagetexts.h"

void RegisterSimPages(CFrontEndRegistry& registry)
{
    registry.AddStrings(SimPageStrings());
}
