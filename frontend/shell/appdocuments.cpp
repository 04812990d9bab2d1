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

void CRecordingAppDocuments::SavePreferences()
{
    Record("SavePreferences");
    if (saveWorkspace) (void)simulations.SaveWorkspace();
}

void CRecordingAppDocuments::DeleteAllSimulations()
{
    Record("DeleteAllSimulations");
    simulations.DeleteAll();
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
        CFramePreferences& p = m_prefs;
        const CFramePreferences d;
        p.Lang = Int("Lang", d.Lang);
        m_startupLanguage = p.Lang;
        p.LoadWsp = Flag("LoadWsp", d.LoadWsp);
        p.ConfirmExit = Flag("ConfirmExit", d.ConfirmExit);
        p.MultipleSimTree = Flag("MultipleSimTree", d.MultipleSimTree);
        p.OutlookTabs = Flag("OutlookTabs", d.OutlookTabs);
        m_maximized = Flag("InitMaximized", true);
        p.ScrollGraphView = Flag("ScrollGraphView", d.ScrollGraphView);
        p.StdAutoSave = Int("StdAutoSave", d.StdAutoSave);
        p.AppLook = Int("AppLook", d.AppLook);
        p.AutocolorView = Flag("AutocolorView", d.AutocolorView);
        p.AutocolorCB = Flag("AutocolorCB", d.AutocolorCB);
        p.OneNoteTabsView = Flag("OneNoteTabsView", d.OneNoteTabsView);
    }
    int StartupLanguage() const override { return m_startupLanguage; }
    bool InitMaximized() const override { return m_maximized; }
    void LoadMaterials() override { m_materials.Load(); }
    std::vector<std::string> MaterialNames() const override
    {
        std::vector<std::string> names;
        for (const auto& item : m_materials.Menu().Items())
            names.push_back(item.Text);
        return names;
    }
    void SavePreferences() override
    {
        // Each list reports its own failure and leaves its previous file.
        (void)m_simulations.SaveWorkspace();
        (void)m_materials.SaveIfChanged();
        m_versions.Save();
        const CFramePreferences& p = m_prefs;
        // The current language choice first, the auto-save period last.
        SetInt("Lang", p.Lang);
        SetInt("LoadWsp", p.LoadWsp);
        SetInt("ConfirmExit", p.ConfirmExit);
        SetInt("MultipleSimTree", p.MultipleSimTree);
        SetInt("OutlookTabs", p.OutlookTabs);
        SetInt("InitMaximized", m_maximized);
        SetInt("ScrollGraphView", p.ScrollGraphView);
        SetInt("AppLook", p.AppLook);
        SetInt("AutocolorView", p.AutocolorView);
        SetInt("AutocolorCB", p.AutocolorCB);
        SetInt("OneNoteTabsView", p.OneNoteTabsView);
        SetInt("StdAutoSave", p.StdAutoSave);
    }
    CVersionList& Versions() override { return m_versions; }
    void DeleteAllSimulations() override { m_simulations.DeleteAll(); }
    CSimList& Simulations() override { return m_simulations; }
    CMaterialList& Materials() override { return m_materials; }
    CFramePreferences& FramePreferences() override { return m_prefs; }

private:
    int Int(const char* name, int fallback) const
    {
        return static_cast<int>(m_profile.GetProfileInt(PrefSection, name, fallback));
    }
    bool Flag(const char* name, bool fallback) const { return Int(name, fallback ? 1 : 0) != 0; }
    void SetInt(const char* name, int value)
    {
        [[maybe_unused]] const bool ok = m_profile.WriteProfileInt(PrefSection, name, value);
    }

    CAppProfile& m_profile;
    CVersionList m_versions;
    CSimList m_simulations;
    CMaterialList m_materials;
    CFramePreferences m_prefs;
    int m_startupLanguage = 1;
    bool m_maximized = true;
};

} // namespace

std::unique_ptr<CAppDocuments> MakeProfileDocuments(CAppProfile& profile)
{
    return std::make_unique<CProfileDocuments>(profile);
}
