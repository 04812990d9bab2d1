// What run control brings to the program: the run control of the main frame,
// which starts, stops and ends the simulations' runs.
#include "registration.h"
#include "runcontrol.h"

void RegisterRuns(CFrontEndRegistry& registry)
{
    registry.SetRunControlMaker(
        [](const FrameContext& context) { return std::make_unique<CRunControl>(&context.bus); });
}
