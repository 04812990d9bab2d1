// The view of a text document: read-only text in a fixed-pitch 10 pt font,
// wrapped to the window, with a Copy menu, find, print and print preview.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QFont>
#include <QPlainTextEdit>
#include <QPointer>

#include "frameservices.h"
#include "plaintextdoc.h"

class CFindBar;
class QMenu;

// A font of that size whose characters all advance by the same width, for
// text read in columns (the text view, the data-file preview). The first of
// Courier New, the system's fixed-pitch face and the common monospaced
// families that measures so; the system's face when none does.
QFont FixedPitchFont(int points);

// The text control. A right click with no selection, or a selection of one
// character, first puts the caret at the click point; then the menu "Cortar",
// "Copiar", "Pegar" opens, Cut and Paste always disabled.
class CPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit CPlainTextEdit(QWidget* parent = nullptr);

    // Builds the context menu (the caller owns it).
    std::unique_ptr<QMenu> MakeContextMenu();
    // Shows the menu at a global point; tests replace it to look at the menu
    // without running it.
    std::function<void(QMenu& menu, const QPoint& globalPos)> showMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class CPlainTextView : public IDocumentView
{
public:
    // autoScroll answers the preference AutoScrollText at each reload: on,
    // the view shows the end of the text; off, it keeps its first line.
    explicit CPlainTextView(std::function<bool()> autoScroll);
    ~CPlainTextView() override;

    // The text with its find bar under it.
    QWidget* Widget() override { return m_panel; }
    bool LoadFromBuffer(CLockedMemFile& buffer) override;
    bool LoadFromFile(const std::string& path) override;
    bool QueryViewCommand(int id) const override;
    void OnViewCommand(int id) override;

    // Sends the print request (print dialog, or preview); pdfFile prints
    // straight into that file. False when cancelled or not printed.
    bool Print(bool preview, const std::string& pdfFile = {});

    CPlainTextDoc& Document() { return m_doc; }
    // Null once the window that showed them has gone.
    CPlainTextEdit* Edit() const { return m_panel ? m_edit : nullptr; }
    CFindBar* FindBar() const { return m_panel ? m_find : nullptr; }

private:
    void ShowText();

    CPlainTextDoc m_doc;
    std::function<bool()> m_autoScroll;
    QPointer<QWidget> m_panel;
    CPlainTextEdit* m_edit; // children of the panel
    CFindBar* m_find;
};
