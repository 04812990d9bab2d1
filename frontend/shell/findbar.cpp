/*
 * Searches a plain text control for the words typed into a row of controls, with case, whole-word
 * and wrap options. Open fills the field from a one-line selection and shows the bar. FindNext
 * builds find flags from the check boxes, searches from the text's cursor, and with wrap on tries
 * again from the other end. Results go through the replaceable say function, which by default
 * writes to the status bar of the text's main window. Escape and the close button hide the bar and
 * give the focus back to the text.
 */
#include "findbar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include "stringtable.h"

namespace {

// The bar's texts (string table; English in lang/en_EN.text_find.txt).
constexpr int IDS_FIND_LABEL = 35660;
constexpr int IDS_FIND_MATCH_CASE = 35661;
constexpr int IDS_FIND_WHOLE_WORD = 35662;
constexpr int IDS_FIND_WRAP = 35663;
constexpr int IDS_FIND_NEXT = 35664;
constexpr int IDS_FIND_NOT_FOUND = 35665;
constexpr int IDS_FIND_CLOSE = 35666;
constexpr int IDS_FIND_WRAPPED = 35667;

// How long a note stays in the status bar.
constexpr int kNoteMs = 8000;

QString FindText(int id)
{
    return QString::fromStdString(kyt::LoadString(id));
}

} // namespace

CFindBar::CFindBar(QPlainTextEdit& text, QWidget* parent)
    : QWidget(parent), m_text(text), m_words(new QLineEdit(this)), m_case(new QCheckBox(this)),
      m_whole(new QCheckBox(this)), m_wrap(new QCheckBox(this)), m_next(new QToolButton(this)),
      m_close(new QToolButton(this))
{
    // Retranslate finds the label by the name "findLabel".
    setObjectName("findBar");
    m_words->setObjectName("findWords");
    m_case->setObjectName("matchCase");
    m_whole->setObjectName("wholeWord");
    m_wrap->setObjectName("wrapAround");
    m_next->setObjectName("findNext");
    m_close->setObjectName("closeFind");
    // Wrap starts on, so a search that runs past the end continues from the start.
    m_wrap->setChecked(true);
    m_words->setClearButtonEnabled(true);
    m_close->setAutoRaise(true);
    m_close->setText(QStringLiteral("\u2715"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(this);
    label->setObjectName("findLabel");
    // As the label's buddy, the field takes the focus when the label's mnemonic is used.
    label->setBuddy(m_words);
    row->addWidget(label);
    row->addWidget(m_words, 1);
    row->addWidget(m_next);
    row->addWidget(m_case);
    row->addWidget(m_whole);
    row->addWidget(m_wrap);
    row->addWidget(m_close);

    // The main window is looked up for each message. With no main window the note is dropped; an
    // empty note clears the status bar.
    say = [this](const QString& note) {
        auto* main = qobject_cast<QMainWindow*>(m_text.window());
        if (!main) return;
        if (note.isEmpty())
            main->statusBar()->clearMessage();
        else
            main->statusBar()->showMessage(note, kNoteMs);
    };
    // Enter in the field and the Next button both search forward; FindNext writes its own status
    // note, so the result is discarded.
    connect(m_words, &QLineEdit::returnPressed, this, [this] { (void)FindNext(); });
    connect(m_next, &QToolButton::clicked, this, [this] { (void)FindNext(); });
    connect(m_close, &QToolButton::clicked, this, [this] {
        hide();
        m_text.setFocus();
    });
    // Texts are set before the bar is first shown, and it stays hidden until Open.
    Retranslate();
    hide();
}

void CFindBar::Retranslate()
{
    if (auto* label = findChild<QLabel*>("findLabel")) label->setText(FindText(IDS_FIND_LABEL));
    m_case->setText(FindText(IDS_FIND_MATCH_CASE));
    m_whole->setText(FindText(IDS_FIND_WHOLE_WORD));
    m_wrap->setText(FindText(IDS_FIND_WRAP));
    m_next->setText(FindText(IDS_FIND_NEXT));
    m_close->setToolTip(FindText(IDS_FIND_CLOSE));
}

QString CFindBar::Words() const
{
    return m_words->text();
}

void CFindBar::Open()
{
    // Words selected within one line are what the user wants found.
    const QString selected = m_text.textCursor().selectedText();
    // selectedText marks line breaks with the paragraph separator, so a selection over several
    // lines leaves the field as it was.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) m_words->setText(selected);
    // Retranslating on each Open picks up a changed language.
    Retranslate();
    show();
    m_words->setFocus(Qt::ShortcutFocusReason);
    // Selecting the field's text lets typing replace the old words.
    m_words->selectAll();
}

bool CFindBar::FindNext(bool backward)
{
    const QString words = m_words->text();
    // With no words there is nothing to search, so the bar opens to ask for them.
    if (words.isEmpty()) {
        Open();
        return false;
    }
    QTextDocument::FindFlags flags;
    if (m_case->isChecked()) flags |= QTextDocument::FindCaseSensitively;
    if (m_whole->isChecked()) flags |= QTextDocument::FindWholeWords;
    if (backward) flags |= QTextDocument::FindBackward;
    // The cursor is saved so that a failed wrapped search can restore the selection.
    const QTextCursor before = m_text.textCursor();
    bool found = m_text.find(words, flags);
    bool wrapped = false;
    if (!found && m_wrap->isChecked()) {
        // Once more from the other end; a failure puts the selection back.
        QTextCursor end(m_text.document());
        // A backward search restarts from the end, a forward one from the start.
        end.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        m_text.setTextCursor(end);
        found = m_text.find(words, flags);
        wrapped = found;
        if (!found) m_text.setTextCursor(before);
    }
    if (found) {
        m_text.ensureCursorVisible();
        // A plain find clears an earlier note; a wrapped find says that it wrapped.
        if (say) say(wrapped ? FindText(IDS_FIND_WRAPPED) : QString());
    } else if (say) {
        say(QString::fromStdString(kyt::FormatString(kyt::LoadString(IDS_FIND_NOT_FOUND), {words.toStdString()})));
    }
    return found;
}

void CFindBar::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the bar and gives the text back the keyboard.
    if (event->key() == Qt::Key_Escape) {
        hide();
        m_text.setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}
