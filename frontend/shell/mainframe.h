// The main window: a multiple-document frame with tabbed document windows,
// the menu bar (menu 128 while no document is open, 129 while one is), the
// standard toolbar, a four-pane status bar and the docking workspace bars.
//
// It is the one place where simulations are created, opened, duplicated,
// deleted, started, stopped and refreshed, and where result files, run output
// and graphs are opened in document windows. Everything else asks it to act
// by application messages; every handler first checks that the simulation,
// result or graph a message names is still open and drops the message when
// it is not. All of it runs on the interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>

#include "appmessages.h"
#include "frameservices.h"

class CAppDocuments;
class CAppProfile;
class CAutoSaveThread;
class CHelpKeys;
class CTabAutoColorer;
class CToolbarSet;
class CGraph;
class CSimRun;
class CSimList;
class CSimResult;
class CSimulation;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;

namespace kyt {
class Event;
}

class CMainFrame : public QMainWindow, public CAppMessageTarget
{
public:
    // Where the frame finds what it drives. Null members take the
    // application's (documents, bus) or the frame's own stand-ins.
    struct Services
    {
        CAppDocuments* documents = nullptr;
        CAppMessageBus* bus = nullptr;
        IWorkspaceBars* bars = nullptr;
        IRunControl* runs = nullptr;
        IDocumentFactory* views = nullptr;
        // Where the bar and toolbar layout is kept (section "Settings"); none: not kept.
        CAppProfile* profile = nullptr;
        bool autoSave = true;            // run the auto-save thread
        int autoSaveMsPerMinute = 60000; // tests shorten the period's unit
    };

    CMainFrame();
    explicit CMainFrame(Services services, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the menus, toolbar, status bar and bars, reopens the previous
    // run's simulations when the preference asks, and starts the auto-save
    // thread. False when the bars cannot be created (start-up then fails).
    bool OnCreate();

    std::int64_t OnAppMessage(const CAppMessage& message) override;

    // Commands (menu items, toolbar buttons, accelerators). A disabled
    // command does nothing, as its menu item cannot be chosen.
    struct CommandState
    {
        bool enabled = false;
        bool checked = false;
    };
    CommandState QueryCommand(int id) const;
    void OnCommand(int id);

    // The simulation handlers the documents rely on. OnSimOpen with an empty
    // path asks for the file; it answers 1.
    std::int64_t OnSimOpen(const std::string& path);

    // A document window the frame opened; its view retitles it through it.
    struct Document : IViewHost
    {
        void SetTitle(const std::string& newTitle) override;

        DocKind kind;
        std::string key; // its path name: a file, or a name for run output and graphs
        std::string title;
        CSimulation* simulation = nullptr;
        CGraph* graph = nullptr;
        QMdiSubWindow* window = nullptr;
        std::unique_ptr<IDocumentView> view;
    };
    const std::vector<std::unique_ptr<Document>>& OpenDocuments() const { return m_docs; }
    QMdiArea* DocumentArea() const { return m_area; }
    // 128 while no document is open, else 129.
    int CurrentMenu() const { return m_currentMenu; }
    // Fills a menu with the toolbar list (menu 131's first pop-up).
    void FillToolbarListMenu(QMenu& menu);
    QToolBar* StandardToolbar() const { return m_toolbar; }
    // The standard and the user's toolbars (null before OnCreate).
    CToolbarSet* Toolbars() const { return m_toolbars.get(); }
    // The user toolbar shown and hidden by command (32793-32802), or null.
    QToolBar* UserToolbar(int command) const;
    // Which tabs are coloured now.
    const CTabAutoColorer& TabColors() const { return *m_autoColor; }
    // The manual's page for the active document window, or empty.
    QString ActiveViewHelpTopic() const;
    const CSimRun* SpareRun() const { return m_spareRun.get(); }
    bool IsClosing() const { return m_closing; }
    bool AutoSaveRunning() const;

    // Menus and toolbar follow the commands' state.
    void UpdateCommandUI();
    // Texts follow the interface language (menus, toolbar, status bar).
    void RetranslateUi();
    // The caps-, num- and scroll-lock panes show the keyboard's state now.
    void UpdateLockPanes();

protected:
    void closeEvent(QCloseEvent* event) override;
    QMenu* createPopupMenu() override;

private:
    // Message handlers.
    void OnSimProperties(CSimulation* sim, int startPage);
    void OnSimDelete(CSimulation* sim);
    void OnSimDuplicate(CSimulation* sim);
    void OnSimStart(CSimulation* sim);
    void OnSimStop(CSimulation* sim);
    void OnSimRefresh(CSimulation* sim);
    void OnResultOpen(CSimulation* sim, CSimResult* result);
    void OnResultDelete(CSimulation* sim, CSimResult* result);
    void OnResultUpdated(CSimulation* sim, CSimResult* result);
    void OnRunEnded(CSimulation* sim);
    // Series of the simulation's graphs that draw a file of folder that is
    // gone leave their graphs (their views close first), and a graph left
    // with none leaves the simulation and the tree: opening it would show
    // nothing but the missing file's error.
    void DropGraphsOfGoneFiles(CSimulation* sim, const std::string& folder);
    void OnOutputOpen(CSimulation* sim, std::int64_t which);
    void OnOutputArrived(CSimulation* sim, std::int64_t which);
    void OnGraphOpen(CSimulation* sim, CGraph* graph, DocKind kind);
    void OnGraphDelete(CSimulation* sim, CGraph* graph);
    void OnAutoSave();
    void OnLookChanged();
    void OnScrollGraphChanged(bool flag);
    void OnFileNew();
    void OnSaveAs();
    void OnProperties();
    void SaveToolbars();
    void OnWindowManager();

    // Whether the objects a message names are all still open.
    bool PayloadAlive(const CAppMessage& message) const;
    bool IsOpen(const CSimulation* sim) const;
    // False (after saying so) when another open simulation writes to path.
    bool SavePathFree(const CSimulation& sim, const std::string& path) const;
    CSimulation* Selected() const;
    CSimulation* SelectedOrFirst() const;
    // Adds a simulation that was loaded or saved to the list and the bars;
    // a refused one is discarded without being written again.
    bool AddToWorkspace(std::unique_ptr<CSimulation>& sim);

    // Documents.
    Document* FindTextDocument(const std::string& key) const;
    Document* FindGraphDocument(DocKind kind, const CGraph* graph) const;
    bool OpenDocument(DocKind kind, const std::string& key, const std::string& title, CSimulation* sim,
                      CLockedMemFile* buffer, CGraph* graph);
    void CloseDocument(Document* doc);
    void ActivateDocument(Document& doc);
    Document* ActiveDocument() const;
    std::string RemoteErrorFile(const CSimulation& sim) const;
    // The remote error file, made empty when missing; false with the
    // system's text in *error when it could not be made.
    bool MakeRemoteErrorFile(const CSimulation& sim, std::string* error) const;
    // The open StdErr view of the simulation, whichever kind of run it was
    // opened on, or null.
    Document* FindErrorDocument(const CSimulation& sim) const;
    // Fills the StdErr view from what the simulation's run writes to now.
    void LoadErrorDocument(CSimulation& sim, Document& doc);
    void DocumentsChanged();

    // Frame parts.
    void BuildMenuBar(int menuId);
    void BuildToolbar();
    void BuildStatusBar();
    void StartAutoSave();
    void StopAutoSave();

    CAppDocuments& Docs() const { return *m_documents; }
    CSimList& Sims() const;

    CAppDocuments* m_documents;
    CAppMessageBus* m_bus;
    IWorkspaceBars* m_bars;
    IRunControl* m_runs;
    IDocumentFactory* m_views;
    CAppProfile* m_profile;
    std::unique_ptr<IWorkspaceBars> m_ownBars;
    std::unique_ptr<IRunControl> m_ownRuns;
    std::unique_ptr<IDocumentFactory> m_ownViews;
    bool m_autoSaveWanted;
    int m_autoSaveMsPerMinute;

    QMdiArea* m_area;
    QToolBar* m_toolbar = nullptr;
    std::unique_ptr<CToolbarSet> m_toolbars;
    CTabAutoColorer* m_autoColor = nullptr; // children of the frame
    CHelpKeys* m_helpKeys = nullptr;
    std::vector<QLabel*> m_statusPanes;
    int m_currentMenu = 0;
    bool m_closing = false;
    bool m_wasMaximized = true;
    std::vector<std::unique_ptr<Document>> m_docs;

    // Never run: the owner the auto-save thread reports to.
    std::unique_ptr<CSimRun> m_spareRun;
    std::unique_ptr<kyt::Event> m_startEvent;
    std::unique_ptr<kyt::Event> m_stopEvent;
    std::unique_ptr<CAutoSaveThread> m_autoSave;
    std::function<bool(const CSimulation&, const std::string&)> m_previousSavePathCheck;
};
