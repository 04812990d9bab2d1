// What the 3-D graphs bring to the program: the 3-D graph windows, their
// settings dialog and their texts.
#include <memory>

#include "appdocuments.h"
#include "graph3dprop.h"
#include "graph3dstrings.h"
#include "graphdocument3d.h"
#include "guiapp.h"
#include "registration.h"

void RegisterGraph3d(CFrontEndRegistry& registry)
{
    registry.AddStrings(graph3dtext::BuiltInTexts());
    registry.AddDialogProvider(std::string(CGraph3DPropRequest::kName),
                               [](kyt::IModalDialog& request, QWidget* parent) {
                                   return ShowGraph3DProp(request, parent);
                               });
    registry.SetViewMaker(DocKind::Graph3D, []() -> std::unique_ptr<IDocumentView> {
        const CFramePreferences& prefs = theApp.Documents().FramePreferences();
        GraphView3DServices services;
        services.bus = &theApp.Messages();
        services.language = prefs.Lang;
        return std::make_unique<CGraph3DDocumentView>(services, prefs.ScrollGraphView);
    });
}
