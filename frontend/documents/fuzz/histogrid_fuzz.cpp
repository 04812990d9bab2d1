// Fuzz target: reading a 3-D histogram file's bytes. Whatever reads is cut
// into every plane and dumped as text, which must stay inside the grid.
#include <cstdint>
#include <cstdlib>

#include "histogrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CHistoGrid grid;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    if (grid.ReadData(bytes) != CHistoGrid::ReadStatus::Ok) return 0;
    for (const auto kind : {HistoPlaneKind::XY, HistoPlaneKind::XZ, HistoPlaneKind::YZ})
        for (const bool accumulate : {false, true}) {
            const HistoPlane plane = grid.ExtractPlane(kind, 1, accumulate);
            if (plane.Values.size() != static_cast<size_t>(plane.CountA) * plane.CountB) std::abort();
        }
    if (grid.GridText().empty()) std::abort();
    return 0;
}
