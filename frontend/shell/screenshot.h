// Review screenshots: renders a window (normally on the offscreen platform)
// and saves it as a PNG under the build folder, so a reviewer can look at
// every window without a display.
#pragma once

#include <string>
#include <string_view>

class QWidget;

// The folder screenshots go to: $KYT_BINARY_DIR/screenshots/ when the variable
// is set (CTest sets it), else "screenshots/" under the current folder.
std::string ScreenshotFolder();

// Shows the widget when hidden, lets pending layout and paint events run,
// grabs it and writes <folder>/<name>.png. Returns the file's path, or an
// empty text when the image could not be written.
std::string SaveScreenshot(QWidget& widget, std::string_view name);
