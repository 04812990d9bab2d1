/*
 * Tests the table that maps numeric ids to interface texts: built-in Spanish texts, language
 * modules read from tab-separated files, a part's own entries, menu texts by language, and %s
 * substitution. Lookup tries the loaded module first, then the built-in table, then the part's
 * entries, and an empty module text counts as absent. The fixture resets the table, and resets the
 * folders on teardown, because some tests point the program folder at the build output.
 */
#include "stringtable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "folders.h"
#include "textfile.h"
#include "scratch.h"

namespace {

class StringTable : public ::testing::Test {
protected:
    void SetUp() override { kyt::ResetStringTable(); }
    void TearDown() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
    }
};

TEST_F(StringTable, BuiltInSpanishAndEmptyForUnknownIds)
{
    // Ids with no text, negative ones included, give an empty string rather than an error.
    EXPECT_EQ(kyt::LoadString(415), "Ha ocurrido un error al acceder al fichero %s. %s");
    EXPECT_EQ(kyt::LoadString(483), "No se puede añadir la misma versión mas de una vez");
    EXPECT_EQ(kyt::LoadString(1), "");
    EXPECT_EQ(kyt::LoadString(-5), "");
}

TEST_F(StringTable, ModuleTextsWinUnlessEmpty)
{
    ScratchFolder dir;
    std::string error;
    // The module has a comment line, both line-end styles, an empty text for 483 and escapes in
    // 596. It also has two malformed lines: a non-numeric id, and 421 without a tab, which leaves
    // 421 at its built-in text.
    ASSERT_TRUE(kyt::WriteTextFileAtomic(dir / "en.txt",
                                         "# comment\r\n415\tError accessing %s. %s\r\n483\t\n596\tline\\none\\\\\n"
                                         "x\tnot a number\n421 no tab\n",
                                         &error));
    ASSERT_TRUE(kyt::LoadLanguageModule(dir / "en.txt", &error)) << error;
    EXPECT_EQ(kyt::LoadString(415), "Error accessing %s. %s");
    EXPECT_EQ(kyt::LoadString(483), "No se puede añadir la misma versión mas de una vez"); // empty: built-in
    // In the file, backslash-n became a newline and a doubled backslash a single one.
    EXPECT_EQ(kyt::LoadString(596), "line\none\\");
    EXPECT_EQ(kyt::LoadString(421), "Eliminar");
    EXPECT_EQ(kyt::BuiltInString(415), "Ha ocurrido un error al acceder al fichero %s. %s");
    // A module that cannot be read keeps the current one.
    EXPECT_FALSE(kyt::LoadLanguageModule(dir / "missing.txt", &error));
    // The error is the system's text for a missing file, and the previously loaded module stays in
    // use.
    EXPECT_EQ(error, kyt::SystemErrorText(ENOENT));
    EXPECT_EQ(kyt::LoadString(415), "Error accessing %s. %s");
}

// A part's own Spanish texts, kept beside its code: the module's text wins,
// then the program's table, then the part's own; an id in none is empty.
TEST_F(StringTable, APartsOwnTextsComeAfterTheModuleAndTheProgramsTable)
{
    static constexpr kyt::StringEntry kOwn[] = {
        {415, "no se usa"}, {9001, "propio %s de %s"}, {9002, "otro"}};
    // The part's text for 9001 takes its two arguments in order. For 415, the program's table wins
    // over the part's entry.
    EXPECT_EQ(kyt::LoadString(9001, kOwn, {"texto", "la parte"}), "propio texto de la parte");
    EXPECT_EQ(kyt::LoadString(415, kOwn), "Ha ocurrido un error al acceder al fichero %s. %s");
    EXPECT_EQ(kyt::LoadString(9003, kOwn), "");
    EXPECT_EQ(kyt::LoadString(9001), "") << "the part's texts stay out of the program's table";

    ScratchFolder dir;
    std::string error;
    ASSERT_TRUE(kyt::WriteTextFileAtomic(dir / "en.txt", "9001\town %s of %s\n9002\t\n", &error));
    ASSERT_TRUE(kyt::LoadLanguageModule(dir / "en.txt", &error)) << error;
    EXPECT_EQ(kyt::LoadString(9001, kOwn, {"text", "the part"}), "own text of the part");
    // The module's empty text for 9002 falls through the program's table, which lacks 9002, to the
    // part's own text.
    EXPECT_EQ(kyt::LoadString(9002, kOwn), "otro"); // empty in the module
}

TEST_F(StringTable, ShippedEnglishModuleCoversTheBuiltInTexts)
{
    // The build copies the module beside the programs; the test runs from its source folder.
    const char* binary = std::getenv("KYT_BINARY_DIR");
    // The test run must set KYT_BINARY_DIR. The program folder points there so FindLanguageModule
    // searches the build output.
    ASSERT_NE(binary, nullptr);
    kyt::SetProgramFolder(binary);
    const std::string path = kyt::FindLanguageModule();
    std::string error;
    ASSERT_TRUE(kyt::LoadLanguageModule(path, &error)) << path << ": " << error;
    EXPECT_EQ(kyt::LoadString(415), "An error occurred while accessing the file %s. %s");
    // Each listed id must differ from its built-in text, showing the module really replaces it.
    for (int id : {116, 415, 465, 483, 498, 516, 592, 596, 655}) EXPECT_NE(kyt::LoadString(id), kyt::BuiltInString(id)) << id;
}

TEST_F(StringTable, PopupMenusTakeTheEnglishTextTwoThousandAbove)
{
    EXPECT_EQ(kyt::MenuText(517), "Copiar al Portapapeles");
    kyt::SetInterfaceLanguage(kyt::Language::English);
    // After switching the interface language, the same menu ids give English texts.
    EXPECT_EQ(kyt::MenuText(517), "Copy To Clipboard");
    EXPECT_EQ(kyt::MenuText(519), "Print ...");
}

TEST_F(StringTable, FormatStringReplacesOnlyPercentS)
{
    EXPECT_EQ(kyt::FormatString(kyt::LoadString(415), {"/x/versions.dat", "No such file"}),
              "Ha ocurrido un error al acceder al fichero /x/versions.dat. No such file");
    // Each %s takes the next argument, and an argument holding %s is not expanded again. %d stays
    // as written, and %% becomes %.
    EXPECT_EQ(kyt::FormatString("%s %d %% %s", {"%s", "b"}), "%s %d % b");
    // A %s with no argument left becomes empty.
    EXPECT_EQ(kyt::FormatString("%s-%s", {"a"}), "a-");
}

} // namespace

TEST_F(StringTable, TheAssembledEnglishModuleGivesNoIdTwoTexts)
{
    // The build joins the program's module and every part's fragment; two
    // parts giving one id two texts would leave one of them showing the
    // other's. Parts sharing a program string (420 "Add") give it alike.
    const char* binary = std::getenv("KYT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    std::ifstream in(std::string(binary) + "/en_EN.txt");
    ASSERT_TRUE(in) << "the build writes en_EN.txt beside the programs";
    // Each id maps to the line number and text where it first appeared. A later line with the same
    // id but a different text is recorded as a conflict, while identical repeats are allowed.
    std::map<long, std::pair<int, std::string>> lines;
    std::string line;
    int number = 0;
    std::vector<std::string> repeated;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        // strtol gives 0 for an id that is not a number, so all such lines share id 0.
        const long id = std::strtol(line.substr(0, tab).c_str(), nullptr, 10);
        const std::string text = line.substr(tab + 1);
        const auto [it, fresh] = lines.emplace(id, std::make_pair(number, text));
        if (!fresh && it->second.second != text)
            repeated.push_back(std::to_string(id) + " (lines " + std::to_string(it->second.first) + " and " +
                               std::to_string(number) + ")");
    }
    // Requiring more than 50 ids keeps an empty or cut-short file from passing the check.
    EXPECT_GT(lines.size(), 50u);
    // The message names the first conflicting id and both of its line numbers. It is built only
    // when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(repeated.empty()) << repeated.front();
}
