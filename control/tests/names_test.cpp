// The element-names files: the bytes written for each language, the reader's
// line and separator rules, and where the file is looked for.
#include "quelmarnames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testutil.h"

using namespace quelmar;

namespace {

// The two files as Windows-1252 bytes, written out by hand (0xF3 is o-acute,
// 0xF1 n-tilde, 0xED i-acute, 0xE9 e-acute); LF line ends, and the Spanish
// file has none after its last line.
const std::string kSpanishFile =
    "Hidr\xF3geno,Litio,Sodio,Potasio,Rubidio,Cesio,Francio;\n"
    "Berilio,Magnesio,Calcio,Estroncio,Bario,Radio;\n"
    "Escandio,Itrio,Lantano,Actinio;\n"
    "Titanio,Circonio,Hafnio,Rutherfordio;\n"
    "Vanadio,Nicobio,Tantalio,Dubnio;\n"
    "Cromo,Molibdeno,Wolframio,Seaborgio;\n"
    "Manganeso,Tecnecio,Renio,Bohrio;\n"
    "Hierro,Rutenio,Osmio,Hassio;\n"
    "Cobalto,Rodio,Irdio,Meitnerio;\n"
    "Niquel,Paladio,Platino,Dannstadio;\n"
    "Cobre,Plata,Oro,Roetgenio;\n"
    "Zinc,Cadmio,Mercurio,Uub;\n"
    "Boro,Aluminio,Galio,Indio,Talio,Uut;\n"
    "Carbono,Silicio,Germanio,Esta\xF1o,Plomo,Uuq;\n"
    "Nitr\xF3geno,F\xF3sforo,Ars\xE9nico,Antimonio,Bismuto,Uup;\n"
    "Ox\xEDgeno,Azufre,Selenio,Teluro,Polonio,Uuh;\n"
    "Fluor,Cloro,Bromo,Yodo,Astato,Uus;\n"
    "Helio,Ne\xF3n,Arg\xF3n,Kript\xF3n,Xen\xF3n,Rad\xF3n,Uuo;\n"
    "Cerio,Praseodimio,Neodimio,Promecio,Samario,Europio,Gadolinio,Terbio,Disprosio,Holmio,Erbio,Tulio,"
    "Iterbio,Lutecio;\n"
    "Torio,Proctactinio,Uranio,Neptunio,Plutonio,Amercio,Curio,Berquelio,Californio,Einstenio,Fermio,"
    "Mendelevio,Nobelio,Laurencio;";

const std::string kEnglishFile =
    "Hydrogen,Lithium,Sodium,Potassium,Rubidium,Cesium,Francium;\n"
    "Beryllium,Magnesium,Calcium,Strontium,Barium,Radium;\n"
    "Scandium,Itrium,Lanthanum,Actinium;\n"
    "Titanium,Zirconium,Hafnium,Rutherfordium;\n"
    "Vanadium,Nicobium,Tantalum,Dubnium;\n"
    "Chromium,Molybdenum,Tungsten,Seaborgium;\n"
    "Manganese,Technecium,Rhenium,Bohrium;\n"
    "Iron,Rutenium,Osmium,Hassium;\n"
    "Cobalt,Rhodium,Irdium,Meitnerium;\n"
    "Nickel,Palladium,Platinum,Dannstadium;\n"
    "Copper,Silver,Gold,Roetgenium;\n"
    "Zinc,Cadmium,Mercury,Uub;\n"
    "Boron,Aluminum,Gallium,Indium,Thallium,Uut;\n"
    "Carbon,Silicon,Germanium,Tin,Lead,Uuq;\n"
    "Nitrogen,Phosphourus,Arsenic,Antimony,Bismuth,Uup;\n"
    "Oxigen,Sulfur,Selenium,Tellurium,Polonium,Uuh;\n"
    "Fluoride,Clorine,Bromine,Iodine,Astatine,Uus;\n"
    "Helium,Neon,Argon,Krypton,Xenon,Radon,Uuo;\n"
    "Cerium,Praseodymium,Neodymium,Promethium,Samarium,Europium,Gadolinium,Terbium,Dysprosium,Holmium,"
    "Erbium,Thullum,Ytterbium,Lutetium;\n"
    "Thorium,Proctactinium,Uranium,Neptunium,Plutonium,Amercium,Curium,Berkelium,Californium,Einstenium,"
    "Fermium,Mendelevium,Nobelium,Laurencium;\n";

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The name of element z in a parse result.
std::string NameOf(const CellNames& names, int z)
{
    const auto cells = Cells();
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i].z == z) return names[i];
    return "?";
}

TEST(QuelmarNames, WrittenFilesAreByteExact)
{
    quelmartest::ScratchFolder dir;
    struct Row
    {
        Language lang;
        const std::string* bytes;
    };
    for (const Row& r : {Row{Language::Spanish, &kSpanishFile}, Row{Language::English, &kEnglishFile}}) {
        const std::string path = dir.Path() + std::string(NamesFileName(r.lang));
        ASSERT_EQ(WriteNamesFile(path, r.lang), 0);
        EXPECT_EQ(ReadBytes(path), *r.bytes);
    }
    // A folder that does not exist: non-zero, and nothing is left behind.
    std::string error;
    EXPECT_NE(WriteNamesFile(dir.Path() + "missing/x.txt", Language::Spanish, &error), 0);
    EXPECT_FALSE(error.empty());
}

TEST(QuelmarNames, FileNameFollowsTheLanguage)
{
    struct Row
    {
        int idioma;
        const char* path;
    };
    for (const Row& r : {Row{1, "data/Elementos_Ingles.txt"}, Row{0, "data/Elementos_Espanol.txt"},
                         Row{2, "data/Elementos_Espanol.txt"}, Row{-1, "data/Elementos_Espanol.txt"}})
        EXPECT_EQ(NamesFilePath("data/", r.idioma), r.path) << r.idioma;
    // The folder is used as it stands.
    EXPECT_EQ(NamesFilePath("", 0), "Elementos_Espanol.txt");
    EXPECT_EQ(NamesFilePath("/x/y", 1), "/x/yElementos_Ingles.txt");
}

TEST(QuelmarNames, ReaderFillsColumnsInOrderAndDecodesTheCodePage)
{
    const CellNames es = ParseNames(kSpanishFile);
    struct Row
    {
        int z;
        const char* name;
    };
    for (const Row& r : {Row{1, "Hidrógeno"}, Row{87, "Francio"}, Row{2, "Helio"}, Row{118, "Uuo"},
                         Row{50, "Estaño"}, Row{57, "Lantano"}, Row{104, "Rutherfordio"}, Row{58, "Cerio"},
                         Row{71, "Lutecio"}, Row{90, "Torio"}, Row{103, "Laurencio"}})
        EXPECT_EQ(NameOf(es, r.z), r.name) << r.z;
    for (const std::string& n : es) EXPECT_FALSE(n.empty());

    // CR LF line ends read the same.
    std::string crlf;
    for (char c : kEnglishFile) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(ParseNames(crlf), ParseNames(kEnglishFile));
    EXPECT_EQ(NameOf(ParseNames(crlf), 20), "Calcium");
}

TEST(QuelmarNames, ReaderToleratesShortLongAndMalformedLines)
{
    // Line 3 with two names: scandium and yttrium named, lanthanum and actinium not.
    std::string edited = kSpanishFile;
    const std::string line3 = "Escandio,Itrio,Lantano,Actinio;";
    edited.replace(edited.find(line3), line3.size(), "Escandio,Itrio;");
    const CellNames a = ParseNames(edited);
    EXPECT_EQ(NameOf(a, 21), "Escandio");
    EXPECT_EQ(NameOf(a, 39), "Itrio");
    EXPECT_EQ(NameOf(a, 57), "");
    EXPECT_EQ(NameOf(a, 89), "");
    EXPECT_EQ(NameOf(a, 22), "Titanio"); // the next line is unaffected

    // More names than cells: the first ones only. Runs of separators give no empty names.
    const CellNames b = ParseNames("A,B,C,D,E,F,G,H,I;\n,,Be;;Mg,\n");
    EXPECT_EQ(NameOf(b, 1), "A");
    EXPECT_EQ(NameOf(b, 87), "G");
    EXPECT_EQ(NameOf(b, 4), "Be");
    EXPECT_EQ(NameOf(b, 12), "Mg");
    EXPECT_EQ(NameOf(b, 20), "");
    // Fewer than 20 lines: the remaining columns have no names.
    EXPECT_EQ(NameOf(b, 21), "");
    EXPECT_EQ(NameOf(b, 58), "");

    // A read takes 199 characters: the rest of a longer line is the next line.
    const std::string longName(195, 'x');
    const CellNames c = ParseNames(longName + ",Abcdef,Li;\nBe;\n");
    EXPECT_EQ(NameOf(c, 1), longName);
    EXPECT_EQ(NameOf(c, 3), "Abc"); // characters 197-199
    EXPECT_EQ(NameOf(c, 4), "def"); // the second read is group 2's
    EXPECT_EQ(NameOf(c, 12), "Li");
    EXPECT_EQ(NameOf(c, 21), "Be"); // and group 3 gets the next line

    EXPECT_EQ(ParseNames(""), CellNames{});
}

TEST(QuelmarNames, ReadingTellsMissingFromUnreadable)
{
    quelmartest::ScratchFolder dir;
    CellNames names;
    std::string error;
    EXPECT_EQ(ReadNamesFile(dir.Path() + "Elementos_Espanol.txt", names, &error), NamesRead::Missing);
    EXPECT_EQ(ReadNamesFile(dir.Path() + "no/Elementos_Espanol.txt", names, &error), NamesRead::Missing);
    // A folder where the file should be is not a file to replace.
    std::filesystem::create_directory(dir.Path() + "Elementos_Ingles.txt");
    EXPECT_EQ(ReadNamesFile(dir.Path() + "Elementos_Ingles.txt", names, &error), NamesRead::Unreadable);
    EXPECT_FALSE(error.empty());
    // A regular file in place of the folder.
    std::ofstream(dir.Path() + "data") << "x";
    EXPECT_EQ(ReadNamesFile(dir.Path() + "data/Elementos_Espanol.txt", names, &error), NamesRead::Unreadable);

    ASSERT_EQ(WriteNamesFile(dir.Path() + "Elementos_Espanol.txt", Language::Spanish), 0);
    EXPECT_EQ(ReadNamesFile(dir.Path() + "Elementos_Espanol.txt", names, &error), NamesRead::Ok);
    EXPECT_EQ(NameOf(names, 8), "Oxígeno");
}

} // namespace
