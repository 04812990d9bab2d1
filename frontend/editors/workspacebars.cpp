#include "workspacebars.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFrame>
#include <QMainWindow>
#include <QVBoxLayout>

#include "appdocuments.h"
#include "mainframe.h"
#include "simlist.h"
#include "simtreectrl.h"
#include "simulation.h"
#include "stringtable.h"

namespace {

constexpr int IDS_LIST_BAR = 110; // "Lista de simulaciones"
constexpr int IDS_TREE_BAR = 111; // "Árbol de simulaciones"

QString BarText(const std::string& text)
{
    return QString::fromStdString(text);
}

QString BarName(int id)
{
    return QStringLiteral("bar%1").arg(id);
}

} // namespace

// ---- Bars ----

CGUIDockBar::CGUIDockBar(const QString& title, int id, QWidget* parent) : QDockWidget(title, parent), m_id(id)
{
    setObjectName(BarName(id));
    setAllowedAreas(Qt::AllDockWidgetAreas);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
}

void CGUIDockBar::SetChild(QWidget* child)
{
    // A one-pixel line in the shadow colour around the control.
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Dark));
    frame->setPalette(palette);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    child->setParent(frame);
    layout->addWidget(child);
    setWidget(frame);
}

CWorkSpaceBar2::CWorkSpaceBar2(const QString& title, int id, CAppMessageBus& bus, QWidget* parent)
    : CGUIDockBar(title, id, parent), m_tree(new CSimTreeCtrl(bus))
{
    m_tree->InitImageList();
    SetChild(m_tree);
}

CWorkSpaceBarX::CWorkSpaceBarX(const QString& title, int id, CAppMessageBus& bus, QWidget* parent)
    : CWorkSpaceBar2(title, id, bus, parent), m_bus(bus)
{
}

void CWorkSpaceBarX::closeEvent(QCloseEvent* event)
{
    if (!outlookStyle) {
        QDockWidget::closeEvent(event);
        return;
    }
    // The frame removes the bar (and its place in the saved layout) once the
    // close is over.
    event->ignore();
    CAppMessage closed(WM_TREEBAR_CLOSED);
    closed.object = this;
    m_bus.Post(std::move(closed));
}

// ---- The set ----

CWorkSpaceBarSet::CWorkSpaceBarSet(CAppDocuments& documents, CAppMessageBus& bus, SimListPaneMaker listMaker)
    : m_documents(documents), m_bus(bus), m_listMaker(std::move(listMaker))
{
    if (!m_listMaker)
        m_listMaker = [&documents, &bus](QWidget* parent) -> std::unique_ptr<ISimListPane> {
            return std::make_unique<CSimListPane>(documents.Simulations(), bus,
                                                  documents.FramePreferences().Columns, parent);
        };
}

CWorkSpaceBarSet::~CWorkSpaceBarSet()
{
    DestroyFurtherBars();
    delete m_treeBar.data();
    delete m_listBar.data();
}

std::vector<CWorkSpaceBarX*> CWorkSpaceBarSet::FurtherBars() const
{
    std::vector<CWorkSpaceBarX*> bars;
    for (const auto& bar : m_further)
        if (bar) bars.push_back(bar.data());
    return bars;
}

void CWorkSpaceBarSet::ComputeTabStyle()
{
    m_tabStyle = m_documents.FramePreferences().OutlookTabs ? kOutlookTabs : kRegularTabs;
    if (!m_frame) return;
    // Outlook tabs stand as a column beside the bars; regular tabs lie below them.
    const QTabWidget::TabPosition position = m_tabStyle == kOutlookTabs ? QTabWidget::West : QTabWidget::South;
    m_frame->setTabPosition(Qt::AllDockWidgetAreas, position);
    for (const auto& bar : m_further)
        if (bar) bar->outlookStyle = m_tabStyle == kOutlookTabs;
}

void CWorkSpaceBarSet::WireTree(CSimTreeCtrl& tree)
{
    tree.refresh = [this](CSimulation* sim, SimPart part) { UpdateSimulation(sim, part); };
    tree.marksChanged = [this] { SyncAllMarks(); };
    tree.forwardCommand = [this](int id) {
        if (auto* frame = dynamic_cast<CMainFrame*>(m_frame.data())) frame->OnCommand(id);
    };
}

bool CWorkSpaceBarSet::CreateListBar()
{
    m_listBar = new CSimListBar(BarText(kyt::LoadString(IDS_LIST_BAR)), kListBarId, m_frame);
    m_list = m_listMaker(m_listBar);
    if (!m_list || !m_list->Widget()) {
        delete m_listBar.data();
        m_list.reset();
        return false;
    }
    m_listBar->SetChild(m_list->Widget());
    m_frame->addDockWidget(Qt::BottomDockWidgetArea, m_listBar);
    m_listBar->show();
    return true;
}

bool CWorkSpaceBarSet::CreateSharedTreeBar()
{
    // A bar of the old mode is gone before its id is used again.
    DestroySharedTreeBar();
    m_treeBar = new CWorkSpaceBar2(BarText(kyt::LoadString(IDS_TREE_BAR)), kTreeBarId, m_bus, m_frame);
    WireTree(*m_treeBar->Tree());
    m_frame->addDockWidget(Qt::LeftDockWidgetArea, m_treeBar);
    // A bar made after the window was shown stays hidden until shown itself.
    m_treeBar->show();
    return true;
}

bool CWorkSpaceBarSet::CreateBars(QMainWindow& frame, bool multipleTrees)
{
    m_frame = &frame;
    m_multiple = multipleTrees;
    ComputeTabStyle();
    if (!m_listBar && !CreateListBar()) return false;
    if (!m_multiple && !CreateSharedTreeBar()) return false;
    return true;
}

CWorkSpaceBarX* CWorkSpaceBarSet::CreateTreeBar()
{
    ComputeTabStyle();
    if (!m_frame) return nullptr;
    // The smallest id from the tree bar's up that no further bar uses; the
    // list bar's id is never given to a tree.
    int id = kTreeBarId;
    const auto used = [this](int candidate) {
        return candidate == kListBarId ||
               std::any_of(m_further.begin(), m_further.end(),
                           [&](const QPointer<CWorkSpaceBarX>& bar) { return bar && bar->ControlId() == candidate; });
    };
    while (used(id))
        ++id;
    CWorkSpaceBarX* free = nullptr;
    for (const auto& bar : m_further)
        if (bar && !bar->isHidden() && !bar->isFloating()) {
            free = bar;
            break;
        }
    auto* bar = new CWorkSpaceBarX(BarText(kyt::LoadString(IDS_TREE_BAR)), id, m_bus, m_frame);
    bar->outlookStyle = m_tabStyle == kOutlookTabs;
    WireTree(*bar->Tree());
    if (free) {
        m_frame->tabifyDockWidget(free, bar);
        bar->show();
        bar->raise();
    } else {
        m_frame->addDockWidget(Qt::LeftDockWidgetArea, bar);
        bar->show();
    }
    m_further.emplace_back(bar);
    return bar;
}

CWorkSpaceBarX* CWorkSpaceBarSet::FindTreeBar(const CSimulation* sim) const
{
    for (const auto& bar : m_further)
        if (bar && bar->Tree()->FirstSimulation() == sim) return bar;
    return nullptr;
}

void CWorkSpaceBarSet::DestroyTreeBar(CWorkSpaceBarX* bar)
{
    // The frame's saved layout holds only the bars that exist when it is
    // written, so a destroyed bar leaves nothing behind there.
    bar->Tree()->clear();
    if (m_frame) m_frame->removeDockWidget(bar);
    delete bar;
}

void CWorkSpaceBarSet::DestroySharedTreeBar()
{
    if (!m_treeBar) return;
    m_treeBar->Tree()->clear();
    if (m_frame) m_frame->removeDockWidget(m_treeBar);
    delete m_treeBar.data();
    m_treeBar = nullptr;
}

void CWorkSpaceBarSet::DestroyFurtherBars()
{
    std::vector<QPointer<CWorkSpaceBarX>> bars;
    bars.swap(m_further);
    for (const auto& bar : bars)
        if (bar) DestroyTreeBar(bar);
}

void CWorkSpaceBarSet::RemoveTreeBar(const void* bar)
{
    for (auto it = m_further.begin(); it != m_further.end(); ++it) {
        if (it->data() != bar) continue;
        CWorkSpaceBarX* doomed = *it;
        m_further.erase(it);
        if (doomed) DestroyTreeBar(doomed);
        return;
    }
}

void CWorkSpaceBarSet::SyncAllMarks()
{
    if (m_treeBar) m_treeBar->Tree()->SyncMarks();
    for (const auto& bar : m_further)
        if (bar) bar->Tree()->SyncMarks();
}

void CWorkSpaceBarSet::ShowBar(QDockWidget* bar)
{
    if (!bar->isHidden()) return;
    bar->show();
    bar->raise();
}

void CWorkSpaceBarSet::AddToTrees(CSimulation* sim)
{
    if (!m_multiple) {
        if (m_treeBar) m_treeBar->Tree()->AddSimulation(sim);
    } else if (!FindTreeBar(sim)) {
        if (CWorkSpaceBarX* bar = CreateTreeBar()) {
            bar->Tree()->AddSimulation(sim);
            bar->setWindowTitle(BarText(sim->GetName()));
        }
    }
    // Opening a simulation reads the marks: every tree shows them.
    SyncAllMarks();
}

void CWorkSpaceBarSet::AddSimulation(CSimulation* sim, bool alreadyInList)
{
    if (!sim) return;
    if (!alreadyInList && m_list) m_list->AddSimulation(sim);
    AddToTrees(sim);
}

void CWorkSpaceBarSet::UpdateSimulation(CSimulation* sim, SimPart part)
{
    if (m_list) m_list->UpdateSimulation(sim);
    if (!m_multiple) {
        if (m_treeBar) m_treeBar->Tree()->UpdateSimulation(sim, part);
    } else if (CWorkSpaceBarX* bar = FindTreeBar(sim)) {
        bar->setWindowTitle(BarText(sim->GetName()));
        bar->Tree()->UpdateSimulation(sim, part);
        ShowBar(bar);
    }
    if (part == SimPart::Everything) SyncAllMarks();
}

void CWorkSpaceBarSet::RemoveSimulation(CSimulation* sim)
{
    if (m_list) m_list->RemoveSimulation(sim);
    if (!m_multiple) {
        if (m_treeBar) m_treeBar->Tree()->RemoveSimulation(sim);
    } else if (CWorkSpaceBarX* bar = FindTreeBar(sim)) {
        RemoveTreeBar(bar);
    }
}

bool CWorkSpaceBarSet::ShowSimulationBar(CSimulation* sim)
{
    if (!m_multiple) return false;
    if (CWorkSpaceBarX* bar = FindTreeBar(sim)) {
        const bool wasHidden = bar->isHidden();
        bar->show();
        bar->raise();
        return wasHidden;
    }
    CWorkSpaceBarX* bar = CreateTreeBar();
    if (!bar) return false;
    bar->Tree()->AddSimulation(sim);
    bar->setWindowTitle(BarText(sim->GetName()));
    return true;
}

CSimulation* CWorkSpaceBarSet::GetSelectedSimulation() const
{
    return m_list ? m_list->GetSelectedSimulation() : nullptr;
}

void CWorkSpaceBarSet::ToggleBar(int which)
{
    QDockWidget* bar = which == 1 ? static_cast<QDockWidget*>(m_listBar.data())
                       : which == 2 ? static_cast<QDockWidget*>(m_treeBar.data())
                                    : nullptr;
    if (!bar) return;
    if (bar->isHidden()) {
        bar->show();
        bar->raise();
    } else {
        bar->hide();
    }
}

int CWorkSpaceBarSet::GetBarState(int which) const
{
    if (which == 1) return m_listBar && !m_listBar->isHidden() ? 1 : 0;
    if (which == 2) return m_multiple ? -1 : (m_treeBar && !m_treeBar->isHidden() ? 1 : 0);
    return -1;
}

void CWorkSpaceBarSet::SortTree(const SimCompare& compare, std::int64_t sortParam)
{
    if (m_multiple || !m_treeBar) return;
    m_treeBar->Tree()->SortRoots(compare, sortParam);
}

void CWorkSpaceBarSet::SortTreeAsList()
{
    if (!m_list) return;
    SimCompare compare;
    std::int64_t sortParam = 0;
    m_list->GetSortInfo(compare, sortParam);
    SortTree(compare, sortParam);
}

void CWorkSpaceBarSet::RefreshListRows()
{
    if (m_list) m_list->UpdateSimulation(nullptr);
}

void CWorkSpaceBarSet::Clear()
{
    if (m_list) {
        m_list->StoreColumnSettings();
        m_list->DeleteAllItems();
    }
    if (m_treeBar) m_treeBar->Tree()->clear();
    for (const auto& bar : m_further)
        if (bar) bar->Tree()->clear();
}

void CWorkSpaceBarSet::ResetWorkspace(bool onlyTabStyle, bool multipleTrees)
{
    m_multiple = multipleTrees;
    if (!m_frame) return;
    if (m_multiple) {
        // One bar per simulation: the shared tree goes; with a new tab style
        // the further bars are made again too.
        DestroySharedTreeBar();
        if (onlyTabStyle) DestroyFurtherBars();
    } else {
        DestroyFurtherBars();
        ComputeTabStyle();
        CreateSharedTreeBar();
    }
    ComputeTabStyle();
    CSimList& sims = m_documents.Simulations();
    for (size_t i = 0; i < sims.GetCount(); ++i)
        AddToTrees(sims.GetAt(i));
}
