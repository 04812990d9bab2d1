#include "quelmardraw.h"

#include <algorithm>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPolygon>

namespace quelmar {
namespace {

QColor ToQColor(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

const FontDesc& FontOf(const TableInputs& in, FontRole role)
{
    return (*in.fonts)[static_cast<size_t>(role)];
}

// Numbers of the axes, printed without decimals.
QString FormatNumber(double value)
{
    return QString::asprintf("%.0f", value);
}

struct TextPair
{
    const char* spanish;
    const char* english;
};

constexpr TextPair kTexts[] = {
    {"Periódo", "Period"},
    {"Grupo", "Group"},
    {"Lantánidos", "Lanthanoids"},
    {"Actínidos", "Acthinoids"},
    {"Nota: El elemento se seleciona con clic derecho", "Note: Rigth click for select an element"},
};

// Table-unit Y of the top edge of a group's column.
int ColumnTop(int group)
{
    if (group == 1 || group == 18) return 93;
    if (group == 2 || group >= 13) return 83;
    return 63;
}

void DrawFields(IQuelmarPainter& painter, const Layout& layout)
{
    std::vector<DevicePoint> points;
    for (const CategoryField& field : CategoryFields()) {
        points.clear();
        for (const TablePoint& v : field.vertices) points.push_back(layout.ToDevice(v.x, v.y));
        painter.FillPolygon(points, field.colour);
    }
}

void DrawNumbers(IQuelmarPainter& painter, const Layout& layout, const TableInputs& in)
{
    painter.SelectFont(FontOf(in, FontRole::Numero), false);
    for (const Cell& c : Cells()) {
        const QString text = QString::number(c.z);
        const TextExtent e = painter.Measure(text);
        painter.Text({layout.DeviceX(c.x + 1), layout.DeviceY(c.y + kCellSize - 1) - e.cy / 4}, text,
                     TextAlign::LeftTop);
    }
}

void DrawMasses(IQuelmarPainter& painter, const Layout& layout, const TableInputs& in)
{
    painter.SelectFont(FontOf(in, FontRole::Nombre), false);
    for (const Cell& c : Cells()) {
        const QString text = QString::fromUtf8(c.mass.data(), static_cast<qsizetype>(c.mass.size()));
        const TextExtent e = painter.Measure(text);
        painter.Text({layout.DeviceX(c.x + kCellSize - 0.5), layout.DeviceY(c.y + kCellSize - 1) - e.cy / 4}, text,
                     TextAlign::RightTop);
    }
}

void DrawNames(IQuelmarPainter& painter, const Layout& layout, const TableInputs& in)
{
    painter.SelectFont(FontOf(in, FontRole::Nombre), false);
    const auto cells = Cells();
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        const QString text = ShortenName(painter, QString::fromStdString((*in.names)[i]), layout.scaleX);
        const TextExtent e = painter.Measure(text);
        painter.Text({layout.DeviceX(c.x + 0.5), layout.DeviceY(c.y) - e.cy}, text, TextAlign::LeftTop);
    }
}

void DrawSymbols(IQuelmarPainter& painter, const Layout& layout, const TableInputs& in)
{
    painter.SelectFont(FontOf(in, FontRole::Elemento), false);
    for (const Cell& c : Cells()) {
        const QString text = QString::fromUtf8(c.symbol.data(), static_cast<qsizetype>(c.symbol.size()));
        const TextExtent e = painter.Measure(text);
        painter.Text({layout.DeviceX(c.x + kCellSize - 1), layout.DeviceY(c.y + 5) - e.cy / 2}, text,
                     TextAlign::RightTop);
    }
}

void DrawAxes(IQuelmarPainter& painter, const Layout& layout, const TableInputs& in)
{
    const FontDesc& notes = FontOf(in, FontRole::Notas);
    painter.SelectFont(notes, false);
    // Right-aligned texts moved right by half their width are centred on their anchor.
    auto text = [&](int x, int y, const QString& t, bool centre, bool middle) {
        const TextExtent e = painter.Measure(t);
        painter.Text({x + (centre ? e.cx / 2 : 0), y - (middle ? e.cy / 2 : 0)}, t, TextAlign::RightTop);
    };
    for (int p = 1; p <= 7; ++p)
        text(layout.grid.left - 5, layout.DeviceY(88 - 10 * (p - 1)), FormatNumber(p), false, true);
    const int fBlockRight = layout.DeviceX(40) - 5;
    text(fBlockRight, layout.DeviceY(15),
         QStringLiteral("%1 %2").arg(TableTextOf(TableText::Lanthanides, in.idioma), FormatNumber(6)), false, true);
    text(fBlockRight, layout.DeviceY(5),
         QStringLiteral("%1 %2").arg(TableTextOf(TableText::Actinides, in.idioma), FormatNumber(7)), false, true);
    for (int g = 1; g <= 18; ++g) {
        const QString t = FormatNumber(g);
        const TextExtent e = painter.Measure(t);
        painter.Text({layout.DeviceX(10 * g - 5) + e.cx / 2, layout.DeviceY(ColumnTop(g)) - 15}, t,
                     TextAlign::RightTop);
    }
    text(layout.DeviceX(70), layout.DeviceY(70), TableTextOf(TableText::Group, in.idioma), true, true);
    text(layout.DeviceX(70), layout.DeviceY(90), TableTextOf(TableText::Note, in.idioma), true, true);

    // The period label reads upwards, centred on the grid's height, ending
    // half-way between the control's left edge and the grid.
    painter.SelectFont(notes, true);
    const QString period = TableTextOf(TableText::Period, in.idioma);
    const TextExtent e = painter.Measure(period);
    painter.Text({(layout.bounds.left + layout.grid.left) / 2 - e.cy,
                  (layout.grid.top + layout.grid.bottom) / 2 - e.cx / 2},
                 period, TextAlign::RightTop);
    painter.SelectFont(notes, false);
}

} // namespace

CQtQuelmarPainter::CQtQuelmarPainter(QPainter& painter) : m_painter(painter)
{
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, false);
    m_painter.setBackgroundMode(Qt::TransparentMode);
}

void CQtQuelmarPainter::FillRect(const DeviceRect& rect, Rgb colour)
{
    m_painter.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ToQColor(colour));
}

void CQtQuelmarPainter::FillPolygon(std::span<const DevicePoint> vertices, Rgb colour)
{
    QPolygon polygon;
    for (const DevicePoint& p : vertices) polygon << QPoint(p.x, p.y);
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(ToQColor(colour));
    m_painter.drawPolygon(polygon);
    m_painter.setBrush(Qt::NoBrush);
}

void CQtQuelmarPainter::Line(DevicePoint from, DevicePoint to, Rgb colour)
{
    QPen pen(ToQColor(colour), 1);
    pen.setCosmetic(true);
    m_painter.setPen(pen);
    m_painter.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
}

void CQtQuelmarPainter::SelectFont(const FontDesc& font, bool upwards)
{
    QFont f(QString::fromStdString(font.face));
    f.setPixelSize(std::max(1, FontPixelSize(font)));
    f.setWeight(QFont::Weight(font.weight > 0 ? std::min(font.weight, 1000) : 400));
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    f.setStrikeOut(font.strikethrough);
    f.setStyleStrategy(QFont::NoAntialias);
    m_painter.setFont(f);
    m_upwards = upwards;
}

TextExtent CQtQuelmarPainter::Measure(const QString& text)
{
    const QFontMetrics fm(m_painter.font(), m_painter.device());
    return {fm.horizontalAdvance(text), fm.height()};
}

void CQtQuelmarPainter::Text(DevicePoint at, const QString& text, TextAlign align)
{
    const QFontMetrics fm(m_painter.font(), m_painter.device());
    const int shift = align == TextAlign::RightTop ? -fm.horizontalAdvance(text) : 0;
    m_painter.setPen(Qt::black);
    if (!m_upwards) {
        m_painter.drawText(QPoint(at.x + shift, at.y + fm.ascent()), text);
        return;
    }
    // Turned a quarter to the left: the text runs up from below the anchor
    // and its top faces left.
    m_painter.save();
    m_painter.translate(at.x, at.y);
    m_painter.rotate(-90);
    m_painter.drawText(QPoint(shift, fm.ascent()), text);
    m_painter.restore();
}

Layout MeasureLayout(IQuelmarPainter& painter, const DeviceRect& bounds, const Fonts& fonts)
{
    painter.SelectFont(fonts[static_cast<size_t>(FontRole::Notas)], false);
    const TextExtent seven = painter.Measure(FormatNumber(7));
    const TextExtent eighteen = painter.Measure(FormatNumber(18));
    // The control has no caption text of its own: the measure of the empty
    // text gives only the symbol font's line height.
    painter.SelectFont(fonts[static_cast<size_t>(FontRole::Elemento)], false);
    const TextExtent own = painter.Measure(QString());
    return ComputeLayout(bounds, seven, eighteen, own);
}

void DrawBackground(IQuelmarPainter& painter, const DeviceRect& bounds)
{
    painter.FillRect(bounds, Rgb{255, 255, 255});
}

void DrawTable(IQuelmarPainter& painter, const Layout& layout, const TableInputs& in)
{
    if (!layout.Usable()) return;
    DrawFields(painter, layout);
    DrawGrid(painter, layout);
    DrawNumbers(painter, layout, in);
    DrawMasses(painter, layout, in);
    if (in.names) DrawNames(painter, layout, in);
    DrawSymbols(painter, layout, in);
    DrawAxes(painter, layout, in);
    DrawHighlight(painter, layout, in.hoverX, in.hoverY);
}

void DrawHover(IQuelmarPainter& painter, const Layout& layout, double hoverX, double hoverY)
{
    if (!layout.Usable()) return;
    DrawGrid(painter, layout);
    DrawHighlight(painter, layout, hoverX, hoverY);
}

void DrawGrid(IQuelmarPainter& painter, const Layout& layout)
{
    for (const TableLine& l : GridLines())
        painter.Line(layout.ToDevice(l.from.x, l.from.y), layout.ToDevice(l.to.x, l.to.y), kGridColour);
}

void DrawHighlight(IQuelmarPainter& painter, const Layout& layout, double hoverX, double hoverY)
{
    const auto corner = HoverCell(hoverX, hoverY);
    if (!corner) return;
    const int c = corner->x, r = corner->y;
    const DevicePoint p[] = {layout.ToDevice(c, r), layout.ToDevice(c + kCellSize, r),
                             layout.ToDevice(c + kCellSize, r + kCellSize), layout.ToDevice(c, r + kCellSize)};
    for (int i = 0; i < 4; ++i) painter.Line(p[i], p[(i + 1) % 4], kHighlightColour);
}

QString ShortenName(IQuelmarPainter& painter, QString name, double scaleX)
{
    while (!name.isEmpty() && painter.Measure(name).cx * scaleX > 9.0)
        name = name == QStringLiteral(".") ? QString() : name.left(std::max<qsizetype>(0, name.size() - 2)) + '.';
    return name;
}

QString TableTextOf(TableText text, int idioma)
{
    const TextPair& pair = kTexts[static_cast<size_t>(text)];
    return QString::fromUtf8(LanguageOf(idioma) == Language::English ? pair.english : pair.spanish);
}

} // namespace quelmar
