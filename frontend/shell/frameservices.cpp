/*
 * Supplies the frame's documents with views and with run control. CBasicDocumentFactory makes a
 * read-only text view, or a graph view whose label shows the graph's name. Each view owns its
 * widget until a window parents it, and holds it through a QPointer so that a widget freed by its
 * window is not touched. CDocumentRunControl answers run questions from the simulation's run
 * object and keeps an output and an error buffer per simulation, made on first use and dropped on
 * release. The recording classes write each call as a line of text into a list under a mutex and
 * answer from public flags, so the calls made and their order can be checked.
 */
#include "frameservices.h"

#include <algorithm>

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include "commands.h"
#include "graphs.h"
#include "lockedmemfile.h"
#include "plaintextview.h"
#include "simulation.h"
#include "folders.h"
#include "textfile.h"

namespace {

// Result files run to some megabytes; anything far beyond is not one to read as text.
constexpr size_t kMaxFrameTextFileBytes = 256u * 1024 * 1024;

class CBasicTextView : public IDocumentView
{
public:
    CBasicTextView() : m_edit(new QPlainTextEdit)
    {
        // Read-only, unwrapped, fixed-pitch text keeps the columns of result files lined up.
        m_edit->setReadOnly(true);
        m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        m_edit->setFont(FixedPitchFont(10));
    }
    ~CBasicTextView() override
    {
        // Not yet taken over by a window: ours to free.
        if (m_edit && !m_edit->parent()) delete m_edit.data();
    }
    QWidget* Widget() override { return m_edit; }
    bool LoadFromBuffer(CLockedMemFile& buffer) override
    {
        Show(buffer.Snapshot());
        return true;
    }
    bool LoadFromFile(const std::string& path) override
    {
        std::string text;
        // A failed read gives false and leaves the shown text as it was.
        if (!kyt::ReadFileText(path, text, nullptr, kMaxFrameTextFileBytes)) return false;
        Show(text);
        return true;
    }
    bool QueryViewCommand(int id) const override
    {
        if (!m_edit) return false;
        // Copy is offered only while there is a selection, and Select all only when there is text;
        // every other command is disabled.
        if (id == ID_EDIT_COPY) return m_edit->textCursor().hasSelection();
        if (id == ID_EDIT_SELECT_ALL) return !m_edit->document()->isEmpty();
        return false;
    }
    void OnViewCommand(int id) override
    {
        if (!m_edit) return;
        if (id == ID_EDIT_COPY) m_edit->copy();
        if (id == ID_EDIT_SELECT_ALL) m_edit->selectAll();
    }

private:
    void Show(const std::string& text)
    {
        // The bytes are taken as UTF-8. The QPointer check skips a widget that its window has
        // already freed.
        if (m_edit) m_edit->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    QPointer<QPlainTextEdit> m_edit;
};

class CBasicGraphView : public IDocumentView
{
public:
    CBasicGraphView() : m_label(new QLabel) { m_label->setAlignment(Qt::AlignCenter); }
    ~CBasicGraphView() override
    {
        if (m_label && !m_label->parent()) delete m_label.data();
    }
    QWidget* Widget() override { return m_label; }
    bool SetGraph(CGraph* graph, CSimulation*) override
    {
        // A null graph fails and leaves the label as it was.
        if (!graph) return false;
        if (m_label) m_label->setText(QString::fromStdString(graph->m_Name));
        return true;
    }

private:
    QPointer<QLabel> m_label;
};

// Records into its factory; the widget is a bare one.
class CRecordingView : public IDocumentView
{
public:
    // Each view takes the factory's current viewsMade and then increments it, so views are
    // numbered in the order they were made; OnActivated reports that number.
    CRecordingView(CRecordingDocumentFactory& factory, DocKind kind)
        : m_factory(factory), m_kind(kind), m_number(factory.viewsMade++), m_widget(new QWidget)
    {
    }
    ~CRecordingView() override
    {
        if (m_widget && !m_widget->parent()) delete m_widget.data();
    }
    QWidget* Widget() override { return m_widget; }
    bool LoadFromBuffer(CLockedMemFile& buffer) override
    {
        m_factory.Record("Text buffer " + buffer.Snapshot());
        return !m_factory.failFill;
    }
    bool LoadFromFile(const std::string& path) override
    {
        m_factory.Record("Text file " + path);
        // The call is logged before its outcome is known, so failed loads appear in the log too.
        // Success needs failFill unset and the file to exist.
        return !m_factory.failFill && kyt::FileExists(path);
    }
    bool SetGraph(CGraph* graph, CSimulation*) override
    {
        // The prefix tells 2D graphs from 3D graphs in the log, and a null graph is logged as
        // "none".
        m_factory.Record(std::string(m_kind == DocKind::Graph3D ? "Graph3D " : "Graph ") +
                         (graph ? graph->m_Name : "none"));
        return graph && !m_factory.failFill;
    }
    void OnResultUpdated(const std::string& path) override { m_factory.Record("Updated " + path); }
    void SetScrollMode(bool flag) override { m_factory.Record(flag ? "Scroll 1" : "Scroll 0"); }
    void AttachHost(IViewHost& host) override { m_factory.hosts.push_back(&host); }
    // Commands are enabled only as enabledCommands lists them.
    bool QueryViewCommand(int id) const override { return m_factory.enabledCommands.contains(id); }
    void OnViewCommand(int id) override { m_factory.Record("Command " + std::to_string(id)); }
    void OnActivated() override { m_factory.activated.push_back(m_number); }

private:
    CRecordingDocumentFactory& m_factory;
    DocKind m_kind;
    int m_number;
    QPointer<QWidget> m_widget;
};

} // namespace

std::unique_ptr<IDocumentView> CBasicDocumentFactory::Create(DocKind kind)
{
    if (kind == DocKind::Text) return std::make_unique<CBasicTextView>();
    // Every kind except Text, Graph3D included, gets the name-label graph view.
    return std::make_unique<CBasicGraphView>();
}

// ---- Run control of the documents ----

struct CDocumentRunControl::Buffers
{
    CLockedMemFile output;
    CLockedMemFile error;
};

CDocumentRunControl::CDocumentRunControl() = default;
CDocumentRunControl::~CDocumentRunControl() = default;

bool CDocumentRunControl::IsRunning(const CSimulation& sim) const
{
    // Only the Running state counts as running.
    return sim.m_Run->m_State == CSimRun::Running;
}

bool CDocumentRunControl::IsLocal(const CSimulation& sim) const
{
    return sim.m_Run->m_Local;
}

bool CDocumentRunControl::Stop(CSimulation& sim, bool /*wait*/)
{
    // wait is ignored; the result is whatever EndRunState reports.
    return sim.m_Run->EndRunState();
}

CLockedMemFile* CDocumentRunControl::OutputBuffer(CSimulation& sim, int which)
{
    // Buffers are keyed by the simulation's address and made on first request. A which of 2 gives
    // the error buffer; any other value gives the output buffer.
    auto& slot = m_buffers[&sim];
    if (!slot) slot = std::make_unique<Buffers>();
    return which == 2 ? &slot->error : &slot->output;
}

void CDocumentRunControl::Release(CSimulation& sim)
{
    (void)sim.m_Run->EndRunState();
    // The next simulation may be made at this address: it starts empty.
    m_buffers.erase(&sim);
}

// ---- Recording forms ----

void CRecordingWorkspaceBars::Record(std::string call)
{
    // The mutex guards only m_calls. Calls returns a copy, so a reader never sees the list change
    // under it.
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> CRecordingWorkspaceBars::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void CRecordingWorkspaceBars::ClearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

bool CRecordingWorkspaceBars::CreateBars(QMainWindow&, bool multipleTrees)
{
    // multiple is kept for ShowSimulationBar and GetBarState, which answer differently when there
    // are several trees.
    multiple = multipleTrees;
    Record(multipleTrees ? "CreateBars multiple" : "CreateBars single");
    return true;
}

void CRecordingWorkspaceBars::AddSimulation(CSimulation* sim, bool alreadyInList)
{
    shown.push_back(sim);
    Record("Add " + sim->GetName() + (alreadyInList ? " 1" : " 0"));
}

void CRecordingWorkspaceBars::UpdateSimulation(CSimulation* sim, SimPart part)
{
    Record("Update " + sim->GetName() + " " + std::to_string(static_cast<int>(part)));
}

void CRecordingWorkspaceBars::RemoveSimulation(CSimulation* sim)
{
    // A removed simulation also stops being the selection.
    std::erase(shown, sim);
    if (selected == sim) selected = nullptr;
    Record("Remove " + sim->GetName());
}

bool CRecordingWorkspaceBars::ShowSimulationBar(CSimulation* sim)
{
    Record("ShowBar " + sim->GetName());
    // True only with several trees and showBarAnswer set; the call is logged either way.
    return multiple && showBarAnswer;
}

void CRecordingWorkspaceBars::RemoveTreeBar(const void* bar)
{
    // A bar that is not in treeBars is ignored and not logged.
    if (std::find(treeBars.begin(), treeBars.end(), bar) == treeBars.end()) return;
    std::erase(treeBars, bar);
    Record("RemoveTreeBar");
}

void CRecordingWorkspaceBars::ToggleBar(int which)
{
    // 1 flips listVisible and 2 flips treeVisible; any other value is only logged.
    if (which == 1) listVisible = !listVisible;
    if (which == 2) treeVisible = !treeVisible;
    Record("Toggle " + std::to_string(which));
}

int CRecordingWorkspaceBars::GetBarState(int which) const
{
    if (which == 1) return listVisible ? 1 : 0;
    // With several trees this bar has no single state and gives -1, as an unknown bar does.
    if (which == 2) return multiple ? -1 : (treeVisible ? 1 : 0);
    return -1;
}

void CRecordingWorkspaceBars::SortTree(const SimCompare& compare, std::int64_t sortParam)
{
    // Only whether a comparer was given is logged, not what it compares.
    Record(std::string("SortTree ") + (compare ? "f " : "none ") + std::to_string(sortParam));
}

void CRecordingWorkspaceBars::Clear()
{
    Record("Clear");
}

void CRecordingWorkspaceBars::ResetWorkspace(bool onlyTabStyle, bool multipleTrees)
{
    multiple = multipleTrees;
    Record(std::string("Reset ") + (onlyTabStyle ? "1" : "0"));
}

CRecordingRunControl::CRecordingRunControl() = default;
CRecordingRunControl::~CRecordingRunControl() = default;

bool CRecordingRunControl::IsRunning(const CSimulation& sim) const
{
    return std::find(m_running.begin(), m_running.end(), &sim) != m_running.end();
}

bool CRecordingRunControl::IsLocal(const CSimulation&) const
{
    return local;
}

void CRecordingRunControl::SetRunning(const CSimulation* sim, bool running)
{
    // Erasing first keeps each simulation in the list at most once.
    std::erase(m_running, sim);
    if (running) m_running.push_back(sim);
}

bool CRecordingRunControl::Start(CSimulation& sim)
{
    m_calls.push_back("Start " + sim.GetName());
    // A refused start leaves the simulation not running.
    if (startAnswer) SetRunning(&sim, true);
    return startAnswer;
}

bool CRecordingRunControl::Stop(CSimulation& sim, bool wait)
{
    m_calls.push_back("Stop " + sim.GetName() + (wait ? " 1" : " 0"));
    if (stopAnswer) SetRunning(&sim, false);
    return stopAnswer;
}

bool CRecordingRunControl::RetrieveBatchResults(CSimulation& sim)
{
    m_calls.push_back("Retrieve " + sim.GetName());
    return retrieveAnswer;
}

CLockedMemFile* CRecordingRunControl::OutputBuffer(CSimulation& sim, int which)
{
    return m_buffers.OutputBuffer(sim, which);
}

void CRecordingRunControl::Release(CSimulation& sim)
{
    // onRelease runs first, and the log records whether the simulation was still running at that
    // point; only then is it marked stopped and its buffers released through m_buffers.
    if (onRelease) onRelease(sim);
    m_calls.push_back("Release " + sim.GetName() + (IsRunning(sim) ? " 1" : " 0"));
    SetRunning(&sim, false);
    m_buffers.Release(sim);
}

bool CRecordingRunControl::OnRunFinished(CSimulation& sim)
{
    m_calls.push_back("Finished " + sim.GetName());
    return true;
}

std::unique_ptr<IDocumentView> CRecordingDocumentFactory::Create(DocKind kind)
{
    // With failCreate set, every Create returns null.
    if (failCreate) return nullptr;
    return std::make_unique<CRecordingView>(*this, kind);
}

void CRecordingDocumentFactory::Record(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> CRecordingDocumentFactory::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void CRecordingDocumentFactory::ClearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}
