// A 2-D graph in the main frame: a depth profile the simulator wrote becomes
// a graph through the preview dialog, opens in its window, takes a
// logarithmic concentration axis through the control's property dialog, is
// saved as PNG and PDF, and is renamed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QTimer>

#include <qcustomplot.h>

#include "appdocuments.h"
#include "appmessages.h"
#include "classes.h"
#include "customgraphctrl.h"
#include "folders.h"
#include "frameservices.h"
#include "graphdocument.h"
#include "graphpreviewdlg.h"
#include "graphproviders.h"
#include "graphpropsdlg.h"
#include "graphs.h"
#include "mainframe.h"
#include "scratch.h"
#include "screenshot.h"
#include "simulation.h"
#include "stringtable.h"

namespace {

// Joins the file name to the folder named by KYT_TESTDATA, or to the relative folder "testdata"
// when that variable is unset; for example "Histo1D.01_01" with no variable gives
// "testdata/Histo1D.01_01".
std::string TestDataPath(const std::string& name)
{
    const char* dir = std::getenv("KYT_TESTDATA");
    return std::string(dir ? dir : "testdata") + "/" + name;
}

// Answers whichever dialog is up, as a user would, and records its title.
class DialogScript : public QObject
{
public:
    // The timer fires only while an event loop runs, such as the one inside a modal dialog, so it
    // can answer dialogs that block the test's own code. Each tick that finds a modal widget
    // records its title and then acts, so an action that leaves the dialog open records the same
    // title again 20 ms later; the tests expect one entry because their actions accept at once.
    explicit DialogScript(std::function<void(QWidget*)> act) : m_act(std::move(act))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                seen.push_back(w->windowTitle().toStdString());
                m_act(w);
            }
        });
        m_timer.start();
    }
    std::vector<std::string> seen;

private:
    std::function<void(QWidget*)> m_act;
    // Declared last, so it is destroyed first and its ticks stop before m_act and seen go away.
    QTimer m_timer;
};

} // namespace

TEST(GraphInTheFrame, DepthProfileOnALogAxisSavedAsPngAndPdf)
{
    ScratchFolder dir;
    kyt::ResetStringTable();
    RegisterDocumentClasses();
    ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
    CSimulation::ResetNameCounter();
    // The trailing slash lets results + file name form a path with plain string concatenation, as
    // the copy and the preview title below rely on.
    const std::string results = dir / "sims/example/";
    std::filesystem::create_directories(results);
    std::filesystem::copy_file(TestDataPath("Histo1D.01_01"), results + "Histo1D.01_01");

    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope(ui);
    // The handler picks a dialog by its name and shows the real preview or property dialog; the
    // DialogScript timers press OK on those. Every other dialog is answered Cancel.
    ui.SetModalHandler([](kyt::IModalDialog& request) {
        if (request.DialogName() == "CGraphPreviewDlg") return ShowGraphPreview(request, 15);
        if (request.DialogName() == "CGraphPropertiesDlg") return ShowGraphProperties(request);
        return kyt::MsgResult::Cancel;
    });
    CRecordingAppDocuments docs;
    docs.preferences.LoadWsp = false;
    docs.preferences.ConfirmExit = false;
    CRecordingWorkspaceBars bars;
    CRecordingRunControl runs;
    CRecordingDocumentFactory otherViews;
    CRecordingMessageBus bus;
    CGraphDocumentFactory views(
        &otherViews,
        [&] {
            GraphViewServices s;
            s.bus = &bus;
            s.simsFolder = dir / "sims/";
            return s;
        },
        [] { return false; });
    CMainFrame::Services services;
    services.documents = &docs;
    services.bus = &bus;
    services.bars = &bars;
    services.runs = &runs;
    services.views = &views;
    services.autoSave = false;
    {
        CMainFrame frame(services);
        // The bus gets its target before OnCreate so that messages sent from then on reach the
        // frame.
        bus.SetTarget(&frame);
        ASSERT_TRUE(frame.OnCreate());
        frame.resize(1400, 1000);
        auto owned = std::make_unique<CSimulation>(1, 1, 1, false);
        // The raw pointer is taken before Add, which receives the owning pointer, so the test can
        // still reach the simulation afterwards.
        CSimulation* sim = owned.get();
        sim->m_Name = "example";
        ASSERT_TRUE(docs.simulations.Add(owned, true));

        // The preview: the file is a table of two columns; OK keeps 1 and 2.
        CGraph* graph = nullptr;
        {
            // The script lives only in this block, so its timer stops before the property dialog
            // is shown later.
            DialogScript script([](QWidget* w) {
                if (auto* preview = dynamic_cast<CGraphPreviewDlg*>(w)) preview->accept();
            });
            graph = sim->m_Graphs->NewGraph2D(results + "Histo1D.01_01");
            EXPECT_EQ(script.seen, (std::vector<std::string>{"Cambiar ejes: " + results + "Histo1D.01_01"}));
        }
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(graph->m_Name, "Graphic 0000");

        CAppMessage open(WM_GRAPH_OPEN, sim);
        open.graph = graph;
        bus.Send(open);
        ASSERT_EQ(frame.OpenDocuments().size(), 1u);
        const auto& doc = *frame.OpenDocuments()[0];
        auto* view = dynamic_cast<CGraphDocumentView*>(doc.view.get());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(doc.window->windowTitle().toStdString(), "example - Graphic 0000");
        // m_Property20 holds the logarithmic y flag; it starts false here and is what the double
        // click below must turn on.
        EXPECT_FALSE(graph->m_Property20);

        // A double click opens the property dialog; the user makes the
        // concentration axis logarithmic and presses OK; the model keeps it.
        {
            DialogScript script([](QWidget* w) {
                if (auto* props = dynamic_cast<CGraphPropertiesDlg*>(w)) {
                    qobject_cast<QCheckBox*>(props->Field(plot2d::kYLog))->setChecked(true);
                    props->accept();
                }
            });
            QWidget* canvas = view->Control()->Plot();
            QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(60, 60), canvas->mapToGlobal(QPointF(60, 60)),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &click);
            // The dialog may open after sendEvent returns, so events are processed in 20 ms
            // slices, up to 50 times (about one second), until the model shows the log flag.
            for (int i = 0; i < 50 && !graph->m_Property20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_EQ(script.seen, (std::vector<std::string>{"Propiedades de la gráfica"}));
        }
        EXPECT_TRUE(graph->m_Property20);
        EXPECT_EQ(view->Control()->Plot()->yAxis->scaleType(), QCPAxis::stLogarithmic);

        // Saved from the control's menu command as PNG and as PDF.
        for (const char* name : {"profile.png", "profile.pdf"}) {
            const std::string path = dir / name;
            // The queued path answers the next file dialog that SaveAsAsked opens; a size above
            // 1000 bytes rules out an empty or stub file.
            ui.QueueFile(path);
            view->Control()->SaveAsAsked();
            EXPECT_TRUE(std::filesystem::exists(path)) << name;
            EXPECT_GT(std::filesystem::file_size(path), 1000u) << name;
        }
        // An empty message list means neither save reported an error.
        EXPECT_TRUE(ui.Messages().empty());
        EXPECT_FALSE(SaveScreenshot(frame, "graph2d_frame_profile_log").empty());

        // Renamed in its view: the window's title follows and the bars hear of it.
        bus.Clear();
        view->View()->OnNameChanged("Perfil de boro");
        EXPECT_EQ(graph->m_Name, "Perfil de boro");
        EXPECT_EQ(doc.window->windowTitle().toStdString(), "example - Perfil de boro");
        ASSERT_EQ(bus.Ids().size(), 1u);
        EXPECT_EQ(bus.Ids()[0], WM_GRAPHS_CHANGED);
        frame.close();
    }
    // Run once the frame is gone, so no global state from this test is left for the next one.
    docs.simulations.DeleteAll();
    kyt::ResetFolders();
}
