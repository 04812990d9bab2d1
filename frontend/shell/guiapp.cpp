#include "guiapp.h"

#include <clocale>
#include <cstdio>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QTranslator>

#include "aboutdlg.h"
#include "docevents.h"
#include "appdocuments.h"
#include "folders.h"
#include "mainframe.h"
#include "pathhelpers.h"
#include "qtmessagebus.h"
#include "qtspanishtexts.h"
#include "qtuiservice.h"
#include "registration.h"
#include "simlist.h"
#include "simrun.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

CGuiApp theApp;

namespace {

// Message ids of start-up.
constexpr int IDS_OTHER_INSTANCE = 120;
constexpr int IDS_LANGUAGE_MODULE = 498;

// First command of the materials popup menu; material i has this + i.
constexpr int ID_MATERIAL_FIRST = 32805;

std::string FormatVersion()
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u%c%s%s", 0u, 59u, 'b', "", "");
    return text;
}

// The documents' stops and releases reach the frame's run control.
class CFrameRunHooks : public IRunHooks
{
public:
    explicit CFrameRunHooks(IRunControl& runs) : m_runs(runs) {}
    bool StopRun(CSimRun& run, bool wait) override
    {
        return run.m_Simulation && m_runs.Stop(*run.m_Simulation, wait);
    }
    void ReleaseRun(CSimulation& simulation) override { m_runs.Release(simulation); }

private:
    IRunControl& m_runs;
};

} // namespace

void CBusDocumentEvents::ResultAdded(CSimulation* simulation)
{
    m_bus.Send(CAppMessage(WM_RESULT_ADDED, simulation));
}

void CBusDocumentEvents::ResultUpdated(CSimulation* simulation, CSimResult* result)
{
    CAppMessage message(WM_RESULT_UPDATED, simulation);
    message.result = result;
    m_bus.Send(std::move(message));
}

void CBusDocumentEvents::ResultRemoved(CSimulation* simulation, CSimResult* result)
{
    CAppMessage message(WM_RESULT_REMOVED, simulation);
    message.result = result;
    m_bus.Send(std::move(message));
}

void ApplyInterfaceLocale(int language)
{
    // The C library's collation and time names follow the language; a
    // missing locale leaves the neutral one. Numbers never follow it.
    const char* wanted = language != 0 ? "es_ES.UTF-8" : "en_US.UTF-8";
    for (int category : {LC_COLLATE, LC_TIME, LC_CTYPE}) {
        if (!std::setlocale(category, wanted) && !std::setlocale(category, "C.UTF-8"))
            std::setlocale(category, "C");
    }
    // QApplication took LC_NUMERIC from the environment: put it back.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

CGuiApp::CGuiApp() : m_versionText(FormatVersion()), m_commonControlsVersion(std::uint64_t{6} << 48) {}

CGuiApp::~CGuiApp()
{
    ExitInstance();
}

CAppDocuments& CGuiApp::Documents()
{
    if (m_documents) return *m_documents;
    if (!m_ownDocuments) m_ownDocuments = MakeProfileDocuments(m_profile);
    return *m_ownDocuments;
}

CAppMessageBus& CGuiApp::Messages()
{
    // Messages sent before the main frame exists reach nobody.
    if (!m_bus) m_bus = std::make_unique<CQtMessageBus>(m_mainFrame.get());
    return *m_bus;
}

bool CGuiApp::InitInstance()
{
    // Every message box from here on goes through the service.
    kyt::IUIService* ui = m_uiServiceOverride;
    if (!ui) {
        m_qtUIService = std::make_unique<CQtUIService>();
        ui = m_qtUIService.get();
    }
    m_previousUIService = kyt::SetUIService(ui);
    m_uiServiceInstalled = true;

    // One copy per user: a second start says so and leaves everything alone.
    const bool locked = m_lockPath.empty() ? m_instanceLock.Acquire() : m_instanceLock.Acquire(m_lockPath);
    if (!locked) {
        // In the user's language, Qt's own buttons included.
        SetLanguage(Documents().StoredLanguage());
        kyt::ShowMessageId(IDS_OTHER_INSTANCE, kyt::MsgIcon::Error);
        return false;
    }

    // The graph controls are our own widgets, so the outside-control check
    // always passes, and the image depth is simply the screen's (the
    // common-controls version is taken as 6.0, so 32 bits stay 32).
    m_imageColorDepth = GetColorDepth();

    // The working folder is made here rather than when the application
    // object is built, so that a refused second start touches nothing.
    std::string error;
    Documents().InitWorkingFolder(&error);
    Documents().LoadPreferences();
    const int language = Documents().StartupLanguage();
    ApplyInterfaceLocale(language);
    SetLanguage(language);

    Messages();
    // The parts of the front-end join here: their start-up work, dialogs, run control, bars and views.
    if (m_registry)
        for (const auto& task : m_registry->StartupTasks()) task();
    if (m_registry && m_qtUIService)
        for (const auto& [name, provider] : m_registry->DialogProviders())
            m_qtUIService->SetProvider(name, provider);
    const FrameContext context{Documents(), *m_bus};
    if (m_registry && m_registry->RunControl()) m_runControl = m_registry->RunControl()(context);
    if (!m_runControl) m_runControl = std::make_unique<CDocumentRunControl>();
    m_runHooks = std::make_unique<CFrameRunHooks>(*m_runControl);
    m_previousRunHooks = SetRunHooks(m_runHooks.get());
    if (m_registry && m_registry->WorkspaceBars()) m_bars = m_registry->WorkspaceBars()(context);
    if (m_registry) m_views = std::make_unique<CRegisteredDocumentFactory>(*m_registry);

    CMainFrame::Services services;
    services.profile = &m_profile;
    services.runs = m_runControl.get();
    services.bars = m_bars.get();
    services.views = m_views.get();
    m_mainFrame = std::make_unique<CMainFrame>(services);
    m_bus->SetTarget(m_mainFrame.get());
    // What the result lists report reaches the frame as messages.
    m_documentEvents = std::make_unique<CBusDocumentEvents>(*m_bus);
    m_previousDocumentEvents = SetDocumentEvents(m_documentEvents.get());
    // Creating the frame may reopen the previous run's simulations, which
    // arrive as open messages: the bus already leads to it.
    if (!m_mainFrame->OnCreate()) return false;
    // No document is ever opened from the command line.
    m_mainFrame->setWindowTitle(QString::fromStdString(MainTitle()));
    if (Documents().InitMaximized())
        m_mainFrame->showMaximized();
    else
        m_mainFrame->showNormal();

    m_materialsMenu = std::make_unique<QMenu>();
    Documents().LoadMaterials();
    BuildMaterialsMenu();
    return true;
}

void CGuiApp::SetLanguage(int startupLanguage)
{
    const bool english = startupLanguage == 0;
    kyt::SetInterfaceLanguage(english ? kyt::Language::English : kyt::Language::Spanish);
    if (english) {
        const std::string module = kyt::FindLanguageModule();
        std::string error;
        if (kyt::LoadLanguageModule(module, &error))
            m_languageModule = module;
        else
            // The interface stays Spanish; the message itself comes from the built-in table.
            kyt::ShowMessageId(IDS_LANGUAGE_MODULE, kyt::MsgIcon::Error, {module, error});
    }
    // Qt's own texts (the standard buttons of message boxes and sheets, the
    // file dialogs) follow the interface: Spanish comes from Qt's Spanish
    // translation where it is installed, English is Qt's own.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    if (!english && QCoreApplication::instance()) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(translator.get()))
            m_qtTranslator = std::move(translator);
    }
    UseQtSpanishSupplement(!english);
    // The manual is a folder of HTML pages beside the program (or in the
    // install's share folder), one per language: the program's name, with
    // "_en" for English.
    const std::string page = english ? "help/kytgui_en/index.html" : "help/kytgui/index.html";
    m_helpPath = kyt::ProgramFolder() + page;
    if (const std::string shared = kyt::ProgramFolder() + "../share/kyt/" + page;
        !kyt::FileExists(m_helpPath) && kyt::FileExists(shared))
        m_helpPath = shared;
}

void CGuiApp::BuildMaterialsMenu()
{
    m_materialsMenu->clear();
    int id = ID_MATERIAL_FIRST;
    for (const std::string& name : Documents().MaterialNames())
        m_materialsMenu->addAction(QString::fromStdString(name))->setData(id++);
}

void CGuiApp::OnAppAbout()
{
    CAboutDlg about(m_mainFrame.get());
    kyt::UIService().DoModal(about);
}

void CGuiApp::OnMainFrameClose()
{
    Documents().SavePreferences();
    Documents().DeleteAllSimulations();
}

int CGuiApp::ExitInstance()
{
    m_instanceLock.Release();
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    m_materialsMenu.reset();
    if (m_documentEvents) {
        SetDocumentEvents(m_previousDocumentEvents);
        m_documentEvents.reset();
        m_previousDocumentEvents = nullptr;
    }
    if (m_bus) m_bus->SetTarget(nullptr);
    const bool ran = m_mainFrame != nullptr;
    m_mainFrame.reset();
    if (ran) Documents().EndPreferences();
    if (m_runControl) {
        // Simulations still open are freed later, without run control.
        CSimList& sims = Documents().Simulations();
        for (size_t i = 0; i < sims.GetCount(); ++i)
            m_runControl->Release(*sims.GetAt(i));
    }
    if (m_runHooks) {
        SetRunHooks(m_previousRunHooks);
        m_runHooks.reset();
        m_previousRunHooks = nullptr;
    }
    m_runControl.reset();
    m_bars.reset();
    m_views.reset();
    m_bus.reset();
    if (m_uiServiceInstalled) {
        kyt::SetUIService(m_previousUIService);
        m_uiServiceInstalled = false;
    }
    m_qtUIService.reset();
    if (!m_languageModule.empty()) {
        kyt::ResetStringTable();
        m_languageModule.clear();
    }
    return 0;
}

void ResetGuiApp()
{
    theApp.ExitInstance();
    theApp.SetDocuments(nullptr);
    theApp.m_ownDocuments.reset();
    theApp.m_imageColorDepth = 0;
    theApp.m_helpPath.clear();
    theApp.SetUIService(nullptr);
    theApp.SetLockPath({});
    theApp.SetRegistry(nullptr);
    theApp.Profile().SetStore(nullptr);
}

int RunGuiApp(QApplication& app, const CFrontEndRegistry* registry)
{
    theApp.SetRegistry(registry);
    if (!theApp.InitInstance()) {
        theApp.ExitInstance();
        return 1;
    }
    app.exec();
    return theApp.ExitInstance();
}
