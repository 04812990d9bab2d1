// Drawing on a recording painter with fixed text metrics (6 pixels per
// character, 12 high). The control's bounds are chosen so that the grid is
// 360 x 186 pixels at (33, 39): two pixels per table unit, so every expected
// point below is the closed form x = 33 + 2X, y = 225 - 2Y.
#include "quelmardraw.h"

#include <gtest/gtest.h>

#include <optional>

#include "testutil.h"

using namespace quelmar;
using quelmartest::RecordingPainter;

namespace {

constexpr DeviceRect kBounds{0, 0, 414, 246};

DevicePoint Dev(double x, double y)
{
    return {33 + static_cast<int>(2 * x), 225 - static_cast<int>(2 * y)};
}

Fonts DefaultFonts()
{
    Fonts f;
    for (int i = 0; i < kFontRoles; ++i) f[i] = DefaultFont(static_cast<FontRole>(i));
    return f;
}

struct Drawn
{
    RecordingPainter painter;
    Layout layout;
};

void Draw(Drawn& d, int idioma, const CellNames* names, double hx = 1.0, double hy = 93.0)
{
    static const Fonts fonts = DefaultFonts();
    DrawBackground(d.painter, kBounds);
    d.layout = MeasureLayout(d.painter, kBounds, fonts);
    TableInputs in;
    in.fonts = &fonts;
    in.names = names;
    in.idioma = idioma;
    in.hoverX = hx;
    in.hoverY = hy;
    DrawTable(d.painter, d.layout, in);
}

// The n-th (from 0) text op with this text in this font face.
const RecordingPainter::Op* TextIn(const RecordingPainter& p, const QString& text, const std::string& face,
                                   int n = 0)
{
    for (const auto& o : p.ops)
        if (o.kind == RecordingPainter::Kind::Text && o.text == text && o.face == face && n-- == 0) return &o;
    return nullptr;
}

TEST(QuelmarDraw, GridRectangleAndFieldPolygons)
{
    Drawn d;
    Draw(d, 0, nullptr);
    EXPECT_EQ(d.layout.grid, (DeviceRect{33, 39, 393, 225}));
    EXPECT_DOUBLE_EQ(d.layout.scaleX, 0.5);
    EXPECT_DOUBLE_EQ(d.layout.scaleY, 0.5);

    const auto& ops = d.painter.ops;
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].kind, RecordingPainter::Kind::Fill);
    EXPECT_EQ(ops[0].points[1], (DevicePoint{414, 246}));

    const auto polygons = d.painter.Of(RecordingPainter::Kind::Polygon);
    ASSERT_EQ(polygons.size(), 7u);
    // The grey field of period 7, groups 10-18, by hand.
    EXPECT_EQ(polygons[0].points,
              (std::vector<DevicePoint>{{213, 159}, {393, 159}, {393, 179}, {213, 179}}));
    EXPECT_EQ(polygons[0].colour, (Rgb{192, 192, 192}));
    const auto fields = CategoryFields();
    for (size_t i = 0; i < polygons.size(); ++i) {
        ASSERT_EQ(polygons[i].points.size(), fields[i].vertices.size());
        for (size_t k = 0; k < polygons[i].points.size(); ++k)
            EXPECT_EQ(polygons[i].points[k], Dev(fields[i].vertices[k].x, fields[i].vertices[k].y)) << i;
    }

    // Fields, then the 48 black grid lines, texts, and the red outline last.
    size_t i = 1;
    while (i < ops.size() && ops[i].kind == RecordingPainter::Kind::Polygon) ++i;
    EXPECT_EQ(i, 8u);
    for (int k = 0; k < 48; ++k, ++i) {
        ASSERT_EQ(ops[i].kind, RecordingPainter::Kind::Line);
        EXPECT_EQ(ops[i].colour, (Rgb{0, 0, 0}));
    }
    EXPECT_EQ(ops[i].kind, RecordingPainter::Kind::Text);
    ASSERT_GE(ops.size(), 4u);
    for (size_t k = ops.size() - 4; k < ops.size(); ++k) {
        EXPECT_EQ(ops[k].kind, RecordingPainter::Kind::Line);
        EXPECT_EQ(ops[k].colour, (Rgb{255, 0, 0}));
    }
}

TEST(QuelmarDraw, AxisLabelAnchorsInBothLanguages)
{
    struct Label
    {
        const char* text;
        int n; // which occurrence in the notes font
        DevicePoint at;
        bool upwards;
    };
    // Right-aligned, so a centred text's anchor is its centre plus half its width.
    const Label common[] = {
        {"1", 0, {28, 43}, false},   // period 1: grid left - 5, row middle - h/2
        {"7", 0, {28, 163}, false},  // period 7
        {"1", 1, {46, 24}, false},   // group 1: column middle + w/2, top edge - 15
        {"2", 1, {66, 44}, false},   // group 2 starts in period 2
        {"3", 1, {86, 84}, false},   // groups 3-12 start in period 4
        {"13", 0, {289, 44}, false}, {"18", 0, {389, 24}, false},
    };
    const Label spanish[] = {
        {"Lantánidos 6", 0, {108, 189}, false},
        {"Actínidos 7", 0, {108, 209}, false},
        {"Grupo", 0, {188, 79}, false},
        {"Nota: El elemento se seleciona con clic derecho", 0, {314, 39}, false},
        // Upwards, half-way between the control's edge and the grid, centred on the grid's height.
        {"Periódo", 0, {4, 111}, true},
    };
    const Label english[] = {
        {"Lanthanoids 6", 0, {108, 189}, false},
        {"Acthinoids 7", 0, {108, 209}, false},
        {"Group", 0, {188, 79}, false},
        {"Note: Rigth click for select an element", 0, {290, 39}, false},
        {"Period", 0, {4, 114}, true},
    };
    auto check = [](const RecordingPainter& p, std::span<const Label> labels, int idioma) {
        for (const Label& l : labels) {
            const auto* op = TextIn(p, QString::fromUtf8(l.text), "Courier", l.n);
            ASSERT_NE(op, nullptr) << l.text << " idioma " << idioma;
            EXPECT_EQ(op->points[0], l.at) << l.text << " idioma " << idioma;
            EXPECT_EQ(op->align, TextAlign::RightTop) << l.text;
            EXPECT_EQ(op->upwards, l.upwards) << l.text;
        }
    };
    for (int idioma : {0, 2, -1}) {
        Drawn d;
        Draw(d, idioma, nullptr);
        check(d.painter, common, idioma);
        check(d.painter, spanish, idioma);
        EXPECT_EQ(TextIn(d.painter, "Group", "Courier"), nullptr);
    }
    Drawn d;
    Draw(d, 1, nullptr);
    check(d.painter, common, 1);
    check(d.painter, english, 1);
    EXPECT_EQ(TextIn(d.painter, "Grupo", "Courier"), nullptr);
}

TEST(QuelmarDraw, CellTextsSitAtTheirCorners)
{
    const CellNames names = ParseNames(DefaultNamesFile(Language::Spanish));
    Drawn d;
    Draw(d, 0, &names);
    struct Row
    {
        const char* text;
        const char* face;
        int n; // occurrence in that font, in drawing order
        DevicePoint at;
        TextAlign align;
    };
    const Row rows[] = {
        // Hydrogen, cell (0, 83)-(10, 93).
        {"1", "Arial", 0, {35, 38}, TextAlign::LeftTop},          // (X+1, top-1), - h/4
        {"1,00", "Tahoma", 0, {52, 38}, TextAlign::RightTop},     // (right-0.5, top-1), - h/4
        {"Hi.", "Tahoma", 0, {34, 47}, TextAlign::LeftTop},       // (X+0.5, bottom), - h
        {"H", "Times New Roman", 0, {51, 43}, TextAlign::RightTop}, // (right-1, middle), - h/2
        // Lawrencium, cell (170, 0)-(180, 10); dubnium and lanthanum come first.
        {"103", "Arial", 0, {375, 204}, TextAlign::LeftTop},
        {"(262)", "Tahoma", 1, {392, 204}, TextAlign::RightTop},
        {"La.", "Tahoma", 1, {374, 213}, TextAlign::LeftTop},
        {"Lr", "Times New Roman", 0, {391, 209}, TextAlign::RightTop},
    };
    for (const Row& r : rows) {
        const auto* op = TextIn(d.painter, QString::fromUtf8(r.text), r.face, r.n);
        ASSERT_NE(op, nullptr) << r.text;
        EXPECT_EQ(op->points[0], r.at) << r.text;
        EXPECT_EQ(op->align, r.align) << r.text;
    }
    // One text per cell and layer, plus 30 axis texts.
    EXPECT_EQ(d.painter.Of(RecordingPainter::Kind::Text).size(), 118u * 4 + 30);

    // Without names the names layer is left out.
    Drawn bare;
    Draw(bare, 0, nullptr);
    EXPECT_EQ(bare.painter.Of(RecordingPainter::Kind::Text).size(), 118u * 3 + 30);
}

TEST(QuelmarDraw, NamesAreShortenedByCharacter)
{
    // At two pixels per unit a name may be 18 pixels wide: three characters.
    const CellNames names = ParseNames(DefaultNamesFile(Language::Spanish));
    Drawn d;
    Draw(d, 0, &names);
    // The accented letter stays whole: cutting by bytes would split it.
    EXPECT_NE(TextIn(d.painter, QString::fromUtf8("Fó."), "Tahoma"), nullptr);
    EXPECT_NE(TextIn(d.painter, "Oro", "Tahoma"), nullptr);
    EXPECT_NE(TextIn(d.painter, "Uub", "Tahoma"), nullptr);

    struct Row
    {
        const char* name;
        double scaleX;
        const char* drawn;
    };
    const Row rows[] = {
        {"Rutherfordium", 0.5, "Ru."}, // 78 px -> 18 px
        {"Rutherfordium", 0.1, "Rutherfordium"}, // 7.8 units fits
        {"Rutherfordium", 0.13, "Rutherford."}, // 10.1 units, then 9.4, then 8.6
        {"Estaño", 0.5, "Es."},
        {"Oro", 1.0, "."},             // "O." is still 12 units
        {"X", 2.0, ""},                // even "." is too wide
        {"", 5.0, ""},
    };
    RecordingPainter p;
    for (const Row& r : rows)
        EXPECT_EQ(ShortenName(p, QString::fromUtf8(r.name), r.scaleX), QString::fromUtf8(r.drawn)) << r.name;
}

TEST(QuelmarDraw, HoverPathDrawsOnlyLinesWithTheOutlineLast)
{
    struct Row
    {
        double hx, hy;
        std::optional<TablePoint> cell; // lower-left corner of the outline
    };
    const Row rows[] = {
        {1.0, 93.0, TablePoint{0, 83}},  {165, 68, TablePoint{160, 63}}, {5, 33.0, TablePoint{0, 23}},
        {175, 15, TablePoint{170, 10}},  {45, 21.5, std::nullopt},       {25, 68, std::nullopt},
        {5, 23.0, std::nullopt},         {165, 88, std::nullopt},
    };
    Layout layout;
    layout.bounds = kBounds;
    layout.grid = {33, 39, 393, 225};
    layout.scaleX = layout.scaleY = 0.5;
    for (const Row& r : rows) {
        RecordingPainter p;
        DrawHover(p, layout, r.hx, r.hy);
        for (const auto& op : p.ops) ASSERT_EQ(op.kind, RecordingPainter::Kind::Line);
        ASSERT_EQ(p.ops.size(), r.cell ? 52u : 48u) << r.hx << ", " << r.hy;
        if (!r.cell) continue;
        const int c = r.cell->x, y = r.cell->y;
        const DevicePoint corners[] = {Dev(c, y), Dev(c + 10, y), Dev(c + 10, y + 10), Dev(c, y + 10)};
        for (int k = 0; k < 4; ++k) {
            const auto& op = p.ops[48 + k];
            EXPECT_EQ(op.colour, (Rgb{255, 0, 0}));
            EXPECT_EQ(op.points[0], corners[k]);
            EXPECT_EQ(op.points[1], corners[(k + 1) % 4]);
        }
    }
}

TEST(QuelmarDraw, NothingIsDrawnIntoAGridWithoutArea)
{
    RecordingPainter p;
    const Fonts fonts = DefaultFonts();
    const DeviceRect tiny{0, 0, 30, 30};
    const Layout layout = MeasureLayout(p, tiny, fonts);
    ASSERT_FALSE(layout.Usable());
    p.ops.clear();
    TableInputs in;
    in.fonts = &fonts;
    DrawTable(p, layout, in);
    DrawHover(p, layout, 1, 93);
    EXPECT_TRUE(p.ops.empty());
}

} // namespace
