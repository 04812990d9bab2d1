#include "customgraphctrl.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPainter>
#include <QPicture>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include "datafile.h"
#include "graphs.h"
#include "graphstrings.h"
#include "numberformat.h"
#include "requests.h"
#include "stringtable.h"
#include "textfile.h"

using namespace plot2d;

namespace {

QColor ToColor(std::int32_t c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF));
}

// Tick labels written with the graph's number format, in the C locale.
class FormatTicker : public QCPAxisTicker
{
public:
    std::string format = "%g";

protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override
    {
        // A tick at zero of a linear axis must not print as 1e-17.
        if (std::abs(tick) < 1e-12 * std::max(std::abs(mLastRange.upper), std::abs(mLastRange.lower))) tick = 0;
        return QString::fromStdString(graphfmt::FormatNumber(format, tick));
    }
    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision, QVector<double>& ticks,
                  QVector<double>* subTicks, QVector<QString>* tickLabels) override
    {
        mLastRange = range;
        QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
    }

private:
    QCPRange mLastRange;
};

// Decades on a logarithmic axis, labelled with the format; the default
// format's "1e+20" is drawn as a power of ten.
class FormatLogTicker : public QCPAxisTickerLog
{
public:
    std::string format = "%g";

protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override
    {
        return QString::fromStdString(graphfmt::FormatNumber(format, tick));
    }
};

Qt::PenStyle PenStyle(int style)
{
    switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    case 5: return Qt::NoPen;
    default: return Qt::SolidLine;
    }
}

QCPScatterStyle::ScatterShape Shape(int shape)
{
    switch (shape) {
    case 1: return QCPScatterStyle::ssDisc;
    case 2: return QCPScatterStyle::ssCircle;
    case 3: return QCPScatterStyle::ssSquare;
    case 4: return QCPScatterStyle::ssDiamond;
    case 5: return QCPScatterStyle::ssTriangle;
    case 6: return QCPScatterStyle::ssCross;
    case 7: return QCPScatterStyle::ssPlus;
    case 8: return QCPScatterStyle::ssStar;
    default: return QCPScatterStyle::ssNone;
    }
}

Qt::Alignment Corner(int corner)
{
    switch (corner) {
    case 1: return Qt::AlignTop | Qt::AlignLeft;
    case 2: return Qt::AlignBottom | Qt::AlignRight;
    case 3: return Qt::AlignBottom | Qt::AlignLeft;
    default: return Qt::AlignTop | Qt::AlignRight;
    }
}

// Enumerated and bounded integers are clamped to their range.
std::int32_t Clamp(int id, std::int32_t v)
{
    switch (id) {
    case kLineStyle: return std::clamp(v, 0, kLastLineStyle);
    case kMarkerShape: return std::clamp(v, 0, kLastMarkerShape);
    case kLegendCorner: return std::clamp(v, 0, kLastLegendCorner);
    case kMouseMode: return std::clamp(v, 0, kLastMouseMode);
    case kLineWidth: return std::clamp(v, 0, kMaxLineWidth);
    default: return v;
    }
}

const std::map<int, GraphValue>& GraphDefaults()
{
    static const std::map<int, GraphValue> defaults = {
        {kCaption, std::string()},
        {kAxisColour, Rgb(0, 0, 0)},
        {kGridColour, Rgb(192, 192, 192)},
        {kTextColour, Rgb(0, 0, 0)},
        {kGridShown, true},
        {kXLabel, std::string()},
        {kYLabel, std::string()},
        {kLegendShown, true},
        {kXLog, false},
        {kYLog, false},
        {kOuterColour, Rgb(255, 255, 255)},
        {kPlotColour, Rgb(255, 255, 255)},
        {kLegendCorner, std::int32_t{0}},
        {kYFormat, std::string("%g")},
        {kXFormat, std::string("%g")},
        {kMouseMode, std::int32_t{1}},
        {kLanguage, std::int32_t{1}},
        {kUseStoredRange, false},
    };
    return defaults;
}

const std::map<int, GraphValue>& ElementDefaults()
{
    static const std::map<int, GraphValue> defaults = {
        {kLineColour, Rgb(0, 0, 0)},
        {kMarkerColour, Rgb(0, 0, 255)},
        {kLineStyle, std::int32_t{0}},
        {kMarkerShape, std::int32_t{2}},
        {kLineWidth, std::int32_t{1}},
        {kMarkerFilled, true},
        {kElementShown, true},
        {kElementName, std::string()},
        {kInLegend, true},
        {kXOffset, 0.0},
        {kYOffset, 0.0},
        {kLegendTextColour, Rgb(0, 0, 0)},
        {kMarkerFillColour, Rgb(255, 255, 255)},
    };
    return defaults;
}

} // namespace

CCustomGraphCtrl::CCustomGraphCtrl(QWidget* parent) : QWidget(parent), m_plot(new QCustomPlot(this)), m_props(GraphDefaults())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_plot);
    m_plot->setLocale(QLocale::c());
    m_plot->setNoAntialiasingOnDrag(true);
    // Labels are cached by their text, and the same text is drawn differently
    // on linear and logarithmic axes ("1e+19" against a plain decade).
    m_plot->setPlottingHint(QCP::phCacheLabels, false);
    // Tick labels come from our tickers; "b" draws "1e+20" as a power of ten.
    for (QCPAxis* axis : {m_plot->xAxis, m_plot->yAxis}) axis->setNumberFormat("gb");
    m_plot->xAxis2->setVisible(true);
    m_plot->yAxis2->setVisible(true);
    m_plot->xAxis2->setTickLabels(false);
    m_plot->yAxis2->setTickLabels(false);
    connect(m_plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), m_plot->xAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    connect(m_plot->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), m_plot->yAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    m_plot->legend->setVisible(true);
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) {
        // Let the click finish before the dialog runs its own loop.
        QMetaObject::invokeMethod(this, [this] { ShowProperties(); }, Qt::QueuedConnection);
    });
    m_plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_plot, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ShowContextMenu(pos); });
    Flush();
}

CCustomGraphCtrl::~CCustomGraphCtrl() = default;

// ---- Properties ----

void CCustomGraphCtrl::Set(int id, const GraphValue& value)
{
    const PropertyInfo* info = FindProperty(id);
    if (!info || !Fits(info->kind, value)) return;
    GraphValue v = value;
    if (info->kind == Kind::Double) v = GraphValueAs<double>(value, 0.0);
    if (info->kind == Kind::Int) v = Clamp(id, std::get<std::int32_t>(value));
    if (id == kXFormat || id == kYFormat) v = graphfmt::SafeNumberFormat(std::get<std::string>(value));
    if (id == kCurrentElement) {
        const int index = std::get<std::int32_t>(v);
        m_current = index >= 0 && index < ElementCount() ? index : -1;
        return;
    }
    if (info->scope == Scope::Element) {
        if (m_current < 0) return;
        Element& e = m_elements[static_cast<size_t>(m_current)];
        e.props[id] = v;
        if (id == kXOffset || id == kYOffset) e.dataChanged = true;
    } else {
        if (id == kXLog || id == kYLog) {
            m_logChanged = true;
            m_rangeChanged = true;
            for (Element& e : m_elements) e.dataChanged = true;
        }
        if (id == kUseStoredRange) m_rangeChanged = true;
        m_props[id] = v;
    }
    ScheduleUpdate();
}

GraphValue CCustomGraphCtrl::Get(int id) const
{
    if (id == kCurrentElement) return static_cast<std::int32_t>(m_current);
    const PropertyInfo* info = FindProperty(id);
    if (!info) return {};
    if (info->scope == Scope::Element) {
        if (m_current < 0) return {};
        const auto& props = m_elements[static_cast<size_t>(m_current)].props;
        const auto it = props.find(id);
        return it == props.end() ? GraphValue{} : it->second;
    }
    const auto it = m_props.find(id);
    return it == m_props.end() ? GraphValue{} : it->second;
}

int CCustomGraphCtrl::Int(int id) const
{
    return GraphValueAs<std::int32_t>(Get(id), 0);
}

bool CCustomGraphCtrl::Bool(int id) const
{
    return GraphValueAs<bool>(Get(id), false);
}

std::string CCustomGraphCtrl::Text(int id) const
{
    return GraphValueAs<std::string>(Get(id), {});
}

int CCustomGraphCtrl::Int(const Element& e, int id)
{
    const auto it = e.props.find(id);
    return it == e.props.end() ? 0 : GraphValueAs<std::int32_t>(it->second, 0);
}

bool CCustomGraphCtrl::Bool(const Element& e, int id)
{
    const auto it = e.props.find(id);
    return it != e.props.end() && GraphValueAs<bool>(it->second, false);
}

double CCustomGraphCtrl::Double(const Element& e, int id)
{
    const auto it = e.props.find(id);
    return it == e.props.end() ? 0.0 : GraphValueAs<double>(it->second, 0.0);
}

// ---- Methods ----

GraphValue CCustomGraphCtrl::Invoke(int id, const std::vector<GraphValue>& args)
{
    const auto index = [&](size_t i) { return i < args.size() ? GraphValueAs<std::int32_t>(args[i], -1) : -1; };
    const auto number = [&](size_t i) {
        return i < args.size() ? GraphValueAs<double>(args[i], std::numeric_limits<double>::quiet_NaN())
                               : std::numeric_limits<double>::quiet_NaN();
    };
    const auto valid = [&](int i) { return i >= 0 && i < ElementCount(); };
    switch (id) {
    case kSetRange:
        if (!args.empty() && std::holds_alternative<GraphRange>(args[0])) {
            m_range = std::get<GraphRange>(args[0]);
            m_rangeChanged = true;
            ScheduleUpdate();
        }
        return {};
    case kGetRange: {
        Flush();
        const QCPRange x = m_plot->xAxis->range();
        const QCPRange y = m_plot->yAxis->range();
        return GraphRange{x.lower, x.upper, y.lower, y.upper};
    }
    case kCopy:
        CopyToClipboard();
        return {};
    case kPrint:
        return Print();
    case kAddElement: {
        Element e;
        e.props = ElementDefaults();
        e.graph = m_plot->addGraph();
        m_elements.push_back(std::move(e));
        m_current = ElementCount() - 1;
        m_rangeChanged = true;
        ScheduleUpdate();
        return static_cast<std::int32_t>(m_current);
    }
    case kDeleteElement: {
        const int i = index(0);
        if (!valid(i)) return {};
        m_plot->removeGraph(m_elements[static_cast<size_t>(i)].graph);
        m_elements.erase(m_elements.begin() + i);
        if (m_current == i) m_current = -1;
        else if (m_current > i) --m_current;
        m_rangeChanged = true;
        ScheduleUpdate();
        return {};
    }
    case kAddPoint:
    case kAddYPoint: {
        const bool yOnly = id == kAddYPoint;
        const int i = index(yOnly ? 1 : 2);
        if (!valid(i)) return {};
        Element& e = m_elements[static_cast<size_t>(i)];
        const double x = yOnly ? static_cast<double>(e.xs.size()) : number(0);
        const double y = number(yOnly ? 0 : 1);
        if (!std::isfinite(x) || !std::isfinite(y)) return {};
        e.xs.push_back(x);
        e.ys.push_back(y);
        e.dataChanged = true;
        m_rangeChanged = true;
        ScheduleUpdate();
        return {};
    }
    case kSaveImage:
        if (args.empty() || !std::holds_alternative<std::string>(args[0])) return false;
        return SaveImage(std::get<std::string>(args[0]));
    default:
        return {};
    }
}

// ---- Drawing ----

void CCustomGraphCtrl::ScheduleUpdate()
{
    if (m_updatePending) return;
    m_updatePending = true;
    QMetaObject::invokeMethod(this, [this] { Flush(); }, Qt::QueuedConnection);
}

void CCustomGraphCtrl::Flush()
{
    m_updatePending = false;
    ApplyGraph();
    for (Element& e : m_elements) ApplyElement(e);
    ApplyRange();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void CCustomGraphCtrl::ApplyGraph()
{
    const QColor axis = ToColor(Int(kAxisColour));
    const QColor text = ToColor(Int(kTextColour));
    const QColor grid = ToColor(Int(kGridColour));
    const bool logs[2] = {Bool(kXLog), Bool(kYLog)};
    const std::string formats[2] = {Text(kXFormat), Text(kYFormat)};
    QCPAxis* axes[2] = {m_plot->xAxis, m_plot->yAxis};
    for (int i = 0; i < 2; ++i) {
        QCPAxis* a = axes[i];
        if (m_logChanged) {
            a->setScaleType(logs[i] ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
            if (logs[i]) {
                auto ticker = QSharedPointer<FormatLogTicker>::create();
                ticker->format = formats[i];
                ticker->setSubTickCount(8);
                a->setTicker(ticker);
            } else {
                auto ticker = QSharedPointer<FormatTicker>::create();
                ticker->format = formats[i];
                a->setTicker(ticker);
            }
        } else if (auto log = a->ticker().dynamicCast<FormatLogTicker>()) {
            log->format = formats[i];
        } else if (auto lin = a->ticker().dynamicCast<FormatTicker>()) {
            lin->format = formats[i];
        }
        a->grid()->setVisible(Bool(kGridShown));
        a->grid()->setPen(QPen(grid, 0, Qt::DotLine));
        a->grid()->setSubGridVisible(false);
    }
    m_plot->xAxis2->setScaleType(m_plot->xAxis->scaleType());
    m_plot->yAxis2->setScaleType(m_plot->yAxis->scaleType());
    m_plot->xAxis2->setTicker(m_plot->xAxis->ticker());
    m_plot->yAxis2->setTicker(m_plot->yAxis->ticker());
    m_logChanged = false;
    for (QCPAxis* a : m_plot->axisRect()->axes()) {
        a->setBasePen(QPen(axis, 0));
        a->setTickPen(QPen(axis, 0));
        a->setSubTickPen(QPen(axis, 0));
        a->setLabelColor(text);
        a->setTickLabelColor(text);
    }
    m_plot->xAxis->setLabel(QString::fromStdString(Text(kXLabel)));
    m_plot->yAxis->setLabel(QString::fromStdString(Text(kYLabel)));
    m_plot->setBackground(QBrush(ToColor(Int(kOuterColour))));
    m_plot->axisRect()->setBackground(QBrush(ToColor(Int(kPlotColour))));

    const QString caption = QString::fromStdString(Text(kCaption));
    if (!caption.isEmpty() && !m_title) {
        m_plot->plotLayout()->insertRow(0);
        QFont font = m_plot->font();
        font.setPointSizeF(font.pointSizeF() * 1.3);
        font.setBold(true);
        m_title = new QCPTextElement(m_plot, caption, font);
        m_plot->plotLayout()->addElement(0, 0, m_title);
    } else if (caption.isEmpty() && m_title) {
        m_plot->plotLayout()->remove(m_title);
        m_plot->plotLayout()->simplify();
        m_title = nullptr;
    }
    if (m_title) {
        m_title->setText(caption);
        m_title->setTextColor(text);
    }

    m_plot->legend->setVisible(Bool(kLegendShown));
    m_plot->axisRect()->insetLayout()->setInsetAlignment(0, Corner(Int(kLegendCorner)));
    switch (Int(kMouseMode)) {
    case 0:
        m_plot->setInteractions({});
        m_plot->setSelectionRectMode(QCP::srmNone);
        break;
    case 2:
        m_plot->setInteractions(QCP::iRangeZoom);
        m_plot->setSelectionRectMode(QCP::srmZoom);
        break;
    default:
        m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
        m_plot->setSelectionRectMode(QCP::srmNone);
        break;
    }
}

void CCustomGraphCtrl::ApplyElement(Element& e)
{
    QCPGraph* g = e.graph;
    const int style = Int(e, kLineStyle);
    QPen pen(ToColor(Int(e, kLineColour)), Int(e, kLineWidth), PenStyle(style));
    g->setPen(pen);
    g->setLineStyle(style == 5 ? QCPGraph::lsNone : QCPGraph::lsLine);
    const QColor marker = ToColor(Int(e, kMarkerColour));
    const QBrush fill = Bool(e, kMarkerFilled) ? QBrush(ToColor(Int(e, kMarkerFillColour))) : QBrush(Qt::NoBrush);
    g->setScatterStyle(QCPScatterStyle(Shape(Int(e, kMarkerShape)), QPen(marker, 1), fill, 6));
    g->setName(QString::fromStdString(GraphValueAs<std::string>(e.props[kElementName], {})));
    const bool shown = Bool(e, kElementShown);
    g->setVisible(shown);
    if (shown && Bool(e, kInLegend)) {
        g->addToLegend();
        if (auto* item = m_plot->legend->itemWithPlottable(g)) item->setTextColor(ToColor(Int(e, kLegendTextColour)));
    } else {
        g->removeFromLegend();
    }
    if (e.dataChanged) ApplyData(e);
}

void CCustomGraphCtrl::ApplyData(Element& e)
{
    // A logarithmic axis cannot show values that are not positive: such a
    // point breaks the line (NaN) instead of pulling it to infinity.
    const bool logX = Bool(kXLog), logY = Bool(kYLog);
    const double dx = Double(e, kXOffset), dy = Double(e, kYOffset);
    QVector<double> keys, values;
    keys.reserve(static_cast<qsizetype>(e.xs.size()));
    values.reserve(static_cast<qsizetype>(e.xs.size()));
    for (size_t i = 0; i < e.xs.size(); ++i) {
        const double x = e.xs[i] + dx;
        double y = e.ys[i] + dy;
        if (logX && !(x > 0)) continue;
        if (logY && !(y > 0)) y = std::numeric_limits<double>::quiet_NaN();
        keys.push_back(x);
        values.push_back(y);
    }
    // A series of millions of points draws no better than a few thousand
    // and freezes every redraw: the plot gets a thinned copy, the element
    // keeps every point.
    if (static_cast<std::size_t>(values.size()) > graphdata::kMaxDrawnPoints) {
        const std::vector<double> ys(values.begin(), values.end());
        QVector<double> k, v;
        for (const std::size_t i : graphdata::DisplayIndices(ys)) {
            k.push_back(keys[static_cast<qsizetype>(i)]);
            v.push_back(values[static_cast<qsizetype>(i)]);
        }
        keys.swap(k);
        values.swap(v);
    }
    e.graph->setData(keys, values);
    e.dataChanged = false;
}

void CCustomGraphCtrl::ApplyRange()
{
    if (!m_rangeChanged) return;
    m_rangeChanged = false;
    QCPAxis* axes[2] = {m_plot->xAxis, m_plot->yAxis};
    const bool stored = Bool(kUseStoredRange);
    for (int i = 0; i < 2; ++i) {
        QCPAxis* a = axes[i];
        const bool log = a->scaleType() == QCPAxis::stLogarithmic;
        double lo = m_range[static_cast<size_t>(2 * i)], hi = m_range[static_cast<size_t>(2 * i + 1)];
        bool fit = !stored || !std::isfinite(lo) || !std::isfinite(hi) || lo == hi || (log && (lo <= 0 || hi <= 0));
        if (fit) {
            bool found = false;
            QCPRange range;
            const QCP::SignDomain domain = log ? QCP::sdPositive : QCP::sdBoth;
            for (const Element& e : m_elements) {
                if (!e.graph->visible()) continue;
                bool ok = false;
                const QCPRange r = i == 0 ? e.graph->getKeyRange(ok, domain) : e.graph->getValueRange(ok, domain);
                if (!ok) continue;
                if (!found) range = r;
                else range.expand(r);
                found = true;
            }
            if (!found) {
                range = log ? QCPRange(1, 10) : QCPRange(m_range[static_cast<size_t>(2 * i)], m_range[static_cast<size_t>(2 * i + 1)]);
                if (!log && !(range.size() > 0)) range = QCPRange(0, 100);
            } else if (log) {
                // Whole decades: the axis starts and ends on a labelled power of ten.
                range = QCPRange(std::pow(10.0, std::floor(std::log10(range.lower))),
                                 std::pow(10.0, std::ceil(std::log10(range.upper))));
                if (range.size() <= 0) range = QCPRange(range.lower / 10, range.upper * 10);
            } else if (range.size() <= 0) {
                // One value: a range around it.
                const double v = range.lower;
                range = QCPRange(v - (v == 0 ? 1 : std::abs(v) / 10), v + (v == 0 ? 1 : std::abs(v) / 10));
            }
            lo = range.lower;
            hi = range.upper;
        }
        if (lo > hi) std::swap(lo, hi);
        a->setRange(lo, hi);
    }
}

void CCustomGraphCtrl::RenderTo(QPainter& painter, const QRectF& rect)
{
    Flush();
    // QCustomPlot draws with its own painter: record the plot at its size on
    // screen as a picture (vectors), then place that on the page.
    const QSize size = m_plot->size().isEmpty() ? QSize(800, 600) : m_plot->size();
    QPicture picture;
    {
        QCPPainter recorder(&picture);
        recorder.setMode(QCPPainter::pmVectorized);
        recorder.setMode(QCPPainter::pmNoCaching);
        m_plot->toPainter(&recorder, size.width(), size.height());
    }
    const double scale = std::min(rect.width() / size.width(), rect.height() / size.height());
    painter.save();
    painter.translate(rect.topLeft());
    painter.scale(scale, scale);
    // A picture plays itself back enlarged by the target's resolution over its
    // own (a 1200 dpi printer: 12.5 times): undo that, so the plot keeps the
    // size just chosen.
    if (const QPaintDevice* device = painter.device(); device && device->logicalDpiX() > 0 && device->logicalDpiY() > 0)
        painter.scale(double(picture.logicalDpiX()) / device->logicalDpiX(),
                      double(picture.logicalDpiY()) / device->logicalDpiY());
    painter.drawPicture(0, 0, picture);
    painter.restore();
}

bool CCustomGraphCtrl::Print(bool preview)
{
    CPrintRequest request;
    request.title = Text(kCaption);
    request.preview = preview;
    request.render = [this](QPainter& painter, const QRectF& page, int) {
        RenderTo(painter, page);
        return true;
    };
    return kyt::UIService().DoModal(request) == kyt::MsgResult::Ok;
}

bool CCustomGraphCtrl::SaveImage(const std::string& path)
{
    Flush();
    m_plot->replot(QCustomPlot::rpImmediateRefresh);
    const QString file = QString::fromStdString(path);
    std::string ext;
    if (const auto dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.') ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int w = m_plot->width() > 0 ? m_plot->width() : 800;
    const int h = m_plot->height() > 0 ? m_plot->height() : 600;
    if (ext == "pdf") return m_plot->savePdf(file, w, h);
    if (ext == "png") return m_plot->savePng(file, w, h);
    return m_plot->saveBmp(file, w, h);
}

// ---- Commands ----

std::string CCustomGraphCtrl::MenuText(int id) const
{
    // The menu follows the control's language: the Spanish text at id, the
    // English one at id + 2000.
    return kyt::BuiltInString(Int(kLanguage) == 0 ? id + kyt::kMenuEnglishOffset : id);
}

void CCustomGraphCtrl::ShowContextMenu(const QPoint& pos)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QString::fromStdString(MenuText(graphtext::kCopyMenu)), this, [this] { CopyToClipboard(); });
    menu->addAction(QString::fromStdString(MenuText(graphtext::kSaveMenu)), this, [this] { SaveAsAsked(); });
    menu->addAction(QString::fromStdString(MenuText(graphtext::kPrintMenu)), this, [this] { (void)Print(); });
    menu->popup(m_plot->mapToGlobal(pos));
}

void CCustomGraphCtrl::CopyToClipboard()
{
    Flush();
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setPixmap(m_plot->toPixmap());
}

void CCustomGraphCtrl::SaveAsAsked()
{
    kyt::FileDialogRequest request;
    request.open = false;
    request.defaultExtension = "bmp";
    request.filter = "Bitmaps (*.bmp)|*.bmp|PNG (*.png)|*.png|PDF (*.pdf)|*.pdf|All Files (*.*)|*.*||";
    request.confirmOverwrite = true;
    const auto path = kyt::UIService().FileDialog(request);
    if (!path) return;
    errno = 0;
    if (!SaveImage(*path))
        kyt::ShowMessageId(graphtext::kFileError, kyt::MsgIcon::Error,
                           {*path, kyt::SystemErrorText(errno ? errno : EIO)});
}

void CCustomGraphCtrl::ShowProperties()
{
    Flush();
    CGraphPropertiesRequest request(*this);
    (void)kyt::UIService().DoModal(request);
    Flush();
    if (m_readBack) m_readBack();
}
