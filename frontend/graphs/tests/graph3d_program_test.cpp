// The 3-D graphs in the real program: start-up with every registered part
// and the Qt UI service, the 3-D histogram of a simulator run opened as a 3-D
// graph through the frame's message, its three planes drawn in each style
// chosen in the settings dialog, a logarithmic value axis, and a graph whose
// histogram was deleted, which shows message 641 and opens nothing.
// Screenshots along the way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "examplerun.h"
#include "folders.h"
#include "graph3dprop.h"
#include "graphdocument3d.h"
#include "graphs.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programtest.h"
#include "registration.h"
#include "screenshot.h"
#include "simulation.h"
#include "stringtable.h"

namespace fs = std::filesystem;

namespace {

// Answers the dialogs the way a user would: the settings dialog gets the
// style and scale asked for (and a screenshot), message boxes are kept and
// closed.
class UserScript
{
public:
    UserScript()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(10);
    }
    int style = 3;
    bool log = false;
    bool screenshot = false;
    std::vector<std::string> boxes;
    int dialogs = 0;

private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->reject();
        } else if (auto* prop = dynamic_cast<CGraph3DProp*>(modal)) {
            ++dialogs;
            prop->Page1()->style->setCurrentIndex(style);
            if (prop->Page1()->logScale->isChecked() != log) prop->Page1()->logScale->click();
            if (screenshot) {
                EXPECT_FALSE(SaveScreenshot(*prop, "program_graph3d_settings_dialog").empty());
            }
            screenshot = false;
            prop->accept();
        }
    }
    QTimer m_timer;
};

} // namespace

using Graph3DInTheProgram = ProgramTest;

TEST_F(Graph3DInTheProgram, SimulatorHistogramInEveryPlaneAndStyleAndADeletedOneShows641)
{
    fs::create_directories(m_dir / "work/sims/example");
    ASSERT_TRUE(RunExampleImplant(m_dir / "run", 400));
    const std::string histogram = (m_dir / "work/sims/example/Ion.01.histo3D.bin").string();
    fs::copy_file(m_dir / "run/Dimplant.in/Ion.01.histo3D.bin", histogram);
    RegisterFrontEndUnits(m_registry);
    {
        ASSERT_TRUE(theApp.InitInstance());
        CMainFrame* frame = theApp.MainFrame();
        frame->resize(1400, 1000);
        auto owned = std::make_unique<CSimulation>(1, 1, 1, false);
        CSimulation* sim = owned.get();
        sim->m_Name = "example";
        sim->m_PathName = (m_dir / "work/sims/example.sim").string();
        ASSERT_TRUE(m_docs.simulations.Add(owned, true));
        UserScript user;

        CGraph* graph = sim->m_Graphs->NewGraph3D(histogram);
        CAppMessage open(WM_GRAPH3D_OPEN, sim);
        open.graph = graph;
        theApp.Messages().Send(open);
        ASSERT_EQ(frame->OpenDocuments().size(), 1u) << (user.boxes.empty() ? "" : user.boxes.front());
        auto* doc = frame->OpenDocuments()[0].get();
        auto* view = dynamic_cast<CGraph3DDocumentView*>(doc->view.get());
        ASSERT_NE(view, nullptr) << "the 3-D graph window is not the registered view";
        CGraphView3D* v = view->View();
        EXPECT_EQ(v->Grid().NX(), 50);
        EXPECT_EQ(graph->m_Name, "Graphic3D 0000");
        EXPECT_EQ(doc->title, "example - Graphic3D 0000");
        ASSERT_NE(doc->window, nullptr);
        EXPECT_EQ(doc->window->windowTitle().toStdString(), doc->title);
        EXPECT_TRUE(fs::exists(m_dir / "work/sims/example/Graphic3D 0000.txt"));

        // The sum over all layers of each plane, in each style chosen in the dialog.
        v->AccumulateButton()->click();
        const char* planes[3] = {"xy", "xz", "yz"};
        const char* styles[4] = {"lines", "points", "combined", "surface"};
        for (int style = 0; style < 4; ++style) {
            user.style = style;
            user.screenshot = style == 3;
            v->PropertiesButton()->click();
            for (int plane = 0; plane < 3; ++plane) {
                v->PlaneButton(plane)->click();
                view->Control()->Flush();
                EXPECT_EQ(SavedGraph3DSettings.PLANO, plane);
                EXPECT_EQ(SavedGraph3DSettings.ESTILO, style);
                EXPECT_FALSE(SaveScreenshot(*frame, std::string("program_graph3d_") + planes[plane] + "_" +
                                                        styles[style])
                                 .empty());
            }
        }
        EXPECT_EQ(user.dialogs, 4);
        // One layer of the XZ plane on a logarithmic value axis.
        v->PlaneButton(1)->click();
        v->LayerSpin()->setValue(24);
        user.log = true;
        v->PropertiesButton()->click();
        view->Control()->Flush();
        EXPECT_EQ(SavedGraph3DSettings.YLOGARITMICO, 1);
        EXPECT_TRUE(view->Control()->Model().logValues);
        EXPECT_FALSE(SaveScreenshot(*frame, "program_graph3d_xz_surface_log").empty());
        v->PresetButton(1)->click();
        view->Control()->Flush();
        EXPECT_FALSE(SaveScreenshot(*frame, "program_graph3d_xz_surface_log_top").empty());
        EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();

        // A graph whose histogram is gone: message 641, no window, the program goes on.
        const std::string gone = (m_dir / "work/sims/example/Ion.02.histo3D.bin").string();
        fs::copy_file(histogram, gone);
        CGraph* second = sim->m_Graphs->NewGraph3D(gone);
        fs::remove(gone);
        CAppMessage openGone(WM_GRAPH3D_OPEN, sim);
        openGone.graph = second;
        theApp.Messages().Send(openGone);
        EXPECT_EQ(frame->OpenDocuments().size(), 1u);
        ASSERT_EQ(user.boxes.size(), 1u);
        EXPECT_EQ(user.boxes[0], "Error abriendo archivo " + gone);
        EXPECT_EQ(second->m_Name, "Graphic3D 0001");
        // The first graph still answers.
        theApp.Messages().Send(open);
        EXPECT_EQ(frame->OpenDocuments().size(), 1u);
        EXPECT_TRUE(frame->isVisible());
    }
}
