// Target layers and their basis sites, as the parameter file describes them.
#pragma once

#include <iosfwd>
#include <string>

#include "list.h"
#include "vector.h"

// Largest number of basis sites in one layer.
constexpr int MaxSites = 30;

// Lattice centring: the extra lattice points added to every cell.
enum CenteredType : int {
    PRIMITIVE = 1,
    BODY_CENTERED = 2,
    A_END_CENTERED = 3,
    B_END_CENTERED = 4,
    C_END_CENTERED = 5,
    FACE_CENTERED = 6,
};

constexpr int CenteredTypeCount = 6;
// Printed names; type n is row n - 1.
extern const char CenteredTypeStr[CenteredTypeCount][15];
// The name of a centring type, "UNKNOWN" outside 1 ... 6.
const char* CenteredTypeName(int type);

// One basis site of a layer's crystal.
struct XtalDefinition
{
    Vector Position;  // fractional coordinates in the cell
    int Species1 = 1; // species numbers (1-based) that may occupy the site
    int Species2 = 1;
    double Ratio = 1.0; // probability that the site holds Species1
    int Centering = PRIMITIVE;
    double Energy1 = 0.0; // eV, carried and printed only
    double Energy2 = 0.0;
};

// Reads a two-species site: Species1 Species2 Ratio Centering X Y Z Energy1 Energy2.
std::istream& operator>>(std::istream& is, XtalDefinition& x);
std::ostream& operator<<(std::ostream& os, const XtalDefinition& x);

// Layer kinds (the Amorphous field).
enum LayerKind : int { CRYSTALLINE_LAYER = 0, POLYCRYSTALLINE_LAYER = 1, AMORPHOUS_LAYER = 2 };

// One target layer. A copy shares its sites' nodes with the original (the
// list is a shallow header); FreeSites releases them once, from the owner.
struct LayerDefinition
{
    Vector LatticeParameter{5.431, 5.431, 5.431}; // a, b, c (Å)
    Vector Angles{90.0, 90.0, 90.0};              // alpha, beta, gamma (degrees)
    int Amorphous = CRYSTALLINE_LAYER;
    double XMin = 0.0; // depth range (Å)
    double XMax = 1e9;
    std::string EDTFile;       // 3-D density table name, as read (bracketed text)
    int EDTCreate = 0;         // non-zero: build the density table even if it exists
    List<XtalDefinition> XTal; // basis sites in input order

    // Frees the site nodes this record owns and leaves it with no sites.
    void FreeSites() { XTal.DeleteAll(); }
};

// "CRISTALLINE layer", "POLYCRISTALLINE layer", "AMORPHOUS layer" or "UNKNOWN layer".
const char* LayerKindName(int kind);

std::ostream& operator<<(std::ostream& os, const LayerDefinition& layer);

// The target layers in input order; layer n is Bulk.Search(n).
extern List<LayerDefinition> Bulk;
// Frees every layer with its sites and empties Bulk.
void ResetBulk();
// Frees the sites of every layer of `layers`, then the layers themselves.
void FreeLayers(List<LayerDefinition>& layers);
