// The simulation sheet: lazily built pages, the two-step OK, the read-only
// sheet of a running simulation, refusals, queued grid notifications.
#include "simpsht.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QApplication>
#include <QPushButton>

#include "classes.h"
#include "folders.h"
#include "proplistview.h"
#include "scratch.h"
#include "screenshot.h"
#include "sheettabs.h"
#include "simppg2.h"
#include "simppgx.h"
#include "simrun.h"
#include "simulation.h"
#include "stringtable.h"

namespace {

constexpr int kCaptions[] = {125, 124, 126, 127, 130, 131, 133, 132, 134, 597};
const char* const kRefusal = "El parámetro ha de ser positivo";

// A page over one double of the simulation (page index 0: WinA, 4:
// MaxDepth, others: none) that refuses a value not above 0, with one
// command button and a record of the grid notices it got.
class TestPage : public CSimPPgX
{
public:
    explicit TestPage(int index) : CSimPPgX(100 + index, kCaptions[index]), m_index(index)
    {
        m_button = AddCommandButton(1000 + index, "Orden");
    }

    double* Target() const
    {
        if (m_index == 0) return &Simulation()->m_WinA;
        if (m_index == 4) return &Simulation()->m_MaxDepth;
        return nullptr;
    }
    void BuildGrid() override
    {
        ++builds;
        auto group = std::make_unique<CGUIProp>(Caption(), 1);
        if (double* t = Target()) group->AddSubItem(std::make_unique<CGUIProp>("Valor", *t, "", 8));
        auto option = std::make_unique<CGUIProp>("Opción", CGUIProp::Value(std::string("a")), "", 9);
        for (const char* o : {"a", "b", "c"}) option->AddOption(o);
        group->AddSubItem(std::move(option));
        m_Grid.AddProperty(std::move(group));
    }
    bool ValidateGrid() override
    {
        ++validations;
        CGUIProp* item = m_Grid.FindItemByData(8);
        if (item && std::get<double>(item->GetValue()) <= 0) return ReportInvalidValue(kRefusal, item);
        return true;
    }
    bool ApplyGrid() override
    {
        ++applies;
        if (CGUIProp* item = m_Grid.FindItemByData(8)) *Target() = std::get<double>(item->GetValue());
        return true;
    }
    bool CanRemoveElement(int position) override
    {
        removalQuestions.push_back(IsCreated());
        return position != refusedPosition;
    }
    void OnElementsChanged(int position) override { changes.push_back(position); }

    void OnPropOptionSelected(CGUIProp* item, int option) override
    {
        notices.push_back("option " + item->GetName() + " " + std::to_string(option) + " " + item->FormatValue());
    }
    void OnPropSelChanged(CGUIProp* n, CGUIProp* o) override
    {
        notices.push_back("sel " + (n ? n->GetName() : std::string("-")) + " " + (o ? o->GetName() : std::string("-")));
    }
    void OnPageCommand(int id) override { commands.push_back(id); }
    void Click() { m_button->click(); }
    QPushButton* Button() const { return m_button; }

    int builds = 0, validations = 0, applies = 0;
    int refusedPosition = -100;
    std::vector<bool> removalQuestions;
    std::vector<int> changes;
    std::vector<std::string> notices;
    std::vector<int> commands;

private:
    int m_index;
    QPushButton* m_button;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SimSheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        CSimulation::ResetNameCounter();
        RegisterDocumentClasses();
        ASSERT_TRUE(kyt::InitWorkingFolder(m_dir.Path()));
        std::filesystem::create_directories(m_dir / "prog");
        kyt::SetProgramFolder(m_dir / "prog");
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
    }
    void TearDown() override
    {
        m_sim.reset();
        kyt::ResetFolders();
    }

    // A sheet whose pages are all TestPages; page(i) reaches them.
    std::unique_ptr<CSimPSht> TestSheet(int startPage, CSimPSht::LookPreferences prefs = {})
    {
        return std::make_unique<CSimPSht>(m_sim.get(), 3, startPage, "Propiedades", prefs, nullptr,
                                          [](int i) { return std::make_unique<TestPage>(i); });
    }
    static TestPage* Page(CSimPSht& sheet, int i) { return static_cast<TestPage*>(sheet.GetPage(i)); }

    ScratchFolder m_dir;
    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scope{m_ui};
    std::unique_ptr<CSimulation> m_sim;
};

TEST_F(SimSheet, OpeningOnAPageBuildsOnlyThatPage)
{
    CSimPSht sheet(m_sim.get(), 3, 5, "Propiedades de la Simulación");
    EXPECT_EQ(sheet.GetActiveIndex(), 5);
    EXPECT_EQ(sheet.Tabs()->tabText(5).toStdString(), "Frenado y Potenciales");
    for (int i = 0; i < CSimPSht::kPageCount; ++i) EXPECT_EQ(sheet.GetPage(i)->IsCreated(), i == 5) << i;
    // The stub pages show their titles.
    EXPECT_EQ(sheet.GetPage(5)->Grid().GetProperty(0)->GetName(), "Frenado y Potenciales");

    sheet.Tabs()->setCurrentIndex(0);
    EXPECT_TRUE(sheet.GetPage(0)->IsCreated());
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_FALSE(sheet.GetPage(1)->IsCreated());

    // The ten tabs in order.
    const char* const titles[] = {"Principal", "Átomos", "Material Blanco", "Implantes", "Dañado",
                                  "Frenado y Potenciales", "Salidas", "Avanzado", "Avanzado 2", "Nuevos Parametros"};
    for (int i = 0; i < CSimPSht::kPageCount; ++i) EXPECT_EQ(sheet.Tabs()->tabText(i).toStdString(), titles[i]);
}

TEST_F(SimSheet, TabLookFollowsThePreferences)
{
    struct Case
    {
        int look;
        bool oneNote, autoColor;
        int lookInForce;
        bool colours;
    };
    const Case cases[] = {
        {3, true, true, 3, true},
        {3, true, false, 3, false},
        {3, false, true, 0, false}, // without notebook tabs the colour preference does nothing
        {0, true, true, 0, false},
    };
    for (const Case& c : cases) {
        CSimPSht sheet(m_sim.get(), c.look, 0, "x", {c.oneNote, c.autoColor});
        EXPECT_EQ(sheet.Look(), c.lookInForce);
        EXPECT_EQ(sheet.Tabs()->NotebookLook(), c.lookInForce == 3);
        EXPECT_EQ(sheet.Tabs()->TabColor(0) != sheet.Tabs()->TabColor(1), c.colours);
    }
}

TEST_F(SimSheet, RunningSimulationSheetShowsOnlyCerrarAndChangesNothing)
{
    m_sim->m_Run->m_State = CSimRun::Running;
    const double before = m_sim->m_WinA;
    auto sheet = TestSheet(0);
    sheet->show();
    EXPECT_TRUE(sheet->IsReadOnly());
    EXPECT_FALSE(sheet->OkButton()->isVisible());
    EXPECT_FALSE(sheet->ApplyButton()->isVisible());
    EXPECT_TRUE(sheet->CancelButton()->isVisible());
    EXPECT_EQ(sheet->CancelButton()->text().toStdString(), "Cerrar");
    EXPECT_TRUE(sheet->CancelButton()->isDefault());

    TestPage* page = Page(*sheet, 0);
    EXPECT_FALSE(page->Button()->isEnabled());
    page->Click();
    EXPECT_TRUE(page->commands.empty());
    CGUIProp* value = page->Grid().FindItemByData(8);
    EXPECT_FALSE(page->Grid().EditItem(value));
    EXPECT_FALSE(page->Grid().DblClickItem(page->Grid().FindItemByData(9)));
    // A page built later is read-only too.
    sheet->SetActivePage(4);
    EXPECT_FALSE(Page(*sheet, 4)->Button()->isEnabled());
    EXPECT_FALSE(Page(*sheet, 4)->Grid().EditItem(Page(*sheet, 4)->Grid().FindItemByData(8)));

    // Enter (accept) closes like Cancel; nothing was validated or applied.
    sheet->accept();
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_EQ(page->applies, 0);
    EXPECT_EQ(page->validations, 0);
    EXPECT_EQ(m_sim->m_WinA, before);
}

TEST_F(SimSheet, OkRefusedByALaterPageLeavesTheSimulationAsItWas)
{
    // Every sub-implant has a projectile, so OK goes straight to the pages.
    auto si = std::make_unique<CElem>();
    si->m_Symbol = "Si";
    si->m_Z = 14;
    si->m_Debye = 645.0;
    si->m_Isotopes.push_back(std::make_unique<CIsotop>("Si28", 27.977f));
    m_sim->m_Elements.push_back(std::move(si));
    for (auto& cell : m_sim->m_Layers.front()->m_Cells) cell->m_Atom1 = 1; // the default layer's silicon
    m_sim->m_SubImps.front()->m_Projectiles = {1};
    std::filesystem::create_directories(m_dir / "a");
    std::filesystem::create_directories(m_dir / "b");
    ASSERT_TRUE(m_sim->Save(m_dir / "a/s.sim", false, false)) << (m_ui.Messages().empty() ? "" : m_ui.Messages()[0].text);
    auto sheet = TestSheet(0);
    TestPage* first = Page(*sheet, 0);
    sheet->SetActivePage(4);
    TestPage* later = Page(*sheet, 4);
    sheet->SetActivePage(0);

    // A value still being typed on the first page, and a refused one later.
    CGUIProp* width = first->Grid().FindItemByData(8);
    ASSERT_TRUE(first->Grid().EditItem(width));
    first->Grid().SetEditText("9.5");
    later->Grid().FindItemByData(8)->SetValue(-1.0);

    EXPECT_FALSE(sheet->OnOK());
    EXPECT_NE(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(sheet->GetActiveIndex(), 4) << "the refusing page comes to the front";
    EXPECT_EQ(later->Grid().GetCurSel(), later->Grid().FindItemByData(8)) << "with the value selected";
    ASSERT_EQ(m_ui.Messages().size(), 1u);
    EXPECT_EQ(m_ui.Messages()[0].text, kRefusal);
    EXPECT_EQ(m_ui.Messages()[0].icon, kyt::MsgIcon::Information);
    EXPECT_EQ(first->applies + later->applies, 0) << "nothing stored";

    ASSERT_TRUE(m_sim->Save(m_dir / "b/s.sim", false, false));
    EXPECT_EQ(ReadAll(m_dir / "a/s.sim"), ReadAll(m_dir / "b/s.sim"));
    EXPECT_EQ(ReadAll(m_dir / "a/s.in"), ReadAll(m_dir / "b/s.in"));

    // Mended, OK stores both pages, including the text typed before.
    later->Grid().FindItemByData(8)->SetValue(250.0);
    EXPECT_TRUE(sheet->OnOK());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(m_sim->m_WinA, 9.5);
    EXPECT_EQ(m_sim->m_MaxDepth, 250.0);
    EXPECT_FALSE(Page(*sheet, 1)->IsCreated());
    EXPECT_EQ(Page(*sheet, 1)->validations + Page(*sheet, 1)->applies, 0) << "pages never shown are not applied";
}

TEST_F(SimSheet, ApplyStoresOnlyAfterEveryBuiltPageAccepts)
{
    m_sim->m_SubImps.front()->m_Projectiles = {1};
    auto sheet = TestSheet(0);
    TestPage* first = Page(*sheet, 0);
    sheet->SetActivePage(4);
    TestPage* later = Page(*sheet, 4);
    first->Grid().FindItemByData(8)->SetValue(3.0);
    first->SetModified(true);
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
    later->Grid().FindItemByData(8)->SetValue(0.0);
    EXPECT_FALSE(sheet->ApplyAll());
    EXPECT_NE(m_sim->m_WinA, 3.0);
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
    later->Grid().FindItemByData(8)->SetValue(1.0);
    EXPECT_TRUE(sheet->ApplyAll());
    EXPECT_EQ(m_sim->m_WinA, 3.0);
    EXPECT_FALSE(sheet->ApplyButton()->isEnabled()) << "nothing modified after the apply";
    EXPECT_NE(sheet->result(), QDialog::Accepted) << "Apply keeps the sheet open";
}

TEST_F(SimSheet, OkWithAnUndefinedProjectileBringsUpTheImplantsPage)
{
    // A new simulation's sub-implant has no projectile yet.
    ASSERT_EQ(m_sim->m_SubImps.front()->m_Projectiles.front(), 0);
    auto sheet = TestSheet(0);
    EXPECT_FALSE(sheet->OnOK());
    EXPECT_EQ(sheet->GetActiveIndex(), CSimPSht::kImplantsPage);
    EXPECT_TRUE(Page(*sheet, CSimPSht::kImplantsPage)->IsCreated());
    // The apply that lets the page report comes after the click is done.
    EXPECT_EQ(Page(*sheet, CSimPSht::kImplantsPage)->validations, 0);
    QApplication::processEvents();
    EXPECT_EQ(Page(*sheet, CSimPSht::kImplantsPage)->validations, 1);
    EXPECT_NE(sheet->result(), QDialog::Accepted);
    // Now that the page exists, its own checks decide.
    EXPECT_TRUE(sheet->OnOK());
}

TEST_F(SimSheet, ElementAnnouncementsReachTheElementPages)
{
    auto sheet = std::make_unique<CSimPSht>(m_sim.get(), 3, 0, "x", CSimPSht::LookPreferences{}, nullptr,
                                            [](int i) -> std::unique_ptr<CSimPPgX> {
                                                if (i == CSimPSht::kElementsPage) return std::make_unique<CSimPPg2>();
                                                return std::make_unique<TestPage>(i);
                                            });
    auto* elements = static_cast<CSimPPg2*>(sheet->GetPage(CSimPSht::kElementsPage));
    EXPECT_EQ(elements->NotifyElementsChanged(-1), 1);
    for (int i : {2, 3, 5}) EXPECT_EQ(Page(*sheet, i)->changes, std::vector<int>{-1}) << i;
    EXPECT_TRUE(Page(*sheet, 4)->changes.empty());

    EXPECT_EQ(elements->m_RemovalCheck.Emit(2), 1) << "nobody refers to it";
    // The implants page (never shown) refers to element 3: it is built and
    // asked again, so it can show the reference; the answer is refused.
    Page(*sheet, 3)->refusedPosition = 3;
    EXPECT_EQ(elements->m_RemovalCheck.Emit(3), 2);
    EXPECT_EQ(Page(*sheet, 3)->removalQuestions, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(sheet->GetActiveIndex(), 3);
    EXPECT_TRUE(Page(*sheet, 5)->removalQuestions.size() == 1) << "the walk stops at the first refusal";

    // The sheet takes its nodes off the element page's lists when it goes
    // (the sanitizer build would see a node freed twice or leaked).
    sheet.reset();
}

TEST_F(SimSheet, GridNoticesReachThePageAfterTheGridIsDone)
{
    auto sheet = TestSheet(0);
    TestPage* page = Page(*sheet, 0);
    CGUIProp* option = page->Grid().FindItemByData(9);
    page->Grid().SetCurSel(option);
    EXPECT_TRUE(page->Grid().DblClickItem(option));
    EXPECT_TRUE(page->notices.empty()) << "nothing reaches the page during the grid's own handling";
    EXPECT_FALSE(page->IsModified());
    QApplication::processEvents();
    EXPECT_EQ(page->notices, (std::vector<std::string>{"sel Opción -", "option Opción 1 b"}));
    EXPECT_TRUE(page->IsModified());
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());

    // A notice about an item removed before delivery is dropped.
    page->notices.clear();
    page->Grid().DblClickItem(option);
    option->Remove();
    QApplication::processEvents();
    EXPECT_TRUE(page->notices.empty());
}

TEST_F(SimSheet, PageCommandsRunWhileEditable)
{
    auto sheet = TestSheet(0);
    Page(*sheet, 0)->Click();
    EXPECT_EQ(Page(*sheet, 0)->commands, std::vector<int>{1000});
}

} // namespace

namespace {

TEST_F(SimSheet, Screenshots)
{
    CSimPSht sheet(m_sim.get(), 3, 5, "Propiedades de la Simulación");
    EXPECT_FALSE(SaveScreenshot(sheet, "simulation_sheet").empty());
    m_sim->m_Run->m_State = CSimRun::Running;
    CSimPSht closed(m_sim.get(), 3, 0, "Propiedades de la Simulación");
    EXPECT_FALSE(SaveScreenshot(closed, "simulation_sheet_running").empty());
}

} // namespace
