#!/usr/bin/python3
"""Writes data/isotopes.dat: every naturally occurring isotope with its mass
(u) and natural abundance (atom %), from Debian's python3-periodictable.

Run by hand when the source data changes (the build never runs it):
    apt-get install python3-periodictable
    /usr/bin/python3 scripts/gen_isotopes.py > data/isotopes.dat

One line per isotope: atomic number, mass, then the isotope's name in quotes,
which carries the abundance ("Si-28 92.2297%"). Lines end in CR LF.
"""
import sys

import periodictable


def main() -> int:
    out = sys.stdout.buffer
    out.write(b"# Z mass(u) \"name abundance\" - naturally occurring isotopes\r\n")
    for element in periodictable.elements:
        if element.number < 1 or element.number > 118:
            continue
        for iso in element:
            if not iso.abundance or iso.abundance <= 0:
                continue
            name = f"{element.symbol}-{iso.isotope} {iso.abundance:g}%"
            line = f"{element.number} {iso.mass!r} \"{name}\"\r\n"
            out.write(line.encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
