// The simulation pages "Implantes" to "Nuevos Parametros": what each page
// refuses, what it stores, and how pages 4 and 6 follow the element list.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "classes.h"
#include "inputfile.h"
#include "scratch.h"
#include "simpageitems.h"
#include "simpagetexts.h"
#include "simppg4.h"
#include "simppg6.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

namespace {

using simpages::ChoiceOf;
using simpages::DoubleOf;

std::unique_ptr<CElem> Element(const char* symbol, int z, float mass)
{
    auto e = std::make_unique<CElem>();
    e->m_Symbol = symbol;
    e->m_Z = z;
    e->m_Isotopes.push_back(std::make_unique<CIsotop>(symbol, mass));
    return e;
}

// A simulation with three elements (B, Si, As) and one sub-implant of B.
class SimPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        CSimulation::ResetNameCounter();
        RegisterDocumentClasses();
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
        m_sim->m_Elements.push_back(Element("B", 5, 11.009f));
        m_sim->m_Elements.push_back(Element("Si", 14, 28.086f));
        m_sim->m_Elements.push_back(Element("As", 33, 74.922f));
        m_sim->m_SubImps.front()->m_Projectiles = {1};
    }

    template <class Page> std::unique_ptr<Page> Built()
    {
        auto page = std::make_unique<Page>();
        page->SetSimulation(m_sim.get());
        page->Create();
        return page;
    }

    std::vector<std::string> MessageTexts() const
    {
        std::vector<std::string> out;
        for (const auto& m : m_ui.Messages()) out.push_back(m.text);
        return out;
    }
    std::string LastMessage() const
    {
        const auto m = m_ui.Messages();
        return m.empty() ? std::string() : m.back().text;
    }

    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scope{m_ui};
    std::unique_ptr<CSimulation> m_sim;
};

CGUIProp& Find(CSimPPgX& page, std::uint32_t data, int n = 0)
{
    auto items = simpages::ItemsByData(page.Grid(), data);
    EXPECT_LT(n, static_cast<int>(items.size())) << "no item with data " << data;
    return *items.at(static_cast<size_t>(n));
}

// ---- Page "Implantes" ----

TEST_F(SimPages, ImplantsPageShowsTheSubImplantsWithNumberedEntries)
{
    m_sim->m_SubImps.push_back(std::make_unique<CSubImp>(2, 1, 1));
    m_sim->m_SubImps[1]->m_Projectiles = {3, 0};
    auto page = Built<CSimPPg4>();
    EXPECT_EQ(Find(*page, CSimPPg4::kSubImplant, 0).GetName(), "Sub-Implante 1");
    EXPECT_EQ(Find(*page, CSimPPg4::kSubImplant, 1).GetName(), "Sub-Implante 2");
    CGUIProp& second = Find(*page, CSimPPg4::kSubImplant, 1);
    const auto projectiles = simpages::SubItemsByData(second, CSimPPg4::kProjectile);
    ASSERT_EQ(projectiles.size(), 2u);
    EXPECT_EQ(projectiles[0]->GetName(), "Proyectil 1");
    EXPECT_EQ(projectiles[1]->GetName(), "Proyectil 2");
    EXPECT_EQ(projectiles[0]->FormatValue(), "As");
    EXPECT_EQ(projectiles[1]->FormatValue(), "Undefined");
    // "Undefined", then every element in list order.
    ASSERT_EQ(projectiles[0]->GetOptionCount(), 4);
    EXPECT_EQ(projectiles[0]->GetOption(2), "Si");
    EXPECT_FALSE(projectiles[0]->IsAllowEdit());
    EXPECT_EQ(simpages::SubItemsByData(second, CSimPPg4::kRS0).front()->GetName(), "RS0 1");
    EXPECT_EQ(simpages::SubItemsByData(second, CSimPPg4::kDoseStep).front()->GetName(), "Distribución Dosis 1");
}

TEST_F(SimPages, ImplantsPageRefusesEachValueTheSimulatorCannotTake)
{
    struct Case
    {
        const char* what;
        std::function<void(CSimPPg4&, CGUIProp& group)> change;
        int text;
        std::uint32_t selected;
    };
    const auto set = [](std::uint32_t data, CGUIProp::Value v) {
        return [data, v](CSimPPg4&, CGUIProp& g) { g.FindSubItemByData(data)->SetValue(v); };
    };
    const Case cases[] = {
        {"energy 0", set(CSimPPg4::kEnergy, 0.0), IDS_MUST_BE_POSITIVE, CSimPPg4::kEnergy},
        {"divergence < 0", set(CSimPPg4::kDivergence, -0.5), IDS_MUST_BE_POSITIVE, CSimPPg4::kDivergence},
        {"ions < 0", set(CSimPPg4::kIons, std::int32_t{-1}), IDS_MUST_BE_POSITIVE, CSimPPg4::kIons},
        {"dose 0", set(CSimPPg4::kDose, 0.0), IDS_MUST_BE_POSITIVE, CSimPPg4::kDose},
        {"temperature < 0", set(CSimPPg4::kTemperature, -1.0), IDS_MUST_BE_POSITIVE, CSimPPg4::kTemperature},
        {"level < 0", set(CSimPPg4::kRareEvent, std::int32_t{-1}), IDS_MUST_BE_POSITIVE, CSimPPg4::kRareEvent},
        {"level 7", set(CSimPPg4::kRareEvent, std::int32_t{7}), IDS_RARE_EVENT_RANGE, CSimPPg4::kRareEvent},
        {"level 10", set(CSimPPg4::kRareEvent, std::int32_t{10}), IDS_RARE_EVENT_RANGE, CSimPPg4::kRareEvent},
        {"projectile undefined",
         [](CSimPPg4&, CGUIProp& g) { g.FindSubItemByData(CSimPPg4::kProjectile)->SelectOption(0); },
         IDS_NEED_PROJECTILE, CSimPPg4::kProjectiles},
        {"RS0 < 0", set(CSimPPg4::kRS0, -1.0), IDS_MUST_BE_POSITIVE, CSimPPg4::kRS0},
        {"RS0 0 would end the list", set(CSimPPg4::kRS0, 0.0), IDS_MUST_BE_POSITIVE, CSimPPg4::kRS0},
        {"dose step 0",
         [](CSimPPg4& p, CGUIProp& g) { p.AddDoseEntry(g.FindSubItemByData(CSimPPg4::kDoseSteps), 0.0); },
         IDS_MUST_BE_POSITIVE, CSimPPg4::kDoseStep},
        {"steps above the dose",
         [](CSimPPg4& p, CGUIProp& g) { p.AddDoseEntry(g.FindSubItemByData(CSimPPg4::kDoseSteps), 2e15); },
         IDS_MUST_BE_POSITIVE, CSimPPg4::kRemainingDose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ui.Clear();
        auto page = Built<CSimPPg4>();
        CGUIProp& group = Find(*page, CSimPPg4::kSubImplant);
        c.change(*page, group);
        const double energyBefore = m_sim->m_SubImps.front()->m_ENERGY;
        EXPECT_FALSE(page->OnApply());
        EXPECT_EQ(LastMessage(), PageText(c.text));
        ASSERT_NE(page->Grid().GetCurSel(), nullptr);
        EXPECT_EQ(page->Grid().GetCurSel()->GetData(), c.selected);
        EXPECT_EQ(m_sim->m_SubImps.size(), 1u);
        EXPECT_EQ(m_sim->m_SubImps.front()->m_ENERGY, energyBefore);
    }
}

TEST_F(SimPages, ImplantsPageAcceptsTheLimitsItself)
{
    auto page = Built<CSimPPg4>();
    CGUIProp& group = Find(*page, CSimPPg4::kSubImplant);
    group.FindSubItemByData(CSimPPg4::kRareEvent)->SetValue(std::int32_t{6});
    group.FindSubItemByData(CSimPPg4::kDivergence)->SetValue(0.0);
    group.FindSubItemByData(CSimPPg4::kTemperature)->SetValue(0.0);
    // A first projectile left undefined is fine while another one is set.
    group.FindSubItemByData(CSimPPg4::kProjectile)->SelectOption(0);
    page->AddProjectileItem(2, group.FindSubItemByData(CSimPPg4::kProjectiles));
    EXPECT_TRUE(page->OnApply()) << LastMessage();
    EXPECT_EQ(m_sim->m_SubImps.front()->m_RareEvent, 6);
    EXPECT_EQ(m_sim->m_SubImps.front()->m_Projectiles, (std::vector<std::int32_t>{0, 2}));
}

TEST_F(SimPages, RemainingDoseIsTheDoseLessItsStepsAndReachesTheParameterFile)
{
    auto page = Built<CSimPPg4>();
    CGUIProp& group = Find(*page, CSimPPg4::kSubImplant);
    group.FindSubItemByData(CSimPPg4::kDose)->SetValue(1e14);
    page->Grid().SetCurSel(group.FindSubItemByData(CSimPPg4::kDose));
    page->OnPageCommand(CSimPPg4::ID_ADD_DOSE);
    page->OnPageCommand(CSimPPg4::ID_ADD_DOSE);
    auto steps = simpages::SubItemsByData(group, CSimPPg4::kDoseStep);
    ASSERT_EQ(steps.size(), 2u);
    // Typed into the grid, as a user does: the page hears of it queued.
    steps[0]->UpdateValueFromText("3e13");
    steps[1]->UpdateValueFromText("5e13");
    QCoreApplication::processEvents();
    EXPECT_EQ(DoubleOf(*group.FindSubItemByData(CSimPPg4::kRemainingDose)), 2e13);
    EXPECT_EQ(group.FindSubItemByData(CSimPPg4::kRemainingDose)->FormatValue(), "2e+13");
    EXPECT_TRUE(page->IsModified());

    ASSERT_TRUE(page->OnApply()) << LastMessage();
    const CSubImp& s = *m_sim->m_SubImps.front();
    EXPECT_EQ(s.m_DoseDistribution, (std::vector<double>{3e13, 5e13}));
    EXPECT_EQ(s.m_RemainingDose, 2e13);
    EXPECT_NE(InputFileText(*m_sim, std::nullopt).find("\tDoseDistribution\t3e+13\t5e+13\t2e+13\t0.0\n"),
              std::string::npos);

    // Steps above the dose are warned about as they arise.
    m_ui.Clear();
    steps[1]->UpdateValueFromText("9e13");
    QCoreApplication::processEvents();
    EXPECT_EQ(DoubleOf(*group.FindSubItemByData(CSimPPg4::kRemainingDose)), -2e13);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{PageText(IDS_MUST_BE_POSITIVE)});
}

TEST_F(SimPages, ImplantsPageListCommandsKeepWhatTheSimulatorNeeds)
{
    auto page = Built<CSimPPg4>();
    CGUIProp* group = &Find(*page, CSimPPg4::kSubImplant);
    const auto count = [&](std::uint32_t data) { return simpages::SubItemsByData(*group, data).size(); };

    // The only sub-implant, projectile and RS0 value stay.
    page->Grid().SetCurSel(group->FindSubItemByData(CSimPPg4::kEnergy));
    page->OnPageCommand(CSimPPg4::ID_REMOVE_SUBIMPLANT);
    page->Grid().SetCurSel(group->FindSubItemByData(CSimPPg4::kProjectile));
    page->OnPageCommand(CSimPPg4::ID_REMOVE_PROJECTILE);
    page->Grid().SetCurSel(group->FindSubItemByData(CSimPPg4::kRS0));
    page->OnPageCommand(CSimPPg4::ID_REMOVE_RS0);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{PageText(IDS_NEED_SUBIMPLANT), PageText(IDS_NEED_PROJECTILE),
                                                       PageText(IDS_NEED_RS0)}));
    EXPECT_EQ(page->Grid().GetPropertyCount(), 1);
    EXPECT_EQ(count(CSimPPg4::kProjectile), 1u);
    EXPECT_EQ(count(CSimPPg4::kRS0), 1u);
    EXPECT_FALSE(page->IsModified());

    // Five RS0 values and four dose steps at most.
    m_ui.Clear();
    page->Grid().SetCurSel(group->FindSubItemByData(CSimPPg4::kEnergy));
    for (int i = 0; i < 6; ++i) page->OnPageCommand(CSimPPg4::ID_ADD_RS0);
    for (int i = 0; i < 6; ++i) page->OnPageCommand(CSimPPg4::ID_ADD_DOSE);
    EXPECT_EQ(count(CSimPPg4::kRS0), 5u);
    EXPECT_EQ(count(CSimPPg4::kDoseStep), 4u);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{PageText(IDS_TOO_MANY_RS0), PageText(IDS_TOO_MANY_RS0),
                                                       PageText(IDS_TOO_MANY_DOSE_STEPS),
                                                       PageText(IDS_TOO_MANY_DOSE_STEPS)}));
    EXPECT_EQ(simpages::SubItemsByData(*group, CSimPPg4::kRS0).back()->GetName(), "RS0 5");
    EXPECT_TRUE(page->IsModified());

    // Removing an entry renumbers the rest.
    page->Grid().SetCurSel(simpages::SubItemsByData(*group, CSimPPg4::kDoseStep)[1]);
    page->OnPageCommand(CSimPPg4::ID_REMOVE_DOSE);
    const auto steps = simpages::SubItemsByData(*group, CSimPPg4::kDoseStep);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[2]->GetName(), "Distribución Dosis 3");

    // A new sub-implant: one undefined projectile, one RS0 of 1.85, no steps.
    page->OnPageCommand(CSimPPg4::ID_ADD_SUBIMPLANT);
    ASSERT_EQ(page->Grid().GetPropertyCount(), 2);
    CGUIProp& added = Find(*page, CSimPPg4::kSubImplant, 1);
    EXPECT_EQ(added.GetName(), "Sub-Implante 2");
    EXPECT_EQ(simpages::SubItemsByData(added, CSimPPg4::kProjectile).front()->FormatValue(), "Undefined");
    EXPECT_EQ(DoubleOf(*simpages::SubItemsByData(added, CSimPPg4::kRS0).front()), 1.85);
    EXPECT_TRUE(simpages::SubItemsByData(added, CSimPPg4::kDoseStep).empty());

    // Removing the first sub-implant renumbers the second ...
    page->Grid().SetCurSel(group->FindSubItemByData(CSimPPg4::kEnergy));
    page->OnPageCommand(CSimPPg4::ID_REMOVE_SUBIMPLANT);
    ASSERT_EQ(page->Grid().GetPropertyCount(), 1);
    EXPECT_EQ(page->Grid().GetProperty(0)->GetName(), "Sub-Implante 1");
    // ... which the apply refuses until a projectile is chosen.
    m_ui.Clear();
    EXPECT_FALSE(page->OnApply());
    EXPECT_EQ(LastMessage(), PageText(IDS_NEED_PROJECTILE));
}

TEST_F(SimPages, ImplantsContextMenuOffersWhatTheSelectionAllows)
{
    auto page = Built<CSimPPg4>();
    CGUIProp& group = Find(*page, CSimPPg4::kSubImplant);
    using P = CSimPPg4;
    EXPECT_EQ(page->ContextMenuCommands(nullptr), std::vector<int>{P::ID_ADD_SUBIMPLANT});
    EXPECT_EQ(page->ContextMenuCommands(group.FindSubItemByData(P::kRS0)),
              (std::vector<int>{P::ID_ADD_PROJECTILE, 0, P::ID_ADD_DOSE, 0, P::ID_REMOVE_RS0, P::ID_ADD_RS0, 0,
                                P::ID_REMOVE_SUBIMPLANT, P::ID_ADD_SUBIMPLANT}));
    EXPECT_EQ(page->ContextMenuCommands(group.FindSubItemByData(P::kProjectile)).front(), P::ID_REMOVE_PROJECTILE);
}

// ---- Page "Frenado y Potenciales" ----

TEST_F(SimPages, PotentialsPageStoresModelsAndDropsPotentialsWithoutAtoms)
{
    m_sim->m_SpecPots.front()->m_Atom1 = 1;
    m_sim->m_SpecPots.front()->m_Atom2 = 2;
    m_sim->m_SpecPots.front()->m_Screening = 3;
    auto page = Built<CSimPPg6>();
    EXPECT_EQ(Find(*page, CSimPPg6::kStopping).FormatValue(), "Nuestro Modelo");
    EXPECT_EQ(Find(*page, CSimPPg6::kIonization).FormatValue(), "BK ionización");
    EXPECT_EQ(Find(*page, CSimPPg6::kScreening).FormatValue(), "Molière");
    Find(*page, CSimPPg6::kStopping).SelectOption(1);
    Find(*page, CSimPPg6::kIonization).SelectOption(3);

    page->OnPageCommand(CSimPPg6::ID_ADD_POTENTIAL); // both atoms undefined: dropped
    page->OnPageCommand(CSimPPg6::ID_ADD_POTENTIAL); // only Z2 set: kept
    Find(*page, CSimPPg6::kZ2, 2).SelectOption(3);
    EXPECT_EQ(Find(*page, CSimPPg6::kPotential, 2).GetName(), "Potencial Específico 3");
    ASSERT_TRUE(page->OnApply());

    EXPECT_EQ(m_sim->m_Stopping, 1);
    EXPECT_EQ(m_sim->m_Ionization, 3);
    ASSERT_EQ(m_sim->m_SpecPots.size(), 2u);
    EXPECT_EQ(m_sim->m_SpecPots[0]->m_Screening, 3);
    EXPECT_EQ(m_sim->m_SpecPots[1]->m_Atom1, 0);
    EXPECT_EQ(m_sim->m_SpecPots[1]->m_Atom2, 3);
    EXPECT_EQ(m_sim->m_SpecPots[1]->m_Screening, 0);
}

TEST_F(SimPages, PotentialsPageKeepsOneSpecification)
{
    auto page = Built<CSimPPg6>();
    page->Grid().SetCurSel(&Find(*page, CSimPPg6::kZ1));
    page->OnPageCommand(CSimPPg6::ID_REMOVE_POTENTIAL);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{PageText(IDS_NEED_POTENTIAL)});
    EXPECT_EQ(simpages::ItemsByData(page->Grid(), CSimPPg6::kPotential).size(), 1u);

    page->OnPageCommand(CSimPPg6::ID_ADD_POTENTIAL);
    page->Grid().SetCurSel(&Find(*page, CSimPPg6::kPotential, 0));
    page->OnPageCommand(CSimPPg6::ID_REMOVE_POTENTIAL);
    const auto left = simpages::ItemsByData(page->Grid(), CSimPPg6::kPotential);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->GetName(), "Potencial Específico 1");
    EXPECT_EQ(page->ContextMenuCommands(left[0]),
              (std::vector<int>{CSimPPg6::ID_REMOVE_POTENTIAL, 0, CSimPPg6::ID_ADD_POTENTIAL}));
}

// ---- Pages 4 and 6 follow the element list ----

// The element page removes an element only when every page allows it, then
// tells the pages its position; it adds one at the end (position -1).
TEST_F(SimPages, ElementReferencesFollowARemovalWhetherOrNotThePageWasBuilt)
{
    m_sim->m_SubImps.front()->m_Projectiles = {2, 3};
    m_sim->m_SpecPots.front()->m_Atom1 = 3;
    m_sim->m_SpecPots.front()->m_Atom2 = 2;
    for (bool built : {false, true}) {
        SCOPED_TRACE(built ? "built" : "not built");
        m_ui.Clear();
        m_sim->m_SubImps.front()->m_Projectiles = {2, 3};
        m_sim->m_SpecPots.front()->m_Atom1 = 3;
        m_sim->m_SpecPots.front()->m_Atom2 = 2;
        if (m_sim->m_Elements.size() == 2) m_sim->m_Elements.insert(m_sim->m_Elements.begin(), Element("B", 5, 11.009f));
        CSimPPg4 implants;
        CSimPPg6 potentials;
        for (CSimPPgX* p : {static_cast<CSimPPgX*>(&implants), static_cast<CSimPPgX*>(&potentials)}) {
            p->SetSimulation(m_sim.get());
            if (built) p->Create();
        }
        // Referenced elements cannot go; a built page says why.
        for (int position : {2, 3}) {
            EXPECT_FALSE(implants.CanRemoveElement(position));
            EXPECT_FALSE(potentials.CanRemoveElement(position));
        }
        if (built) {
            ASSERT_EQ(m_ui.Messages().size(), 4u);
            EXPECT_EQ(m_ui.Messages()[0].text, PageText(IDS_PROJECTILE_REFERENCED));
            EXPECT_EQ(m_ui.Messages()[1].text, PageText(IDS_POTENTIAL_REFERENCED));
            EXPECT_EQ(implants.Grid().GetCurSel()->GetData(), CSimPPg4::kProjectile);
        } else {
            EXPECT_TRUE(m_ui.Messages().empty());
        }
        // Element 1 (B) is free: it goes, and the references move down.
        ASSERT_TRUE(implants.CanRemoveElement(1));
        ASSERT_TRUE(potentials.CanRemoveElement(1));
        m_sim->m_Elements.erase(m_sim->m_Elements.begin());
        implants.OnElementsChanged(1);
        potentials.OnElementsChanged(1);
        EXPECT_EQ(m_sim->m_SubImps.front()->m_Projectiles, (std::vector<std::int32_t>{1, 2}));
        EXPECT_EQ(m_sim->m_SpecPots.front()->m_Atom1, 2);
        EXPECT_EQ(m_sim->m_SpecPots.front()->m_Atom2, 1);
        if (built) {
            // The grids show the same elements, now at their new positions.
            EXPECT_EQ(Find(implants, CSimPPg4::kProjectile, 0).FormatValue(), "Si");
            EXPECT_EQ(ChoiceOf(Find(implants, CSimPPg4::kProjectile, 0)), 1);
            EXPECT_EQ(Find(implants, CSimPPg4::kProjectile, 1).FormatValue(), "As");
            EXPECT_EQ(Find(potentials, CSimPPg6::kZ1).FormatValue(), "As");
            EXPECT_EQ(Find(implants, CSimPPg4::kProjectile).GetOptionCount(), 3);
            // An appended element joins the choices and moves nothing.
            m_sim->m_Elements.push_back(Element("P", 15, 30.974f));
            implants.OnElementsChanged(-1);
            potentials.OnElementsChanged(-1);
            EXPECT_EQ(Find(implants, CSimPPg4::kProjectile).GetOption(3), "P");
            EXPECT_EQ(Find(potentials, CSimPPg6::kZ2).GetOption(3), "P");
            EXPECT_EQ(Find(potentials, CSimPPg6::kZ2).FormatValue(), "Si");
            ASSERT_TRUE(implants.OnApply());
            ASSERT_TRUE(potentials.OnApply());
            EXPECT_EQ(m_sim->m_SubImps.front()->m_Projectiles, (std::vector<std::int32_t>{1, 2}));
            EXPECT_EQ(m_sim->m_SpecPots.front()->m_Atom1, 2);
            m_sim->m_Elements.pop_back();
        }
    }
}

} // namespace
