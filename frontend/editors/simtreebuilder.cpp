#include "simtreebuilder.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "numbers.h"
#include "parametermarks.h"
#include "simulation.h"
#include "stringtable.h"

namespace {

using Kind = SimTreeNode::Kind;

std::string S(int id)
{
    return kyt::LoadString(id);
}

std::string G(double value)
{
    return kyt::FormatG(value);
}

std::string I(long long value)
{
    return kyt::FormatInt(value);
}

SimTreeNode Item(std::string text, int code)
{
    SimTreeNode node;
    node.text = std::move(text);
    node.code = code;
    return node;
}

// A leaf of a parameter mark: its display name, the rest of its label and the box.
SimTreeNode MarkLeaf(int mark, const std::string& rest, int code)
{
    SimTreeNode node = Item(MarkDisplayName(mark) + rest, code);
    node.mark = mark;
    node.state = IsMarkSet(mark) ? SimTreeState::Ticked : SimTreeState::Empty;
    return node;
}

std::string Choice(int value, std::initializer_list<int> ids)
{
    if (value < 0 || static_cast<size_t>(value) >= ids.size()) return I(value);
    return S(*(ids.begin() + value));
}

std::string Triple(const double (&v)[3])
{
    return "(" + G(v[0]) + ", " + G(v[1]) + ", " + G(v[2]) + ")";
}

std::string Triple(const std::int32_t (&v)[3])
{
    return "(" + I(v[0]) + ", " + I(v[1]) + ", " + I(v[2]) + ")";
}

// The symbol of the element at a 1-based position, or "Undefined".
std::string SymbolAt(const CSimulation& sim, std::int32_t position)
{
    if (position >= 1 && static_cast<size_t>(position) <= sim.m_Elements.size())
        return sim.m_Elements[static_cast<size_t>(position - 1)]->m_Symbol;
    return S(136);
}

// A basis atom falls back to its own stored name.
std::string AtomAt(const CSimulation& sim, std::int32_t position, const std::string& stored)
{
    if (position >= 1 && static_cast<size_t>(position) <= sim.m_Elements.size())
        return sim.m_Elements[static_cast<size_t>(position - 1)]->m_Symbol;
    return stored;
}

std::vector<SimTreeNode> Principal(const CSimulation& sim)
{
    const std::string a2 = " Å²";
    return {
        MarkLeaf(0, ": " + G(sim.m_WinA) + " Å", kCodePrincipalLeaf),
        MarkLeaf(1, ": " + G(sim.m_WinB) + " Å", kCodePrincipalLeaf),
        MarkLeaf(2, ": " + G(sim.m_ImplantationArea) + a2, kCodePrincipalLeaf),
        MarkLeaf(3, ": " + G(sim.m_Cut_Tha) + a2, kCodePrincipalLeaf),
        MarkLeaf(4, ": " + G(sim.m_Cut_Phi) + a2, kCodePrincipalLeaf),
        MarkLeaf(5, ": " + Triple(sim.m_ABC), kCodePrincipalLeaf),
        MarkLeaf(6, ": " + Triple(sim.m_FLAT), kCodePrincipalLeaf),
    };
}

std::vector<SimTreeNode> Atoms(const CSimulation& sim)
{
    std::vector<SimTreeNode> nodes;
    for (const auto& elem : sim.m_Elements) {
        const bool hasMass = !elem->m_Isotopes.empty();
        const double mass = hasMass ? elem->m_Isotopes.front()->m_Mass : 0.0;
        SimTreeNode node =
            Item(kyt::FormatC("%-2s (Z=%2i, M=%s)", elem->m_Symbol.c_str(), elem->m_Z, G(mass).c_str()),
                 kCodeElementNode);
        node.children.push_back(Item(S(165) + ": " + I(elem->m_Z), kCodeElementLeaf));
        if (hasMass) node.children.push_back(Item(S(171) + ": " + G(mass) + " uma", kCodeElementLeaf));
        node.children.push_back(Item(S(169) + ": " + G(elem->m_Debye) + " K", kCodeElementLeaf));
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<SimTreeNode> Target(const CSimulation& sim)
{
    std::vector<SimTreeNode> nodes;
    int i = 0;
    for (const auto& layer : sim.m_Layers) {
        ++i;
        SimTreeNode node = MarkLeaf(7, " " + I(i) + ": " + layer->m_Name, kCodeLayerNode);
        auto& c = node.children;
        c.push_back(Item(S(184) + ": " + Choice(layer->m_Amorphous, {398, 399, 400}), kCodeLayerLeaf));
        c.push_back(Item(S(187) + ": " + G(layer->m_XMin) + " - " + G(layer->m_XMax) + " Å", kCodeLayerLeaf));
        c.push_back(Item(S(192) + ": " + (layer->m_EDTCreate ? "Ok" : "No") + ", \"" + layer->m_EDTFile + "\"",
                         kCodeLayerLeaf));
        c.push_back(Item(S(196) + ": " + Triple(layer->m_LatticeParameter) + " Å", kCodeLayerLeaf));
        c.push_back(Item(S(487) + ": (" + G(layer->m_Angles[0]) + " º, " + G(layer->m_Angles[1]) + " º, " +
                             G(layer->m_Angles[2]) + "º)",
                         kCodeLayerLeaf));
        SimTreeNode crystal = Item(S(204), kCodeCrystal);
        int j = 0;
        for (const auto& cell : layer->m_Cells) {
            ++j;
            SimTreeNode site = Item(S(205) + " " + I(j), kCodeCellNode);
            auto& l = site.children;
            l.push_back(Item(S(206) + " (x): " + AtomAt(sim, cell->m_Atom1, cell->m_Symbol1), kCodeCellLeaf));
            l.push_back(Item(S(206) + " (1-x): " + AtomAt(sim, cell->m_Atom2, cell->m_Symbol2), kCodeCellLeaf));
            l.push_back(Item(S(207) + ":x= " + G(cell->m_Ratio), kCodeCellLeaf));
            l.push_back(Item(S(209) + ": " + Choice(cell->m_Centring, {401, 402, 403, 404, 405, 406}),
                             kCodeCellLeaf));
            l.push_back(Item(S(488) + "(XYZ): (" + G(cell->m_X) + ", " + G(cell->m_Y) + ", " + G(cell->m_Z) + ")",
                             kCodeCellLeaf));
            l.push_back(Item(S(211) + "(x): " + G(cell->m_E1) + " eV", kCodeCellLeaf));
            l.push_back(Item(S(211) + "(1-x): " + G(cell->m_E2) + " eV", kCodeCellLeaf));
            crystal.children.push_back(std::move(site));
        }
        c.push_back(std::move(crystal));
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<SimTreeNode> Implants(const CSimulation& sim)
{
    std::vector<SimTreeNode> nodes;
    int k = 0;
    for (const auto& imp : sim.m_SubImps) {
        ++k;
        SimTreeNode node = Item(S(227) + " " + I(k), kCodeSubImpNode);
        auto& c = node.children;
        c.push_back(MarkLeaf(8, ": " + G(imp->m_ENERGY) + " eV", kCodeSubImpLeaf));
        if (!imp->m_Projectiles.empty()) {
            SimTreeNode projectiles = Item(S(232), kCodeProjectiles);
            int p = 0;
            for (std::int32_t species : imp->m_Projectiles)
                projectiles.children.push_back(
                    Item(S(233) + " " + I(++p) + ": " + SymbolAt(sim, species), kCodeProjectile));
            c.push_back(std::move(projectiles));
        }
        if (imp->m_Miller)
            c.push_back(Item(S(234) + ": " + Triple(imp->m_DIR), kCodeSubImpLeaf));
        else
            c.push_back(Item(S(235) + ": (" + G(imp->m_Tha) + " º, " + G(imp->m_Phi) + " º)", kCodeSubImpLeaf));
        c.push_back(MarkLeaf(9, ": " + G(imp->m_Divergence) + " º", kCodeSubImpLeaf));
        c.push_back(MarkLeaf(10, ": " + I(imp->m_NumberOfImplants), kCodeSubImpLeaf));
        c.push_back(MarkLeaf(11, ": " + G(imp->m_Dose) + " (cm^-2)", kCodeSubImpLeaf));
        c.push_back(MarkLeaf(12, ": " + G(imp->m_Temperature) + " K", kCodeSubImpLeaf));
        c.push_back(MarkLeaf(13, ": " + I(imp->m_RareEvent), kCodeSubImpLeaf));
        if (!imp->m_RS0.empty()) {
            SimTreeNode rs0 = Item(S(252), kCodeRS0Node);
            int r = 0;
            for (double value : imp->m_RS0)
                rs0.children.push_back(Item(S(183) + " " + I(++r) + ": " + G(value), kCodeRS0Leaf));
            c.push_back(std::move(rs0));
        }
        c.push_back(Item(S(250) + ": " + S(imp->m_DoseSplitting ? 409 : 410), kCodeSubImpLeaf));
        if (imp->m_DoseSplitting) {
            SimTreeNode dose = Item(S(254), kCodeDoseNode);
            int d = 0;
            for (double value : imp->m_DoseDistribution)
                dose.children.push_back(Item(S(254) + " " + I(++d) + ": " + G(value) + " (cm^-2)", kCodeDoseLeaf));
            c.push_back(std::move(dose));
            c.push_back(Item(S(256) + ": " + G(imp->m_RemainingDose) + " (cm^-2)", kCodeSubImpLeaf));
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<SimTreeNode> Damage(const CSimulation& sim)
{
    return {
        MarkLeaf(14, ": " + G(sim.m_RecombinationFactor), kCodeDamageLeaf),
        MarkLeaf(15, ": " + G(sim.m_KinchinPeaseConstant), kCodeDamageLeaf),
        MarkLeaf(16, ": " + G(sim.m_AmorphizationDensity), kCodeDamageLeaf),
        MarkLeaf(17, ": " + G(sim.m_DisplacementEnergy), kCodeDamageLeaf),
        MarkLeaf(18, ": " + G(sim.m_CutOffEnergy), kCodeDamageLeaf),
        MarkLeaf(19, ": " + sim.m_PreviousDamageFile, kCodeDamageLeaf),
    };
}

std::vector<SimTreeNode> Stopping(const CSimulation& sim)
{
    std::vector<SimTreeNode> nodes{
        MarkLeaf(20, ": " + Choice(sim.m_Stopping, {384, 385, 386}), kCodeStoppingLeaf),
        MarkLeaf(21, ": " + Choice(sim.m_Ionization, {387, 388, 389, 390}), kCodeStoppingLeaf),
    };
    if (!sim.m_SpecPots.empty()) {
        SimTreeNode screenings = Item(S(296), kCodeScreenings);
        int n = 0;
        for (const auto& pot : sim.m_SpecPots) {
            SimTreeNode node = Item(S(297) + " " + I(++n), kCodePotentialNode);
            node.children.push_back(Item(S(298) + ": " + SymbolAt(sim, pot->m_Atom1), kCodePotentialLeaf));
            node.children.push_back(Item(S(300) + ": " + SymbolAt(sim, pot->m_Atom2), kCodePotentialLeaf));
            node.children.push_back(Item(S(302) + ": " + I(pot->m_Screening), kCodePotentialLeaf));
            screenings.children.push_back(std::move(node));
        }
        nodes.push_back(std::move(screenings));
    }
    return nodes;
}

std::vector<SimTreeNode> Outputs(const CSimulation& sim)
{
    const auto leaf = [](int id, const std::string& value) { return Item(S(id) + ": " + value, kCodeOutputsLeaf); };
    return {
        leaf(311, I(sim.m_Verbose)),         leaf(313, I(sim.m_PearsonIV)),    leaf(315, I(sim.m_ShowHisto1D)),
        leaf(317, I(sim.m_ShowHisto2D)),     leaf(319, sim.m_HSTFile),         leaf(321, sim.m_GPInit),
        leaf(323, sim.m_GPPlot),             leaf(325, I(sim.m_FullDoseOutput)), leaf(327, I(sim.m_REShow)),
        leaf(329, I(sim.m_ShowDamage)),      leaf(331, sim.m_GPInitDamage),    leaf(333, sim.m_GPPlotDamage),
        leaf(335, I(sim.m_ASCII)),
    };
}

std::vector<SimTreeNode> Advanced(const CSimulation& sim)
{
    const int c = kCodeAdvancedLeaf;
    return {
        MarkLeaf(22, ": " + I(sim.m_EnergySpread), c),
        MarkLeaf(23, ": " + G(sim.m_EnergySigma), c),
        MarkLeaf(24, ": " + G(sim.m_EnergyPercentage), c),
        MarkLeaf(25, ": " + I(sim.m_DivType), c),
        MarkLeaf(26, ": " + I(sim.m_Therm), c),
        MarkLeaf(27, ": " + Choice(sim.m_LevelOfSimulation, {380, 381}), c),
        MarkLeaf(28, ": " + I(sim.m_Randomize), c),
        MarkLeaf(29, "s: (" + I(sim.m_Seed1) + ", " + I(sim.m_Seed2) + ")", c),
        MarkLeaf(30, ": " + Triple(sim.m_POS) + " Å", c),
        MarkLeaf(31, ": " + I(sim.m_REThreshold), c),
        MarkLeaf(32, ": " + I(sim.m_REInterval), c),
        MarkLeaf(33, ": " + I(sim.m_REType), c),
        MarkLeaf(34, ": " + G(sim.m_pE), c),
        MarkLeaf(35, ": " + G(sim.m_pX), c),
    };
}

std::vector<SimTreeNode> Advanced2(const CSimulation& sim)
{
    const int c = kCodeAdvanced2Leaf;
    return {
        MarkLeaf(36, ": " + G(sim.m_InteractionRadius) + " Å", c),
        MarkLeaf(37, ": " + G(sim.m_ThresholdEnergy) + " eV", c),
        MarkLeaf(38, ": " + G(sim.m_GhiLimit), c),
        MarkLeaf(39, ": " + G(sim.m_SimultaneousDistance), c),
        MarkLeaf(40, ": " + G(sim.m_SD2), c),
        MarkLeaf(41, ": " + I(sim.m_MaxIterationsPerImplant), c),
        MarkLeaf(42, ": " + G(sim.m_MaxDepth) + " Å", c),
    };
}

void SortByText(std::vector<SimTreeNode>& nodes)
{
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const SimTreeNode& a, const SimTreeNode& b) { return TreeTextLess(a.text, b.text); });
}

bool HasPiece(std::string_view name, const std::function<bool(const std::vector<std::string_view>&, size_t)>& test)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || std::strchr(" \\.\n", name[i]) != nullptr) {
            if (i > start) pieces.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    for (size_t i = 0; i < pieces.size(); ++i)
        if (test(pieces, i)) return true;
    return false;
}

} // namespace

bool TreeTextLess(const std::string& a, const std::string& b)
{
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                   [&](char x, char y) { return lower(x) < lower(y); });
    if (less) return true;
    const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [&](char x, char y) { return lower(x) < lower(y); });
    return !greater && a < b;
}

bool IsGraphic3DName(std::string_view name)
{
    return HasPiece(name, [](const std::vector<std::string_view>& p, size_t i) { return p[i] == "Graphic3D"; });
}

SimTreeNode BuildSimulationSkeleton(CSimulation& sim)
{
    SimTreeNode root;
    root.text = sim.GetName();
    root.kind = Kind::Simulation;
    root.object = &sim;
    root.bold = true;

    static constexpr struct
    {
        int code;
        int textId;
    } kCategories[] = {{kCodePrincipal, 125}, {kCodeAtoms, 124},    {kCodeTarget, 126},
                       {kCodeImplants, 127},  {kCodeDamage, 130},   {kCodeStopping, 131},
                       {kCodeOutputs, 133},   {kCodeAdvanced, 132}, {kCodeAdvanced2, 134}};
    SimTreeNode properties = Item(S(114), kCodeProperties);
    for (const auto& category : kCategories)
        properties.children.push_back(Item(S(category.textId), category.code));
    root.children.push_back(std::move(properties));

    SimTreeNode console = Item(S(484), kCodeConsole);
    console.children.push_back(Item("Standard", kCodeStdOut));
    console.children.push_back(Item("Error", kCodeStdErr));
    root.children.push_back(std::move(console));
    root.children.push_back(Item(S(485), kCodeFiles));
    root.children.push_back(Item(S(486), kCodeGraphs));
    root.children.push_back(Item(S(512), kCodeGraphs3D));
    return root;
}

std::vector<SimTreeNode> BuildCategoryItems(const CSimulation& sim, int categoryCode)
{
    switch (categoryCode) {
    case kCodePrincipal:
        return Principal(sim);
    case kCodeAtoms:
        return Atoms(sim);
    case kCodeTarget:
        return Target(sim);
    case kCodeImplants:
        return Implants(sim);
    case kCodeDamage:
        return Damage(sim);
    case kCodeStopping:
        return Stopping(sim);
    case kCodeOutputs:
        return Outputs(sim);
    case kCodeAdvanced:
        return Advanced(sim);
    case kCodeAdvanced2:
        return Advanced2(sim);
    default:
        return {};
    }
}

int CountShownMarks(const CSimulation& sim)
{
    int count = 0;
    for (int mark = 0; mark < kParameterMarks; ++mark) {
        if (!IsMarkSet(mark)) continue;
        if (mark == 7 && sim.m_Layers.empty()) continue;
        if (mark >= 8 && mark <= 13 && sim.m_SubImps.empty()) continue;
        ++count;
    }
    return count;
}

std::vector<SimTreeNode> BuildResultItems(const CSimulation& sim)
{
    std::vector<SimTreeNode> nodes;
    for (size_t i = 0; i < sim.m_Results->GetCount(); ++i) {
        CSimResult* result = sim.m_Results->GetAt(i);
        if (!result) continue;
        SimTreeNode node;
        node.text = result->m_Name;
        node.kind = Kind::Result;
        node.object = result;
        node.state = SimTreeState::None;
        SimTreeNode view = Item(S(489), kCodeViewContent);
        view.state = SimTreeState::None;
        SimTreeNode make = Item(S(490), kCodeMakeGraph);
        make.state = SimTreeState::None;
        node.children.push_back(std::move(view));
        node.children.push_back(std::move(make));
        nodes.push_back(std::move(node));
    }
    SortByText(nodes);
    return nodes;
}

std::vector<SimTreeNode> BuildGraphItems(const CSimulation& sim, bool threeD)
{
    std::vector<SimTreeNode> nodes;
    for (const auto& graph : sim.m_Graphs->m_Graphs) {
        if (IsGraphic3DName(graph->m_Name) != threeD) continue;
        SimTreeNode node;
        node.text = graph->m_Name;
        node.kind = Kind::Graph;
        node.object = graph.get();
        node.state = SimTreeState::None;
        nodes.push_back(std::move(node));
    }
    SortByText(nodes);
    return nodes;
}

SimTreeNode BuildSimulationTree(CSimulation& sim)
{
    SimTreeNode root = BuildSimulationSkeleton(sim);
    for (SimTreeNode& category : root.children[0].children)
        category.children = BuildCategoryItems(sim, category.code);
    for (SimTreeNode& node : root.children) {
        if (node.code == kCodeFiles) node.children = BuildResultItems(sim);
        if (node.code == kCodeGraphs) node.children = BuildGraphItems(sim, false);
        if (node.code == kCodeGraphs3D) node.children = BuildGraphItems(sim, true);
    }
    return root;
}

const SimTreeDoubleClick* FindDoubleClick(int code)
{
    for (const auto& entry : kDoubleClickTable)
        if (entry.code == code) return &entry;
    return nullptr;
}
