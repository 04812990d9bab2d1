#include "crystal.h"

#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <atomic>
#include <charconv>
#include <mutex>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "edt3d.h"
#include "error.h"
#include "indexes.h"
#include "tablefile.h"
#include "workers.h"

// A function the common path seldom calls, kept out of its cache lines.
#define OUT_OF_LINE __attribute__((noinline, cold))

thread_local NearAtomList LP;

void ResetLP()
{
    LP = NearAtomList();
}

EDT1D Dens1D[DensitySpecies + 1];

void ResetDens1D()
{
    for (auto& table : Dens1D)
        table = EDT1D();
}

double ByDistance(Atom& atom, Vector& point)
{
    return (atom.Position - point).Norm();
}

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double DegreesToRadians = 0.017453292519943295;

// Inconsistent layer geometry belongs to the family of inconsistent parameters.
constexpr int EXIT_BAD_LAYER = EXIT_FLAT;

// Upper bound of the block's half-extent: (2 w)^3 cells of up to 30 sites and
// 4 lattice points stay within a few million atoms.
constexpr int MaxHalfExtent = 12;

// Centring translations in the block's fractional frame, whose third axis is
// mirrored (depth grows towards negative fractional z).
struct Centring
{
    int Count;
    Vector Offset[3];
};
constexpr Centring CentringPoints[CenteredTypeCount + 1] = {
    {0, {}},                                                                      // unused
    {0, {}},                                                                      // PRIMITIVE
    {1, {Vector(0.5, 0.5, -0.5)}},                                                // BODY CENTERED
    {1, {Vector(0.5, 0.5, 0.0)}},                                                 // A END CENTERED
    {1, {Vector(0.0, 0.5, -0.5)}},                                                // B END CENTERED
    {1, {Vector(0.5, 0.0, -0.5)}},                                                // C END CENTERED
    {3, {Vector(0.5, 0.5, 0.0), Vector(0.0, 0.5, -0.5), Vector(0.5, 0.0, -0.5)}}, // FACE CENTERED
};

// The site's fractional position with each coordinate moved by a whole cell
// into (-1/2, 1/2] and the third axis mirrored, as the block stores it.
Vector CentredSite(const Vector& s)
{
    return {s.x - std::trunc(2.0 * s.x), s.y - std::trunc(2.0 * s.y), std::trunc(2.0 * s.z) - s.z};
}

// The lattice matrix of a cell (columns are the cell vectors). Returns false
// when the lengths or angles do not make a cell of positive volume.
bool LatticeMatrix(double a, double b, double c, double alpha, double beta, double gamma, double m[3][3])
{
    if (!(a > 0 && b > 0 && c > 0 && alpha > 0 && beta > 0 && gamma > 0)) return false;
    if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c))) return false;
    const double ca = std::cos(alpha * DegreesToRadians);
    const double cb = std::cos(beta * DegreesToRadians);
    const double cg = std::cos(gamma * DegreesToRadians);
    const double sg = std::sin(gamma * DegreesToRadians);
    if (!(std::fabs(sg) > 0)) return false;
    const double t = (ca - cb * cg) / sg;
    const double h = 1.0 - cb * cb - t * t;
    if (!(h > 0)) return false;
    const double rows[3][3] = {{a, b * cg, c * cb}, {0.0, b * sg, c * t}, {0.0, 0.0, c * std::sqrt(h)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = std::fabs(rows[i][j]) < LatticeEpsilon ? 0.0 : rows[i][j];
    return m[0][0] > 0 && m[1][1] > 0 && m[2][2] > 0;
}

// A (0, 0, 0) lattice parameter stands for silicon's.
Vector EffectiveLatticeParameter(const Vector& p)
{
    if (p.x == 0 && p.y == 0 && p.z == 0)
        return {DefaultLatticeConstant, DefaultLatticeConstant, DefaultLatticeConstant};
    return p;
}

double Largest(const Vector& v)
{
    return std::max(v.x, std::max(v.y, v.z));
}

// Distance of the farthest point of the cell centred on the origin (fractional
// coordinates in [-1/2, 1/2]) from its centre: half the longest diagonal.
double HalfDiagonal(const double m[3][3])
{
    double best = 0.0;
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2) {
            const Vector f(0.5 * sx, 0.5 * sy, 0.5);
            const Vector p(m[0][0] * f.x + m[0][1] * f.y + m[0][2] * f.z, m[1][1] * f.y + m[1][2] * f.z,
                           m[2][2] * f.z);
            best = std::max(best, p.Norm());
        }
    return best;
}

// The cut-off of the neighbour lists: a particle folded into the cell is at
// most half a diagonal from basis site 1, and must see every atom within the
// interaction radius around it. For orthogonal cells 0.866 max(a, b, c) already
// covers the half diagonal.
double NeighbourCutOff(const Vector& latticeParameter, const double m[3][3], double interactionRadius)
{
    return std::max(0.8660254037844386 * Largest(latticeParameter), HalfDiagonal(m)) + interactionRadius;
}

// Symbols of the species 0 ... DensitySpecies ("X" for a number without species).
struct SpeciesSymbols
{
    char Text[DensitySpecies + 1][4];
    SpeciesSymbols()
    {
        for (auto& t : Text) {
            t[0] = 'X';
            t[1] = t[2] = t[3] = 0;
        }
        int n = 0;
        for (auto* node = Atoms.Begin; node && n < DensitySpecies; node = node->Next) {
            ++n;
            for (int i = 0; i < 4; ++i)
                Text[n][i] = node->Data.Name[i];
            Text[n][3] = 0;
        }
    }
    const char* operator[](int species) const
    {
        return (species >= 0 && species <= DensitySpecies) ? Text[species] : Text[0];
    }
};

std::ofstream OpenForWriting(const char* file, const char* where, const char* text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) SimFail(EXIT_FILE_WRITE, where, std::string(text) + file);
    return out;
}

void FinishWriting(std::ofstream& out, const char* file, const char* where, const char* text)
{
    out.close();
    if (!out) SimFail(EXIT_FILE_WRITE, where, std::string(text) + file);
}

// How often each species number occurs in the layer's sites: once for each
// of a site's two species, so a single-species site counts twice and the
// ratios of the formula survive the division by the common divisor.
void SpeciesCounts(const LayerDefinition& layer, int (&count)[DensitySpecies + 1])
{
    std::fill(std::begin(count), std::end(count), 0);
    for (const auto* node = layer.XTal.Begin; node; node = node->Next) {
        ++count[node->Data.Species1];
        ++count[node->Data.Species2];
    }
}

// Atomic number of a species number (0 when there is no such species).
int AtomicNumber(int species)
{
    int n = 0;
    for (const auto* node = Atoms.Begin; node; node = node->Next)
        if (++n == species) return node->Data.Z;
    return 0;
}

// Rejects a layer that cannot make a lattice, naming what is wrong.
void CheckLayer(const LayerDefinition& layer, int layerNumber, int speciesCount)
{
    const auto fail = [layerNumber](const std::string& text) {
        SimFail(EXIT_BAD_LAYER, "LayerClass::MakeLayers", SimFormat("layer %d: ", layerNumber) + text);
    };
    if (speciesCount < 1) fail("there are no atom species");
    if (layer.XTal.NumberOfElements() < 1) fail("the layer has no basis site (XTal)");
    const Vector p = EffectiveLatticeParameter(layer.LatticeParameter);
    double m[3][3];
    if (!LatticeMatrix(p.x, p.y, p.z, layer.Angles.x, layer.Angles.y, layer.Angles.z, m))
        fail(SimFormat(
            "LatticeParameter (%g, %g, %g) with Angles (%g, %g, %g) is not a cell of positive volume", p.x,
            p.y, p.z, layer.Angles.x, layer.Angles.y, layer.Angles.z));
    int siteNumber = 0;
    for (const auto* node = layer.XTal.Begin; node; node = node->Next) {
        ++siteNumber;
        const XtalDefinition& site = node->Data;
        if (site.Centering < 1 || site.Centering > CenteredTypeCount)
            fail(SimFormat("site %d has centring %d, not one of 1 ... 6", siteNumber, site.Centering));
        for (int s : {site.Species1, site.Species2})
            if (s < 1 || s > speciesCount || s > DensitySpecies)
                fail(SimFormat("site %d names species %d, but the species are 1 ... %d", siteNumber, s,
                               std::min(speciesCount, DensitySpecies)));
        for (double f : {site.Position.x, site.Position.y, site.Position.z})
            if (!(f >= -1.0 && f <= 1.0))
                fail(SimFormat(
                    "site %d lies at (%g, %g, %g), outside the cell (fractional coordinates -1 ... 1)",
                    siteNumber, site.Position.x, site.Position.y, site.Position.z));
    }
}

// Thermal displacements. A lattice atom is displaced once for the particle
// that passes it, not anew at every search of its path: fresh displacements at
// every step would give each atom ahead several chances to fall inside the
// interaction radius (7 % more partners per unit length in silicon at 300 K
// than the N pi R^2 a vibrating lattice offers). The displacement and the
// species of a mixed site follow from a hash of the atom's absolute lattice
// site and the particle's key.
uint64_t Mix(uint64_t z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A coordinate on a grid of 1/1024 Å, rounded to the nearest point (ties to
// even): sites lie Ångströms apart, and the sums that place one site agree
// far below that.
inline int64_t GridPoint(double x)
{
#if defined(__SSE2__)
    return _mm_cvtsd_si64(_mm_set_sd(x * 1024.0));
#else
    return std::llrint(x * 1024.0);
#endif
}

// One hash word of a site for a particle: the grid coordinates combined by
// odd multipliers (each coordinate alone maps one to one, so sites on one
// line never share a word), then one mixing round with the key. Every bit of
// the word is used: the top 33 bits give the three table indices, the low 3
// bits the signs, bits 3 ... 30 the species draw.
inline uint64_t SiteHash(uint64_t key, const Vector& site)
{
    const uint64_t code = static_cast<uint64_t>(GridPoint(site.x)) * 0xd6e8feb86659fd93ULL +
                          static_cast<uint64_t>(GridPoint(site.y)) * 0xa0761d6478bd642fULL +
                          static_cast<uint64_t>(GridPoint(site.z)) * 0xe7037ed1a0b428dbULL;
    return Mix(code ^ key);
}

// The lanes of a mask as four bits (lane i: bit i).
inline unsigned Lanes(QuadMask m)
{
#if defined(__SSE__)
    return static_cast<unsigned>(_mm_movemask_ps(std::bit_cast<__m128>(m)));
#else
    return (m[0] & 1u) | (m[1] & 2u) | (m[2] & 4u) | (m[3] & 8u);
#endif
}

// The lanes of four masks as sixteen bits (mask j, lane i: bit 4j + i).
inline unsigned Lanes16(const QuadMask (&m)[4])
{
#if defined(__SSE2__)
    const __m128i low = _mm_packs_epi32(std::bit_cast<__m128i>(m[0]), std::bit_cast<__m128i>(m[1]));
    const __m128i high = _mm_packs_epi32(std::bit_cast<__m128i>(m[2]), std::bit_cast<__m128i>(m[3]));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
#else
    return Lanes(m[0]) | Lanes(m[1]) << 4 | Lanes(m[2]) << 8 | Lanes(m[3]) << 12;
#endif
}

// The elements of `value` where `where` is set, where they are smaller
// than those of `current`; `current` elsewhere (which is never NaN). A NaN
// of `value` leaves `current`.
inline Quad SmallerWhere(QuadMask where, Quad value, Quad current)
{
    const Quad infinity = Quad{} + HUGE_VALF;
#if defined(__SSE__)
    // Infinity added where not set; the instruction takes its second operand
    // where the first is NaN.
    const __m128 away = _mm_andnot_ps(std::bit_cast<__m128>(where), std::bit_cast<__m128>(infinity));
    return std::bit_cast<Quad>(_mm_min_ps(std::bit_cast<__m128>(value) + away, std::bit_cast<__m128>(current)));
#else
    const Quad candidate = where ? value : infinity;
    return candidate < current ? candidate : current;
#endif
}

// A new non-zero key from two deviates of the particle's generator.
uint64_t NewThermalKey(Random& random)
{
    const auto a = static_cast<uint64_t>(random.Uniform() * 16777216.0);
    const auto b = static_cast<uint64_t>(random.Uniform() * 16777216.0);
    const uint64_t key = Mix((a << 24) | b);
    return key != 0 ? key : 1;
}

} // namespace

int SingleElementOf(const LayerDefinition& layer)
{
    int element = 0;
    for (const auto* node = layer.XTal.Begin; node; node = node->Next) {
        const XtalDefinition& site = node->Data;
        const int held = site.Ratio < 1.0 ? 2 : 1;
        for (int k = 0; k < held; ++k) {
            const int z = AtomicNumber(k == 0 ? site.Species1 : site.Species2);
            if (z == 0 || (element != 0 && z != element)) return 0;
            element = z;
        }
    }
    return element;
}

// ---------------------------------------------------------------------------
// Crystal

PackedSites::PackedSites(const List<Atom>& atoms)
{
    // Past the last site the elements are NaN, which no comparison of the
    // search accepts.
    const Quad none = Quad{} + std::nanf("");
    int i = 0;
    for (const auto* node = atoms.Begin; node; node = node->Next, ++i) {
        const Atom& atom = node->Data;
        Sites.push_back(&atom);
        if (i % 4 == 0) {
            X.push_back(none);
            Y.push_back(none);
            Z.push_back(none);
        }
        X.back()[i % 4] = static_cast<float>(atom.Position.x);
        Y.back()[i % 4] = static_cast<float>(atom.Position.y);
        Z.back()[i % 4] = static_cast<float>(atom.Position.z);
        Extent = std::max(Extent, atom.Position.Norm());
        Positions.push_back(atom.Position);
        Norm2.push_back(atom.Position.Norm2());
        Species1.push_back(atom.Species1);
        Species2.push_back(atom.Species2);
        Ratio.push_back(atom.Ratio);
        Species |= (uint64_t{1} << (atom.Species1 & 63)) | (uint64_t{1} << (atom.Species2 & 63));
        AnySpecies |= atom.Species1 | atom.Species2;
        Mixed |= atom.Ratio != 1.0;
    }
    Count = i;
    Blocks = (Count + 15) / 16;
    X.resize(4 * static_cast<size_t>(Blocks), none);
    Y.resize(4 * static_cast<size_t>(Blocks), none);
    Z.resize(4 * static_cast<size_t>(Blocks), none);
}

Crystal::Crystal(double cellRange, double interactionRadius, Vector latticeParameter, double ghiLimit,
                 double simultaneousDistance, double)
{
    Update(cellRange, interactionRadius, latticeParameter, ghiLimit, simultaneousDistance, 0.0);
}

int Crystal::Update(double cellRange, double interactionRadius, Vector latticeParameter, double ghiLimit,
                    double simultaneousDistance, double)
{
    CellRange = cellRange;
    InteractionRadius = interactionRadius;
    InteractionRadius2 = interactionRadius * interactionRadius;
    LatticeParameter = EffectiveLatticeParameter(latticeParameter);
    GhiLimit = ghiLimit;
    SimultaneousDistance = simultaneousDistance;
    LastSite = -1;
    LastAtom = Atom();
    Lattice.DeleteAll();
    for (auto* node = Neighbours[0].Begin; node; node = node->Next)
        Lattice.Add(node->Data);
    Packed = Neighbours[0].NumberOfElements() > 0 ? std::make_shared<const PackedSites>(Neighbours[0]) : nullptr;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Rotation[i][j] = (i == j) ? 1.0 : 0.0;
    Rotated = false;
    TurnPending = false;
    ReadNeighbours = false;
    return 1;
}

int Crystal::MakeIt1(Vector position, CenteredType type, int species1, int species2, double ratio)
{
    if (LastSite + 1 >= MaxSites)
        SimFail(EXIT_TOO_MANY_SITES, "Crystal::MakeIt1",
                SimFormat("Maximum number of lattice sites reached %d %d", LastSite + 2, MaxSites));
    SIM_REQUIRE(type >= PRIMITIVE && type <= FACE_CENTERED, "Type>=PRIMITIVE && Type<=FACE_CENTERED");
    ++LastSite;
    const int w = std::max(static_cast<int>(std::trunc(2.0 * CellRange + 3.0)) / 2, MinHalfExtent);
    NX = NY = NZ = w;
    const Vector s = CentredSite(position);
    const Centring& centring = CentringPoints[type];
    for (int i = -w; i < w; ++i)
        for (int j = -w; j < w; ++j)
            for (int k = -w; k < w; ++k) {
                const Vector point(s.x + k, s.y + j, s.z - i);
                Lattice.Add(Atom(species1, LastSite, point, species2, ratio));
                for (int n = 0; n < centring.Count; ++n)
                    Lattice.Add(Atom(species1, LastSite, point + centring.Offset[n], species2, ratio));
            }
    return Lattice.NumberOfElements();
}

Vector Crystal::ToCartesian(const Vector& f) const
{
    Vector p(Cell[0][0] * f.x + Cell[0][1] * f.y + Cell[0][2] * f.z, Cell[1][1] * f.y + Cell[1][2] * f.z,
             Cell[2][2] * f.z);
    if (std::fabs(p.x) < LatticeEpsilon) p.x = 0.0;
    if (std::fabs(p.y) < LatticeEpsilon) p.y = 0.0;
    if (std::fabs(p.z) < LatticeEpsilon) p.z = 0.0;
    return p;
}

int Crystal::MakeIt2(double a, double b, double c, double alpha, double beta, double gamma)
{
    if (!LatticeMatrix(a, b, c, alpha, beta, gamma, Cell))
        SimFail(EXIT_BAD_LAYER, "Crystal::MakeIt2",
                SimFormat("lattice (%g, %g, %g) with angles (%g, %g, %g) is not a cell of positive volume", a,
                          b, c, alpha, beta, gamma));
    const double(&m)[3][3] = Cell;
    InverseCell[0][0] = 1.0 / m[0][0];
    InverseCell[1][1] = 1.0 / m[1][1];
    InverseCell[2][2] = 1.0 / m[2][2];
    InverseCell[0][1] = -m[0][1] / (m[0][0] * m[1][1]);
    InverseCell[1][2] = -m[1][2] / (m[1][1] * m[2][2]);
    InverseCell[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / (m[0][0] * m[1][1] * m[2][2]);
    for (auto* node = Lattice.Begin; node; node = node->Next)
        node->Data.Position = ToCartesian(node->Data.Position);

    const double ca = std::cos(alpha * DegreesToRadians);
    const double cb = std::cos(beta * DegreesToRadians);
    const double cg = std::cos(gamma * DegreesToRadians);
    CellVolume = a * b * c * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
    const int cells = 8 * NX * NY * NZ;
    const int perCell = cells > 0 ? Lattice.NumberOfElements() / cells : 0;
    const double r = std::cbrt(0.75 * CellVolume / (Pi * perCell));
    MeanRadius2 = r * r;
    Density = perCell / CellVolume * 1e24;
    LastSite = -1;
    return Lattice.NumberOfElements();
}

double Crystal::NeighbourRadius() const
{
    return NeighbourCutOff(LatticeParameter, Cell, InteractionRadius);
}

void Crystal::MakeNeighbors(Vector position)
{
    if (LastSite + 1 >= MaxSites)
        SimFail(EXIT_TOO_MANY_SITES, "Crystal::MakeNeighbors", "Maximum number of lattice sites reached\n");
    const int q = ++LastSite;
    // The site itself, uncentred, with the block's mirrored third axis.
    const Vector origin = ToCartesian(Vector(position.x, position.y, -position.z));
    const double R = NeighbourRadius();
    List<Atom>& list = Neighbours[q];
    for (auto* node = Lattice.Begin; node; node = node->Next) {
        const Vector d = node->Data.Position - origin;
        if (d.Norm() < R) {
            Atom copy = node->Data;
            copy.Position = d;
            list.Add(copy);
        }
    }
    Vector centre(0, 0, 0);
    list.Sort(ByDistance, centre, 1);
}

void Crystal::Rotate(double m[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Rotation[i][j] = m[i][j];
    Rotated = true;
    TurnPending = false;
    ReadNeighbours = false;
    auto* target = Lattice.Begin;
    for (auto* node = Neighbours[0].Begin; node && target; node = node->Next, target = target->Next)
        target->Data.Position = Turned(node->Data.Position);
}

void Crystal::Turn(double m[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Rotation[i][j] = m[i][j];
    Rotated = true;
    TurnPending = true;
}

Atom Crystal::NearestAtom(const Vector& point) const
{
    // The working lattice is Neighbours[0] turned or not: it is searched in
    // the crystal's own axes, where the packed sites lie, and only the
    // nearest atom is turned.
    const PackedSites* packed = (TurnPending || ReadNeighbours) ? Packed.get() : nullptr;
    if (packed && packed->Count == Neighbours[0].NumberOfElements() && packed->Count > 0) {
        const Vector q = ToCell(point);
        const double fromOrigin = q.Norm();
        const Vector* const position = packed->Positions.data();
        const double* const norm2 = packed->Norm2.data();
        int best = 0;
        double smallest = (position[0] - q).Norm2();
        double stop = (fromOrigin + std::sqrt(smallest)) * (1.0 + 1e-12) + 1e-12;
        double stop2 = stop * stop;
        for (int i = 1; i < packed->Count && norm2[i] <= stop2; ++i) {
            const double d2 = (position[i] - q).Norm2();
            if (d2 < smallest) {
                smallest = d2;
                best = i;
                stop = (fromOrigin + std::sqrt(smallest)) * (1.0 + 1e-12) + 1e-12;
                stop2 = stop * stop;
            }
        }
        Atom nearest = *packed->Sites[static_cast<size_t>(best)];
        if (TurnPending) nearest.Position = Turned(nearest.Position);
        return nearest;
    }

    // Otherwise Lattice, the list of the first basis site turned or not, in
    // order of distance from the origin: once an atom lies farther from the
    // origin than the point plus the nearest distance so far, no later atom
    // can be nearer (a margin covers rounding).
    const List<Atom>& sites = TurnPending ? Neighbours[0] : Lattice;
    const bool ordered = TurnPending || Lattice.NumberOfElements() == Neighbours[0].NumberOfElements();
    const double fromOrigin = point.Norm();
    const Atom* best = nullptr;
    Vector bestPosition;
    double smallest = 1e300, stop2 = HUGE_VAL;
    for (auto* n = sites.Begin; n; n = n->Next) {
        if (ordered && n->Data.Position.Norm2() > stop2) break;
        const Vector p = TurnPending ? Turned(n->Data.Position) : n->Data.Position;
        const double d2 = (p - point).Norm2();
        if (d2 < smallest || !best) {
            smallest = d2;
            best = &n->Data;
            bestPosition = p;
            const double stop = (fromOrigin + std::sqrt(smallest)) * (1.0 + 1e-12) + 1e-12;
            stop2 = stop * stop;
        }
    }
    if (!best) return Atom();
    Atom nearest = *best;
    nearest.Position = bestPosition;
    return nearest;
}

void Crystal::UnRotate()
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Rotation[i][j] = (i == j) ? 1.0 : 0.0;
    Rotated = false;
    TurnPending = false;
    auto* target = Lattice.Begin;
    for (auto* node = Neighbours[0].Begin; node && target; node = node->Next, target = target->Next)
        target->Data.Position = node->Data.Position;
    ReadNeighbours = Lattice.NumberOfElements() == Neighbours[0].NumberOfElements();
}

Vector Crystal::ToCell(const Vector& v) const
{
    if (!Rotated) return v;
    // The transpose undoes the rotation.
    const double(&m)[3][3] = Rotation;
    return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z, m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
            m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}

Vector Crystal::Fold(const Vector& position) const
{
    // A turned lattice is folded in its own axes: back to the cell's axes,
    // fold, and turn the result again.
    const Vector p = ToCell(position);
    // Fractional coordinates by the inverse lattice matrix. Only their nearest
    // integers are used, so the rounding of the inverse matters only within an
    // ulp of a half-cell, where either fold is a point of the cell's border.
    const double(&inv)[3][3] = InverseCell;
    const double f3 = inv[2][2] * p.z;
    const double f2 = inv[1][1] * p.y + inv[1][2] * p.z;
    const double f1 = inv[0][0] * p.x + inv[0][1] * p.y + inv[0][2] * p.z;
    const double n1 = std::round(f1), n2 = std::round(f2), n3 = std::round(f3);
    const Vector folded(p.x - (Cell[0][0] * n1 + Cell[0][1] * n2 + Cell[0][2] * n3),
                        p.y - (Cell[1][1] * n2 + Cell[1][2] * n3), p.z - Cell[2][2] * n3);
    if (!Rotated) return folded;
    const double(&m)[3][3] = Rotation;
    return {m[0][0] * folded.x + m[0][1] * folded.y + m[0][2] * folded.z,
            m[1][0] * folded.x + m[1][1] * folded.y + m[1][2] * folded.z,
            m[2][0] * folded.x + m[2][1] * folded.y + m[2][2] * folded.z};
}

namespace {

// A lattice atom moved by its thermal vibration.
struct Displaced
{
    Vector Site;     // the lattice site (turned with the lattice)
    Vector Position; // displaced by the thermal vibration
    uint8_t Species = 0;
};

// Per-thread working arrays of the partner search: for each atom of the
// searched list its site, its squared distance from the particle, its depth
// along the path and its squared distance from the path, all undisplaced;
// then the atoms that must be displaced, and their displacements. They keep
// their storage, so a search allocates nothing once they have grown.
struct SearchScratch
{
    std::vector<const Atom*> Site;
    std::vector<double> R2, P, Across2;
    std::vector<Quad> R2Quads, PQuads, Across2Quads; // the same, of packed sites
    std::vector<uint64_t> NearBits, BandBits; // bit i: packed site i near, or in the band ahead
    std::vector<int> Pick;
    std::vector<Displaced> Moved;
    struct Candidate
    {
        int Pick;
        double P, Impact2;
    };
    std::vector<Candidate> Partners; // displaced atoms that collide, before the window is known

    void Fit(size_t n)
    {
        if (Site.size() < n) Grow(n);
    }
    OUT_OF_LINE void Grow(size_t n)
    {
        Site.resize(n);
        R2.resize(n);
        P.resize(n);
        Across2.resize(n);
        const size_t quads = 4 * ((n + 15) / 16); // whole blocks of packed sites
        R2Quads.resize(quads);
        PQuads.resize(quads);
        Across2Quads.resize(quads);
        NearBits.resize((n + 63) / 64);
        BandBits.resize((n + 63) / 64);
        Pick.resize(n);
        Moved.resize(n);
        Partners.resize(n);
    }
};
thread_local SearchScratch Scratch;

// Whether a partner at depth p along the path, passing at squared distance
// impact2, collides together with the nearest partner (at depth ghiMin,
// passing at bestB2): it lies no deeper than the nearest, or within the
// simultaneous window behind it and inside the sphere of the interaction
// radius drawn around the nearest partner's point on the path.
inline bool CollidesWithNearest(double p, double impact2, double ghiMin, double ghiMax, double R2, double bestB2)
{
    if (p <= ghiMin) return true;
    if (p > ghiMax) return false;
    const double limit = R2 - (p - ghiMin) * (p - ghiMin);
    return impact2 <= limit && bestB2 <= limit;
}

// `yes ? a : b` by masking the bits, so that the compiler makes no branch of it.
inline double Select(bool yes, double a, double b)
{
    const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(yes);
    return std::bit_cast<double>((std::bit_cast<uint64_t>(a) & mask) | (std::bit_cast<uint64_t>(b) & ~mask));
}

} // namespace

// Kept a call of its own: inlined into the step loop, the search's registers
// and the loop's spill into each other.
__attribute__((noinline)) int Crystal::SearchTargets(List<Projectile>& targets, Projectile& particle, double& b2,
                                                     Random& random, double xMin, double xMax, ThermClass& thermal)
{
    const Vector A = particle.Position;
    const Vector D = particle.Dir;
    const Vector toAbsolute = particle.Abs - A;
    const double low = particle.Ghi + LatticeEpsilon;
    constexpr double Far = 4096.0;

    b2 = Far;
    double ghiMin = Far, ghiMax = Far, bestB2 = Far, missDepth = Far;
    Atom miss;
    LP.DeleteAll();
    auto* const before = targets.End; // partners of this search follow it
    const bool wasEmpty = targets.NumberOfElements() == 0;

    if (particle.ThermalKey == 0) particle.ThermalKey = NewThermalKey(random);
    const uint64_t key = particle.ThermalKey;
    constexpr double Unit28 = 1.0 / 268435456.0; // 2^-28
    static_assert(ThermClass::GaussSize == 2048, "11 bits of the site hash pick a deviate");

    // After Turn the sites are read unturned and the particle is taken into
    // their axes for the skipping; the atoms that are looked at are turned.
    // After UnRotate the sites are read from Neighbours[0] as well, which
    // Lattice then equals.
    const bool turnLater = TurnPending;
    const bool fromNeighbours = TurnPending || ReadNeighbours;
    const List<Atom>& sites = fromNeighbours ? Neighbours[0] : Lattice;
    const Vector As = turnLater ? ToCell(A) : A;
    const Vector Ds = turnLater ? ToCell(D) : D;
    // The rotation in locals: the loop's stores cannot then make it be read again.
    const double m00 = Rotation[0][0], m01 = Rotation[0][1], m02 = Rotation[0][2];
    const double m10 = Rotation[1][0], m11 = Rotation[1][1], m12 = Rotation[1][2];
    const double m20 = Rotation[2][0], m21 = Rotation[2][1], m22 = Rotation[2][2];
    const double R2 = InteractionRadius2;

    // Partners are filed as a lattice atom at rest, their own fields copied in.
    static const Projectile AtRest(Atom(), Vector(0, 0, 0), 0.1, Vector(1, 0, 0), 0.0, LATTICE_ATOM);

    // A site of Ratio 1 always holds its first species: the draw is skipped
    // where the packed list has no other.
    const bool mixedSites = !(Packed && fromNeighbours && Packed->Count == sites.NumberOfElements() && !Packed->Mixed);

    // Displaces one atom: its site (turned with the lattice), the species that
    // holds it and its displaced position.
    const auto displaceSite = [&](const Vector& p, uint8_t species1, uint8_t species2, double ratio,
                                  Displaced& out) {
        Vector sitePosition = p;
        if (turnLater) // as Turned
            sitePosition = Vector(m00 * p.x + m01 * p.y + m02 * p.z, m10 * p.x + m11 * p.y + m12 * p.z,
                                  m20 * p.x + m21 * p.y + m22 * p.z);
        const uint64_t h = SiteHash(key, sitePosition + toAbsolute);
        const uint8_t species =
            (mixedSites && ratio <= static_cast<double>((h >> 3) & 0xfffffff) * Unit28) ? species2 : species1;
        const double amp = thermal.Amplitude[species];
        // A half-normal deviate from the table and a sign per component (the
        // sign bit set from the hash: a negation without a branch).
        const auto deviate = [&](uint64_t index, uint64_t sign) {
            return std::bit_cast<double>(std::bit_cast<uint64_t>(thermal.Gauss[index] * amp) ^ (sign << 63));
        };
        const double shift[3] = {deviate(h >> 53, h & 1), deviate((h >> 42) & 2047, (h >> 1) & 1),
                                 deviate((h >> 31) & 2047, (h >> 2) & 1)};
        out.Site = sitePosition;
        out.Position = sitePosition + Vector(shift[0], shift[1], shift[2]);
        out.Species = species;
    };
    const auto displace = [&](const Atom& site, Displaced& out) {
        displaceSite(site.Position, site.Species1, site.Species2, site.Ratio, out);
    };
    // Files a displaced atom: near the particle (LP), partner, or miss.
    const auto file = [&](const Atom& site, const Displaced& moved) {
        const Vector r = moved.Position - A;
        const double r2 = r.Norm2();
        if (r2 <= RI * RI) LP.Add(moved.Position + toAbsolute);
        const double p = r * D;
        const double impact2 = r2 - p * p;
        if (!(low < p && p <= ghiMax)) return;

        Atom partner = site;
        partner.Species = moved.Species;
        partner.Position = moved.Position;
        if (impact2 < R2) {
            const double depth = OR.ProyectaX(partner.Position + toAbsolute);
            if (depth < xMin || depth > xMax) return;
            targets.Add(AtRest);
            Projectile& target = targets.End->Data;
            static_cast<Atom&>(target) = partner;
            target.Org = moved.Site;
            if (p < ghiMin) {
                ghiMin = p;
                ghiMax = p + SimultaneousDistance;
                bestB2 = impact2;
                LastAtom = partner;
            }
        } else if (impact2 < b2) {
            b2 = impact2;
            miss = partner;
            missDepth = p;
        }
    };

    // Files the displaced picks of the scratch at once, with the result of
    // filing them one by one: partners are the atoms ahead within the
    // radius; with a SimultaneousDistance of 0 or more the window that keeps
    // them follows from the nearest alone, so they are listed only once it
    // is known, and no partner is added to be dropped again.
    const auto fileAll = [&](const Atom* const* site, int picked) {
        SearchScratch& w = Scratch;
        const Displaced* const moved = w.Moved.data();
        SearchScratch::Candidate* const partners = w.Partners.data();
        // Without a branch per atom: each atom is written as the next near
        // one, the next partner candidate, the nearest miss, and counted
        // only where it is one.
        const int listed = LP.NumberOfElements();
        Vector* const near = LP.Extend(picked);
        int nearCount = 0, candidates = 0, nearest = -1, nearestMiss = -1;
        // In locals, so that the loop keeps them in registers.
        double nearestP = Far, nearestB2 = Far, missB2 = Far, missP = Far;
        const double x0 = xMin, x1 = xMax, from = low;
        for (int j = 0; j < picked; ++j) {
            const Vector r = moved[j].Position - A;
            const double r2 = r.Norm2();
            near[nearCount] = moved[j].Position + toAbsolute;
            nearCount += r2 <= RI * RI;
            const double p = r * D;
            const double impact2 = r2 - p * p;
            const double depth = OR.ProyectaX(moved[j].Position + toAbsolute);
            const bool ahead = (from < p) & (p <= Far);
            const bool hit = ahead & (impact2 < R2);
            const bool partner = hit & (depth >= x0) & (depth <= x1);
            partners[candidates] = {j, p, impact2};
            candidates += partner;
            const bool nearer = partner & (p < nearestP);
            nearestP = Select(nearer, p, nearestP);
            nearestB2 = Select(nearer, impact2, nearestB2);
            nearest = nearer ? j : nearest;
            const bool closer = ahead & !hit & (impact2 < missB2);
            missB2 = Select(closer, impact2, missB2);
            missP = Select(closer, p, missP);
            nearestMiss = closer ? j : nearestMiss;
        }
        LP.Truncate(listed + nearCount);
        ghiMin = nearestP;
        bestB2 = nearestB2;
        b2 = missB2;
        missDepth = missP;
        const auto atom = [&](int j) {
            Atom a = *site[w.Pick[static_cast<size_t>(j)]];
            a.Species = moved[j].Species;
            a.Position = moved[j].Position;
            return a;
        };
        if (candidates == 0) {
            particle.Ghi = (missDepth == Far) ? GhiLimit : missDepth;
            LastAtom = nearestMiss >= 0 ? atom(nearestMiss) : Atom();
            return 0;
        }
        LastAtom = atom(nearest);
        ghiMax = ghiMin + SimultaneousDistance;
        b2 = bestB2;
        int kept = 0;
        for (int c = 0; c < candidates; ++c) {
            const double p = partners[c].P, impact2 = partners[c].Impact2;
            if (!CollidesWithNearest(p, impact2, ghiMin, ghiMax, R2, bestB2)) continue;
            ++kept;
            b2 = std::min(b2, impact2);
            targets.Add(AtRest);
            Projectile& target = targets.End->Data;
            static_cast<Atom&>(target) = atom(partners[c].Pick);
            target.Org = moved[partners[c].Pick].Site;
        }
        return kept;
    };

    // The paths a step seldom takes stay out of line, so that the common one
    // keeps to few cache lines of code.
    const auto visitEvery = [&]() OUT_OF_LINE {
        for (auto* node = sites.Begin; node; node = node->Next) {
            Displaced moved;
            displace(node->Data, moved);
            file(node->Data, moved);
        }
    };
    if (!Prune) {
        visitEvery();
    } else {
        // Most atoms of the neighbourhood can neither be near the particle
        // (LP), nor be the partner nearest along the path or collide with it,
        // nor be the nearest miss, wherever their vibration puts them. That is
        // decided from the undisplaced sites and the largest displacement, and
        // their displacement is not computed. The others are visited in the
        // list's order, so the result is that of visiting every atom.
        SearchScratch& w = Scratch;
        w.Fit(static_cast<size_t>(sites.NumberOfElements()));
        int n = 0;
        uint64_t species = 0; // bit s: some site may hold species s
        unsigned anySpecies = 0; // every species number ORed: 64 or more takes every amplitude
        const PackedSites* packed = fromNeighbours ? Packed.get() : nullptr;
        if (packed && packed->Count != sites.NumberOfElements()) packed = nullptr;
        // The largest distance the packed tests meet; far beyond the cell the
        // list walk in double precision serves.
        const double extent = packed ? packed->Extent + As.Norm() : 0.0;
        if (!(extent <= 64.0)) packed = nullptr;
        const Atom* const* site = w.Site.data();
        if (packed) {
            n = packed->Count;
            species = packed->Species;
            anySpecies = packed->AnySpecies;
            site = packed->Sites.data();
        } else {
            [&]() OUT_OF_LINE {
                for (auto* node = sites.Begin; node; node = node->Next, ++n) {
                    const Atom& atom = node->Data;
                    const Vector r0 = atom.Position - As;
                    const double r02 = r0.Norm2();
                    const double p0 = r0 * Ds;
                    w.Site[static_cast<size_t>(n)] = &atom;
                    w.R2[static_cast<size_t>(n)] = r02;
                    w.P[static_cast<size_t>(n)] = p0;
                    w.Across2[static_cast<size_t>(n)] = r02 - p0 * p0;
                    species |= (uint64_t{1} << (atom.Species1 & 63)) | (uint64_t{1} << (atom.Species2 & 63));
                    anySpecies |= atom.Species1 | atom.Species2;
                }
            }();
        }

        // The largest displacement: sqrt(3) x the largest deviate x the
        // largest amplitude of the species the sites hold, and a margin
        // that covers rounding.
        double largestAmplitude = 0.0;
        if (anySpecies < 64) {
            for (uint64_t m = species; m; m &= m - 1)
                largestAmplitude = std::max(largestAmplitude, thermal.Amplitude[std::countr_zero(m)]);
        } else {
            for (double amplitude : thermal.Amplitude) largestAmplitude = std::max(largestAmplitude, amplitude);
        }
        const double reach =
            1.7320508075688772 * thermal.Gauss[ThermClass::GaussSize - 1] * largestAmplitude + 1e-9;
        const double nearLimit2 = (RI + reach) * (RI + reach);
        const double R = std::sqrt(R2);
        const double outer2 = (R + reach) * (R + reach);
        const double inner2 = R > reach ? (R - reach) * (R - reach) : -1.0;
        const double after = low + reach; // p0 beyond it: ahead of the window's start wherever displaced
        const double before0 = low - reach; // p0 up to it: never in the window
        // Atoms within this distance of the particle stay between xMin and
        // xMax wherever displaced (the depth changes at most by |AxeX| times
        // the distance).
        const double depth = OR.ProyectaX(particle.Abs);
        const double axe = OR.AxeX.Norm();
        const double room = std::min(depth - xMin, xMax - depth);
        const double safe = axe > 0 ? room / axe - reach : (room >= 0 ? HUGE_VAL : -1.0);
        const double safe2 = safe > 0 ? safe * safe : -1.0;

        // A site that is a partner wherever displaced bounds the depth of the
        // nearest partner; one that is a miss wherever displaced bounds the
        // nearest miss. The tests are bitwise, without a branch per atom.
        //
        // The packed sites are taken four at a time in single precision. Its
        // rounding moves a squared distance by less than 4e-6 L^2 and a depth
        // along the path by less than 2e-6 L, L the largest distance
        // involved (site and particle from the origin); every test is loosened,
        // or for a sure partner or miss tightened, by several times that, so
        // the atoms chosen include all that the double-precision tests choose.
        double certainPartner = HUGE_VAL, certainMiss2 = HUGE_VAL;
        double slack = 0.0, slack2 = 0.0; // of the single-precision tests
        const auto f = [](double v) { return static_cast<float>(v); };
        const int quads = packed ? 4 * packed->Blocks : (n + 3) / 4;
        const size_t words = (static_cast<size_t>(n) + 63) / 64;
        if (packed) {
            slack = 3e-5 * extent + 1e-6;
            slack2 = 3e-5 * extent * extent + 1e-6;
            // The atoms that may be near, and those that may be partners or
            // the nearest miss wherever the window ends, marked as the sites
            // are scanned: the second look once the bounds are known only
            // needs their depths.
            const float near2 = f(nearLimit2 + slack2), start = f(before0 - slack), wide2 = f(outer2 + slack2);
            uint64_t* const nearBits = w.NearBits.data();
            uint64_t* const bandBits = w.BandBits.data();
            const Quad ax = Quad{} + f(As.x), ay = Quad{} + f(As.y), az = Quad{} + f(As.z);
            const Quad dx = Quad{} + f(Ds.x), dy = Quad{} + f(Ds.y), dz = Quad{} + f(Ds.z);
            const float sureAfter = f(after + slack), sureInner2 = f(inner2 - slack2);
            const float sureSafe2 = f(safe2 - slack2);
            const Quad* const X = packed->X.data();
            const Quad* const Y = packed->Y.data();
            const Quad* const Z = packed->Z.data();
            Quad* const depths = w.PQuads.data();
            // The sites a block of sixteen at a time, four blocks to a word of
            // marks.
            {
                Quad nearest = Quad{} + HUGE_VALF;
                for (size_t word = 0; word < words; ++word) {
                    uint64_t nearWord = 0, bandWord = 0;
                    const size_t first = 4 * word, last = std::min(static_cast<size_t>(packed->Blocks), first + 4);
                    for (size_t block = first; block < last; ++block) {
                        QuadMask nearMasks[4], bandMasks[4];
                        for (size_t q = 0; q < 4; ++q) {
                            const size_t k = 4 * block + q;
                            const Quad ex = X[k] - ax;
                            const Quad ey = Y[k] - ay;
                            const Quad ez = Z[k] - az;
                            const Quad r02 = ex * ex + ey * ey + ez * ez;
                            const Quad p0 = ex * dx + ey * dy + ez * dz;
                            const Quad across2 = r02 - p0 * p0;
                            depths[k] = p0;
                            const QuadMask partner =
                                (p0 > sureAfter) & (across2 < sureInner2) & (r02 < sureSafe2);
                            nearest = SmallerWhere(partner, p0, nearest);
                            nearMasks[q] = r02 <= near2;
                            bandMasks[q] = (p0 > start) & (across2 < wide2);
                        }
                        const unsigned shift = 16 * static_cast<unsigned>(block - first);
                        nearWord |= uint64_t{Lanes16(nearMasks)} << shift;
                        bandWord |= uint64_t{Lanes16(bandMasks)} << shift;
                    }
                    nearBits[word] = nearWord;
                    bandBits[word] = bandWord;
                }
                const float partnerAt =
                    std::min(std::min(nearest[0], nearest[1]), std::min(nearest[2], nearest[3]));
                if (partnerAt != HUGE_VALF) certainPartner = partnerAt + slack;
            }
            if (certainPartner == HUGE_VAL || SimultaneousDistance < 0.0)
                [&]() OUT_OF_LINE {
                    // No sure partner: the nearest sure miss bounds the misses.
                    const float sureOuter2 = f(outer2 + slack2);
                    Quad nearestMiss2 = Quad{} + HUGE_VALF;
                    for (size_t k = 0; k < static_cast<size_t>(quads); ++k) {
                        const Quad ex = X[k] - ax;
                        const Quad ey = Y[k] - ay;
                        const Quad ez = Z[k] - az;
                        const Quad r02 = ex * ex + ey * ey + ez * ez;
                        const Quad p0 = ex * dx + ey * dy + ez * dz;
                        const Quad across2 = r02 - p0 * p0;
                        w.R2Quads[k] = r02;
                        w.Across2Quads[k] = across2;
                        nearestMiss2 =
                            SmallerWhere((p0 > sureAfter) & (across2 >= sureOuter2), across2, nearestMiss2);
                    }
                    const float missAt = std::min(std::min(nearestMiss2[0], nearestMiss2[1]),
                                                  std::min(nearestMiss2[2], nearestMiss2[3]));
                    if (missAt != HUGE_VALF) certainMiss2 = missAt + slack2;
                }();
        } else {
            [&]() OUT_OF_LINE {
                for (int i = 0; i < n; ++i) {
                    const size_t k = static_cast<size_t>(i);
                    const double p0 = w.P[k], across2 = w.Across2[k];
                    const bool ahead = p0 > after;
                    const bool partner = ahead & (across2 < inner2) & (w.R2[k] < safe2);
                    const bool missed = ahead & (across2 >= outer2);
                    certainPartner = std::min(certainPartner, Select(partner, p0, HUGE_VAL));
                    certainMiss2 = std::min(certainMiss2, Select(missed, across2, HUGE_VAL));
                }
            }();
        }
        // The nearest partner lies at most certainPartner + reach along the
        // path, its collision window SimultaneousDistance beyond. With a
        // partner sure, misses do not matter; without one, the nearest miss
        // passes within sqrt(certainMiss2) + reach of the path.
        // (A negative SimultaneousDistance makes the window depend on the order
        // in which partners are met, and gets no such bound.)
        const bool partnerSure = certainPartner != HUGE_VAL && SimultaneousDistance >= 0.0;
        const double windowEnd =
            partnerSure ? certainPartner + 2.0 * reach + SimultaneousDistance + 1e-9 : HUGE_VAL;
        double missLimit2 = -1.0;
        if (!partnerSure) {
            const double m = std::sqrt(certainMiss2) + 2.0 * reach;
            missLimit2 = certainMiss2 == HUGE_VAL ? HUGE_VAL : m * m;
        }
        int picked = 0;
        if (packed && partnerSure) {
            // The window's end is the only test left: near atoms are taken,
            // those of the band up to the end.
            const float end = f(windowEnd + slack);
            int* const pick = w.Pick.data();
            const Quad* const p0 = w.PQuads.data();
            for (size_t word = 0; word < words; ++word) {
                uint64_t inWindow = 0;
                const size_t first = 4 * word, last = std::min(static_cast<size_t>(packed->Blocks), first + 4);
                for (size_t block = first; block < last; ++block) {
                    const QuadMask masks[4] = {p0[4 * block] <= end, p0[4 * block + 1] <= end,
                                               p0[4 * block + 2] <= end, p0[4 * block + 3] <= end};
                    inWindow |= uint64_t{Lanes16(masks)} << (16 * (block - first));
                }
                for (uint64_t m = w.NearBits[word] | (w.BandBits[word] & inWindow); m; m &= m - 1)
                    pick[picked++] = static_cast<int>(64 * word) + std::countr_zero(m);
            }
        } else
            [&]() OUT_OF_LINE {
                if (packed) {
                    const float near2 = f(nearLimit2 + slack2), start = f(before0 - slack),
                                end = f(windowEnd + slack);
                    const float wide2 = f(outer2 + slack2), missWide2 = f(missLimit2 + slack2);
                    for (int j = 0; j < quads; ++j) {
                        const size_t k = static_cast<size_t>(j);
                        const Quad p0 = w.PQuads[k];
                        const Quad across2 = w.Across2Quads[k];
                        const QuadMask inWindow = (p0 > start) & (p0 <= end);
                        const QuadMask keep = (w.R2Quads[k] <= near2) |
                                              (inWindow & ((across2 < wide2) | (across2 < missWide2)));
                        for (unsigned m = Lanes(keep); m; m &= m - 1)
                            w.Pick[static_cast<size_t>(picked++)] = 4 * j + std::countr_zero(m);
                    }
                } else {
                    for (int i = 0; i < n; ++i) {
                        const size_t k = static_cast<size_t>(i);
                        const double p0 = w.P[k], across2 = w.Across2[k];
                        const bool inWindow = (p0 > before0) & (p0 <= windowEnd);
                        const bool keep = (w.R2[k] <= nearLimit2) | (inWindow & (across2 < outer2)) |
                                          (inWindow & (across2 < missLimit2));
                        w.Pick[static_cast<size_t>(picked)] = i;
                        picked += keep;
                    }
                }
            }();
        // All displacements first: their hashes do not wait for one another.
        if (packed) {
            // From the packed copy: the list's nodes are not visited.
            for (int j = 0; j < picked; ++j) {
                const size_t i = static_cast<size_t>(w.Pick[static_cast<size_t>(j)]);
                displaceSite(packed->Positions[i], packed->Species1[i], packed->Species2[i], packed->Ratio[i],
                             w.Moved[static_cast<size_t>(j)]);
            }
        } else
            [&]() OUT_OF_LINE {
                for (int j = 0; j < picked; ++j)
                    displace(*site[w.Pick[static_cast<size_t>(j)]], w.Moved[static_cast<size_t>(j)]);
            }();
        if (SimultaneousDistance >= 0.0) return fileAll(site, picked);
        [&]() OUT_OF_LINE {
            for (int j = 0; j < picked; ++j)
                file(*site[w.Pick[static_cast<size_t>(j)]], w.Moved[static_cast<size_t>(j)]);
        }();
    }
    // Filed one by one: partners beyond the window are dropped now.
    return [&]() OUT_OF_LINE {
        auto* first = wasEmpty ? targets.Begin : before->Next;
        if (!first) {
            particle.Ghi = (missDepth == Far) ? GhiLimit : missDepth;
            LastAtom = miss;
            return 0;
        }

        // Partners collide simultaneously with the nearest one only when they lie
        // within SimultaneousDistance behind it and inside the sphere of the
        // interaction radius drawn around its point on the path.
        b2 = bestB2;
        int kept = 0;
        for (auto* node = first; node;) {
            auto* next = node->Next;
            const Vector r = node->Data.Position - A;
            const double p = r * D;
            const double impact2 = r.Norm2() - p * p;
            if (CollidesWithNearest(p, impact2, ghiMin, ghiMax, InteractionRadius2, bestB2)) {
                ++kept;
                b2 = std::min(b2, impact2);
            } else {
                targets.Delete(node);
            }
            node = next;
        }
        return kept;
    }();
}

void Crystal::CreateEDT(const std::string& name, EDT1D* tables, int threads)
{
    const std::time_t start = std::time(nullptr);
    if (!Density3D) Density3D = std::make_shared<EDT>();
    EDT& table = *Density3D;
    constexpr int N = DensityGridPoints;
    const double a = LatticeParameter.x, b = LatticeParameter.y, c = LatticeParameter.z;
    table.InitEmptyTable(a, b, c, N, N, N);

    // Grid point (i, j, k) lies at (-a/2 + i a/N, -b/2 + j b/N, -c/2 + k c/N):
    // integer loops give exactly N points per edge. The planes of constant i
    // are shared out among the threads; each point is written once.
    // Radial look-ups for the species of the lattice (bracketed through an index, not bisected).
    std::vector<std::unique_ptr<RadialLookup>> radial(DensitySpecies + 1);
    for (const auto* node = Lattice.Begin; node; node = node->Next)
        for (int s : {int(node->Data.Species), int(node->Data.Species1), int(node->Data.Species2)})
            if (s >= 0 && s <= DensitySpecies && !radial[static_cast<size_t>(s)])
                radial[static_cast<size_t>(s)] = std::make_unique<RadialLookup>(tables[s]);
    const auto rho = [&](int s, double d) {
        const RadialLookup* lookup = (s >= 0 && s <= DensitySpecies) ? radial[static_cast<size_t>(s)].get() : nullptr;
        return lookup ? (*lookup)(d) : tables[s].Interpolate1D(d);
    };
    std::atomic<int> nextPlane{0};
    int planesDone = 0;
    std::mutex progress;
    const auto work = [&] {
        for (int i; (i = nextPlane.fetch_add(1)) < N;) {
            const double x = -0.5 * a + i * a / N;
            for (int j = 0; j < N; ++j) {
                const double y = -0.5 * b + j * b / N;
                for (int k = 0; k < N; ++k) {
                    const Vector point(x, y, -0.5 * c + k * c / N);
                    double density = 0.0;
                    for (const auto* node = Lattice.Begin; node; node = node->Next) {
                        const Atom& atom = node->Data;
                        const double d = (atom.Position - point).Norm();
                        if (atom.Ratio == 1.0)
                            density += rho(atom.Species, d);
                        else
                            density += atom.Ratio * rho(atom.Species1, d) + (1.0 - atom.Ratio) * rho(atom.Species2, d);
                    }
                    table.SetValue(i, j, k, density);
                }
            }
            // The countdown of planes still to do.
            std::lock_guard<std::mutex> hold(progress);
            ShowProgress(SimFormat("%8d", N - planesDone++));
        }
    };
    RunOnThreads("Crystal::CreateEDT", std::min(threads, N), work, [&] { nextPlane.store(N); });

    table.Source.From = DensitySource::Computed;
    table.Source.Inputs = DensityInputs();
    const std::string path = TablePrefix("EDTDIR", "./Tables/") + name;
    std::cerr << "# " << std::difftime(std::time(nullptr), start) << " seconds\n";
    table.SaveBinTable3D(path);
}

uint64_t Crystal::DensityInputs() const
{
    // The bytes of every input in a fixed order, led by a tag. (A change to
    // how the superposition is computed takes a new EDT::TableVersion.)
    std::string inputs = "superposition 1";
    const auto put = [&inputs](const auto& value) {
        inputs.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(DensityGridPoints);
    put(LatticeParameter.x);
    put(LatticeParameter.y);
    put(LatticeParameter.z);
    for (const auto* node = Lattice.Begin; node; node = node->Next) {
        const Atom& atom = node->Data;
        put(atom.Position.x);
        put(atom.Position.y);
        put(atom.Position.z);
        put(AtomicNumber(atom.Species));
        put(AtomicNumber(atom.Species1));
        put(AtomicNumber(atom.Species2));
        put(atom.Ratio);
    }
    return TableChecksum(inputs);
}

void Crystal::ShowToXMol(const char* file, Vector) const
{
    static constexpr const char* Where = "Crystal::ShowToXMol";
    static constexpr const char* Text = "Can not open the file ";
    std::ofstream out = OpenForWriting(file, Where, Text);
    const SpeciesSymbols symbols;
    out << Lattice.NumberOfElements() << "\n\n";
    for (const auto* node = Lattice.Begin; node; node = node->Next) {
        out << symbols[node->Data.Species];
        node->Data.PrintXYZ(out);
    }
    FinishWriting(out, file, Where, Text);
}

void Crystal::FreeLists()
{
    Lattice.DeleteAll();
    for (auto& list : Neighbours)
        list.DeleteAll();
    Packed.reset();
    ReadNeighbours = false;
    Density3D.reset();
}

std::ostream& operator<<(std::ostream& os, const Crystal& crystal)
{
    os << "\n";
    for (const auto* node = crystal.Lattice.Begin; node; node = node->Next)
        os << node->Data;
    return os << "\n";
}

void ShowToXMol(List<Atom>& atoms, const char* file)
{
    static constexpr const char* Where = "ShowToXMol";
    static constexpr const char* Text = "Can't open the file ";
    std::ofstream out = OpenForWriting(file, Where, Text);
    const SpeciesSymbols symbols;
    out << atoms.NumberOfElements() << "\n\n";
    for (const auto* node = atoms.Begin; node; node = node->Next) {
        out << symbols[node->Data.Species];
        node->Data.PrintXYZ(out);
    }
    FinishWriting(out, file, Where, Text);
}

void ShowToXMol(List<Projectile>& particles, const char* file, int mode)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        SimFailRaw(EXIT_FILE_WRITE, std::string("# Error: ShowToXMol; Can't open the file ") + file + "\n");
    // The count line is the number of coordinate lines, so the file stays a
    // valid XYZ file when start positions are written too.
    int lines = 0;
    for (const auto* node = particles.Begin; node; node = node->Next) {
        const AtomType s = node->Data.Status;
        lines += (mode != 0 && (s == PROJECTILE || s == INTERSTITIAL)) ? 2 : 1;
    }
    out << lines << "\n\n";
    for (const auto* node = particles.Begin; node; node = node->Next)
        node->Data.PrintXYZ(out, mode);
    out.close();
    if (!out)
        SimFailRaw(EXIT_FILE_WRITE, std::string("# Error: ShowToXMol; Can't open the file ") + file + "\n");
}

// ---------------------------------------------------------------------------
// Layers

int BlockHalfExtent(const LayerDefinition& layer, double cellRange, double interactionRadius)
{
    const Vector p = EffectiveLatticeParameter(layer.LatticeParameter);
    double m[3][3];
    if (!LatticeMatrix(p.x, p.y, p.z, layer.Angles.x, layer.Angles.y, layer.Angles.z, m))
        SimFail(EXIT_BAD_LAYER, "LayerClass::MakeLayers", "the layer's cell has no positive volume");
    const double R = NeighbourCutOff(p, m, interactionRadius);
    // Half-width of the cut-off sphere in each fractional coordinate: R times
    // the length of that row of the inverse lattice matrix (upper triangular).
    const double i00 = 1.0 / m[0][0], i11 = 1.0 / m[1][1], i22 = 1.0 / m[2][2];
    const double i01 = -m[0][1] * i00 * i11;
    const double i12 = -m[1][2] * i11 * i22;
    const double i02 = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * i00 * i11 * i22;
    const double reach[3] = {R * std::sqrt(i00 * i00 + i01 * i01 + i02 * i02),
                             R * std::sqrt(i11 * i11 + i12 * i12), R * i22};

    int w = static_cast<int>(std::trunc(2.0 * cellRange + 3.0)) / 2;
    for (;; ++w) {
        if (w > MaxHalfExtent) return 0;
        // Every lattice point of every site within the cut-off of every site
        // must lie in the block: per axis, the block of a family of points
        // (site + centring translation) must reach one spacing beyond the
        // sphere on either side.
        bool enough = true;
        for (const auto* q = layer.XTal.Begin; q && enough; q = q->Next) {
            const Vector o(q->Data.Position.x, q->Data.Position.y, -q->Data.Position.z);
            for (const auto* s = layer.XTal.Begin; s && enough; s = s->Next) {
                const Vector c = CentredSite(s->Data.Position);
                const Centring& centring = CentringPoints[s->Data.Centering];
                for (int n = -1; n < centring.Count && enough; ++n) {
                    const Vector t = n < 0 ? c : c + centring.Offset[n];
                    const double origin[3] = {o.x, o.y, o.z};
                    const double base[3] = {t.x, t.y, t.z};
                    for (int axis = 0; axis < 3; ++axis) {
                        // Block indices: -w ... w - 1, the third axis mirrored (-(w - 1) ... w).
                        const double lowest = base[axis] + (axis == 2 ? -(w - 1) : -w);
                        const double highest = base[axis] + (axis == 2 ? w : w - 1);
                        if (lowest - 1.0 >= origin[axis] - reach[axis] ||
                            highest + 1.0 <= origin[axis] + reach[axis])
                            enough = false;
                    }
                }
            }
        }
        if (enough) return w;
    }
}

std::string LayerClass::DensityTableName(const LayerDefinition& layer)
{
    std::string name = layer.EDTFile;
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (!name.empty()) return name;

    int count[DensitySpecies + 1];
    SpeciesCounts(layer, count);
    int g = count[1];
    for (int i = 2; i <= DensitySpecies; ++i)
        g = MCM(g, count[i]);
    const SpeciesSymbols symbols;
    name = "EDT_";
    for (int i = 1; i <= DensitySpecies; ++i) {
        if (count[i] <= 0) continue;
        name += symbols[i];
        const int quotient = count[i] / g;
        if (quotient >= 2) name += std::to_string(quotient);
    }
    return name;
}

void LayerClass::LoadDensityTable(Crystal& crystal, const LayerDefinition& layer, int tables,
                                  int threads) const
{
    // A superposition depends on the interaction radius through the atoms it
    // sums (those of the neighbour list of the first site): at another radius
    // the table is another file, so that runs at either radius keep theirs.
    // Every other input is checked against the fingerprint in the header.
    std::string name = layer.EDTFile;
    if (InteractionRadius != DefaultInteractionRadius) {
        char radius[32];
        const auto end = std::to_chars(radius, radius + sizeof radius, InteractionRadius).ptr;
        name += "_IR" + std::string(radius, end);
    }
    int count[DensitySpecies + 1];
    SpeciesCounts(layer, count);
    const auto readRadialTables = [&] {
        for (int i = 1; i <= DensitySpecies; ++i) {
            if (count[i] <= 0) continue;
            const std::string radial = SimFormat("N%02i.den", AtomicNumber(i));
            std::cerr << "# Reading (" << radial << ") ";
            Dens1D[i].ReadTable(radial, 1);
        }
    };

    if (layer.EDTCreate) {
        readRadialTables();
        std::cerr << "# Creating IADS in " << name << "\n";
        crystal.CreateEDT(name, Dens1D, threads);
    } else if (tables) {
        crystal.Density3D = std::make_shared<EDT>();
        // A text table is the user's own data, under the layer's own name at
        // any radius.
        DensityWanted wanted;
        wanted.Inputs = crystal.DensityInputs();
        wanted.TextName = layer.EDTFile;
        if (crystal.Density3D->ReadTable3D(name, 1, wanted) != 0) {
            readRadialTables();
            std::cerr << "# Creating Isolate Atom Density Superposition in " << name << "\n";
            crystal.CreateEDT(name, Dens1D, threads);
        }
    }
}

void LayerClass::FreeCrystals()
{
    for (auto* node = Crystals.Begin; node; node = node->Next)
        node->Data.FreeLists();
    Crystals.DeleteAll();
}

void LayerClass::MakeLayers(List<LayerDefinition>& layers, int tables, int verbose)
{
    if (layers.NumberOfElements() == 0) {
        // The diamond structure of species 1 with silicon's lattice parameter.
        LayerDefinition diamond;
        XtalDefinition site;
        site.Species1 = site.Species2 = 1;
        site.Ratio = 1.0;
        site.Centering = FACE_CENTERED;
        site.Energy1 = site.Energy2 = 15.0;
        site.Position = Vector(0, 0, 0);
        diamond.XTal.Add(site);
        site.Position = Vector(0.25, 0.25, 0.25);
        diamond.XTal.Add(site);
        layers.Add(diamond);
    }

    const int speciesCount = Atoms.NumberOfElements();
    std::vector<int> extents;
    int layerNumber = 0;
    for (const auto* node = layers.Begin; node; node = node->Next) {
        CheckLayer(node->Data, ++layerNumber, speciesCount);
        const int w = BlockHalfExtent(node->Data, CellRange, InteractionRadius);
        if (w == 0) {
            const Vector p = EffectiveLatticeParameter(node->Data.LatticeParameter);
            SimFail(EXIT_BAD_LAYER, "LayerClass::MakeLayers",
                    SimFormat("layer %d: the neighbours of cell (%g, %g, %g) within InteractionRadius %g "
                              "and the cell's own size span more than %d cells to a side: the cell is too "
                              "elongated, or too small for that radius",
                              layerNumber, p.x, p.y, p.z, InteractionRadius, MaxHalfExtent));
        }
        extents.push_back(w);
    }

    FreeCrystals();
    BackSurface = -1e10;
    FrontSurface = 1e10;
    int counter = 0;
    int largestNeighbourhood = 0;
    for (auto* node = layers.Begin; node; node = node->Next) {
        LayerDefinition& layer = node->Data;
        Crystal crystal(CellRange, InteractionRadius, layer.LatticeParameter, GhiLimit, SimultaneousDistance);
        crystal.MinHalfExtent = extents[static_cast<size_t>(counter)];
        FrontSurface = std::min(FrontSurface, layer.XMin);
        BackSurface = std::max(BackSurface, layer.XMax);

        for (const auto* site = layer.XTal.Begin; site; site = site->Next)
            crystal.MakeIt1(site->Data.Position, static_cast<CenteredType>(site->Data.Centering),
                            site->Data.Species1, site->Data.Species2, site->Data.Ratio);
        const Vector& a = crystal.LatticeParameter;
        crystal.MakeIt2(a.x, a.y, a.z, layer.Angles.x, layer.Angles.y, layer.Angles.z);

        ++counter;
        if (verbose) {
            std::cout << layer;
            std::cout << "    Cell volume        = " << crystal.CellVolume << " A^3\n";
            std::cout << "    Mean atomic radius = " << std::sqrt(crystal.MeanRadius2) << " A\n";
            std::cout << "    Theorical density  = " << crystal.Density << " at/cm^3\n";
            std::cout << "\n";
            std::cout.flush();
            crystal.ShowToXMol(SimFormat("Layer_%02d.xyz", counter).c_str());
        }

        for (const auto* site = layer.XTal.Begin; site; site = site->Next)
            crystal.MakeNeighbors(site->Data.Position);
        crystal.Update(CellRange, InteractionRadius, layer.LatticeParameter, GhiLimit, SimultaneousDistance,
                       0.5);
        largestNeighbourhood = std::max(largestNeighbourhood, crystal.Lattice.NumberOfElements());

        layer.EDTFile = DensityTableName(layer);
        LoadDensityTable(crystal, layer, tables, Threads);
        Crystals.Add(crystal);
    }
    LP.Reserve(largestNeighbourhood);

    if (verbose) {
        std::cout << "    Front surface at " << FrontSurface << " A\n";
        std::cout << "    Back surface at " << BackSurface << " A\n";
        std::cout << "\n";
    }
}
