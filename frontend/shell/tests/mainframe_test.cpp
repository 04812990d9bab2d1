// The main frame: its command table, its message table with the checks of
// every payload, simulations opened, saved, duplicated and deleted through it
// on real ".sim" files, and the closing sequence.
#include "mainframe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QTabBar>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "appdocuments.h"
#include "autocolor.h"
#include "appprofile.h"
#include "guiapp.h"
#include "registry.h"
#include "commands.h"
#include "folders.h"
#include "inputfile.h"
#include "lockedmemfile.h"
#include "lockkeys.h"
#include "screenshot.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"
#include "windowsdlg.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The default layer's cells name silicon until the target page resolves
// them; a simulation written without the sheet gets it here.
void ResolveDefaultSilicon(CSimulation& sim)
{
    // Builds a silicon element with one isotope and appends it; m_Atom1 is then set to the element
    // count, so cells point at the new element by its position counted from 1, e.g. 1 when the
    // list was empty.
    auto si = std::make_unique<CElem>();
    si->m_Symbol = "Si";
    si->m_Z = 14;
    si->m_Debye = 645.0;
    si->m_Isotopes.push_back(std::make_unique<CIsotop>("Si28", 27.977f));
    sim.m_Elements.push_back(std::move(si));
    // Every cell of every layer is repointed at the element just added, replacing whatever it
    // named before.
    for (const auto& layer : sim.m_Layers)
        for (const auto& cell : layer->m_Cells) cell->m_Atom1 = static_cast<std::int32_t>(sim.m_Elements.size());
}

std::string ReadAll(const fs::path& path)
{
    // Binary mode keeps the bytes exactly as on disk, so comparisons with expected text see line
    // endings unchanged.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A working folder with two saved simulations ("alpha" and "beta") opened
// through a frame whose bars, run control and views record what they are asked.
class FrameWorld
{
public:
    // multipleTrees selects one tree bar per simulation; openTwo false leaves the frame with no
    // simulation open, which the command table needs for its first state.
    explicit FrameWorld(bool multipleTrees = false, bool openTwo = true)
    {
        // The static counter together with the process id gives each world its own folder, even
        // when one test builds several worlds.
        static int counter = 0;
        dir = fs::temp_directory_path() /
              ("kyt_frame_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Global strings and folders are reset so a language module or working folder from an
        // earlier test cannot leak in; the working folder is then rooted in the fresh directory.
        kyt::ResetStringTable();
        kyt::ResetFolders();
        EXPECT_TRUE(kyt::InitWorkingFolder(dir.string()));
        CSimulation::ResetNameCounter();
        // The input-file writer is wrapped so onInputWrite runs before each real write, letting
        // tests see when and in what order simulations are saved; the previous writer is kept for
        // the destructor to put back.
        m_previousWriter = SetInputFileWriter([this](const CSimulation& sim, const std::string& path) {
            if (onInputWrite) onInputWrite();
            return WriteInputFile(sim, path);
        });
        // Workspace saving on, exit confirmation and workspace loading off, so close() and
        // OnCreate() run without questions and without reopening simulations from an earlier test.
        docs.saveWorkspace = true;
        docs.preferences.ConfirmExit = false;
        docs.preferences.LoadWsp = false;
        docs.preferences.MultipleSimTree = multipleTrees;
        // Every modal dialog is answered with modalAnswer; property sheets are also recorded by
        // caption and start page, which Effects reports as "sheet:" entries.
        ui.SetModalHandler([this](kyt::IModalDialog& dialog) {
            if (auto* sheet = dynamic_cast<CSimSheetRequest*>(&dialog)) {
                sheets.push_back(sheet->caption + " page " + std::to_string(sheet->startPage));
                // Accepted, the sheet resolves a new simulation's default target.
                if (modalAnswer == kyt::MsgResult::Ok && sheet->simulation && sheet->simulation->m_Elements.empty())
                    ResolveDefaultSilicon(*sheet->simulation);
            }
            return modalAnswer;
        });
        frame = std::make_unique<CMainFrame>(Services());
        // The bus is aimed at the frame before OnCreate, so messages sent while the frame creates
        // itself reach it.
        bus.SetTarget(frame.get());
        EXPECT_TRUE(frame->OnCreate());
        if (openTwo) {
            // Both files are written before either is opened, so alpha is index 0 and beta index 1
            // in the document list.
            alphaPath = SaveNew("alpha");
            betaPath = SaveNew("beta");
            Open(alphaPath);
            Open(betaPath);
            alpha = docs.simulations.GetAt(0);
            beta = docs.simulations.GetAt(1);
        }
        // Effects of building the world are dropped, so every test sees only what it triggers
        // itself.
        ClearEffects();
    }
    ~FrameWorld()
    {
        // The frame goes first, then the simulations it pointed at, then the writer and folders
        // are restored; the temporary folder is removed last.
        frame.reset();
        docs.simulations.DeleteAll();
        SetInputFileWriter(m_previousWriter);
        kyt::ResetFolders();
        fs::remove_all(dir);
    }

    // Every service points at this world's recording doubles, so the frame's calls land in lists
    // that Effects reads; autoSave defaults to off so no worker posts auto-save requests during a
    // test.
    CMainFrame::Services Services(bool autoSave = false)
    {
        CMainFrame::Services s;
        s.documents = &docs;
        s.bus = &bus;
        s.bars = &bars;
        s.runs = &runs;
        s.views = &views;
        s.autoSave = autoSave;
        return s;
    }

    // Writes a new default simulation to sims/<name>.sim and returns the path.
    std::string SaveNew(const std::string& name, int seed = 1234)
    {
        const std::string path = (dir / "sims" / (name + ".sim")).string();
        // The seed marks the file's content, so tests can tell which file a simulation was read
        // back from.
        CSimulation sim(1, 1, 1, false);
        sim.m_Seed1 = seed;
        ResolveDefaultSilicon(sim);
        EXPECT_TRUE(sim.Save(path, false, false));
        sim.m_PathName.clear(); // no second write when it goes
        return path;
    }
    void Open(const std::string& path)
    {
        // Send delivers at once, so the simulation is already listed when Open returns, as the
        // command tests rely on.
        CAppMessage open(WM_SIM_OPEN);
        open.text = path;
        bus.Send(std::move(open));
    }

    void ClearEffects()
    {
        bus.Clear();
        ui.Clear();
        bars.ClearCalls();
        runs.ClearCalls();
        views.ClearCalls();
        sheets.clear();
    }
    // Everything the frame did since the last ClearEffects, in one list.
    std::vector<std::string> Effects() const
    {
        // Entries are grouped in a fixed order, bus records, UI calls, sheets, run control, bars,
        // then views, not in the order they happened, so every expected list must follow this
        // grouping.
        std::vector<std::string> out;
        for (const auto& r : bus.Records()) {
            // An id missing from the message table shows as "?" rather than failing.
            const AppMessageInfo* info = FindAppMessage(r.message.id);
            const char* how = r.delivery == CRecordingMessageBus::Delivery::Posted ? "post:" : "send:";
            out.push_back(how + std::string(info ? info->name : "?"));
        }
        for (const auto& c : ui.Calls()) {
            switch (c.kind) {
            case kyt::CRecordingUIService::Kind::Message:
                out.push_back("box:" + c.text);
                break;
            case kyt::CRecordingUIService::Kind::FileDialog:
                out.push_back(c.file.open ? "file:open" : "file:save");
                break;
            case kyt::CRecordingUIService::Kind::Modal:
                out.push_back("modal:" + c.text);
                break;
            }
        }
        for (const auto& s : sheets)
            out.push_back("sheet:" + s);
        for (const auto& c : runs.Calls())
            out.push_back("run:" + c);
        for (const auto& c : bars.Calls())
            out.push_back("bars:" + c);
        for (const auto& c : views.Calls())
            out.push_back("view:" + c);
        return out;
    }

    fs::path dir;
    kyt::CRecordingUIService ui;
    // Installs ui as the UI service for the world's lifetime; declared after ui, it is built after
    // it and destroyed before it.
    kyt::ScopedUIService scopedUi{ui};
    CRecordingAppDocuments docs;
    CRecordingWorkspaceBars bars;
    CRecordingRunControl runs;
    CRecordingDocumentFactory views;
    CRecordingMessageBus bus;
    std::unique_ptr<CMainFrame> frame;
    // Cancel by default, so sheets and dialogs opened by commands change nothing unless a test
    // asks for Ok.
    kyt::MsgResult modalAnswer = kyt::MsgResult::Cancel;
    std::vector<std::string> sheets;
    std::function<void()> onInputWrite;
    std::string alphaPath, betaPath;
    // Pointers into docs.simulations, valid only while that simulation stays in the list.
    CSimulation* alpha = nullptr;
    CSimulation* beta = nullptr;

private:
    // Put back by the destructor so later tests get the writer they started with.
    InputFileWriter m_previousWriter;
};

using Effects = std::vector<std::string>;

// Shorthand for a message carrying a simulation and a numeric value, the two payloads most rows
// need.
CAppMessage Msg(AppMessageId id, CSimulation* sim = nullptr, std::int64_t value = 0)
{
    return CAppMessage(id, sim, value);
}

// ---------------------------------------------------------------------------
// Command table

enum class State { NoSimulation, OneSimulation, Running };

// One command's expectations, indexed by State: enabled[s] is what QueryCommand must report and
// effects[s] everything OnCommand must cause in that state.
struct CommandRow
{
    int id;
    bool enabled[3]; // no simulation, one selected simulation, that simulation running
    Effects effects[3];
};

// Expected values follow the command table of the main frame: the enabling
// rules (182 needs an open simulation, 161/162 a selected one that does or
// does not run, user toolbars never exist, view commands need a document)
// and what each command sends or runs.
const CommandRow kCommandRows[] = {
    {ID_FILE_NEW,
     {true, true, true},
     {{"modal:CSimPSht", "sheet:Nueva Simulación page 0"},
      {"modal:CSimPSht", "sheet:Nueva Simulación page 0"},
      {"modal:CSimPSht", "sheet:Nueva Simulación page 0"}}},
    {ID_FILE_OPEN, {true, true, true}, {{"file:open"}, {"file:open"}, {"file:open"}}},
    {ID_SIM_SAVEAS, {false, true, true}, {{}, {"file:save"}, {"file:save"}}},
    {ID_SIM_PROPERTIES,
     {true, true, true},
     {{},
      {"send:WM_SIM_PROPERTIES", "modal:CSimPSht", "sheet:Propiedades de la Simulación page 0"},
      {"box:Debe estar la simulación detenida"}}},
    {ID_SIM_PROPERTIES2,
     {true, true, true},
     {{},
      {"send:WM_SIM_PROPERTIES", "modal:CSimPSht", "sheet:Propiedades de la Simulación page 0"},
      {"box:Debe estar la simulación detenida"}}},
    {ID_SIM_START,
     {true, true, true},
     {{}, {"send:WM_SIM_START", "run:Start alpha", "bars:Update alpha 2"}, {}}},
    {ID_SIM_START2,
     {true, true, true},
     {{}, {"send:WM_SIM_START", "run:Start alpha", "bars:Update alpha 2"}, {}}},
    {ID_SIM_STOP,
     {true, true, true},
     {{}, {}, {"send:WM_SIM_STOP", "run:Stop alpha 0", "bars:Update alpha 2"}}},
    {ID_SIM_STOP2,
     {true, true, true},
     {{}, {}, {"send:WM_SIM_STOP", "run:Stop alpha 0", "bars:Update alpha 2"}}},
    {ID_SIM_DUPLICATE,
     {true, true, true},
     {{}, {"send:WM_SIM_DUPLICATE", "file:save"}, {"send:WM_SIM_DUPLICATE", "file:save"}}},
    {ID_SIM_DUPLICATE2,
     {true, true, true},
     {{}, {"send:WM_SIM_DUPLICATE", "file:save"}, {"send:WM_SIM_DUPLICATE", "file:save"}}},
    {ID_SIM_REFRESH,
     {true, true, true},
     {{},
      {"send:WM_SIM_REFRESH", "run:Retrieve alpha", "bars:Update alpha 2"},
      {"send:WM_SIM_REFRESH", "run:Retrieve alpha", "bars:Update alpha 2"}}},
    {ID_SIM_START_DIRECT, {false, true, false}, {{}, {"run:Start alpha", "bars:Update alpha 2"}, {}}},
    {ID_SIM_STOP_DIRECT, {false, false, true}, {{}, {}, {"run:Stop alpha 0", "bars:Update alpha 2"}}},
    {ID_PREFERENCES, {true, true, true}, {{"modal:CPrefsPSht"}, {"modal:CPrefsPSht"}, {"modal:CPrefsPSht"}}},
    {ID_VERSION_CONTROL,
     {true, true, true},
     {{"modal:CPrefsPSht2"}, {"modal:CPrefsPSht2"}, {"modal:CPrefsPSht2"}}},
    {ID_VIEW_SIMLIST, {true, true, true}, {{"bars:Toggle 1"}, {"bars:Toggle 1"}, {"bars:Toggle 1"}}},
    {ID_VIEW_SIMTREE, {true, true, true}, {{"bars:Toggle 2"}, {"bars:Toggle 2"}, {"bars:Toggle 2"}}},
    {32793, {false, false, false}, {{}, {}, {}}},
    {32802, {false, false, false}, {{}, {}, {}}},
    {ID_APP_ABOUT, {true, true, true}, {{"modal:CAboutDlg"}, {"modal:CAboutDlg"}, {"modal:CAboutDlg"}}},
    {ID_VIEW_CUSTOMIZE,
     {true, true, true},
     {{"modal:CustomizeToolbars"}, {"modal:CustomizeToolbars"}, {"modal:CustomizeToolbars"}}},
    {ID_WINDOW_MANAGER,
     {true, true, true},
     {{"modal:WindowsManager"}, {"modal:WindowsManager"}, {"modal:WindowsManager"}}},
    {ID_FILE_CLOSE, {false, false, false}, {{}, {}, {}}},
    {ID_WINDOW_CASCADE, {false, false, false}, {{}, {}, {}}},
    {ID_EDIT_CUT, {false, false, false}, {{}, {}, {}}},
    {ID_FILE_PRINT, {false, false, false}, {{}, {}, {}}},
};

TEST(MainFrameCommands, EnabledStateAndWhatEachCommandDoes)
{
    // Each row runs once per state on its own fresh world with nothing open.
    for (const CommandRow& row : kCommandRows) {
        for (State state : {State::NoSimulation, State::OneSimulation, State::Running}) {
            // For the two other states alpha is opened and selected in the bars; for Running the
            // run control also marks it running.
            FrameWorld w(false, false);
            if (state != State::NoSimulation) {
                w.Open(w.SaveNew("alpha"));
                ASSERT_EQ(w.docs.simulations.GetCount(), 1u);
                w.bars.selected = w.docs.simulations.GetAt(0);
                if (state == State::Running) w.runs.SetRunning(w.bars.selected, true);
            }
            // The open's own effects are dropped, so only the command's effects are compared.
            w.ClearEffects();
            const int s = static_cast<int>(state);
            // OnCommand is called even when the command is disabled, so every disabled entry lists
            // no effects: the frame must do nothing for it.
            EXPECT_EQ(w.frame->QueryCommand(row.id).enabled, row.enabled[s]) << row.id << " state " << s;
            w.frame->OnCommand(row.id);
            EXPECT_EQ(w.Effects(), row.effects[s]) << row.id << " state " << s;
        }
    }
}

TEST(MainFrameCommands, EveryCommandOfTheMenusAndToolbarIsInTheTable)
{
    // Every command reachable from both menus, the toolbar and the accelerators must have an entry
    // in the frame's command table; menu entries without a positive command and the toolbar
    // placeholder are skipped, and toolbar zeros are separators.
    for (const MenuLine& line : kMenu128) {
        if (line.command > 0 && line.command != ID_VIEW_TOOLBARS_PLACEHOLDER) {
            EXPECT_NE(FindFrameCommand(line.command), nullptr) << line.command;
        }
    }
    for (const MenuLine& line : kMenu129) {
        if (line.command > 0 && line.command != ID_VIEW_TOOLBARS_PLACEHOLDER) {
            EXPECT_NE(FindFrameCommand(line.command), nullptr) << line.command;
        }
    }
    for (int command : kToolbar128) {
        if (command) {
            EXPECT_NE(FindFrameCommand(command), nullptr) << command;
        }
    }
    for (const Accelerator& a : kAccelerators128)
        EXPECT_NE(FindFrameCommand(a.command), nullptr) << a.command;
    // A pairwise check that no id appears twice in kFrameCommands, so a lookup by id finds one
    // entry only.
    for (size_t i = 0; i < kFrameCommands.size(); ++i)
        for (size_t j = i + 1; j < kFrameCommands.size(); ++j)
            EXPECT_NE(kFrameCommands[i].id, kFrameCommands[j].id);
}

TEST(MainFrameCommands, WithoutSelectionTheFirstSimulationIsMeantAndSelectionWins)
{
    FrameWorld w;
    // With no selection in the bars the command acts on the first listed simulation, alpha.
    w.frame->OnCommand(ID_SIM_START);
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_SIM_START", "run:Start alpha", "bars:Update alpha 2"}));
    w.ClearEffects();
    w.bars.selected = w.beta;
    w.frame->OnCommand(ID_SIM_START);
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_SIM_START", "run:Start beta", "bars:Update beta 2"}));
    // Save-as and the direct start need a selection; the first one is not taken.
    w.bars.selected = nullptr;
    w.ClearEffects();
    // Both commands are given with no selection, and neither falls back to alpha.
    w.frame->OnCommand(ID_SIM_SAVEAS);
    w.frame->OnCommand(ID_SIM_START_DIRECT);
    EXPECT_TRUE(w.Effects().empty());
}

TEST(MainFrameCommands, BarTogglesAreCheckedWhileVisibleAndTheTreeIsOffWithOneTreePerSimulation)
{
    FrameWorld single(false, false);
    // A fresh frame shows both bars, so both toggles start checked; toggling the list leaves the
    // tree's check alone.
    EXPECT_TRUE(single.frame->QueryCommand(ID_VIEW_SIMLIST).checked);
    single.frame->OnCommand(ID_VIEW_SIMLIST);
    EXPECT_FALSE(single.frame->QueryCommand(ID_VIEW_SIMLIST).checked);
    EXPECT_TRUE(single.frame->QueryCommand(ID_VIEW_SIMTREE).checked);

    // With one tree per simulation the shared tree toggle is disabled and unchecked, and invoking
    // it still does nothing.
    FrameWorld multiple(true, false);
    const auto tree = multiple.frame->QueryCommand(ID_VIEW_SIMTREE);
    EXPECT_FALSE(tree.enabled);
    EXPECT_FALSE(tree.checked);
    multiple.frame->OnCommand(ID_VIEW_SIMTREE);
    EXPECT_TRUE(multiple.Effects().empty());
}

TEST(MainFrameCommands, PropertiesInTheOneTreePerSimulationModeFirstOnlyShowsTheBar)
{
    FrameWorld w(true);
    w.bars.showBarAnswer = true; // the bar was hidden: it is brought up, no sheet
    // Whether the sheet opens depends on ShowBar's answer; the ShowBar call is listed after the
    // sheet only because bars calls are grouped after UI calls in Effects.
    w.frame->OnCommand(ID_SIM_PROPERTIES);
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_SIM_PROPERTIES", "bars:ShowBar alpha"}));
    w.ClearEffects();
    w.bars.showBarAnswer = false; // visible now: the sheet opens
    w.frame->OnCommand(ID_SIM_PROPERTIES);
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_SIM_PROPERTIES", "modal:CSimPSht",
                                    "sheet:Propiedades de la Simulación page 0", "bars:ShowBar alpha"}));
}

TEST(MainFrameCommands, WindowsDialogActivatesOrClosesTheChosenWindows)
{
    FrameWorld w;
    // Three output windows: alpha's standard output, beta's standard output and beta's standard
    // error, value 1 and 2 selecting the stream.
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 1));
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.beta, 1));
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.beta, 2));
    ASSERT_EQ(w.frame->OpenDocuments().size(), 3u);
    std::vector<std::string> listed;
    w.ui.SetModalHandler([&](kyt::IModalDialog& dialog) {
        auto* windows = dynamic_cast<CWindowsManagerDlg*>(&dialog);
        if (!windows) return kyt::MsgResult::Cancel;
        // Reads rows until item() returns null past the last one, collecting every listed window
        // title in list order.
        for (int row = 0; auto* item = windows->findChild<QListWidget*>()->item(row); ++row)
            listed.push_back(item->text().toStdString());
        // Rows 0 and 2 are alpha's output and beta's error; closing them leaves beta's output as
        // the only document.
        windows->SetSelection({0, 2});
        windows->Choose(CWindowsManagerDlg::Action::Close);
        return kyt::MsgResult::Ok;
    });
    w.frame->OnCommand(ID_WINDOW_MANAGER);
    EXPECT_EQ(listed, (std::vector<std::string>{"alpha - StdOut", "beta - StdOut", "beta - StdErr"}));
    ASSERT_EQ(w.frame->OpenDocuments().size(), 1u);
    EXPECT_EQ(w.frame->OpenDocuments()[0]->title, "beta - StdOut");
}

TEST(MainFrameCommands, PreferencesConfirmedAreSaved)
{
    FrameWorld w(false, false);
    // Ok accepts both preference sheets, and each acceptance must save the preferences once, two
    // saves in all.
    w.modalAnswer = kyt::MsgResult::Ok;
    w.frame->OnCommand(ID_VERSION_CONTROL);
    w.frame->OnCommand(ID_PREFERENCES);
    const auto calls = w.docs.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SavePreferences"), 2);
}

// ---------------------------------------------------------------------------
// Menus, toolbar and status bar

std::vector<std::string> TopMenus(QMainWindow& frame)
{
    // Captions of the menu bar's top-level actions in order, accelerator ampersands included.
    std::vector<std::string> names;
    for (QAction* a : frame.menuBar()->actions())
        names.push_back(a->text().toStdString());
    return names;
}

TEST(MainFrameMenus, MenuFollowsTheDocumentsAndTheLanguage)
{
    FrameWorld w;
    // Menu 128 is shown while no document is open and 129 once one is; the second adds the Edit
    // and Window menus.
    EXPECT_EQ(w.frame->CurrentMenu(), 128);
    EXPECT_EQ(TopMenus(*w.frame),
              (std::vector<std::string>{"&Archivo", "&Simulación", "&Ver", "&Herramientas", "A&yuda"}));
    CAppMessage open(WM_OUTPUT_OPEN, w.alpha, 1);
    w.bus.Send(open);
    EXPECT_EQ(w.frame->CurrentMenu(), 129);
    EXPECT_EQ(TopMenus(*w.frame), (std::vector<std::string>{"&Archivo", "&Edición", "&Simulación", "&Ver",
                                                            "&Herramientas", "Ve&ntana", "A&yuda"}));
    EXPECT_TRUE(w.frame->QueryCommand(ID_FILE_CLOSE).enabled);
    w.frame->OnCommand(ID_FILE_CLOSE);
    EXPECT_TRUE(w.frame->OpenDocuments().empty());
    EXPECT_EQ(w.frame->CurrentMenu(), 128);

    // English captions come from the language module; a caption it lacks stays Spanish.
    const fs::path module = w.dir / "en_EN.txt";
    // Tab-separated id and caption pairs; only two captions are given, so the three other menus
    // must keep their Spanish text.
    std::ofstream(module) << "31001\t&File\n31002\t&Simulation\n";
    std::string error;
    ASSERT_TRUE(kyt::LoadLanguageModule(module.string(), &error)) << error;
    w.frame->RetranslateUi();
    EXPECT_EQ(TopMenus(*w.frame),
              (std::vector<std::string>{"&File", "&Simulation", "&Ver", "&Herramientas", "A&yuda"}));
    // Drops the loaded language so later tests see the Spanish captions again.
    kyt::ResetStringTable();
}

TEST(MainFrameMenus, ToolbarListMenuTextsFollowTheCurrentLanguagePreference)
{
    FrameWorld w;
    QMenu menu;
    // The menu is filled twice and read afresh each time, so a fill must replace earlier actions:
    // appending would leave ten entries.
    w.frame->FillToolbarListMenu(menu);
    std::vector<std::string> texts;
    for (QAction* a : menu.actions())
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    // No user toolbar exists, so positions 3 to 12 are not shown.
    EXPECT_EQ(texts, (std::vector<std::string>{"Barra E&stándar", "&Lista de Simulaciones",
                                               "&Arbol de Simulaciones", "-", "&Personalizar..."}));
    // Lang 0 switches these captions to English without any language module being loaded.
    w.docs.preferences.Lang = 0;
    w.frame->FillToolbarListMenu(menu);
    texts.clear();
    for (QAction* a : menu.actions())
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"&Standard Toolbar", "Simulations &List", "Simulations &Tree",
                                               "-", "&Customize..."}));
}

TEST(MainFrameMenus, ToolbarButtonsAndStatusPanes)
{
    FrameWorld w;
    std::vector<int> buttons;
    for (QAction* a : w.frame->StandardToolbar()->actions())
        buttons.push_back(a->isSeparator() ? 0 : a->data().toInt());
    std::vector<int> expected(kToolbar128.begin(), kToolbar128.end());
    expected.push_back(-1); // the customise drop-down closes it
    EXPECT_EQ(buttons, expected);
    // Found by object name; its drop-down holds just the customise action, and triggering it opens
    // the same dialog as ID_VIEW_CUSTOMIZE.
    auto* customise = w.frame->StandardToolbar()->findChild<QToolButton*>("customiseButton");
    ASSERT_NE(customise, nullptr);
    ASSERT_EQ(customise->menu()->actions().size(), 1);
    EXPECT_EQ(customise->menu()->actions()[0]->text(), "&Personalizar...");
    customise->menu()->actions()[0]->trigger();
    EXPECT_EQ(w.Effects(), (Effects{"modal:CustomizeToolbars"}));
    EXPECT_EQ(w.frame->StandardToolbar()->windowTitle(), "Standard");
    // Four labels in order: the ready text, then the three lock-key panes.
    const auto panes = w.frame->statusBar()->findChildren<QLabel*>();
    const auto texts = [&] {
        std::vector<std::string> shown;
        for (QLabel* l : panes)
            shown.push_back(l->text().toStdString());
        return shown;
    };
    // The lock keys show their names only while the keyboard says they are
    // on: nothing where it cannot say, as here (offscreen).
    EXPECT_EQ(texts(), (std::vector<std::string>{"Listo", "", "", ""}));
    // A reader that reports every lock key on; it is set back to null afterwards so other tests
    // see the offscreen default.
    SetLockKeyReader([] { return LockKeyState{true, true, true}; });
    w.frame->UpdateLockPanes();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Listo", "MAY", "NUM", "DES"}));
    SetLockKeyReader(nullptr);
}

// ---------------------------------------------------------------------------
// Message table

struct Extra
{
    // Objects Furnish adds to alpha, kept so rows can put them in messages and expectations.
    fs::path resultFile;
    CSimResult* result = nullptr;
    CGraph* graph2D = nullptr;
    CGraph* graph3D = nullptr;
};

// Gives alpha a result file on disk and a 2-D and a 3-D graph.
Extra Furnish(FrameWorld& w)
{
    // The folder ends in a slash; the rows expect the views to open the folder followed by
    // Ion.01.dat, which is e.resultFile.
    Extra e;
    const fs::path folder = w.dir / "sims" / "alpha" / "Dalpha.in";
    fs::create_directories(folder);
    e.resultFile = folder / "Ion.01.dat";
    std::ofstream(e.resultFile) << "1 2\n3 4\n";
    w.alpha->m_Results->m_Folder = folder.string() + "/";
    w.alpha->m_Results->Add("Ion.01.dat");
    e.result = w.alpha->m_Results->GetAt(0);
    auto graph = std::make_unique<CGraph>();
    graph->SetName("Graphic 0000");
    w.alpha->m_Graphs->m_Graphs.push_back(std::move(graph));
    e.graph2D = w.alpha->m_Graphs->m_Graphs.back().get();
    // The 3-D graph is built on the result file; rows below expect it to go whenever that file
    // goes, while the 2-D graph stays.
    e.graph3D = w.alpha->m_Graphs->NewGraph3D(e.resultFile.string());
    // Furnishing effects are dropped, so each row starts from an empty record.
    w.ClearEffects();
    return e;
}

struct MessageRow
{
    // Used as the SCOPED_TRACE label; the functions run in order before, make, delivery, expected,
    // check, so make may name objects that before created.
    const char* name;
    std::function<void(FrameWorld&, Extra&)> before; // may be empty
    std::function<CAppMessage(FrameWorld&, Extra&)> make;
    std::function<Effects(FrameWorld&, Extra&)> expected;
    std::function<void(FrameWorld&, Extra&)> check; // may be empty
};

// Expected effects follow each handler's description in the message table:
// which bars part is refreshed (1 everything, 2 run status, 3 results,
// 4 2-D graphs, 5 3-D graphs), which document is opened with which key, and
// which run-control call is made.
std::vector<MessageRow> MessageRows()
{
    // For rows whose message must leave no visible effect.
    const auto none = [](FrameWorld&, Extra&) { return Effects{}; };
    return {
        {"WM_SIM_PROPERTIES",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_PROPERTIES, w.alpha, 3); },
         [](FrameWorld&, Extra&) {
             // Value 3 becomes the sheet's start page.
             return Effects{"modal:CSimPSht", "sheet:Propiedades de la Simulación page 3"};
         },
         {}},
        {"WM_SIM_PROPERTIES confirmed",
         [](FrameWorld& w, Extra&) { w.modalAnswer = kyt::MsgResult::Ok; },
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_PROPERTIES, w.alpha, 0); },
         [](FrameWorld&, Extra&) {
             // Accepting the sheet refreshes alpha's whole row, part 1, in the bars.
             return Effects{"modal:CSimPSht", "sheet:Propiedades de la Simulación page 0",
                            "bars:Update alpha 1"};
         },
         {}},
        {"WM_SIM_DELETE",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_DELETE, w.beta); },
         [](FrameWorld&, Extra&) { return Effects{"run:Release beta 0", "bars:Remove beta"}; },
         [](FrameWorld& w, Extra&) {
             // Beta leaves the list and alpha keeps index 0.
             ASSERT_EQ(w.docs.simulations.GetCount(), 1u);
             EXPECT_EQ(w.docs.simulations.GetAt(0), w.alpha);
         }},
        {"WM_SIM_SORTED",
         {},
         [](FrameWorld&, Extra&) {
             // A sorting request names no simulation; the value 102 is passed through to the bars'
             // SortTree along with the comparison.
             CAppMessage m = Msg(WM_SIM_SORTED, nullptr, 102);
             m.compare = [](const CSimulation*, const CSimulation*, std::int64_t) { return 0; };
             return m;
         },
         [](FrameWorld&, Extra&) { return Effects{"bars:SortTree f 102"}; },
         {}},
        {"WM_SIM_OPEN",
         {},
         [](FrameWorld& w, Extra&) {
             CAppMessage m = Msg(WM_SIM_OPEN);
             // Runs inside make, after Furnish, so gamma's file is written just before the message
             // is built; with alpha and beta the list then holds three.
             m.text = w.SaveNew("gamma");
             return m;
         },
         // The row shows the version and times of its last run, once loaded.
         [](FrameWorld&, Extra&) { return Effects{"bars:Add gamma 0", "bars:Update gamma 2"}; },
         [](FrameWorld& w, Extra&) { EXPECT_EQ(w.docs.simulations.GetCount(), 3u); }},
        {"WM_SIM_DUPLICATE",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_DUPLICATE, w.alpha); },
         [](FrameWorld&, Extra&) { return Effects{"file:save"}; },
         {}},
        {"WM_SIM_START",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_START, w.alpha); },
         [](FrameWorld&, Extra&) {
             // The start is followed by a run-status refresh only when run control accepts it, as
             // the refused row below shows.
             return Effects{"run:Start alpha", "bars:Update alpha 2"};
         },
         {}},
        {"WM_SIM_START refused",
         [](FrameWorld& w, Extra&) { w.runs.startAnswer = false; },
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_START, w.alpha); },
         [](FrameWorld&, Extra&) { return Effects{"run:Start alpha"}; },
         {}},
        {"WM_SIM_STOP not running",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_STOP, w.alpha); },
         none,
         {}},
        {"WM_SIM_STOP running",
         [](FrameWorld& w, Extra&) { w.runs.SetRunning(w.alpha, true); },
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_STOP, w.alpha); },
         [](FrameWorld&, Extra&) {
             // Stop reaches run control only while alpha runs; the row above shows nothing happens
             // otherwise.
             return Effects{"run:Stop alpha 0", "bars:Update alpha 2"};
         },
         {}},
        {"WM_SIM_FINISHED",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_FINISHED, w.beta); },
         [](FrameWorld&, Extra&) { return Effects{"run:Finished beta", "bars:Update beta 2"}; },
         {}},
        {"WM_SIM_FINISHED reloads the views of its results",
         [](FrameWorld& w, Extra& e) {
             // An open text view, and an open 2-D graph that now carries a series from the result
             // file, so the finished run must refresh both.
             CAppMessage m = Msg(WM_RESULT_OPEN, w.alpha);
             m.result = e.result;
             w.bus.Send(m);
             e.graph2D->AddSeries(e.resultFile.string());
             CAppMessage g = Msg(WM_GRAPH_OPEN, w.alpha);
             g.graph = e.graph2D;
             w.bus.Send(g);
             w.ClearEffects();
         },
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_FINISHED, w.alpha); },
         [](FrameWorld&, Extra& e) {
             // The graph view of the file is reported Updated and the text view reloads the file.
             return Effects{"run:Finished alpha", "bars:Update alpha 2",
                            "view:Updated " + e.resultFile.string(), "view:Text file " + e.resultFile.string()};
         },
         [](FrameWorld& w, Extra&) { EXPECT_EQ(w.frame->OpenDocuments().size(), 2u); }},
        {"WM_SIM_FINISHED closes the view of a file the run took away, saying so",
         [](FrameWorld& w, Extra& e) {
             // The file is removed after its view opened, so the finished run finds it missing.
             CAppMessage m = Msg(WM_RESULT_OPEN, w.alpha);
             m.result = e.result;
             w.bus.Send(m);
             fs::remove(e.resultFile);
             w.ClearEffects();
         },
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_FINISHED, w.alpha); },
         [](FrameWorld&, Extra& e) {
             // The 3-D graph of the file goes with it, from both graph parts.
             return Effects{"box:Se ha cerrado la ventana de " + e.resultFile.string() +
                                ": la ejecución que acaba de terminar no ha dejado ese fichero.",
                            "run:Finished alpha", "bars:Update alpha 2", "bars:Update alpha 4",
                            "bars:Update alpha 5"};
         },
         [](FrameWorld& w, Extra& e) {
             // The view closed and the 3-D graph built on the file was removed; the 2-D graph
             // remains.
             EXPECT_TRUE(w.frame->OpenDocuments().empty());
             ASSERT_EQ(w.alpha->m_Graphs->m_Graphs.size(), 1u);
             EXPECT_EQ(w.alpha->m_Graphs->m_Graphs[0].get(), e.graph2D);
         }},
        {"WM_RESULT_ADDED",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_RESULT_ADDED, w.alpha); },
         [](FrameWorld&, Extra&) { return Effects{"bars:Update alpha 3"}; },
         {}},
        {"WM_RESULT_REMOVED",
         {},
         [](FrameWorld& w, Extra&) {
             // The entry has left the list already; only the simulation counts.
             static CSimResult gone("gone.dat");
             // Static keeps the address valid after make returns, since the message holds only a
             // pointer to the result.
             CAppMessage m = Msg(WM_RESULT_REMOVED, w.alpha);
             m.result = &gone;
             return m;
         },
         [](FrameWorld&, Extra&) { return Effects{"bars:Update alpha 3"}; },
         {}},
        {"WM_RESULT_OPEN",
         {},
         [](FrameWorld& w, Extra& e) {
             CAppMessage m = Msg(WM_RESULT_OPEN, w.alpha);
             m.result = e.result;
             return m;
         },
         [](FrameWorld&, Extra& e) { return Effects{"view:Text file " + e.resultFile.string()}; },
         [](FrameWorld& w, Extra&) {
             ASSERT_EQ(w.frame->OpenDocuments().size(), 1u);
             // The title joins the simulation's name and the result's file name.
             EXPECT_EQ(w.frame->OpenDocuments()[0]->title, "alpha - Ion.01.dat");
         }},
        {"WM_RESULT_OPEN twice activates",
         [](FrameWorld& w, Extra& e) {
             CAppMessage m = Msg(WM_RESULT_OPEN, w.alpha);
             m.result = e.result;
             w.bus.Send(m);
             w.ClearEffects();
         },
         [](FrameWorld& w, Extra& e) {
             // The second open of the same result must record nothing and open no second document.
             CAppMessage m = Msg(WM_RESULT_OPEN, w.alpha);
             m.result = e.result;
             return m;
         },
         none, [](FrameWorld& w, Extra&) { EXPECT_EQ(w.frame->OpenDocuments().size(), 1u); }},
        {"WM_RESULT_OPEN of a file gone", [](FrameWorld&, Extra& e) { fs::remove(e.resultFile); },
         [](FrameWorld& w, Extra& e) {
             // Opening a missing file still asks for a text view, but the result is then taken off
             // the list and no document stays.
             CAppMessage m = Msg(WM_RESULT_OPEN, w.alpha);
             m.result = e.result;
             return m;
         },
         [](FrameWorld&, Extra& e) { return Effects{"view:Text file " + e.resultFile.string()}; },
         [](FrameWorld& w, Extra&) {
             EXPECT_EQ(w.alpha->m_Results->GetCount(), 0u) << "the result leaves the list";
             EXPECT_TRUE(w.frame->OpenDocuments().empty());
         }},
        {"WM_RESULT_DELETE",
         [](FrameWorld& w, Extra& e) {
             CAppMessage m = Msg(WM_RESULT_OPEN, w.alpha);
             m.result = e.result;
             w.bus.Send(m);
             w.ClearEffects();
         },
         [](FrameWorld& w, Extra& e) {
             // Deleting removes the file, the result, its text window and its 3-D graph, and
             // refreshes the 2-D and 3-D graph parts, 4 and 5.
             CAppMessage m = Msg(WM_RESULT_DELETE, w.alpha);
             m.result = e.result;
             return m;
         },
         [](FrameWorld&, Extra&) { return Effects{"bars:Update alpha 4", "bars:Update alpha 5"}; },
         [](FrameWorld& w, Extra& e) {
             EXPECT_TRUE(w.frame->OpenDocuments().empty()) << "its text window is closed";
             EXPECT_FALSE(fs::exists(e.resultFile));
             EXPECT_EQ(w.alpha->m_Results->GetCount(), 0u);
             // Its 3-D graph went with it; the graph of other files stays.
             ASSERT_EQ(w.alpha->m_Graphs->m_Graphs.size(), 1u);
             EXPECT_EQ(w.alpha->m_Graphs->m_Graphs[0].get(), e.graph2D);
         }},
        {"WM_RESULT_UPDATED",
         [](FrameWorld& w, Extra& e) {
             CAppMessage m = Msg(WM_RESULT_OPEN, w.alpha);
             m.result = e.result;
             w.bus.Send(m);
             CAppMessage g = Msg(WM_GRAPH_OPEN, w.alpha);
             g.graph = e.graph2D;
             w.bus.Send(g);
             w.ClearEffects();
         },
         [](FrameWorld& w, Extra& e) {
             CAppMessage m = Msg(WM_RESULT_UPDATED, w.alpha);
             m.result = e.result;
             return m;
         },
         [](FrameWorld&, Extra& e) {
             // Both open views follow the update: the text view reloads the file, then an Updated
             // notice names it.
             return Effects{"view:Text file " + e.resultFile.string(),
                            "view:Updated " + e.resultFile.string()};
         },
         {}},
        {"WM_OUTPUT_OPEN output",
         [](FrameWorld& w, Extra&) {
             const std::string text = "# Simulating\n";
             // Output already in the buffer before the window opens is what the new view shows.
             w.runs.OutputBuffer(*w.alpha, 1)->Append(text.data(), text.size());
         },
         [](FrameWorld& w, Extra&) { return Msg(WM_OUTPUT_OPEN, w.alpha, 1); },
         [](FrameWorld&, Extra&) { return Effects{"view:Text buffer # Simulating\n"}; },
         [](FrameWorld& w, Extra&) {
             ASSERT_EQ(w.frame->OpenDocuments().size(), 1u);
             // The key pairs the simulation's path with the stream, and the title its name with
             // the stream.
             EXPECT_EQ(w.frame->OpenDocuments()[0]->key, w.alphaPath + " - StdOut");
             EXPECT_EQ(w.frame->OpenDocuments()[0]->title, "alpha - StdOut");
         }},
        {"WM_OUTPUT_OPEN local error",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_OUTPUT_OPEN, w.alpha, 2); },
         [](FrameWorld&, Extra&) { return Effects{"view:Text buffer "}; },
         [](FrameWorld& w, Extra&) {
             // Value 2 for a local run opens the standard-error buffer, empty here, under the
             // StdErr key.
             ASSERT_EQ(w.frame->OpenDocuments().size(), 1u);
             EXPECT_EQ(w.frame->OpenDocuments()[0]->key, w.alphaPath + " - StdErr");
         }},
        {"WM_OUTPUT_OPEN remote error", [](FrameWorld& w, Extra&) { w.runs.local = false; },
         [](FrameWorld& w, Extra&) { return Msg(WM_OUTPUT_OPEN, w.alpha, 2); },
         [](FrameWorld& w, Extra&) {
             // When the run is not local the error stream is a file in the simulation's folder
             // named after it, made empty if absent.
             return Effects{"view:Text file " + (w.dir / "sims" / "alpha" / "alpha_stderr").string()};
         },
         [](FrameWorld& w, Extra&) {
             const fs::path file = w.dir / "sims" / "alpha" / "alpha_stderr";
             ASSERT_TRUE(fs::exists(file)) << "an empty error file is made";
             EXPECT_EQ(fs::file_size(file), 0u);
             EXPECT_EQ(w.frame->OpenDocuments()[0]->title, "alpha - StdErr");
         }},
        {"WM_OUTPUT_ARRIVED with nothing open",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_OUTPUT_ARRIVED, w.alpha, 3); },
         none,
         [](FrameWorld& w, Extra&) { EXPECT_TRUE(w.frame->OpenDocuments().empty()); }},
        {"WM_OUTPUT_ARRIVED output only",
         [](FrameWorld& w, Extra&) {
             // Both streams are open but value 1 says only output arrived, so only the output view
             // reloads.
             w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 1));
             w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 2));
             const std::string text = "more";
             w.runs.OutputBuffer(*w.alpha, 1)->Append(text.data(), text.size());
             w.ClearEffects();
         },
         [](FrameWorld& w, Extra&) { return Msg(WM_OUTPUT_ARRIVED, w.alpha, 1); },
         [](FrameWorld&, Extra&) { return Effects{"view:Text buffer more"}; },
         {}},
        {"WM_GRAPH_OPEN",
         {},
         [](FrameWorld& w, Extra& e) {
             // Graph windows are keyed by the graph's name alone and titled with the simulation's
             // name in front.
             CAppMessage m = Msg(WM_GRAPH_OPEN, w.alpha);
             m.graph = e.graph2D;
             return m;
         },
         [](FrameWorld&, Extra&) { return Effects{"view:Graph Graphic 0000"}; },
         [](FrameWorld& w, Extra&) {
             ASSERT_EQ(w.frame->OpenDocuments().size(), 1u);
             EXPECT_EQ(w.frame->OpenDocuments()[0]->key, "Graphic 0000");
             EXPECT_EQ(w.frame->OpenDocuments()[0]->title, "alpha - Graphic 0000");
         }},
        {"WM_GRAPH3D_OPEN",
         {},
         [](FrameWorld& w, Extra& e) {
             // The expected name is the one NewGraph3D gave the graph in Furnish.
             CAppMessage m = Msg(WM_GRAPH3D_OPEN, w.alpha);
             m.graph = e.graph3D;
             return m;
         },
         [](FrameWorld&, Extra&) { return Effects{"view:Graph3D Graphic3D 0001"}; },
         {}},
        {"WM_GRAPH3D_OPEN without a graph",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_GRAPH3D_OPEN, w.alpha); },
         none,
         {}},
        {"WM_GRAPH_DELETE",
         [](FrameWorld& w, Extra& e) {
             CAppMessage m = Msg(WM_GRAPH_OPEN, w.alpha);
             m.graph = e.graph2D;
             w.bus.Send(m);
             w.ClearEffects();
         },
         [](FrameWorld& w, Extra& e) {
             // Deleting the open 2-D graph closes its window and leaves only the 3-D graph in
             // alpha's list.
             CAppMessage m = Msg(WM_GRAPH_DELETE, w.alpha);
             m.graph = e.graph2D;
             return m;
         },
         [](FrameWorld&, Extra&) {
             return Effects{"bars:Update alpha 4", "bars:Update alpha 5"};
         },
         [](FrameWorld& w, Extra&) {
             EXPECT_TRUE(w.frame->OpenDocuments().empty());
             EXPECT_EQ(w.alpha->m_Graphs->m_Graphs.size(), 1u);
         }},
        {"WM_AUTOSAVE", [](FrameWorld& w, Extra&) { w.bars.selected = w.beta; },
         [](FrameWorld&, Extra&) { return Msg(WM_AUTOSAVE); }, none,
         [](FrameWorld& w, Extra&) {
             // Preferences are saved last, and the workspace file lists each open simulation's
             // path in list order, one per line; the selection set before does not change that
             // order.
             EXPECT_EQ(w.docs.Calls().back(), "SavePreferences");
             EXPECT_EQ(ReadAll(w.dir / "data" / "workspace.dat"), w.alphaPath + "\n" + w.betaPath + "\n");
         }},
        {"WM_SIM_REFRESH",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_SIM_REFRESH, w.alpha); },
         [](FrameWorld&, Extra&) {
             // Refresh retrieves the run's state and refreshes the run status even though alpha is
             // not running.
             return Effects{"run:Retrieve alpha", "bars:Update alpha 2"};
         },
         {}},
        {"WM_SIM_CHANGED",
         {},
         [](FrameWorld&, Extra&) {
             // Static keeps the address alive after make returns; any changed item makes the frame
             // refresh the list rows.
             static int treeItem;
             CAppMessage m = Msg(WM_SIM_CHANGED);
             m.object = &treeItem;
             return m;
         },
         [](FrameWorld&, Extra&) { return Effects{"bars:RefreshListRows"}; },
         {}},
        {"WM_GRAPHS_CHANGED",
         {},
         [](FrameWorld& w, Extra&) { return Msg(WM_GRAPHS_CHANGED, w.alpha); },
         [](FrameWorld&, Extra&) { return Effects{"bars:Update alpha 4"}; },
         {}},
        {"WM_TREEBAR_CLOSED",
         [](FrameWorld& w, Extra&) { w.bars.treeBars.push_back(&w.bars); },
         [](FrameWorld& w, Extra&) {
             // The closed bar is the bars double itself, registered in treeBars beforehand, so the
             // frame asks the bars to remove it.
             CAppMessage m = Msg(WM_TREEBAR_CLOSED);
             m.object = &w.bars;
             return m;
         },
         [](FrameWorld&, Extra&) { return Effects{"bars:RemoveTreeBar"}; },
         {}},
        {"WM_WORKSPACE_RESET",
         {},
         [](FrameWorld&, Extra&) { return Msg(WM_WORKSPACE_RESET, nullptr, 1); },
         [](FrameWorld&, Extra&) { return Effects{"bars:Reset 1"}; },
         {}},
        {"WM_LOOK_CHANGED", [](FrameWorld& w, Extra&) { w.docs.preferences.OneNoteTabsView = false; },
         [](FrameWorld&, Extra&) { return Msg(WM_LOOK_CHANGED); }, none,
         [](FrameWorld& w, Extra&) {
             // With notebook tabs off the document area switches to triangular tabs.
             EXPECT_EQ(w.frame->DocumentArea()->tabShape(), QTabWidget::Triangular);
         }},
        {"WM_SCROLLGRAPH_CHANGED",
         [](FrameWorld& w, Extra& e) {
             // Both graph views are open, yet the scroll change reaches the views as a single call
             // carrying the value.
             CAppMessage m = Msg(WM_GRAPH_OPEN, w.alpha);
             m.graph = e.graph2D;
             w.bus.Send(m);
             CAppMessage m3 = Msg(WM_GRAPH3D_OPEN, w.alpha);
             m3.graph = e.graph3D;
             w.bus.Send(m3);
             w.ClearEffects();
         },
         [](FrameWorld&, Extra&) { return Msg(WM_SCROLLGRAPH_CHANGED, nullptr, 1); },
         [](FrameWorld&, Extra&) { return Effects{"view:Scroll 1"}; },
         {}},
        {"WM_GRAPH_READBACK is a view's",
         {},
         [](FrameWorld&, Extra&) { return Msg(WM_GRAPH_READBACK); },
         none,
         {}},
    };
}

TEST(MainFrameMessages, EachHandlerDoesWhatTheTableSays)
{
    // Each row gets a fresh world and fresh furnishings, so no row depends on what another left
    // behind.
    for (const MessageRow& row : MessageRows()) {
        SCOPED_TRACE(row.name);
        FrameWorld w;
        Extra e = Furnish(w);
        if (row.before) row.before(w, e);
        const CAppMessage message = row.make(w, e);
        w.ClearEffects();
        // Given straight to OnAppMessage, not through the bus, so no send record appears among the
        // effects.
        w.frame->OnAppMessage(message);
        EXPECT_EQ(w.Effects(), row.expected(w, e));
        if (row.check) row.check(w, e);
    }
}

TEST(MainFrameMessages, EveryMessageNamingAClosedSimulationIsDropped)
{
    FrameWorld w;
    Extra e = Furnish(w);
    // Beta is the one closed; its raw pointer is kept only to build the messages.
    CSimulation* const gone = w.beta;
    // Every message is made while the simulation lives (as a sender makes it)
    // and arrives after it was closed.
    std::vector<std::pair<const AppMessageInfo*, CAppMessage>> late;
    // Only payloads that carry a simulation are built, each with value 1 and alpha's live result
    // and graph.
    for (const AppMessageInfo& info : AppMessageTable) {
        if (info.payload != AppPayload::Simulation && info.payload != AppPayload::SimulationValue &&
            info.payload != AppPayload::SimulationResult && info.payload != AppPayload::SimulationGraph)
            continue;
        CAppMessage m(info.id, gone, 1);
        m.result = e.result; // alive, but not the closed simulation's
        m.graph = e.graph2D;
        // Stamped now, while beta lives, as a sender would stamp them, so the frame can later tell
        // that beta is gone.
        m.StampSerials();
        late.emplace_back(&info, m);
    }
    w.bus.Send(Msg(WM_SIM_DELETE, gone));
    ASSERT_FALSE(w.docs.simulations.Contains(gone));
    int checked = 0;
    for (const auto& [info, m] : late) {
        w.ClearEffects();
        w.frame->OnAppMessage(m);
        EXPECT_TRUE(w.Effects().empty()) << info->name;
        ++checked;
    }
    // The number of table entries with a simulation payload; it changes whenever the message table
    // does.
    EXPECT_EQ(checked, 18);
    // Nothing was opened, and alpha is still listed.
    EXPECT_TRUE(w.frame->OpenDocuments().empty());
    EXPECT_EQ(w.docs.simulations.GetCount(), 1u);
}

TEST(MainFrameMessages, ALateMessageNeverMatchesANewObjectAtAFreedOnesAddress)
{
    FrameWorld w;
    Extra e = Furnish(w);
    // Made while alpha, its result and its graph live (the bus records the serials).
    CAppMessage late = Msg(WM_SIM_PROPERTIES, w.alpha, 0);
    CAppMessage lateResult = Msg(WM_RESULT_OPEN, w.alpha);
    lateResult.result = e.result;
    lateResult.StampSerials();
    CAppMessage lateGraph = Msg(WM_GRAPH_OPEN, w.alpha);
    lateGraph.graph = e.graph2D;
    lateGraph.StampSerials();
    // Only the address is kept, to compare with where the next simulation lands.
    const void* freedAddress = w.alpha;
    w.bus.Send(Msg(WM_SIM_DELETE, w.alpha));
    // The next simulation of the same size usually takes the freed block.
    std::unique_ptr<CSimulation> fresh = std::make_unique<CSimulation>();
    // The test proves something only when the new object reuses the freed block, so any other
    // placement skips it.
    if (static_cast<const void*>(fresh.get()) != freedAddress)
        GTEST_SKIP() << "the allocator placed the new simulation elsewhere (it does under the address sanitizer)";
    ASSERT_TRUE(fresh->Load(w.alphaPath));
    // Add takes ownership; the new simulation is read back from the end of the list.
    ASSERT_TRUE(w.docs.simulations.Add(fresh));
    CSimulation* reborn = w.docs.simulations.GetAt(w.docs.simulations.GetCount() - 1);
    ASSERT_EQ(static_cast<const void*>(reborn), freedAddress);
    w.ClearEffects();
    w.frame->OnAppMessage(late);
    w.frame->OnAppMessage(lateResult);
    w.frame->OnAppMessage(lateGraph);
    EXPECT_TRUE(w.Effects().empty()) << "the late messages name the freed simulation, not the new one";
    // A message made for the new simulation reaches it.
    w.bus.Send(Msg(WM_SIM_PROPERTIES, reborn, 0));
    // A fresh message reaches the reborn simulation, so the earlier silence came from the stale
    // serials, not from the address.
    EXPECT_EQ(w.sheets.size(), 1u);
}

TEST(MainFrameMessages, AResultOrGraphDeletedTwiceIsDeletedOnce)
{
    FrameWorld w;
    Extra e = Furnish(w);
    CAppMessage del = Msg(WM_RESULT_DELETE, w.alpha);
    del.result = e.result;
    del.StampSerials(); // made while the result lives; the copy posted again is stale
    // The recording bus delivers a post at once, so the file and the result are gone when Post
    // returns.
    w.bus.Post(del);
    ASSERT_FALSE(fs::exists(e.resultFile));
    // The result's 3-D graph went with it.
    ASSERT_EQ(w.alpha->m_Graphs->m_Graphs.size(), 1u);
    // A new file of the same name appears (a later run fetched it); the second,
    // stale request must not take it.
    std::ofstream(e.resultFile) << "5 6\n";
    w.bus.Post(del);
    EXPECT_TRUE(fs::exists(e.resultFile)) << "the second request names a result that is gone";

    CAppMessage graphDel = Msg(WM_GRAPH_DELETE, w.alpha);
    graphDel.graph = e.graph2D;
    graphDel.StampSerials();
    // The first graph delete removes the 2-D graph; the 3-D one went with the result earlier, so
    // the list ends empty.
    w.bus.Post(graphDel);
    w.ClearEffects();
    w.bus.Post(graphDel);
    EXPECT_EQ(w.Effects(), (Effects{"post:WM_GRAPH_DELETE"})) << "dropped: no refresh";
    EXPECT_TRUE(w.alpha->m_Graphs->m_Graphs.empty());
}

TEST(MainFrameMessages, AResultOfAnotherSimulationIsDropped)
{
    FrameWorld w;
    Extra e = Furnish(w);
    CAppMessage open = Msg(WM_RESULT_OPEN, w.beta); // alpha's result named with beta
    open.result = e.result;
    // Given straight to the frame, so even a send record is absent.
    w.frame->OnAppMessage(open);
    EXPECT_TRUE(w.Effects().empty());
}

TEST(MainFrameMessages, RenamedInItsSheetItsWindowsAreRetitled)
{
    FrameWorld w;
    Extra e = Furnish(w);
    CAppMessage open = Msg(WM_RESULT_OPEN, w.alpha);
    open.result = e.result;
    w.bus.Send(open);
    CAppMessage graph = Msg(WM_GRAPH_OPEN, w.alpha);
    graph.graph = e.graph2D;
    w.bus.Send(graph);
    CAppMessage graph3 = Msg(WM_GRAPH3D_OPEN, w.alpha);
    graph3.graph = e.graph3D;
    w.bus.Send(graph3);
    // The sheet renames alpha while it is open; accepting it retitles the result and 2-D graph
    // windows, while the 3-D graph's title keeps the old name.
    w.ui.SetModalHandler([&](kyt::IModalDialog&) {
        w.alpha->m_Name = "omega";
        return kyt::MsgResult::Ok;
    });
    w.bus.Send(Msg(WM_SIM_PROPERTIES, w.alpha, 0));
    std::vector<std::string> titles;
    for (const auto& doc : w.frame->OpenDocuments())
        titles.push_back(doc->window->windowTitle().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"omega - Ion.01.dat", "omega - Graphic 0000",
                                                "alpha - Graphic3D 0001"}));
}

TEST(MainFrameMessages, DeletingASimulationClosesItsWindowsFirst)
{
    FrameWorld w;
    Extra e = Furnish(w);
    CAppMessage open = Msg(WM_RESULT_OPEN, w.alpha);
    open.result = e.result;
    w.bus.Send(open);
    CAppMessage graph = Msg(WM_GRAPH3D_OPEN, w.alpha);
    graph.graph = e.graph3D;
    w.bus.Send(graph);
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.beta, 1));
    ASSERT_EQ(w.frame->OpenDocuments().size(), 3u);
    // Alpha's two windows close before it goes; beta's output window stays, with one MDI subwindow
    // left.
    w.bus.Send(Msg(WM_SIM_DELETE, w.alpha));
    ASSERT_EQ(w.frame->OpenDocuments().size(), 1u) << "beta's window stays";
    EXPECT_EQ(w.frame->OpenDocuments()[0]->simulation, w.beta);
    EXPECT_EQ(w.frame->DocumentArea()->subWindowList().size(), 1);
}

TEST(MainFrameMessages, AWindowTheUserClosesLeavesTheRecords)
{
    FrameWorld w;
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 1));
    ASSERT_EQ(w.frame->OpenDocuments().size(), 1u);
    w.frame->OpenDocuments()[0]->window->close();
    // Flushing deferred deletes destroys the window, after which the frame has dropped its record
    // and returned to menu 128.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.frame->OpenDocuments().empty());
    EXPECT_EQ(w.frame->CurrentMenu(), 128);
}

TEST(MainFrameMessages, AViewThatCannotBeMadeSaysSoAndOpensNothing)
{
    FrameWorld w;
    // The factory makes no view: the fixed message is shown and nothing opens.
    w.views.failCreate = true;
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 1));
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_OUTPUT_OPEN", "box:Failed to create empty document."}));
    w.views.failCreate = false;
    // The view is made but its fill fails: the fill attempt is recorded, yet no document stays
    // open.
    w.views.failFill = true;
    w.ClearEffects();
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 1));
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_OUTPUT_OPEN", "view:Text buffer "}))
        << "a failed fill shows nothing";
    EXPECT_TRUE(w.frame->OpenDocuments().empty());
}

TEST(MainFrameMessages, ResultListReportsArriveAsSentMessages)
{
    CRecordingMessageBus bus;
    // Turns result-list reports into sent bus messages; the added report carries no result
    // pointer, the other two carry the result.
    CBusDocumentEvents events(bus);
    CSimulation sim;
    CSimResult result("Ion.01.dat");
    events.ResultAdded(&sim);
    events.ResultUpdated(&sim, &result);
    events.ResultRemoved(&sim, &result);
    const auto records = bus.Records();
    ASSERT_EQ(records.size(), 3u);
    const AppMessageId ids[] = {WM_RESULT_ADDED, WM_RESULT_UPDATED, WM_RESULT_REMOVED};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].message.id, ids[i]);
        EXPECT_EQ(records[i].delivery, CRecordingMessageBus::Delivery::Sent);
        EXPECT_EQ(records[i].message.simulation, &sim);
        EXPECT_EQ(records[i].message.result, i == 0 ? nullptr : &result);
    }
}

// ---------------------------------------------------------------------------
// Simulations through the frame on real files

TEST(MainFrameFiles, OpenSaveAsDuplicateAndDeleteOnRealFiles)
{
    FrameWorld w(false, false);
    const std::string alphaPath = w.SaveNew("alpha", 4321);

    // Open through the command: the open dialog starts in "sims/".
    w.ui.QueueFile(alphaPath);
    // The queued path answers the open dialog.
    w.frame->OnCommand(ID_FILE_OPEN);
    ASSERT_EQ(w.docs.simulations.GetCount(), 1u);
    CSimulation* alpha = w.docs.simulations.GetAt(0);
    EXPECT_EQ(alpha->GetName(), "alpha");
    EXPECT_EQ(alpha->m_Seed1, 4321);
    ASSERT_FALSE(w.ui.Calls().empty());
    // The first recorded UI call is the open dialog; it starts in sims/ with a trailing slash.
    EXPECT_EQ(w.ui.Calls()[0].file.initialFolder, (w.dir / "sims").string() + "/");

    // The same file again is refused, and the refused copy writes nothing.
    const auto before = fs::last_write_time(alphaPath);
    // The write time and bytes are taken to prove the refused second open writes nothing.
    const std::string bytes = ReadAll(alphaPath);
    w.ui.Clear();
    w.Open(alphaPath);
    EXPECT_EQ(w.docs.simulations.GetCount(), 1u);
    ASSERT_EQ(w.ui.Messages().size(), 1u);
    EXPECT_EQ(w.ui.Messages()[0].text, "No se puede añadir la misma simulación mas de una vez");
    EXPECT_EQ(fs::last_write_time(alphaPath), before);
    EXPECT_EQ(ReadAll(alphaPath), bytes);

    // Save as: the selected simulation takes the new file's name; both files written.
    w.bars.selected = alpha;
    // Changed in memory only, so finding it in later reads shows save-as wrote the current state.
    alpha->m_Seed2 = 999;
    const std::string renamed = (w.dir / "sims" / "renamed.sim").string();
    w.ClearEffects();
    w.ui.QueueFile(renamed);
    w.frame->OnCommand(ID_SIM_SAVEAS);
    EXPECT_EQ(alpha->GetName(), "renamed");
    EXPECT_EQ(alpha->GetPathName(), renamed);
    EXPECT_TRUE(fs::exists(renamed));
    // Save-as also writes the .in input file beside the .sim file.
    EXPECT_TRUE(fs::exists(w.dir / "sims" / "renamed.in"));
    EXPECT_EQ(w.Effects(), (Effects{"file:save", "bars:Update renamed 1"}));

    // Duplicate: the copy is read back from the saved file and saved under a new name.
    const std::string copyPath = (w.dir / "sims" / "copy.sim").string();
    w.ClearEffects();
    w.ui.QueueFile(copyPath);
    // The copy is read from the renamed file just saved, so it carries both seeds, 4321 and 999.
    w.frame->OnCommand(ID_SIM_DUPLICATE);
    ASSERT_EQ(w.docs.simulations.GetCount(), 2u);
    CSimulation* copy = w.docs.simulations.GetAt(1);
    EXPECT_EQ(copy->GetName(), "copy");
    EXPECT_EQ(copy->m_Seed1, 4321);
    EXPECT_EQ(copy->m_Seed2, 999);
    EXPECT_TRUE(fs::exists(copyPath));
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_SIM_DUPLICATE", "file:save", "bars:Add copy 0"}));

    // A cancelled duplicate adds nothing.
    w.frame->OnCommand(ID_SIM_DUPLICATE);
    EXPECT_EQ(w.docs.simulations.GetCount(), 2u);

    // Delete: out of the bars and the list; the files stay.
    w.ClearEffects();
    w.bus.Send(Msg(WM_SIM_DELETE, copy));
    EXPECT_EQ(w.docs.simulations.GetCount(), 1u);
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_SIM_DELETE", "run:Release copy 0", "bars:Remove copy"}));
    EXPECT_TRUE(fs::exists(copyPath));

    // The workspace written at close reopens in the next frame.
    w.frame->close();
    // Only renamed is still open, so the workspace holds one path; close also deletes every
    // simulation.
    EXPECT_EQ(ReadAll(w.dir / "data" / "workspace.dat"), renamed + "\n");
    EXPECT_EQ(w.docs.simulations.GetCount(), 0u);
    // With LoadWsp on, the new frame reopens the workspace in OnCreate through WM_SIM_OPEN and
    // builds single-tree bars.
    w.docs.preferences.LoadWsp = true;
    w.frame = std::make_unique<CMainFrame>(w.Services());
    w.bus.SetTarget(w.frame.get());
    w.ClearEffects();
    ASSERT_TRUE(w.frame->OnCreate());
    ASSERT_EQ(w.docs.simulations.GetCount(), 1u);
    EXPECT_EQ(w.docs.simulations.GetAt(0)->GetName(), "renamed");
    EXPECT_EQ(w.docs.simulations.GetAt(0)->m_Seed2, 999);
    EXPECT_EQ(w.Effects(), (Effects{"send:WM_SIM_OPEN", "bars:CreateBars single", "bars:Add renamed 0",
                                    "bars:Update renamed 2", "bars:SortTreeAsList"}));
}

TEST(MainFrameFiles, SavingOntoTheFileOfAnotherOpenSimulationIsRefusedAndBothFilesStay)
{
    FrameWorld w;
    const std::string alphaBytes = ReadAll(w.alphaPath);
    const std::string betaBytes = ReadAll(w.betaPath);
    const std::string alphaIn = ReadAll(w.dir / "sims" / "alpha.in");
    // Any write onto alpha's file would now change its bytes.
    w.beta->m_Seed1 = 777; // would change alpha's file if it were written there
    // The same file under another spelling of its folder is the same file.
    const std::string sameFile = (w.dir / "sims" / "." / "alpha.sim").string();
    // Both the exact path and a spelling through "." must be caught as alpha's file.
    for (const std::string& target : {w.alphaPath, sameFile}) {
        w.bars.selected = w.beta;
        w.ClearEffects();
        w.ui.QueueFile(target);
        w.frame->OnCommand(ID_SIM_SAVEAS);
        ASSERT_EQ(w.ui.Messages().size(), 1u) << target;
        // The message quotes the path as given, the dotted one included.
        EXPECT_EQ(w.ui.Messages()[0].text,
                  "La simulación \"alpha\" ya usa el fichero " + target + ". Elija otro nombre.");
        EXPECT_EQ(w.beta->GetName(), "beta") << "a refused save changes nothing";
        EXPECT_EQ(w.beta->GetPathName(), w.betaPath);
        // A refused save makes no bars call at all.
        EXPECT_TRUE(w.bars.Calls().empty());
    }
    EXPECT_EQ(ReadAll(w.alphaPath), alphaBytes);
    EXPECT_EQ(ReadAll(w.dir / "sims" / "alpha.in"), alphaIn);
    EXPECT_EQ(ReadAll(w.betaPath), betaBytes);

    // A new simulation may not take an open simulation's file either.
    w.ClearEffects();
    w.modalAnswer = kyt::MsgResult::Ok;
    w.ui.QueueFile(w.betaPath);
    // The sheet is accepted, then the save dialog gets beta's path: refused, so the list stays at
    // two and beta's file is untouched.
    w.frame->OnCommand(ID_FILE_NEW);
    EXPECT_EQ(w.docs.simulations.GetCount(), 2u);
    EXPECT_EQ(ReadAll(w.betaPath), betaBytes);
    ASSERT_EQ(w.ui.Messages().size(), 1u);

    // Its own file, or a free one, is fine.
    w.ClearEffects();
    // Saving beta onto its own file is allowed and rewrites it with seed 777.
    w.ui.QueueFile(w.betaPath);
    w.frame->OnCommand(ID_SIM_SAVEAS);
    EXPECT_TRUE(w.ui.Messages().empty());
    EXPECT_NE(ReadAll(w.betaPath), betaBytes);
}

// Duplicate proposes a free name beside the source's; the source's own file
// is refused as in use and the name is asked for again, with the refused
// text, until a free one is given or the user cancels.
TEST(MainFrameFiles, DuplicateProposesAFreeNameAndAsksAgainAfterARefusal)
{
    FrameWorld w;
    const std::string alphaBytes = ReadAll(w.alphaPath);
    // "alpha_2" is taken by a file already: the next number is proposed.
    const std::string taken = (w.dir / "sims" / "alpha_2.sim").string();
    std::ofstream(taken) << "not a simulation";
    const std::string copyPath = (w.dir / "sims" / "alpha_3.sim").string();
    // Names the file dialogs were opened with, in order.
    const auto asked = [&w] {
        std::vector<std::string> names;
        for (const auto& c : w.ui.Calls())
            if (c.kind == kyt::CRecordingUIService::Kind::FileDialog) names.push_back(c.file.fileName);
        return names;
    };

    w.ClearEffects();
    w.ui.QueueFile(w.alphaPath); // the source's own file: refused
    w.ui.QueueFile(copyPath);
    w.bus.Send(Msg(WM_SIM_DUPLICATE, w.alpha));
    // The first dialog proposes alpha_3 without its ".sim"; the second, after the refusal, opens
    // with the refused path.
    EXPECT_EQ(asked(), (std::vector<std::string>{copyPath.substr(0, copyPath.size() - 4), w.alphaPath}));
    ASSERT_EQ(w.ui.Messages().size(), 1u);
    EXPECT_EQ(w.ui.Messages()[0].text,
              "La simulación \"alpha\" ya usa el fichero " + w.alphaPath + ". Elija otro nombre.");
    // Alpha, beta and the copy, the copy last.
    ASSERT_EQ(w.docs.simulations.GetCount(), 3u);
    EXPECT_EQ(w.docs.simulations.GetAt(2)->GetName(), "alpha_3");
    EXPECT_TRUE(fs::exists(copyPath));
    EXPECT_EQ(ReadAll(w.alphaPath), alphaBytes);
    EXPECT_EQ(ReadAll(taken), "not a simulation");

    // Cancelled when asked again: nothing is added and nothing written.
    w.ClearEffects();
    // Only beta's own path is queued: refused, asked for again and cancelled, so two dialogs and
    // no copy.
    w.ui.QueueFile(w.betaPath);
    w.bus.Send(Msg(WM_SIM_DUPLICATE, w.beta));
    EXPECT_EQ(asked().size(), 2u);
    EXPECT_EQ(w.docs.simulations.GetCount(), 3u);
}

TEST(MainFrameFiles, NewSimulationIsSavedBeforeItJoinsTheList)
{
    FrameWorld w(false, false);
    // Ok accepts the new-simulation sheet, whose handler gives it silicon, before the save dialog
    // takes the queued path.
    w.modalAnswer = kyt::MsgResult::Ok;
    const std::string path = (w.dir / "sims" / "fresh.sim").string();
    w.ui.QueueFile(path);
    w.frame->OnCommand(ID_FILE_NEW);
    ASSERT_EQ(w.docs.simulations.GetCount(), 1u);
    EXPECT_EQ(w.docs.simulations.GetAt(0)->GetName(), "fresh");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(w.bars.shown.size(), 1u);
    // Save cancelled: nothing joins.
    w.frame->OnCommand(ID_FILE_NEW);
    EXPECT_EQ(w.docs.simulations.GetCount(), 1u);
}

// ---------------------------------------------------------------------------
// Closing

TEST(MainFrameClose, SequenceSavesTheWorkspaceBeforeDeletingAndRemovesThePreviewFiles)
{
    FrameWorld w;
    // Three preview files in data/ that the close must remove.
    for (const char* name : {"cristal.xyz", "cristal.html", "index.html"})
        std::ofstream(w.dir / "data" / name) << "x";
    std::vector<std::string> order;
    // Counts the list at each write: 1 and then 0 show that each simulation leaves the list before
    // it is written.
    w.onInputWrite = [&] {
        order.push_back("simulation saved with " + std::to_string(w.docs.simulations.GetCount()) + " open");
    };
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 1));
    w.frame->close();
    const auto calls = w.docs.Calls();
    ASSERT_GE(calls.size(), 2u);
    // Preferences are saved right before every simulation is deleted, the last two document calls.
    EXPECT_EQ(calls[calls.size() - 2], "SavePreferences");
    EXPECT_EQ(calls.back(), "DeleteAllSimulations");
    // Clearing is the last call the bars receive.
    EXPECT_EQ(w.bars.Calls().back(), "Clear");
    EXPECT_EQ(ReadAll(w.dir / "data" / "workspace.dat"), w.alphaPath + "\n" + w.betaPath + "\n");
    EXPECT_EQ(w.docs.simulations.GetCount(), 0u);
    EXPECT_TRUE(w.frame->OpenDocuments().empty());
    // Each simulation is saved as it goes, after the workspace file was written.
    EXPECT_EQ(order,
              (std::vector<std::string>{"simulation saved with 1 open", "simulation saved with 0 open"}));
    for (const char* name : {"cristal.xyz", "cristal.html", "index.html"})
        EXPECT_FALSE(fs::exists(w.dir / "data" / name)) << name;
}

// ---------------------------------------------------------------------------
// Seams: run control told before a simulation is freed, views and their commands

TEST(MainFrameSeams, RunControlReleasesASimulationWhileItIsStillOpen)
{
    FrameWorld w;
    std::vector<std::string> seen;
    // Each release is recorded with whether the simulation is still listed and running at that
    // moment.
    w.runs.onRelease = [&](CSimulation& sim) {
        // Still listed and alive here: its workers can be stopped and joined.
        seen.push_back(sim.GetName() + (w.docs.simulations.Contains(&sim) ? " listed" : " gone") +
                       (w.runs.IsRunning(sim) ? " running" : ""));
    };
    w.runs.SetRunning(w.alpha, true);
    w.bus.Send(Msg(WM_SIM_DELETE, w.alpha));
    EXPECT_EQ(seen, (std::vector<std::string>{"alpha listed running"}));
    // The trailing 1 is the running flag at release; beta's release elsewhere shows 0.
    EXPECT_EQ(w.runs.Calls(), (std::vector<std::string>{"Release alpha 1"}));
    EXPECT_EQ(w.docs.simulations.GetCount(), 1u);

    // Closing the program releases every simulation before any is deleted.
    seen.clear();
    w.frame->close();
    // Only beta remains at close; it is released while still listed and not running.
    EXPECT_EQ(seen, (std::vector<std::string>{"beta listed"}));
    EXPECT_EQ(w.docs.simulations.GetCount(), 0u);
}

TEST(MainFrameSeams, ViewCommandsAreEnabledExactlyWhenTheActiveViewTakesThem)
{
    FrameWorld w;
    const int viewCommands[] = {ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_EDIT_COPY, ID_EDIT_SELECT_ALL,
                                ID_EDIT_CUT,   ID_EDIT_PASTE,         ID_EDIT_UNDO, ID_EDIT_FIND};
    // No document: nothing to print or copy, whatever views would say.
    w.views.enabledCommands = {ID_FILE_PRINT, ID_EDIT_COPY};
    // Views would enable two of these, yet with no document the frame keeps every view command off
    // and forwards none.
    for (int id : viewCommands) EXPECT_FALSE(w.frame->QueryCommand(id).enabled) << id;
    w.frame->OnCommand(ID_FILE_PRINT);
    EXPECT_TRUE(w.views.Calls().empty());

    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 1));
    ASSERT_EQ(w.frame->OpenDocuments().size(), 1u);
    // Answers from none to four of the eight commands; each id must be enabled exactly when it is
    // in the set and forwarded to the view only then.
    const std::set<int> answers[] = {{}, {ID_FILE_PRINT}, {ID_FILE_PRINT_PREVIEW, ID_EDIT_SELECT_ALL},
                                     {ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_EDIT_COPY, ID_EDIT_SELECT_ALL}};
    for (const std::set<int>& answer : answers) {
        w.views.enabledCommands = answer;
        w.views.ClearCalls();
        Effects expected;
        for (int id : viewCommands) {
            EXPECT_EQ(w.frame->QueryCommand(id).enabled, answer.contains(id)) << id;
            w.frame->OnCommand(id);
            if (answer.contains(id)) expected.push_back("Command " + std::to_string(id));
        }
        EXPECT_EQ(w.views.Calls(), expected);
    }
    // The toolbar's print button follows the view as well.
    w.views.enabledCommands = {ID_FILE_PRINT};
    // Pushes the current query results onto the toolbar actions.
    w.frame->UpdateCommandUI();
    QAction* print = nullptr;
    for (QAction* a : w.frame->StandardToolbar()->actions())
        if (a->data().toInt() == ID_FILE_PRINT) print = a;
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(print->isEnabled());
    w.views.enabledCommands.clear();
    w.frame->UpdateCommandUI();
    EXPECT_FALSE(print->isEnabled());
    // Printer set-up has no view to ask: it is the page set-up's request,
    // whatever the views say.
    EXPECT_TRUE(w.frame->QueryCommand(ID_FILE_PRINT_SETUP).enabled);
    w.ClearEffects();
    w.frame->OnCommand(ID_FILE_PRINT_SETUP);
    EXPECT_EQ(w.Effects(), (Effects{"modal:CPageSetupDialog"}));
}

TEST(MainFrameSeams, AViewIsToldWhenActivatedAndRetitlesItsWindow)
{
    FrameWorld w;
    // Two output windows; the view of the later one is reported active.
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.alpha, 1));
    w.bus.Send(Msg(WM_OUTPUT_OPEN, w.beta, 1));
    ASSERT_EQ(w.views.hosts.size(), 2u);
    ASSERT_FALSE(w.views.activated.empty());
    EXPECT_EQ(w.views.activated.back(), 1) << "the window opened last is the active one";
    w.views.activated.clear();
    // activated holds host indexes; activating the first window reports 0 only.
    w.frame->DocumentArea()->setActiveSubWindow(w.frame->OpenDocuments()[0]->window);
    EXPECT_EQ(w.views.activated, (std::vector<int>{0}));

    // A view retitling through its host changes both the frame's record and the MDI window, and
    // leaves the other window alone.
    w.views.hosts[0]->SetTitle("alpha - StdOut (3 lines)");
    EXPECT_EQ(w.frame->OpenDocuments()[0]->title, "alpha - StdOut (3 lines)");
    EXPECT_EQ(w.frame->OpenDocuments()[0]->window->windowTitle(), "alpha - StdOut (3 lines)");
    EXPECT_EQ(w.frame->OpenDocuments()[1]->title, "beta - StdOut");
}

TEST(MainFrameSeams, TheBasicTextViewCopiesAndSelectsAllThroughTheFrame)
{
    // The real text view factory, not the recording one.
    CBasicDocumentFactory factory;
    const auto view = factory.Create(DocKind::Text);
    EXPECT_FALSE(view->QueryViewCommand(ID_EDIT_SELECT_ALL)) << "nothing to select in an empty view";
    CLockedMemFile buffer;
    const std::string text = "line one\nline two\n";
    buffer.Append(text.data(), text.size());
    ASSERT_TRUE(view->LoadFromBuffer(buffer));
    EXPECT_TRUE(view->QueryViewCommand(ID_EDIT_SELECT_ALL));
    EXPECT_FALSE(view->QueryViewCommand(ID_EDIT_COPY)) << "copy needs a selection";
    EXPECT_FALSE(view->QueryViewCommand(ID_FILE_PRINT));
    // Select-all through OnViewCommand makes a selection, after which copy is enabled.
    view->OnViewCommand(ID_EDIT_SELECT_ALL);
    EXPECT_TRUE(view->QueryViewCommand(ID_EDIT_COPY));
}

TEST(MainFrameClose, AnsweringNoKeepsEverything)
{
    FrameWorld w;
    w.docs.preferences.ConfirmExit = true;
    // The queued No answers the exit question.
    w.ui.QueueAnswer(kyt::MsgResult::No);
    const size_t callsBefore = w.docs.Calls().size();
    w.frame->show();
    // close() returns false when the exit is refused.
    EXPECT_FALSE(w.frame->close());
    ASSERT_EQ(w.ui.Messages().size(), 1u);
    EXPECT_EQ(w.ui.Messages()[0].text, "¿Realmente desea salir?");
    EXPECT_EQ(w.ui.Messages()[0].buttons, kyt::MsgButtons::YesNo);
    EXPECT_EQ(w.docs.Calls().size(), callsBefore) << "nothing saved";
    EXPECT_EQ(w.docs.simulations.GetCount(), 2u);
    EXPECT_FALSE(w.frame->IsClosing());
    // No workspace file exists, because nothing was written.
    EXPECT_FALSE(fs::exists(w.dir / "data" / "workspace.dat"));
}

TEST(MainFrameClose, ALateAutoSaveNeverWritesAnEmptyWorkspace)
{
    FrameWorld w;
    w.bars.selected = w.alpha;
    // While the close deletes the simulations, each save (a message box, a
    // nested event loop) lets a queued auto-save through.
    int delivered = 0;
    // Every write during the close delivers an auto-save straight to the frame, as a nested event
    // loop could.
    w.onInputWrite = [&] {
        if (!w.frame->IsClosing()) return;
        ++delivered;
        w.frame->OnAppMessage(CAppMessage(WM_AUTOSAVE));
    };
    w.frame->close();
    // Two simulations, so two writes and two late auto-saves.
    EXPECT_EQ(delivered, 2);
    // The workspace still lists both, so those auto-saves did not rewrite it from the emptying
    // list.
    EXPECT_EQ(ReadAll(w.dir / "data" / "workspace.dat"), w.alphaPath + "\n" + w.betaPath + "\n");
    // And one arriving after the close.
    w.frame->OnAppMessage(CAppMessage(WM_AUTOSAVE));
    EXPECT_EQ(ReadAll(w.dir / "data" / "workspace.dat"), w.alphaPath + "\n" + w.betaPath + "\n");
    const auto calls = w.docs.Calls();
    // Only the close saved preferences; none of the late auto-saves did.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SavePreferences"), 1);
}

TEST(MainFrameClose, TheBarAndToolbarLayoutIsKeptInTheSettingsSection)
{
    FrameWorld w(false, false);
    // A registry store in the world's folder backs the profile, so the layout outlives the frame.
    kyt::CRegistryStore store((w.dir / "registry").string());
    CAppProfile profile(&store);
    CMainFrame::Services s = w.Services();
    s.profile = &profile;
    w.frame = std::make_unique<CMainFrame>(s);
    w.bus.SetTarget(w.frame.get());
    ASSERT_TRUE(w.frame->OnCreate());
    w.frame->OnCommand(ID_VIEW_TOOLBAR);
    EXPECT_FALSE(w.frame->QueryCommand(ID_VIEW_TOOLBAR).checked);
    w.frame->close();
    // close stores the layout under Settings and MainFrameLayout; the next frame reads it back.
    EXPECT_TRUE(profile.GetProfileBinary("Settings", "MainFrameLayout").has_value());

    w.frame = std::make_unique<CMainFrame>(s);
    w.bus.SetTarget(w.frame.get());
    ASSERT_TRUE(w.frame->OnCreate());
    EXPECT_FALSE(w.frame->QueryCommand(ID_VIEW_TOOLBAR).checked) << "the hidden toolbar stays hidden";
}

TEST(MainFrameClose, TheAutoSaveThreadRunsWithTheFrameAndEndsWithTheClose)
{
    FrameWorld w(false, false);
    // The world's frame is dropped so a new one can be built with auto-save on.
    w.frame.reset();
    w.docs.preferences.StdAutoSave = 1;
    CMainFrame::Services s = w.Services(true);
    s.autoSaveMsPerMinute = 1; // one millisecond per minute of the period
    w.frame = std::make_unique<CMainFrame>(s);
    w.bus.SetTarget(nullptr); // count the requests only
    ASSERT_TRUE(w.frame->OnCreate());
    EXPECT_TRUE(w.frame->AutoSaveRunning());
    ASSERT_NE(w.frame->SpareRun(), nullptr);
    // Waits up to 10000 for three posted requests.
    EXPECT_TRUE(w.bus.WaitForCount(3, 10000)) << "requests are posted every period";
    w.frame->close();
    EXPECT_FALSE(w.frame->AutoSaveRunning());
    // Counted after close; the count read again must show no new records.
    const size_t after = w.bus.Records().size();
    for (const auto& r : w.bus.Records()) {
        EXPECT_EQ(r.message.id, WM_AUTOSAVE);
        EXPECT_EQ(r.delivery, CRecordingMessageBus::Delivery::Posted);
    }
    EXPECT_EQ(w.bus.Records().size(), after) << "the worker is gone";
}

} // namespace

// ---------------------------------------------------------------------------
// Screenshots for review: the main window with no document and with two
// documents, in Spanish and in English, with the plain bars and views.

namespace {

std::string ScreenshotOf(bool english, bool withDocuments)
{
    // Two simulations with realistic names fill the bars for the picture.
    FrameWorld w(false, false);
    const std::string a = w.SaveNew("implante_B_Si");
    const std::string b = w.SaveNew("implante_As_Si");
    kyt::ResetStringTable();
    if (english) {
        // Locates the language module for English; when unset the current folder is used and the
        // expectation fails.
        const char* binary = std::getenv("KYT_BINARY_DIR");
        EXPECT_NE(binary, nullptr);
        kyt::SetProgramFolder(binary ? binary : ".");
        std::string error;
        EXPECT_TRUE(kyt::LoadLanguageModule(kyt::FindLanguageModule(), &error)) << error;
        kyt::SetInterfaceLanguage(kyt::Language::English);
        w.docs.preferences.Lang = 0;
    }
    // Rebuilt without bars, views or profile in Services, so the frame uses its own.
    w.frame.reset();
    CMainFrame::Services s;
    s.documents = &w.docs;
    s.bus = &w.bus;
    s.runs = &w.runs;
    s.autoSave = false;
    w.frame = std::make_unique<CMainFrame>(s);
    w.bus.SetTarget(w.frame.get());
    EXPECT_TRUE(w.frame->OnCreate());
    w.frame->setWindowTitle("Vorniq GUI v0.59b");
    w.frame->resize(1000, 640);
    w.Open(a);
    w.Open(b);
    if (withDocuments) {
        CSimulation* first = w.docs.simulations.GetAt(0);
        CSimulation* second = w.docs.simulations.GetAt(1);
        // A results folder with a small data file gives the first simulation a result window.
        const fs::path folder = w.dir / "sims" / "implante_B_Si" / "Dimplante_B_Si.in";
        fs::create_directories(folder);
        std::ofstream(folder / "Ion.01.dat") << "# depth(nm)  concentration(at/cm^3)\n"
                                                "   0.5   1.20e+19\n   1.5   3.75e+19\n   2.5   8.10e+19\n";
        first->m_Results->m_Folder = folder.string() + "/";
        first->m_Results->Add("Ion.01.dat");
        CAppMessage open(WM_RESULT_OPEN, first);
        open.result = first->m_Results->GetAt(0);
        w.bus.Send(open);
        const std::string output = "# Reading parameter file implante_As_Si.in\n# Simulation block 1\n"
                                   "# Implant 100 of 200\n";
        // Output already in the buffer becomes the text of the second window.
        w.runs.OutputBuffer(*second, 1)->Append(output.data(), output.size());
        w.bus.Send(CAppMessage(WM_OUTPUT_OPEN, second, 1));
        EXPECT_EQ(w.frame->OpenDocuments().size(), 2u);
    }
    // The file name combines the language and whether documents are open.
    std::string name =
        std::string("main_window_") + (english ? "en" : "es") + (withDocuments ? "_two_documents" : "_empty");
    const std::string path = SaveScreenshot(*w.frame, name);
    // Reset again so English does not leak into later tests.
    kyt::ResetStringTable();
    return path;
}

} // namespace

TEST(MainFrameScreenshots, EmptyAndWithTwoDocumentsInBothLanguages)
{
    for (bool english : {false, true})
        for (bool documents : {false, true}) {
            const std::string path = ScreenshotOf(english, documents);
            ASSERT_FALSE(path.empty());
            EXPECT_TRUE(fs::exists(path)) << path;
        }
}

// ---- Coloured tabs ----

namespace {

// The colour in the middle of the left edge of tab i (inside its border,
// clear of the text).
QColor TabFill(QTabBar& bar, int i)
{
    // The grab is in device pixels while tab rectangles are logical, so the point, 3 in from the
    // left edge and 2 below the middle, is scaled by the image's ratio.
    const QImage image = bar.grab().toImage();
    const QRect r = bar.tabRect(i);
    const qreal scale = image.devicePixelRatio();
    return image.pixelColor(QPoint(static_cast<int>((r.left() + 3) * scale),
                                   static_cast<int>((r.center().y() + 2) * scale)));
}

bool Near(const QColor& a, const QColor& b)
{
    // Near when every channel differs by at most 6.
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
           std::abs(a.blue() - b.blue()) <= 6;
}

} // namespace

TEST(MainFrameLook, TabColoursFollowEachAutocolourPreferenceAtOnce)
{
    FrameWorld w(false, false);
    const std::string a = w.SaveNew("implante_B_Si");
    const std::string b = w.SaveNew("implante_As_Si");
    w.frame.reset();
    CMainFrame::Services s;
    s.documents = &w.docs;
    s.bus = &w.bus;
    s.runs = &w.runs;
    s.autoSave = false;
    w.frame = std::make_unique<CMainFrame>(s);
    w.bus.SetTarget(w.frame.get());
    ASSERT_TRUE(w.frame->OnCreate());
    w.frame->resize(1000, 640);
    w.Open(a);
    w.Open(b);
    CSimulation* first = w.docs.simulations.GetAt(0);
    CSimulation* second = w.docs.simulations.GetAt(1);
    w.bus.Send(Msg(WM_OUTPUT_OPEN, first, 1));
    w.bus.Send(Msg(WM_OUTPUT_OPEN, first, 2));
    w.bus.Send(Msg(WM_OUTPUT_OPEN, second, 1));
    // Two docked bars tabbed together: their tab bar is the frame's.
    auto* left = new QDockWidget("Lista", w.frame.get());
    // Two tabified docks give the frame a direct-child tab bar with two tabs, found below as
    // docks.
    auto* right = new QDockWidget("Arbol", w.frame.get());
    left->setObjectName("dockA");
    right->setObjectName("dockB");
    left->setWidget(new QListWidget);
    right->setWidget(new QListWidget);
    w.frame->addDockWidget(Qt::LeftDockWidgetArea, left);
    w.frame->tabifyDockWidget(left, right);
    w.frame->show();
    // Processes events so the tab bars are laid out and visible before they are searched.
    QCoreApplication::processEvents();

    QTabBar* documents = w.frame->DocumentArea()->findChild<QTabBar*>();
    ASSERT_NE(documents, nullptr);
    ASSERT_EQ(documents->count(), 3);
    QTabBar* docks = nullptr;
    // Only direct children are searched, taking the visible one with exactly two tabs.
    for (QTabBar* bar : w.frame->findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (bar->isVisible() && bar->count() == 2) docks = bar;
    ASSERT_NE(docks, nullptr);

    // Each row: the three preferences, then whether document and dock tabs are coloured.
    struct Row
    {
        bool view, notebook, bars;
        bool documentsColoured, docksColoured;
        const char* shot;
    };
    // Document tabs are coloured only when view and notebook are both on; dock tabs follow the
    // bars preference alone.
    const Row rows[] = {
        {true, true, true, true, true, "autocolor_tabs_on"},
        {false, true, true, false, true, nullptr},
        {true, false, true, false, true, nullptr}, // plain tabs are never coloured
        {true, true, false, true, false, nullptr},
        {false, true, false, false, false, "autocolor_tabs_off"},
    };
    for (const Row& row : rows) {
        w.docs.preferences.AutocolorView = row.view;
        w.docs.preferences.OneNoteTabsView = row.notebook;
        w.docs.preferences.AutocolorCB = row.bars;
        // What the look page posts after Apply.
        w.bus.Send(Msg(WM_LOOK_CHANGED));
        QCoreApplication::processEvents();
        const std::string where = std::string("view ") + (row.view ? "1" : "0") + " notebook " +
                                  (row.notebook ? "1" : "0") + " bars " + (row.bars ? "1" : "0");
        EXPECT_EQ(TabAutoColor(*documents), row.documentsColoured) << where;
        EXPECT_EQ(TabAutoColor(*docks), row.docksColoured) << where;
        // The current tab wears its palette colour; the others a blend of it.
        const int current = documents->currentIndex();
        for (int i = 0; i < documents->count(); ++i) {
            const QColor fill = TabFill(*documents, i);
            if (row.documentsColoured && i == current) {
                EXPECT_TRUE(Near(fill, AutoTabColor(i))) << where << " tab " << i << " " << fill.name().toStdString();
            }
            if (!row.documentsColoured) {
                // Uncoloured tabs must not happen to match the palette colour of their position.
                EXPECT_FALSE(Near(fill, AutoTabColor(i))) << where << " tab " << i;
            }
        }
        if (row.documentsColoured) {
            // Adjacent document tabs must differ, whether current or not.
            EXPECT_FALSE(Near(TabFill(*documents, 0), TabFill(*documents, 1))) << "neighbours differ";
            EXPECT_FALSE(Near(TabFill(*documents, 1), TabFill(*documents, 2))) << "neighbours differ";
        }
        const QColor dockFill = TabFill(*docks, docks->currentIndex());
        EXPECT_EQ(Near(dockFill, AutoTabColor(docks->currentIndex())), row.docksColoured) << where;
        // Only two rows save a screenshot.
        if (row.shot) {
            EXPECT_FALSE(SaveScreenshot(*w.frame, row.shot).empty());
        }
    }
}

TEST(MainFrameLook, TextOnEveryPaletteColourHasTheStrongerContrast)
{
    // WCAG 2: contrast (L1 + 0.05) / (L2 + 0.05); black and white reach at
    // least 4.5 on every palette colour with the text colour chosen.
    const auto luminance = [](const QColor& c) {
        const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    // Eight palette entries are checked, each against the text colour ReadableTextOn picks and
    // against the next entry; entry 8 equals entry 0, so entry 7 is compared with entry 0.
    for (int i = 0; i < 8; ++i) {
        const QColor fill = AutoTabColor(i);
        const double l = luminance(fill);
        const double lt = luminance(ReadableTextOn(fill));
        const double contrast = (std::max(l, lt) + 0.05) / (std::min(l, lt) + 0.05);
        EXPECT_GE(contrast, 4.5) << fill.name().toStdString();
        EXPECT_NE(AutoTabColor(i), AutoTabColor(i + 1));
    }
    EXPECT_EQ(AutoTabColor(8), AutoTabColor(0)) << "the palette repeats";
}
