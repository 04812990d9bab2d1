/*
 * Edits the implant blocks of a simulation, one grid group per sub-implant, holding its energy,
 * Miller flag, direction, angles, divergence, ion count, dose, temperature, rare-event level, dose
 * splitting, three numbered lists (projectiles, RS0 values, dose steps) and a read-only remaining
 * dose. BuildGrid adds the command buttons and one group per stored sub-implant. Button and
 * context-menu commands reach OnPageCommand, which adds or removes groups and list entries,
 * renumbers them and marks the page modified. The remaining dose is recomputed from the dose and
 * its steps whenever either changes. ValidateGrid checks each group and ApplyGrid replaces the
 * simulation's sub-implants with the grid's, while ValidateUnbuilt, Energies and CanRemoveElement
 * fall back to the stored sub-implants when the grid was never built.
 */
#include "simppg4.h"

#include <algorithm>
#include <memory>

#include <QCursor>
#include <QMenu>
#include <QPushButton>

#include "inputfile.h"
#include "simpageitems.h"
#include "simpagetexts.h"
#include "simppg1.h"
#include "simpsht.h"
#include "simulation.h"

using namespace simpages;

namespace {

// Text ids for the group names and the numbered entry names (see Numbered), and for the message
// shown when the rare-event level is too high.
constexpr int kImplantsCaption = 127;
constexpr int kSubImplantText = 227;
constexpr int kProjectileText = 233;
constexpr int kRS0Text = 252;
constexpr int kDoseStepText = 254;
constexpr int kLevelLimitText = IDS_RARE_EVENT_RANGE;

// The simulator's reader takes at most this many values per block.
constexpr int kMaxRS0 = 5;
// Enforced twice: the add-dose command refuses a fifth step, and validation refuses any step past
// the fourth.
constexpr int kMaxDoseSteps = 4;
// Highest rare-event level accepted, inclusive; 0 is the lowest.
constexpr int kMaxRareEvent = 6;

// One page button: its command, the text ids of its label and tooltip, and whether it adds (blue
// hover text) or removes (red hover text).
struct Button
{
    int command, text, tip;
    bool add;
};
constexpr Button kButtons[] = {
    {CSimPPg4::ID_ADD_SUBIMPLANT, 260, 261, true},  {CSimPPg4::ID_REMOVE_SUBIMPLANT, 262, 263, false},
    {CSimPPg4::ID_ADD_PROJECTILE, 264, 265, true},  {CSimPPg4::ID_REMOVE_PROJECTILE, 266, 267, false},
    {CSimPPg4::ID_ADD_DOSE, 268, 269, true},        {CSimPPg4::ID_REMOVE_DOSE, 270, 271, false},
    {CSimPPg4::ID_ADD_RS0, 272, 273, true},         {CSimPPg4::ID_REMOVE_RS0, 274, 275, false},
};

// Label text id of a command, used for the context menu's entries; 0 when the command has no
// button. Every command ContextMenuCommands returns has an entry in kButtons.
int CommandText(int command)
{
    for (const Button& b : kButtons)
        if (b.command == command) return b.text;
    return 0;
}

// Entry label: the text, a space and n, so n = 3 gives "<text> 3".
std::string Numbered(int textId, int n)
{
    return PageText(textId) + " " + std::to_string(n);
}

} // namespace

CSimPPg4::CSimPPg4() : CSimPPgX(134, kImplantsCaption) {}

void CSimPPg4::BuildGrid()
{
    for (const Button& b : kButtons) {
        QPushButton* button = AddCommandButton(b.command, PageText(b.text));
        button->setToolTip(QString::fromStdString(PageText(b.tip)));
        button->setStyleSheet(b.add ? "QPushButton:hover { color: rgb(0, 0, 192); }"
                                    : "QPushButton:hover { color: rgb(192, 0, 0); }");
    }
    // The buttons are created even without a simulation; only the sub-implant groups need one.
    if (!Simulation()) return;
    for (const auto& sub : Simulation()->m_SubImps) AddSubImplantGroup(*sub);
}

// The scalar items are built directly. The three list groups start empty and are filled only after
// the group is in the grid, through the same AddEntry path the Add commands use, so loaded entries
// are numbered just like added ones.
CGUIProp* CSimPPg4::AddSubImplantGroup(const CSubImp& s)
{
    auto group = std::make_unique<CGUIProp>(PageText(kSubImplantText), kSubImplant);
    group->AddSubItem(Item(228, 229, s.m_ENERGY, kEnergy));
    group->AddSubItem(Item(230, 231, s.m_Miller, kMiller));
    group->AddSubItem(Group(232, kProjectiles));
    auto direction = Group(234, 0);
    direction->AddSubItem(Item(150, 151, s.m_DIR[0], kDirX));
    direction->AddSubItem(Item(152, 153, s.m_DIR[1], kDirY));
    direction->AddSubItem(Item(154, 155, s.m_DIR[2], kDirZ));
    group->AddSubItem(std::move(direction));
    auto angles = Group(235, 0);
    angles->AddSubItem(Item(236, 237, s.m_Tha, kPolar));
    angles->AddSubItem(Item(238, 239, s.m_Phi, kAzimuth));
    group->AddSubItem(std::move(angles));
    group->AddSubItem(Item(240, 241, s.m_Divergence, kDivergence));
    group->AddSubItem(Item(242, 243, s.m_NumberOfImplants, kIons));
    group->AddSubItem(Item(244, 245, s.m_Dose, kDose));
    group->AddSubItem(Item(246, 247, s.m_Temperature, kTemperature));
    group->AddSubItem(Item(248, 249, s.m_RareEvent, kRareEvent));
    group->AddSubItem(Item(250, 251, s.m_DoseSplitting, kDoseSplitting));
    group->AddSubItem(Group(252, kRS0Group));
    group->AddSubItem(Group(254, kDoseSteps));
    // Derived from the dose and its steps, so it is not editable.
    auto remaining = Item(256, 257, s.m_RemainingDose, kRemainingDose);
    remaining->AllowEdit(false);
    group->AddSubItem(std::move(remaining));

    CGUIProp* added = m_Grid.AddProperty(std::move(group));
    for (std::int32_t p : s.m_Projectiles) AddProjectileItem(p, added->FindSubItemByData(kProjectiles));
    for (double r : s.m_RS0) AddRS0Entry(added->FindSubItemByData(kRS0Group), r);
    for (double d : s.m_DoseDistribution) AddDoseEntry(added->FindSubItemByData(kDoseSteps), d);
    // Shows the loaded block's remaining dose without a warning, even when it is negative.
    UpdateRemainingDose(added, false);
    // Renames every sub-implant group in grid order, starting at 1.
    m_Grid.RenumberGroups(kSubImplant, PageText(kSubImplantText), 1);
    return added;
}

// The sub-implant group that contains the current selection; null when nothing is selected.
CGUIProp* CSimPPg4::SelectedSubImplant() const
{
    CGUIProp* selected = m_Grid.GetCurSel();
    return selected ? selected->FindAncestorByData(kSubImplant) : nullptr;
}

// An explicit list group wins. With null, the list with that tag in the selected sub-implant is
// used, which is how the Add commands target the block the user is in.
CGUIProp* CSimPPg4::ListGroup(CGUIProp* group, std::uint32_t tag) const
{
    if (group) return group;
    CGUIProp* sub = SelectedSubImplant();
    return sub ? sub->FindSubItemByData(tag) : nullptr;
}

// The entry tag and label follow the list's tag, and any list other than projectiles or RS0 is
// treated as dose steps. Entries are renamed 1..n in order, so after entry 2 of 3 is removed, the
// old third becomes 2.
void CSimPPg4::Renumber(CGUIProp* listGroup)
{
    const std::uint32_t tag = listGroup->GetData();
    const std::uint32_t entry = tag == kProjectiles ? kProjectile : tag == kRS0Group ? kRS0 : kDoseStep;
    const int text = tag == kProjectiles ? kProjectileText : tag == kRS0Group ? kRS0Text : kDoseStepText;
    int n = 0;
    for (CGUIProp* item : SubItemsByData(*listGroup, entry)) item->SetName(Numbered(text, ++n));
}

// Returns null when no list is found, for instance with no selection; the new entry is then
// destroyed with its unique_ptr. Otherwise it returns the inserted item.
CGUIProp* CSimPPg4::AddEntry(CGUIProp* group, std::uint32_t groupData, std::unique_ptr<CGUIProp> entry)
{
    group = ListGroup(group, groupData);
    if (!group) return nullptr;
    CGUIProp* raw = entry.get();
    group->AddSubItemNotify(std::move(entry));
    Renumber(group);
    return raw;
}

// A position of 0 leaves the projectile unchosen, as the Add command does. Validation needs at
// least one chosen projectile.
CGUIProp* CSimPPg4::AddProjectileItem(int elementPosition, CGUIProp* group)
{
    if (!Simulation()) return nullptr;
    return AddEntry(group, kProjectiles,
                    ElementChoice(PageText(kProjectileText), kProjectileText, *Simulation(), elementPosition, kProjectile));
}

CGUIProp* CSimPPg4::AddDoseEntry(CGUIProp* group, double value)
{
    return AddEntry(group, kDoseSteps, Item(kDoseStepText, 255, value, kDoseStep));
}

CGUIProp* CSimPPg4::AddRS0Entry(CGUIProp* group, double value)
{
    return AddEntry(group, kRS0Group, Item(kRS0Text, 253, value, kRS0));
}

// Remaining dose is the dose minus every dose step: dose 1e15 with steps 4e14 and 3e14 gives 3e14.
// A missing dose item counts as 0. The result is shown in the read-only item and returned, and a
// negative result raises a message only when warn is set.
double CSimPPg4::UpdateRemainingDose(CGUIProp* sub, bool warn)
{
    if (!sub) return 0.0;
    CGUIProp* dose = sub->FindSubItemByData(kDose);
    double remaining = dose ? DoubleOf(*dose) : 0.0;
    for (CGUIProp* step : SubItemsByData(*sub, kDoseStep)) remaining -= DoubleOf(*step);
    if (CGUIProp* shown = sub->FindSubItemByData(kRemainingDose)) shown->SetValue(remaining);
    if (remaining < 0 && warn)
        kyt::UIService().MessageBox(PageText(IDS_MUST_BE_POSITIVE), {}, kyt::MsgIcon::Information, kyt::MsgButtons::Ok);
    return remaining;
}

// Stops at the first failure and reports it on the offending item: scalar ranges, reader ranges,
// the direction against the crystal frame, a chosen projectile and its energy, RS0 count and
// values, dose steps, then a non-negative remaining dose. A check whose item is missing is
// skipped.
bool CSimPPg4::ValidateSubImplant(CGUIProp& group)
{
    const auto refuse = [this](int text, CGUIProp* item) { return ReportInvalidValue(PageText(text), item); };
    const auto value = [&](std::uint32_t tag) { return group.FindSubItemByData(tag); };

    // Written as !(x > 0) so that 0 and NaN are both refused.
    if (CGUIProp* i = value(kEnergy); i && !(DoubleOf(*i) > 0)) return refuse(IDS_MUST_BE_POSITIVE, i);
    if (CGUIProp* i = value(kDivergence); i && DoubleOf(*i) < 0) return refuse(IDS_MUST_BE_POSITIVE, i);
    // The simulator needs one ion at least in every block.
    if (CGUIProp* i = value(kIons); i && IntOf(*i) < 1) return refuse(IDS_MUST_BE_POSITIVE, i);
    if (CGUIProp* i = value(kDose); i && !(DoubleOf(*i) > 0)) return refuse(IDS_MUST_BE_POSITIVE, i);
    if (CGUIProp* i = value(kTemperature); i && DoubleOf(*i) < 0) return refuse(IDS_MUST_BE_POSITIVE, i);
    if (CGUIProp* i = value(kRareEvent)) {
        if (IntOf(*i) < 0) return refuse(IDS_MUST_BE_POSITIVE, i);
        // Deeper levels split trajectories past what the simulator holds.
        if (IntOf(*i) > kMaxRareEvent) return refuse(kLevelLimitText, i);
    }

    // Every value within what the simulator's reader takes.
    for (const auto& [tag, keyword] : {std::pair{kEnergy, "ENERGY"}, {kPolar, "Tha"}, {kAzimuth, "Phi"},
                                       {kDivergence, "Divergence"}, {kIons, "NumberOfImplants"}, {kDose, "Dose"},
                                       {kTemperature, "Temperature"}, {kDirX, "DIR"}, {kDirY, "DIR"},
                                       {kDirZ, "DIR"}})
        if (!CheckReaderRange(value(tag), keyword)) return false;
    // The block's number in the message is its 1-based position among the grid's sub-implant
    // groups; the frame comes from Frame(), so directions are checked against the general page's
    // unapplied edits.
    if (CGUIProp* miller = value(kMiller); miller && value(kDirX) && value(kDirY) && value(kDirZ)) {
        const double dir[3] = {DoubleOf(*value(kDirX)), DoubleOf(*value(kDirY)), DoubleOf(*value(kDirZ))};
        const auto groups = ItemsByData(m_Grid, kSubImplant);
        const size_t number = static_cast<size_t>(std::find(groups.begin(), groups.end(), &group) - groups.begin()) + 1;
        const std::string problem = DirectionProblem(number, BoolOf(*miller), dir, Frame());
        if (!problem.empty()) return ReportInvalidValue(problem, value(kDirX));
    }

    CGUIProp* projectiles = value(kProjectiles);
    bool anyProjectile = false;
    // A choice of 0 means no element was picked; one picked projectile among the entries is
    // enough.
    for (CGUIProp* p : SubItemsByData(group, kProjectile)) anyProjectile = anyProjectile || ChoiceOf(*p) != 0;
    if (!anyProjectile) return refuse(IDS_NEED_PROJECTILE, projectiles);
    // Every atom of the projectile within the simulator's tables.
    if (CGUIProp* energy = value(kEnergy); energy && Simulation()) {
        const auto& elements = Simulation()->m_Elements;
        std::vector<ProjectileAtom> atoms;
        for (CGUIProp* p : SubItemsByData(group, kProjectile)) {
            const int n = ChoiceOf(*p);
            // Choices are 1-based positions in m_Elements. Out-of-range choices and elements
            // without isotopes are left out, and each atom's mass is its first isotope's.
            if (n >= 1 && static_cast<size_t>(n) <= elements.size() &&
                !elements[static_cast<size_t>(n - 1)]->m_Isotopes.empty())
                atoms.push_back({elements[static_cast<size_t>(n - 1)]->m_Symbol,
                                 elements[static_cast<size_t>(n - 1)]->m_Isotopes.front()->m_Mass});
        }
        const auto groups = ItemsByData(m_Grid, kSubImplant);
        const size_t number =
            static_cast<size_t>(std::find(groups.begin(), groups.end(), &group) - groups.begin()) + 1;
        const std::string problem = EnergyProblem(number, DoubleOf(*energy), atoms);
        if (!problem.empty()) return ReportInvalidValue(problem, energy);
    }

    // The parameter file ends the RS0 list with a 0: a block needs one value
    // at least, none of them 0, and the reader holds five.
    const auto rs0 = SubItemsByData(group, kRS0);
    if (rs0.empty()) return refuse(IDS_NEED_RS0, value(kRS0Group));
    // Reports the sixth value (index 5), the first one past the limit.
    if (static_cast<int>(rs0.size()) > kMaxRS0) return refuse(IDS_TOO_MANY_RS0, rs0[kMaxRS0]);
    for (CGUIProp* r : rs0)
        if (!(DoubleOf(*r) > 0)) return refuse(IDS_MUST_BE_POSITIVE, r);
    for (CGUIProp* r : rs0)
        if (!CheckReaderRange(r, "RS0")) return false;

    // The remaining dose is written as a fifth step after at most four.
    const auto steps = SubItemsByData(group, kDoseStep);
    // Index 4 is the fifth step, the first one past the limit.
    if (static_cast<int>(steps.size()) > kMaxDoseSteps) return refuse(IDS_TOO_MANY_DOSE_STEPS, steps[kMaxDoseSteps]);
    for (CGUIProp* d : steps)
        if (!(DoubleOf(*d) > 0)) return refuse(IDS_MUST_BE_POSITIVE, d);

    // Recomputed silently, because ReportInvalidValue already tells the user.
    if (UpdateRemainingDose(&group, false) < 0) return refuse(IDS_MUST_BE_POSITIVE, value(kRemainingDose));
    return true;
}

// Uses the general page's frame when the sheet holds that page as a CSimPPg1, otherwise the
// simulation's stored frame. The fallback dereferences Simulation(), so it needs one.
CrystalFrame CSimPPg4::Frame() const
{
    // The frame is edited on the general page, which checks it before this
    // page is checked; a frame not edited there is the simulation's.
    if (auto* general = Sheet() ? dynamic_cast<CSimPPg1*>(Sheet()->GetPage(CSimPSht::kGeneralPage)) : nullptr)
        return general->Frame();
    const CSimulation& s = *Simulation();
    return {{s.m_ABC[0], s.m_ABC[1], s.m_ABC[2]}, {s.m_FLAT[0], s.m_FLAT[1], s.m_FLAT[2]}, s.m_Cut_Tha, s.m_Cut_Phi};
}

// Checks only directions, block by block. At the first failure it switches the sheet to this page
// and reports the problem on that block's DirX item when the grid has a matching group (null
// otherwise). Block n is reported as number n + 1.
bool CSimPPg4::ValidateUnbuilt()
{
    // The implants as stored, against a frame the general page may have
    // changed: a direction that no longer enters the target is shown on
    // this page, selected.
    const CSimulation& s = *Simulation();
    const CrystalFrame frame = Frame();
    for (size_t n = 0; n < s.m_SubImps.size(); ++n) {
        const CSubImp& imp = *s.m_SubImps[n];
        const std::string problem = DirectionProblem(n + 1, imp.m_Miller, imp.m_DIR, frame);
        if (problem.empty()) continue;
        if (Sheet()) Sheet()->SetActivePage(CSimPSht::kImplantsPage);
        const auto groups = ItemsByData(m_Grid, kSubImplant);
        return ReportInvalidValue(problem, n < groups.size() ? groups[n]->FindSubItemByData(kDirX) : nullptr);
    }
    return true;
}

// One energy per block, in order: from the grid once the page exists (groups without an energy
// item are skipped), otherwise from the stored sub-implants.
std::vector<double> CSimPPg4::Energies() const
{
    std::vector<double> out;
    if (IsCreated()) {
        for (CGUIProp* group : ItemsByData(m_Grid, kSubImplant))
            if (const CGUIProp* energy = group->FindSubItemByData(kEnergy)) out.push_back(DoubleOf(*energy));
    } else if (Simulation()) {
        for (const auto& imp : Simulation()->m_SubImps) out.push_back(imp->m_ENERGY);
    }
    return out;
}

bool CSimPPg4::ValidateGrid()
{
    for (CGUIProp* group : ItemsByData(m_Grid, kSubImplant))
        if (!ValidateSubImplant(*group)) return false;
    return true;
}

// All stored sub-implants are deleted first, then one is rebuilt per grid group in grid order. A
// missing item reads as an empty placeholder item, and the remaining dose is recomputed rather
// than read back.
bool CSimPPg4::ApplyGrid()
{
    CSimulation* sim = Simulation();
    if (!sim) return true;
    sim->DeleteAllSubImplants();
    for (CGUIProp* group : ItemsByData(m_Grid, kSubImplant)) {
        auto s = std::make_unique<CSubImp>();
        const auto value = [&](std::uint32_t tag) -> const CGUIProp& {
            static const CGUIProp none("", 0);
            const CGUIProp* item = group->FindSubItemByData(tag);
            return item ? *item : none;
        };
        for (CGUIProp* p : SubItemsByData(*group, kProjectile)) s->m_Projectiles.push_back(ChoiceOf(*p));
        s->m_ENERGY = DoubleOf(value(kEnergy));
        s->m_Miller = BoolOf(value(kMiller));
        s->m_DIR[0] = DoubleOf(value(kDirX));
        s->m_DIR[1] = DoubleOf(value(kDirY));
        s->m_DIR[2] = DoubleOf(value(kDirZ));
        s->m_Tha = DoubleOf(value(kPolar));
        s->m_Phi = DoubleOf(value(kAzimuth));
        s->m_Divergence = DoubleOf(value(kDivergence));
        s->m_NumberOfImplants = IntOf(value(kIons));
        s->m_Dose = DoubleOf(value(kDose));
        s->m_Temperature = DoubleOf(value(kTemperature));
        s->m_RareEvent = IntOf(value(kRareEvent));
        s->m_DoseSplitting = BoolOf(value(kDoseSplitting));
        for (CGUIProp* r : SubItemsByData(*group, kRS0)) s->m_RS0.push_back(DoubleOf(*r));
        for (CGUIProp* d : SubItemsByData(*group, kDoseStep)) s->m_DoseDistribution.push_back(DoubleOf(*d));
        s->m_RemainingDose = UpdateRemainingDose(group, false);
        sim->m_SubImps.push_back(std::move(s));
    }
    return true;
}

// Refills every projectile item's choices. Then, unless position is -1, each stored projectile
// above the removed position moves down one: removing 2 turns 3 into 2 and 5 into 4. A projectile
// equal to the position is untouched, since CanRemoveElement refuses that removal.
void CSimPPg4::OnElementsChanged(int position)
{
    if (IsCreated() && Simulation())
        for (CGUIProp* item : ItemsByData(m_Grid, kProjectile)) FillElementOptions(*item, *Simulation(), position);
    if (position == -1 || !Simulation()) return;
    for (const auto& sub : Simulation()->m_SubImps)
        for (std::int32_t& p : sub->m_Projectiles)
            if (p > position) --p;
}

// With the grid built, the first projectile item that picks the element is reported and the
// removal refused; otherwise the stored sub-implants are checked with no message.
bool CSimPPg4::CanRemoveElement(int position)
{
    if (IsCreated()) {
        for (CGUIProp* item : ItemsByData(m_Grid, kProjectile))
            if (ChoiceOf(*item) == position)
                return ReportInvalidValue(PageText(IDS_PROJECTILE_REFERENCED), item);
        return true;
    }
    if (!Simulation()) return true;
    for (const auto& sub : Simulation()->m_SubImps)
        for (std::int32_t p : sub->m_Projectiles)
            if (p == position) return false;
    return true;
}

// Acts only when the selected item is an entry of the given kind. It refuses when its list holds
// no more than minimumCount entries, so with a minimum of 1 the last projectile or RS0 value
// stays. The list and sub-implant are taken before Remove, and selected is not used after it.
void CSimPPg4::RemoveSelectedEntry(std::uint32_t tag, int minimumCount, int refusalText)
{
    CGUIProp* selected = m_Grid.GetCurSel();
    if (!selected || selected->GetData() != tag) return;
    CGUIProp* listGroup = selected->GetParent();
    CGUIProp* sub = selected->FindAncestorByData(kSubImplant);
    if (!listGroup || listGroup->GetSubItemsCount() <= minimumCount) {
        kyt::UIService().MessageBox(PageText(refusalText), {}, kyt::MsgIcon::Information, kyt::MsgButtons::Ok);
        return;
    }
    selected->Remove();
    Renumber(listGroup);
    // Projectiles don't affect the dose balance; dose steps and RS0 changes go through the
    // remaining-dose update.
    if (tag != kProjectile) UpdateRemainingDose(sub);
    SetModified(true);
}

void CSimPPg4::OnPageCommand(int commandId)
{
    switch (commandId) {
    case ID_ADD_SUBIMPLANT: {
        // One projectile still to be chosen and one stopping fit, as a new
        // sub-implant has.
        CSubImp fresh(1, 1, 0);
        if (CGUIProp* added = AddSubImplantGroup(fresh)) m_Grid.SetCurSel(added);
        SetModified(true);
        break;
    }
    case ID_REMOVE_SUBIMPLANT: {
        CGUIProp* sub = SelectedSubImplant();
        if (!sub) return;
        // The last sub-implant cannot be removed.
        if (ItemsByData(m_Grid, kSubImplant).size() <= 1) {
            kyt::UIService().MessageBox(PageText(IDS_NEED_SUBIMPLANT), {}, kyt::MsgIcon::Information,
                                        kyt::MsgButtons::Ok);
            return;
        }
        sub->Remove();
        m_Grid.RenumberGroups(kSubImplant, PageText(kSubImplantText), 1);
        SetModified(true);
        break;
    }
    // Adds an unchosen projectile to the selected block; without a selection AddEntry finds no
    // list and nothing changes.
    case ID_ADD_PROJECTILE:
        if (AddProjectileItem(0, nullptr)) SetModified(true);
        break;
    case ID_REMOVE_PROJECTILE:
        RemoveSelectedEntry(kProjectile, 1, IDS_NEED_PROJECTILE);
        break;
    case ID_ADD_DOSE: {
        CGUIProp* sub = SelectedSubImplant();
        if (!sub) return;
        // Refusing here keeps the grid within the step limit validation enforces.
        if (static_cast<int>(SubItemsByData(*sub, kDoseStep).size()) >= kMaxDoseSteps) {
            kyt::UIService().MessageBox(PageText(IDS_TOO_MANY_DOSE_STEPS), {}, kyt::MsgIcon::Information,
                                        kyt::MsgButtons::Ok);
            return;
        }
        if (AddDoseEntry(nullptr, 0.0)) {
            UpdateRemainingDose(sub);
            SetModified(true);
        }
        break;
    }
    case ID_REMOVE_DOSE:
        RemoveSelectedEntry(kDoseStep, 0, 0);
        break;
    case ID_ADD_RS0: {
        CGUIProp* sub = SelectedSubImplant();
        if (!sub) return;
        // Refusing here keeps the grid within the RS0 limit validation enforces.
        if (static_cast<int>(SubItemsByData(*sub, kRS0).size()) >= kMaxRS0) {
            kyt::UIService().MessageBox(PageText(IDS_TOO_MANY_RS0), {}, kyt::MsgIcon::Information,
                                        kyt::MsgButtons::Ok);
            return;
        }
        if (AddRS0Entry(nullptr, kNewRS0)) SetModified(true);
        break;
    }
    case ID_REMOVE_RS0:
        // The simulator's reader needs one RS0 value in every block.
        RemoveSelectedEntry(kRS0, 1, IDS_NEED_RS0);
        break;
    default:
        break;
    }
}

// Inside a sub-implant, each kind's Remove entry comes just before its Add entry and only when the
// item is of that kind, with 0 as a separator. On a dose step this gives: Add projectile,
// separator, Remove dose, Add dose, separator, Add RS0, separator, Remove sub-implant, Add
// sub-implant. Outside any block, or with null, only Add sub-implant is offered.
std::vector<int> CSimPPg4::ContextMenuCommands(CGUIProp* item) const
{
    std::vector<int> out;
    if (item && item->FindAncestorByData(kSubImplant)) {
        if (item->GetData() == kProjectile) out.push_back(ID_REMOVE_PROJECTILE);
        out.insert(out.end(), {ID_ADD_PROJECTILE, 0});
        if (item->GetData() == kDoseStep) out.push_back(ID_REMOVE_DOSE);
        out.insert(out.end(), {ID_ADD_DOSE, 0});
        if (item->GetData() == kRS0) out.push_back(ID_REMOVE_RS0);
        out.insert(out.end(), {ID_ADD_RS0, 0, ID_REMOVE_SUBIMPLANT});
    }
    out.push_back(ID_ADD_SUBIMPLANT);
    return out;
}

// A read-only page shows no menu. Each action runs its command through RunCommand, just as the
// buttons do.
void CSimPPg4::OnPropContextMenu(CGUIProp* item)
{
    if (IsReadOnly()) return;
    QMenu menu(this);
    for (int command : ContextMenuCommands(item)) {
        if (command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(PageText(CommandText(command))));
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    menu.exec(QCursor::pos());
}

// The base handling runs first, then an edited dose or dose step updates its block's remaining
// dose.
void CSimPPg4::OnPropertyChanged(CGUIProp* item)
{
    CSimPPgX::OnPropertyChanged(item);
    if (item->GetData() == kDose || item->GetData() == kDoseStep)
        UpdateRemainingDose(item->FindAncestorByData(kSubImplant));
}
