#include "edt3d.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
bool HoldsDensity(double n)
{
    return n > MinimumDensity;
}
double RadiusOfDensity(double n)
{
    return OneElectronRadius(HoldsDensity(n) ? n : MinimumDensity);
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

constexpr int EDTPathPoints = 8;
// The largest energy lost before a point of a path, as a part of its
// kinetic energy, for which the losses are taken to first order.
constexpr double MaxPredictedLoss = 0.05;

// Position in [0, period) of the periodic image of f.
double Wrap(double f, double period)
{
    double m = std::fmod(f, period);
    if (m < 0.0) m += period;
    return m;
}

// As Wrap, without a division, for the start of a path: rounding may give
// a value a few units of the last place outside [0, period].
double WrapRoughly(double f, double period, double perPeriod)
{
    const double q = f * perPeriod;
    if (!(std::fabs(q) < 1e15)) return Wrap(f, period);
    double whole = static_cast<double>(static_cast<long long>(q));
    if (whole > q) whole -= 1.0;
    return f - whole * period;
}

// Where a binary table's values come from, as its header says it: after
// this tag, "computed" and the fingerprint of the inputs in 16 hex digits, or
// "text".
constexpr std::string_view SourceTag = "KYTEDT1 ";

// What the density store says follows when it does not use a table file: a
// damaged file is passed over (the text table may still serve), a binary
// table of another version or for other inputs is computed again.
constexpr std::string_view DensityNotUsed = "the density table is not used";
constexpr std::string_view DensityComputedAgain = "the density table is computed again";

std::string SourceText(const DensitySource& source)
{
    switch (source.From) {
    case DensitySource::Computed:
        return std::string(SourceTag) +
               SimFormat("computed %016llx", static_cast<unsigned long long>(source.Inputs));
    case DensitySource::Text:
        return std::string(SourceTag) + "text";
    case DensitySource::Unknown:
        break;
    }
    return {};
}

DensitySource ReadSource(std::string_view rest)
{
    DensitySource source;
    const size_t at = rest.find(SourceTag);
    if (at == std::string_view::npos) return source;
    const std::string_view what = rest.substr(at + SourceTag.size());
    constexpr std::string_view computed = "computed ";
    if (what.starts_with("text")) {
        source.From = DensitySource::Text;
    } else if (what.starts_with(computed) && what.size() >= computed.size() + 16) {
        const char* digits = what.data() + computed.size();
        unsigned long long inputs = 0;
        const auto r = std::from_chars(digits, digits + 16, inputs, 16);
        if (r.ec == std::errc() && r.ptr == digits + 16) {
            source.From = DensitySource::Computed;
            source.Inputs = inputs;
        }
    }
    return source;
}

bool Takes(const DensityWanted& wanted, const DensitySource& source)
{
    switch (source.From) {
    case DensitySource::Computed:
        return source.Inputs == wanted.Inputs;
    case DensitySource::Text:
        return true;
    case DensitySource::Unknown:
        break;
    }
    return false;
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
            const size_t n = static_cast<size_t>(counts[a]);
            RadiusOffset[a].resize(n);
            for (size_t i = 0; i < n; ++i)
                RadiusOffset[a][i] = i / static_cast<size_t>(Brick[a]) * brickStride[a] +
                                     i % static_cast<size_t>(Brick[a]) * pointStride[a];
            UnwrappedOffset[a].resize(3 * n + 1);
            for (size_t i = 0; i <= 3 * n; ++i) UnwrappedOffset[a][i] = RadiusOffset[a][i % n];
        }
        Radii.assign(bricks[0] * brickStride[0], EmptyRadiusStored());
        AnyEmpty = true;
        ++Layout;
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
    Source = DensitySource();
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
    if (!HoldsDensity(value)) AnyEmpty = true;
}

void EDT::UpdateRadii()
{
    SIM_REQUIRE(data.size() == static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(nz),
                "data.size() == nx*ny*nz");
    if (RadiusOffset[0].size() != static_cast<size_t>(nx) || RadiusOffset[1].size() != static_cast<size_t>(ny) ||
        RadiusOffset[2].size() != static_cast<size_t>(nz))
        LayOutRadii();
    const double* d = data.data();
    bool anyEmpty = false;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                anyEmpty = anyEmpty || !HoldsDensity(*d);
                Radii[RadiusIndex(i, j, k)] = static_cast<float>(RadiusOfDensity(*d++));
            }
    AnyEmpty = anyEmpty;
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
    // as byte 300. Where the values come from goes after the zero byte, in
    // the part of the third line that readers skip. The path is only for
    // people; a path too long for the rest is cut from the left.
    const std::string source = SourceText(Source);
    const size_t room = BinaryHeaderBytes - 2 - source.size();
    std::string text = header(lit);
    if (text.size() > room) {
        const size_t over = text.size() - room;
        text = header("..." + lit.substr(std::min(lit.size(), over + 3)));
    }
    std::string out = text;
    out.push_back('\0');
    out += source;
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
    const std::string failed = "# Error: EDT::SaveBinTable3D, File not found: " + lit + "\n";
    // Periods of hundreds of digits (a text table's) leave no room for the rest.
    if (text.size() > room)
        SimFailRaw(EXIT_FILE_WRITE,
                   failed + "# The periods of the table do not fit in its 301-byte header\n");
    if (!WriteTableFile(lit, out, TableVersion)) SimFailRaw(EXIT_FILE_WRITE, failed + TableNotWritten(lit));
    std::cerr << "# Binary 3D density table written (" << path << ")\n";
}

EDT::Parsed EDT::ParseTable(const std::string& bytes, bool binary, const std::string& path,
                            const DensityWanted* wanted, bool otherVersion)
{
    const auto damaged = [&]() {
        std::cerr << TableIgnored(path, "short or damaged", DensityNotUsed);
        return Parsed::Damaged;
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
    // The rest of the line, up to and including its line feed; a binary
    // table says there where its values come from.
    const size_t eol = bytes.find('\n', in.Position());
    if (eol == std::string::npos) return damaged();
    DensitySource source;
    source.From = DensitySource::Text;
    if (binary) {
        source = ReadSource(std::string_view(bytes).substr(in.Position(), eol - in.Position()));
        if (otherVersion && source.From != DensitySource::Text) {
            std::cerr << TableIgnored(path, OtherVersionReason, DensityComputedAgain);
            return Parsed::NotWanted;
        }
        if (wanted && !Takes(*wanted, source)) {
            std::cerr << TableIgnored(path,
                                      "computed for another cell, other atoms or another InteractionRadius",
                                      DensityComputedAgain);
            return Parsed::NotWanted;
        }
    }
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
    Source = source;
    return Parsed::Read;
}

int EDT::ReadTable3D(const std::string& name, int saveBinary)
{
    DensityWanted any;
    any.TextName = name;
    return Read(name, saveBinary, any, false);
}

int EDT::ReadTable3D(const std::string& name, int saveBinary, const DensityWanted& wanted)
{
    return Read(name, saveBinary, wanted, true);
}

int EDT::Read(const std::string& name, int saveBinary, const DensityWanted& wanted, bool check)
{
    const std::string prefix = TablePrefix("EDTDIR", "./Tables/");
    const std::string path = prefix + name;
    const std::string lit = path + ".lit";
    std::string bytes;
    const TableFileState state = ReadTableFile(lit, bytes, TableVersion);
    if (state == TableFileState::Damaged) {
        std::cerr << TableIgnored(lit, "short or damaged", DensityNotUsed);
    } else if (state != TableFileState::Missing &&
               ParseTable(bytes, true, lit, check ? &wanted : nullptr,
                          state == TableFileState::OtherVersion) == Parsed::Read) {
        std::cerr << "# 3D binary density table read\n#\t(" << lit << ") " << size << "/" << size << "\n";
        return 0;
    }
    const std::string text = prefix + wanted.TextName;
    if (ReadWholeFile(text, bytes) && ParseTable(bytes, false, text, nullptr) == Parsed::Read) {
        std::cerr << "# 3D ASCII density table read\n\t(" << text << ")\n";
        if (saveBinary) SaveBinTable3D(path);
        return 0;
    }
    // Not an error: the caller computes the table and stores it.
    std::cerr << "# 3D density table " << path << " not there yet: it is computed\n";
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

namespace {

// A corner without density takes the neighbourhood's densest (smallest) radius.
void FillEmptyCorners(float (&c)[8])
{
    const float empty = EmptyRadiusStored();
    if (c[0] >= empty || c[1] >= empty || c[2] >= empty || c[3] >= empty || c[4] >= empty || c[5] >= empty ||
        c[6] >= empty || c[7] >= empty) {
        const float smallest = *std::min_element(c, c + 8);
        for (float& v : c)
            if (v >= empty) v = smallest;
    }
}

} // namespace

double EDT::RadiusAtCorners(const Corners& at) const
{
    const float* r = Radii.data();
    float c[8];
    for (int n = 0; n < 8; ++n) c[n] = r[at.at[n]];
    if (AnyEmpty) FillEmptyCorners(c);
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
    g[0] = WrapRoughly(cellStart.x + 0.5 * ax, ax, 1.0 / ax) * (nx / ax);
    g[1] = WrapRoughly(cellStart.y + 0.5 * ay, ay, 1.0 / ay) * (ny / ay);
    g[2] = WrapRoughly(cellStart.z + 0.5 * az, az, 1.0 / az) * (nz / az);
    dg[0] = cellStep.x * (nx / ax);
    dg[1] = cellStep.y * (ny / ay);
    dg[2] = cellStep.z * (nz / az);
}

void EDT::FetchPath(const double g[3], const double dg[3], PathCorners& c) const
{
    const float* r = Radii.data();
    const int counts[3] = {nx, ny, nz};
    // A path that starts in the cell and spans less than a period less a
    // point on each axis (nearly all do) keeps its grid indices within
    // -N ... 2N: no wrapping per point.
    bool within = true;
    for (int a = 0; a < 3; ++a)
        within = within && std::fabs(dg[a]) * (PathPoints - 1) < counts[a] - 1 && g[a] > -0.5 &&
                 g[a] < counts[a] + 0.5;
    if (!within) {
        for (int n = 0; n < PathPoints; ++n) {
            Corners one;
            Locate(g[0] + n * dg[0], g[1] + n * dg[1], g[2] + n * dg[2], one);
            for (int m = 0; m < 8; ++m) {
                c.at[m][n] = one.at[m];
                if (one.lines & (1u << m)) __builtin_prefetch(r + one.at[m]);
            }
            c.w[0][n] = one.wx;
            c.w[1][n] = one.wy;
            c.w[2][n] = one.wz;
        }
        return;
    }
    alignas(16) int index[3][PathPoints];
    for (int a = 0; a < 3; ++a) {
        // Shifted by a period, the positions are positive: truncation is the floor.
        const double start = g[a] + counts[a];
#if defined(__SSE2__)
        const __m128d first = _mm_set1_pd(start), step = _mm_set1_pd(dg[a]);
        for (int n = 0; n < PathPoints; n += 2) {
            const __m128d x = _mm_add_pd(first, _mm_mul_pd(_mm_set_pd(n + 1, n), step));
            const __m128i i = _mm_cvttpd_epi32(x);
            _mm_storeu_pd(&c.w[a][n], _mm_sub_pd(x, _mm_cvtepi32_pd(i)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&index[a][n]), i);
        }
#else
        for (int n = 0; n < PathPoints; ++n) {
            const double x = start + n * dg[a];
            const int i = static_cast<int>(x);
            index[a][n] = i;
            c.w[a][n] = x - i;
        }
#endif
    }
    const size_t* ox = UnwrappedOffset[0].data();
    const size_t* oy = UnwrappedOffset[1].data();
    const size_t* oz = UnwrappedOffset[2].data();
    // Neighbours in one brick lie a point stride apart in Radii.
    constexpr size_t StrideX = static_cast<size_t>(Brick[1]) * Brick[2], StrideY = Brick[2], StrideZ = 1;
    for (int n = 0; n < PathPoints; ++n) {
        const size_t a0 = ox[index[0][n]], a1 = ox[index[0][n] + 1];
        const size_t b0 = oy[index[1][n]], b1 = oy[index[1][n] + 1];
        const size_t d0 = oz[index[2][n]], d1 = oz[index[2][n] + 1];
        const size_t e00 = a0 + b0, e10 = a1 + b0, e01 = a0 + b1, e11 = a1 + b1;
        c.at[0][n] = e00 + d0;
        c.at[1][n] = e10 + d0;
        c.at[2][n] = e01 + d0;
        c.at[3][n] = e11 + d0;
        c.at[4][n] = e00 + d1;
        c.at[5][n] = e10 + d1;
        c.at[6][n] = e01 + d1;
        c.at[7][n] = e11 + d1;
        // Only the corners that open a cache line are fetched.
        const bool newX = a1 - a0 != StrideX, newY = b1 - b0 != StrideY, newZ = d1 - d0 != StrideZ;
        __builtin_prefetch(r + e00 + d0);
        if (newX) __builtin_prefetch(r + e10 + d0);
        if (newY) __builtin_prefetch(r + e01 + d0);
        if (newX && newY) __builtin_prefetch(r + e11 + d0);
        if (newZ) {
            __builtin_prefetch(r + e00 + d1);
            if (newX) __builtin_prefetch(r + e10 + d1);
            if (newY) __builtin_prefetch(r + e01 + d1);
            if (newX && newY) __builtin_prefetch(r + e11 + d1);
        }
    }
}

void EDT::RadiiOnPath(const PathCorners& c, double (&rs)[PathPoints]) const
{
    const float* r = Radii.data();
    float v[8][PathPoints];
    for (int m = 0; m < 8; ++m)
        for (int n = 0; n < PathPoints; ++n) v[m][n] = r[c.at[m][n]];
    if (AnyEmpty)
        for (int n = 0; n < PathPoints; ++n) {
            float one[8];
            for (int m = 0; m < 8; ++m) one[m] = v[m][n];
            FillEmptyCorners(one);
            for (int m = 0; m < 8; ++m) v[m][n] = one[m];
        }
    for (int n = 0; n < PathPoints; ++n) {
        const double wx = c.w[0][n], wy = c.w[1][n], wz = c.w[2][n];
        const double c00 = v[0][n] + wx * (v[1][n] - v[0][n]), c10 = v[2][n] + wx * (v[3][n] - v[2][n]);
        const double c01 = v[4][n] + wx * (v[5][n] - v[4][n]), c11 = v[6][n] + wx * (v[7][n] - v[6][n]);
        const double c0 = c00 + wy * (c10 - c00), c1 = c01 + wy * (c11 - c01);
        rs[n] = c0 + wz * (c1 - c0);
    }
}

EDT::FetchedPath& EDT::Fetched()
{
    thread_local FetchedPath path;
    return path;
}

void EDT::PrefetchPath(Vector P, Vector D, double L, const GridPath* grid) const
{
    if (!(L > 0.0) || Radii.empty()) return;
    FetchedPath& ahead = Fetched();
    double g[3], dg[3];
    PathOnGrid(P, D, L, grid, g, dg);
    FetchPath(g, dg, ahead.corners);
    const Vector& S = grid ? grid->Start : P;
    const Vector& U = grid ? grid->Dir : D;
    ahead.start[0] = S.x;
    ahead.start[1] = S.y;
    ahead.start[2] = S.z;
    ahead.dir[0] = U.x;
    ahead.dir[1] = U.y;
    ahead.dir[2] = U.z;
    ahead.length = L;
    ahead.onGrid = grid != nullptr;
    ahead.table = this;
    ahead.radii = Radii.data();
    ahead.layout = Layout;
}

namespace {

// The stopping summed over the points of a path, at each of which the
// kinetic energy is T0 less the energy lost at the points before it (ds
// times their stopping): point by point, for any path.
[[gnu::noinline]] double SumStoppingPointByPoint(double Z1, double G, double ds, const double (&T0)[EDTPathPoints],
                                                 const double (&rs)[EDTPathPoints])
{
    double sum = 0.0;
    for (int n = 0; n < EDTPathPoints; ++n) {
        const double T = T0[n] - ds * sum;
        if (T > 0.0) sum += STPO.Stopping(G * std::sqrt(T), Z1, rs[n]);
    }
    return sum;
}

// The same sum, for the paths of a run.
double SumStopping(double Z1, double G, double ds, const double (&T0)[EDTPathPoints], const double (&rs)[EDTPathPoints])
{
    constexpr int Steps = EDTPathPoints;
    const double* table = STPO.TableValues(Z1);
    // Going point by point would make every look-up wait for the one before.
    // Instead, the stopping at T0 and its slope in energy predict, to first
    // order, the energy lost before each point; the stopping is then taken at
    // the kinetic energy this leaves (the table is linear in velocity within
    // a cell). What remains is of third order in the energy lost along the
    // path. A path whose points lose more than a small part of their energy,
    // or that leaves the table, goes point by point.
    double v0[Steps], gv0[Steps], gr[Steps], S0[Steps], slope[Steps], a[Steps], b[Steps];
    for (int n = 0; n < Steps; ++n) {
        v0[n] = G * std::sqrt(std::max(T0[n], 0.0));
        gv0[n] = STP::VelocityOnGrid(v0[n]);
        gr[n] = STP::RadiusOnGrid(rs[n]);
    }
    // A point without kinetic energy (or with an undefined one) lies below
    // the velocity grid, so T0 > 0 needs no test of its own.
    int inside = 1;
    for (int n = 0; n < Steps; ++n)
        inside &= (gv0[n] >= 0.0) & (gv0[n] < STP::NVel - 1) & (gr[n] >= 0.0) & (gr[n] < STP::NR - 1);
    if (!inside) return SumStoppingPointByPoint(Z1, G, ds, T0, rs);
    for (int n = 0; n < Steps; ++n) S0[n] = STP::Read(table, gv0[n], gr[n], slope[n]);
    for (int n = 0; n < Steps; ++n) {
        // dS/dT = dS/dv v / (2 T); the loss so far then changes by
        // ds (S0 - dS/dT lost) at each point.
        const double dSdT = slope[n] * (1.0 / STP::DV) * v0[n] / (2.0 * T0[n]);
        a[n] = 1.0 - ds * dSdT;
        b[n] = ds * S0[n];
    }
    double before[Steps], lost = 0.0;
    for (int n = 0; n < Steps; ++n) {
        before[n] = lost;
        lost = lost * a[n] + b[n];
    }
    double gv[Steps], term[Steps];
    int small = 1, crossing = 0;
    for (int n = 0; n < Steps; ++n) {
        const double T = T0[n] - before[n];
        gv[n] = STP::VelocityOnGrid(G * std::sqrt(std::max(T, 0.0)));
        small &= (before[n] >= 0.0) & (before[n] <= MaxPredictedLoss * T0[n]) & (gv[n] >= 0.0);
        // Within the cell of gv0 the table is linear in velocity.
        const double drop = gv0[n] - gv[n];
        const int within = drop <= gv0[n] - static_cast<int>(gv0[n]);
        crossing |= !within;
        term[n] = S0[n] - slope[n] * drop;
    }
    if (!small) return SumStoppingPointByPoint(Z1, G, ds, T0, rs);
    // Points whose energy left falls in a lower velocity cell read it there.
    if (crossing)
        for (int n = 0; n < Steps; ++n)
            if (!(gv0[n] - gv[n] <= gv0[n] - static_cast<int>(gv0[n]))) term[n] = STP::Read(table, gv[n], gr[n]);
    double sum = 0.0;
    for (int n = 0; n < Steps; ++n) sum += term[n];
    return sum;
}

// Adds to U, at each point of a path (the first at r from an atom, one
// step apart), the atom's screened potential per Z1 Z2 e^2. Few atoms
// come that close: kept out of line, so the paths without one do not set
// up its loop.
[[gnu::noinline]] void AddScreenedPotential(const ReducedScreening& phi, double a, const Vector& r, const Vector& step,
                                            double (&U)[EDTPathPoints])
{
    for (int n = 0; n < EDTPathPoints; ++n) {
        const double d = (r - step * n).Norm();
        U[n] += (d > 0.0) ? phi(d / a) / d : HUGE_VAL;
    }
}

} // namespace

double EDT::LossesNew(double Z1, double M1, Vector P, Vector D, double Ea, double Eb, double L, int Z2,
                      const GridPath* grid)
{
    if (!(L > 0.0)) return 0.0;
    // Midpoint rule: the stopping at the middle of each of eight equal
    // parts. Against a fine reference on silicon's density (B, 0.5 to 30 keV,
    // paths of 0.2 to 10 Å) its mean error per path is 0.08 %, a quarter of
    // that of thirty points at the start of each part (0.37 %).
    constexpr int Steps = PathPoints;
    static_assert(Steps == EDTPathPoints);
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

    // The radii at all points are fetched first: their cache misses then
    // overlap with each other and with the potential energy's sums.
    // The path may have been fetched ahead (PrefetchPath) by this thread:
    // the same path through the same table is located the same way.
    FetchedPath& fetched = Fetched();
    const bool ahead = fetched.Holds(this, P, D, L, grid);
    fetched.table = nullptr;
    PathCorners own;
    if (!ahead) {
        double g[3], dg[3];
        PathOnGrid(P, D, L, grid, g, dg);
        FetchPath(g, dg, own);
    }
    const PathCorners& corners = ahead ? fetched.corners : own;

    // Kinetic energy at each point before the losses on the way: the energy
    // interpolated between the two ends of the path, less the potential
    // energy near the lattice atoms.
    double T0[Steps];
    for (int n = 0; n < Steps; ++n) T0[n] = Ea + slope * (ds * (n + 0.5));
    if (Z2 != 0) {
        const double k = Z2 * Z1 * 1.60217733e-19 * 9e19; // eV Å
        const double a = lastA;
        const ReducedScreening& phi = Screening();
        const Vector first = P + step * 0.5;
        // The screening vanishes beyond 4.99 screening lengths: only the
        // atoms of LP that come that close to the points of the path add
        // potential energy (a margin covers rounding).
        const Vector span = step * (Steps - 1);
        const double span2 = span.Norm2();
        const double perSpan2 = span2 > 0.0 ? 1.0 / span2 : 0.0;
        const double reach = ScreeningCutOff * a * (1.0 + 1e-9) + 1e-9 * (1.0 + L);
        const double reach2 = reach * reach;
        // Atoms outside the sphere around the points need no closer look.
        const Vector middle = first + span * 0.5;
        const double sphere = reach + 0.5 * std::sqrt(span2);
        const double sphere2 = sphere * sphere * (1.0 + 1e-9);
        double U[Steps] = {};
        for (const Vector& atom : LP) {
            if ((atom - middle).Norm2() >= sphere2) continue;
            const Vector r = atom - first;
            const double t = std::clamp((r * span) * perSpan2, 0.0, 1.0);
            if ((r - span * t).Norm2() >= reach2) continue;
            AddScreenedPotential(phi, a, r, step, U);
        }
        for (int n = 0; n < Steps; ++n) T0[n] -= k * U[n];
    }
    double rs[Steps];
    RadiiOnPath(corners, rs);
    return ds * SumStopping(Z1, G, ds, T0, rs);
}
