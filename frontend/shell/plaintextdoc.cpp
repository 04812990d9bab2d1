#include "plaintextdoc.h"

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
    m_text = DecodeText(bytes);
    m_pathName = path;
    return true;
}

bool CPlainTextDoc::LoadFromBuffer(const CLockedMemFile& buffer)
{
    m_text = DecodeText(buffer.Snapshot());
    return true;
}
