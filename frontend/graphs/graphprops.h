// The numbered properties and methods of the graph controls, and the
// interface the graph views drive them through.
//
// A view never touches a plot widget directly: it sets and reads numbered
// properties and calls numbered methods, the numbers the graph model's fields
// are named after (CGraph::m_Property58 is property 58, ...). The real controls
// and the recording fake the view tests use implement the same interface, and
// every id is listed once below with its value kind, so a test can walk the
// table.
//
// 2-D control (CCustomGraphCtrl, on QCustomPlot). Graph properties act on the
// whole plot; element properties act on the current element (property 31),
// which the view sets before them. Colours are 32-bit values with red in the
// low byte, then green, then blue (Rgb() in graphs.h).
//
//   id   kind     scope    meaning
//   -518 text     graph    title drawn above the plot
//   1    colour   graph    axis lines and ticks
//   2    colour   graph    grid lines
//   3    colour   graph    title, axis labels and tick labels
//   7    bool     graph    grid shown
//   8    text     graph    x-axis label
//   9    text     graph    y-axis label
//   10   colour   element  line colour
//   11   colour   element  marker outline colour
//   12   int      element  line style: 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 no line
//   13   int      element  marker shape: 0 none, 1 dot, 2 circle, 3 square, 4 diamond, 5 triangle,
//                          6 cross, 7 plus, 8 star
//   14   int      element  line width in pixels (0 draws a hairline)
//   15   bool     element  markers filled with the marker fill colour (50)
//   16   bool     element  element shown
//   17   text     element  element name (legend text)
//   18   bool     graph    legend shown
//   19   bool     graph    x axis logarithmic
//   20   bool     graph    y axis logarithmic
//   21   colour   graph    background around the axes
//   22   colour   graph    background inside the axes
//   23   int      graph    legend corner: 0 top right, 1 top left, 2 bottom right, 3 bottom left
//   31   int      graph    current element (index; -1 none)
//   39   text     graph    y tick-label format (printf form, one e/E/f/g/G conversion)
//   40   text     graph    x tick-label format
//   46   bool     element  element listed in the legend
//   47   double   element  x offset added to the element's x values
//   48   double   element  y offset added to the element's y values
//   49   colour   element  legend text colour of the element
//   50   colour   element  marker fill colour
//   58   int      graph    mouse mode: 0 none, 1 drag pans and the wheel zooms, 2 a dragged
//                          rectangle zooms and the wheel zooms
//   64   int      graph    language of the control's own texts: 0 English, else Spanish
//   86   bool     graph    use the stored range (set by method 65); false: fit the data
//
//   methods (arguments -> answer)
//   65   (xmin, xmax, ymin, ymax) as a range        stores the range
//   67   ()                                          copies the plot to the clipboard as an image
//   68   ()                                          prints the plot
//   69   () -> int                                   adds an element; it becomes the current one
//   70   (index)                                     deletes an element; later ones move down by one
//   72   (x, y, index)                               adds a point to an element
//   73   (y, index)                                  adds a point whose x is the element's point count
//   75   (path) -> bool                              saves the plot: ".pdf" PDF, ".png" PNG, else BMP
//   87   () -> range                                 the axes' range shown now (after zoom and pan)
//
// A format refused by the number-format check shows as "%g". A point whose x
// or y (after its offset) is not positive is left out of a logarithmic axis.
//
// 3-D surface control (CSurface3DCtrl, drawn with QPainter). It shows points
// (p, v, q): p along the first horizontal axis, the value v on the vertical
// axis, q along the depth axis. Points added row by row (rows of equal p) form
// a grid, which the line, combined and surface styles join. The view angles
// turn the box: 40 tilts it (90 looks straight down), 41 turns it about the
// vertical axis.
//
//   id   kind     meaning
//   -518 text     title drawn above the box
//   -501 colour   background
//   5    int      plot mode (kept; the view sets 2)
//   6    int      axes shown: 0 no, else yes
//   7    text     legend of the first axis (p)
//   8    text     legend of the vertical (value) axis
//   9    text     legend of the depth axis (q)
//   10   int      divisions of the first axis, 1..20
//   11   int      divisions of the value axis, 1..20 (a value outside is clamped)
//   12   int      divisions of the depth axis, 1..20
//   19   colour   line colour
//   20   colour   point colour
//   21   double   line width in pixels (0 draws a hairline)
//   22   double   point size in pixels
//   23   int      style: 0 lines, 1 points, 2 lines and points, 3 surface
//   40   double   tilt angle in degrees
//   41   double   turn angle in degrees
//
//   methods (arguments -> answer)
//   2    (pmin, pmax, vmin, vmax, qmin, qmax, log)  axis ranges; log 1: the values sent are
//                                                   base-10 logarithms, labelled as powers
//   16   ()                                        ranges back to fitting the points
//   18   ()                                        deletes every point
//   24   (p, v, q)                                 adds a point (a value that is not finite
//                                                   is drawn at the bottom of the value axis)
//   38   ()                                        copies the picture to the clipboard
//   42   (colour)                                  surface colour
//   43   (fmtP, fmtV, fmtQ, dateP, dateV, dateQ)   tick-label formats of the three axes
//   44   (path) -> bool                            saves the picture: ".pdf" PDF, ".png" PNG, else BMP
//   45   (int)                                     language of the control's own texts
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A property value or method argument. Colours and indices travel as int.
using GraphRange = std::array<double, 4>; // xmin, xmax, ymin, ymax
using GraphValue = std::variant<std::monostate, bool, std::int32_t, double, std::string, GraphRange>;

// The numbered interface of a graph control.
class IGraphControl
{
public:
    virtual ~IGraphControl() = default;
    // Unknown ids and values of the wrong kind are ignored.
    virtual void Set(int id, const GraphValue& value) = 0;
    // An unknown id (or an element property without a current element) gives monostate.
    virtual GraphValue Get(int id) const = 0;
    virtual GraphValue Invoke(int id, const std::vector<GraphValue>& args = {}) = 0;
};

namespace plot2d {

enum PropertyId : int {
    kCaption = -518,
    kAxisColour = 1,
    kGridColour = 2,
    kTextColour = 3,
    kGridShown = 7,
    kXLabel = 8,
    kYLabel = 9,
    kLineColour = 10,
    kMarkerColour = 11,
    kLineStyle = 12,
    kMarkerShape = 13,
    kLineWidth = 14,
    kMarkerFilled = 15,
    kElementShown = 16,
    kElementName = 17,
    kLegendShown = 18,
    kXLog = 19,
    kYLog = 20,
    kOuterColour = 21,
    kPlotColour = 22,
    kLegendCorner = 23,
    kCurrentElement = 31,
    kYFormat = 39,
    kXFormat = 40,
    kInLegend = 46,
    kXOffset = 47,
    kYOffset = 48,
    kLegendTextColour = 49,
    kMarkerFillColour = 50,
    kMouseMode = 58,
    kLanguage = 64,
    kUseStoredRange = 86,
};

enum MethodId : int {
    kSetRange = 65,
    kCopy = 67,
    kPrint = 68,
    kAddElement = 69,
    kDeleteElement = 70,
    kAddPoint = 72,
    kAddYPoint = 73,
    kSaveImage = 75,
    kGetRange = 87,
};

enum class Kind { Bool, Int, Colour, Double, Text };
enum class Scope { Graph, Element };

struct PropertyInfo
{
    int id;
    Kind kind;
    Scope scope;
    std::string_view name;
};

// Every property of the 2-D control, in id order.
inline constexpr PropertyInfo kProperties[] = {
    {kCaption, Kind::Text, Scope::Graph, "title"},
    {kAxisColour, Kind::Colour, Scope::Graph, "axis colour"},
    {kGridColour, Kind::Colour, Scope::Graph, "grid colour"},
    {kTextColour, Kind::Colour, Scope::Graph, "text colour"},
    {kGridShown, Kind::Bool, Scope::Graph, "grid shown"},
    {kXLabel, Kind::Text, Scope::Graph, "x label"},
    {kYLabel, Kind::Text, Scope::Graph, "y label"},
    {kLineColour, Kind::Colour, Scope::Element, "line colour"},
    {kMarkerColour, Kind::Colour, Scope::Element, "marker colour"},
    {kLineStyle, Kind::Int, Scope::Element, "line style"},
    {kMarkerShape, Kind::Int, Scope::Element, "marker shape"},
    {kLineWidth, Kind::Int, Scope::Element, "line width"},
    {kMarkerFilled, Kind::Bool, Scope::Element, "markers filled"},
    {kElementShown, Kind::Bool, Scope::Element, "element shown"},
    {kElementName, Kind::Text, Scope::Element, "element name"},
    {kLegendShown, Kind::Bool, Scope::Graph, "legend shown"},
    {kXLog, Kind::Bool, Scope::Graph, "x logarithmic"},
    {kYLog, Kind::Bool, Scope::Graph, "y logarithmic"},
    {kOuterColour, Kind::Colour, Scope::Graph, "outer background"},
    {kPlotColour, Kind::Colour, Scope::Graph, "plot background"},
    {kLegendCorner, Kind::Int, Scope::Graph, "legend corner"},
    {kCurrentElement, Kind::Int, Scope::Graph, "current element"},
    {kYFormat, Kind::Text, Scope::Graph, "y format"},
    {kXFormat, Kind::Text, Scope::Graph, "x format"},
    {kInLegend, Kind::Bool, Scope::Element, "in legend"},
    {kXOffset, Kind::Double, Scope::Element, "x offset"},
    {kYOffset, Kind::Double, Scope::Element, "y offset"},
    {kLegendTextColour, Kind::Colour, Scope::Element, "legend text colour"},
    {kMarkerFillColour, Kind::Colour, Scope::Element, "marker fill colour"},
    {kMouseMode, Kind::Int, Scope::Graph, "mouse mode"},
    {kLanguage, Kind::Int, Scope::Graph, "language"},
    {kUseStoredRange, Kind::Bool, Scope::Graph, "use stored range"},
};

// The table's entry for id, or null.
constexpr const PropertyInfo* FindProperty(int id)
{
    for (const PropertyInfo& p : kProperties)
        if (p.id == id) return &p;
    return nullptr;
}

// Whether value has the kind a property of kind k takes (colours and
// integers are int, doubles also take an int).
bool Fits(Kind k, const GraphValue& value);

// Upper limits of the enumerated integer properties.
inline constexpr int kLastLineStyle = 5;
inline constexpr int kLastMarkerShape = 8;
inline constexpr int kLastLegendCorner = 3;
inline constexpr int kLastMouseMode = 2;
inline constexpr int kMaxLineWidth = 20;

} // namespace plot2d

namespace plot3d {

enum PropertyId : int {
    kCaption = -518,
    kBackColour = -501,
    kPlotMode = 5,
    kAxesShown = 6,
    kLegendP = 7,
    kLegendV = 8,
    kLegendQ = 9,
    kDivisionsP = 10,
    kDivisionsV = 11,
    kDivisionsQ = 12,
    kLineColour = 19,
    kPointColour = 20,
    kLineWidth = 21,
    kPointSize = 22,
    kStyle = 23,
    kTiltAngle = 40,
    kTurnAngle = 41,
};

enum MethodId : int {
    kSetRanges = 2,
    kFitRanges = 16,
    kClearPoints = 18,
    kAddPoint = 24,
    kCopy = 38,
    kSurfaceColour = 42,
    kSetFormats = 43,
    kSaveImage = 44,
    kLanguage = 45,
};

enum class Kind { Int, Colour, Double, Text };

struct PropertyInfo
{
    int id;
    Kind kind;
    std::string_view name;
};

// Every property of the 3-D control, in id order.
inline constexpr PropertyInfo kProperties[] = {
    {kCaption, Kind::Text, "title"},
    {kBackColour, Kind::Colour, "background"},
    {kPlotMode, Kind::Int, "plot mode"},
    {kAxesShown, Kind::Int, "axes shown"},
    {kLegendP, Kind::Text, "first-axis legend"},
    {kLegendV, Kind::Text, "value-axis legend"},
    {kLegendQ, Kind::Text, "depth-axis legend"},
    {kDivisionsP, Kind::Int, "first-axis divisions"},
    {kDivisionsV, Kind::Int, "value-axis divisions"},
    {kDivisionsQ, Kind::Int, "depth-axis divisions"},
    {kLineColour, Kind::Colour, "line colour"},
    {kPointColour, Kind::Colour, "point colour"},
    {kLineWidth, Kind::Double, "line width"},
    {kPointSize, Kind::Double, "point size"},
    {kStyle, Kind::Int, "style"},
    {kTiltAngle, Kind::Double, "tilt angle"},
    {kTurnAngle, Kind::Double, "turn angle"},
};

constexpr const PropertyInfo* FindProperty(int id)
{
    for (const PropertyInfo& p : kProperties)
        if (p.id == id) return &p;
    return nullptr;
}

// Whether value fits a property of kind k (an int also fits a double).
bool Fits(Kind k, const GraphValue& value);

// Range of the axis divisions; a value outside is clamped into it.
inline constexpr int kMinDivisions = 1;
inline constexpr int kMaxDivisions = 20;
inline constexpr int kLastStyle = 3;

} // namespace plot3d

// Reading values back: the value when it holds T (an int also reads as double),
// else fallback.
template <class T>
T GraphValueAs(const GraphValue& value, T fallback)
{
    if (const T* v = std::get_if<T>(&value)) return *v;
    if constexpr (std::is_same_v<T, double>)
        if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
    return fallback;
}
