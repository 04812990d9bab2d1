#include "quelmarctrl.h"

#include <atomic>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "quelmardialogs.h"
#include "uiservice.h"

using namespace quelmar;

namespace {

std::atomic<int> g_liveControls{0};

struct Message
{
    std::string_view spanish;
    std::string_view english;
};

constexpr Message kNamesNotOpened{"No se ha podido abrir el fichero de nombres de Elementos en:",
                                  "Do not open the Elements names File in:"};
constexpr Message kNamesCreated{"Se ha creado el fichero de nombres en la ruta:", "The names file was created in:"};

// "%s\n%s": the message, a line break and the file's path.
std::string WithPath(const Message& m, int idioma, const std::string& path)
{
    const std::string_view text = LanguageOf(idioma) == Language::English ? m.english : m.spanish;
    return std::string(text) + "\n" + path;
}

} // namespace

CQuelmarCtrl::CQuelmarCtrl(QWidget* parent) : QWidget(parent)
{
    ++g_liveControls;
    for (int i = 0; i < kFontRoles; ++i) m_fonts[static_cast<size_t>(i)] = DefaultFont(static_cast<FontRole>(i));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(kInitialWidth, kInitialHeight);
}

CQuelmarCtrl::~CQuelmarCtrl()
{
    --g_liveControls;
}

int CQuelmarCtrl::LiveControls()
{
    return g_liveControls.load();
}

FontDesc CQuelmarCtrl::GetFont(FontRole role) const
{
    return m_fonts[static_cast<size_t>(role)];
}

void CQuelmarCtrl::SetFont(FontRole role, const FontDesc* font)
{
    m_fonts[static_cast<size_t>(role)] = font ? *font : DefaultFont(role);
    OnFontChanged();
}

void CQuelmarCtrl::OnFontChanged()
{
    update();
    SetModifiedFlag();
}

namespace {
// The order in which the fonts are saved.
constexpr FontRole kSavedOrder[] = {FontRole::Notas, FontRole::Elemento, FontRole::Numero, FontRole::Nombre};
} // namespace

CQuelmarState CQuelmarCtrl::SaveState() const
{
    CQuelmarState state;
    for (FontRole role : kSavedOrder)
        state.fonts.emplace_back(std::string(PersistedFontName(role)), m_fonts[static_cast<size_t>(role)]);
    return state;
}

void CQuelmarCtrl::LoadState(const CQuelmarState& state)
{
    // Every version so far stores the same four fonts.
    for (FontRole role : kSavedOrder) {
        const FontDesc* saved = nullptr;
        for (const auto& [name, font] : state.fonts)
            if (name == PersistedFontName(role)) saved = &font;
        m_fonts[static_cast<size_t>(role)] = saved ? *saved : DefaultFont(role);
    }
    update();
}

void CQuelmarCtrl::ResetState()
{
    LoadState(CQuelmarState{});
}

void CQuelmarCtrl::SetIdioma(std::int16_t idioma)
{
    m_nIdioma = idioma;
    SetModifiedFlag();
}

std::int16_t CQuelmarCtrl::GetElemento()
{
    m_nElemento = m_bClickOffGrid ? static_cast<std::int16_t>(kNoElement)
                                  : static_cast<std::int16_t>(HitTest(m_dHoverX, m_dHoverY));
    return m_nElemento;
}

void CQuelmarCtrl::SetElemento(std::int16_t element)
{
    m_nElemento = element;
    SetModifiedFlag();
}

void CQuelmarCtrl::SetRuta(std::string_view folder)
{
    m_strRuta.assign(folder);
    SetModifiedFlag();
}

void CQuelmarCtrl::AboutBox()
{
    CQuelmarAboutDlg about(this);
    about.exec();
}

kyt::IUIService& CQuelmarCtrl::Ui() const
{
    return m_site ? *m_site : kyt::UIService();
}

void CQuelmarCtrl::Refresh()
{
    m_bHoverOnly = false;
    update();
}

int CQuelmarCtrl::ElementAt(QPoint point) const
{
    if (!m_layout.Usable() || !m_layout.grid.Contains(point.x(), point.y())) return kNoElement;
    return HitTest((point.x() - m_layout.grid.left) * m_layout.scaleX,
                   (m_layout.grid.bottom - point.y()) * m_layout.scaleY);
}

int CQuelmarCtrl::PickAt(QPoint point) const
{
    const int z = ElementAt(point);
    return IsPlaceholder(z) ? kNoElement : z;
}

bool CQuelmarCtrl::TrackPointer(QPoint point)
{
    if (!m_layout.Usable() || !m_layout.grid.Contains(point.x(), point.y())) return false;
    m_bClickOffGrid = false;
    m_dHoverX = (point.x() - m_layout.grid.left) * m_layout.scaleX;
    m_dHoverY = (m_layout.grid.bottom - point.y()) * m_layout.scaleY;
    m_bHoverOnly = true;
    // One pixel more than the grid: its right and bottom lines lie on the
    // rectangle's exclusive edges.
    const DeviceRect& g = m_layout.grid;
    update(QRect(g.left, g.top, g.Width() + 1, g.Height() + 1));
    return true;
}

void CQuelmarCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!TrackPointer(event->position().toPoint())) setCursor(Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void CQuelmarCtrl::mousePressEvent(QMouseEvent* event)
{
    // A right click picks the cell under the click itself, even when no
    // movement reported that position first; one outside the grid is on no
    // cell, so Elemento reads -1 until the pointer is back in the grid.
    if (event->button() == Qt::RightButton) m_bClickOffGrid = !TrackPointer(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CQuelmarCtrl::paintEvent(QPaintEvent* event)
{
    const bool cacheUsable = !m_cache.isNull() && m_cache.size() == size();
    if (m_bHoverOnly && cacheUsable) {
        // Only lines: the grid covers the previous outline, the new one goes on top.
        m_bHoverOnly = false;
        QPainter painter(&m_cache);
        CQtQuelmarPainter qp(painter);
        DrawHover(qp, m_layout, m_dHoverX, m_dHoverY);
    } else {
        m_bHoverOnly = false;
        DrawFull();
    }
    QPainter screen(this);
    screen.drawImage(event->rect(), m_cache, event->rect());
}

void CQuelmarCtrl::DrawFull()
{
    m_cache = QImage(size(), QImage::Format_RGB32);
    QPainter painter(&m_cache);
    CQtQuelmarPainter qp(painter);
    const DeviceRect bounds{0, 0, width(), height()};
    DrawBackground(qp, bounds);
    m_layout = MeasureLayout(qp, bounds, m_fonts);
    // Fonts given before the first redraw (restored or set) give way to the
    // defaults; later changes stay.
    if (!m_bFontsReset) {
        m_bFontsReset = true;
        for (int i = 0; i < kFontRoles; ++i) m_fonts[static_cast<size_t>(i)] = DefaultFont(static_cast<FontRole>(i));
    }
    TableInputs in;
    in.fonts = &m_fonts;
    in.names = NamesForRedraw();
    in.idioma = m_nIdioma;
    in.hoverX = m_dHoverX;
    in.hoverY = m_dHoverY;
    DrawTable(qp, m_layout, in);
    ++m_fullRedraws;
}

const CellNames* CQuelmarCtrl::NamesForRedraw()
{
    const std::string path = NamesFilePath(m_strRuta, m_nIdioma);
    if (ReadNamesFile(path, m_names) == NamesRead::Ok) return &m_names;
    // Writing the file and telling the user wait until painting is over.
    if (path != m_namesFailedPath && !m_namesPending) {
        m_namesPending = true;
        QMetaObject::invokeMethod(this, &CQuelmarCtrl::ProvideNamesFile, Qt::QueuedConnection);
    }
    return nullptr;
}

void CQuelmarCtrl::ProvideNamesFile()
{
    m_namesPending = false;
    const std::string path = NamesFilePath(m_strRuta, m_nIdioma);
    CellNames names;
    const NamesRead state = ReadNamesFile(path, names);
    if (state == NamesRead::Ok) {
        Refresh();
        return;
    }
    // Only a missing file is written: one that exists but cannot be read is
    // the user's and stays as it is.
    if (state == NamesRead::Missing && WriteNamesFile(path, LanguageOf(m_nIdioma)) == 0) {
        Ui().MessageBox(WithPath(kNamesCreated, m_nIdioma, path), "", kyt::MsgIcon::Information,
                                    kyt::MsgButtons::Ok);
        Refresh();
        return;
    }
    // One message; the table stays drawn without names until the folder or
    // the language changes.
    m_namesFailedPath = path;
    Ui().MessageBox(WithPath(kNamesNotOpened, m_nIdioma, path), "", kyt::MsgIcon::Error,
                                kyt::MsgButtons::Ok);
}
