// The program's help: the manual's HTML pages shown in a help window of the
// program's own (contents, back and forward, find in the page), the page
// that fits a window or control, F1 in any window of the program and the
// context-help mode of Shift+F1 (the next click names what help is wanted
// for).
//
// The manual lies beside the program, one folder per language (the help
// path chosen at start-up names its contents page). The help window stays
// usable beside a modal window: opened from one it is that window's child,
// and when that window goes it moves back to the main window.
#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QToolButton;

class CHelpWindow : public QWidget
{
public:
    explicit CHelpWindow(QWidget* parent = nullptr);

    // Shows page (a file name of the manual, "#anchor" allowed) from folder.
    void ShowPage(const QString& folder, const QString& page);
    // The page shown now (its file name, without the anchor).
    QString CurrentPage() const;
    QUrl CurrentUrl() const;
    QTextBrowser& Browser() const { return *m_browser; }
    // Looks for text in the page from the cursor on; false (with a note in
    // the window) when it is not there.
    bool Find(const QString& text, bool backward = false);
    // Makes host the window this one belongs to while host is shown.
    void AttachTo(QWidget* host);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Retitle();

    QTextBrowser* m_browser;
    QLineEdit* m_findText;
    QLabel* m_findNote;
    QToolButton* m_back;
    QToolButton* m_forward;
    QString m_folder;
    QPointer<QWidget> m_host;
};

// The manual's folder: the folder of the help path chosen at start-up.
QString HelpFolder();

// The manual's page for a widget: the first of it and its parents that
// has one; empty when none has.
QString HelpTopicOf(const QWidget* widget);

// Opens the help window on page (index.html when empty). When the manual is
// missing it says so (message 31900 with the path) and answers false.
bool ShowHelp(const QString& page = {});

// The help window now open, or null.
CHelpWindow* CurrentHelpWindow();

// The application-wide help keys: F1 in a window the main frame's keys do
// not reach (a modal window) opens the page of the focused control, and
// Shift+F1 (also the context-help command) waits for a click and opens the
// page of what was clicked. Lives as long as its parent.
class CHelpKeys : public QObject
{
public:
    // fallback: the page for F1 when the focused control has none (the main
    // window's active view); may be empty.
    explicit CHelpKeys(QObject* parent, std::function<QString()> fallback = {});
    ~CHelpKeys() override;
    // Shift+F1: the next click chooses the page; Escape leaves the mode.
    void EnterContextHelp();
    bool InContextHelp() const { return m_contextMode; }
    // F1 over widget: its page, else the fallback's, else the contents.
    void HelpFor(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LeaveContextHelp();

    std::function<QString()> m_fallback;
    bool m_contextMode = false;
};
