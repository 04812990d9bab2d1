// The 2-D graph view driven against the recording control.
#include "graphview.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "appmessages.h"
#include "graphs.h"
#include "numberformat.h"
#include "recordinggraphctrl.h"
#include "scratch.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

using namespace plot2d;

namespace {

// Binary mode writes the text byte for byte, so a "\r\n" in a case reaches the reader unchanged.
void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Counts exact matches of one recorded call string.
size_t CountCalls(const std::vector<std::string>& calls, const std::string& call)
{
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// Members are built in declaration order: ui exists before m_scoped installs it, and view,
// declared last, is destroyed first, before the control, graph and simulation it points to.
class GraphViewTest : public ::testing::Test
{
protected:
    GraphViewTest() : m_scoped(ui)
    {
        kyt::ResetStringTable();
        services.bus = &bus;
        services.simsFolder = dir.Path();
        services.retitle = [this](const std::string& t) { titles.push_back(t); };
    }

    // The view over the recording control, with the graph attached.
    CGraphView& Open()
    {
        // Open builds a view over the shared recording control and attaches the graph; SetGraph is
        // what plots the series and sends the graph properties, so the calls recorded after Open
        // come from it.
        view = std::make_unique<CGraphView>(ctrl, new QWidget, services);
        view->SetGraph(&graph, &sim);
        return *view;
    }

    // Writes into the scratch folder; the same name is overwritten, as the per-case "data.txt"
    // below is.
    std::string File(const std::string& name, const std::string& text)
    {
        const std::string path = dir / name;
        WriteTextFile(path, text);
        return path;
    }

    ScratchFolder dir;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService m_scoped;
    CRecordingMessageBus bus;
    GraphViewServices services;
    std::vector<std::string> titles;
    CSimulation sim;
    CGraph graph;
    CRecordingGraphCtrl ctrl;
    std::unique_ptr<CGraphView> view;
};

} // namespace

TEST_F(GraphViewTest, PlotsThePointsOfEachKindOfFile)
{
    struct Case
    {
        const char* name;
        std::string text;
        int x, y;
        std::vector<std::pair<double, double>> points;
        std::vector<bool> yOnly;
    };
    // Columns are counted from 1: columns 3 and 1 of "4 5 6" give (6, 4). An x column past the end
    // still gives a point with x 0 flagged y-only; a y column past the end gives none. Lines
    // starting with '#', after any indentation, and blank lines are skipped, a trailing '\r' is
    // tolerated, and a line whose chosen token is not a number is dropped.
    const Case cases[] = {
        {"one line", "1 2\n", 1, 2, {{1, 2}}, {false}},
        {"two lines", "1 2\n3 4\n", 1, 2, {{1, 2}, {3, 4}}, {false, false}},
        {"three lines, columns 3 and 1", "1 2 3\n4 5 6\n7 8 9\n", 3, 1, {{3, 1}, {6, 4}, {9, 7}}, {false, false, false}},
        {"a comment line and a blank line", "# z c\n\n  # indented\n1 2\r\n", 1, 2, {{1, 2}}, {false}},
        {"y-only point: x column past the end", "1 2 3\n", 4, 2, {{0, 2}}, {true}},
        {"no point: y column past the end", "1 2 3\n", 1, 4, {}, {}},
        {"chosen token no number: line skipped", "1 2\nx 3\n4 y\n5 6\n", 1, 2, {{1, 2}, {5, 6}}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh control and graph for each case keep the element count at one; only the data
        // file is shared, rewritten before each view reads it.
        CRecordingGraphCtrl fresh;
        CGraph g;
        CSimpleGraph* s = g.AddSeries(File("data.txt", c.text));
        s->m_XColumn = c.x;
        s->m_YColumn = c.y;
        CGraphView v(fresh, new QWidget, services);
        v.SetGraph(&g, &sim);
        ASSERT_EQ(fresh.elements.size(), 1u);
        EXPECT_EQ(s->m_ElementIndex, 0);
        EXPECT_EQ(fresh.elements[0].points, c.points);
        EXPECT_EQ(fresh.elements[0].yOnly, c.yOnly);
    }
}

TEST_F(GraphViewTest, PassesSeriesAndGraphPropertiesInOrder)
{
    CSimpleGraph* s = graph.AddSeries(File("a.dat", "1 2\n"));
    s->m_Property10 = Rgb(1, 2, 3);
    s->m_Property13 = 4;
    graph.m_Name = "Graphic 0000";
    graph.m_Property20 = true;
    Open();
    const auto& calls = ctrl.Calls();
    // The element is made, then made current, then given its properties.
    const std::vector<std::string> head(calls.begin(), calls.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{"Invoke 69", "Set 31 0", "Set 16 true",
                                              "Set 17 " + s->GetName()}));
    EXPECT_EQ(GraphValueAs<std::int32_t>(ctrl.elements[0].props[kLineColour], 0), Rgb(1, 2, 3));
    EXPECT_EQ(GraphValueAs<std::int32_t>(ctrl.elements[0].props[kMarkerShape], 0), 4);
    // Graph properties: mouse mode first, the range before its flag, the logs last.
    const auto pos = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    EXPECT_LT(pos("Set 58 1"), pos("Set -518 Graphic 0000"));
    EXPECT_LT(pos("Invoke 65 0 100 0 100"), pos("Set 86 false"));
    // The two log flags are the last graph properties sent; the first carries m_Property20 set
    // above.
    EXPECT_EQ(calls[calls.size() - 2], "Set 20 true");
    EXPECT_EQ(calls.back(), "Set 64 1");
}

TEST_F(GraphViewTest, ANewGraphFitsItsData)
{
    // A graph as made from a result file does not use its stored range.
    graph.AddSeries(File("a.dat", "1 2\n"));
    Open();
    // The range is sent before the flag that turns off the stored range, and that flag is sent
    // exactly once.
    EXPECT_EQ(CountCalls(ctrl.Calls(), "Set 86 false"), 1u);
    EXPECT_FALSE(GraphValueAs<bool>(ctrl.graph[kUseStoredRange], true));
}

TEST_F(GraphViewTest, RefusedFormatsReachTheControlAsG)
{
    const std::pair<const char*, const char*> cases[] = {
        {"%n", "%g"}, {"%s", "%g"}, {"%d", "%g"}, {"%g%g", "%g"}, {"", "%g"},
        {"%.3e", "%.3e"}, {"x=%8.2f nm", "x=%8.2f nm"},
    };
    for (const auto& [format, shown] : cases) {
        SCOPED_TRACE(format);
        CRecordingGraphCtrl fresh;
        CGraph g;
        // m_Format40 and m_Format39 get the same text, so a refusal shows on both axis formats.
        g.m_Format40 = format;
        g.m_Format39 = format;
        CGraphView v(fresh, new QWidget, services);
        v.SetGraph(&g, &sim);
        EXPECT_EQ(GraphValueAs<std::string>(fresh.graph[kXFormat], ""), shown);
        EXPECT_EQ(GraphValueAs<std::string>(fresh.graph[kYFormat], ""), shown);
    }
}

TEST(NumberFormat, OnlyOneFloatingConversionWithinBounds)
{
    const std::pair<const char*, bool> cases[] = {
        {"%g", true},        {"%.3e", true},     {"%E", true},       {"%G", true},     {"%10.4f", true},
        {"%-+ #0g", true},   {"%%%g%%", true},   {"%30.17g", true},  {"depth %g nm", true},
        {"%n", false},       {"%s", false},      {"%d", false},      {"%x", false},    {"%p", false},
        {"%lg", true},       {"%*g", false},     {"%.*g", false},    {"%g%g", false},  {"%31g", false},
        {"%.18g", false},    {"%", false},       {"abc", false},     {"", false},      {"%%", false},
        {"%1$g", false},
    };
    for (const auto& [format, ok] : cases) {
        SCOPED_TRACE(format);
        // SafeNumberFormat returns the format unchanged when it holds exactly one e, E, f, g or G
        // conversion, with optional flags, an optional l, a width up to 30 and a precision up to
        // 17; literal "%%" around it is allowed. Anything else gives "%g": a star, a positional
        // "1$", any other conversion, two conversions, no conversion ("%%", "abc", empty) or a
        // lone "%". For example "%30.17g" is kept while "%31g" and "%.18g" are not.
        EXPECT_EQ(graphfmt::SafeNumberFormat(format), ok ? std::string(format) : std::string("%g"));
    }
}

TEST_F(GraphViewTest, NameEditsTakeEffectOnlyWhenReadyAndAllowed)
{
    graph.m_Name = "Graphic 0000";
    CGraphView& v = Open();
    // The name edit takes at most 30 characters and starts with the graph's name.
    EXPECT_EQ(v.NameEdit()->maxLength(), 30);
    EXPECT_EQ(v.NameEdit()->text().toStdString(), "Graphic 0000");

    struct Case
    {
        const char* text;
        bool taken;
    };
    // Empty names are refused, as is the exact word "Graphic3D" on its own or as a separate word
    // at either end; "Graphic3Dx" and "graphic3d" are taken, so the match is whole-word and
    // case-sensitive.
    const Case cases[] = {
        {"Perfil de boro", true},
        {"", false},
        {"Graphic3D x", false},
        {"x Graphic3D", false},
        {"Graphic3D", false},
        {"Graphic3Dx", true},
        {"graphic3d", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Taken before each edit, because an accepted name changes the name the next case compares
        // with.
        const std::string before = graph.m_Name;
        bus.Clear();
        titles.clear();
        v.OnNameChanged(c.text);
        EXPECT_EQ(graph.m_Name, c.taken ? std::string(c.text) : before);
        EXPECT_EQ(bus.Ids().size(), c.taken ? 1u : 0u);
        EXPECT_EQ(titles.size(), c.taken ? 1u : 0u);
        // An accepted name sends one WM_GRAPHS_CHANGED naming the simulation, one retitle
        // "<simulation> - <name>", and puts the name in the control's caption.
        if (c.taken) {
            EXPECT_EQ(bus.Ids()[0], WM_GRAPHS_CHANGED);
            EXPECT_EQ(bus.Records()[0].message.simulation, &sim);
            EXPECT_EQ(titles[0], sim.GetName() + " - " + c.text);
            EXPECT_EQ(GraphValueAs<std::string>(ctrl.graph[kCaption], ""), c.text);
        }
    }
}

TEST_F(GraphViewTest, NameEditsBeforeTheInitialUpdateAreIgnored)
{
    view = std::make_unique<CGraphView>(ctrl, new QWidget, services);
    // Before SetGraph the view has no graph, so the edit sends nothing and SetGraph keeps the
    // graph's own name.
    view->OnNameChanged("Early");
    EXPECT_TRUE(bus.Ids().empty());
    graph.m_Name = "Graphic 0000";
    view->SetGraph(&graph, &sim);
    EXPECT_EQ(graph.m_Name, "Graphic 0000");
}

TEST_F(GraphViewTest, RemovingTheSecondOfThreeRenumbersTheThird)
{
    for (const char* n : {"a.dat", "b.dat", "c.dat"}) graph.AddSeries(File(n, "1 2\n"));
    CGraphView& v = Open();
    CSimpleGraph* third = graph.m_Series[2].get();
    EXPECT_EQ(third->m_ElementIndex, 2);
    ctrl.ClearCalls();
    v.SeriesList()->setCurrentRow(1);
    v.OnRemoveSeries();
    EXPECT_EQ(graph.m_Series.size(), 2u);
    EXPECT_EQ(third->m_ElementIndex, 1);
    // Only element 1 is deleted; the third series is not replotted, it only takes index 1.
    EXPECT_EQ(ctrl.Calls(), (std::vector<std::string>{"Invoke 70 1"}));
    EXPECT_EQ(ctrl.elements.size(), 2u);
    EXPECT_EQ(v.SeriesList()->count(), 2);

    // Nothing selected: nothing happens.
    v.SeriesList()->clearSelection();
    // With the selection cleared and no current row, OnRemoveSeries leaves the series as they are.
    v.SeriesList()->setCurrentRow(-1);
    v.OnRemoveSeries();
    EXPECT_EQ(graph.m_Series.size(), 2u);
}

TEST_F(GraphViewTest, AMissingFileIsReportedAndItsSeriesLeaves)
{
    // The missing file comes first, so the series after it must move from index 1 to 0 when the
    // first leaves.
    graph.AddSeries(dir / "gone.dat");
    graph.AddSeries(File("here.dat", "1 2\n"));
    CGraphView& v = Open();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].text.find("gone.dat"), std::string::npos);
    EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
    ASSERT_EQ(graph.m_Series.size(), 1u);
    EXPECT_EQ(graph.m_Series[0]->m_ElementIndex, 0);
    EXPECT_EQ(v.SeriesList()->count(), 1);
}

TEST_F(GraphViewTest, ReadBackKeepsWhatTheControlHolds)
{
    CSimpleGraph* s = graph.AddSeries(File("a.dat", "1 2\n"));
    Open();
    // What a user changes in the control's own dialog.
    ctrl.graph[kOuterColour] = Rgb(10, 20, 30);
    ctrl.graph[kYLog] = true;
    ctrl.graph[kXLabel] = std::string("Profundidad (nm)");
    ctrl.graph[kYFormat] = std::string("%.1e");
    ctrl.rangeShownSet = true;
    ctrl.rangeShown = {5, 50, 1e15, 1e21};
    ctrl.elements[0].props[kLineColour] = Rgb(200, 0, 0);
    ctrl.elements[0].props[kElementShown] = false;
    ctrl.elements[0].props[kYOffset] = 2.5;
    // OnGraphReadBack copies the control into the model: outer colour to m_Property21, log y to
    // m_Property20, y format to m_Format39, the shown range to m_Range as x min, x max, y min, y
    // max, and per element the line colour, shown flag and y offset to m_Property10, m_Visible and
    // m_Property48.
    view->OnGraphReadBack();
    EXPECT_EQ(graph.m_Property21, Rgb(10, 20, 30));
    EXPECT_TRUE(graph.m_Property20);
    EXPECT_EQ(graph.m_XLabel, "Profundidad (nm)");
    EXPECT_EQ(graph.m_Format39, "%.1e");
    EXPECT_EQ(graph.m_Range[0], 5);
    EXPECT_EQ(graph.m_Range[3], 1e21);
    EXPECT_EQ(s->m_Property10, Rgb(200, 0, 0));
    EXPECT_FALSE(s->m_Visible);
    EXPECT_EQ(s->m_Property48, 2.5);
}

TEST_F(GraphViewTest, AFetchedFileReplotsOnlyItsSeriesAsLastElements)
{
    const std::string a = File("a.dat", "1 2\n");
    const std::string b = File("b.dat", "3 4\n");
    CSimpleGraph* sa = graph.AddSeries(a);
    CSimpleGraph* sb = graph.AddSeries(b);
    CGraphView& v = Open();
    WriteTextFile(a, "1 2\n5 6\n");
    ctrl.ClearCalls();
    // Only the series of the fetched file is deleted and plotted again, at the end: b moves from
    // index 1 to 0 with its one point, and a becomes element 1 with its two.
    v.OnUpdate(a);
    EXPECT_EQ(ctrl.Calls()[0], "Invoke 70 0");
    EXPECT_EQ(sb->m_ElementIndex, 0);
    EXPECT_EQ(sa->m_ElementIndex, 1);
    ASSERT_EQ(ctrl.elements.size(), 2u);
    EXPECT_EQ(ctrl.elements[1].points.size(), 2u);
    EXPECT_EQ(ctrl.elements[0].points, (std::vector<std::pair<double, double>>{{3, 4}}));
}

TEST_F(GraphViewTest, TheCheckMarkShowsAndHidesTheElement)
{
    CSimpleGraph* s = graph.AddSeries(File("a.dat", "1 2\n"));
    CGraphView& v = Open();
    ctrl.ClearCalls();
    v.SeriesList()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(s->m_Visible);
    // Unchecking makes the element current and hides it, with no other call, and clears m_Visible
    // in the model.
    EXPECT_EQ(ctrl.Calls(), (std::vector<std::string>{"Set 31 0", "Set 16 false"}));
}

TEST_F(GraphViewTest, AddTakesTheFirstSeriesLegendLookAndPlots)
{
    CSimpleGraph* first = graph.AddSeries(File("a.dat", "1 2\n"));
    first->m_Property46 = false;
    first->m_Property49 = Rgb(9, 9, 9);
    first->m_Property10 = Rgb(1, 1, 1);
    const std::string b = File("b.dat", "1 2 3\n4 5 6\n");
    CGraphView& v = Open();
    ui.QueueFile(b);
    // The preview answer picks columns 1 and 3, so rows "1 2 3" and "4 5 6" plot as (1, 3) and (4,
    // 6).
    ui.SetModalHandler([](kyt::IModalDialog& d) {
        auto& request = dynamic_cast<CGraphPreviewRequest&>(d);
        request.m_XColumn = 1;
        request.m_YColumn = 3;
        return kyt::MsgResult::Ok;
    });
    v.OnAddSeries();
    ASSERT_EQ(graph.m_Series.size(), 2u);
    CSimpleGraph* added = graph.m_Series[1].get();
    // The new series copies m_Property46 and m_Property49 from the first series, but not its line
    // colour.
    EXPECT_FALSE(added->m_Property46);
    EXPECT_EQ(added->m_Property49, Rgb(9, 9, 9));
    EXPECT_NE(added->m_Property10, Rgb(1, 1, 1)); // its own line colour
    EXPECT_EQ(added->m_ElementIndex, 1);
    EXPECT_EQ(ctrl.elements[1].points, (std::vector<std::pair<double, double>>{{1, 3}, {4, 6}}));
    EXPECT_EQ(v.SeriesList()->count(), 2);
    const auto calls = ui.Calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, kyt::CRecordingUIService::Kind::FileDialog);
    // The file dialog opens in the simulations folder given in the services and accepts only
    // existing files.
    EXPECT_EQ(calls[0].file.initialFolder, dir.Path());
    EXPECT_TRUE(calls[0].file.mustExist);

    // A cancelled choice adds nothing.
    ui.QueueFile(b);
    // A file is chosen but the preview is cancelled, so no series is added.
    ui.SetModalHandler([](kyt::IModalDialog&) { return kyt::MsgResult::Cancel; });
    v.OnAddSeries();
    EXPECT_EQ(graph.m_Series.size(), 2u);
}

TEST_F(GraphViewTest, ChangeAxesReplotsOnlyWhenAColumnChanged)
{
    CSimpleGraph* s = graph.AddSeries(File("a.dat", "1 2 3\n"));
    CGraphView& v = Open();
    v.SeriesList()->setCurrentRow(0);
    ui.SetModalHandler([](kyt::IModalDialog&) { return kyt::MsgResult::Ok; }); // OK, columns unchanged
    ctrl.ClearCalls();
    v.OnChangeAxes();
    // OK with unchanged columns sends nothing to the control.
    EXPECT_TRUE(ctrl.Calls().empty());

    ui.SetModalHandler([](kyt::IModalDialog& d) {
        dynamic_cast<CGraphPreviewRequest&>(d).m_YColumn = 3;
        return kyt::MsgResult::Ok;
    });
    v.OnChangeAxes();
    EXPECT_EQ(s->m_YColumn, 3);
    EXPECT_EQ(v.SeriesList()->item(0)->text().toStdString(), s->GetName());
    // A new y column updates the model and the list text, then deletes the element and plots it
    // again from columns 1 and 3.
    EXPECT_EQ(ctrl.Calls()[0], "Invoke 70 0");
    ASSERT_EQ(ctrl.elements.size(), 1u);
    EXPECT_EQ(ctrl.elements[0].points, (std::vector<std::pair<double, double>>{{1, 3}}));
}

TEST_F(GraphViewTest, LayoutKeepsTheListAtTheRightAndTheMinimumSize)
{
    CGraphView& v = Open();
    const QSize natural = v.NaturalSize();
    EXPECT_EQ(v.minimumSize(), natural);
    v.show();
    v.resize(natural.width() + 300, natural.height() + 100);
    const QRect list = v.SeriesList()->geometry();
    // QRect::right() is left + width - 1, hence the +1: the list ends 5 pixels from the right
    // edge, and the control fills the height from the origin up to a 5-pixel gap before the list.
    EXPECT_EQ(list.right() + 1, v.width() - 5);
    EXPECT_EQ(list.top(), 5);
    const QRect control = v.ControlWidget()->geometry();
    EXPECT_EQ(control.topLeft(), QPoint(0, 0));
    EXPECT_EQ(control.right() + 1, list.left() - 5);
    EXPECT_EQ(control.height(), v.height());
    EXPECT_EQ(v.RemoveButton()->geometry().right(), list.right());
    EXPECT_EQ(v.AddButton()->geometry().left(), list.left());
    EXPECT_EQ(v.NameEdit()->geometry().right(), list.right());
    // Change axes sits centred between Add and Remove.
    const QRect change = v.ChangeButton()->geometry();
    // The centre is compared with the midpoint of the Add button's left edge and the list's right
    // edge, within one pixel for rounding.
    EXPECT_NEAR(change.center().x(), (v.AddButton()->geometry().left() + list.right()) / 2.0, 1.0);
}

TEST(SeriesColours, SeriesMadeTogetherGetTheirOwnColours)
{
    // Made within the same second, as "Add" of several files is: a generator
    // seeded from the clock for each series gave them all one colour.
    std::vector<std::int32_t> colours;
    for (int i = 0; i < 6; ++i) colours.push_back(CSimpleGraph().m_Property10);
    std::sort(colours.begin(), colours.end());
    // After sorting, std::unique returns end only when no two colours are equal, so all six
    // differ.
    EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());
}

// A FIFO as a series' data file is refused at once with the file message;
// opening it would wait for a writer that never comes.
TEST_F(GraphViewTest, AFifoAsDataFileIsRefusedAtOnce)
{
    const std::string fifo = dir / "pipe.dat";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    graph.AddSeries(fifo);
    graph.AddSeries(File("here.dat", "1 2\n"));
    Open();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].text.find("pipe.dat"), std::string::npos);
    // The message names the file and gives the reason; only the series of the FIFO leaves the
    // graph.
    EXPECT_NE(ui.Messages()[0].text.find("It is not a regular file"), std::string::npos);
    EXPECT_EQ(graph.m_Series.size(), 1u);
}

// A large data file is read off the interface thread: an event posted while
// it is read is handled while the read goes on, and Cancel in the progress
// window ends the read, leaving the series in the graph with no points. The
// file (1 GB, no line end, sparse) costs no disk.
TEST_F(GraphViewTest, ALargeFileLeavesTheInterfaceResponsiveAndCanBeCancelled)
{
    const std::string path = dir / "huge.dat";
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking to 2^30 - 1 and writing one zero byte gives a 1,073,741,824-byte file of zeros
        // with no line end.
        out.seekp((1LL << 30) - 1);
        out.put('\0');
    }
    graph.AddSeries(path);
    using Clock = std::chrono::steady_clock;
    Clock::time_point posted{}, handled{};
    bool readingWhenHandled = false;
    // Posted once the interface thread runs its loop again after the read began.
    QTimer::singleShot(0, [&] {
        posted = Clock::now();
        QTimer::singleShot(0, [&] {
            handled = Clock::now();
            // Checked for null because view is assigned only after its constructor returns.
            auto* progress = view ? view->findChild<QProgressDialog*>("DataFileReading") : nullptr;
            readingWhenHandled = progress != nullptr;
            if (progress) progress->cancel();
        });
    });
    view = std::make_unique<CGraphView>(ctrl, new QWidget, services);
    view->SetGraph(&graph, &sim);
    EXPECT_TRUE(readingWhenHandled) << "the event waited for the whole read";
    // Generous: the point is that it was handled during the read at all.
    EXPECT_LT(handled - posted, std::chrono::seconds(5));
    ASSERT_EQ(graph.m_Series.size(), 1u);
    ASSERT_EQ(ctrl.elements.size(), 1u);
    // A cancelled read keeps the series with an empty element and reports no message.
    EXPECT_TRUE(ctrl.elements[0].points.empty());
    EXPECT_TRUE(ui.Messages().empty());
}
