#include "version.h"

#include "textfile.h"

#include <algorithm>

#include "classes.h"
#include "encoding.h"
#include "folders.h"
#include "uiservice.h"

namespace {

// String 415: "Ha ocurrido un error al acceder al fichero %s. %s".
constexpr int kVersionFileErrorText = 415;
// String 483: the same version added twice.
constexpr int kDuplicateVersionText = 483;

// The stored form of a path: relative to the program folder when it lies
// under it, else as it is.
std::string ToStored(const std::string& path, const std::string& programFolder)
{
    if (!programFolder.empty() && kyt::HasPrefix(path, programFolder)) return path.substr(programFolder.size());
    return path;
}

// The in-memory form: files written on Windows carry "\";
// a relative path (empty included) lies under the program folder.
std::string FromStored(const std::string& stored, const std::string& programFolder)
{
    std::string path = kyt::ToSlashes(stored);
    if (!path.empty() && path.front() == '/') return path;
    return programFolder + path;
}

} // namespace

IMPLEMENT_SERIAL(CVersion, 1)

void CVersion::CopyFrom(const CVersion& other)
{
    m_Name = other.m_Name;
    m_Description = other.m_Description;
    m_Number = other.m_Number;
    m_Architecture = other.m_Architecture;
    m_Executable = other.m_Executable;
    m_Script = other.m_Script;
}

void CVersion::Serialize(CArchive& ar)
{
    const std::string programFolder = kyt::ProgramFolder();
    if (ar.IsStoring()) {
        ar << m_Name << m_Description << m_Number << m_Architecture << ToStored(m_Executable, programFolder)
           << ToStored(m_Script, programFolder);
    } else {
        std::string executable, script;
        ar >> m_Name >> m_Description >> m_Number >> m_Architecture >> executable >> script;
        m_Executable = FromStored(executable, programFolder);
        m_Script = FromStored(script, programFolder);
    }
}

bool CVersionList::IsEqual(const CVersion& a, const CVersion& b)
{
    return kyt::EqualsNoCase(a.m_Name, b.m_Name) && kyt::EqualsNoCase(a.m_Description, b.m_Description) &&
           kyt::EqualsNoCase(a.m_Number, b.m_Number) && kyt::EqualsNoCase(a.m_Architecture, b.m_Architecture) &&
           kyt::EqualsNoCase(a.m_Executable, b.m_Executable) && kyt::EqualsNoCase(a.m_Script, b.m_Script);
}

bool CVersionList::Contains(const CVersion& record) const
{
    return std::any_of(m_list.begin(), m_list.end(), [&](const auto& p) { return IsEqual(*p, record); });
}

bool CVersionList::Add(std::unique_ptr<CVersion>& record, bool skipCheck)
{
    if (!record) return false;
    if (!skipCheck && Contains(*record)) {
        kyt::ShowMessageId(kDuplicateVersionText, kyt::MsgIcon::Warning);
        return false;
    }
    m_list.push_back(std::move(record));
    return true;
}

bool CVersionList::Replace(const CVersion* old, std::unique_ptr<CVersion>& record)
{
    if (!record) return false;
    const bool clash = std::any_of(m_list.begin(), m_list.end(),
                                   [&](const auto& p) { return p.get() != old && IsEqual(*p, *record); });
    if (clash) {
        kyt::ShowMessageId(kDuplicateVersionText, kyt::MsgIcon::Warning);
        return false;
    }
    RemoveAndDelete(old);
    m_list.push_back(std::move(record));
    return true;
}

void CVersionList::RemoveAndDelete(const CVersion* record)
{
    const auto it = std::find_if(m_list.begin(), m_list.end(), [&](const auto& p) { return p.get() == record; });
    if (it != m_list.end()) m_list.erase(it);
}

std::string CVersionList::FilePath()
{
    return kyt::WorkingFolder() + "data/versions.dat";
}

bool CVersionList::Load()
{
    RegisterDocumentClasses();
    const std::string path = FilePath();
    std::string error;
    m_damagedOriginal.reset();
    if (!kyt::LoadArchiveFile(path, [&](CArchive& ar) { ar.SerializeObjects(m_list); }, &error)) {
        kyt::ShowMessageId(kVersionFileErrorText, kyt::MsgIcon::Error, {path, error});
        // A file that is there but could not be read whole is kept, byte for
        // byte, to go beside the next save as "versions.dat.bak".
        std::vector<std::byte> original;
        if (kyt::FileExists(path) && kyt::ReadFileBytes(path, original, nullptr)) m_damagedOriginal = std::move(original);
        return false;
    }
    return true;
}

bool CVersionList::Save() const
{
    const std::string path = FilePath();
    std::string error;
    auto& list = const_cast<std::vector<std::unique_ptr<CVersion>>&>(m_list); // storing only reads it
    if (m_damagedOriginal) {
        // The damaged file is replaced only once its copy is safe.
        const std::string backup = path + ".bak";
        if (!kyt::WriteFileAtomic(backup, *m_damagedOriginal, &error)) {
            kyt::ShowMessageId(kVersionFileErrorText, kyt::MsgIcon::Error, {backup, error});
            return false;
        }
        m_damagedOriginal.reset();
    }
    if (!kyt::SaveArchiveFile(path, [&](CArchive& ar) { ar.SerializeObjects(list); }, &error)) {
        kyt::ShowMessageId(kVersionFileErrorText, kyt::MsgIcon::Error, {path, error});
        return false;
    }
    return true;
}
