// The windows-management dialog: the open document windows by title; the
// chosen ones are activated or closed by the main frame.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "qtuiservice.h"

class QListWidget;

class CWindowsManagerDlg : public QDialog, public CQtModalDialog
{
public:
    enum class Action { None, Activate, Close };

    explicit CWindowsManagerDlg(const std::vector<std::string>& titles, QWidget* parent = nullptr);

    std::string_view DialogName() const override { return "WindowsManager"; }
    QDialog& Dialog() override { return *this; }

    // Rows selected, ascending.
    std::vector<int> Selection() const;
    void SetSelection(const std::vector<int>& rows);
    Action ChosenAction() const { return m_action; }
    // What the buttons do: remember the action and close the dialog with OK.
    void Choose(Action action);

private:
    QListWidget* m_list;
    Action m_action = Action::None;
};
