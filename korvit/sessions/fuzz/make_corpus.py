#!/usr/bin/env python3
# Writes the decompressor's seed corpus: zlib streams of stored, fixed and
# dynamic blocks, flushed per packet the way SSH peers flush them, made by
# Python's zlib (the reference implementation) rather than by our own code.
import os
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "zlib_decompress")
os.makedirs(here, exist_ok=True)
# Small seeds: the replay test sweeps every bit flip and truncation of each.
text = b"implant ion depth profile Si boron 1e15 keV layer\n" * 3 + bytes(range(0, 256, 7))


def stream(level, strategy, flush, packets):
    c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategy)
    return b"".join(c.compress(p) + c.flush(flush) for p in packets)


seeds = {
    "stored_sync": stream(0, zlib.Z_DEFAULT_STRATEGY, zlib.Z_SYNC_FLUSH, [b"hello world", b"", b"again"]),
    "fixed_sync": stream(6, zlib.Z_FIXED, zlib.Z_SYNC_FLUSH, [text[:100], text[100:]]),
    "level9_sync": stream(9, zlib.Z_DEFAULT_STRATEGY, zlib.Z_SYNC_FLUSH, [text]),
    "level6_partial": stream(6, zlib.Z_DEFAULT_STRATEGY, zlib.Z_PARTIAL_FLUSH, [text[:120], b"x" * 400]),
    "dynamic_huffman_only": stream(6, zlib.Z_HUFFMAN_ONLY, zlib.Z_SYNC_FLUSH, [text[:60]]),
    "dynamic_rle": stream(6, zlib.Z_RLE, zlib.Z_SYNC_FLUSH, [b"\0" * 2000 + b"ab" * 100]),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
