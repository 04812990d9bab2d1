// Test helper: a table file as builds before table versions wrote it.
#pragma once

#include <cstdint>
#include <string>

#include "tablefile.h"

namespace testenv {

// The bytes of a table file an earlier build wrote: its header had no
// version ("KYTSUM1", the length and the checksum, both little-endian).
inline std::string EarlierBuildsFile(const std::string& contents)
{
    std::string out = "KYTSUM1\n";
    for (const uint64_t v : {uint64_t{contents.size()}, TableChecksum(contents)})
        for (int b = 0; b < 8; ++b)
            out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    return out + contents;
}

} // namespace testenv
