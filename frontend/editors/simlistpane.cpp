#include "simlistpane.h"

#include <QListWidget>

#include "simlist.h"
#include "simlistctrl.h"
#include "simulation.h"

namespace {

constexpr int kSimRole = Qt::UserRole + 1;

CSimulation* SimOf(const QListWidgetItem* item)
{
    return item ? static_cast<CSimulation*>(item->data(kSimRole).value<void*>()) : nullptr;
}

QString RowText(const CSimulation& sim)
{
    return QString::fromStdString(sim.GetName() + "  —  " + sim.m_Run->GetStatusText() + "  —  " +
                                  sim.m_Run->GetHostText());
}

} // namespace

CStandInSimList::CStandInSimList(CSimList& simulations, QWidget* parent)
    : m_sims(simulations), m_list(new QListWidget(parent))
{
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
}

QWidget* CStandInSimList::Widget()
{
    return m_list;
}

void CStandInSimList::AddSimulation(CSimulation* sim)
{
    auto* item = new QListWidgetItem(RowText(*sim), m_list);
    item->setData(kSimRole, QVariant::fromValue<void*>(sim));
    UpdateSimulation(sim);
}

void CStandInSimList::UpdateSimulation(CSimulation*)
{
    for (int i = 0; i < m_list->count(); ++i)
        if (CSimulation* sim = SimOf(m_list->item(i)); sim && m_sims.Contains(sim))
            m_list->item(i)->setText(RowText(*sim));
}

void CStandInSimList::RemoveSimulation(CSimulation* sim)
{
    for (int i = m_list->count(); i-- > 0;)
        if (SimOf(m_list->item(i)) == sim) delete m_list->takeItem(i);
}

CSimulation* CStandInSimList::GetSelectedSimulation() const
{
    const auto selected = m_list->selectedItems();
    return selected.isEmpty() ? nullptr : SimOf(selected.front());
}

void CStandInSimList::GetSortInfo(SimCompare& compare, std::int64_t& sortParam) const
{
    compare = nullptr;
    sortParam = 0;
}

void CStandInSimList::DeleteAllItems()
{
    m_list->clear();
}

void CStandInSimList::Select(const CSimulation* sim)
{
    for (int i = 0; i < m_list->count(); ++i)
        if (SimOf(m_list->item(i)) == sim) m_list->setCurrentRow(i);
}

CSimListPane::CSimListPane(CSimList& simulations, CAppMessageBus& bus, CColumnSettings& settings, QWidget* parent)
    : m_list(new CSimListCtrl(simulations, bus, settings, parent))
{
    m_list->Initialize();
}

QWidget* CSimListPane::Widget()
{
    return m_list;
}

void CSimListPane::AddSimulation(CSimulation* sim)
{
    m_list->AddSimulation(sim);
}

void CSimListPane::UpdateSimulation(CSimulation* sim)
{
    m_list->UpdateSimulation(sim);
}

void CSimListPane::RemoveSimulation(CSimulation* sim)
{
    m_list->RemoveSimulation(sim);
}

CSimulation* CSimListPane::GetSelectedSimulation() const
{
    return m_list->GetSelectedSimulation();
}

void CSimListPane::GetSortInfo(SimCompare& compare, std::int64_t& sortParam) const
{
    m_list->GetSortInfo(compare, sortParam);
}

void CSimListPane::StoreColumnSettings()
{
    m_list->StoreColumnSettings();
}

void CSimListPane::DeleteAllItems()
{
    m_list->DeleteAllItems();
}
