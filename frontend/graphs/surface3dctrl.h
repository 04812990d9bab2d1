// The 3-D surface control: points (p, v, q) drawn in a turned and tilted box,
// driven through the numbered properties and methods of graphprops.h
// (namespace plot3d).
//
// Model, mapping, painter: the control keeps the properties and points
// (Surface3DModel); BuildSurfaceScene maps them onto a rectangle (the 3-D
// projection and the axis ticks, a pure function); DrawSurfaceScene paints
// the scene on any QPainter, so the screen, the clipboard, image files and
// printing share it. The widget rebuilds its scene when the model or its size
// changes, never while painting.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QWidget>

#include "graphprops.h"

class QPainter;

struct Surface3DPoint
{
    double p, v, q;
};

// Everything the control draws from.
struct Surface3DModel
{
    std::map<int, GraphValue> props;
    std::vector<Surface3DPoint> points;
    // Axis ranges (p, v, q); unset: fitted to the points.
    bool rangesSet = false;
    std::array<double, 6> ranges{0, 1, 0, 1, 0, 1};
    bool logValues = false;
    std::array<std::string, 3> formats{"%g", "%g", "%g"};
    std::int32_t surfaceColour = 0xFFFFFF;

    std::int32_t Int(int id, std::int32_t fallback) const;
    double Double(int id, double fallback) const;
    std::string Text(int id) const;
    // The ranges drawn: the set ones, or the points' extent (a zero extent
    // widened so that the axis has a length).
    std::array<double, 6> DrawnRanges() const;
};

// Where a (p, v, q) point lands: ranges normalised into a unit box centred on
// the origin, turned about the vertical axis, tilted, projected straight
// (no perspective) and fitted into the rectangle.
class Surface3DMapping
{
public:
    Surface3DMapping(const std::array<double, 6>& ranges, double tiltDegrees, double turnDegrees, const QRectF& area);
    // Screen position of a point given in the axes' units (values outside
    // the ranges are kept at the box's faces; a value that is not finite
    // sits at the bottom).
    QPointF Map(double p, double v, double q) const;
    // Distance towards the viewer (larger is nearer) of the same point.
    double Nearness(double p, double v, double q) const;
    // The same for a point of the unit box (each coordinate -0.5 .. 0.5).
    QPointF MapUnit(double x, double y, double z) const;
    double NearnessUnit(double x, double y, double z) const;

private:
    std::array<double, 3> Unit(double p, double v, double q) const;
    std::array<double, 6> m_ranges;
    double m_cosTilt, m_sinTilt, m_cosTurn, m_sinTurn;
    double m_scale = 1;
    QPointF m_centre;
};

// What DrawSurfaceScene paints, in paint order.
struct SurfaceScene
{
    struct Quad
    {
        QPolygonF corners;
        QColor fill;
    };
    struct Label
    {
        QPointF at;
        QString text;
        Qt::Alignment align;
    };
    QRectF area;
    QColor background;
    QString title;
    QRectF titleRect;
    std::vector<QLineF> boxLines;  // the box's back and bottom edges
    std::vector<QLineF> ticks;
    std::vector<Label> labels;      // tick labels and the three legends
    std::vector<Quad> quads;        // surface cells, far to near
    std::vector<QPolygonF> lines;   // wire lines (rows and columns)
    std::vector<QPointF> points;
    QColor lineColour, pointColour;
    double lineWidth = 1, pointSize = 1;
    bool axesShown = true;
};

SurfaceScene BuildSurfaceScene(const Surface3DModel& model, const QRectF& area);
void DrawSurfaceScene(QPainter& painter, const SurfaceScene& scene);

// Tick values of an axis from lo to hi in `divisions` equal steps.
std::vector<double> AxisTicks(double lo, double hi, int divisions);

class CSurface3DCtrl : public QWidget, public IGraphControl
{
public:
    explicit CSurface3DCtrl(QWidget* parent = nullptr);

    void Set(int id, const GraphValue& value) override;
    GraphValue Get(int id) const override;
    GraphValue Invoke(int id, const std::vector<GraphValue>& args = {}) override;

    const Surface3DModel& Model() const { return m_model; }
    // Rebuilds the picture from the model now (it is otherwise rebuilt when
    // the event loop next runs after a change).
    void Flush();
    // Draws the picture into rect of painter (print, export).
    void RenderTo(QPainter& painter, const QRectF& rect) const;
    bool SaveImage(const std::string& path) const;
    void CopyToClipboard() const;
    // Prints through the UI service's print request; false when nothing was printed.
    bool Print(bool preview = false) const;
    // The context menu's texts follow the language (method 45).
    std::string MenuText(int id) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Changed();
    void SaveAsAsked();

    Surface3DModel m_model;
    SurfaceScene m_scene;
    int m_language = 1;
    bool m_rebuildPending = false;
};
