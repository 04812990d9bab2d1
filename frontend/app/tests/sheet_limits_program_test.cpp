// In the program itself: a researcher makes 20 nm of oxide over silicon the
// natural way (both layers from the stored materials, the oxide then made
// thinner) and presses Aceptar. The sheet refuses, naming both layers and the
// XMin that mends it, before any file the simulator would refuse is written;
// with that XMin the simulation is taken and its parameter file written.
// Three layers in the wrong order are refused naming the layer to move and
// the XMin and XMax that work; done as said, the simulation runs.
// Then a table of values the simulator's reader or its run set-up refuses,
// each refused on OK naming the value, and their neighbours that are taken,
// saved and run by the real simulator. The user acts whenever the program
// waits on a window, never on a timer's guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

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
#include "simppg4.h"
#include "simppg8.h"
#include "simppg9.h"
#include "simpsht.h"
#include "textfile.h"

namespace {

class SheetLimitsProgram : public RegisteredProgramTest
{
};

// The user at the program's modal windows. Whenever the program waits for
// the user, with a modal window just come up or back in front because the
// one over it closed, `act` gets the window in front, once: the program's
// own pace leads, never a timer's guess.
class CModalUser : public QObject
{
public:
    explicit CModalUser(std::function<void(QWidget&)> act) : m_act(std::move(act))
    {
        qApp->installEventFilter(this);
    }
    ~CModalUser() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool change = event->type() == QEvent::Show || event->type() == QEvent::Hide;
        if (change && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
            static_cast<QWidget*>(watched)->isModal() && !m_asked) {
            // Asked once the program is back in an event loop, waiting.
            m_asked = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_asked = false;
                    if (QWidget* modal = QApplication::activeModalWidget()) m_act(*modal);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void(QWidget&)> m_act;
    bool m_asked = false;
};

// True the first time a box is looked at: a picture taken of it lets the
// program run on meanwhile, and the box may be offered again.
bool FirstLook(QMessageBox& box)
{
    if (box.property("read").toBool()) return false;
    box.setProperty("read", true);
    return true;
}

// The save dialog given the file's path: the name box takes the name even
// where it has the focus (and so ignores a selected file).
void AnswerSaveDialog(QFileDialog& dialog, const std::string& path)
{
    const QString file = QString::fromStdString(path);
    dialog.selectFile(file);
    if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) name->setText(QFileInfo(file).fileName());
    QMetaObject::invokeMethod(&dialog, "accept");
}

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
    CModalUser user([&](QWidget& modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
            AnswerSaveDialog(*dialog, path);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
            if (!FirstLook(*box)) return;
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
        auto* sheet = qobject_cast<CSimPSht*>(&modal);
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
            sheet->OkButton()->click();
        } else if (step == 1 && !boxes.empty()) {
            // The refusal was read: the target page is in front with layer
            // 2's XMin selected. Mended as the message says.
            EXPECT_EQ(sheet->GetActiveIndex(), CSimPSht::kTargetPage);
            EXPECT_EQ(target->Grid().GetCurSel(), LayerItem(*sheet, CSimPPg3::kXMin, 1));
            if (QPixmap picture = sheet->grab(); !picture.isNull())
                picture.save(QString::fromStdString((m_dir / "sheet_layers_refused.png").string()));
            LayerItem(*sheet, CSimPPg3::kXMin, 1)->SetValue(200.0);
            ++step;
            sheet->OkButton()->click();
        }
    });
    // The new simulation is saved once the sheet has closed, under the name
    // the save dialog gives: the menu command returns when it is done.
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    const std::string inPath = Work().string() + "/sims/oxido.in";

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

// Three layers of silicon made from the stored materials, the first left
// reaching to the bottom and the other two put above it: the refusal names
// the layer to remove and add again and the XMin and XMax it then takes;
// done as it says, the simulation is taken, saved and run by the simulator.
TEST_F(SheetLimitsProgram, ThreeLayersInTheWrongOrderAreMendedAsTheRefusalSays)
{
    std::filesystem::create_directories(Work() / "sims/Tables");
    for (const char* table : {"N05.den", "N14.den"})
        std::filesystem::copy_file(std::string(TABLES_DIR) + "/" + table, Work() / "sims/Tables" / table);
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1200, 800);
    const std::string path = Work().string() + "/sims/capas.sim";
    const std::string says = "La capa 2 va de 0 a 200 Å, por encima del final de la capa 1 en 1e+10 Å: las capas van "
                             "en el orden de la lista, de la superficie hacia dentro. Elimine la capa 1 y añádala de "
                             "nuevo (queda la última, debajo de las demás) con su XMin en 400 y su XMax en 1e+10";
    std::vector<std::string> boxes;
    int step = 0;
    CModalUser user([&](QWidget& modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
            AnswerSaveDialog(*dialog, path);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
            if (!FirstLook(*box)) return;
            boxes.push_back(box->text().toStdString());
            if (boxes.size() == 1) SaveScreenshot(*box, "sheet_layer_order_refused_box");
            box->reject();
            return;
        }
        auto* sheet = qobject_cast<CSimPSht*>(&modal);
        if (!sheet) return;
        auto* target = static_cast<CSimPPg3*>(sheet->GetPage(CSimPSht::kTargetPage));
        if (step == 0) {
            sheet->SetActivePage(CSimPSht::kElementsPage);
            static_cast<CSimPPg2*>(sheet->GetPage(CSimPSht::kElementsPage))->AddElement("B");
            sheet->SetActivePage(CSimPSht::kImplantsPage);
            ImplantBoron(*sheet, 2, 5000);
            // Silicon three times from the materials, the default layer
            // removed; the first reaches the bottom, the others lie on top.
            sheet->SetActivePage(CSimPSht::kTargetPage);
            for (int i = 0; i < 3; ++i) target->Command(CSimPPg3::kFirstMaterial + 0);
            target->Grid().SetCurSel(target->Grid().GetProperty(0));
            target->Command(CSimPPg3::kRemoveLayer);
            LayerItem(*sheet, CSimPPg3::kXMin, 0)->SetValue(0.0);
            LayerItem(*sheet, CSimPPg3::kXMax, 0)->SetValue(1e10);
            LayerItem(*sheet, CSimPPg3::kXMin, 1)->SetValue(0.0);
            LayerItem(*sheet, CSimPPg3::kXMax, 1)->SetValue(200.0);
            LayerItem(*sheet, CSimPPg3::kXMin, 2)->SetValue(200.0);
            LayerItem(*sheet, CSimPPg3::kXMax, 2)->SetValue(400.0);
            ++step;
            sheet->OkButton()->click();
        } else if (step == 1 && boxes.size() == 1) {
            // Done as the refusal says: layer 1 removed and added again
            // (last), with its XMin at 400 and its XMax at 1e+10.
            SaveScreenshot(*sheet, "sheet_layer_order_refused");
            target->Grid().SetCurSel(LayerItem(*sheet, CSimPPg3::kXMin, 0));
            target->Command(CSimPPg3::kRemoveLayer);
            target->Command(CSimPPg3::kFirstMaterial + 0);
            LayerItem(*sheet, CSimPPg3::kXMin, 2)->SetValue(400.0);
            LayerItem(*sheet, CSimPPg3::kXMax, 2)->SetValue(1e10);
            ++step;
            sheet->OkButton()->click();
        } else if (step < 3) {
            step = 3;
            sheet->CancelButton()->click();
        }
    });
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    ASSERT_FALSE(boxes.empty()) << "not refused";
    EXPECT_EQ(boxes[0], says);
    for (size_t i = 1; i < boxes.size(); ++i) ADD_FAILURE() << "refused again: " << boxes[i];
    const std::string in = Work().string() + "/sims/capas.in";
    ASSERT_TRUE(std::filesystem::exists(in)) << "no parameter file was written";
    const std::string command = "cd '" + Work().string() + "/sims' && '" + TRACKSIM_PATH + "' capas.in > capas.log 2>&1";
    const int status = std::system(command.c_str());
    std::string log;
    (void)kyt::ReadFileText(Work().string() + "/sims/capas.log", log, nullptr);
    EXPECT_EQ(status, 0) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

namespace {

struct Row
{
    const char* what;
    std::function<void(CSimPSht&)> fill;
    std::vector<UserParameter> parameters;
    std::string says; // in the refusal's box; empty: saved and run
};

// The table: each row a case of its own, in a program of its own, so that
// the rows run side by side.
const std::vector<Row>& Rows()
{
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
    // A uniform energy spread of this width at 10 keV.
    const auto uniformSpread = [&](double sigma) {
        return [=](CSimPSht& sheet) {
            energy(10000)(sheet);
            sheet.SetActivePage(CSimPSht::kAdvancedPage);
            if (CGUIProp* spread = Item(sheet, CSimPSht::kAdvancedPage, CSimPPg8::kSpread))
                spread->SelectOption(1); // "Distribución Uniforme"
            set(CSimPSht::kAdvancedPage, CSimPPg8::kSigma, sigma)(sheet);
        };
    };
    // A Gaussian energy spread of this width at 10 keV under this threshold.
    const auto gaussianUnder = [&](double sigma, double threshold) {
        return [=](CSimPSht& sheet) {
            energy(10000)(sheet);
            sheet.SetActivePage(CSimPSht::kAdvancedPage);
            if (CGUIProp* spread = Item(sheet, CSimPSht::kAdvancedPage, CSimPPg8::kSpread))
                spread->SelectOption(2); // "Distribución Gausiana"
            set(CSimPSht::kAdvancedPage, CSimPPg8::kSigma, sigma)(sheet);
            set(CSimPSht::kAdvanced2Page, CSimPPg9::kThreshold, threshold)(sheet);
        };
    };
    // RS0 with ZBL ionization, under which a tiny one is no number.
    const auto zblRS0 = [&](double rs0) {
        return [=](CSimPSht& sheet) {
            sheet.SetActivePage(CSimPSht::kPotentialsPage);
            if (CGUIProp* curve = Item(sheet, CSimPSht::kPotentialsPage, 2)) curve->SelectOption(0);
            set(CSimPSht::kImplantsPage, CSimPPg4::kRS0, rs0)(sheet);
        };
    };
    static const std::vector<Row> rows = {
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
        {"uniform spread 30000 eV at 10 keV",
         uniformSpread(30000),
         {},
         "Sigma (EnergySigma) = 30000: con la dispersión uniforme, el implante 1 (Energía = 10000 eV) lanza sus "
         "iones desde su energía menos la mitad de la anchura, y algunos saldrían con 0 eV o menos: el simulador "
         "solo admite valores menores que 20000 eV"},
        // Six digits write 19999.99 as the limit itself, and the refusal says so.
        {"uniform spread 19999.99 eV at 10 keV",
         uniformSpread(19999.99),
         {},
         "Sigma (EnergySigma) = 20000: con la dispersión uniforme"},
        // No ion launched above the threshold energy: none would move, and a
        // Gaussian spread would draw launch energies without end.
        {"Gaussian spread of 100 eV at 10 keV under a threshold of 20000 eV",
         gaussianUnder(100, 20000),
         {},
         "Energía Umbral (ThresholdEnergy) = 20000: con la dispersión gaussiana, el implante 1 "
         "(Energía = 10000 eV, σ = 100 eV) lanza por encima de la energía umbral solo una fracción "
         "< 1e-300 de sus iones"},
        {"Energía 5 under the threshold of 10 eV",
         energy(5),
         {},
         "Energía Umbral (ThresholdEnergy) = 10: el implante 1 (Energía = 5 eV) lanza todos sus iones "
         "con esa energía"},
        {"RS0 1e-160 with ZBL ionization",
         zblRS0(1e-160),
         {},
         "RS0 1 (RS0) = 1e-160: el simulador solo admite valores en [1e-100, 100]"},
        // Their neighbours the simulator takes.
        {"ABC 1 1 0 with FLAT 0 0 0", frame110(0), {}, ""},
        {"lattice Z at the longest the refusal allows",
         set(CSimPSht::kTargetPage, CSimPPg3::kLatticeZ, 70.5507),
         {},
         ""},
        {"Energía 8e6", energy(8e6), {}, ""},
        {"uniform spread 19000 eV at 10 keV", uniformSpread(19000), {}, ""},
        {"Gaussian spread of 1000 eV at 10 keV under a threshold of 13000 eV",
         gaussianUnder(1000, 13000),
         {},
         ""},
        {"RS0 1e-100 with ZBL ionization", zblRS0(1e-100), {}, ""},
        {"DoseRate 1e11", none, {{"DoseRate", "tasa", 2, "1e+11", "0", "1e+12"}}, ""},
        // A text value is one word the simulator does not take as a keyword:
        // several words would be read as keywords with their values.
        {"user parameter Nota = ver Temperature 900",
         none,
         {{"Nota", "nota", 3, "ver Temperature 900", "", ""}},
         "El valor del parámetro Nota (\"ver Temperature 900\") debe ser una sola palabra"},
        {"user parameter Nota = uno NextSimulation",
         none,
         {{"Nota", "nota", 3, "uno NextSimulation", "", ""}},
         "El valor del parámetro Nota (\"uno NextSimulation\") debe ser una sola palabra"},
        {"user parameter Nota = x Dose 0",
         none,
         {{"Nota", "nota", 3, "x Dose 0", "", ""}},
         "El valor del parámetro Nota (\"x Dose 0\") debe ser una sola palabra"},
        {"user parameter Nota = NextSimulation",
         none,
         {{"Nota", "nota", 3, "NextSimulation", "", ""}},
         "El valor del parámetro Nota (\"NextSimulation\") es una palabra clave del simulador"},
        {"user parameter Nota = ver", none, {{"Nota", "nota", 3, "ver", "", ""}}, ""},
    };
    return rows;
}

// The refusals pictured as the user sees them: the row, its box and the
// sheet behind the box (none: only the box).
struct PicturedRow
{
    const char* what;
    const char* box;
    const char* sheet;
};
constexpr PicturedRow kPictured[] = {
    {"lattice Z 543.1", "sheet_cell_refused_box", "sheet_cell_refused"},
    {"user parameter Nota = ver Temperature 900", "user_parameter_words_refused_box", nullptr},
    {"uniform spread 30000 eV at 10 keV", "sheet_spread_refused_box", "sheet_spread_refused"},
    {"Gaussian spread of 100 eV at 10 keV under a threshold of 20000 eV", "sheet_threshold_refused_box",
     "sheet_threshold_refused"},
};

const PicturedRow* Pictured(std::string_view what)
{
    for (const PicturedRow& pictured : kPictured)
        if (what == pictured.what) return &pictured;
    return nullptr;
}

class SheetLimitsProgramRow : public SheetLimitsProgram, public ::testing::WithParamInterface<int>
{
};

} // namespace

TEST(SheetLimitsProgramTable, EveryPicturedRowIsInTheTable)
{
    for (const PicturedRow& pictured : kPictured) {
        const auto& rows = Rows();
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
            return std::string_view(row.what) == pictured.what;
        })) << pictured.what;
    }
}

TEST_P(SheetLimitsProgramRow, IsRefusedNamingTheValueOrSavedAndRun)
{
    // The simulator's tables for boron into silicon, where it looks for them.
    std::filesystem::create_directories(Work() / "sims/Tables");
    for (const char* table : {"N05.den", "N14.den"})
        std::filesystem::copy_file(std::string(TABLES_DIR) + "/" + table, Work() / "sims/Tables" / table);
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1200, 800);

    const int number = GetParam() + 1;
    const Row& row = Rows().at(static_cast<size_t>(GetParam()));
    const PicturedRow* pictured = Pictured(row.what);
    SCOPED_TRACE(row.what);
    const std::string path = Work().string() + "/sims/row" + std::to_string(number) + ".sim";
    std::vector<std::string> boxes;
    int step = 0;
    bool entered = false;
    std::string shot;
    // The user plays each window as it comes up: the sheet is filled in
    // and accepted, a parameter typed into its dialog, a box read and
    // closed, the save dialog given the row's file. A refusal leaves the
    // sheet (or the dialog) open: it is then cancelled.
    CModalUser user([&](QWidget& modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
            AnswerSaveDialog(*dialog, path);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
            if (!FirstLook(*box)) return;
            boxes.push_back(box->text().toStdString());
            // One refusal pictured as the user sees it, the sheet behind it.
            // A refusal belongs to the window it refuses (the sheet, or the
            // parameter's dialog), in front of it.
            QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            auto* over = qobject_cast<CSimPSht*>(owner);
            if (!row.says.empty()) {
                EXPECT_TRUE(over || (owner && owner->objectName() == "CNuevosParametros"))
                    << "the box is not the refused window's: " << boxes.back();
            }
            if (pictured && shot.empty()) {
                shot = SaveScreenshot(*box, pictured->box);
                if (over && pictured->sheet) SaveScreenshot(*over, pictured->sheet);
            }
            box->reject();
            return;
        }
        if (auto* sheet = qobject_cast<CSimPSht*>(&modal)) {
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
                sheet->OkButton()->click();
            } else if (!boxes.empty() && step < 3) {
                // Refused: the sheet stays open, and is left.
                step = 3;
                sheet->CancelButton()->click();
            }
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(&modal)) {
            // The new parameter's dialog: typed once; refused, it is left.
            if (!entered) {
                entered = true;
                EnterParameter(*dialog, row.parameters.front());
            } else if (!boxes.empty()) {
                dialog->reject();
            }
        }
    });
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    if (pictured) {
        EXPECT_FALSE(shot.empty()) << "the refusal was not pictured";
    }
    const std::string in = path.substr(0, path.size() - 4) + ".in";
    if (!row.says.empty()) {
        ASSERT_FALSE(boxes.empty()) << "not refused";
        EXPECT_NE(boxes.front().find(row.says), std::string::npos) << boxes.front();
        EXPECT_FALSE(std::filesystem::exists(in)) << "a file was written";
        return;
    }
    // Taken: saved, and the simulator runs its two ions.
    for (const std::string& b : boxes)
        EXPECT_NE(b.find("tiene que guardarse"), std::string::npos) << "refused: " << b;
    ASSERT_TRUE(std::filesystem::exists(in)) << "no parameter file was written";
    const std::string command = "cd '" + Work().string() + "/sims' && '" + TRACKSIM_PATH + "' row" +
                                std::to_string(number) + ".in > row" + std::to_string(number) + ".log 2>&1";
    const int status = std::system(command.c_str());
    std::string log;
    (void)kyt::ReadFileText(Work().string() + "/sims/row" + std::to_string(number) + ".log", log, nullptr);
    EXPECT_EQ(status, 0) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

namespace {

// A case's name: its row's number and words.
std::string RowName(const ::testing::TestParamInfo<int>& info)
{
    char number[16];
    std::snprintf(number, sizeof number, "%02d", info.param + 1);
    std::string name = number;
    bool gap = true;
    for (const char* c = Rows().at(static_cast<size_t>(info.param)).what; *c; ++c) {
        const bool word = std::isalnum(static_cast<unsigned char>(*c)) != 0;
        if (word && gap) name += '_';
        if (word) name += *c;
        gap = !word;
    }
    return name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Table, SheetLimitsProgramRow, ::testing::Range(0, static_cast<int>(Rows().size())),
                         RowName);

// In English: boron at 10 keV with a Gaussian spread of 100 eV under a
// threshold of 20000 eV, which no ion would be launched above, is refused on
// OK in the English texts, "Avanzado 2" in front with the threshold
// selected, and nothing is written.
TEST_F(SheetLimitsProgram, AThresholdNoIonIsLaunchedAboveIsRefusedInEnglish)
{
    // Its module sits beside the programs in the build.
    m_docs.preferences.Lang = 0;
    m_docs.language = 0;
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1200, 800);
    const std::string path = Work().string() + "/sims/umbral.sim";
    std::vector<std::string> boxes;
    std::string shot;
    int step = 0;
    CModalUser user([&](QWidget& modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(&modal)) {
            AnswerSaveDialog(*dialog, path);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
            if (!FirstLook(*box)) return;
            boxes.push_back(box->text().toStdString());
            if (shot.empty()) shot = SaveScreenshot(*box, "sheet_threshold_refused_box_en");
            box->reject();
            return;
        }
        auto* sheet = qobject_cast<CSimPSht*>(&modal);
        if (!sheet) return;
        if (step == 0) {
            sheet->SetActivePage(CSimPSht::kElementsPage);
            static_cast<CSimPPg2*>(sheet->GetPage(CSimPSht::kElementsPage))->AddElement("B");
            sheet->SetActivePage(CSimPSht::kImplantsPage);
            ImplantBoron(*sheet, 2, 10000);
            sheet->SetActivePage(CSimPSht::kAdvancedPage);
            Item(*sheet, CSimPSht::kAdvancedPage, CSimPPg8::kSpread)->SelectOption(2);
            Item(*sheet, CSimPSht::kAdvancedPage, CSimPPg8::kSigma)->SetValue(100.0);
            sheet->SetActivePage(CSimPSht::kAdvanced2Page);
            Item(*sheet, CSimPSht::kAdvanced2Page, CSimPPg9::kThreshold)->SetValue(20000.0);
            sheet->SetActivePage(0);
            ++step;
            sheet->OkButton()->click();
        } else if (step == 1 && !boxes.empty()) {
            EXPECT_EQ(sheet->GetActiveIndex(), CSimPSht::kAdvanced2Page);
            EXPECT_EQ(sheet->GetPage(CSimPSht::kAdvanced2Page)->Grid().GetCurSel(),
                      Item(*sheet, CSimPSht::kAdvanced2Page, CSimPPg9::kThreshold));
            ++step;
            sheet->CancelButton()->click();
        }
    });
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    ASSERT_EQ(step, 2) << "not refused";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0],
        "Threshold Energy (ThresholdEnergy) = 20000: with the Gaussian spread, implant 1 (Energy = 10000 eV, "
        "σ = 100 eV) launches only a share of < 1e-300 of its ions above the threshold energy, and the "
        "simulator draws again every energy that falls at or below the threshold: it takes only values "
        "that leave a share of at least 0.0001 above it");
    EXPECT_FALSE(shot.empty());
    EXPECT_FALSE(std::filesystem::exists(Work() / "sims/umbral.in")) << "a file was written";
}
