// The About box: the program's name and version, and a link to its help.
#pragma once

#include <QDialog>

#include "qtuiservice.h"

class QLabel;

class CAboutDlg : public QDialog, public CQtModalDialog
{
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    std::string_view DialogName() const override { return "CAboutDlg"; }
    QDialog& Dialog() override { return *this; }

    // Static text 1150: "Vorniq GUI v" and the version.
    QString VersionLine() const;

private:
    QLabel* m_version;
};
