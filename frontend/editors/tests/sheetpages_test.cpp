// The simulation pages "Implantes" to "Nuevos Parametros": what each page
// refuses, what it stores, and how pages 4 and 6 follow the element list.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "requests.h"
#include "simppg10.h"

#include "classes.h"
#include "folders.h"
#include "inputfile.h"
#include "read.h"
#include "scratch.h"
#include "simpageitems.h"
#include "simpagetexts.h"
#include "simppg4.h"
#include "simppg5.h"
#include "simppg6.h"
#include "simppg7.h"
#include "simppg8.h"
#include "simppg9.h"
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
        {"no ion", set(CSimPPg4::kIons, std::int32_t{0}), IDS_MUST_BE_POSITIVE, CSimPPg4::kIons},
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
    // The simulator's own reader implants the defined projectile, Si, not the
    // first species it falls back on when the list reads as empty.
    ParameterSet set;
    ASSERT_NO_THROW(ParseParameterFile(InputFileText(*m_sim, std::nullopt), "limits.in", set));
    ASSERT_NE(set.Blocks.Begin, nullptr);
    EXPECT_EQ(set.Blocks.Begin->Data.Projectiles[0], 2);
    EXPECT_EQ(set.Blocks.Begin->Data.Projectiles[1], 0);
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

TEST_F(SimPages, PotentialsPageKeepsOneEntry)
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

// ---- Pages "Dañado", "Salidas", "Avanzado" and "Avanzado 2" ----

std::unique_ptr<CSimPPgX> ScalarPage(int number)
{
    switch (number) {
    case 5: return std::make_unique<CSimPPg5>();
    case 7: return std::make_unique<CSimPPg7>();
    case 8: return std::make_unique<CSimPPg8>();
    default: return std::make_unique<CSimPPg9>();
    }
}

TEST_F(SimPages, ScalarPagesRefuseWhatTheSimulatorCannotTakeAndKeepTheSimulation)
{
    const std::string bad = "El texto no puede tener saltos de línea ni palabras que empiecen por \"]\"";
    struct Case
    {
        int page;
        std::uint32_t data;
        CGUIProp::Value value;
        const char* refusal; // null: accepted
    };
    const char* positive = "El parámetro ha de ser positivo";
    const char* unit = "El valor ha de ser entre 0 y 1";
    const Case cases[] = {
        {5, 1, -0.01, positive},
        {5, 3, -1.0, positive},
        {5, 5, 0.0, nullptr}, // a cut-off energy of 0 is fine
        {5, 5, -1e-9, positive},
        {5, 6, std::string("damage/previous run.dam"), nullptr},
        {5, 6, std::string("a ]b"), bad.c_str()},
        {7, 5, std::string("salida"), nullptr},
        {7, 6, std::string("set term x11\nplot sin(x)"), bad.c_str()},
        {7, 7, std::string("]"), bad.c_str()},
        {7, 12, std::string("plot 'a]' w l"), nullptr}, // "]" inside a word is text
        {8, 2, -1.0, positive},
        {8, 3, -1.0, positive},
        {8, 8, std::int32_t{-1}, positive},
        {8, 9, std::int32_t{0}, nullptr},
        {8, 13, std::int32_t{-5}, positive},
        {8, 14, std::int32_t{-5}, positive},
        {8, 16, 1.0, nullptr},
        {8, 16, 1.01, unit},
        {8, 17, -0.01, unit},
        {8, 10, -3.0, nullptr}, // the start position takes any value
        {9, 1, 0.0, positive},
        {9, 2, 0.0, nullptr},
        {9, 3, 0.0, positive},
        {9, 4, -1.0, positive},
        {9, 5, -1.0, positive},
        {9, 6, std::int32_t{-1}, positive},
        {9, 7, -1.0, positive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " data " + std::to_string(c.data));
        m_ui.Clear();
        auto page = ScalarPage(c.page);
        page->SetSimulation(m_sim.get());
        page->Create();
        CGUIProp* item = page->Grid().FindItemByData(c.data);
        ASSERT_NE(item, nullptr);
        item->SetValue(c.value);
        const std::string fileBefore = InputFileText(*m_sim, std::nullopt);
        if (c.refusal) {
            EXPECT_FALSE(page->OnApply());
            EXPECT_EQ(LastMessage(), c.refusal);
            EXPECT_EQ(page->Grid().GetCurSel(), item);
            EXPECT_EQ(InputFileText(*m_sim, std::nullopt), fileBefore);
        } else {
            EXPECT_TRUE(page->OnApply()) << LastMessage();
            EXPECT_TRUE(m_ui.Messages().empty());
        }
    }
}

TEST_F(SimPages, ScalarPagesShowAndStoreEveryValue)
{
    auto p5 = Built<CSimPPg5>();
    auto p7 = Built<CSimPPg7>();
    auto p8 = Built<CSimPPg8>();
    auto p9 = Built<CSimPPg9>();
    // What a new simulation shows.
    EXPECT_EQ(p5->Grid().GetProperty(0)->GetName(), "Dañado");
    EXPECT_EQ(p5->Grid().FindItemByData(3)->FormatValue(), "4.99e+21");
    EXPECT_EQ(p7->Grid().FindItemByData(3)->FormatValue(), "Verdadero");
    EXPECT_EQ(p8->Grid().FindItemByData(1)->FormatValue(), "Sin Dispersión");
    EXPECT_EQ(p8->Grid().FindItemByData(8)->GetName(), "Semilla 1");
    EXPECT_EQ(p8->Grid().FindItemByData(9)->GetDescription(), "Semilla 2");
    EXPECT_EQ(p8->Grid().FindItemByData(9)->FormatValue(), "5678");
    EXPECT_EQ(p8->Grid().FindItemByData(10)->GetParent()->GetName(), "Posición de Partida");
    EXPECT_EQ(p9->Grid().FindItemByData(1)->FormatValue(), "2.7155");
    EXPECT_EQ(p9->Grid().FindItemByData(5)->GetName(), "Distancia Simultáneos 2");
    // The previous-damage file is chosen among existing ".dam" files.
    const CGUIProp* file = p5->Grid().FindItemByData(6);
    ASSERT_TRUE(file->IsFileItem());
    EXPECT_TRUE(file->FileRequest()->open);
    EXPECT_TRUE(file->FileRequest()->mustExist);
    EXPECT_EQ(file->FileRequest()->defaultExtension, "dam");
    EXPECT_EQ(file->FileRequest()->filter.substr(0, 27), "Damage Files (*.dam)|*.dam|");

    p5->Grid().FindItemByData(6)->SetValue(std::string("prev/x.dam"));
    p5->Grid().FindItemByData(2)->SetValue(0.5);
    p7->Grid().FindItemByData(4)->SetValue(true);
    p7->Grid().FindItemByData(6)->SetValue(std::string("set logscale y"));
    p8->Grid().FindItemByData(1)->SelectOption(2);
    p8->Grid().FindItemByData(5)->SetValue(false);
    p8->Grid().FindItemByData(9)->SetValue(std::int32_t{0});
    p8->Grid().FindItemByData(12)->SetValue(2.5);
    p8->Grid().FindItemByData(15)->SelectOption(1);
    p9->Grid().FindItemByData(6)->SetValue(std::int32_t{500});
    for (CSimPPgX* p : {static_cast<CSimPPgX*>(p5.get()), static_cast<CSimPPgX*>(p7.get()),
                        static_cast<CSimPPgX*>(p8.get()), static_cast<CSimPPgX*>(p9.get())})
        ASSERT_TRUE(p->OnApply()) << LastMessage();
    EXPECT_EQ(m_sim->m_PreviousDamageFile, "prev/x.dam");
    EXPECT_EQ(m_sim->m_KinchinPeaseConstant, 0.5);
    EXPECT_TRUE(m_sim->m_ShowHisto2D);
    EXPECT_EQ(m_sim->m_GPInit, "set logscale y");
    EXPECT_EQ(m_sim->m_EnergySpread, 2);
    EXPECT_FALSE(m_sim->m_Therm);
    EXPECT_EQ(m_sim->m_Seed2, 0);
    EXPECT_EQ(m_sim->m_POS[2], 2.5);
    EXPECT_EQ(m_sim->m_REType, 1);
    EXPECT_EQ(m_sim->m_MaxIterationsPerImplant, 500);
    const std::string in = InputFileText(*m_sim, std::nullopt);
    for (const char* line : {"\tPreviousDamageFile[ prev/x.dam ]\n", "\tGPInit[ set logscale y ]\n",
                             "\tEnergySpread\t2\n", "\tTherm\t0\n", "\tPOS\t0\t0\t2.5\n"})
        EXPECT_NE(in.find(line), std::string::npos) << line;
}

// ---- Page "Nuevos Parametros" ----

// Numbers in files ignore the process locale: the user-parameter cases run
// under a Spanish one (decimal comma) where the system has it.
class SpanishNumbers
{
public:
    SpanishNumbers() : m_old(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "es_ES.UTF-8"); }
    ~SpanishNumbers() { std::setlocale(LC_ALL, m_old.c_str()); }

private:
    std::string m_old;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The dialog's answers, one per request, in order.
struct Definition
{
    const char* name;
    const char* description;
    int type;
    const char* defaultText;
    int defaultInt, minInt, maxInt;
    double defaultReal, minReal, maxReal;
};

class UserParameters : public SimPages
{
protected:
    void SetUp() override
    {
        SimPages::SetUp();
        m_ui.SetModalHandler([this](kyt::IModalDialog& dialog) {
            ++m_dialogs;
            auto* request = dynamic_cast<CUserParamRequest*>(&dialog);
            if (!request) return kyt::MsgResult::Cancel;
            // As the dialog does: OK closes it only when the page accepts;
            // otherwise the user types the next answer into the open dialog,
            // and with none left cancels it.
            while (m_next < m_answers.size()) {
                const Definition& d = m_answers[m_next++];
                request->name = d.name;
                request->description = d.description;
                request->type = d.type;
                request->defaultText = d.defaultText;
                request->defaultInt = d.defaultInt;
                request->minimumInt = d.minInt;
                request->maximumInt = d.maxInt;
                request->defaultReal = d.defaultReal;
                request->minimumReal = d.minReal;
                request->maximumReal = d.maxReal;
                if (!request->accept || request->accept(*request)) return kyt::MsgResult::Ok;
            }
            return kyt::MsgResult::Cancel;
        });
    }
    void Answer(std::vector<Definition> answers)
    {
        m_answers = std::move(answers);
        m_next = 0;
    }
    // The page of the simulation stored at path (not written by this test).
    std::unique_ptr<CSimPPg10> PageAt(const std::string& path)
    {
        m_sim->m_PathName = path;
        return Built<CSimPPg10>();
    }

    SpanishNumbers m_locale;
    ScratchFolder m_dir;
    std::vector<Definition> m_answers;
    size_t m_next = 0;
    int m_dialogs = 0;
};

const std::vector<Definition> kFour = {
    {"Activo", "Activa el modo de prueba", 0, "Verdadero", 0, 0, 0, 0, 0, 0},
    {"Pasos", "Numero de pasos", 1, "", 5, 1, 10, 0, 0, 0},
    {"Factor", "Factor de escala", 2, "", 0, 0, 0, 0.1234567, -0.5, 1.0},
    {"Etiqueta", "Texto libre", 3, "muestra_A", 0, 0, 0, 0, 0, 0},
};

TEST_F(UserParameters, FileMatchesTheGoldenFileAndRoundTripsBesideASimInsideADotSimFolder)
{
    // The folder's own ".sim" is not the simulation's extension.
    std::filesystem::create_directories(m_dir / "x.sim.d");
    const std::string sim = m_dir / "x.sim.d/y.sim";
    const std::string file = m_dir / "x.sim.d/y/NuevosParametros.txt";
    auto page = PageAt(sim);
    Answer(kFour);
    for (size_t i = 0; i < kFour.size(); ++i) page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    EXPECT_TRUE(m_ui.Messages().empty()) << LastMessage();
    ParameterColumnFlags[0] = false;
    ASSERT_TRUE(page->OnApply()) << LastMessage();
    EXPECT_TRUE(ParameterColumnFlags[0]);

    // The format's own table, written by hand: a real keeps six digits.
    const std::string golden = std::string(SOURCE_DIR) + "/testdata/userparams.golden.txt";
    if (std::getenv("KYT_UPDATE_GOLDEN")) std::filesystem::copy_file(file, golden, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(ReadFile(file), ReadFile(golden));

    // Read back by a new page: the same values, written again byte for byte.
    auto again = PageAt(sim);
    const auto groups = simpages::ItemsByData(again->Grid(), CSimPPg10::kParameter);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0]->GetName(), "Parametro Activo");
    EXPECT_EQ(groups[0]->FindSubItemByData(CSimPPg10::kValue)->FormatValue(), "Verdadero");
    EXPECT_EQ(groups[1]->FindSubItemByData(CSimPPg10::kMaxInt)->FormatValue(), "10");
    EXPECT_EQ(groups[1]->FindSubItemByData(CSimPPg10::kMinInt)->GetName(), "          Mínimo");
    EXPECT_EQ(groups[2]->FindSubItemByData(CSimPPg10::kValue)->FormatValue(), "0.123457");
    EXPECT_EQ(groups[2]->FindSubItemByData(CSimPPg10::kMinReal)->FormatValue(), "-0.5");
    EXPECT_EQ(groups[3]->FindSubItemByData(CSimPPg10::kValue)->FormatValue(), "muestra_A");
    EXPECT_EQ(groups[3]->FindSubItemByData(CSimPPg10::kValue)->GetDescription(), "Texto libre");
    std::filesystem::remove(file);
    groups[0]->FindSubItemByData(CSimPPg10::kValue)->SetValue(false);
    groups[0]->FindSubItemByData(CSimPPg10::kValue)->SetValue(true);
    again->SetModified(true);
    ASSERT_TRUE(again->OnApply());
    // Unchanged values leave the file alone; a changed one writes it.
    EXPECT_FALSE(std::filesystem::exists(file));
    groups[1]->FindSubItemByData(CSimPPg10::kValue)->SetValue(std::int32_t{7});
    ASSERT_TRUE(again->OnApply());
    std::string expected = ReadFile(golden);
    expected.replace(expected.find("VALOR_DEFECTO: 5"), 16, "VALOR_DEFECTO: 7");
    EXPECT_EQ(ReadFile(file), expected);

    // The parameter file carries them under "//New Parameters".
    const std::string in = InputFileText(*m_sim, ParseNewParameters(ReadFile(file)));
    EXPECT_NE(in.find("//New Parameters\n\n\tActivo\t1\n\tPasos\t7\t10\t1\n\tFactor\t0.123457\t1\t-0.5\n"
                      "\tEtiqueta\tmuestra_A\n"),
              std::string::npos)
        << in;
}

TEST_F(UserParameters, RefusalsChangeNothing)
{
    const std::string sim = m_dir / "r.sim";
    auto page = PageAt(sim);
    std::vector<Definition> many;
    static const char* const names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"};
    for (const char* n : names) many.push_back({n, "d", 1, "", 0, 0, 1, 0, 0, 0});
    many.push_back({"p3", "d", 0, "Falso", 0, 0, 0, 0, 0, 0}); // a name in use
    many.push_back({"dos palabras", "d", 0, "Falso", 0, 0, 0, 0, 0, 0});
    Answer(many);
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    m_next = 10;
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    EXPECT_EQ(page->Parameters().GetCount(), 4u);
    ASSERT_EQ(m_ui.Messages().size(), 2u);
    EXPECT_EQ(m_ui.Messages()[0].text, "Ya existe un parametro con el nombre especificado");
    EXPECT_EQ(m_ui.Messages()[1].text, "El nombre del parámetro debe ser una sola palabra");

    m_next = 4;
    for (int i = 0; i < 6; ++i) page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    EXPECT_EQ(page->Parameters().GetCount(), 10u);
    m_ui.Clear();
    const int dialogs = m_dialogs;
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    EXPECT_EQ(m_dialogs, dialogs) << "the eleventh click opens no dialog";
    ASSERT_EQ(m_ui.Messages().size(), 1u);
    EXPECT_EQ(m_ui.Messages()[0].text, "Se ha alcanzado el número máximo de parametros.\nElimine alguno primero.");
    EXPECT_EQ(m_ui.Messages()[0].icon, kyt::MsgIcon::Warning);
    EXPECT_EQ(simpages::ItemsByData(page->Grid(), CSimPPg10::kParameter).size(), 10u);

    // A default outside its range, and an empty text, are refused at apply.
    m_ui.Clear();
    CGUIProp* value = simpages::ItemsByData(page->Grid(), CSimPPg10::kValue)[2];
    value->SetValue(std::int32_t{2});
    EXPECT_FALSE(page->OnApply());
    EXPECT_EQ(LastMessage(), "El Valor debe estar comprndido entre Mínimo y Máximo");
    EXPECT_EQ(page->Grid().GetCurSel(), value);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "r/NuevosParametros.txt"));
    value->SetValue(std::int32_t{1});
    EXPECT_TRUE(page->OnApply()) << LastMessage();
}

// A name the page refuses is refused while the dialog is still open: the
// user mends it there, and the parameter is added with the mended name.
TEST_F(UserParameters, ARefusedNameKeepsTheDialogOpenForTheUserToMend)
{
    auto page = PageAt(m_dir / "open.sim");
    Answer({{"Pasos", "Numero de pasos", 1, "", 5, 1, 10, 0, 0, 0},
            {"Pasos", "Pasos del segundo", 1, "", 2, 0, 3, 0, 0, 0},        // in use
            {"dos pasos", "Pasos del segundo", 1, "", 2, 0, 3, 0, 0, 0},    // not one word
            {"Pasos2", "Pasos del segundo", 1, "", 2, 0, 3, 0, 0, 0}});
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    EXPECT_EQ(m_dialogs, 2) << "each refusal reopened nothing: the dialog stayed open";
    ASSERT_EQ(page->Parameters().GetCount(), 2u);
    EXPECT_EQ(page->Parameters().GetAt(1).Name, "Pasos2");
    EXPECT_EQ(page->Parameters().GetAt(1).Description, "Pasos del segundo");
    ASSERT_EQ(m_ui.Messages().size(), 2u);
    EXPECT_EQ(m_ui.Messages()[0].text, "Ya existe un parametro con el nombre especificado");
    EXPECT_EQ(m_ui.Messages()[1].text, "El nombre del parámetro debe ser una sola palabra");
    EXPECT_EQ(simpages::ItemsByData(page->Grid(), CSimPPg10::kParameter).size(), 2u);
}

// The simulator reads words, and skips a name it does not know: a text
// value of several words, or one word that is a keyword of the simulator,
// would be read as keywords of their own. Refused while the dialog is open
// (it stays open to mend) and again at OK, naming the parameter; a name a
// page writes is refused at add without asking to remove what was never added.
TEST_F(UserParameters, ATextValueStaysOneWordThatIsNoKeyword)
{
    auto page = PageAt(m_dir / "words.sim");
    Answer({{"Nota", "d", 3, "ver Temperature 900", 0, 0, 0, 0, 0, 0},
            {"Nota", "d", 3, "uno NextSimulation", 0, 0, 0, 0, 0, 0},
            {"Nota", "d", 3, "x Dose 0", 0, 0, 0, 0, 0, 0},
            {"Nota", "d", 3, "NextSimulation", 0, 0, 0, 0, 0, 0},
            {"Nota", "d", 3, "ver", 0, 0, 0, 0, 0, 0},
            {"Temperature", "d", 2, "", 0, 0, 0, 300, 0, 1000}});
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    EXPECT_EQ(m_dialogs, 2) << "each refusal kept the dialog open";
    ASSERT_EQ(page->Parameters().GetCount(), 1u);
    EXPECT_EQ(page->Parameters().GetAt(0).DefaultText, "ver");
    ASSERT_EQ(m_ui.Messages().size(), 5u);
    for (const char* value : {"ver Temperature 900", "uno NextSimulation", "x Dose 0"})
        EXPECT_NE(std::find_if(m_ui.Messages().begin(), m_ui.Messages().end(),
                               [&](const auto& m) {
                                   return m.text == "El valor del parámetro Nota (\"" + std::string(value) +
                                                        "\") debe ser una sola palabra: el simulador lee el "
                                                        "fichero palabra a palabra, y las demás palabras las "
                                                        "tomaría como palabras clave con sus valores";
                               }),
                  m_ui.Messages().end())
            << value;
    EXPECT_EQ(m_ui.Messages()[3].text, "El valor del parámetro Nota (\"NextSimulation\") es una palabra clave del "
                                       "simulador, que la leería como tal y no como valor: elija otro valor");
    EXPECT_NE(m_ui.Messages()[4].text.find("Cambie el valor en esa página en lugar de añadir el parámetro"),
              std::string::npos)
        << m_ui.Messages()[4].text;
    EXPECT_EQ(m_ui.Messages()[4].text.find("elimine el parámetro"), std::string::npos) << m_ui.Messages()[4].text;

    // Typed into the page afterwards: refused at OK, the value selected and
    // no file written.
    m_ui.Clear();
    CGUIProp* value = simpages::ItemsByData(page->Grid(), CSimPPg10::kValue)[0];
    value->SetValue(std::string("ver Temperature 900"));
    EXPECT_FALSE(page->OnApply());
    EXPECT_EQ(LastMessage().rfind("El valor del parámetro Nota (\"ver Temperature 900\") debe ser una sola palabra", 0),
              0u)
        << LastMessage();
    EXPECT_EQ(page->Grid().GetCurSel(), value);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "words/NuevosParametros.txt"));
    value->SetValue(std::string("Temperatura"));
    EXPECT_TRUE(page->OnApply()) << LastMessage();
}

TEST_F(UserParameters, AnEmptyTextAndAnOutOfRangeRealAreRefused)
{
    auto page = PageAt(m_dir / "t.sim");
    Answer({{"Nombre", "d", 3, "x", 0, 0, 0, 0, 0, 0}, {"Real", "d", 2, "", 0, 0, 0, 0.5, 0, 1}});
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    page->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    const auto values = simpages::ItemsByData(page->Grid(), CSimPPg10::kValue);
    values[0]->SetValue(std::string("  "));
    EXPECT_FALSE(page->OnApply());
    EXPECT_EQ(LastMessage(), "El valor por defecto no puede estar vacío");
    values[0]->SetValue(std::string("ok"));
    values[1]->UpdateValueFromText("1.5");
    EXPECT_FALSE(page->OnApply());
    EXPECT_EQ(LastMessage(), "El Valor debe estar comprndido entre Mínimo y Máximo");
}

TEST_F(UserParameters, ParametersWithoutAFolderStayWithTheSimulationUntilItsFirstSave)
{
    // Never saved: no folder to write into. The page says so and applies.
    auto unsaved = PageAt("");
    Answer({{"Uno", "d", 0, "Verdadero", 0, 0, 0, 0, 0, 0}, {"Dos", "e", 1, "", 3, 1, 9, 0, 0, 0}});
    unsaved->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    unsaved->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    EXPECT_TRUE(unsaved->OnApply());
    ASSERT_EQ(m_ui.Messages().size(), 1u);
    EXPECT_EQ(m_ui.Messages()[0].text, "La simulación tiene que guardarse antes de definir nuevos parámetros");
    EXPECT_EQ(m_ui.Messages()[0].caption, "Error de Archivo");
    EXPECT_EQ(m_ui.Messages()[0].icon, kyt::MsgIcon::Error);
    ASSERT_TRUE(m_sim->m_PendingNewParameters);
    EXPECT_EQ(*m_sim->m_PendingNewParameters, unsaved->Parameters().Records());

    // The sheet opened again before the save shows them, and applying it
    // unchanged says nothing more.
    m_ui.Clear();
    auto reopened = PageAt("");
    EXPECT_EQ(simpages::ItemsByData(reopened->Grid(), CSimPPg10::kParameter).size(), 2u);
    EXPECT_TRUE(reopened->OnApply());
    EXPECT_TRUE(m_ui.Messages().empty()) << LastMessage();

    // The first save writes their file, then the parameter file, which reads it.
    const std::string programFolder = kyt::ProgramFolder();
    kyt::SetProgramFolder(m_dir.Path()); // the column marks go there
    const std::string sim = m_dir / "nueva.sim";
    std::string userFile;
    const InputFileWriter previous = SetInputFileWriter([&](const CSimulation& s, const std::string&) {
        userFile = ReadFile(NewParametersPath(s.GetPathName()));
        return true;
    });
    m_sim->m_PathName.clear();
    // The target page, never opened here, gives the default layer the silicon
    // its cells name, as the sheet does before a save.
    {
        auto si = std::make_unique<CElem>();
        si->m_Symbol = "Si";
        si->m_Z = 14;
        si->m_Debye = 519;
        si->m_Isotopes.push_back(std::make_unique<CIsotop>("Si", 28.0855f));
        m_sim->m_Elements.push_back(std::move(si));
        for (const auto& layer : m_sim->m_Layers)
            for (const auto& cell : layer->m_Cells)
                cell->m_Atom1 = static_cast<std::int32_t>(m_sim->m_Elements.size());
    }
    const bool saved = m_sim->Save(sim, false, false);
    SetInputFileWriter(previous);
    kyt::SetProgramFolder(programFolder);
    ASSERT_TRUE(saved) << LastMessage();
    EXPECT_EQ(userFile, "TIPO: 0\nNOMBRE: Uno\nAYUDA: d\nVALOR_DEFECTO: Verdadero\n\n"
                        "TIPO: 1\nNOMBRE: Dos\nAYUDA: e\nVALOR_DEFECTO: 3\nMAXIMO: 9\nMINIMO: 1\n\n");
    EXPECT_FALSE(m_sim->m_PendingNewParameters);
    const std::string in = InputFileText(*m_sim, ParseNewParameters(userFile));
    EXPECT_NE(in.find("//New Parameters\n\n\tUno\t1\n\tDos\t3\t9\t1\n"), std::string::npos) << in;

    // An unsaved simulation whose page holds nothing applies quietly.
    m_ui.Clear();
    m_sim = std::make_unique<CSimulation>(1, 0, 0, false);
    auto empty = PageAt("");
    EXPECT_TRUE(empty->OnApply());
    EXPECT_TRUE(m_ui.Messages().empty());
    EXPECT_FALSE(m_sim->m_PendingNewParameters);

    // A folder that cannot be made (its parent is a file, which stops root
    // too): said once, and kept for the next save.
    { std::ofstream(m_dir / "plain") << "x"; }
    auto blocked = PageAt(m_dir / "plain/s.sim");
    Answer({{"Uno", "d", 0, "Verdadero", 0, 0, 0, 0, 0, 0}});
    blocked->OnPageCommand(CSimPPg10::ID_ADD_PARAMETER);
    EXPECT_TRUE(blocked->OnApply());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"La simulación tiene que guardarse antes de definir nuevos parámetros"});
    ASSERT_TRUE(m_sim->m_PendingNewParameters);
    EXPECT_EQ(m_sim->m_PendingNewParameters->size(), 1u);
}

TEST_F(UserParameters, BooleansAreStoredInTheFilesWordsAndRemovalKeepsTheOrder)
{
    const std::string sim = m_dir / "b.sim";
    std::filesystem::create_directories(m_dir / "b");
    // Written by hand as an English interface defines them.
    { std::ofstream(m_dir / "b/NuevosParametros.txt") << "TIPO: 0\nNOMBRE: A\nAYUDA: a\nVALOR_DEFECTO: True\n\n"
                                                         "TIPO: 0\nNOMBRE: B\nAYUDA: b\nVALOR_DEFECTO: False\n\n"
                                                         "TIPO: 3\nNOMBRE: C\nAYUDA: c\nVALOR_DEFECTO: z\n\n"; }
    auto page = PageAt(sim);
    const auto values = simpages::ItemsByData(page->Grid(), CSimPPg10::kValue);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0]->FormatValue(), "Verdadero");
    EXPECT_EQ(values[1]->FormatValue(), "Falso");
    page->Grid().SetCurSel(values[1]);
    page->OnPageCommand(CSimPPg10::ID_REMOVE_PARAMETER);
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(ReadFile(m_dir / "b/NuevosParametros.txt"),
              "TIPO: 0\nNOMBRE: A\nAYUDA: a\nVALOR_DEFECTO: Verdadero\n\nTIPO: 3\nNOMBRE: C\nAYUDA: c\nVALOR_DEFECTO: z\n\n");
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
