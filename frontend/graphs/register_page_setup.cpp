// The page set-up's answer (the page that print and preview use from then on).
#include "printprovider.h"
#include "registration.h"
#include "requests.h"

void RegisterPageSetup(CFrontEndRegistry& registry)
{
    registry.AddDialogProvider(std::string(CPageSetupRequest::kName), [](kyt::IModalDialog& request, QWidget* parent) {
        return ShowPageSetupRequest(request, parent);
    });
}
