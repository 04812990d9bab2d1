#include "treeoptions.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

namespace {

constexpr int KindRole = Qt::UserRole + 1;

// The in-place editor of numeric options: digits only; text changes the user
// makes are reported, the first text it is given is not.
class CNumTreeOptionsEdit : public QStyledItemDelegate
{
public:
    CNumTreeOptionsEdit(CTreeOptionsCtrlEx* tree, std::function<void(QTreeWidgetItem*)> changed)
        : QStyledItemDelegate(tree), m_tree(tree), m_changed(std::move(changed))
    {
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        if (index.column() != 1) return nullptr;
        auto* edit = new QLineEdit(parent);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        QTreeWidgetItem* item = m_tree->itemFromIndex(index);
        connect(edit, &QLineEdit::textEdited, edit, [this, item] { m_changed(item); });
        return edit;
    }
    // A radio option is drawn with a radio button where a check box would be.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != 0 || index.data(KindRole).toInt() != CTreeOptionsCtrlEx::Radio) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QWidget* widget = item.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect indicator = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, widget);
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);
        QStyleOptionButton radio;
        radio.rect = indicator;
        radio.palette = item.palette;
        radio.state = (item.state & QStyle::State_Enabled) |
                      (item.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &radio, painter, widget);
        const bool selected = item.state & QStyle::State_Selected;
        style->drawItemText(painter, text, static_cast<int>(item.displayAlignment), item.palette,
                            item.state & QStyle::State_Enabled, item.text,
                            selected ? QPalette::HighlightedText : QPalette::Text);
    }

private:
    CTreeOptionsCtrlEx* m_tree;
    std::function<void(QTreeWidgetItem*)> m_changed;
};

} // namespace

CTreeOptionsCtrlEx::CTreeOptionsCtrlEx(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(2);
    header()->hide();
    // Labels are never cut short: the label column is as wide as its longest
    // label (the tree scrolls sideways when that is wider than the window).
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setItemDelegate(new CNumTreeOptionsEdit(this, [this](QTreeWidgetItem* item) { Notify(item, kEditChange); }));
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (m_setting || column != 0) return;
        const bool checked = item->checkState(0) == Qt::Checked;
        if (KindOf(item) == Check) {
            SetCheckBox(item, checked);
        } else if (KindOf(item) == Radio) {
            if (checked)
                SetRadioButton(item);
            else {
                // A chosen option stays chosen until another is.
                m_setting = true;
                item->setCheckState(0, Qt::Checked);
                m_setting = false;
            }
        }
    });
}

int CTreeOptionsCtrlEx::KindOf(const QTreeWidgetItem* item) { return item ? item->data(0, KindRole).toInt() : 0; }

void CTreeOptionsCtrlEx::Notify(QTreeWidgetItem* item, int code)
{
    if (m_onChange) m_onChange(item, code);
}

static QTreeWidgetItem* NewItem(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QTreeWidgetItem* CTreeOptionsCtrlEx::AddGroup(const QString& text, QTreeWidgetItem* parent)
{
    m_setting = true;
    QTreeWidgetItem* item = NewItem(this, parent, text);
    item->setData(0, KindRole, Group);
    m_setting = false;
    return item;
}

QTreeWidgetItem* CTreeOptionsCtrlEx::AddCheckBox(const QString& text, QTreeWidgetItem* parent, bool checked)
{
    m_setting = true;
    QTreeWidgetItem* item = NewItem(this, parent, text);
    item->setData(0, KindRole, Check);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    m_setting = false;
    return item;
}

QTreeWidgetItem* CTreeOptionsCtrlEx::AddRadioGroup(const QString& text, QTreeWidgetItem* parent)
{
    m_setting = true;
    QTreeWidgetItem* item = NewItem(this, parent, text);
    item->setData(0, KindRole, RadioGroup);
    m_setting = false;
    return item;
}

QTreeWidgetItem* CTreeOptionsCtrlEx::AddRadioButton(const QString& text, QTreeWidgetItem* group, bool chosen)
{
    m_setting = true;
    QTreeWidgetItem* item = NewItem(this, group, text);
    item->setData(0, KindRole, Radio);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    m_setting = false;
    if (chosen) SetRadioButton(item);
    return item;
}

QTreeWidgetItem* CTreeOptionsCtrlEx::AddEditBox(const QString& text, QTreeWidgetItem* parent, const QString& value)
{
    m_setting = true;
    QTreeWidgetItem* item = NewItem(this, parent, text);
    item->setData(0, KindRole, Edit);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setText(1, value);
    m_setting = false;
    return item;
}

void CTreeOptionsCtrlEx::SetChecked(QTreeWidgetItem* item, bool checked)
{
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    // Dependent check boxes follow.
    for (int i = 0; i < item->childCount(); ++i)
        if (KindOf(item->child(i)) == Check) SetChecked(item->child(i), checked);
}

void CTreeOptionsCtrlEx::SetCheckBox(QTreeWidgetItem* item, bool checked)
{
    if (KindOf(item) != Check) return;
    m_setting = true;
    SetChecked(item, checked);
    m_setting = false;
    Notify(item, 0);
}

bool CTreeOptionsCtrlEx::GetCheckBox(const QTreeWidgetItem* item) const
{
    return item && item->checkState(0) == Qt::Checked;
}

void CTreeOptionsCtrlEx::SetRadioButton(QTreeWidgetItem* item)
{
    if (KindOf(item) != Radio || !item->parent()) return;
    Notify(item, 0);
    QTreeWidgetItem* group = item->parent();
    m_setting = true;
    for (int i = 0; i < group->childCount(); ++i)
        if (KindOf(group->child(i)) == Radio)
            group->child(i)->setCheckState(0, group->child(i) == item ? Qt::Checked : Qt::Unchecked);
    m_setting = false;
}

int CTreeOptionsCtrlEx::GetRadioButton(const QTreeWidgetItem* group) const
{
    int index = 0;
    for (int i = 0; group && i < group->childCount(); ++i) {
        if (KindOf(group->child(i)) != Radio) continue;
        if (group->child(i)->checkState(0) == Qt::Checked) return index;
        ++index;
    }
    return -1;
}

void CTreeOptionsCtrlEx::SetRadioButton(QTreeWidgetItem* group, int index)
{
    int n = 0;
    m_setting = true;
    for (int i = 0; group && i < group->childCount(); ++i) {
        if (KindOf(group->child(i)) != Radio) continue;
        group->child(i)->setCheckState(0, n++ == index ? Qt::Checked : Qt::Unchecked);
    }
    m_setting = false;
}

QString CTreeOptionsCtrlEx::GetEditText(const QTreeWidgetItem* item) const { return item ? item->text(1) : QString(); }

void CTreeOptionsCtrlEx::SetEditText(QTreeWidgetItem* item, const QString& text)
{
    m_setting = true;
    item->setText(1, text);
    m_setting = false;
}

QWidget* CTreeOptionsCtrlEx::BeginEdit(QTreeWidgetItem* item)
{
    if (KindOf(item) != Edit) return nullptr;
    setCurrentItem(item, 1);
    editItem(item, 1);
    return indexWidget(indexFromItem(item, 1)) ? indexWidget(indexFromItem(item, 1)) : focusWidget();
}

void CTreeOptionsCtrlEx::EndEdit()
{
    if (QWidget* editor = focusWidget(); editor && editor != this && isAncestorOf(editor)) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    // Editors opened without focus (offscreen) are found through the current item.
    if (QTreeWidgetItem* item = currentItem(); item && isPersistentEditorOpen(item, 1)) closePersistentEditor(item, 1);
}
