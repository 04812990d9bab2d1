#include "simppg3.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <span>

#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "crystal.h"
#include "editorstrings.h"
#include "elementrefs.h"
#include "explorer.h"
#include "folders.h"
#include "inputfile.h"
#include "materials.h"
#include "simpageitems.h"
#include "simpagetexts.h"
#include "simppg1.h"
#include "simpsht.h"
#include "simulation.h"
#include "stringtable.h"

namespace {

constexpr int IDS_X = 150, IDS_X_DESC = 151, IDS_Y = 152, IDS_Y_DESC = 153, IDS_Z = 154, IDS_Z_DESC = 155;
constexpr int IDS_LAYER = 183, IDS_STATE = 184, IDS_STATE_DESC = 186;
constexpr int IDS_XMIN = 187, IDS_XMIN_DESC = 188, IDS_XMAX = 189, IDS_XMAX_DESC = 190;
constexpr int IDS_MATERIAL = 191;
constexpr int IDS_EDT_CREATE = 192, IDS_EDT_CREATE_DESC = 193, IDS_EDT_FILE = 194, IDS_EDT_FILE_DESC = 195;
constexpr int IDS_LATTICE = 196, IDS_ANGLES = 197;
constexpr int IDS_ALPHA = 198, IDS_ALPHA_DESC = 199, IDS_BETA = 200, IDS_BETA_DESC = 201, IDS_GAMMA = 202,
              IDS_GAMMA_DESC = 203;
constexpr int IDS_CRYSTAL = 204, IDS_CELL = 205, IDS_ATOM = 206, IDS_RATIO = 207, IDS_RATIO_DESC = 208;
constexpr int IDS_CENTRING = 209, IDS_CENTRING_DESC = 210, IDS_ENERGY = 211, IDS_ENERGY_DESC = 212;
constexpr int IDS_RATIO_RANGE = 213, IDS_LAST_LAYER = 214;
constexpr int IDS_ADD_LAYER = 215, IDS_ADD_LAYER_TIP = 216, IDS_REMOVE_LAYER = 217,
              IDS_REMOVE_LAYER_TIP = 218;
constexpr int IDS_ADD_CELL = 219, IDS_ADD_CELL_TIP = 220, IDS_REMOVE_CELL = 221, IDS_REMOVE_CELL_TIP = 222;
constexpr int IDS_MATERIALS = 223, IDS_MATERIALS_TIP = 224, IDS_SAVE_MATERIAL = 225, IDS_IN_USE = 226;
constexpr int IDS_STATES[] = {398, 399, 400};
constexpr int IDS_CENTRINGS[] = {401, 402, 403, 404, 405, 406};
constexpr int IDS_NO_BASIS_SITE = 5301;
constexpr std::uint32_t kAtomTags[] = {CSimPPg3::kAtom1, CSimPPg3::kAtom2};

std::unique_ptr<CGUIProp> Item(int name, CGUIProp::Value value, int description, std::uint32_t tag)
{
    return std::make_unique<CGUIProp>(EditorText(name), std::move(value), EditorText(description), tag);
}

// A text item chosen from the options given by their string ids.
std::unique_ptr<CGUIProp> Choice(int name, std::span<const int> options, int selected, int description,
                                 std::uint32_t tag)
{
    auto item = Item(name, std::string(), description, tag);
    for (int id : options)
        item->AddOption(EditorText(id), false);
    item->AllowEdit(false);
    item->SelectOption(selected >= 0 && selected < item->GetOptionCount() ? selected : 0);
    return item;
}

std::string MaterialPrefix()
{
    return EditorText(IDS_MATERIAL) + ": ";
}

double Number(const CGUIProp* group, std::uint32_t tag, double fallback = 0.0)
{
    const CGUIProp* item = group->FindSubItemByData(tag);
    if (!item) return fallback;
    if (const auto* d = std::get_if<double>(&item->GetValue())) return *d;
    return fallback;
}

// The cell groups of a layer group's crystal, in order.
std::vector<CGUIProp*> CellGroups(const CGUIProp* layerGroup)
{
    std::vector<CGUIProp*> cells;
    const CGUIProp* crystal = layerGroup->FindSubItemByData(CSimPPg3::kCrystal);
    if (!crystal) return cells;
    for (int i = 0; i < crystal->GetSubItemsCount(); ++i)
        if (CGUIProp* c = crystal->GetSubItem(i); c->GetData() == CSimPPg3::kCell) cells.push_back(c);
    return cells;
}

// The message for a layer without any atom in its cell, naming the layer.
std::string EmptyCellProblem(size_t number, const std::string& name)
{
    return kyt::FormatString(EditorText(IDS_NO_BASIS_SITE), {std::to_string(number), name});
}

// The item of the value CellProblem names: a lattice edge (0-2) or an angle (3-5).
std::uint32_t CellItem(int edge)
{
    return edge < 3 ? CSimPPg3::kLatticeX + static_cast<std::uint32_t>(edge)
                    : CSimPPg3::kAlpha + static_cast<std::uint32_t>(edge - 3);
}

// Whether a stored cell atom names an element (by position or by symbol).
bool NamesAtom(const std::string& symbol, int position)
{
    return position != 0 || (!symbol.empty() && symbol != kUndefinedElement);
}

} // namespace

CSimPPg3::CSimPPg3() : CSimPPgX(133, 126)
{
    // The preview sits beside the grid.
    m_pExplorer = new CExplorer(this);
    m_pExplorer->setMinimumWidth(220);
    if (auto* page = qobject_cast<QVBoxLayout*>(layout())) {
        page->removeWidget(Host());
        auto* row = new QHBoxLayout;
        row->addWidget(Host(), 3);
        row->addWidget(m_pExplorer, 2);
        page->insertLayout(0, row, 1);
    }
}

CSimPPg3::~CSimPPg3() = default;

void CSimPPg3::BuildGrid()
{
    QPushButton* add = AddCommandButton(kAddLayer, EditorText(IDS_ADD_LAYER));
    add->setToolTip(QString::fromStdString(EditorText(IDS_ADD_LAYER_TIP)));
    // The menu lists the materials as they are when it opens.
    m_pMaterialsMenu = new QMenu(add);
    connect(m_pMaterialsMenu, &QMenu::aboutToShow, this, [this] { FillMaterialsMenu(*m_pMaterialsMenu); });
    add->setMenu(m_pMaterialsMenu);
    const std::pair<int, std::pair<int, int>> buttons[] = {
        {kRemoveLayer, {IDS_REMOVE_LAYER, IDS_REMOVE_LAYER_TIP}},
        {kAddCell, {IDS_ADD_CELL, IDS_ADD_CELL_TIP}},
        {kRemoveCell, {IDS_REMOVE_CELL, IDS_REMOVE_CELL_TIP}},
        {kShowMaterials, {IDS_MATERIALS, IDS_MATERIALS_TIP}}};
    for (const auto& [id, texts] : buttons)
        AddCommandButton(id, EditorText(texts.first))
            ->setToolTip(QString::fromStdString(EditorText(texts.second)));
    for (const auto& layer : Simulation()->m_Layers)
        AddLayerGroup(*layer);
    // The preview shows the first layer from the start, not only once an
    // item of a layer has been chosen.
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i)
        if (CGUIProp* layer = m_Grid.GetProperty(i); layer->GetData() == kLayer) {
            ShowCrystal(layer);
            break;
        }
}

void CSimPPg3::FillMaterialsMenu(QMenu& menu)
{
    menu.clear();
    if (!m_pMaterials) return;
    for (const auto& entry : m_pMaterials->Menu().Items()) {
        QAction* action = menu.addAction(QString::fromStdString(entry.Text));
        const int command = entry.Command;
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
}

void CSimPPg3::AddLayerGroup(const CLayer& layer)
{
    auto group = std::make_unique<CGUIProp>(EditorText(IDS_LAYER), kLayer);
    group->AddSubItem(Choice(IDS_STATE, IDS_STATES, layer.m_Amorphous, IDS_STATE_DESC, kState));
    group->AddSubItem(Item(IDS_XMIN, layer.m_XMin, IDS_XMIN_DESC, kXMin));
    group->AddSubItem(Item(IDS_XMAX, layer.m_XMax, IDS_XMAX_DESC, kXMax));

    auto material = std::make_unique<CGUIProp>(MaterialPrefix() + layer.m_Name, kMaterial);
    material->AddSubItem(Item(IDS_EDT_CREATE, layer.m_EDTCreate, IDS_EDT_CREATE_DESC, kEDTCreate));
    kyt::FileDialogRequest density;
    density.open = true;
    density.defaultExtension = "dat";
    density.mustExist = true;
    density.filter = "3D Density Files (*.dat; *.lit; *.big)|*.dat;*.lit;*.big|All Files (*.*)|*.*||";
    auto file = std::make_unique<CGUIProp>(EditorText(IDS_EDT_FILE), density, EditorText(IDS_EDT_FILE_DESC),
                                           kEDTFile);
    file->SetValue(layer.m_EDTFile);
    material->AddSubItem(std::move(file));

    auto lattice = std::make_unique<CGUIProp>(EditorText(IDS_LATTICE), 0);
    lattice->AddSubItem(Item(IDS_X, layer.m_LatticeParameter[0], IDS_X_DESC, kLatticeX));
    lattice->AddSubItem(Item(IDS_Y, layer.m_LatticeParameter[1], IDS_Y_DESC, kLatticeY));
    lattice->AddSubItem(Item(IDS_Z, layer.m_LatticeParameter[2], IDS_Z_DESC, kLatticeZ));
    material->AddSubItem(std::move(lattice));
    auto angles = std::make_unique<CGUIProp>(EditorText(IDS_ANGLES), 0);
    angles->AddSubItem(Item(IDS_ALPHA, layer.m_Angles[0], IDS_ALPHA_DESC, kAlpha));
    angles->AddSubItem(Item(IDS_BETA, layer.m_Angles[1], IDS_BETA_DESC, kBeta));
    angles->AddSubItem(Item(IDS_GAMMA, layer.m_Angles[2], IDS_GAMMA_DESC, kGamma));
    material->AddSubItem(std::move(angles));
    CGUIProp* crystal = nullptr;
    {
        auto owned = std::make_unique<CGUIProp>(EditorText(IDS_CRYSTAL), kCrystal);
        crystal = owned.get();
        material->AddSubItem(std::move(owned));
    }
    group->AddSubItem(std::move(material));
    m_Grid.AddProperty(std::move(group));
    for (const auto& cell : layer.m_Cells)
        AddCellGroup(*cell, crystal);
    m_Grid.RenumberGroups(kLayer, EditorText(IDS_LAYER), 1);
}

void CSimPPg3::AddCellGroup(const CCell& cell, CGUIProp* crystal)
{
    if (!crystal) {
        CGUIProp* layer = LayerOf(m_Grid.GetCurSel());
        crystal = layer ? layer->FindSubItemByData(kCrystal) : nullptr;
        if (!crystal) return;
    }
    auto group = std::make_unique<CGUIProp>(EditorText(IDS_CELL), kCell);
    for (int k = 1; k <= 2; ++k) {
        const std::string name = EditorText(IDS_ATOM) + " " + std::to_string(k);
        auto atom = std::make_unique<CGUIProp>(name, std::string(), name, k == 1 ? kAtom1 : kAtom2);
        const int position = ResolveAtom(k == 1 ? cell.m_Symbol1 : cell.m_Symbol2, k == 1 ? cell.m_Atom1 : cell.m_Atom2);
        FillElementOptions(atom.get(), -1);
        atom->AllowEdit(false);
        atom->SelectOption(position < atom->GetOptionCount() ? position : 0);
        group->AddSubItem(std::move(atom));
    }
    group->AddSubItem(Item(IDS_RATIO, cell.m_Ratio, IDS_RATIO_DESC, kRatio));
    group->AddSubItem(Choice(IDS_CENTRING, IDS_CENTRINGS, cell.m_Centring, IDS_CENTRING_DESC, kCentring));
    group->AddSubItem(Item(IDS_X, cell.m_X, IDS_X_DESC, kCellX));
    group->AddSubItem(Item(IDS_Y, cell.m_Y, IDS_Y_DESC, kCellY));
    group->AddSubItem(Item(IDS_Z, cell.m_Z, IDS_Z_DESC, kCellZ));
    group->AddSubItem(std::make_unique<CGUIProp>(EditorText(IDS_ENERGY) + "1", cell.m_E1,
                                                 EditorText(IDS_ENERGY_DESC) + " 1", kEnergy1));
    group->AddSubItem(std::make_unique<CGUIProp>(EditorText(IDS_ENERGY) + "2", cell.m_E2,
                                                 EditorText(IDS_ENERGY_DESC) + " 2", kEnergy2));
    crystal->AddSubItemNotify(std::move(group));
    m_Grid.RenumberGroups(kCell, EditorText(IDS_CELL), -1, crystal);
}

int CSimPPg3::ResolveAtom(std::string symbol, int position)
{
    const auto& elements = Simulation()->m_Elements;
    auto symbolAt = [&](int p) {
        return p >= 1 && p <= static_cast<int>(elements.size()) ? elements[static_cast<size_t>(p - 1)]->m_Symbol
                                                                 : std::string();
    };
    // A cell read from a file knows its atoms by position only.
    if (symbol.empty() || symbol == kUndefinedElement) symbol = symbolAt(position);
    if (symbol.empty() || symbol == kUndefinedElement) return 0;
    RequestElement(symbol);
    // A position that already names an element of this symbol (a second
    // isotope of it, say) stays; otherwise the first such element.
    return symbolAt(position) == symbol ? position : Simulation()->FindElementIndex(symbol);
}

void CSimPPg3::FillElementOptions(CGUIProp* atom, int removedPosition)
{
    int selected = atom->GetSelectedOption();
    atom->RemoveAllOptions();
    atom->AddOption(EditorText(IDS_UNDEFINED), false);
    for (const auto& element : Simulation()->m_Elements)
        atom->AddOption(element->m_Symbol, false);
    if (removedPosition != -1 && selected > removedPosition) --selected;
    atom->SelectOption(selected >= 0 && selected < atom->GetOptionCount() ? selected : 0);
}

void CSimPPg3::StoreLayer(CGUIProp* layerGroup, CLayer& layer) const
{
    if (const CGUIProp* material = layerGroup->FindSubItemByData(kMaterial)) {
        const std::string& title = material->GetName();
        const std::string prefix = MaterialPrefix();
        // Only the exact prefix goes: the name itself may begin with any letters.
        layer.m_Name = title.compare(0, prefix.size(), prefix) == 0 ? title.substr(prefix.size()) : title;
    }
    if (const CGUIProp* state = layerGroup->FindSubItemByData(kState))
        layer.m_Amorphous = state->GetSelectedOption();
    layer.m_XMin = Number(layerGroup, kXMin, layer.m_XMin);
    layer.m_XMax = Number(layerGroup, kXMax, layer.m_XMax);
    if (const CGUIProp* p = layerGroup->FindSubItemByData(kEDTCreate))
        if (const auto* b = std::get_if<bool>(&p->GetValue())) layer.m_EDTCreate = *b;
    if (const CGUIProp* p = layerGroup->FindSubItemByData(kEDTFile)) layer.m_EDTFile = p->FormatValue();
    for (int i = 0; i < 3; ++i) {
        layer.m_LatticeParameter[i] = Number(layerGroup, kLatticeX + i, layer.m_LatticeParameter[i]);
        layer.m_Angles[i] = Number(layerGroup, kAlpha + i, layer.m_Angles[i]);
    }
    for (CGUIProp* cellGroup : CellGroups(layerGroup)) {
        auto cell = std::make_unique<CCell>();
        if (const CGUIProp* a = cellGroup->FindSubItemByData(kAtom1)) {
            cell->m_Symbol1 = a->FormatValue();
            cell->m_Atom1 = a->GetSelectedOption();
        }
        if (const CGUIProp* a = cellGroup->FindSubItemByData(kAtom2)) {
            cell->m_Symbol2 = a->FormatValue();
            cell->m_Atom2 = a->GetSelectedOption();
        }
        cell->m_Ratio = Number(cellGroup, kRatio, cell->m_Ratio);
        if (const CGUIProp* c = cellGroup->FindSubItemByData(kCentring))
            cell->m_Centring = c->GetSelectedOption();
        cell->m_X = Number(cellGroup, kCellX);
        cell->m_Y = Number(cellGroup, kCellY);
        cell->m_Z = Number(cellGroup, kCellZ);
        cell->m_E1 = Number(cellGroup, kEnergy1, cell->m_E1);
        cell->m_E2 = Number(cellGroup, kEnergy2, cell->m_E2);
        layer.m_Cells.push_back(std::move(cell));
    }
}

bool CSimPPg3::ValidateGrid()
{
    const std::string positive = EditorText(IDS_MUST_BE_POSITIVE);
    int layerNumber = 0;
    int edge = 0;
    // Each layer is checked against the whole list: mending one in the wrong
    // order means moving others below it.
    std::vector<LayerSpan> spans;
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i)
        if (CGUIProp* layer = m_Grid.GetProperty(i); layer->GetData() == kLayer)
            spans.push_back({Number(layer, kXMin), Number(layer, kXMax)});
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
        CGUIProp* layer = m_Grid.GetProperty(i);
        CGUIProp* bad = nullptr;
        const std::string problem = RefusedTextProblem(*layer, &bad);
        if (!problem.empty()) return ReportInvalidValue(problem, bad);
        if (layer->GetData() != kLayer) continue;
        ++layerNumber;
        for (std::uint32_t tag : {kXMin, kXMax})
            if (Number(layer, tag) < 0) return ReportInvalidValue(positive, layer->FindSubItemByData(tag));
        // The simulator reads the layers from the surface down, each starting
        // where the one before ends.
        const std::string order = LayerSequenceProblem(spans, static_cast<size_t>(layerNumber));
        if (!order.empty())
            return ReportInvalidValue(order, layer->FindSubItemByData(kXMin));
        for (std::uint32_t tag : {kLatticeX, kLatticeY, kLatticeZ})
            if (!CheckReaderRange(layer->FindSubItemByData(tag), "LatticeParameter")) return false;
        // An angle of 0 or 180 degrees (or beyond) describes no cell at all.
        for (std::uint32_t tag : {kAlpha, kBeta, kGamma})
            if (!CheckReaderRange(layer->FindSubItemByData(tag), "Angles")) return false;
        const std::vector<CGUIProp*> cells = CellGroups(layer);
        const bool anyAtom = std::any_of(cells.begin(), cells.end(), [](CGUIProp* cell) {
            return std::any_of(std::begin(kAtomTags), std::end(kAtomTags), [cell](std::uint32_t tag) {
                const CGUIProp* atom = cell->FindSubItemByData(tag);
                return atom && atom->GetSelectedOption() > 0;
            });
        });
        if (!anyAtom) {
            CLayer stored(0);
            StoreLayer(layer, stored);
            return ReportInvalidValue(EmptyCellProblem(static_cast<size_t>(layerNumber), stored.m_Name),
                                      cells.empty() ? layer : cells.front()->FindSubItemByData(kAtom1));
        }
        for (CGUIProp* cell : cells) {
            const double ratio = Number(cell, kRatio);
            if (!(ratio >= 0 && ratio <= 1.0))
                return ReportInvalidValue(EditorText(IDS_RATIO_RANGE), cell->FindSubItemByData(kRatio));
            for (std::uint32_t tag : {kEnergy1, kEnergy2})
                if (!(Number(cell, tag) > 0))
                    return ReportInvalidValue(positive, cell->FindSubItemByData(tag));
            for (std::uint32_t tag : {kEnergy1, kEnergy2})
                if (!CheckReaderRange(cell->FindSubItemByData(tag), "XTal energy")) return false;
            for (std::uint32_t tag : {kCellX, kCellY, kCellZ})
                if (!CheckReaderRange(cell->FindSubItemByData(tag), "XTal position")) return false;
        }
        // The cell as the simulator's set-up builds it.
        std::vector<CellSite> sites;
        for (CGUIProp* cell : cells) {
            const bool atom =
                std::any_of(std::begin(kAtomTags), std::end(kAtomTags), [cell](std::uint32_t tag) {
                    const CGUIProp* a = cell->FindSubItemByData(tag);
                    return a && a->GetSelectedOption() > 0;
                });
            const CGUIProp* centring = cell->FindSubItemByData(kCentring);
            if (atom)
                sites.push_back({Number(cell, kCellX), Number(cell, kCellY), Number(cell, kCellZ),
                                 (centring ? centring->GetSelectedOption() : 0) + 1});
        }
        const double lattice[3] = {Number(layer, kLatticeX), Number(layer, kLatticeY),
                                   Number(layer, kLatticeZ)};
        const double angles[3] = {Number(layer, kAlpha), Number(layer, kBeta), Number(layer, kGamma)};
        // (A radius the reader refuses is refused on its own page.)
        const double radius = InteractionRadius();
        if (const std::string cellProblem =
                RangeProblem("InteractionRadius", "", radius).empty()
                    ? CellProblem(static_cast<size_t>(layerNumber), lattice, angles, sites, radius, &edge)
                    : std::string();
            !cellProblem.empty())
            return ReportInvalidValue(cellProblem, layer->FindSubItemByData(CellItem(edge)));
    }
    return true;
}

double CSimPPg3::InteractionRadius() const
{
    constexpr std::uint32_t kRadiusItem = 1; // "Radio Interacción" on "Avanzado 2"
    if (CSimPPgX* page = Sheet() ? Sheet()->GetPage(CSimPSht::kAdvanced2Page) : nullptr;
        page && page->IsCreated())
        if (const CGUIProp* item = page->Grid().FindItemByData(kRadiusItem))
            if (const auto* d = std::get_if<double>(&item->GetValue())) return *d;
    return Simulation()->m_InteractionRadius;
}

bool CSimPPg3::ApplyGrid()
{
    CSimulation& s = *Simulation();
    s.DeleteAllLayers();
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
        CGUIProp* group = m_Grid.GetProperty(i);
        if (group->GetData() != kLayer) continue;
        auto layer = std::make_unique<CLayer>(0);
        StoreLayer(group, *layer);
        s.m_Layers.push_back(std::move(layer));
    }
    return true;
}

bool CSimPPg3::ValidateUnbuilt()
{
    const CSimulation& s = *Simulation();
    for (size_t n = 0; n < s.m_Layers.size(); ++n) {
        const CLayer& layer = *s.m_Layers[n];
        const bool any = std::any_of(layer.m_Cells.begin(), layer.m_Cells.end(), [](const auto& c) {
            return NamesAtom(c->m_Symbol1, c->m_Atom1) || NamesAtom(c->m_Symbol2, c->m_Atom2);
        });
        if (!any) return ReportInvalidValue(EmptyCellProblem(n + 1, layer.m_Name), nullptr);
    }
    // The cells as stored, against an interaction radius "Avanzado 2" may
    // have changed: shown on this page with the value to mend selected.
    const double radius = InteractionRadius();
    if (!RangeProblem("InteractionRadius", "", radius).empty()) return true; // refused on its own page
    for (size_t n = 0; n < s.m_Layers.size(); ++n) {
        const CLayer& layer = *s.m_Layers[n];
        std::vector<CellSite> sites;
        for (const auto& c : layer.m_Cells)
            if (NamesAtom(c->m_Symbol1, c->m_Atom1) || NamesAtom(c->m_Symbol2, c->m_Atom2))
                sites.push_back({c->m_X, c->m_Y, c->m_Z, c->m_Centring + 1});
        int edge = 0;
        const std::string problem =
            CellProblem(n + 1, layer.m_LatticeParameter, layer.m_Angles, sites, radius, &edge);
        if (problem.empty()) continue;
        if (Sheet()) Sheet()->SetActivePage(CSimPSht::kTargetPage);
        const auto items = simpages::ItemsByData(m_Grid, CellItem(edge));
        return ReportInvalidValue(problem, n < items.size() ? items[n] : nullptr);
    }
    return true;
}

void CSimPPg3::CompleteUnbuilt()
{
    for (const auto& layer : Simulation()->m_Layers)
        for (const auto& cell : layer->m_Cells) {
            cell->m_Atom1 = ResolveAtom(cell->m_Symbol1, cell->m_Atom1);
            cell->m_Atom2 = ResolveAtom(cell->m_Symbol2, cell->m_Atom2);
        }
}

CGUIProp* CSimPPg3::LayerOf(CGUIProp* item) const
{
    while (item && item->GetParent())
        item = item->GetParent();
    return item && item->GetData() == kLayer ? item : nullptr;
}

void CSimPPg3::RequestElement(const std::string& symbol)
{
    if (Sheet()) Sheet()->OnAddElement(symbol);
}

void CSimPPg3::ShowCrystal(CGUIProp* item)
{
    CGUIProp* group = LayerOf(item);
    if (!group) return;
    m_previewLayer = group->Serial();
    CCrystalModel model(m_pExplorer->GetWidth(), m_pExplorer->GetHeight());
    CLayer layer(0);
    StoreLayer(group, layer);
    model.Build(layer, Simulation());
    m_pExplorer->Navigate(kyt::WorkingFolder() + "data/index.html");
}

void CSimPPg3::OnElementsChanged(int position)
{
    if (IsCreated())
        for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
            CGUIProp* layer = m_Grid.GetProperty(i);
            if (layer->GetData() != kLayer) continue;
            for (CGUIProp* cell : CellGroups(layer))
                for (std::uint32_t tag : {kAtom1, kAtom2})
                    if (CGUIProp* atom = cell->FindSubItemByData(tag)) FillElementOptions(atom, position);
        }
    // The stored cells too, built or not: the element list has already changed.
    if (position != -1) RenumberCellReferences(*Simulation(), position);
}

bool CSimPPg3::CanRemoveElement(int position)
{
    if (!IsCreated()) return !CellsReference(*Simulation(), position);
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i) {
        CGUIProp* layer = m_Grid.GetProperty(i);
        if (layer->GetData() != kLayer) continue;
        for (CGUIProp* cell : CellGroups(layer))
            for (std::uint32_t tag : {kAtom1, kAtom2}) {
                CGUIProp* atom = cell->FindSubItemByData(tag);
                if (atom && atom->GetSelectedOption() == position)
                    return ReportInvalidValue(EditorText(IDS_IN_USE), atom);
            }
    }
    return true;
}

void CSimPPg3::OnPageCommand(int commandId)
{
    switch (commandId) {
    case kAddLayer:
        break; // the button only opens its menu
    case kRemoveLayer:
        RemoveLayer();
        break;
    case kAddCell:
        AddCell();
        break;
    case kRemoveCell:
        RemoveCell();
        break;
    case kSaveMaterial:
        SaveLayerAsMaterial();
        break;
    case kShowMaterials:
        if (m_pMaterials) ShowMaterialsDialog(*m_pMaterials);
        break;
    default:
        if (commandId >= kFirstMaterial && commandId <= kLastMaterial) AddLayerFromMaterial(commandId);
        break;
    }
}

void CSimPPg3::AddLayerFromMaterial(int command)
{
    const CMaterial* material = m_pMaterials ? m_pMaterials->FromCommand(command) : nullptr;
    if (!material) return;
    CLayer layer(0);
    MaterialToLayer(*material, layer, Simulation());
    // The new layer goes under the others: it starts where the last one ends,
    // when that one has an end above the new layer's own.
    double lastXMax = -1;
    for (int i = 0; i < m_Grid.GetPropertyCount(); ++i)
        if (CGUIProp* group = m_Grid.GetProperty(i); group->GetData() == kLayer) lastXMax = Number(group, kXMax);
    if (lastXMax > layer.m_XMin && lastXMax < layer.m_XMax) layer.m_XMin = lastXMax;
    AddLayerGroup(layer);
    SetModified(true);
}

void CSimPPg3::RemoveLayer()
{
    CGUIProp* layer = LayerOf(m_Grid.GetCurSel());
    if (!layer) return;
    if (m_Grid.GetPropertyCount() == 1) {
        kyt::UIService().MessageBox(EditorText(IDS_LAST_LAYER), {}, kyt::MsgIcon::Information,
                                    kyt::MsgButtons::Ok);
        return;
    }
    layer->Remove();
    m_Grid.RenumberGroups(kLayer, EditorText(IDS_LAYER), 1);
    SetModified(true);
}

void CSimPPg3::AddCell()
{
    CGUIProp* selected = m_Grid.GetCurSel();
    if (!selected) return;
    CGUIProp* crystal = selected->FindAncestorByData(kCrystal);
    if (!crystal) {
        CGUIProp* layer = LayerOf(selected);
        crystal = layer ? layer->FindSubItemByData(kCrystal) : nullptr;
    }
    if (!crystal) return;
    AddCellGroup(CCell(), crystal);
    SetModified(true);
    ShowCrystal(crystal);
}

void CSimPPg3::RemoveCell()
{
    CGUIProp* selected = m_Grid.GetCurSel();
    CGUIProp* cell = selected ? selected->FindAncestorByData(kCell) : nullptr;
    if (!cell) return;
    CGUIProp* crystal = cell->GetParent();
    CGUIProp* layer = LayerOf(cell);
    if (!cell->Remove()) return;
    m_Grid.RenumberGroups(kCell, EditorText(IDS_CELL), -1, crystal);
    m_Grid.NotifyLayoutChanged();
    SetModified(true);
    ShowCrystal(layer);
    m_Grid.SetCurSel(layer);
}

void CSimPPg3::SaveLayerAsMaterial()
{
    CGUIProp* group = LayerOf(m_Grid.GetCurSel());
    if (!group || !m_pMaterials) return;
    CLayer layer(0);
    StoreLayer(group, layer);
    auto material = std::make_unique<CMaterial>(MaterialFromLayer(layer, Simulation()));
    if (!m_pMaterials->Add(material, false, true)) return;
    // The list took the material with the name given in the dialog.
    const std::string& name = m_pMaterials->GetAt(m_pMaterials->GetCount() - 1).Name;
    if (CGUIProp* title = group->FindSubItemByData(kMaterial)) title->SetName(MaterialPrefix() + name);
}

std::vector<int> CSimPPg3::ContextCommands(CGUIProp* item) const
{
    std::vector<int> commands;
    if (item && LayerOf(item)) {
        if (item->FindAncestorByData(kMaterial)) {
            commands.push_back(kSaveMaterial);
            commands.push_back(0);
        }
        if (item->FindAncestorByData(kCell)) commands.push_back(kRemoveCell);
        commands.push_back(kAddCell);
        commands.push_back(0);
        commands.push_back(kRemoveLayer);
    }
    return commands;
}

void CSimPPg3::OnPropContextMenu(CGUIProp* item)
{
    if (IsReadOnly()) return;
    QMenu menu(this);
    for (int command : ContextCommands(item)) {
        if (command == 0) {
            menu.addSeparator();
            continue;
        }
        const int text = command == kSaveMaterial ? IDS_SAVE_MATERIAL
                         : command == kRemoveCell ? IDS_REMOVE_CELL
                         : command == kAddCell    ? IDS_ADD_CELL
                                                  : IDS_REMOVE_LAYER;
        QAction* action = menu.addAction(QString::fromStdString(EditorText(text)));
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    QMenu* materials = menu.addMenu(QString::fromStdString(EditorText(IDS_ADD_LAYER)));
    FillMaterialsMenu(*materials);
    menu.exec(QCursor::pos());
}

void CSimPPg3::OnPropSelChanged(CGUIProp* newItem, CGUIProp*)
{
    CGUIProp* layer = LayerOf(newItem);
    if (layer && layer->Serial() != m_previewLayer) ShowCrystal(layer);
}

void CSimPPg3::OnPropertyChanged(CGUIProp* item)
{
    CSimPPgX::OnPropertyChanged(item);
    const std::uint32_t tag = item->GetData();
    if (tag >= kLatticeX && tag <= kCellZ) ShowCrystal(item);
}
