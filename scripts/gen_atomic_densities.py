#!/usr/bin/python3
"""Regenerates the radial electron densities "N%02d.den" of the isolated
neutral atoms that tracksim superposes into a crystal's 3-D density table.

Each atom is solved with GPAW's all-electron radial Kohn-Sham solver
(gpaw.atom.all_electron, the solver GPAW builds its PAW setups with: LDA,
scalar-relativistic, spherically symmetric, ground-state configuration with
spherically averaged occupations). Its density, in electrons per bohr^3 on a
radial grid in bohr, is written in tracksim's units: whitespace-separated
pairs of radius (Å) and density (electrons/Å^3), so that the simulator's
rs = (3 / (4 pi n))^(1/3) of a density n in electrons/Å^3 is in Å before it is
turned into bohr. A pair with a negative radius ends the data; the lines
after it record how the file was made and are never read.

Needs Debian's gpaw package (apt-get install gpaw); run with Debian's
python3:  /usr/bin/python3 scripts/gen_atomic_densities.py [first [last]]
Not part of the build or the tests: its output is committed in
simulator/tables/.
"""
import os
import sys

import numpy as np
from gpaw import ConvergenceError
from gpaw import __version__ as gpaw_version
from gpaw.atom.all_electron import AllElectron
from gpaw.atom.configurations import configurations

BOHR = 0.529177210903      # Å (CODATA 2018)
CUTOFF = 1e-12             # electrons/Å^3: the tail below this is left out
MAX_RADIUS = 20.0          # Å
MAX_POINTS = 2000          # the reader's classic capacity

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simulator", "tables")

symbols = {z: s for s, (z, _) in configurations.items()}


class CompactStart(AllElectron):
    """GPAW's solver started from Slater orbitals exp(-sqrt(-f e) r) with f > 2:
    more compact than its default start (f = 2), as GPAW itself starts Hf to Au.
    The late lanthanides and Pa only converge from such a start."""

    factor = 4.0

    def initialize_wave_functions(self):
        r, dr = self.r, self.dr
        for l, e, u in zip(self.l_j, self.e_j, self.u_j):
            u[:] = r ** (1 + l) * np.exp(-np.sqrt(-self.factor * e) * r)
            u *= 1.0 / np.sqrt(np.dot(u**2, dr))


def solve(sym):
    """The scalar-relativistic atom, from GPAW's own start or, when its
    shooting method cannot begin there, from a more compact start; only if
    none converges, without the relativistic terms. Returns the atom and how
    it was solved."""
    attempts = [(AllElectron, 2.0, True)] + [(CompactStart, f, True) for f in (4.0, 3.0)]
    attempts += [(AllElectron, 2.0, False)]
    for cls, factor, scalarrel in attempts:
        CompactStart.factor = factor
        try:
            atom = cls(sym, xcname="LDA", scalarrel=scalarrel, txt=None)
            atom.run()
        except (ConvergenceError, TypeError, FloatingPointError):
            # GPAW 22.8 reports a start it cannot shoot from as either error.
            continue
        how = "scalar-relativistic" if scalarrel else "non-relativistic"
        if cls is CompactStart:
            how += " (compact start %g)" % factor
        return atom, how
    raise SystemExit(f"{sym}: the atom solver does not converge")


def density(z):
    sym = symbols[z]
    atom, treatment = solve(sym)
    r = atom.r * BOHR
    n = atom.n / BOHR**3
    keep = (r > 0) & (r <= MAX_RADIUS) & (n > CUTOFF)
    r, n = r[keep], n[keep]
    if len(r) > MAX_POINTS:
        raise SystemExit(f"{sym}: {len(r)} points, more than {MAX_POINTS}")
    # Electrons in the file: 4 pi r^2 n by the trapezoid rule, with the
    # sphere inside the first point at the first point's density.
    electrons = np.trapz(4 * np.pi * r**2 * n, r) + 4 / 3 * np.pi * r[0] ** 3 * n[0]
    if abs(electrons - z) > 5e-3 * z:  # the radial grid's own quadrature error for light atoms
        raise SystemExit(f"{sym}: the density holds {electrons} electrons, not {z}")
    return sym, r, n, electrons, treatment


def main():
    first = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    last = int(sys.argv[2]) if len(sys.argv) > 2 else 92
    os.makedirs(OUT, exist_ok=True)
    for z in range(first, last + 1):
        sym, r, n, electrons, treatment = density(z)
        path = os.path.join(OUT, "N%02d.den" % z)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="ascii", newline="\n") as f:
            for ri, ni in zip(r, n):
                f.write("%.8e %.8e\n" % (ri, ni))
            f.write("-1 0\n")
            f.write("# %s (Z = %d): radius (A), electron density (electrons/A^3) of the neutral atom\n" % (sym, z))
            f.write("# GPAW %s all-electron atom, LDA, %s; %d points, %.4f electrons\n"
                    % (gpaw_version, treatment, len(r), electrons))
        os.replace(tmp, path)
        print("%-2s Z=%2d points=%4d electrons=%.4f" % (sym, z, len(r), electrons), flush=True)


if __name__ == "__main__":
    main()
