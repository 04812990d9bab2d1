#include "histogrid.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "regularfile.h"
#include "textfile.h"

namespace {

struct Header {
    std::int32_t nx, ny, nz;
    double bounds[6]; // x min, x max, y min, y max, z min, z max
};

std::uint64_t LoadLE(const std::byte* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}

std::optional<Header> ParseHeader(std::span<const std::byte, CHistoGrid::kHeaderBytes> bytes)
{
    Header h{};
    std::int32_t* counts[] = {&h.nx, &h.ny, &h.nz};
    for (int i = 0; i < 3; ++i) {
        *counts[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadLE(bytes.data() + 4 * i, 4)));
        if (*counts[i] <= 0 || *counts[i] > CHistoGrid::kMaxCount) return std::nullopt;
    }
    for (int i = 0; i < 6; ++i) {
        h.bounds[i] = std::bit_cast<double>(LoadLE(bytes.data() + 12 + 8 * i, 8));
        if (!std::isfinite(h.bounds[i])) return std::nullopt;
    }
    return h;
}

std::uint64_t CellCount(const Header& h)
{
    return static_cast<std::uint64_t>(h.nx) * static_cast<std::uint64_t>(h.ny) * static_cast<std::uint64_t>(h.nz);
}

// Cells arrive little-endian; on a little-endian host they are already doubles.
void DecodeCells(const std::byte* bytes, std::vector<double>& cells)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(cells.data(), bytes, cells.size() * sizeof(double));
    } else {
        for (size_t i = 0; i < cells.size(); ++i) cells[i] = std::bit_cast<double>(LoadLE(bytes + 8 * i, 8));
    }
}

struct GridFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// "%e" of the C library, in the C locale whatever the process's locale.
void AppendE(std::string& out, double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 6);
    out.append(buffer, result.ptr);
}

} // namespace

CHistoGrid::ReadStatus CHistoGrid::ReadData(std::span<const std::byte> bytes)
{
    if (bytes.size() < kHeaderBytes) return ReadStatus::BadSize;
    const auto header = ParseHeader(bytes.first<kHeaderBytes>());
    if (!header) return ReadStatus::BadHeader;
    if (bytes.size() - kHeaderBytes != CellCount(*header) * sizeof(double)) return ReadStatus::BadSize;

    std::vector<double> cells(CellCount(*header));
    DecodeCells(bytes.data() + kHeaderBytes, cells);
    m_NX = header->nx;
    m_NY = header->ny;
    m_NZ = header->nz;
    m_XMin = header->bounds[0];
    m_XMax = header->bounds[1];
    m_YMin = header->bounds[2];
    m_YMax = header->bounds[3];
    m_ZMin = header->bounds[4];
    m_ZMax = header->bounds[5];
    m_Grid = std::move(cells);
    return ReadStatus::Ok;
}

CHistoGrid::ReadStatus CHistoGrid::ReadDataFile(const std::string& path, std::string* error)
{
    const auto fail = [&](ReadStatus status, int errnum) {
        if (error) *error = errnum ? kyt::SystemErrorText(errnum) : std::string();
        return status;
    };
    // Never fopen: opening a FIFO would wait for a writer.
    std::string openError;
    std::unique_ptr<std::FILE, GridFileCloser> file(kyt::OpenRegularFileStream(path, &openError));
    if (!file) {
        if (error) *error = openError;
        return ReadStatus::CannotOpen;
    }
    struct stat info{};
    if (::fstat(::fileno(file.get()), &info) != 0) return fail(ReadStatus::CannotOpen, errno);

    // The header first: its counts say how large the file must be, and that
    // is checked before the cells are allocated or read.
    std::array<std::byte, kHeaderBytes> head{};
    if (std::fread(head.data(), 1, head.size(), file.get()) != head.size())
        return fail(std::ferror(file.get()) ? ReadStatus::CannotOpen : ReadStatus::BadSize,
                    std::ferror(file.get()) ? EIO : 0);
    const auto header = ParseHeader(head);
    if (!header) return fail(ReadStatus::BadHeader, 0);
    const std::uint64_t cellBytes = CellCount(*header) * sizeof(double);
    if (static_cast<std::uint64_t>(info.st_size) != kHeaderBytes + cellBytes) return fail(ReadStatus::BadSize, 0);

    // Read straight into the grid (a full-size grid is 8 GB at most, the
    // file's own size); the whole file is never held twice.
    std::vector<double> cells(CellCount(*header));
    if (std::fread(cells.data(), 1, cellBytes, file.get()) != cellBytes)
        return fail(std::ferror(file.get()) ? ReadStatus::CannotOpen : ReadStatus::BadSize,
                    std::ferror(file.get()) ? EIO : 0);
    if constexpr (std::endian::native != std::endian::little) {
        const std::vector<double> raw = cells;
        DecodeCells(reinterpret_cast<const std::byte*>(raw.data()), cells);
    }
    m_NX = header->nx;
    m_NY = header->ny;
    m_NZ = header->nz;
    m_XMin = header->bounds[0];
    m_XMax = header->bounds[1];
    m_YMin = header->bounds[2];
    m_YMax = header->bounds[3];
    m_ZMin = header->bounds[4];
    m_ZMax = header->bounds[5];
    m_Grid = std::move(cells);
    if (error) error->clear();
    return ReadStatus::Ok;
}

HistoPlane CHistoGrid::ExtractPlane(HistoPlaneKind plane, std::int32_t layer, bool accumulate) const
{
    HistoPlane out;
    if (Empty()) return out;

    const std::array<double, 2> x{m_XMin, m_XMax}, y{m_YMin, m_YMax}, z{m_ZMin, m_ZMax};
    // Grid coordinates of plane cell (a, b) in layer c.
    std::array<std::int32_t, 3> (*coords)(std::int32_t, std::int32_t, std::int32_t);
    switch (plane) {
    case HistoPlaneKind::XZ:
        out.CountA = m_NX, out.CountB = m_NZ, out.CountC = m_NY;
        out.RangeA = x, out.RangeB = z, out.RangeC = y;
        coords = [](std::int32_t a, std::int32_t b, std::int32_t c) { return std::array{a, c, b}; };
        break;
    case HistoPlaneKind::YZ:
        out.CountA = m_NY, out.CountB = m_NZ, out.CountC = m_NX;
        out.RangeA = y, out.RangeB = z, out.RangeC = x;
        coords = [](std::int32_t a, std::int32_t b, std::int32_t c) { return std::array{c, a, b}; };
        break;
    case HistoPlaneKind::XY:
    default:
        out.CountA = m_NX, out.CountB = m_NY, out.CountC = m_NZ;
        out.RangeA = x, out.RangeB = y, out.RangeC = z;
        coords = [](std::int32_t a, std::int32_t b, std::int32_t c) { return std::array{a, b, c}; };
        break;
    }

    std::int32_t first = 0, last = out.CountC - 1;
    if (!accumulate) {
        out.Layer = std::clamp(layer, std::int32_t{0}, out.CountC - 1);
        first = last = out.Layer;
    }
    out.Values.assign(static_cast<size_t>(out.CountA) * out.CountB, 0.0);
    for (std::int32_t a = 0; a < out.CountA; ++a)
        for (std::int32_t b = 0; b < out.CountB; ++b) {
            double sum = 0.0;
            for (std::int32_t c = first; c <= last; ++c) {
                const auto [gx, gy, gz] = coords(a, b, c);
                sum += Value(gx, gy, gz);
            }
            out.Values[static_cast<size_t>(a) * out.CountB + b] = sum;
            out.Max = std::max(out.Max, sum);
            out.Min = std::min(out.Min, sum);
        }
    return out;
}

std::string CHistoGrid::GridText() const
{
    if (Empty()) return {};
    std::string out;
    // A value is at most 13 characters and its tab.
    out.reserve(m_Grid.size() * 15 + static_cast<size_t>(m_NZ) * (40 + m_NX) + 512);
    const auto line = [&out](std::string_view label, auto value) {
        out += label;
        if constexpr (std::is_integral_v<decltype(value)>)
            out += std::to_string(value);
        else
            AppendE(out, value);
        out += '\n';
    };
    // "º" is written as its Windows-1252 byte, as the program's 8-bit text files are.
    out += "# Datos 3D\n";
    line("# n\xBA X: ", m_NX);
    line("# n\xBA Y: ", m_NY);
    line("# n\xBA Z: ", m_NZ);
    line("# Minimo X: ", m_XMin);
    line("# Maximo X: ", m_XMax);
    line("# Minimo Y: ", m_YMin);
    line("# Maximo Y: ", m_YMax);
    line("# Minimo Z: ", m_ZMin);
    line("# Maximo Z: ", m_ZMax);
    for (std::int32_t z = 0; z < m_NZ; ++z) {
        out += "\n# Plano XY: Z = ";
        out += std::to_string(z + 1);
        out += '\n';
        for (std::int32_t x = 0; x < m_NX; ++x) {
            for (std::int32_t y = 0; y < m_NY; ++y) {
                AppendE(out, Value(x, y, z));
                out += '\t';
            }
            out += '\n';
        }
    }
    return out;
}

bool CHistoGrid::WriteGridFile(const std::string& path, std::string* error) const
{
    return kyt::WriteTextFileAtomic(path, GridText(), error);
}

bool IsHisto3DBinary(std::string_view path)
{
    // Only the file's own name: a folder called "histo3D" with a file "bin"
    // in it is not a histogram.
    if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    constexpr std::string_view kSeparators = " \\.\n";
    bool afterHisto = false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find_first_of(kSeparators, start), path.size());
        const std::string_view token = path.substr(start, end - start);
        // Runs of separators give no empty pieces, as a tokenizer skips them.
        if (!token.empty()) {
            if (afterHisto && token == "bin") return true;
            afterHisto = token == "histo3D";
        }
        start = end + 1;
    }
    return false;
}
