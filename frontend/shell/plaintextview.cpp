#include "plaintextview.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include "commands.h"
#include "findbar.h"
#include "lockedmemfile.h"
#include "requests.h"
#include "stringtable.h"
#include "uiservice.h"

namespace {

// Menu texts from the program's own table (Spanish id, English id + 2000).
constexpr int IDS_MENU_CUT = 546;
constexpr int IDS_MENU_COPY = 547;
constexpr int IDS_MENU_PASTE = 548;

// Page margins: 720 twips, half an inch, on every side.
constexpr double kMarginInches = 0.5;

QFont TextFont()
{
    return FixedPitchFont(10);
}

// The text laid out for one printer page: laid out again only when the
// device's resolution or the page changes (the preview redraws often).
class CTextPrintLayout
{
public:
    CTextPrintLayout(const QTextDocument& source, const QFont& font) : m_text(source.clone())
    {
        m_text->setDefaultFont(font);
        m_text->setDocumentMargin(0);
    }
    // Lays the text out for the device and page; returns its page count.
    int Prepare(QPainter& painter, const QRectF& pageRect)
    {
        QPaintDevice* device = painter.device();
        const int dpi = device ? device->logicalDpiY() : 96;
        if (pageRect == m_page && dpi == m_dpi) return m_pages;
        m_page = pageRect;
        m_dpi = dpi;
        const double margin = kMarginInches * dpi;
        m_body = pageRect.adjusted(margin, margin, -margin, -margin);
        if (m_body.width() < 1 || m_body.height() < 1) m_body = pageRect;
        m_text->documentLayout()->setPaintDevice(device);
        m_text->setPageSize(m_body.size());
        m_pages = std::max(1, m_text->pageCount());
        return m_pages;
    }
    bool Render(QPainter& painter, int page)
    {
        if (page < 0 || page >= m_pages) return false;
        painter.save();
        const double top = page * m_body.height();
        painter.translate(m_body.left(), m_body.top() - top);
        m_text->drawContents(&painter, QRectF(0, top, m_body.width(), m_body.height()));
        painter.restore();
        return true;
    }

private:
    std::unique_ptr<QTextDocument> m_text;
    QRectF m_page;
    QRectF m_body;
    int m_dpi = 0;
    int m_pages = 1;
};

} // namespace

namespace {

// Whether every character of a sample that differs most in proportional faces
// advances by the same width: what a column of numbers needs, whatever the
// font reports about itself.
bool HasEqualAdvances(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const QString sample = QStringLiteral("iW.m0 |M1l");
    const qreal first = metrics.horizontalAdvance(sample.front());
    if (first <= 0) return false;
    for (const QChar c : sample)
        if (std::abs(metrics.horizontalAdvance(c) - first) > 0.01) return false;
    return true;
}

} // namespace

QFont FixedPitchFont(int points)
{
    // Courier New where installed. A name that is not installed comes back
    // as whatever font the system's font matching puts in its place, which
    // need not have equal advances (an imitation of it may not), so each
    // candidate is measured, not trusted: the first that lays out in columns.
    QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QString candidates[] = {QStringLiteral("Courier New"), system.family(), QStringLiteral("DejaVu Sans Mono"),
                                  QStringLiteral("Liberation Mono"), QStringLiteral("Noto Sans Mono"),
                                  QStringLiteral("Nimbus Mono PS"), QStringLiteral("monospace")};
    for (const QString& family : candidates) {
        QFont font(family);
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
        font.setPointSize(points);
        if (HasEqualAdvances(font)) return font;
    }
    system.setPointSize(points);
    return system;
}

CPlainTextEdit::CPlainTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Read-only still lets the keyboard move a caret and select for Copy.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(TextFont());
    setUndoRedoEnabled(false);
    showMenu = [](QMenu& menu, const QPoint& globalPos) { menu.exec(globalPos); };
}

std::unique_ptr<QMenu> CPlainTextEdit::MakeContextMenu()
{
    auto menu = std::make_unique<QMenu>();
    const auto add = [&](int id) { return menu->addAction(QString::fromStdString(kyt::MenuText(id))); };
    add(IDS_MENU_CUT)->setEnabled(false);
    QAction* copy = add(IDS_MENU_COPY);
    copy->setEnabled(textCursor().hasSelection());
    connect(copy, &QAction::triggered, this, &QPlainTextEdit::copy);
    add(IDS_MENU_PASTE)->setEnabled(false);
    return menu;
}

void CPlainTextEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click on no selection (or a one-character one) acts first as a
    // left click would: the caret goes to the click point. A longer selection
    // stays, so it can be copied.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QTextCursor cursor = textCursor();
        if (cursor.selectionEnd() - cursor.selectionStart() <= 1) setTextCursor(cursorForPosition(event->pos()));
    }
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(cursorRect().bottomLeft());
    const std::unique_ptr<QMenu> menu = MakeContextMenu();
    if (showMenu) showMenu(*menu, at);
    event->accept();
}

CPlainTextView::CPlainTextView(std::function<bool()> autoScroll)
    : m_autoScroll(std::move(autoScroll)), m_panel(new QWidget), m_edit(new CPlainTextEdit(m_panel)),
      m_find(new CFindBar(*m_edit, m_panel))
{
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_edit, 1);
    column->addWidget(m_find);
    // The window's keyboard goes to the text, not to the panel around it.
    m_panel->setFocusProxy(m_edit);
}

CPlainTextView::~CPlainTextView()
{
    // Not yet taken over by a window: ours to free.
    if (m_panel && !m_panel->parent()) delete m_panel.data();
}

bool CPlainTextView::LoadFromBuffer(CLockedMemFile& buffer)
{
    if (!m_doc.LoadFromBuffer(buffer)) return false;
    ShowText();
    return true;
}

bool CPlainTextView::LoadFromFile(const std::string& path)
{
    if (!m_doc.LoadFromFile(path)) return false;
    ShowText();
    return true;
}

void CPlainTextView::ShowText()
{
    if (!m_panel) return;
    QScrollBar* bar = m_edit->verticalScrollBar();
    const int firstLine = bar->value();
    m_edit->setPlainText(QString::fromStdString(m_doc.Text()));
    if (!m_autoScroll || m_autoScroll()) {
        // The end of the text in sight: the newest output of a running simulation.
        m_edit->moveCursor(QTextCursor::End);
        m_edit->ensureCursorVisible();
        bar->setValue(bar->maximum());
    } else {
        // Back to the line that was at the top, so a reload keeps the place.
        bar->setValue(firstLine);
    }
}

bool CPlainTextView::QueryViewCommand(int id) const
{
    if (!m_panel) return false;
    switch (id) {
    case ID_EDIT_COPY:
        return m_edit->textCursor().hasSelection();
    case ID_EDIT_SELECT_ALL:
    case ID_EDIT_FIND:
    case ID_EDIT_REPEAT:
        return !m_edit->document()->isEmpty();
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_PREVIEW:
        return true;
    default: // Cut, Paste, Undo: never in a read-only text
        return false;
    }
}

void CPlainTextView::OnViewCommand(int id)
{
    if (!m_panel) return;
    switch (id) {
    case ID_EDIT_FIND:
        m_find->Open();
        break;
    case ID_EDIT_REPEAT:
        (void)m_find->FindNext();
        break;
    case ID_EDIT_COPY:
        m_edit->copy();
        break;
    case ID_EDIT_SELECT_ALL:
        m_edit->selectAll();
        break;
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_PREVIEW:
        (void)Print(id == ID_FILE_PRINT_PREVIEW);
        break;
    default:
        break;
    }
}

bool CPlainTextView::Print(bool preview, const std::string& pdfFile)
{
    if (!m_panel) return false;
    CTextPrintLayout layout(*m_edit->document(), m_edit->font());
    CPrintRequest request;
    // The print job is named as the document window is, else after the file.
    const QWidget* window = m_panel->parentWidget();
    const std::string& path = m_doc.PathName();
    request.title = window && !window->windowTitle().isEmpty() ? window->windowTitle().toStdString()
                                                                : path.substr(path.rfind('/') + 1);
    request.preview = preview;
    request.pdfFile = pdfFile;
    // The page count is known only once the printer's page is: the first
    // page lays the text out and corrects the count the provider pages by.
    request.pageCount = 1;
    request.render = [&layout, &request](QPainter& painter, const QRectF& pageRect, int page) {
        request.pageCount = layout.Prepare(painter, pageRect);
        return layout.Render(painter, page);
    };
    return kyt::UIService().DoModal(request) == kyt::MsgResult::Ok;
}
