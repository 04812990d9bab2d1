#include "graph3dsettings.h"

#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "folders.h"
#include "graph3dstrings.h"
#include "numbers.h"
#include "textfile.h"
#include "uiservice.h"

Graph3DSettings SavedGraph3DSettings;
Graph3DSettings WorkingGraph3DSettings;

namespace {

// Words of the file's enumerated values, by value; the reader looks only at
// the first letter.
constexpr std::array<std::string_view, 3> kPlanes = {"XY", "ZX", "YZ"};
constexpr std::array<std::string_view, 4> kStyles = {"LINEA", "PUNTO", "COMBINADO", "SUPERFICIE"};
constexpr std::array<std::string_view, 5> kTypes = {"NUMERO", "EXPONENCIAL", "SIMBOLICO", "FECHA", "TIEMPO"};
// First letters the reader maps to values (index = value).
constexpr std::string_view kPlaneLetters = "XZY";
constexpr std::string_view kStyleLetters = "LPCS";
constexpr std::string_view kTypeLetters = "NESFT";

std::string ColourText(std::int32_t c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return kyt::FormatC("%u %u %u", u & 0xFFu, (u >> 8) & 0xFFu, (u >> 16) & 0xFFu);
}

// A cursor over the file's text with the two ways of reading a line: as
// blank-separated words (which, like a stream read, run on over line ends)
// and as the rest of the current line.
class Reader
{
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::optional<std::string_view> Word()
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
        if (m_pos >= m_text.size()) return std::nullopt;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

    // Words n times; the last one, or nullopt when the text ran out.
    std::optional<std::string_view> Words(int n)
    {
        std::optional<std::string_view> w;
        for (int i = 0; i < n; ++i)
            if (!(w = Word())) return std::nullopt;
        return w;
    }

    // Key and "=", one character (the blank), then the rest of the line
    // without its line end.
    std::optional<std::string> TextValue()
    {
        if (!Words(2)) return std::nullopt;
        if (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
        std::string_view value = m_text.substr(start, m_pos - start);
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        if (m_pos < m_text.size()) ++m_pos;
        return std::string(value);
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// A C decimal integer at the start of word (a leading sign allowed, trailing
// text ignored, as a formatted stream read does).
std::optional<std::int32_t> LeadingInt(std::string_view word)
{
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end == word.data()) return std::nullopt;
    return value;
}

std::optional<double> LeadingDouble(std::string_view word)
{
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    double value = 0;
    // from_chars reads in the C locale's form whatever the process locale is.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end == word.data()) return std::nullopt;
    return value;
}

} // namespace

std::string Graph3DSettings::ToText() const
{
    std::string t;
    const auto line = [&t](std::string_view key, std::string_view value) {
        t.append(key).append(" = ").append(value).append("\n");
    };
    const auto integer = [&](std::string_view key, std::int32_t v) { line(key, kyt::FormatInt(v)); };
    const auto type = [&](std::string_view key, std::int32_t v) {
        line(key, v >= 0 && v < 4 ? kTypes[static_cast<size_t>(v)] : kTypes[4]);
    };
    line("DIRECCION", DIRECCION);
    integer("NUMCAPA", NUMCAPA);
    integer("ACUMULACION", ACUMULACION);
    integer("ANGULOX", ANGULOX);
    integer("ANGULOY", ANGULOY);
    // Every line is written: the reader is positional, a missing line would
    // shift the values after it.
    line("PLANO", PLANO >= 0 && PLANO < 3 ? kPlanes[static_cast<size_t>(PLANO)] : kPlanes[0]);
    line("ESTILO", ESTILO >= 0 && ESTILO < 3 ? kStyles[static_cast<size_t>(ESTILO)] : kStyles[3]);
    line("TITULO", TITULO);
    line("EJEX", EJEX);
    line("EJEY", EJEY);
    line("EJEZ", EJEZ);
    line("COLORFONDO", ColourText(COLORFONDO));
    line("MINIMO", kyt::FormatC("%.17g", MINIMO));
    line("MAXIMO", kyt::FormatC("%.17g", MAXIMO));
    integer("YLOGARITMICO", YLOGARITMICO);
    integer("AUTORANGO", AUTORANGO);
    line("COLORLINEA", ColourText(COLORLINEA));
    integer("ANCHURA", ANCHURA);
    line("COLORPUNTO", ColourText(COLORPUNTO));
    integer("TAMANO", TAMANO);
    line("COLORSUPERFICIE", ColourText(COLORSUPERFICIE));
    type("TIPOX", TIPOX);
    type("TIPOY", TIPOY);
    type("TIPOZ", TIPOZ);
    line("FORMATOX", FORMATOX);
    line("FORMATOY", FORMATOY);
    line("FORMATOZ", FORMATOZ);
    return t;
}

void Graph3DSettings::FromText(std::string_view text)
{
    Reader in(text);
    // Each step reads one line's worth; a step that finds the text ended
    // stops the reading, leaving the rest as it was.
    const auto textLine = [&](std::string& field) {
        auto v = in.TextValue();
        if (v) field = std::move(*v);
        return v.has_value();
    };
    const auto intLine = [&](std::int32_t& field) {
        auto w = in.Words(3);
        if (w)
            if (auto v = LeadingInt(*w)) field = *v;
        return w.has_value();
    };
    const auto doubleLine = [&](double& field) {
        auto w = in.Words(3);
        if (w)
            if (auto v = LeadingDouble(*w)) field = *v;
        return w.has_value();
    };
    const auto letterLine = [&](std::int32_t& field, std::string_view letters) {
        auto w = in.Words(3);
        if (w && !w->empty()) {
            const size_t i = letters.find(w->front());
            if (i != std::string_view::npos) field = static_cast<std::int32_t>(i);
        }
        return w.has_value();
    };
    const auto colourLine = [&](std::int32_t& field) {
        if (!in.Words(2)) return false;
        std::array<std::optional<std::int32_t>, 3> rgb;
        for (auto& c : rgb) {
            auto w = in.Word();
            if (!w) return false;
            c = LeadingInt(*w);
        }
        if (rgb[0] && rgb[1] && rgb[2]) field = graph3d::Colour(*rgb[0], *rgb[1], *rgb[2]);
        return true;
    };
    (void)(textLine(DIRECCION) && intLine(NUMCAPA) && intLine(ACUMULACION) && intLine(ANGULOX) &&
           intLine(ANGULOY) && letterLine(PLANO, kPlaneLetters) && letterLine(ESTILO, kStyleLetters) &&
           textLine(TITULO) && textLine(EJEX) && textLine(EJEY) && textLine(EJEZ) && colourLine(COLORFONDO) &&
           doubleLine(MINIMO) && doubleLine(MAXIMO) && intLine(YLOGARITMICO) && intLine(AUTORANGO) &&
           colourLine(COLORLINEA) && intLine(ANCHURA) && colourLine(COLORPUNTO) && intLine(TAMANO) &&
           colourLine(COLORSUPERFICIE) && letterLine(TIPOX, kTypeLetters) && letterLine(TIPOY, kTypeLetters) &&
           letterLine(TIPOZ, kTypeLetters) && textLine(FORMATOX) && textLine(FORMATOY) && textLine(FORMATOZ));
}

bool Graph3DSettings::Write(const std::string& path, bool report) const
{
    std::string error;
    if (kyt::WriteTextFileAtomic(path, ToText(), &error)) return true;
    if (!report) return false;
    kyt::UIService().MessageBox(graph3dtext::Text(graph3dtext::kCannotSave),
                                graph3dtext::Text(graph3dtext::kFileErrorCaption), kyt::MsgIcon::Error,
                                kyt::MsgButtons::Ok);
    return false;
}

bool Graph3DSettings::Read(const std::string& path, bool report)
{
    std::string text, error;
    if (kyt::ReadFileText(path, text, &error)) {
        FromText(text);
        return true;
    }
    // No readable file: this graph starts from the defaults, never from the
    // settings of the graph read before it.
    SetDefaults();
    if (!kyt::FileExists(path) && kyt::WriteTextFileAtomic(path, ToText(), &error)) return false;
    if (!report) return false;
    kyt::UIService().MessageBox(graph3dtext::Text(graph3dtext::kCannotLoad),
                                graph3dtext::Text(graph3dtext::kFileErrorCaption), kyt::MsgIcon::Error,
                                kyt::MsgButtons::Ok);
    (void)Write(path);
    return false;
}
