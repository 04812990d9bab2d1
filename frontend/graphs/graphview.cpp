/*
 * Connects a CGraph model and its CSimpleGraph series to a plotting control driven through
 * numbered properties and calls, beside a panel with a series list, add, remove and change-axes
 * buttons and a name edit. SetGraph reads each series' data file into a new control element and
 * pushes the graph's settings to the control; OnGraphReadBack copies the control's settings back
 * into the model. Each series remembers its element index, and RemoveElement keeps these indices
 * in step as the control renumbers. List items carry their series pointer, and m_filling marks
 * list changes made by code so they are not taken for user clicks.
 */
#include "graphview.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QEventLoop>
#include <QPalette>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include "appmessages.h"
#include "datafile.h"
#include "graphs.h"
#include "graphstrings.h"
#include "numberformat.h"
#include "pathhelpers.h"
#include "simulation.h"
#include "regularfile.h"
#include "textfile.h"

using namespace plot2d;

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Fixes the argument as std::int32_t, so the GraphValue built from it holds that type.
std::int32_t GraphInt(std::int32_t v)
{
    return v;
}

// Panel sizes in pixels, used by LayOut.
constexpr int kListHeight = 300;
constexpr int kButtonHeight = 26;
constexpr int kButtonWidth = 72;
constexpr int kWideButtonWidth = 88;
constexpr int kEditHeight = 24;

} // namespace

// The control's widget is reparented into this view so LayOut can place it at the left. The view
// starts at its natural size and cannot shrink below it.
CGraphView::CGraphView(IGraphControl& control, QWidget* controlWidget, GraphViewServices services, QWidget* parent)
    : QWidget(parent), m_control(control), m_controlWidget(controlWidget), m_services(std::move(services)),
      m_list(new QListWidget(this)), m_add(new QPushButton(this)), m_remove(new QPushButton(this)),
      m_change(new QPushButton(this)), m_name(new QLineEdit(this)), m_nameLabel(new QLabel(this))
{
    if (m_controlWidget) m_controlWidget->setParent(this);
    setMinimumSize(NaturalSize());
    resize(NaturalSize());
    connect(m_add, &QPushButton::clicked, this, [this] { OnAddSeries(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { OnRemoveSeries(); });
    connect(m_change, &QPushButton::clicked, this, [this] { OnChangeAxes(); });
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { OnNameChanged(text.toStdString()); });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { OnCheckChanged(item); });
    LayOut();
}

// Splits the text on whitespace and refuses only the whole word. "Run Graphic3D data" is refused,
// while "Graphic3Dx" or "aGraphic3D" is accepted. An empty text has no words and counts as
// accepted.
bool CGraphView::IsTwoDName(const std::string& text)
{
    std::istringstream words(text);
    std::string word;
    while (words >> word)
        if (word == "Graphic3D") return false;
    return true;
}

// Both pointers are stored even when graph is null, and the call then returns false. Otherwise the
// series are plotted first, then labels and list are set up, with FillSeriesList also pushing the
// graph settings. m_ready is set last, so OnNameChanged does nothing during setup.
bool CGraphView::SetGraph(CGraph* graph, CSimulation* simulation)
{
    m_graph = graph;
    m_simulation = simulation;
    if (!m_graph) return false;
    OnUpdate();
    SetLabels();
    FillSeriesList();
    m_ready = true;
    m_control.Set(kLanguage, GraphInt(m_services.language));
    return true;
}

void CGraphView::SetLabels()
{
    // kMaxNameLength caps what the user can type as the graph's name.
    m_name->setMaxLength(kMaxNameLength);
    m_nameLabel->setText(Q(graphtext::Text(graphtext::kName)));
    m_add->setText(Q(graphtext::Text(graphtext::kAdd)));
    m_remove->setText(Q(graphtext::Text(graphtext::kRemove)));
    m_change->setText(Q(graphtext::Text(graphtext::kChangeAxes)));
    m_name->setToolTip(Q(graphtext::Text(graphtext::kNameRefused)));
}

// Setting each item's check state emits itemChanged, and m_filling makes OnCheckChanged ignore
// those signals. The name is filled with setText, which does not emit textEdited, so OnNameChanged
// is not called for it.
void CGraphView::FillSeriesList()
{
    ApplyGraphProperties();
    m_filling = true;
    m_list->clear();
    for (const auto& s : m_graph->m_Series) AddListLine(s.get());
    m_filling = false;
    m_name->setText(Q(m_graph->m_Name));
}

// The previous m_filling is restored rather than cleared, so a call from inside FillSeriesList
// leaves that guard on. The item keeps the series pointer as an integer under Qt::UserRole, and
// the handlers cast it back.
void CGraphView::AddListLine(CSimpleGraph* series)
{
    const bool filling = m_filling;
    m_filling = true;
    auto* item = new QListWidgetItem(Q(series->GetName()), m_list);
    item->setData(Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(series)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(series->m_Visible ? Qt::Checked : Qt::Unchecked);
    m_filling = filling;
}

// itemOut gets the current item even when it is not selected, but a series is returned only for a
// selected line; a current but deselected line yields nullptr.
CSimpleGraph* CGraphView::SelectedSeries(QListWidgetItem** itemOut) const
{
    QListWidgetItem* item = m_list->currentItem();
    if (itemOut) *itemOut = item;
    if (!item || !item->isSelected()) return nullptr;
    return reinterpret_cast<CSimpleGraph*>(item->data(Qt::UserRole).value<quintptr>());
}

// An empty path plots every series, which is the call SetGraph makes. Otherwise only series whose
// data file equals path are replotted, each after its old element is deleted and its index reset
// to -1 so that it gets a fresh element.
void CGraphView::OnUpdate(const std::string& path)
{
    if (!m_graph) return;
    // Plotting may drop a series whose file is gone: walk a copy.
    std::vector<CSimpleGraph*> series;
    for (const auto& s : m_graph->m_Series) series.push_back(s.get());
    for (CSimpleGraph* s : series) {
        if (path.empty()) {
            PlotSeries(s);
        } else if (PathsEqual(s->m_DataFile, path)) {
            if (s->m_ElementIndex != -1) RemoveElement(s->m_ElementIndex);
            s->m_ElementIndex = -1;
            PlotSeries(s);
        }
    }
}

// Collects the points of the series' two columns from file. A file below kReadInPlaceBytes is read
// here, and the result is always true. A larger file is read on a worker thread, and the result is
// false only if the user cancelled, in which case points holds what was read so far. error
// receives the reader's error code in both cases.
bool CGraphView::ReadPoints(std::FILE* file, std::int64_t size, const CSimpleGraph& series,
                            std::vector<graphdata::LinePoint>& points, int& error)
{
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> cancel{false}, finished{false};
    auto read = [&] {
        // In pieces: a file without line ends is still read (and can be
        // given up) a piece at a time.
        graphdata::LineReader reader(file, true);
        std::string line;
        while (!cancel && reader.Next(line)) {
            done = static_cast<std::int64_t>(reader.Consumed());
            // An overlong line yields no point; reading goes on with the next one.
            if (reader.TooLong()) continue;
            const graphdata::LinePoint p = graphdata::PointOfLine(line, series.m_XColumn, series.m_YColumn);
            // Lines without a usable point are dropped. Each kept point records whether it had
            // both x and y or y alone.
            if (p.kind != graphdata::LinePoint::Kind::None) points.push_back(p);
        }
        error = reader.Error();
        finished = true;
    };
    if (size < kReadInPlaceBytes) {
        read();
        return true;
    }
    // A large file is read on a thread of its own while the interface goes
    // on; the user sees how far it got and may give up.
    std::thread worker(read);
    QProgressDialog progress(Q(graphtext::Text(graphtext::kReadingDataFile) + " " + series.m_DataFile),
                             Q(graphtext::Text(graphtext::kCancelReading)), 0, 1000, this);
    progress.setObjectName("DataFileReading");
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setValue(0);
    QEventLoop loop;
    QTimer poll;
    // Every 50 ms the timer either ends the local loop, once reading has finished or the user has
    // cancelled, or advances the bar by the share of bytes consumed.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished || progress.wasCanceled()) {
            loop.quit();
            return;
        }
        // The bar counts per mille of the file and stops at 999: with a size of 2,000,000 and
        // 500,000 bytes done it shows 250. Staying below the maximum of 1000 keeps
        // QProgressDialog's default auto-reset from closing the dialog, and max(size, 1) avoids a
        // division by zero.
        progress.setValue(static_cast<int>(std::min<std::int64_t>(999, done * 1000 / std::max<std::int64_t>(size, 1))));
    });
    poll.start(50);
    loop.exec();
    // cancel stops the worker at its next line if the user gave up. join must come before
    // returning because the lambda uses this function's locals.
    cancel = true;
    worker.join();
    return !progress.wasCanceled();
}

// Turns the series' data file into a new control element. A file that cannot be opened is
// reported, and the series is removed from the list, the control and the model. A read error is
// reported only after the points already read have been plotted.
void CGraphView::PlotSeries(CSimpleGraph* series)
{
    std::string error;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(kyt::OpenRegularFileStream(series->m_DataFile, &error),
                                                         &std::fclose);
    if (!file) {
        kyt::ShowMessageId(graphtext::kFileError, kyt::MsgIcon::Error, {series->m_DataFile, error});
        RemoveSeries(series);
        return;
    }
    struct stat st{};
    // A failed fstat gives a size of 0, which only affects the choice between reading here or on a
    // thread, and the progress bar.
    const std::int64_t size = ::fstat(::fileno(file.get()), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    std::vector<graphdata::LinePoint> points;
    int readError = 0;
    const std::string path = series->m_DataFile;
    const bool read = ReadPoints(file.get(), size, *series, points, readError);
    // The interface ran during a long read: the series may have gone.
    if (!m_graph || std::none_of(m_graph->m_Series.begin(), m_graph->m_Series.end(),
                                 [&](const auto& s) { return s.get() == series; }))
        return;
    m_control.Invoke(kAddElement);
    // The new element's index is read from kCurrentElement straight after kAddElement and stored
    // narrowed to std::int16_t; it is -1 when the control gives none.
    series->m_ElementIndex = static_cast<std::int16_t>(GraphValueAs<std::int32_t>(m_control.Get(kCurrentElement), -1));
    ApplySeriesProperties(series);
    if (!read) return; // given up by the user: the series stays, empty
    const GraphValue index = GraphInt(series->m_ElementIndex);
    // Points with both x and y go in with kAddPoint and those with y alone with kAddYPoint, each
    // call naming the element explicitly.
    for (const graphdata::LinePoint& p : points) {
        if (p.kind == graphdata::LinePoint::Kind::XY) m_control.Invoke(kAddPoint, {p.x, p.y, index});
        else m_control.Invoke(kAddYPoint, {p.y, index});
    }
    if (readError)
        kyt::ShowMessageId(graphtext::kFileError, kyt::MsgIcon::Error, {path, kyt::SystemErrorText(readError)});
}

// Element-scope Sets go to the current element, so that element is selected first. The model's
// numbered fields then map onto the named properties.
void CGraphView::ApplySeriesProperties(CSimpleGraph* s)
{
    m_control.Set(kCurrentElement, GraphInt(s->m_ElementIndex));
    m_control.Set(kElementShown, s->m_Visible);
    m_control.Set(kElementName, s->GetName());
    m_control.Set(kLineStyle, s->m_Property12);
    m_control.Set(kLineColour, s->m_Property10);
    m_control.Set(kLineWidth, s->m_Property14);
    m_control.Set(kMarkerColour, s->m_Property11);
    m_control.Set(kMarkerFilled, s->m_Property15);
    m_control.Set(kMarkerShape, s->m_Property13);
    m_control.Set(kInLegend, s->m_Property46);
    m_control.Set(kXOffset, s->m_Property47);
    m_control.Set(kYOffset, s->m_Property48);
    m_control.Set(kLegendTextColour, s->m_Property49);
    m_control.Set(kMarkerFillColour, s->m_Property50);
}

// Reads back the same properties ApplySeriesProperties writes, except the name.
void CGraphView::ReadSeriesProperties(CSimpleGraph* s)
{
    m_control.Set(kCurrentElement, GraphInt(s->m_ElementIndex));
    // A property the control cannot answer leaves the model's value.
    const auto read = [&](int id, auto& field) {
        using T = std::remove_reference_t<decltype(field)>;
        field = GraphValueAs<T>(m_control.Get(id), field);
    };
    read(kElementShown, s->m_Visible);
    read(kLineStyle, s->m_Property12);
    read(kLineColour, s->m_Property10);
    read(kLineWidth, s->m_Property14);
    read(kMarkerColour, s->m_Property11);
    read(kMarkerFilled, s->m_Property15);
    read(kMarkerShape, s->m_Property13);
    read(kInLegend, s->m_Property46);
    read(kXOffset, s->m_Property47);
    read(kYOffset, s->m_Property48);
    read(kLegendTextColour, s->m_Property49);
    read(kMarkerFillColour, s->m_Property50);
}

// The caption is the graph's name, and both axis formats pass through SafeNumberFormat before
// reaching the control.
void CGraphView::ApplyGraphProperties()
{
    CGraph* g = m_graph;
    m_control.Set(kMouseMode, g->m_Property58);
    m_control.Set(kCaption, g->m_Name);
    m_control.Set(kLegendCorner, g->m_Property23);
    m_control.Set(kLegendShown, g->m_Property18);
    m_control.Set(kGridShown, g->m_Property7);
    m_control.Set(kOuterColour, g->m_Property21);
    m_control.Set(kPlotColour, g->m_Property22);
    m_control.Set(kAxisColour, g->m_Property1);
    m_control.Set(kGridColour, g->m_Property2);
    m_control.Set(kTextColour, g->m_Property3);
    m_control.Set(kXLabel, g->m_XLabel);
    m_control.Set(kYLabel, g->m_YLabel);
    // Formats come from the user and from files: a refused one shows as "%g".
    m_control.Set(kXFormat, graphfmt::SafeNumberFormat(g->m_Format40));
    m_control.Set(kYFormat, graphfmt::SafeNumberFormat(g->m_Format39));
    m_control.Invoke(kSetRange, {GraphRange{g->m_Range[0], g->m_Range[1], g->m_Range[2], g->m_Range[3]}});
    m_control.Set(kUseStoredRange, g->m_Property86);
    m_control.Set(kXLog, g->m_Property19);
    m_control.Set(kYLog, g->m_Property20);
}

// Each field keeps its model value when the control gives no answer of that type. The caption is
// not read back; the name changes only through OnNameChanged.
void CGraphView::ReadGraphProperties()
{
    CGraph* g = m_graph;
    const auto read = [&](int id, auto& field) {
        using T = std::remove_reference_t<decltype(field)>;
        field = GraphValueAs<T>(m_control.Get(id), field);
    };
    read(kMouseMode, g->m_Property58);
    read(kLegendCorner, g->m_Property23);
    read(kLegendShown, g->m_Property18);
    read(kGridShown, g->m_Property7);
    read(kOuterColour, g->m_Property21);
    read(kPlotColour, g->m_Property22);
    read(kAxisColour, g->m_Property1);
    read(kGridColour, g->m_Property2);
    read(kTextColour, g->m_Property3);
    read(kXLabel, g->m_XLabel);
    read(kYLabel, g->m_YLabel);
    read(kXFormat, g->m_Format40);
    read(kYFormat, g->m_Format39);
    const GraphValue range = m_control.Invoke(kGetRange);
    // The range is copied only when kGetRange answers with a GraphRange; any other answer leaves
    // all four stored figures as they were.
    if (const auto* r = std::get_if<GraphRange>(&range))
        for (int i = 0; i < 4; ++i) g->m_Range[i] = (*r)[static_cast<size_t>(i)];
    read(kUseStoredRange, g->m_Property86);
    read(kXLog, g->m_Property19);
    read(kYLog, g->m_Property20);
}

// Copies the graph's settings, then every series' settings, from the control into the model; it
// does nothing without a graph.
void CGraphView::OnGraphReadBack()
{
    if (!m_graph) return;
    ReadGraphProperties();
    for (const auto& s : m_graph->m_Series) ReadSeriesProperties(s.get());
}

// Deleting element 1 out of 0, 1 and 2 moves the series at 2 down to 1, matching the control. The
// deleted series' own index is left for the caller to reset or discard.
void CGraphView::RemoveElement(int index)
{
    // The control renumbers the elements after the one deleted.
    for (const auto& s : m_graph->m_Series)
        if (s->m_ElementIndex > index) --s->m_ElementIndex;
    m_control.Invoke(kDeleteElement, {GraphInt(index)});
}

void CGraphView::RemoveSeries(CSimpleGraph* series)
{
    // Deleting a QListWidgetItem takes it out of the list, and only the first item carrying this
    // series is removed.
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (reinterpret_cast<CSimpleGraph*>(item->data(Qt::UserRole).value<quintptr>()) == series) {
            delete item;
            break;
        }
    }
    // This step reads series->m_ElementIndex, so it comes before the series is handed to
    // m_graph->RemoveSeries.
    if (series->m_ElementIndex != -1) RemoveElement(series->m_ElementIndex);
    m_graph->RemoveSeries(series);
}

// itemChanged also fires for text and other data changes, so the handler acts only when the check
// state differs from the series' visibility. Changes made while m_filling is set are ignored.
void CGraphView::OnCheckChanged(QListWidgetItem* item)
{
    if (m_filling || !item) return;
    auto* series = reinterpret_cast<CSimpleGraph*>(item->data(Qt::UserRole).value<quintptr>());
    if (!series) return;
    const bool visible = item->checkState() == Qt::Checked;
    if (visible == series->m_Visible) return;
    series->m_Visible = visible;
    m_control.Set(kCurrentElement, GraphInt(series->m_ElementIndex));
    m_control.Set(kElementShown, visible);
}

// The user picks an existing file, starting in the simulations folder. A cancelled dialog, a
// missing graph or a file that AddSeriesChecked turns down adds nothing.
void CGraphView::OnAddSeries()
{
    kyt::FileDialogRequest request;
    request.open = true;
    request.initialFolder = m_services.simsFolder;
    request.filter = "All Files (*.*)|*.*||";
    request.mustExist = true;
    const auto path = kyt::UIService().FileDialog(request);
    if (!path || !m_graph) return;
    CSimpleGraph* series = m_graph->AddSeriesChecked(*path);
    if (!series) return;
    // A new series takes the legend look of the graph's first one.
    const CSimpleGraph* first = m_graph->m_Series.front().get();
    series->m_Property46 = first->m_Property46;
    series->m_Visible = first->m_Visible;
    series->m_Property47 = first->m_Property47;
    series->m_Property48 = first->m_Property48;
    series->m_Property49 = first->m_Property49;
    series->m_Property50 = first->m_Property50;
    AddListLine(series);
    PlotSeries(series);
}

void CGraphView::OnRemoveSeries()
{
    QListWidgetItem* item = nullptr;
    CSimpleGraph* series = SelectedSeries(&item);
    if (!series) return;
    RemoveSeries(series);
}

// A cancelled column choice changes nothing. Otherwise the list text is renamed under m_filling so
// that OnCheckChanged ignores it, and the old element is deleted before the series is plotted into
// a new one.
void CGraphView::OnChangeAxes()
{
    QListWidgetItem* item = nullptr;
    CSimpleGraph* series = SelectedSeries(&item);
    if (!series || !series->ChooseColumns(true)) return;
    m_filling = true;
    item->setText(Q(series->GetName()));
    m_filling = false;
    if (series->m_ElementIndex != -1) RemoveElement(series->m_ElementIndex);
    series->m_ElementIndex = -1;
    PlotSeries(series);
}

// Only user typing reaches this handler, since setText does not emit textEdited. An empty text, or
// a call before SetGraph succeeded, is ignored, and the graph keeps its name. A refused name turns
// the text red and stops there. An accepted one restores the normal colour, renames the graph,
// retitles the window as "simulation - name" (with an empty simulation part when there is none),
// sets the caption and posts WM_GRAPHS_CHANGED.
void CGraphView::OnNameChanged(const std::string& text)
{
    if (!m_ready || text.empty() || !m_graph) return;
    // The word "Graphic3D" would make the tree take this graph for a 3-D
    // one: such a name is not taken, and the edit shows it is refused.
    const bool accepted = IsTwoDName(text);
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::Text, accepted ? this->palette().color(QPalette::Text) : QColor(Qt::red));
    m_name->setPalette(palette);
    if (!accepted) return;
    m_graph->SetName(text);
    if (m_services.retitle) m_services.retitle((m_simulation ? m_simulation->GetName() : std::string()) + " - " + text);
    m_control.Set(kCaption, text);
    if (m_services.bus) m_services.bus->Post(CAppMessage(WM_GRAPHS_CHANGED, m_simulation));
}

void CGraphView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOut();
}

// Places the panel against the right edge. The list is kListWidth wide and 300 high, ending
// kMargin from the edge; below it, the 72-wide Add and Remove buttons sit at its two ends, with
// the 88-wide change button centred (kListWidth - 88) / 2 from the list's left, followed by the
// name label and edit. The control widget fills the rest at the left, stopping kMargin short of
// the list and never narrower than 0. A zero width or height lays out nothing.
void CGraphView::LayOut()
{
    const int w = width(), h = height();
    if (w <= 0 || h <= 0) return;
    const int listRight = w - kMargin;
    const int listLeft = listRight - kListWidth;
    m_list->setGeometry(listLeft, kMargin, kListWidth, kListHeight);
    int y = kMargin + kListHeight + kMargin;
    m_add->setGeometry(listLeft, y, kButtonWidth, kButtonHeight);
    m_remove->setGeometry(listRight - kButtonWidth, y, kButtonWidth, kButtonHeight);
    const int changeLeft = listLeft + (kListWidth - kWideButtonWidth) / 2;
    m_change->setGeometry(changeLeft, y, kWideButtonWidth, kButtonHeight);
    y += kButtonHeight + 2 * kMargin;
    m_nameLabel->setGeometry(listLeft, y, kListWidth, kEditHeight);
    y += kEditHeight;
    m_name->setGeometry(listLeft, y, kListWidth, kEditHeight);
    if (m_controlWidget) m_controlWidget->setGeometry(0, 0, std::max(0, listLeft - kMargin), h);
}
