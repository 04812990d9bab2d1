#include "guilistctrl.h"

#include <algorithm>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include "appdocuments.h"

namespace {

constexpr int kDataRole = Qt::UserRole + 1;
constexpr int kIconSize = 16;

QColor BlendColour(const QColor& w, const QColor& h, int wWeight, int round, int divisor)
{
    auto channel = [&](int wc, int hc) { return (wWeight * wc + hc + round) / divisor; };
    return QColor(channel(w.red(), h.red()), channel(w.green(), h.green()), channel(w.blue(), h.blue()));
}

Qt::Alignment ToQt(CGUIListCtrl::Align align)
{
    switch (align) {
    case CGUIListCtrl::Align::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case CGUIListCtrl::Align::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case CGUIListCtrl::Align::Left: break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

} // namespace

ListColours ListColours::From(const QColor& window, const QColor& text, const QColor& highlight)
{
    ListColours c;
    c.window = window;
    c.text = text;
    c.highlight = highlight;
    c.eighth = BlendColour(window, highlight, 7, 4, 8);
    c.quarter = BlendColour(window, highlight, 3, 2, 4);
    c.third = BlendColour(window, highlight, 2, 2, 3);
    c.half = BlendColour(window, highlight, 1, 1, 2);
    return c;
}

// The rows and columns behind the list.
class CGUIListModel : public QAbstractTableModel
{
public:
    struct Row
    {
        std::vector<QString> texts; // one per column
        int image = -1;
        std::uint32_t state = 0;
        ListItemData data = 0;
    };
    struct Column
    {
        QString title;
        CGUIListCtrl::Align align;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
        const Row& row = rows[static_cast<size_t>(index.row())];
        const auto column = static_cast<size_t>(index.column());
        switch (role) {
        case Qt::DisplayRole: return column < row.texts.size() ? row.texts[column] : QString();
        case Qt::DecorationRole:
            if (column == 0 && row.image >= 0 && static_cast<size_t>(row.image) < images.size())
                return images[static_cast<size_t>(row.image)];
            return {};
        case Qt::TextAlignmentRole: return QVariant::fromValue(ToQt(columns[column].align));
        case kDataRole: return QVariant::fromValue<qulonglong>(row.data);
        default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
        const Column& column = columns[static_cast<size_t>(section)];
        if (role == Qt::DisplayRole) return column.title;
        // Titles start at the left whatever the cells' alignment, so that a
        // title wider than its column keeps its beginning in view.
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    void InsertColumn(int at, Column column)
    {
        beginInsertColumns({}, at, at);
        columns.insert(columns.begin() + at, std::move(column));
        for (Row& row : rows)
            if (static_cast<size_t>(at) <= row.texts.size()) row.texts.insert(row.texts.begin() + at, QString());
        endInsertColumns();
    }
    void RemoveColumn(int at)
    {
        beginRemoveColumns({}, at, at);
        columns.erase(columns.begin() + at);
        for (Row& row : rows)
            if (static_cast<size_t>(at) < row.texts.size()) row.texts.erase(row.texts.begin() + at);
        endRemoveColumns();
    }
    void InsertRow(int at, Row row)
    {
        beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(row));
        endInsertRows();
    }
    void RemoveRow(int at)
    {
        beginRemoveRows({}, at, at);
        rows.erase(rows.begin() + at);
        endRemoveRows();
    }
    void RemoveAllRows()
    {
        if (rows.empty()) return;
        beginResetModel();
        rows.clear();
        endResetModel();
    }
    // Moves row `from` before row `to` (indices before the move).
    void MoveRow(int from, int to)
    {
        if (to == from || to == from + 1) return;
        beginMoveRows({}, from, from, {}, to);
        Row moving = std::move(rows[static_cast<size_t>(from)]);
        rows.erase(rows.begin() + from);
        rows.insert(rows.begin() + (from < to ? to - 1 : to), std::move(moving));
        endMoveRows();
    }
    void RowChanged(int row)
    {
        emit dataChanged(index(row, 0), index(row, std::max(0, columnCount() - 1)));
    }
    // Reorders every row, keeping persistent indexes on their rows.
    void Reorder(const std::vector<int>& newOrder)
    {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<int> newRowOf(rows.size());
        for (size_t i = 0; i < newOrder.size(); ++i) newRowOf[static_cast<size_t>(newOrder[i])] = static_cast<int>(i);
        std::vector<Row> sorted;
        sorted.reserve(rows.size());
        for (int from : newOrder) sorted.push_back(std::move(rows[static_cast<size_t>(from)]));
        rows = std::move(sorted);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before)
            after.push_back(index(newRowOf[static_cast<size_t>(old.row())], old.column()));
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    std::vector<Row> rows;
    std::vector<Column> columns;
    std::vector<QIcon> images;
};

namespace {

// Draws each cell of a row: the row's background blended by its state, the
// icon of column 0, and the text in the column's alignment, cut with an
// ellipsis; the view draws the focus frame around the whole row.
class CGUIListDelegate : public QStyledItemDelegate
{
public:
    explicit CGUIListDelegate(CGUIListCtrl& list) : QStyledItemDelegate(&list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ListColours& colours = m_list.Colours();
        const bool selected = option.state & QStyle::State_Selected;
        const bool marked = m_list.GetItemState(index.row()) & CGUIListCtrl::kStateMarked;
        QColor background = colours.window;
        if (!selected)
            background = marked ? colours.third : colours.window;
        else if (m_list.DrawsFocused())
            background = colours.quarter;
        else
            background = marked ? colours.third : colours.eighth;

        painter->save();
        painter->fillRect(option.rect, background);
        const int margin = Margin(option);
        QRect text = option.rect.adjusted(margin, 0, -margin, 0);
        if (index.column() == 0) {
            text = option.rect.adjusted(margin / 2, 0, -margin / 2, 0);
            const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
            if (!icon.isNull()) {
                const QRect iconRect(option.rect.left() + 2, option.rect.top() + (option.rect.height() - kIconSize) / 2,
                                     kIconSize, kIconSize);
                icon.paint(painter, iconRect);
                text.setLeft(iconRect.right() + 1 + margin / 2);
            }
        }
        const QString value = index.data(Qt::DisplayRole).toString();
        if (!value.isEmpty() && text.width() > 0) {
            painter->setFont(option.font);
            painter->setPen(colours.text);
            const auto align = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
            const QString shown = option.fontMetrics.elidedText(value, Qt::ElideRight, text.width());
            painter->drawText(text, static_cast<int>(align | Qt::TextSingleLine), shown);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int margin = Margin(option);
        int width = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * margin;
        if (index.column() == 0 && !index.data(Qt::DecorationRole).value<QIcon>().isNull())
            width += kIconSize + 2;
        return {width, std::max(option.fontMetrics.height() + 4, kIconSize + 2)};
    }

private:
    // Twice the width of a blank.
    static int Margin(const QStyleOptionViewItem& option) { return 2 * option.fontMetrics.horizontalAdvance(' '); }

    CGUIListCtrl& m_list;
};

} // namespace

CGUIListCtrl::CGUIListCtrl(ListCompare compare, std::int64_t compareParam, QWidget* parent)
    : QTableView(parent), m_model(new CGUIListModel(this)), m_compare(std::move(compare)), m_compareParam(compareParam)
{
    setModel(m_model);
    setItemDelegate(new CGUIListDelegate(*this));
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setIconSize(QSize(kIconSize, kIconSize));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(std::max(fontMetrics().height() + 4, kIconSize + 2));
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    // Column 0 and drops in front of it are refused when the drag ends
    // (OnSectionMoved), so that such a drag changes nothing at all.
    header->setFirstSectionMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionMoved, this,
            [this](int logical, int oldVisual, int newVisual) { OnSectionMoved(logical, oldVisual, newVisual); });
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        OnColumnClick(column);
        SetSortColumn(m_sortColumn, m_sortAscending); // the header flips its arrow by itself: keep ours
    });
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& pos) {
        const std::unique_ptr<QMenu> menu = MakeHeaderMenu();
        if (menu->isEmpty()) return;
        if (QAction* chosen = menu->exec(header->mapToGlobal(pos))) OnHeaderCommand(chosen->data().toInt());
    });
    UpdateColours();
}

CGUIListCtrl::~CGUIListCtrl() = default;

// ---- Columns ----

int CGUIListCtrl::InsertColumn(int column, const std::string& title, Align align, int width)
{
    column = std::clamp(column, 0, GetColumnCount());
    m_model->InsertColumn(column, {QString::fromStdString(title), align});
    m_savedWidths.insert(m_savedWidths.begin() + column, 0);
    ResetColumnLayout();
    horizontalHeader()->resizeSection(column, std::max(0, width));
    return column;
}

bool CGUIListCtrl::DeleteColumn(int column)
{
    if (column < 0 || column >= GetColumnCount()) return false;
    m_model->RemoveColumn(column);
    m_savedWidths.erase(m_savedWidths.begin() + column);
    ResetColumnLayout();
    return true;
}

void CGUIListCtrl::DeleteAllColumns()
{
    while (GetColumnCount() > 0) DeleteColumn(GetColumnCount() - 1);
}

int CGUIListCtrl::GetColumnCount() const
{
    return m_model->columnCount();
}

std::string CGUIListCtrl::GetColumnTitle(int column) const
{
    if (column < 0 || column >= GetColumnCount()) return {};
    return m_model->columns[static_cast<size_t>(column)].title.toStdString();
}

int CGUIListCtrl::GetColumnWidth(int column) const
{
    if (column < 0 || column >= GetColumnCount() || IsColumnHidden(column)) return 0;
    return horizontalHeader()->sectionSize(column);
}

void CGUIListCtrl::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= GetColumnCount()) return;
    if (IsColumnHidden(column))
        m_savedWidths[static_cast<size_t>(column)] = std::max(0, width); // it takes the width when shown
    else
        horizontalHeader()->resizeSection(column, std::max(0, width));
}

void CGUIListCtrl::HideColumn(int column)
{
    if (column <= 0 || column >= GetColumnCount() || IsColumnHidden(column)) return;
    m_savedWidths[static_cast<size_t>(column)] = horizontalHeader()->sectionSize(column);
    horizontalHeader()->hideSection(column);
}

void CGUIListCtrl::ShowColumn(int column)
{
    if (column <= 0 || column >= GetColumnCount() || !IsColumnHidden(column)) return;
    horizontalHeader()->showSection(column);
    horizontalHeader()->resizeSection(column, m_savedWidths[static_cast<size_t>(column)]);
}

bool CGUIListCtrl::IsColumnHidden(int column) const
{
    return column >= 0 && column < GetColumnCount() && horizontalHeader()->isSectionHidden(column);
}

int CGUIListCtrl::GetHiddenColumnCount() const
{
    return horizontalHeader()->hiddenSectionCount();
}

int CGUIListCtrl::GetColumnPosition(int column) const
{
    return horizontalHeader()->visualIndex(column);
}

std::vector<int> CGUIListCtrl::GetColumnOrder() const
{
    std::vector<int> order;
    for (int visual = 0; visual < GetColumnCount(); ++visual) order.push_back(horizontalHeader()->logicalIndex(visual));
    return order;
}

void CGUIListCtrl::ResetColumnLayout()
{
    QHeaderView* header = horizontalHeader();
    m_movingSections = true;
    for (int column = 0; column < GetColumnCount(); ++column) {
        if (!header->isSectionHidden(column)) continue;
        header->showSection(column);
        header->resizeSection(column, m_savedWidths[static_cast<size_t>(column)]);
    }
    for (int column = 0; column < GetColumnCount(); ++column)
        if (header->visualIndex(column) != column) header->moveSection(header->visualIndex(column), column);
    m_movingSections = false;
}

void CGUIListCtrl::ApplyColumnSettings(const CColumnSettings& settings, int columns)
{
    const int count = GetColumnCount();
    const int limit = std::clamp(columns, 0, std::min(count, static_cast<int>(CColumnSettings::kColumns)));
    QHeaderView* header = horizontalHeader();
    for (int column = 0; column < limit; ++column)
        if (const int width = settings.Widths[static_cast<size_t>(column)]; width > 1) SetColumnWidth(column, width);

    // The order: every column in its natural place, then each column with a
    // usable stored position taken out and put back at that position.
    std::vector<int> order;
    std::vector<std::pair<int, int>> placed; // position, column
    for (int column = 0; column < count; ++column) {
        const int position = column < limit ? settings.Order[static_cast<size_t>(column)] : column;
        if (column > 0 && position >= 1 && position <= count - 1 && position != column)
            placed.emplace_back(position, column);
        else
            order.push_back(column);
    }
    std::stable_sort(placed.begin(), placed.end());
    for (const auto& [position, column] : placed)
        order.insert(order.begin() + std::min<std::ptrdiff_t>(position, static_cast<std::ptrdiff_t>(order.size())), column);
    m_movingSections = true;
    for (int visual = 0; visual < count; ++visual) {
        const int column = order[static_cast<size_t>(visual)];
        if (header->visualIndex(column) != visual) header->moveSection(header->visualIndex(column), visual);
    }
    m_movingSections = false;

    for (int column = 1; column < limit; ++column)
        if (settings.Hidden[static_cast<size_t>(column)] != 0) HideColumn(column);
}

void CGUIListCtrl::StoreColumnSettings(CColumnSettings& settings, int columns) const
{
    const int limit = std::clamp(columns, 0, std::min(GetColumnCount(), static_cast<int>(CColumnSettings::kColumns)));
    for (int column = 0; column < static_cast<int>(CColumnSettings::kColumns); ++column) {
        const auto i = static_cast<size_t>(column);
        if (column >= limit) {
            settings.Widths[i] = 0;
            settings.Hidden[i] = 0;
            settings.Order[i] = column;
            continue;
        }
        const bool hidden = IsColumnHidden(column);
        const int width = hidden ? m_savedWidths[i] : horizontalHeader()->sectionSize(column);
        settings.Widths[i] = static_cast<std::uint16_t>(std::clamp(width, 0, 0xFFFF));
        settings.Hidden[i] = column > 0 && hidden ? 1 : 0;
        settings.Order[i] = horizontalHeader()->visualIndex(column);
    }
}

void CGUIListCtrl::SetSortColumn(int column, bool ascending)
{
    m_sortColumn = column >= 0 && column < GetColumnCount() ? column : -1;
    m_sortAscending = ascending;
    QHeaderView* header = horizontalHeader();
    header->setSortIndicatorShown(m_sortColumn >= 0);
    header->setSortIndicator(m_sortColumn, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CGUIListCtrl::OnSectionMoved(int logical, int oldVisual, int newVisual)
{
    if (m_movingSections) return;
    // Column 0 stays first: it cannot be dragged, and nothing goes before it.
    if (logical != 0 && newVisual > 0) return;
    m_movingSections = true;
    horizontalHeader()->moveSection(newVisual, oldVisual);
    m_movingSections = false;
}

// ---- Rows ----

int CGUIListCtrl::GetItemCount() const
{
    return m_model->rowCount();
}

int CGUIListCtrl::InsertItem(int row, const std::string& text, ListItemData itemData, int image)
{
    const int count = GetItemCount();
    row = SortedPosition(itemData, std::clamp(row, 0, count), count, -1);
    CGUIListModel::Row item;
    item.texts.resize(std::max<size_t>(1, static_cast<size_t>(GetColumnCount())));
    item.texts[0] = QString::fromStdString(text);
    item.image = image;
    item.data = itemData;
    m_model->InsertRow(row, std::move(item));
    return row;
}

bool CGUIListCtrl::DeleteItem(int row)
{
    if (row < 0 || row >= GetItemCount()) return false;
    m_model->RemoveRow(row);
    return true;
}

void CGUIListCtrl::DeleteAllItems()
{
    m_model->RemoveAllRows();
}

bool CGUIListCtrl::SetItemText(int row, int column, const std::string& text)
{
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= std::max(1, GetColumnCount())) return false;
    auto& texts = m_model->rows[static_cast<size_t>(row)].texts;
    if (texts.size() <= static_cast<size_t>(column)) texts.resize(static_cast<size_t>(column) + 1);
    const QString value = QString::fromStdString(text);
    if (texts[static_cast<size_t>(column)] == value) return true;
    texts[static_cast<size_t>(column)] = value;
    m_model->RowChanged(row);
    // Put the row back in order once the caller has finished changing it.
    QMetaObject::invokeMethod(
        this,
        [this, where = QPersistentModelIndex(m_model->index(row, 0))] {
            if (where.isValid()) RepositionItem(where.row());
        },
        Qt::QueuedConnection);
    return true;
}

std::string CGUIListCtrl::GetItemText(int row, int column) const
{
    if (row < 0 || row >= GetItemCount() || column < 0) return {};
    const auto& texts = m_model->rows[static_cast<size_t>(row)].texts;
    return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)].toStdString() : std::string();
}

bool CGUIListCtrl::SetItemImage(int row, int image)
{
    if (row < 0 || row >= GetItemCount()) return false;
    int& current = m_model->rows[static_cast<size_t>(row)].image;
    if (current != image) {
        current = image;
        m_model->RowChanged(row);
    }
    return true;
}

int CGUIListCtrl::GetItemImage(int row) const
{
    return row >= 0 && row < GetItemCount() ? m_model->rows[static_cast<size_t>(row)].image : -1;
}

bool CGUIListCtrl::SetItemState(int row, std::uint32_t state)
{
    if (row < 0 || row >= GetItemCount()) return false;
    m_model->rows[static_cast<size_t>(row)].state = state;
    m_model->RowChanged(row);
    return true;
}

std::uint32_t CGUIListCtrl::GetItemState(int row) const
{
    return row >= 0 && row < GetItemCount() ? m_model->rows[static_cast<size_t>(row)].state : 0;
}

ListItemData CGUIListCtrl::GetItemData(int row) const
{
    return row >= 0 && row < GetItemCount() ? m_model->rows[static_cast<size_t>(row)].data : 0;
}

int CGUIListCtrl::FindItem(ListItemData itemData) const
{
    for (int row = 0; row < GetItemCount(); ++row)
        if (m_model->rows[static_cast<size_t>(row)].data == itemData) return row;
    return -1;
}

void CGUIListCtrl::SetImageList(std::vector<QIcon> images)
{
    m_model->images = std::move(images);
    if (GetItemCount() > 0) emit m_model->dataChanged(m_model->index(0, 0), m_model->index(GetItemCount() - 1, 0));
}

void CGUIListCtrl::SortItems(ListCompare compare, std::int64_t param)
{
    m_compare = std::move(compare);
    m_compareParam = param;
    SortRows(m_compare, m_compareParam);
}

void CGUIListCtrl::SortRows(const ListCompare& compare, std::int64_t param)
{
    if (!compare || GetItemCount() < 2) return;
    std::vector<int> order(static_cast<size_t>(GetItemCount()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return compare(GetItemData(a), GetItemData(b), param) < 0;
    });
    m_model->Reorder(order);
}

int CGUIListCtrl::SortedPosition(ListItemData itemData, int index, int count, int skip) const
{
    // Rows other than `skip`, by their index among those.
    auto at = [&](int i) { return GetItemData(skip >= 0 && i >= skip ? i + 1 : i); };
    auto compare = [&](ListItemData a, ListItemData b) { return m_compare ? m_compare(a, b, m_compareParam) : 0; };
    if (index > 0 && compare(itemData, at(index - 1)) < 0) {
        // Down: halving jumps while the row jumped to still sorts after the
        // datum, then row by row; it lands just after the first row that does not.
        int position = index - 1;
        for (int jump = (index - 1) / 2; jump > 1; jump /= 2)
            if (position - jump >= 0 && compare(itemData, at(position - jump)) < 0) position -= jump;
        while (position > 0 && compare(itemData, at(position - 1)) < 0) --position;
        return position;
    }
    if (index < count && compare(itemData, at(index)) > 0) {
        int position = index; // sorts before the datum
        for (int jump = (count - index) / 2; jump > 1; jump /= 2)
            if (position + jump < count && compare(itemData, at(position + jump)) > 0) position += jump;
        while (position + 1 < count && compare(itemData, at(position + 1)) > 0) ++position;
        return position + 1;
    }
    return index;
}

int CGUIListCtrl::RepositionItem(int row)
{
    if (row < 0 || row >= GetItemCount()) return -1;
    const int target = SortedPosition(GetItemData(row), row, GetItemCount() - 1, row);
    if (target == row) {
        viewport()->update(visualRect(m_model->index(row, 0)).adjusted(-10000, 0, 10000, 0));
        return row;
    }
    return MoveItem(row, target > row ? target + 1 : target);
}

int CGUIListCtrl::MoveItem(int from, int to)
{
    const int count = GetItemCount();
    if (from < 0 || from >= count) return -1;
    to = std::clamp(to, 0, count);
    m_model->MoveRow(from, to);
    return from < to ? to - 1 : to;
}

int CGUIListCtrl::GetSelectionMark() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void CGUIListCtrl::SetSelectionMark(int row)
{
    if (row < 0 || row >= GetItemCount()) {
        clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- Drawing ----

bool CGUIListCtrl::DrawsFocused() const
{
    return hasFocus();
}

void CGUIListCtrl::UpdateColours()
{
    const QPalette& p = palette();
    m_colours = ListColours::From(p.color(QPalette::Active, QPalette::Base), p.color(QPalette::Active, QPalette::Text),
                                  p.color(QPalette::Active, QPalette::Highlight));
}

bool CGUIListCtrl::event(QEvent* e)
{
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
        UpdateColours();
        SetSortColumn(m_sortColumn, m_sortAscending);
    }
    return QTableView::event(e);
}

void CGUIListCtrl::focusInEvent(QFocusEvent* e)
{
    QTableView::focusInEvent(e);
    viewport()->update();
}

void CGUIListCtrl::focusOutEvent(QFocusEvent* e)
{
    QTableView::focusOutEvent(e);
    viewport()->update();
}

void CGUIListCtrl::paintEvent(QPaintEvent* e)
{
    QTableView::paintEvent(e);
    // The focus frame around the current row.
    const QModelIndex current = currentIndex();
    if (!current.isValid() || GetColumnCount() == 0) return;
    QRect frame;
    for (int column = 0; column < GetColumnCount(); ++column)
        if (!IsColumnHidden(column)) frame = frame.united(visualRect(m_model->index(current.row(), column)));
    if (frame.isEmpty()) return;
    const bool selected = selectionModel()->isRowSelected(current.row(), {});
    QPainter painter(viewport());
    painter.setPen(selected && DrawsFocused() ? m_colours.highlight : m_colours.half);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

void CGUIListCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QModelIndex index = indexAt(e->position().toPoint());
    OnItemDoubleClick(index.isValid() ? index.row() : -1);
    e->accept();
}

// ---- Header menu ----

std::unique_ptr<QMenu> CGUIListCtrl::MakeHeaderMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    for (int column = 1; column < GetColumnCount(); ++column) {
        QString title = m_model->columns[static_cast<size_t>(column)].title.left(255);
        QAction* action = menu->addAction(title);
        action->setCheckable(true);
        action->setChecked(!IsColumnHidden(column));
        action->setData(kHeaderMenuBase + column);
    }
    return menu;
}

void CGUIListCtrl::OnHeaderCommand(int id)
{
    const int column = id - kHeaderMenuBase;
    if (IsColumnHidden(column))
        ShowColumn(column);
    else
        HideColumn(column);
}
