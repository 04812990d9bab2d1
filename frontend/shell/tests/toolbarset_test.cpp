// The toolbars a user changes: the ten user slots, names, buttons, the
// display options, and what the profile keeps of them between runs
// (damaged entries included).
#include "toolbarset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QAction>
#include <QMainWindow>
#include <QToolBar>

#include "appprofile.h"
#include "commands.h"
#include "registry.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Frame
{
    Frame() : standard(new QToolBar(&window)), set(window, *standard, [this](int c) { pressed.push_back(c); })
    {
        window.addToolBar(standard);
        set.ResetStandard();
    }
    QMainWindow window;
    QToolBar* standard;
    std::vector<int> pressed;
    CToolbarSet set;
};

class ScratchProfile
{
public:
    ScratchProfile()
        : m_path(fs::temp_directory_path() / ("kyt_toolbars_" + std::to_string(::getpid()))),
          m_store(m_path.string()), profile(&m_store)
    {
    }
    ~ScratchProfile()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }

private:
    fs::path m_path;
    kyt::CRegistryStore m_store;

public:
    CAppProfile profile;
};

} // namespace

TEST(ToolbarSet, TenUserToolbarsAtMostEachInItsOwnSlotWithACleanName)
{
    Frame f;
    struct Row
    {
        QString given;
        QString kept;
    };
    const Row names[] = {
        {"Mis comandos", "Mis comandos"},
        {"  dos\tlíneas\n  ", "dos líneas"},       // one line, control characters gone
        {"", "Personalizada 3"},                    // the default takes the slot's number
        {QString(100, 'x'), QString(64, 'x')},      // at most 64 characters
    };
    int slot = 0;
    for (const Row& row : names) {
        const int index = f.set.CreateUser(row.given);
        ASSERT_EQ(index, slot++);
        ASSERT_NE(f.set.User(index), nullptr);
        EXPECT_EQ(f.set.User(index)->windowTitle(), row.kept);
        EXPECT_EQ(f.set.User(index)->objectName(), QString("toolbar%1").arg(59432 + index));
        EXPECT_TRUE(f.set.User(index)->isVisibleTo(&f.window));
    }
    while (f.set.UserCount() < CToolbarSet::kMaxUserToolbars)
        ASSERT_GE(f.set.CreateUser("más"), 0);
    EXPECT_EQ(f.set.CreateUser("once"), -1) << "an eleventh toolbar";

    // A freed slot is taken again by the next new toolbar.
    EXPECT_TRUE(f.set.DeleteUser(2));
    EXPECT_EQ(f.set.User(2), nullptr);
    EXPECT_FALSE(f.set.DeleteUser(2));
    EXPECT_EQ(f.set.CreateUser("otra vez"), 2);
    EXPECT_FALSE(f.set.RenameUser(0, " \t "));
    EXPECT_EQ(f.set.User(0)->windowTitle(), "Mis comandos");
    EXPECT_TRUE(f.set.RenameUser(0, "Ejecución"));
    EXPECT_EQ(f.set.UserIndex(f.set.User(0)), 0);
    EXPECT_EQ(f.set.UserIndex(f.standard), -1);
}

TEST(ToolbarSet, ButtonsGoWhereTheyAreAskedAndPressTheirCommand)
{
    Frame f;
    QToolBar* bar = f.set.User(f.set.CreateUser("x"));
    EXPECT_TRUE(f.set.InsertButton(*bar, ID_SIM_STOP2));
    EXPECT_TRUE(f.set.InsertButton(*bar, ID_SIM_START2, 0));
    EXPECT_TRUE(f.set.InsertButton(*bar, 0, 1));
    EXPECT_TRUE(f.set.InsertButton(*bar, ID_HELP_INDEX, 99)); // past the end: appended
    EXPECT_FALSE(f.set.InsertButton(*bar, 12345)) << "not a command of the frame";
    EXPECT_FALSE(f.set.InsertButton(*bar, ID_VIEW_TOOLBARS_PLACEHOLDER)) << "a menu's placeholder";
    QToolBar stranger;
    EXPECT_FALSE(f.set.InsertButton(stranger, ID_FILE_NEW)) << "a toolbar outside the set";
    EXPECT_EQ(f.set.Buttons(*bar), (std::vector<int>{ID_SIM_START2, 0, ID_SIM_STOP2, ID_HELP_INDEX}));
    EXPECT_EQ(bar->actions()[0]->text(), "Iniciar");
    EXPECT_EQ(bar->actions()[2]->text(), "Detener");
    bar->actions()[2]->trigger();
    EXPECT_EQ(f.pressed, (std::vector<int>{ID_SIM_STOP2}));

    EXPECT_FALSE(f.set.RemoveButton(*bar, 4));
    EXPECT_FALSE(f.set.RemoveButton(*bar, -1));
    EXPECT_TRUE(f.set.RemoveButton(*bar, 1));
    EXPECT_EQ(f.set.Buttons(*bar), (std::vector<int>{ID_SIM_START2, ID_SIM_STOP2, ID_HELP_INDEX}));

    // The standard toolbar changes too, and its reset brings the program's buttons back.
    EXPECT_TRUE(f.set.RemoveButton(*f.standard, 0));
    EXPECT_NE(f.set.Buttons(*f.standard).front(), ID_FILE_NEW);
    f.set.ResetStandard();
    EXPECT_EQ(f.set.Buttons(*f.standard), std::vector<int>(kToolbar128.begin(), kToolbar128.end()));
}

TEST(ToolbarSet, OptionsReachEveryToolbar)
{
    Frame f;
    QToolBar* bar = f.set.User(f.set.CreateUser("x"));
    f.set.InsertButton(*bar, ID_FILE_NEW);
    f.set.SetOptions({true, true, true});
    for (QToolBar* b : {f.standard, bar}) {
        EXPECT_EQ(b->iconSize(), QSize(32, 30));
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    }
    // Ctrl+N is the accelerator of "Nueva Simulación".
    EXPECT_EQ(bar->actions()[0]->toolTip(), "Nueva Simulación (" + CommandShortcut(ID_FILE_NEW) + ")");
    EXPECT_FALSE(CommandShortcut(ID_FILE_NEW).isEmpty());
    f.set.SetOptions({});
    EXPECT_EQ(bar->iconSize(), QSize(16, 15));
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(bar->actions()[0]->toolTip(), "Nueva Simulación");
}

TEST(ToolbarSet, TheProfileKeepsButtonsSlotsAndOptionsAndSkipsWhatIsDamaged)
{
    ScratchProfile scratch;
    {
        Frame f;
        f.set.CreateUser("primera");
        QToolBar* second = f.set.User(f.set.CreateUser("segunda"));
        f.set.DeleteUser(0); // the second stays in slot 1
        f.set.InsertButton(*second, ID_SIM_START2);
        f.set.InsertButton(*second, 0);
        f.set.InsertButton(*second, ID_SIM_STOP2);
        f.set.RemoveButton(*f.standard, 0);
        f.set.SetOptions({true, false, true});
        ASSERT_TRUE(f.set.Save(scratch.profile));
    }
    // Damaged entries beside them: no name line, unknown and unreadable commands.
    ASSERT_TRUE(scratch.profile.WriteProfileString("Settings", "UserToolbar3", "sin salto de línea"));
    ASSERT_TRUE(scratch.profile.WriteProfileString("Settings", "UserToolbar4", "rara\n57600,abc,99999,,0,-7"));
    ASSERT_TRUE(scratch.profile.WriteProfileString("Settings", "UserToolbar5", "\n57600"));

    Frame g;
    g.set.CreateUser("se va"); // what was there before the load goes
    g.set.Load(scratch.profile);
    EXPECT_EQ(g.set.User(0), nullptr);
    ASSERT_NE(g.set.User(1), nullptr);
    EXPECT_EQ(g.set.User(1)->windowTitle(), "segunda");
    EXPECT_EQ(g.set.User(1)->objectName(), "toolbar59433");
    EXPECT_EQ(g.set.Buttons(*g.set.User(1)), (std::vector<int>{ID_SIM_START2, 0, ID_SIM_STOP2}));
    EXPECT_EQ(g.set.User(3), nullptr);
    ASSERT_NE(g.set.User(4), nullptr);
    EXPECT_EQ(g.set.Buttons(*g.set.User(4)), (std::vector<int>{ID_FILE_NEW, 0}));
    EXPECT_EQ(g.set.User(5), nullptr) << "a toolbar without a name";
    EXPECT_EQ(g.set.UserCount(), 2);
    std::vector<int> standard(kToolbar128.begin() + 1, kToolbar128.end());
    EXPECT_EQ(g.set.Buttons(*g.standard), standard);
    EXPECT_EQ(g.set.Options(), (ToolbarOptions{true, false, true}));

    // Saving again drops the slots that are free now.
    g.set.DeleteAllUsers();
    ASSERT_TRUE(g.set.Save(scratch.profile));
    EXPECT_TRUE(scratch.profile.GetProfileString("Settings", "UserToolbar1").empty());
    EXPECT_TRUE(scratch.profile.GetProfileString("Settings", "UserToolbar4").empty());
}

TEST(ToolbarSet, CategoriesFollowTheMenusAndOfferTheToolbarOnlyButtons)
{
    const std::vector<CommandCategory> categories = CommandCategories();
    ASSERT_GE(categories.size(), 2u);
    EXPECT_EQ(categories.front().name, "Archivo");
    const auto simulation = std::find_if(categories.begin(), categories.end(),
                                         [](const CommandCategory& c) { return c.name == "Simulación"; });
    ASSERT_NE(simulation, categories.end());
    EXPECT_EQ(simulation->commands, (std::vector<int>{ID_SIM_PROPERTIES2, ID_SIM_START2, ID_SIM_STOP2,
                                                      ID_SIM_REFRESH, ID_SIM_DUPLICATE2}));
    for (const CommandCategory& c : categories)
        for (int command : c.commands) {
            EXPECT_NE(command, ID_VIEW_TOOLBARS_PLACEHOLDER) << "the toolbar list is no button";
            EXPECT_FALSE(PlainCommandCaption(command).isEmpty()) << command;
        }
    const std::vector<int>& others = categories.back().commands;
    EXPECT_NE(std::find(others.begin(), others.end(), ID_SIM_START_DIRECT), others.end());
    EXPECT_NE(std::find(others.begin(), others.end(), ID_CONTEXT_HELP), others.end());
}
