#include "simtreectrl.h"

#include <algorithm>
#include <set>

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include "parametermarks.h"
#include "simpaths.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

namespace {

constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kCodeRole = Qt::UserRole + 2;
constexpr int kObjectRole = Qt::UserRole + 3;
constexpr int kMarkRole = Qt::UserRole + 4;

constexpr int IDS_PROPERTIES = 114;
constexpr int IDS_TOO_MANY_MARKS = 582;
constexpr int IDS_SIM_MUST_BE_STOPPED = 645;

using Kind = SimTreeNode::Kind;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The expanded items below an item, each named by its texts from there down.
void CollectExpanded(const QTreeWidgetItem* item, const QString& path, std::set<QString>& out)
{
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        const QString childPath = path + QChar(0x1f) + child->text(0);
        if (child->isExpanded()) out.insert(childPath);
        CollectExpanded(child, childPath, out);
    }
}

void RestoreExpanded(QTreeWidgetItem* item, const QString& path, const std::set<QString>& expanded)
{
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        const QString childPath = path + QChar(0x1f) + child->text(0);
        if (expanded.count(childPath)) child->setExpanded(true);
        RestoreExpanded(child, childPath, expanded);
    }
}

} // namespace

CSimTreeCtrl::CSimTreeCtrl(CAppMessageBus& bus, QWidget* parent) : QTreeWidget(parent), m_bus(bus)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(true);
    setExpandsOnDoubleClick(true);
    // Long labels scroll sideways instead of being cut short.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    refresh = [this](CSimulation* sim, SimPart part) { UpdateSimulation(sim, part); };
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { OnItemChanged(item); });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { OnDblClk(item); });
}

void CSimTreeCtrl::InitImageList()
{
    // Three small boxes: the picture of every plain item.
    QPixmap pixmap(13, 13);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setPen(QColor(64, 64, 64));
        painter.setBrush(QColor(160, 190, 230));
        painter.drawRect(1, 1, 4, 4);
        painter.drawRect(7, 1, 4, 4);
        painter.drawRect(4, 7, 4, 4);
    }
    m_icon = QIcon(pixmap);
}

CSimulation* CSimTreeCtrl::SimulationOf(const QTreeWidgetItem* item)
{
    while (item && item->parent())
        item = item->parent();
    if (!item || item->data(0, kKindRole).toInt() != static_cast<int>(Kind::Simulation)) return nullptr;
    return static_cast<CSimulation*>(item->data(0, kObjectRole).value<void*>());
}

int CSimTreeCtrl::CodeOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kCodeRole).toInt() : kCodeNone;
}

int CSimTreeCtrl::MarkOf(const QTreeWidgetItem* item)
{
    if (!item) return -1;
    const QVariant mark = item->data(0, kMarkRole);
    return mark.isValid() ? mark.toInt() : -1;
}

void* CSimTreeCtrl::ObjectOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kObjectRole).value<void*>() : nullptr;
}

QTreeWidgetItem* CSimTreeCtrl::FindSimulationRoot(const CSimulation* sim) const
{
    if (!sim) return nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (SimulationOf(topLevelItem(i)) == sim) return topLevelItem(i);
    return nullptr;
}

CSimulation* CSimTreeCtrl::FirstSimulation() const
{
    return topLevelItemCount() ? SimulationOf(topLevelItem(0)) : nullptr;
}

QTreeWidgetItem* CSimTreeCtrl::FindItemByCode(QTreeWidgetItem* below, int code)
{
    if (!below) return nullptr;
    for (int i = 0; i < below->childCount(); ++i) {
        QTreeWidgetItem* child = below->child(i);
        if (child->data(0, kKindRole).toInt() == static_cast<int>(Kind::Code) && CodeOf(child) == code) return child;
        if (QTreeWidgetItem* found = FindItemByCode(child, code)) return found;
    }
    return nullptr;
}

bool CSimTreeCtrl::IsBelowCode(const QTreeWidgetItem* item, int code)
{
    for (const QTreeWidgetItem* up = item ? item->parent() : nullptr; up; up = up->parent())
        if (up->data(0, kKindRole).toInt() == static_cast<int>(Kind::Code) && CodeOf(up) == code) return true;
    return false;
}

QTreeWidgetItem* CSimTreeCtrl::MakeItem(const SimTreeNode& node)
{
    auto* item = new QTreeWidgetItem(QStringList(Q(node.text)));
    item->setData(0, kKindRole, static_cast<int>(node.kind));
    item->setData(0, kCodeRole, node.code);
    if (node.object) item->setData(0, kObjectRole, QVariant::fromValue<void*>(node.object));
    if (node.mark >= 0) item->setData(0, kMarkRole, node.mark);
    if (node.bold) {
        QFont font = item->font(0);
        font.setBold(true);
        item->setFont(0, font);
    }
    switch (node.state) {
    case SimTreeState::Icon:
        item->setIcon(0, m_icon);
        break;
    case SimTreeState::Ticked:
    case SimTreeState::Empty:
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, node.state == SimTreeState::Ticked ? Qt::Checked : Qt::Unchecked);
        break;
    case SimTreeState::None:
        break;
    }
    for (const SimTreeNode& child : node.children)
        item->addChild(MakeItem(child));
    return item;
}

void CSimTreeCtrl::ReplaceChildren(QTreeWidgetItem* parent, const std::vector<SimTreeNode>& nodes)
{
    std::set<QString> expanded;
    CollectExpanded(parent, {}, expanded);
    qDeleteAll(parent->takeChildren());
    for (const SimTreeNode& node : nodes)
        parent->addChild(MakeItem(node));
    RestoreExpanded(parent, {}, expanded);
}

// Keeps the items whose object is still wanted (with the wanted text), drops
// the others, adds the missing ones and puts them in the nodes' order.
void CSimTreeCtrl::SyncObjects(QTreeWidgetItem* parent, const std::vector<SimTreeNode>& nodes)
{
    std::set<QString> expanded;
    CollectExpanded(parent, {}, expanded);
    std::vector<QTreeWidgetItem*> kept;
    for (QTreeWidgetItem* child : parent->takeChildren()) {
        const auto wanted = std::find_if(nodes.begin(), nodes.end(),
                                         [&](const SimTreeNode& n) { return n.object == ObjectOf(child); });
        if (wanted == nodes.end())
            delete child;
        else
            kept.push_back(child);
    }
    for (const SimTreeNode& node : nodes) {
        const auto have = std::find_if(kept.begin(), kept.end(),
                                       [&](QTreeWidgetItem* item) { return ObjectOf(item) == node.object; });
        QTreeWidgetItem* item = have == kept.end() ? MakeItem(node) : *have;
        item->setText(0, Q(node.text));
        parent->addChild(item);
    }
    RestoreExpanded(parent, {}, expanded);
}

void CSimTreeCtrl::AddSimulation(CSimulation* sim)
{
    if (!sim || FindSimulationRoot(sim)) return;
    ++m_updating;
    QTreeWidgetItem* root = MakeItem(BuildSimulationSkeleton(*sim));
    addTopLevelItem(root);
    --m_updating;
    UpdateSimulation(sim, SimPart::Everything);
}

void CSimTreeCtrl::UpdateSimulation(CSimulation* sim, SimPart part)
{
    QTreeWidgetItem* root = FindSimulationRoot(sim);
    if (!root) return;
    ++m_updating;
    if (part == SimPart::Everything) {
        root->setText(0, Q(sim->GetName()));
        MarkedParameterCount = CountShownMarks(*sim);
        if (QTreeWidgetItem* properties = FindItemByCode(root, kCodeProperties))
            for (int code : kPropertyCategories)
                if (QTreeWidgetItem* category = FindItemByCode(properties, code))
                    ReplaceChildren(category, BuildCategoryItems(*sim, code));
    }
    if (part == SimPart::Everything || part == SimPart::Results)
        if (QTreeWidgetItem* files = FindItemByCode(root, kCodeFiles)) SyncObjects(files, BuildResultItems(*sim));
    if (part == SimPart::Everything || part == SimPart::Graphs2D)
        if (QTreeWidgetItem* graphs = FindItemByCode(root, kCodeGraphs))
            SyncObjects(graphs, BuildGraphItems(*sim, false));
    if (part == SimPart::Everything || part == SimPart::Graphs2D || part == SimPart::Graphs3D)
        if (QTreeWidgetItem* graphs = FindItemByCode(root, kCodeGraphs3D))
            SyncObjects(graphs, BuildGraphItems(*sim, true));
    --m_updating;
    viewport()->update();
}

void CSimTreeCtrl::RemoveSimulation(CSimulation* sim)
{
    if (QTreeWidgetItem* root = FindSimulationRoot(sim)) delete takeTopLevelItem(indexOfTopLevelItem(root));
}

CSimulation* CSimTreeCtrl::GetSelectedSimulation() const
{
    const auto selected = selectedItems();
    return selected.isEmpty() ? nullptr : SimulationOf(selected.front());
}

void CSimTreeCtrl::SortRoots(const SimCompare& compare, std::int64_t sortParam)
{
    if (!compare) return;
    std::set<QString> expanded;
    CollectExpanded(invisibleRootItem(), {}, expanded);
    QTreeWidgetItem* current = currentItem();
    std::vector<QTreeWidgetItem*> roots;
    while (topLevelItemCount())
        roots.push_back(takeTopLevelItem(0));
    std::stable_sort(roots.begin(), roots.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return compare(SimulationOf(a), SimulationOf(b), sortParam) < 0;
    });
    for (QTreeWidgetItem* root : roots)
        addTopLevelItem(root);
    RestoreExpanded(invisibleRootItem(), {}, expanded);
    if (current) setCurrentItem(current);
}

void CSimTreeCtrl::SyncMarks()
{
    ++m_updating;
    std::vector<QTreeWidgetItem*> stack;
    for (int i = 0; i < topLevelItemCount(); ++i)
        stack.push_back(topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        if (const int mark = MarkOf(item); mark >= 0) {
            const Qt::CheckState wanted = IsMarkSet(mark) ? Qt::Checked : Qt::Unchecked;
            if (item->checkState(0) != wanted) item->setCheckState(0, wanted);
        }
        for (int i = 0; i < item->childCount(); ++i)
            stack.push_back(item->child(i));
    }
    --m_updating;
}

// ---- Boxes ----

void CSimTreeCtrl::ClickBox(QTreeWidgetItem* item)
{
    if (!item || !(item->flags() & Qt::ItemIsUserCheckable)) return;
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CSimTreeCtrl::OnItemChanged(QTreeWidgetItem* item)
{
    if (m_updating || !item || !(item->flags() & Qt::ItemIsUserCheckable)) return;
    const int mark = MarkOf(item);
    const bool set = item->checkState(0) == Qt::Checked;
    if (mark >= 0 && set == IsMarkSet(mark)) return; // not a click: the box already shows the mark
    OnMarkClicked(item, set);
}

void CSimTreeCtrl::OnMarkClicked(QTreeWidgetItem* item, bool set)
{
    // The mark is the one the item was built with: a label that merely holds
    // another parameter's name (a layer called "Error Tha") never decides it.
    const int mark = MarkOf(item);
    if (mark < 0) {
        ++m_updating;
        item->setCheckState(0, set ? Qt::Unchecked : Qt::Checked);
        --m_updating;
        kyt::UIService().MessageBox(kyt::LoadString(649), "Error", kyt::MsgIcon::Error, kyt::MsgButtons::Ok);
        return;
    }
    if (set && MarkedParameterCount + 1 > kMaxMarkedParameters) {
        ++m_updating;
        item->setCheckState(0, Qt::Unchecked);
        --m_updating;
        kyt::ShowMessageId(IDS_TOO_MANY_MARKS, kyt::MsgIcon::Warning);
        return;
    }
    MarkedParameterCount += set ? 1 : -1;
    SetMark(mark, set);
    // Layers and sub-implants have one leaf each of their marks: every one
    // of them, in every tree, shows the new state.
    SyncMarks();
    if (marksChanged) marksChanged();
    SetColumnsChanged();
    CAppMessage changed(WM_SIM_CHANGED);
    changed.object = item;
    m_bus.Send(std::move(changed));
}

// ---- Double click ----

void CSimTreeCtrl::OnDblClk(QTreeWidgetItem* item)
{
    CSimulation* sim = SimulationOf(item);
    if (!sim) return;
    const int kind = item->data(0, kKindRole).toInt();
    if (kind == static_cast<int>(Kind::Graph)) {
        auto* graph = static_cast<CGraph*>(ObjectOf(item));
        const bool threeD = CodeOf(item->parent()) == kCodeGraphs3D;
        CAppMessage open(threeD ? WM_GRAPH3D_OPEN : WM_GRAPH_OPEN, sim);
        open.graph = graph;
        m_bus.Post(std::move(open));
        return;
    }
    if (kind != static_cast<int>(Kind::Code)) return;
    const int code = CodeOf(item);
    auto* parentResult = item->parent() && item->parent()->data(0, kKindRole).toInt() == static_cast<int>(Kind::Result)
                             ? static_cast<CSimResult*>(ObjectOf(item->parent()))
                             : nullptr;
    if (code == kCodeMakeGraph) {
        if (parentResult) MakeGraph(sim, parentResult);
        return;
    }
    const SimTreeDoubleClick* action = FindDoubleClick(code);
    if (!action) return;
    CAppMessage message(action->message, sim, action->value);
    if (action->message == WM_RESULT_OPEN) {
        if (!parentResult) return;
        message.result = parentResult;
    }
    m_bus.Post(std::move(message));
}

void CSimTreeCtrl::MakeGraph(CSimulation* sim, CSimResult* result)
{
    // A graph keeps its data file's path; the 3-D view reads the histogram
    // from its series, so nothing else is handed over.
    const std::string path = sim->m_Results->m_Folder + result->m_Name;
    const bool threeD = IsHisto3DBinary(result->m_Name);
    CGraph* graph = threeD ? sim->m_Graphs->NewGraph3D(path) : sim->m_Graphs->NewGraph2D(path);
    if (!graph) return;
    if (refresh) refresh(sim, threeD ? SimPart::Graphs3D : SimPart::Graphs2D);
    CAppMessage open(threeD ? WM_GRAPH3D_OPEN : WM_GRAPH_OPEN, sim);
    open.graph = graph;
    m_bus.Post(std::move(open));
}

// ---- Commands ----

bool CSimTreeCtrl::IsRunning(const CSimulation* sim) const
{
    return sim && sim->m_Run && sim->m_Run->m_State == CSimRun::Running;
}

bool CSimTreeCtrl::QueryCommand(int id) const
{
    const QTreeWidgetItem* item = currentItem();
    if (item && !item->isSelected()) item = nullptr;
    const CSimulation* sim = SimulationOf(item);
    switch (id) {
    case kCmdNew:
        return true;
    case kCmdProperties:
    case kCmdDelete:
    case kCmdDuplicate:
    case kCmdSaveAs:
        return sim != nullptr;
    case kCmdStart:
        return sim && !IsRunning(sim);
    case kCmdStop:
        return sim && IsRunning(sim);
    case kCmdDeleteResult:
        return sim && IsBelowCode(item, kCodeFiles);
    case kCmdDeleteGraph:
        return sim && (IsBelowCode(item, kCodeGraphs) || IsBelowCode(item, kCodeGraphs3D)) &&
               item->data(0, kKindRole).toInt() == static_cast<int>(Kind::Graph);
    default:
        return false;
    }
}

void CSimTreeCtrl::OnCommand(int id)
{
    if (!QueryCommand(id)) return;
    QTreeWidgetItem* item = currentItem();
    CSimulation* sim = SimulationOf(item);
    switch (id) {
    case kCmdNew:
        if (forwardCommand) forwardCommand(kCmdNew);
        break;
    case kCmdProperties:
        if (IsRunning(sim)) {
            kyt::UIService().MessageBox(kyt::LoadString(IDS_SIM_MUST_BE_STOPPED),
                                        kyt::LoadString(IDS_PROPERTIES), kyt::MsgIcon::Information,
                                        kyt::MsgButtons::Ok);
            break;
        }
        m_bus.Send(CAppMessage(WM_SIM_PROPERTIES, sim, 0));
        break;
    case kCmdStart:
        m_bus.Send(CAppMessage(WM_SIM_START, sim));
        break;
    case kCmdStop:
        m_bus.Send(CAppMessage(WM_SIM_STOP, sim));
        break;
    case kCmdDelete:
        m_bus.Send(CAppMessage(WM_SIM_DELETE, sim));
        break;
    case kCmdDuplicate:
        m_bus.Send(CAppMessage(WM_SIM_DUPLICATE, sim));
        break;
    case kCmdSaveAs:
        // The name may change with the file: everything shown of it follows.
        if (sim->Save({}, true, false) && refresh) refresh(sim, SimPart::Everything);
        break;
    case kCmdDeleteResult: {
        if (CodeOf(item) == kCodeViewContent || CodeOf(item) == kCodeMakeGraph) item = item->parent();
        if (!item || item->data(0, kKindRole).toInt() != static_cast<int>(Kind::Result)) break;
        CAppMessage remove(WM_RESULT_DELETE, sim);
        remove.result = static_cast<CSimResult*>(ObjectOf(item));
        m_bus.Post(std::move(remove));
        break;
    }
    case kCmdDeleteGraph: {
        auto* graph = static_cast<CGraph*>(ObjectOf(item));
        const std::string simPath = sim->GetPathName();
        // The same file the graph's view keeps its settings in.
        if (!simPath.empty())
            (void)std::remove((SimulationBasePath(simPath) + "/" + graph->SettingsFileName()).c_str());
        CAppMessage remove(WM_GRAPH_DELETE, sim);
        remove.graph = graph;
        m_bus.Post(std::move(remove));
        break;
    }
    default:
        break;
    }
}

void CSimTreeCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    QTreeWidgetItem* under = event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : currentItem();
    if (event->reason() == QContextMenuEvent::Mouse) {
        if (under)
            setCurrentItem(under);
        else
            clearSelection();
    }
    static constexpr struct
    {
        int command;
        int textId;
    } kItems[] = {{kCmdProperties, 520}, {kCmdStart, 521},     {kCmdStop, 522},         {0, 0},
                  {kCmdDelete, 523},     {kCmdNew, 524},       {kCmdSaveAs, 525},       {0, 0},
                  {kCmdDuplicate, 526},  {0, 0},               {kCmdDeleteResult, 527}, {kCmdDeleteGraph, 528}};
    QMenu menu(this);
    for (const auto& entry : kItems) {
        if (!entry.command) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(Q(kyt::MenuText(entry.textId)));
        action->setData(entry.command);
        action->setEnabled(QueryCommand(entry.command));
    }
    if (QAction* chosen = menu.exec(event->globalPos())) OnCommand(chosen->data().toInt());
}

void CSimTreeCtrl::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    // A click that brings the focus lands on an item that must survive it:
    // only other ways in (keyboard, window activation) refresh at once.
    if (event->reason() == Qt::MouseFocusReason) return;
    CSimulation* sim = GetSelectedSimulation();
    if (!sim) return;
    QTimer::singleShot(0, this, [this, sim] {
        if (FindSimulationRoot(sim)) UpdateSimulation(sim, SimPart::Everything);
    });
}

void CSimTreeCtrl::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Delete) {
            OnCommand(kCmdDeleteResult);
            return;
        }
        if (event->key() == Qt::Key_P) {
            OnCommand(kCmdProperties);
            return;
        }
        // Enter opens what a double click opens.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (QTreeWidgetItem* item = currentItem()) OnDblClk(item);
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}
