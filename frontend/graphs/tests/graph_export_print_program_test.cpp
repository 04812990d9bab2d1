// Graphs leaving the program, on a 1024 x 768 screen with the simulations
// list docked (the program's default layout): a graph saved in the file type
// chosen in the save dialog, a 3-D graph of a simulator run printed to a PDF
// page that poppler reads back word by word, and the 3-D graph's Top and
// Side views keeping their axis titles in the small window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMdiArea>
#include <QPageLayout>
#include <QPrinter>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTimer>

#include "customgraphctrl.h"
#include "examplerun.h"
#include "folders.h"
#include "graphdocument.h"
#include "graphdocument3d.h"
#include "graphpreviewdlg.h"
#include "graphs.h"
#include "graphprops.h"
#include "graphview3d.h"
#include "guiapp.h"
#include "mainframe.h"
#include "printprovider.h"
#include "programtest.h"
#include "registration.h"
#include "requests.h"
#include "screenshot.h"
#include "simulation.h"
#include "surface3dctrl.h"

namespace fs = std::filesystem;

namespace {

// Before the test program makes its application: one 1024 x 768 screen.
[[maybe_unused]] const bool kSmallScreen = [] {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + SMALL_SCREEN_CONFIG);
    return true;
}();

std::string TestData(const std::string& name)
{
    const char* dir = std::getenv("KYT_TESTDATA");
    return std::string(dir ? dir : "testdata") + "/" + name;
}

// A program's standard output ("" when it cannot run or fails).
std::string RunTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return {};
    return tool.readAllStandardOutput().toStdString();
}

// The first bytes of a file.
std::string Head(const std::string& path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// A word of a PDF page as poppler's pdftotext finds it, in points.
struct PdfWord
{
    std::string text;
    QRectF box;
};
struct PdfPage
{
    QSizeF size;
    std::vector<PdfWord> words;
};

// The words of the first page ("pdftotext -bbox": XHTML with one element per word).
PdfPage ReadPdfWords(const std::string& pdf)
{
    PdfPage page;
    const std::string html = RunTool("pdftotext", {"-bbox", "-f", "1", "-l", "1", QString::fromStdString(pdf), "-"});
    const auto number = [](const std::string& tag, const char* name) {
        const size_t at = tag.find(std::string(name) + "=\"");
        return at == std::string::npos ? 0.0 : std::atof(tag.c_str() + at + std::string(name).size() + 2);
    };
    size_t at = html.find("<page ");
    if (at == std::string::npos) return page;
    const std::string pageTag = html.substr(at, html.find('>', at) - at);
    page.size = QSizeF(number(pageTag, "width"), number(pageTag, "height"));
    while ((at = html.find("<word ", at)) != std::string::npos) {
        const size_t close = html.find('>', at);
        const size_t end = html.find("</word>", close);
        if (close == std::string::npos || end == std::string::npos) break;
        const std::string tag = html.substr(at, close - at);
        const double x0 = number(tag, "xMin"), y0 = number(tag, "yMin"), x1 = number(tag, "xMax"),
                     y1 = number(tag, "yMax");
        page.words.push_back({html.substr(close + 1, end - close - 1), QRectF(QPointF(x0, y0), QPointF(x1, y1))});
        at = end;
    }
    return page;
}

class GraphsOnASmallScreen : public BuildProgramTest
{
protected:
    void SetUp() override
    {
        BuildProgramTest::SetUp();
        if (HasFatalFailure()) return;
        ResetChosenPageLayout();
        // In English (the language module sits beside the programs).
        m_docs.preferences.Lang = 0;
        m_docs.language = 0;
        // Prints go into a PDF file instead of to a printer: the real print
        // provider, told the file.
        m_registry.AddDialogProvider(std::string(CPrintRequest::kName), [this](kyt::IModalDialog& d, QWidget* parent) {
            auto* request = dynamic_cast<CPrintRequest*>(&d);
            if (!request || m_pdf.empty()) return kyt::MsgResult::Cancel;
            request->pdfFile = m_pdf;
            return ShowPrintRequest(*request, parent);
        });
        RegisterFrontEndUnits(m_registry);
    }

    // The program started on the whole screen, with one simulation "example".
    CSimulation* Start()
    {
        if (!theApp.InitInstance()) return nullptr;
        auto owned = std::make_unique<CSimulation>(1, 1, 1, false);
        CSimulation* sim = owned.get();
        sim->m_Name = "example";
        sim->m_PathName = (Work() / "sims/example.sim").string();
        if (!m_docs.simulations.Add(owned, true)) return nullptr;
        theApp.MainFrame()->showMaximized();
        QApplication::processEvents();
        return sim;
    }

    // The simulator's 3-D histogram of the example, in the simulation's folder.
    std::string Histogram()
    {
        fs::create_directories(Work() / "sims/example");
        if (!RunExampleImplant(m_dir / "run", 200)) return {};
        const std::string histogram = (Work() / "sims/example/Ion.01.histo3D.bin").string();
        fs::copy_file(m_dir / "run/Dimplant.in/Ion.01.histo3D.bin", histogram);
        return histogram;
    }

    std::string m_pdf;
};

// The user of the save dialog: chooses the file type whose text starts with
// type and types name, then saves. Message boxes are kept and closed.
class CSaveAsUser
{
public:
    CSaveAsUser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(10);
    }
    QString type, name;
    std::vector<std::string> boxes;
    bool typeFound = false;

private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            typeFound = false;
            for (const QString& filter : dialog->nameFilters())
                if (filter.startsWith(type)) {
                    dialog->selectNameFilter(filter);
                    typeFound = true;
                }
            dialog->selectFile(name);
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->reject();
        } else if (auto* preview = dynamic_cast<CGraphPreviewDlg*>(modal)) {
            preview->accept(); // the columns of a new graph, as proposed
        }
    }
    QTimer m_timer;
};

} // namespace

TEST_F(GraphsOnASmallScreen, AGraphIsSavedInTheFileTypeChosenItsExtensionAddedToABareName)
{
    fs::create_directories(Work() / "sims/example");
    const std::string data = (Work() / "sims/example/Histo1D.01_01").string();
    fs::copy_file(TestData("Histo1D.01_01"), data);
    CSimulation* sim = Start();
    ASSERT_NE(sim, nullptr);
    CSaveAsUser user;
    CGraph* graph = sim->m_Graphs->NewGraph2D(data);
    ASSERT_NE(graph, nullptr);
    CAppMessage open(WM_GRAPH_OPEN, sim);
    open.graph = graph;
    theApp.Messages().Send(open);
    ASSERT_EQ(theApp.MainFrame()->OpenDocuments().size(), 1u);
    auto* view = dynamic_cast<CGraphDocumentView*>(theApp.MainFrame()->OpenDocuments()[0]->view.get());
    ASSERT_NE(view, nullptr);

    // Each file's first bytes are its format's signature.
    struct Case
    {
        const char* type;
        const char* typed;
        const char* written;
        std::string signature;
    };
    const Case cases[] = {
        {"PNG", "perfil", "perfil.png", "\x89PNG\r\n\x1a\n"},
        {"Bitmaps", "perfil_mapa", "perfil_mapa.bmp", "BM"},
        {"PDF", "perfil_doc", "perfil_doc.pdf", "%PDF-"},
        // A name with its own extension keeps it, and is written as it says.
        {"PNG", "perfil.bmp", "perfil.bmp", "BM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.typed);
        user.type = c.type;
        user.name = QString::fromStdString((m_dir / c.typed).string());
        view->Control()->SaveAsAsked();
        EXPECT_TRUE(user.typeFound) << "no file type " << c.type;
        const std::string written = (m_dir / c.written).string();
        ASSERT_TRUE(fs::exists(written)) << "nothing at " << written;
        EXPECT_EQ(Head(written, c.signature.size()), c.signature);
        if (std::string(c.typed) != c.written) {
            EXPECT_FALSE(fs::exists(m_dir / c.typed)) << "written without the extension";
        }
    }
    EXPECT_FALSE(fs::exists(m_dir / "perfil.png.bmp"));
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
}

namespace {

// The 3-D graph of the histogram opened in the program; null when it did not open.
CGraph3DDocumentView* Open3DGraph(CSimulation& sim, const std::string& histogram)
{
    CGraph* graph = sim.m_Graphs->NewGraph3D(histogram);
    if (!graph) return nullptr;
    CAppMessage open(WM_GRAPH3D_OPEN, &sim);
    open.graph = graph;
    theApp.Messages().Send(open);
    CMainFrame* frame = theApp.MainFrame();
    if (frame->OpenDocuments().size() != 1) return nullptr;
    auto* view = dynamic_cast<CGraph3DDocumentView*>(frame->OpenDocuments()[0]->view.get());
    if (!view) return nullptr;
    QApplication::processEvents();
    view->Control()->Flush();
    return view;
}

// Distance from a point to a rectangle (0 inside).
double Distance(const QPointF& p, const QRectF& r)
{
    const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
    return std::hypot(dx, dy);
}

std::string Describe(const PdfWord& w)
{
    std::ostringstream out;
    out << '"' << w.text << "\" at " << w.box.left() << "," << w.box.top() << " - " << w.box.right() << ","
        << w.box.bottom();
    return out.str();
}

} // namespace

TEST_F(GraphsOnASmallScreen, APrinted3DGraphHasItsTitleAxisTitlesAndLabelsOnThePageWhereTheScreenHasThem)
{
    const std::string histogram = Histogram();
    ASSERT_FALSE(histogram.empty()) << "the simulator did not write its 3-D histogram";
    CSimulation* sim = Start();
    ASSERT_NE(sim, nullptr);
    CGraph3DDocumentView* view = Open3DGraph(*sim, histogram);
    ASSERT_NE(view, nullptr);
    CSurface3DCtrl& ctrl = *view->Control();
    view->View()->AccumulateButton()->click();
    ctrl.Flush();
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "graph3d_before_printing_1024x768").empty());

    // Printed through the program's print request into a PDF file.
    m_pdf = (m_dir / "graph3d.pdf").string();
    ASSERT_TRUE(ctrl.Print());
    const PdfPage page = ReadPdfWords(m_pdf);
    ASSERT_FALSE(page.size.isEmpty()) << "pdftotext (poppler-utils) must be installed";
    const std::string prefix = (m_dir / "graph3d_page").string();
    RunTool("pdftoppm", {"-r", "60", "-png", "-singlefile", QString::fromStdString(m_pdf), QString::fromStdString(prefix)});
    QImage(QString::fromStdString(prefix + ".png"))
        .save(QString::fromStdString(ScreenshotFolder() + "/graph3d_printed_page.png"));

    // Every word lies on the page, and no two words cover each other (axis
    // titles on tick labels, labels run together at a corner).
    const QRectF sheet(QPointF(0, 0), page.size);
    for (const PdfWord& w : page.words) EXPECT_TRUE(sheet.contains(w.box)) << Describe(w);
    for (size_t i = 0; i < page.words.size(); ++i)
        for (size_t j = i + 1; j < page.words.size(); ++j)
            EXPECT_FALSE(page.words[i].box.intersects(page.words[j].box))
                << Describe(page.words[i]) << " and " << Describe(page.words[j]);

    // The page shows the screen's picture enlarged into the printable area:
    // each label of the screen's layout is a word of its own at its place,
    // the title the top line.
    const Surface3DModel& model = ctrl.Model();
    const SurfaceScene scene = BuildSurfaceScene(model, QRectF(ctrl.rect()));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QRectF paper = printer.pageLayout().paintRectPoints().toRectF();
    const double scale = std::min(paper.width() / ctrl.width(), paper.height() / ctrl.height());
    const auto toScreen = [&](const QRectF& r) {
        return QRectF((r.topLeft() - paper.topLeft()) / scale, r.size() / scale);
    };
    ASSERT_FALSE(scene.labels.empty());
    for (const SurfaceScene::Label& label : scene.labels) {
        const std::string first = label.text.split(' ', Qt::SkipEmptyParts).value(0).toStdString();
        if (first.empty()) continue;
        double nearest = 1e9;
        for (const PdfWord& w : page.words)
            if (w.text == first) nearest = std::min(nearest, Distance(label.at, toScreen(w.box)));
        // The anchor is an edge or the middle of the label's text.
        EXPECT_LT(nearest, 6.0) << "label \"" << label.text.toStdString() << "\" at " << label.at.x() << ","
                                << label.at.y();
    }
    const std::string title = model.Text(plot3d::kCaption);
    ASSERT_FALSE(title.empty());
    double titleBottom = -1;
    for (const QString& part : QString::fromStdString(title).split(' ', Qt::SkipEmptyParts)) {
        const auto found = std::find_if(page.words.begin(), page.words.end(),
                                        [&](const PdfWord& w) { return w.text == part.toStdString(); });
        ASSERT_NE(found, page.words.end()) << "title word " << part.toStdString() << " is not on the page";
        EXPECT_TRUE(toScreen(found->box).intersects(scene.titleRect)) << Describe(*found);
        titleBottom = std::max(titleBottom, found->box.bottom());
    }
    for (const PdfWord& w : page.words) {
        if (title.find(w.text) == std::string::npos) {
            EXPECT_GT(w.box.top(), titleBottom) << Describe(w);
        }
    }
}

TEST_F(GraphsOnASmallScreen, TheTopAndSideViewsKeepEveryAxisTitleInTheWindow)
{
    const std::string histogram = Histogram();
    ASSERT_FALSE(histogram.empty()) << "the simulator did not write its 3-D histogram";
    CSimulation* sim = Start();
    ASSERT_NE(sim, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(1024, 768));
    CGraph3DDocumentView* view = Open3DGraph(*sim, histogram);
    ASSERT_NE(view, nullptr);
    CSurface3DCtrl& ctrl = *view->Control();
    view->View()->AccumulateButton()->click();
    CMainFrame& frame = *theApp.MainFrame();
    QWidget& documents = *frame.DocumentArea()->viewport();
    struct Preset
    {
        int button;
        const char* name;
    };
    // The whole screen, and the height left under a window manager's title
    // bar, and under a panel as well.
    for (const int height : {768, 738, 708}) {
        if (height == 768) {
            frame.showMaximized();
        } else {
            frame.showNormal();
            frame.setGeometry(0, 0, 1024, height);
        }
        QApplication::processEvents();
        for (const Preset preset : {Preset{1, "top"}, Preset{2, "side"}}) {
            SCOPED_TRACE(std::string(preset.name) + " at 1024x" + std::to_string(height));
            view->View()->PresetButton(preset.button)->click();
            QApplication::processEvents();
            ctrl.Flush();
            if (height != 738) {
                EXPECT_FALSE(SaveScreenshot(frame, "graph3d_" + std::string(preset.name) + "_1024x" + std::to_string(height))
                                 .empty());
            }
            // The picture is inside the documents' area, not cut off at its bottom ...
            const QRect shown(ctrl.mapTo(&documents, QPoint(0, 0)), ctrl.size());
            EXPECT_TRUE(documents.rect().contains(shown))
                << "picture " << shown.top() << ".." << shown.bottom() << " in an area of height " << documents.height();
            // ... and every axis title seen side-on is inside the picture
            // (read back as words from a PDF of the same size).
            const std::string pdf = (m_dir / (std::string(preset.name) + ".pdf")).string();
            ASSERT_TRUE(ctrl.SaveImage(pdf));
            const PdfPage page = ReadPdfWords(pdf);
            ASSERT_FALSE(page.size.isEmpty()) << "pdftotext (poppler-utils) must be installed";
            const QRectF sheet(QPointF(0, 0), page.size);
            // From above the value axis is seen end-on, from the side the depth axis.
            std::vector<int> legends{plot3d::kLegendP};
            legends.push_back(preset.button == 1 ? plot3d::kLegendQ : plot3d::kLegendV);
            for (const int legend : legends) {
                const std::string text = ctrl.Model().Text(legend);
                const std::string first =
                    QString::fromStdString(text).split(' ', Qt::SkipEmptyParts).value(0).toStdString();
                ASSERT_FALSE(first.empty()) << legend;
                const auto found = std::find_if(page.words.begin(), page.words.end(),
                                                [&](const PdfWord& w) { return w.text == first && sheet.contains(w.box); });
                EXPECT_NE(found, page.words.end()) << "axis title \"" << text << "\" is not in the picture";
            }
        }
    }
    // The column of buttons is all there: scrolled to its end, its last button shows.
    QPushButton* last = view->View()->RotateButton(2);
    auto* column = qobject_cast<QScrollArea*>(last->parentWidget()->parentWidget()->parentWidget());
    ASSERT_NE(column, nullptr);
    column->ensureWidgetVisible(last);
    QApplication::processEvents();
    EXPECT_TRUE(column->viewport()->rect().contains(QRect(last->mapTo(column->viewport(), QPoint(0, 0)), last->size())));
    EXPECT_FALSE(SaveScreenshot(frame, "graph3d_column_scrolled_1024x708").empty());
}
