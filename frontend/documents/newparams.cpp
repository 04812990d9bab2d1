#include "newparams.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <sys/stat.h>

#include "encoding.h"
#include "folders.h"
#include "numbers.h"
#include "simpaths.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

constexpr int kTooManyParametersText = 596; // "Se ha alcanzado el número máximo de parametros..."
constexpr int kDuplicateNameText = 598;     // "Ya existe un parametro con el nombre especificado"
// The program's own text when the language module has none.
constexpr int kNotOneWordText = 5517;
constexpr kyt::StringEntry kOwnTexts[] = {
    {kNotOneWordText, "El nombre del parámetro debe ser una sola palabra"},
};
constexpr int kSaveFirstText = 655;         // "La simulación tiene que guardarse antes..."
constexpr int kFileErrorCaption = 648;      // "Error de Archivo"
constexpr int kMinAboveMaxText = 589;
constexpr int kEmptyFieldsText = 591;
constexpr int kBoolValuesText = 594;
constexpr int kOutOfRangeText = 595;
constexpr int kTrueText = 592;  // "Verdadero"
constexpr int kFalseText = 593; // "Falso"
constexpr int kBoolEditText = 586;
constexpr int kIntEditText = 587;
constexpr int kRealEditText = 588;

// The first n characters of a UTF-8 text.
std::string CutChars(std::string_view utf8, size_t n)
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

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads the file's text the way the simulator's reader and the parameter-file
// writer take it: words separated by blanks, and "the rest of the line" after
// a key.
class CWordReader {
public:
    explicit CWordReader(std::string_view text) : m_text(text) {}

    // The next word, or false at the end of the text.
    bool Word(std::string& out)
    {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
        if (m_pos >= m_text.size()) return false;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && !IsBlank(m_text[m_pos])) ++m_pos;
        out.assign(m_text.substr(start, m_pos - start));
        return true;
    }

    // A key word, then the rest of its line after the blanks that follow the
    // key (empty when the line ends there). False at the end of the text.
    bool KeyAndRestOfLine(std::string& out)
    {
        std::string key;
        if (!Word(key)) return false;
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) ++m_pos;
        const size_t end = std::min(m_text.find('\n', m_pos), m_text.size());
        std::string_view rest = m_text.substr(m_pos, end - m_pos);
        if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
        out.assign(rest);
        m_pos = end;
        return true;
    }

    // A key word and its value word.
    bool KeyAndWord(std::string& value)
    {
        std::string key;
        return Word(key) && Word(value);
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

int LeadingInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    text.remove_prefix(i);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ptr == text.data()) return 0;
    if (r.ec == std::errc::result_out_of_range) return text.front() == '-' ? INT_MIN : INT_MAX;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

double LeadingDouble(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    text.remove_prefix(i);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ptr == text.data()) return 0.0;
    return v; // out of range keeps from_chars' untouched 0 or the parsed value
}

void NewParameterRecord::CutTexts()
{
    Name = CutChars(Name, kNameChars);
    Description = CutChars(Description, kDescriptionChars);
    DefaultText = CutChars(DefaultText, kDefaultTextChars);
}

std::string FormatNewParameters(const std::vector<NewParameterRecord>& records)
{
    std::string out;
    for (const auto& r : records) {
        out += kyt::FormatC("TIPO: %d\n", r.Type);
        out += "NOMBRE: " + r.Name + "\n";
        out += "AYUDA: " + r.Description + "\n";
        switch (r.Type) {
        case NewParameterRecord::Int:
            out += kyt::FormatC("VALOR_DEFECTO: %d\nMAXIMO: %d\nMINIMO: %d\n", r.DefaultInt, r.MaxInt, r.MinInt);
            break;
        case NewParameterRecord::Real:
            out += kyt::FormatC("VALOR_DEFECTO: %g\nMAXIMO: %g\nMINIMO: %g\n", r.DefaultReal, r.MaxReal,
                                r.MinReal);
            break;
        case NewParameterRecord::Bool:
        case NewParameterRecord::Text:
            out += "VALOR_DEFECTO: " + r.DefaultText + "\n";
            break;
        default:
            break;
        }
        out += "\n";
    }
    return out;
}

std::vector<ParsedNewParameter> ParseNewParameters(std::string_view text, size_t maxRecords)
{
    std::vector<ParsedNewParameter> out;
    CWordReader in(text);
    while (out.size() < maxRecords) {
        ParsedNewParameter p;
        NewParameterRecord& r = p.Record;
        std::string word;
        if (!in.KeyAndWord(word)) break;
        r.Type = LeadingInt(word);
        if (!in.KeyAndWord(r.Name)) break;
        if (!in.KeyAndRestOfLine(r.Description)) break;
        bool complete = true;
        switch (r.Type) {
        case NewParameterRecord::Int:
        case NewParameterRecord::Real:
            for (auto& w : p.Words) complete = complete && in.KeyAndWord(w);
            if (r.Type == NewParameterRecord::Int) {
                r.DefaultInt = LeadingInt(p.Words[0]);
                r.MaxInt = LeadingInt(p.Words[1]);
                r.MinInt = LeadingInt(p.Words[2]);
            } else {
                r.DefaultReal = LeadingDouble(p.Words[0]);
                r.MaxReal = LeadingDouble(p.Words[1]);
                r.MinReal = LeadingDouble(p.Words[2]);
            }
            break;
        case NewParameterRecord::Bool:
        case NewParameterRecord::Text:
            complete = in.KeyAndRestOfLine(r.DefaultText);
            break;
        default:
            break;
        }
        if (!complete) break;
        r.CutTexts();
        out.push_back(std::move(p));
    }
    return out;
}

bool IsTrueText(std::string_view text)
{
    // A boolean defined under either interface language keeps the word of that
    // language; both stand for true.
    return text == "Verdadero" || text == "True";
}

std::string NewParametersPath(std::string_view simPath)
{
    return SimulationBasePath(simPath) + "/NuevosParametros.txt";
}

bool CNewParameters::Add(NewParameterRecord record)
{
    if (m_records.size() >= kMaxParameters) {
        kyt::ShowMessageId(kTooManyParametersText, kyt::MsgIcon::Warning);
        return false;
    }
    record.CutTexts();
    // The file and the parameter file take the name as one word: a name with
    // blanks would shift every later line of its record.
    if (record.Name.empty() || std::any_of(record.Name.begin(), record.Name.end(), [](char c) { return IsBlank(c); })) {
        kyt::ShowMessage(kyt::LoadString(kNotOneWordText, kOwnTexts), kyt::MsgIcon::Warning);
        return false;
    }
    if (std::any_of(m_records.begin(), m_records.end(), [&](const auto& r) { return r.Name == record.Name; })) {
        kyt::ShowMessageId(kDuplicateNameText, kyt::MsgIcon::Warning);
        return false;
    }
    m_records.push_back(std::move(record));
    return true;
}

bool CNewParameters::RemoveAt(size_t index)
{
    if (index >= m_records.size()) return false;
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool CNewParameters::SaveNewParameters(std::string_view simPath) const
{
    const std::string path = NewParametersPath(simPath);
    const std::string bytes = kyt::Utf8ToCp1252(FormatNewParameters(m_records));
    std::string error;
    if (kyt::WriteTextFileAtomic(path, bytes, &error)) return true;
    // The folder named after the simulation appears with its first save; one
    // level is created here, never the parents (an unsaved simulation has none).
    const std::string folder = SimulationBasePath(simPath);
    if (!folder.empty() && ::mkdir(folder.c_str(), 0777) == 0 && kyt::WriteTextFileAtomic(path, bytes, &error))
        return true;
    kyt::UIService().MessageBox(kyt::LoadString(kSaveFirstText), kyt::LoadString(kFileErrorCaption),
                                kyt::MsgIcon::Error, kyt::MsgButtons::Ok);
    return false;
}

void CNewParameters::LoadNewParameters(std::string_view simPath)
{
    m_records.clear();
    const std::string path = NewParametersPath(simPath);
    std::string bytes, error;
    if (!kyt::ReadFileText(path, bytes, &error)) {
        if (!kyt::FileExists(path)) (void)kyt::WriteTextFileAtomic(path, "", &error);
        return;
    }
    for (auto& p : ParseNewParameters(kyt::Cp1252ToUtf8(bytes), kMaxParameters))
        m_records.push_back(std::move(p.Record));
}

// ---------------------------------------------------------------------------
// The definition form.

CNuevosParametros::CNuevosParametros(int lang) : m_lang(lang), m_minEdit("0"), m_maxEdit("0")
{
    m_boundsReadOnly = true;
    m_defaultEdit = kyt::LoadString(kBoolEditText);
    SetBoolDefault();
}

void CNuevosParametros::SetBoolDefault()
{
    if (m_lang == 0) m_defaultText = "True";
    else if (m_lang == 1) m_defaultText = "Verdadero";
}

void CNuevosParametros::OnTypeChange(int type)
{
    m_type = type;
    switch (type) {
    case NewParameterRecord::Bool:
        m_boundsReadOnly = true;
        m_defaultEdit = kyt::LoadString(kBoolEditText);
        SetBoolDefault();
        break;
    case NewParameterRecord::Int:
        m_boundsReadOnly = false;
        m_defaultEdit = m_minEdit = m_maxEdit = kyt::LoadString(kIntEditText);
        m_defaultInt = m_minInt = m_maxInt = 0;
        break;
    case NewParameterRecord::Real:
        m_boundsReadOnly = false;
        m_defaultEdit = m_minEdit = m_maxEdit = kyt::LoadString(kRealEditText);
        m_defaultReal = m_minReal = m_maxReal = 0.0;
        break;
    case NewParameterRecord::Text:
        m_boundsReadOnly = true;
        m_defaultEdit.clear();
        m_defaultText.clear();
        break;
    default:
        break;
    }
}

bool CNuevosParametros::Refuse(int textId, Field field)
{
    kyt::ShowMessageId(textId, kyt::MsgIcon::Warning);
    m_refused = field;
    return false;
}

bool CNuevosParametros::OnOK(const Entries& typed)
{
    m_refused = Field::None;
    // The edits show what was typed; the members change only when all of it holds.
    m_nameEdit = typed.name;
    m_descriptionEdit = typed.description;
    m_defaultEdit = typed.defaultValue;
    if (!m_boundsReadOnly) {
        m_minEdit = typed.minimum;
        m_maxEdit = typed.maximum;
    }
    if (typed.name.empty()) return Refuse(kEmptyFieldsText, Field::Name);
    if (typed.description.empty()) return Refuse(kEmptyFieldsText, Field::Description);
    if (typed.defaultValue.empty()) return Refuse(kEmptyFieldsText, Field::Default);
    switch (m_type) {
    case NewParameterRecord::Bool:
        if (typed.defaultValue != kyt::LoadString(kTrueText) && typed.defaultValue != kyt::LoadString(kFalseText))
            return Refuse(kBoolValuesText, Field::Default);
        m_defaultText = typed.defaultValue;
        break;
    case NewParameterRecord::Text:
        m_defaultText = typed.defaultValue;
        break;
    case NewParameterRecord::Int: {
        const int low = LeadingInt(typed.minimum), high = LeadingInt(typed.maximum);
        const int value = LeadingInt(typed.defaultValue);
        if (low > high) return Refuse(kMinAboveMaxText, Field::Minimum);
        if (value < low || value > high) return Refuse(kOutOfRangeText, Field::Default);
        m_minInt = low;
        m_maxInt = high;
        m_defaultInt = value;
        break;
    }
    case NewParameterRecord::Real: {
        const double low = LeadingDouble(typed.minimum), high = LeadingDouble(typed.maximum);
        const double value = LeadingDouble(typed.defaultValue);
        if (!(low <= high)) return Refuse(kMinAboveMaxText, Field::Minimum);
        if (!(value >= low && value <= high)) return Refuse(kOutOfRangeText, Field::Default);
        m_minReal = low;
        m_maxReal = high;
        m_defaultReal = value;
        break;
    }
    default:
        break;
    }
    m_name = typed.name;
    m_description = typed.description;
    return true;
}

NewParameterRecord CNuevosParametros::ToRecord() const
{
    NewParameterRecord r;
    r.Type = m_type;
    r.MinReal = m_minReal;
    r.MaxReal = m_maxReal;
    r.DefaultReal = m_defaultReal;
    r.MinInt = m_minInt;
    r.MaxInt = m_maxInt;
    r.DefaultInt = m_defaultInt;
    r.Name = m_name;
    r.Description = m_description;
    r.DefaultText = m_defaultText;
    r.CutTexts();
    return r;
}
