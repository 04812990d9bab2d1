// The crystal preview: a block of 2 × 2 × 2 unit cells of a layer's lattice
// written as "cristal.xyz" (XYZ molecule format, Cartesian Å), and the two
// pages around it, "cristal.html" and "index.html", all in the "data/" folder
// of the working folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "materials.h"

class CCrystalModel {
public:
    // An empty model; writes "cristal.html" and "index.html" when they are
    // missing (so the viewer size of the first model after their removal stays).
    CCrystalModel(long viewerWidth, long viewerHeight);

    // Generates the atoms of every basis atom of layer, converts them to
    // Cartesian coordinates with its lattice, and writes "cristal.xyz". A
    // lattice whose angles give no real cell is refused with a message and
    // the file then lists no atoms. Returns false when anything failed.
    bool Build(const CMaterial& layer);
    // The same for a simulation's layer (symbols as MaterialFromLayer reads them).
    bool Build(const CLayer& layer, const CSimulation* simulation = nullptr);

    // Appends the atoms of one basis atom (fractional position, centring index).
    void AddLatticeAtoms(double x, double y, double z, int centring, double ratio, const std::string& element1,
                         const std::string& element2);
    // Converts every atom in place (a, b, c in Å, angles in degrees). False,
    // changing nothing, when the angles give no real cell.
    bool ToCartesian(double a, double b, double c, double alpha, double beta, double gamma);

    bool WriteXyzFile() const;
    bool WriteViewerPage() const;
    bool WriteIndexPage() const;

    // The files' texts.
    std::string XyzText() const;
    std::string ViewerPageText() const;
    static std::string IndexPageText();

    static std::string XyzPath();
    static std::string ViewerPagePath();
    static std::string IndexPagePath();
    // Removes the three files (the main window does so when it closes).
    static void DeletePreviewFiles();

    // The generated atoms: position in X, Y, Z, centring 0.
    const std::vector<MaterialAtom>& Atoms() const { return m_atoms; }
    void Clear() { m_atoms.clear(); }

private:
    std::vector<MaterialAtom> m_atoms;
    int32_t m_cellsA = 1, m_cellsB = 1, m_cellsC = 1;
    long m_viewerWidth, m_viewerHeight;
};
