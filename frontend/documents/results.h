// The result files of a simulation: names of the files its runs brought home
// and the local folder that holds them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "archive.h"

class CSimulation;

// Whether name may be a result's name: one plain file name (not empty, not
// "." or "..", no separator of either system) without a control character
// or NUL. A result's name becomes a path in the simulation's folder, a line
// of the run records and an entry of the ".sim"; a name that is not plain
// could reach outside the folder or be read back as another name (a line
// feed splits it, a NUL cuts it), so it is never listed, kept or removed.
bool IsResultName(std::string_view name);

class CSimResult : public CObject {
    DECLARE_SERIAL(CSimResult)
public:
    CSimResult() = default;
    explicit CSimResult(std::string name) : m_Name(std::move(name)) {}
    void Serialize(CArchive& ar) override;

    std::string m_Name; // file name without folders
};

// Run workers add entries from their threads while the interface thread reads
// the list; every access goes through the list's own lock.
class CResultsList : public CObject {
    DECLARE_SERIAL(CResultsList)
public:
    explicit CResultsList(CSimulation* owner = nullptr) : m_Owner(owner) {}
    ~CResultsList() override { DeleteAll(); }

    // The entry whose name equals name without regard to case, or nullptr.
    CSimResult* Find(const std::string& name) const;
    // Adds a new entry and reports it (true), or reports the listed one as
    // updated (false) when the name is there already in any letter case.
    // A name that is not a result's name (IsResultName) is neither: false,
    // nothing reported.
    bool Add(const std::string& name);
    // Removes and destroys entry (reporting it first); deletes its file too
    // when deleteFile is set. False when entry is not in the list.
    bool Remove(CSimResult* entry, bool deleteFile);
    // Removes every entry whose file (folder + name) does not exist, or whose
    // name is not a result's name; silent.
    void Purge();
    // Removes every entry; the files stay on disk.
    void DeleteAll();
    // The results, then the folder; loading ends with Purge.
    void Serialize(CArchive& ar) override;

    size_t GetCount() const;
    // Copies of the names, in list order.
    std::vector<std::string> Names() const;
    CSimResult* GetAt(size_t index) const;

    CSimulation* m_Owner;
    std::string m_Folder; // ends in "/" once a run has set it

private:
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<CSimResult>> m_Results;
};
