// Fuzz target: the materials file. Whatever bytes are read (as the program
// loads them, from the file's code page) are written, read and written
// again: the two writes must be the same bytes, so no save ever changes
// what the next load finds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoding.h"
#include "materials.h"

namespace {

std::string ReadAndWrite(std::string_view bytes)
{
    CMaterialList list;
    list.AddBuiltIns();
    (void)list.ReadMaterialsText(kyt::Cp1252ToUtf8(bytes));
    return kyt::Utf8ToCp1252(list.MaterialsText());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string first = ReadAndWrite(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string second = ReadAndWrite(first);
    if (first != second) {
        std::fprintf(stderr, "input:\n%.*s\nfirst write:\n%s\nsecond write:\n%s\n", static_cast<int>(size),
                     reinterpret_cast<const char*>(data), first.c_str(), second.c_str());
        std::abort();
    }
    return 0;
}
