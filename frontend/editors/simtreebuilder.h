// What the simulations tree shows of one simulation, built without widgets:
// the root with its parameters grouped as in the simulation sheet (with the
// boxes of the parameter marks), its two console outputs, its result files
// and its 2-D and 3-D graphs. The tree control turns these nodes into items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "appmessages.h"
#include "histogrid.h" // IsHisto3DBinary

class CSimulation;

// The item code of every item that carries no object; a double click acts by
// it (codes 4, 36 and 37 are not used).
enum SimTreeCode : int {
    kCodeNone = 0,
    kCodeProperties = 1,
    kCodePrincipal = 2,
    kCodePrincipalLeaf = 3,
    kCodeAtoms = 5,
    kCodeElementNode = 6,
    kCodeElementLeaf = 7,
    kCodeTarget = 8,
    kCodeLayerNode = 9,
    kCodeLayerLeaf = 10,
    kCodeCrystal = 11,
    kCodeCellNode = 12,
    kCodeCellLeaf = 13,
    kCodeImplants = 14,
    kCodeSubImpNode = 15,
    kCodeSubImpLeaf = 16,
    kCodeProjectiles = 17,
    kCodeProjectile = 18,
    kCodeRS0Node = 19,
    kCodeRS0Leaf = 20,
    kCodeDoseNode = 21,
    kCodeDoseLeaf = 22,
    kCodeDamage = 23,
    kCodeDamageLeaf = 24,
    kCodeStopping = 25,
    kCodeStoppingLeaf = 26,
    kCodeScreenings = 27,
    kCodePotentialNode = 28,
    kCodePotentialLeaf = 29,
    kCodeOutputs = 30,
    kCodeOutputsLeaf = 31,
    kCodeAdvanced = 32,
    kCodeAdvancedLeaf = 33,
    kCodeAdvanced2 = 34,
    kCodeAdvanced2Leaf = 35,
    kCodeFiles = 38,
    kCodeViewContent = 39,
    kCodeMakeGraph = 40,
    kCodeConsole = 41,
    kCodeStdOut = 42,
    kCodeStdErr = 43,
    kCodeGraphs = 44,
    kCodeGraphs3D = 45,
};

// The picture before an item: none (results, graphs), the small boxes of a
// plain item, or the ticked or empty box of a parameter mark.
enum class SimTreeState : int { None = 0, Icon = 1, Ticked = 2, Empty = 3 };

struct SimTreeNode
{
    enum class Kind { Code, Simulation, Result, Graph };

    std::string text;
    Kind kind = Kind::Code;
    int code = kCodeNone;
    void* object = nullptr; // the simulation, result or graph of such items
    int mark = -1;          // the parameter mark of a box, -1 for items without one
    SimTreeState state = SimTreeState::Icon;
    bool bold = false;
    std::vector<SimTreeNode> children;
};

// The categories below "Propiedades", in order.
inline constexpr int kPropertyCategories[] = {kCodePrincipal, kCodeAtoms,    kCodeTarget,
                                              kCodeImplants,  kCodeDamage,   kCodeStopping,
                                              kCodeOutputs,   kCodeAdvanced, kCodeAdvanced2};

// The root of a simulation with its fixed categories, all empty.
SimTreeNode BuildSimulationSkeleton(CSimulation& sim);
// The items below one category of "Propiedades", from the simulation and the marks.
std::vector<SimTreeNode> BuildCategoryItems(const CSimulation& sim, int categoryCode);
// The number of set marks that have a leaf in this simulation: marks 0-6 and
// 14-42 always, 7 with at least one layer, 8-13 with at least one sub-implant.
int CountShownMarks(const CSimulation& sim);
// The result files (each with "Ver Contenido" and "Crear Gráfica"), alphabetical.
std::vector<SimTreeNode> BuildResultItems(const CSimulation& sim);
// The 2-D (threeD false) or 3-D graphs, alphabetical.
std::vector<SimTreeNode> BuildGraphItems(const CSimulation& sim, bool threeD);
// The whole tree of a simulation: the skeleton with everything filled.
SimTreeNode BuildSimulationTree(CSimulation& sim);

// Whether one item text sorts before another in the tree's alphabetical order.
bool TreeTextLess(const std::string& a, const std::string& b);

// Whether a graph is a 3-D graph: its name, cut into pieces at blanks,
// backslashes, dots and line feeds, has a piece "Graphic3D" (case-sensitive).
bool IsGraphic3DName(std::string_view name);

// What a double click on an item of a code asks the main frame.
struct SimTreeDoubleClick
{
    int code;
    AppMessageId message;
    int value; // the sheet's page, or the output (1 standard, 2 error)
};
inline constexpr SimTreeDoubleClick kDoubleClickTable[] = {
    {kCodePrincipalLeaf, WM_SIM_PROPERTIES, 0},  {kCodeElementLeaf, WM_SIM_PROPERTIES, 1},
    {kCodeLayerLeaf, WM_SIM_PROPERTIES, 2},      {kCodeCellLeaf, WM_SIM_PROPERTIES, 2},
    {kCodeSubImpLeaf, WM_SIM_PROPERTIES, 3},     {kCodeProjectile, WM_SIM_PROPERTIES, 3},
    {kCodeRS0Leaf, WM_SIM_PROPERTIES, 3},        {kCodeDoseLeaf, WM_SIM_PROPERTIES, 3},
    {kCodeDamageLeaf, WM_SIM_PROPERTIES, 4},     {kCodeStoppingLeaf, WM_SIM_PROPERTIES, 5},
    {kCodePotentialLeaf, WM_SIM_PROPERTIES, 5},  {kCodeOutputsLeaf, WM_SIM_PROPERTIES, 6},
    {kCodeAdvancedLeaf, WM_SIM_PROPERTIES, 7},   {kCodeAdvanced2Leaf, WM_SIM_PROPERTIES, 8},
    {kCodeViewContent, WM_RESULT_OPEN, 0},       {kCodeStdOut, WM_OUTPUT_OPEN, 1},
    {kCodeStdErr, WM_OUTPUT_OPEN, 2},
};
// The entry of a code, or null (a double click on it does nothing).
const SimTreeDoubleClick* FindDoubleClick(int code);
