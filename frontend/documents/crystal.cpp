/*
 * Build fills a list of atoms in fractional coordinates from a layer's basis atoms. It then
 * converts the whole list to Å with an upper-triangular lattice matrix and rewrites the XYZ file.
 * The two HTML pages around that file depend only on the viewer size given to the constructor.
 * Every file goes through one writer that shows an error message on failure, so callers only see
 * the returned flag.
 */
#include "crystal.h"

#include <cmath>
#include <cstdio>

#include "folders.h"
#include "numbers.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

constexpr int kCrystalFileErrorText = 415;
// Multiplied by an angle in degrees to give the radians that std::cos and std::sin take.
constexpr double kDegree = 0.017453292519943295; // π / 180
constexpr double kZeroCut = 1e-6;                // below this a coefficient or coordinate is 0

// Snaps rounding noise to zero so that, for a right angle, cos(90°) ≈ 6e-17 times an edge becomes
// an exact 0 in the matrix and in the written coordinates.
double Cut(double v)
{
    return std::fabs(v) < kZeroCut ? 0.0 : v;
}

// An atomic write leaves either the old file or the complete new one. On failure the message shows
// the path and the error text, and false is returned.
bool WritePreviewFile(const std::string& path, const std::string& text)
{
    std::string error;
    if (kyt::WriteTextFileAtomic(path, text, &error)) return true;
    kyt::ShowMessageId(kCrystalFileErrorText, kyt::MsgIcon::Error, {path, error});
    return false;
}

// The fixed script the molecule viewer runs on the block.
constexpr const char* kViewerScript[] = {
    "set ambient 60;", "set specular on;", "set specpower 8;", "reset;", "slab off;", "zoom 120;",
    "set bonds on;", "set axes on;", "set boundingbox on;", "set unitcell on;", "set bondmode and;",
    "dots off;\n", "# Avoid Colour Problems!;", "select all;", "colour bonds none;", "colour backbone none;",
    "colour hbonds none;", "colour ssbonds none;", "colour ribbons none;", "colour white;\n", "# Atoms;",
    "select all;", "colour atoms cpk;", "select all;", "spacefill 100;", "set shadow off;\n", "# Bonds;",
    "select all;", "wireframe 40;\n", "# Ribbons;", "ribbons off;\n", "# Backbone;", "backbone off;\n",
    "# Labels;", "labels off;\n", "# Monitors;", "monitors off;", "ssbonds off;", "hbonds off;"};

} // namespace

CCrystalModel::CCrystalModel(long viewerWidth, long viewerHeight)
    : m_viewerWidth(viewerWidth), m_viewerHeight(viewerHeight)
{
    // The pages are written only when absent, so an existing page keeps the viewer size it was
    // first written with.
    if (!kyt::FileExists(ViewerPagePath())) WriteViewerPage();
    if (!kyt::FileExists(IndexPagePath())) WriteIndexPage();
}

std::string CCrystalModel::XyzPath()
{
    return kyt::WorkingFolder() + "data/cristal.xyz";
}

std::string CCrystalModel::ViewerPagePath()
{
    return kyt::WorkingFolder() + "data/cristal.html";
}

std::string CCrystalModel::IndexPagePath()
{
    return kyt::WorkingFolder() + "data/index.html";
}

void CCrystalModel::DeletePreviewFiles()
{
    // std::remove reports a missing file by its return value, which is ignored here, so calling
    // this when nothing was written is harmless.
    for (const std::string& p : {XyzPath(), ViewerPagePath(), IndexPagePath()}) std::remove(p.c_str());
}

bool CCrystalModel::Build(const CMaterial& layer)
{
    // Each Build starts from an empty list, so atoms of an earlier layer never mix in.
    m_atoms.clear();
    for (const MaterialAtom& a : layer.Atoms)
        AddLatticeAtoms(a.X, a.Y, a.Z, a.Centring, a.Ratio, a.Element1, a.Element2);
    bool ok = true;
    // Conversion runs after all basis atoms are added, because ToCartesian transforms every atom
    // in the list at once.
    if (!ToCartesian(layer.A, layer.B, layer.C, layer.Alpha, layer.Beta, layer.Gamma)) {
        // Writing the block anyway would give the viewer "nan" coordinates.
        const bool english = kyt::InterfaceLanguage() == kyt::Language::English;
        const std::string reason = english ? "The cell angles do not describe a real cell"
                                           : "Los ángulos de la celda no describen una celda real";
        kyt::ShowMessageId(kCrystalFileErrorText, kyt::MsgIcon::Error, {XyzPath(), reason});
        m_atoms.clear();
        ok = false;
    }
    // WriteXyzFile is called first, so the file is rewritten even after a refused lattice; it then
    // holds a zero count and no atom lines.
    return WriteXyzFile() && ok;
}

bool CCrystalModel::Build(const CLayer& layer, const CSimulation* simulation)
{
    return Build(MaterialFromLayer(layer, simulation));
}

void CCrystalModel::AddLatticeAtoms(double x, double y, double z, int centring, double ratio,
                                    const std::string& element1, const std::string& element2)
{
    // These are reset on every call, so the block is always 2 × 2 × 2 cells: indices −1 and 0 on
    // each axis.
    m_cellsA = m_cellsB = m_cellsC = 1;
    // Fold into (-1/2, 1/2]: the block then sits around the origin.
    const double u = x - std::trunc(2 * x);
    const double v = y - std::trunc(2 * y);
    const double w = z - std::trunc(2 * z);

    struct Offset {
        double du, dv, dw;
    };
    std::vector<Offset> offsets{{0, 0, 0}};
    // Centring 1 to 4 adds one extra point per cell and 5 adds three; any other value leaves only
    // the cell corner. With centring 5, 4 points × 8 cells give 32 atoms per basis atom.
    switch (centring) {
    case 1: offsets.push_back({0.5, 0.5, 0.5}); break;
    case 2: offsets.push_back({0.5, 0.5, 0}); break;
    case 3: offsets.push_back({0, 0.5, 0.5}); break;
    case 4: offsets.push_back({0.5, 0, 0.5}); break;
    case 5:
        offsets.push_back({0.5, 0.5, 0});
        offsets.push_back({0, 0.5, 0.5});
        offsets.push_back({0.5, 0, 0.5});
        break;
    default: break;
    }

    for (int i = -1; i <= m_cellsC - 1; ++i)
        for (int j = -m_cellsB; j <= m_cellsB - 1; ++j)
            for (int k = -m_cellsA; k <= m_cellsA - 1; ++k)
                for (const Offset& o : offsets) {
                    MaterialAtom atom;
                    atom.Element1 = element1;
                    atom.Element2 = element2;
                    atom.Ratio = ratio;
                    // The generated atoms are plain positions, so their centring is cleared to 0.
                    atom.Centring = 0;
                    // The depth axis points into the target: the third axis is mirrored.
                    atom.X = u + k + o.du;
                    atom.Y = v + j + o.dv;
                    atom.Z = -(w + i + o.dw);
                    m_atoms.push_back(std::move(atom));
                }
}

bool CCrystalModel::ToCartesian(double a, double b, double c, double alpha, double beta, double gamma)
{
    const double ca = std::cos(alpha * kDegree), cb = std::cos(beta * kDegree);
    const double cg = std::cos(gamma * kDegree), sg = std::sin(gamma * kDegree);
    // A gamma near 0° or 180° leaves the b axis parallel to a; the division by sg below would then
    // blow up.
    if (std::fabs(sg) < kZeroCut) return false;
    const double r = (ca - cb * cg) / sg;
    const double height = 1 - cb * cb - r * r; // squared height of the cell over the a-b plane, over c²
    // height must be positive for the square root below to be real. For all angles at 90° it is
    // about 1 and m33 ≈ c. The negated test also rejects a NaN height.
    if (!(height > 0) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return false;

    const double m11 = Cut(a), m12 = Cut(b * cg), m22 = Cut(b * sg);
    const double m13 = Cut(c * cb), m23 = Cut(c * r), m33 = Cut(c * std::sqrt(height));
    // Fractional (p, q, s) times the column-per-axis matrix; the zero lower triangle is why Y and
    // Z need fewer terms.
    for (MaterialAtom& atom : m_atoms) {
        const double p = atom.X, q = atom.Y, s = atom.Z;
        atom.X = m11 * p + m12 * q + m13 * s;
        atom.Y = m22 * q + m23 * s;
        atom.Z = m33 * s;
    }
    return true;
}

std::string CCrystalModel::XyzText() const
{
    // FormatC always writes a decimal point, so no comma can reach the file
    // whatever the interface locale.
    std::string out = kyt::FormatC("%i\n\n", static_cast<int>(m_atoms.size()));
    // Only Element1 is written. Each coordinate is 10 characters wide with six significant digits,
    // and # keeps the trailing zeros.
    for (const MaterialAtom& a : m_atoms)
        out += a.Element1 + " " + kyt::FormatC("%#10.6g %#10.6g %#10.6g\n", Cut(a.X), Cut(a.Y), Cut(a.Z));
    return out;
}

bool CCrystalModel::WriteXyzFile() const
{
    return WritePreviewFile(XyzPath(), XyzText());
}

std::string CCrystalModel::ViewerPageText() const
{
    std::string out = "<HTML><HEAD><TITLE>Cristal</TITLE></HEAD>\n"
                      "<body topmargin=\"0\" leftmargin=\"0\">\n"
                      "<CENTER>\n";
    // The width and height are formatted with %li, which matches the long members.
    out += kyt::FormatC("<EMBED\nALIGN=bottom SRC=cristal.xyz WIDTH=%li HEIGHT=%li\n", m_viewerWidth, m_viewerHeight);
    out += "SCRIPT=\"";
    // The script pieces are joined with nothing between them; only pieces that end in "\n" start a
    // new line inside the attribute.
    for (const char* piece : kViewerScript) out += piece;
    out += "\"";
    out += "DISPLAY3D=\"all&stick\"STARTSPIN=\"false\"SPINY=\"5\"BGCOLOR=\"#0000A0\"";
    out += ">\n</CENTER></p>\n</BODY></HTML>";
    return out;
}

bool CCrystalModel::WriteViewerPage() const
{
    return WritePreviewFile(ViewerPagePath(), ViewerPageText());
}

// A single frame of fixed height 209 that loads the viewer page; it takes no model data, hence
// static.
std::string CCrystalModel::IndexPageText()
{
    return "<HTML><HEAD><TITLE>Cristal</TITLE></HEAD>\n"
           "<FRAMESET border=0 frameSpacing=0 rows=209 frameBorder=0>\n"
           "<FRAME src=\"cristal.html\" noResize scrolling=no target=_self>\n"
           "</FRAMESET></HTML>";
}

bool CCrystalModel::WriteIndexPage() const
{
    return WritePreviewFile(IndexPagePath(), IndexPageText());
}
