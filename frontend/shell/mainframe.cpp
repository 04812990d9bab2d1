#include "mainframe.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QStatusBar>

#include "guiapp.h"

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), m_documents(new QMdiArea(this))
{
    m_documents->setViewMode(QMdiArea::TabbedView);
    m_documents->setTabsClosable(true);
    m_documents->setDocumentMode(true);
    setCentralWidget(m_documents);
    statusBar();
    resize(1024, 700);
}

std::int64_t CMainFrame::OnAppMessage(const CAppMessage&)
{
    // Handled messages report 0; none is handled by the bare frame yet.
    return 0;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    theApp.OnMainFrameClose();
    event->accept();
}
