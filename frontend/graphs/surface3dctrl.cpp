#include "surface3dctrl.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>

#include "formats.h"
#include "graph3dstrings.h"
#include "requests.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

QColor SurfaceColor(std::int32_t c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF));
}

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Height colours of the surface, low to high.
QColor HeightColour(double t)
{
    static constexpr std::array<std::array<double, 3>, 5> kStops{{
        {0.0, 0.0, 0.6}, {0.0, 0.6, 1.0}, {0.1, 0.8, 0.2}, {1.0, 0.85, 0.0}, {0.85, 0.1, 0.0}}};
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * (kStops.size() - 1);
    const size_t i = std::min(static_cast<size_t>(t), kStops.size() - 2);
    const double f = t - static_cast<double>(i);
    std::array<double, 3> c{};
    for (size_t k = 0; k < 3; ++k) c[k] = kStops[i][k] * (1 - f) + kStops[i + 1][k] * f;
    return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
}

// The points as a grid: rows of equal p, each with the same count.
bool GridShape(const std::vector<Surface3DPoint>& pts, size_t& rows, size_t& cols)
{
    if (pts.empty()) return false;
    cols = 1;
    while (cols < pts.size() && pts[cols].p == pts[0].p) ++cols;
    if (pts.size() % cols != 0) return false;
    rows = pts.size() / cols;
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 1; c < cols; ++c)
            if (pts[r * cols + c].p != pts[r * cols].p) return false;
    return true;
}

std::string LabelText(const std::string& format, double value)
{
    return kyt::FormatNumber(format, value);
}

} // namespace

namespace {

// The lettering of the picture, sized in the picture's own units (the
// screen's pixels, which is what the font measures there): the layout
// measured with it holds wherever the picture is drawn, on the screen, in an
// image, or on a printed page drawn at the page's scale. A size in points
// would grow with the printer's resolution while the layout does not.
QFont SceneFont(bool title = false)
{
    QFont font;
    const int pixels = std::max(1, QFontInfo(font).pixelSize());
    font.setPixelSize(title ? std::max(1, static_cast<int>(std::lround(pixels * 1.3))) : pixels);
    font.setBold(title);
    return font;
}

// Where DrawSurfaceScene puts a label's text.
QRectF LabelRect(const QFontMetricsF& fm, const SurfaceScene::Label& l)
{
    const QSizeF size(fm.horizontalAdvance(l.text) + 2, fm.height());
    QPointF corner = l.at;
    if (l.align & Qt::AlignRight) corner.rx() -= size.width();
    else if (l.align & Qt::AlignHCenter) corner.rx() -= size.width() / 2;
    if (l.align & Qt::AlignVCenter) corner.ry() -= size.height() / 2;
    return QRectF(corner, size);
}

} // namespace

// ---- Model ----

std::int32_t Surface3DModel::Int(int id, std::int32_t fallback) const
{
    const auto it = props.find(id);
    return it == props.end() ? fallback : GraphValueAs<std::int32_t>(it->second, fallback);
}

double Surface3DModel::Double(int id, double fallback) const
{
    const auto it = props.find(id);
    return it == props.end() ? fallback : GraphValueAs<double>(it->second, fallback);
}

std::string Surface3DModel::Text(int id) const
{
    const auto it = props.find(id);
    return it == props.end() ? std::string() : GraphValueAs<std::string>(it->second, {});
}

std::array<double, 6> Surface3DModel::DrawnRanges() const
{
    std::array<double, 6> r = ranges;
    if (!rangesSet) {
        bool any[3] = {};
        for (const Surface3DPoint& pt : points) {
            const double c[3] = {pt.p, pt.v, pt.q};
            for (size_t k = 0; k < 3; ++k) {
                if (!std::isfinite(c[k])) continue;
                if (!any[k]) r[2 * k] = r[2 * k + 1] = c[k];
                r[2 * k] = std::min(r[2 * k], c[k]);
                r[2 * k + 1] = std::max(r[2 * k + 1], c[k]);
                any[k] = true;
            }
        }
    }
    for (size_t k = 0; k < 3; ++k) {
        double& lo = r[2 * k];
        double& hi = r[2 * k + 1];
        if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
        if (lo > hi) std::swap(lo, hi);
        if (hi - lo <= 0) {
            const double d = lo == 0 ? 1 : std::abs(lo) / 10;
            lo -= d;
            hi += d;
        }
    }
    return r;
}

// ---- Mapping ----

Surface3DMapping::Surface3DMapping(const std::array<double, 6>& ranges, double tilt, double turn, const QRectF& area)
    : m_ranges(ranges), m_cosTilt(std::cos(tilt * kRadiansPerDegree)), m_sinTilt(std::sin(tilt * kRadiansPerDegree)),
      m_cosTurn(std::cos(turn * kRadiansPerDegree)), m_sinTurn(std::sin(turn * kRadiansPerDegree)),
      m_centre(area.center())
{
    // The scale that fits the turned box's corners into the area.
    double extentX = 0, extentY = 0;
    for (double x : {-0.5, 0.5})
        for (double y : {-0.5, 0.5})
            for (double z : {-0.5, 0.5}) {
                m_scale = 1;
                const QPointF s = MapUnit(x, y, z) - m_centre;
                extentX = std::max(extentX, std::abs(s.x()));
                extentY = std::max(extentY, std::abs(s.y()));
            }
    const double sx = extentX > 0 ? area.width() / (2 * extentX) : 1;
    const double sy = extentY > 0 ? area.height() / (2 * extentY) : 1;
    m_scale = std::max(0.0, std::min(sx, sy));
}

std::array<double, 3> Surface3DMapping::Unit(double p, double v, double q) const
{
    std::array<double, 3> u{};
    const double c[3] = {p, v, q};
    for (size_t k = 0; k < 3; ++k) {
        const double lo = m_ranges[2 * k], hi = m_ranges[2 * k + 1];
        double t = std::isfinite(c[k]) ? (c[k] - lo) / (hi - lo) : 0.0;
        u[k] = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) - 0.5;
    }
    return u;
}

QPointF Surface3DMapping::MapUnit(double x, double y, double z) const
{
    // Turn about the vertical axis, then tilt towards the viewer: at a tilt
    // of 90 degrees the box is seen from straight above, the depth axis
    // running up the screen.
    const double tx = x * m_cosTurn - z * m_sinTurn;
    const double tz = x * m_sinTurn + z * m_cosTurn;
    const double up = y * m_cosTilt + tz * m_sinTilt;
    return {m_centre.x() + m_scale * tx, m_centre.y() - m_scale * up};
}

double Surface3DMapping::NearnessUnit(double x, double y, double z) const
{
    const double tz = x * m_sinTurn + z * m_cosTurn;
    return -tz * m_cosTilt + y * m_sinTilt;
}

QPointF Surface3DMapping::Map(double p, double v, double q) const
{
    const auto u = Unit(p, v, q);
    return MapUnit(u[0], u[1], u[2]);
}

double Surface3DMapping::Nearness(double p, double v, double q) const
{
    const auto u = Unit(p, v, q);
    return NearnessUnit(u[0], u[1], u[2]);
}

// ---- Scene ----

std::vector<double> AxisTicks(double lo, double hi, int divisions)
{
    const int n = std::clamp(divisions, plot3d::kMinDivisions, plot3d::kMaxDivisions);
    std::vector<double> ticks;
    ticks.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) ticks.push_back(lo + (hi - lo) * i / n);
    return ticks;
}

namespace {

// The title's band above the picture (none without a title).
double TitleHeight(const Surface3DModel& m)
{
    return m.Text(plot3d::kCaption).empty() ? 0 : 28;
}

// The scene with the unit box fitted into box (a part of area).
SurfaceScene BuildSceneInBox(const Surface3DModel& m, const QRectF& area, const QRectF& box)
{
    SurfaceScene s;
    s.area = area;
    s.background = SurfaceColor(m.Int(plot3d::kBackColour, 0xFFFFFF));
    s.title = QString::fromStdString(m.Text(plot3d::kCaption));
    s.lineColour = SurfaceColor(m.Int(plot3d::kLineColour, 0x0000FF));
    s.pointColour = SurfaceColor(m.Int(plot3d::kPointColour, 0x00FF00));
    s.lineWidth = std::max(0.0, m.Double(plot3d::kLineWidth, 1));
    s.pointSize = std::max(0.0, m.Double(plot3d::kPointSize, 1));
    s.axesShown = m.Int(plot3d::kAxesShown, 1) != 0;
    const int style = std::clamp(m.Int(plot3d::kStyle, 3), 0, plot3d::kLastStyle);

    s.titleRect = QRectF(area.left(), area.top() + 4, area.width(), TitleHeight(m));
    if (box.width() <= 0 || box.height() <= 0) return s;

    const std::array<double, 6> r = m.DrawnRanges();
    const Surface3DMapping map(r, m.Double(plot3d::kTiltAngle, 30), m.Double(plot3d::kTurnAngle, -45), box);

    // The box: the three faces away from the viewer and the bottom.
    const double corners[2] = {-0.5, 0.5};
    for (double a : corners)
        for (double b : corners) {
            s.boxLines.emplace_back(map.MapUnit(-0.5, a, b), map.MapUnit(0.5, a, b));
            s.boxLines.emplace_back(map.MapUnit(a, -0.5, b), map.MapUnit(a, 0.5, b));
            s.boxLines.emplace_back(map.MapUnit(a, b, -0.5), map.MapUnit(a, b, 0.5));
        }
    // Keep the edges that do not pass nearest the viewer (the near vertical
    // edge and the near top edges would cross the surface).
    {
        double best = -1e300;
        double nx = 0.5, nz = 0.5;
        for (double a : corners)
            for (double b : corners)
                if (const double d = map.NearnessUnit(a, 0, b); d > best) best = d, nx = a, nz = b;
        std::vector<QLineF> kept;
        for (const QLineF& l : s.boxLines) {
            const QPointF nearTop = map.MapUnit(nx, 0.5, nz);
            const QPointF nearBottom = map.MapUnit(nx, -0.5, nz);
            const bool nearVertical = (l.p1() == nearBottom && l.p2() == nearTop);
            const bool nearTopEdge = l.p1() == nearTop || l.p2() == nearTop;
            if (!nearVertical && !nearTopEdge) kept.push_back(l);
        }
        s.boxLines = std::move(kept);
    }

    if (s.axesShown) {
        const QFontMetricsF fm{SceneFont()};
        std::vector<QRectF> placed;
        // Axis k runs along unit coordinate k; pick its edge on the bottom
        // nearest the viewer (the value axis: the leftmost vertical edge).
        const auto addAxis = [&](int k, int divisions, const std::string& format, const std::string& legend) {
            QPointF from, to, outward;
            double lo = r[static_cast<size_t>(2 * k)], hi = r[static_cast<size_t>(2 * k + 1)];
            if (k == 1) {
                double left = 1e300, ex = -0.5, ez = -0.5;
                for (double a : corners)
                    for (double b : corners)
                        if (const double x = map.MapUnit(a, 0, b).x(); x < left) left = x, ex = a, ez = b;
                from = map.MapUnit(ex, -0.5, ez);
                to = map.MapUnit(ex, 0.5, ez);
                outward = QPointF(-1, 0);
            } else {
                double bestY = -1e300, other = -0.5;
                for (double b : corners) {
                    const QPointF mid = k == 0 ? map.MapUnit(0, -0.5, b) : map.MapUnit(b, -0.5, 0);
                    if (mid.y() > bestY) bestY = mid.y(), other = b;
                }
                from = k == 0 ? map.MapUnit(-0.5, -0.5, other) : map.MapUnit(other, -0.5, -0.5);
                to = k == 0 ? map.MapUnit(0.5, -0.5, other) : map.MapUnit(other, -0.5, 0.5);
                const QPointF centre = map.MapUnit(0, -0.5, 0);
                const QPointF mid = (from + to) / 2;
                QPointF d = mid - centre;
                const double len = std::hypot(d.x(), d.y());
                outward = len > 0 ? d / len : QPointF(0, 1);
            }
            // An axis seen end-on (the value axis from straight above) gets no labels.
            if (std::hypot(to.x() - from.x(), to.y() - from.y()) < 12) return;
            const std::vector<double> ticks = AxisTicks(lo, hi, divisions);
            const int n = static_cast<int>(ticks.size()) - 1;
            double widest = 0;
            for (int i = 0; i <= n; ++i) {
                const QPointF at = from + (to - from) * (static_cast<double>(i) / n);
                s.ticks.emplace_back(at, at + outward * 5);
                const double value = (k == 1 && m.logValues) ? std::pow(10.0, ticks[static_cast<size_t>(i)])
                                                            : ticks[static_cast<size_t>(i)];
                Qt::Alignment align = Qt::AlignVCenter | (outward.x() < -0.3 ? Qt::AlignRight
                                                          : outward.x() > 0.3 ? Qt::AlignLeft
                                                                              : Qt::AlignHCenter);
                if (std::abs(outward.x()) <= 0.3) align = Qt::AlignHCenter | Qt::AlignTop;
                const QString label = QString::fromStdString(LabelText(format, value));
                widest = std::max(widest, fm.horizontalAdvance(label));
                // A label that would cover one already placed (axes meet at
                // the corners) is left out.
                const QRectF labelRect = LabelRect(fm, {at + outward * 8, label, align});
                if (std::any_of(placed.begin(), placed.end(), [&](const QRectF& other) { return other.intersects(labelRect); }))
                    continue;
                placed.push_back(labelRect);
                s.labels.push_back({at + outward * 8, label, align});
            }
            // The legend beyond the tick labels.
            const QPointF mid = (from + to) / 2;
            const double away = 16 + widest * std::abs(outward.x()) + fm.height() * std::abs(outward.y());
            s.labels.push_back({mid + outward * away, QString::fromStdString(legend),
                                (k == 1 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter});
        };
        addAxis(0, m.Int(plot3d::kDivisionsP, 5), m.formats[0], m.Text(plot3d::kLegendP));
        addAxis(2, m.Int(plot3d::kDivisionsQ, 5), m.formats[2], m.Text(plot3d::kLegendQ));
        addAxis(1, m.Int(plot3d::kDivisionsV, 5), m.formats[1], m.Text(plot3d::kLegendV));
    }

    // The data.
    size_t rows = 0, cols = 0;
    const bool grid = GridShape(m.points, rows, cols);
    const auto at = [&](size_t row, size_t col) -> const Surface3DPoint& { return m.points[row * cols + col]; };
    const auto mapped = [&](const Surface3DPoint& pt) { return map.Map(pt.p, pt.v, pt.q); };
    const double vlo = r[2], vhi = r[3];
    if (style == 3 && grid && rows > 1 && cols > 1) {
        struct Cell
        {
            double nearness;
            SurfaceScene::Quad quad;
        };
        std::vector<Cell> cells;
        cells.reserve((rows - 1) * (cols - 1));
        const QColor tint = SurfaceColor(m.surfaceColour);
        for (size_t i = 0; i + 1 < rows; ++i)
            for (size_t j = 0; j + 1 < cols; ++j) {
                const Surface3DPoint* c[4] = {&at(i, j), &at(i + 1, j), &at(i + 1, j + 1), &at(i, j + 1)};
                double mean = 0, near = 0;
                QPolygonF poly;
                for (const Surface3DPoint* pt : c) {
                    const double v = std::isfinite(pt->v) ? std::clamp(pt->v, vlo, vhi) : vlo;
                    mean += (v - vlo) / (vhi - vlo) / 4;
                    near += map.Nearness(pt->p, v, pt->q) / 4;
                    poly << map.Map(pt->p, v, pt->q);
                }
                const QColor h = HeightColour(mean);
                const QColor fill = QColor::fromRgbF(h.redF() * tint.redF(), h.greenF() * tint.greenF(),
                                                     h.blueF() * tint.blueF());
                cells.push_back({near, {poly, fill}});
            }
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Cell& a, const Cell& b) { return a.nearness < b.nearness; });
        for (Cell& c : cells) s.quads.push_back(std::move(c.quad));
    }
    if (style == 0 || style == 2) {
        if (grid) {
            for (size_t i = 0; i < rows; ++i) {
                QPolygonF line;
                for (size_t j = 0; j < cols; ++j) line << mapped(at(i, j));
                s.lines.push_back(line);
            }
            for (size_t j = 0; j < cols && rows > 1; ++j) {
                QPolygonF line;
                for (size_t i = 0; i < rows; ++i) line << mapped(at(i, j));
                s.lines.push_back(line);
            }
        } else {
            QPolygonF line;
            for (const Surface3DPoint& pt : m.points) line << mapped(pt);
            s.lines.push_back(line);
        }
    }
    if (style == 1 || style == 2 || (style == 3 && !(grid && rows > 1 && cols > 1)))
        for (const Surface3DPoint& pt : m.points) s.points.push_back(mapped(pt));
    return s;
}

} // namespace

SurfaceScene BuildSurfaceScene(const Surface3DModel& m, const QRectF& area)
{
    // Room for the title above and the labels around the box.
    const double titleHeight = TitleHeight(m);
    const double margin = std::min(area.width(), area.height()) * 0.08 + 60;
    QRectF box = area.adjusted(margin, margin * 0.6 + titleHeight, -margin, -margin * 0.8);
    SurfaceScene s = BuildSceneInBox(m, area, box);
    // Long legends and tick labels of a small window can reach past the area
    // (and be cut off there): the box gives up the room they lack on one side,
    // taking what is spare on the other, and the scene is laid out again. A
    // few rounds settle it, as the labels move with the box's edges.
    const QFontMetricsF fm{SceneFont()};
    const QRectF room = area.adjusted(3, titleHeight + 4, -3, -3);
    for (int round = 0; round < 8 && !s.labels.empty(); ++round) {
        QRectF inked;
        for (const SurfaceScene::Label& l : s.labels) inked |= LabelRect(fm, l);
        // Positive: the labels reach past that side; negative: room to spare.
        double left = room.left() - inked.left(), right = inked.right() - room.right();
        double top = room.top() - inked.top(), bottom = inked.bottom() - room.bottom();
        if (left <= 0 && right <= 0) left = right = 0;
        if (top <= 0 && bottom <= 0) top = bottom = 0;
        if (left == 0 && right == 0 && top == 0 && bottom == 0) break;
        const QRectF moved = box.adjusted(left, top, -right, -bottom);
        if (moved.width() <= 0 || moved.height() <= 0) break;
        box = moved;
        s = BuildSceneInBox(m, area, box);
    }
    return s;
}

void DrawSurfaceScene(QPainter& painter, const SurfaceScene& s)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(s.area, s.background);
    const bool dark = s.background.lightnessF() < 0.5;
    const QColor ink = dark ? Qt::white : Qt::black;
    if (!s.title.isEmpty()) {
        painter.setFont(SceneFont(true));
        painter.setPen(ink);
        painter.drawText(s.titleRect, Qt::AlignCenter, s.title);
    }
    painter.setFont(SceneFont());
    painter.setPen(QPen(dark ? QColor(160, 160, 160) : QColor(120, 120, 120), 0));
    for (const QLineF& l : s.boxLines) painter.drawLine(l);
    painter.setPen(QPen(ink, 0));
    for (const QLineF& l : s.ticks) painter.drawLine(l);
    const QFontMetricsF fm(SceneFont());
    for (const SurfaceScene::Label& l : s.labels) painter.drawText(LabelRect(fm, l), Qt::AlignCenter, l.text);
    if (!s.quads.empty()) {
        painter.setPen(QPen(s.lineColour, 0));
        for (const SurfaceScene::Quad& q : s.quads) {
            painter.setBrush(q.fill);
            painter.drawPolygon(q.corners);
        }
        painter.setBrush(Qt::NoBrush);
    }
    if (!s.lines.empty()) {
        painter.setPen(QPen(s.lineColour, s.lineWidth));
        for (const QPolygonF& l : s.lines) painter.drawPolyline(l);
    }
    if (!s.points.empty()) {
        const double radius = std::max(1.0, s.pointSize + 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(s.pointColour);
        for (const QPointF& p : s.points) painter.drawEllipse(p, radius, radius);
    }
    painter.restore();
}

// ---- Widget ----

CSurface3DCtrl::CSurface3DCtrl(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(200, 160);
    setAttribute(Qt::WA_OpaquePaintEvent);
    Changed();
}

void CSurface3DCtrl::Set(int id, const GraphValue& value)
{
    const plot3d::PropertyInfo* info = plot3d::FindProperty(id);
    if (!info || !plot3d::Fits(info->kind, value)) return;
    GraphValue stored = value;
    if (info->kind == plot3d::Kind::Double) stored = GraphValueAs<double>(value, 0.0);
    if (id == plot3d::kDivisionsP || id == plot3d::kDivisionsV || id == plot3d::kDivisionsQ)
        stored = std::clamp(std::get<std::int32_t>(value), plot3d::kMinDivisions, plot3d::kMaxDivisions);
    m_model.props[id] = stored;
    Changed();
}

GraphValue CSurface3DCtrl::Get(int id) const
{
    if (!plot3d::FindProperty(id)) return {};
    const auto it = m_model.props.find(id);
    if (it != m_model.props.end()) return it->second;
    if (id == plot3d::kDivisionsP || id == plot3d::kDivisionsV || id == plot3d::kDivisionsQ)
        return std::int32_t{5};
    return {};
}

GraphValue CSurface3DCtrl::Invoke(int id, const std::vector<GraphValue>& args)
{
    const auto number = [&](size_t i) { return i < args.size() ? GraphValueAs<double>(args[i], 0.0) : 0.0; };
    const auto text = [&](size_t i) { return i < args.size() ? GraphValueAs<std::string>(args[i], {}) : std::string(); };
    switch (id) {
    case plot3d::kSetRanges:
        if (args.size() < 6) return {};
        for (size_t i = 0; i < 6; ++i) m_model.ranges[i] = number(i);
        m_model.rangesSet = true;
        m_model.logValues = args.size() > 6 && GraphValueAs<std::int32_t>(args[6], 0) == 1;
        break;
    case plot3d::kFitRanges:
        m_model.rangesSet = false;
        break;
    case plot3d::kClearPoints:
        m_model.points.clear();
        break;
    case plot3d::kAddPoint:
        if (args.size() < 3) return {};
        m_model.points.push_back({number(0), number(1), number(2)});
        break;
    case plot3d::kCopy:
        CopyToClipboard();
        return {};
    case plot3d::kSurfaceColour:
        if (args.empty()) return {};
        m_model.surfaceColour = GraphValueAs<std::int32_t>(args[0], m_model.surfaceColour);
        break;
    case plot3d::kSetFormats:
        // Formats come from settings files: a refused one draws as "%g".
        for (size_t i = 0; i < 3; ++i) m_model.formats[i] = kyt::SafeNumberFormat(text(i));
        break;
    case plot3d::kSaveImage:
        return SaveImage(text(0));
    case plot3d::kLanguage:
        if (!args.empty()) m_language = GraphValueAs<std::int32_t>(args[0], m_language);
        return {};
    default:
        return {};
    }
    Changed();
    return {};
}

void CSurface3DCtrl::Changed()
{
    // Many calls arrive in a row (a point per cell): the picture is rebuilt
    // once, when the event loop next runs.
    if (m_rebuildPending) return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] { Flush(); });
}

void CSurface3DCtrl::Flush()
{
    m_rebuildPending = false;
    m_scene = BuildSurfaceScene(m_model, QRectF(rect()));
    update();
}

void CSurface3DCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_scene = BuildSurfaceScene(m_model, QRectF(rect()));
}

void CSurface3DCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawSurfaceScene(painter, m_scene);
}

void CSurface3DCtrl::RenderTo(QPainter& painter, const QRectF& rect) const
{
    DrawSurfaceScene(painter, BuildSurfaceScene(m_model, rect));
}

bool CSurface3DCtrl::SaveImage(const std::string& path) const
{
    const QSize size = width() > 0 && height() > 0 ? this->size() : QSize(800, 600);
    std::string ext;
    if (const auto dot = path.find_last_of("./"); dot != std::string::npos && path[dot] == '.') ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const QString file = QString::fromStdString(path);
    if (ext == "pdf") {
        QPdfWriter writer(file);
        writer.setResolution(96);
        writer.setPageSize(QPageSize(QSizeF(size.width() * 25.4 / 96, size.height() * 25.4 / 96), QPageSize::Millimeter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&writer)) return false;
        RenderTo(painter, QRectF(QPointF(0, 0), size));
        return painter.end();
    }
    QImage image(size, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        RenderTo(painter, QRectF(image.rect()));
    }
    return image.save(file, ext == "png" ? "PNG" : "BMP");
}

void CSurface3DCtrl::CopyToClipboard() const
{
    QImage image(size().isEmpty() ? QSize(800, 600) : size(), QImage::Format_RGB32);
    {
        QPainter painter(&image);
        RenderTo(painter, QRectF(image.rect()));
    }
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setImage(image);
}

bool CSurface3DCtrl::Print(bool preview) const
{
    CPrintRequest request;
    request.title = m_model.Text(plot3d::kCaption);
    request.preview = preview;
    request.render = [this](QPainter& painter, const QRectF& page, int) {
        // The picture as it is on the screen, laid out at the screen's size
        // and drawn enlarged to fill as much of the page as its shape allows:
        // the lettering keeps its place among the lines.
        const QSizeF shape = size().isEmpty() ? QSizeF(800, 600) : QSizeF(size());
        const double scale = std::min(page.width() / shape.width(), page.height() / shape.height());
        painter.save();
        painter.translate(page.topLeft());
        painter.scale(scale, scale);
        RenderTo(painter, QRectF(QPointF(0, 0), shape));
        painter.restore();
        return true;
    };
    return kyt::UIService().DoModal(request) == kyt::MsgResult::Ok;
}

std::string CSurface3DCtrl::MenuText(int id) const
{
    return kyt::BuiltInString(m_language == 0 ? id + kyt::kMenuEnglishOffset : id);
}

void CSurface3DCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QString::fromStdString(MenuText(graph3dtext::kCopyMenu)), this, [this] { CopyToClipboard(); });
    menu->addAction(QString::fromStdString(MenuText(graph3dtext::kSaveMenu)), this, [this] { SaveAsAsked(); });
    menu->addAction(QString::fromStdString(MenuText(graph3dtext::kPrintMenu)), this, [this] { (void)Print(); });
    menu->popup(event->globalPos());
}

void CSurface3DCtrl::SaveAsAsked()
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
        kyt::ShowMessageId(415, kyt::MsgIcon::Error, {*path, kyt::SystemErrorText(errno ? errno : EIO)});
}
