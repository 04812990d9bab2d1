// What run control brings to the program as a whole. The frame's run control
// is registered together with its set-up sheet (register_run_setup.cpp).
#include "registration.h"

void RegisterRuns(CFrontEndRegistry& /*registry*/) {}
