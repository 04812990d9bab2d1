// Fuzz target: loading a whole ".sim" stream (every document class
// registered), as a simulation is opened from a file. Whatever loads is
// written back, loaded again and written again: the two writes must agree.
#include <cstdint>
#include <cstdlib>

#include "archive.h"
#include "classes.h"
#include "simulation.h"

namespace {

std::vector<std::byte> Write(CSimulation& sim)
{
    CArchive out;
    sim.Serialize(out);
    return out.Buffer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RegisterDocumentClasses();
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    CSimulation sim;
    if (!kyt::ReadArchive(bytes, [&](CArchive& ar) { sim.Serialize(ar); }, nullptr)) return 0;
    const std::vector<std::byte> first = Write(sim);
    CSimulation again;
    if (!kyt::ReadArchive(first, [&](CArchive& ar) { again.Serialize(ar); }, nullptr)) std::abort();
    if (Write(again) != first) std::abort();
    return 0;
}
