// What start-up and shut-down need of the documents: the preferences (with
// the simulator versions and the working folder), the materials and the open
// simulations. The application object reaches them only through this
// interface, so start-up can be tested with the recording form below.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "version.h"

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
    virtual bool InitMaximized() const = 0;
    // Builds the built-in materials and reads the user's.
    virtual void LoadMaterials() = 0;
    // Names of the materials, in menu order (command 32805 + index).
    virtual std::vector<std::string> MaterialNames() const = 0;
    // Saves the preferences with the workspace, materials and versions files.
    virtual void SavePreferences() = 0;
    // Deletes every open simulation.
    virtual void DeleteAllSimulations() = 0;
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
    void SavePreferences() override { Record("SavePreferences"); }
    void DeleteAllSimulations() override { Record("DeleteAllSimulations"); }

    std::vector<std::string> Calls() const;

    CVersionList versions;
    int language = 1;
    bool maximized = false;
    std::vector<std::string> materials = {"Silicio", "Germanio"};
    // Non-empty: InitWorkingFolder fails with this text.
    std::string workingFolderResult;

private:
    void Record(std::string call);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class CAppProfile;

// The documents as far as they exist so far: the working folder, the
// simulator versions, and the language and window preferences in the profile.
std::unique_ptr<CAppDocuments> MakeProfileDocuments(CAppProfile& profile);
