// The main window: a multiple-document frame (tabbed documents) with a status
// bar. It receives the application messages. Menus, toolbar, docking bars and
// the message handlers are added to it as their parts are built.
#pragma once

#include <QMainWindow>

#include "appmessages.h"

class QMdiArea;

class CMainFrame : public QMainWindow, public CAppMessageTarget
{
public:
    explicit CMainFrame(QWidget* parent = nullptr);

    QMdiArea* DocumentArea() const { return m_documents; }

    std::int64_t OnAppMessage(const CAppMessage& message) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QMdiArea* m_documents;
};
