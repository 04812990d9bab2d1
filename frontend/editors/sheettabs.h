// The tab row of the simulation sheet: ordinary tabs, or tabs in the
// notebook style (slanted, each in its own colour when automatic colours
// are on, the current one joined to the page below).
#pragma once

#include <QColor>
#include <QTabBar>

class CSheetTabBar : public QTabBar
{
public:
    explicit CSheetTabBar(QWidget* parent = nullptr);

    void SetNotebookLook(bool notebook);
    bool NotebookLook() const { return m_notebook; }
    void SetAutoColors(bool autoColors);
    bool AutoColors() const { return m_autoColors; }
    // The colour tab index is drawn with (the window colour without automatic colours).
    QColor TabColor(int index) const;

protected:
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_notebook = false;
    bool m_autoColors = false;
};
