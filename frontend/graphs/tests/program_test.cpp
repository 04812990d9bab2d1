// The 2-D graphs in the real program: start-up with every registered part
// and the Qt UI service, a depth profile the simulator wrote made into a
// graph through the preview dialog, a second series added through the file
// dialog, the concentration axis made logarithmic in the control's property
// dialog, and the plot saved as PNG and PDF. Screenshots along the way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <qcustomplot.h>

#include "customgraphctrl.h"
#include "folders.h"
#include "graphdocument.h"
#include "graphpreviewdlg.h"
#include "graphpropsdlg.h"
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

std::string TestData(const std::string& name)
{
    const char* dir = std::getenv("KYT_TESTDATA");
    return std::string(dir ? dir : "testdata") + "/" + name;
}

// Answers the dialogs the way a user would, while it lives: file dialogs get
// the next queued path, the preview is confirmed, the property dialog gets
// a logarithmic y axis (and a screenshot), message boxes are kept and closed.
class UserScript
{
public:
    UserScript()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(10);
    }
    std::vector<QString> files;
    std::vector<std::string> seen;
    std::vector<std::string> boxes;

private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (files.empty()) return;
            seen.push_back("file dialog");
            dialog->selectFile(files.front());
            files.erase(files.begin());
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->reject();
        } else if (auto* preview = dynamic_cast<CGraphPreviewDlg*>(modal)) {
            seen.push_back(preview->windowTitle().toStdString());
            preview->accept();
        } else if (auto* props = dynamic_cast<CGraphPropertiesDlg*>(modal)) {
            seen.push_back(props->windowTitle().toStdString());
            qobject_cast<QCheckBox*>(props->Field(plot2d::kYLog))->setChecked(true);
            EXPECT_FALSE(SaveScreenshot(*props, "program_graph2d_property_dialog").empty());
            props->accept();
        }
    }
    QTimer m_timer;
};

} // namespace

using GraphsInTheProgram = ProgramTest;

TEST_F(GraphsInTheProgram, DepthProfileTwoSeriesLinearAndLogSavedAsPngAndPdf)
{
    fs::create_directories(m_dir / "work/sims/example");
    RegisterFrontEndUnits(m_registry);

    // The simulator's depth profile of the example run, and a second,
    // deeper one made from it.
    const std::string first = (m_dir / "work/sims/example/Histo1D.01_01").string();
    const std::string second = (m_dir / "work/sims/example/Histo1D.02_01").string();
    fs::copy_file(TestData("Histo1D.01_01"), first);
    {
        std::ifstream in(first);
        std::ofstream out(second);
        std::string line;
        double z = 0, c = 0;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#' && std::sscanf(line.c_str(), "%lf %lf", &z, &c) == 2)
                out << z + 40 << ' ' << c / 3 << '\n';
    }
    {
        ASSERT_TRUE(theApp.InitInstance());
        CMainFrame* frame = theApp.MainFrame();
        frame->resize(1400, 1000);
        auto owned = std::make_unique<CSimulation>(1, 1, 1, false);
        CSimulation* sim = owned.get();
        sim->m_Name = "example";
        ASSERT_TRUE(m_docs.simulations.Add(owned, true));

        UserScript user;
        CGraph* graph = sim->m_Graphs->NewGraph2D(first);
        ASSERT_NE(graph, nullptr);
        CAppMessage open(WM_GRAPH_OPEN, sim);
        open.graph = graph;
        theApp.Messages().Send(open);
        ASSERT_EQ(frame->OpenDocuments().size(), 1u);
        auto* view = dynamic_cast<CGraphDocumentView*>(frame->OpenDocuments()[0]->view.get());
        ASSERT_NE(view, nullptr) << "the 2-D graph window is not the registered view";

        // "Añadir": the file dialog, then the preview.
        user.files.push_back(QString::fromStdString(second));
        view->View()->AddButton()->click();
        ASSERT_EQ(graph->m_Series.size(), 2u);
        graph->m_Series[1]->m_Property10 = Rgb(30, 60, 200);
        view->View()->OnUpdate(second);
        EXPECT_FALSE(SaveScreenshot(*frame, "program_graph2d_two_series_linear").empty());

        // A double click: the property dialog makes the y axis logarithmic.
        QWidget* canvas = view->Control()->Plot();
        QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(80, 80), canvas->mapToGlobal(QPointF(80, 80)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &click);
        for (int i = 0; i < 100 && !graph->m_Property20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(graph->m_Property20);
        EXPECT_EQ(view->Control()->Plot()->yAxis->scaleType(), QCPAxis::stLogarithmic);
        EXPECT_FALSE(SaveScreenshot(*frame, "program_graph2d_two_series_log").empty());

        // Saved from the control's command as PNG and as PDF.
        for (const char* name : {"profile.png", "profile.pdf"}) {
            const std::string path = (m_dir / name).string();
            user.files.push_back(QString::fromStdString(path));
            view->Control()->SaveAsAsked();
            EXPECT_TRUE(fs::exists(path)) << name;
            if (fs::exists(path)) {
                EXPECT_GT(fs::file_size(path), 1000u) << name;
            }
        }
        EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
        EXPECT_EQ(user.seen, (std::vector<std::string>{"Cambiar ejes: " + first, "file dialog",
                                                       "Cambiar ejes: " + second, "Propiedades de la gráfica",
                                                       "file dialog", "file dialog"}));
    }
}
