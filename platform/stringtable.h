// The numbered string table of the front-end.
//
// The program's own table holds the Spanish texts. The English texts come from
// a separately loaded language module: a UTF-8 file of "id<TAB>text" lines
// (kLanguageModuleName) beside the executable or in the install's share
// folder. A text missing or empty in the module falls back to the program's
// own table; an id in neither gives an empty text.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kyt {

// Interface languages as the language preference stores them.
enum class Language : int { English = 0, Spanish = 1 };

// File name of the English language module.
inline constexpr std::string_view kLanguageModuleName = "en_EN.txt";

// Offset of the English texts of run-time popup menus in the program's own table.
inline constexpr int kMenuEnglishOffset = 2000;

// Text of entry id: the loaded language module's when it has a non-empty one,
// else the program's own. Never fails.
std::string LoadString(int id);

// Text of entry id from the program's own table only.
std::string BuiltInString(int id);

// One entry of a built-in table: Spanish text (UTF-8).
struct StringEntry {
    int id;
    std::string_view text;
};

// Adds a part's own built-in entries to the program's table. The texts must
// outlive the program (a constexpr array). Refused, adding nothing, when an
// id repeats within the table or is already in the program's table with
// another text; adding the same entries again changes nothing and succeeds.
[[nodiscard]] bool AddBuiltInStrings(std::span<const StringEntry> table);

// Text of entry id for a part that keeps its Spanish texts beside the code
// that shows them (texts a lower layer or a worker thread says, needed before
// or without registration): the language module's when it has a non-empty
// one, else the program's own, else that of ownTexts; empty when in none.
std::string LoadString(int id, std::span<const StringEntry> ownTexts);

// The same, with each "%s" replaced by the next argument (FormatString).
std::string LoadString(int id, std::span<const StringEntry> ownTexts,
                       std::initializer_list<std::string_view> args);

// Popup-menu text: the program's own entry id in Spanish, id + 2000 in English,
// by the current interface language.
std::string MenuText(int id);

// Language chosen at start-up (decides MenuText; Spanish until set).
void SetInterfaceLanguage(Language lang);
Language InterfaceLanguage();

// Loads a language module file. Lines are "id<TAB>text"; in the text "\n",
// "\t" and "\\" stand for a line break, a tab and a backslash; blank lines and
// lines starting with "#" are skipped, as are lines without a number before the
// tab. On failure returns false, keeps the current module and puts the
// system's text for the error in *error.
[[nodiscard]] bool LoadLanguageModule(const std::string& path, std::string* error);

// Where the English module is looked for: the program folder, then the
// install's "share/kyt/" folder beside the program's "bin/" folder. Returns the
// first that exists, or the program-folder path when neither does.
std::string FindLanguageModule();

// Back to the program's own table and Spanish (tests call it in SetUp).
void ResetStringTable();

// Replaces each "%s" of fmt, in order, by the next argument ("%%" gives "%").
// Missing arguments leave empty text; arguments are never parsed as formats.
std::string FormatString(std::string_view fmt, std::initializer_list<std::string_view> args);

} // namespace kyt
