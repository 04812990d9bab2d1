// The preference record kept in the profile: defaults, bounds, the column
// settings' binary values, the save order, the language change and the
// scroll-mode notice.
#include "appdocuments.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "appmessages.h"
#include "appprofile.h"
#include "folders.h"
#include "registry.h"
#include "uiservice.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefs = "Preferencias\\";

class PreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_dir = fs::temp_directory_path() /
                ("kyt_prefs_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(m_dir.string()));
        m_store = std::make_unique<kyt::CRegistryStore>((m_dir / "registry").string());
        m_profile = std::make_unique<CRecordingAppProfile>(m_store.get());
    }
    void TearDown() override
    {
        kyt::ResetFolders();
        fs::remove_all(m_dir);
    }
    std::unique_ptr<CAppDocuments> Load()
    {
        auto docs = MakeProfileDocuments(*m_profile);
        docs->LoadPreferences();
        return docs;
    }

    fs::path m_dir;
    std::unique_ptr<kyt::CRegistryStore> m_store;
    std::unique_ptr<CRecordingAppProfile> m_profile;
    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scopedUi{m_ui};
};

} // namespace

// The first start in a folder makes an empty "versions.dat" without a word;
// a later start that finds it gone says so.
TEST_F(PreferencesTest, AFirstStartMakesAnEmptyVersionsFileAndALaterOneReportsItMissing)
{
    const fs::path first = m_dir / "first";
    fs::create_directories(first);
    struct BackToTheFolder
    {
        fs::path folder = fs::current_path();
        ~BackToTheFolder() { fs::current_path(folder); }
    } back;
    fs::current_path(first);
    const auto start = [&] {
        kyt::ResetFolders();
        auto docs = MakeProfileDocuments(*m_profile);
        EXPECT_TRUE(docs->InitWorkingFolder(nullptr));
        docs->LoadPreferences();
        return docs;
    };
    m_ui.Clear();
    (void)start();
    EXPECT_TRUE(m_ui.Messages().empty()) << m_ui.Messages().front().text;
    EXPECT_TRUE(fs::exists(first / "data/versions.dat"));

    (void)start();
    EXPECT_TRUE(m_ui.Messages().empty()) << "the empty file reads as no versions";
    fs::remove(first / "data/versions.dat");
    (void)start();
    ASSERT_EQ(m_ui.Messages().size(), 1u);
    EXPECT_NE(m_ui.Messages()[0].text.find("versions.dat"), std::string::npos) << m_ui.Messages()[0].text;
    EXPECT_EQ(m_ui.Messages()[0].icon, kyt::MsgIcon::Error);
}

TEST_F(PreferencesTest, MissingValuesTakeTheirDefaults)
{
    const auto docs = Load();
    const CFramePreferences& p = docs->FramePreferences();
    EXPECT_EQ(p.Lang, 1);
    EXPECT_EQ(docs->StartupLanguage(), 1);
    EXPECT_TRUE(p.CheckDupeAtoms);
    EXPECT_TRUE(p.AutoScrollText);
    EXPECT_FALSE(p.ScrollGraphView);
    EXPECT_EQ(p.StdRefreshTimeOut, 5000);
    EXPECT_EQ(p.LinesGrpPreview, 15);
    EXPECT_TRUE(p.AutocolorProp);
    EXPECT_TRUE(p.OneNoteTabsProp);
    EXPECT_TRUE(p.InitMaximized);
    EXPECT_TRUE(p.Columns.SortAscending);
    EXPECT_EQ(p.Columns.Widths, (std::array<std::uint16_t, 11>{}));
}

TEST_F(PreferencesTest, BoundedValuesAreClampedAsSignedNumbersOnLoad)
{
    struct Row
    {
        const char* name;
        std::int32_t stored;
        int loaded;
    };
    const Row rows[] = {
        {"StdRefreshTimeOut", 200, 1000},   {"StdRefreshTimeOut", 40000, 30000}, {"StdRefreshTimeOut", -5, 1000},
        {"StdRefreshTimeOut", 1000, 1000},  {"StdRefreshTimeOut", 30000, 30000}, {"StdRefreshTimeOut", 7000, 7000},
        {"LinesGrpPreview", 2, 3},          {"LinesGrpPreview", 99, 20},         {"LinesGrpPreview", -1, 3},
        {"LinesGrpPreview", 3, 3},          {"LinesGrpPreview", 20, 20},         {"LinesGrpPreview", 8, 8},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(m_profile->WriteProfileInt(kPrefs, row.name, row.stored));
        const auto docs = Load();
        const CFramePreferences& p = docs->FramePreferences();
        const int got = std::string_view(row.name) == "StdRefreshTimeOut" ? p.StdRefreshTimeOut : p.LinesGrpPreview;
        EXPECT_EQ(got, row.loaded) << row.name << " " << row.stored;
    }
    // The unbounded ones are taken as read.
    ASSERT_TRUE(m_profile->WriteProfileInt(kPrefs, "StdAutoSave", -3));
    ASSERT_TRUE(m_profile->WriteProfileInt(kPrefs, "AppLook", 7));
    const auto docs = Load();
    EXPECT_EQ(docs->FramePreferences().StdAutoSave, -3);
    EXPECT_EQ(docs->FramePreferences().AppLook, 7);
}

TEST_F(PreferencesTest, ColumnSettingsAreBinaryInTheirFieldSizesAndReadBack)
{
    CColumnSettings written;
    for (size_t i = 0; i < CColumnSettings::kColumns; ++i) {
        written.Widths[i] = static_cast<std::uint16_t>(0x0102 + i);
        written.Hidden[i] = i % 2 == 1 ? 1 : 0;
        written.Order[i] = static_cast<std::int32_t>(10 - i);
    }
    written.SortItem = 4;
    written.SortAscending = false;
    ASSERT_TRUE(written.Save(*m_profile));

    const std::string_view section = CColumnSettings::kSection;
    const auto widths = m_profile->GetProfileBinary(section, "ColumnWidths");
    const auto hidden = m_profile->GetProfileBinary(section, "ColumnHidden");
    const auto order = m_profile->GetProfileBinary(section, "ColumnOrder");
    const auto ascending = m_profile->GetProfileBinary(section, "SortAscending");
    ASSERT_TRUE(widths && hidden && order && ascending);
    EXPECT_EQ(widths->size(), 22u);
    EXPECT_EQ(hidden->size(), 44u);
    EXPECT_EQ(order->size(), 44u);
    EXPECT_EQ(ascending->size(), 1u);
    EXPECT_EQ(m_profile->GetProfileInt(section, "SortItem", -1), 4);
    // Little-endian, low byte first: 0x0102 is 02 01; order[0] = 10 is 0A 00 00 00.
    EXPECT_EQ(std::to_integer<int>((*widths)[0]), 0x02);
    EXPECT_EQ(std::to_integer<int>((*widths)[1]), 0x01);
    EXPECT_EQ(std::to_integer<int>((*order)[0]), 10);
    EXPECT_EQ(std::to_integer<int>((*order)[3]), 0);
    EXPECT_EQ(std::to_integer<int>((*hidden)[4]), 1) << "column 1 hidden";
    EXPECT_EQ(std::to_integer<int>((*ascending)[0]), 0);

    CColumnSettings read;
    read.Load(*m_profile);
    EXPECT_EQ(read.Widths, written.Widths);
    EXPECT_EQ(read.Hidden, written.Hidden);
    EXPECT_EQ(read.Order, written.Order);
    EXPECT_EQ(read.SortItem, 4);
    EXPECT_FALSE(read.SortAscending);

    // A value of another size is not guessed at: that field keeps its default.
    const std::vector<std::byte> shortValue(20, std::byte{7});
    ASSERT_TRUE(m_profile->WriteProfileBinary(section, "ColumnWidths", shortValue));
    read.Load(*m_profile);
    EXPECT_EQ(read.Widths, (std::array<std::uint16_t, 11>{}));
    EXPECT_EQ(read.Order, written.Order);
}

TEST_F(PreferencesTest, SaveWritesColumnsThenTheFilesThenTheValuesLangFirstAutoSaveLast)
{
    auto docs = Load();
    docs->FramePreferences().Lang = 0;
    docs->FramePreferences().LinesGrpPreview = 9;
    const std::string data = kyt::WorkingFolder() + "data/";
    const auto filesPresent = [&] {
        return fs::exists(data + "workspace.dat") && fs::exists(data + "materials.dat") &&
               fs::exists(data + "versions.dat");
    };
    std::vector<std::string> filesWhen;
    m_profile->records.clear();
    m_profile->onRecord = [&](const std::string& record) {
        filesWhen.push_back(record.substr(0, record.rfind(' ')) + (filesPresent() ? " after" : " before"));
    };
    docs->SavePreferences();
    const std::vector<std::string> expected = {
        "Binary Preferencias\\Tabla Simulaciones/ColumnWidths before",
        "Binary Preferencias\\Tabla Simulaciones/ColumnHidden before",
        "Binary Preferencias\\Tabla Simulaciones/ColumnOrder before",
        "Int Preferencias\\Tabla Simulaciones/SortItem before",
        "Binary Preferencias\\Tabla Simulaciones/SortAscending before",
        "Int Preferencias\\/Lang after",
        "String Preferencias\\/Path after",
        "Int Preferencias\\/LoadWsp after",
        "Int Preferencias\\/ConfirmExit after",
        "Int Preferencias\\/CheckDupeAtoms after",
        "Int Preferencias\\/MultipleSimTree after",
        "Int Preferencias\\/OutlookTabs after",
        "Int Preferencias\\/InitMaximized after",
        "Int Preferencias\\/AutoScrollText after",
        "Int Preferencias\\/ScrollGraphView after",
        "Int Preferencias\\/StdRefreshTimeOut after",
        "Int Preferencias\\/LinesGrpPreview after",
        "Int Preferencias\\/AppLook after",
        "Int Preferencias\\/AutocolorProp after",
        "Int Preferencias\\/AutocolorView after",
        "Int Preferencias\\/AutocolorCB after",
        "Int Preferencias\\/OneNoteTabsProp after",
        "Int Preferencias\\/OneNoteTabsView after",
        "Int Preferencias\\/StdAutoSave after",
    };
    EXPECT_EQ(filesWhen, expected);
    EXPECT_EQ(m_profile->records[5], "Int Preferencias\\/Lang 0") << "the current choice, not the start-up one";
    EXPECT_EQ(m_profile->GetProfileInt(kPrefs, "LinesGrpPreview", 0), 9);
}

TEST_F(PreferencesTest, ALanguageChangeRemovesTheSavedLayoutAtTheEnd)
{
    const std::vector<std::byte> layout(16, std::byte{1});
    for (int newLang : {1, 0}) {
        ASSERT_TRUE(m_profile->WriteProfileBinary("Settings", "MainFrameLayout", layout));
        auto docs = Load();
        ASSERT_EQ(docs->StartupLanguage(), 1);
        docs->FramePreferences().Lang = newLang;
        docs->EndPreferences();
        EXPECT_EQ(m_profile->GetProfileBinary("Settings", "MainFrameLayout").has_value(), newLang == 1)
            << "language " << newLang;
    }
    // Switching back to the start-up language keeps the layout.
    ASSERT_TRUE(m_profile->WriteProfileBinary("Settings", "MainFrameLayout", layout));
    auto docs = Load();
    docs->FramePreferences().Lang = 0;
    docs->FramePreferences().Lang = 1;
    docs->EndPreferences();
    EXPECT_TRUE(m_profile->GetProfileBinary("Settings", "MainFrameLayout").has_value());
}

TEST(FramePreferences, SetScrollGraphViewPostsOnlyOnAChange)
{
    CFramePreferences p;
    CRecordingMessageBus bus;
    p.SetScrollGraphView(false, bus);
    EXPECT_TRUE(bus.Records().empty());
    p.SetScrollGraphView(true, bus);
    p.SetScrollGraphView(true, bus);
    p.SetScrollGraphView(false, bus);
    const auto records = bus.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message.id, WM_SCROLLGRAPH_CHANGED);
    EXPECT_EQ(records[0].message.value, 1);
    EXPECT_EQ(records[0].delivery, CRecordingMessageBus::Delivery::Posted);
    EXPECT_EQ(records[1].message.value, 0);
    EXPECT_FALSE(p.ScrollGraphView);
}
