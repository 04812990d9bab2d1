#include "simlist.h"

#include <algorithm>
#include <filesystem>

#include "encoding.h"
#include "folders.h"
#include "simulation.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

constexpr int kSimListFileErrorText = 415;
constexpr int kSameSimulationText = 465; // "No se puede añadir la misma simulación mas de una vez"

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

void CSimList::LoadWorkspace(const std::function<void(const std::string& simPath)>& open) const
{
    const std::string path = FilePath();
    if (!kyt::FileExists(path)) return;
    std::string bytes, error;
    if (!kyt::ReadFileText(path, bytes, &error)) {
        kyt::ShowMessageId(kSimListFileErrorText, kyt::MsgIcon::Error, {path, error});
        return;
    }
    const std::string text = kyt::Cp1252ToUtf8(bytes);
    for (std::string_view line : kyt::SplitLines(text)) {
        // An empty path would make the open handler ask the user for a file.
        if (line.empty()) continue;
        open(kyt::ToSlashes(line));
    }
}

bool CSimList::SaveWorkspace() const
{
    std::string text;
    for (const auto& sim : m_list) text += sim->GetPathName() + "\n";
    const std::string path = FilePath();
    std::string error;
    if (!kyt::WriteTextFileAtomic(path, kyt::Utf8ToCp1252(text), &error)) {
        kyt::ShowMessageId(kSimListFileErrorText, kyt::MsgIcon::Error, {path, error});
        return false;
    }
    return true;
}
