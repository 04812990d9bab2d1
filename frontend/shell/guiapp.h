// The front-end's application object: the program-wide state every window
// reaches (preferences and documents, materials menu, message bus, profile,
// image depth) and the start-up and exit sequences.
//
// There is one, `theApp`. main() makes the QApplication, then calls
// InitInstance; when that succeeds it runs the event loop and ends with
// ExitInstance, whose result is the exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "appmessages.h"
#include "appprofile.h"
#include "docevents.h"
#include "instancelock.h"

class CAppDocuments;
class CFrontEndRegistry;
class CMainFrame;
class IRunHooks;
class IDocumentFactory;
class IRunControl;
class IWorkspaceBars;
class CQtMessageBus;
class CQtUIService;
class QMenu;
class QTranslator;
class QWidget;

namespace kyt {
class IUIService;
}

// Turns what the result lists report into the matching messages to the
// main frame (sent: queued when the report comes from a run's worker).
class CBusDocumentEvents : public CDocumentEvents
{
public:
    explicit CBusDocumentEvents(CAppMessageBus& bus) : m_bus(bus) {}
    void ResultAdded(CSimulation* simulation) override;
    void ResultUpdated(CSimulation* simulation, CSimResult* result) override;
    void ResultRemoved(CSimulation* simulation, CSimResult* result) override;

private:
    CAppMessageBus& m_bus;
};

class CGuiApp
{
public:
    CGuiApp();
    ~CGuiApp();
    CGuiApp(const CGuiApp&) = delete;
    CGuiApp& operator=(const CGuiApp&) = delete;

    // The whole start-up; false when the program must end (after the message,
    // if any, was shown). Needs a QApplication.
    bool InitInstance();
    // Releases the instance lock, the materials menu and the main frame;
    // returns the exit code (0).
    int ExitInstance();

    // "0.59b"
    const std::string& VersionText() const { return m_versionText; }
    // "Vorniq GUI v0.59b", the main window's title and the About box's text.
    std::string MainTitle() const { return "Vorniq GUI v" + m_versionText; }

    // Packed major * 2^48 + minor * 2^32; always 6.0 here, the widgets we draw
    // with have every feature the newer branches ask for.
    std::uint64_t CommonControlsVersion() const { return m_commonControlsVersion; }
    int ImageColorDepth() const { return m_imageColorDepth; }

    CAppProfile& Profile() { return m_profile; }
    CAppDocuments& Documents();
    CAppMessageBus& Messages();
    CMainFrame* MainFrame() const { return m_mainFrame.get(); }
    QMenu* MaterialsMenu() const { return m_materialsMenu.get(); }
    // The help index chosen at start-up (English help with the English preference).
    const std::string& HelpPath() const { return m_helpPath; }
    // The path of the language module start-up loaded, or empty.
    const std::string& LanguageModule() const { return m_languageModule; }

    // Opens the About box modally.
    void OnAppAbout();

    // Saves the preferences and deletes the simulations (the main frame's
    // close runs its own full sequence).
    void OnMainFrameClose();

    // For tests and tools: the documents, the UI service (null: the Qt one),
    // and the instance lock's path (empty: the standard one).
    void SetDocuments(CAppDocuments* documents) { m_documents = documents; }
    void SetUIService(kyt::IUIService* service) { m_uiServiceOverride = service; }
    void SetLockPath(std::string path) { m_lockPath = std::move(path); }
    // What the parts of the front-end registered (null: none, the frame's own
    // basic views and bars and the documents' run state). Set before
    // InitInstance; it must outlive ExitInstance.
    void SetRegistry(const CFrontEndRegistry* registry) { m_registry = registry; }
    const CFrontEndRegistry* Registry() const { return m_registry; }
    // The frame's run control (null before start-up).
    IRunControl* RunControl() const { return m_runControl.get(); }

private:
    friend void ResetGuiApp();
    void SetLanguage(int startupLanguage);
    void BuildMaterialsMenu();

    std::string m_versionText;
    std::uint64_t m_commonControlsVersion;
    int m_imageColorDepth = 0;
    CAppProfile m_profile;
    CInstanceLock m_instanceLock;
    std::string m_lockPath;
    std::string m_helpPath;
    std::string m_languageModule;
    // Qt's own texts (standard buttons, file dialogs) in Spanish.
    std::unique_ptr<QTranslator> m_qtTranslator;
    CAppDocuments* m_documents = nullptr;
    std::unique_ptr<CAppDocuments> m_ownDocuments;
    kyt::IUIService* m_uiServiceOverride = nullptr;
    std::unique_ptr<CQtUIService> m_qtUIService;
    kyt::IUIService* m_previousUIService = nullptr;
    bool m_uiServiceInstalled = false;
    std::unique_ptr<CQtMessageBus> m_bus;
    std::unique_ptr<CBusDocumentEvents> m_documentEvents;
    CDocumentEvents* m_previousDocumentEvents = nullptr;
    const CFrontEndRegistry* m_registry = nullptr;
    std::unique_ptr<IRunControl> m_runControl;
    std::unique_ptr<IRunHooks> m_runHooks;
    IRunHooks* m_previousRunHooks = nullptr;
    std::unique_ptr<IWorkspaceBars> m_bars;
    std::unique_ptr<IDocumentFactory> m_views;
    std::unique_ptr<CMainFrame> m_mainFrame;
    std::unique_ptr<QMenu> m_materialsMenu;
};

extern CGuiApp theApp;

// Back to the state before start-up (tests call it in SetUp and TearDown).
void ResetGuiApp();

// Collation and date formats follow the interface language; numbers keep the
// C locale everywhere, so files and displayed numbers always use '.'.
void ApplyInterfaceLocale(int language);

class QApplication;

// Start-up with what the parts registered, the event loop and exit: the exit
// code is 1 when start-up failed, else ExitInstance's.
int RunGuiApp(QApplication& app, const CFrontEndRegistry* registry = nullptr);
