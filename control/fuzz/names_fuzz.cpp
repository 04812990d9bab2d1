// Fuzz target: the element-names reader. Every name it returns is free of
// separators, fits one read of the reader, and survives the trip through the
// code page back to the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "encoding.h"
#include "quelmarnames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const quelmar::CellNames names = quelmar::ParseNames(bytes);
    for (const std::string& name : names) {
        const std::string raw = kyt::Utf8ToCp1252(name);
        if (raw.size() > 199) std::abort();
        if (raw.find_first_of(",;\r\n") != std::string::npos) std::abort();
        if (!name.empty() && bytes.find(raw) == std::string_view::npos) std::abort();
    }
    return 0;
}
