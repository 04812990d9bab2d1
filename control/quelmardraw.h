// Drawing the periodic table onto a small painter interface, so the screen,
// the cached image and the tests' recording painter share one drawing.
//
// The full drawing: white background, the seven category fields, the grid,
// per cell the atomic number (top left), the mass (top right), the name
// (bottom edge, shortened to fit) and the symbol (right, centred), then the
// axis numbers, labels and note, and the red outline of the hovered cell.
// The hover drawing repaints only the grid and the outline over the picture
// of the last full drawing.
#pragma once

#include <span>

#include <QString>

#include "quelmarfont.h"
#include "quelmarnames.h"
#include "quelmartable.h"

class QPainter;

namespace quelmar {

// Text alignment relative to the anchor point: the text's top-left or
// top-right corner sits on it (for upward text: its left edge and its end).
enum class TextAlign { LeftTop, RightTop };

class IQuelmarPainter
{
public:
    virtual ~IQuelmarPainter() = default;
    virtual void FillRect(const DeviceRect& rect, Rgb colour) = 0;
    // A filled polygon without outline.
    virtual void FillPolygon(std::span<const DevicePoint> vertices, Rgb colour) = 0;
    // A one-pixel line.
    virtual void Line(DevicePoint from, DevicePoint to, Rgb colour) = 0;
    // Selects the font for the following measures and texts; upwards turns
    // the text by 90 degrees so that it reads from bottom to top.
    virtual void SelectFont(const FontDesc& font, bool upwards) = 0;
    // Width along the text and line height of the text in the selected font.
    virtual TextExtent Measure(const QString& text) = 0;
    // Black text with a transparent background.
    virtual void Text(DevicePoint at, const QString& text, TextAlign align) = 0;
};

// A painter onto a QPainter: no antialiasing, cosmetic one-pixel pens, font
// sizes taken as points at 96 dots per inch.
class CQtQuelmarPainter final : public IQuelmarPainter
{
public:
    explicit CQtQuelmarPainter(QPainter& painter);
    void FillRect(const DeviceRect& rect, Rgb colour) override;
    void FillPolygon(std::span<const DevicePoint> vertices, Rgb colour) override;
    void Line(DevicePoint from, DevicePoint to, Rgb colour) override;
    void SelectFont(const FontDesc& font, bool upwards) override;
    TextExtent Measure(const QString& text) override;
    void Text(DevicePoint at, const QString& text, TextAlign align) override;

private:
    QPainter& m_painter;
    bool m_upwards = false;
};

// The four fonts by role.
using Fonts = std::array<FontDesc, kFontRoles>;

// What a full drawing needs besides the layout.
struct TableInputs
{
    const Fonts* fonts = nullptr;
    const CellNames* names = nullptr;  // null: no names layer
    int idioma = 0;
    double hoverX = 1.0, hoverY = 93.0;
};

// Measures with the painter and computes the layout for bounds.
Layout MeasureLayout(IQuelmarPainter& painter, const DeviceRect& bounds, const Fonts& fonts);

// Fills the bounds white (done before the layout is measured).
void DrawBackground(IQuelmarPainter& painter, const DeviceRect& bounds);

// The table layers after the layout: fields, grid, numbers, masses, names,
// symbols, axis texts and the highlight. Nothing is drawn into a layout that
// has no usable grid.
void DrawTable(IQuelmarPainter& painter, const Layout& layout, const TableInputs& in);

// The hover drawing: the grid lines, then the outline of the hovered cell.
void DrawHover(IQuelmarPainter& painter, const Layout& layout, double hoverX, double hoverY);

void DrawGrid(IQuelmarPainter& painter, const Layout& layout);
void DrawHighlight(IQuelmarPainter& painter, const Layout& layout, double hoverX, double hoverY);

// The name as drawn: while its width in the selected font, in table units,
// exceeds 9, its last two characters are replaced by "." (one letter fewer
// each step), down to "." and then the empty text.
QString ShortenName(IQuelmarPainter& painter, QString name, double scaleX);

// The fixed texts of the table in the control's language (Idioma 1 English,
// anything else Spanish).
enum class TableText { Period, Group, Lanthanides, Actinides, Note };
QString TableTextOf(TableText text, int idioma);

} // namespace quelmar
