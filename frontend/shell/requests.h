// Modal requests that parts of the front-end answer through dialog providers
// (registration.h). A request is a headless object: the caller fills it, asks
// the UI service to run it (kyt::UIService().DoModal), and reads the answer
// back from it when the result is Ok. Tests answer requests through the
// recording service; the program through the provider registered under the
// request's dialog name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uiservice.h"

class QPainter;
class QRectF;

// The element table: picks one element of the periodic table.
class CElemTableRequest : public kyt::IModalDialog
{
public:
    static constexpr std::string_view kName = "CElemTable";
    std::string_view DialogName() const override { return kName; }

    // The folder of the element-names files (the working folder's "data/").
    std::string namesFolder;
    // Answer: the atomic number picked, or -1.
    int pickedZ = -1;
};

// The user-parameter dialog: defines one new user parameter.
class CUserParamRequest : public kyt::IModalDialog
{
public:
    static constexpr std::string_view kName = "CNuevosParametros";
    std::string_view DialogName() const override { return kName; }

    enum Type : std::int32_t { Bool = 0, Int = 1, Float = 2, String = 3 };

    // In: the default text a new boolean parameter starts with ("Verdadero"
    // or "True" by the interface language) and the names already in use.
    std::string booleanDefault = "Verdadero";
    std::vector<std::string> existingNames;

    // Answer: the parameter as the dialog's fields hold it.
    std::string name;
    std::string description;
    std::int32_t type = Bool;
    std::string defaultText;
    std::int32_t defaultInt = 0, minimumInt = 0, maximumInt = 0;
    double defaultReal = 0.0, minimumReal = 0.0, maximumReal = 0.0;

    // Asked at OK with the answer filled in, when set: false keeps the dialog
    // open with everything typed still in place (the check has said why).
    std::function<bool(const CUserParamRequest&)> accept;
};

// The run set-up sheet and the batch data-source dialog are run control's
// (CSimInitPShtRequest, CSimBatchRequest in frontend/runs/runcontrol.h).

// Printing a view: the print dialog (or the preview window) and the pages.
// The provider sets up the printer, then calls Render once per page with a
// painter on the page and the page's printable rectangle in device units.
class CPrintRequest : public kyt::IModalDialog
{
public:
    static constexpr std::string_view kName = "CPrintDialog";
    std::string_view DialogName() const override { return kName; }

    // The document's title (the print job's name).
    std::string title;
    // Show the preview window instead of the print dialog.
    bool preview = false;
    // Print straight into this PDF file without asking (tests, exports).
    std::string pdfFile;
    int pageCount = 1;
    // Draws page `page` (0-based); false stops printing.
    std::function<bool(QPainter& painter, const QRectF& pageRect, int page)> render;
};

// The page set-up: the paper, orientation and margins that print and print
// preview use from then on, until the program ends. Nothing to fill in: the
// provider keeps the page it set.
class CPageSetupRequest : public kyt::IModalDialog
{
public:
    static constexpr std::string_view kName = "CPageSetupDialog";
    std::string_view DialogName() const override { return kName; }
};
