// The toolbar customisation dialog: commands by menu category put on or
// taken off any toolbar (by dragging them onto a toolbar or the button list,
// or with the Add and Remove buttons), the toolbars shown or hidden, user
// toolbars made, renamed and deleted, the standard toolbar reset, and the
// display options. Every change acts on the toolbars at once; Close ends
// the dialog.
#pragma once

#include <QDialog>

#include "frameservices.h"

class CToolbarSet;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolBar;

// The frame's request to customise its toolbars (dialog name "CustomizeToolbars").
class CCustomizeRequest : public CFrameDialogRequest
{
public:
    explicit CCustomizeRequest(CToolbarSet& set) : CFrameDialogRequest("CustomizeToolbars"), toolbars(set) {}
    CToolbarSet& toolbars;
};

class CCustomizeDlg : public QDialog
{
    Q_OBJECT
public:
    // Drag formats: a command from the command list, a button of the button list.
    static constexpr const char* kCommandMime = "application/x-kyt-command";
    static constexpr const char* kButtonMime = "application/x-kyt-button";

    explicit CCustomizeDlg(CToolbarSet& toolbars, QWidget* parent = nullptr);
    ~CCustomizeDlg() override;

    // The toolbar the command page works on.
    QToolBar* Target() const;
    void SetTarget(QToolBar* bar);

protected:
    // Toolbars take dropped commands while the dialog is open.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The lists wide enough for the longest caption they can hold.
    void FitListsToTheirTexts();
    QWidget* MakeCommandsPage();
    QWidget* MakeToolbarsPage();
    QWidget* MakeOptionsPage();
    void FillCommands();
    void FillTargets();
    void FillButtons();
    void FillToolbarList();
    void Refresh();
    void WatchToolbars();
    void AddSelected();
    void RemoveSelected();
    void MoveSelected(int step);
    QToolBar* ListedToolbar() const; // the toolbars page's selection

    CToolbarSet& m_toolbars;
    QListWidget* m_categories;
    QListWidget* m_commands;
    QComboBox* m_target;
    QListWidget* m_buttons;
    QListWidget* m_toolbarList;
    QLineEdit* m_name;
    QPushButton* m_new;
    QPushButton* m_rename;
    QPushButton* m_delete;
    QPushButton* m_reset;
    QCheckBox* m_largeIcons;
    QCheckBox* m_textLabels;
    QCheckBox* m_shortcutTips;
    bool m_filling = false;
};
