// Target materials: the eight built-in crystals, the user's own materials kept
// in "data/materials.dat" under the working folder, the application's
// materials popup menu, and the form that names a new material.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uiservice.h"

// Second element of a site that holds one element.
inline constexpr std::string_view kUndefinedElement = "Undefined";

// One basis atom of a material's cell: positions are fractions of the
// lattice vectors; ratio is the share of the first element on the site.
struct MaterialAtom
{
    std::string Element1;
    std::string Element2 = std::string(kUndefinedElement);
    double Ratio = 1.0;
    int32_t Centring = 0; // 0 primitive .. 5 face-centred
    double X = 0.0, Y = 0.0, Z = 0.0;
    double E1 = 15.0, E2 = 15.0; // displacement energies (eV); not stored in the file
};

// A material: the lattice constants (Å), the cell angles (degrees) and the basis.
struct CMaterial
{
    std::string Name;
    double A = 5.431, B = 5.431, C = 5.431;
    double Alpha = 90.0, Beta = 90.0, Gamma = 90.0;
    std::vector<MaterialAtom> Atoms;
};

class CLayer;
class CSimulation;

// A simulation's layer read as a material. A site's symbols are the editor's
// when it set them, else the names of the simulation's elements its species
// numbers point at (a layer loaded from a ".sim" file has only the numbers);
// without either a symbol stays "Undefined".
CMaterial MaterialFromLayer(const CLayer& layer, const CSimulation* simulation = nullptr);

// Gives layer the material's name, lattice, angles and basis. The layer's own
// members (state, depth range, density table) stay. Species numbers are looked
// up by symbol in the simulation's elements; 0 when there is none or no
// simulation, until the editor resolves them.
void MaterialToLayer(const CMaterial& material, CLayer& layer, const CSimulation* simulation = nullptr);

// The materials popup menu as a model: item i shows material i's name and
// carries the command kFirstCommand + i.
class CMaterialsMenu {
public:
    static constexpr int kFirstCommand = 32805;
    struct Item {
        std::string Text;
        int Command;
    };
    void Append(std::string text);
    void RemoveAt(size_t position);
    const std::vector<Item>& Items() const { return m_items; }
    // Position of the material a command stands for, or -1.
    int PositionOf(int command) const;

private:
    std::vector<Item> m_items;
};

// The owning list of materials: the built-ins first, then the user's.
class CMaterialList {
public:
    static constexpr size_t kMaxMaterials = 999;

    CMaterialList() = default;
    CMaterialList(const CMaterialList&) = delete;
    CMaterialList& operator=(const CMaterialList&) = delete;

    // Appends material and takes it (material becomes empty). Refuses, leaving
    // material with the caller and returning false: a full list (message 466),
    // unless skipCheck a material equal to a listed one (message 467), and with
    // askName a naming form cancelled. With askName the material takes the name
    // accepted in the form.
    bool Add(std::unique_ptr<CMaterial>& material, bool skipCheck, bool askName);
    // Removes and deletes the material at position and its menu item; the
    // later items take the commands of their new positions.
    void RemoveAndDeleteAt(size_t position);
    // Same lattice, angles and basis atoms (elements, ratio, centring, position),
    // all exactly; names and energies are not compared.
    static bool IsSameMaterial(const CMaterial& a, const CMaterial& b);
    // Rounds the material's numbers to the six significant digits the file
    // keeps of them.
    static void AsWritten(CMaterial& m);

    // The built-in materials, then those of "materials.dat". A missing file is
    // silently nothing; a read error shows message 415 and keeps what was read;
    // a material that cannot be read whole shows message 415 and is kept as
    // its lines, which every later save writes back unchanged; so are a
    // material identical to an earlier one and those beyond the limit, named
    // in one message.
    void Load();
    // Writes the user materials to "materials.dat" (atomically). On failure shows
    // message 415 and returns false, the previous file untouched.
    bool Save() const;
    // Saves only when materials were added or removed since the load or the
    // last save: the file is never rewritten just because the program ends.
    bool SaveIfChanged() const;

    // Adds the built-in materials (the first step of Load).
    void AddBuiltIns();
    // Reads materials from the text of a materials file (UTF-8). False when a
    // record could not be read (it is kept for MaterialsText); *reason then
    // names the first such record. A material identical to one listed before
    // it, and any beyond the list's limit, is not listed but kept the same
    // way; *notTaken then gets the text that names them.
    bool ReadMaterialsText(std::string_view text, std::string* reason = nullptr, std::string* notTaken = nullptr);
    // The text of the materials file for the user materials (UTF-8).
    std::string MaterialsText() const;

    // "data/materials.dat" under the working folder.
    static std::string FilePath();

    size_t GetCount() const { return m_list.size(); }
    size_t GetBuiltInCount() const { return m_builtInCount; }
    const CMaterial& GetAt(size_t position) const { return *m_list.at(position); }
    const CMaterialsMenu& Menu() const { return m_menu; }
    // The material a menu command stands for, or nullptr.
    const CMaterial* FromCommand(int command) const;

private:
    std::vector<std::unique_ptr<CMaterial>> m_list;
    std::vector<std::string> m_unreadable; // records not listed (damaged, twins, beyond the limit), as read
    std::string m_orphanLines;             // data lines read before any name
    mutable bool m_changed = false;
    size_t m_builtInCount = 0;
    CMaterialsMenu m_menu;
};

// Why a material name could not be written to "materials.dat" and read back
// as the same name.
enum class MaterialNameProblem { None, Empty, LineEnd, StartsWithNumber, NotInFileEncoding };
MaterialNameProblem CheckMaterialName(std::string_view name);
// The message the naming dialog shows for a problem ("" for None and Empty,
// which has its own).
std::string MaterialNameProblemText(MaterialNameProblem problem, std::string_view name);

// The materials dialog as a form model. Naming mode asks for the name of a
// material being saved; listing mode lists the materials and lets the user
// delete user materials. Both run modally through the UI service.
class CMaterialNameDlg : public kyt::IModalDialog {
public:
    static constexpr size_t kMaxNameChars = 50;

    // Naming mode: *name receives the accepted name.
    CMaterialNameDlg(std::string* name, CMaterialList& list);
    // Listing mode.
    explicit CMaterialNameDlg(CMaterialList& list);

    std::string_view DialogName() const override { return "CMaterialNameDlg"; }

    // Fills the caption and the list (one row per material, in list order).
    void OnInitDialog();
    // True when the dialog closes. Naming: refuses an empty name (474), a
    // name the materials file could not give back (see CheckMaterialName)
    // and a name equal, without regard to case, to a listed one (475).
    bool OnOK();
    // Deletes the material of the selected row unless it is a built-in (476).
    void OnDeleteMaterial();

    bool IsNaming() const { return m_name != nullptr; }
    void SetEditText(std::string text) { m_edit = std::move(text); }
    const std::string& EditText() const { return m_edit; }
    void SetSelection(int row) { m_selection = row; }
    const std::string& Caption() const { return m_caption; }
    const std::vector<std::string>& Rows() const { return m_rows; }

private:
    std::string* m_name = nullptr;
    CMaterialList& m_list;
    std::string m_edit, m_caption;
    std::vector<std::string> m_rows;
    int m_selection = -1;
};

// Runs the materials dialog in listing mode.
void ShowMaterialsDialog(CMaterialList& list);
