/*
 * Keeps the front-end's preferences in a profile object: the simulations table layout as
 * little-endian binary arrays, and the frame preferences as integers in "Preferencias\".
 * CProfileDocuments, made by MakeProfileDocuments, expects this order: InitWorkingFolder notes
 * whether this start created "data/"; LoadPreferences uses that note and records the start-up
 * language; SavePreferences writes everything back; EndPreferences compares the language with the
 * start-up one. CRecordingAppDocuments only logs its calls under a mutex and answers from public
 * fields.
 */
#include "appdocuments.h"

#include <algorithm>
#include <cstring>

#include "appmessages.h"
#include "appprofile.h"
#include "folders.h"

namespace {

// Little-endian packing of the column settings' binary values.
template <class T, size_t N> std::vector<std::byte> Pack(const std::array<T, N>& values)
{
    std::vector<std::byte> bytes;
    bytes.reserve(N * sizeof(T));
    for (const T value : values) {
        // Working on the unsigned type makes the right shift fill with zeros, so negative values
        // split cleanly: int32 -1 gives FF FF FF FF.
        auto u = static_cast<std::make_unsigned_t<T>>(value);
        for (size_t i = 0; i < sizeof(T); ++i, u = static_cast<decltype(u)>(u >> 8))
            bytes.push_back(static_cast<std::byte>(u & 0xFF));
    }
    return bytes;
}

template <class T, size_t N> void Unpack(const std::optional<std::vector<std::byte>>& bytes, std::array<T, N>& values)
{
    // A value of another size is not ours to guess at: the defaults stay.
    if (!bytes || bytes->size() != N * sizeof(T)) return;
    for (size_t n = 0; n < N; ++n) {
        std::make_unsigned_t<T> u = 0;
        // The bytes are walked from the highest down, shifting in each one: 2C 01 becomes 0x01,
        // then 0x012C, which is 300.
        for (size_t i = sizeof(T); i-- > 0;)
            u = static_cast<decltype(u)>((u << 8) | std::to_integer<unsigned>((*bytes)[n * sizeof(T) + i]));
        values[n] = static_cast<T>(u);
    }
}

} // namespace

void CColumnSettings::Load(const CAppProfile& profile)
{
    *this = CColumnSettings();
    Unpack(profile.GetProfileBinary(kSection, "ColumnWidths"), Widths);
    Unpack(profile.GetProfileBinary(kSection, "ColumnHidden"), Hidden);
    Unpack(profile.GetProfileBinary(kSection, "ColumnOrder"), Order);
    SortItem = profile.GetProfileInt(kSection, "SortItem", 0);
    if (const auto ascending = profile.GetProfileBinary(kSection, "SortAscending"); ascending && ascending->size() == 1)
        SortAscending = std::to_integer<unsigned>((*ascending)[0]) != 0;
}

bool CColumnSettings::Save(CAppProfile& profile) const
{
    bool ok = profile.WriteProfileBinary(kSection, "ColumnWidths", Pack(Widths));
    // The write is on the left of &&, so it runs even after an earlier failure; only the combined
    // result records that failure.
    ok = profile.WriteProfileBinary(kSection, "ColumnHidden", Pack(Hidden)) && ok;
    ok = profile.WriteProfileBinary(kSection, "ColumnOrder", Pack(Order)) && ok;
    ok = profile.WriteProfileInt(kSection, "SortItem", SortItem) && ok;
    // The flag is stored as exactly one byte, 0 or 1, which is the only size Load accepts.
    const std::byte ascending{static_cast<unsigned char>(SortAscending ? 1 : 0)};
    ok = profile.WriteProfileBinary(kSection, "SortAscending", std::span<const std::byte>(&ascending, 1)) && ok;
    return ok;
}

void CFramePreferences::SetScrollGraphView(bool flag, CAppMessageBus& bus)
{
    // The early return keeps a repeated setting from posting a change message.
    if (flag == ScrollGraphView) return;
    ScrollGraphView = flag;
    bus.Post(CAppMessage(WM_SCROLLGRAPH_CHANGED, flag ? 1 : 0));
}

bool CRecordingAppDocuments::InitWorkingFolder(std::string* error)
{
    Record("InitWorkingFolder");
    if (workingFolderResult.empty()) return true;
    // The text is handed back only when the caller passed somewhere to put it.
    if (error) *error = workingFolderResult;
    return false;
}

void CRecordingAppDocuments::SavePreferences()
{
    Record("SavePreferences");
    // The workspace save's result is discarded, as in the real documents.
    if (saveWorkspace) (void)simulations.SaveWorkspace();
}

void CRecordingAppDocuments::DeleteAllSimulations()
{
    Record("DeleteAllSimulations");
    simulations.DeleteAll();
}

void CRecordingAppDocuments::Record(std::string call)
{
    // The lock lets Calls take a consistent copy while another thread is recording.
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> CRecordingAppDocuments::Calls() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can inspect it without holding the lock.
    return m_calls;
}

namespace {

// Preference section and values read at start-up.
constexpr std::string_view PrefSection = "Preferencias\\";

class CProfileDocuments : public CAppDocuments
{
public:
    // Holds the profile by reference, so the profile must outlive this object.
    explicit CProfileDocuments(CAppProfile& profile) : m_profile(profile) {}

    bool InitWorkingFolder(std::string* error) override
    {
        // Before it is set, the working folder is the current one.
        m_dataCreated = !kyt::FolderExists(kyt::WorkingFolder() + "data");
        const bool ok = kyt::InitWorkingFolder({}, error);
        [[maybe_unused]] const bool written =
            m_profile.WriteProfileString(PrefSection, "Path", kyt::WorkingFolder());
        return ok;
    }
    void LoadPreferences() override
    {
        m_prefs.Columns.Load(m_profile);
        // The first start in a working folder has no versions yet: it makes
        // the empty file instead of reporting it missing. Any later start
        // reports a missing or unreadable file (and goes on).
        if (m_dataCreated && !kyt::FileExists(CVersionList::FilePath()))
            (void)m_versions.Save();
        else
            m_versions.Load();
        CFramePreferences& p = m_prefs;
        // A default-constructed CFramePreferences supplies each fallback, so a missing value takes
        // the struct's default.
        const CFramePreferences d;
        p.Lang = Int("Lang", d.Lang);
        // The language at start-up is kept apart from p.Lang, which the user may change later;
        // EndPreferences compares the two.
        m_startupLanguage = p.Lang;
        p.LoadWsp = Flag("LoadWsp", d.LoadWsp);
        p.ConfirmExit = Flag("ConfirmExit", d.ConfirmExit);
        p.CheckDupeAtoms = Flag("CheckDupeAtoms", d.CheckDupeAtoms);
        p.MultipleSimTree = Flag("MultipleSimTree", d.MultipleSimTree);
        p.OutlookTabs = Flag("OutlookTabs", d.OutlookTabs);
        p.InitMaximized = Flag("InitMaximized", d.InitMaximized);
        p.AutoScrollText = Flag("AutoScrollText", d.AutoScrollText);
        p.ScrollGraphView = Flag("ScrollGraphView", d.ScrollGraphView);
        // Both bounded values are read as signed numbers: anything below the
        // range, negative values included, takes the lower bound.
        p.StdRefreshTimeOut = std::clamp(Int("StdRefreshTimeOut", d.StdRefreshTimeOut),
                                         CFramePreferences::kMinRefreshTimeOut, CFramePreferences::kMaxRefreshTimeOut);
        // Unlike the two values above, StdAutoSave, Lang and AppLook take any stored integer
        // unchanged.
        p.StdAutoSave = Int("StdAutoSave", d.StdAutoSave);
        p.LinesGrpPreview = std::clamp(Int("LinesGrpPreview", d.LinesGrpPreview),
                                       CFramePreferences::kMinLinesGrpPreview, CFramePreferences::kMaxLinesGrpPreview);
        p.AppLook = Int("AppLook", d.AppLook);
        p.AutocolorProp = Flag("AutocolorProp", d.AutocolorProp);
        p.AutocolorView = Flag("AutocolorView", d.AutocolorView);
        p.AutocolorCB = Flag("AutocolorCB", d.AutocolorCB);
        p.OneNoteTabsProp = Flag("OneNoteTabsProp", d.OneNoteTabsProp);
        p.OneNoteTabsView = Flag("OneNoteTabsView", d.OneNoteTabsView);
        // Marks that the preferences came from the profile; EndPreferences acts only after this.
        m_loaded = true;
    }
    int StartupLanguage() const override { return m_startupLanguage; }
    // Reads the profile directly, not m_prefs, so it works before LoadPreferences and changes no
    // state.
    int StoredLanguage() const override { return Int("Lang", CFramePreferences().Lang); }
    bool InitMaximized() const override { return m_prefs.InitMaximized; }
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
        const CFramePreferences& p = m_prefs;
        // The column settings' write result is ignored, like the other profile writes here.
        [[maybe_unused]] const bool columns = p.Columns.Save(m_profile);
        // Each list reports its own failure and leaves its previous file.
        (void)m_simulations.SaveWorkspace();
        (void)m_materials.Save();
        m_versions.Save();
        // The current language choice first, the auto-save period last.
        SetInt("Lang", p.Lang);
        [[maybe_unused]] const bool path = m_profile.WriteProfileString(PrefSection, "Path", kyt::WorkingFolder());
        SetInt("LoadWsp", p.LoadWsp);
        SetInt("ConfirmExit", p.ConfirmExit);
        SetInt("CheckDupeAtoms", p.CheckDupeAtoms);
        SetInt("MultipleSimTree", p.MultipleSimTree);
        SetInt("OutlookTabs", p.OutlookTabs);
        SetInt("InitMaximized", p.InitMaximized);
        SetInt("AutoScrollText", p.AutoScrollText);
        SetInt("ScrollGraphView", p.ScrollGraphView);
        SetInt("StdRefreshTimeOut", p.StdRefreshTimeOut);
        SetInt("LinesGrpPreview", p.LinesGrpPreview);
        SetInt("AppLook", p.AppLook);
        SetInt("AutocolorProp", p.AutocolorProp);
        SetInt("AutocolorView", p.AutocolorView);
        SetInt("AutocolorCB", p.AutocolorCB);
        SetInt("OneNoteTabsProp", p.OneNoteTabsProp);
        SetInt("OneNoteTabsView", p.OneNoteTabsView);
        // Booleans are written as 0 or 1 through the int conversion, and Flag reads any non-zero
        // value back as true.
        SetInt("StdAutoSave", p.StdAutoSave);
    }
    void EndPreferences() override
    {
        // For example, a start in Spanish (1) with the choice now English (0) deletes "Settings".
        // Without a LoadPreferences call nothing is deleted.
        if (m_loaded && m_prefs.Lang != m_startupLanguage) m_profile.DeleteProfileSection("Settings");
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
    // Any non-zero stored value counts as set: 2 reads as true.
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
    // Matches the default Lang, so the value is consistent even before loading.
    int m_startupLanguage = 1;
    bool m_loaded = false;
    bool m_dataCreated = false; // this start made the working folder's "data/"
};

} // namespace

std::unique_ptr<CAppDocuments> MakeProfileDocuments(CAppProfile& profile)
{
    return std::make_unique<CProfileDocuments>(profile);
}
