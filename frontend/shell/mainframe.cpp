#include "mainframe.h"

#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>

#include "aboutdlg.h"
#include "appdocuments.h"
#include "appprofile.h"
#include "autocolor.h"
#include "autosave.h"
#include "basicbars.h"
#include "commands.h"
#include "customizedlg.h"
#include "event.h"
#include "folders.h"
#include "guiapp.h"
#include "helpwindow.h"
#include "lockedmemfile.h"
#include "lockkeys.h"
#include "pathhelpers.h"
#include "requests.h"
#include "shellstrings.h"
#include "simlist.h"
#include "simpaths.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"
#include "toolbarset.h"
#include "uiservice.h"
#include "windowsdlg.h"

namespace {

// String ids of the frame.
constexpr int IDS_TOOLBAR_NAME = 101;    // "Standard"
constexpr int IDS_CUSTOMISE = 112;       // "&Personalizar..."
constexpr int IDS_CONFIRM_EXIT = 113;    // "¿Realmente desea salir?"
constexpr int IDS_PROPERTIES = 114;      // "Propiedades"
constexpr int IDS_SIM_PROPERTIES = 119;  // "Propiedades de la Simulación"
constexpr int IDS_NEW_SIMULATION = 135;  // "Nueva Simulación"
constexpr int IDS_MUST_BE_STOPPED = 645; // "Debe estar la simulación detenida"
constexpr int IDS_FILE_IN_USE = 31901;   // another open simulation uses that file
constexpr int IDS_IDLE_MESSAGE = 57345;  // "Listo"
constexpr int IDS_FAILED_TO_CREATE_DOC = 61700;
constexpr std::array<int, 3> kIndicatorIds = {59137, 59138, 59139}; // caps, num and scroll lock
constexpr int kLockWatchMs = 250; // how often the lock indicators look at the keyboard

// Where the bar and toolbar layout is kept between runs.
constexpr std::string_view kLayoutSection = "Settings";
constexpr std::string_view kLayoutEntry = "MainFrameLayout";

constexpr const char* kStdOutSuffix = " - StdOut";
constexpr const char* kStdErrSuffix = " - StdErr";

// The crystal preview files, deleted when the program closes.
constexpr std::array<const char*, 3> kPreviewFiles = {"cristal.xyz", "cristal.html", "index.html"};

bool IsToggle(CommandAction action)
{
    switch (action) {
    case CommandAction::ToggleListBar:
    case CommandAction::ToggleTreeBar:
    case CommandAction::ToggleUserToolbar:
    case CommandAction::ToggleToolbar:
    case CommandAction::ToggleStatusBar:
    case CommandAction::FullScreen:
        return true;
    default:
        return false;
    }
}

bool ResultListed(const CResultsList& list, const CSimResult* result)
{
    for (size_t i = 0, n = list.GetCount(); i < n; ++i)
        if (list.GetAt(i) == result) return true;
    return false;
}

bool GraphListed(const CGraphsList& list, const CGraph* graph)
{
    return std::any_of(list.m_Graphs.begin(), list.m_Graphs.end(),
                       [&](const auto& g) { return g.get() == graph; });
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

CMainFrame::CMainFrame() : CMainFrame(Services{}) {}

CMainFrame::CMainFrame(Services services, QWidget* parent)
    : QMainWindow(parent), m_documents(services.documents ? services.documents : &theApp.Documents()),
      m_bus(services.bus ? services.bus : &theApp.Messages()), m_bars(services.bars), m_runs(services.runs),
      m_views(services.views), m_profile(services.profile), m_autoSaveWanted(services.autoSave),
      m_autoSaveMsPerMinute(services.autoSaveMsPerMinute), m_area(new QMdiArea(this))
{
    if (!m_bars) {
        m_ownBars = std::make_unique<CBasicWorkspaceBars>(Sims());
        m_bars = m_ownBars.get();
    }
    if (!m_runs) {
        m_ownRuns = std::make_unique<CDocumentRunControl>();
        m_runs = m_ownRuns.get();
    }
    if (!m_views) {
        m_ownViews = std::make_unique<CBasicDocumentFactory>();
        m_views = m_ownViews.get();
    }
    m_previousSavePathCheck = SetSavePathCheck([this](const CSimulation& sim, const std::string& path) {
        return SavePathFree(sim, path);
    });
    m_area->setViewMode(QMdiArea::TabbedView);
    m_area->setTabsClosable(true);
    m_area->setTabPosition(QTabWidget::North);
    m_area->setDocumentMode(true);
    setCentralWidget(m_area);
    resize(1024, 700);
    m_autoColor = new CTabAutoColorer(*this, *m_area);
    m_helpKeys = new CHelpKeys(this, [this] { return ActiveViewHelpTopic(); });
    connect(m_area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        if (window)
            for (const auto& doc : m_docs)
                if (doc->window == window && doc->view) doc->view->OnActivated();
        UpdateCommandUI();
    });
}

CMainFrame::~CMainFrame()
{
    SetSavePathCheck(std::move(m_previousSavePathCheck));
    StopAutoSave();
    // The child windows are destroyed after this object's own part: they must
    // not call back into it on their way out.
    for (const auto& doc : m_docs)
        if (doc->window) disconnect(doc->window, nullptr, this, nullptr);
    disconnect(m_area, nullptr, this, nullptr);
    m_docs.clear();
}

CSimList& CMainFrame::Sims() const
{
    return m_documents->Simulations();
}

bool CMainFrame::OnCreate()
{
    OnLookChanged();
    BuildMenuBar(128);
    BuildToolbar();
    BuildStatusBar();
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks |
                   QMainWindow::AllowNestedDocks);

    const CFramePreferences& prefs = Docs().FramePreferences();
    if (!m_bars->CreateBars(*this, prefs.MultipleSimTree)) return false;
    // Reopen what was open when the program last closed: each path arrives
    // as an open message, as if sent by the workspace list.
    if (prefs.LoadWsp) {
        const bool lastRuns = Sims().LoadWorkspace([this](const std::string& path) {
            CAppMessage open(WM_SIM_OPEN);
            open.text = path;
            m_bus->Send(std::move(open));
        });
        // The last runs' versions and times came back after the rows were made.
        if (lastRuns) m_bars->RefreshListRows();
        if (!prefs.MultipleSimTree) m_bars->SortTreeAsList();
    }

    m_spareRun = std::make_unique<CSimRun>(nullptr);
    m_startEvent = std::make_unique<kyt::Event>(kyt::Event::Mode::AutoReset);
    m_stopEvent = std::make_unique<kyt::Event>(kyt::Event::Mode::AutoReset);
    if (m_autoSaveWanted) StartAutoSave();
    if (m_profile) {
        // The user's toolbars first: the layout places them by name.
        m_toolbars->Load(*m_profile);
        if (const auto layout = m_profile->GetProfileBinary(kLayoutSection, kLayoutEntry))
            restoreState(QByteArray(reinterpret_cast<const char*>(layout->data()),
                                    static_cast<qsizetype>(layout->size())));
    }
    UpdateCommandUI();
    return true;
}

// ---- Auto-save ----

void CMainFrame::StartAutoSave()
{
    m_startEvent->Reset();
    m_stopEvent->Reset();
    try {
        CAppDocuments* docs = m_documents;
        m_autoSave = std::make_unique<CAutoSaveThread>(
            m_spareRun.get(), *m_startEvent, *m_stopEvent, *m_bus,
            [docs] { return docs->FramePreferences().StdAutoSave; }, m_autoSaveMsPerMinute);
    } catch (const std::system_error&) {
        // Without a thread the program simply runs without auto-save.
        m_autoSave.reset();
        return;
    }
    m_startEvent->Set();
}

void CMainFrame::StopAutoSave()
{
    if (!m_autoSave) return;
    m_stopEvent->Set();
    // The worker ends as soon as it sees the stop; waiting for it (rather
    // than for a fixed pause) guarantees it is gone before the events are.
    m_autoSave->Join();
    m_autoSave.reset();
}

bool CMainFrame::AutoSaveRunning() const
{
    return m_autoSave != nullptr;
}

// ---- Menus, toolbar, status bar ----

void CMainFrame::BuildMenuBar(int menuId)
{
    m_currentMenu = menuId;
    QMenuBar* bar = menuBar();
    // The old pop-ups go later: the command that caused the switch may be
    // running from one of their items right now.
    for (QMenu* menu : bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        menu->disconnect(this);
        menu->deleteLater();
    }
    bar->clear();
    std::vector<QMenu*> open;
    const auto lines =
        menuId == 128 ? std::span<const MenuLine>(kMenu128) : std::span<const MenuLine>(kMenu129);
    for (const MenuLine& line : lines) {
        if (line.command == kPopupEnd) {
            if (!open.empty()) open.pop_back();
            continue;
        }
        const QString caption = QString::fromStdString(MenuCaption(line));
        if (line.command == kPopup) {
            QMenu* menu = open.empty() ? bar->addMenu(caption) : open.back()->addMenu(caption);
            connect(menu, &QMenu::aboutToShow, this, [this, menu] {
                // The toolbar pop-up's placeholder item makes way for the toolbar list.
                const auto actions = menu->actions();
                const bool placeholder = std::any_of(actions.begin(), actions.end(), [](QAction* a) {
                    return a->data().toInt() == ID_VIEW_TOOLBARS_PLACEHOLDER ||
                           a->property("toolbarList").toBool();
                });
                if (placeholder) FillToolbarListMenu(*menu);
                UpdateCommandUI();
            });
            open.push_back(menu);
            continue;
        }
        if (open.empty()) continue;
        if (line.command == 0) {
            open.back()->addSeparator();
            continue;
        }
        QAction* action = open.back()->addAction(caption);
        action->setData(line.command);
        const FrameCommand* command = FindFrameCommand(line.command);
        if (command && IsToggle(command->action)) action->setCheckable(true);
        const int id = line.command;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    UpdateCommandUI();
}

void CMainFrame::FillToolbarListMenu(QMenu& menu)
{
    menu.clear();
    // These four texts follow the language chosen now, from the program's own table.
    const bool spanish = Docs().FramePreferences().Lang != 0;
    for (size_t position = 0; position < kMenu131.size(); ++position) {
        const int command = kMenu131[position];
        if (command == 0) {
            menu.addSeparator();
            continue;
        }
        std::string text;
        for (size_t i = 0; i < kMenu131TextPositions.size(); ++i)
            if (kMenu131TextPositions[i] == static_cast<int>(position))
                text = kyt::BuiltInString(kMenu131TextIds[i] + (spanish ? 0 : kyt::kMenuEnglishOffset));
        // A user toolbar appears under its own name, and only while it exists.
        if (command >= CToolbarSet::kFirstUserCommand &&
            command < CToolbarSet::kFirstUserCommand + CToolbarSet::kMaxUserToolbars)
            if (const QToolBar* bar = m_toolbars ? m_toolbars->User(command - CToolbarSet::kFirstUserCommand) : nullptr)
                text = bar->windowTitle().toStdString();
        if (text.empty()) continue;
        QAction* action = menu.addAction(QString::fromStdString(text));
        action->setData(command);
        action->setProperty("toolbarList", true);
        const FrameCommand* frameCommand = FindFrameCommand(command);
        if (frameCommand && IsToggle(frameCommand->action)) action->setCheckable(true);
        const CommandState state = QueryCommand(command);
        action->setEnabled(state.enabled);
        action->setChecked(state.checked);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
}

QMenu* CMainFrame::createPopupMenu()
{
    auto* menu = new QMenu(this);
    FillToolbarListMenu(*menu);
    return menu;
}

void CMainFrame::BuildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName("toolbar59392");
    m_toolbar->setIconSize(QSize(16, 15));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    // The customise button closes the toolbar: a drop-down with the
    // customisation command.
    auto* customise = new QToolButton(m_toolbar);
    customise->setObjectName("customiseButton");
    customise->setPopupMode(QToolButton::InstantPopup);
    customise->setArrowType(Qt::DownArrow);
    customise->setAutoRaise(true);
    auto* customiseMenu = new QMenu(customise);
    QAction* customiseAction =
        customiseMenu->addAction(QString::fromStdString(kyt::LoadString(IDS_CUSTOMISE)));
    customiseAction->setData(ID_VIEW_CUSTOMIZE);
    connect(customiseAction, &QAction::triggered, this, [this] { OnCommand(ID_VIEW_CUSTOMIZE); });
    customise->setMenu(customiseMenu);
    m_toolbar->addWidget(customise)->setData(-1);
    // The buttons go in front of it; they and the user's own toolbars may change.
    m_toolbars = std::make_unique<CToolbarSet>(*this, *m_toolbar, [this](int command) { OnCommand(command); });
    m_toolbars->ResetStandard();
    connect(m_toolbars.get(), &CToolbarSet::Changed, this, [this] { UpdateCommandUI(); });

    // Accelerators act anywhere in the main window, except where the focused
    // control takes the key itself (a text view copies its own selection).
    for (const Accelerator& accel : kAccelerators128) {
        auto* action = new QAction(this);
        action->setShortcut(
            QKeySequence(QString::fromUtf8(accel.keys.data(), static_cast<qsizetype>(accel.keys.size()))));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setData(accel.command);
        const int command = accel.command;
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        addAction(action);
    }
}

void CMainFrame::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName("statusbar59393");
    auto* message = new QLabel(bar);
    bar->addWidget(message, 1);
    m_statusPanes.push_back(message);
    for (size_t i = 0; i < kIndicatorIds.size(); ++i) {
        auto* indicator = new QLabel(bar);
        indicator->setObjectName(QStringLiteral("pane%1").arg(kIndicatorIds[i]));
        indicator->setAlignment(Qt::AlignCenter);
        indicator->setMinimumWidth(40);
        bar->addPermanentWidget(indicator);
        m_statusPanes.push_back(indicator);
    }
    // The lock keys change outside the program as well (another window had
    // the keyboard): the indicators look again a few times a second.
    auto* lockWatch = new QTimer(this);
    connect(lockWatch, &QTimer::timeout, this, [this] { UpdateLockPanes(); });
    lockWatch->start(kLockWatchMs);
    RetranslateUi();
}

void CMainFrame::UpdateLockPanes()
{
    if (m_statusPanes.size() < 1 + kIndicatorIds.size()) return;
    const LockKeyState keys = ReadLockKeys();
    const std::optional<bool> states[] = {keys.caps, keys.num, keys.scroll};
    for (size_t i = 0; i < kIndicatorIds.size(); ++i) {
        // A key shows its name while it is on; off, or where the display
        // cannot tell, the pane stays empty.
        const QString text =
            states[i].value_or(false) ? QString::fromStdString(kyt::LoadString(kIndicatorIds[i])) : QString();
        if (m_statusPanes[i + 1]->text() != text) m_statusPanes[i + 1]->setText(text);
    }
}

void CMainFrame::RetranslateUi()
{
    if (m_toolbar) m_toolbar->setWindowTitle(QString::fromStdString(kyt::LoadString(IDS_TOOLBAR_NAME)));
    if (m_toolbars) m_toolbars->Retranslate();
    if (!m_statusPanes.empty()) {
        m_statusPanes[0]->setText(QString::fromStdString(kyt::LoadString(IDS_IDLE_MESSAGE)));
        UpdateLockPanes();
    }
    if (m_currentMenu) BuildMenuBar(m_currentMenu);
}

void CMainFrame::UpdateCommandUI()
{
    const auto update = [this](QAction* action) {
        bool ok = false;
        const int id = action->data().toInt(&ok);
        if (!ok || id <= 0 || !FindFrameCommand(id)) return;
        const CommandState state = QueryCommand(id);
        action->setEnabled(state.enabled);
        if (action->isCheckable()) action->setChecked(state.checked);
    };
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            update(action);
    if (m_toolbars)
        for (QToolBar* bar : m_toolbars->All())
            for (QAction* action : bar->actions())
                update(action);
}

// ---- Commands ----

CSimulation* CMainFrame::Selected() const
{
    CSimulation* sim = m_bars->GetSelectedSimulation();
    return IsOpen(sim) ? sim : nullptr;
}

CSimulation* CMainFrame::SelectedOrFirst() const
{
    if (CSimulation* sim = Selected()) return sim;
    return Sims().GetCount() ? Sims().GetAt(0) : nullptr;
}

bool CMainFrame::SavePathFree(const CSimulation& sim, const std::string& path) const
{
    for (size_t i = 0; i < Sims().GetCount(); ++i) {
        const CSimulation* other = Sims().GetAt(i);
        if (other == &sim || !PathsEqual(other->GetPathName(), path)) continue;
        kyt::ShowMessageId(IDS_FILE_IN_USE, kyt::MsgIcon::Warning, {other->GetName(), path});
        return false;
    }
    return true;
}

bool CMainFrame::IsOpen(const CSimulation* sim) const
{
    return sim && Sims().Contains(sim);
}

CMainFrame::CommandState CMainFrame::QueryCommand(int id) const
{
    const FrameCommand* command = FindFrameCommand(id);
    if (!command) return {};
    CommandState state;
    const CSimulation* selected = Selected();
    switch (command->rule) {
    case CommandRule::Always:
        state.enabled = true;
        break;
    case CommandRule::SimulationOpen:
        state.enabled = Sims().GetCount() > 0;
        break;
    case CommandRule::SelectedNotRunning:
        state.enabled = selected && !m_runs->IsRunning(*selected);
        break;
    case CommandRule::SelectedRunning:
        state.enabled = selected && m_runs->IsRunning(*selected);
        break;
    case CommandRule::SingleTree:
        state.enabled = !Docs().FramePreferences().MultipleSimTree;
        break;
    case CommandRule::UserToolbarExists:
        state.enabled = UserToolbar(id) != nullptr;
        break;
    case CommandRule::ActiveDocument:
        state.enabled = !m_docs.empty();
        break;
    case CommandRule::ActiveView: {
        const Document* doc = ActiveDocument();
        state.enabled = doc && doc->view && doc->view->QueryViewCommand(id);
        break;
    }
    case CommandRule::Never:
        state.enabled = false;
        break;
    }
    switch (command->action) {
    case CommandAction::ToggleListBar:
        state.checked = m_bars->GetBarState(1) == 1;
        break;
    case CommandAction::ToggleTreeBar:
        state.checked = m_bars->GetBarState(2) == 1;
        break;
    case CommandAction::ToggleToolbar:
        state.checked = m_toolbar && !m_toolbar->isHidden();
        break;
    case CommandAction::ToggleUserToolbar:
        state.checked = UserToolbar(id) && !UserToolbar(id)->isHidden();
        break;
    case CommandAction::ToggleStatusBar:
        state.checked = !statusBar()->isHidden();
        break;
    case CommandAction::FullScreen:
        state.checked = isFullScreen();
        break;
    default:
        break;
    }
    return state;
}

void CMainFrame::OnCommand(int id)
{
    const FrameCommand* command = FindFrameCommand(id);
    if (!command || !QueryCommand(id).enabled || m_closing) return;
    CSimulation* sim = nullptr;
    switch (command->action) {
    case CommandAction::NewSimulation:
        OnFileNew();
        break;
    case CommandAction::OpenSimulation:
        OnSimOpen({});
        break;
    case CommandAction::SaveAs:
        OnSaveAs();
        break;
    case CommandAction::Properties:
        OnProperties();
        break;
    case CommandAction::StartMessage:
        if ((sim = SelectedOrFirst()) && !m_runs->IsRunning(*sim))
            m_bus->Send(CAppMessage(WM_SIM_START, sim));
        break;
    case CommandAction::StopMessage:
        if ((sim = SelectedOrFirst()) && m_runs->IsRunning(*sim)) m_bus->Send(CAppMessage(WM_SIM_STOP, sim));
        break;
    case CommandAction::DuplicateMessage:
        if ((sim = SelectedOrFirst())) m_bus->Send(CAppMessage(WM_SIM_DUPLICATE, sim));
        break;
    case CommandAction::RefreshMessage:
        if ((sim = SelectedOrFirst())) m_bus->Send(CAppMessage(WM_SIM_REFRESH, sim));
        break;
    case CommandAction::StartDirect:
        if ((sim = Selected()) && !m_runs->IsRunning(*sim) && m_runs->Start(*sim))
            m_bars->UpdateSimulation(sim, SimPart::RunStatus);
        break;
    case CommandAction::StopDirect:
        if ((sim = Selected()) && m_runs->IsRunning(*sim) && m_runs->Stop(*sim, false))
            m_bars->UpdateSimulation(sim, SimPart::RunStatus);
        break;
    case CommandAction::PreferencesSheet:
    case CommandAction::VersionsSheet: {
        CPrefsSheetRequest sheet(command->action == CommandAction::VersionsSheet);
        if (kyt::UIService().DoModal(sheet) == kyt::MsgResult::Ok) Docs().SavePreferences();
        break;
    }
    case CommandAction::FullScreen:
        if (isFullScreen()) {
            if (m_wasMaximized)
                showMaximized();
            else
                showNormal();
        } else {
            m_wasMaximized = isMaximized();
            showFullScreen();
        }
        break;
    case CommandAction::ToggleListBar:
        m_bars->ToggleBar(1);
        break;
    case CommandAction::ToggleTreeBar:
        m_bars->ToggleBar(2);
        break;
    case CommandAction::ToggleUserToolbar:
        if (QToolBar* bar = UserToolbar(id)) bar->setVisible(bar->isHidden());
        break;
    case CommandAction::Customize: {
        CCustomizeRequest dialog(*m_toolbars);
        kyt::UIService().DoModal(dialog);
        SaveToolbars();
        break;
    }
    case CommandAction::WindowManager:
        OnWindowManager();
        break;
    case CommandAction::HelpTopics:
        // F1 asks for the page of what has the focus; the menu for the contents.
        if (id == ID_HELP)
            m_helpKeys->HelpFor(QApplication::focusWidget());
        else
            ShowHelp();
        break;
    case CommandAction::ContextHelp:
        m_helpKeys->EnterContextHelp();
        break;
    case CommandAction::About: {
        CAboutDlg about(this);
        kyt::UIService().DoModal(about);
        break;
    }
    case CommandAction::Exit:
        close();
        break;
    case CommandAction::CloseDocument:
        if (Document* doc = ActiveDocument()) CloseDocument(doc);
        break;
    case CommandAction::ToggleToolbar:
        m_toolbar->setVisible(m_toolbar->isHidden());
        break;
    case CommandAction::ToggleStatusBar:
        statusBar()->setVisible(statusBar()->isHidden());
        break;
    case CommandAction::WindowCascade:
        m_area->cascadeSubWindows();
        break;
    case CommandAction::WindowTile:
    case CommandAction::WindowArrange:
        m_area->tileSubWindows();
        break;
    case CommandAction::NextPane:
        m_area->activateNextSubWindow();
        break;
    case CommandAction::PrevPane:
        m_area->activatePreviousSubWindow();
        break;
    case CommandAction::ViewCommand:
        if (Document* doc = ActiveDocument(); doc && doc->view) doc->view->OnViewCommand(id);
        break;
    case CommandAction::PrintSetup: {
        CPageSetupRequest setup;
        (void)kyt::UIService().DoModal(setup);
        break;
    }
    }
    UpdateCommandUI();
}

void CMainFrame::OnFileNew()
{
    auto sim = std::make_unique<CSimulation>(1, 1, 1, true);
    CSimSheetRequest sheet;
    sheet.simulation = sim.get();
    sheet.look = 3;
    sheet.startPage = 0;
    sheet.caption = kyt::LoadString(IDS_NEW_SIMULATION);
    if (kyt::UIService().DoModal(sheet) != kyt::MsgResult::Ok) return;
    // No path yet: the save asks for the file name.
    if (!sim->Save({}, false, false)) return;
    AddToWorkspace(sim);
}

std::int64_t CMainFrame::OnSimOpen(const std::string& path)
{
    auto sim = std::make_unique<CSimulation>();
    if (!sim->Load(path)) return 1;
    CSimulation* loaded = sim.get();
    if (AddToWorkspace(sim) && m_runs) {
        m_runs->OnLoaded(*loaded);
        // Loading may have brought back the version and times of its last run.
        m_bars->UpdateSimulation(loaded, SimPart::RunStatus);
    }
    return 1;
}

bool CMainFrame::AddToWorkspace(std::unique_ptr<CSimulation>& sim)
{
    CSimulation* raw = sim.get();
    if (!Sims().Add(sim)) {
        // Refused (the same file is open already): discarded without being
        // written again, so the open copy's file is not touched.
        sim->m_PathName.clear();
        sim.reset();
        return false;
    }
    m_bars->AddSimulation(raw, false);
    UpdateCommandUI();
    return true;
}

namespace {

// The first of "<name>_2", "<name>_3", ... that names no simulation file in folder.
std::string FreeCopyName(const std::string& folder, const std::string& name)
{
    for (int n = 2;; ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        if (!kyt::FileExists(folder + candidate + ".sim")) return candidate;
    }
}

} // namespace

void CMainFrame::OnSimDuplicate(CSimulation* source)
{
    auto copy = std::make_unique<CSimulation>();
    if (!copy->CopyConstruct(*source)) return;
    // The copy has no path, so the save dialog asks for its name. It proposes
    // a free one (the source's own file is in use), and a name the save or
    // a start would refuse is asked for again with the text as the user left
    // it: a copy is never written under a name it could not run with.
    kyt::FileDialogRequest request;
    request.open = false;
    request.initialFolder = kyt::WorkingFolder() + "sims/";
    request.fileName = request.initialFolder + FreeCopyName(request.initialFolder, copy->GetName());
    request.defaultExtension = "sim";
    request.filter = kSimFileFilter;
    request.confirmOverwrite = true;
    for (;;) {
        const auto chosen = kyt::UIService().FileDialog(request);
        if (!chosen) return;
        if (m_runs->AcceptsName(kyt::StemOf(WithSimExtension(*chosen))) && copy->Save(*chosen, false, true))
            break;
        request.fileName = *chosen;
    }
    AddToWorkspace(copy);
}

void CMainFrame::OnSaveAs()
{
    CSimulation* sim = Selected();
    if (!sim) return;
    // The list and tree show the name the file now gives the simulation.
    if (sim->Save({}, true, false)) m_bars->UpdateSimulation(sim, SimPart::Everything);
}

void CMainFrame::OnProperties()
{
    CSimulation* sim = SelectedOrFirst();
    if (!sim) return;
    if (m_runs->IsRunning(*sim)) {
        kyt::UIService().MessageBox(kyt::LoadString(IDS_MUST_BE_STOPPED), kyt::LoadString(IDS_PROPERTIES),
                                    kyt::MsgIcon::Information, kyt::MsgButtons::Ok);
        return;
    }
    m_bus->Send(CAppMessage(WM_SIM_PROPERTIES, sim, 0));
}

void CMainFrame::OnWindowManager()
{
    std::vector<std::string> titles;
    std::vector<Document*> docs;
    for (const auto& doc : m_docs) {
        titles.push_back(doc->title);
        docs.push_back(doc.get());
    }
    CWindowsManagerDlg dialog(titles, this);
    if (kyt::UIService().DoModal(dialog) != kyt::MsgResult::Ok) return;
    const std::vector<int> rows = dialog.Selection();
    // Windows may have gone while the dialog was up: act only on those still open.
    const auto stillOpen = [this](Document* doc) {
        return std::any_of(m_docs.begin(), m_docs.end(), [&](const auto& d) { return d.get() == doc; });
    };
    if (dialog.ChosenAction() == CWindowsManagerDlg::Action::Activate && rows.size() == 1) {
        if (Document* doc = docs.at(static_cast<size_t>(rows[0])); stillOpen(doc)) ActivateDocument(*doc);
    } else if (dialog.ChosenAction() == CWindowsManagerDlg::Action::Close) {
        for (int row : rows)
            if (Document* doc = docs.at(static_cast<size_t>(row)); stillOpen(doc)) CloseDocument(doc);
    }
}

QString CMainFrame::ActiveViewHelpTopic() const
{
    const Document* doc = ActiveDocument();
    if (!doc) return {};
    switch (doc->kind) {
    case DocKind::Text:
        return "watching.html#output";
    case DocKind::Graph2D:
        return "results.html#graphs2d";
    case DocKind::Graph3D:
        return "results.html#graphs3d";
    }
    return {};
}

QToolBar* CMainFrame::UserToolbar(int command) const
{
    return m_toolbars ? m_toolbars->User(command - CToolbarSet::kFirstUserCommand) : nullptr;
}

void CMainFrame::SaveToolbars()
{
    if (m_profile && m_toolbars) [[maybe_unused]] const bool kept = m_toolbars->Save(*m_profile);
}

// ---- Messages ----

bool CMainFrame::PayloadAlive(const CAppMessage& message) const
{
    const AppMessageInfo* info = FindAppMessage(message.id);
    if (!info) return false;
    // Listed means alive; the serial then tells whether it is the object the
    // message was made for or a newer one at a freed one's address.
    const auto simulationOpen = [&] { return IsOpen(message.simulation) && message.SimulationIsTheSame(); };
    switch (info->payload) {
    case AppPayload::Simulation:
    case AppPayload::SimulationValue:
        return simulationOpen();
    case AppPayload::SimulationResult:
        if (!simulationOpen()) return false;
        // A removal notice arrives once the entry has left the list; it is
        // only a reason to refresh, and its result is never looked at.
        if (message.id == WM_RESULT_REMOVED) return true;
        return ResultListed(*message.simulation->m_Results, message.result) && message.ResultIsTheSame();
    case AppPayload::SimulationGraph:
        return simulationOpen() && message.graph && GraphListed(*message.simulation->m_Graphs, message.graph) &&
               message.GraphIsTheSame();
    default:
        return true;
    }
}

std::int64_t CMainFrame::OnAppMessage(const CAppMessage& message)
{
    // Requests still queued when the close began (an auto-save among them)
    // find the simulations gone and the lists written: they do nothing.
    if (m_closing) return 0;
    if (!PayloadAlive(message)) return 0;
    CSimulation* sim = message.simulation;
    std::int64_t answer = 0;
    switch (message.id) {
    case WM_SIM_PROPERTIES:
        OnSimProperties(sim, static_cast<int>(message.value));
        break;
    case WM_SIM_DELETE:
        OnSimDelete(sim);
        break;
    case WM_SIM_SORTED:
        if (!Docs().FramePreferences().MultipleSimTree) m_bars->SortTree(message.compare, message.value);
        break;
    case WM_SIM_OPEN:
        answer = OnSimOpen(message.text);
        break;
    case WM_SIM_DUPLICATE:
        OnSimDuplicate(sim);
        break;
    case WM_SIM_START:
        OnSimStart(sim);
        break;
    case WM_SIM_STOP:
        OnSimStop(sim);
        break;
    case WM_SIM_FINISHED:
        (void)m_runs->OnRunFinished(*sim);
        // Recording the end may have shown a box, whose event loop may have
        // closed the simulation.
        if (!PayloadAlive(message)) break;
        m_bars->UpdateSimulation(sim, SimPart::RunStatus);
        if (!m_runs->IsRunning(*sim)) OnRunEnded(sim);
        break;
    case WM_RESULT_ADDED:
    case WM_RESULT_REMOVED:
        m_bars->UpdateSimulation(sim, SimPart::Results);
        break;
    case WM_RESULT_DELETE:
        OnResultDelete(sim, message.result);
        break;
    case WM_RESULT_OPEN:
        OnResultOpen(sim, message.result);
        break;
    case WM_RESULT_UPDATED:
        OnResultUpdated(sim, message.result);
        break;
    case WM_OUTPUT_OPEN:
        OnOutputOpen(sim, message.value);
        break;
    case WM_OUTPUT_ARRIVED:
        OnOutputArrived(sim, message.value);
        break;
    case WM_GRAPH_DELETE:
        OnGraphDelete(sim, message.graph);
        break;
    case WM_GRAPH_OPEN:
        OnGraphOpen(sim, message.graph, DocKind::Graph2D);
        break;
    case WM_GRAPH3D_OPEN:
        OnGraphOpen(sim, message.graph, DocKind::Graph3D);
        break;
    case WM_AUTOSAVE:
        OnAutoSave();
        break;
    case WM_SIM_REFRESH:
        OnSimRefresh(sim);
        break;
    case WM_SIM_CHANGED:
        m_bars->RefreshListRows();
        break;
    case WM_GRAPHS_CHANGED:
        m_bars->UpdateSimulation(sim, SimPart::Graphs2D);
        break;
    case WM_TREEBAR_CLOSED:
        m_bars->RemoveTreeBar(message.object);
        break;
    case WM_WORKSPACE_RESET:
        m_bars->ResetWorkspace(message.value != 0, Docs().FramePreferences().MultipleSimTree);
        // A fresh workspace has only the program's own toolbar.
        m_toolbars->DeleteAllUsers();
        SaveToolbars();
        break;
    case WM_LOOK_CHANGED:
        OnLookChanged();
        break;
    case WM_SCROLLGRAPH_CHANGED:
        OnScrollGraphChanged(message.value != 0);
        break;
    default:
        break; // the messages of views and pages are not the frame's
    }
    UpdateCommandUI();
    return answer;
}

void CMainFrame::OnSimProperties(CSimulation* sim, int startPage)
{
    if (Docs().FramePreferences().MultipleSimTree && m_bars->ShowSimulationBar(sim)) return;
    const std::string oldName = sim->GetName();
    CSimSheetRequest sheet;
    sheet.simulation = sim;
    sheet.look = 3;
    sheet.startPage = startPage;
    sheet.caption = kyt::LoadString(IDS_SIM_PROPERTIES);
    const kyt::MsgResult result = kyt::UIService().DoModal(sheet);
    // The sheet runs its own event loop: the simulation may have been closed meanwhile.
    if (!IsOpen(sim)) return;
    // "Aplicar" stores at once: a name applied before Cancel is still a new name.
    if (result != kyt::MsgResult::Ok && sim->GetName() == oldName) return;
    // A new name moves the simulation to files and a results folder of that
    // name; otherwise the next run would write under the new name while the
    // old folder's results were collected.
    (void)sim->SaveRenamed(oldName);
    m_bars->UpdateSimulation(sim, SimPart::Everything);
    const std::string newName = sim->GetName();
    if (newName == oldName) return;
    for (const auto& doc : m_docs) {
        if (doc->simulation != sim || doc->kind == DocKind::Graph3D) continue;
        ReplaceAll(doc->title, oldName, newName);
        if (doc->window) doc->window->setWindowTitle(QString::fromStdString(doc->title));
    }
}

void CMainFrame::OnSimDelete(CSimulation* sim)
{
    for (size_t i = m_docs.size(); i-- > 0;)
        if (m_docs[i]->simulation == sim) CloseDocument(m_docs[i].get());
    m_bars->RemoveSimulation(sim);
    // Its workers end before the simulation they write to is freed.
    m_runs->Release(*sim);
    Sims().RemoveAndDelete(sim);
}

void CMainFrame::OnSimStart(CSimulation* sim)
{
    if (!m_runs->IsRunning(*sim) && m_runs->Start(*sim)) m_bars->UpdateSimulation(sim, SimPart::RunStatus);
}

void CMainFrame::OnSimStop(CSimulation* sim)
{
    if (m_runs->IsRunning(*sim) && m_runs->Stop(*sim, false))
        m_bars->UpdateSimulation(sim, SimPart::RunStatus);
}

void CMainFrame::OnSimRefresh(CSimulation* sim)
{
    if (m_runs->RetrieveBatchResults(*sim)) m_bars->UpdateSimulation(sim, SimPart::RunStatus);
}

void CMainFrame::OnResultOpen(CSimulation* sim, CSimResult* result)
{
    const std::string key = sim->m_Results->m_Folder + result->m_Name;
    const std::string title = sim->GetName() + " - " + result->m_Name;
    if (OpenDocument(DocKind::Text, key, title, sim, nullptr, nullptr)) return;
    // A file deleted behind the program's back leaves the list too.
    if (!kyt::FileExists(key)) sim->m_Results->Remove(result, false);
}

void CMainFrame::OnResultDelete(CSimulation* sim, CSimResult* result)
{
    const std::string path = sim->m_Results->m_Folder + result->m_Name;
    for (size_t i = m_docs.size(); i-- > 0;)
        if (m_docs[i]->kind == DocKind::Text && PathsEqual(m_docs[i]->key, path))
            CloseDocument(m_docs[i].get());
    const std::string folder = sim->m_Results->m_Folder;
    sim->m_Results->Remove(result, true);
    DropGraphsOfGoneFiles(sim, folder);
}

void CMainFrame::OnResultUpdated(CSimulation* sim, CSimResult* result)
{
    const std::string path = sim->m_Results->m_Folder + result->m_Name;
    // A view that cannot read the file says so in a box, whose event loop
    // may close documents: each one is looked for again before its update.
    std::vector<Document*> docs;
    for (const auto& doc : m_docs) docs.push_back(doc.get());
    for (Document* doc : docs) {
        if (std::none_of(m_docs.begin(), m_docs.end(), [&](const auto& d) { return d.get() == doc; })) continue;
        if (doc->kind == DocKind::Text) {
            if (PathsEqual(doc->key, path)) (void)doc->view->LoadFromFile(doc->key);
        } else {
            doc->view->OnResultUpdated(path);
        }
    }
}

void CMainFrame::OnRunEnded(CSimulation* sim)
{
    // The run has rewritten the simulation's folder, or put back what it held
    // before: open views of its files show what is there now, never the data
    // they were opened on. A view whose file the run took away closes, saying so.
    const std::string folder = sim->m_Results->m_Folder;
    if (folder.empty()) return;
    const auto inFolder = [&](const std::string& path) { return PathsEqual(kyt::FolderOf(path), folder); };
    for (size_t i = m_docs.size(); i-- > 0;) {
        Document* doc = m_docs[i].get();
        if (doc->kind == DocKind::Text) {
            if (!inFolder(doc->key)) continue;
            if (kyt::FileExists(doc->key)) {
                (void)doc->view->LoadFromFile(doc->key);
                continue;
            }
            const std::string key = doc->key;
            CloseDocument(doc);
            kyt::ShowMessage(kyt::FormatString(ShellText(IDS_RESULT_VIEW_GONE).toStdString(), {key}),
                             kyt::MsgIcon::Warning);
            // The box's event loop may have closed more documents.
            i = std::min(i, m_docs.size());
        } else if (doc->graph) {
            std::vector<std::string> files;
            std::string gone;
            for (const auto& series : doc->graph->m_Series) {
                if (!inFolder(series->m_DataFile)) continue;
                files.push_back(series->m_DataFile);
                if (gone.empty() && !kyt::FileExists(series->m_DataFile)) gone = series->m_DataFile;
            }
            // A graph that would go on drawing a file the run took away
            // would show an earlier run's data as this run's.
            if (!gone.empty()) {
                CloseDocument(doc);
                kyt::ShowMessage(kyt::FormatString(ShellText(IDS_RESULT_VIEW_GONE).toStdString(), {gone}),
                                 kyt::MsgIcon::Warning);
                i = std::min(i, m_docs.size());
                continue;
            }
            for (const std::string& file : files) {
                doc->view->OnResultUpdated(file);
                // A box the view showed may have closed documents, this one too.
                if (std::none_of(m_docs.begin(), m_docs.end(), [&](const auto& d) { return d.get() == doc; }))
                    break;
            }
            i = std::min(i, m_docs.size());
        }
    }
    // The boxes' event loops may have closed the simulation.
    if (IsOpen(sim)) DropGraphsOfGoneFiles(sim, folder);
}

void CMainFrame::DropGraphsOfGoneFiles(CSimulation* sim, const std::string& folder)
{
    const auto gone = [&](const std::unique_ptr<CSimpleGraph>& series) {
        return PathsEqual(kyt::FolderOf(series->m_DataFile), folder) && !kyt::FileExists(series->m_DataFile);
    };
    std::vector<CGraph*> emptied;
    bool changed = false;
    for (const auto& graph : sim->m_Graphs->m_Graphs) {
        if (std::none_of(graph->m_Series.begin(), graph->m_Series.end(), gone)) continue;
        // A view holds the series it draws.
        for (DocKind kind : {DocKind::Graph2D, DocKind::Graph3D})
            if (Document* doc = FindGraphDocument(kind, graph.get())) CloseDocument(doc);
        std::erase_if(graph->m_Series, gone);
        if (graph->m_Series.empty()) emptied.push_back(graph.get());
        changed = true;
    }
    for (CGraph* graph : emptied)
        (void)sim->m_Graphs->RemoveGraph(graph);
    if (!changed) return;
    m_bars->UpdateSimulation(sim, SimPart::Graphs2D);
    m_bars->UpdateSimulation(sim, SimPart::Graphs3D);
}

std::string CMainFrame::RemoteErrorFile(const CSimulation& sim) const
{
    const std::string fileName = kyt::StemOf(sim.GetPathName());
    return kyt::WorkingFolder() + "sims/" + fileName + "/" + fileName + "_stderr";
}

bool CMainFrame::MakeRemoteErrorFile(const CSimulation& sim, std::string* error) const
{
    const std::string file = RemoteErrorFile(sim);
    return kyt::FileExists(file) ||
           (kyt::MakeFolders(kyt::FolderOf(file), error) && kyt::WriteTextFileAtomic(file, {}, error));
}

CMainFrame::Document* CMainFrame::FindErrorDocument(const CSimulation& sim) const
{
    if (Document* doc = FindTextDocument(sim.GetPathName() + kStdErrSuffix)) return doc;
    return FindTextDocument(RemoteErrorFile(sim));
}

void CMainFrame::LoadErrorDocument(CSimulation& sim, Document& doc)
{
    // A local run's standard error is its buffer, a remote run's the file
    // that comes home; a view opened on a run of the other kind follows this
    // one, so that it never keeps showing the earlier run's lines.
    if (m_runs->IsLocal(sim)) {
        if (CLockedMemFile* buffer = m_runs->OutputBuffer(sim, 2)) {
            doc.key = sim.GetPathName() + kStdErrSuffix;
            (void)doc.view->LoadFromBuffer(*buffer);
        }
        return;
    }
    doc.key = RemoteErrorFile(sim);
    if (MakeRemoteErrorFile(sim, nullptr)) {
        (void)doc.view->LoadFromFile(doc.key);
    } else {
        CLockedMemFile nothing;
        (void)doc.view->LoadFromBuffer(nothing);
    }
}

void CMainFrame::OnOutputOpen(CSimulation* sim, std::int64_t which)
{
    const std::string path = sim->GetPathName();
    if (which == 1) {
        if (CLockedMemFile* buffer = m_runs->OutputBuffer(*sim, 1))
            OpenDocument(DocKind::Text, path + kStdOutSuffix, sim->GetName() + kStdOutSuffix, sim, buffer,
                         nullptr);
        return;
    }
    if (which != 2) return;
    if (Document* doc = FindErrorDocument(*sim)) {
        LoadErrorDocument(*sim, *doc);
        ActivateDocument(*doc);
        return;
    }
    if (m_runs->IsLocal(*sim)) {
        if (CLockedMemFile* buffer = m_runs->OutputBuffer(*sim, 2))
            OpenDocument(DocKind::Text, path + kStdErrSuffix, sim->GetName() + kStdErrSuffix, sim, buffer,
                         nullptr);
        return;
    }
    // A remote run that has not produced its error file yet shows it empty.
    std::string error;
    if (!MakeRemoteErrorFile(*sim, &error)) {
        kyt::ShowMessageId(415, kyt::MsgIcon::Error, {RemoteErrorFile(*sim), error});
        return;
    }
    OpenDocument(DocKind::Text, RemoteErrorFile(*sim), sim->GetName() + kStdErrSuffix, sim, nullptr, nullptr);
}

void CMainFrame::OnOutputArrived(CSimulation* sim, std::int64_t which)
{
    const std::string path = sim->GetPathName();
    if (which == 1 || which == 3) {
        if (Document* doc = FindTextDocument(path + kStdOutSuffix))
            if (CLockedMemFile* buffer = m_runs->OutputBuffer(*sim, 1))
                (void)doc->view->LoadFromBuffer(*buffer);
    }
    if (which == 2 || which == 3)
        if (Document* doc = FindErrorDocument(*sim)) LoadErrorDocument(*sim, *doc);
}

void CMainFrame::OnGraphOpen(CSimulation* sim, CGraph* graph, DocKind kind)
{
    OpenDocument(kind, graph->m_Name, sim->GetName() + " - " + graph->m_Name, sim, nullptr, graph);
}

void CMainFrame::OnGraphDelete(CSimulation* sim, CGraph* graph)
{
    for (DocKind kind : {DocKind::Graph2D, DocKind::Graph3D})
        if (Document* doc = FindGraphDocument(kind, graph)) CloseDocument(doc);
    if (!sim->m_Graphs->RemoveGraph(graph)) return;
    m_bars->UpdateSimulation(sim, SimPart::Graphs2D);
    m_bars->UpdateSimulation(sim, SimPart::Graphs3D);
}

void CMainFrame::OnAutoSave()
{
    CSimulation* sim = Selected();
    // Only a simulation with a file: an automatic save never asks for a name.
    if (sim && !sim->GetPathName().empty()) (void)sim->Save({}, false, false);
    Docs().SavePreferences();
}

void CMainFrame::OnLookChanged()
{
    const CFramePreferences& prefs = Docs().FramePreferences();
    // Basic look: the plain platform style; the two Office looks: the flat modern one.
    const char* styleName = nullptr;
    if (prefs.AppLook == 0) styleName = "Windows";
    if (prefs.AppLook == 1 || prefs.AppLook == 2) styleName = "Fusion";
    if (styleName && QApplication::style() &&
        QApplication::style()->name().compare(QLatin1String(styleName), Qt::CaseInsensitive) != 0) {
        if (QStyle* style = QStyleFactory::create(QString::fromLatin1(styleName)))
            QApplication::setStyle(style);
    }
    m_area->setTabsClosable(true);
    m_area->setTabPosition(QTabWidget::North);
    m_area->setTabShape(prefs.OneNoteTabsView ? QTabWidget::Rounded : QTabWidget::Triangular);
    // Coloured document tabs come only with the notebook tabs.
    m_autoColor->SetDocumentTabs(prefs.OneNoteTabsView && prefs.AutocolorView);
    m_autoColor->SetDockTabs(prefs.AutocolorCB);
}

void CMainFrame::OnScrollGraphChanged(bool flag)
{
    for (const auto& doc : m_docs)
        if (doc->kind == DocKind::Graph2D) doc->view->SetScrollMode(flag);
}

// ---- Documents ----

CMainFrame::Document* CMainFrame::FindTextDocument(const std::string& key) const
{
    for (const auto& doc : m_docs)
        if (doc->kind == DocKind::Text && PathsEqual(doc->key, key)) return doc.get();
    return nullptr;
}

CMainFrame::Document* CMainFrame::FindGraphDocument(DocKind kind, const CGraph* graph) const
{
    for (const auto& doc : m_docs)
        if (doc->kind == kind && doc->graph == graph) return doc.get();
    return nullptr;
}

CMainFrame::Document* CMainFrame::ActiveDocument() const
{
    // The area's current window, also while the main window itself is not
    // the active one; else the document opened last.
    if (QMdiSubWindow* current = m_area->currentSubWindow())
        for (const auto& doc : m_docs)
            if (doc->window == current) return doc.get();
    return m_docs.empty() ? nullptr : m_docs.back().get();
}

void CMainFrame::ActivateDocument(Document& doc)
{
    m_area->setActiveSubWindow(doc.window);
    activateWindow();
}

bool CMainFrame::OpenDocument(DocKind kind, const std::string& key, const std::string& title,
                              CSimulation* sim, CLockedMemFile* buffer, CGraph* graph)
{
    Document* found = kind == DocKind::Text ? FindTextDocument(key) : FindGraphDocument(kind, graph);
    if (found) {
        ActivateDocument(*found);
        return true;
    }
    auto doc = std::make_unique<Document>();
    doc->kind = kind;
    doc->key = key;
    doc->title = title;
    doc->simulation = sim;
    doc->graph = graph;
    doc->view = m_views->Create(kind);
    if (!doc->view || !doc->view->Widget()) {
        kyt::ShowMessageId(IDS_FAILED_TO_CREATE_DOC, kyt::MsgIcon::Error);
        return false;
    }
    doc->view->AttachHost(*doc);
    bool filled = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (kind == DocKind::Text)
        filled = buffer ? doc->view->LoadFromBuffer(*buffer) : doc->view->LoadFromFile(key);
    else
        filled = doc->view->SetGraph(graph, sim);
    QApplication::restoreOverrideCursor();
    if (!filled) return false;

    auto* window = new QMdiSubWindow;
    window->setWidget(doc->view->Widget());
    // A view may have retitled its document while it was filled.
    window->setWindowTitle(QString::fromStdString(doc->title));
    window->setAttribute(Qt::WA_DeleteOnClose);
    doc->window = window;
    // A window the user closes takes its record with it.
    connect(window, &QObject::destroyed, this, [this, window] {
        const auto it =
            std::find_if(m_docs.begin(), m_docs.end(), [&](const auto& d) { return d->window == window; });
        if (it == m_docs.end()) return;
        (*it)->window = nullptr;
        m_docs.erase(it);
        DocumentsChanged();
    });
    m_area->addSubWindow(window);
    m_docs.push_back(std::move(doc));
    window->showMaximized();
    m_area->setActiveSubWindow(window);
    DocumentsChanged();
    return true;
}

void CMainFrame::Document::SetTitle(const std::string& newTitle)
{
    title = newTitle;
    if (window) window->setWindowTitle(QString::fromStdString(title));
}

void CMainFrame::CloseDocument(Document* doc)
{
    const auto it = std::find_if(m_docs.begin(), m_docs.end(), [&](const auto& d) { return d.get() == doc; });
    if (it == m_docs.end()) return;
    std::unique_ptr<Document> owned = std::move(*it);
    m_docs.erase(it);
    if (QMdiSubWindow* window = owned->window) {
        owned->window = nullptr;
        const bool filled = window->isMaximized();
        m_area->removeSubWindow(window);
        delete window;
        // As a tab closed by the user leaves the next in front, filling the
        // area: taken out this way, the area would let it float.
        if (filled && m_area->viewMode() == QMdiArea::TabbedView) {
            QMdiSubWindow* next = m_area->currentSubWindow();
            const QList<QMdiSubWindow*> order = m_area->subWindowList(QMdiArea::ActivationHistoryOrder);
            if (!next && !order.isEmpty()) next = order.back();
            if (next) {
                m_area->setActiveSubWindow(next);
                next->showMaximized();
            }
        }
    }
    DocumentsChanged();
}

void CMainFrame::DocumentsChanged()
{
    const int wanted = m_docs.empty() ? 128 : 129;
    if (m_currentMenu && wanted != m_currentMenu) BuildMenuBar(wanted);
    UpdateCommandUI();
}

// ---- Closing ----

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    if (Docs().FramePreferences().ConfirmExit &&
        kyt::UIService().MessageBox(kyt::LoadString(IDS_CONFIRM_EXIT), {}, kyt::MsgIcon::Question,
                                    kyt::MsgButtons::YesNo) != kyt::MsgResult::Yes) {
        event->ignore();
        return;
    }
    // From here on every queued request is dropped: an auto-save handled while
    // a message box of the sequence below is up must not write the lists
    // from simulations half deleted.
    m_closing = true;
    m_bars->Clear();
    // The workspace file is written while the simulations are all still open.
    Docs().SavePreferences();
    // No document window may outlive its simulation.
    while (!m_docs.empty())
        CloseDocument(m_docs.back().get());
    for (size_t i = 0; i < Sims().GetCount(); ++i)
        m_runs->Release(*Sims().GetAt(i));
    Docs().DeleteAllSimulations();
    for (const char* name : kPreviewFiles)
        std::remove((kyt::WorkingFolder() + "data/" + name).c_str());
    StopAutoSave();
    SaveToolbars();
    if (m_profile) {
        const QByteArray layout = saveState();
        [[maybe_unused]] const bool kept = m_profile->WriteProfileBinary(
            kLayoutSection, kLayoutEntry,
            std::span<const std::byte>(reinterpret_cast<const std::byte*>(layout.constData()),
                                       static_cast<size_t>(layout.size())));
    }
    // The manual goes with the main window: left open (perhaps behind it) it
    // would keep the program, and its single-instance lock, alive.
    if (CHelpWindow* help = CurrentHelpWindow()) help->close();
    event->accept();
}
