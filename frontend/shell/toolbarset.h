// The main window's toolbars: the standard one and up to ten toolbars the
// user makes, each a row of command buttons the user may change; the three
// display options they share (large icons, text under the icons, shortcut
// keys in the tool tips); and keeping all of it in the profile's section
// "Settings" between runs.
//
// User toolbar i (0-9) has control id 59432 + i and is shown and hidden by
// command 32793 + i. A button is a frame command; pressing it calls the
// handler the set was made with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

class CAppProfile;
class QAction;
class QIcon;
class QMainWindow;
class QStyle;
class QToolBar;

// The caption of a command as its menu item or tool tip shows it (the
// interface language's text, "&" marks and shortcut text included); empty
// for a command the frame does not offer.
std::string CommandCaption(int command);
// The caption without "&" marks and shortcut text.
QString PlainCommandCaption(int command);
// The first key of the accelerator table for the command, or empty.
QString CommandShortcut(int command);
// The toolbar image of a command (null for a command without one).
QIcon CommandIcon(const QStyle& style, int command);

// The commands the customisation dialog offers, grouped as the menus group them.
struct CommandCategory
{
    QString name;
    std::vector<int> commands;
};
std::vector<CommandCategory> CommandCategories();

struct ToolbarOptions
{
    bool largeIcons = false;
    bool textLabels = false;   // text under the icons
    bool shortcutTips = false; // tool tips name the shortcut key
    bool operator==(const ToolbarOptions&) const = default;
};

class CToolbarSet : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxUserToolbars = 10;
    static constexpr int kFirstUserCommand = 32793;
    static constexpr int kFirstUserControlId = 59432;
    static constexpr int kNameLength = 64; // longest toolbar name kept

    // The standard toolbar belongs to the frame; its buttons are put in by
    // ResetStandard (widgets it already holds, such as the customise button,
    // stay after them).
    CToolbarSet(QMainWindow& frame, QToolBar& standard, std::function<void(int command)> onCommand);
    ~CToolbarSet() override;

    QToolBar& Standard() const { return m_standard; }
    // User toolbar i, or null when it does not exist.
    QToolBar* User(int index) const;
    // The index of a user toolbar, or -1 (the standard one and strangers).
    int UserIndex(const QToolBar* bar) const;
    int UserCount() const;
    // The standard toolbar, then the user toolbars by index.
    std::vector<QToolBar*> All() const;

    // Makes a visible, empty user toolbar in the first free slot, docked at
    // the top. Returns its index, or -1 when all ten exist. An empty name
    // (after trimming) takes the default "Personalizada <n>".
    int CreateUser(const QString& name);
    // False when there is no such toolbar or the name is empty.
    bool RenameUser(int index, const QString& name);
    bool DeleteUser(int index);
    void DeleteAllUsers();
    // The standard toolbar's buttons back to the program's own.
    void ResetStandard();

    // Buttons: frame commands, 0 a separator. Insert answers false for a
    // command the frame does not offer or a bar that is not in the set;
    // position -1 (or past the end) appends.
    std::vector<int> Buttons(const QToolBar& bar) const;
    bool InsertButton(QToolBar& bar, int command, int position = -1);
    bool RemoveButton(QToolBar& bar, int position);
    // The button index a drop at point (bar coordinates) inserts before.
    int DropPosition(const QToolBar& bar, const QPoint& point) const;

    const ToolbarOptions& Options() const { return m_options; }
    void SetOptions(const ToolbarOptions& options);

    // Texts follow the interface language (captions and tool tips).
    void Retranslate();

    // Keeps the buttons, the user toolbars and the options in the profile
    // (their place and visibility travel with the frame's layout). Load
    // replaces the user toolbars with the stored ones; unknown commands and
    // damaged entries are skipped. False when the store refused a value.
    bool Save(CAppProfile& profile) const;
    void Load(const CAppProfile& profile);

signals:
    // Buttons, toolbars or options changed.
    void Changed();

private:
    QAction* MakeButton(QToolBar& bar, int command, QAction* before);
    QAction* EndOf(const QToolBar& bar) const; // the first action that is not a button, or null
    std::vector<QAction*> ButtonActions(const QToolBar& bar) const;
    void ApplyOptions(QToolBar& bar) const;
    void SetTip(QAction& action, int command) const;
    bool Owns(const QToolBar& bar) const;

    QMainWindow& m_frame;
    QToolBar& m_standard;
    std::function<void(int)> m_onCommand;
    std::vector<QToolBar*> m_users; // kMaxUserToolbars slots, null when free
    ToolbarOptions m_options;
};
