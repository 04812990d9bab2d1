// What the periodic-table control brings to the program. Each piece registers in a
// register_<topic>.cpp of its own (see kyt_registration_units); this unit
// stays for anything that belongs to the folder as a whole.
#include "registration.h"

void RegisterControl(CFrontEndRegistry& /*registry*/) {}
