// kytgui: the front-end's program entry and composition root. Every part of
// the front-end registers what it brings (registration units, joined in the
// generated registrations.cpp); the application object builds the main frame
// with them.
#include <cstdio>

#include <QApplication>

#include "guiapp.h"
#include "registration.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vorniq GUI");
    CFrontEndRegistry registry;
    RegisterFrontEndUnits(registry);
    // Two parts claiming one dialog, view or string id is a build mistake;
    // the first registration stays and the program still runs.
    for (const std::string& conflict : registry.Conflicts())
        std::fprintf(stderr, "kytgui: %s\n", conflict.c_str());
    return RunGuiApp(app, &registry);
}
