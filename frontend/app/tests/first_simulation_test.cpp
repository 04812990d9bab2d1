// The README's first simulation, step by step as it is written there, in the
// real program offscreen: the working folder as scripts/prepare_work.sh leaves
// it, the simulator registered on the versions sheet, a new simulation
// (name, the default crystal made amorphous on the target page, boron from
// the periodic table, one implant), a local run of the real simulator, and
// the depth profile plotted, with the mean depth the README gives. Menus and
// buttons are found by the Spanish texts the README names. The screenshots
// it saves are the README's (scripts/screenshots.sh copies them).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "commands.h"
#include "customgraphctrl.h"
#include "elemtabledlg.h"
#include "graphpreviewdlg.h"
#include "graphprops.h"
#include "guiapp.h"
#include "prefsheets.h"
#include "programsteps.h"
#include "programtest.h"
#include "tablemodule.h"
#include "registration.h"
#include "runsetup.h"
#include "screenshot.h"
#include "simpageitems.h"
#include "simppg1.h"
#include "simppg3.h"
#include "simppg4.h"
#include "simpsht.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

// What the README's steps say, as the test follows them.
constexpr int kReadmeIons = 1000;                 // step 5, "Número Iones"
constexpr double kReadmeEnergy = 10000.0;         // step 5, "Energía" (eV)
constexpr double kReadmeAmorphousMeanDepth = 40.0; // nm, boron in the amorphous silicon of step 3

// A menu's text as the user reads it: no accelerator mark, no shortcut.
QString PlainMenuText(QString text)
{
    text = text.section(QLatin1Char('\t'), 0, 0);
    return text.remove(QLatin1Char('&'));
}

// "menu → item" of the menu bar, clicked as a user clicks it; false when
// the bar has no such enabled item.
bool ClickMenuPath(CMainFrame& frame, const QString& menu, const QString& item)
{
    frame.UpdateCommandUI();
    for (QAction* top : frame.menuBar()->actions()) {
        if (!top->menu() || PlainMenuText(top->text()) != menu) continue;
        for (QAction* action : top->menu()->actions())
            if (!action->menu() && PlainMenuText(action->text()) == item) {
                if (!action->isEnabled()) return false;
                action->trigger();
                return true;
            }
    }
    return false;
}

// The mean depth (nm) of a depth profile file, its straggle and its bin
// width, and the number of ions of its header ("# trajectories ...").
struct ProfileMoments
{
    double mean = 0.0, straggle = 0.0, bin = 0.0;
    long ions = 0;
};

ProfileMoments ReadProfileMoments(const std::string& path)
{
    ProfileMoments m;
    std::ifstream in(path);
    std::string line;
    double sum = 0.0, first = 0.0, second = 0.0, previous = -1.0;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.starts_with("#")) {
            if (header) std::istringstream(line.substr(1)) >> m.ions;
            header = false;
            continue;
        }
        header = false;
        double depth = 0.0, concentration = 0.0;
        if (!(std::istringstream(line) >> depth >> concentration)) continue;
        if (previous >= 0.0 && m.bin == 0.0) m.bin = depth - previous;
        previous = depth;
        sum += concentration;
        first += concentration * depth;
        second += concentration * depth * depth;
    }
    if (sum > 0.0) {
        m.mean = first / sum;
        m.straggle = std::sqrt(std::max(0.0, second / sum - m.mean * m.mean));
    }
    return m;
}

// The newcomer with the README open, answering each window the program shows.
class CNewcomer
{
public:
    CNewcomer(std::string work) : m_work(std::move(work))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Act(); });
        m_timer.start(20);
    }
    std::vector<std::string> boxes; // message boxes seen (closed)
    int versionSheets = 0, sheets = 0, tables = 0, saves = 0, setups = 0, previews = 0;
    std::string defaultState;   // the layer's "Estado" before step 3 changes it
    double defaultPolar = -1.0; // the implant's "Polar" angle as it comes

private:
    void Act()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* prefs = dynamic_cast<CPrefsPSht*>(modal)) {
            RegisterSimulator(*prefs);
        } else if (auto* sheet = dynamic_cast<CSimPSht*>(modal)) {
            DefineSimulation(*sheet);
        } else if (auto* table = dynamic_cast<CElemTableDlg*>(modal)) {
            RightClickBoron(*table);
        } else if (auto* setup = dynamic_cast<CSimInitPSht*>(modal)) {
            RunLocally(*setup);
        } else if (auto* preview = dynamic_cast<CGraphPreviewDlg*>(modal)) {
            ++previews;
            (void)SaveScreenshot(*preview, "first_09_columns");
            preview->accept(); // the columns it proposes
        } else if (auto* save = qobject_cast<QFileDialog*>(modal)) {
            // 5. OK: saved in the working folder's "sims/" under its name.
            ++saves;
            save->selectFile(QString::fromStdString(m_work + "sims/primera.sim"));
            QMetaObject::invokeMethod(save, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->accept();
        }
    }

    // Step 1: name, number, architecture, executable and script; Añadir, Aceptar.
    void RegisterSimulator(CPrefsPSht& prefs)
    {
        ++versionSheets;
        CPrefsPPg2& page = *prefs.page2;
        page.name->setText("tracksim");
        page.number->setText("1");
        page.architecture->setText("x86_64");
        page.executable->setText(TRACKSIM_PATH);
        page.script->setText(QString::fromStdString(m_work + "data/tracksim.env"));
        EXPECT_EQ(page.add->text().toStdString(), "Añadir");
        page.add->click();
        (void)SaveScreenshot(prefs, "first_01_versions");
        QPushButton* ok = prefs.buttons->button(QDialogButtonBox::Ok);
        EXPECT_EQ(ok->text().toStdString(), "Aceptar");
        ok->click();
    }

    // Steps 2 to 5, one page per tick as a user goes.
    void DefineSimulation(CSimPSht& sheet)
    {
        switch (m_step++) {
        case 0: // 2. "Principal": a name
            ++sheets;
            sheet.SetActivePage(0);
            if (CGUIProp* name = Item(sheet, 0, CSimPPg1::kName)) name->SetValue(std::string("primera"));
            break;
        case 1:
            (void)SaveScreenshot(sheet, "first_02_main");
            sheet.SetActivePage(2); // 3. "Material Blanco"
            break;
        case 2:
            MakeTargetAmorphous(sheet);
            break;
        case 3:
            (void)SaveScreenshot(sheet, "first_03_target");
            sheet.SetActivePage(CSimPSht::kElementsPage); // 4. "Átomos"
            break;
        case 4:
            ClickAddElement(sheet);
            break;
        case 5:
            (void)SaveScreenshot(sheet, "first_04_atoms");
            sheet.SetActivePage(CSimPSht::kImplantsPage); // 5. "Implantes"
            break;
        case 6:
            if (CGUIProp* polar = Item(sheet, CSimPSht::kImplantsPage, CSimPPg4::kPolar))
                if (const auto* v = std::get_if<double>(&polar->GetValue())) defaultPolar = *v;
            ImplantBoron(sheet, kReadmeIons, kReadmeEnergy);
            break;
        case 7:
            (void)SaveScreenshot(sheet, "first_05_implants");
            EXPECT_EQ(sheet.OkButton()->text().toStdString(), "Aceptar");
            sheet.OkButton()->click();
            break;
        default: // still open after OK: it said why in a box
            sheet.CancelButton()->click();
            break;
        }
    }

    // Step 3: the one layer's "Estado", "Cristalino" as it comes, set to "Amorfo".
    void MakeTargetAmorphous(CSimPSht& sheet)
    {
        CGUIProp* state = Item(sheet, CSimPSht::kTargetPage, CSimPPg3::kState);
        if (!state) {
            ADD_FAILURE() << "no \"Estado\" on \"Material Blanco\"";
            return;
        }
        defaultState = state->GetOption(state->GetSelectedOption(true));
        for (int i = 0; i < state->GetOptionCount(); ++i)
            if (state->GetOption(i) == "Amorfo") state->SelectOption(i);
    }

    // Step 4's periodic table: a right click on boron's cell.
    void RightClickBoron(CElemTableDlg& table)
    {
        ++tables;
        if (RightClickElement(table.Control(), 5)) return;
        ADD_FAILURE() << "no cell of boron in the periodic table";
        table.reject();
    }

    // Step 6: "Simulación Local", the version tracksim, "Ejecutar".
    void RunLocally(CSimInitPSht& setup)
    {
        ++setups;
        if (!setup.page1->local->isChecked()) setup.page1->local->click();
        const int version = setup.page1->version->findText(QStringLiteral("tracksim"), Qt::MatchStartsWith);
        EXPECT_GE(version, 0) << "the registered simulator is not offered";
        setup.page1->version->setCurrentIndex(std::max(version, 0));
        (void)SaveScreenshot(setup, "first_06_run_setup");
        QPushButton* run = setup.buttons->button(QDialogButtonBox::Ok);
        EXPECT_EQ(run->text().toStdString(), "Ejecutar");
        run->click();
    }

    std::string m_work;
    QTimer m_timer;
    int m_step = 0;
};

// The program as kytgui starts it in a working folder that
// scripts/prepare_work.sh prepared: nothing registered, every part there.
class FirstSimulation : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        CSimulation::ResetNameCounter();
        m_work = Work().string() + "/";
        const std::string prepare =
            "bash '" + std::string(KYT_SOURCE_ROOT) + "/scripts/prepare_work.sh' '" + Work().string() + "'";
        ASSERT_EQ(std::system(prepare.c_str()), 0) << prepare;
        // What kytgui installs from beside itself at its first start.
        fs::copy_file(std::string(KYT_SOURCE_ROOT) + "/data/isotopes.dat", m_work + "data/isotopes.dat");
        m_docs.preferences.MultipleSimTree = false;
        m_docs.materialList.AddBuiltIns();
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
    }

    std::string m_work;
};

} // namespace

TEST_F(FirstSimulation, TheReadmeStepsEndInAPlottedDepthProfile)
{
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1200, 800);
    CNewcomer user(m_work);
    auto lastBox = [&] { return user.boxes.empty() ? std::string() : user.boxes.back(); };

    // 1. The simulator registered on the versions sheet.
    ASSERT_TRUE(ClickMenuPath(*frame, "Herramientas", "Control de Versiones"));
    EXPECT_EQ(user.versionSheets, 1);
    ASSERT_EQ(m_docs.versions.GetCount(), 1u) << lastBox();

    // 2 to 5. A new simulation: boron at 10 keV into the default silicon made amorphous.
    ASSERT_TRUE(ClickMenuPath(*frame, "Archivo", "Nueva Simulación"));
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u) << lastBox();
    CSimulation* sim = m_docs.simulations.GetAt(0);
    EXPECT_EQ(user.sheets, 1);
    EXPECT_EQ(user.tables, 1);
    EXPECT_EQ(user.saves, 1);
    EXPECT_EQ(sim->GetPathName(), m_work + "sims/primera.sim");
    EXPECT_TRUE(fs::exists(m_work + "sims/primera.sim"));
    ASSERT_EQ(sim->m_Elements.size(), 2u);
    EXPECT_EQ(sim->m_Elements[0]->m_Symbol, "Si");
    EXPECT_EQ(sim->m_Elements[1]->m_Symbol, "B");
    ASSERT_EQ(sim->m_SubImps.size(), 1u);
    EXPECT_DOUBLE_EQ(sim->m_SubImps[0]->m_ENERGY, kReadmeEnergy);
    EXPECT_EQ(sim->m_SubImps[0]->m_NumberOfImplants, kReadmeIons);
    // What step 3 says comes by default: crystalline silicon, hit straight
    // along the depth axis <100> (polar angle 0).
    EXPECT_EQ(user.defaultState, "Cristalino");
    EXPECT_EQ(user.defaultPolar, 0.0);
    EXPECT_FALSE(sim->m_SubImps[0]->m_Miller);
    EXPECT_EQ((std::array{sim->m_ABC[0], sim->m_ABC[1], sim->m_ABC[2]}), (std::array{1, 0, 0}));
    ASSERT_EQ(sim->m_Layers.size(), 1u);
    EXPECT_EQ(sim->m_Layers[0]->m_Amorphous, 2) << "the layer was not made amorphous";

    // 6. A local run; the density tables come from the table store through
    //    the default list that prepare_work.sh wrote, with nothing typed.
    ASSERT_TRUE(ClickMenuPath(*frame, "Simulación", "Iniciar"));
    EXPECT_EQ(user.setups, 1);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 540000));
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << lastBox();
    (void)SaveScreenshot(*frame, "first_07_finished");

    // 7. The depth profile's "Crear Gráfica", the proposed columns, a 2-D graph.
    //    Boron is the second species: its profile of block 1 is "Histo1D.01_02".
    const std::string profile = "Histo1D.01_02";
    const std::vector<std::string> results = sim->m_Results->Names();
    ASSERT_NE(std::find(results.begin(), results.end(), profile), results.end()) << "no depth profile among the results";
    auto* tree = frame->findChild<CSimTreeCtrl*>();
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* make = ResultItem(*tree, sim, profile, kCodeMakeGraph);
    ASSERT_NE(make, nullptr) << "the tree offers no graph of " << profile;
    tree->OnDblClk(make);
    EXPECT_EQ(user.previews, 1);
    const CMainFrame::Document* graph = nullptr;
    ASSERT_TRUE(LoopUntil([&] { return (graph = FindDocument(*frame, DocKind::Graph2D, "")) != nullptr; }, 5000))
        << "no 2-D graph window " << lastBox();
    CCustomGraphCtrl* plot = nullptr; // no Q_OBJECT of its own: found by its C++ type
    for (QWidget* child : graph->window->findChildren<QWidget*>())
        if (!plot) plot = dynamic_cast<CCustomGraphCtrl*>(child);
    ASSERT_NE(plot, nullptr);
    plot->Flush();
    LoopUntil([] { return false; }, 300);
    (void)SaveScreenshot(*frame, "first_08_profile");

    // The plotted profile: a curve over depths into the target with boron in it.
    ASSERT_GE(plot->ElementCount(), 1);
    plot->Set(plot2d::kUseStoredRange, false);
    const GraphValue range = plot->Invoke(plot2d::kGetRange);
    ASSERT_TRUE(std::holds_alternative<GraphRange>(range));
    const auto [xMin, xMax, yMin, yMax] = std::get<GraphRange>(range);
    EXPECT_GT(xMax, xMin) << "a single depth";
    EXPECT_GE(xMin, 0.0) << "depths above the surface";
    EXPECT_GT(yMax, 0.0) << "no boron in the profile";

    // Its mean depth is the README's for amorphous silicon, within four
    // standard errors of the mean for this many ions and one bin.
    const ProfileMoments m = ReadProfileMoments(sim->m_Results->m_Folder + profile);
    EXPECT_EQ(m.ions, kReadmeIons);
    ASSERT_GT(m.straggle, 0.0);
    const double tolerance = 4.0 * m.straggle / std::sqrt(static_cast<double>(kReadmeIons)) + m.bin;
    EXPECT_NEAR(m.mean, kReadmeAmorphousMeanDepth, tolerance)
        << "straggle " << m.straggle << " nm, bin " << m.bin << " nm";

    // The only message on the way: the periodic table's names file, written at its first use.
    for (const std::string& box : user.boxes)
        EXPECT_NE(box.find("fichero de nombres"), std::string::npos) << "unexpected message: " << box;
}
