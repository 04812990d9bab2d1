#include "printprovider.h"

#include <algorithm>

#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "requests.h"

namespace {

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
        return PrintPages(*request, printer) ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    }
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
