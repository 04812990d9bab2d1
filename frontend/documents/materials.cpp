#include "materials.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "encoding.h"
#include "folders.h"
#include "numbers.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"

namespace {

constexpr int kMaterialsFileErrorText = 415;
constexpr int kListFullText = 466;      // "Ya no se pueden guardar más materiales"
constexpr int kSameMaterialText = 467;  // "Ya existe un material idéntico guardado"
constexpr int kEmptyNameText = 474;     // "Debe escribir un nombre"
constexpr int kNameTakenText = 475;     // "Ya existe un material con ese nombre"
constexpr int kBuiltInText = 476;       // "Ese material no puede ser eliminado"
constexpr int kNamingCaption = 477;     // "Introduzca el nombre"
constexpr int kListingCaption = 478;    // "Lista de Materiales"
constexpr int kFirstBuiltInName = 468;  // names of built-ins 1..6 are strings 468..473

// The loader's account of materials it did not take, in the interface's
// language: the language module's text when it has one, else the program's own.
enum NotTakenText : int {
    TwinOf = 5380,      // material, the one it repeats
    AndMore = 5381,     // count
    KeptInTheFile = 5382,
};
std::string NotTakenString(NotTakenText id, std::initializer_list<std::string_view> args = {})
{
    static constexpr kyt::StringEntry kSpanish[] = {
        {TwinOf, "\"%s\" (igual que \"%s\")"},
        {AndMore, "y %s más"},
        {KeptInTheFile, "No se han cargado, y el fichero de materiales los conserva sin cambios."},
    };
    return kyt::LoadString(id, kSpanish, args);
}

struct BuiltInAtom {
    const char* element1;
    const char* element2; // nullptr: one element on the site
    double ratio;
    double x, y, z;
    int centring;
};

struct BuiltIn {
    const char* fixedName; // nullptr: the string-table name
    double a, b, c, alpha, beta, gamma;
    std::vector<BuiltInAtom> atoms;
};

// The built-in crystals. The values are the tabulated ones as they stand:
// 6H-SiC has sites at z = 1.3333 and 1.458, outside the unit cell, and the
// silicon dioxide cell has gamma = 60.
const std::vector<BuiltIn>& BuiltIns()
{
    static const std::vector<BuiltIn> table = {
        {nullptr, 5.431, 5.431, 5.431, 90, 90, 90,
         {{"Si", nullptr, 1.0, 0, 0, 0, 5}, {"Si", nullptr, 1.0, 0.25, 0.25, 0.25, 5}}},
        {nullptr, 4.91304, 4.91304, 5.40463, 90, 90, 60,
         {{"Si", nullptr, 1.0, 0.3333, -0.465, -0.465, 0},
          {"Si", nullptr, 1.0, 0, 0, 0.465, 0},
          {"Si", nullptr, 1.0, 0.6666, 0.465, 0, 0},
          {"O", nullptr, 1.0, 0.12, 0.272, 0.415, 0},
          {"O", nullptr, 1.0, 0.4533, -0.415, -0.143, 0},
          {"O", nullptr, 1.0, 0.7866, 0.143, -0.272, 0},
          {"O", nullptr, 1.0, -0.12, -0.272, 0.143, 0},
          {"O", nullptr, 1.0, 0.5467, 0.415, 0.272, 0},
          {"O", nullptr, 1.0, 0.2133, -0.143, -0.415, 0}}},
        {nullptr, 5.6537, 5.6537, 5.6537, 90, 90, 90,
         {{"Ga", nullptr, 1.0, 0, 0, 0, 5}, {"As", nullptr, 1.0, 0.25, 0.25, 0.25, 5}}},
        {nullptr, 3.1872, 3.1872, 5.1818, 90, 90, 120,
         {{"Ga", nullptr, 1.0, 0, 0, 0, 0},
          {"Ga", nullptr, 1.0, 0.3333, 0.6666, 0.5, 0},
          {"N", nullptr, 1.0, 0, 0, 0.3772, 0},
          {"N", nullptr, 1.0, 0.3333, 0.6666, 0.8772, 0}}},
        {nullptr, 5.8687, 5.8687, 5.8687, 90, 90, 90,
         {{"P", nullptr, 1.0, 0, 0, 0, 5}, {"In", nullptr, 1.0, 0.25, 0.25, 0.25, 5}}},
        {nullptr, 6.479, 6.479, 6.479, 90, 90, 90,
         {{"Sb", nullptr, 1.0, 0, 0, 0, 5}, {"In", nullptr, 1.0, 0.25, 0.25, 0.25, 5}}},
        {"In_x Ga_1-x As", 5.868, 5.868, 5.868, 90, 90, 90,
         {{"In", "Ga", 0.53, 0, 0, 0, 5}, {"As", nullptr, 1.0, 0.25, 0.25, 0.25, 5}}},
        {"6H-SiC", 3.073, 3.073, 15.08, 90, 90, 120,
         {{"C", nullptr, 1.0, 0, 0, 0, 0},
          {"C", nullptr, 1.0, 0, 0, 0.5, 0},
          {"C", nullptr, 1.0, 0.3333, 0.6666, 0.1666, 0},
          {"C", nullptr, 1.0, 0.6666, 0.3333, 0.6666, 0},
          {"C", nullptr, 1.0, 0.3333, 0.6666, 0.8333, 0},
          {"C", nullptr, 1.0, 0.6666, 0.3333, 1.3333, 0},
          {"Si", nullptr, 1.0, 0, 0, 0.125, 0},
          {"Si", nullptr, 1.0, 0, 0, 0.625, 0},
          {"Si", nullptr, 1.0, 0.3333, 0.6666, 0.291, 0},
          {"Si", nullptr, 1.0, 0.6666, 0.3333, 0.791, 0},
          {"Si", nullptr, 1.0, 0.3333, 0.6666, 0.958, 0},
          {"Si", nullptr, 1.0, 0.6666, 0.3333, 1.458, 0}}},
    };
    return table;
}

// The first n characters of a UTF-8 text.
std::string CutNameChars(std::string_view utf8, size_t n)
{
    size_t chars = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (chars == n) return std::string(utf8.substr(0, i));
            ++chars;
        }
    }
    return std::string(utf8);
}

std::string TrimSpaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// A name as the file keeps it: without surrounding spaces, at most the
// dialog's number of characters (cut, then trimmed again: a cut may end in
// a space the reader would drop).
std::string FileName(std::string_view text)
{
    return TrimSpaces(CutNameChars(TrimSpaces(text), CMaterialNameDlg::kMaxNameChars));
}

// A line of the materials file split at blanks and tabs.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A line that starts with a number belongs to a material's data, never names one.
bool LooksLikeData(const std::vector<std::string_view>& w)
{
    return !w.empty() && kyt::ParseDouble(w.front()).has_value();
}

} // namespace

MaterialNameProblem CheckMaterialName(std::string_view name)
{
    if (Words(name).empty()) return MaterialNameProblem::Empty;
    if (name.find_first_of("\r\n") != std::string_view::npos) return MaterialNameProblem::LineEnd;
    // The file starts a material at a line that is not data: a name whose
    // first word is a number ("100 nm SiO2", "1e3", "inf", "nan oxide")
    // would read back as a lattice or basis line.
    if (LooksLikeData(Words(name))) return MaterialNameProblem::StartsWithNumber;
    if (kyt::Cp1252ToUtf8(kyt::Utf8ToCp1252(name)) != name) return MaterialNameProblem::NotInFileEncoding;
    return MaterialNameProblem::None;
}

// ---------------------------------------------------------------------------

void CMaterialsMenu::Append(std::string text)
{
    m_items.push_back({std::move(text), kFirstCommand + static_cast<int>(m_items.size())});
}

void CMaterialsMenu::RemoveAt(size_t position)
{
    if (position >= m_items.size()) return;
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
    // Commands follow positions, so a command always names the material shown there.
    for (size_t i = position; i < m_items.size(); ++i) m_items[i].Command = kFirstCommand + static_cast<int>(i);
}

int CMaterialsMenu::PositionOf(int command) const
{
    const int p = command - kFirstCommand;
    return p >= 0 && static_cast<size_t>(p) < m_items.size() ? p : -1;
}

// ---------------------------------------------------------------------------

void CMaterialList::AsWritten(CMaterial& m)
{
    auto round = [](double& v) {
        if (const auto back = kyt::ParseDouble(kyt::FormatC("%.6g", v))) v = *back;
    };
    for (double* v : {&m.A, &m.B, &m.C, &m.Alpha, &m.Beta, &m.Gamma})
        round(*v);
    for (MaterialAtom& a : m.Atoms)
        for (double* v : {&a.X, &a.Y, &a.Z, &a.Ratio})
            round(*v);
}

bool CMaterialList::IsSameMaterial(const CMaterial& a, const CMaterial& b)
{
    if (a.A != b.A || a.B != b.B || a.C != b.C || a.Alpha != b.Alpha || a.Beta != b.Beta || a.Gamma != b.Gamma)
        return false;
    if (a.Atoms.size() != b.Atoms.size()) return false;
    for (size_t i = 0; i < a.Atoms.size(); ++i) {
        const MaterialAtom& p = a.Atoms[i];
        const MaterialAtom& q = b.Atoms[i];
        if (p.Element1 != q.Element1 || p.Element2 != q.Element2 || p.Ratio != q.Ratio ||
            p.Centring != q.Centring || p.X != q.X || p.Y != q.Y || p.Z != q.Z)
            return false;
    }
    return true;
}

bool CMaterialList::Add(std::unique_ptr<CMaterial>& material, bool skipCheck, bool askName)
{
    if (!material) return false;
    // The list holds what the file holds: two materials that differ only
    // beyond the written digits are the same material, here as after a load.
    AsWritten(*material);
    if (m_list.size() >= kMaxMaterials) {
        kyt::ShowMessageId(kListFullText, kyt::MsgIcon::Warning);
        return false;
    }
    if (!skipCheck && std::any_of(m_list.begin(), m_list.end(),
                                  [&](const auto& m) { return IsSameMaterial(*m, *material); })) {
        kyt::ShowMessageId(kSameMaterialText, kyt::MsgIcon::Warning);
        return false;
    }
    if (askName) {
        std::string name = CutNameChars(material->Name, CMaterialNameDlg::kMaxNameChars);
        CMaterialNameDlg dlg(&name, *this);
        if (kyt::UIService().DoModal(dlg) != kyt::MsgResult::Ok) return false;
        material->Name = name;
    }
    m_menu.Append(material->Name);
    m_list.push_back(std::move(material));
    m_changed = true;
    return true;
}

void CMaterialList::RemoveAndDeleteAt(size_t position)
{
    if (position >= m_list.size()) return;
    m_list.erase(m_list.begin() + static_cast<std::ptrdiff_t>(position));
    m_menu.RemoveAt(position);
    m_changed = true;
}

const CMaterial* CMaterialList::FromCommand(int command) const
{
    const int p = m_menu.PositionOf(command);
    return p < 0 ? nullptr : m_list[static_cast<size_t>(p)].get();
}

std::string CMaterialList::FilePath()
{
    return kyt::WorkingFolder() + "data/materials.dat";
}

void CMaterialList::AddBuiltIns()
{
    int index = 0;
    for (const BuiltIn& b : BuiltIns()) {
        auto m = std::make_unique<CMaterial>();
        m->A = b.a, m->B = b.b, m->C = b.c;
        m->Alpha = b.alpha, m->Beta = b.beta, m->Gamma = b.gamma;
        for (const BuiltInAtom& a : b.atoms) {
            MaterialAtom atom;
            atom.Element1 = a.element1;
            atom.Element2 = a.element2 ? a.element2 : std::string(kUndefinedElement);
            atom.Ratio = a.ratio;
            atom.Centring = a.centring;
            atom.X = a.x, atom.Y = a.y, atom.Z = a.z;
            m->Atoms.push_back(std::move(atom));
        }
        m->Name = b.fixedName ? b.fixedName : kyt::LoadString(kFirstBuiltInName + index);
        Add(m, true, false);
        ++index;
    }
    m_builtInCount = m_list.size();
}

namespace {

std::optional<double> FiniteNumber(std::string_view word)
{
    const auto v = kyt::ParseDouble(word);
    return v && std::isfinite(*v) ? v : std::nullopt;
}

// The lattice line: six numbers and nothing else.
bool ReadLattice(const std::vector<std::string_view>& w, CMaterial& m)
{
    if (w.size() != 6) return false;
    double v[6];
    for (size_t k = 0; k < 6; ++k) {
        const auto n = FiniteNumber(w[k]);
        if (!n) return false;
        v[k] = *n;
    }
    m.A = v[0], m.B = v[1], m.C = v[2], m.Alpha = v[3], m.Beta = v[4], m.Gamma = v[5];
    return true;
}

// A basis line: x y z ratio, the centring (a whole number 0..5) and two
// element words. A number is taken only whole: "1.0" is no centring.
bool ReadAtom(const std::vector<std::string_view>& w, MaterialAtom& a)
{
    if (w.size() != 7) return false;
    double v[4];
    for (size_t k = 0; k < 4; ++k) {
        const auto n = FiniteNumber(w[k]);
        if (!n) return false;
        v[k] = *n;
    }
    const auto centring = kyt::ParseInt(w[4]);
    if (!centring || *centring < 0 || *centring > 5) return false;
    if (w[5].size() > 15 || w[6].size() > 15 || FiniteNumber(w[5]) || FiniteNumber(w[6])) return false;
    // A control character (a NUL above all) would not survive the write.
    for (const std::string_view word : {w[5], w[6]})
        if (std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            return false;
    a.X = v[0], a.Y = v[1], a.Z = v[2], a.Ratio = v[3];
    a.Centring = static_cast<int32_t>(*centring);
    a.Element1 = std::string(w[5]);
    a.Element2 = std::string(w[6]);
    return true;
}

} // namespace

bool CMaterialList::ReadMaterialsText(std::string_view text, std::string* reason, std::string* notTaken)
{
    // A record is a name line, a lattice line and its basis lines. A record
    // with any line that cannot be read is kept, as its lines, to be written
    // back unchanged: a damaged material is reported, never dropped.
    struct Record {
        std::vector<std::string_view> lines;
        std::unique_ptr<CMaterial> material;
        bool damaged = false;
        bool haveLattice = false;
    };
    std::vector<Record> records;
    std::vector<std::string_view> orphan; // data lines before any name
    for (std::string_view line : kyt::SplitLines(text)) {
        // A line end written on another system may carry more than one CR.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto w = Words(line);
        if (w.empty()) continue;
        Record* r = records.empty() ? nullptr : &records.back();
        // Every line that is not data starts a record: a name that follows a
        // name without a lattice is a material of its own, not the lattice
        // of the one before.
        if (!LooksLikeData(w)) {
            Record next;
            next.lines.push_back(line);
            next.material = std::make_unique<CMaterial>();
            next.material->Name = FileName(line);
            // A name the reader could not find again in what the writer
            // writes (its cut form a number, a stray CR) keeps its lines.
            next.damaged = CheckMaterialName(next.material->Name) != MaterialNameProblem::None;
            records.push_back(std::move(next));
            continue;
        }
        if (!r) {
            orphan.push_back(line);
            continue;
        }
        r->lines.push_back(line);
        if (r->damaged) continue;
        if (!r->haveLattice) {
            r->haveLattice = ReadLattice(w, *r->material);
            r->damaged = !r->haveLattice;
        } else {
            MaterialAtom a;
            if (ReadAtom(w, a))
                r->material->Atoms.push_back(std::move(a));
            else
                r->damaged = true;
        }
    }
    bool whole = orphan.empty();
    auto note = [&](const std::string& what) {
        if (reason && reason->empty()) *reason = what;
    };
    if (!orphan.empty()) {
        note("Unreadable material data: " + std::string(orphan.front()));
        // Kept where it was, ahead of every material: written anywhere else
        // it would read back as the data of the material before it.
        for (std::string_view l : orphan) m_orphanLines.append(l).append("\n");
    }
    std::vector<std::string> twins, overLimit;
    auto keepLines = [&](const Record& r) {
        std::string lines;
        for (std::string_view l : r.lines) lines.append(l).append("\n");
        m_unreadable.push_back(std::move(lines));
    };
    for (Record& r : records) {
        if (!r.damaged && !r.haveLattice) r.damaged = true; // a name with no lattice
        if (r.damaged) {
            whole = false;
            note("Unreadable material: " + r.material->Name);
            keepLines(r);
            continue;
        }
        // A material the list cannot take is named to the user and kept, as
        // its lines, for every later save: the file loses nothing.
        AsWritten(*r.material);
        if (m_list.size() >= kMaxMaterials) {
            overLimit.push_back(r.material->Name);
            keepLines(r);
            continue;
        }
        const auto twin = std::find_if(m_list.begin(), m_list.end(),
                                       [&](const auto& m) { return IsSameMaterial(*m, *r.material); });
        if (twin != m_list.end()) {
            twins.push_back(NotTakenString(TwinOf, {r.material->Name, (*twin)->Name}));
            keepLines(r);
            continue;
        }
        (void)Add(r.material, true, false);
    }
    if (notTaken && (!twins.empty() || !overLimit.empty())) {
        // At most this many names a kind; the rest are counted.
        constexpr size_t kNamesShown = 20;
        auto list = [&](const std::vector<std::string>& names, bool quote) {
            std::string joined;
            for (size_t i = 0; i < names.size() && i < kNamesShown; ++i)
                joined += (i ? ", " : "") + (quote ? "\"" + names[i] + "\"" : names[i]);
            if (names.size() > kNamesShown) {
                // Two appends: " " + a temporary draws a false overlap warning from GCC 12 at -O3.
                joined += ' ';
                joined += NotTakenString(AndMore, {std::to_string(names.size() - kNamesShown)});
            }
            return joined;
        };
        if (!twins.empty()) *notTaken += kyt::LoadString(kSameMaterialText) + ": " + list(twins, false) + ".\n";
        if (!overLimit.empty()) *notTaken += kyt::LoadString(kListFullText) + ": " + list(overLimit, true) + ".\n";
        *notTaken += NotTakenString(KeptInTheFile);
    }
    return whole;
}

void CMaterialList::Load()
{
    AddBuiltIns();
    const std::string path = FilePath();
    if (!kyt::FileExists(path)) return;
    std::string bytes, error;
    if (!kyt::ReadFileText(path, bytes, &error)) {
        kyt::ShowMessageId(kMaterialsFileErrorText, kyt::MsgIcon::Error, {path, error});
        return;
    }
    std::string reason, notTaken;
    if (!ReadMaterialsText(kyt::Cp1252ToUtf8(bytes), &reason, &notTaken))
        kyt::ShowMessageId(kMaterialsFileErrorText, kyt::MsgIcon::Error, {path, reason});
    if (!notTaken.empty()) kyt::ShowMessage(notTaken, kyt::MsgIcon::Warning);
    m_changed = false;
}

std::string CMaterialList::MaterialsText() const
{
    std::string out = m_orphanLines;
    for (size_t i = m_builtInCount; i < m_list.size(); ++i) {
        const CMaterial& m = *m_list[i];
        out += "\n" + m.Name + "\n";
        out += kyt::FormatC("%#10.6g %#10.6g %#10.6g %#10.6g %#10.6g %#10.6g\n", m.A, m.B, m.C, m.Alpha, m.Beta,
                            m.Gamma);
        for (const MaterialAtom& a : m.Atoms)
            out += kyt::FormatC("%#10.6g %#10.6g %#10.6g %#10.6g %5i\t%-10s %-10s\n", a.X, a.Y, a.Z, a.Ratio,
                                a.Centring, a.Element1.c_str(), a.Element2.c_str());
    }
    // Records that could not be read go back as they were, for the user to mend.
    for (const std::string& kept : m_unreadable) out += "\n" + kept;
    return out;
}

bool CMaterialList::Save() const
{
    const std::string path = FilePath();
    std::string error;
    if (!kyt::WriteTextFileAtomic(path, kyt::Utf8ToCp1252(MaterialsText()), &error)) {
        kyt::ShowMessageId(kMaterialsFileErrorText, kyt::MsgIcon::Error, {path, error});
        return false;
    }
    m_changed = false;
    return true;
}

bool CMaterialList::SaveIfChanged() const
{
    return !m_changed || Save();
}

// ---------------------------------------------------------------------------

CMaterialNameDlg::CMaterialNameDlg(std::string* name, CMaterialList& list) : m_name(name), m_list(list)
{
    if (m_name) m_edit = *m_name;
}

CMaterialNameDlg::CMaterialNameDlg(CMaterialList& list) : m_list(list) {}

void CMaterialNameDlg::OnInitDialog()
{
    m_caption = kyt::LoadString(IsNaming() ? kNamingCaption : kListingCaption);
    m_rows.clear();
    for (const auto& item : m_list.Menu().Items()) m_rows.push_back(item.Text);
}

bool CMaterialNameDlg::OnOK()
{
    if (!IsNaming()) return true;
    const std::string name = FileName(m_edit);
    const MaterialNameProblem problem = CheckMaterialName(name);
    if (problem == MaterialNameProblem::Empty) {
        kyt::ShowMessageId(kEmptyNameText, kyt::MsgIcon::Information);
        return false;
    }
    if (problem != MaterialNameProblem::None) {
        kyt::ShowMessage(MaterialNameProblemText(problem, name), kyt::MsgIcon::Information);
        return false;
    }
    for (size_t i = 0; i < m_list.GetCount(); ++i) {
        if (kyt::EqualsNoCase(m_list.GetAt(i).Name, name)) {
            kyt::ShowMessageId(kNameTakenText, kyt::MsgIcon::Information);
            return false;
        }
    }
    *m_name = name;
    return true;
}

std::string MaterialNameProblemText(MaterialNameProblem problem, std::string_view name)
{
    const char* why = "";
    switch (problem) {
    case MaterialNameProblem::None:
    case MaterialNameProblem::Empty: return {};
    case MaterialNameProblem::LineEnd: why = "contiene un salto de línea"; break;
    case MaterialNameProblem::StartsWithNumber:
        why = "empieza por un número, y el fichero de materiales lo leería como datos del material anterior";
        break;
    case MaterialNameProblem::NotInFileEncoding:
        why = "contiene caracteres que el fichero de materiales no puede guardar";
        break;
    }
    return "El nombre \"" + std::string(name) + "\" " + why + ". Escriba otro nombre.";
}

void CMaterialNameDlg::OnDeleteMaterial()
{
    if (m_selection < 0 || static_cast<size_t>(m_selection) >= m_rows.size()) return;
    const size_t row = static_cast<size_t>(m_selection);
    if (row < m_list.GetBuiltInCount()) {
        kyt::ShowMessageId(kBuiltInText, kyt::MsgIcon::Information);
        return;
    }
    m_list.RemoveAndDeleteAt(row);
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(row));
    m_selection = -1;
}

void ShowMaterialsDialog(CMaterialList& list)
{
    CMaterialNameDlg dlg(list);
    (void)kyt::UIService().DoModal(dlg);
}

namespace {

std::string SiteSymbol(const std::string& editorSymbol, std::int32_t species, const CSimulation* simulation)
{
    if (!editorSymbol.empty() && editorSymbol != kUndefinedElement) return editorSymbol;
    if (simulation != nullptr && species >= 1 && static_cast<size_t>(species) <= simulation->m_Elements.size())
        return simulation->m_Elements[static_cast<size_t>(species) - 1]->m_Symbol;
    return std::string(kUndefinedElement);
}

} // namespace

CMaterial MaterialFromLayer(const CLayer& layer, const CSimulation* simulation)
{
    CMaterial m;
    m.Name = layer.m_Name;
    m.A = layer.m_LatticeParameter[0];
    m.B = layer.m_LatticeParameter[1];
    m.C = layer.m_LatticeParameter[2];
    m.Alpha = layer.m_Angles[0];
    m.Beta = layer.m_Angles[1];
    m.Gamma = layer.m_Angles[2];
    for (const auto& cell : layer.m_Cells) {
        MaterialAtom a;
        a.Element1 = SiteSymbol(cell->m_Symbol1, cell->m_Atom1, simulation);
        a.Element2 = SiteSymbol(cell->m_Symbol2, cell->m_Atom2, simulation);
        a.Ratio = cell->m_Ratio;
        a.Centring = cell->m_Centring;
        a.X = cell->m_X;
        a.Y = cell->m_Y;
        a.Z = cell->m_Z;
        a.E1 = cell->m_E1;
        a.E2 = cell->m_E2;
        m.Atoms.push_back(std::move(a));
    }
    return m;
}

void MaterialToLayer(const CMaterial& material, CLayer& layer, const CSimulation* simulation)
{
    layer.m_Name = material.Name;
    layer.m_LatticeParameter[0] = material.A;
    layer.m_LatticeParameter[1] = material.B;
    layer.m_LatticeParameter[2] = material.C;
    layer.m_Angles[0] = material.Alpha;
    layer.m_Angles[1] = material.Beta;
    layer.m_Angles[2] = material.Gamma;
    layer.m_Cells.clear();
    for (const MaterialAtom& a : material.Atoms) {
        // "Undefined" is the one-element site's second symbol, never a species.
        const std::string second = a.Element2 == kUndefinedElement ? std::string() : a.Element2;
        auto cell = std::make_unique<CCell>(a.X, a.Y, a.Z, a.Ratio, a.Element1, second, a.Centring);
        cell->m_E1 = a.E1;
        cell->m_E2 = a.E2;
        if (simulation != nullptr) {
            cell->m_Atom1 = simulation->FindElementIndex(a.Element1);
            cell->m_Atom2 = second.empty() ? 0 : simulation->FindElementIndex(second);
        }
        layer.m_Cells.push_back(std::move(cell));
    }
}
