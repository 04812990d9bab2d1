// A simulation edited through all ten pages of its sheet, saved, and run by
// the simulator itself: the parameter file the pages lead to is one the
// simulator's reader takes and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>

#include "classes.h"
#include "folders.h"
#include "requests.h"
#include "scratch.h"
#include "simpageitems.h"
#include "simppg10.h"
#include "simppg2.h"
#include "simppg4.h"
#include "simppg6.h"
#include "simpsht.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

CGUIProp& Item(CSimPSht& sheet, int page, std::uint32_t data, int n = 0)
{
    const auto items = simpages::ItemsByData(sheet.GetPage(page)->Grid(), data);
    EXPECT_LT(n, static_cast<int>(items.size())) << "page " << page << " data " << data;
    return *items.at(static_cast<size_t>(n));
}

TEST(SheetRun, ASimulationEditedOnEveryPageIsRunByTheSimulatorForTenIons)
{
    ScratchFolder dir;
    kyt::ResetStringTable();
    CSimulation::ResetNameCounter();
    RegisterDocumentClasses();
    ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "prog");
    kyt::SetProgramFolder(dir / "prog");
    fs::copy_file(KYT_SOURCE_ROOT "/data/isotopes.dat", dir / "data/isotopes.dat");
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope(ui);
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

    const std::string path = dir / "sims/gira.sim";
    fs::create_directories(dir / "sims");
    auto sim = std::make_unique<CSimulation>(1, 1, 1, false);
    sim->m_PathName = path;
    {
        CSimPSht sheet(sim.get(), 3, 0, "Propiedades");
        for (int i = 0; i < CSimPSht::kPageCount; ++i) sheet.SetActivePage(i);
        // Page 3 asked for the cells' silicon; boron joins as the projectile.
        static_cast<CSimPPg2*>(sheet.GetPage(CSimPSht::kElementsPage))->AddElement("B");
        ASSERT_EQ(sim->m_Elements.size(), 2u);

        auto* implants = static_cast<CSimPPg4*>(sheet.GetPage(CSimPSht::kImplantsPage));
        Item(sheet, 3, CSimPPg4::kProjectile).SelectOption(2);
        Item(sheet, 3, CSimPPg4::kIons).SetValue(std::int32_t{10});
        Item(sheet, 3, CSimPPg4::kEnergy).SetValue(5000.0);
        Item(sheet, 3, CSimPPg4::kDose).SetValue(1e14);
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
        static_cast<CSimPPg10*>(sheet.GetPage(9))->OnAddParameter();

        ASSERT_TRUE(sheet.OnOK());
        ASSERT_TRUE(ui.Messages().empty()) << ui.Messages().front().text;
    }
    ASSERT_TRUE(sim->Save(path, false, false));
    const std::string in = ReadAll(dir / "sims/gira.in");
    for (const char* line : {"\tProjectiles\t\t2\t0\n", "\tNumberOfImplants\t10\n", "\tRS0\t\t1.85\t1.9\t0.0\n",
                             "\tStopping[ ZBL ]\n", "\tSpecificPotential\t5\t14\t0\n", "\tHSTFile[ perfil ]\n",
                             "\tSeed1\t4321\n", "\tCutOffEnergy\t0.2\n", "\tNotaUsuario\t3\t9\t0\n"})
        EXPECT_NE(in.find(line), std::string::npos) << line << "\n" << in;

    // The simulator, on the saved file, with the shipped density tables.
    fs::create_directories(dir / "Tables");
    for (const auto& e : fs::directory_iterator(std::string(KYT_SOURCE_ROOT) + "/simulator/tables"))
        if (e.path().extension() == ".den") fs::copy_file(e.path(), dir / ("Tables/" + e.path().filename().string()));
    const std::string command = "cd '" + dir / "sims" + "' && TABLES3DDIR='" + dir / "Tables/" + "' EDTDIR='" +
                                dir / "Tables/" + "' '" + KYT_TRACKSIM + "' gira.in > run.out 2> run.err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << ReadAll(dir / "sims/run.err");
    // One line per implanted ion in the dose record.
    const std::string record = ReadAll(dir / "sims/Dgira.in/MaxAmorf_vs_Dose.dat");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 10) << record;
    EXPECT_NE(ReadAll(dir / "sims/Dgira.in/Parameters.out").find("perfil"), std::string::npos);
    sim.reset();
    kyt::ResetFolders();
}

} // namespace
