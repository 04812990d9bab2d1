// Pages "Principal", "Átomos" and "Material Blanco" of the simulation sheet,
// driven through the sheet as the user drives them: refusals, the element
// commands and their announcements, layers and cells, the crystal preview,
// and a simulation made through these pages read back by the simulator's
// own parameter-file reader.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QApplication>
#include <QPushButton>

#include "classes.h"
#include "crystal.h"
#include "elemtable.h"
#include "explorer.h"
#include "folders.h"
#include "materials.h"
#include "read.h"
#include "requests.h"
#include "scratch.h"
#include "sheetfolder.h"
#include "simpsht.h"
#include "simppg1.h"
#include "simppg10.h"
#include "simppg2.h"
#include "simppg3.h"
#include "simppg4.h"
#include "simppg6.h"
#include "simrun.h"
#include "simulation.h"
#include "stringtable.h"

namespace fs = std::filesystem;

namespace {

const std::string kPositive = "El parámetro ha de ser positivo";   // 179
const std::string kRatio = "El Ratio ha de estar entre 0.0 y 1.0"; // 213

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Drain()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

std::unique_ptr<CElem> Element(const std::string& symbol, int z, const std::string& isotope, float mass)
{
    auto e = std::make_unique<CElem>();
    e->m_Symbol = symbol;
    e->m_Z = z;
    e->m_Debye = 519.0;
    e->m_Isotopes.push_back(std::make_unique<CIsotop>(isotope, mass));
    return e;
}

// Hears page 2's announcements before the sheet does (and lets the sheet hear them too).
struct Announcements
{
    int OnChange(int position)
    {
        seen.push_back(position);
        return 0;
    }
    std::vector<int> seen;
};

class SimPages : public SheetFolderTest
{
protected:
    void SetUp() override
    {
        SheetFolderTest::SetUp();
        if (HasFatalFailure()) return;
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
        m_materials.AddBuiltIns();
        m_ui.SetModalHandler([this](kyt::IModalDialog& d) { return Modal(d); });
    }
    void TearDown() override
    {
        m_sheet.reset();
        m_sim.reset();
        SheetFolderTest::TearDown();
    }

    kyt::MsgResult Modal(kyt::IModalDialog& d)
    {
        modals.push_back(std::string(d.DialogName()));
        if (d.DialogName() == CElemTableRequest::kName) {
            static_cast<CElemTableRequest&>(d).pickedZ = pickZ;
            return pickZ > 0 ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
        }
        if (d.DialogName() == "CMaterialNameDlg") {
            auto& form = static_cast<CMaterialNameDlg&>(d);
            form.OnInitDialog();
            form.SetEditText(materialName);
            return form.OnOK() ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
        }
        return kyt::MsgResult::Cancel;
    }

    CSimPSht& Sheet(int startPage, bool checkDupes = true)
    {
        m_sheet = std::make_unique<CSimPSht>(m_sim.get(), 3, startPage, "Propiedades");
        m_sheet->SetOptions({&m_materials, checkDupes});
        m_sheet->GetPage(CSimPSht::kElementsPage);
        return *m_sheet;
    }
    CSimPPg1& Page1() { return *static_cast<CSimPPg1*>(m_sheet->GetPage(0)); }
    CSimPPg2& Page2() { return *static_cast<CSimPPg2*>(m_sheet->GetPage(1)); }
    CSimPPg3& Page3() { return *static_cast<CSimPPg3*>(m_sheet->GetPage(2)); }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const auto& m : m_ui.Messages())
            texts.push_back(m.text);
        return texts;
    }
    std::vector<std::string> Symbols() const
    {
        std::vector<std::string> s;
        for (const auto& e : m_sim->m_Elements)
            s.push_back(e->m_Symbol);
        return s;
    }
    // The element-dialog pick, as the user's click on "Añadir Elemento".
    void PickElement(int z)
    {
        pickZ = z;
        Page2().OnAddElementCommand();
    }

    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scope{m_ui};
    std::unique_ptr<CSimulation> m_sim;
    CMaterialList m_materials;
    std::unique_ptr<CSimPSht> m_sheet;
    int pickZ = -1;
    std::string materialName;
    std::vector<std::string> modals;
};

// ---- Page 1 ----

TEST_F(SimPages, PrincipalRefusesWhatCannotBeStored)
{
    struct Case
    {
        std::uint32_t data;
        CGUIProp::Value value;
        std::string message; // empty: accepted
    };
    const std::string badChar = "contiene el carácter no permitido";
    const Case cases[] = {
        {CSimPPg1::kName, std::string(""), "Debe escribir un nombre para la simulación"},
        {CSimPPg1::kName, std::string("a/b"), badChar + " \"/\""},
        {CSimPPg1::kName, std::string(".oculta"), badChar + " \".\""},
        {CSimPPg1::kName, std::string("dos palabras"), badChar + " \" \""},
        {CSimPPg1::kName, std::string("Año"), badChar + " \"ñ\""},
        {CSimPPg1::kName, std::string("x;rm"), badChar + " \";\""},
        {CSimPPg1::kName, std::string(101, 'a'), "debe tener entre 1 y 100 caracteres"},
        {CSimPPg1::kName, std::string(100, 'a'), ""},
        {CSimPPg1::kName, std::string("Si_B+1.0-x"), ""},
        {CSimPPg1::kArea, 0.0, kPositive},
        {CSimPPg1::kWinA, -1.0, kPositive},
        {CSimPPg1::kWinB, 0.0, kPositive},
        {CSimPPg1::kCutTha, -5.0, ""},
        {CSimPPg1::kDepthZ, std::int32_t(-7), ""},
    };
    for (const Case& c : cases) {
        m_ui.Clear();
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
        const std::string oldName = m_sim->m_Name;
        CSimPSht& sheet = Sheet(1);
        sheet.SetActivePage(0);
        sheet.SetActivePage(1);
        Page1().Grid().FindItemByData(c.data)->SetValue(c.value);
        const bool ok = sheet.ApplyAll();
        const auto messages = Messages();
        SCOPED_TRACE(Page1().Grid().FindItemByData(c.data)->FormatValue());
        if (c.message.empty()) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(messages.empty());
            continue;
        }
        EXPECT_FALSE(ok);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
        // The page comes to the front with the value selected; nothing stored.
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        EXPECT_EQ(Page1().Grid().GetCurSel(), Page1().Grid().FindItemByData(c.data));
        EXPECT_EQ(m_sim->m_Name, oldName);
        EXPECT_EQ(m_sim->m_WinA, 5.431);
        EXPECT_EQ(m_sim->m_ImplantationArea, 100.0);
    }
}

TEST_F(SimPages, PrincipalStoresEveryValueAndRefusesATypedIntegerOutOfRange)
{
    CSimPSht& sheet = Sheet(0);
    CGUIPropList& grid = Page1().Grid();
    const std::pair<std::uint32_t, const char*> typed[] = {
        {CSimPPg1::kName, "Implante_1"}, {CSimPPg1::kWinA, "4.5"},     {CSimPPg1::kWinB, "3.25"},
        {CSimPPg1::kArea, "12.5"},       {CSimPPg1::kCutTha, "-1.5"},  {CSimPPg1::kCutPhi, "2"},
        {CSimPPg1::kDepthX, "0"},        {CSimPPg1::kDepthY, "0"},     {CSimPPg1::kDepthZ, "1"},
        {CSimPPg1::kVerticalX, "1"},     {CSimPPg1::kVerticalY, "-1"}, {CSimPPg1::kVerticalZ, "0"}};
    for (const auto& [data, text] : typed)
        EXPECT_TRUE(grid.FindItemByData(data)->UpdateValueFromText(text)) << text;
    ASSERT_TRUE(sheet.ApplyAll());
    EXPECT_EQ(m_sim->m_Name, "Implante_1");
    EXPECT_EQ(m_sim->m_WinA, 4.5);
    EXPECT_EQ(m_sim->m_WinB, 3.25);
    EXPECT_EQ(m_sim->m_ImplantationArea, 12.5);
    EXPECT_EQ(m_sim->m_Cut_Tha, -1.5);
    EXPECT_EQ(m_sim->m_Cut_Phi, 2.0);
    EXPECT_EQ((std::vector<int>(m_sim->m_ABC, m_sim->m_ABC + 3)), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ((std::vector<int>(m_sim->m_FLAT, m_sim->m_FLAT + 3)), (std::vector<int>{1, -1, 0}));

    // 2^31 does not fit the axis component: refused, the stored value stays.
    CGUIProp* x = grid.FindItemByData(CSimPPg1::kDepthX);
    EXPECT_FALSE(x->UpdateValueFromText("2147483648"));
    EXPECT_FALSE(sheet.ApplyAll());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("no es un número válido"), std::string::npos);
    EXPECT_EQ(grid.GetCurSel(), x);
    EXPECT_EQ(m_sim->m_ABC[0], 0);
}

// ---- Page 2 ----

TEST_F(SimPages, ElementDialogAddsElementsWithinTheSimulatorsRange)
{
    Sheet(1);
    Announcements heard;
    Page2().m_ElementsChanged.Add(new korvit::ListenerNode<int(int)>(&heard, &Announcements::OnChange));

    PickElement(5);
    EXPECT_EQ(modals, (std::vector<std::string>{"CElemTable"}));
    EXPECT_EQ(Symbols(), (std::vector<std::string>{"B"}));
    // Nobelium (102) is the heaviest the simulator takes; lawrencium (103) is refused.
    PickElement(102);
    PickElement(103);
    EXPECT_EQ(Symbols(), (std::vector<std::string>{"B", "No"}));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("Lr (Z = 103)"), std::string::npos) << Messages()[0];
    EXPECT_EQ(Page2().Grid().GetPropertyCount(), 2);
    // By symbol (the target page's request): beyond range refused; one already there changes nothing.
    Page2().AddElement("Fm");
    Page2().AddElement("Lr");
    Page2().AddElement("B");
    Page2().AddElement("Xx");
    EXPECT_EQ(Symbols(), (std::vector<std::string>{"B", "No", "Fm"}));
    EXPECT_EQ(Messages().size(), 2u);
    EXPECT_EQ(heard.seen, (std::vector<int>{-1, -1, -1}));
    // Cancelled dialog: nothing.
    PickElement(-1);
    EXPECT_EQ(m_sim->m_Elements.size(), 3u);
    EXPECT_EQ(Page2().Grid().GetProperty(2)->GetName(), "Elemento 3");
    Page2().m_ElementsChanged.RemoveOwner(&heard);
}

TEST_F(SimPages, DuplicateEntriesFollowTheCheckDupeAtomsPreference)
{
    for (bool check : {true, false}) {
        m_ui.Clear();
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
        Sheet(1, check);
        PickElement(5);
        PickElement(5);
        EXPECT_EQ(Page2().Grid().GetPropertyCount(), 2);
        if (check) {
            EXPECT_EQ(Messages(), (std::vector<std::string>{"Elemento ya definido"}));
            EXPECT_EQ(Symbols(), (std::vector<std::string>{"B"}));
            // Another Debye temperature makes it another entry.
            Page2().Grid().GetProperty(1)->FindSubItemByData(CSimPPg2::kDebye)->SetValue(400.0);
            EXPECT_TRUE(m_sheet->ApplyAll());
            // The target page was never opened: its silicon joins at the apply.
            EXPECT_EQ(Symbols(), (std::vector<std::string>{"B", "B", "Si"}));
            continue;
        }
        EXPECT_EQ(Symbols(), (std::vector<std::string>{"B", "B"}));
    }
}

TEST_F(SimPages, AtomsRefusalsAndIsotopeChoice)
{
    CSimPSht& sheet = Sheet(1);
    PickElement(5);
    CGUIProp* group = Page2().Grid().GetProperty(0);
    CGUIProp* debye = group->FindSubItemByData(CSimPPg2::kDebye);
    debye->SetValue(-1.0);
    EXPECT_FALSE(sheet.ApplyAll());
    EXPECT_EQ(Messages(), (std::vector<std::string>{kPositive}));
    debye->SetValue(0.0); // 0 K is accepted
    EXPECT_TRUE(sheet.ApplyAll());

    // Choosing boron-11 sets its mass at once (11.0093054 u, AME2016).
    CGUIProp* isotope = group->FindSubItemByData(CSimPPg2::kIsotope);
    int b11 = -1;
    for (int i = 0; i < isotope->GetOptionCount(); ++i)
        if (isotope->GetOption(i).rfind("B-11", 0) == 0) b11 = i;
    ASSERT_GT(b11, 0);
    Page2().Grid().SetCurSel(isotope);
    Page2().Grid().OnComboSelected(b11);
    Drain();
    EXPECT_NEAR(std::get<float>(group->FindSubItemByData(CSimPPg2::kMass)->GetValue()), 11.0093054, 1e-5);
    ASSERT_TRUE(sheet.ApplyAll());
    ASSERT_EQ(m_sim->m_Elements[0]->m_Isotopes.size(), 1u);
    EXPECT_EQ(m_sim->m_Elements[0]->m_Isotopes[0]->m_Name.rfind("B-11", 0), 0u);
    EXPECT_NEAR(m_sim->m_Elements[0]->m_Isotopes[0]->m_Mass, 11.0093054, 1e-5);
    EXPECT_EQ(m_sim->m_Elements[0]->m_Debye, 0.0);
}

// Elements Si, B, As; a cell on As and Si, a projectile on As, a potential As-Si.
class SimPagesRemoval : public SimPages
{
protected:
    void SetUp() override
    {
        SimPages::SetUp();
        m_sim->m_Elements.push_back(Element("Si", 14, "Si-28", 27.977f));
        m_sim->m_Elements.push_back(Element("B", 5, "B-11", 11.009f));
        m_sim->m_Elements.push_back(Element("As", 33, "As-75", 74.922f));
        CCell& cell = *m_sim->m_Layers[0]->m_Cells[0];
        cell.m_Atom1 = 3;
        cell.m_Atom2 = 1;
        cell.m_Symbol1 = cell.m_Symbol2 = "Undefined"; // as read from a file
        m_sim->m_Layers[0]->m_Cells.resize(1);
        m_sim->m_SubImps[0]->m_Projectiles = {3};
        m_sim->m_SpecPots[0]->m_Atom1 = 3;
        m_sim->m_SpecPots[0]->m_Atom2 = 1;
    }
    void RemoveElementAt(int position)
    {
        Page2().Grid().SetCurSel(Page2().Grid().GetProperty(position - 1)->GetSubItem(0));
        Page2().OnRemoveElementCommand();
    }
};

TEST_F(SimPagesRemoval, RemovingElementTwoOfThreeRenumbersTheReferences)
{
    for (bool built : {false, true}) {
        SCOPED_TRACE(built ? "pages 3, 4 and 6 built" : "pages 3, 4 and 6 never shown");
        SetUp();
        CSimPSht& sheet = Sheet(1);
        if (built)
            for (int page : {CSimPSht::kTargetPage, CSimPSht::kImplantsPage, CSimPSht::kPotentialsPage, 1})
                sheet.SetActivePage(page);
        RemoveElementAt(2);
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(Symbols(), (std::vector<std::string>{"Si", "As"}));
        EXPECT_EQ(Page2().Grid().GetProperty(1)->GetName(), "Elemento 2");
        const CCell& cell = *m_sim->m_Layers[0]->m_Cells[0];
        EXPECT_EQ(cell.m_Atom1, 2);
        EXPECT_EQ(cell.m_Atom2, 1);
        EXPECT_EQ(m_sim->m_SubImps[0]->m_Projectiles, (std::vector<std::int32_t>{2}));
        EXPECT_EQ(m_sim->m_SpecPots[0]->m_Atom1, 2);
        EXPECT_EQ(m_sim->m_SpecPots[0]->m_Atom2, 1);
        EXPECT_EQ(Page3().IsCreated(), built);
        if (built) {
            // Each page's choice still shows the same element, one place lower.
            const std::pair<CSimPPgX*, std::uint32_t> choices[] = {
                {&Page3(), CSimPPg3::kAtom1},
                {sheet.GetPage(CSimPSht::kImplantsPage), CSimPPg4::kProjectile},
                {sheet.GetPage(CSimPSht::kPotentialsPage), CSimPPg6::kZ1}};
            for (const auto& [page, tag] : choices) {
                const CGUIProp* atom = page->Grid().FindItemByData(tag);
                ASSERT_NE(atom, nullptr) << tag;
                EXPECT_EQ(atom->GetSelectedOption(), 2) << tag;
                EXPECT_EQ(atom->FormatValue(), "As") << tag;
                EXPECT_EQ(atom->GetOptionCount(), 3) << tag;
            }
        }
        // OK stores the pages' grids: everything still names As.
        ASSERT_TRUE(sheet.OnOK());
        EXPECT_EQ(m_sim->m_Layers[0]->m_Cells[0]->m_Atom1, 2);
        EXPECT_EQ(m_sim->m_SubImps[0]->m_Projectiles, (std::vector<std::int32_t>{2}));
        EXPECT_EQ(m_sim->m_SpecPots[0]->m_Atom1, 2);
        TearDown();
    }
}

TEST_F(SimPagesRemoval, AnElementACellUsesStays)
{
    CSimPSht& sheet = Sheet(1);
    RemoveElementAt(3);
    // The target page, never shown, is brought up to say why.
    EXPECT_TRUE(Page3().IsCreated());
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Imposible borrar: elemento referenciado en esta celda"}));
    EXPECT_EQ(Page3().Grid().GetCurSel(), Page3().Grid().FindItemByData(CSimPPg3::kAtom1));
    EXPECT_EQ(Symbols(), (std::vector<std::string>{"Si", "B", "As"}));
    EXPECT_EQ(Page2().Grid().GetPropertyCount(), 3);
}

// ---- Page 3 ----

TEST_F(SimPages, ASecondIsotopeOfAnElementKeepsItsCell)
{
    m_sim->m_Elements.push_back(Element("Si", 14, "Si-28", 27.977f));
    m_sim->m_Elements.push_back(Element("Si", 14, "Si-29", 28.976f));
    auto& cells = m_sim->m_Layers[0]->m_Cells;
    cells[0]->m_Atom1 = 2; // loaded from a file: the position alone
    cells[0]->m_Symbol1 = "Undefined";
    cells[1]->m_Atom1 = 2; // set by an editor: symbol and position
    CSimPSht& sheet = Sheet(2);
    for (int n : {0, 1}) {
        const CGUIProp* atom = Page3().Grid().GetProperty(0)->FindNthSubItemByData(n, CSimPPg3::kAtom1);
        EXPECT_EQ(atom->GetSelectedOption(), 2);
        EXPECT_EQ(atom->FormatValue(), "Si");
    }
    ASSERT_TRUE(sheet.ApplyAll());
    EXPECT_EQ(m_sim->m_Elements.size(), 2u);
    // The apply made the layer afresh.
    EXPECT_EQ(m_sim->m_Layers[0]->m_Cells.size(), 2u);
    for (const auto& cell : m_sim->m_Layers[0]->m_Cells)
        EXPECT_EQ(cell->m_Atom1, 2);
}

// A running simulation's sheet changes nothing: the default layer's cells
// name silicon, which the simulation lacks, yet no element is added.
TEST_F(SimPages, RunningSimulationGetsNoElementFromTheTargetPage)
{
    m_sim->m_Run->m_State = CSimRun::Running;
    CSimPSht& sheet = Sheet(2);
    EXPECT_TRUE(sheet.IsReadOnly());
    EXPECT_TRUE(m_sim->m_Elements.empty());
    EXPECT_EQ(Page3().Grid().FindItemByData(CSimPPg3::kAtom1)->FormatValue(), "Undefined");
    sheet.SetActivePage(1);
    PickElement(5);
    EXPECT_TRUE(m_sim->m_Elements.empty());
    EXPECT_TRUE(modals.empty());
    m_sim->m_Run->m_State = CSimRun::Stopped;
}

// A parameter file of user parameters written before the sheet refused a
// page's keyword: OK brings "Nuevos Parametros" up with that parameter's value
// selected and says which page sets it, though the page was never opened.
TEST_F(SimPages, UserParameterNamedAfterAPagesKeywordIsRefusedOnItsPage)
{
    m_sim->m_PathName = m_dir / "sims/vieja.sim";
    fs::create_directories(m_dir / "sims/vieja");
    std::ofstream(m_dir / "sims/vieja/NuevosParametros.txt")
        << "TIPO: 2\nNOMBRE: LatticeParameter\nAYUDA: celda\nVALOR_DEFECTO: 5.6\nMAXIMO: 10\nMINIMO: 0.5\n\n";
    CSimPSht& sheet = Sheet(0);
    EXPECT_FALSE(sheet.ApplyAll());
    EXPECT_EQ(sheet.GetActiveIndex(), CSimPSht::kPageCount - 1);
    CSimPPgX& page = *sheet.GetPage(CSimPSht::kPageCount - 1);
    ASSERT_NE(page.Grid().GetCurSel(), nullptr);
    EXPECT_EQ(page.Grid().GetCurSel()->GetData(), CSimPPg10::kValue);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].rfind("El parámetro LatticeParameter es el campo", 0), 0u) << Messages()[0];
}

TEST_F(SimPages, TargetRefusals)
{
    struct Case
    {
        std::uint32_t data;
        double value;
        std::string message; // empty: accepted
    };
    // The simulator's reader takes a cell's angles within (0, 180) and its
    // edges within (0, 1000].
    const std::string angles = "= %s: el simulador solo admite valores en (0, 180)";
    const std::string edges = "= %s: el simulador solo admite valores en (0, 1000]";
    const Case cases[] = {
        {CSimPPg3::kXMin, -1.0, kPositive},
        {CSimPPg3::kXMax, -0.5, kPositive},
        // A layer that ends where it starts, or above, holds nothing.
        {CSimPPg3::kXMin, 2e10,
         "La capa 1 empieza en XMin = 2e+10 Å y acaba en XMax = 1e+10 Å: su XMax debe ser mayor que su XMin"},
        {CSimPPg3::kLatticeY, 0.0, kyt::FormatString(edges, {"0"})},
        {CSimPPg3::kLatticeY, 1000.5, kyt::FormatString(edges, {"1000.5"})},
        {CSimPPg3::kAlpha, 0.0, kyt::FormatString(angles, {"0"})},
        {CSimPPg3::kGamma, 180.0, kyt::FormatString(angles, {"180"})},
        {CSimPPg3::kBeta, -30.0, kyt::FormatString(angles, {"-30"})},
        {CSimPPg3::kBeta, 120.0, ""},
        // A cell that nearly folds flat: the simulator's set-up cannot gather
        // an atom's neighbours in its block of cells.
        {CSimPPg3::kBeta, 179.5,
         "La celda de la capa 1 (5.431 × 5.431 × 5.431 Å, ángulos 90, 179.5 y 90 grados) es tan aplastada "
         "que los "
         "vecinos de un átomo ocuparían más de 12 celdas a cada lado, que es lo que el simulador reúne, sea "
         "cual sea "
         "el Radio de Interacción: acerque sus ángulos a 90 grados"},
        {CSimPPg3::kRatio, 1.0001, kRatio},
        {CSimPPg3::kRatio, -0.1, kRatio},
        {CSimPPg3::kRatio, 1.0, ""},
        {CSimPPg3::kRatio, 0.0, ""},
        {CSimPPg3::kEnergy2, 0.0, kPositive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + " " + std::to_string(c.value));
        m_ui.Clear();
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
        CSimPSht& sheet = Sheet(2);
        CGUIProp* item = Page3().Grid().FindItemByData(c.data);
        item->SetValue(c.value);
        const bool ok = sheet.ApplyAll();
        if (c.message.empty()) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(Messages().empty());
            continue;
        }
        EXPECT_FALSE(ok);
        // A range refusal names the cell first, as the grid shows it.
        const bool named = c.message.starts_with("= ");
        EXPECT_EQ(Messages(), (std::vector<std::string>{named ? item->GetName() + " (" +
                                                                    (c.data == CSimPPg3::kLatticeY ? "LatticeParameter"
                                                                                                    : "Angles") +
                                                                    ") " + c.message
                                                              : c.message}));
        EXPECT_EQ(Page3().Grid().GetCurSel(), item);
        // The simulation's layer is the one it had.
        EXPECT_EQ(m_sim->m_Layers[0]->m_XMin, 0.0);
        EXPECT_EQ(m_sim->m_Layers[0]->m_Angles[0], 90.0);
        EXPECT_EQ(m_sim->m_Layers[0]->m_Cells[0]->m_Ratio, 1.0);
    }
}

TEST_F(SimPages, LayersAndCellsFromTheCommands)
{
    m_sim->m_Layers[0]->m_Name = "Material: Mate"; // only the exact prefix is the group's own
    CSimPSht& sheet = Sheet(2);
    CGUIPropList& grid = Page3().Grid();
    EXPECT_EQ(Symbols(), (std::vector<std::string>{"Si"})); // the default layer's cells asked for it

    // The only layer stays.
    grid.SetCurSel(grid.FindItemByData(CSimPPg3::kXMax));
    Page3().Command(CSimPPg3::kRemoveLayer);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Al menos debe existir una capa"}));
    EXPECT_EQ(grid.GetPropertyCount(), 1);

    // A layer of gallium arsenide brings its elements to page 2 before its cells list them.
    int gaAs = -1;
    for (size_t i = 0; i < m_materials.GetCount(); ++i) {
        const auto& atoms = m_materials.GetAt(i).Atoms;
        if (atoms.size() == 2 && atoms[0].Element1 == "Ga" && atoms[1].Element1 == "As")
            gaAs = static_cast<int>(i);
    }
    ASSERT_GE(gaAs, 0);
    // The first layer made 100 nm thick: the new one goes under it.
    grid.FindItemByData(CSimPPg3::kXMax)->SetValue(1000.0);
    Page3().Command(CSimPPg3::kFirstMaterial + gaAs);
    Page3().Command(CSimPPg3::kFirstMaterial + 5000); // not a material: nothing
    EXPECT_EQ(Symbols(), (std::vector<std::string>{"Si", "Ga", "As"}));
    ASSERT_EQ(grid.GetPropertyCount(), 2);
    CGUIProp* second = grid.GetProperty(1);
    EXPECT_EQ(second->GetName(), "Capa 2");
    EXPECT_EQ(second->FindSubItemByData(CSimPPg3::kXMin)->FormatValue(), "1000");
    EXPECT_EQ(second->FindNthSubItemByData(0, CSimPPg3::kAtom1)->FormatValue(), "Ga");
    EXPECT_EQ(second->FindNthSubItemByData(1, CSimPPg3::kAtom1)->GetSelectedOption(), 3);
    EXPECT_EQ(grid.GetProperty(0)->FindSubItemByData(CSimPPg3::kAtom1)->GetOptionCount(), 4);

    // A cell added to the second layer, then removed again.
    grid.SetCurSel(second->FindSubItemByData(CSimPPg3::kXMin));
    Page3().Command(CSimPPg3::kAddCell);
    CGUIProp* crystal = second->FindSubItemByData(CSimPPg3::kCrystal);
    ASSERT_EQ(crystal->GetSubItemsCount(), 3);
    EXPECT_EQ(crystal->GetSubItem(2)->GetName(), "Celda 3");
    grid.SetCurSel(crystal->GetSubItem(0)->FindSubItemByData(CSimPPg3::kRatio));
    Page3().Command(CSimPPg3::kRemoveCell);
    ASSERT_EQ(crystal->GetSubItemsCount(), 2);
    EXPECT_EQ(crystal->GetSubItem(0)->GetName(), "Celda 1");
    EXPECT_EQ(grid.GetCurSel(), second);
    EXPECT_TRUE(Page3().IsModified());

    // Applied three times, names and cells come back the same.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sheet.ApplyAll());
    ASSERT_EQ(m_sim->m_Layers.size(), 2u);
    EXPECT_EQ(m_sim->m_Layers[0]->m_Name, "Material: Mate");
    EXPECT_EQ(m_sim->m_Layers[1]->m_Name, m_materials.GetAt(static_cast<size_t>(gaAs)).Name);
    const auto& cells = m_sim->m_Layers[1]->m_Cells;
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0]->m_Atom1, 3); // the default cell (undefined) went; the As site is first
    EXPECT_EQ(cells[1]->m_Atom1, 0);

    // Removing the first layer renumbers the other.
    grid.SetCurSel(grid.GetProperty(0));
    Page3().Command(CSimPPg3::kRemoveLayer);
    EXPECT_EQ(grid.GetProperty(0)->GetName(), "Capa 1");
}

TEST_F(SimPages, LayerSavedAsMaterialTakesTheNameGiven)
{
    Sheet(2);
    CGUIPropList& grid = Page3().Grid();
    grid.FindItemByData(CSimPPg3::kLatticeX)->SetValue(5.5);
    const size_t before = m_materials.GetCount();
    // A name already taken is refused by the form: nothing changes.
    materialName = "silicio";
    grid.SetCurSel(grid.FindItemByData(CSimPPg3::kLatticeX));
    Page3().Command(CSimPPg3::kSaveMaterial);
    EXPECT_EQ(m_materials.GetCount(), before);
    materialName = "Silicio tenso";
    Page3().Command(CSimPPg3::kSaveMaterial);
    ASSERT_EQ(m_materials.GetCount(), before + 1);
    EXPECT_EQ(m_materials.GetAt(before).Name, "Silicio tenso");
    EXPECT_EQ(m_materials.GetAt(before).A, 5.5);
    EXPECT_EQ(grid.FindItemByData(CSimPPg3::kMaterial)->GetName(), "Material: Silicio tenso");
}

TEST_F(SimPages, PreviewFollowsTheLatticeButNotTheDepthRange)
{
    Sheet(2);
    CGUIPropList& grid = Page3().Grid();
    // The first layer shows as soon as the page does, before anything is chosen.
    // Diamond cubic: 8 atoms per cubic cell, and the preview shows 2 × 2 × 2 cells.
    ASSERT_EQ(Page3().Explorer()->Atoms().size(), 64u);
    grid.SetCurSel(grid.FindItemByData(CSimPPg3::kState));
    Drain();
    ASSERT_EQ(Page3().Explorer()->Atoms().size(), 64u);
    double extent = 0;
    for (const auto& a : Page3().Explorer()->Atoms())
        extent = std::max(extent, std::abs(a.x));
    const std::string xyz = CCrystalModel::XyzPath();

    fs::remove(xyz);
    grid.FindItemByData(CSimPPg3::kXMax)->UpdateValueFromText("2000");
    Drain();
    EXPECT_FALSE(fs::exists(xyz));
    EXPECT_TRUE(Page3().IsModified());

    grid.FindItemByData(CSimPPg3::kLatticeX)->UpdateValueFromText("10.862"); // twice 5.431
    Drain();
    ASSERT_TRUE(fs::exists(xyz));
    double wider = 0;
    for (const auto& a : Page3().Explorer()->Atoms())
        wider = std::max(wider, std::abs(a.x));
    EXPECT_NEAR(wider, 2 * extent, 1e-6);

    fs::remove(xyz);
    grid.FindItemByData(CSimPPg3::kAlpha)->UpdateValueFromText("80");
    Drain();
    EXPECT_TRUE(fs::exists(xyz));
}

// ---- The whole sheet ----

// A page never opened keeps its share of the simulation: the default layer's
// silicon is in the saved parameter file whether "Material Blanco" was seen
// or not, and whether the element page was.
TEST_F(SimPages, ATargetPageNeverOpenedKeepsTheDefaultSilicon)
{
    struct Case
    {
        const char* what;
        bool addBoron; // on "Átomos", then picked as projectile
        std::vector<std::string> symbols;
        int silicon; // species number of Si
    };
    const Case cases[] = {
        {"boron added, target never opened", true, {"B", "Si"}, 2},
        {"nothing opened but Principal", false, {"Si"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ui.Clear();
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
        CSimPSht& sheet = Sheet(c.addBoron ? 1 : 0);
        if (c.addBoron) PickElement(5);
        // The implant page is another's: its projectile is species 1 here
        // (boron, or the silicon the target brings in: self-implantation).
        m_sim->m_SubImps[0]->m_Projectiles = {1};
        ASSERT_TRUE(sheet.OnOK()) << (Messages().empty() ? "" : Messages().front());
        EXPECT_FALSE(Page3().IsCreated()) << "the sheet opened the target page itself";
        EXPECT_EQ(Symbols(), c.symbols);
        const std::string path = m_dir / (std::string("Kept") + (c.addBoron ? "B" : "") + ".sim");
        ASSERT_TRUE(m_sim->Save(path, false, false)) << (Messages().empty() ? "" : Messages().back());
        ParameterSet set;
        ASSERT_NO_THROW(ParseParameterFile(ReadAll(path.substr(0, path.size() - 4) + ".in"), "Kept.in", set));
        ASSERT_EQ(set.Layers.NumberOfElements(), 1);
        const LayerDefinition& layer = set.Layers.Begin->Data;
        ASSERT_EQ(layer.XTal.NumberOfElements(), 2);
        for (auto* x = layer.XTal.Begin; x; x = x->Next) EXPECT_EQ(x->Data.Species1, c.silicon);
        ASSERT_EQ(set.Blocks.NumberOfElements(), 1);
        EXPECT_EQ(set.Blocks.Begin->Data.Projectiles[0], 1);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
    }
}

// A layer none of whose cells names an atom would stop the simulator: the
// sheet refuses it naming the layer, whether the target page was opened or
// not, and the save refuses it too.
TEST_F(SimPages, ALayerWithoutAtomsIsRefusedNamingIt)
{
    const std::string refusal = "La capa 1 (Vacío) no tiene ningún átomo en su celda";
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "target page opened" : "target page never opened");
        m_ui.Clear();
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
        m_sim->m_Layers[0]->m_Name = "Vacío";
        for (auto& cell : m_sim->m_Layers[0]->m_Cells) cell->m_Symbol1 = "Undefined";
        m_sim->m_SubImps[0]->m_Projectiles = {1}; // the implant page has nothing to say
        CSimPSht& sheet = Sheet(opened ? 2 : 0);
        EXPECT_FALSE(sheet.OnOK());
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].rfind(refusal, 0), 0u) << Messages()[0];
        EXPECT_EQ(sheet.GetActiveIndex(), CSimPSht::kTargetPage);
        EXPECT_TRUE(m_sim->m_Elements.empty()) << "a refusal changed the simulation";
    }
    m_ui.Clear();
    m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
    m_sim->m_Layers[0]->m_Name = "Vacío";
    const std::string path = m_dir / "Vacio.sim";
    EXPECT_FALSE(m_sim->Save(path, false, false));
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(Messages().back().find("La capa 1 (Vacío) no tiene ningún átomo en su celda"), std::string::npos)
        << Messages().back();
    EXPECT_FALSE(fs::exists(m_dir / "Vacio.in"));
}

// A Miller beam must enter the target, and the frame it is measured in is
// edited on "Principal": turning the depth axis over there, with the implant
// page never opened, is refused on the implant page with its direction
// selected; turned back, the sheet takes it.
TEST_F(SimPages, AFrameTurnedAwayFromAStoredMillerBeamIsRefusedOnTheImplantPage)
{
    m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
    m_sim->m_SubImps[0]->m_Projectiles = {1};
    m_sim->m_SubImps[0]->m_Miller = true; // DIR 1 0 0, into the default frame
    CSimPSht& sheet = Sheet(1);
    Page2().AddElement("B"); // the projectile
    sheet.SetActivePage(0);
    CGUIProp* depthX = Page1().Grid().FindItemByData(CSimPPg1::kDepthX);
    depthX->SetValue(std::int32_t{-1});
    EXPECT_FALSE(sheet.OnOK());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].rfind("DIR = 1 0 0 (índices de Miller) del implante 1 apunta fuera del blanco", 0), 0u)
        << Messages()[0];
    EXPECT_EQ(sheet.GetActiveIndex(), CSimPSht::kImplantsPage);
    const CGUIProp* selected = sheet.GetPage(CSimPSht::kImplantsPage)->Grid().GetCurSel();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->GetData(), static_cast<std::uint32_t>(CSimPPg4::kDirX));
    EXPECT_EQ(m_sim->m_ABC[0], 1) << "a refusal changed the simulation";
    m_ui.Clear();
    depthX->SetValue(std::int32_t{1});
    EXPECT_TRUE(sheet.OnOK()) << (Messages().empty() ? "" : Messages().front());
    EXPECT_EQ(m_sim->m_ABC[0], 1);
    EXPECT_TRUE(m_sim->m_SubImps[0]->m_Miller);
}

// Text typed into a number cell that is not a number is refused on every
// page, by a message naming the field and the rule, never dropped in silence.
// The command buttons above each page's grid ("Añadir Implante", "Añadir
// Potencial", ...) look alike on every page: framed buttons, so they read as
// buttons and not as captions.
TEST_F(SimPages, EveryPagesCommandButtonsHaveFrames)
{
    CSimPSht& sheet = Sheet(0);
    int buttons = 0;
    for (int i = 0; i < CSimPSht::kPageCount; ++i) {
        sheet.SetActivePage(i);
        for (QPushButton* button : sheet.GetPage(i)->findChildren<QPushButton*>()) {
            ++buttons;
            EXPECT_FALSE(button->isFlat()) << "page " << i + 1 << ": " << button->text().toStdString();
        }
    }
    EXPECT_GE(buttons, 12);
}

TEST_F(SimPages, TextTypedIntoANumberCellIsRefusedOnEveryPage)
{
    for (int index = 0; index < CSimPSht::kPageCount; ++index) {
        SCOPED_TRACE(index);
        m_ui.Clear();
        m_sim = std::make_unique<CSimulation>(1, 1, 1, false);
        m_sim->m_SubImps[0]->m_Projectiles = {1}; // the implant page has nothing else to say
        CSimPSht& sheet = Sheet(index);
        CGUIProp* number = nullptr;
        const std::function<void(CGUIProp&)> find = [&](CGUIProp& item) {
            const CGUIProp::Value& v = item.GetValue();
            if (!number && !item.IsGroup() &&
                (std::holds_alternative<double>(v) || std::holds_alternative<std::int32_t>(v) ||
                 std::holds_alternative<float>(v)))
                number = &item;
            for (int i = 0; i < item.GetSubItemsCount(); ++i) find(*item.GetSubItem(i));
        };
        CGUIPropList& grid = sheet.GetPage(index)->Grid();
        for (int i = 0; i < grid.GetPropertyCount(); ++i) find(*grid.GetProperty(i));
        if (!number) continue; // a page without numbers (the user's own parameters, say)
        const CGUIProp::Value before = number->GetValue();
        EXPECT_FALSE(number->UpdateValueFromText("doce"));
        EXPECT_FALSE(sheet.OnOK());
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0], "El valor escrito en \"" + number->GetName() + "\" no es un número válido");
        EXPECT_EQ(sheet.GetActiveIndex(), index);
        EXPECT_EQ(grid.GetCurSel(), number);
        EXPECT_EQ(number->GetValue(), before);
    }
}

// ---- The whole path ----

TEST_F(SimPages, ASimulationMadeThroughThePagesIsReadByTheSimulator)
{
    CSimPSht& sheet = Sheet(0);
    Page1().Grid().FindItemByData(CSimPPg1::kName)->SetValue(std::string("Desde_cero"));
    sheet.SetActivePage(1);
    sheet.SetActivePage(2); // the default layer's cells bring silicon
    sheet.SetActivePage(1);
    PickElement(5);
    EXPECT_EQ(Symbols(), (std::vector<std::string>{"Si", "B"}));
    CGUIPropList& target = Page3().Grid();
    target.FindItemByData(CSimPPg3::kXMax)->SetValue(5000.0);
    // The implant page is another's: its default sub-implant gets boron here.
    m_sim->m_SubImps[0]->m_Projectiles = {2};
    ASSERT_TRUE(sheet.OnOK());
    EXPECT_TRUE(Messages().empty()) << Messages().front();

    const std::string path = m_dir / "Desde_cero.sim";
    ASSERT_TRUE(m_sim->Save(path, false, false));
    const std::string text = ReadAll(m_dir / "Desde_cero.in");
    ASSERT_FALSE(text.empty());
    ParameterSet set;
    ASSERT_NO_THROW(ParseParameterFile(text, "Desde_cero.in", set));
    ASSERT_EQ(set.Species.NumberOfElements(), 2);
    EXPECT_STREQ(set.Species.Begin->Data.Name, "Si");
    EXPECT_EQ(set.Species.Begin->Data.Z, 14);
    EXPECT_STREQ(set.Species.Begin->Next->Data.Name, "B");
    ASSERT_EQ(set.Layers.NumberOfElements(), 1);
    const LayerDefinition& layer = set.Layers.Begin->Data;
    EXPECT_EQ(layer.XMax, 5000.0);
    ASSERT_EQ(layer.XTal.NumberOfElements(), 2);
    for (auto* x = layer.XTal.Begin; x; x = x->Next) {
        EXPECT_EQ(x->Data.Species1, 1);
        EXPECT_EQ(x->Data.Centering, 6); // face-centred
    }
    EXPECT_EQ(m_sim->GetName(), "Desde_cero");
}

} // namespace
