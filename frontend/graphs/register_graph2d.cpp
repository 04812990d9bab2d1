// What the 2-D graphs bring to the program: the 2-D graph windows, the
// data-file preview, the 2-D control's property dialog and their texts.
#include <algorithm>
#include <memory>

#include "appdocuments.h"
#include "customgraphctrl.h"
#include "folders.h"
#include "graphdocument.h"
#include "graphproviders.h"
#include "graphs.h"
#include "graphstrings.h"
#include "guiapp.h"
#include "registration.h"

namespace {

// Lines of a data file the preview reads ("LinesGrpPreview").
int PreviewLines()
{
    const int lines = theApp.Documents().FramePreferences().LinesGrpPreview;
    return std::clamp(lines, CFramePreferences::kMinLinesGrpPreview, CFramePreferences::kMaxLinesGrpPreview);
}

} // namespace

void RegisterGraph2d(CFrontEndRegistry& registry)
{
    registry.AddStrings(graphtext::BuiltInTexts());
    registry.AddDialogProvider(std::string(CGraphPreviewRequest().DialogName()),
                               [](kyt::IModalDialog& request, QWidget* parent) {
                                   return ShowGraphPreview(request, PreviewLines(), parent);
                               });
    registry.AddDialogProvider(std::string(CGraphPropertiesRequest::kName), [](kyt::IModalDialog& request, QWidget* parent) {
        return ShowGraphProperties(request, parent);
    });
    registry.SetViewMaker(DocKind::Graph2D, []() -> std::unique_ptr<IDocumentView> {
        const CFramePreferences& prefs = theApp.Documents().FramePreferences();
        GraphViewServices services;
        services.bus = &theApp.Messages();
        services.language = prefs.Lang;
        services.simsFolder = kyt::WorkingFolder() + "sims/";
        return std::make_unique<CGraphDocumentView>(services, prefs.ScrollGraphView);
    });
}
