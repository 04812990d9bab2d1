// The element dialog: the periodic table, from which a right click on a
// cell picks that element and closes the dialog with OK. The table is the
// periodic-table control, created by class id and driven by DISPID
// (CQuelmarctrl1); when it cannot be created the dialog says why and does
// not open.
#pragma once

#include <span>
#include <string>

#include <QDialog>

#include "quelmarctrl1.h"
#include "stringtable.h"

class CElemTableRequest;

class CElemTableDlg : public QDialog
{
    Q_OBJECT
public:
    // language: the control's (0 Spanish, 1 English); namesFolder: the folder
    // of its element-names files, ending in "/". The control's messages go
    // to the UI service current now.
    CElemTableDlg(int language, const std::string& namesFolder, QWidget* parent = nullptr);
    ~CElemTableDlg() override;

    // S_OK when the control was created; otherwise the lookup's code and text.
    kyt::HRESULT CreationResult() const { return m_created; }
    const std::string& CreationError() const { return m_error; }

    // The element picked, -1 until one is.
    int PickedZ() const { return m_pickedZ; }
    CQuelmarctrl1& Control() { return m_control; }

    // The user right-clicked the control: reads its Elemento; an element of
    // the table is picked and the dialog accepted. Anything else (-1, the
    // cells without an element) leaves the dialog open.
    bool OnContextMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CQuelmarctrl1 m_control;
    kyt::HRESULT m_created = kyt::E_FAIL;
    std::string m_error;
    int m_pickedZ = -1;
};

// Runs the dialog for the request with the control in language (0 Spanish,
// 1 English); Ok with request.pickedZ set when an element was picked. When
// the control cannot be created it shows the dialog's error message and
// answers Cancel.
int RunElemTableDialog(CElemTableRequest& request, int language, QWidget* parent);

// The control's language for the interface-language preference "Lang"
// (0 English, 1 Spanish): 1 English for 0, else 0 Spanish.
int ControlLanguageOf(int langPreference);

// The dialog's own texts, for the program's string table.
std::span<const kyt::StringEntry> ElemTableStrings();
inline constexpr int IDS_TABLE_NOT_REGISTERED = 4355;
inline constexpr int IDS_TABLE_NOT_LOADED = 4356;
