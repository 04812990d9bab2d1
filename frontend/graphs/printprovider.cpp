#include "printprovider.h"

#include <algorithm>

#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "requests.h"

namespace {

// The page of the page set-up, for the rest of the program's life. Only the
// interface thread prints, so it needs no lock.
std::optional<QPageLayout>& PageLayoutSlot()
{
    static std::optional<QPageLayout> layout;
    return layout;
}

// The chosen page on a printer, once its output (printer or file) is set.
void ApplyChosenPage(QPrinter& printer)
{
    if (const auto& layout = PageLayoutSlot()) printer.setPageLayout(*layout);
}

// Draws every page of the request on printer; false when the printer could
// not be opened or a page refused.
bool PrintPages(CPrintRequest& request, QPrinter& printer)
{
    if (!request.render) return false;
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // The painter's origin is the printable area's corner.
    const QRectF page(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
    bool ok = true;
    for (int i = 0; i < std::max(1, request.pageCount) && ok; ++i) {
        if (i > 0) printer.newPage();
        ok = request.render(painter, page, i);
    }
    painter.end();
    return ok;
}

} // namespace

kyt::MsgResult ShowPrintRequest(kyt::IModalDialog& dialog, QWidget* parent)
{
    auto* request = dynamic_cast<CPrintRequest*>(&dialog);
    if (!request) return kyt::MsgResult::Cancel;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QString::fromStdString(request->title));
    if (!request->pdfFile.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(request->pdfFile));
        ApplyChosenPage(printer);
        return PrintPages(*request, printer) ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    }
    ApplyChosenPage(printer);
    if (request->preview) {
        QPrintPreviewDialog preview(&printer, parent);
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested,
                         [request](QPrinter* target) { (void)PrintPages(*request, *target); });
        return preview.exec() == QDialog::Accepted ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    }
    QPrintDialog choose(&printer, parent);
    if (choose.exec() != QDialog::Accepted) return kyt::MsgResult::Cancel;
    return PrintPages(*request, printer) ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
}

kyt::MsgResult ShowPageSetupRequest(kyt::IModalDialog&, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    ApplyChosenPage(printer);
    QPageSetupDialog setup(&printer, parent);
    if (setup.exec() != QDialog::Accepted) return kyt::MsgResult::Cancel;
    PageLayoutSlot() = printer.pageLayout();
    return kyt::MsgResult::Ok;
}

std::optional<QPageLayout> ChosenPageLayout()
{
    return PageLayoutSlot();
}

void ResetChosenPageLayout()
{
    PageLayoutSlot().reset();
}
