#include "edt3d.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "crystal.h"
#include "error.h"
#include "ssf.h"
#include "stopping.h"
#include "tablefile.h"

namespace {

constexpr size_t BinaryHeaderBytes = 301;
constexpr double MinimumDensity = 1e-10; // electrons/Å^3

[[noreturn]] void NoMemory()
{
    SimFailRaw(EXIT_NO_MEMORY, std::string("# No memory: ") + std::strerror(ENOMEM) + "\n");
}

// The universal (ZBL) screening function tabulated at reduced distances
// x = 0.005 i; points 998 and beyond count as no interaction.
constexpr double ScreeningCutOff = 998 * 0.005; // reduced distance where the table ends

struct ReducedScreening
{
    double phi[1000];
    ReducedScreening()
    {
        for (int i = 0; i < 1000; ++i) {
            double d;
            SSF::ZBL_Screening(0.005 * i, phi[i], d);
        }
    }
    double operator()(double x) const
    {
        const double g = x * 200.0;
        if (!(g >= 0.0) || g >= 998.0) return 0.0;
        const int n = static_cast<int>(g);
        return phi[n] + (g - n) * (phi[n + 1] - phi[n]);
    }
};

const ReducedScreening& Screening()
{
    static const ReducedScreening table;
    return table;
}

// A grid point at or below this density holds none (it takes its
// neighbourhood's value).
double RadiusOfDensity(double n)
{
    return OneElectronRadius(n > MinimumDensity ? n : MinimumDensity);
}
double EmptyRadius()
{
    static const double r = OneElectronRadius(MinimumDensity);
    return r;
}
// As stored in the radius grid.
float EmptyRadiusStored()
{
    static const float r = static_cast<float>(EmptyRadius());
    return r;
}

// Points per brick of the radius grid along x, y, z: 16 floats, one cache line.
constexpr int Brick[3] = {2, 2, 4};

// Position in [0, period) of the periodic image of f.
double Wrap(double f, double period)
{
    double m = std::fmod(f, period);
    if (m < 0.0) m += period;
    return m;
}

} // namespace

void* AllocateHugePages(size_t bytes)
{
    constexpr size_t Huge = size_t{2} << 20, Line = 64;
    const size_t align = bytes >= Huge / 2 ? Huge : Line;
    const size_t rounded = (std::max<size_t>(bytes, 1) + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (!p) throw std::bad_alloc();
    // Only a hint: without huge pages the table works the same, only slower.
    if (align == Huge) madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void EDT::LayOutRadii()
{
    const int counts[3] = {nx, ny, nz};
    size_t bricks[3];
    for (int a = 0; a < 3; ++a) bricks[a] = (static_cast<size_t>(counts[a]) + Brick[a] - 1) / Brick[a];
    // Bricks are stored x outermost, z innermost, and so are points within one.
    const size_t perBrick = static_cast<size_t>(Brick[0]) * Brick[1] * Brick[2];
    const size_t brickStride[3] = {bricks[1] * bricks[2] * perBrick, bricks[2] * perBrick, perBrick};
    const size_t pointStride[3] = {static_cast<size_t>(Brick[1]) * Brick[2], static_cast<size_t>(Brick[2]), 1};
    try {
        for (int a = 0; a < 3; ++a) {
            RadiusOffset[a].resize(static_cast<size_t>(counts[a]));
            for (int i = 0; i < counts[a]; ++i)
                RadiusOffset[a][static_cast<size_t>(i)] =
                    static_cast<size_t>(i / Brick[a]) * brickStride[a] + static_cast<size_t>(i % Brick[a]) * pointStride[a];
        }
        Radii.assign(bricks[0] * brickStride[0], EmptyRadiusStored());
    } catch (const std::bad_alloc&) {
        NoMemory();
    }
}

void EDT::InitEmptyTable(double ax_, double ay_, double az_, int nx_, int ny_, int nz_)
{
    SIM_REQUIRE(ax_ > 0 && ay_ > 0 && az_ > 0 && nx_ > 0 && ny_ > 0 && nz_ > 0,
                "ax>0 && nx>0 (3-D density table)");
    const size_t n = static_cast<size_t>(nx_) * static_cast<size_t>(ny_) * static_cast<size_t>(nz_);
    std::vector<double> zeros;
    try {
        zeros.reserve(n);
        AdviseHugePages(zeros.data(), n * sizeof(double));
        zeros.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        NoMemory();
    }
    data = std::move(zeros);
    SetShape(ax_, ay_, az_, nx_, ny_, nz_);
}

void EDT::SetShape(double ax_, double ay_, double az_, int nx_, int ny_, int nz_)
{
    const size_t n = static_cast<size_t>(nx_) * static_cast<size_t>(ny_) * static_cast<size_t>(nz_);
    ax = ax_;
    ay = ay_;
    az = az_;
    nx = nx_;
    ny = ny_;
    nz = nz_;
    size = n * sizeof(double);
    sxy = static_cast<size_t>(ny) * static_cast<size_t>(nz);
    sz = static_cast<size_t>(nz);
    LayOutRadii();
}

void EDT::SetValue(int i, int j, int k, double value)
{
    SIM_REQUIRE(i >= 0 && i < nx && j >= 0 && j < ny && k >= 0 && k < nz, "i<nx && j<ny && k<nz");
    const size_t at = static_cast<size_t>(i) * sxy + static_cast<size_t>(j) * sz + static_cast<size_t>(k);
    data[at] = value;
    Radii[RadiusIndex(i, j, k)] = static_cast<float>(RadiusOfDensity(value));
}

void EDT::UpdateRadii()
{
    SIM_REQUIRE(data.size() == static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(nz),
                "data.size() == nx*ny*nz");
    if (RadiusOffset[0].size() != static_cast<size_t>(nx) || RadiusOffset[1].size() != static_cast<size_t>(ny) ||
        RadiusOffset[2].size() != static_cast<size_t>(nz))
        LayOutRadii();
    const double* d = data.data();
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k)
                Radii[RadiusIndex(i, j, k)] = static_cast<float>(RadiusOfDensity(*d++));
}

void EDT::SaveBinTable3D(const std::string& path)
{
    const std::string lit = path + ".lit";
    const auto header = [&](const std::string& shown) {
        std::string h = " EDT File ( " + shown + " ) \n  LADO (A)   N_POINTS\n";
        const double periods[3] = {ax, ay, az};
        const int counts[3] = {nx, ny, nz};
        for (int a = 0; a < 3; ++a) {
            h += ' ';
            AppendFixed(h, periods[a], 6);
            h += ' ' + std::to_string(counts[a]) + (a < 2 ? "\n" : " ");
        }
        return h;
    };
    // The header is 301 bytes: its text, a zero byte, blanks and a line feed
    // as byte 300. The path is only for people; a path too long for it is cut
    // from the left.
    std::string text = header(lit);
    if (text.size() > BinaryHeaderBytes - 2) {
        const size_t over = text.size() - (BinaryHeaderBytes - 2);
        text = header("..." + lit.substr(std::min(lit.size(), over + 3)));
    }
    std::string out = text;
    out.push_back('\0');
    out.resize(BinaryHeaderBytes - 1, ' ');
    out.push_back('\n');
    out.reserve(BinaryHeaderBytes + size);
    // Little-endian doubles: on a little-endian machine the array as it lies.
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(double));
    } else {
        for (double x : data) {
            uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            for (int b = 0; b < 8; ++b)
                out.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
        }
    }
    if (text.size() > BinaryHeaderBytes - 2 || !WriteTableFile(lit, out))
        SimFailRaw(EXIT_FILE_WRITE, "# Error: EDT::SaveBinTable3D, File not found: " + lit + "\n");
    std::cerr << "# Binary 3D density table written (" << path << ")\n";
}

bool EDT::ParseTable(const std::string& bytes, bool binary, const std::string& path)
{
    const auto damaged = [&]() {
        std::cerr << "# Ignoring " << path << " (short or damaged); the density table is not used\n";
        return false;
    };
    // Lines 1 and 2 are titles.
    size_t pos = bytes.find('\n');
    if (pos != std::string::npos) pos = bytes.find('\n', pos + 1);
    if (pos == std::string::npos) return damaged();
    NumberReader in(bytes, pos + 1);
    double period[3];
    int count[3];
    for (int a = 0; a < 3; ++a)
        if (!in.Next(period[a]) || !in.Next(count[a])) return damaged();
    for (int a = 0; a < 3; ++a)
        if (!(period[a] > 0.0) || !std::isfinite(period[a]) || count[a] < 1) return damaged();
    // The rest of the line, up to and including its line feed.
    const size_t eol = bytes.find('\n', in.Position());
    if (eol == std::string::npos) return damaged();
    const size_t body = eol + 1;
    const size_t left = bytes.size() - body;
    // Counts are checked against the bytes there before anything is allocated.
    const size_t perValue = binary ? 8 : 2;
    size_t n = 1;
    for (int a = 0; a < 3; ++a) {
        if (static_cast<size_t>(count[a]) > left / perValue / n + 1) return damaged();
        n *= static_cast<size_t>(count[a]);
    }
    if (n > left / perValue + 1) return damaged();
    if (binary && left != n * 8) return damaged();

    std::vector<double> values;
    try {
        values.reserve(n);
        AdviseHugePages(values.data(), n * sizeof(double));
        values.resize(n);
    } catch (const std::bad_alloc&) {
        NoMemory();
    }
    if (binary) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + body;
        for (size_t v = 0; v < n; ++v, p += 8) {
            uint64_t bits = 0;
            for (int b = 7; b >= 0; --b)
                bits = (bits << 8) | p[b];
            std::memcpy(&values[v], &bits, sizeof(double));
            if (!std::isfinite(values[v])) return damaged();
        }
    } else {
        NumberReader numbers(bytes, body);
        for (size_t v = 0; v < n; ++v)
            if (!numbers.Next(values[v]) || !std::isfinite(values[v])) return damaged();
    }
    data = std::move(values);
    SetShape(period[0], period[1], period[2], count[0], count[1], count[2]);
    UpdateRadii();
    return true;
}

int EDT::ReadTable3D(const std::string& name, int saveBinary)
{
    const std::string path = TablePrefix("EDTDIR", "./Tables/") + name;
    const std::string lit = path + ".lit";
    std::string bytes;
    if (!ReadTableFile(lit, bytes)) {
        if (access(lit.c_str(), F_OK) == 0)
            std::cerr << "# Ignoring " << lit << " (short or damaged); the density table is not used\n";
    } else if (ParseTable(bytes, true, lit)) {
        std::cerr << "# 3D binary density table read\n#\t(" << lit << ") " << size << "/" << size << "\n";
        return 0;
    }
    if (ReadWholeFile(path, bytes) && ParseTable(bytes, false, path)) {
        std::cerr << "# 3D ASCII density table read\n\t(" << path << ")\n";
        if (saveBinary) SaveBinTable3D(path);
        return 0;
    }
    std::cerr << "# Error: EDT::ReadTable3D, File not found: " << path << "\n";
    return 1;
}

double EDT::Interpolate3D(double x, double y, double z) const
{
    // Grid point i of an axis lies at -A/2 + i A/N; the cell wraps periodically,
    // so the last point's neighbour is the first.
    const auto axis = [](double f, double A, int N, int& i0, int& i1, double& w) {
        const double g = Wrap(f + 0.5 * A, A) * (N / A);
        int i = static_cast<int>(g);
        w = g - i;
        if (i >= N) { // rounding put the point on the period itself
            i = N - 1;
            w = 1.0;
        }
        i0 = i;
        i1 = (i + 1 == N) ? 0 : i + 1;
    };
    int i0, i1, j0, j1, k0, k1;
    double wx, wy, wz;
    axis(x, ax, nx, i0, i1, wx);
    axis(y, ay, ny, j0, j1, wy);
    axis(z, az, nz, k0, k1, wz);
    double c[8] = {Value(i0, j0, k0), Value(i1, j0, k0), Value(i0, j1, k0), Value(i1, j1, k0),
                   Value(i0, j0, k1), Value(i1, j0, k1), Value(i0, j1, k1), Value(i1, j1, k1)};
    // A corner without density (an empty grid point) takes the neighbourhood's largest value.
    const double largest = *std::max_element(c, c + 8);
    for (double& v : c)
        if (v <= MinimumDensity) v = largest;
    const double c00 = c[0] + wx * (c[1] - c[0]), c10 = c[2] + wx * (c[3] - c[2]);
    const double c01 = c[4] + wx * (c[5] - c[4]), c11 = c[6] + wx * (c[7] - c[6]);
    const double c0 = c00 + wy * (c10 - c00), c1 = c01 + wy * (c11 - c01);
    const double value = c0 + wz * (c1 - c0);
    return value > 0.0 ? value : MinimumDensity;
}

void EDT::Locate(double gx, double gy, double gz, Corners& c) const
{
    const auto axis = [](double g, int N, int& i0, int& i1, double& w) {
        int i = static_cast<int>(g);
        if (g < i) --i; // floor
        w = g - i;
        // Points of a path mostly lie within a period of the wrapped start.
        if (i >= N) {
            i -= N;
            if (i >= N) i %= N;
        } else if (i < 0) {
            i += N;
            if (i < 0) {
                i %= N;
                if (i < 0) i += N;
            }
        }
        i0 = i;
        i1 = (i + 1 == N) ? 0 : i + 1;
    };
    int i0, i1, j0, j1, k0, k1;
    axis(gx, nx, i0, i1, c.wx);
    axis(gy, ny, j0, j1, c.wy);
    axis(gz, nz, k0, k1, c.wz);
    const size_t a0 = RadiusOffset[0][static_cast<size_t>(i0)], a1 = RadiusOffset[0][static_cast<size_t>(i1)];
    const size_t b0 = RadiusOffset[1][static_cast<size_t>(j0)], b1 = RadiusOffset[1][static_cast<size_t>(j1)];
    const size_t d0 = RadiusOffset[2][static_cast<size_t>(k0)], d1 = RadiusOffset[2][static_cast<size_t>(k1)];
    c.at[0] = a0 + b0 + d0;
    c.at[1] = a1 + b0 + d0;
    c.at[2] = a0 + b1 + d0;
    c.at[3] = a1 + b1 + d0;
    c.at[4] = a0 + b0 + d1;
    c.at[5] = a1 + b0 + d1;
    c.at[6] = a0 + b1 + d1;
    c.at[7] = a1 + b1 + d1;
    // Two neighbours along an axis share a brick when the first is even
    // within it and the second follows it directly.
    const bool newX = i0 % Brick[0] != 0 || i1 != i0 + 1;
    const bool newY = j0 % Brick[1] != 0 || j1 != j0 + 1;
    const bool newZ = k0 % Brick[2] == Brick[2] - 1 || k1 != k0 + 1;
    const unsigned face = 1u | (newX ? 2u : 0u) | (newY ? 4u : 0u) | (newX && newY ? 8u : 0u);
    c.lines = face | (newZ ? face << 4 : 0u);
}

double EDT::RadiusAtCorners(const Corners& at) const
{
    const float* r = Radii.data();
    float c[8];
    for (int n = 0; n < 8; ++n) c[n] = r[at.at[n]];
    // A corner without density takes the neighbourhood's densest (smallest) radius.
    const float empty = EmptyRadiusStored();
    if (c[0] >= empty || c[1] >= empty || c[2] >= empty || c[3] >= empty || c[4] >= empty || c[5] >= empty ||
        c[6] >= empty || c[7] >= empty) {
        const float smallest = *std::min_element(c, c + 8);
        for (float& v : c)
            if (v >= empty) v = smallest;
    }
    const double wx = at.wx, wy = at.wy, wz = at.wz;
    const double c00 = c[0] + wx * (c[1] - c[0]), c10 = c[2] + wx * (c[3] - c[2]);
    const double c01 = c[4] + wx * (c[5] - c[4]), c11 = c[6] + wx * (c[7] - c[6]);
    const double c0 = c00 + wy * (c10 - c00), c1 = c01 + wy * (c11 - c01);
    return c0 + wz * (c1 - c0);
}

double EDT::RadiusAt(double x, double y, double z) const
{
    return RadiusAtGrid(Wrap(x + 0.5 * ax, ax) * (nx / ax), Wrap(y + 0.5 * ay, ay) * (ny / ay),
                        Wrap(z + 0.5 * az, az) * (nz / az));
}

void EDT::PathOnGrid(Vector P, Vector D, double L, const GridPath* grid, double g[3], double dg[3]) const
{
    // The density is read along the path in the table's own axes, in grid
    // units: the start wrapped into the cell once, then whole steps.
    const double ds = L / PathPoints;
    const Vector cellStart = (grid ? grid->Start : P) + (grid ? grid->Dir : D) * (0.5 * ds);
    const Vector cellStep = (grid ? grid->Dir : D) * ds;
    g[0] = Wrap(cellStart.x + 0.5 * ax, ax) * (nx / ax);
    g[1] = Wrap(cellStart.y + 0.5 * ay, ay) * (ny / ay);
    g[2] = Wrap(cellStart.z + 0.5 * az, az) * (nz / az);
    dg[0] = cellStep.x * (nx / ax);
    dg[1] = cellStep.y * (ny / ay);
    dg[2] = cellStep.z * (nz / az);
}

void EDT::FetchPath(const double g[3], const double dg[3], Corners (&corners)[PathPoints]) const
{
    for (int n = 0; n < PathPoints; ++n) {
        Locate(g[0] + n * dg[0], g[1] + n * dg[1], g[2] + n * dg[2], corners[n]);
        for (int m = 0; m < 8; ++m)
            if (corners[n].lines & (1u << m)) __builtin_prefetch(Radii.data() + corners[n].at[m]);
    }
}

double EDT::LossesNew(double Z1, double M1, Vector P, Vector D, double Ea, double Eb, double L, int Z2,
                      const GridPath* grid)
{
    if (!(L > 0.0)) return 0.0;
    // Midpoint rule: the stopping at the middle of each of eight equal
    // parts. Against a fine reference on silicon's density (B, 0.5 to 30 keV,
    // paths of 0.2 to 10 Å) its mean error per path is 0.08 %, a quarter of
    // that of thirty points at the start of each part (0.37 %).
    constexpr int Steps = PathPoints;
    const double ds = L / Steps;
    const Vector step = D * ds;
    const double slope = (Eb - Ea) / L;
    // The ion and its partners change seldom from one path to the next: their
    // constants are kept from the last path.
    thread_local double lastM1 = -1.0, lastG = 0.0, lastZ1 = -1.0, lastA = 1.0;
    thread_local int lastZ2 = -1;
    if (M1 != lastM1) {
        lastG = VelocityPerRootEnergy(M1);
        lastM1 = M1;
    }
    if (Z2 != 0 && (Z1 != lastZ1 || Z2 != lastZ2)) {
        lastA = ScreeningLength(Z1, Z2);
        lastZ1 = Z1;
        lastZ2 = Z2;
    }
    const double G = lastG;
    const double k = Z2 * Z1 * 1.60217733e-19 * 9e19; // eV Å
    const double a = (Z2 != 0) ? lastA : 1.0;
    const ReducedScreening& phi = Screening();

    // The radii at all points are fetched before the stopping is summed,
    // which must go point by point: their cache misses then overlap with each
    // other and with the search for atoms near the path.
    double g[3], dg[3];
    PathOnGrid(P, D, L, grid, g, dg);
    Corners corners[Steps];
    FetchPath(g, dg, corners);

    Vector X = P + step * 0.5;
    // The screening vanishes beyond 4.99 screening lengths: only the atoms of
    // LP that come that close to the points of the path add potential energy,
    // and the others are left out of the sum before it starts (a margin
    // covers the rounding of the running point X).
    constexpr int MaxNear = 64;
    struct Point
    {
        double x, y, z; // left uninitialised: only the first nearCount are read
    } near[MaxNear];
    int nearCount = 0;
    bool allNear = false;
    if (Z2 != 0) {
        const Vector first = X;
        const Vector span = step * (Steps - 1);
        const double span2 = span.Norm2();
        const double reach = ScreeningCutOff * a * (1.0 + 1e-9) + 1e-9 * (1.0 + L);
        const double reach2 = reach * reach;
        for (const Vector& atom : LP) {
            const Vector r = atom - first;
            double t = span2 > 0.0 ? (r * span) / span2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            if ((r - span * t).Norm2() >= reach2) continue;
            if (nearCount == MaxNear) {
                allNear = true;
                break;
            }
            near[nearCount++] = {atom.x, atom.y, atom.z};
        }
    }
    double rs[Steps];
    for (int n = 0; n < Steps; ++n) rs[n] = RadiusAtCorners(corners[n]);
    double sumS = 0.0;
    for (int n = 0; n < Steps; ++n) {
        double U = 0.0;
        if (Z2 != 0) {
            const auto add = [&](const Vector& atom) {
                const double d = (atom - X).Norm();
                U += (d > 0.0) ? phi(d / a) / d : HUGE_VAL;
            };
            if (allNear)
                for (const Vector& atom : LP) add(atom);
            else
                for (int i = 0; i < nearCount; ++i) add(Vector(near[i].x, near[i].y, near[i].z));
            U *= k;
        }
        // Kinetic energy at this point of the path: the energy interpolated
        // between its two ends, less the potential energy near the lattice
        // atoms and the energy already lost on the way.
        const double T = Ea + slope * (ds * (n + 0.5)) - U - ds * sumS;
        double S = 0.0;
        if (T > 0.0) S = STPO.Stopping(G * std::sqrt(T), Z1, rs[n]);
        sumS += S;
        X += step;
    }
    return ds * sumS;
}
