#include "simppg6.h"

#include <memory>

#include <QCursor>
#include <QMenu>
#include <QPushButton>

#include "simpageitems.h"
#include "simpagetexts.h"
#include "simulation.h"

using namespace simpages;

namespace {

constexpr int kStoppingCaption = 131;
constexpr int kPotentialText = 297;

} // namespace

CSimPPg6::CSimPPg6() : CSimPPgX(136, kStoppingCaption) {}

void CSimPPg6::BuildGrid()
{
    QPushButton* add = AddCommandButton(ID_ADD_POTENTIAL, PageText(304));
    add->setToolTip(QString::fromStdString(PageText(305)));
    add->setStyleSheet("QPushButton:hover { color: rgb(0, 0, 192); }");
    QPushButton* remove = AddCommandButton(ID_REMOVE_POTENTIAL, PageText(306));
    remove->setToolTip(QString::fromStdString(PageText(307)));
    remove->setStyleSheet("QPushButton:hover { color: rgb(192, 0, 0); }");

    CSimulation* sim = Simulation();
    if (!sim) return;
    auto page = Group(kStoppingCaption, 0);
    page->AddSubItem(Choice(292, 293, {384, 385, 386}, sim->m_Stopping, kStopping));
    page->AddSubItem(Choice(294, 295, {387, 388, 389, 390}, sim->m_Ionization, kIonization));
    page->AddSubItem(Group(296, kPotentials));
    m_Grid.AddProperty(std::move(page));
    for (const auto& p : sim->m_SpecPots) AddPotentialGroup(*p);
}

CGUIProp* CSimPPg6::AddPotentialGroup(const CSpecPot& potential, CGUIProp* group)
{
    if (!group) group = m_Grid.FindItemByData(kPotentials);
    if (!group || !Simulation()) return nullptr;
    auto pot = std::make_unique<CGUIProp>(PageText(kPotentialText), kPotential);
    pot->AddSubItem(ElementChoice(PageText(298), 299, *Simulation(), potential.m_Atom1, kZ1));
    pot->AddSubItem(ElementChoice(PageText(300), 301, *Simulation(), potential.m_Atom2, kZ2));
    pot->AddSubItem(Choice(302, 303, {391, 392, 393, 394, 395, 396, 397}, potential.m_Screening, kScreening));
    CGUIProp* raw = pot.get();
    group->AddSubItemNotify(std::move(pot));
    Renumber();
    return raw;
}

void CSimPPg6::Renumber()
{
    int n = 0;
    for (CGUIProp* item : ItemsByData(m_Grid, kPotential))
        item->SetName(PageText(kPotentialText) + " " + std::to_string(++n));
}

bool CSimPPg6::ApplyGrid()
{
    CSimulation* sim = Simulation();
    if (!sim) return true;
    if (CGUIProp* i = m_Grid.FindItemByData(kStopping)) sim->m_Stopping = ChoiceOf(*i);
    if (CGUIProp* i = m_Grid.FindItemByData(kIonization)) sim->m_Ionization = ChoiceOf(*i);
    sim->DeleteAllSpecPots();
    for (CGUIProp* group : ItemsByData(m_Grid, kPotential)) {
        auto p = std::make_unique<CSpecPot>();
        if (CGUIProp* i = group->FindSubItemByData(kZ1)) p->m_Atom1 = ChoiceOf(*i);
        if (CGUIProp* i = group->FindSubItemByData(kZ2)) p->m_Atom2 = ChoiceOf(*i);
        if (CGUIProp* i = group->FindSubItemByData(kScreening)) p->m_Screening = ChoiceOf(*i);
        // A potential that names no atom at all says nothing.
        if (p->m_Atom1 == 0 && p->m_Atom2 == 0) continue;
        sim->m_SpecPots.push_back(std::move(p));
    }
    return true;
}

void CSimPPg6::OnElementsChanged(int position)
{
    if (IsCreated() && Simulation())
        for (std::uint32_t tag : {kZ1, kZ2})
            for (CGUIProp* item : ItemsByData(m_Grid, tag)) FillElementOptions(*item, *Simulation(), position);
    if (position == -1 || !Simulation()) return;
    for (const auto& p : Simulation()->m_SpecPots) {
        if (p->m_Atom1 > position) --p->m_Atom1;
        if (p->m_Atom2 > position) --p->m_Atom2;
    }
}

bool CSimPPg6::CanRemoveElement(int position)
{
    if (IsCreated()) {
        for (CGUIProp* group : ItemsByData(m_Grid, kPotential))
            for (std::uint32_t tag : {kZ1, kZ2})
                if (CGUIProp* item = group->FindSubItemByData(tag); item && ChoiceOf(*item) == position)
                    return ReportInvalidValue(PageText(IDS_POTENTIAL_REFERENCED), item);
        return true;
    }
    if (!Simulation()) return true;
    for (const auto& p : Simulation()->m_SpecPots)
        if (p->m_Atom1 == position || p->m_Atom2 == position) return false;
    return true;
}

void CSimPPg6::OnPageCommand(int commandId)
{
    if (commandId == ID_ADD_POTENTIAL) {
        if (AddPotentialGroup(CSpecPot())) SetModified(true);
        return;
    }
    if (commandId != ID_REMOVE_POTENTIAL) return;
    CGUIProp* selected = m_Grid.GetCurSel();
    CGUIProp* pot = selected ? selected->FindAncestorByData(kPotential) : nullptr;
    if (!pot) return;
    if (ItemsByData(m_Grid, kPotential).size() <= 1) {
        kyt::UIService().MessageBox(PageText(IDS_NEED_POTENTIAL), {}, kyt::MsgIcon::Information, kyt::MsgButtons::Ok);
        return;
    }
    pot->Remove();
    Renumber();
    SetModified(true);
}

std::vector<int> CSimPPg6::ContextMenuCommands(CGUIProp* item) const
{
    std::vector<int> out;
    if (item && item->FindAncestorByData(kPotential)) out.insert(out.end(), {ID_REMOVE_POTENTIAL, 0});
    out.push_back(ID_ADD_POTENTIAL);
    return out;
}

void CSimPPg6::OnPropContextMenu(CGUIProp* item)
{
    if (IsReadOnly()) return;
    QMenu menu(this);
    for (int command : ContextMenuCommands(item)) {
        if (command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action =
            menu.addAction(QString::fromStdString(PageText(command == ID_ADD_POTENTIAL ? 304 : 306)));
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    menu.exec(QCursor::pos());
}
