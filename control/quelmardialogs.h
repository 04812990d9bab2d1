// The module's two dialogs, laid out as their dialog templates give them:
// the About box (dialog 1) that the control's AboutBox method runs, and the
// property page (dialog 200) that the page's class object makes. Positions
// and sizes are in dialog units of an 8-point sans-serif font, turned into
// pixels by DialogUnits.
#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QWidget>

// The About box: caption "Acerca de Quelmar Control", the icon, two lines of
// text and the default button "Aceptar", which closes it.
class CQuelmarAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CQuelmarAboutDlg(QWidget* parent = nullptr);
};

// The property page: a child window with one static text. It has no
// controls and no properties of its own.
class CQuelmarPropPage : public QWidget
{
    Q_OBJECT
public:
    explicit CQuelmarPropPage(QWidget* parent = nullptr);
};

namespace quelmar {

// A rectangle of dialog units in pixels: a unit is a quarter of the font's
// average character width across and an eighth of its height down.
QRect DialogUnits(int x, int y, int width, int height);

// Icon 1: a small periodic table in the sixteen colours of the module's icon, size x size pixels.
QImage ModuleIcon(int size);

} // namespace quelmar
