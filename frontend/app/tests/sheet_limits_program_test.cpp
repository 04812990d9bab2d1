// In the program itself: a researcher makes 20 nm of oxide over silicon the
// natural way (both layers from the stored materials, the oxide then made
// thinner) and presses Aceptar. The sheet refuses, naming both layers and the
// XMin that mends it, before any file the simulator would refuse is written;
// with that XMin the simulation is taken and its parameter file written.
// Then a table of values the simulator's reader or its run set-up refuses,
// each refused on OK naming the value, and their neighbours that are taken,
// saved and run by the real simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "commands.h"
#include "folders.h"
#include "guiapp.h"
#include "numbers.h"
#include "mainframe.h"
#include "programsteps.h"
#include "programtest.h"
#include "screenshot.h"
#include "simppg1.h"
#include "simppg2.h"
#include "simppg3.h"
#include "simpsht.h"
#include "textfile.h"

namespace {

class SheetLimitsProgram : public RegisteredProgramTest
{
};

CGUIProp* LayerItem(CSimPSht& sheet, std::uint32_t data, size_t layer)
{
    const auto items = simpages::ItemsByData(sheet.GetPage(CSimPSht::kTargetPage)->Grid(), data);
    return layer < items.size() ? items[layer] : nullptr;
}

} // namespace

TEST_F(SheetLimitsProgram, OxideOverSiliconMadeTheNaturalWayIsRefusedNamingTheLayersThenTaken)
{
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1200, 800);
    const std::string path = Work().string() + "/sims/oxido.sim";

    // The user at each modal window: the save dialog names the file, a
    // message box is read (and pictured), the sheet is filled in.
    std::vector<std::string> boxes;
    std::string sheetShot, boxShot;
    int step = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialog->selectFile(QString::fromStdString(path));
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            if (boxShot.empty()) {
                boxShot = SaveScreenshot(*box, "sheet_layers_refused_box");
                if (auto* sheet = qobject_cast<CSimPSht*>(box->parentWidget() ? box->parentWidget()->window() : nullptr))
                    sheetShot = SaveScreenshot(*sheet, "sheet_layers_refused");
                box->grab().save(QString::fromStdString((m_dir / "sheet_layers_refused_box.png").string()));
            }
            box->reject();
            return;
        }
        auto* sheet = qobject_cast<CSimPSht*>(modal);
        if (!sheet) return;
        auto* target = static_cast<CSimPPg3*>(sheet->GetPage(CSimPSht::kTargetPage));
        if (step == 0) {
            // Boron as the projectile, two ions.
            sheet->SetActivePage(CSimPSht::kElementsPage);
            static_cast<CSimPPg2*>(sheet->GetPage(CSimPSht::kElementsPage))->AddElement("B");
            sheet->SetActivePage(CSimPSht::kImplantsPage);
            ImplantBoron(*sheet, 2, 5000);
            // "Añadir Capa": silicon dioxide, then silicon; the default layer
            // removed; the oxide made 20 nm (200 Å) thick.
            sheet->SetActivePage(CSimPSht::kTargetPage);
            target->Command(CSimPPg3::kFirstMaterial + 1);
            target->Command(CSimPPg3::kFirstMaterial + 0);
            target->Grid().SetCurSel(target->Grid().GetProperty(0));
            target->Command(CSimPPg3::kRemoveLayer);
            LayerItem(*sheet, CSimPPg3::kXMax, 0)->SetValue(200.0);
            sheet->SetActivePage(0);
            ++step;
            // Clicked once this turn has ended: the refusal's box then gets
            // its own turns of this user.
            QTimer::singleShot(0, sheet->OkButton(), &QPushButton::click);
        } else if (step == 1 && !boxes.empty()) {
            // The refusal was read: the target page is in front with layer
            // 2's XMin selected. Mended as the message says.
            EXPECT_EQ(sheet->GetActiveIndex(), CSimPSht::kTargetPage);
            EXPECT_EQ(target->Grid().GetCurSel(), LayerItem(*sheet, CSimPPg3::kXMin, 1));
            if (QPixmap picture = sheet->grab(); !picture.isNull())
                picture.save(QString::fromStdString((m_dir / "sheet_layers_refused.png").string()));
            LayerItem(*sheet, CSimPPg3::kXMin, 1)->SetValue(200.0);
            ++step;
            QTimer::singleShot(0, sheet->OkButton(), &QPushButton::click);
        }
    });
    user.start(10);
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    // The new simulation is saved once the sheet has closed (under the name
    // the save dialog gives, when one is asked for): wait for its parameter
    // file.
    const auto parameterFile = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Work() / "sims", ec))
            if (e.path().extension() == ".in") return e.path().string();
        return std::string();
    };
    QElapsedTimer waited;
    waited.start();
    while (parameterFile().empty() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const std::string inPath = parameterFile();
    user.stop();

    ASSERT_EQ(step, 2) << "the sheet closed before the layers were mended";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "La capa 2 empieza en 0 Å, antes del final de la capa 1 en 200 Å: ponga su XMin en 200 (las "
                        "capas van de la superficie hacia dentro, cada una desde donde acaba la anterior)");
    EXPECT_FALSE(boxShot.empty());
    std::string in;
    ASSERT_TRUE(kyt::ReadFileText(inPath, in, nullptr)) << "no parameter file was written";
    EXPECT_NE(in.find("\tXMax\t200\n\tLatticeParameter"), std::string::npos) << in;
    EXPECT_NE(in.find("NextLayer\n\n\tAmorphous\t0\n\tXMin\t200\n"), std::string::npos) << in;
}

TEST_F(SheetLimitsProgram, EveryRowIsRefusedNamingTheValueOrSavedAndRun)
{
    // The simulator's tables for boron into silicon, where it looks for them.
    std::filesystem::create_directories(Work() / "sims/Tables");
    for (const char* table : {"N05.den", "N14.den"})
        std::filesystem::copy_file(std::string(TABLES_DIR) + "/" + table, Work() / "sims/Tables" / table);
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1200, 800);

    const auto set = [](std::uint32_t page, std::uint32_t data, CGUIProp::Value value) {
        return [=](CSimPSht& sheet) {
            sheet.SetActivePage(static_cast<int>(page));
            if (CGUIProp* item = Item(sheet, static_cast<int>(page), data))
                item->SetValue(value);
            else
                ADD_FAILURE() << "no item " << data << " on page " << page;
        };
    };
    const auto frame110 = [&](std::int32_t z) {
        return [=](CSimPSht& sheet) {
            const std::int32_t abc[3] = {1, 1, z};
            for (std::uint32_t i = 0; i < 3; ++i) {
                set(CSimPSht::kGeneralPage, CSimPPg1::kDepthX + i, abc[i])(sheet);
                set(CSimPSht::kGeneralPage, CSimPPg1::kVerticalX + i, std::int32_t{0})(sheet);
            }
        };
    };
    const auto energy = [&](double eV) { return set(CSimPSht::kImplantsPage, CSimPPg4::kEnergy, eV); };
    const auto none = [](CSimPSht&) {};
    struct Row
    {
        const char* what;
        std::function<void(CSimPSht&)> fill;
        std::vector<UserParameter> parameters;
        std::string says; // in the refusal's box; empty: saved and run
    };
    const std::vector<Row> rows = {
        {"user parameter LatticeParameter",
         none,
         {{"LatticeParameter", "celda", 2, "5.6", "0.5", "10"}},
         "El parámetro LatticeParameter es el campo \"Parámetro de red\" de la página \"Material Blanco\""},
        {"user parameter Temperature",
         none,
         {{"Temperature", "temperatura", 2, "300", "0", "1000"}},
         "El parámetro Temperature es el campo \"Temperatura\" de la página \"Implantes\""},
        {"GhiLimit 0.01",
         none,
         {{"GhiLimit", "ghi", 2, "0.01", "0", "1"}},
         "GhiLimit = 0.01: el simulador solo admite valores en [0.08, 100]"},
        {"DoseRate -5",
         none,
         {{"DoseRate", "tasa", 2, "-5", "-10", "10"}},
         "DoseRate = -5: el simulador solo admite valores en [0, 1e+20]"},
        {"AnchoCajas -1",
         none,
         {{"AnchoCajas", "cajas", 2, "-1", "-10", "10"}},
         "AnchoCajas = -1: el simulador solo admite valores en [0, 1e+06]"},
        {"ABC 1 1 1 with FLAT 0 0 0",
         frame110(1),
         {},
         "FLAT = 0 0 0 deja que el simulador elija el Eje Vertical, y solo lo elige con ABC = 1 0 0 o 1 1 0; "
         "con "
         "ABC = 1 1 1"},
        {"lattice Z 543.1",
         set(CSimPSht::kTargetPage, CSimPPg3::kLatticeZ, 543.1),
         {},
         "La celda de la capa 1 (5.431 × 5.431 × 543.1 Å) es demasiado alargada para el Radio de Interacción "
         "de "
         "2.7155 Å"},
        {"XTal 1.5",
         set(CSimPSht::kTargetPage, CSimPPg3::kCellX, 1.5),
         {},
         "X (XTal) = 1.5: el simulador solo admite valores en [-1, 1]"},
        {"Energía 1e7",
         energy(1e7),
         {},
         "Implante 1: con Energía = 10000000 eV el átomo de B del proyectil entra con 10000000 eV, y las "
         "tablas "
         "del simulador solo llegan a energías por debajo de 8254041.852 eV"},
        {"Energía 1e9", energy(1e9), {}, "Implante 1: con Energía = 1000000000 eV"},
        // Their neighbours the simulator takes.
        {"ABC 1 1 0 with FLAT 0 0 0", frame110(0), {}, ""},
        {"lattice Z at the longest the refusal allows",
         set(CSimPSht::kTargetPage, CSimPPg3::kLatticeZ, 70.5507),
         {},
         ""},
        {"Energía 8e6", energy(8e6), {}, ""},
        {"DoseRate 1e11", none, {{"DoseRate", "tasa", 2, "1e+11", "0", "1e+12"}}, ""},
    };

    std::string shot;
    for (size_t n = 0; n < rows.size(); ++n) {
        const Row& row = rows[n];
        SCOPED_TRACE(row.what);
        const std::string path = Work().string() + "/sims/row" + std::to_string(n) + ".sim";
        std::vector<std::string> boxes;
        int step = 0;
        bool entered = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialog->selectFile(QString::fromStdString(path));
                QMetaObject::invokeMethod(dialog, "accept");
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes.push_back(box->text().toStdString());
                // One refusal pictured as the user sees it, the sheet behind it.
                if (shot.empty() && std::string_view(row.what) == "lattice Z 543.1") {
                    shot = SaveScreenshot(*box, "sheet_cell_refused_box");
                    if (auto* sheet = qobject_cast<CSimPSht*>(
                            box->parentWidget() ? box->parentWidget()->window() : nullptr))
                        SaveScreenshot(*sheet, "sheet_cell_refused");
                }
                box->reject();
                return;
            }
            if (auto* sheet = qobject_cast<CSimPSht*>(modal)) {
                if (step == 0) {
                    // Boron, two ions at 5 keV, then the row's own values.
                    sheet->SetActivePage(CSimPSht::kElementsPage);
                    static_cast<CSimPPg2*>(sheet->GetPage(CSimPSht::kElementsPage))->AddElement("B");
                    sheet->SetActivePage(CSimPSht::kImplantsPage);
                    ImplantBoron(*sheet, 2, 5000);
                    sheet->SetActivePage(CSimPSht::kTargetPage);
                    row.fill(*sheet);
                    ++step;
                    if (!row.parameters.empty()) {
                        sheet->SetActivePage(CSimPSht::kPageCount - 1);
                        ClickAddParameter(*sheet);
                        return;
                    }
                }
                if (step == 1 && boxes.empty()) {
                    ++step;
                    QTimer::singleShot(0, sheet->OkButton(), &QPushButton::click);
                } else if (!boxes.empty() && step < 3) {
                    // Refused: the sheet stays open, and is left.
                    step = 3;
                    QTimer::singleShot(0, sheet->CancelButton(), &QPushButton::click);
                }
                return;
            }
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                // The new parameter's dialog: typed once; refused, it is left.
                if (!entered) {
                    entered = true;
                    // Typed on a turn of its own: a refusal's box then gets
                    // this user's turns while it is up.
                    const UserParameter parameter = row.parameters.front();
                    QTimer::singleShot(0, dialog,
                                       [dialog, parameter] { EnterParameter(*dialog, parameter); });
                } else if (!boxes.empty()) {
                    dialog->reject();
                }
            }
        });
        user.start(10);
        ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
        user.stop();
        const std::string in = path.substr(0, path.size() - 4) + ".in";
        if (!row.says.empty()) {
            ASSERT_FALSE(boxes.empty()) << "not refused";
            EXPECT_NE(boxes.front().find(row.says), std::string::npos) << boxes.front();
            EXPECT_FALSE(std::filesystem::exists(in)) << "a file was written";
            continue;
        }
        // Taken: saved, and the simulator runs its two ions.
        for (const std::string& b : boxes)
            EXPECT_NE(b.find("tiene que guardarse"), std::string::npos) << "refused: " << b;
        ASSERT_TRUE(std::filesystem::exists(in)) << "no parameter file was written";
        const std::string command = "cd '" + Work().string() + "/sims' && '" + TRACKSIM_PATH + "' row" +
                                    std::to_string(n) + ".in > row" + std::to_string(n) + ".log 2>&1";
        const int status = std::system(command.c_str());
        std::string log;
        (void)kyt::ReadFileText(Work().string() + "/sims/row" + std::to_string(n) + ".log", log, nullptr);
        EXPECT_EQ(status, 0) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    }
    EXPECT_FALSE(shot.empty());
}
