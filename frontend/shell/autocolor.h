// Coloured tabs: each tab of a tab bar takes a colour from a fixed palette
// by its position, so that neighbouring tabs are told apart at a glance. The
// palette holds mid-tone colours; the text on a tab is black or white,
// whichever reads better on its colour, so the tabs read under light and
// dark styles alike. A tab that is not the current one is drawn with its
// colour blended into the window's background.
#pragma once

#include <QColor>
#include <QObject>

class QMainWindow;
class QMdiArea;
class QTabBar;

// The colour of the tab at index (the palette repeats).
QColor AutoTabColor(int index);
// Black or white: the text colour that reads on fill.
QColor ReadableTextOn(const QColor& fill);

// Turns the colouring of one tab bar on or off (off gives the bar back the
// application's style).
void SetTabAutoColor(QTabBar& bar, bool on);
bool TabAutoColor(const QTabBar& bar);

// Keeps the frame's tab bars coloured as two switches say: the document
// windows' tabs and the tabs of docked bars tabbed together. Tab bars the
// frame makes later (bars tabbed together afterwards) follow at once.
class CTabAutoColorer : public QObject
{
public:
    CTabAutoColorer(QMainWindow& frame, QMdiArea& documents);
    void SetDocumentTabs(bool on);
    void SetDockTabs(bool on);
    bool DocumentTabs() const { return m_documentTabs; }
    bool DockTabs() const { return m_dockTabs; }
    // Colours (or clears) every tab bar as the switches say now.
    void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMainWindow& m_frame;
    QMdiArea& m_documents;
    bool m_documentTabs = false;
    bool m_dockTabs = false;
};
