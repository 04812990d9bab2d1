// kytgui: the front-end's program entry.
#include <QApplication>

#include "guiapp.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vorniq GUI");
    return RunGuiApp(app);
}
