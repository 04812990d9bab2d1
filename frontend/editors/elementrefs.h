// Where a simulation refers to its elements by position: the atoms of the
// layers' cells, the projectiles of the sub-implants and the atoms of the
// specific potentials. Positions are 1-based species numbers, 0 none.
#pragma once

class CSimulation;

// Decrements every cell atom greater than removedPosition (1-based), so
// that the cells keep naming the same elements once that one has left the
// list. Nothing for a position below 1.
void RenumberCellReferences(CSimulation& simulation, int removedPosition);

// Whether some stored reference of that kind equals position.
bool CellsReference(const CSimulation& simulation, int position);
bool ProjectilesReference(const CSimulation& simulation, int position);
bool PotentialsReference(const CSimulation& simulation, int position);
