/*
 * Reads and prints a layer's basis sites, names layer kinds and centring types for the printed
 * summary, and owns Bulk, the global list of target layers. Because a list frees nothing when
 * destroyed, emptying Bulk goes through FreeLayers, which releases each layer's sites before the
 * layer nodes.
 */
#include "layer.h"

#include <istream>
#include <ostream>

const char CenteredTypeStr[CenteredTypeCount][15] = {
    "PRIMITIVE", "BODY CENTERED", "A END CENTERED", "B END CENTERED", "C END CENTERED", "FACE CENTERED",
};

const char* CenteredTypeName(int type)
{
    // Type n reads row n - 1, so FACE_CENTERED (6) gives row 5; 0 or 7 gives "UNKNOWN".
    if (type < 1 || type > CenteredTypeCount) return "UNKNOWN";
    return CenteredTypeStr[type - 1];
}

std::istream& operator>>(std::istream& is, XtalDefinition& x)
{
    XtalDefinition read;
    is >> read.Species1 >> read.Species2 >> read.Ratio >> read.Centering >> read.Position >> read.Energy1 >>
        read.Energy2;
    if (is) x = read; // a failed read leaves the site as it was
    return is;
}

std::ostream& operator<<(std::ostream& os, const XtalDefinition& x)
{
    os << "    Atom " << x.Species1;
    // A site counts as mixed only when Ratio is not exactly 1; Ratio 0.25 prints "(25%)" for
    // Species1 and "(75%)" for Species2.
    const bool mixed = x.Ratio != 1.0;
    if (mixed)
        os << " (" << 100.0 * x.Ratio << "%)/" << x.Species2 << " (" << 100.0 * (1.0 - x.Ratio) << "%) : ";
    else
        os << " : ";
    os << CenteredTypeName(x.Centering) << x.Position << " ";
    if (mixed)
        os << x.Energy1 << "/" << x.Energy2;
    else
        os << x.Energy1;
    os << " eV\n";
    return os;
}

const char* LayerKindName(int kind)
{
    switch (kind) {
    case CRYSTALLINE_LAYER:
        return "CRISTALLINE layer";
    case POLYCRYSTALLINE_LAYER:
        return "POLYCRISTALLINE layer";
    case AMORPHOUS_LAYER:
        return "AMORPHOUS layer";
    default:
        return "UNKNOWN layer";
    }
}

std::ostream& operator<<(std::ostream& os, const LayerDefinition& layer)
{
    os << "\n==> " << LayerKindName(layer.Amorphous) << " ( " << layer.XMin << " to " << layer.XMax
       << " ) A\n";
    os << "    LatticeParameter " << layer.LatticeParameter << " A\n";
    os << "    Angles           " << layer.Angles << "\n";
    os << "    EDTFile          ' " << layer.EDTFile << "'" << (layer.EDTCreate ? " (new)\n" : " (old)\n");
    os << "\n";
    // Walks the nodes directly, so printing leaves the list's cursor alone.
    for (const auto* node = layer.XTal.Begin; node; node = node->Next)
        os << node->Data;
    os << "\n";
    return os;
}

List<LayerDefinition> Bulk;

void FreeLayers(List<LayerDefinition>& layers)
{
    // The sites go first because DeleteAll releases only the layer nodes; copies of a layer share
    // these site nodes, so they must not be freed again elsewhere.
    for (auto* node = layers.Begin; node; node = node->Next)
        node->Data.FreeSites();
    layers.DeleteAll();
}

void ResetBulk()
{
    FreeLayers(Bulk);
}
