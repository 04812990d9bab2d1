#include "registration.h"

namespace {

std::string KindName(DocKind kind)
{
    switch (kind) {
    case DocKind::Text:
        return "text";
    case DocKind::Graph2D:
        return "2-D graph";
    case DocKind::Graph3D:
        return "3-D graph";
    }
    return "unknown";
}

} // namespace

bool CFrontEndRegistry::AddDialogProvider(std::string dialogName, DialogProvider provider)
{
    if (!provider || m_providers.contains(dialogName)) {
        m_conflicts.push_back("dialog " + dialogName + (provider ? " registered twice" : " without a provider"));
        return false;
    }
    m_providers.emplace(std::move(dialogName), std::move(provider));
    return true;
}

const DialogProvider* CFrontEndRegistry::FindDialogProvider(std::string_view dialogName) const
{
    const auto it = m_providers.find(dialogName);
    return it == m_providers.end() ? nullptr : &it->second;
}

bool CFrontEndRegistry::SetViewMaker(DocKind kind, ViewMaker maker)
{
    if (!maker || m_views.contains(kind)) {
        m_conflicts.push_back(KindName(kind) + " view registered twice");
        return false;
    }
    m_views.emplace(kind, std::move(maker));
    return true;
}

const ViewMaker* CFrontEndRegistry::FindViewMaker(DocKind kind) const
{
    const auto it = m_views.find(kind);
    return it == m_views.end() ? nullptr : &it->second;
}

bool CFrontEndRegistry::SetRunControlMaker(RunControlMaker maker)
{
    if (!maker || m_runControl) {
        m_conflicts.push_back("run control registered twice");
        return false;
    }
    m_runControl = std::move(maker);
    return true;
}

bool CFrontEndRegistry::SetWorkspaceBarsMaker(WorkspaceBarsMaker maker)
{
    if (!maker || m_bars) {
        m_conflicts.push_back("workspace bars registered twice");
        return false;
    }
    m_bars = std::move(maker);
    return true;
}

bool CFrontEndRegistry::AddStartupTask(std::function<void()> task)
{
    if (!task) return false;
    m_startupTasks.push_back(std::move(task));
    return true;
}

bool CFrontEndRegistry::AddStrings(std::span<const kyt::StringEntry> table)
{
    if (kyt::AddBuiltInStrings(table)) return true;
    m_conflicts.push_back("string table" + (table.empty() ? std::string() : " from id " + std::to_string(table.front().id)) +
                          " repeats an id of another table");
    return false;
}

CRegisteredDocumentFactory::CRegisteredDocumentFactory(const CFrontEndRegistry& registry, IDocumentFactory* fallback)
    : m_registry(registry), m_fallback(fallback)
{
}

std::unique_ptr<IDocumentView> CRegisteredDocumentFactory::Create(DocKind kind)
{
    if (const ViewMaker* maker = m_registry.FindViewMaker(kind)) return (*maker)();
    return m_fallback ? m_fallback->Create(kind) : m_basic.Create(kind);
}
