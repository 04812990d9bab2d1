// The print request's answer for every view (print and print preview).
#include "printprovider.h"
#include "registration.h"
#include "requests.h"

void RegisterPrintDialog(CFrontEndRegistry& registry)
{
    registry.AddDialogProvider(std::string(CPrintRequest::kName),
                               [](kyt::IModalDialog& request, QWidget* parent) { return ShowPrintRequest(request, parent); });
}
