#include "screenshot.h"

#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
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
    const QPixmap image = widget.grab();
    if (image.isNull() || !image.save(QString::fromStdString(path), "PNG")) return {};
    return path;
}
