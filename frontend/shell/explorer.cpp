/*
 * Reads the "cristal.xyz" file in the folder of the navigated page, parses it as XYZ text, and
 * draws the atoms as shaded balls. Navigate loads and parses; Project turns the atoms through a
 * fixed view into pixel positions scaled to fit, sorted back to front. resizeEvent runs Project
 * again because the scale depends on the size, and paintEvent only draws the stored balls. A
 * failed load leaves no atoms, so the view is plain black.
 */
#include "explorer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QPainter>
#include <QRadialGradient>

namespace {

// Largest atom count a preview accepts: the model writes 2 x 2 x 2 cells of
// at most 30 sites with 8 centring copies, far below this.
constexpr long MaxAtoms = 100000;

// True only when the whole word is a number. from_chars reads C-locale text, so "1,5", trailing
// characters or a leading '+' fail.
bool ParseDouble(std::string_view word, double& value)
{
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size();
}

// A stable colour per element symbol (a few familiar ones, else from the name).
unsigned ColourOf(const std::string& symbol)
{
    static const struct
    {
        const char* symbol;
        unsigned rgb;
    } known[] = {{"Si", 0xDAA520}, {"Ge", 0x668F8F}, {"C", 0x909090}, {"O", 0xFF0D0D}, {"N", 0x3050F8},
                 {"Ga", 0xC28F8F}, {"As", 0xBD80E3}, {"B", 0xFFB5B5}, {"P", 0xFF8000}, {"Al", 0xBFA6A6}};
    for (const auto& k : known)
        if (symbol == k.symbol) return k.rgb;
    // Unknown symbols hash their bytes. The mask clears bit 6 of each channel and the OR sets it,
    // so every channel lies between 0x40 and 0xFF and no ball is near black on the black
    // background.
    unsigned h = 2166136261u;
    for (unsigned char c : symbol)
        h = (h ^ c) * 16777619u;
    return 0x404040 | (h & 0xBFBFBF);
}

} // namespace

CExplorer::CExplorer(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    // 40 pixels keep both sides above the 2 x 18 pixel margins that Project subtracts, so its
    // scale stays positive.
    setMinimumSize(40, 40);
}

bool CExplorer::ParseXyz(const std::string& text, std::vector<Atom>& atoms)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return false;
    long count = 0;
    {
        std::istringstream first(line);
        // Bounding the count before reserve stops a damaged count line from asking for a huge
        // allocation.
        if (!(first >> count) || count < 0 || count > MaxAtoms) return false;
    }
    std::getline(in, line); // comment line
    std::vector<Atom> read;
    read.reserve(static_cast<std::size_t>(count));
    // Extra fields after z, and lines after the last atom, are ignored.
    for (long i = 0; i < count; ++i) {
        if (!std::getline(in, line)) return false;
        std::istringstream fields(line);
        std::string symbol, x, y, z;
        Atom a{};
        if (!(fields >> symbol >> x >> y >> z) || !ParseDouble(x, a.x) || !ParseDouble(y, a.y) ||
            !ParseDouble(z, a.z))
            return false;
        a.symbol = symbol;
        read.push_back(std::move(a));
    }
    // atoms is replaced only on success, so a failed parse leaves the caller's vector as it was.
    atoms = std::move(read);
    return true;
}

bool CExplorer::Navigate(const std::string& target)
{
    m_location = target;
    m_atoms.clear();
    std::string path = target;
    if (path.rfind("file://", 0) == 0) path.erase(0, 7);
    const std::filesystem::path xyz = std::filesystem::path(path).parent_path() / "cristal.xyz";
    std::ifstream in(xyz, std::ios::binary);
    bool ok = false;
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        ok = ParseXyz(text.str(), m_atoms);
    }
    Project();
    update();
    return ok;
}

void CExplorer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Project();
}

void CExplorer::Project()
{
    m_balls.clear();
    if (m_atoms.empty()) return;
    // A fixed view: turned 30 degrees about the vertical axis and tilted 20
    // degrees, so all three cell axes show.
    const double yaw = 30.0 * M_PI / 180.0, pitch = 20.0 * M_PI / 180.0;
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    std::vector<Ball> balls;
    balls.reserve(m_atoms.size());
    for (const Atom& a : m_atoms) {
        // Yaw turns x and y about the vertical z axis, and pitch then tilts z against the turned
        // y. Screen y is -up because widget y grows downward.
        const double x1 = a.x * std::cos(yaw) - a.y * std::sin(yaw);
        const double y1 = a.x * std::sin(yaw) + a.y * std::cos(yaw);
        const double up = a.z * std::cos(pitch) - y1 * std::sin(pitch);
        const double depth = a.z * std::sin(pitch) + y1 * std::cos(pitch);
        balls.push_back({x1, -up, depth, 0.0, ColourOf(a.symbol)});
        minX = std::min(minX, x1), maxX = std::max(maxX, x1);
        minY = std::min(minY, -up), maxY = std::max(maxY, -up);
    }
    const double margin = 18.0; // the largest ball radius and a little air
    const double spanX = std::max(maxX - minX, 1e-9), spanY = std::max(maxY - minY, 1e-9);
    // One scale serves both axes, so the picture keeps its proportions. Example: a 400 x 300
    // widget with spans 10 and 5 gives min(364/10, 264/5) = 36.4, a radius of 12.74, and offsets
    // of 18 and 59.
    const double scale = std::min((width() - 2 * margin) / spanX, (height() - 2 * margin) / spanY);
    const double radius = std::clamp(scale * 0.35, 2.0, 14.0);
    const double offX = (width() - spanX * scale) / 2.0, offY = (height() - spanY * scale) / 2.0;
    for (Ball& b : balls) {
        b.px = offX + (b.px - minX) * scale;
        b.py = offY + (b.py - minY) * scale;
        b.radius = radius;
    }
    // Larger depth is drawn first, so nearer balls cover farther ones.
    std::sort(balls.begin(), balls.end(), [](const Ball& p, const Ball& q) { return p.depth > q.depth; });
    m_balls = std::move(balls);
}

void CExplorer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const Ball& b : m_balls) {
        const QColor colour = QColor::fromRgb(b.rgb);
        // The highlight sits a third of a radius up and to the left, and the gradient reaches 1.3
        // radii, so the ball shades from light to dark.
        QRadialGradient shade(QPointF(b.px - b.radius / 3, b.py - b.radius / 3), b.radius * 1.3);
        shade.setColorAt(0.0, colour.lighter(170));
        shade.setColorAt(1.0, colour.darker(160));
        painter.setBrush(shade);
        painter.drawEllipse(QPointF(b.px, b.py), b.radius, b.radius);
    }
}
