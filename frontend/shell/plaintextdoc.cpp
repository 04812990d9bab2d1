#include "plaintextdoc.h"

#include <vector>

#include <QStringDecoder>

#include "encoding.h"
#include "histogrid.h"
#include "lockedmemfile.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

// Result files run to some megabytes; anything far beyond is not one to read as text.
constexpr size_t kMaxTextFileBytes = 256u * 1024 * 1024;

constexpr int IDS_FILE_ACCESS_ERROR = 415;  // "... fichero %s. %s"
constexpr int IDS_HISTOGRAM_OPEN_ERROR = 641; // "Error abriendo archivo"

} // namespace

std::string CPlainTextDoc::DecodeText(std::string_view bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return std::string(bytes);
    return kyt::Cp1252ToUtf8(bytes);
}

std::string CPlainTextDoc::AsTerminalShows(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::vector<std::string_view> line; // the characters of the line being written
    size_t column = 0;
    const auto endLine = [&] {
        for (std::string_view c : line) out += c;
        line.clear();
        column = 0;
    };
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead == '\n') {
            endLine();
            out += '\n';
            ++at;
            continue;
        }
        if (lead == '\r' || lead == '\b') {
            column = lead == '\r' ? 0 : column - (column > 0 ? 1 : 0);
            ++at;
            continue;
        }
        // One character: a UTF-8 lead byte and its continuation bytes.
        size_t length = 1;
        while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80 &&
               lead >= 0xC0 && length < 4)
            ++length;
        const std::string_view character = text.substr(at, length);
        if (column < line.size())
            line[column] = character;
        else
            line.push_back(character);
        ++column;
        at += length;
    }
    endLine();
    return out;
}

bool CPlainTextDoc::LoadFromFile(const std::string& path)
{
    std::string bytes;
    if (IsHisto3DBinary(path)) {
        CHistoGrid grid;
        if (grid.ReadDataFile(path) != CHistoGrid::ReadStatus::Ok) {
            (void)kyt::ShowMessage(kyt::LoadString(IDS_HISTOGRAM_OPEN_ERROR) + " " + path, kyt::MsgIcon::Error);
            return false;
        }
        bytes = grid.GridText();
        // The table is also left beside the program for other tools; a
        // folder that cannot take it does not keep the user from the grid.
        (void)grid.WriteGridFile(std::string(CHistoGrid::kGridFileName));
    } else {
        std::string error;
        if (!kyt::ReadFileText(path, bytes, &error, kMaxTextFileBytes)) {
            (void)kyt::ShowMessageId(IDS_FILE_ACCESS_ERROR, kyt::MsgIcon::Error, {path, error});
            return false;
        }
    }
    m_text = AsTerminalShows(DecodeText(bytes));
    m_pathName = path;
    return true;
}

bool CPlainTextDoc::LoadFromBuffer(const CLockedMemFile& buffer)
{
    m_text = AsTerminalShows(DecodeText(buffer.Snapshot()));
    return true;
}
