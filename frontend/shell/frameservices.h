// What the main frame drives but does not own the code of: the docking
// workspace bars (simulations list and trees), the run control, and the views
// inside document windows. Each is an interface here, with a recording form
// for tests; the frame reaches them only through these calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "appmessages.h"
#include "uiservice.h"

class CGraph;
class CLockedMemFile;
class CSimulation;
class QMainWindow;
class QWidget;

// The parts of a simulation the bars refresh.
enum class SimPart : int { Everything = 1, RunStatus = 2, Results = 3, Graphs2D = 4, Graphs3D = 5 };

// The docking bars that show the open simulations.
class IWorkspaceBars
{
public:
    virtual ~IWorkspaceBars() = default;
    // Creates the list bar and (in the single-tree mode) the tree bar in the frame.
    virtual bool CreateBars(QMainWindow& frame, bool multipleTrees) = 0;
    // Shows the simulation (and a row for it unless alreadyInList).
    virtual void AddSimulation(CSimulation* sim, bool alreadyInList) = 0;
    virtual void UpdateSimulation(CSimulation* sim, SimPart part) = 0;
    virtual void RemoveSimulation(CSimulation* sim) = 0;
    // One-tree-per-simulation mode: true when the simulation's bar had to be
    // brought up (created or shown); false when it was visible already, and
    // always false in the single-tree mode.
    virtual bool ShowSimulationBar(CSimulation* sim) = 0;
    // Removes a further tree bar; anything not one of its bars is ignored.
    virtual void RemoveTreeBar(const void* bar) = 0;
    // The simulation of the list's selected row, or null.
    virtual CSimulation* GetSelectedSimulation() const = 0;
    // 1 the list bar, 2 the tree bar.
    virtual void ToggleBar(int which) = 0;
    // 1 the list bar's visibility; 2 the tree bar's (-1 in the one-tree-per-
    // simulation mode); -1 for anything else.
    virtual int GetBarState(int which) const = 0;
    virtual void SortTree(const SimCompare& compare, std::int64_t sortParam) = 0;
    // Sorts the tree the way the list is sorted now (single-tree mode).
    virtual void SortTreeAsList() = 0;
    // Refreshes the rows of every simulation in the list.
    virtual void RefreshListRows() = 0;
    // Empties the list and the tree (or trees); the bars stay.
    virtual void Clear() = 0;
    // Rebuilds the trees after the tree-mode (false) or tab-style (true) preference changed.
    virtual void ResetWorkspace(bool onlyTabStyle, bool multipleTrees) = 0;
};

// The run control of simulations.
class IRunControl
{
public:
    virtual ~IRunControl() = default;
    virtual bool IsRunning(const CSimulation& sim) const = 0;
    // Whether the simulation runs (or last ran) on this machine.
    virtual bool IsLocal(const CSimulation& sim) const = 0;
    // Each answers false when the run controller refuses.
    virtual bool Start(CSimulation& sim) = 0;
    virtual bool Stop(CSimulation& sim, bool wait) = 0;
    virtual bool RetrieveBatchResults(CSimulation& sim) = 0;
    // Whether a start would accept a simulation of that name; when not, the
    // reason is shown as a start shows it.
    virtual bool AcceptsName(const std::string& /*name*/) { return true; }
    // The run's standard output (1) or standard error (2) buffer, or null.
    virtual CLockedMemFile* OutputBuffer(CSimulation& sim, int which) = 0;
    // The simulation is about to be freed (deleted, or the program closes):
    // stop its run if one is under way, wait for and join its workers, and
    // drop everything kept for it (buffers, sessions). After it returns no
    // worker may touch the simulation and no message about it may be
    // posted; the address may be reused by the next simulation. Called on
    // the interface thread; a second call for the same simulation, or one for
    // a simulation never run, does nothing.
    virtual void Release(CSimulation& sim) = 0;
    // On the interface thread, when WM_SIM_FINISHED about a run of the
    // simulation arrives (the simulation is still open): collect what the
    // run's workers left (join them, final state) before the bars refresh.
    // True when the run state changed.
    virtual bool OnRunFinished(CSimulation& sim) = 0;
    // On the interface thread, once a loaded simulation is in the workspace:
    // results a run of it set aside and never settled (the program ended
    // during the run) go back into its folder and list, and its standard
    // error says so.
    virtual void OnLoaded(CSimulation& /*sim*/) {}
};

enum class DocKind { Text, Graph2D, Graph3D };

// What a view may ask of the window the frame shows it in.
class IViewHost
{
public:
    virtual ~IViewHost() = default;
    // Gives the document window (and its tab) a new title.
    virtual void SetTitle(const std::string& title) = 0;
};

// The view inside one document window.
class IDocumentView
{
public:
    virtual ~IDocumentView() = default;
    // The window the view is shown in, given once before the view is filled;
    // it stays valid until the view is destroyed.
    virtual void AttachHost(IViewHost&) {}
    // View commands (ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_EDIT_COPY,
    // ID_EDIT_SELECT_ALL, and the other edit commands): whether the view
    // takes the command now; the frame enables the command exactly when the
    // active view answers true, and carries it out through OnViewCommand.
    virtual bool QueryViewCommand(int /*id*/) const { return false; }
    virtual void OnViewCommand(int /*id*/) {}
    // The view's window became the active document window.
    virtual void OnActivated() {}
    // The widget the document window shows; the window takes it over.
    virtual QWidget* Widget() = 0;
    // Text documents: fill from a run's output buffer or from a file; false
    // when the text could not be read.
    virtual bool LoadFromBuffer(CLockedMemFile&) { return false; }
    virtual bool LoadFromFile(const std::string&) { return false; }
    // Graph documents: the graph and simulation they show; a changed data
    // file (views replot when the graph draws from it); the scroll mode.
    virtual bool SetGraph(CGraph*, CSimulation*) { return false; }
    virtual void OnResultUpdated(const std::string&) {}
    virtual void SetScrollMode(bool) {}
};

// Makes the views of the three kinds of documents.
class IDocumentFactory
{
public:
    virtual ~IDocumentFactory() = default;
    // Null when the view cannot be made.
    virtual std::unique_ptr<IDocumentView> Create(DocKind kind) = 0;
};

// The frame's own views until the text and graph views exist: a read-only
// text view in a fixed-pitch font, and a plain panel naming the graph.
class CBasicDocumentFactory : public IDocumentFactory
{
public:
    std::unique_ptr<IDocumentView> Create(DocKind kind) override;
};

// Run control as far as the documents have it: the run state stored in the
// simulation, a stop that ends that state, and an empty pair of output
// buffers per simulation. Starting and batch retrieval are refused.
class CDocumentRunControl : public IRunControl
{
public:
    CDocumentRunControl();
    ~CDocumentRunControl() override;
    bool IsRunning(const CSimulation& sim) const override;
    bool IsLocal(const CSimulation& sim) const override;
    bool Start(CSimulation&) override { return false; }
    bool Stop(CSimulation& sim, bool wait) override;
    bool RetrieveBatchResults(CSimulation&) override { return false; }
    CLockedMemFile* OutputBuffer(CSimulation& sim, int which) override;
    void Release(CSimulation& sim) override;
    bool OnRunFinished(CSimulation&) override { return false; }

private:
    struct Buffers;
    std::map<const CSimulation*, std::unique_ptr<Buffers>> m_buffers;
};

// The simulation sheet as the UI service sees it (look, first page, caption).
class CSimSheetRequest : public kyt::IModalDialog
{
public:
    std::string_view DialogName() const override { return "CSimPSht"; }
    CSimulation* simulation = nullptr;
    int look = 3;
    int startPage = 0;
    std::string caption;
};

// The two preference sheets (all pages, or the versions page alone).
class CPrefsSheetRequest : public kyt::IModalDialog
{
public:
    explicit CPrefsSheetRequest(bool versionsOnly) : m_versionsOnly(versionsOnly) {}
    std::string_view DialogName() const override { return m_versionsOnly ? "CPrefsPSht2" : "CPrefsPSht"; }

private:
    bool m_versionsOnly;
};

// The toolbar customisation and windows-management dialogs of the frame.
class CFrameDialogRequest : public kyt::IModalDialog
{
public:
    explicit CFrameDialogRequest(std::string name) : m_name(std::move(name)) {}
    std::string_view DialogName() const override { return m_name; }

private:
    std::string m_name;
};

// ---- Recording forms for tests ----

// Keeps the simulations it was given, a settable selection and bar
// visibility, and a line per call ("Add Simulation0001 0", "Update
// Simulation0001 2", ...).
class CRecordingWorkspaceBars : public IWorkspaceBars
{
public:
    bool CreateBars(QMainWindow&, bool multipleTrees) override;
    void AddSimulation(CSimulation* sim, bool alreadyInList) override;
    void UpdateSimulation(CSimulation* sim, SimPart part) override;
    void RemoveSimulation(CSimulation* sim) override;
    bool ShowSimulationBar(CSimulation* sim) override;
    void RemoveTreeBar(const void* bar) override;
    CSimulation* GetSelectedSimulation() const override { return selected; }
    void ToggleBar(int which) override;
    int GetBarState(int which) const override;
    void SortTree(const SimCompare& compare, std::int64_t sortParam) override;
    void SortTreeAsList() override { Record("SortTreeAsList"); }
    void RefreshListRows() override { Record("RefreshListRows"); }
    void Clear() override;
    void ResetWorkspace(bool onlyTabStyle, bool multipleTrees) override;

    std::vector<std::string> Calls() const;
    void ClearCalls();

    CSimulation* selected = nullptr;
    bool listVisible = true;
    bool treeVisible = true;
    bool multiple = false;
    // ShowSimulationBar's answer in the one-tree-per-simulation mode.
    bool showBarAnswer = false;
    std::vector<CSimulation*> shown;
    std::vector<const void*> treeBars;

private:
    void Record(std::string call);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Answers from settable fields and records "Start <name>", "Stop <name> <wait>",
// "Retrieve <name>", "Release <name> <running>" (running: whether it was
// still running when released) and "Finished <name>". Running state is its
// own set, changed by successful starts and stops and by releases.
class CRecordingRunControl : public IRunControl
{
public:
    CRecordingRunControl();
    ~CRecordingRunControl() override;
    bool IsRunning(const CSimulation& sim) const override;
    bool IsLocal(const CSimulation& sim) const override;
    bool Start(CSimulation& sim) override;
    bool Stop(CSimulation& sim, bool wait) override;
    bool RetrieveBatchResults(CSimulation& sim) override;
    CLockedMemFile* OutputBuffer(CSimulation& sim, int which) override;
    void Release(CSimulation& sim) override;
    bool OnRunFinished(CSimulation& sim) override;

    void SetRunning(const CSimulation* sim, bool running);
    std::vector<std::string> Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

    // Called inside Release, before its record is made (tests look at the
    // simulation there).
    std::function<void(CSimulation&)> onRelease;
    bool startAnswer = true;
    bool stopAnswer = true;
    bool retrieveAnswer = true;
    bool local = true;

private:
    std::vector<const CSimulation*> m_running;
    std::vector<std::string> m_calls;
    CDocumentRunControl m_buffers;
};

// Views that record what they were asked to do; Create fails while failCreate
// is set, and a fill fails while failFill is set.
class CRecordingDocumentFactory : public IDocumentFactory
{
public:
    std::unique_ptr<IDocumentView> Create(DocKind kind) override;

    // "Text file <path>", "Text buffer <text>", "Graph <name>", "Graph3D <name>",
    // "Updated <path>", "Scroll <0|1>".
    std::vector<std::string> Calls() const;
    void ClearCalls();
    void Record(std::string call);

    bool failCreate = false;
    bool failFill = false;
    // The view commands every view takes; carrying one out records "Command <id>".
    std::set<int> enabledCommands;
    // The windows of the views made, in order (valid while each window is open).
    std::vector<IViewHost*> hosts;
    // Each activation notice: the number of the view told (0 for the first made).
    std::vector<int> activated;
    int viewsMade = 0;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};
