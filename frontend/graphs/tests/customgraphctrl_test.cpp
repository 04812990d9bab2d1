// The 2-D control on QCustomPlot, offscreen: the numbered interface, axes,
// exports, the property dialog, and the view on the real control.
#include "customgraphctrl.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include <qcustomplot.h>

#include "graphdocument.h"
#include "graphpreviewdlg.h"
#include "graphpropsdlg.h"
#include "graphstrings.h"
#include "graphs.h"
#include "graphview.h"
#include "recordinggraphctrl.h"
#include "registration.h"
#include "requests.h"
#include "commands.h"
#include "scratch.h"
#include "screenshot.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

using namespace plot2d;

namespace {

std::string TestData(const std::string& name)
{
    const char* dir = std::getenv("KYT_TESTDATA");
    return std::string(dir ? dir : "testdata") + "/" + name;
}

std::string Head(const std::string& path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

long FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : -1;
}

// A value of the property's kind that differs from every default.
GraphValue Sample(const PropertyInfo& p)
{
    switch (p.kind) {
    case Kind::Bool: return p.id == kElementShown || p.id == kGridShown || p.id == kLegendShown ||
                                    p.id == kInLegend || p.id == kMarkerFilled
                                ? false
                                : true;
    case Kind::Int:
        if (p.id == kLegendCorner) return std::int32_t{2};
        if (p.id == kMouseMode) return std::int32_t{2};
        if (p.id == kLanguage) return std::int32_t{0};
        return std::int32_t{3};
    case Kind::Colour: return Rgb(12, 34, 56);
    case Kind::Double: return 2.5;
    case Kind::Text: return p.id == kXFormat || p.id == kYFormat ? std::string("%.2e") : std::string("Texto ñ");
    }
    return {};
}

} // namespace

// Both controls, through the same numbered interface: every property reads
// back what was set, graph properties without an element too.
TEST(GraphControls, GetAfterSetForEveryId)
{
    const std::vector<std::pair<std::string, std::function<std::unique_ptr<IGraphControl>()>>> makers = {
        {"real", [] { return std::unique_ptr<IGraphControl>(new CCustomGraphCtrl); }},
        {"recording", [] { return std::unique_ptr<IGraphControl>(new CRecordingGraphCtrl); }},
    };
    for (const auto& [name, make] : makers) {
        SCOPED_TRACE(name);
        auto ctrl = make();
        ctrl->Invoke(kAddElement);
        ctrl->Invoke(kAddElement);
        ctrl->Set(kCurrentElement, std::int32_t{0});
        for (const PropertyInfo& p : kProperties) {
            SCOPED_TRACE(std::string(p.name));
            const GraphValue v = p.id == kCurrentElement ? GraphValue(std::int32_t{0}) : Sample(p);
            ctrl->Set(p.id, v);
            EXPECT_EQ(ctrl->Get(p.id), v);
        }
        // Element properties stay with their element.
        ctrl->Set(kCurrentElement, std::int32_t{1});
        ctrl->Set(kLineColour, Rgb(1, 1, 1));
        ctrl->Set(kCurrentElement, std::int32_t{0});
        EXPECT_EQ(ctrl->Get(kLineColour), GraphValue(Rgb(12, 34, 56)));
        // Unknown ids answer nothing.
        EXPECT_EQ(ctrl->Get(9999), GraphValue{});
    }
}

TEST(GraphControl, ClampsAndRefusesWhatItCannotShow)
{
    CCustomGraphCtrl ctrl;
    ctrl.Invoke(kAddElement);
    const std::tuple<int, GraphValue, GraphValue> cases[] = {
        {kLineStyle, std::int32_t{99}, std::int32_t{kLastLineStyle}},
        {kMarkerShape, std::int32_t{-4}, std::int32_t{0}},
        {kLegendCorner, std::int32_t{7}, std::int32_t{kLastLegendCorner}},
        {kMouseMode, std::int32_t{-1}, std::int32_t{0}},
        {kLineWidth, std::int32_t{1000}, std::int32_t{kMaxLineWidth}},
        {kXFormat, std::string("%n"), std::string("%g")},
        {kYFormat, std::string("%s%s"), std::string("%g")},
        {kXOffset, std::int32_t{3}, 3.0},
    };
    for (const auto& [id, in, out] : cases) {
        SCOPED_TRACE(id);
        ctrl.Set(id, in);
        EXPECT_EQ(ctrl.Get(id), out);
    }
    // A value of the wrong kind changes nothing.
    ctrl.Set(kXLabel, std::string("kept"));
    ctrl.Set(kXLabel, 3.0);
    EXPECT_EQ(ctrl.Get(kXLabel), GraphValue(std::string("kept")));
    // Without a current element, element properties are not there.
    ctrl.Set(kCurrentElement, std::int32_t{5});
    EXPECT_EQ(ctrl.Get(kCurrentElement), GraphValue(std::int32_t{-1}));
    EXPECT_EQ(ctrl.Get(kLineColour), GraphValue{});
}

TEST(GraphControl, ElementsAfterADeletedOneMoveDown)
{
    CCustomGraphCtrl ctrl;
    for (int i = 0; i < 3; ++i) {
        ctrl.Invoke(kAddElement);
        ctrl.Set(kElementName, std::string(1, static_cast<char>('a' + i)));
    }
    ctrl.Set(kCurrentElement, std::int32_t{2});
    ctrl.Invoke(kDeleteElement, {std::int32_t{1}});
    EXPECT_EQ(ctrl.ElementCount(), 2);
    EXPECT_EQ(ctrl.Get(kCurrentElement), GraphValue(std::int32_t{1}));
    EXPECT_EQ(ctrl.Get(kElementName), GraphValue(std::string("c")));
    EXPECT_EQ(ctrl.Plot()->graphCount(), 2);
    ctrl.Invoke(kDeleteElement, {std::int32_t{7}}); // no such element
    EXPECT_EQ(ctrl.ElementCount(), 2);
}

TEST(GraphControl, AutoRangeFitsTheDataAndTheStoredRangeIsUsedOnRequest)
{
    CCustomGraphCtrl ctrl;
    ctrl.Invoke(kAddElement);
    ctrl.Invoke(kAddPoint, {10.0, -3.0, std::int32_t{0}});
    ctrl.Invoke(kAddPoint, {20.0, 7.0, std::int32_t{0}});
    ctrl.Invoke(kSetRange, {GraphRange{0, 100, 0, 100}});
    ctrl.Set(kUseStoredRange, false);
    EXPECT_EQ(ctrl.Invoke(kGetRange), GraphValue(GraphRange{10, 20, -3, 7}));
    ctrl.Set(kUseStoredRange, true);
    EXPECT_EQ(ctrl.Invoke(kGetRange), GraphValue(GraphRange{0, 100, 0, 100}));
    // A y-only point takes the element's point count as x.
    ctrl.Set(kUseStoredRange, false);
    ctrl.Invoke(kAddYPoint, {50.0, std::int32_t{0}});
    EXPECT_EQ(ctrl.Invoke(kGetRange), GraphValue(GraphRange{2, 20, -3, 50}));
}

TEST(GraphControl, LogAxisShowsDecadesAndLeavesOutValuesThatAreNotPositive)
{
    CCustomGraphCtrl ctrl;
    ctrl.resize(640, 420);
    ctrl.Invoke(kAddElement);
    const double ys[] = {0, 2e15, 3e17, 0, 4e20, -1};
    for (int i = 0; i < 6; ++i) ctrl.Invoke(kAddPoint, {double(i), ys[i], std::int32_t{0}});
    ctrl.Set(kYLog, true);
    const GraphRange r = GraphValueAs<GraphRange>(ctrl.Invoke(kGetRange), {});
    // The fit widens to whole decades around the positive values.
    EXPECT_DOUBLE_EQ(r[2], 1e15);
    EXPECT_DOUBLE_EQ(r[3], 1e21);
    ctrl.Plot()->replot();
    QCPAxis* y = ctrl.Plot()->yAxis;
    EXPECT_EQ(y->scaleType(), QCPAxis::stLogarithmic);
    const QVector<double> ticks = y->tickVector();
    ASSERT_GE(ticks.size(), 2);
    for (double t : ticks) {
        const double decade = std::log10(t);
        EXPECT_NEAR(decade, std::round(decade), 1e-9) << t;
    }
    // Labels are the format's text of each decade ("%g": "1e+16").
    const QVector<QString> labels = y->tickVectorLabels();
    ASSERT_EQ(labels.size(), ticks.size());
    for (int i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i].toDouble(), ticks[i]) << labels[i].toStdString();

    // Back to linear: the zeros and the negative value are there again.
    ctrl.Set(kYLog, false);
    const GraphRange lin = GraphValueAs<GraphRange>(ctrl.Invoke(kGetRange), {});
    EXPECT_DOUBLE_EQ(lin[2], -1);
}

TEST(GraphControl, TickLabelsFollowTheFormatInTheCLocale)
{
    CCustomGraphCtrl ctrl;
    ctrl.resize(640, 420);
    ctrl.Invoke(kAddElement);
    ctrl.Invoke(kAddPoint, {0.0, 0.0, std::int32_t{0}});
    ctrl.Invoke(kAddPoint, {1.0, 1.0, std::int32_t{0}});
    ctrl.Set(kXFormat, std::string("%.2f nm"));
    const char* previous = std::setlocale(LC_NUMERIC, "es_ES.UTF-8");
    ctrl.Flush();
    ctrl.Plot()->replot();
    const QVector<QString> labels = ctrl.Plot()->xAxis->tickVectorLabels();
    if (previous) std::setlocale(LC_NUMERIC, "C");
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& l : labels) {
        EXPECT_TRUE(l.endsWith(" nm")) << l.toStdString();
        EXPECT_TRUE(l.contains('.')) << l.toStdString();
    }
}

TEST(GraphControl, SavesPngPdfAndBmpAndPrints)
{
    ScratchFolder dir;
    CCustomGraphCtrl ctrl;
    ctrl.resize(500, 350);
    ctrl.Invoke(kAddElement);
    ctrl.Invoke(kAddPoint, {1.0, 2.0, std::int32_t{0}});
    ctrl.Invoke(kAddPoint, {2.0, 3.0, std::int32_t{0}});
    struct Case
    {
        const char* name;
        std::string magic;
    };
    const Case cases[] = {{"g.png", "\x89PNG"}, {"g.PDF", "%PDF"}, {"g.bmp", "BM"}, {"g", "BM"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        EXPECT_EQ(ctrl.Invoke(kSaveImage, {path}), GraphValue(true));
        EXPECT_EQ(Head(path, c.magic.size()), c.magic);
    }
    const QImage png(QString::fromStdString(dir / "g.png"));
    EXPECT_EQ(png.size(), ctrl.Plot()->size());
    // A folder that does not exist: reported as a failure.
    EXPECT_EQ(ctrl.Invoke(kSaveImage, {dir / "none/g.png"}), GraphValue(false));

    // Printing goes through the print request; its pages land in a PDF here.
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    const std::string pdf = dir / "printed.pdf";
    ui.SetModalHandler([&](kyt::IModalDialog& d) {
        auto* request = dynamic_cast<CPrintRequest*>(&d);
        if (!request) return kyt::MsgResult::Cancel;
        EXPECT_FALSE(request->preview);
        QPdfWriter writer(QString::fromStdString(pdf));
        QPainter painter(&writer);
        const bool drawn = request->render(painter, QRectF(painter.viewport()), 0);
        return drawn ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    });
    EXPECT_EQ(ctrl.Invoke(kPrint), GraphValue(true));
    EXPECT_EQ(Head(pdf, 4), "%PDF");
    EXPECT_GT(FileSize(pdf), 1000);
}

TEST(GraphControl, SaveAsAsksForAFileAndReportsAFailure)
{
    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    CCustomGraphCtrl ctrl;
    ui.QueueFile(dir / "saved.bmp");
    ctrl.SaveAsAsked();
    EXPECT_EQ(Head(dir / "saved.bmp", 2), "BM");
    ASSERT_EQ(ui.Calls().size(), 1u);
    EXPECT_EQ(ui.Calls()[0].file.defaultExtension, "bmp");
    EXPECT_FALSE(ui.Calls()[0].file.open);
    ui.QueueFile(dir / "missing/saved.png");
    ctrl.SaveAsAsked();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].text.find("missing/saved.png"), std::string::npos);
}

TEST(GraphControl, ContextMenuTextsFollowTheLanguageProperty)
{
    CCustomGraphCtrl ctrl;
    EXPECT_EQ(ctrl.MenuText(517), "Copiar al Portapapeles");
    ctrl.Set(kLanguage, std::int32_t{0});
    EXPECT_EQ(ctrl.MenuText(518), "Save As Bitmap ...");
}

TEST(GraphControl, DoubleClickOpensThePropertyDialogThenReadsBack)
{
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    CCustomGraphCtrl ctrl;
    ctrl.Invoke(kAddElement);
    int readBacks = 0;
    ctrl.SetReadBackHandler([&] { ++readBacks; });
    ui.SetModalHandler([&](kyt::IModalDialog& d) {
        EXPECT_EQ(d.DialogName(), "CGraphPropertiesDlg");
        auto& request = dynamic_cast<CGraphPropertiesRequest&>(d);
        request.control.Set(kYLog, true); // what the user changed
        return kyt::MsgResult::Ok;
    });
    ctrl.show();
    QApplication::processEvents();
    QWidget* canvas = ctrl.Plot();
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(50, 50), canvas->mapToGlobal(QPointF(50, 50)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    QApplication::processEvents();
    EXPECT_EQ(readBacks, 1);
    EXPECT_EQ(ctrl.Get(kYLog), GraphValue(true));
}

TEST(GraphPropertiesDialog, OkWritesEveryFieldAndCancelNothing)
{
    kyt::ResetStringTable();
    CCustomGraphCtrl ctrl;
    ctrl.Invoke(kAddElement);
    ctrl.Set(kElementName, std::string("a"));
    ctrl.Invoke(kAddElement);
    ctrl.Set(kElementName, std::string("b"));
    ctrl.Set(kCurrentElement, std::int32_t{0});
    {
        CGraphPropertiesDlg dlg(ctrl);
        qobject_cast<QLineEdit*>(dlg.Field(kCaption))->setText("Nuevo");
        dlg.reject();
    }
    EXPECT_EQ(ctrl.Get(kCaption), GraphValue(std::string()));

    CGraphPropertiesDlg dlg(ctrl);
    EXPECT_EQ(dlg.SeriesChooser()->count(), 2);
    qobject_cast<QLineEdit*>(dlg.Field(kCaption))->setText("Perfil");
    qobject_cast<QLineEdit*>(dlg.Field(kYFormat))->setText("%n");
    qobject_cast<QCheckBox*>(dlg.Field(kYLog))->setChecked(true);
    qobject_cast<QComboBox*>(dlg.Field(kMouseMode))->setCurrentIndex(2);
    dlg.SeriesChooser()->setCurrentIndex(1);
    qobject_cast<QComboBox*>(dlg.Field(kLineStyle))->setCurrentIndex(1);
    qobject_cast<QCheckBox*>(dlg.Field(kElementShown))->setChecked(false);
    dlg.accept();
    EXPECT_EQ(ctrl.Get(kCaption), GraphValue(std::string("Perfil")));
    EXPECT_EQ(ctrl.Get(kYFormat), GraphValue(std::string("%g")));
    EXPECT_EQ(ctrl.Get(kYLog), GraphValue(true));
    EXPECT_EQ(ctrl.Get(kMouseMode), GraphValue(std::int32_t{2}));
    EXPECT_EQ(ctrl.Get(kCurrentElement), GraphValue(std::int32_t{0}));
    EXPECT_EQ(ctrl.Get(kLineStyle), GraphValue(std::int32_t{0}));
    ctrl.Set(kCurrentElement, std::int32_t{1});
    EXPECT_EQ(ctrl.Get(kLineStyle), GraphValue(std::int32_t{1}));
    EXPECT_EQ(ctrl.Get(kElementShown), GraphValue(false));
    EXPECT_EQ(ctrl.Get(kElementName), GraphValue(std::string("b")));
}

// The preview dialog's OK: one message per press, columns stored only when both pass.
TEST(GraphPreviewDialog, OkChecksBothColumns)
{
    kyt::ResetStringTable();
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    ScratchFolder dir;
    const std::string path = dir / "t.dat";
    std::ofstream(path) << "# a b c\n1 2 3\n4 5 6\n";
    struct Case
    {
        const char* x;
        const char* y;
        bool accepted;
        const char* message;
    };
    const Case cases[] = {
        {"", "2", false, "Debe introducir los ejes"},
        {"1", "", false, "Debe introducir los ejes"},
        {"0", "2", false, "Las columnas deben estar comprendidas entre 1 y 3"},
        {"1", "4", false, "Las columnas deben estar comprendidas entre 1 y 3"},
        {"0", "", false, "Las columnas deben estar comprendidas entre 1 y 3"},
        {"2x", "3", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + "|" + c.y);
        ui.Clear();
        CGraphPreviewRequest request;
        request.m_DataFile = path;
        const kyt::MsgResult r = RunGraphPreview(request, 15, [&](CGraphPreviewDlg& dlg) {
            EXPECT_EQ(dlg.ColumnCount(), 3);
            EXPECT_EQ(dlg.XEdit()->text(), "1");
            EXPECT_EQ(dlg.YEdit()->text(), "2");
            EXPECT_EQ(dlg.windowTitle().toStdString(), "Cambiar ejes: " + path);
            EXPECT_EQ(dlg.PreviewBox()->toPlainText().toStdString(), "# a b c\n1 2 3\n4 5 6\n");
            dlg.XEdit()->setText(c.x);
            dlg.YEdit()->setText(c.y);
            dlg.accept();
            if (!dlg.result()) dlg.reject();
            return dlg.result();
        });
        EXPECT_EQ(r == kyt::MsgResult::Ok, c.accepted);
        if (c.message) {
            ASSERT_EQ(ui.Messages().size(), 1u);
            EXPECT_EQ(ui.Messages()[0].text, c.message);
            EXPECT_EQ(request.m_XColumn, 1);
            EXPECT_EQ(request.m_YColumn, 2);
        } else {
            EXPECT_TRUE(ui.Messages().empty());
            EXPECT_EQ(request.m_XColumn, 2);
            EXPECT_EQ(request.m_YColumn, 3);
        }
    }
}

TEST(GraphPreviewDialog, RefusedFilesAreReportedBeforeAnyDialog)
{
    kyt::ResetStringTable();
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    ScratchFolder dir;
    const std::string bad = dir / "bad.dat";
    std::ofstream(bad) << "depth conc\n";
    struct Case
    {
        std::string path;
        kyt::MsgIcon icon;
        std::string text;
    };
    const Case cases[] = {
        {bad, kyt::MsgIcon::Warning, "El fichero no tiene el formato correcto"},
        {dir / "gone.dat", kyt::MsgIcon::Error, "Ha ocurrido un error al acceder al fichero " + dir / "gone.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ui.Clear();
        CGraphPreviewRequest request;
        request.m_DataFile = c.path;
        bool shown = false;
        EXPECT_EQ(RunGraphPreview(request, 15, [&](CGraphPreviewDlg&) { return shown = true; }), kyt::MsgResult::Cancel);
        EXPECT_FALSE(shown);
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_EQ(ui.Messages()[0].icon, c.icon);
        EXPECT_EQ(ui.Messages()[0].text.substr(0, c.text.size()), c.text);
    }
}

// The Pearson IV file of a run in which no ion came to rest inside (as the
// simulator wrote it) says there is nothing to plot, in either language; a
// file in another form keeps saying it has the wrong format.
TEST(GraphPreviewDialog, ANoMomentsPearsonFileSaysThereIsNothingToPlot)
{
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    ScratchFolder dir;
    const std::string bad = dir / "bad.dat";
    std::ofstream(bad) << "#  Pearson IV moments:\nMean range m1\n";
    struct Case
    {
        std::string path;
        bool english;
        kyt::MsgIcon icon;
        std::string text;
    };
    const Case cases[] = {
        {TestData("PearsonIV_01.dat"), false, kyt::MsgIcon::Information,
         "El fichero no tiene nada que representar: ningún ion quedó dentro del blanco, y el perfil no tiene momentos"},
        {TestData("PearsonIV_01.dat"), true, kyt::MsgIcon::Information,
         "The file holds nothing to plot: no ion came to rest inside the target, so the profile has no moments"},
        {bad, false, kyt::MsgIcon::Warning, "El fichero no tiene el formato correcto"},
        {bad, true, kyt::MsgIcon::Warning, "The file does not have the right format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.english ? " (English)" : ""));
        kyt::ResetStringTable();
        if (c.english) {
            std::string error;
            ASSERT_TRUE(kyt::LoadLanguageModule(TestData("../lang/en_EN.graph2d.txt"), &error)) << error;
        }
        ui.Clear();
        CGraphPreviewRequest request;
        request.m_DataFile = c.path;
        bool shown = false;
        EXPECT_EQ(RunGraphPreview(request, 15, [&](CGraphPreviewDlg&) { return shown = true; }), kyt::MsgResult::Cancel);
        EXPECT_FALSE(shown);
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_EQ(ui.Messages()[0].icon, c.icon);
        EXPECT_EQ(ui.Messages()[0].text, c.text);
    }
    kyt::ResetStringTable();
}

// A depth profile the simulator wrote, on a logarithmic concentration axis,
// saved as PNG and PDF; and the review screenshots.
TEST(GraphViewOnRealControl, DepthProfileOnALogAxisSavedAsPngAndPdf)
{
    kyt::ResetStringTable();
    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    CSimulation sim;
    CGraph graph;
    graph.m_Name = "Perfil de boro";
    graph.m_XLabel = "Profundidad (nm)";
    graph.m_YLabel = "Concentración (at/cm^3)";
    graph.m_Property20 = true;
    CSimpleGraph* profile = graph.AddSeries(TestData("Histo1D.01_01"));
    profile->m_Property10 = Rgb(200, 30, 30);
    auto* ctrl = new CCustomGraphCtrl;
    CGraphView view(*ctrl, ctrl, GraphViewServices{});
    view.resize(900, 520);
    ASSERT_TRUE(view.SetGraph(&graph, &sim));
    EXPECT_TRUE(ui.Messages().empty());
    ctrl->Set(kCurrentElement, std::int32_t{0});
    const GraphRange r = GraphValueAs<GraphRange>(ctrl->Invoke(kGetRange), {});
    // The file's depths run from 0 to 109.492 nm; its smallest positive
    // concentration is 9.04175e17 and its largest below 1e21.
    EXPECT_DOUBLE_EQ(r[0], 0);
    EXPECT_DOUBLE_EQ(r[1], 109.492);
    EXPECT_DOUBLE_EQ(r[2], 1e17);
    EXPECT_DOUBLE_EQ(r[3], 1e20);
    for (const char* name : {"profile.png", "profile.pdf"}) {
        const std::string path = dir / name;
        EXPECT_EQ(ctrl->Invoke(kSaveImage, {path}), GraphValue(true));
        EXPECT_GT(FileSize(path), 1000) << name;
    }
    EXPECT_FALSE(SaveScreenshot(view, "graph2d_profile_log").empty());
}

TEST(GraphViewOnRealControl, ScreenshotsOfTwoSeriesLinearAndLogAndTheDialog)
{
    kyt::ResetStringTable();
    ScratchFolder dir;
    const std::string second = dir / "Histo1D.02_01";
    {
        // A second, deeper profile: the first one shifted by 40 nm and scaled.
        std::ifstream in(TestData("Histo1D.01_01"));
        std::ofstream out(second);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            double z = 0, c = 0;
            if (std::sscanf(line.c_str(), "%lf %lf", &z, &c) == 2) out << z + 40 << ' ' << c / 3 << '\n';
        }
    }
    CSimulation sim;
    CGraph graph;
    graph.m_Name = "Perfiles";
    graph.AddSeries(TestData("Histo1D.01_01"))->m_Property10 = Rgb(200, 30, 30);
    CSimpleGraph* b = graph.AddSeries(second);
    b->m_Property10 = Rgb(30, 60, 200);
    b->m_Property13 = 3;
    auto* ctrl = new CCustomGraphCtrl;
    CGraphView view(*ctrl, ctrl, GraphViewServices{});
    view.resize(900, 520);
    ASSERT_TRUE(view.SetGraph(&graph, &sim));
    EXPECT_FALSE(SaveScreenshot(view, "graph2d_two_series_linear").empty());
    ctrl->Set(kYLog, true);
    EXPECT_FALSE(SaveScreenshot(view, "graph2d_two_series_log").empty());
    CGraphPropertiesDlg dlg(*ctrl);
    EXPECT_FALSE(SaveScreenshot(dlg, "graph2d_property_dialog").empty());
}

TEST(GraphDocument, ScrollModeAndFetchedFiles)
{
    kyt::ResetStringTable();
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    ScratchFolder dir;
    const std::string a = dir / "a.dat";
    const std::string other = dir / "other.dat";
    std::ofstream(a) << "1 2\n";
    std::ofstream(other) << "1 2\n";
    CSimulation sim;
    CGraph graph;
    graph.AddSeries(a);
    CGraphDocumentFactory factory(nullptr, [] { return GraphViewServices{}; }, [] { return false; });
    EXPECT_EQ(factory.Create(DocKind::Text), nullptr);
    auto doc = factory.Create(DocKind::Graph2D);
    ASSERT_NE(doc, nullptr);
    auto* view = static_cast<CGraphDocumentView*>(doc.get());
    ASSERT_TRUE(doc->SetGraph(&graph, &sim));
    // Not scrolling: the window cannot be made smaller than the form.
    EXPECT_EQ(doc->Widget()->minimumSize(), view->View()->NaturalSize());
    doc->SetScrollMode(true);
    EXPECT_EQ(doc->Widget()->minimumSize(), QSize(0, 0));
    EXPECT_EQ(view->View()->minimumSize(), view->View()->NaturalSize());

    std::ofstream(a) << "1 2\n3 4\n";
    doc->OnResultUpdated(other);
    view->Control()->Set(kCurrentElement, std::int32_t{0});
    EXPECT_DOUBLE_EQ(GraphValueAs<GraphRange>(view->Control()->Invoke(kGetRange), {})[1], 1.1); // one point: 1 ± 10%
    doc->OnResultUpdated(a);
    EXPECT_EQ(GraphValueAs<GraphRange>(view->Control()->Invoke(kGetRange), {})[1], 3);
    EXPECT_EQ(view->Control()->ElementCount(), 1);
}

TEST(GraphDocument, RetitlesThroughItsHostAndTakesPrintAndCopy)
{
    struct Host : IViewHost
    {
        void SetTitle(const std::string& title) override { titles.push_back(title); }
        std::vector<std::string> titles;
    } host;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    CSimulation sim;
    CGraph graph;
    CGraphDocumentView doc(GraphViewServices{}, false);
    doc.AttachHost(host);
    ASSERT_TRUE(doc.SetGraph(&graph, &sim));
    doc.View()->OnNameChanged("Perfil");
    EXPECT_EQ(host.titles, (std::vector<std::string>{sim.GetName() + " - Perfil"}));
    for (int id : {ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_EDIT_COPY}) EXPECT_TRUE(doc.QueryViewCommand(id)) << id;
    EXPECT_FALSE(doc.QueryViewCommand(ID_EDIT_SELECT_ALL));
    std::vector<bool> previews;
    ui.SetModalHandler([&](kyt::IModalDialog& d) {
        if (auto* r = dynamic_cast<CPrintRequest*>(&d)) previews.push_back(r->preview);
        return kyt::MsgResult::Cancel;
    });
    doc.OnViewCommand(ID_FILE_PRINT);
    doc.OnViewCommand(ID_FILE_PRINT_PREVIEW);
    EXPECT_EQ(previews, (std::vector<bool>{false, true}));
}

void RegisterGraph2d(CFrontEndRegistry& registry);

TEST(GraphRegistration, BringsTheViewTheDialogsAndTheTexts)
{
    CFrontEndRegistry registry;
    RegisterGraph2d(registry);
    EXPECT_TRUE(registry.Conflicts().empty());
    EXPECT_NE(registry.FindViewMaker(DocKind::Graph2D), nullptr);
    EXPECT_EQ(registry.FindViewMaker(DocKind::Graph3D), nullptr);
    EXPECT_NE(registry.FindDialogProvider("CGraphPreviewDlg"), nullptr);
    EXPECT_NE(registry.FindDialogProvider("CGraphPropertiesDlg"), nullptr);
    EXPECT_EQ(kyt::LoadString(416), "El fichero no tiene el formato correcto");
    // A request of another kind is not shown.
    CPrintRequest other;
    EXPECT_EQ((*registry.FindDialogProvider("CGraphPropertiesDlg"))(other, nullptr), kyt::MsgResult::Cancel);
}

TEST(GraphTexts, EveryTextHasItsEnglishLine)
{
    std::ifstream in(TestData("../lang/en_EN.graph2d.txt"));
    std::set<int> english;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') english.insert(std::stoi(line));
    for (const kyt::StringEntry& e : graphtext::BuiltInTexts()) EXPECT_TRUE(english.count(e.id)) << e.id;
    EXPECT_EQ(english.size(), graphtext::BuiltInTexts().size());
}

void RegisterPrintDialog(CFrontEndRegistry& registry);

TEST(PrintProvider, APdfFileGetsEveryPageWithoutAsking)
{
    ScratchFolder dir;
    CFrontEndRegistry registry;
    RegisterPrintDialog(registry);
    const DialogProvider* provider = registry.FindDialogProvider("CPrintDialog");
    ASSERT_NE(provider, nullptr);
    CCustomGraphCtrl ctrl;
    ctrl.resize(500, 350);
    ctrl.Invoke(kAddElement);
    ctrl.Invoke(kAddPoint, {1.0, 2.0, std::int32_t{0}});
    CPrintRequest request;
    request.pdfFile = dir / "two pages.pdf";
    request.pageCount = 2;
    std::vector<int> pages;
    request.render = [&](QPainter& painter, const QRectF& page, int n) {
        EXPECT_GT(page.width(), 100);
        pages.push_back(n);
        ctrl.RenderTo(painter, page);
        return true;
    };
    EXPECT_EQ((*provider)(request, nullptr), kyt::MsgResult::Ok);
    EXPECT_EQ(pages, (std::vector<int>{0, 1}));
    EXPECT_EQ(Head(request.pdfFile, 4), "%PDF");
    EXPECT_GT(FileSize(request.pdfFile), 1000);
    // A page that refuses ends the job as not printed.
    request.render = [](QPainter&, const QRectF&, int) { return false; };
    EXPECT_EQ((*provider)(request, nullptr), kyt::MsgResult::Cancel);
}

namespace {

// Runs a command-line tool and returns what it wrote on stdout; empty when it
// could not be run or failed.
std::string RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput().toStdString();
}

// The smallest rectangle holding every pixel that is not white.
QRect InkedBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200) box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// A printed graph: the page is drawn by the real print provider into a PDF,
// which poppler renders and reads back, so the page is judged as a reader
// sees it.
TEST(PrintProvider, APrintedGraphFitsThePageWithItsAxesAndTitles)
{
    kyt::ResetStringTable();
    ScratchFolder dir;
    CFrontEndRegistry registry;
    RegisterPrintDialog(registry);
    const DialogProvider* provider = registry.FindDialogProvider("CPrintDialog");
    ASSERT_NE(provider, nullptr);
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    const std::string pdf = dir / "graph.pdf";
    ui.SetModalHandler([&](kyt::IModalDialog& d) {
        auto* request = dynamic_cast<CPrintRequest*>(&d);
        if (!request) return kyt::MsgResult::Cancel;
        request->pdfFile = pdf;
        return (*provider)(*request, nullptr);
    });

    CSimulation sim;
    CGraph graph;
    graph.m_Name = "Perfil de boro";
    graph.m_XLabel = "Profundidad (nm)";
    graph.m_YLabel = "Concentracion (at/cm^3)";
    graph.m_Property20 = true;
    graph.AddSeries(TestData("Histo1D.01_01"))->m_Property10 = Rgb(200, 30, 30);
    auto* ctrl = new CCustomGraphCtrl;
    CGraphView view(*ctrl, ctrl, GraphViewServices{});
    view.resize(900, 520);
    ASSERT_TRUE(view.SetGraph(&graph, &sim));
    // Shown, as the user sees it before printing.
    EXPECT_FALSE(SaveScreenshot(view, "graph2d_before_printing").empty());
    ASSERT_EQ(ctrl->Invoke(kPrint), GraphValue(true));

    // 60 dots per inch: an A4 page is 496 x 702 pixels.
    const std::string prefix = dir / "page";
    ASSERT_EQ(RunTool("pdftoppm", {"-r", "60", "-png", "-singlefile", QString::fromStdString(pdf),
                                   QString::fromStdString(prefix)}),
              "")
        << "pdftoppm (poppler-utils) must be installed";
    const QImage page(QString::fromStdString(prefix + ".png"));
    ASSERT_FALSE(page.isNull());
    QImage copy = page;
    copy.save(QString::fromStdString(ScreenshotFolder() + "/graph2d_printed_page.png"));
    const QRect ink = InkedBox(page);
    ASSERT_TRUE(ink.isValid());
    // The whole plot lies inside the page, clear of its edges, spans most of
    // its width and keeps the shape it has on screen.
    EXPECT_GT(ink.left(), 0);
    EXPECT_GT(ink.top(), 0);
    EXPECT_LT(ink.right(), page.width() - 1);
    EXPECT_LT(ink.bottom(), page.height() - 1);
    EXPECT_GT(ink.width(), page.width() * 6 / 10);
    const QSize onScreen = ctrl->Plot()->size();
    const double shape = double(ink.width()) / ink.height();
    EXPECT_NEAR(shape, double(onScreen.width()) / onScreen.height(), 0.15) << ink.width() << " x " << ink.height();

    // Both axis titles and the tick labels are on the page as text.
    const std::string text = RunTool("pdftotext", {QString::fromStdString(pdf), "-"});
    EXPECT_NE(text.find("Profundidad (nm)"), std::string::npos) << text;
    EXPECT_NE(text.find("Concentracion (at/cm^3)"), std::string::npos) << text;
    EXPECT_NE(text.find("100"), std::string::npos) << text;
}
