// Stand-in until the grid model lands (same declarations as planned).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>
enum class HistoPlaneKind : int { XY = 0, XZ = 1, YZ = 2 };
struct HistoPlane {
    std::vector<double> Values;
    std::int32_t CountA = 0;
    std::int32_t CountB = 0;
    std::int32_t CountC = 0;
    std::array<double, 2> RangeA{};
    std::array<double, 2> RangeB{};
    std::array<double, 2> RangeC{};
    double Max = -1e50;
    double Min = 1e50;
    std::int32_t Layer = -1;
    double At(std::int32_t a, std::int32_t b) const { return Values[static_cast<size_t>(a) * CountB + b]; }
};
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <iterator>
class CHistoGrid {
public:
    enum class ReadStatus { Ok, CannotOpen, BadHeader, BadSize };
    [[nodiscard]] ReadStatus ReadDataFile(const std::string& path, std::string* = nullptr)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return ReadStatus::CannotOpen;
        std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (b.size() < 60) return ReadStatus::BadSize;
        std::int32_t n[3]; double r[6];
        std::memcpy(n, b.data(), 12); std::memcpy(r, b.data() + 12, 48);
        for (int i = 0; i < 3; ++i) if (n[i] < 1 || n[i] > 1000) return ReadStatus::BadHeader;
        const size_t cells = size_t(n[0]) * n[1] * n[2];
        if (b.size() != 60 + cells * 8) return ReadStatus::BadSize;
        m_NX = n[0]; m_NY = n[1]; m_NZ = n[2];
        m_XMin = r[0]; m_XMax = r[1]; m_YMin = r[2]; m_YMax = r[3]; m_ZMin = r[4]; m_ZMax = r[5];
        m_Grid.resize(cells); std::memcpy(m_Grid.data(), b.data() + 60, cells * 8);
        return ReadStatus::Ok;
    }
    bool Empty() const { return m_Grid.empty(); }
    std::int32_t NX() const { return m_NX; }
    std::int32_t NY() const { return m_NY; }
    std::int32_t NZ() const { return m_NZ; }
    double Value(std::int32_t x, std::int32_t y, std::int32_t z) const { return m_Grid[(size_t(x) * m_NY + y) * m_NZ + z]; }
    HistoPlane ExtractPlane(HistoPlaneKind kind, std::int32_t layer, bool acc) const
    {
        HistoPlane p;
        if (Empty()) return p;
        std::int32_t c[3] = {m_NX, m_NY, m_NZ};
        std::array<double, 2> rg[3] = {{m_XMin, m_XMax}, {m_YMin, m_YMax}, {m_ZMin, m_ZMax}};
        int A = 0, B = 1, C = 2;
        if (kind == HistoPlaneKind::XZ) A = 0, B = 2, C = 1;
        if (kind == HistoPlaneKind::YZ) A = 1, B = 2, C = 0;
        p.CountA = c[A]; p.CountB = c[B]; p.CountC = c[C];
        p.RangeA = rg[A]; p.RangeB = rg[B]; p.RangeC = rg[C];
        layer = std::max(0, std::min(layer, c[C] - 1));
        p.Layer = acc ? -1 : layer;
        for (int a = 0; a < c[A]; ++a) for (int b = 0; b < c[B]; ++b) {
            double v = 0;
            for (int l = acc ? 0 : layer; l <= (acc ? c[C] - 1 : layer); ++l) {
                int i[3]; i[A] = a; i[B] = b; i[C] = l;
                v += Value(i[0], i[1], i[2]);
            }
            p.Values.push_back(v); p.Max = std::max(p.Max, v); p.Min = std::min(p.Min, v);
        }
        return p;
    }
private:
    std::int32_t m_NX = 0, m_NY = 0, m_NZ = 0;
    double m_XMin = 0, m_XMax = 0, m_YMin = 0, m_YMax = 0, m_ZMin = 0, m_ZMax = 0;
    std::vector<double> m_Grid;
};
