/*
 * Runs a modal dialog for customising the toolbars kept by a CToolbarSet, on three pages: commands
 * to place on a toolbar, the toolbars themselves, and display options. Buttons move by drag and
 * drop between the commands list, the target toolbar's button list and the toolbars on screen. A
 * command drag carries the command id, and a button drag carries the button's position on the
 * target toolbar. Every edit goes through the toolbar set, and its Changed signal rebuilds the
 * target box, the button list and the toolbar list through Refresh. The m_filling flag mutes the
 * list and box signals while those are rebuilt, and the dialog filters the toolbars' drag events
 * while it is open.
 */
#include "customizedlg.h"

#include <algorithm>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "shellstrings.h"
#include "toolbarset.h"

namespace {

// A list that hands out its items as one drag format and takes drops of
// the formats it is told.
class CDragList : public QListWidget
{
public:
    CDragList(QString outFormat, QStringList inFormats, QWidget* parent)
        : QListWidget(parent), m_out(std::move(outFormat)), m_in(std::move(inFormats))
    {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        // A copy is the default action so the lists never delete the dragged row themselves; what
        // a list shows comes only from the toolbar set.
        setDefaultDropAction(Qt::CopyAction);
    }

    // Answers whether the drop was taken; row is where it fell (count() past the end).
    std::function<bool(const QMimeData& mime, int row)> onDrop;

protected:
    QStringList mimeTypes() const override { return {m_out}; }

    // Only the first item is carried, as its UserRole number written in decimal; with no items
    // there is nothing to drag.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override
    {
        if (items.isEmpty()) return nullptr;
        auto* mime = new QMimeData;
        mime->setData(m_out, QByteArray::number(items.front()->data(Qt::UserRole).toInt()));
        return mime;
    }

    // Move is accepted too, so a drag that proposes a move is not refused; dropEvent still reports
    // every taken drop as a copy.
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (Takes(*event->mimeData())) event->acceptProposedAction();
        else event->ignore();
    }

    // Enter and move must both accept, otherwise Qt shows the drop as refused as soon as the
    // cursor moves.
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (Takes(*event->mimeData())) event->acceptProposedAction();
        else event->ignore();
    }

    // The base class's drop handling is not called, so the list never inserts rows itself; only
    // onDrop decides, and it changes the toolbar set instead.
    void dropEvent(QDropEvent* event) override
    {
        const QModelIndex at = indexAt(event->position().toPoint());
        // A drop below the last item gives count(), e.g. 4 for a four-row list, which the handlers
        // read as the end.
        const int row = at.isValid() ? at.row() : count();
        if (Takes(*event->mimeData()) && onDrop && onDrop(*event->mimeData(), row)) {
            // Reported as a copy so that the list the drag started in does not remove its source
            // row, as Qt does after a move.
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    }

private:
    // True when the data carries any one of the formats this list accepts.
    bool Takes(const QMimeData& mime) const
    {
        for (const QString& format : m_in)
            if (mime.hasFormat(format)) return true;
        return false;
    }

    QString m_out;
    QStringList m_in;
};

// Reads the decimal number a drag stored under format; the result is -1 when the format is absent
// or not a number, and the callers refuse that value.
int Number(const QMimeData& data, const char* format)
{
    bool ok = false;
    const int value = data.data(format).toInt(&ok);
    return ok ? value : -1;
}

} // namespace

// The pages must exist before FitListsToTheirTexts, which measures their lists; Refresh runs once
// here for the first fill and again on every Changed signal from the set.
CCustomizeDlg::CCustomizeDlg(CToolbarSet& toolbars, QWidget* parent) : QDialog(parent), m_toolbars(toolbars)
{
    setObjectName("CCustomizeDlg");
    setWindowTitle(ShellText(IDS_CUST_CAPTION));
    setModal(true);

    auto* pages = new QTabWidget(this);
    pages->setObjectName("pages");
    pages->addTab(MakeCommandsPage(), ShellText(IDS_CUST_COMMANDS_PAGE));
    pages->addTab(MakeToolbarsPage(), ShellText(IDS_CUST_TOOLBARS_PAGE));
    pages->addTab(MakeOptionsPage(), ShellText(IDS_CUST_OPTIONS_PAGE));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(ShellText(IDS_CUST_CLOSE), QDialogButtonBox::AcceptRole);
    close->setObjectName("closeButton");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(buttons);
    FitListsToTheirTexts();
    // As wide as the lists need, within the screen.
    QSize size = sizeHint().expandedTo(QSize(640, 440));
    // The hint is raised to at least 640 by 440 and then kept 24 by 48 pixels inside the available
    // screen area; e.g. a 900 by 500 hint stays 900 by 500 on a 1280 by 720 area, and on an 800 by
    // 600 area it becomes 776 by 500.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(24, 48));
    resize(size);

    connect(&m_toolbars, &CToolbarSet::Changed, this, [this] { Refresh(); });
    Refresh();
}

void CCustomizeDlg::FitListsToTheirTexts()
{
    // Every command's caption shows whole, with its icon, beside the scroll bar.
    const QFontMetrics metrics(m_commands->font());
    // The commands width starts at the separator label, because the button list shows that label
    // for each separator.
    int categories = 0, commands = metrics.horizontalAdvance("— " + ShellText(IDS_CUST_SEPARATOR) + " —");
    for (const CommandCategory& category : CommandCategories()) {
        categories = std::max(categories, metrics.horizontalAdvance(category.name));
        for (int command : category.commands)
            commands = std::max(commands, metrics.horizontalAdvance(PlainCommandCaption(command)));
    }
    // Example: a widest caption of 180 pixels, a 1-pixel frame, a 16-pixel scroll bar and 16-pixel
    // icons give chrome 34 and icon 24, so the commands and button lists get at least 238 pixels.
    const int chrome = 2 * m_commands->frameWidth() + m_commands->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    const int icon = m_commands->style()->pixelMetric(QStyle::PM_SmallIconSize) + 8;
    m_categories->setMinimumWidth(categories + chrome);
    m_commands->setMinimumWidth(commands + icon + chrome);
    // The button list shows the same captions and icons, so it gets the same minimum width.
    m_buttons->setMinimumWidth(commands + icon + chrome);
}

// Undoes WatchToolbars on every toolbar still in the set, so those toolbars neither send events to
// this dialog nor take drops once it is gone.
CCustomizeDlg::~CCustomizeDlg()
{
    for (QToolBar* bar : m_toolbars.All()) {
        bar->removeEventFilter(this);
        bar->setAcceptDrops(false);
    }
}

QWidget* CCustomizeDlg::MakeCommandsPage()
{
    auto* page = new QWidget;
    m_categories = new QListWidget(page);
    m_categories->setObjectName("categories");
    for (const CommandCategory& category : CommandCategories())
        m_categories->addItem(category.name);

    // Gives out command ids and takes only buttons, so a command dropped back on this list is
    // refused.
    auto* commands = new CDragList(kCommandMime, {kButtonMime}, page);
    commands->setObjectName("commands");
    // A button dragged back onto the commands leaves its toolbar.
    commands->onDrop = [this](const QMimeData& mime, int) {
        const int position = Number(mime, kButtonMime);
        // Fails when no toolbar is targeted or when the drag carried no position.
        return Target() && position >= 0 && m_toolbars.RemoveButton(*Target(), position);
    };
    m_commands = commands;

    m_target = new QComboBox(page);
    m_target->setObjectName("targetToolbar");
    auto* buttonList = new CDragList(kButtonMime, {kCommandMime, kButtonMime}, page);
    buttonList->setObjectName("toolbarButtons");
    buttonList->onDrop = [this](const QMimeData& mime, int row) {
        QToolBar* bar = Target();
        if (!bar) return false;
        // The command lands at the drop row, and a drop past the end (count()) appends it.
        if (mime.hasFormat(kCommandMime)) return m_toolbars.InsertButton(*bar, Number(mime, kCommandMime), row);
        // A button dragged within the list moves.
        const int from = Number(mime, kButtonMime);
        const std::vector<int> buttons = m_toolbars.Buttons(*bar);
        // A drop onto the button's own row changes nothing and is refused.
        if (from < 0 || static_cast<size_t>(from) >= buttons.size() || from == row) return false;
        const int command = buttons[static_cast<size_t>(from)];
        m_toolbars.RemoveButton(*bar, from);
        // Removing first shifts later rows up by one, hence row - 1: dragging A from 0 onto D at
        // row 3 in A, B, C, D leaves B, C, D, and inserting at 2 gives B, C, A, D, so A lands
        // before D, where it was dropped.
        return m_toolbars.InsertButton(*bar, command, row > from ? row - 1 : row);
    };
    m_buttons = buttonList;

    auto* add = new QPushButton(ShellText(IDS_CUST_ADD), page);
    add->setObjectName("addButton");
    auto* remove = new QPushButton(ShellText(IDS_CUST_REMOVE), page);
    remove->setObjectName("removeButton");
    auto* separator = new QPushButton(ShellText(IDS_CUST_SEPARATOR), page);
    separator->setObjectName("separatorButton");
    auto* up = new QPushButton(ShellText(IDS_CUST_MOVE_UP), page);
    up->setObjectName("upButton");
    auto* down = new QPushButton(ShellText(IDS_CUST_MOVE_DOWN), page);
    down->setObjectName("downButton");
    connect(add, &QPushButton::clicked, this, &CCustomizeDlg::AddSelected);
    connect(remove, &QPushButton::clicked, this, &CCustomizeDlg::RemoveSelected);
    // Command 0 is a separator and goes at the selected row, before the selected button; with no
    // selection it gets -1, the same value AddSelected passes for the end.
    connect(separator, &QPushButton::clicked, this, [this] {
        if (QToolBar* bar = Target()) m_toolbars.InsertButton(*bar, 0, m_buttons->currentRow());
    });
    connect(up, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { MoveSelected(+1); });
    connect(m_commands, &QListWidget::itemDoubleClicked, this, &CCustomizeDlg::AddSelected);
    connect(m_categories, &QListWidget::currentRowChanged, this, [this] { FillCommands(); });
    // Ignored while FillTargets rebuilds the box, because Refresh fills the buttons itself
    // afterwards.
    connect(m_target, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling) FillButtons();
    });

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    for (QPushButton* button : {add, remove, separator, up, down})
        middle->addWidget(button);
    middle->addStretch();

    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(ShellText(IDS_CUST_CATEGORIES), page), 0, 0);
    grid->addWidget(new QLabel(ShellText(IDS_CUST_COMMANDS), page), 0, 1);
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(new QLabel(ShellText(IDS_CUST_TARGET), page));
    targetRow->addWidget(m_target, 1);
    grid->addLayout(targetRow, 0, 3);
    grid->addWidget(m_categories, 1, 0);
    grid->addWidget(m_commands, 1, 1);
    grid->addLayout(middle, 1, 2);
    grid->addWidget(m_buttons, 1, 3);
    auto* hint = new QLabel(ShellText(IDS_CUST_HINT), page);
    hint->setWordWrap(true);
    grid->addWidget(hint, 2, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // Set after the connection, so that it fires currentRowChanged and fills in the commands of
    // the first category.
    m_categories->setCurrentRow(0);
    return page;
}

QWidget* CCustomizeDlg::MakeToolbarsPage()
{
    auto* page = new QWidget;
    m_toolbarList = new QListWidget(page);
    m_toolbarList->setObjectName("toolbarList");
    m_name = new QLineEdit(page);
    m_name->setObjectName("toolbarName");
    m_name->setMaxLength(CToolbarSet::kNameLength);
    m_new = new QPushButton(ShellText(IDS_CUST_NEW), page);
    m_new->setObjectName("newToolbar");
    m_rename = new QPushButton(ShellText(IDS_CUST_RENAME), page);
    m_rename->setObjectName("renameToolbar");
    m_delete = new QPushButton(ShellText(IDS_CUST_DELETE), page);
    m_delete->setObjectName("deleteToolbar");
    m_reset = new QPushButton(ShellText(IDS_CUST_RESET), page);
    m_reset->setObjectName("resetToolbar");

    // The check box of a row shows or hides its toolbar. UserRole holds the user index, which is
    // negative for the standard toolbar. Skipped while FillToolbarList sets the check states.
    connect(m_toolbarList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (m_filling) return;
        const int index = item->data(Qt::UserRole).toInt();
        QToolBar* bar = index < 0 ? &m_toolbars.Standard() : m_toolbars.User(index);
        if (bar) bar->setVisible(item->checkState() == Qt::Checked);
    });
    // Rename and delete apply only to user toolbars, and reset applies only to the standard one;
    // the chosen toolbar also becomes the target on the commands page.
    connect(m_toolbarList, &QListWidget::currentRowChanged, this, [this] {
        if (m_filling) return;
        QToolBar* bar = ListedToolbar();
        const bool user = m_toolbars.UserIndex(bar) >= 0;
        m_rename->setEnabled(user);
        m_delete->setEnabled(user);
        m_reset->setEnabled(bar == &m_toolbars.Standard());
        if (bar) {
            m_name->setText(bar->windowTitle());
            SetTarget(bar);
        }
    });
    connect(m_new, &QPushButton::clicked, this, [this] {
        const int index = m_toolbars.CreateUser(m_name->text());
        // A negative index means no toolbar was created, and then nothing else changes.
        if (index < 0) return;
        SetTarget(m_toolbars.User(index));
        // Selects the row whose user index matches the new toolbar, if the list already shows it,
        // which runs the currentRowChanged handler above.
        for (int row = 0; row < m_toolbarList->count(); ++row)
            if (m_toolbarList->item(row)->data(Qt::UserRole).toInt() == index) m_toolbarList->setCurrentRow(row);
    });
    connect(m_rename, &QPushButton::clicked, this, [this] {
        m_toolbars.RenameUser(m_toolbars.UserIndex(ListedToolbar()), m_name->text());
    });
    connect(m_delete, &QPushButton::clicked, this, [this] { m_toolbars.DeleteUser(m_toolbars.UserIndex(ListedToolbar())); });
    connect(m_reset, &QPushButton::clicked, this, [this] { m_toolbars.ResetStandard(); });

    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel(ShellText(IDS_CUST_NAME), page));
    side->addWidget(m_name);
    for (QPushButton* button : {m_new, m_rename, m_delete, m_reset})
        side->addWidget(button);
    side->addStretch();
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(m_toolbarList, 1);
    layout->addLayout(side);
    return page;
}

QWidget* CCustomizeDlg::MakeOptionsPage()
{
    auto* page = new QWidget;
    m_largeIcons = new QCheckBox(ShellText(IDS_CUST_LARGE_ICONS), page);
    m_largeIcons->setObjectName("largeIcons");
    m_textLabels = new QCheckBox(ShellText(IDS_CUST_TEXT_LABELS), page);
    m_textLabels->setObjectName("textLabels");
    m_shortcutTips = new QCheckBox(ShellText(IDS_CUST_SHORTCUT_TIPS), page);
    m_shortcutTips->setObjectName("shortcutTips");
    // The boxes start from the set's current options.
    const ToolbarOptions& options = m_toolbars.Options();
    m_largeIcons->setChecked(options.largeIcons);
    m_textLabels->setChecked(options.textLabels);
    m_shortcutTips->setChecked(options.shortcutTips);
    // Any box writes all three options at once, each read back from its box.
    for (QCheckBox* box : {m_largeIcons, m_textLabels, m_shortcutTips})
        connect(box, &QCheckBox::toggled, this, [this] {
            m_toolbars.SetOptions(
                {m_largeIcons->isChecked(), m_textLabels->isChecked(), m_shortcutTips->isChecked()});
        });
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_largeIcons);
    layout->addWidget(m_textLabels);
    layout->addWidget(m_shortcutTips);
    layout->addStretch();
    return page;
}

void CCustomizeDlg::Refresh()
{
    // Targets come first because FillButtons reads the target they restore; WatchToolbars comes
    // last so that toolbars added since the last call also get the filter and take drops.
    FillTargets();
    FillButtons();
    FillToolbarList();
    WatchToolbars();
}

void CCustomizeDlg::WatchToolbars()
{
    for (QToolBar* bar : m_toolbars.All()) {
        bar->removeEventFilter(this); // never twice
        bar->installEventFilter(this);
        // A widget gets drag events only while it accepts drops, so without this the filter would
        // see no drag over the toolbar.
        bar->setAcceptDrops(true);
    }
}

void CCustomizeDlg::FillCommands()
{
    m_commands->clear();
    const std::vector<CommandCategory> categories = CommandCategories();
    const int row = m_categories->currentRow();
    // With no category selected, or a row beyond the categories, the commands list stays empty.
    if (row < 0 || static_cast<size_t>(row) >= categories.size()) return;
    for (int command : categories[static_cast<size_t>(row)].commands) {
        auto* item = new QListWidgetItem(CommandIcon(*style(), command), PlainCommandCaption(command), m_commands);
        // The command id is what a drag from this list carries.
        item->setData(Qt::UserRole, command);
    }
    // Preselects the first command so Add works at once; on an empty list nothing is selected.
    m_commands->setCurrentRow(0);
}

void CCustomizeDlg::FillTargets()
{
    // Mutes currentIndexChanged while the box is cleared and refilled, which would otherwise
    // refill the buttons at each step.
    m_filling = true;
    QToolBar* current = Target();
    m_target->clear();
    for (QToolBar* bar : m_toolbars.All())
        m_target->addItem(bar->windowTitle(), QVariant::fromValue(static_cast<void*>(bar)));
    // The previous target is kept by its pointer while it is still listed, else the first toolbar
    // becomes the target.
    const int keep = current ? m_target->findData(QVariant::fromValue(static_cast<void*>(current))) : -1;
    m_target->setCurrentIndex(keep >= 0 ? keep : 0);
    m_filling = false;
}

QToolBar* CCustomizeDlg::Target() const
{
    // The pointer is returned only while the set still holds that toolbar, so an empty box or a
    // deleted toolbar gives null.
    auto* bar = static_cast<QToolBar*>(m_target->currentData().value<void*>());
    for (QToolBar* known : m_toolbars.All())
        if (known == bar) return bar;
    return nullptr;
}

void CCustomizeDlg::SetTarget(QToolBar* bar)
{
    const int index = m_target->findData(QVariant::fromValue(static_cast<void*>(bar)));
    if (index >= 0) m_target->setCurrentIndex(index);
    // Filled here directly because choosing the index that is already current emits no change
    // signal.
    FillButtons();
}

void CCustomizeDlg::FillButtons()
{
    const int keep = m_buttons->currentRow();
    m_buttons->clear();
    QToolBar* bar = Target();
    if (!bar) return;
    int position = 0;
    for (int command : m_toolbars.Buttons(*bar)) {
        // Command 0 is a separator and shows as a dashed label.
        const QString text = command == 0 ? "— " + ShellText(IDS_CUST_SEPARATOR) + " —" : PlainCommandCaption(command);
        auto* item = new QListWidgetItem(CommandIcon(*style(), command), text, m_buttons);
        // The drag of a button carries its position.
        item->setData(Qt::UserRole, position++);
    }
    // The old row is kept, clamped to the new length: row 5 with five buttons left becomes 4, and
    // an empty list gives -1, meaning no selection.
    m_buttons->setCurrentRow(std::min(keep, m_buttons->count() - 1));
}

void CCustomizeDlg::FillToolbarList()
{
    // Muted so that setting check states and the current item neither shows or hides toolbars nor
    // retargets the commands page.
    m_filling = true;
    QToolBar* selected = ListedToolbar();
    m_toolbarList->clear();
    for (QToolBar* bar : m_toolbars.All()) {
        auto* item = new QListWidgetItem(bar->windowTitle(), m_toolbarList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(bar->isHidden() ? Qt::Unchecked : Qt::Checked);
        item->setData(Qt::UserRole, m_toolbars.UserIndex(bar));
        if (bar == selected) m_toolbarList->setCurrentItem(item);
    }
    // When the previously selected toolbar is gone, the first row is chosen.
    if (m_toolbarList->currentRow() < 0) m_toolbarList->setCurrentRow(0);
    m_filling = false;
    QToolBar* bar = ListedToolbar();
    // The button states are set here because the currentRowChanged handler was muted during the
    // fill.
    const bool user = m_toolbars.UserIndex(bar) >= 0;
    m_rename->setEnabled(user);
    m_delete->setEnabled(user);
    m_reset->setEnabled(bar == &m_toolbars.Standard());
    // New is offered only while fewer than kMaxUserToolbars user toolbars exist.
    m_new->setEnabled(m_toolbars.UserCount() < CToolbarSet::kMaxUserToolbars);
}

QToolBar* CCustomizeDlg::ListedToolbar() const
{
    const QListWidgetItem* item = m_toolbarList->currentItem();
    if (!item) return nullptr;
    const int index = item->data(Qt::UserRole).toInt();
    // A negative user index stands for the standard toolbar.
    return index < 0 ? &m_toolbars.Standard() : m_toolbars.User(index);
}

void CCustomizeDlg::AddSelected()
{
    QToolBar* bar = Target();
    const QListWidgetItem* item = m_commands->currentItem();
    if (!bar || !item) return;
    // After the chosen button, else at the end.
    const int row = m_buttons->currentRow();
    // Example: with row 2 selected the command goes to position 3; with no selection it goes to
    // the end with -1.
    const int position = row >= 0 ? row + 1 : -1;
    if (m_toolbars.InsertButton(*bar, item->data(Qt::UserRole).toInt(), position))
        m_buttons->setCurrentRow(position >= 0 ? position : m_buttons->count() - 1);
}

void CCustomizeDlg::RemoveSelected()
{
    QToolBar* bar = Target();
    // The selected row is the button's position, because FillButtons numbers the rows that way.
    if (bar) m_toolbars.RemoveButton(*bar, m_buttons->currentRow());
}

void CCustomizeDlg::MoveSelected(int step)
{
    QToolBar* bar = Target();
    const int row = m_buttons->currentRow();
    if (!bar || row < 0) return;
    // The order is copied before the removal, so the moved command is read from the old order.
    const std::vector<int> buttons = m_toolbars.Buttons(*bar);
    const int to = row + step;
    if (to < 0 || static_cast<size_t>(to) >= buttons.size()) return;
    m_toolbars.RemoveButton(*bar, row);
    // Removing and reinserting at row + step swaps neighbours: moving B down in A, B, C removes it
    // to leave A, C, then inserts it at 2, giving A, C, B.
    m_toolbars.InsertButton(*bar, buttons[static_cast<size_t>(row)], to);
    m_buttons->setCurrentRow(to);
}

bool CCustomizeDlg::eventFilter(QObject* watched, QEvent* event)
{
    auto* bar = qobject_cast<QToolBar*>(watched);
    // Only the toolbars are watched for drops; events of other objects go to the base filter.
    if (!bar) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData()->hasFormat(kCommandMime)) {
            drag->acceptProposedAction();
            return true;
        }
        // Drags of other formats are left to the toolbar.
        return false;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasFormat(kCommandMime)) return false;
        const int command = Number(*drop->mimeData(), kCommandMime);
        // DropPosition turns the drop point into a button position on that toolbar.
        if (m_toolbars.InsertButton(*bar, command, m_toolbars.DropPosition(*bar, drop->position().toPoint()))) {
            drop->acceptProposedAction();
            // The toolbar dropped onto becomes the target, so the button list shows the new
            // button.
            SetTarget(bar);
        }
        // The drop is consumed even when the insert fails, so the toolbar does not handle it as
        // well.
        return true;
    }
    default:
        return false;
    }
}
