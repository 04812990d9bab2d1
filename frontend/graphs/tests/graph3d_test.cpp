// The 3-D graphs: the settings file, the plot sent to the control, the view
// on the recording control, the settings dialog and the surface control.
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include "appmessages.h"
#include "graph3dplot.h"
#include "graph3dprop.h"
#include "graph3dsettings.h"
#include "graphdocument3d.h"
#include "graphs.h"
#include "graphview3d.h"
#include "recording3dctrl.h"
#include "requests.h"
#include "scratch.h"
#include "simulation.h"
#include "screenshot.h"
#include "stringtable.h"
#include "surface3dctrl.h"
#include "uiservice.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The settings file of the default record, line by line as the format gives it.
const char* const kGoldenDefault = "DIRECCION = \n"
                                   "NUMCAPA = 0\n"
                                   "ACUMULACION = 0\n"
                                   "ANGULOX = 30\n"
                                   "ANGULOY = -45\n"
                                   "PLANO = XY\n"
                                   "ESTILO = SUPERFICIE\n"
                                   "TITULO = Visualización 3D\n"
                                   "EJEX = x\n"
                                   "EJEY = y\n"
                                   "EJEZ = z\n"
                                   "COLORFONDO = 255 255 255\n"
                                   "MINIMO = 0\n"
                                   "MAXIMO = 1e+30\n"
                                   "YLOGARITMICO = 0\n"
                                   "AUTORANGO = 1\n"
                                   "COLORLINEA = 255 0 0\n"
                                   "ANCHURA = 2\n"
                                   "COLORPUNTO = 0 255 0\n"
                                   "TAMANO = 1\n"
                                   "COLORSUPERFICIE = 255 255 255\n"
                                   "TIPOX = NUMERO\n"
                                   "TIPOY = NUMERO\n"
                                   "TIPOZ = EXPONENCIAL\n"
                                   "FORMATOX = %g\n"
                                   "FORMATOY = %g\n"
                                   "FORMATOZ = %.1e\n";

// A histogram file of nx × ny × nz cells whose value at (x, y, z) is
// 100·x + 10·y + z (so sums along an axis have closed forms).
void WriteHistogram(const std::string& path, std::int32_t nx, std::int32_t ny, std::int32_t nz)
{
    std::ofstream out(path, std::ios::binary);
    const std::int32_t counts[3] = {nx, ny, nz};
    const double ranges[6] = {0, 30, -5, 5, 100, 500};
    out.write(reinterpret_cast<const char*>(counts), sizeof counts);
    out.write(reinterpret_cast<const char*>(ranges), sizeof ranges);
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int z = 0; z < nz; ++z) {
                const double v = 100.0 * x + 10.0 * y + z;
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
}

HistoPlane PlaneOf(std::vector<double> values, std::int32_t a, std::int32_t b)
{
    HistoPlane p;
    p.Values = std::move(values);
    p.CountA = a;
    p.CountB = b;
    p.CountC = 1;
    p.RangeA = {0, 10};
    p.RangeB = {0, 20};
    for (double v : p.Values) p.Max = std::max(p.Max, v), p.Min = std::min(p.Min, v);
    return p;
}

double Arg(const std::vector<GraphValue>& args, size_t i)
{
    return i < args.size() ? GraphValueAs<double>(args[i], NAN) : NAN;
}

} // namespace

// ---- The settings file ----

TEST(Graph3DSettingsFile, DefaultRecordWritesTheGoldenFileAndReadsBack)
{
    const Graph3DSettings defaults;
    EXPECT_EQ(defaults.ToText(), kGoldenDefault);
    Graph3DSettings read;
    read.TITULO = "other";
    read.PLANO = 2;
    read.FromText(kGoldenDefault);
    EXPECT_EQ(read, defaults);
}

TEST(Graph3DSettingsFile, PositionalReading)
{
    // Each case changes one line of the golden file and names what it reads.
    struct Case
    {
        const char* line;    // a line of the golden file
        const char* changed; // what replaces it ("" removes every line from it on)
        std::function<bool(const Graph3DSettings&)> check;
    } cases[] = {
        {"PLANO = XY", "PLANO = ZX", [](const Graph3DSettings& s) { return s.PLANO == 1; }},
        {"PLANO = XY", "PLANO = YZ", [](const Graph3DSettings& s) { return s.PLANO == 2; }},
        // An unknown word keeps the value the record had (7, below).
        {"PLANO = XY", "PLANO = QQ", [](const Graph3DSettings& s) { return s.PLANO == 7 && s.ESTILO == 3; }},
        {"ESTILO = SUPERFICIE", "ESTILO = PUNTO", [](const Graph3DSettings& s) { return s.ESTILO == 1; }},
        {"TITULO = Visualización 3D", "TITULO =  leading blank",
         [](const Graph3DSettings& s) { return s.TITULO == " leading blank" && s.EJEX == "x"; }},
        {"TITULO = Visualización 3D", "TITULO = two words\r",
         [](const Graph3DSettings& s) { return s.TITULO == "two words"; }},
        {"COLORLINEA = 255 0 0", "COLORLINEA = 0 0 255",
         [](const Graph3DSettings& s) { return s.COLORLINEA == graph3d::Colour(0, 0, 255) && s.ANCHURA == 2; }},
        {"COLORFONDO = 255 255 255", "COLORFONDO = 256 1 2",
         [](const Graph3DSettings& s) { return s.COLORFONDO == graph3d::Colour(0, 1, 2); }},
        {"MINIMO = 0", "MINIMO = 2.5e-7", [](const Graph3DSettings& s) { return s.MINIMO == 2.5e-7; }},
        {"NUMCAPA = 0", "NUMCAPA = twelve", [](const Graph3DSettings& s) { return s.NUMCAPA == 7; }},
        {"TIPOZ = EXPONENCIAL", "TIPOZ = TIEMPO", [](const Graph3DSettings& s) { return s.TIPOZ == 4; }},
        // A file cut short keeps the fields whose lines are missing.
        {"YLOGARITMICO = 0", "", [](const Graph3DSettings& s) { return s.MAXIMO == 1e30 && s.AUTORANGO == 7; }},
    };
    for (const Case& c : cases) {
        std::string text = kGoldenDefault;
        const size_t at = text.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.line;
        if (*c.changed) text.replace(at, std::strlen(c.line), c.changed);
        else text.erase(at);
        Graph3DSettings s;
        s.PLANO = 7;
        s.NUMCAPA = 7;
        s.AUTORANGO = 7;
        s.FromText(text);
        EXPECT_TRUE(c.check(s)) << c.changed;
    }
}

TEST(Graph3DSettingsFile, EveryFieldRoundTripsInTheSpanishLocaleToo)
{
    Graph3DSettings s;
    s.DIRECCION = "Ion.01.histo3D.bin";
    s.NUMCAPA = 49;
    s.ACUMULACION = 1;
    s.ANGULOX = 90;
    s.ANGULOY = 0;
    s.PLANO = 1;
    s.ESTILO = 0;
    s.TITULO = " 100% boron";
    s.EJEX = "depth (nm)";
    s.EJEY = "";
    s.EJEZ = "width";
    s.COLORFONDO = graph3d::Colour(1, 2, 3);
    s.MINIMO = 0.1;
    s.MAXIMO = 2.5025e20;
    s.YLOGARITMICO = 1;
    s.AUTORANGO = 0;
    s.COLORLINEA = graph3d::Colour(9, 8, 7);
    s.ANCHURA = 5;
    s.COLORPUNTO = graph3d::Colour(40, 50, 60);
    s.TAMANO = 6;
    s.COLORSUPERFICIE = graph3d::Colour(70, 80, 90);
    s.TIPOX = 2;
    s.TIPOY = 3;
    s.TIPOZ = 4;
    s.FORMATOX = "%.2f %%";
    s.FORMATOY = "%d/%m/%Y";
    s.FORMATOZ = "%.4E";
    const char* previous = std::setlocale(LC_ALL, "es_ES.UTF-8");
    const std::string text = s.ToText();
    Graph3DSettings back;
    back.FromText(text);
    if (previous) std::setlocale(LC_ALL, "C");
    EXPECT_EQ(back, s);
    EXPECT_NE(text.find("MINIMO = 0.10000000000000001\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // A plane outside 0..2 still writes its line, so the lines after it keep their places.
    s.PLANO = 9;
    back.FromText(s.ToText());
    EXPECT_EQ(back.PLANO, 0);
    EXPECT_EQ(back.ESTILO, 0);
}

TEST(Graph3DSettingsFile, MissingFileIsCreatedWithTheDefaultsAndUnwritableOnesAreReported)
{
    kyt::ResetStringTable();
    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    Graph3DSettings s;
    s.TITULO = "the previous graph's";
    s.PLANO = 2;
    EXPECT_FALSE(s.Read(dir / "new.txt"));
    EXPECT_EQ(s, Graph3DSettings{});
    EXPECT_EQ(ReadText(dir / "new.txt"), kGoldenDefault);
    EXPECT_TRUE(ui.Messages().empty());

    // A folder that does not exist: neither read nor created; both messages.
    s.TITULO = "kept?";
    EXPECT_FALSE(s.Read(dir / "missing/x.txt"));
    EXPECT_EQ(s, Graph3DSettings{});
    const auto boxes = ui.Messages();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "No se ha podido cargar la configuración");
    EXPECT_EQ(boxes[1].text, "No se ha podido guardar la configuración");
    EXPECT_EQ(boxes[1].caption, "Error de Archivo");
    EXPECT_EQ(boxes[1].icon, kyt::MsgIcon::Error);
}

// ---- The plot on the recording control ----

TEST(Graph3DPlot, LinearAutoRangeKeepsTheBoundsAndNegativeCellsAreSentAsZero)
{
    CRecordingGraph3DCtrl ctrl;
    Graph3DSettings s;
    HistoPlane plane = PlaneOf({0, 1e20, -3, 2.5e20, 5e19, 7}, 2, 3);
    PlotPlane(ctrl, plane, s);
    ASSERT_EQ(ctrl.points.size(), 6u);
    // a·CountB + b order, p along A in CountA − 1 steps, q along B.
    EXPECT_EQ(ctrl.points[1], (std::array<double, 3>{0, 1e20, 10}));
    EXPECT_EQ(ctrl.points[2], (std::array<double, 3>{0, 0, 20})); // -3 sent as 0
    EXPECT_EQ(ctrl.points[3], (std::array<double, 3>{10, 2.5e20, 0}));
    const auto range = ctrl.LastInvoke(plot3d::kSetRanges);
    ASSERT_EQ(range.size(), 7u);
    EXPECT_EQ(Arg(range, 0), 0);
    EXPECT_EQ(Arg(range, 1), 10);
    EXPECT_EQ(Arg(range, 2), 0);
    EXPECT_DOUBLE_EQ(Arg(range, 3), 2.5025e20);
    EXPECT_EQ(Arg(range, 4), 0);
    EXPECT_EQ(Arg(range, 5), 20);
    EXPECT_EQ(s.MINIMO, 0);
    EXPECT_DOUBLE_EQ(s.MAXIMO, 2.5025e20);
    EXPECT_EQ(GraphValueAs<std::int32_t>(ctrl.Get(plot3d::kDivisionsV), 0), 5);
}

TEST(Graph3DPlot, LogRangeIsWholeDecadesAMultipleOfTheDivisions)
{
    struct Case
    {
        double min, max;
        int autoRange;
        double userMin, userMax;
        double bottom, top; // exponents method 2 gets
    } cases[] = {
        // 1e15..1e20: five decades, five divisions; the bottom starts at 1e11 and rises to 1e15.
        {1e15, 1e20, 1, 0, 0, 15, 20},
        // Two decades: two divisions, the bottom one decade lower, then raised back.
        {3e3, 5e4, 1, 0, 0, 3, 5},
        // Zero cells count as 1e-10: twelve decades, five divisions, the bottom 1e-14 raised to 1e-13.
        {0, 1e2, 1, 0, 0, -13, 2},
        // No positive cell at all: the fixed range 1e-10 .. 1, in bounded time.
        {0, 0, 1, 0, 0, -10, 0},
        // The user's range (not positive bottom: 1e-10).
        {1, 2, 0, 0, 1e30, -10, 30},
        {1, 2, 0, 2e3, 7e8, 3, 9},
    };
    for (const Case& c : cases) {
        CRecordingGraph3DCtrl ctrl;
        Graph3DSettings s;
        s.YLOGARITMICO = 1;
        s.AUTORANGO = c.autoRange;
        s.MINIMO = c.userMin;
        s.MAXIMO = c.userMax;
        HistoPlane plane = PlaneOf({c.min, c.max, c.max, c.min}, 2, 2);
        PlotPlane(ctrl, plane, s);
        const auto range = ctrl.LastInvoke(plot3d::kSetRanges);
        ASSERT_EQ(range.size(), 7u);
        EXPECT_EQ(Arg(range, 2), c.bottom) << c.min << " " << c.max;
        EXPECT_EQ(Arg(range, 3), c.top) << c.min << " " << c.max;
        EXPECT_EQ(GraphValueAs<std::int32_t>(range[6], 0), 1);
        EXPECT_DOUBLE_EQ(s.MINIMO, std::pow(10.0, c.bottom));
        EXPECT_DOUBLE_EQ(s.MAXIMO, std::pow(10.0, c.top));
        const int n = GraphValueAs<std::int32_t>(ctrl.Get(plot3d::kDivisionsV), 0);
        EXPECT_TRUE(n >= 1 && n <= 20);
        EXPECT_EQ(static_cast<int>(c.top - c.bottom) % n, 0);
    }
    // The values sent are the logarithms.
    CRecordingGraph3DCtrl ctrl;
    Graph3DSettings s;
    s.YLOGARITMICO = 1;
    HistoPlane plane = PlaneOf({1e15, 1e20}, 1, 2);
    PlotPlane(ctrl, plane, s);
    ASSERT_EQ(ctrl.points.size(), 2u);
    EXPECT_DOUBLE_EQ(ctrl.points[0][1], 15);
    EXPECT_DOUBLE_EQ(ctrl.points[1][1], 20);
}

TEST(Graph3DPlot, TheValueAxisCarriesTheCutAxisLegendAndFormat)
{
    Graph3DSettings s;
    s.EJEX = "ex";
    s.EJEY = "why";
    s.EJEZ = "zed";
    s.FORMATOY = "%.2f";
    s.TIPOY = 3;
    struct Case
    {
        int plane;
        const char *p, *v, *q;
    } cases[] = {{0, "ex", "zed", "why"}, {1, "ex", "why", "zed"}, {2, "why", "ex", "zed"}};
    for (const Case& c : cases) {
        CRecordingGraph3DCtrl ctrl;
        s.PLANO = c.plane;
        ApplyAxisTexts(ctrl, s);
        EXPECT_EQ(GraphValueAs<std::string>(ctrl.Get(plot3d::kLegendP), {}), c.p);
        EXPECT_EQ(GraphValueAs<std::string>(ctrl.Get(plot3d::kLegendV), {}), c.v);
        EXPECT_EQ(GraphValueAs<std::string>(ctrl.Get(plot3d::kLegendQ), {}), c.q);
    }
    CRecordingGraph3DCtrl ctrl;
    s.PLANO = 1;
    ApplyAxisTexts(ctrl, s);
    EXPECT_EQ(ctrl.formats[1], "%.2f");
    EXPECT_EQ(GraphValueAs<std::int32_t>(ctrl.LastInvoke(plot3d::kSetFormats)[4], 0), 1);
}

// ---- The view ----

namespace {

class GraphView3DTest : public ::testing::Test
{
protected:
    GraphView3DTest() : m_scoped(ui)
    {
        kyt::ResetStringTable();
        SavedGraph3DSettings.SetDefaults();
        WorkingGraph3DSettings.SetDefaults();
        fs::create_directories(dir / "run");
        sim.m_PathName = dir / "run.sim";
        sim.m_Name = "run";
        WriteHistogram(dir / "run/Ion.01.histo3D.bin", 4, 3, 5);
        graph = sim.m_Graphs->NewGraph3D(dir / "run/Ion.01.histo3D.bin");
        services.bus = &bus;
        services.retitle = [this](const std::string& t) { titles.push_back(t); };
    }

    CGraphView3D& Open()
    {
        view = std::make_unique<CGraphView3D>(ctrl, new QWidget, services);
        EXPECT_TRUE(view->SetGraph(graph, &sim));
        return *view;
    }

    Graph3DSettings FileSettings() const
    {
        Graph3DSettings s;
        s.FromText(ReadText(view->SettingsPath()));
        return s;
    }

    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService m_scoped;
    CRecordingMessageBus bus;
    GraphView3DServices services;
    std::vector<std::string> titles;
    CSimulation sim;
    CGraph* graph = nullptr;
    CRecordingGraph3DCtrl ctrl;
    std::unique_ptr<CGraphView3D> view;
};

} // namespace

TEST_F(GraphView3DTest, ANewGraphTakesItsNameAsTitleAndIsRenamedWithItsSettingsFile)
{
    ASSERT_EQ(graph->m_Name, "Graphic3D 0000");
    Open();
    // The first title is the name, and the name does not take its prefix twice.
    EXPECT_EQ(graph->m_Name, "Graphic3D 0000");
    EXPECT_EQ(view->SettingsPath(), dir / "run/Graphic3D 0000.txt");
    const Graph3DSettings s = FileSettings();
    EXPECT_EQ(s.TITULO, "Graphic3D 0000");
    EXPECT_EQ(s.DIRECCION, "Ion.01.histo3D.bin");
    EXPECT_TRUE(titles.empty()) << titles.front();
    EXPECT_EQ(GraphValueAs<std::string>(ctrl.Get(plot3d::kCaption), {}), "Graphic3D 0000");
    EXPECT_TRUE(ui.Messages().empty());
    view->OnSetFocus();
    EXPECT_EQ(graph->m_Name, "Graphic3D 0000") << "the name grew at a return of the focus";

    // A title changed in the file renames the graph when the view is active
    // again; a title that begins with the prefix is the name as it stands.
    Graph3DSettings changed = s;
    for (const auto& [title, name] : {std::pair{"Graphic3D Boro", "Graphic3D Boro"}, {"Boron", "Graphic3D Boron"}}) {
        const std::string before = view->SettingsPath();
        changed.TITULO = title;
        ASSERT_TRUE(changed.Write(before));
        view->OnSetFocus();
        EXPECT_EQ(graph->m_Name, name);
        EXPECT_EQ(view->SettingsPath(), dir / "run/" + std::string(name) + ".txt");
        EXPECT_TRUE(fs::exists(view->SettingsPath()));
        EXPECT_FALSE(fs::exists(before)) << before;
        EXPECT_EQ(titles.back(), "run - " + std::string(name));
    }

    // A "/" in the title never leads the file out of the simulation's folder.
    changed.TITULO = "../../up";
    ASSERT_TRUE(changed.Write(view->SettingsPath()));
    view->OnSetFocus();
    EXPECT_EQ(graph->m_Name, "Graphic3D ../../up");
    EXPECT_EQ(view->SettingsPath(), dir / "run/Graphic3D .._.._up.txt");
    EXPECT_TRUE(fs::exists(view->SettingsPath()));
    changed.TITULO = "Boron";
    ASSERT_TRUE(changed.Write(view->SettingsPath()));
    view->OnSetFocus();

    // A title another graph already has keeps the name and shows 646.
    sim.m_Graphs->NewGraph3D(dir / "run/Ion.01.histo3D.bin")->SetName("Graphic3D Taken");
    changed.TITULO = "Taken";
    ASSERT_TRUE(changed.Write(view->SettingsPath()));
    view->OnSetFocus();
    EXPECT_EQ(graph->m_Name, "Graphic3D Boron");
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, "No se ha podido guardar la configuración");
    EXPECT_EQ(FileSettings().TITULO, "Boron");
}

TEST_F(GraphView3DTest, PlanesLayersAndAccumulationCutTheGrid)
{
    Open();
    // XY, layer 0: cell (x, y) = 100x + 10y.
    EXPECT_EQ(view->Plane().CountA, 4);
    EXPECT_EQ(view->Plane().CountB, 3);
    EXPECT_DOUBLE_EQ(view->Plane().At(2, 1), 210);
    ASSERT_EQ(ctrl.points.size(), 12u);

    // Accumulated over z: 5·(100x + 10y) + (0 + 1 + 2 + 3 + 4).
    view->AccumulateButton()->click();
    EXPECT_DOUBLE_EQ(view->Plane().At(2, 1), 5 * 210 + 10);
    EXPECT_EQ(FileSettings().ACUMULACION, 1);

    // The layer spin switches accumulation off and wraps at the cut axis' count (z: 5).
    view->LayerSpin()->stepUp();
    EXPECT_FALSE(view->AccumulateButton()->isChecked());
    EXPECT_DOUBLE_EQ(view->Plane().At(2, 1), 211);
    view->LayerSpin()->stepDown();
    view->LayerSpin()->stepDown();
    EXPECT_EQ(SavedGraph3DSettings.NUMCAPA, 4);
    EXPECT_DOUBLE_EQ(view->Plane().At(2, 1), 214);
    view->LayerSpin()->stepUp();
    EXPECT_EQ(FileSettings().NUMCAPA, 0);

    // XZ: cell (x, z) of layer y; the value axis carries the y legend.
    view->PlaneButton(1)->click();
    EXPECT_TRUE(view->PlaneButton(1)->isChecked());
    EXPECT_FALSE(view->PlaneButton(0)->isChecked());
    EXPECT_EQ(view->Plane().CountB, 5);
    EXPECT_DOUBLE_EQ(view->Plane().At(3, 4), 304);
    EXPECT_EQ(GraphValueAs<std::string>(ctrl.Get(plot3d::kLegendV), {}), "y");
    EXPECT_EQ(FileSettings().PLANO, 1);
    EXPECT_NE(ReadText(view->SettingsPath()).find("PLANO = ZX\n"), std::string::npos);
    // Pressing the chosen plane again keeps it.
    view->PlaneButton(1)->click();
    EXPECT_TRUE(view->PlaneButton(1)->isChecked());

    // YZ accumulated over x: 10y + z summed over 4 x plus 100·(0+1+2+3).
    view->PlaneButton(2)->click();
    view->AccumulateButton()->click();
    EXPECT_DOUBLE_EQ(view->Plane().At(2, 3), 4 * 23 + 600);
}

TEST_F(GraphView3DTest, EachAngleButtonRewritesTheSettingsFile)
{
    Open();
    struct Case
    {
        QPushButton* button;
        int tilt, turn;
    } cases[] = {
        {view->PresetButton(1), 90, 0},   {view->PresetButton(2), 0, 0},   {view->PresetButton(0), 30, -45},
        {view->RotateButton(0), 31, -45}, {view->RotateButton(2), 30, -45}, {view->RotateButton(3), 30, -44},
        {view->RotateButton(1), 30, -45},
    };
    for (const Case& c : cases) {
        c.button->click();
        const Graph3DSettings s = FileSettings();
        EXPECT_EQ(s.ANGULOX, c.tilt) << c.button->text().toStdString();
        EXPECT_EQ(s.ANGULOY, c.turn) << c.button->text().toStdString();
        EXPECT_DOUBLE_EQ(GraphValueAs<double>(ctrl.Get(plot3d::kTiltAngle), NAN), c.tilt);
        EXPECT_DOUBLE_EQ(GraphValueAs<double>(ctrl.Get(plot3d::kTurnAngle), NAN), c.turn);
    }
}

TEST_F(GraphView3DTest, AMissingOrDamagedHistogramShows641AndOpensNothing)
{
    for (const char* content : {"", "short"}) {
        const std::string path = dir / "run/Ion.01.histo3D.bin";
        if (*content) WriteText(path, content);
        else fs::remove(path);
        ui.Clear();
        CGraphView3D v(ctrl, new QWidget, services);
        EXPECT_FALSE(v.SetGraph(graph, &sim));
        const auto boxes = ui.Messages();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error abriendo archivo " + path);
        EXPECT_EQ(boxes[0].icon, kyt::MsgIcon::Error);
        EXPECT_EQ(graph->m_Name, "Graphic3D 0000");
        EXPECT_TRUE(titles.empty());
        EXPECT_FALSE(fs::exists(dir / "run/Graphic3D 0000.txt"));
    }
}

TEST_F(GraphView3DTest, AHistogramGoneWhileOpenIsReportedOncePerLossAndTheGridKept)
{
    Open();
    const std::string path = dir / "run/Ion.01.histo3D.bin";
    const std::string kept = dir / "kept.bin";
    fs::rename(path, kept);
    view->OnSetFocus();
    view->OnSetFocus();
    EXPECT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(view->Grid().NX(), 4);
    EXPECT_EQ(ctrl.points.size(), 12u);
    fs::rename(kept, path);
    view->OnSetFocus();
    fs::remove(path);
    view->OnSetFocus();
    EXPECT_EQ(ui.Messages().size(), 2u);
}

TEST_F(GraphView3DTest, PropertiesOkKeepsTheDialogsChangesAndCancelDropsThem)
{
    Open();
    ui.SetModalHandler([](kyt::IModalDialog& d) {
        EXPECT_EQ(d.DialogName(), "CGraph3DProp");
        WorkingGraph3DSettings.ESTILO = 1;
        WorkingGraph3DSettings.YLOGARITMICO = 1;
        return kyt::MsgResult::Ok;
    });
    view->PropertiesButton()->click();
    EXPECT_EQ(FileSettings().ESTILO, 1);
    EXPECT_EQ(GraphValueAs<std::int32_t>(ctrl.Get(plot3d::kStyle), -1), 1);
    EXPECT_EQ(GraphValueAs<std::int32_t>(ctrl.LastInvoke(plot3d::kSetRanges).at(6), 0), 1);
    ui.SetModalHandler([](kyt::IModalDialog&) {
        WorkingGraph3DSettings.ESTILO = 0;
        return kyt::MsgResult::Cancel;
    });
    view->PropertiesButton()->click();
    EXPECT_EQ(FileSettings().ESTILO, 1);
    EXPECT_EQ(WorkingGraph3DSettings.ESTILO, 1);
}

// A run rewrote the histogram of a view that is not the active one: it draws
// the new grid at once, its settings file takes the range of the new data,
// and the shared records stay the active view's (another simulation's graph,
// cut in another plane). The active view, rewritten in its turn, keeps its
// records with the new range. A histogram that can no longer be read is
// reported and leaves nothing drawn.
TEST_F(GraphView3DTest, ARewrittenHistogramIsDrawnAtOnceAndTheActiveViewKeepsItsRecords)
{
    CGraphView3D& first = Open();
    CSimulation other;
    other.m_PathName = dir / "other.sim";
    other.m_Name = "other";
    fs::create_directories(dir / "other");
    WriteHistogram(dir / "other/Ion.01.histo3D.bin", 2, 2, 2);
    CRecordingGraph3DCtrl otherCtrl;
    CGraphView3D second(otherCtrl, new QWidget, services);
    ASSERT_TRUE(second.SetGraph(other.m_Graphs->NewGraph3D(dir / "other/Ion.01.histo3D.bin"), &other));
    second.PlaneButton(1)->click();
    const Graph3DSettings active = SavedGraph3DSettings, working = WorkingGraph3DSettings;
    const auto otherPoints = otherCtrl.points;

    // XY layer 0 of 6 × 2 × 3 cells: 100x + 10y, largest 510.
    WriteHistogram(dir / "run/Ion.01.histo3D.bin", 6, 2, 3);
    first.OnFileRewritten();
    EXPECT_EQ(first.Plane().CountA, 6);
    EXPECT_EQ(first.Plane().CountB, 2);
    ASSERT_EQ(ctrl.points.size(), 12u);
    EXPECT_DOUBLE_EQ(ctrl.points.back()[1], 510);
    EXPECT_DOUBLE_EQ(GraphValueAs<double>(ctrl.LastInvoke(plot3d::kSetRanges).at(3), NAN), 510 * 1.001);
    EXPECT_DOUBLE_EQ(FileSettings().MAXIMO, 510 * 1.001);
    EXPECT_EQ(FileSettings().PLANO, 0);
    EXPECT_EQ(SavedGraph3DSettings, active);
    EXPECT_EQ(WorkingGraph3DSettings, working);
    EXPECT_EQ(otherCtrl.points, otherPoints);
    EXPECT_TRUE(ui.Messages().empty());

    // XZ layer 0 of 3 × 3 × 3 cells: 100x + z, largest 202.
    WriteHistogram(dir / "other/Ion.01.histo3D.bin", 3, 3, 3);
    second.OnFileRewritten();
    EXPECT_EQ(SavedGraph3DSettings.PLANO, 1);
    EXPECT_DOUBLE_EQ(SavedGraph3DSettings.MAXIMO, 202 * 1.001);
    EXPECT_EQ(otherCtrl.points.size(), 9u);
    EXPECT_EQ(ctrl.points.size(), 12u);

    const std::string path = dir / "run/Ion.01.histo3D.bin";
    WriteText(path, "short");
    first.OnFileRewritten();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, "Error abriendo archivo " + path);
    EXPECT_TRUE(ctrl.points.empty());
    EXPECT_TRUE(first.Grid().Empty());
    EXPECT_EQ(SavedGraph3DSettings.PLANO, 1);
}

// A file fetched or written by a run reaches the document by its path:
// another file leaves the drawing as it was, the graph's own is drawn anew.
TEST_F(GraphView3DTest, TheDocumentRedrawsForItsOwnFileOnly)
{
    CGraph3DDocumentView doc(services, false);
    ASSERT_TRUE(doc.SetGraph(graph, &sim));
    ASSERT_EQ(doc.Control()->Model().points.size(), 12u);
    const std::string path = dir / "run/Ion.01.histo3D.bin";
    WriteHistogram(path, 5, 2, 3);
    doc.OnResultUpdated(dir / "run/Ion.02.histo3D.bin");
    EXPECT_EQ(doc.Control()->Model().points.size(), 12u);
    doc.OnResultUpdated(path);
    ASSERT_EQ(doc.Control()->Model().points.size(), 10u);
    EXPECT_DOUBLE_EQ(doc.Control()->Model().points.back().v, 410);
}

// ---- The dialog ----

TEST(Graph3DDialog, PagesEditTheWorkingRecordAndOkWritesIt)
{
    kyt::ResetStringTable();
    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    SavedGraph3DSettings.SetDefaults();
    SavedGraph3DSettings.AUTORANGO = 0;
    WorkingGraph3DSettings = SavedGraph3DSettings;
    {
        CGraph3DProp dialog;
        CGraph3D_Page1* p1 = dialog.Page1();
        EXPECT_FALSE(p1->minimum->isReadOnly());
        p1->autoRange->click();
        EXPECT_TRUE(p1->minimum->isReadOnly());
        p1->autoRange->click();
        // "Y Logarítmico" with the minimum 0 makes it 1; with 5e14 it stays.
        p1->logScale->click();
        EXPECT_EQ(p1->minimum->text(), "1");
        p1->logScale->click();
        p1->minimum->setText("5e14");
        p1->logScale->click();
        EXPECT_EQ(p1->minimum->text(), "5e14");

        // Exponential type for Z and the template ".##E": in the working record at once.
        CGraph3D_Page3* p3 = dialog.Page3();
        p3->axis->setCurrentIndex(2);
        p3->OnAxisChanged();
        EXPECT_EQ(p3->format->text(), "%.1e");
        p3->type->setCurrentIndex(1);
        p3->OnTypeChanged();
        ASSERT_EQ(p3->templates->count(), 10);
        p3->templates->setCurrentRow(7);
        p3->OnTemplateChanged();
        EXPECT_EQ(WorkingGraph3DSettings.TIPOZ, 1);
        EXPECT_EQ(WorkingGraph3DSettings.FORMATOZ, "%.2E");
        dialog.reject();
    }
    // Cancel restored the working record from the saved one.
    EXPECT_EQ(WorkingGraph3DSettings, SavedGraph3DSettings);
    EXPECT_EQ(WorkingGraph3DSettings.FORMATOZ, "%.1e");

    CGraph3DProp dialog;
    dialog.SetContext(dir / "g.txt");
    dialog.Page1()->title->setText("Boron");
    dialog.Page1()->maximum->setText("not a number");
    dialog.accept();
    // A value that is not a number keeps the dialog open and writes nothing.
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "g.txt"));
    dialog.Page1()->maximum->setText("2.5e20");
    dialog.Page2()->width->setValue(4);
    // A format typed by hand is kept on OK.
    dialog.Page3()->format->setText("%.3g");
    dialog.Page3()->OnFormatEdited();
    dialog.accept();
    Graph3DSettings file;
    file.FromText(ReadText(dir / "g.txt"));
    EXPECT_EQ(file, SavedGraph3DSettings);
    EXPECT_EQ(file.TITULO, "Boron");
    EXPECT_EQ(file.MAXIMO, 2.5e20);
    EXPECT_EQ(file.ANCHURA, 4);
    EXPECT_EQ(file.FORMATOX, "%.3g");
    // The title's field takes 49 characters typed, never cutting a longer read one.
    EXPECT_EQ(dialog.Page1()->title->maxLength(), Graph3DSettings::kMaxTitle);
}

// ---- The surface control ----

TEST(Surface3DControl, MappingFollowsTheAngles)
{
    const std::array<double, 6> ranges{0, 10, 0, 1, 0, 20};
    const QRectF area(0, 0, 200, 200);
    // Seen from straight above: the value does not move a point, q runs up the screen.
    const Surface3DMapping top(ranges, 90, 0, area);
    EXPECT_NEAR(top.Map(5, 0, 10).x(), top.Map(5, 1, 10).x(), 1e-9);
    EXPECT_NEAR(top.Map(5, 0, 10).y(), top.Map(5, 1, 10).y(), 1e-9);
    EXPECT_LT(top.Map(5, 0, 20).y(), top.Map(5, 0, 0).y());
    EXPECT_NEAR(top.Map(5, 0, 10).x(), 100, 1e-9);
    // From the side: q does not move a point, the value runs up, p runs right.
    const Surface3DMapping side(ranges, 0, 0, area);
    EXPECT_NEAR(side.Map(3, 0.5, 0).x(), side.Map(3, 0.5, 20).x(), 1e-9);
    EXPECT_LT(side.Map(3, 1, 0).y(), side.Map(3, 0, 0).y());
    EXPECT_LT(side.Map(0, 0, 0).x(), side.Map(10, 0, 0).x());
    // Turned by a quarter, p runs along the depth.
    const Surface3DMapping turned(ranges, 0, 90, area);
    EXPECT_NEAR(turned.Map(0, 0.5, 10).x(), turned.Map(10, 0.5, 10).x(), 1e-9);
    // Every corner of the box stays inside the area.
    const Surface3DMapping any(ranges, 30, -45, area);
    for (double p : {0.0, 10.0})
        for (double v : {0.0, 1.0})
            for (double q : {0.0, 20.0}) EXPECT_TRUE(area.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(any.Map(p, v, q)));
}

TEST(Surface3DControl, DivisionsAreClampedAndEveryStyleDraws)
{
    CSurface3DCtrl ctrl;
    for (auto [asked, kept] : {std::pair{0, 1}, std::pair{-3, 1}, std::pair{99, 20}, std::pair{7, 7}}) {
        ctrl.Set(plot3d::kDivisionsV, std::int32_t{asked});
        EXPECT_EQ(GraphValueAs<std::int32_t>(ctrl.Get(plot3d::kDivisionsV), 0), kept);
    }
    EXPECT_EQ(AxisTicks(0, 10, 0).size(), 2u);
    EXPECT_EQ(AxisTicks(0, 10, 50).size(), 21u);

    for (int style = 0; style <= 3; ++style) {
        CSurface3DCtrl c;
        c.resize(300, 240);
        c.Set(plot3d::kStyle, std::int32_t{style});
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) c.Invoke(plot3d::kAddPoint, {double(a), double(a * b), double(b)});
        const SurfaceScene scene = BuildSurfaceScene(c.Model(), QRectF(0, 0, 300, 240));
        EXPECT_EQ(scene.quads.size(), style == 3 ? 9u : 0u) << style;
        EXPECT_EQ(scene.lines.size(), style == 0 || style == 2 ? 8u : 0u) << style;
        EXPECT_EQ(scene.points.size(), style == 1 || style == 2 ? 16u : 0u) << style;
        QImage image(300, 240, QImage::Format_RGB32);
        QPainter painter(&image);
        c.RenderTo(painter, QRectF(image.rect()));
        painter.end();
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != qRgb(255, 255, 255);
        EXPECT_GT(ink, 500) << style;
    }
    // A value that is not finite (the logarithm of 0) is drawn, at the bottom.
    CSurface3DCtrl c;
    c.Invoke(plot3d::kAddPoint, {0.0, -INFINITY, 0.0});
    c.Invoke(plot3d::kAddPoint, {1.0, 2.0, 1.0});
    c.Set(plot3d::kStyle, std::int32_t{1});
    const SurfaceScene scene = BuildSurfaceScene(c.Model(), QRectF(0, 0, 300, 240));
    ASSERT_EQ(scene.points.size(), 2u);
    EXPECT_TRUE(std::isfinite(scene.points[0].x()) && std::isfinite(scene.points[0].y()));
}

// Every tick label, legend and the title stay inside the drawing area, on
// small areas too (a 3-D window on a 1024 x 768 screen) and from every side:
// the scene is painted into a larger image and no ink may fall outside.
TEST(Surface3DControl, LabelsAndLegendsStayInsideTheArea)
{
    struct Case
    {
        double width, height, tilt, turn;
    };
    const Case cases[] = {{700, 260, 30, -45}, {500, 240, 30, -45}, {360, 200, 30, -45}, {900, 300, 30, -45},
                          {600, 600, 30, -45}, {500, 260, 30, 45},  {500, 260, 30, 135}, {500, 260, 30, -135},
                          {500, 260, 0, 0},    {500, 260, 90, 0},   {420, 220, 60, -30}, {300, 400, 30, -45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " tilt " << c.tilt << " turn " << c.turn);
        CSurface3DCtrl ctrl;
        ctrl.Set(plot3d::kCaption, std::string("Graphic3D 0000"));
        ctrl.Set(plot3d::kLegendP, std::string("Depth x (nm)"));
        ctrl.Set(plot3d::kLegendV, std::string("Concentration (at/cm3)"));
        ctrl.Set(plot3d::kLegendQ, std::string("Lateral y (nm)"));
        ctrl.Set(plot3d::kTiltAngle, c.tilt);
        ctrl.Set(plot3d::kTurnAngle, c.turn);
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b)
                ctrl.Invoke(plot3d::kAddPoint, {100.0 * a - 229, 3.7e18 * (a + b) / 8, 80.0 * b});
        constexpr int kBorder = 150;
        QImage image(int(c.width) + 2 * kBorder, int(c.height) + 2 * kBorder, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QRectF area(kBorder, kBorder, c.width, c.height);
        {
            QPainter painter(&image);
            DrawSurfaceScene(painter, BuildSurfaceScene(ctrl.Model(), area));
        }
        QRect outside;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!area.adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5)) && image.pixel(x, y) != qRgb(255, 255, 255))
                    outside |= QRect(x - kBorder, y - kBorder, 1, 1);
        EXPECT_TRUE(outside.isNull()) << "ink outside the area at " << outside.x() << "," << outside.y() << " "
                                      << outside.width() << "x" << outside.height();
        if (&c == &cases[0]) {
            // The first case is the 3-D window's picture on a 1024 x 768 screen.
            ctrl.resize(int(c.width), int(c.height));
            EXPECT_FALSE(SaveScreenshot(ctrl, "graph3d_small_window").empty());
        }
    }
}

TEST(Surface3DControl, PrintsThroughThePrintRequestAndSavesImages)
{
    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    CSurface3DCtrl ctrl;
    ctrl.resize(320, 240);
    ctrl.Set(plot3d::kCaption, std::string("Boron"));
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) ctrl.Invoke(plot3d::kAddPoint, {double(a), double(a + b), double(b)});
    QImage page(400, 300, QImage::Format_RGB32);
    page.fill(Qt::white);
    ui.SetModalHandler([&](kyt::IModalDialog& d) {
        auto* request = dynamic_cast<CPrintRequest*>(&d);
        if (!request || request->title != "Boron") return kyt::MsgResult::Cancel;
        QPainter painter(&page);
        return request->render(painter, QRectF(page.rect()), 0) ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    });
    EXPECT_TRUE(ctrl.Print());
    int ink = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) ink += page.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(ink, 500);
    for (const char* name : {"a.png", "a.bmp", "a.pdf"}) {
        EXPECT_TRUE(GraphValueAs<bool>(ctrl.Invoke(plot3d::kSaveImage, {dir / name}), false)) << name;
        EXPECT_GT(fs::file_size(dir / name), 1000u) << name;
    }
    EXPECT_FALSE(GraphValueAs<bool>(ctrl.Invoke(plot3d::kSaveImage, {dir / "missing/a.png"}), true));
}
