#include "screenshot.h"

#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

std::string ScreenshotFolder()
{
    const char* build = std::getenv("KYT_BINARY_DIR");
    std::string folder = build && *build ? std::string(build) + "/screenshots/" : std::string("screenshots/");
    return folder;
}

std::string SaveScreenshot(QWidget& widget, std::string_view name)
{
    const std::string folder = ScreenshotFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {};
    if (!widget.isVisible()) widget.show();
    // Layouts and style polish happen in posted events; run them before grabbing.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const std::string path = folder + std::string(name) + ".png";
    const QPixmap content = widget.grab();
    if (content.isNull()) return {};
    QPixmap image = content;
    if (widget.isWindow()) {
        // The offscreen platform draws no window frame: add a plain caption
        // bar so the picture shows the window's title as a user sees it.
        const int bar = QFontMetrics(widget.font()).height() + 10;
        image = QPixmap(content.width(), content.height() + bar);
        image.fill(QColor(0x2b, 0x57, 0x9a));
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.setFont(widget.font());
        painter.drawText(QRect(8, 0, content.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft,
                         widget.windowTitle());
        painter.drawPixmap(0, bar, content);
    }
    if (!image.save(QString::fromStdString(path), "PNG")) return {};
    return path;
}
