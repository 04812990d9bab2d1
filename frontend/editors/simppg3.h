// Page "Material Blanco" of the simulation sheet: the target's layers, each
// one material with its state, depth range, electron-density options,
// lattice and the basis atoms of its cell, beside a preview of the crystal
// of the layer being edited.
//
// New layers come from the materials list (the "Añadir Capa" menu is built
// from it each time it opens); a layer can be saved as a new material. Cell
// atoms are chosen among the simulation's elements; a cell that names an
// element the simulation lacks asks the sheet to add it first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simppgx.h"

class CCell;
class CExplorer;
class CLayer;
class CMaterialList;
class QMenu;

class CSimPPg3 : public CSimPPgX
{
public:
    // Data of the grid's items.
    enum : std::uint32_t {
        kLayer = 1,
        kCrystal = 2,
        kCell = 3,
        kState = 4,
        kXMin = 5,
        kXMax = 6,
        kMaterial = 7,
        kEDTCreate = 8,
        kEDTFile = 9,
        kLatticeX = 10,
        kLatticeY,
        kLatticeZ,
        kAlpha = 13,
        kBeta,
        kGamma,
        kAtom1 = 16,
        kAtom2 = 17,
        kRatio = 18,
        kCentring = 19,
        kCellX = 20,
        kCellY,
        kCellZ,
        kEnergy1 = 23,
        kEnergy2 = 24
    };
    // Commands; material items are kFirstMaterial + the material's index.
    enum : int {
        kAddLayer = 1046,
        kRemoveLayer = 1047,
        kAddCell = 1048,
        kRemoveCell = 1049,
        kShowMaterials = 1071,
        kSaveMaterial = 1283,
        kFirstMaterial = 32805,
        kLastMaterial = 33804
    };

    CSimPPg3();
    ~CSimPPg3() override;

    // The materials list the layer commands use (the program's); none: no materials.
    void SetMaterials(CMaterialList* materials) { m_pMaterials = materials; }

    void BuildGrid() override;
    // Refuses, for every layer in order: a negative XMin or XMax, a lattice
    // constant not above 0, an angle outside (0, 180) (179); a cell ratio
    // outside [0, 1] (213) or a displacement energy not above 0 (179); a site
    // outside its cell, a cell of no volume or one whose neighbourhood the
    // simulator's set-up cannot gather.
    bool ValidateGrid() override;
    // Replaces the simulation's layers with the grid's.
    bool ApplyGrid() override;
    // Never opened: a layer none of whose cells names an atom is refused
    // (the simulator needs at least one basis site per layer); then every
    // cell's atoms are resolved from their symbols as the page would, the
    // elements the simulation lacks being added.
    bool ValidateUnbuilt() override;
    void CompleteUnbuilt() override;
    // The interaction radius the run will have: "Avanzado 2"'s when that page
    // was opened, else the simulation's. The cells are checked against it.
    double InteractionRadius() const;

    // Appends the group of a layer (or of a material made a layer).
    void AddLayerGroup(const CLayer& layer);
    // Appends a cell group to crystal (none: the selected layer's crystal).
    void AddCellGroup(const CCell& cell, CGUIProp* crystal = nullptr);
    // Copies a layer group's values into layer (appending its cells).
    void StoreLayer(CGUIProp* layerGroup, CLayer& layer) const;
    // Rebuilds an atom item's choices from the simulation's elements; with a
    // removed position, a choice above it moves down one.
    void FillElementOptions(CGUIProp* atom, int removedPosition);
    // Redraws the preview for the layer that holds item.
    void ShowCrystal(CGUIProp* item);
    // Asks the sheet to add the element with that symbol when the simulation lacks it.
    void RequestElement(const std::string& symbol);
    // The species number of a cell atom given by symbol (a stored cell: the
    // editor's symbol, or "Undefined") and position: the element is added
    // when the simulation lacks it; a position that already names an
    // element of the symbol stays, otherwise the first such element; 0 none.
    int ResolveAtom(std::string symbol, int position);

    void OnElementsChanged(int position) override;
    bool CanRemoveElement(int position) override;

    // The context menu's commands for item (0 stands for a separator; the
    // materials submenu comes last and is not listed).
    std::vector<int> ContextCommands(CGUIProp* item) const;
    // Runs a command as the page's buttons and menus do.
    void Command(int commandId) { RunCommand(commandId); }

    CExplorer* Explorer() const { return m_pExplorer; }

protected:
    void OnPageCommand(int commandId) override;
    void OnPropSelChanged(CGUIProp* newItem, CGUIProp* oldItem) override;
    void OnPropertyChanged(CGUIProp* item) override;
    void OnPropContextMenu(CGUIProp* item) override;

private:
    // The layer group that holds item, or null.
    CGUIProp* LayerOf(CGUIProp* item) const;
    void AddLayerFromMaterial(int command);
    void RemoveLayer();
    void AddCell();
    void RemoveCell();
    void SaveLayerAsMaterial();
    // Fills menu with one item per material.
    void FillMaterialsMenu(QMenu& menu);

    CExplorer* m_pExplorer = nullptr;
    QMenu* m_pMaterialsMenu = nullptr;
    CMaterialList* m_pMaterials = nullptr;
    std::uint64_t m_previewLayer = 0; // serial of the layer group last previewed
};
