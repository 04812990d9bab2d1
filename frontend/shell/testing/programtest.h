// What the program tests share: the real start-up's surroundings in a
// scratch folder of their own, the event loop run until something holds,
// and a user who answers the file dialogs and closes the message boxes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QString>
#include <QTimer>

#include "appdocuments.h"
#include "registration.h"
#include "registry.h"

// Before each test: the program's globals back to their start, a scratch
// folder whose "work/" (with "sims/" and "data/") is the working and the
// current folder, the profile store and the instance lock inside it, the
// same store as the user's store (KYT_REGISTRY_DIR) with the modules the
// build registers for its developer registered in it,
// recording documents that neither confirm the exit nor load the workspace,
// and an empty registry for the test to fill; theApp has all of them. The
// test sets what else it needs before theApp.InitInstance(). Afterwards the
// program is reset, its simulations freed and the folder removed.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Gives theApp the profile store, the instance lock, the documents and
    // the registry (again, after ResetGuiApp: a restart of the program).
    void HandToTheProgram();
    // Runs the program's event loop until done() holds; false on time-out.
    static bool LoopUntil(const std::function<bool()>& done, int timeoutMs = 60000);
    // The working folder ("<scratch>/work").
    std::filesystem::path Work() const { return m_dir / "work"; }

    std::filesystem::path m_dir; // the scratch folder
    CRecordingAppDocuments m_docs;
    CFrontEndRegistry m_registry;

private:
    std::filesystem::path m_oldCwd;
    std::optional<std::string> m_oldUserStore;
    std::unique_ptr<kyt::CRegistryStore> m_store;
};

// A program test whose program folder is the build's (KYT_BINARY_DIR), where
// the language module and the manual sit beside the programs, with the
// simulations tree and list docked as a first start has them.
class BuildProgramTest : public ProgramTest
{
protected:
    void SetUp() override;
};

// While it lives, looks at the active modal window every intervalMs: answers
// every file dialog with path and closes every message box, keeping its text
// (so a test fails instead of waiting); any other modal window goes to
// OnModal, where a test's user plays its part.
class CScriptedModals
{
public:
    explicit CScriptedModals(QString path, int intervalMs = 10);
    virtual ~CScriptedModals() = default;
    CScriptedModals(const CScriptedModals&) = delete;
    CScriptedModals& operator=(const CScriptedModals&) = delete;
    std::vector<std::string> boxes;

protected:
    virtual void OnModal(QWidget& /*modal*/) {}

private:
    QString m_path;
    QTimer m_timer;
};
