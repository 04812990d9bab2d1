/*
 * Paints a CGUIPropList as rows with a name column and a value column, plus an optional header row
 * and description area, and a vertical scrollbar. It turns mouse and key input into calls on the
 * list, which calls back through OnItemChanged, OnLayoutChanged and OnEditChanged. Rows come from
 * m_rows, a copy of VisibleItems taken in Relayout; every rectangle and hit test is computed from
 * that copy and the scroll value. The in-place line edit and the option combo are created on
 * demand, and PlaceEditors keeps them over their item's value cell.
 */
#include "proplistview.h"

#include <algorithm>
#include <functional>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace {

// Each depth level adds one strip, so a name starts at kMargin*(depth+1): 14 for a top-level item,
// 28 at depth 1; the fold box sits in the last strip.
constexpr int kMargin = 14;      // the fold-box strip left of each level
constexpr int kButtonWidth = 18; // option and "..." buttons at the value's right
// RowsBottom reserves this many text lines plus 12 pixels for the description area.
constexpr int kDescriptionLines = 3;

// The drop-down list of an option item; it tells the view when its popup
// closes, whether or not an option was chosen.
class CInPlaceCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;
    // Set by OpenCombo and cleared by CloseCombo before the combo is deleted, so a later hide
    // calls nothing.
    std::function<void()> onPopupClosed;
    void hidePopup() override
    {
        QComboBox::hidePopup();
        // Runs every time the popup hides, after a choice as well as after a cancel.
        if (onPopupClosed) onPopupClosed();
    }
};

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

CGUIPropListView::CGUIPropListView(CGUIPropList& list, QWidget* parent)
    : QWidget(parent), m_list(list), m_scroll(new QScrollBar(Qt::Vertical, this))
{
    // Strong focus lets the view receive keys after both a click and a tab.
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the whole widget itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
    // Scrolling moves the rows, so the edit and combo must be moved with them.
    connect(m_scroll, &QScrollBar::valueChanged, this, [this] {
        PlaceEditors();
        update();
    });
    // From here on the list reports its changes to this view.
    m_list.SetView(this);
    Relayout();
}

CGUIPropListView::~CGUIPropListView()
{
    // An open edit is ended keeping its text, without telling the owner of a refusal; the view
    // then unregisters so the list stops calling it.
    if (m_list.GetEditedItem()) m_list.EndEditItem(true, false);
    m_list.SetView(nullptr);
}

void CGUIPropListView::EnableHeaderCtrl(bool enable, const QString& nameTitle, const QString& valueTitle)
{
    m_header = enable;
    m_nameTitle = nameTitle;
    m_valueTitle = valueTitle;
    Relayout();
}

void CGUIPropListView::EnableDescriptionArea(bool enable)
{
    m_description = enable;
    Relayout();
}

void CGUIPropListView::SetLeftColumnWidth(int width)
{
    // Zero or less lets the value column start at 45% of the row width.
    m_leftWidth = width;
    PlaceEditors();
    update();
}

int CGUIPropListView::RowHeight() const
{
    // For example, a 16-pixel font gives 22-pixel rows.
    return fontMetrics().height() + 6;
}

int CGUIPropListView::RowsTop() const
{
    return m_header ? RowHeight() : 0;
}

int CGUIPropListView::RowsBottom() const
{
    // For example, height 300 and a 16-pixel font reserve 60 pixels, leaving rows down to 240; the
    // max keeps the bottom from rising above the top on a small widget.
    const int descr = m_description ? kDescriptionLines * fontMetrics().height() + 12 : 0;
    return std::max(RowsTop(), height() - descr);
}

int CGUIPropListView::VisibleRowCount() const
{
    // At least one row is counted, so the page step and the hit arithmetic never work with zero.
    return std::max(1, (RowsBottom() - RowsTop()) / RowHeight());
}

void CGUIPropListView::Relayout()
{
    // m_rows is refreshed only here; until then it holds the items as they were at the last
    // layout.
    m_rows = m_list.VisibleItems();
    // The scroll value is the index of the top row: 30 rows with 10 visible give a range of 0 to
    // 20.
    const int extra = std::max(0, static_cast<int>(m_rows.size()) - VisibleRowCount());
    m_scroll->setRange(0, extra);
    m_scroll->setPageStep(VisibleRowCount());
    // When everything fits the scrollbar is hidden, and rows and painting use the full width.
    m_scroll->setVisible(extra > 0);
    m_scroll->setGeometry(width() - m_scroll->sizeHint().width(), RowsTop(), m_scroll->sizeHint().width(),
                          RowsBottom() - RowsTop());
    PlaceEditors();
    update();
}

QRect CGUIPropListView::ItemRect(const CGUIProp* item) const
{
    const auto it = std::find(m_rows.begin(), m_rows.end(), item);
    // An empty rect means the item is not on screen; every caller treats it so.
    if (it == m_rows.end()) return {};
    const int row = static_cast<int>(it - m_rows.begin()) - m_scroll->value();
    if (row < 0 || row >= VisibleRowCount()) return {};
    const int right = m_scroll->isVisible() ? m_scroll->x() : width();
    return QRect(0, RowsTop() + row * RowHeight(), right, RowHeight());
}

QRect CGUIPropListView::ValueRect(const CGUIProp* item) const
{
    const QRect row = ItemRect(item);
    // Groups have no value cell.
    if (row.isEmpty() || !item || item->IsGroup()) return {};
    // For example, a 400-pixel row with no set width puts the divider at 180 and the value cell
    // from 181.
    const int left = m_leftWidth > 0 ? m_leftWidth : row.width() * 45 / 100;
    return QRect(left + 1, row.top(), row.right() - left, row.height() - 1);
}

QRect CGUIPropListView::ButtonRect(const CGUIProp* item) const
{
    const QRect value = ValueRect(item);
    // The button appears only on the selected item, and only when it is enabled and the grid is
    // writable.
    if (value.isEmpty() || item != m_list.GetCurSel() || m_list.IsReadOnly() || !item->IsEnabled()) return {};
    if (item->GetOptionCount() == 0 && !item->HasButton()) return {};
    return QRect(value.right() - kButtonWidth + 1, value.top(), kButtonWidth, value.height());
}

CGUIProp* CGUIPropListView::HitTest(const QPoint& point) const
{
    if (point.y() < RowsTop() || point.y() >= RowsBottom()) return nullptr;
    if (m_scroll->isVisible() && point.x() >= m_scroll->x()) return nullptr;
    // For example, y 50 under a 22-pixel header with 22-pixel rows is row (50-22)/22 = 1, plus the
    // scroll value.
    const int row = (point.y() - RowsTop()) / RowHeight() + m_scroll->value();
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return nullptr;
    return m_rows[static_cast<size_t>(row)];
}

void CGUIPropListView::EnsureVisible(const CGUIProp* item)
{
    const auto it = std::find(m_rows.begin(), m_rows.end(), item);
    if (it == m_rows.end()) return;
    const int row = static_cast<int>(it - m_rows.begin());
    // Scrolls as little as possible: an item above goes to the top row, one below to the bottom
    // row; row 25 with value 10 and 10 rows visible sets the value to 16.
    if (row < m_scroll->value()) m_scroll->setValue(row);
    else if (row >= m_scroll->value() + VisibleRowCount()) m_scroll->setValue(row - VisibleRowCount() + 1);
}

void CGUIPropListView::OnItemChanged(CGUIProp* item)
{
    // Only the selection is scrolled into view.
    if (item == m_list.GetCurSel()) EnsureVisible(item);
    // Selection changes move the buttons and the editors with them.
    PlaceEditors();
    update();
}

void CGUIPropListView::OnLayoutChanged()
{
    Relayout();
}

void CGUIPropListView::OnEditChanged()
{
    CGUIProp* edited = m_list.GetEditedItem();
    // The edit ended: the line edit is hidden and deleted later, and focus returns to the view
    // only when the edit held it.
    if (!edited) {
        if (m_edit) {
            QLineEdit* edit = m_edit;
            m_edit = nullptr;
            const bool hadFocus = edit->hasFocus();
            edit->hide();
            edit->deleteLater();
            if (hadFocus) setFocus();
        }
        update();
        return;
    }
    // One line edit serves the whole edit; the event filter routes Enter, Escape, arrows, double
    // clicks and focus loss to the list.
    if (!m_edit) {
        m_edit = new QLineEdit(this);
        m_edit->setFrame(false);
        m_edit->installEventFilter(this);
        connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
            // Skipped while the view itself is writing the text.
            if (m_syncingEdit || !m_edit) return;
            if (!m_list.SetEditText(text.toStdString())) {
                // A character the item does not take: the edit keeps its text.
                const int pos = std::max(0, m_edit->cursorPosition() - 1);
                m_syncingEdit = true;
                m_edit->setText(Q(m_list.GetEditText()));
                m_edit->setCursorPosition(pos);
                m_syncingEdit = false;
            }
        });
    }
    m_syncingEdit = true;
    m_edit->setText(Q(m_list.GetEditText()));
    m_syncingEdit = false;
    // The starting text is all selected, so typing replaces it.
    m_edit->selectAll();
    PlaceEditors();
    m_edit->show();
    m_edit->setFocus();
}

void CGUIPropListView::PlaceEditors()
{
    if (m_edit) {
        CGUIProp* item = m_list.GetEditedItem();
        QRect r = ValueRect(item);
        // The edit stops short of the button so the button stays clickable.
        if (!ButtonRect(item).isEmpty()) r.setRight(r.right() - kButtonWidth);
        // The edit hides while its item is scrolled out of view, and returns when it comes back.
        if (r.isEmpty()) {
            m_edit->hide();
        } else {
            m_edit->setGeometry(r.adjusted(3, 1, 0, 0));
            m_edit->show();
            // The text may have changed under the edit (a file chosen, an option stepped).
            if (m_edit->text() != Q(m_list.GetEditText())) {
                m_syncingEdit = true;
                m_edit->setText(Q(m_list.GetEditText()));
                m_syncingEdit = false;
            }
        }
    }
    if (m_combo) {
        const QRect r = ValueRect(m_comboItem);
        // The combo closes when its item is scrolled out of view or is no longer selected.
        if (r.isEmpty() || m_comboItem != m_list.GetCurSel()) CloseCombo();
        else m_combo->setGeometry(r);
    }
}

void CGUIPropListView::OpenCombo(CGUIProp* item)
{
    // The same conditions under which ButtonRect shows a button, plus the need for options.
    if (!item || item->GetOptionCount() == 0 || m_list.IsReadOnly() || !item->IsEnabled()) return;
    CloseCombo();
    auto* combo = new CInPlaceCombo(this);
    for (int i = 0; i < item->GetOptionCount(); ++i) combo->addItem(Q(item->GetOption(i)));
    // The remembered option when it is in the list, else the entry whose text
    // is the one shown.
    int current = item->GetSelectedOption(false);
    if (current < 0 || current >= item->GetOptionCount()) {
        const std::string text = m_list.GetEditedItem() == item ? m_list.GetEditText() : item->FormatValue();
        // findText gives -1 when the text is not an option, so the combo then starts with no
        // current entry.
        current = combo->findText(Q(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    }
    combo->setCurrentIndex(current);
    m_combo = combo;
    m_comboItem = item;
    // activated comes only from a user choice; the combo is closed before the list takes the
    // option, because taking it may relayout or redraw.
    connect(combo, &QComboBox::activated, this, [this](int index) {
        CloseCombo();
        m_list.OnComboSelected(index);
    });
    combo->onPopupClosed = [this, combo] {
        // After the popup closes without a choice the combo goes; a choice
        // reaches activated first.
        QTimer::singleShot(0, this, [this, combo] {
            if (m_combo == combo) CloseCombo();
        });
    };
    PlaceEditors();
    combo->show();
    combo->setFocus();
    combo->showPopup();
}

void CGUIPropListView::CloseCombo()
{
    if (!m_combo) return;
    QComboBox* combo = m_combo;
    // The members are cleared before the combo goes, so PlaceEditors run meanwhile no longer sees
    // it; deleteLater because this may run inside the combo's own signal.
    m_combo = nullptr;
    m_comboItem = nullptr;
    static_cast<CInPlaceCombo*>(combo)->onPopupClosed = nullptr;
    combo->hide();
    combo->deleteLater();
    setFocus();
}

void CGUIPropListView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const QColor back = pal.color(QPalette::Base);
    const QColor band = pal.color(QPalette::Window);
    const QColor lines = pal.color(QPalette::Mid);
    const QColor text = pal.color(QPalette::Text);
    const QColor grey = pal.color(QPalette::Disabled, QPalette::Text);
    p.fillRect(rect(), back);
    const int rowH = RowHeight();
    const int right = m_scroll->isVisible() ? m_scroll->x() : width();
    // The same 45% rule as ValueRect, since the row width equals right.
    const int left = m_leftWidth > 0 ? m_leftWidth : right * 45 / 100;

    if (m_header) {
        const QRect h(0, 0, width(), rowH);
        p.fillRect(h, band);
        p.setPen(lines);
        p.drawLine(h.bottomLeft(), h.bottomRight());
        p.drawLine(left, 0, left, rowH);
        p.setPen(text);
        p.drawText(QRect(kMargin + 4, 0, left - kMargin - 4, rowH), Qt::AlignVCenter | Qt::AlignLeft, m_nameTitle);
        p.drawText(QRect(left + 4, 0, right - left - 4, rowH), Qt::AlignVCenter | Qt::AlignLeft, m_valueTitle);
    }

    const QFont normal = font();
    QFont bold = normal;
    bold.setBold(true);
    // Clipping keeps partly shown rows off the header and the description area.
    p.setClipRect(QRect(0, RowsTop(), right, RowsBottom() - RowsTop()));
    for (CGUIProp* item : m_rows) {
        const QRect row = ItemRect(item);
        // Rows scrolled out of view are skipped.
        if (row.isEmpty()) continue;
        const int depth = item->GetDepth();
        const int indent = kMargin * (depth + 1);
        const bool selected = item == m_list.GetCurSel();
        // The fold strip of the item's level and its parents'.
        p.fillRect(QRect(0, row.top(), indent, row.height()), band);
        if (item->IsGroup() || item->GetSubItemsCount() > 0) {
            // A 9-pixel box in the item's own fold strip: a minus when expanded, a plus when
            // collapsed.
            const QRect box(indent - kMargin + 3, row.center().y() - 4, 9, 9);
            // Group rows are banded across their whole width.
            if (item->IsGroup()) p.fillRect(QRect(indent, row.top(), right - indent, row.height()), band);
            if (item->GetSubItemsCount() > 0) {
                p.setPen(lines);
                p.fillRect(box, back);
                p.drawRect(box);
                p.setPen(text);
                p.drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
                if (!item->IsExpanded()) p.drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
            }
        }
        // A group's name spans the value column as well.
        const QRect nameRect = item->IsGroup() ? QRect(indent, row.top(), right - indent, row.height())
                                               : QRect(indent, row.top(), left - indent, row.height());
        if (selected) p.fillRect(nameRect, pal.color(QPalette::Highlight));
        p.setFont(item->IsGroup() ? bold : normal);
        p.setPen(selected ? pal.color(QPalette::HighlightedText) : (item->IsEnabled() ? text : grey));
        p.drawText(nameRect.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(Q(item->GetName()), Qt::ElideRight, nameRect.width() - 6));
        p.setFont(normal);
        p.setPen(lines);
        p.drawLine(indent, row.bottom(), right, row.bottom());
        if (item->IsGroup()) continue;
        p.drawLine(left, row.top(), left, row.bottom());
        // While editing, the line edit shows the value instead.
        if (item == m_list.GetEditedItem() && m_edit) continue;
        QRect value = ValueRect(item);
        const QRect button = ButtonRect(item);
        if (!button.isEmpty()) value.setRight(button.left() - 1);
        QColor valueColour = text;
        if (!item->IsEnabled() || m_list.IsReadOnly()) valueColour = grey;
        // The invalid mark wins over the grey of disabled or read-only items.
        if (item->IsValueInvalid()) valueColour = Qt::red;
        p.setPen(valueColour);
        p.drawText(value.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(Q(item->FormatValue()), Qt::ElideRight, value.width() - 6));
        if (!button.isEmpty()) {
            p.fillRect(button.adjusted(0, 1, 0, 0), band);
            p.setPen(lines);
            p.drawRect(button.adjusted(0, 1, -1, -1));
            p.setPen(text);
            // Option items show a drop-down arrow, other button items "...".
            if (item->GetOptionCount() > 0) {
                const QPoint c = button.center();
                const QPolygon arrow({QPoint(c.x() - 4, c.y() - 2), QPoint(c.x() + 4, c.y() - 2), QPoint(c.x(), c.y() + 2)});
                p.setBrush(text);
                p.drawPolygon(arrow);
                p.setBrush(Qt::NoBrush);
            } else {
                p.drawText(button, Qt::AlignCenter, QStringLiteral("..."));
            }
        }
    }
    p.setClipping(false);

    // The description area shows the selection's name in bold and its description word-wrapped
    // below.
    if (m_description) {
        const QRect d(0, RowsBottom(), width(), height() - RowsBottom());
        p.fillRect(d, band);
        p.setPen(lines);
        p.drawLine(d.topLeft(), d.topRight());
        if (const CGUIProp* sel = m_list.GetCurSel()) {
            const int lineH = fontMetrics().height();
            p.setPen(text);
            p.setFont(bold);
            p.drawText(QRect(d.left() + 6, d.top() + 4, d.width() - 12, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                       Q(sel->GetName()));
            p.setFont(normal);
            p.drawText(QRect(d.left() + 6, d.top() + 6 + lineH, d.width() - 12, d.height() - lineH - 10),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Q(sel->GetDescription()));
        }
    }
}

void CGUIPropListView::resizeEvent(QResizeEvent*)
{
    Relayout();
}

void CGUIPropListView::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    CGUIProp* item = HitTest(event->position().toPoint());
    if (!item) return;
    const QPoint pos = event->position().toPoint();
    // Any other button only selects the row.
    if (event->button() != Qt::LeftButton) {
        m_list.SetCurSel(item);
        return;
    }
    const int indent = kMargin * (item->GetDepth() + 1);
    // A click in the fold strip just left of the name toggles expansion: x from indent-14 up to
    // indent.
    if (item->GetSubItemsCount() > 0 && pos.x() < indent && pos.x() >= indent - kMargin) {
        m_list.SetCurSel(item);
        m_list.ToggleExpand(item);
        return;
    }
    const bool wasSelected = item == m_list.GetCurSel();
    m_list.SetCurSel(item);
    // The button acts only when the item was selected before this click; the first click just
    // selects it.
    if (wasSelected && ButtonRect(item).contains(pos)) {
        if (item->GetOptionCount() > 0) OpenCombo(item);
        else m_list.ClickButton(item);
        return;
    }
    // A click on the value of an editable item opens the edit at once, even on the first click.
    if (ValueRect(item).contains(pos) && m_list.CanEdit(item) && ButtonRect(item).contains(pos) == false)
        m_list.EditItem(item);
}

void CGUIPropListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    CGUIProp* item = HitTest(event->position().toPoint());
    if (!item) return;
    // Anywhere on a group row, a double click toggles it.
    if (item->IsGroup()) {
        m_list.ToggleExpand(item);
        return;
    }
    if (ValueRect(item).contains(event->position().toPoint())) m_list.DblClickItem(item);
}

void CGUIPropListView::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu from the mouse selects the row under the pointer; one from the keyboard uses the
    // current selection.
    if (event->reason() == QContextMenuEvent::Mouse)
        if (CGUIProp* item = HitTest(event->pos())) m_list.SetCurSel(item);
    m_list.ContextMenu();
}

void CGUIPropListView::keyPressEvent(QKeyEvent* event)
{
    CGUIProp* sel = m_list.GetCurSel();
    switch (event->key()) {
    case Qt::Key_Down:
        // Alt+Down opens the option list; OpenCombo ignores items without options.
        if ((event->modifiers() & Qt::AltModifier) && sel) OpenCombo(sel);
        else m_list.SelectNext();
        return;
    case Qt::Key_Up:
        m_list.SelectPrevious();
        return;
    case Qt::Key_F4:
        OpenCombo(sel);
        return;
    case Qt::Key_Left:
    case Qt::Key_Minus:
        // Left or minus collapses an expanded item with sub-items; otherwise nothing.
        if (sel && sel->IsExpanded() && sel->GetSubItemsCount() > 0) m_list.ToggleExpand(sel);
        return;
    case Qt::Key_Right:
    case Qt::Key_Plus:
        if (sel && !sel->IsExpanded() && sel->GetSubItemsCount() > 0) m_list.ToggleExpand(sel);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!sel) {
            // Nothing to edit: the dialog's default button takes the key.
            event->ignore();
            return;
        }
        if (sel->IsGroup()) m_list.ToggleExpand(sel);
        else if (!m_list.EditItem(sel)) m_list.SelectNext();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CGUIPropListView::wheelEvent(QWheelEvent* event)
{
    // A standard wheel notch of 120 scrolls three rows; the scrollbar clamps the value to its
    // range.
    m_scroll->setValue(m_scroll->value() - event->angleDelta().y() / 40);
}

void CGUIPropListView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool CGUIPropListView::eventFilter(QObject* watched, QEvent* event)
{
    // Only the line edit's events are handled here.
    if (watched != m_edit) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The list ends the edit, moves on, or reports a refusal.
            m_list.OnEnterKey();
            return true;
        case Qt::Key_Escape:
            // Escape drops the typed text.
            m_list.EndEditItem(false);
            return true;
        case Qt::Key_Down:
            if (key->modifiers() & Qt::AltModifier) {
                OpenCombo(m_list.GetEditedItem());
                return true;
            }
            // A refused text keeps the edit where it is.
            if (m_list.EndEditItem(true)) m_list.SelectNext();
            return true;
        case Qt::Key_Up:
            if (m_list.EndEditItem(true)) m_list.SelectPrevious();
            return true;
        default:
            break;
        }
        break;
    }
    case QEvent::MouseButtonDblClick:
        if (CGUIProp* item = m_list.GetEditedItem()) {
            m_list.DblClickItem(item);
            return true;
        }
        break;
    case QEvent::FocusOut:
        // Leaving the edit (but not for its own drop-down list) keeps the text.
        if (!m_combo && m_list.GetEditedItem())
            QTimer::singleShot(0, this, [this] {
                if (m_edit && !m_edit->hasFocus() && !m_combo) m_list.EndEditItem(true);
            });
        break;
    default:
        break;
    }
    // The events go on, so the line edit still handles them itself.
    return QWidget::eventFilter(watched, event);
}
