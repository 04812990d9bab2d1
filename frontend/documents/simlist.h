// The simulations open in the front-end, and "data/workspace.dat" under the
// working folder, which lists their ".sim" paths so a later start can open
// them again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CSimulation;

class CSimList {
public:
    CSimList();
    ~CSimList(); // deletes every simulation
    CSimList(const CSimList&) = delete;
    CSimList& operator=(const CSimList&) = delete;

    // Appends sim and takes it (sim becomes empty). Unless skipCheck, a
    // simulation whose ".sim" is a file already listed (compared as canonical
    // paths, so one file reached two ways is one file) is refused with message
    // 465 and left with the caller; false then.
    bool Add(std::unique_ptr<CSimulation>& sim, bool skipCheck = false);
    // Removes and deletes sim when it is listed; anything else is ignored.
    void RemoveAndDelete(const CSimulation* sim);
    void DeleteAll();

    // Opens every simulation listed in "workspace.dat", in file order, through
    // open (the main window's open message; it adds what it could load).
    // Empty lines are skipped. A missing file opens nothing, silently; a read
    // error shows message 415. Each simulation opened gets back the version
    // and the times of its last run, as SaveWorkspace kept them with this
    // very "workspace.dat", unless opening it brought back those of a run
    // that ended later; true when one did.
    bool LoadWorkspace(const std::function<void(const std::string& simPath)>& open) const;
    // Writes every simulation's ".sim" path, one a line, and beside it
    // ("data/workspace-runs.dat") the version and times of each one's last
    // run, which the ".sim" does not keep; each file atomically, the side
    // file first. On failure shows message 415 and returns false:
    // "workspace.dat" is the previous one, and LoadWorkspace takes the side
    // file only with the "workspace.dat" it was written with, so the two
    // never disagree.
    bool SaveWorkspace() const;

    // "data/workspace.dat" under the working folder.
    static std::string FilePath();
    // The canonical form of a path used to compare simulations' files.
    static std::string CanonicalPath(const std::string& path);

    size_t GetCount() const { return m_list.size(); }
    CSimulation* GetAt(size_t index) const { return m_list.at(index).get(); }
    bool Contains(const CSimulation* sim) const;

private:
    std::vector<std::unique_ptr<CSimulation>> m_list;
};
