// What start-up and shut-down need of the documents: the preferences (with
// the simulator versions and the working folder), the materials and the open
// simulations. The application object reaches them only through this
// interface, so start-up can be tested with the recording form below.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "materials.h"
#include "simlist.h"
#include "version.h"

class CAppMessageBus;
class CAppProfile;

// The layout of the simulations table, kept in section
// "Preferencias\Tabla Simulaciones". The values are binary in the record's
// field sizes (little-endian, as files written on Windows have them):
// widths 11 x 16 bits, hidden flags and display order 11 x 32 bits each, the
// sort direction one byte; the sort column is an integer.
struct CColumnSettings
{
    static constexpr size_t kColumns = 11;
    static constexpr std::string_view kSection = "Preferencias\\Tabla Simulaciones";

    std::array<std::uint16_t, kColumns> Widths{}; // 0 or 1: the control's own width
    std::array<std::int32_t, kColumns> Hidden{};  // 0 or 1; column 0 is never hidden
    std::array<std::int32_t, kColumns> Order{};   // display positions
    std::int32_t SortItem = 0;
    bool SortAscending = true;

    // Missing values, and values whose size is not the field's, keep their defaults.
    void Load(const CAppProfile& profile);
    // False when a value could not be written (the others are still tried).
    bool Save(CAppProfile& profile) const;
};

// The preferences the front-end acts on, with the defaults a missing
// registry value gives (section "Preferencias\").
struct CFramePreferences
{
    // Bounds applied to the two values that have them.
    static constexpr int kMinRefreshTimeOut = 1000, kMaxRefreshTimeOut = 30000; // ms
    static constexpr int kMinLinesGrpPreview = 3, kMaxLinesGrpPreview = 20;

    int Lang = 1;                 // current choice: 0 English, 1 Spanish
    bool LoadWsp = true;          // reopen the previous run's simulations
    bool ConfirmExit = true;      // ask before closing
    bool CheckDupeAtoms = true;   // refuse duplicate elements in a simulation
    bool MultipleSimTree = true;  // one tree bar per simulation
    bool OutlookTabs = false;
    bool InitMaximized = true;
    bool AutoScrollText = true;   // text views scroll to the end when reloaded
    bool ScrollGraphView = false; // 2-D views scroll instead of shrinking
    int StdRefreshTimeOut = 5000; // ms, kMinRefreshTimeOut..kMaxRefreshTimeOut
    int StdAutoSave = 10;         // minutes
    int LinesGrpPreview = 15;     // kMinLinesGrpPreview..kMaxLinesGrpPreview
    int AppLook = 2;              // 0 basic, 1 Office XP, 2 Office 2003
    bool AutocolorProp = true;
    bool AutocolorView = true;
    bool AutocolorCB = true;
    bool OneNoteTabsProp = true;
    bool OneNoteTabsView = true;
    CColumnSettings Columns;

    // Stores the flag when it differs from the stored one and then posts
    // WM_SCROLLGRAPH_CHANGED (value: the flag) so that the graph views follow;
    // otherwise does nothing.
    void SetScrollGraphView(bool flag, CAppMessageBus& bus);
};

class CAppDocuments
{
public:
    virtual ~CAppDocuments() = default;

    // Makes the folder that is current now the working folder, creating its
    // "data/" and "sims/", and records it as the preference "Path".
    // False (with the system's text) when a sub-folder cannot be created;
    // start-up goes on, as the documents report their own file errors.
    virtual bool InitWorkingFolder(std::string* error) = 0;
    // Loads the preferences: column settings, simulator versions, then the values.
    virtual void LoadPreferences() = 0;
    // The simulator versions the preferences hold.
    virtual CVersionList& Versions() = 0;
    // The language preference as read at start-up: 0 English, 1 Spanish.
    virtual int StartupLanguage() const = 0;
    // The language preference as stored, read alone and touching nothing
    // (a refused second start speaks the user's language too).
    virtual int StoredLanguage() const { return StartupLanguage(); }
    virtual bool InitMaximized() const = 0;
    // Builds the built-in materials and reads the user's.
    virtual void LoadMaterials() = 0;
    // Names of the materials, in menu order (command 32805 + index).
    virtual std::vector<std::string> MaterialNames() const = 0;
    // Saves the preferences with the workspace, materials and versions files.
    virtual void SavePreferences() = 0;
    // Deletes every open simulation.
    virtual void DeleteAllSimulations() = 0;
    // The program ends: when the language choice differs from the one at
    // start-up, the saved window layout (section "Settings") goes, so the next
    // start builds menus, toolbars and bars afresh in the other language.
    virtual void EndPreferences() {}
    // The open simulations and the materials.
    virtual CSimList& Simulations() = 0;
    virtual CMaterialList& Materials() = 0;
    virtual CFramePreferences& FramePreferences() = 0;
};

// Records every call in order; answers from its settable fields.
class CRecordingAppDocuments : public CAppDocuments
{
public:
    bool InitWorkingFolder(std::string* error) override;
    void LoadPreferences() override { Record("LoadPreferences"); }
    CVersionList& Versions() override { return versions; }
    int StartupLanguage() const override { return language; }
    bool InitMaximized() const override { return maximized; }
    void LoadMaterials() override { Record("LoadMaterials"); }
    std::vector<std::string> MaterialNames() const override { return materials; }
    // Records the call, then saves the workspace file as the real save does.
    void SavePreferences() override;
    // Records the call, then deletes the simulations.
    void DeleteAllSimulations() override;
    CSimList& Simulations() override { return simulations; }
    CMaterialList& Materials() override { return materialList; }
    CFramePreferences& FramePreferences() override { return preferences; }

    std::vector<std::string> Calls() const;

    CVersionList versions;
    int language = 1;
    bool maximized = false;
    std::vector<std::string> materials = {"Silicio", "Germanio"};
    // Non-empty: InitWorkingFolder fails with this text.
    std::string workingFolderResult;
    CSimList simulations;
    CMaterialList materialList;
    CFramePreferences preferences;
    // Whether SavePreferences also writes "workspace.dat" (tests of start-up
    // alone run without a working folder).
    bool saveWorkspace = false;

private:
    void Record(std::string call);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The documents with the preferences kept in the profile: the working folder,
// the simulator versions, the open simulations with "workspace.dat", the
// materials with "materials.dat", and the preference values.
std::unique_ptr<CAppDocuments> MakeProfileDocuments(CAppProfile& profile);
