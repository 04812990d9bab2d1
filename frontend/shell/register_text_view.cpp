// What the text documents bring to the program: their view (result files,
// run output, 3-D histograms as text) and its texts.
#include <memory>

#include "appdocuments.h"
#include "guiapp.h"
#include "plaintextview.h"
#include "registration.h"

namespace {

constexpr kyt::StringEntry kTextViewStrings[] = {
    {546, "Cor&tar"},
    {547, "&Copiar"},
    {548, "&Pegar"},
    {641, "Error abriendo archivo"},
    // The context menu's English texts (menus take id + 2000 in English).
    {2546, "Cu&t"},
    {2547, "&Copy"},
    {2548, "&Paste"},
};

} // namespace

void RegisterTextView(CFrontEndRegistry& registry)
{
    registry.SetViewMaker(DocKind::Text, [] {
        return std::make_unique<CPlainTextView>([] { return theApp.Documents().FramePreferences().AutoScrollText; });
    });
    registry.AddStrings(kTextViewStrings);
}
