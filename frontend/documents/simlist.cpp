#include "simlist.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "archive.h"
#include "encoding.h"
#include "folders.h"
#include "simrun.h"
#include "simulation.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

constexpr int kSimListFileErrorText = 415;
constexpr int kSameSimulationText = 465; // "No se puede añadir la misma simulación mas de una vez"

// What the list shows of each open simulation's last run (its version and
// times), which its ".sim" does not keep: beside "workspace.dat", read back
// when the workspace reopens the simulations. It begins with the bytes of
// the "workspace.dat" it was written with, and is read only with that file:
// two files are not replaced as one, and a save that fails between them
// must not join one save's list to another's run times.
constexpr const char* kRunsFile = "data/workspace-runs.dat";

std::vector<std::uint8_t> BytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// A missing or damaged file, or one written with another "workspace.dat"
// than workspace (its bytes), gives none: the columns then stay empty, as
// for a simulation that has not run.
std::vector<CLastRun> ReadLastRuns(std::string_view workspace)
{
    std::vector<CLastRun> runs;
    const std::string path = kyt::WorkingFolder() + kRunsFile;
    if (!kyt::FileExists(path)) return runs;
    bool same = false;
    if (!kyt::LoadArchiveFile(
            path,
            [&](CArchive& ar) {
                std::vector<std::uint8_t> writtenWith;
                ar.SerializeValues(writtenWith);
                same = writtenWith == BytesOf(workspace);
                if (!same) return;
                // Each record takes at least its path's length byte.
                const size_t n = ar.ReadCount(1);
                for (size_t i = 0; i < n; ++i)
                    runs.emplace_back().Exchange(ar);
            },
            nullptr) ||
        !same)
        runs.clear();
    return runs;
}

} // namespace

CSimList::CSimList() = default;
CSimList::~CSimList() = default;

std::string CSimList::FilePath()
{
    return kyt::WorkingFolder() + "data/workspace.dat";
}

std::string CSimList::CanonicalPath(const std::string& path)
{
    // Links, "." and ".." resolved; letter case kept, since two names that
    // differ only in case are two files here.
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : canonical.string();
}

bool CSimList::Add(std::unique_ptr<CSimulation>& sim, bool skipCheck)
{
    if (!sim) return false;
    if (!skipCheck) {
        const std::string path = CanonicalPath(sim->GetPathName());
        for (const auto& listed : m_list) {
            if (CanonicalPath(listed->GetPathName()) == path) {
                kyt::ShowMessageId(kSameSimulationText, kyt::MsgIcon::Warning);
                return false;
            }
        }
    }
    m_list.push_back(std::move(sim));
    return true;
}

bool CSimList::Contains(const CSimulation* sim) const
{
    return std::any_of(m_list.begin(), m_list.end(), [&](const auto& p) { return p.get() == sim; });
}

void CSimList::RemoveAndDelete(const CSimulation* sim)
{
    const auto it = std::find_if(m_list.begin(), m_list.end(), [&](const auto& p) { return p.get() == sim; });
    if (it == m_list.end()) return;
    // Taken out of the list before it is destroyed: its destructor may save,
    // and anything it reports must not find it listed any more.
    std::unique_ptr<CSimulation> doomed = std::move(*it);
    m_list.erase(it);
}

void CSimList::DeleteAll()
{
    while (!m_list.empty()) RemoveAndDelete(m_list.back().get());
}

bool CSimList::LoadWorkspace(const std::function<void(const std::string& simPath)>& open) const
{
    const std::string path = FilePath();
    if (!kyt::FileExists(path)) return false;
    std::string bytes, error;
    if (!kyt::ReadFileText(path, bytes, &error)) {
        kyt::ShowMessageId(kSimListFileErrorText, kyt::MsgIcon::Error, {path, error});
        return false;
    }
    bool restored = false;
    const std::string text = kyt::Cp1252ToUtf8(bytes);
    const std::vector<CLastRun> lastRuns = ReadLastRuns(bytes);
    for (std::string_view line : kyt::SplitLines(text)) {
        // An empty path would make the open handler ask the user for a file.
        if (line.empty()) continue;
        const std::string simPath = kyt::ToSlashes(line);
        open(simPath);
        const std::string canonical = CanonicalPath(simPath);
        const auto run = std::find_if(lastRuns.begin(), lastRuns.end(),
                                      [&](const CLastRun& r) { return CanonicalPath(r.path) == canonical; });
        if (run == lastRuns.end()) continue;
        for (const auto& sim : m_list) {
            CSimRun* simRun = sim->m_Run.get();
            if (!simRun || CanonicalPath(sim->GetPathName()) != canonical) continue;
            // Opening it may have brought back the record of a later run that
            // ended well (the program then ended without closing): that one
            // stands.
            if (simRun->m_StartTime != 0 && run->end <= simRun->m_EndTime) continue;
            run->ApplyTo(*simRun);
            restored = true;
        }
    }
    return restored;
}

bool CSimList::SaveWorkspace() const
{
    std::string text;
    for (const auto& sim : m_list) text += sim->GetPathName() + "\n";
    const std::string workspace = kyt::Utf8ToCp1252(text);
    std::vector<CLastRun> runs;
    for (const auto& sim : m_list) {
        const CSimRun* run = sim->m_Run.get();
        if (!run || sim->GetPathName().empty() || (run->m_StartTime == 0 && run->m_Version.m_Name.empty()))
            continue;
        CLastRun& r = runs.emplace_back();
        r.path = sim->GetPathName();
        r.Take(*run);
    }
    // The run times first: when they cannot be written both files stay as
    // they were; when "workspace.dat" then cannot be, the earlier one stays
    // and the new run times, which name the list that was not written, are
    // not read with it.
    std::string error;
    const std::string runsPath = kyt::WorkingFolder() + kRunsFile;
    if (!kyt::SaveArchiveFile(
            runsPath,
            [&](CArchive& ar) {
                std::vector<std::uint8_t> writtenWith = BytesOf(workspace);
                ar.SerializeValues(writtenWith);
                ar.WriteCount(runs.size());
                for (CLastRun& r : runs)
                    r.Exchange(ar);
            },
            &error)) {
        kyt::ShowMessageId(kSimListFileErrorText, kyt::MsgIcon::Error, {runsPath, error});
        return false;
    }
    const std::string path = FilePath();
    if (!kyt::WriteTextFileAtomic(path, workspace, &error)) {
        kyt::ShowMessageId(kSimListFileErrorText, kyt::MsgIcon::Error, {path, error});
        return false;
    }
    return true;
}
