/*
 * Keeps in m_extent the pixel width of the widest entry. Inserting only grows it by the new text's
 * width, while deleting or renaming measures every entry again. The check-list variant adds its
 * check box width to each measure, makes each new entry checkable, and stores a number per entry
 * under its own data role.
 */
#include "extentlistbox.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>

namespace {
constexpr int DataRole = Qt::UserRole + 1;

} // namespace

CExtentListBox::CExtentListBox(QWidget* parent) : QListWidget(parent)
{
    // Scrolling by pixels lets a long entry be shown up to its last character.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int CExtentListBox::TextWidth(const QString& text) const
{
    // A few pixels of margin so the last character is never clipped.
    return QFontMetrics(font()).horizontalAdvance(text) + 3 + ExtraWidth();
}

void CExtentListBox::GrowExtentFor(const QString& text)
{
    const int width = TextWidth(text);
    if (width > m_extent) {
        m_extent = width;
        ApplyExtent();
    }
}

void CExtentListBox::RecomputeExtent()
{
    // Measuring every entry can take a moment on long lists.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, TextWidth(item(i)->text()));
    m_extent = widest;
    QApplication::restoreOverrideCursor();
    ApplyExtent();
}

void CExtentListBox::ApplyExtent()
{
    // The view sizes its scroll range from the entries themselves; the extent
    // is kept so the owner (and a test) can read it.
    updateGeometries();
}

int CExtentListBox::AddString(const QString& text)
{
    return InsertString(-1, text);
}

int CExtentListBox::InsertString(int index, const QString& text)
{
    if (index < -1 || index > count()) return -1;
    // Both -1 and count() append. With 3 entries, index 3 gives 3 and index 4 gives -1.
    const int at = index == -1 ? count() : index;
    auto* entry = new QListWidgetItem(text);
    PrepareEntry(entry);
    insertItem(at, entry);
    GrowExtentFor(text);
    return at;
}

int CExtentListBox::DeleteString(int index)
{
    if (index < 0 || index >= count()) return -1;
    delete takeItem(index);
    // The entry removed may have been the widest, which growing alone cannot undo, so all entries
    // are measured again.
    RecomputeExtent();
    return count();
}

void CExtentListBox::ResetContent()
{
    clear();
    m_extent = 0;
    ApplyExtent();
}

QString CExtentListBox::GetText(int index) const
{
    const QListWidgetItem* entry = item(index);
    return entry ? entry->text() : QString();
}

CExtentCheckListBox::CExtentCheckListBox(QWidget* parent) : CExtentListBox(parent)
{
    const int measured = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    // A style that reports no indicator width keeps the 14-pixel default.
    if (measured > 0) m_checkWidth = measured;
}

void CExtentCheckListBox::PrepareEntry(QListWidgetItem* entry)
{
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    // Setting a check state is what makes the list show the box; entries start unchecked.
    entry->setCheckState(Qt::Unchecked);
}

void CExtentCheckListBox::SetCheck(int index, bool checked)
{
    if (QListWidgetItem* entry = item(index)) entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

bool CExtentCheckListBox::GetCheck(int index) const
{
    const QListWidgetItem* entry = item(index);
    return entry && entry->checkState() == Qt::Checked;
}

void CExtentCheckListBox::SetItemData(int index, quintptr value)
{
    if (QListWidgetItem* entry = item(index)) entry->setData(DataRole, QVariant::fromValue(value));
}

quintptr CExtentCheckListBox::GetItemData(int index) const
{
    const QListWidgetItem* entry = item(index);
    // A missing entry and an entry with no data both give 0.
    return entry ? entry->data(DataRole).value<quintptr>() : 0;
}

void CExtentCheckListBox::SetItemText(int index, const QString& text)
{
    QListWidgetItem* entry = item(index);
    if (!entry) return;
    // Changing the text in place keeps check state, data and selection.
    entry->setText(text);
    RecomputeExtent();
}
