// The element dialog: the periodic table, from which a right click on a
// cell picks that element and closes the dialog with OK.
#pragma once

#include <QDialog>

class CElemTableRequest;
class CQuelmarCtrl;

class CElemTableDlg : public QDialog
{
    Q_OBJECT
public:
    // language: the control's (0 Spanish, 1 English); namesFolder: the folder
    // of its element-names files, ending in "/".
    CElemTableDlg(int language, const std::string& namesFolder, QWidget* parent = nullptr);

    // The element picked, -1 until one is.
    int PickedZ() const { return m_pickedZ; }
    CQuelmarCtrl& Control() { return *m_control; }

    // A right click at a point of the control: inside an element's cell it
    // picks that element and accepts the dialog; anywhere else nothing happens.
    bool OnRightClick(QPoint controlPoint);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CQuelmarCtrl* m_control;
    int m_pickedZ = -1;
};

// Runs the dialog for the request; Ok with request.pickedZ set when an
// element was picked.
int RunElemTableDialog(CElemTableRequest& request, QWidget* parent);
