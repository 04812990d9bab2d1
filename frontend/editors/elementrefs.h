// Where a simulation refers to its elements by position: the atoms of the
// layers' cells, the projectiles of the sub-implants and the atoms of the
// specific potentials. Positions are 1-based species numbers, 0 none.
//
// When an element leaves the list, the references above it move down one
// place so that they keep naming the same element. The simulation sheet does
// this once, for all three kinds, after the element pages have updated their
// grids; the pages never renumber the simulation's data themselves.
#pragma once

class CSimulation;

// Decrements every cell atom, projectile and potential atom greater than
// removedPosition (1-based). Nothing for a position below 1.
void RenumberElementReferences(CSimulation& simulation, int removedPosition);

// Whether some stored reference of that kind equals position.
bool CellsReference(const CSimulation& simulation, int position);
bool ProjectilesReference(const CSimulation& simulation, int position);
bool PotentialsReference(const CSimulation& simulation, int position);
