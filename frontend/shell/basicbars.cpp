#include "basicbars.h"

#include <QDockWidget>
#include <QListWidget>
#include <QMainWindow>
#include <QTreeWidget>

#include "simlist.h"
#include "simulation.h"
#include "stringtable.h"

namespace {

constexpr int IDS_LIST_BAR = 110; // "Lista de simulaciones"
constexpr int IDS_TREE_BAR = 111; // "Árbol de simulaciones"
constexpr int kSimRole = Qt::UserRole + 1;

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

CSimulation* SimOf(const QListWidgetItem* item)
{
    return item ? static_cast<CSimulation*>(item->data(kSimRole).value<void*>()) : nullptr;
}

QString RowText(const CSimulation& sim)
{
    return Text(sim.GetName() + "  —  " + sim.m_Run->GetStatusText() + "  —  " + sim.m_Run->GetHostText());
}

} // namespace

CBasicWorkspaceBars::~CBasicWorkspaceBars() = default;

bool CBasicWorkspaceBars::CreateBars(QMainWindow& frame, bool multipleTrees)
{
    m_frame = &frame;
    m_multiple = multipleTrees;
    m_listBar = new QDockWidget(Text(kyt::LoadString(IDS_LIST_BAR)), &frame);
    m_listBar->setObjectName("bar32803");
    m_list = new QListWidget(m_listBar);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listBar->setWidget(m_list);
    frame.addDockWidget(Qt::BottomDockWidgetArea, m_listBar);
    if (!m_multiple) {
        m_treeBar = MakeTreeBar(Text(kyt::LoadString(IDS_TREE_BAR)));
        m_treeBar->setObjectName("bar32792");
        m_tree = static_cast<QTreeWidget*>(m_treeBar->widget());
    }
    return true;
}

QDockWidget* CBasicWorkspaceBars::MakeTreeBar(const QString& title)
{
    auto* bar = new QDockWidget(title, m_frame);
    auto* tree = new QTreeWidget(bar);
    tree->setHeaderHidden(true);
    bar->setWidget(tree);
    m_frame->addDockWidget(Qt::LeftDockWidgetArea, bar);
    // Further bars are tabbed with the first one.
    if (!m_simBars.empty()) m_frame->tabifyDockWidget(m_simBars.begin()->second, bar);
    return bar;
}

void CBasicWorkspaceBars::FillRoot(QTreeWidget& tree, CSimulation* sim)
{
    QTreeWidgetItem* root = nullptr;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        if (tree.topLevelItem(i)->data(0, kSimRole).value<void*>() == sim) root = tree.topLevelItem(i);
    if (!root) {
        root = new QTreeWidgetItem(&tree);
        root->setData(0, kSimRole, QVariant::fromValue<void*>(sim));
    }
    qDeleteAll(root->takeChildren());
    root->setText(0, Text(sim->GetName()));
    for (const std::string& name : sim->m_Results->Names())
        new QTreeWidgetItem(root, QStringList(Text(name)));
    for (const auto& graph : sim->m_Graphs->m_Graphs)
        new QTreeWidgetItem(root, QStringList(Text(graph->m_Name)));
    root->setExpanded(true);
}

void CBasicWorkspaceBars::AddSimulation(CSimulation* sim, bool alreadyInList)
{
    if (!alreadyInList && m_list) {
        auto* item = new QListWidgetItem(RowText(*sim), m_list);
        item->setData(kSimRole, QVariant::fromValue<void*>(sim));
    }
    if (!m_multiple) {
        if (m_tree) FillRoot(*m_tree, sim);
        return;
    }
    if (m_simBars.count(sim)) return;
    QDockWidget* bar = MakeTreeBar(Text(sim->GetName()));
    m_simBars[sim] = bar;
    FillRoot(*static_cast<QTreeWidget*>(bar->widget()), sim);
}

void CBasicWorkspaceBars::UpdateSimulation(CSimulation* sim, SimPart)
{
    RefreshListRows();
    if (!m_multiple) {
        if (m_tree) FillRoot(*m_tree, sim);
        return;
    }
    const auto it = m_simBars.find(sim);
    if (it == m_simBars.end()) return;
    it->second->setWindowTitle(Text(sim->GetName()));
    FillRoot(*static_cast<QTreeWidget*>(it->second->widget()), sim);
    it->second->show();
    it->second->raise();
}

void CBasicWorkspaceBars::RemoveSimulation(CSimulation* sim)
{
    if (m_list)
        for (int i = m_list->count(); i-- > 0;)
            if (SimOf(m_list->item(i)) == sim) delete m_list->takeItem(i);
    if (m_tree)
        for (int i = m_tree->topLevelItemCount(); i-- > 0;)
            if (m_tree->topLevelItem(i)->data(0, kSimRole).value<void*>() == sim)
                delete m_tree->takeTopLevelItem(i);
    const auto it = m_simBars.find(sim);
    if (it != m_simBars.end()) {
        QDockWidget* bar = it->second;
        m_simBars.erase(it);
        DestroyTreeBar(bar);
    }
}

bool CBasicWorkspaceBars::ShowSimulationBar(CSimulation* sim)
{
    if (!m_multiple) return false;
    const auto it = m_simBars.find(sim);
    if (it == m_simBars.end()) {
        AddSimulation(sim, true);
        return true;
    }
    const bool wasVisible = it->second->isVisible();
    it->second->show();
    it->second->raise();
    return !wasVisible;
}

void CBasicWorkspaceBars::RemoveTreeBar(const void* bar)
{
    for (auto it = m_simBars.begin(); it != m_simBars.end(); ++it) {
        if (it->second != bar) continue;
        QDockWidget* doomed = it->second;
        m_simBars.erase(it);
        DestroyTreeBar(doomed);
        return;
    }
}

void CBasicWorkspaceBars::DestroyTreeBar(QDockWidget* bar)
{
    if (m_frame) m_frame->removeDockWidget(bar);
    delete bar;
}

CSimulation* CBasicWorkspaceBars::GetSelectedSimulation() const
{
    if (!m_list) return nullptr;
    const auto selected = m_list->selectedItems();
    return selected.isEmpty() ? nullptr : SimOf(selected.front());
}

void CBasicWorkspaceBars::Select(const CSimulation* sim)
{
    if (!m_list) return;
    for (int i = 0; i < m_list->count(); ++i)
        if (SimOf(m_list->item(i)) == sim) m_list->setCurrentRow(i);
}

void CBasicWorkspaceBars::ToggleBar(int which)
{
    QDockWidget* bar = which == 1 ? m_listBar : which == 2 ? m_treeBar : nullptr;
    if (!bar) return;
    bar->setVisible(bar->isHidden());
}

int CBasicWorkspaceBars::GetBarState(int which) const
{
    if (which == 1) return m_listBar && !m_listBar->isHidden() ? 1 : 0;
    if (which == 2) return m_multiple ? -1 : (m_treeBar && !m_treeBar->isHidden() ? 1 : 0);
    return -1;
}

void CBasicWorkspaceBars::SortTree(const SimCompare& compare, std::int64_t sortParam)
{
    if (m_multiple || !m_tree || !compare) return;
    std::vector<QTreeWidgetItem*> roots;
    while (m_tree->topLevelItemCount())
        roots.push_back(m_tree->takeTopLevelItem(0));
    std::stable_sort(roots.begin(), roots.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return compare(static_cast<CSimulation*>(a->data(0, kSimRole).value<void*>()),
                       static_cast<CSimulation*>(b->data(0, kSimRole).value<void*>()), sortParam) < 0;
    });
    for (QTreeWidgetItem* root : roots)
        m_tree->addTopLevelItem(root);
}

void CBasicWorkspaceBars::RefreshListRows()
{
    if (!m_list) return;
    for (int i = 0; i < m_list->count(); ++i)
        if (CSimulation* sim = SimOf(m_list->item(i)); sim && m_sims.Contains(sim))
            m_list->item(i)->setText(RowText(*sim));
}

void CBasicWorkspaceBars::Clear()
{
    if (m_list) m_list->clear();
    if (m_tree) m_tree->clear();
    for (auto& [sim, bar] : m_simBars)
        static_cast<QTreeWidget*>(bar->widget())->clear();
}

void CBasicWorkspaceBars::ResetWorkspace(bool onlyTabStyle, bool multipleTrees)
{
    if (onlyTabStyle && multipleTrees == m_multiple && !m_multiple) return;
    // Tree mode changed: drop the trees of the old mode, build the new ones.
    while (!m_simBars.empty()) {
        QDockWidget* bar = m_simBars.begin()->second;
        m_simBars.erase(m_simBars.begin());
        DestroyTreeBar(bar);
    }
    if (m_treeBar) {
        DestroyTreeBar(m_treeBar);
        m_treeBar = nullptr;
        m_tree = nullptr;
    }
    m_multiple = multipleTrees;
    if (!m_multiple && m_frame) {
        m_treeBar = MakeTreeBar(Text(kyt::LoadString(IDS_TREE_BAR)));
        m_treeBar->setObjectName("bar32792");
        m_tree = static_cast<QTreeWidget*>(m_treeBar->widget());
    }
    for (size_t i = 0; i < m_sims.GetCount(); ++i)
        AddSimulation(m_sims.GetAt(i), true);
}
