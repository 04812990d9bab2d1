#include "guiapp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QLocale>
#include <QMenu>

#include "aboutdlg.h"
#include "appdocuments.h"
#include "folders.h"
#include "instancelock.h"
#include "mainframe.h"
#include "registry.h"
#include "screenshot.h"
#include "stringtable.h"
#include "uiservice.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class GuiAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetGuiApp();
        kyt::ResetStringTable();
        kyt::ResetFolders();
        static int counter = 0;
        m_dir = fs::temp_directory_path() /
                ("kyt_app_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "work");
        fs::create_directories(m_dir / "bin");
        m_oldCwd = fs::current_path();
        fs::current_path(m_dir / "work");
        m_store = std::make_unique<kyt::CRegistryStore>((m_dir / "registry").string());
        theApp.Profile().SetStore(m_store.get());
        theApp.SetUIService(&m_ui);
        theApp.SetLockPath(LockPath());
        kyt::SetProgramFolder((m_dir / "bin").string() + "/");
    }
    void TearDown() override
    {
        ResetGuiApp();
        kyt::ResetStringTable();
        fs::current_path(m_oldCwd);
        kyt::ResetFolders();
        fs::remove_all(m_dir);
    }
    std::string LockPath() const { return (m_dir / CInstanceLock::FileName).string(); }

    fs::path m_dir;
    fs::path m_oldCwd;
    std::unique_ptr<kyt::CRegistryStore> m_store;
    kyt::CRecordingUIService m_ui;
    CRecordingAppDocuments m_docs;
};

TEST_F(GuiAppTest, SecondStartShowsMessage120AndEndsWithoutTouchingAnything)
{
    CInstanceLock first;
    ASSERT_TRUE(first.Acquire(LockPath()));
    theApp.SetDocuments(&m_docs);
    EXPECT_EQ(RunGuiApp(*qApp), 1) << "a refused start exits non-zero";

    const auto messages = m_ui.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Otra instancia está ya en ejecución");
    EXPECT_EQ(messages[0].icon, kyt::MsgIcon::Error);
    EXPECT_TRUE(m_docs.Calls().empty()) << "no preferences, folders or materials touched";
    EXPECT_FALSE(fs::exists(m_dir / "work" / "data"));
    EXPECT_EQ(theApp.MainFrame(), nullptr);
}

TEST_F(GuiAppTest, ALockLeftByACrashedCopyIsTakenOver)
{
    std::ofstream(LockPath()) << "999999\n";
    theApp.SetDocuments(&m_docs);
    EXPECT_TRUE(theApp.InitInstance());
    EXPECT_TRUE(m_ui.Messages().empty());
}

TEST_F(GuiAppTest, StartUpRunsItsStepsInOrderAndExitSaves)
{
    theApp.SetDocuments(&m_docs);
    ASSERT_TRUE(theApp.InitInstance());
    EXPECT_EQ(m_docs.Calls(),
              (std::vector<std::string>{"InitWorkingFolder", "LoadPreferences", "LoadMaterials"}));
    EXPECT_TRUE(m_ui.Messages().empty());

    ASSERT_NE(theApp.MainFrame(), nullptr);
    EXPECT_EQ(theApp.MainFrame()->windowTitle(), "Vorniq GUI v0.59b");
    EXPECT_EQ(theApp.VersionText(), "0.59b");
    EXPECT_TRUE(theApp.MainFrame()->isVisible());
    EXPECT_FALSE(theApp.MainFrame()->isMaximized()) << "the preference says normal";
    EXPECT_EQ(theApp.CommonControlsVersion(), std::uint64_t{6} << 48);

    // The materials menu: one item per material, commands from 32805.
    ASSERT_NE(theApp.MaterialsMenu(), nullptr);
    const auto actions = theApp.MaterialsMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Silicio");
    EXPECT_EQ(actions[1]->data().toInt(), 32806);

    theApp.MainFrame()->close();
    EXPECT_EQ(m_docs.Calls(),
              (std::vector<std::string>{"InitWorkingFolder", "LoadPreferences", "LoadMaterials",
                                        "SavePreferences", "DeleteAllSimulations"}));
    EXPECT_EQ(theApp.ExitInstance(), 0);
    CInstanceLock next;
    EXPECT_TRUE(next.Acquire(LockPath())) << "exit releases the instance lock";
}

TEST_F(GuiAppTest, EnglishWithoutTheLanguageFileStaysSpanishWithMessage498)
{
    m_docs.language = 0;
    theApp.SetDocuments(&m_docs);
    ASSERT_TRUE(theApp.InitInstance()) << "start-up goes on";
    const auto messages = m_ui.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string module = (m_dir / "bin").string() + "/en_EN.txt";
    EXPECT_EQ(messages[0].text.rfind("Error al cargar la DLL de recursos de idioma \"" + module + "\": ", 0),
              0u)
        << messages[0].text;
    EXPECT_GT(messages[0].text.size(), module.size() + 50) << "the system's reason follows";
    EXPECT_EQ(messages[0].icon, kyt::MsgIcon::Error);
    EXPECT_EQ(kyt::LoadString(120), "Otra instancia está ya en ejecución");
    EXPECT_TRUE(theApp.LanguageModule().empty());
    EXPECT_NE(theApp.HelpPath().find("kytgui_en/"), std::string::npos)
        << "the help is already the English one";
}

TEST_F(GuiAppTest, EnglishWithTheLanguageFileFallsBackForEmptyTexts)
{
    std::ofstream(m_dir / "bin" / "en_EN.txt") << "120\tAnother instance is already running\n116\t\n";
    m_docs.language = 0;
    theApp.SetDocuments(&m_docs);
    ASSERT_TRUE(theApp.InitInstance());
    EXPECT_TRUE(m_ui.Messages().empty());
    EXPECT_EQ(kyt::LoadString(120), "Another instance is already running");
    EXPECT_EQ(kyt::LoadString(116), "Nombre") << "an empty English text falls back to the built-in one";
    EXPECT_EQ(theApp.LanguageModule(), (m_dir / "bin").string() + "/en_EN.txt");
    theApp.ExitInstance();
    EXPECT_EQ(kyt::LoadString(120), "Otra instancia está ya en ejecución") << "exit releases the module";
}

TEST_F(GuiAppTest, WithoutDocumentsTheProfileGivesFoldersVersionsAndPreferences)
{
    ASSERT_TRUE(m_store->SetInt(CAppProfile::KeyOf("Preferencias\\"), "InitMaximized", 0));
    ASSERT_TRUE(theApp.InitInstance());
    EXPECT_TRUE(fs::is_directory(m_dir / "work" / "data"));
    EXPECT_TRUE(fs::is_directory(m_dir / "work" / "sims"));
    EXPECT_EQ(m_store->GetString("Software/Vorniq GUI/Vorniq GUI/Preferencias", "Path", ""),
              fs::canonical(m_dir / "work").string() + "/");
    EXPECT_FALSE(theApp.MainFrame()->isMaximized());
    // The first start, which made "data/", makes an empty "versions.dat"
    // without a word.
    EXPECT_TRUE(m_ui.Messages().empty()) << m_ui.Messages().front().text;
    EXPECT_TRUE(fs::exists(m_dir / "work" / "data" / "versions.dat"));

    // Exit saves the versions and the preferences; the next start reads them.
    auto version = std::make_unique<CVersion>();
    version->m_Name = "tracksim";
    version->m_Executable = "/opt/kyt/tracksim";
    ASSERT_TRUE(theApp.Documents().Versions().Add(version));
    theApp.MainFrame()->close();
    EXPECT_TRUE(fs::exists(m_dir / "work" / "data" / "versions.dat"));
    ResetGuiApp();
    theApp.Profile().SetStore(m_store.get());
    theApp.SetUIService(&m_ui);
    theApp.SetLockPath(LockPath());
    m_ui.Clear();
    ASSERT_TRUE(theApp.InitInstance());
    EXPECT_TRUE(m_ui.Messages().empty());
    ASSERT_EQ(theApp.Documents().Versions().GetCount(), 1u);
    EXPECT_EQ(theApp.Documents().Versions().GetAt(0)->m_Executable, "/opt/kyt/tracksim");
}

TEST(InterfaceLocale, NumbersStayInTheCLocaleWhateverTheLanguage)
{
    for (int language : {1, 0}) {
        ApplyInterfaceLocale(language);
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        EXPECT_STREQ(text, "1.5") << language;
        EXPECT_EQ(QLocale().toString(1.5), "1.5") << language;
    }
    ApplyInterfaceLocale(1);
    const char* collate = std::setlocale(LC_COLLATE, nullptr);
    if (collate && std::strstr(collate, "es_ES")) {
        // Spanish alphabetical order puts ñ between n and o; byte order puts
        // it after z.
        EXPECT_LT(std::strcoll("ñu", "oso"), 0);
        EXPECT_GT(std::strcoll("ñu", "nube"), 0);
    }
}

TEST_F(GuiAppTest, MainWindowAndAboutBoxScreenshots)
{
    theApp.SetDocuments(&m_docs);
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame& frame = *theApp.MainFrame();
    frame.resize(900, 600);
    const std::string main = SaveScreenshot(frame, "main_window");
    ASSERT_FALSE(main.empty());
    EXPECT_TRUE(fs::exists(main));

    CAboutDlg about(&frame);
    EXPECT_EQ(about.VersionLine(), "Vorniq GUI v0.59b");
    EXPECT_EQ(about.windowTitle(), "Acerca de kytgui");
    EXPECT_FALSE(SaveScreenshot(about, "about_box").empty());

    theApp.OnAppAbout();
    const auto calls = m_ui.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, kyt::CRecordingUIService::Kind::Modal);
    EXPECT_EQ(calls.back().text, "CAboutDlg");
}

} // namespace
