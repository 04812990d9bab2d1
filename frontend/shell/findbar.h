// The find bar of a read-only text: a row under the text with the words to
// look for, match case, whole word and wrap, and the button that finds the
// next place. Find opens it on the words selected in the text; Find next
// goes on from the selection without it. A search that finds nothing says
// so in the main window's status bar and leaves the selection where it was.
#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

class CFindBar : public QWidget
{
public:
    // text is the control searched; it must outlive the bar.
    explicit CFindBar(QPlainTextEdit& text, QWidget* parent = nullptr);

    // Shows the bar with the words to find selected, taken from the text's
    // selection when that is part of one line.
    void Open();
    // Selects the next (or previous) place of the words; with none given yet
    // the bar opens instead. False when the words are not found (the status
    // bar says so) or there are none.
    bool FindNext(bool backward = false);
    // The words looked for (the field's text).
    QString Words() const;

    // Where a message goes; by default the status bar of the text's main
    // window (an empty text clears it).
    std::function<void(const QString& text)> say;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Retranslate();

    QPlainTextEdit& m_text;
    QLineEdit* m_words;
    QCheckBox* m_case;
    QCheckBox* m_whole;
    QCheckBox* m_wrap;
    QToolButton* m_next;
    QToolButton* m_close;
};
