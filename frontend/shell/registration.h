// How the parts of the front-end join the program. Each part (a view, a
// sheet, run control, the workspace bars) registers what it brings in a
// registration unit of its own folder, a register_<topic>.cpp whose one
// function Register<Topic>(CFrontEndRegistry&) the program calls at start-up
// (the calls are generated from the file names). Nothing here opens a window:
// the registry only keeps makers and providers, and the application object
// puts them in place when it builds the main frame.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frameservices.h"
#include "stringtable.h"
#include "uiservice.h"

class CAppDocuments;
class CAppMessageBus;
class CSimList;
class QWidget;

// Shows one modal request and answers Ok or Cancel. The request is the
// headless object the caller made (cast it to its type: the name it was
// registered under guarantees it); parent is the window to centre on (may be
// null). Runs on the interface thread.
using DialogProvider = std::function<kyt::MsgResult(kyt::IModalDialog& request, QWidget* parent)>;

// Makes the view of one kind of document; null when it cannot.
using ViewMaker = std::function<std::unique_ptr<IDocumentView>()>;

// What run control and the bars are made with.
struct FrameContext
{
    CAppDocuments& documents;
    CAppMessageBus& bus;
};
using RunControlMaker = std::function<std::unique_ptr<IRunControl>(const FrameContext& context)>;
using WorkspaceBarsMaker = std::function<std::unique_ptr<IWorkspaceBars>(const FrameContext& context)>;

class CFrontEndRegistry
{
public:
    // Each Add/Set answers false, keeps what was there first and notes a
    // conflict when the name, kind or slot is taken already.
    bool AddDialogProvider(std::string dialogName, DialogProvider provider);
    bool SetViewMaker(DocKind kind, ViewMaker maker);
    bool SetRunControlMaker(RunControlMaker maker);
    bool SetWorkspaceBarsMaker(WorkspaceBarsMaker maker);
    // A built-in (Spanish) string table of the part; its English texts go in
    // the part's lang/en_EN.<topic>.txt, which the build adds to the
    // program's English module. The table must outlive the program (a
    // constexpr array). False when one of its ids is taken by another table.
    bool AddStrings(std::span<const kyt::StringEntry> table);
    // Work a part does once at start-up, after the preferences are loaded
    // and the UI service is in place and before the main frame is built
    // (tasks run in the order they were added). False without a task.
    bool AddStartupTask(std::function<void()> task);

    const std::map<std::string, DialogProvider, std::less<>>& DialogProviders() const { return m_providers; }
    const DialogProvider* FindDialogProvider(std::string_view dialogName) const;
    const ViewMaker* FindViewMaker(DocKind kind) const;
    const RunControlMaker& RunControl() const { return m_runControl; }
    const WorkspaceBarsMaker& WorkspaceBars() const { return m_bars; }
    const std::vector<std::function<void()>>& StartupTasks() const { return m_startupTasks; }
    // One line per refused registration ("dialog CSimPSht registered twice").
    const std::vector<std::string>& Conflicts() const { return m_conflicts; }

private:
    std::map<std::string, DialogProvider, std::less<>> m_providers;
    std::map<DocKind, ViewMaker> m_views;
    RunControlMaker m_runControl;
    WorkspaceBarsMaker m_bars;
    std::vector<std::function<void()>> m_startupTasks;
    std::vector<std::string> m_conflicts;
};

// Every registration unit of the program, in a fixed order. Defined in the
// file the build generates for kytgui (frontend/app); tests that need a part
// call its own Register<Topic> function instead.
void RegisterFrontEndUnits(CFrontEndRegistry& registry);

// The views the registry has, each kind it has no maker for taken from
// fallback (the frame's own basic views when null).
class CRegisteredDocumentFactory : public IDocumentFactory
{
public:
    explicit CRegisteredDocumentFactory(const CFrontEndRegistry& registry, IDocumentFactory* fallback = nullptr);
    std::unique_ptr<IDocumentView> Create(DocKind kind) override;

private:
    const CFrontEndRegistry& m_registry;
    IDocumentFactory* m_fallback;
    CBasicDocumentFactory m_basic;
};
