#include "stringtable.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "folders.h"
#include "numbers.h"
#include "textfile.h"

namespace kyt {
namespace {

using Entry = StringEntry;

// The program's own table, ascending by id. Spanish texts; the English texts
// of run-time popup menus sit 2000 ids above their Spanish ones.
constexpr Entry kBuiltIn[] = {
    {101, "Standard"},
    {107, "&Ventanas..."},
    {110, "Lista de simulaciones"},
    {111, "Árbol de simulaciones"},
    {112, "&Personalizar..."},
    {113, "¿Realmente desea salir?"},
    {114, "Propiedades"},
    {116, "Nombre"},
    {119, "Propiedades de la Simulación"},
    {120, "Otra instancia está ya en ejecución"},
    {135, "Nueva Simulación"},
    {136, "Undefined"},
    {225, "Guardar Material"},
    {302, "Tipo"},
    {401, "Primitivo"},
    {402, "Centrado de cuerpo"},
    {403, "Centrado fin A"},
    {404, "Centrado fin B"},
    {405, "Centrado fin C"},
    {406, "Centrado de cara"},
    {415, "Ha ocurrido un error al acceder al fichero %s. %s"},
    {418, "Eje X"},
    {419, "Eje Y"},
    {421, "Eliminar"},
    {437, "Descripción"},
    {465, "No se puede añadir la misma simulación mas de una vez"},
    {466, "Ya no se pueden guardar más materiales"},
    {467, "Ya existe un material idéntico guardado"},
    {468, "Silicio"},
    {469, "Dioxido de Silicio"},
    {470, "Arseniuro de Galio"},
    {471, "Nitruro de Galio"},
    {472, "Fosfuro de Indio"},
    {473, "Antimoniuro de Indio"},
    {474, "Debe escribir un nombre"},
    {475, "Ya existe un material con ese nombre"},
    {476, "Ese material no puede ser eliminado"},
    {477, "Introduzca el nombre"},
    {478, "Lista de Materiales"},
    {479, "Parada"},
    {480, "Simulando"},
    {481, "Finalizada"},
    {482, "Desconocido"},
    {483, "No se puede añadir la misma versión mas de una vez"},
    {498, "Error al cargar la DLL de recursos de idioma \"%s\": %s"},
    {516, "Atomo Promedio"},
    {517, "Copiar al Portapapeles"},
    {518, "Guardar Como Bitmap ..."},
    {519, "Imprimir ..."},
    {538, "Barra E&stándar"},
    {539, "&Lista de Simulaciones"},
    {540, "&Arbol de Simulaciones"},
    {541, "&Personalizar..."},
    {581, "En Batch"},
    {586, "Verdadero"},
    {587, "0"},
    {588, "0.0"},
    {589, "El valor Mínimo introducido es mayor que el Máximo"},
    {590, "El valor Máximo introducido es menor que el Mínimo"},
    {591, "Los campos \"Nombre\", \"Descripción\" y \"Valor\" no pueden ser vacios"},
    {592, "Verdadero"},
    {593, "Falso"},
    {594, "Los únicos valores permitidos son \"Verdadero\" y \"Falso\""},
    {595, "El Valor debe estar comprndido entre Mínimo y Máximo"},
    {596, "Se ha alcanzado el número máximo de parametros.\nElimine alguno primero."},
    {598, "Ya existe un parametro con el nombre especificado"},
    {609, "Máximo"},
    {610, "Mínimo"},
    {611, "Tabla de Elementos"},
    {612, "Valor por defecto"},
    {645, "Debe estar la simulación detenida"},
    {648, "Error de Archivo"},
    {655, "La simulación tiene que guardarse antes de definir nuevos parámetros"},
    // English popup-menu texts (Spanish id + 2000).
    {2517, "Copy To Clipboard"},
    {2518, "Save As Bitmap ..."},
    {2519, "Print ..."},
    {2538, "&Standard Toolbar"},
    {2539, "Simulations &List"},
    {2540, "Simulations &Tree"},
    {2541, "&Customize..."},
    // The main window's own texts.
    {31900, "No se encuentra la ayuda \"%s\""},
    {31901, "La simulación \"%s\" ya usa el fichero %s. Elija otro nombre."},
    {57345, "Listo"},
    {59137, "MAY"},
    {59138, "NUM"},
    {59139, "DES"},
    {61700, "Failed to create empty document."},
};

constexpr bool SortedById()
{
    for (size_t i = 1; i < std::size(kBuiltIn); ++i)
        if (kBuiltIn[i - 1].id >= kBuiltIn[i].id) return false;
    return true;
}
static_assert(SortedById(), "the string table must stay sorted by id, without repeats");

std::shared_mutex g_tablesMutex;
std::map<int, std::string> g_module;
// The parts' own tables, added at start-up; never removed.
std::shared_mutex g_addedMutex;
std::map<int, std::string_view> g_added;
std::atomic<Language> g_language{Language::Spanish};

std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char n = text[i + 1];
            if (n == 'n' || n == 't' || n == '\\') {
                out += n == 'n' ? '\n' : n == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

namespace {

const std::string_view* FindBuiltIn(int id)
{
    const auto it = std::lower_bound(std::begin(kBuiltIn), std::end(kBuiltIn), id,
                                     [](const Entry& e, int key) { return e.id < key; });
    return it == std::end(kBuiltIn) || it->id != id ? nullptr : &it->text;
}

} // namespace

std::string BuiltInString(int id)
{
    if (const std::string_view* text = FindBuiltIn(id)) return std::string(*text);
    std::shared_lock lock(g_addedMutex);
    const auto it = g_added.find(id);
    return it == g_added.end() ? std::string() : std::string(it->second);
}

bool AddBuiltInStrings(std::span<const StringEntry> table)
{
    std::unique_lock lock(g_addedMutex);
    std::map<int, std::string_view> adding;
    for (const StringEntry& entry : table) {
        if (!adding.emplace(entry.id, entry.text).second) return false;
        const std::string_view* known = FindBuiltIn(entry.id);
        if (!known) {
            const auto it = g_added.find(entry.id);
            if (it != g_added.end()) known = &it->second;
        }
        if (known && *known != entry.text) return false;
    }
    g_added.merge(adding);
    return true;
}

std::string LoadString(int id)
{
    {
        std::shared_lock lock(g_tablesMutex);
        const auto it = g_module.find(id);
        if (it != g_module.end() && !it->second.empty()) return it->second;
    }
    return BuiltInString(id);
}

std::string LoadString(int id, std::span<const StringEntry> ownTexts)
{
    std::string text = LoadString(id);
    if (text.empty())
        for (const StringEntry& entry : ownTexts)
            if (entry.id == id) return std::string(entry.text);
    return text;
}

std::string LoadString(int id, std::span<const StringEntry> ownTexts,
                       std::initializer_list<std::string_view> args)
{
    return FormatString(LoadString(id, ownTexts), args);
}

std::string MenuText(int id)
{
    return BuiltInString(InterfaceLanguage() == Language::English ? id + kMenuEnglishOffset : id);
}

void SetInterfaceLanguage(Language lang)
{
    g_language = lang;
}

Language InterfaceLanguage()
{
    return g_language;
}

bool LoadLanguageModule(const std::string& path, std::string* error)
{
    std::string text;
    // A string module is small; anything near this size is not one.
    if (!ReadFileText(path, text, error, 16u * 1024 * 1024)) return false;
    std::map<int, std::string> module;
    for (std::string_view line : SplitLines(text)) {
        if (line.empty() || line.front() == '#') continue;
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto id = ParseInt(line.substr(0, tab));
        if (!id || *id < 0 || *id > 0xFFFF) continue;
        module[static_cast<int>(*id)] = Unescape(line.substr(tab + 1));
    }
    std::unique_lock lock(g_tablesMutex);
    g_module = std::move(module);
    return true;
}

std::string FindLanguageModule()
{
    const std::string beside = ProgramFolder() + std::string(kLanguageModuleName);
    if (FileExists(beside)) return beside;
    const std::string shared = ProgramFolder() + "../share/kyt/" + std::string(kLanguageModuleName);
    if (FileExists(shared)) return shared;
    return beside;
}

void ResetStringTable()
{
    std::unique_lock lock(g_tablesMutex);
    g_module.clear();
    g_language = Language::Spanish;
}

std::string FormatString(std::string_view fmt, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            if (fmt[i + 1] == 's') {
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
            if (fmt[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += fmt[i];
    }
    return out;
}

} // namespace kyt
