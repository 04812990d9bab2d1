// The control as a widget on the offscreen platform: properties, pointer
// tracking, the names file on first paint, and coarse pixel checks.
#include "quelmarctrl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>

#include "testutil.h"
#include "uiservice.h"

using namespace quelmar;

namespace {

void Settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QImage Grab(CQuelmarCtrl& ctrl)
{
    if (!ctrl.isVisible()) ctrl.show();
    Settle();
    return ctrl.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void SendMouse(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::NoButton)
{
    QMouseEvent e(type, QPointF(p), w.mapToGlobal(QPointF(p)), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

void MoveTo(QWidget& w, QPoint p)
{
    SendMouse(w, QEvent::MouseMove, p);
}

// The device point of a table point in the control's current layout.
QPoint At(const CQuelmarCtrl& ctrl, double x, double y)
{
    const DevicePoint d = ctrl.CurrentLayout().ToDevice(x, y);
    return {d.x, d.y};
}

QPoint CellCentre(const CQuelmarCtrl& ctrl, int z)
{
    const Cell* c = CellOfElement(z);
    return At(ctrl, c->x + 5, c->y + 5);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The commonest colour inside a cell, away from its border: its field colour.
QRgb FieldColour(const QImage& img, const CQuelmarCtrl& ctrl, int z)
{
    const Cell* c = CellOfElement(z);
    const QPoint a = At(ctrl, c->x, c->y + 10), b = At(ctrl, c->x + 10, c->y);
    std::map<QRgb, int> count;
    for (int y = a.y() + 2; y < b.y() - 1; ++y)
        for (int x = a.x() + 2; x < b.x() - 1; ++x) ++count[img.pixel(x, y) & 0xFFFFFF];
    QRgb best = 0;
    int most = -1;
    for (auto [colour, n] : count)
        if (n > most) best = colour, most = n;
    return best;
}

QRgb PixelAt(const QImage& img, QPoint p)
{
    return img.pixel(p) & 0xFFFFFF;
}

// Dark pixels along the bottom edge of a cell, where its name is drawn.
int DarkPixelsInNameStrip(const QImage& img, const CQuelmarCtrl& ctrl, int z)
{
    const Cell* c = CellOfElement(z);
    const QPoint a = At(ctrl, c->x + 1, c->y + 2), b = At(ctrl, c->x + 9, c->y);
    int n = 0;
    for (int y = a.y(); y < b.y() - 1; ++y)
        for (int x = a.x(); x < b.x(); ++x) n += qGray(img.pixel(x, y)) < 100;
    return n;
}

// Writes both names files into a scratch folder so that no message comes up.
struct NamedFolder
{
    quelmartest::ScratchFolder dir;
    NamedFolder()
    {
        EXPECT_EQ(WriteNamesFile(dir.Path() + "Elementos_Espanol.txt", Language::Spanish), 0);
        EXPECT_EQ(WriteNamesFile(dir.Path() + "Elementos_Ingles.txt", Language::English), 0);
    }
};

class QuelmarWidget : public ::testing::Test
{
protected:
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
};

TEST_F(QuelmarWidget, StartsAsContainersExpect)
{
    CQuelmarCtrl ctrl;
    EXPECT_EQ(ctrl.size(), QSize(380, 240));
    EXPECT_EQ(ctrl.GetElemento(), 1); // the starting hover point lies in hydrogen's cell
    EXPECT_EQ(ctrl.GetIdioma(), 0);
    EXPECT_EQ(ctrl.GetRuta(), "");
    EXPECT_FALSE(ctrl.IsModified());
    for (int i = 0; i < kFontRoles; ++i)
        EXPECT_EQ(ctrl.GetFont(static_cast<FontRole>(i)), DefaultFont(static_cast<FontRole>(i)));
}

TEST_F(QuelmarWidget, HoverAndPickInsideTheGridOnly)
{
    NamedFolder names;
    CQuelmarCtrl ctrl;
    ctrl.SetRuta(names.dir.Path());
    Grab(ctrl);
    const DeviceRect g = ctrl.CurrentLayout().grid;
    ASSERT_GT(g.Width(), 0);

    struct Row
    {
        QPoint point;
        int elemento; // after moving there (unchanged outside the grid)
    };
    const Row rows[] = {
        {CellCentre(ctrl, 17), 17},
        {{g.right, g.top + 3}, 17},          // the right edge is outside
        {{g.right - 1, g.top}, 2},           // last column, top row: helium
        {{g.left, g.bottom}, 2},             // the bottom edge is outside
        {{g.left, g.top}, 1},                // first pixel of the grid
        {{g.left - 1, g.top + 5}, 1},        // left of the grid
        {{g.left, g.top - 1}, 1},            // above the grid
        {{g.left, g.bottom - 1}, -1},        // bottom-left corner: no actinide in column 1
        {CellCentre(ctrl, 117), 117},
        {CellCentre(ctrl, 58), 58},
        {At(ctrl, 45, 21.5), -1},            // the gap above the lanthanides
        {At(ctrl, 25, 78), -1},              // an empty place of period 2
        {CellCentre(ctrl, 103), 103},
    };
    for (const Row& r : rows) {
        MoveTo(ctrl, r.point);
        EXPECT_EQ(ctrl.GetElemento(), r.elemento) << r.point.x() << ", " << r.point.y();
    }
    EXPECT_EQ(ctrl.cursor().shape(), Qt::ArrowCursor);

    // What a right click picks: cells shown without an element pick nothing.
    for (int z : {113, 115, 117}) {
        EXPECT_EQ(ctrl.ElementAt(CellCentre(ctrl, z)), z);
        EXPECT_EQ(ctrl.PickAt(CellCentre(ctrl, z)), -1);
    }
    EXPECT_EQ(ctrl.PickAt(CellCentre(ctrl, 114)), 114);
    EXPECT_EQ(ctrl.PickAt({g.right, g.top}), -1);

    // A right click moves the hover point to the click itself.
    SendMouse(ctrl, QEvent::MouseButtonPress, CellCentre(ctrl, 79), Qt::RightButton);
    EXPECT_EQ(ctrl.GetElemento(), 79);
    // One outside the grid is on no cell until the pointer is back in the grid.
    SendMouse(ctrl, QEvent::MouseButtonPress, {g.left - 1, g.top + 5}, Qt::RightButton);
    EXPECT_EQ(ctrl.GetElemento(), -1);
    MoveTo(ctrl, {g.right + 1, g.top});
    EXPECT_EQ(ctrl.GetElemento(), -1);
    MoveTo(ctrl, CellCentre(ctrl, 6));
    EXPECT_EQ(ctrl.GetElemento(), 6);
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(QuelmarWidget, FirstPaintCreatesTheNamesFileOfItsLanguage)
{
    struct Row
    {
        int idioma;
        const char* file;
        Language lang;
        const char* message;
    };
    const Row rows[] = {
        {0, "Elementos_Espanol.txt", Language::Spanish, "Se ha creado el fichero de nombres en la ruta:\n"},
        {2, "Elementos_Espanol.txt", Language::Spanish, "Se ha creado el fichero de nombres en la ruta:\n"},
        {1, "Elementos_Ingles.txt", Language::English, "The names file was created in:\n"},
    };
    for (const Row& r : rows) {
        ui.Clear();
        quelmartest::ScratchFolder dir;
        CQuelmarCtrl ctrl;
        ctrl.resize(760, 480);
        ctrl.SetIdioma(static_cast<std::int16_t>(r.idioma));
        ctrl.SetRuta(dir.Path());
        const QImage img = Grab(ctrl);
        const std::string path = dir.Path() + r.file;
        EXPECT_EQ(ReadFileBytes(path), DefaultNamesFile(r.lang)) << r.file;
        const auto messages = ui.Messages();
        ASSERT_EQ(messages.size(), 1u) << r.idioma;
        EXPECT_EQ(messages[0].text, r.message + path);
        EXPECT_EQ(messages[0].icon, kyt::MsgIcon::Information);
        // The redraw after the message shows the names.
        EXPECT_GE(ctrl.FullRedrawCount(), 2);
        EXPECT_GT(DarkPixelsInNameStrip(Grab(ctrl), ctrl, 26), 0);
        // Later redraws read the file; no further message.
        ctrl.Refresh();
        Grab(ctrl);
        EXPECT_EQ(ui.Messages().size(), 1u);
    }
}

TEST_F(QuelmarWidget, UnusableNamesFolderGivesOneMessageAndATableWithoutNames)
{
    struct Row
    {
        const char* folder; // under the scratch folder
        bool dataIsAFile;
        int idioma;
        const char* message;
    };
    const Row rows[] = {
        {"missing/data/", false, 0, "No se ha podido abrir el fichero de nombres de Elementos en:\n"},
        {"data/", true, 0, "No se ha podido abrir el fichero de nombres de Elementos en:\n"},
        {"data/", true, 1, "Do not open the Elements names File in:\n"},
    };
    for (const Row& r : rows) {
        ui.Clear();
        quelmartest::ScratchFolder dir;
        if (r.dataIsAFile) std::ofstream(dir.Path() + "data") << "not a folder";
        CQuelmarCtrl ctrl;
        ctrl.resize(760, 480);
        ctrl.SetIdioma(static_cast<std::int16_t>(r.idioma));
        ctrl.SetRuta(dir.Path() + r.folder);
        QImage img = Grab(ctrl);
        ctrl.Refresh();
        img = Grab(ctrl);
        const auto messages = ui.Messages();
        ASSERT_EQ(messages.size(), 1u) << r.folder;
        EXPECT_EQ(messages[0].text, r.message + NamesFilePath(dir.Path() + r.folder, r.idioma));
        EXPECT_EQ(messages[0].icon, kyt::MsgIcon::Error);
        // The table is there, without names.
        EXPECT_EQ(PixelAt(img, At(ctrl, 10, 50)), 0x000000u);
        EXPECT_EQ(FieldColour(img, ctrl, 26), qRgb(128, 255, 128) & 0xFFFFFFu);
        EXPECT_EQ(DarkPixelsInNameStrip(img, ctrl, 26), 0);
    }
}

TEST_F(QuelmarWidget, LanguageAndFolderChangesWaitForTheNextFullRedraw)
{
    NamedFolder names;
    CQuelmarCtrl ctrl;
    ctrl.SetRuta(names.dir.Path());
    Grab(ctrl);
    const int redraws = ctrl.FullRedrawCount();
    ctrl.SetModifiedFlag(false);

    ctrl.SetIdioma(1);
    EXPECT_TRUE(ctrl.IsModified());
    ctrl.SetRuta(names.dir.Path());
    Settle();
    EXPECT_EQ(ctrl.FullRedrawCount(), redraws); // nothing repainted
    EXPECT_EQ(ctrl.GetIdioma(), 1);

    ctrl.Refresh();
    Settle();
    EXPECT_EQ(ctrl.FullRedrawCount(), redraws + 1);
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(QuelmarWidget, FontsBeforeTheFirstPaintGiveWayToTheDefaults)
{
    NamedFolder names;
    FontDesc big;
    big.face = "DejaVu Sans";
    big.size = 200000;
    CQuelmarCtrl ctrl;
    ctrl.SetRuta(names.dir.Path());
    ctrl.SetFont(FontRole::Notas, &big);
    EXPECT_EQ(ctrl.GetFont(FontRole::Notas), big);
    Grab(ctrl);
    EXPECT_EQ(ctrl.GetFont(FontRole::Notas), DefaultFont(FontRole::Notas));
    const DeviceRect defaultGrid = ctrl.CurrentLayout().grid;

    // After the first paint a font stays, repaints the whole control and
    // moves the margins at the next full redraw.
    const int redraws = ctrl.FullRedrawCount();
    ctrl.SetModifiedFlag(false);
    ctrl.SetFont(FontRole::Notas, &big);
    EXPECT_TRUE(ctrl.IsModified());
    Settle();
    EXPECT_EQ(ctrl.FullRedrawCount(), redraws + 1);
    EXPECT_EQ(ctrl.GetFont(FontRole::Notas), big);
    EXPECT_GT(ctrl.CurrentLayout().grid.left, defaultGrid.left);
    ctrl.SetFont(FontRole::Notas, nullptr);
    EXPECT_EQ(ctrl.GetFont(FontRole::Notas), DefaultFont(FontRole::Notas));
}

TEST_F(QuelmarWidget, SavedStateKeepsTheFourFontsOnly)
{
    NamedFolder names;
    FontDesc odd;
    odd.face = "DejaVu Serif";
    odd.size = 90000;
    odd.italic = true;

    CQuelmarCtrl source;
    source.SetFont(FontRole::Numero, &odd);
    source.SetIdioma(1);
    const CQuelmarState state = source.SaveState();
    EXPECT_EQ(state.version, 0x00010000u);
    std::vector<std::string> saved;
    for (const auto& [name, font] : state.fonts) saved.push_back(name);
    EXPECT_EQ(saved, (std::vector<std::string>{"Letra Ejes", "Letra Elemento", "Letra Numeros",
                                               "Letra Nombre y Masa"}));

    // A restored control holds the fonts until its first paint, then the defaults.
    CQuelmarCtrl restored;
    restored.SetRuta(names.dir.Path());
    restored.LoadState(state);
    EXPECT_EQ(restored.GetFont(FontRole::Numero), odd);
    EXPECT_EQ(restored.GetIdioma(), 0);
    Grab(restored);
    EXPECT_EQ(restored.GetFont(FontRole::Numero), DefaultFont(FontRole::Numero));

    // A state without a font gives that font's default.
    CQuelmarState partial;
    partial.fonts.emplace_back("Letra Nombre y Masa", odd);
    restored.LoadState(partial);
    EXPECT_EQ(restored.GetFont(FontRole::Nombre), odd);
    EXPECT_EQ(restored.GetFont(FontRole::Numero), DefaultFont(FontRole::Numero));
    restored.ResetState();
    EXPECT_EQ(restored.GetFont(FontRole::Nombre), DefaultFont(FontRole::Nombre));
}

TEST_F(QuelmarWidget, OffscreenPixelsShowFieldsGridAndAMovingHighlight)
{
    NamedFolder names;
    CQuelmarCtrl ctrl;
    ctrl.resize(760, 480);
    ctrl.SetRuta(names.dir.Path());
    QImage img = Grab(ctrl);

    // One cell of every field: each shows its own colour.
    struct Row
    {
        int z;
        QRgb colour;
    };
    const Row rows[] = {{1, qRgb(255, 121, 141)}, {2, qRgb(128, 128, 255)}, {3, qRgb(128, 255, 128)},
                        {5, qRgb(255, 200, 50)},  {118, qRgb(192, 192, 192)}, {58, qRgb(128, 255, 128)}};
    std::set<QRgb> distinct;
    for (const Row& r : rows) {
        EXPECT_EQ(FieldColour(img, ctrl, r.z), r.colour & 0xFFFFFFu) << r.z;
        distinct.insert(FieldColour(img, ctrl, r.z));
    }
    EXPECT_EQ(distinct.size(), 5u);
    EXPECT_EQ(PixelAt(img, At(ctrl, 10, 50)), 0x000000u); // a grid line
    EXPECT_EQ(PixelAt(img, {2, 2}), 0xFFFFFFu);           // the background

    // The highlight starts on hydrogen and follows the pointer.
    const QRgb red = 0xFF0000u;
    EXPECT_EQ(PixelAt(img, At(ctrl, 5, 93)), red);
    MoveTo(ctrl, CellCentre(ctrl, 17));
    img = Grab(ctrl);
    EXPECT_EQ(PixelAt(img, At(ctrl, 5, 93)), 0x000000u);
    EXPECT_EQ(PixelAt(img, At(ctrl, 165, 73)), red);
    EXPECT_EQ(PixelAt(img, At(ctrl, 165, 63)), red);
    // Only lines were repainted: the names are still there.
    EXPECT_GT(DarkPixelsInNameStrip(img, ctrl, 26), 0);
}

// Review pictures under the build folder's screenshots/.
TEST_F(QuelmarWidget, Screenshots)
{
    const char* build = std::getenv("KYT_BINARY_DIR");
    const std::string folder = std::string(build && *build ? build : ".") + "/screenshots/";
    std::filesystem::create_directories(folder);
    NamedFolder names;
    struct Shot
    {
        const char* name;
        int idioma;
        QSize size;
        int hover; // element to point at, 0 for none
    };
    for (const Shot& s : {Shot{"quelmar-es", 0, {380, 240}, 0}, Shot{"quelmar-en", 1, {380, 240}, 0},
                          Shot{"quelmar-es-large", 0, {900, 560}, 0}, Shot{"quelmar-hover", 1, {900, 560}, 26}}) {
        CQuelmarCtrl ctrl;
        ctrl.resize(s.size);
        ctrl.SetIdioma(static_cast<std::int16_t>(s.idioma));
        ctrl.SetRuta(names.dir.Path());
        Grab(ctrl);
        if (s.hover) MoveTo(ctrl, CellCentre(ctrl, s.hover));
        const QImage img = Grab(ctrl);
        EXPECT_TRUE(img.save(QString::fromStdString(folder + s.name + ".png"), "PNG")) << s.name;
    }
    EXPECT_TRUE(ui.Messages().empty());
}

} // namespace
