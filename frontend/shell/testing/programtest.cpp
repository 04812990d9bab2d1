#include "programtest.h"

#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include "appprofile.h"
#include "classobject.h"
#include "folders.h"
#include "guiapp.h"
#include "instancelock.h"
#include "simulation.h"
#include "stringtable.h"

namespace fs = std::filesystem;

void ProgramTest::SetUp()
{
    ResetGuiApp();
    kyt::ResetStringTable();
    kyt::ResetFolders();
    // Unique across the test processes that ctest runs at once.
    std::string pattern = (fs::temp_directory_path() / "kyt_program_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    fs::create_directories(Work() / "sims");
    fs::create_directories(Work() / "data");
    m_oldCwd = fs::current_path();
    fs::current_path(Work());
    ASSERT_TRUE(kyt::InitWorkingFolder(Work().string()));
    m_store = std::make_unique<kyt::CRegistryStore>((m_dir / "registry").string());
    if (const char* old = std::getenv("KYT_REGISTRY_DIR")) m_oldUserStore = old;
    ::setenv("KYT_REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
    // What the build registers for its developer: the periodic-table module.
    if (const char* bin = std::getenv("KYT_BINARY_DIR")) {
        const std::string module = std::string(bin) + "/Quelmar.so";
        if (fs::exists(module)) {
            ASSERT_EQ(kyt::RegisterServerModule(module), kyt::S_OK) << module;
        }
    }
    m_docs.preferences.ConfirmExit = false;
    m_docs.preferences.LoadWsp = false;
    HandToTheProgram();
}

void ProgramTest::HandToTheProgram()
{
    theApp.Profile().SetStore(m_store.get());
    theApp.SetLockPath((m_dir / CInstanceLock::FileName).string());
    theApp.SetDocuments(&m_docs);
    theApp.SetRegistry(&m_registry);
}

void ProgramTest::TearDown()
{
    ResetGuiApp();
    m_docs.simulations.DeleteAll();
    kyt::ResetStringTable();
    if (m_oldUserStore)
        ::setenv("KYT_REGISTRY_DIR", m_oldUserStore->c_str(), 1);
    else
        ::unsetenv("KYT_REGISTRY_DIR");
    if (!m_oldCwd.empty()) fs::current_path(m_oldCwd);
    kyt::ResetFolders();
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
}

void BuildProgramTest::SetUp()
{
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    const char* binary = std::getenv("KYT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    kyt::SetProgramFolder(std::string(binary) + "/");
    m_docs.preferences.MultipleSimTree = false;
}

bool ProgramTest::LoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

CScriptedModals::CScriptedModals(QString path, int intervalMs) : m_path(std::move(path))
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialog->selectFile(m_path);
            // The dialog leaves its name box alone while the box has the
            // focus, which it takes once the dialog is up: the name is typed
            // there then, or the dialog would take its own start name.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (name && !m_path.isEmpty() && name->hasFocus()) name->setText(QFileInfo(m_path).fileName());
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->reject();
        } else if (modal) {
            OnModal(*modal);
        }
    });
    m_timer.start(intervalMs);
}
