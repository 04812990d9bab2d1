#!/usr/bin/env python3
"""Writes the 3-D histogram fixtures and the expected grid text, independently
of the program: the binary layout with struct, the numbers with printf's %e.

    cd frontend/documents/testdata/histogrid && python3 make_fixtures.py
"""
import struct

NX, NY, NZ = 2, 3, 4
BOUNDS = (0.0, 20.0, -15.0, 15.0, -2.5, 37.5)


def value(x, y, z):
    # Distinct per cell, so a wrong index shows; the fraction exercises %e.
    return 100 * x + 10 * y + z + 0.25


with open("grid_2x3x4.bin", "wb") as f:
    f.write(struct.pack("<3i", NX, NY, NZ))
    f.write(struct.pack("<6d", *BOUNDS))
    for x in range(NX):
        for y in range(NY):
            for z in range(NZ):
                f.write(struct.pack("<d", value(x, y, z)))

# The text table, bytes as written ("\xba" is "º" in Windows-1252).
out = "# Datos 3D\n"
out += "# n\xba X: %d\n# n\xba Y: %d\n# n\xba Z: %d\n" % (NX, NY, NZ)
for label, v in zip(("Minimo X", "Maximo X", "Minimo Y", "Maximo Y", "Minimo Z", "Maximo Z"), BOUNDS):
    out += "# %s: %e\n" % (label, v)
for z in range(NZ):
    out += "\n# Plano XY: Z = %d\n" % (z + 1)
    for x in range(NX):
        out += "".join("%e\t" % value(x, y, z) for y in range(NY)) + "\n"
with open("grid_2x3x4.txt", "wb") as f:
    f.write(out.encode("cp1252"))
