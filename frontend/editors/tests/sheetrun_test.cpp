// A simulation edited through all ten pages of its sheet, saved, and run by
// the simulator itself: the parameter file the pages lead to is one the
// simulator's reader takes and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "classes.h"
#include "folders.h"
#include "inputfile.h"
#include "materials.h"
#include "requests.h"
#include "scratch.h"
#include "sheetfolder.h"
#include "simpageitems.h"
#include "simppg10.h"
#include "simppg1.h"
#include "simppg2.h"
#include "simppg3.h"
#include "simppg4.h"
#include "simppg6.h"
#include "simppg8.h"
#include "simppg9.h"
#include "simpsht.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, so the
// failure messages that print a missing output still print, only with nothing in them.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds the n-th item on a page's grid that carries the given data tag. An n past the items found
// first records a failure naming the page and tag, and then items.at throws, which ends the test.
CGUIProp& Item(CSimPSht& sheet, int page, std::uint32_t data, int n = 0)
{
    const auto items = simpages::ItemsByData(sheet.GetPage(page)->Grid(), data);
    EXPECT_LT(n, static_cast<int>(items.size())) << "page " << page << " data " << data;
    return *items.at(static_cast<size_t>(n));
}

class SheetRun : public SheetFolderTest
{
};

TEST_F(SheetRun, ASimulationEditedOnEveryPageIsRunByTheSimulatorForTenIons)
{
    // Only a shorter name for the fixture's scratch folder; the paths below are built from it with
    // the / operator.
    const ScratchFolder& dir = m_dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope(ui);
    // Answers the one dialog this test raises, the user-parameter request from OnAddParameter
    // below. Any other dialog is cancelled. The default 3, maximum 9 and minimum 0 set here come
    // back in the file as the line "NotaUsuario 3 9 0".
    ui.SetModalHandler([](kyt::IModalDialog& d) {
        auto* request = dynamic_cast<CUserParamRequest*>(&d);
        if (!request) return kyt::MsgResult::Cancel;
        // A keyword the simulator does not know: its reader passes over it.
        request->name = "NotaUsuario";
        request->description = "Nota";
        request->type = CUserParamRequest::Int;
        request->defaultInt = 3;
        request->minimumInt = 0;
        request->maximumInt = 9;
        return kyt::MsgResult::Ok;
    });

    // The .sim is saved at this path, and the .in the simulator reads is written beside it with
    // the same stem, as the reads of gira.in below show.
    const std::string path = dir / "sims/gira.sim";
    auto sim = std::make_unique<CSimulation>(1, 1, 1, false);
    sim->m_PathName = path;
    {
        // Every page made active once, in turn, so that each page builds its grid before Item
        // looks up its rows; the later test shows that a page never opened is not created.
        CSimPSht sheet(sim.get(), 3, 0, "Propiedades");
        for (int i = 0; i < CSimPSht::kPageCount; ++i) sheet.SetActivePage(i);
        // Page 3 asked for the cells' silicon; boron joins as the projectile.
        static_cast<CSimPPg2*>(sheet.GetPage(CSimPSht::kElementsPage))->AddElement("B");
        // Two elements: the silicon from the layer, then boron.
        ASSERT_EQ(sim->m_Elements.size(), 2u);

        auto* implants = static_cast<CSimPPg4*>(sheet.GetPage(CSimPSht::kImplantsPage));
        // Option 2 of the projectile list. The limits table below picks the option with
        // FindElementIndex("B") rather than a fixed number.
        Item(sheet, 3, CSimPPg4::kProjectile).SelectOption(2);
        Item(sheet, 3, CSimPPg4::kIons).SetValue(std::int32_t{10});
        Item(sheet, 3, CSimPPg4::kEnergy).SetValue(5000.0);
        Item(sheet, 3, CSimPPg4::kDose).SetValue(1e14);
        // The dose item is selected before the add command. The RS0 item that is added is then the
        // second of its tag, reached with index 1. The file line expected below keeps the first
        // value, 1.85, ahead of 1.9.
        implants->Grid().SetCurSel(&Item(sheet, 3, CSimPPg4::kDose));
        implants->OnPageCommand(CSimPPg4::ID_ADD_RS0);
        Item(sheet, 3, CSimPPg4::kRS0, 1).SetValue(1.9);

        Item(sheet, 4, 5).SetValue(0.2);                                    // cut-off energy
        Item(sheet, 5, CSimPPg6::kStopping).SelectOption(1);                // Brandt-Kittagawa
        Item(sheet, 5, CSimPPg6::kZ1).SelectOption(2);                      // B-Si, ZBL screening
        Item(sheet, 5, CSimPPg6::kZ2).SelectOption(1);
        Item(sheet, 6, 3).SetValue(false);                                  // no live 1-D histogram
        Item(sheet, 6, 5).SetValue(std::string("perfil"));                  // output file
        Item(sheet, 7, 8).SetValue(std::int32_t{4321});                     // seed 1
        Item(sheet, 8, 7).SetValue(2e4);                                    // maximum depth
        // Raises the user-parameter request answered by the modal handler above.
        static_cast<CSimPPg10*>(sheet.GetPage(9))->OnAddParameter();

        // OnOK checks every page and writes them into the simulation. A refusal would show up as a
        // recorded message.
        ASSERT_TRUE(sheet.OnOK());
        // gtest streams the message only when the assertion fails, so front() is read only when at
        // least one message exists.
        ASSERT_TRUE(ui.Messages().empty()) << ui.Messages().front().text;
    }
    // Each expected line is tab-separated exactly as the writer lays it out. The whole file is
    // printed with any line that is not found.
    ASSERT_TRUE(sim->Save(path, false, false));
    const std::string in = ReadAll(dir / "sims/gira.in");
    for (const char* line : {"\tProjectiles\t\t2\t0\n", "\tNumberOfImplants\t10\n", "\tRS0\t\t1.85\t1.9\t0.0\n",
                             "\tStopping[ ZBL ]\n", "\tSpecificPotential\t5\t14\t0\n", "\tHSTFile[ perfil ]\n",
                             "\tSeed1\t4321\n", "\tCutOffEnergy\t0.2\n", "\tNotaUsuario\t3\t9\t0\n"})
        EXPECT_NE(in.find(line), std::string::npos) << line << "\n" << in;

    // The simulator, on the saved file, with the shipped density tables.
    CopyDensityTables();
    // Runs the simulator from the sims folder. Both table variables point at the copied Tables
    // folder, with a trailing slash, and stdout and stderr go to files so that a failing run can
    // print its errors.
    const std::string command = "cd '" + dir / "sims" + "' && TABLES3DDIR='" + dir / "Tables/" + "' EDTDIR='" +
                                dir / "Tables/" + "' '" + KYT_TRACKSIM + "' gira.in > run.out 2> run.err";
    // std::system returns a wait status on POSIX. WIFEXITED and WEXITSTATUS unpack it, so a signal
    // and a non-zero exit code both fail the test.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << ReadAll(dir / "sims/run.err");
    // One line per implanted ion in the dose record.
    const std::string record = ReadAll(dir / "sims/Dgira.in/MaxAmorf_vs_Dose.dat");
    // Ten lines, matching the ten ions set on the implants page.
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 10) << record;
    // The output name "perfil" typed on page 6 has to reach the simulator's own parameter echo.
    EXPECT_NE(ReadAll(dir / "sims/Dgira.in/Parameters.out").find("perfil"), std::string::npos);
    sim.reset();
    kyt::ResetFolders();
}

// ---- Every value the simulator refuses is refused by the sheet first ----

// One simulation made through the sheet, as a user makes it: boron into the
// default silicon layer, two ions; then a row's edit.
class SheetLimits : public SheetFolderTest
{
protected:
    // Returns at once if the base SetUp failed fatally, so the tables are not copied into a folder
    // that was never made. The built-in materials are the ones AddLayer indexes.
    void SetUp() override
    {
        SheetFolderTest::SetUp();
        if (HasFatalFailure()) return;
        CopyDensityTables();
        m_materials.AddBuiltIns();
    }

    // Handed to every sheet through SetOptions. AddLayer's 0 and 1 are positions in this list.
    CMaterialList m_materials;
};

// What a row does on the sheet.
struct SheetEdit
{
    // A reference only, so a SheetEdit must not outlive the sheet it was made for.
    CSimPSht& sheet;
    CGUIProp& operator()(int page, std::uint32_t data, int n = 0) { return Item(sheet, page, data, n); }
    // A number typed into an item, kept in the item's own kind of number.
    void Set(int page, std::uint32_t data, double value, int n = 0)
    {
        CGUIProp& item = Item(sheet, page, data, n);
        // Keeps the number in the variant alternative the item already holds. For example, Set(3,
        // kIons, 2) stores int32 2; a double such as 1.5 typed into an int item is truncated to 1;
        // a float item gets the value narrowed to float.
        if (std::holds_alternative<std::int32_t>(item.GetValue()))
            item.SetValue(static_cast<std::int32_t>(value));
        else if (std::holds_alternative<float>(item.GetValue()))
            item.SetValue(static_cast<float>(value));
        else
            item.SetValue(value);
    }
    // Unchecked casts: the target and implants pages are taken to be CSimPPg3 and CSimPPg4, as the
    // sheet's page constants name them.
    CSimPPg3& Target() { return *static_cast<CSimPPg3*>(sheet.GetPage(CSimPSht::kTargetPage)); }
    CSimPPg4& Implants() { return *static_cast<CSimPPg4*>(sheet.GetPage(CSimPSht::kImplantsPage)); }
    // "Añadir Capa" with a stored material (0 silicon, 1 silicon dioxide).
    void AddLayer(int material) { Target().Command(CSimPPg3::kFirstMaterial + material); }
    // The remove command acts on the selected row, so grid property 0, the first layer, is
    // selected first.
    void RemoveFirstLayer()
    {
        Target().Grid().SetCurSel(Target().Grid().GetProperty(0));
        Target().Command(CSimPPg3::kRemoveLayer);
    }
    // Silicon dioxide over silicon: both layers added from the materials, the
    // default layer removed, the oxide made 20 nm thick.
    void OxideOverSilicon()
    {
        // After the two adds the list holds the default layer, then oxide, then silicon. Removing
        // the first row leaves oxide over silicon, and the first XMax item, n = 0, belongs to the
        // oxide.
        AddLayer(1);
        AddLayer(0);
        RemoveFirstLayer();
        Set(2, CSimPPg3::kXMax, 200);
    }
    void AddDoseStep(double dose)
    {
        // The dose item must be selected before the add command. The value is then written into
        // the last dose-step item found on the grid.
        Implants().Grid().SetCurSel(&Item(sheet, 3, CSimPPg4::kDose));
        Implants().OnPageCommand(CSimPPg4::ID_ADD_DOSE);
        const auto steps = simpages::ItemsByData(Implants().Grid(), CSimPPg4::kDoseStep);
        steps.back()->SetValue(dose);
    }
};

struct LimitRow
{
    const char* name;
    // Runs after the base setup of each case: boron, two ions, 5000 eV, 1e14.
    std::function<void(SheetEdit&)> edit;
    // The page that refuses and words its message holds; -1: the sheet
    // takes the simulation and the simulator runs it.
    int refusingPage;
    // Substrings that must each appear in the one message the refusing page shows.
    std::vector<std::string> named;
};

// The table: each row a case of its own, so that the rows the simulator
// runs are run side by side.
const std::vector<LimitRow>& LimitRows()
{
    // A static local, built on first use. RowName and the instantiation below index the same
    // vector, so a row's number is its position here.
    static const std::vector<LimitRow> rows = {
        // Layers, as a user makes oxide over silicon.
        {"oxide shortened after silicon was added",
         [](SheetEdit& e) { e.OxideOverSilicon(); },
         CSimPSht::kTargetPage,
         {"capa 2", "capa 1", "200", "XMin en 200"}},
        {"oxide over silicon with XMin mended",
         [](SheetEdit& e) {
             // Setting the silicon layer's XMin, item n = 1, to the oxide's new end of 200 closes
             // the gap that the first row refuses.
             e.OxideOverSilicon();
             e.Set(2, CSimPPg3::kXMin, 200, 1);
         },
         -1,
         {}},
        {"silicon added after the oxide was shortened",
         [](SheetEdit& e) {
             // The same layers as the first row, but the oxide is shortened before silicon is
             // added; only the order of the steps differs, and this order is taken.
             e.AddLayer(1);
             e.RemoveFirstLayer();
             e.Set(2, CSimPPg3::kXMax, 200);
             e.AddLayer(0);
         },
         -1,
         {}},
        {"gap between layers",
         [](SheetEdit& e) {
             // Oxide 0 to 200 and silicon from 300 leave a gap from 200 to 300; the message names
             // both ends.
             e.OxideOverSilicon();
             e.Set(2, CSimPPg3::kXMin, 300, 1);
         },
         CSimPSht::kTargetPage,
         {"capa 2", "300", "capa 1", "200", "XMin en 200"}},
        {"overlapping layers",
         [](SheetEdit& e) {
             // Silicon from 150 under an oxide that ends at 200 overlaps it by 50.
             e.OxideOverSilicon();
             e.Set(2, CSimPPg3::kXMin, 150, 1);
         },
         CSimPSht::kTargetPage,
         {"capa 2", "150", "200"}},
        {"layers out of order",
         [](SheetEdit& e) {
             // The first layer becomes 200 to 400 and the second 0 to 200, so the rows run against
             // depth; the message names capa 1.
             e.OxideOverSilicon();
             e.Set(2, CSimPPg3::kXMin, 200);
             e.Set(2, CSimPPg3::kXMax, 400);
             e.Set(2, CSimPPg3::kXMin, 0, 1);
             e.Set(2, CSimPPg3::kXMax, 200, 1);
         },
         CSimPSht::kTargetPage,
         {"capa 1"}},
        {"layer ending where it starts",
         [](SheetEdit& e) { e.Set(2, CSimPPg3::kXMax, 0); },
         CSimPSht::kTargetPage,
         {"XMax = 0"}},
        // Dose steps with many digits: written so they never add up past the dose.
        {"dose steps 1.6666666e14 twice under 1e15",
         [](SheetEdit& e) {
             // 2 × 1.6666666e14 = 3.3333332e14, below the dose of 1e15.
             e.Set(3, CSimPPg4::kDose, 1e15);
             e(3, CSimPPg4::kDoseSplitting).SetValue(true);
             e.AddDoseStep(1.6666666e14);
             e.AddDoseStep(1.6666666e14);
         },
         -1,
         {}},
        {"dose steps of a third each",
         [](SheetEdit& e) {
             e.Set(3, CSimPPg4::kDose, 1e15);
             e(3, CSimPPg4::kDoseSplitting).SetValue(true);
             // Three equal thirds add up to the dose itself, give or take the rounding of their
             // digits, and are still taken.
             e.AddDoseStep(1e15 / 3);
             e.AddDoseStep(1e15 / 3);
             e.AddDoseStep(1e15 / 3);
         },
         -1,
         {}},
        // The ends of the ranges the simulator takes.
        {"values at the ends of their ranges",
         [](SheetEdit& e) {
             // Every value here sits on an end of its range, and the run must still succeed.
             e.Set(3, CSimPPg4::kPolar, 89.5);
             e.Set(3, CSimPPg4::kAzimuth, -360);
             e.Set(3, CSimPPg4::kDivergence, 90);
             e.Set(3, CSimPPg4::kTemperature, 5000);
             e.Set(2, CSimPPg3::kAlpha, 100);
             e.Set(4, 2, 10);  // Kinchin-Pease constant
             e.Set(7, 16, 1);  // pE
             e.Set(8, 5, 100); // SD2
         },
         -1,
         {}},
        // Implants.
        {"Polar 120",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kPolar, 120); },
         CSimPSht::kImplantsPage,
         {"Polar", "120", "(-90, 90)"}},
        {"Polar 90",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kPolar, 90); },
         CSimPSht::kImplantsPage,
         {"Tha", "90"}},
        {"Temperature 6000",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kTemperature, 6000); },
         CSimPSht::kImplantsPage,
         {"Temperature", "6000", "[0, 5000]"}},
        {"Dose 1e40",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kDose, 1e40); },
         CSimPSht::kImplantsPage,
         {"Dose", "1e+40", "1e+30"}},
        {"Azimuthal 400",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kAzimuth, 400); },
         CSimPSht::kImplantsPage,
         {"Phi", "400"}},
        {"Divergence 95",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kDivergence, 95); },
         CSimPSht::kImplantsPage,
         {"Divergence", "95"}},
        {"Energy 2e9",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kEnergy, 2e9); },
         CSimPSht::kImplantsPage,
         {"ENERGY", "2000000000"}},
        {"RS0 150",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kRS0, 150); },
         CSimPSht::kImplantsPage,
         {"RS0", "150"}},
        // Below 1e-100 ZBL ionization's effective charge is no number.
        {"RS0 1e-160 with ZBL ionization",
         [](SheetEdit& e) {
             // The RS0 limit depends on this choice on page 5: 1e-160 is refused under ZBL
             // ionization, while 1e-100, the low end quoted in the message, is taken in the next
             // row.
             e(5, 2).SelectOption(0); // "ZBL ionización"
             e.Set(3, CSimPPg4::kRS0, 1e-160);
         },
         CSimPSht::kImplantsPage,
         {"RS0", "1e-160", "[1e-100, 100]"}},
        {"RS0 1e-100 with ZBL ionization",
         [](SheetEdit& e) {
             e(5, 2).SelectOption(0);
             e.Set(3, CSimPPg4::kRS0, 1e-100);
         },
         -1,
         {}},
        {"Miller direction 2e6",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kDirX, 2e6); },
         CSimPSht::kImplantsPage,
         {"DIR", "2000000"}},
        {"Miller direction 0 0 0",
         [](SheetEdit& e) {
             // All three Miller components zero give no direction at all.
             e(3, CSimPPg4::kMiller).SetValue(true);
             for (auto tag : {CSimPPg4::kDirX, CSimPPg4::kDirY, CSimPPg4::kDirZ})
                 e.Set(3, tag, 0);
         },
         CSimPSht::kImplantsPage,
         {"0 0 0"}},
        {"Miller direction out of the target",
         [](SheetEdit& e) {
             e(3, CSimPPg4::kMiller).SetValue(true);
             // Only X is set, to -1, which makes DIR -1 0 0 point out of the target. The message
             // also names 1 0 0.
             e.Set(3, CSimPPg4::kDirX, -1);
         },
         CSimPSht::kImplantsPage,
         {"DIR = -1 0 0", "fuera", "DIR = 1 0 0"}},
        {"Miller direction along the surface",
         [](SheetEdit& e) {
             e(3, CSimPPg4::kMiller).SetValue(true);
             // X set to 0 and Y to 1 give 0 1 0, which lies in the surface.
             e.Set(3, CSimPPg4::kDirX, 0);
             e.Set(3, CSimPPg4::kDirY, 1);
         },
         CSimPSht::kImplantsPage,
         {"DIR = 0 1 0", "superficie"}},
        {"Miller direction into the target",
         [](SheetEdit& e) {
             e(3, CSimPPg4::kMiller).SetValue(true);
             e.Set(3, CSimPPg4::kDirY, 1);
         },
         -1,
         {}},
        // The frame turned on the first page after the beam was set.
        {"depth axis turned over under a Miller beam",
         [](SheetEdit& e) {
             // The change is made on page 0, but the refusal comes from the implants page: the
             // beam is checked against the frame it is launched in, and the message names 1 0 0 as
             // leaving the target.
             e(3, CSimPPg4::kMiller).SetValue(true);
             e.Set(0, CSimPPg1::kDepthX, -1);
         },
         CSimPSht::kImplantsPage,
         {"DIR = 1 0 0", "fuera"}},
        {"miscut that keeps a Miller beam in the target",
         [](SheetEdit& e) {
             // A miscut of 30 and 10 on page 0 keeps this beam inside the target, so it is taken.
             e(3, CSimPPg4::kMiller).SetValue(true);
             e.Set(3, CSimPPg4::kDirY, 1);
             e.Set(0, CSimPPg1::kCutTha, 30);
             e.Set(0, CSimPPg1::kCutPhi, 10);
         },
         -1,
         {}},
        // The sheet's own bound on the noise-reduction level.
        {"RareEvent 7",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kRareEvent, 7); },
         CSimPSht::kImplantsPage,
         {"0 y 6"}},
        {"RareEvent 6", [](SheetEdit& e) { e.Set(3, CSimPPg4::kRareEvent, 6); }, -1, {}},
        // Layers' cells.
        {"Angle 180",
         [](SheetEdit& e) { e.Set(2, CSimPPg3::kGamma, 180); },
         CSimPSht::kTargetPage,
         {"Angles", "180", "(0, 180)"}},
        {"Lattice parameter 2000",
         [](SheetEdit& e) { e.Set(2, CSimPPg3::kLatticeX, 2000); },
         CSimPSht::kTargetPage,
         {"LatticeParameter", "2000"}},
        {"Site energy 2e4",
         [](SheetEdit& e) { e.Set(2, CSimPPg3::kEnergy1, 2e4); },
         CSimPSht::kTargetPage,
         {"XTal", "20000"}},
        {"Site position 2e6",
         [](SheetEdit& e) { e.Set(2, CSimPPg3::kCellX, 2e6); },
         CSimPSht::kTargetPage,
         {"XTal", "2000000"}},
        // What the simulator's run set-up refuses at once, and its neighbours
        // it takes.
        {"ABC 1 1 1 with FLAT 0 0 0",
         [](SheetEdit& e) {
             // ABC 1 1 1 together with FLAT Y = 0 is refused on page 0; the message lists the ABC
             // values that are allowed.
             for (auto tag : {CSimPPg1::kDepthX, CSimPPg1::kDepthY, CSimPPg1::kDepthZ})
                 e.Set(0, tag, 1);
             e.Set(0, CSimPPg1::kVerticalY, 0);
         },
         0,
         {"FLAT = 0 0 0", "ABC = 1 0 0 o 1 1 0", "ABC = 1 1 1"}},
        {"ABC 1 1 0 with FLAT 0 0 0",
         [](SheetEdit& e) {
             // Only ABC Y = 1 is added here, which with FLAT Y = 0 is taken, as the message in the
             // row before allows.
             e.Set(0, CSimPPg1::kDepthY, 1);
             e.Set(0, CSimPPg1::kVerticalY, 0);
         },
         -1,
         {}},
        {"Lattice Z 543.1",
         [](SheetEdit& e) { e.Set(2, CSimPPg3::kLatticeZ, 543.1); },
         CSimPSht::kTargetPage,
         {"543.1", "demasiado alargada", "como mucho 70.5507 Å"}},
        {"Lattice Z 70.5507", [](SheetEdit& e) { e.Set(2, CSimPPg3::kLatticeZ, 70.5507); }, -1, {}},
        {"Site position 1.5",
         [](SheetEdit& e) { e.Set(2, CSimPPg3::kCellX, 1.5); },
         CSimPSht::kTargetPage,
         {"XTal", "1.5", "[-1, 1]"}},
        {"Energy 1e7",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kEnergy, 1e7); },
         CSimPSht::kImplantsPage,
         {"10000000 eV", "B", "8254041.852 eV"}},
        {"Energy 1e9",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kEnergy, 1e9); },
         CSimPSht::kImplantsPage,
         {"1000000000 eV", "8254041.852 eV"}},
        {"Energy 8e6", [](SheetEdit& e) { e.Set(3, CSimPPg4::kEnergy, 8e6); }, -1, {}},
        // Elements.
        {"Debye temperature 2e4",
         [](SheetEdit& e) { e.Set(1, CSimPPg2::kDebye, 2e4); },
         CSimPSht::kElementsPage,
         {"Atom", "20000", "{0} ∪ [1, 10000]"}},
        // The frame and the launch window.
        {"ABC 2e6", [](SheetEdit& e) { e.Set(0, CSimPPg1::kDepthX, 2e6); }, 0, {"ABC", "2000000"}},
        {"ABC 0 0 0",
         [](SheetEdit& e) {
             // A zero ABC gives no depth axis.
             for (auto tag : {CSimPPg1::kDepthX, CSimPPg1::kDepthY, CSimPPg1::kDepthZ})
                 e.Set(0, tag, 0);
         },
         0,
         {"ABC = 0 0 0"}},
        {"FLAT not perpendicular to ABC",
         [](SheetEdit& e) { e.Set(0, CSimPPg1::kVerticalX, 1); },
         0,
         {"FLAT = 1 1 0", "ABC = 1 0 0"}},
        {"WinA 2e8", [](SheetEdit& e) { e.Set(0, CSimPPg1::kWinA, 2e8); }, 0, {"WinA", "200000000"}},
        {"Implantation area 1e17",
         [](SheetEdit& e) { e.Set(0, CSimPPg1::kArea, 1e17); },
         0,
         {"ImplantationArea", "1e+17"}},
        {"Cut_Tha 400", [](SheetEdit& e) { e.Set(0, CSimPPg1::kCutTha, 400); }, 0, {"Cut_Tha", "400"}},
        {"Cut_Phi -400", [](SheetEdit& e) { e.Set(0, CSimPPg1::kCutPhi, -400); }, 0, {"Cut_Phi", "-400"}},
        // Damage.
        {"Amorphization density 1e25",
         [](SheetEdit& e) { e.Set(4, 3, 1e25); },
         4,
         {"AmorphizationDensity", "1e+25"}},
        {"Displacement energy 2e4",
         [](SheetEdit& e) { e.Set(4, 4, 2e4); },
         4,
         {"DisplacementEnergy", "20000"}},
        {"Kinchin-Pease constant 11",
         [](SheetEdit& e) { e.Set(4, 2, 11); },
         4,
         {"KinchinPeaseConstant", "11"}},
        {"Cut-off energy 101", [](SheetEdit& e) { e.Set(4, 5, 101); }, 4, {"CutOffEnergy", "101"}},
        // Advanced.
        {"Energy sigma 2e9", [](SheetEdit& e) { e.Set(7, 2, 2e9); }, 7, {"EnergySigma", "2000000000"}},
        {"Energy percentage 101", [](SheetEdit& e) { e.Set(7, 3, 101); }, 7, {"EnergyPercentage", "101"}},
        // A uniform spread launches the lowest ion at the energy less half its
        // width: as wide as twice the energy, some would start at 0 eV or less.
        {"uniform spread 30000 eV at 10 keV",
         [](SheetEdit& e) {
             // 10000 − 30000 / 2 = −5000 eV for the lowest ion. The width has to stay under 2 ×
             // 10000 = 20000 eV, the figure the message names.
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kSigma, 30000);
         },
         CSimPSht::kAdvancedPage,
         {"Sigma (EnergySigma) = 30000", "implante 1", "10000 eV", "menores que 20000 eV"}},
        {"uniform spread 19000 eV at 10 keV",
         [](SheetEdit& e) {
             // 10000 − 19000 / 2 = 500 eV, still above zero, so it is taken.
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kSigma, 19000);
         },
         -1,
         {}},
        // The implant's energy lowered under a spread set before: the spread's
        // page refuses, naming the implant.
        {"energy lowered to 5 keV under a uniform spread of 15000 eV",
         [](SheetEdit& e) {
             // At the 5000 eV set for every case, the width has to stay under 10000 eV, so 15000
             // is refused. The message names both the implant and that limit.
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kSigma, 15000);
             e.Set(3, CSimPPg4::kEnergy, 5000);
         },
         CSimPSht::kAdvancedPage,
         {"EnergySigma", "15000", "implante 1", "5000 eV", "10000 eV"}},
        // The percentage sets the width in place of Sigma, at most the energy.
        {"uniform spread of 100 % with Sigma 30000 eV",
         [](SheetEdit& e) {
             // 100 % of 10000 eV gives a width of 10000, under the limit of 20000, and the Sigma
             // of 30000 is ignored.
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kSigma, 30000);
             e.Set(7, CSimPPg8::kPercentage, 100);
         },
         -1,
         {}},
        // A Gaussian spread draws again at or below the threshold energy.
        {"Gaussian spread 30000 eV at 10 keV",
         [](SheetEdit& e) {
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(2);
             e.Set(7, CSimPPg8::kSigma, 30000);
         },
         -1,
         {}},
        // Quoted as the file writes it: six digits make 19999.99 the limit itself.
        {"uniform spread 19999.99 eV at 10 keV",
         [](SheetEdit& e) {
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kSigma, 19999.99);
         },
         CSimPSht::kAdvancedPage,
         {"Sigma (EnergySigma) = 20000:", "menores que 20000 eV"}},
        // Some ions of every implant must be launched above the threshold
        // energy, or none would move (and a Gaussian spread would draw
        // without end): refused on "Avanzado 2", naming the implant.
        {"Gaussian spread of 100 eV at 10 keV under a threshold of 20000 eV",
         [](SheetEdit& e) {
             // (20000 − 10000) / 100 puts the threshold 100 widths above the energy; the message
             // quotes a fraction below 1e-300.
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(2);
             e.Set(7, CSimPPg8::kSigma, 100);
             e.Set(8, CSimPPg9::kThreshold, 20000);
         },
         CSimPSht::kAdvanced2Page,
         {"Energía Umbral (ThresholdEnergy) = 20000", "gaussiana", "implante 1", "10000 eV", "σ = 100 eV",
          "fracción < 1e-300", "0.0001"}},
        {"Gaussian spread of 0.5 eV at 5 eV under the default threshold",
         [](SheetEdit& e) {
             // (10 − 5) / 0.5 puts the default threshold of 10 eV ten widths above the energy.
             e.Set(3, CSimPPg4::kEnergy, 5);
             e(7, CSimPPg8::kSpread).SelectOption(2);
             e.Set(7, CSimPPg8::kSigma, 0.5);
         },
         CSimPSht::kAdvanced2Page,
         {"(ThresholdEnergy) = 10:", "Energía = 5 eV", "7.62e-24"}},
        {"5 eV without a spread under the default threshold",
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kEnergy, 5); },
         CSimPSht::kAdvanced2Page,
         {"(ThresholdEnergy) = 10:", "implante 1 (Energía = 5 eV) lanza todos sus iones",
          "menores que 5 eV"}},
        {"uniform spread of 1000 eV at 10 keV under a threshold of 10600 eV",
         [](SheetEdit& e) {
             // The highest ion is 10000 + 1000 / 2 = 10500 eV, which is below 10600, so the
             // message names 10500.
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kSigma, 1000);
             e.Set(8, CSimPPg9::kThreshold, 10600);
         },
         CSimPSht::kAdvanced2Page,
         {"(ThresholdEnergy) = 10600:", "uniforme", "anchura 1000 eV", "menores que 10500 eV"}},
        // The same width as a percentage of the energy.
        {"uniform spread of 10 % at 10 keV under a threshold of 10500 eV",
         [](SheetEdit& e) {
             // 10 % of 10000 gives a width of 1000, so the highest ion is 10500. A threshold of
             // exactly 10500 is refused: the ions must be launched above it.
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kPercentage, 10);
             e.Set(8, CSimPPg9::kThreshold, 10500);
         },
         CSimPSht::kAdvanced2Page,
         {"(ThresholdEnergy) = 10500:", "anchura 1000 eV"}},
        {"uniform spread of 1000 eV at 10 keV under a threshold of 10499 eV",
         [](SheetEdit& e) {
             // 10499 lies just under the highest launch energy of 10500, so it is taken.
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kSigma, 1000);
             e.Set(8, CSimPPg9::kThreshold, 10499);
         },
         -1,
         {}},
        // Three widths above the energy a Gaussian spread still launches
        // about one ion in 740 above the threshold.
        {"Gaussian spread of 1000 eV at 10 keV under a threshold of 13000 eV",
         [](SheetEdit& e) {
             // (13000 − 10000) / 1000 = 3 widths.
             e.Set(3, CSimPPg4::kEnergy, 10000);
             e(7, CSimPPg8::kSpread).SelectOption(2);
             e.Set(7, CSimPPg8::kSigma, 1000);
             e.Set(8, CSimPPg9::kThreshold, 13000);
         },
         -1,
         {}},
        // The energy lowered on "Implantes", or the spread taken away on
        // "Avanzado", under the threshold of "Avanzado 2".
        {"energy lowered to 3 keV under a threshold of 4000 eV",
         [](SheetEdit& e) {
             // Without a spread every ion starts at 3000 eV, under the threshold of 4000.
             e.Set(8, CSimPPg9::kThreshold, 4000);
             e.Set(3, CSimPPg4::kEnergy, 3000);
         },
         CSimPSht::kAdvanced2Page,
         {"(ThresholdEnergy) = 4000:", "Energía = 3000 eV"}},
        {"spread taken away under a threshold of 5200 eV at 5 keV",
         [](SheetEdit& e) {
             // The Sigma of 1000 stays set but no longer counts once option 0 removes the spread,
             // so every ion starts at 5000, under 5200.
             e(7, CSimPPg8::kSpread).SelectOption(1);
             e.Set(7, CSimPPg8::kSigma, 1000);
             e.Set(8, CSimPPg9::kThreshold, 5200);
             e(7, CSimPPg8::kSpread).SelectOption(0);
         },
         CSimPSht::kAdvanced2Page,
         {"(ThresholdEnergy) = 5200:", "Energía = 5000 eV", "menores que 5000 eV"}},
        {"Start position 2e9", [](SheetEdit& e) { e.Set(7, 10, 2e9); }, 7, {"POS", "2000000000"}},
        {"Interaction radius 101", [](SheetEdit& e) { e.Set(8, 1, 101); }, 8, {"InteractionRadius", "101"}},
        // Beyond the scattering tables' last impact parameter.
        {"Interaction radius 5.1",
         [](SheetEdit& e) { e.Set(8, 1, 5.1); },
         8,
         {"InteractionRadius", "5.1", "[2, 5]"}},
        {"Interaction radius 5", [](SheetEdit& e) { e.Set(8, 1, 5); }, -1, {}},
        // Below these the simulator leaves ions unfollowed, so it refuses them.
        {"Interaction radius 1.5",
         [](SheetEdit& e) { e.Set(8, 1, 1.5); },
         8,
         {"InteractionRadius", "1.5", "[2, 5]"}},
        {"Interaction radius 2", [](SheetEdit& e) { e.Set(8, 1, 2); }, -1, {}},
        {"GhiLimit 0.05", [](SheetEdit& e) { e.Set(8, 3, 0.05); }, 8, {"GhiLimit", "0.05", "[0.08, 100]"}},
        {"GhiLimit 0.08", [](SheetEdit& e) { e.Set(8, 3, 0.08); }, -1, {}},
        {"Threshold energy 2e9",
         [](SheetEdit& e) { e.Set(8, 2, 2e9); },
         8,
         {"ThresholdEnergy", "2000000000"}},
        {"GhiLimit 101", [](SheetEdit& e) { e.Set(8, 3, 101); }, 8, {"GhiLimit", "101"}},
        {"Simultaneous distance 101",
         [](SheetEdit& e) { e.Set(8, 4, 101); },
         8,
         {"SimultaneousDistance", "101"}},
        {"SD2 101", [](SheetEdit& e) { e.Set(8, 5, 101); }, 8, {"SD2", "101"}},
        {"Iterations per implant 0",
         [](SheetEdit& e) { e.Set(8, 6, 0); },
         8,
         {"MaxIterationsPerImplant", "= 0"}},
        {"Maximum depth 0", [](SheetEdit& e) { e.Set(8, 7, 0); }, 8, {"MaxDepth", "= 0"}},
    };
    // Returned by reference; the vector lives until the program exits.
    return rows;
}

// The parameter is the row's index into LimitRows.
class SheetLimitsRow : public SheetLimits, public ::testing::WithParamInterface<int>
{
};

TEST_P(SheetLimitsRow, EverySimulationTheSheetTakesIsRunByTheSimulatorAndEveryOtherIsRefusedNamingTheValue)
{
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope(ui);
    const int number = GetParam();
    const LimitRow& row = LimitRows().at(static_cast<size_t>(number));
    SCOPED_TRACE(row.name);
    // The number is 1-based, so row 0 writes limits1.sim, limits1.in and its own .out and .err. No
    // two cases share a file.
    const std::string name = "limits" + std::to_string(number + 1);
    const std::string path = m_dir / ("sims/" + name + ".sim");
    auto sim = std::make_unique<CSimulation>(1, 1, 1, false);
    sim->m_PathName = path;
    bool taken = false;
    {
        CSimPSht sheet(sim.get(), 3, 0, "Propiedades");
        // Gives the sheet the built-in materials that AddLayer picks from.
        sheet.SetOptions({&m_materials, false});
        for (int i = 0; i < CSimPSht::kPageCount; ++i)
            sheet.SetActivePage(i);
        static_cast<CSimPPg2*>(sheet.GetPage(CSimPSht::kElementsPage))->AddElement("B");
        SheetEdit edit{sheet};
        // Boron's position in the simulation's element list, after AddElement above, picks it as
        // the projectile.
        edit(3, CSimPPg4::kProjectile).SelectOption(static_cast<int>(sim->FindElementIndex("B")));
        edit.Set(3, CSimPPg4::kIons, 2);
        edit.Set(3, CSimPPg4::kEnergy, 5000);
        edit.Set(3, CSimPPg4::kDose, 1e14);
        // The row's edits come after the base setup, so they override its energy, dose or ions
        // where they touch them.
        row.edit(edit);
        taken = sheet.OnOK();
        // A refused OK leaves the refusing page in front with an item selected, pointing the user
        // at the value.
        if (row.refusingPage >= 0) {
            EXPECT_FALSE(taken);
            EXPECT_EQ(sheet.GetActiveIndex(), row.refusingPage);
            EXPECT_NE(sheet.GetPage(row.refusingPage)->Grid().GetCurSel(), nullptr);
        }
    }
    // Checked after the sheet is destroyed: exactly one message, holding every named word.
    if (row.refusingPage >= 0) {
        ASSERT_EQ(ui.Messages().size(), 1u);
        const std::string text = ui.Messages().front().text;
        for (const std::string& word : row.named)
            EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
        return;
    }
    ASSERT_TRUE(taken);
    ASSERT_TRUE(ui.Messages().empty()) << ui.Messages().front().text;
    // Saving must raise no message either, before the simulator runs the .in that it writes.
    ASSERT_TRUE(sim->Save(path, false, false));
    ASSERT_TRUE(ui.Messages().empty()) << ui.Messages().front().text;
    const std::string command = "cd '" + m_dir / "sims" + "' && TABLES3DDIR='" + m_dir / "Tables/" +
                                "' EDTDIR='" + m_dir / "Tables/" + "' '" + KYT_TRACKSIM + "' " + name +
                                ".in > " + name + ".out 2> " + name + ".err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // On failure prints both the simulator's errors and the file it was given.
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(m_dir / ("sims/" + name + ".err")) << "\n"
                                      << ReadAll(m_dir / ("sims/" + name + ".in"));
    sim.reset();
}

// A case's name: its row's number and words.
std::string RowName(const ::testing::TestParamInfo<int>& info)
{
    // Builds gtest-legal names, which allow only letters, digits and underscores. For example, row
    // index 10, "Polar 120", becomes "11_Polar_120"; the number prefix also keeps names unique.
    char number[16];
    std::snprintf(number, sizeof number, "%02d_", info.param + 1);
    std::string name = number;
    for (const char* c = LimitRows().at(static_cast<size_t>(info.param)).name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Range is half-open, so every row from 0 to size − 1 becomes one case.
INSTANTIATE_TEST_SUITE_P(Table, SheetLimitsRow, ::testing::Range(0, static_cast<int>(LimitRows().size())),
                         RowName);

// The English module as the program gets it: every part's fragment in one file.
std::string EnglishModule(const std::string& path)
{
    // Walks each folder under frontend in the source tree, and in each that has a lang folder
    // takes every file whose name starts with "en_EN.". rfind at position 0 is a prefix test. The
    // fragments are joined with newlines in directory-iteration order, which the standard leaves
    // unspecified.
    std::string text;
    for (const auto& part : fs::directory_iterator(fs::path(KYT_SOURCE_ROOT) / "frontend"))
        if (fs::is_directory(part.path() / "lang"))
            for (const auto& file : fs::directory_iterator(part.path() / "lang"))
                if (file.path().filename().string().rfind("en_EN.", 0) == 0)
                    text += ReadAll(file.path()) + "\n";
    // The joined text is written to the given path, which is returned for the module loader.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A threshold taken on an earlier OK is held to what the other pages change
// later, with its own page never opened: the energy lowered on "Implantes"
// or the spread taken away on "Avanzado" is refused on "Avanzado 2", which
// comes to the front with the threshold selected, and the simulation stays
// as it was; a spread that still launches ions above it is taken. In either
// language.
TEST_F(SheetLimits, AThresholdTakenBeforeIsHeldToWhatOtherPagesChangeLater)
{
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope(ui);
    // The first sheet, opened with every page, is the only place the threshold is set. Each change
    // below opens a new sheet on this same simulation.
    auto sim = std::make_unique<CSimulation>(1, 1, 1, false);
    {
        // B at 5 keV under a uniform spread of 1000 eV: its highest ions at
        // 5500 eV, above the threshold of 5200 eV.
        CSimPSht sheet(sim.get(), 3, 0, "Propiedades");
        sheet.SetOptions({&m_materials, false});
        for (int i = 0; i < CSimPSht::kPageCount; ++i)
            sheet.SetActivePage(i);
        static_cast<CSimPPg2*>(sheet.GetPage(CSimPSht::kElementsPage))->AddElement("B");
        SheetEdit e{sheet};
        e(3, CSimPPg4::kProjectile).SelectOption(static_cast<int>(sim->FindElementIndex("B")));
        e.Set(3, CSimPPg4::kEnergy, 5000);
        e(7, CSimPPg8::kSpread).SelectOption(1);
        e.Set(7, CSimPPg8::kSigma, 1000);
        e.Set(8, CSimPPg9::kThreshold, 5200);
        // 5000 + 1000 / 2 = 5500 eV for the highest ions, above 5200, so this is taken.
        ASSERT_TRUE(sheet.OnOK()) << (ui.Messages().empty() ? "" : ui.Messages().front().text);
    }
    // The input file's text without saving. Each refusal must leave it identical.
    const std::string before = InputFileText(*sim, std::nullopt);
    struct Change
    {
        const char* what;
        int page;
        std::function<void(SheetEdit&)> edit;
        // Compared as a prefix of the message, not the whole text.
        std::string says; // the refusal's start; empty: taken
    };
    const Change changes[] = {
        {"energy lowered to 4 keV", CSimPSht::kImplantsPage,
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kEnergy, 4000); },
         "Energía Umbral (ThresholdEnergy) = 5200: con la dispersión uniforme, el implante 1 (Energía = 4000 "
         "eV, anchura 1000 eV)"},
        {"spread taken away", CSimPSht::kAdvancedPage,
         [](SheetEdit& e) { e(7, CSimPPg8::kSpread).SelectOption(0); },
         "Energía Umbral (ThresholdEnergy) = 5200: el implante 1 (Energía = 5000 eV) lanza todos sus iones"},
        {"a Gaussian spread of 50 eV", CSimPSht::kAdvancedPage,
         [](SheetEdit& e) {
             e(7, CSimPPg8::kSpread).SelectOption(2);
             e.Set(7, CSimPPg8::kSigma, 50);
         },
         "Energía Umbral (ThresholdEnergy) = 5200: con la dispersión gaussiana, el implante 1 (Energía = "
         "5000 eV, σ = 50 eV)"},
        {"energy lowered to 4 keV, in English", CSimPSht::kImplantsPage,
         [](SheetEdit& e) { e.Set(3, CSimPPg4::kEnergy, 4000); },
         "Threshold Energy (ThresholdEnergy) = 5200: with the uniform spread, implant 1 (Energy = 4000 eV, "
         "width 1000 eV) launches its ions at most at its energy plus half the width"},
        // About one ion in 6300 launched above the threshold.
        {"a Gaussian spread of 50 eV at 5.02 keV", CSimPSht::kAdvancedPage,
         [](SheetEdit& e) {
             e(7, CSimPPg8::kSpread).SelectOption(2);
             e.Set(7, CSimPPg8::kSigma, 50);
             // (5200 − 5020) / 50 = 3.6 widths. Both the spread and the energy are changed in this
             // one sheet before OK.
             e.Set(3, CSimPPg4::kEnergy, 5020);
         },
         ""},
    };
    // The changes run in order on the same simulation. Only the last one is taken, so each earlier
    // one starts from the state set before the loop.
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Clears earlier messages so that each change counts exactly its own one.
        ui.Clear();
        if (std::string(change.what).find("English") != std::string::npos) {
            std::string error;
            // Once loaded, English stays on for the change after it, which is taken and shows no
            // message; ResetStringTable after the loop ends it.
            ASSERT_TRUE(kyt::LoadLanguageModule(EnglishModule(m_dir / "en_EN.txt"), &error)) << error;
            kyt::SetInterfaceLanguage(kyt::Language::English);
        }
        // The sheet opens on the page being changed. The implants page is opened as well for the
        // Advanced changes, since the last of them edits the energy there too.
        CSimPSht sheet(sim.get(), 3, change.page, "Propiedades");
        sheet.SetOptions({&m_materials, false});
        if (change.page == CSimPSht::kAdvancedPage) sheet.SetActivePage(CSimPSht::kImplantsPage);
        SheetEdit e{sheet};
        change.edit(e);
        // The threshold's page was never opened, so the check on OK runs without it.
        ASSERT_FALSE(sheet.GetPage(CSimPSht::kAdvanced2Page)->IsCreated());
        const bool taken = sheet.OnOK();
        if (change.says.empty()) {
            EXPECT_TRUE(taken) << (ui.Messages().empty() ? "" : ui.Messages().front().text);
            continue;
        }
        EXPECT_FALSE(taken);
        ASSERT_EQ(ui.Messages().size(), 1u);
        // rfind with position 0 finds says only at the start of the text.
        EXPECT_EQ(ui.Messages()[0].text.rfind(change.says, 0), 0u) << ui.Messages()[0].text;
        EXPECT_EQ(sheet.GetActiveIndex(), CSimPSht::kAdvanced2Page);
        const CGUIProp* selected = sheet.GetPage(CSimPSht::kAdvanced2Page)->Grid().GetCurSel();
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->GetData(), static_cast<std::uint32_t>(CSimPPg9::kThreshold));
        EXPECT_EQ(InputFileText(*sim, std::nullopt), before) << "a refusal changed the simulation";
    }
    kyt::ResetStringTable();
    // Only the last change was taken: Gaussian spread option 2 at 5020 eV.
    EXPECT_EQ(sim->m_EnergySpread, 2);
    EXPECT_EQ(sim->m_SubImps[0]->m_ENERGY, 5020);
}

} // namespace
