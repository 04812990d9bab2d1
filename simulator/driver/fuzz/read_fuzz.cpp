// Fuzz target: the parameter-file reader with its checks, the dose-step
// expansion and the echo, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "error.h"
#include "mainloop.h"
#include "read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParameterSet set;
    try {
        ParseParameterFile(text, "fuzz.in", set);
        if (set.FLAT == Vector(0, 0, 0)) DeriveFlat(set.ABC, set.FLAT);
        ExpandDoseSteps(set.Blocks);
        Input in("fuzz.in");
        BindKeywords(in, set);
        std::ostringstream echo;
        in.WriteEcho(echo);
    } catch (const SimError&) {
        // A refused file is a correct answer.
    }
    return 0;
}
