// In the program itself: a researcher makes 20 nm of oxide over silicon the
// natural way (both layers from the stored materials, the oxide then made
// thinner) and presses Aceptar. The sheet refuses, naming both layers and the
// XMin that mends it, before any file the simulator would refuse is written;
// with that XMin the simulation is taken and its parameter file written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
#include "mainframe.h"
#include "programsteps.h"
#include "programtest.h"
#include "screenshot.h"
#include "simppg2.h"
#include "simppg3.h"
#include "simpsht.h"
#include "textfile.h"

namespace {

class SheetLimitsProgram : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        const char* binary = std::getenv("KYT_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        kyt::SetProgramFolder(std::string(binary) + "/");
        CSimulation::ResetNameCounter();
        m_docs.materialList.AddBuiltIns();
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
    }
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
                box->grab().save("/tmp/sheet_layers_refused_box.png");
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
            if (QPixmap picture = sheet->grab(); !picture.isNull()) picture.save("/tmp/sheet_layers_refused.png");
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
