// Reading a run's output in the real program: Find and Find next over the
// text (menu, accelerators, the find bar's options and the status bar's
// note), the page set-up whose page later prints use, the lock-key panes of
// the status bar, and quitting with the manual still open.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include "commands.h"
#include "findbar.h"
#include "folders.h"
#include "guiapp.h"
#include "helpwindow.h"
#include "lockedmemfile.h"
#include "lockkeys.h"
#include "mainframe.h"
#include "plaintextview.h"
#include "printprovider.h"
#include "programsteps.h"
#include "programtest.h"
#include "screenshot.h"
#include "simulation.h"

namespace fs = std::filesystem;

namespace {

// A run's standard output with the same word in several cases and inside
// another word.
constexpr const char* kOutput = "Implant of B into Si\n"   // line 0
                                "dose 1e15 at/cm2\n"       // line 1
                                "Dose rate kept\n"         // line 2
                                "overdose check passed\n"  // line 3
                                "end of run\n";            // line 4

class TextFindAndPrinting : public BuildProgramTest
{
protected:
    void SetUp() override
    {
        BuildProgramTest::SetUp();
        if (HasFatalFailure()) return;
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
        ResetChosenPageLayout();
    }
    void TearDown() override
    {
        SetLockKeyReader(nullptr);
        ResetChosenPageLayout();
        ProgramTest::TearDown();
    }

    // Starts the program in language (1 Spanish, 0 English) with one
    // simulation whose standard output is open in a text window.
    CPlainTextView* StartWithOutput(int language)
    {
        m_docs.preferences.Lang = language;
        m_docs.language = language;
        // A message at start-up (a missing language module) fails the test
        // instead of waiting for an answer.
        CScriptedModals closer{QString()};
        if (!theApp.InitInstance() || !closer.boxes.empty()) {
            ADD_FAILURE() << (closer.boxes.empty() ? "the program did not start" : closer.boxes.front());
            return nullptr;
        }
        CMainFrame* frame = theApp.MainFrame();
        frame->resize(1100, 700);
        auto owned = std::make_unique<CSimulation>(1, 1, 1, false);
        CSimulation* sim = owned.get();
        sim->m_Name = "example";
        if (!m_docs.simulations.Add(owned, true)) return nullptr;
        CLockedMemFile* out = theApp.RunControl()->OutputBuffer(*sim, 1);
        if (!out) return nullptr;
        out->Append(kOutput, std::char_traits<char>::length(kOutput));
        theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 1));
        if (frame->OpenDocuments().size() != 1) return nullptr;
        auto* view = dynamic_cast<CPlainTextView*>(frame->OpenDocuments()[0]->view.get());
        if (view) {
            frame->activateWindow();
            view->Edit()->setFocus();
            QApplication::processEvents();
        }
        return view;
    }
};

// The selection of the text: its line and its words (empty: none).
struct Selection
{
    int line = -1;
    std::string words;
    bool operator==(const Selection&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Selection& s)
{
    return out << "line " << s.line << " \"" << s.words << "\"";
}
Selection SelectionOf(const QPlainTextEdit& edit)
{
    const QTextCursor cursor = edit.textCursor();
    if (!cursor.hasSelection()) return {};
    return {cursor.block().blockNumber(), cursor.selectedText().toStdString()};
}

std::string StatusNote(CMainFrame& frame)
{
    return frame.statusBar()->currentMessage().toStdString();
}

bool SaveScreen(QWidget& widget, const std::string& name)
{
    QApplication::processEvents();
    return !SaveScreenshot(widget, name).empty();
}

} // namespace

TEST_F(TextFindAndPrinting, FindAndFindNextWalkTheOutputWithTheBarsOptionsAndSayWhatIsNotThere)
{
    CPlainTextView* view = StartWithOutput(1);
    ASSERT_NE(view, nullptr);
    CMainFrame& frame = *theApp.MainFrame();
    CPlainTextEdit& text = *view->Edit();
    CFindBar& bar = *view->FindBar();
    EXPECT_FALSE(bar.isVisible());

    // Ctrl+F from the keyboard opens the bar with the keyboard in its field.
    QTest::keyClick(&text, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar.isVisible()) << "Ctrl+F did not open the find bar";
    auto* words = bar.findChild<QLineEdit*>("findWords");
    auto* matchCase = bar.findChild<QCheckBox*>("matchCase");
    auto* whole = bar.findChild<QCheckBox*>("wholeWord");
    auto* wrap = bar.findChild<QCheckBox*>("wrapAround");
    auto* label = bar.findChild<QLabel*>("findLabel");
    ASSERT_TRUE(words && matchCase && whole && wrap && label);
    EXPECT_TRUE(words->hasFocus());
    EXPECT_EQ(label->text(), "Buscar:");
    EXPECT_EQ(matchCase->text(), "Coincidir mayúsculas");

    struct Case
    {
        const char* words;
        bool matchCase, whole, wrap;
        // What Enter in the field and then each F3 select; line -1: not found.
        std::vector<Selection> steps;
    };
    const std::string notFound = "No se encuentra \"dose\"";
    const Case cases[] = {
        // Any case, inside words too, round again from the top.
        {"dose", false, false, true, {{1, "dose"}, {2, "Dose"}, {3, "dose"}, {1, "dose"}}},
        // Match case: the capitalised one only, found again after wrapping.
        {"Dose", true, false, true, {{2, "Dose"}, {2, "Dose"}}},
        // Whole word: "overdose" is passed over.
        {"dose", false, true, true, {{1, "dose"}, {2, "Dose"}, {1, "dose"}}},
        // Not in the text at all.
        {"zinc", false, false, true, {{-1, ""}}},
        // Without wrapping the end is the end: the selection stays.
        {"dose", true, true, false, {{1, "dose"}, {-1, ""}, {-1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.words) + (c.matchCase ? " case" : "") + (c.whole ? " whole" : "") +
                     (c.wrap ? " wrap" : ""));
        // Each search starts at the top of the text.
        text.moveCursor(QTextCursor::Start);
        ASSERT_TRUE(ClickMenu(frame, ID_EDIT_FIND)) << "Edición > Buscar... is not enabled";
        words->setText(c.words);
        matchCase->setChecked(c.matchCase);
        whole->setChecked(c.whole);
        wrap->setChecked(c.wrap);
        Selection last;
        for (size_t step = 0; step < c.steps.size(); ++step) {
            if (step == 0)
                QTest::keyClick(words, Qt::Key_Return);
            else
                QTest::keyClick(&text, Qt::Key_F3);
            const Selection& want = c.steps[step];
            if (want.line >= 0) {
                last = want;
                EXPECT_EQ(SelectionOf(text), want) << "step " << step;
                if (step > 0 && want.line <= c.steps[step - 1].line) {
                    EXPECT_EQ(StatusNote(frame), "Se ha seguido buscando desde el otro extremo del texto");
                }
            } else {
                // Nothing new is selected, and the status bar says why.
                EXPECT_EQ(SelectionOf(text), last) << "step " << step;
                EXPECT_EQ(StatusNote(frame), "No se encuentra \"" + std::string(c.words) + "\"") << "step " << step;
            }
        }
        if (std::string(c.words) == "dose" && c.whole && !c.wrap) {
            EXPECT_EQ(StatusNote(frame), notFound);
            EXPECT_TRUE(SaveScreen(frame, "find_bar_not_found_es"));
        }
    }
    // Find next from the menu goes on with the last words and options;
    // Escape closes the bar.
    text.moveCursor(QTextCursor::Start);
    ASSERT_TRUE(ClickMenu(frame, ID_EDIT_REPEAT)) << "Edición > Buscar siguiente is not enabled";
    EXPECT_EQ(SelectionOf(text), (Selection{1, "dose"}));
    ASSERT_TRUE(ClickMenu(frame, ID_EDIT_FIND));
    QTest::keyClick(words, Qt::Key_Escape);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_TRUE(text.hasFocus());
}

TEST_F(TextFindAndPrinting, TheFindBarSpeaksEnglishInTheEnglishInterface)
{
    CPlainTextView* view = StartWithOutput(0);
    ASSERT_NE(view, nullptr);
    CMainFrame& frame = *theApp.MainFrame();
    CFindBar& bar = *view->FindBar();
    ASSERT_TRUE(ClickMenu(frame, ID_EDIT_FIND));
    ASSERT_TRUE(bar.isVisible());
    bar.findChild<QLineEdit*>("findWords")->setText("zinc");
    EXPECT_FALSE(bar.FindNext());
    EXPECT_EQ(bar.findChild<QLabel*>("findLabel")->text(), "Find:");
    EXPECT_EQ(bar.findChild<QCheckBox*>("matchCase")->text(), "Match case");
    EXPECT_EQ(bar.findChild<QCheckBox*>("wholeWord")->text(), "Whole word");
    EXPECT_EQ(bar.findChild<QCheckBox*>("wrapAround")->text(), "Wrap around");
    EXPECT_EQ(bar.findChild<QToolButton*>("findNext")->text(), "Find next");
    EXPECT_EQ(StatusNote(frame), "Cannot find \"zinc\"");
    EXPECT_TRUE(SaveScreen(frame, "find_bar_not_found_en"));
}

namespace {

// What a program of poppler's says about a PDF file ("" when it cannot run).
std::string PdfInfo(const std::string& pdf)
{
    QProcess tool;
    tool.start("pdfinfo", {QString::fromStdString(pdf)});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) return {};
    return tool.readAllStandardOutput().toStdString();
}

// The page's width and height in points, from pdfinfo's "Page size:" line.
QSizeF PdfPageSize(const std::string& pdf)
{
    const std::string info = PdfInfo(pdf);
    const size_t at = info.find("Page size:");
    double w = 0, h = 0;
    if (at == std::string::npos || std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h) != 2) return {};
    return {w, h};
}

// The user of the page set-up: the first time turns the page to landscape
// (with a screenshot), later only looks at the orientation it opens with and
// cancels. The preview window is looked at and closed.
class CPageSetupUser : public CScriptedModals
{
public:
    using CScriptedModals::CScriptedModals;
    int setups = 0;
    bool openedLandscape = false;
    bool shot = false;
    std::optional<QPageLayout::Orientation> previewOrientation;

protected:
    void OnModal(QWidget& modal) override
    {
        if (auto* setup = qobject_cast<QPageSetupDialog*>(&modal)) {
            auto* landscape = setup->findChild<QRadioButton*>("landscape");
            if (!landscape) {
                ADD_FAILURE() << "the page set-up has no landscape choice";
                setup->reject();
                return;
            }
            if (++setups == 1) {
                landscape->click();
                shot = SaveScreen(*setup, "page_setup_landscape_es");
                setup->accept();
            } else {
                openedLandscape = landscape->isChecked();
                setup->reject();
            }
        } else if (auto* preview = qobject_cast<QPrintPreviewDialog*>(&modal)) {
            previewOrientation = preview->printer()->pageLayout().orientation();
            preview->reject();
        }
    }
};

} // namespace

TEST_F(TextFindAndPrinting, PrintSetUpChoosesThePageThatLaterPrintsAndPreviewsUse)
{
    CPlainTextView* view = StartWithOutput(1);
    ASSERT_NE(view, nullptr);
    CMainFrame& frame = *theApp.MainFrame();
    const std::string before = (m_dir / "before.pdf").string();
    const std::string after = (m_dir / "after.pdf").string();
    ASSERT_TRUE(view->Print(false, before));
    const QSizeF portrait = PdfPageSize(before);
    ASSERT_FALSE(portrait.isEmpty()) << "pdfinfo (poppler-utils) must be installed";
    EXPECT_LT(portrait.width(), portrait.height()) << "the printer's own page stands upright";

    CPageSetupUser user{QString()};
    ASSERT_TRUE(ClickMenu(frame, ID_FILE_PRINT_SETUP)) << "Archivo > Configurar impresora... is not enabled";
    EXPECT_EQ(user.setups, 1);
    EXPECT_TRUE(user.shot);
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();

    // The page chosen is the page printed (the same paper, turned) ...
    ASSERT_TRUE(view->Print(false, after));
    const QSizeF turned = PdfPageSize(after);
    EXPECT_NEAR(turned.width(), portrait.height(), 1);
    EXPECT_NEAR(turned.height(), portrait.width(), 1);
    // ... and previewed ...
    ASSERT_TRUE(ClickMenu(frame, ID_FILE_PRINT_PREVIEW));
    ASSERT_TRUE(user.previewOrientation.has_value()) << "no preview window";
    EXPECT_EQ(*user.previewOrientation, QPageLayout::Landscape);
    // ... and what the set-up opens on; cancelling it keeps the page.
    ASSERT_TRUE(ClickMenu(frame, ID_FILE_PRINT_SETUP));
    EXPECT_EQ(user.setups, 2);
    EXPECT_TRUE(user.openedLandscape);
    const std::string again = (m_dir / "again.pdf").string();
    ASSERT_TRUE(view->Print(false, again));
    EXPECT_NEAR(PdfPageSize(again).width(), portrait.height(), 1);

    // With no document open the set-up is still at hand (the other menu).
    frame.OnCommand(ID_FILE_CLOSE);
    ASSERT_EQ(frame.CurrentMenu(), 128);
    ASSERT_TRUE(ClickMenu(frame, ID_FILE_PRINT_SETUP));
    EXPECT_EQ(user.setups, 3);
}

namespace {

// The X server's keyboard as a key press changes it: Caps Lock locked or
// unlocked through the keyboard extension on the program's own connection.
class XServerKeyboard
{
public:
    XServerKeyboard()
    {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) m_display = x11->display();
        m_library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (!m_library) return;
        m_lock = reinterpret_cast<LockModifiers>(::dlsym(m_library, "XkbLockModifiers"));
        m_sync = reinterpret_cast<Sync>(::dlsym(m_library, "XSync"));
    }
    ~XServerKeyboard()
    {
        if (m_library) ::dlclose(m_library);
    }
    bool Usable() const { return m_display && m_lock && m_sync; }
    bool LockCaps(bool on)
    {
        constexpr unsigned kUseCoreKeyboard = 0x0100, kLockMask = 1u << 1;
        if (!Usable() || !m_lock(m_display, kUseCoreKeyboard, kLockMask, on ? kLockMask : 0)) return false;
        m_sync(m_display, 0);
        return true;
    }

private:
    using LockModifiers = int (*)(void*, unsigned, unsigned, unsigned);
    using Sync = int (*)(void*, int);
    void* m_display = nullptr;
    void* m_library = nullptr;
    LockModifiers m_lock = nullptr;
    Sync m_sync = nullptr;
};

} // namespace

TEST_F(TextFindAndPrinting, TheLockPanesShowWhatTheKeyboardReportsAndNothingTheyCannotRead)
{
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame& frame = *theApp.MainFrame();
    const auto pane = [&](int id) {
        auto* label = frame.statusBar()->findChild<QLabel*>(QStringLiteral("pane%1").arg(id));
        return label ? label->text().toStdString() : std::string("(no pane)");
    };
    const auto panes = [&] { return std::vector<std::string>{pane(59137), pane(59138), pane(59139)}; };
    const std::vector<std::string> blank{"", "", ""};
    // Run on an X server, the test is told so: the keys must be read there.
    if (std::getenv("KYT_EXPECT_X_KEYBOARD")) {
        EXPECT_NE(ReadDisplayLockKeys(), LockKeyState{}) << "the X server's lock keys were not read";
    }
    if (ReadDisplayLockKeys() == LockKeyState{}) {
        // The display here cannot say (offscreen): nothing is shown.
        frame.UpdateLockPanes();
        EXPECT_EQ(panes(), blank);
    } else {
        // An X server: Caps Lock locked and unlocked through the server's
        // keyboard extension, as a key press would, and the pane follows.
        XServerKeyboard x;
        ASSERT_TRUE(x.Usable()) << "the display reports the keys but the X library is not at hand";
        for (const bool on : {true, false, true, false}) {
            ASSERT_TRUE(x.LockCaps(on));
            EXPECT_TRUE(LoopUntil([&] { return pane(59137) == (on ? "MAY" : ""); }, 5000)) << on;
        }
    }

    // A keyboard that reports: each pane follows its key within a moment,
    // named while on, empty while off or not reported.
    LockKeyState keys;
    SetLockKeyReader([&] { return keys; });
    struct Row
    {
        LockKeyState keys;
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {{true, false, std::nullopt}, {"MAY", "", ""}},
        {{false, true, true}, {"", "NUM", "DES"}},
        {{std::nullopt, std::nullopt, std::nullopt}, blank},
        {{true, true, false}, {"MAY", "NUM", ""}},
    };
    for (const Row& row : rows) {
        keys = row.keys;
        EXPECT_TRUE(LoopUntil([&] { return panes() == row.shown; }, 5000))
            << pane(59137) << "|" << pane(59138) << "|" << pane(59139);
    }
    EXPECT_TRUE(SaveScreen(frame, "status_bar_caps_num_es"));
}

TEST_F(TextFindAndPrinting, QuittingWithTheManualOpenEndsTheProgramAndTheNextStartIsNotRefused)
{
    m_docs.preferences.ConfirmExit = true;
    bool helpShown = false, timedOut = false;
    std::vector<std::string> asked;
    // The user: opens the manual, goes back to the main window and quits,
    // answering "Sí".
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked.push_back(box->text().toStdString());
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->reject();
        }
    });
    user.start(10);
    // Once the main window is up (the event loop has started).
    bool quitChosen = false;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        CMainFrame* frame = theApp.MainFrame();
        if (quitChosen || !frame || !frame->isVisible()) return;
        quitChosen = true;
        helpShown = ClickMenu(*frame, ID_HELP_FINDER) && CurrentHelpWindow() && CurrentHelpWindow()->isVisible();
        frame->activateWindow();
        ClickMenu(*frame, ID_APP_EXIT);
    });
    steps.start(20);
    // Should the program not end, the test ends it (and fails).
    QTimer::singleShot(30000, [&] {
        timedOut = true;
        for (QWidget* window : QApplication::topLevelWidgets()) window->close();
        QApplication::quit();
    });
    EXPECT_EQ(RunGuiApp(*qApp, &m_registry), 0);
    user.stop();
    steps.stop();
    EXPECT_TRUE(quitChosen);
    EXPECT_TRUE(helpShown);
    EXPECT_EQ(asked, (std::vector<std::string>{"¿Realmente desea salir?"}));
    EXPECT_FALSE(timedOut) << "the program was still running with the manual open";
    EXPECT_TRUE(CurrentHelpWindow() == nullptr || !CurrentHelpWindow()->isVisible());

    // The next start is the only instance.
    ResetGuiApp();
    HandToTheProgram();
    m_docs.preferences.ConfirmExit = false;
    CScriptedModals closer{QString()};
    EXPECT_TRUE(theApp.InitInstance());
    EXPECT_TRUE(closer.boxes.empty()) << closer.boxes.front();
}
