// The 2-D graphs in the real program: start-up with every registered part
// and the Qt UI service, a depth profile the simulator wrote made into a
// graph through the preview dialog, a second series added through the file
// dialog, the concentration axis made logarithmic in the control's property
// dialog, and the plot saved as PNG and PDF; "Crear Gráfica" on the Pearson
// IV file of a run in which no ion stayed. Screenshots along the way.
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
#include "examplerun.h"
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
#include "simtreebuilder.h"
#include "simtreectrl.h"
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
    std::string boxShot; // the name to save the next message box under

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
            if (!boxShot.empty()) {
                EXPECT_FALSE(SaveScreenshot(*box, boxShot).empty());
            }
            boxShot.clear();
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

// A run in which every ion left through the surface: its Pearson IV file
// holds no moments, and its "Crear Gráfica" says there is nothing to plot
// (not that the file has the wrong format) and opens no graph.
TEST_F(GraphsInTheProgram, CrearGraficaOnAPearsonFileOfARunWhereNoIonStayedSaysThereIsNothingToPlot)
{
    ASSERT_TRUE(RunImplantNoIonStays(m_dir / "run"));
    const fs::path results = m_dir / "work/sims/grazing";
    fs::create_directories(results);
    fs::copy_file(m_dir / "run/Dgrazing.in/PearsonIV_01.dat", results / "PearsonIV_01.dat");
    m_docs.preferences.MultipleSimTree = false; // the one simulations tree
    RegisterFrontEndUnits(m_registry);
    {
        ASSERT_TRUE(theApp.InitInstance());
        CMainFrame* frame = theApp.MainFrame();
        frame->resize(1200, 800);
        UserScript user;
        // Its ".sim" lists the result, as a run that ended leaves it, and
        // is opened as the user opens one (its parameter file is not needed).
        const std::string simFile = (m_dir / "work/sims/grazing.sim").string();
        {
            const InputFileWriter real = SetInputFileWriter([](const CSimulation&, const std::string&) { return true; });
            CSimulation saved(1, 1, 1, false);
            saved.m_Results->m_Folder = results.string() + "/";
            saved.m_Results->Add("PearsonIV_01.dat");
            const bool written = saved.Save(simFile, false, false);
            SetInputFileWriter(real);
            ASSERT_TRUE(written) << (user.boxes.empty() ? "" : user.boxes.front());
        }
        CAppMessage openSim(WM_SIM_OPEN);
        openSim.text = simFile;
        theApp.Messages().Send(std::move(openSim));
        ASSERT_EQ(m_docs.simulations.GetCount(), 1u) << (user.boxes.empty() ? "" : user.boxes.front());
        // Saving and opening say that the default sheet's layer has no atom
        // in its cell: no parameter file is needed here.
        user.boxes.clear();
        ASSERT_TRUE(user.seen.empty()) << user.seen.front();
        CSimulation* sim = m_docs.simulations.GetAt(0);

        auto* tree = frame->findChild<CSimTreeCtrl*>();
        ASSERT_NE(tree, nullptr);
        QTreeWidgetItem* files = CSimTreeCtrl::FindItemByCode(tree->FindSimulationRoot(sim), kCodeFiles);
        ASSERT_NE(files, nullptr);
        QTreeWidgetItem* make = nullptr;
        for (int i = 0; i < files->childCount() && !make; ++i)
            if (files->child(i)->text(0) == QStringLiteral("PearsonIV_01.dat"))
                make = CSimTreeCtrl::FindItemByCode(files->child(i), kCodeMakeGraph);
        ASSERT_NE(make, nullptr) << "the tree offers no graph of PearsonIV_01.dat";
        ASSERT_EQ(make->text(0).toStdString(), "Crear Gráfica");

        user.boxShot = "program_graph2d_nothing_to_plot";
        tree->OnDblClk(make);
        for (int i = 0; i < 100 && user.boxes.empty(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(user.boxes, (std::vector<std::string>{"El fichero no tiene nada que representar: ningún ion quedó "
                                                        "dentro del blanco, y el perfil no tiene momentos"}));
        EXPECT_TRUE(user.seen.empty());
        EXPECT_TRUE(frame->OpenDocuments().empty());
        EXPECT_TRUE(sim->m_Graphs->m_Graphs.empty());
    }
}
