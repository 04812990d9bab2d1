#include "results.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "docevents.h"
#include "encoding.h"
#include "folders.h"

namespace {

CDocumentEvents g_silent;
std::atomic<CDocumentEvents*> g_events{nullptr};

} // namespace

bool IsResultName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

CDocumentEvents& DocumentEvents()
{
    CDocumentEvents* e = g_events.load();
    return e ? *e : g_silent;
}

CDocumentEvents* SetDocumentEvents(CDocumentEvents* events)
{
    return g_events.exchange(events);
}

IMPLEMENT_SERIAL(CSimResult, 1)
IMPLEMENT_SERIAL(CResultsList, 1)

void CSimResult::Serialize(CArchive& ar)
{
    ar.Exchange(m_Name);
}

CSimResult* CResultsList::Find(const std::string& name) const
{
    std::lock_guard lock(m_lock);
    for (const auto& r : m_Results)
        if (kyt::EqualsNoCase(r->m_Name, name)) return r.get();
    return nullptr;
}

bool CResultsList::Add(const std::string& name)
{
    if (!IsResultName(name)) return false;
    // Looking up and appending under one lock: two workers fetching the same
    // file at once must not list it twice.
    CSimResult* existing = nullptr;
    {
        std::lock_guard lock(m_lock);
        for (const auto& r : m_Results)
            if (kyt::EqualsNoCase(r->m_Name, name)) {
                existing = r.get();
                break;
            }
        if (!existing) m_Results.push_back(std::make_unique<CSimResult>(name));
    }
    if (existing) {
        DocumentEvents().ResultUpdated(m_Owner, existing);
        return false;
    }
    DocumentEvents().ResultAdded(m_Owner);
    return true;
}

bool CResultsList::Remove(CSimResult* entry, bool deleteFile)
{
    std::unique_ptr<CSimResult> owned;
    {
        std::lock_guard lock(m_lock);
        const auto it =
            std::find_if(m_Results.begin(), m_Results.end(), [&](const auto& p) { return p.get() == entry; });
        if (it == m_Results.end()) return false;
        owned = std::move(*it);
        m_Results.erase(it);
    }
    DocumentEvents().ResultRemoved(m_Owner, owned.get());
    // A file that cannot be deleted leaves no trace; the entry goes all the same.
    if (deleteFile) std::remove((m_Folder + owned->m_Name).c_str());
    return true;
}

void CResultsList::Purge()
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_Results,
                  [&](const auto& r) { return !IsResultName(r->m_Name) || !kyt::FileExists(m_Folder + r->m_Name); });
}

void CResultsList::DeleteAll()
{
    std::lock_guard lock(m_lock);
    m_Results.clear();
}

void CResultsList::Serialize(CArchive& ar)
{
    {
        std::lock_guard lock(m_lock);
        ar.SerializeObjects(m_Results);
        ar.Exchange(m_Folder);
        // Folders in files written on Windows use "\".
        if (ar.IsLoading()) m_Folder = kyt::ToSlashes(m_Folder);
    }
    if (ar.IsLoading()) Purge();
}

size_t CResultsList::GetCount() const
{
    std::lock_guard lock(m_lock);
    return m_Results.size();
}

std::vector<std::string> CResultsList::Names() const
{
    std::lock_guard lock(m_lock);
    std::vector<std::string> names;
    for (const auto& r : m_Results) names.push_back(r->m_Name);
    return names;
}

CSimResult* CResultsList::GetAt(size_t index) const
{
    std::lock_guard lock(m_lock);
    return index < m_Results.size() ? m_Results[index].get() : nullptr;
}
