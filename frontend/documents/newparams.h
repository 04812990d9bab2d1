// User-defined parameters of a simulation: extra keywords for the simulator
// that the editors have no page for, kept in "NuevosParametros.txt" in the
// simulation's folder, and the form model of the dialog that defines one.
//
// The file is a text file (Windows-1252 on disk) of blocks, one per parameter:
//   TIPO: <type>
//   NOMBRE: <name>            one word: the readers take words
//   AYUDA: <description>      to the end of the line
//   VALOR_DEFECTO: <default>  types 1 and 2 add MAXIMO: and MINIMO: lines
//   <empty line>
// Readers rely on the order of the lines, not on the keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stringtable.h"

// One user-defined parameter.
struct NewParameterRecord
{
    enum Kind : int32_t { Bool = 0, Int = 1, Real = 2, Text = 3 };

    std::string Name;        // at most kNameChars characters, one word
    std::string Description; // at most kDescriptionChars
    std::string DefaultText; // default of Bool and Text, at most kDefaultTextChars
    int32_t Type = Bool;
    int32_t MinInt = 0;
    int32_t MaxInt = 0;
    int32_t DefaultInt = 0;
    double MinReal = 0.0;
    double MaxReal = 0.0;
    double DefaultReal = 0.0;

    // The record's field sizes (a terminator each): 50, 100, 20.
    static constexpr size_t kNameChars = 49;
    static constexpr size_t kDescriptionChars = 99;
    static constexpr size_t kDefaultTextChars = 19;

    // Cuts the three texts to their field sizes (in characters).
    void CutTexts();
    bool operator==(const NewParameterRecord&) const = default;
};

// A record as read from the file, with its value words as they stand there
// (the parameter-file writer passes numbers on exactly as the file has them).
struct ParsedNewParameter
{
    NewParameterRecord Record;
    std::array<std::string, 3> Words; // default, maximum, minimum of types 1 and 2
};

// The file's text for the records (UTF-8; every line ends in LF).
std::string FormatNewParameters(const std::vector<NewParameterRecord>& records);

// Reads records from the file's text (UTF-8, LF or CR LF line ends) until the
// text ends or maxRecords were taken. A record is taken only when all of its
// lines are there. Texts are cut to their field sizes; a number that does not
// read as one is 0.
std::vector<ParsedNewParameter> ParseNewParameters(std::string_view text, size_t maxRecords = SIZE_MAX);

// True when a boolean parameter's default text stands for true: the Spanish or
// the English word, whichever interface language defined it.
bool IsTrueText(std::string_view text);

// "NuevosParametros.txt" of the simulation stored at simPath.
std::string NewParametersPath(std::string_view simPath);

// The parameters of one simulation, in the order of definition.
class CNewParameters {
public:
    static constexpr size_t kMaxParameters = 10;

    CNewParameters() = default;
    // Holds records as they are (a list the page built and checked already).
    explicit CNewParameters(std::vector<NewParameterRecord> records) : m_records(std::move(records)) {}

    // Appends record (texts cut to their fields). Refuses an eleventh
    // parameter (message 596), a name that is empty or not one word, and a
    // name already used, same characters and case (message 598); returns
    // false then and changes nothing.
    bool Add(NewParameterRecord record);
    // Removes the parameter at index; later ones move up. False when there is none.
    bool RemoveAt(size_t index);

    // Writes every record to the simulation's file (atomically). When the file
    // cannot be written the simulation's folder is created and the write tried
    // once more; when that fails too, message 655 (caption 648) is shown and
    // false returned, the previous file untouched.
    bool SaveNewParameters(std::string_view simPath) const;
    // Replaces the records by those of the simulation's file (at most ten; a
    // file of more is read up to the tenth). A missing file is created empty
    // and gives no parameters.
    void LoadNewParameters(std::string_view simPath);

    size_t GetCount() const { return m_records.size(); }
    const NewParameterRecord& GetAt(size_t index) const { return m_records.at(index); }
    NewParameterRecord& GetAt(size_t index) { return m_records.at(index); }
    const std::vector<NewParameterRecord>& Records() const { return m_records; }

private:
    std::vector<NewParameterRecord> m_records;
};

// The dialog that defines one new parameter, as a form model: the edits'
// texts, which of them are read-only, and the check of the whole definition
// when OK is pressed (the fields can be filled in any order). Warnings go
// through the UI service with a warning icon.
class CNuevosParametros {
public:
    // What the five edits hold when OK is pressed.
    struct Entries
    {
        std::string name, description, defaultValue, minimum, maximum;
    };
    enum class Field { None, Name, Description, Default, Minimum, Maximum };

    // Opens the form for the interface language preference (1 Spanish, 0 English).
    explicit CNuevosParametros(int lang);

    // The type box changed to index type (0 BOOL, 1 INT, 2 FLOAT, 3 STRING).
    void OnTypeChange(int type);

    // OK pressed: true when the definition holds, the getters then giving it.
    // Otherwise shows the one warning that names what is wrong and stays
    // open, changing nothing; RefusedField is the edit to return to. Checked
    // in this order: an empty name, description or default (591); for INT
    // and FLOAT a minimum above the maximum (589) and a default outside them
    // (595); for BOOL a default other than the words for true and false (594).
    // Numbers read as the C conversions do (LeadingInt, LeadingDouble).
    bool OnOK(const Entries& typed);
    Field RefusedField() const { return m_refused; }

    // What the edits show and whether the minimum and maximum can be typed into.
    const std::string& NameEdit() const { return m_nameEdit; }
    const std::string& DescriptionEdit() const { return m_descriptionEdit; }
    const std::string& DefaultEdit() const { return m_defaultEdit; }
    const std::string& MinimumEdit() const { return m_minEdit; }
    const std::string& MaximumEdit() const { return m_maxEdit; }
    bool BoundsReadOnly() const { return m_boundsReadOnly; }

    const std::string& GetName() const { return m_name; }
    const std::string& GetDescription() const { return m_description; }
    int GetType() const { return m_type; }
    const std::string& GetDefaultText() const { return m_defaultText; }
    int GetDefaultInt() const { return m_defaultInt; }
    int GetMinInt() const { return m_minInt; }
    int GetMaxInt() const { return m_maxInt; }
    double GetDefaultReal() const { return m_defaultReal; }
    double GetMinReal() const { return m_minReal; }
    double GetMaxReal() const { return m_maxReal; }

    // The record the user-parameter page builds from the form after OK.
    NewParameterRecord ToRecord() const;

private:
    void SetBoolDefault();
    bool Refuse(int textId, Field field);

    int m_lang;
    Field m_refused = Field::None;
    std::string m_name, m_description, m_defaultText;
    int m_type = NewParameterRecord::Bool;
    int m_defaultInt = 0, m_minInt = 0, m_maxInt = 0;
    double m_defaultReal = 0.0, m_minReal = 0.0, m_maxReal = 0.0;
    std::string m_nameEdit, m_descriptionEdit, m_defaultEdit, m_minEdit, m_maxEdit;
    bool m_boundsReadOnly = true;
};

// The C conversions the form applies to a typed text: the longest leading
// number, after blanks; 0 when there is none. Never depend on the locale.
int LeadingInt(std::string_view text);
double LeadingDouble(std::string_view text);
