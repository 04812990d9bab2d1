// What the workspace bars bring to the program: the list bar and the
// simulations trees in place of the frame's plain bars, and their texts.
#include "appdocuments.h"
#include "registration.h"
#include "simtreestrings.h"
#include "workspacebars.h"

void RegisterWorkspaceBars(CFrontEndRegistry& registry)
{
    registry.AddStrings(SimTreeStrings());
    registry.SetWorkspaceBarsMaker([](const FrameContext& context) -> std::unique_ptr<IWorkspaceBars> {
        return std::make_unique<CWorkSpaceBarSet>(context.documents, context.bus);
    });
}
