#include "quelmarnames.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "encoding.h"
#include "textfile.h"

namespace quelmar {
namespace {

// The files as the control writes them (UTF-8 here, Windows-1252 on disk).
constexpr std::string_view kSpanishLines[kNameLines] = {
    "Hidrógeno,Litio,Sodio,Potasio,Rubidio,Cesio,Francio;",
    "Berilio,Magnesio,Calcio,Estroncio,Bario,Radio;",
    "Escandio,Itrio,Lantano,Actinio;",
    "Titanio,Circonio,Hafnio,Rutherfordio;",
    "Vanadio,Nicobio,Tantalio,Dubnio;",
    "Cromo,Molibdeno,Wolframio,Seaborgio;",
    "Manganeso,Tecnecio,Renio,Bohrio;",
    "Hierro,Rutenio,Osmio,Hassio;",
    "Cobalto,Rodio,Irdio,Meitnerio;",
    "Niquel,Paladio,Platino,Dannstadio;",
    "Cobre,Plata,Oro,Roetgenio;",
    "Zinc,Cadmio,Mercurio,Uub;",
    "Boro,Aluminio,Galio,Indio,Talio,Uut;",
    "Carbono,Silicio,Germanio,Estaño,Plomo,Uuq;",
    "Nitrógeno,Fósforo,Arsénico,Antimonio,Bismuto,Uup;",
    "Oxígeno,Azufre,Selenio,Teluro,Polonio,Uuh;",
    "Fluor,Cloro,Bromo,Yodo,Astato,Uus;",
    "Helio,Neón,Argón,Kriptón,Xenón,Radón,Uuo;",
    "Cerio,Praseodimio,Neodimio,Promecio,Samario,Europio,Gadolinio,Terbio,Disprosio,Holmio,Erbio,Tulio,"
    "Iterbio,Lutecio;",
    "Torio,Proctactinio,Uranio,Neptunio,Plutonio,Amercio,Curio,Berquelio,Californio,Einstenio,Fermio,"
    "Mendelevio,Nobelio,Laurencio;",
};

constexpr std::string_view kEnglishLines[kNameLines] = {
    "Hydrogen,Lithium,Sodium,Potassium,Rubidium,Cesium,Francium;",
    "Beryllium,Magnesium,Calcium,Strontium,Barium,Radium;",
    "Scandium,Itrium,Lanthanum,Actinium;",
    "Titanium,Zirconium,Hafnium,Rutherfordium;",
    "Vanadium,Nicobium,Tantalum,Dubnium;",
    "Chromium,Molybdenum,Tungsten,Seaborgium;",
    "Manganese,Technecium,Rhenium,Bohrium;",
    "Iron,Rutenium,Osmium,Hassium;",
    "Cobalt,Rhodium,Irdium,Meitnerium;",
    "Nickel,Palladium,Platinum,Dannstadium;",
    "Copper,Silver,Gold,Roetgenium;",
    "Zinc,Cadmium,Mercury,Uub;",
    "Boron,Aluminum,Gallium,Indium,Thallium,Uut;",
    "Carbon,Silicon,Germanium,Tin,Lead,Uuq;",
    "Nitrogen,Phosphourus,Arsenic,Antimony,Bismuth,Uup;",
    "Oxigen,Sulfur,Selenium,Tellurium,Polonium,Uuh;",
    "Fluoride,Clorine,Bromine,Iodine,Astatine,Uus;",
    "Helium,Neon,Argon,Krypton,Xenon,Radon,Uuo;",
    "Cerium,Praseodymium,Neodymium,Promethium,Samarium,Europium,Gadolinium,Terbium,Dysprosium,Holmium,"
    "Erbium,Thullum,Ytterbium,Lutetium;",
    "Thorium,Proctactinium,Uranium,Neptunium,Plutonium,Amercium,Curium,Berkelium,Californium,Einstenium,"
    "Fermium,Mendelevium,Nobelium,Laurencium;",
};

// One read of the reader takes at most this many characters.
constexpr size_t kMaxRead = 199;
// A names file is a few kilobytes; the reader never needs more than this.
constexpr size_t kMaxNamesFileBytes = 64 * 1024;

bool IsSeparator(char c)
{
    return c == ',' || c == ';' || c == '\n' || c == '\r';
}

} // namespace

Language LanguageOf(int idioma)
{
    return idioma == 1 ? Language::English : Language::Spanish;
}

std::string_view NamesFileName(Language lang)
{
    return lang == Language::English ? "Elementos_Ingles.txt" : "Elementos_Espanol.txt";
}

std::string NamesFilePath(std::string_view folder, int idioma)
{
    return std::string(folder) + std::string(NamesFileName(LanguageOf(idioma)));
}

std::string DefaultNamesFile(Language lang)
{
    const auto& lines = lang == Language::English ? kEnglishLines : kSpanishLines;
    std::string text;
    for (int i = 0; i < kNameLines; ++i) {
        text += lines[i];
        // The Spanish file has no line end after its last line.
        if (i + 1 < kNameLines || lang == Language::English) text += '\n';
    }
    return kyt::Utf8ToCp1252(text);
}

int WriteNamesFile(const std::string& path, Language lang, std::string* error)
{
    return kyt::WriteTextFileAtomic(path, DefaultNamesFile(lang), error) ? 0 : 1;
}

CellNames ParseNames(std::string_view bytes)
{
    // CR LF reads as one line end.
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];

    CellNames names;
    const auto cells = Cells();
    size_t pos = 0;
    for (int line = 1; line <= kNameLines && pos < text.size(); ++line) {
        size_t end = pos;
        while (end < text.size() && end - pos < kMaxRead && text[end] != '\n') ++end;
        if (end < text.size() && end - pos < kMaxRead) ++end; // the line end belongs to this read
        const std::string_view chunk = std::string_view(text).substr(pos, end - pos);
        pos = end;

        auto cell = cells.begin();
        auto nextCell = [&]() {
            while (cell != cells.end() && cell->line != line) ++cell;
            return cell;
        };
        size_t i = 0;
        while (i < chunk.size()) {
            while (i < chunk.size() && IsSeparator(chunk[i])) ++i;
            size_t j = i;
            while (j < chunk.size() && !IsSeparator(chunk[j])) ++j;
            if (j > i && nextCell() != cells.end()) {
                names[static_cast<size_t>(cell - cells.begin())] = kyt::Cp1252ToUtf8(chunk.substr(i, j - i));
                ++cell;
            }
            i = j;
        }
    }
    return names;
}

NamesRead ReadNamesFile(const std::string& path, CellNames& names, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (error) *error = kyt::SystemErrorText(err);
        return err == ENOENT ? NamesRead::Missing : NamesRead::Unreadable;
    }
    std::string bytes(kMaxNamesFileBytes, '\0');
    size_t got = 0;
    int err = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (err) {
        if (error) *error = kyt::SystemErrorText(err);
        return NamesRead::Unreadable;
    }
    bytes.resize(got);
    names = ParseNames(bytes);
    return NamesRead::Ok;
}

} // namespace quelmar
