// The decompressor reads whatever a peer sends once compression is on. Checks
// beyond "no crash": decoding in small pieces gives what decoding at once
// gives, and whatever decodes survives our own compressor's round trip.
#include "zlib_stream.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace korvit;

namespace {
void Check(bool ok)
{
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = std::as_bytes(std::span(data, size));

    ZlibDecompressor whole;
    const auto all = whole.DecompressBlock(input);
    if (all) Check(all->size() <= kMaxDecompressedBlock);

    // The same stream in 7-byte packets: a stream that decodes at once
    // decodes in pieces to the same bytes.
    ZlibDecompressor pieces;
    std::vector<std::byte> joined;
    bool piecesOk = true;
    for (std::size_t at = 0; at < size && piecesOk; at += 7) {
        const auto out = pieces.DecompressBlock(input.subspan(at, std::min<std::size_t>(7, size - at)));
        if (out)
            joined.insert(joined.end(), out->begin(), out->end());
        else
            piecesOk = false;
    }
    if (all) {
        Check(piecesOk);
        Check(joined == *all);

        ZlibCompressor compressor;
        ZlibDecompressor back;
        const auto again = back.DecompressBlock(compressor.CompressBlock(*all));
        Check(again && *again == *all);
    }
    return 0;
}
