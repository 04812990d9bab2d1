// The 3-D concentration histogram of one implanted species as the simulator
// writes it ("Ion.NN.histo3D.bin"): the grid counts, the axis ranges and the
// cells; the planes cut out of it for drawing, and its text table.
//
// File layout, little-endian: int32 nx, ny, nz; double x min, x max, y min,
// y max, z min, z max; then nx·ny·nz doubles, cell (x, y, z) at
// (x·ny + y)·nz + z (z varying fastest).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The plane a cut shows; the values are those the 3-D settings store (PLANO).
enum class HistoPlaneKind : int { XY = 0, XZ = 1, YZ = 2 };

// One plane cut out of a grid. A and B are the plane's axes, C the axis it
// was cut across:
//   XY: A = x, B = y, C = z    XZ: A = x, B = z, C = y    YZ: A = y, B = z, C = x
struct HistoPlane {
    // Cell (a, b) at a·CountB + b.
    std::vector<double> Values;
    std::int32_t CountA = 0;
    std::int32_t CountB = 0;
    std::int32_t CountC = 0;
    // (minimum, maximum) of each axis, as the file gives them.
    std::array<double, 2> RangeA{};
    std::array<double, 2> RangeB{};
    std::array<double, 2> RangeC{};
    // Largest and smallest cell value; -1e50 and 1e50 when there is no cell.
    double Max = -1e50;
    double Min = 1e50;
    // The layer actually cut (the asked one brought into 0 … CountC − 1);
    // -1 for an accumulated plane.
    std::int32_t Layer = -1;

    double At(std::int32_t a, std::int32_t b) const { return Values[static_cast<size_t>(a) * CountB + b]; }
};

class CHistoGrid {
public:
    // Why a read failed. A failed read leaves the grid as it was.
    enum class ReadStatus {
        Ok,
        CannotOpen, // the file is missing or unreadable
        BadHeader,  // a count outside 1 … kMaxCount, or a bound that is not a finite number
        BadSize,    // the size is not exactly the header and nx·ny·nz doubles (a cut-short file)
    };

    // Largest count accepted on each axis (the simulator writes 50).
    static constexpr std::int32_t kMaxCount = 1000;
    // Three int32 counts and six double bounds.
    static constexpr size_t kHeaderBytes = 3 * 4 + 6 * 8;
    // Where the text document puts a grid's text table: in the current folder.
    static constexpr std::string_view kGridFileName = "archTemp.tmp";

    // Reads a histogram file. The counts are checked (0 < n ≤ kMaxCount) and
    // the file's size against them before any cell is read. On failure
    // returns the reason, puts the system's text for an I/O error in *error
    // (when given) and changes nothing.
    [[nodiscard]] ReadStatus ReadDataFile(const std::string& path, std::string* error = nullptr);
    // The same over the file's bytes.
    [[nodiscard]] ReadStatus ReadData(std::span<const std::byte> bytes);

    // True before the first successful read.
    bool Empty() const { return m_Grid.empty(); }
    std::int32_t NX() const { return m_NX; }
    std::int32_t NY() const { return m_NY; }
    std::int32_t NZ() const { return m_NZ; }
    double XMin() const { return m_XMin; }
    double XMax() const { return m_XMax; }
    double YMin() const { return m_YMin; }
    double YMax() const { return m_YMax; }
    double ZMin() const { return m_ZMin; }
    double ZMax() const { return m_ZMax; }
    // Every cell in file order.
    std::span<const double> Grid() const { return m_Grid; }
    // Cell (x, y, z); the coordinates must lie inside the counts.
    double Value(std::int32_t x, std::int32_t y, std::int32_t z) const
    {
        return m_Grid[(static_cast<size_t>(x) * m_NY + y) * m_NZ + z];
    }

    // Cuts a plane: one layer of the cut axis, or with accumulate the sum of
    // all its layers. A layer outside 0 … count − 1 of the cut axis is
    // brought to the nearest end. An empty grid gives an empty plane.
    HistoPlane ExtractPlane(HistoPlaneKind plane, std::int32_t layer, bool accumulate) const;

    // The grid as a text table: a "# " header of counts and ranges, then one
    // block per z layer (heading "# Plano XY: Z = <z + 1>") with a line per x
    // holding the values over y, each "%e" and a tab. LF line ends, C-locale
    // numbers whatever the process locale; the bytes of the file, whose one
    // non-ASCII character ("º") is Windows-1252 like the program's other
    // 8-bit text files. Empty for an empty grid.
    std::string GridText() const;
    // Writes GridText() to path (replacing it whole, never half-written);
    // false with the system's text in *error when it cannot.
    [[nodiscard]] bool WriteGridFile(const std::string& path, std::string* error = nullptr) const;

private:
    std::int32_t m_NX = 0;
    std::int32_t m_NY = 0;
    std::int32_t m_NZ = 0;
    double m_XMin = 0.0;
    double m_XMax = 0.0;
    double m_YMin = 0.0;
    double m_YMax = 0.0;
    double m_ZMin = 0.0;
    double m_ZMax = 0.0;
    std::vector<double> m_Grid;
};

// True when the file name is the simulator's binary 3-D histogram: split at
// blanks, "/", "\", "." and line feeds, some piece is exactly "histo3D" and
// the piece right after it exactly "bin" (case-sensitive). Only the last
// component of the path counts, so a folder named "histo3D" holding "bin" is
// not one.
bool IsHisto3DBinary(std::string_view path);
