#include "cellcheck.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "numbers.h"

namespace {

// The value the reader gets from a number the file writes with "%g", read
// back in the C locale.
double CellWritten(double v)
{
    const std::string text = kyt::FormatC("%g", v);
    double read = v;
    std::from_chars(text.data(), text.data() + text.size(), read);
    return read;
}

// The block is -w ... w - 1 cells to a side, w growing from its start of 3
// up to kMaxCellBlock.
constexpr double kLatticeEpsilon = 1.0862e-05;
constexpr double kDefaultLatticeConstant = 5.431; // a cell of 0 0 0 stands for silicon's
constexpr double kCellRange = 1.5;
constexpr double kDegreesToRadians = 0.017453292519943295;

using Vec3 = std::array<double, 3>;

// The lattice matrix (columns the cell vectors); false when the lengths and
// angles make no cell of positive volume.
bool LatticeMatrix(const Vec3& p, const Vec3& angles, double m[3][3])
{
    const double a = p[0], b = p[1], c = p[2], alpha = angles[0], beta = angles[1], gamma = angles[2];
    if (!(a > 0 && b > 0 && c > 0 && alpha > 0 && beta > 0 && gamma > 0)) return false;
    if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c))) return false;
    const double ca = std::cos(alpha * kDegreesToRadians);
    const double cb = std::cos(beta * kDegreesToRadians);
    const double cg = std::cos(gamma * kDegreesToRadians);
    const double sg = std::sin(gamma * kDegreesToRadians);
    if (!(std::fabs(sg) > 0)) return false;
    const double t = (ca - cb * cg) / sg;
    const double h = 1.0 - cb * cb - t * t;
    if (!(h > 0)) return false;
    const double rows[3][3] = {{a, b * cg, c * cb}, {0.0, b * sg, c * t}, {0.0, 0.0, c * std::sqrt(h)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = std::fabs(rows[i][j]) < kLatticeEpsilon ? 0.0 : rows[i][j];
    return m[0][0] > 0 && m[1][1] > 0 && m[2][2] > 0;
}

Vec3 EffectiveLattice(const Vec3& p)
{
    if (p[0] == 0 && p[1] == 0 && p[2] == 0)
        return {kDefaultLatticeConstant, kDefaultLatticeConstant, kDefaultLatticeConstant};
    return p;
}

// The lattice points a site's centring adds, in the block's frame (third
// axis mirrored), by centring counted from 1 as the file writes it.
struct CentringOffsets
{
    int count;
    Vec3 offset[3];
};
constexpr CentringOffsets kCentrings[] = {
    {0, {}},
    {0, {}},
    {1, {Vec3{0.5, 0.5, -0.5}}},
    {1, {Vec3{0.5, 0.5, 0.0}}},
    {1, {Vec3{0.0, 0.5, -0.5}}},
    {1, {Vec3{0.5, 0.0, -0.5}}},
    {3, {Vec3{0.5, 0.5, 0.0}, Vec3{0.0, 0.5, -0.5}, Vec3{0.5, 0.0, -0.5}}},
};

// Half-width of the block the set-up needs; 0 when it passes the largest,
// -1 when the cell has no volume.
int BlockHalfExtent(const Vec3& lattice, const Vec3& angles, const std::vector<CellSite>& sites,
                    double radius)
{
    const Vec3 p = EffectiveLattice(lattice);
    double m[3][3];
    if (!LatticeMatrix(p, angles, m)) return -1;
    double diagonal = 0.0;
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2) {
            const Vec3 f = {0.5 * sx, 0.5 * sy, 0.5};
            const Vec3 q = {m[0][0] * f[0] + m[0][1] * f[1] + m[0][2] * f[2], m[1][1] * f[1] + m[1][2] * f[2],
                            m[2][2] * f[2]};
            diagonal = std::max(diagonal, std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
        }
    const double R = std::max(0.8660254037844386 * std::max(p[0], std::max(p[1], p[2])), diagonal) + radius;
    const double i00 = 1.0 / m[0][0], i11 = 1.0 / m[1][1], i22 = 1.0 / m[2][2];
    const double i01 = -m[0][1] * i00 * i11;
    const double i12 = -m[1][2] * i11 * i22;
    const double i02 = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * i00 * i11 * i22;
    const double reach[3] = {R * std::sqrt(i00 * i00 + i01 * i01 + i02 * i02),
                             R * std::sqrt(i11 * i11 + i12 * i12), R * i22};
    for (int w = static_cast<int>(std::trunc(2.0 * kCellRange + 3.0)) / 2;; ++w) {
        if (w > kMaxCellBlock) return 0;
        bool enough = true;
        for (const CellSite& q : sites) {
            const double origin[3] = {q.x, q.y, -q.z};
            for (const CellSite& s : sites) {
                const Vec3 c = {s.x - std::trunc(2.0 * s.x), s.y - std::trunc(2.0 * s.y),
                                std::trunc(2.0 * s.z) - s.z};
                const int centring = s.centring >= 1 && s.centring <= 6 ? s.centring : 1;
                const CentringOffsets& points = kCentrings[centring];
                for (int n = -1; n < points.count && enough; ++n) {
                    const Vec3 base = n < 0 ? c
                                            : Vec3{c[0] + points.offset[n][0], c[1] + points.offset[n][1],
                                                   c[2] + points.offset[n][2]};
                    for (int axis = 0; axis < 3; ++axis) {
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

// The largest writable value below `fails` (which does not fit) down to
// `fits` (which does) for which fit() holds, six significant digits as the
// file writes it.
template <class Fit> double LargestFitting(double fits, double fails, Fit fit)
{
    for (int i = 0; i < 200 && CellWritten(fits) != CellWritten(fails); ++i) {
        const double mid = 0.5 * (fits + fails);
        if (mid == fits || mid == fails) break;
        (fit(CellWritten(mid)) ? fits : fails) = mid;
    }
    // Written with six digits the limit may round up past what fits.
    double shown = CellWritten(fits);
    for (int i = 0; i < 8 && shown > 0 && !fit(shown); ++i)
        shown = CellWritten(shown - std::pow(10.0, std::floor(std::log10(shown)) - 5));
    return shown;
}

} // namespace

CellVerdict CheckCell(const double (&lattice)[3], const double (&angles)[3],
                      const std::vector<CellSite>& sites, double interactionRadius)
{
    const Vec3 p = {CellWritten(lattice[0]), CellWritten(lattice[1]), CellWritten(lattice[2])};
    const Vec3 a = {CellWritten(angles[0]), CellWritten(angles[1]), CellWritten(angles[2])};
    std::vector<CellSite> written;
    for (const CellSite& s : sites)
        written.push_back({CellWritten(s.x), CellWritten(s.y), CellWritten(s.z), s.centring});
    const double radius = CellWritten(interactionRadius);
    const int longest = static_cast<int>(std::max_element(p.begin(), p.end()) - p.begin());
    // The angle furthest from a right one is the likeliest to mend.
    const auto worstAngle = [&] {
        int worst = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(a[static_cast<size_t>(i)] - 90) > std::fabs(a[static_cast<size_t>(worst)] - 90))
                worst = i;
        return worst;
    };
    const int w = BlockHalfExtent(p, a, written, radius);
    if (w > 0) return {CellVerdict::Fits, longest, 0.0};
    if (w < 0) return {CellVerdict::NoVolume, 3 + worstAngle(), 0.0};
    // The longest edge cut down to the next longest, where it fits, names how
    // long it may be; otherwise the radius is what must shrink.
    Vec3 shorter = p;
    shorter[static_cast<size_t>(longest)] = std::max(p[(longest + 1) % 3], p[(longest + 2) % 3]);
    if (BlockHalfExtent(shorter, a, written, radius) > 0) {
        const double limit = LargestFitting(shorter[static_cast<size_t>(longest)],
                                            p[static_cast<size_t>(longest)], [&](double v) {
                                                Vec3 q = p;
                                                q[static_cast<size_t>(longest)] = v;
                                                return BlockHalfExtent(q, a, written, radius) > 0;
                                            });
        return {CellVerdict::TooLong, longest, limit};
    }
    // Not even without a radius: the cell itself is too flat.
    if (BlockHalfExtent(p, a, written, 0.0) <= 0) return {CellVerdict::TooFlat, 3 + worstAngle(), 0.0};
    const double limit =
        LargestFitting(0.0, radius, [&](double r) { return BlockHalfExtent(p, a, written, r) > 0; });
    return {CellVerdict::TooSmall, longest, limit};
}
