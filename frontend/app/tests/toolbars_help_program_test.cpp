// In the real program: a toolbar of the user's own made in the customisation
// dialog, kept across a restart and gone after a workspace reset; the manual
// opened from the menu, from F1 in the simulation sheet, from Shift+F1 and
// from the About box, in Spanish and English; and every link of the manual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolBar>

#include "aboutdlg.h"
#include "commands.h"
#include "customizedlg.h"
#include "folders.h"
#include "guiapp.h"
#include "helpwindow.h"
#include "mainframe.h"
#include "programsteps.h"
#include "programtest.h"
#include "screenshot.h"
#include "simppg1.h"
#include "simpsht.h"
#include "simtreectrl.h"
#include "toolbarset.h"

namespace fs = std::filesystem;

namespace {

// The fixture registers the front-end units on top of BuildProgramTest and stops setup when the
// registry reports a conflict, streaming the first one. Restart brings up a second program run, so
// settings written by the first run are read back.
class ToolbarsAndHelp : public BuildProgramTest
{
protected:
    void SetUp() override
    {
        BuildProgramTest::SetUp();
        // An ASSERT inside the base SetUp only leaves that function, so without this check
        // registration would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
    }

    // Order: the old frame is closed before the application is reset and initialised again.
    // Callers must fetch theApp.MainFrame() afresh afterwards, because earlier pointers refer to
    // the closed frame. The 1100 x 700 size matches the size the tests give the first frame.
    void Restart()
    {
        theApp.MainFrame()->close();
        ResetGuiApp();
        HandToTheProgram();
        ASSERT_TRUE(theApp.InitInstance());
        theApp.MainFrame()->resize(1100, 700);
    }
};

// The first child of that class (found by its type: not every class of the
// program carries Qt's own type information).
template <class T>
T* ChildOfType(QWidget& parent)
{
    // findChildren searches recursively, so grandchildren are found too. The first child that
    // dynamic_cast accepts is returned, and nullptr if none is accepted.
    for (QWidget* child : parent.findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<T*>(child)) return typed;
    return nullptr;
}

template <class T>
T* Child(QWidget& parent, const char* name)
{
    // findChild matches by object name, recursively. A missing child records a non-fatal failure
    // that names it, and nullptr is returned.
    T* child = parent.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

void SelectText(QListWidget& list, const QString& text)
{
    // Only an exact match counts, and the first match is selected. The ASSERT returns from this
    // helper only, not from the calling test.
    const auto found = list.findItems(text, Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << text.toStdString();
    list.setCurrentItem(found.front());
}

// The user of the customisation dialog: a new toolbar "Mis comandos" with
// "Iniciar" added by the Add button and "Detener" dragged onto the toolbar.
class CCustomiser : public CScriptedModals
{
public:
    using CScriptedModals::CScriptedModals;
    // Set on the first customisation dialog, so the script runs only once even if OnModal is
    // called again.
    bool done = false;

protected:
    void OnModal(QWidget& modal) override
    {
        auto* dialog = qobject_cast<CCustomizeDlg*>(&modal);
        if (!dialog || done) return;
        done = true;
        auto* pages = Child<QTabWidget>(*dialog, "pages");
        // The toolbar is created on tab 1 first; tab 0 then adds commands to whichever toolbar the
        // "targetToolbar" combo names, which the expectation below requires to be the new one.
        pages->setCurrentIndex(1);
        Child<QLineEdit>(*dialog, "toolbarName")->setText("Mis comandos");
        Child<QPushButton>(*dialog, "newToolbar")->click();

        pages->setCurrentIndex(0);
        auto* target = Child<QComboBox>(*dialog, "targetToolbar");
        EXPECT_EQ(target->currentText(), "Mis comandos") << "the new toolbar is the one worked on";
        SelectText(*Child<QListWidget>(*dialog, "categories"), "Simulación");
        auto* commands = Child<QListWidget>(*dialog, "commands");
        SelectText(*commands, "Iniciar");
        Child<QPushButton>(*dialog, "addButton")->click();

        // "Detener" dragged from the list onto the toolbar itself.
        QToolBar* bar = dialog->Target();
        ASSERT_NE(bar, nullptr);
        // The drag carries the command id as decimal text under the dialog's own MIME type. The
        // enter event must be accepted before the drop is meaningful.
        QMimeData mime;
        mime.setData(CCustomizeDlg::kCommandMime, QByteArray::number(ID_SIM_STOP2));
        // The point is 2 pixels from the right edge at half height, so the drop lands after
        // "Iniciar". For a 60 x 24 bar this is (58, 12).
        const QPoint end(bar->width() - 2, bar->height() / 2);
        QDragEnterEvent enter(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &enter);
        EXPECT_TRUE(enter.isAccepted()) << "a toolbar takes commands while customising";
        QDropEvent drop(QPointF(end), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &drop);

        auto* buttons = Child<QListWidget>(*dialog, "toolbarButtons");
        // Two rows: "Iniciar" from the Add button and "Detener" from the drop.
        EXPECT_EQ(buttons->count(), 2);
        EXPECT_FALSE(SaveScreenshot(*dialog, "customise_dialog").empty());
        Child<QPushButton>(*dialog, "closeButton")->click();
    }
};

// The toolbar list menu's entry for a command: its text, enabled and checked.
struct MenuEntry
{
    QString text;
    bool enabled = false;
    bool checked = false;
    // The defaulted comparison checks all three fields, which lets EXPECT_EQ compare whole
    // entries.
    bool operator==(const MenuEntry&) const = default;
};
// A fresh menu is filled on each call, so the result reflects the frame's current state. Actions
// are matched by the command id held in their data; the first match wins, and std::nullopt means
// no entry exists.
std::optional<MenuEntry> ListMenuEntry(CMainFrame& frame, int command)
{
    QMenu menu;
    frame.FillToolbarListMenu(menu);
    for (QAction* a : menu.actions())
        if (a->data().toInt() == command) return MenuEntry{a->text(), a->isEnabled(), a->isChecked()};
    return std::nullopt;
}

// Separators become "-", so a layout with separators does not compare equal to one without them.
std::vector<QString> ButtonTexts(const QToolBar& bar)
{
    std::vector<QString> texts;
    for (QAction* a : bar.actions())
        texts.push_back(a->isSeparator() ? "-" : a->text());
    return texts;
}

} // namespace

TEST_F(ToolbarsAndHelp, AUserToolbarMadeInTheDialogStaysAcrossARestartUntilTheWorkspaceIsReset)
{
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1100, 700);
    // 32793 is the id the user toolbar is expected to receive. Before customising, it has neither
    // a list entry nor an enabled command.
    EXPECT_FALSE(ListMenuEntry(*frame, 32793)) << "no user toolbar yet";
    EXPECT_FALSE(frame->QueryCommand(32793).enabled);

    {
        // The braces limit the customiser's lifetime to the dialog step.
        CCustomiser user{QString()};
        ASSERT_TRUE(ClickMenu(*frame, ID_VIEW_CUSTOMIZE));
        EXPECT_TRUE(user.done) << "the customisation dialog did not open";
        EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
    }
    QToolBar* mine = frame->UserToolbar(32793);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->isVisible());
    EXPECT_EQ(ButtonTexts(*mine), (std::vector<QString>{"Iniciar", "Detener"}));
    EXPECT_EQ(ListMenuEntry(*frame, 32793), (MenuEntry{"Mis comandos", true, true}));
    // The View menu's toolbar list is the same list.
    QMenu* toolbarsMenu = nullptr;
    // The title is matched literally, including the & mnemonic marker. If several submenus match,
    // the last one is kept.
    for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
        if (menu->title() == "&Barra de Herramientas") toolbarsMenu = menu;
    ASSERT_NE(toolbarsMenu, nullptr);
    // Emitting the signal a menu sends before it opens lets the test read the actions without
    // showing the menu.
    emit toolbarsMenu->aboutToShow();
    bool listed = false;
    for (QAction* a : toolbarsMenu->actions())
        if (a->data().toInt() == 32793) listed = a->text() == "Mis comandos" && a->isChecked();
    EXPECT_TRUE(listed) << "the View menu lists the toolbar with its check mark";
    EXPECT_FALSE(SaveScreenshot(*frame, "customise_user_toolbar").empty());

    // Its command hides and shows it.
    frame->OnCommand(32793);
    EXPECT_FALSE(mine->isVisible());
    EXPECT_EQ(ListMenuEntry(*frame, 32793), (MenuEntry{"Mis comandos", true, false}));
    frame->OnCommand(32793);
    EXPECT_TRUE(mine->isVisible());

    Restart();
    // Both pointers are fetched again because Restart made a new frame.
    frame = theApp.MainFrame();
    mine = frame->UserToolbar(32793);
    ASSERT_NE(mine, nullptr) << "the user toolbar did not come back";
    EXPECT_TRUE(mine->isVisible());
    EXPECT_EQ(mine->windowTitle(), "Mis comandos");
    EXPECT_EQ(ButtonTexts(*mine), (std::vector<QString>{"Iniciar", "Detener"}));
    EXPECT_EQ(ListMenuEntry(*frame, 32793), (MenuEntry{"Mis comandos", true, true}));

    // A workspace reset (the general preferences page posts it).
    theApp.Messages().Send(CAppMessage(WM_WORKSPACE_RESET, 1));
    // The reset may be handled later than the send. The wait ends as soon as the toolbar is gone
    // or after 5000; the expectation below then reports a timeout.
    LoopUntil([&] { return frame->UserToolbar(32793) == nullptr; }, 5000);
    EXPECT_EQ(frame->UserToolbar(32793), nullptr);
    EXPECT_FALSE(ListMenuEntry(*frame, 32793));
    EXPECT_FALSE(frame->QueryCommand(32793).enabled);
    // A second restart shows that the removal was stored, not just applied to the running frame.
    Restart();
    EXPECT_EQ(theApp.MainFrame()->UserToolbar(32793), nullptr) << "a reset toolbar came back";
}

// ---- The manual ----

namespace {

// A user who, in the simulation sheet, presses F1 on its first page and
// then cancels; and who follows the About box's link and closes it.
class CHelpSeeker : public CScriptedModals
{
public:
    using CScriptedModals::CScriptedModals;
    // Left empty when no help window existed after F1.
    QUrl sheetHelp;
    QUrl aboutHelp;
    bool helpStayedUsable = false;

protected:
    void OnModal(QWidget& modal) override
    {
        if (auto* sheet = dynamic_cast<CSimPSht*>(&modal)) {
            QWidget* page = ChildOfType<CSimPPg1>(*sheet);
            ASSERT_NE(page, nullptr);
            // The key press goes straight to the first page instead of through keyboard focus.
            QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
            QApplication::sendEvent(page, &f1);
            if (CHelpWindow* help = CurrentHelpWindow()) {
                sheetHelp = help->CurrentUrl();
                // Beside the modal sheet the help is not blocked.
                helpStayedUsable = !help->isHidden() && help->parentWidget() == sheet;
            }
            sheet->reject();
        } else if (auto* about = dynamic_cast<CAboutDlg*>(&modal)) {
            auto* link = about->findChild<QLabel*>("helpLink");
            ASSERT_NE(link, nullptr);
            // This simulates a click by passing the label's whole text as the activated link.
            emit link->linkActivated(link->text());
            if (CHelpWindow* help = CurrentHelpWindow()) aboutHelp = help->CurrentUrl();
            about->accept();
        }
    }
};

// Example: a local file <root>/kytgui_en/first-simulation.html with fragment "principal" gives
// "kytgui_en/first-simulation.html#principal". A URL that is not a local file gives "/".
std::string Tail(const QUrl& url)
{
    // "<folder>/<page>#<fragment>"
    const fs::path path = url.toLocalFile().toStdString();
    std::string tail = path.parent_path().filename().string() + "/" + path.filename().string();
    if (url.hasFragment()) tail += "#" + url.fragment().toStdString();
    return tail;
}

} // namespace

TEST_F(ToolbarsAndHelp, TheManualOpensFromTheMenuF1ShiftF1AndTheAboutBoxInBothLanguages)
{
    struct Language
    {
        // Written into both the preferences and the document, and then checked through the folder
        // the manual opens from.
        int lang;
        std::string folder;
        QString contentsTitle;
    };
    const Language languages[] = {{1, "kytgui", "Manual de Vorniq GUI"}, {0, "kytgui_en", "Vorniq GUI manual"}};
    for (const Language& language : languages) {
        SCOPED_TRACE(language.folder);
        m_docs.preferences.Lang = language.lang;
        m_docs.language = language.lang;
        // Each pass resets and initialises the application again, so the language set just above
        // takes effect.
        ResetGuiApp();
        HandToTheProgram();
        ASSERT_TRUE(theApp.InitInstance());
        CMainFrame* frame = theApp.MainFrame();
        frame->resize(1100, 700);
        CHelpSeeker user{QString()};

        ASSERT_TRUE(ClickMenu(*frame, ID_HELP_FINDER));
        CHelpWindow* help = CurrentHelpWindow();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(Tail(help->CurrentUrl()), language.folder + "/index.html");
        EXPECT_EQ(help->Browser().documentTitle().toStdString(), language.contentsTitle.toStdString());
        EXPECT_FALSE(SaveScreenshot(*help, "help_contents_" + language.folder).empty());

        // Search in the page, and back and forward through followed links.
        EXPECT_TRUE(help->Find("RS0"));
        EXPECT_FALSE(help->Find("palabra-que-no-esta"));
        // Opening physics.html adds a history entry; backward then forward must return to each
        // page in turn.
        help->ShowPage(HelpFolder(), "physics.html");
        help->Browser().backward();
        EXPECT_EQ(Tail(help->CurrentUrl()), language.folder + "/index.html");
        help->Browser().forward();
        EXPECT_EQ(Tail(help->CurrentUrl()), language.folder + "/physics.html");

        // F1 in the simulation sheet: the page of its first page.
        ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
        EXPECT_EQ(Tail(user.sheetHelp), language.folder + "/first-simulation.html#principal");
        EXPECT_TRUE(user.helpStayedUsable) << "the help window is blocked by the sheet";
        ASSERT_NE(CurrentHelpWindow(), nullptr) << "the help went with the sheet";
        EXPECT_TRUE(CurrentHelpWindow()->isVisible());
        EXPECT_EQ(CurrentHelpWindow()->parentWidget(), frame);

        // Shift+F1, then a click on the simulations tree.
        frame->OnCommand(ID_CONTEXT_HELP);
        auto* tree = ChildOfType<CSimTreeCtrl>(*frame);
        ASSERT_NE(tree, nullptr);
        const QPoint inside(5, 5);
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(inside), QPointF(tree->viewport()->mapToGlobal(inside)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &click);
        EXPECT_EQ(Tail(CurrentHelpWindow()->CurrentUrl()), language.folder + "/watching.html#tree");

        // The About box's link: the contents.
        ASSERT_TRUE(ClickMenu(*frame, ID_APP_ABOUT));
        EXPECT_EQ(Tail(user.aboutHelp), language.folder + "/index.html");
        EXPECT_TRUE(CurrentHelpWindow() && CurrentHelpWindow()->isVisible());
        // Closing the frame lets the next language start from a new instance.
        frame->close();
    }
}

// Every link of every page leads to a page of the same manual that exists
// and, for "#name", to an anchor of that page; both languages have the same
// pages, and each page can be reached from the contents.
TEST(Manual, EveryLinkResolvesAndEveryPageIsReachable)
{
    // Only double-quoted values are captured. For example, <a href="runs.html#batch"> yields
    // runs.html#batch, and id="tree" or name="tree" both register the anchor tree.
    const std::regex href(R"re(href\s*=\s*"([^"]*)")re");
    const std::regex anchor(R"re((?:id|name)\s*=\s*"([^"]*)")re");
    // File names per language, kept across the loop for the final comparison.
    std::map<std::string, std::set<std::string>> pagesOf;
    for (const char* language : {"kytgui", "kytgui_en"}) {
        SCOPED_TRACE(language);
        const fs::path folder = fs::path(KYT_HELP_SOURCE) / language;
        ASSERT_TRUE(fs::is_directory(folder));
        std::map<std::string, std::string> text;
        // Only .html files directly in the folder are read; subfolders are not scanned.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".html") {
                std::ifstream in(entry.path());
                std::stringstream all;
                all << in.rdbuf();
                text[entry.path().filename().string()] = all.str();
                pagesOf[language].insert(entry.path().filename().string());
            }
        ASSERT_TRUE(text.count("index.html"));
        std::map<std::string, std::set<std::string>> anchors;
        std::map<std::string, std::set<std::string>> linksFrom;
        for (const auto& [page, html] : text) {
            // Anchors of every page are gathered before any link is checked, so links to anchors
            // in later pages resolve.
            for (auto it = std::sregex_iterator(html.begin(), html.end(), anchor); it != std::sregex_iterator(); ++it)
                anchors[page].insert((*it)[1]);
            EXPECT_NE(html.find("<title>"), std::string::npos) << page << " has no title";
        }
        int links = 0;
        for (const auto& [page, html] : text)
            for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it) {
                const std::string link = (*it)[1];
                ++links;
                EXPECT_EQ(link.find("://"), std::string::npos) << page << ": " << link << " leaves the manual";
                // Examples: "#tree" has the hash at 0 and targets the current page with fragment
                // "tree". "runs.html#batch" gives "runs.html" and "batch". "index.html" gives the
                // whole name and an empty fragment, so no anchor is checked; "page.html#" is
                // treated the same way.
                const size_t hash = link.find('#');
                const std::string target = hash == 0 ? page : link.substr(0, hash);
                const std::string fragment = hash == std::string::npos ? "" : link.substr(hash + 1);
                // An ASSERT here ends the whole test at the first link to a missing page.
                ASSERT_TRUE(text.count(target)) << page << ": " << link << " names no page";
                if (!fragment.empty()) {
                    EXPECT_TRUE(anchors[target].count(fragment)) << page << ": " << link << " names no anchor";
                }
                linksFrom[page].insert(target);
            }
        // At least 21 links are needed in each language's manual.
        EXPECT_GT(links, 20);
        // Every page reachable from the contents.
        std::set<std::string> seen{"index.html"};
        std::vector<std::string> todo{"index.html"};
        while (!todo.empty()) {
            const std::string page = todo.back();
            todo.pop_back();
            for (const std::string& next : linksFrom[page])
                if (seen.insert(next).second) todo.push_back(next);
        }
        for (const auto& [page, html] : text)
            EXPECT_TRUE(seen.count(page)) << page << " cannot be reached from the contents";
    }
    // Both folders must hold the same set of file names.
    EXPECT_EQ(pagesOf["kytgui"], pagesOf["kytgui_en"]);
}

// The pages the program opens by itself (the topics of its windows and
// views) all exist, with their anchors, in both languages.
TEST(Manual, EveryTopicTheProgramOpensExists)
{
    // Each topic is a page name with an optional "#anchor".
    const char* topics[] = {"index.html",
                            "first-simulation.html#principal",
                            "first-simulation.html#atomos",
                            "first-simulation.html#material",
                            "first-simulation.html#implantes",
                            "first-simulation.html#danado",
                            "first-simulation.html#frenado",
                            "first-simulation.html#salidas",
                            "first-simulation.html#avanzado",
                            "first-simulation.html#nuevos",
                            "first-simulation.html#periodic-table",
                            "runs.html#batch",
                            "watching.html#list",
                            "watching.html#tree",
                            "watching.html#output",
                            "results.html#graphs2d",
                            "results.html#graphs3d",
                            "preferences.html#versions",
                            "window.html#customise",
                            "window.html#windows"};
    for (const char* language : {"kytgui", "kytgui_en"})
        for (const std::string topic : topics) {
            // Without a hash, substr(0, npos) is the whole name. The anchor check below looks only
            // for the exact text id="name", which is narrower than the anchor pattern of the link
            // test.
            const size_t hash = topic.find('#');
            const fs::path page = fs::path(KYT_HELP_SOURCE) / language / topic.substr(0, hash);
            std::ifstream in(page);
            // The test stops at the first missing page, naming its path.
            ASSERT_TRUE(in) << page;
            std::stringstream all;
            all << in.rdbuf();
            if (hash != std::string::npos) {
                EXPECT_NE(all.str().find("id=\"" + topic.substr(hash + 1) + "\""), std::string::npos)
                    << language << "/" << topic;
            }
        }
}
