#include "toolbarset.h"

#include <algorithm>
#include <charconv>

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QStyle>
#include <QToolBar>

#include "appprofile.h"
#include "commands.h"
#include "shellstrings.h"
#include "stringtable.h"

namespace {

// Toolbar buttons the menus do not carry, with their captions.
constexpr auto kToolbarOnlyCommands = std::to_array<MenuLine>({
    {ID_SIM_START_DIRECT, 31021, "&Iniciar"},
    {ID_SIM_STOP_DIRECT, 31022, "&Detener"},
    {ID_CONTEXT_HELP, 31052, "Ayuda &contextual"},
    {ID_HELP_INDEX, 31050, "&Temas de Ayuda"},
});

// Where the toolbars are kept.
constexpr std::string_view kSection = "Settings";
constexpr std::string_view kStandardEntry = "StandardToolbar";
constexpr std::string_view kOptionsEntry = "ToolbarOptions";
constexpr const char* kUserEntryPrefix = "UserToolbar";
constexpr int kOptionLargeIcons = 1;
constexpr int kOptionTextLabels = 2;
constexpr int kOptionShortcutTips = 4;

constexpr QSize kSmallIcons(16, 15);
constexpr QSize kLargeIcons(32, 30);

std::string UserEntry(int index)
{
    return kUserEntryPrefix + std::to_string(index);
}

bool Offered(int command)
{
    return command == 0 || !CommandCaption(command).empty();
}

// "57600,57601,0,182": the buttons, 0 a separator.
std::string JoinCommands(const std::vector<int>& commands)
{
    std::string text;
    for (int command : commands) {
        if (!text.empty()) text += ',';
        text += std::to_string(command);
    }
    return text;
}

std::vector<int> SplitCommands(std::string_view text)
{
    std::vector<int> commands;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int value = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (ec == std::errc() && end == item.data() + item.size() && Offered(value)) commands.push_back(value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return commands;
}

// A name as the toolbar list shows it: one line, no control characters,
// at most kNameLength characters.
QString CleanName(const QString& name)
{
    QString clean;
    for (const QChar c : name)
        clean += c.isPrint() ? c : QChar(' ');
    return clean.simplified().left(CToolbarSet::kNameLength);
}

} // namespace

std::string CommandCaption(int command)
{
    for (const auto lines : {std::span<const MenuLine>(kMenu129), std::span<const MenuLine>(kMenu128),
                             std::span<const MenuLine>(kToolbarOnlyCommands)})
        for (const MenuLine& line : lines)
            if (line.command == command && command > 0 && command != ID_VIEW_TOOLBARS_PLACEHOLDER)
                return MenuCaption(line);
    return {};
}

QString PlainCommandCaption(int command)
{
    QString text = QString::fromStdString(CommandCaption(command));
    const qsizetype tab = text.indexOf('\t');
    if (tab >= 0) text.truncate(tab);
    return text.remove('&');
}

QString CommandShortcut(int command)
{
    for (const Accelerator& accel : kAccelerators128)
        if (accel.command == command)
            return QKeySequence(QString::fromUtf8(accel.keys.data(), static_cast<qsizetype>(accel.keys.size())))
                .toString(QKeySequence::NativeText);
    return {};
}

QIcon CommandIcon(const QStyle& style, int command)
{
    switch (command) {
    case ID_FILE_NEW:
        return style.standardIcon(QStyle::SP_FileIcon);
    case ID_FILE_OPEN:
        return style.standardIcon(QStyle::SP_DialogOpenButton);
    case ID_SIM_SAVEAS:
        return style.standardIcon(QStyle::SP_DialogSaveButton);
    case ID_EDIT_CUT:
        return QIcon::fromTheme("edit-cut");
    case ID_EDIT_COPY:
        return QIcon::fromTheme("edit-copy");
    case ID_EDIT_PASTE:
        return QIcon::fromTheme("edit-paste");
    case ID_SIM_START_DIRECT:
    case ID_SIM_START:
    case ID_SIM_START2:
        return style.standardIcon(QStyle::SP_MediaPlay);
    case ID_SIM_STOP_DIRECT:
    case ID_SIM_STOP:
    case ID_SIM_STOP2:
        return style.standardIcon(QStyle::SP_MediaStop);
    case ID_SIM_REFRESH:
        return style.standardIcon(QStyle::SP_BrowserReload);
    case ID_FILE_PRINT:
        return QIcon::fromTheme("document-print");
    case ID_APP_ABOUT:
        return style.standardIcon(QStyle::SP_MessageBoxInformation);
    case ID_CONTEXT_HELP:
        return style.standardIcon(QStyle::SP_TitleBarContextHelpButton);
    case ID_HELP_INDEX:
    case ID_HELP_FINDER:
        return style.standardIcon(QStyle::SP_DialogHelpButton);
    case ID_VERSION_CONTROL:
        return style.standardIcon(QStyle::SP_ComputerIcon);
    case ID_APP_EXIT:
        return style.standardIcon(QStyle::SP_DialogCloseButton);
    default:
        return {};
    }
}

std::vector<CommandCategory> CommandCategories()
{
    // Each top-level pop-up of the full menu is a category; the commands
    // inside nested pop-ups (the toolbar list) are not buttons.
    std::vector<CommandCategory> categories;
    int depth = 0;
    for (const MenuLine& line : kMenu129) {
        if (line.command == kPopup) {
            if (depth++ == 0) {
                QString name = QString::fromStdString(MenuCaption(line));
                categories.push_back({name.remove('&'), {}});
            }
            continue;
        }
        if (line.command == kPopupEnd) {
            --depth;
            continue;
        }
        if (depth == 1 && line.command > 0) categories.back().commands.push_back(line.command);
    }
    CommandCategory others{ShellText(IDS_TB_OTHER_COMMANDS), {}};
    for (const MenuLine& line : kToolbarOnlyCommands)
        others.commands.push_back(line.command);
    categories.push_back(std::move(others));
    return categories;
}

CToolbarSet::CToolbarSet(QMainWindow& frame, QToolBar& standard, std::function<void(int)> onCommand)
    : m_frame(frame), m_standard(standard), m_onCommand(std::move(onCommand)), m_users(kMaxUserToolbars, nullptr)
{
    ApplyOptions(m_standard);
}

CToolbarSet::~CToolbarSet() = default;

QToolBar* CToolbarSet::User(int index) const
{
    if (index < 0 || index >= kMaxUserToolbars) return nullptr;
    return m_users[static_cast<size_t>(index)];
}

int CToolbarSet::UserIndex(const QToolBar* bar) const
{
    if (!bar) return -1;
    const auto it = std::find(m_users.begin(), m_users.end(), bar);
    return it == m_users.end() ? -1 : static_cast<int>(it - m_users.begin());
}

int CToolbarSet::UserCount() const
{
    return static_cast<int>(std::count_if(m_users.begin(), m_users.end(), [](QToolBar* b) { return b; }));
}

std::vector<QToolBar*> CToolbarSet::All() const
{
    std::vector<QToolBar*> all{&m_standard};
    for (QToolBar* bar : m_users)
        if (bar) all.push_back(bar);
    return all;
}

bool CToolbarSet::Owns(const QToolBar& bar) const
{
    return &bar == &m_standard || UserIndex(&bar) >= 0;
}

int CToolbarSet::CreateUser(const QString& name)
{
    const auto free = std::find(m_users.begin(), m_users.end(), nullptr);
    if (free == m_users.end()) return -1;
    const int index = static_cast<int>(free - m_users.begin());
    QString title = CleanName(name);
    if (title.isEmpty()) title = ShellText(IDS_TB_DEFAULT_NAME).arg(index + 1);
    auto* bar = new QToolBar(title, &m_frame);
    // The object name is what the frame's saved layout knows the bar by.
    bar->setObjectName(QString("toolbar%1").arg(kFirstUserControlId + index));
    ApplyOptions(*bar);
    m_frame.addToolBar(Qt::TopToolBarArea, bar);
    bar->show();
    *free = bar;
    emit Changed();
    return index;
}

bool CToolbarSet::RenameUser(int index, const QString& name)
{
    QToolBar* bar = User(index);
    const QString title = CleanName(name);
    if (!bar || title.isEmpty()) return false;
    bar->setWindowTitle(title);
    emit Changed();
    return true;
}

bool CToolbarSet::DeleteUser(int index)
{
    QToolBar* bar = User(index);
    if (!bar) return false;
    m_users[static_cast<size_t>(index)] = nullptr;
    m_frame.removeToolBar(bar);
    // Later: a button of this bar may be what is running now.
    bar->deleteLater();
    emit Changed();
    return true;
}

void CToolbarSet::DeleteAllUsers()
{
    for (int i = 0; i < kMaxUserToolbars; ++i)
        if (m_users[static_cast<size_t>(i)]) DeleteUser(i);
}

void CToolbarSet::ResetStandard()
{
    for (QAction* action : ButtonActions(m_standard)) {
        m_standard.removeAction(action);
        action->deleteLater();
    }
    for (int command : kToolbar128)
        MakeButton(m_standard, command, EndOf(m_standard));
    emit Changed();
}

QAction* CToolbarSet::EndOf(const QToolBar& bar) const
{
    // Widgets the frame put on the bar (the customise button) are marked -1
    // and stay behind the buttons.
    for (QAction* action : bar.actions())
        if (action->data().toInt() == -1) return action;
    return nullptr;
}

std::vector<QAction*> CToolbarSet::ButtonActions(const QToolBar& bar) const
{
    std::vector<QAction*> buttons;
    for (QAction* action : bar.actions())
        if (action->data().toInt() != -1) buttons.push_back(action);
    return buttons;
}

std::vector<int> CToolbarSet::Buttons(const QToolBar& bar) const
{
    std::vector<int> commands;
    for (QAction* action : ButtonActions(bar))
        commands.push_back(action->isSeparator() ? 0 : action->data().toInt());
    return commands;
}

QAction* CToolbarSet::MakeButton(QToolBar& bar, int command, QAction* before)
{
    if (command == 0) return bar.insertSeparator(before);
    auto* action = new QAction(CommandIcon(*m_frame.style(), command), PlainCommandCaption(command), &bar);
    action->setData(command);
    SetTip(*action, command);
    connect(action, &QAction::triggered, this, [this, command] {
        if (m_onCommand) m_onCommand(command);
    });
    bar.insertAction(before, action);
    return action;
}

bool CToolbarSet::InsertButton(QToolBar& bar, int command, int position)
{
    if (!Owns(bar) || !Offered(command)) return false;
    const std::vector<QAction*> buttons = ButtonActions(bar);
    QAction* before = position >= 0 && static_cast<size_t>(position) < buttons.size()
                          ? buttons[static_cast<size_t>(position)]
                          : EndOf(bar);
    MakeButton(bar, command, before);
    emit Changed();
    return true;
}

bool CToolbarSet::RemoveButton(QToolBar& bar, int position)
{
    const std::vector<QAction*> buttons = ButtonActions(bar);
    if (!Owns(bar) || position < 0 || static_cast<size_t>(position) >= buttons.size()) return false;
    QAction* action = buttons[static_cast<size_t>(position)];
    bar.removeAction(action);
    action->deleteLater();
    emit Changed();
    return true;
}

int CToolbarSet::DropPosition(const QToolBar& bar, const QPoint& point) const
{
    const std::vector<QAction*> buttons = ButtonActions(bar);
    const bool across = bar.orientation() == Qt::Horizontal;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const QRect r = bar.actionGeometry(buttons[i]);
        if (r.isEmpty()) continue;
        const int middle = across ? r.center().x() : r.center().y();
        if ((across ? point.x() : point.y()) < middle) return static_cast<int>(i);
    }
    return static_cast<int>(buttons.size());
}

void CToolbarSet::SetOptions(const ToolbarOptions& options)
{
    if (options == m_options) return;
    m_options = options;
    for (QToolBar* bar : All())
        ApplyOptions(*bar);
    emit Changed();
}

void CToolbarSet::ApplyOptions(QToolBar& bar) const
{
    bar.setIconSize(m_options.largeIcons ? kLargeIcons : kSmallIcons);
    bar.setToolButtonStyle(m_options.textLabels ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    for (QAction* action : ButtonActions(bar))
        if (!action->isSeparator()) SetTip(*action, action->data().toInt());
}

void CToolbarSet::SetTip(QAction& action, int command) const
{
    QString tip = PlainCommandCaption(command);
    if (m_options.shortcutTips)
        if (const QString keys = CommandShortcut(command); !keys.isEmpty()) tip += " (" + keys + ")";
    action.setToolTip(tip);
}

void CToolbarSet::Retranslate()
{
    for (QToolBar* bar : All())
        for (QAction* action : ButtonActions(*bar))
            if (!action->isSeparator()) {
                action->setText(PlainCommandCaption(action->data().toInt()));
                SetTip(*action, action->data().toInt());
            }
}

bool CToolbarSet::Save(CAppProfile& profile) const
{
    bool ok = profile.WriteProfileString(kSection, kStandardEntry, JoinCommands(Buttons(m_standard)));
    const int options = (m_options.largeIcons ? kOptionLargeIcons : 0) |
                        (m_options.textLabels ? kOptionTextLabels : 0) |
                        (m_options.shortcutTips ? kOptionShortcutTips : 0);
    ok = profile.WriteProfileInt(kSection, kOptionsEntry, options) && ok;
    for (int i = 0; i < kMaxUserToolbars; ++i) {
        const QToolBar* bar = User(i);
        if (!bar) {
            profile.DeleteProfileValue(kSection, UserEntry(i));
            continue;
        }
        // "<name>\n<buttons>"
        const std::string value = bar->windowTitle().toStdString() + "\n" + JoinCommands(Buttons(*bar));
        ok = profile.WriteProfileString(kSection, UserEntry(i), value) && ok;
    }
    return ok;
}

void CToolbarSet::Load(const CAppProfile& profile)
{
    const int options = profile.GetProfileInt(kSection, kOptionsEntry, 0);
    SetOptions({(options & kOptionLargeIcons) != 0, (options & kOptionTextLabels) != 0,
                (options & kOptionShortcutTips) != 0});
    const std::string standard = profile.GetProfileString(kSection, kStandardEntry);
    if (!standard.empty()) {
        for (QAction* action : ButtonActions(m_standard)) {
            m_standard.removeAction(action);
            action->deleteLater();
        }
        for (int command : SplitCommands(standard))
            MakeButton(m_standard, command, EndOf(m_standard));
    }
    DeleteAllUsers();
    for (int i = 0; i < kMaxUserToolbars; ++i) {
        const std::string value = profile.GetProfileString(kSection, UserEntry(i));
        const size_t newline = value.find('\n');
        if (newline == std::string::npos) continue;
        const QString name = CleanName(QString::fromStdString(value.substr(0, newline)));
        if (name.isEmpty()) continue;
        // Each stored toolbar goes back into its own slot, so its command
        // and its place in the saved layout stay the same.
        auto* bar = new QToolBar(name, &m_frame);
        bar->setObjectName(QString("toolbar%1").arg(kFirstUserControlId + i));
        ApplyOptions(*bar);
        m_frame.addToolBar(Qt::TopToolBarArea, bar);
        m_users[static_cast<size_t>(i)] = bar;
        for (int command : SplitCommands(std::string_view(value).substr(newline + 1)))
            MakeButton(*bar, command, nullptr);
        ApplyOptions(*bar);
    }
    emit Changed();
}
