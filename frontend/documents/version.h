// Simulator versions: which simulator build a run starts or uploads, and the
// environment script run before it; the user's list lives in
// "data/versions.dat" under the working folder.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"

// One simulator version. The executable and the script are full paths in
// memory; in the file, a path under the program folder is kept relative to it
// so an installation can move. Paths keep their case (file names on this
// system are case-sensitive), and a path outside the program folder is kept
// whole rather than forced under it.
class CVersion : public CObject {
    DECLARE_SERIAL(CVersion)
public:
    CVersion() = default;
    void CopyFrom(const CVersion& other);
    void Serialize(CArchive& ar) override;

    std::string m_Name;
    std::string m_Description;
    std::string m_Number;
    std::string m_Architecture;
    std::string m_Executable;
    std::string m_Script;
};

// The owning list of versions.
class CVersionList {
public:
    CVersionList() = default;
    virtual ~CVersionList() = default;
    CVersionList(const CVersionList&) = delete;
    CVersionList& operator=(const CVersionList&) = delete;

    // Appends record and takes it (record becomes empty) when skipCheck is set
    // or no equal record is listed; otherwise shows message 483 and leaves
    // record with the caller, returning false.
    bool Add(std::unique_ptr<CVersion>& record, bool skipCheck = false);
    // Removes and deletes old and appends record (taking it), as a removal and
    // an addition would. Refused when another entry equals record: message
    // 483, nothing changed (every entry keeps its place), record left with
    // the caller, false.
    bool Replace(const CVersion* old, std::unique_ptr<CVersion>& record);
    bool Contains(const CVersion& record) const;
    // All six texts equal without regard to letter case.
    static bool IsEqual(const CVersion& a, const CVersion& b);
    // Removes and deletes record when it is in the list; anything else is left alone.
    void RemoveAndDelete(const CVersion* record);

    // Appends the records of "versions.dat". On failure shows message 415 with
    // the file name and the reason and returns false; the records read before
    // a damaged part stay in the list, and the damaged file's bytes are kept
    // for the next Save.
    bool Load();
    // Writes the whole list to "versions.dat" (atomically). After a damaged
    // load, the damaged file's bytes go to "versions.dat.bak" first. On
    // failure shows message 415 and returns false; the previous file stays as
    // it was.
    bool Save() const;

    // "data/versions.dat" under the working folder.
    static std::string FilePath();

    size_t GetCount() const { return m_list.size(); }
    CVersion* GetAt(size_t index) const { return m_list.at(index).get(); }
    auto begin() const { return m_list.begin(); }
    auto end() const { return m_list.end(); }

private:
    std::vector<std::unique_ptr<CVersion>> m_list;
    mutable std::optional<std::vector<std::byte>> m_damagedOriginal;
};
