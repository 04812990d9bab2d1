#include "appdocuments.h"

#include "appprofile.h"
#include "folders.h"

bool CRecordingAppDocuments::InitWorkingFolder(std::string* error)
{
    Record("InitWorkingFolder");
    if (workingFolderResult.empty()) return true;
    if (error) *error = workingFolderResult;
    return false;
}

void CRecordingAppDocuments::Record(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> CRecordingAppDocuments::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

namespace {

// Preference section and values read at start-up.
constexpr std::string_view PrefSection = "Preferencias\\";

class CProfileDocuments : public CAppDocuments
{
public:
    explicit CProfileDocuments(CAppProfile& profile) : m_profile(profile) {}

    bool InitWorkingFolder(std::string* error) override
    {
        const bool ok = kyt::InitWorkingFolder({}, error);
        [[maybe_unused]] const bool written =
            m_profile.WriteProfileString(PrefSection, "Path", kyt::WorkingFolder());
        return ok;
    }
    void LoadPreferences() override
    {
        m_versions.Load(); // reports its own failure; start-up goes on
        m_language = m_profile.GetProfileInt(PrefSection, "Lang", 1);
        m_maximized = m_profile.GetProfileInt(PrefSection, "InitMaximized", 1) != 0;
    }
    int StartupLanguage() const override { return m_language; }
    bool InitMaximized() const override { return m_maximized; }
    void LoadMaterials() override {}
    std::vector<std::string> MaterialNames() const override { return {}; }
    void SavePreferences() override
    {
        m_versions.Save(); // reports its own failure
        [[maybe_unused]] bool ok = m_profile.WriteProfileInt(PrefSection, "Lang", m_language);
        ok = m_profile.WriteProfileInt(PrefSection, "InitMaximized", m_maximized ? 1 : 0);
    }
    CVersionList& Versions() override { return m_versions; }
    void DeleteAllSimulations() override {}

private:
    CAppProfile& m_profile;
    CVersionList m_versions;
    int m_language = 1;
    bool m_maximized = true;
};

} // namespace

std::unique_ptr<CAppDocuments> MakeProfileDocuments(CAppProfile& profile)
{
    return std::make_unique<CProfileDocuments>(profile);
}
