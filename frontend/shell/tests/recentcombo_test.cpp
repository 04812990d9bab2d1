/*
 * Tests the combo that keeps recent entries in a profile section. Each test gets a fresh store in
 * a temporary directory, which is removed before and after the test. Entries are stored under the
 * prefix plus an index, and the current text under the bare prefix. LoadHistory reads the entries
 * in key order, and SaveHistory writes the newest first, keeps ten and erases the keys left over.
 */
#include "recentcombo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "appprofile.h"
#include "registry.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The doubled backslash is a single backslash in the section name.
constexpr const char* Section = "Preferencias\\History";

class RecentComboTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time apart. The remove_all
        // first clears anything an earlier run left behind.
        m_dir = fs::temp_directory_path() / ("kyt_combo_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        m_store = std::make_unique<kyt::CRegistryStore>(m_dir.string());
        m_profile = std::make_unique<CAppProfile>(m_store.get());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes prefix0 to prefix(count-1) with the values host0 onward. A failed ASSERT here leaves
    // only this helper.
    void Store(const char* prefix, int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(m_profile->WriteProfileString(Section, prefix + std::to_string(i),
                                                      "host" + std::to_string(i)));
    }
    std::vector<std::string> Entries(const CRecentCombo& combo)
    {
        std::vector<std::string> out;
        for (int i = 0; i < combo.count(); ++i)
            out.push_back(combo.itemText(i).toStdString());
        return out;
    }

    fs::path m_dir;
    std::unique_ptr<kyt::CRegistryStore> m_store;
    std::unique_ptr<CAppProfile> m_profile;
};

TEST_F(RecentComboTest, HistoryLoadsInKeyOrderAndKeepsAtMostTenEntries)
{
    // Eleven stored entries, as an older version left them.
    Store("Hosts", 11);
    ASSERT_TRUE(m_profile->WriteProfileString(Section, "Hosts", "host3"));
    CRecentCombo combo(nullptr, m_profile.get());
    combo.setEditable(true);
    EXPECT_EQ(combo.LoadHistory(Section, "Hosts"), "");
    ASSERT_EQ(combo.count(), 11);
    EXPECT_EQ(combo.itemText(0), "host0");
    EXPECT_EQ(combo.itemText(10), "host10");
    EXPECT_EQ(combo.currentText(), "host3") << "the remembered current text is selected";

    // A twelfth host is typed and saved: all 12 show until the program
    // closes, the newest first, but only ten are kept.
    combo.setEditText("  newhost  ");
    EXPECT_TRUE(combo.SaveHistory(true));
    EXPECT_EQ(combo.count(), 12);
    EXPECT_EQ(combo.itemText(0), "newhost");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m_profile->GetProfileString(Section, "Hosts" + std::to_string(i)),
                  combo.itemText(i).toStdString());
    EXPECT_EQ(m_profile->GetProfileString(Section, "Hosts10"), "") << "the leftover eleventh value is gone";
    EXPECT_EQ(m_profile->GetProfileString(Section, "Hosts"), "newhost");

    CRecentCombo next(nullptr, m_profile.get());
    next.LoadHistory(Section, "Hosts");
    EXPECT_EQ(next.count(), 10);
    EXPECT_EQ(next.currentText(), "newhost");
}

TEST_F(RecentComboTest, ReenteringAnEntryMovesItToTheTop)
{
    Store("Users", 3);
    CRecentCombo combo(nullptr, m_profile.get());
    combo.setEditable(true);
    combo.LoadHistory(Section, "Users");
    // " host2 " is trimmed, found at index 2, moved to the top and selected. The returned index is
    // 0. The list order becomes host2, host0, host1.
    EXPECT_EQ(combo.AddItem(" host2 "), 0);
    EXPECT_EQ(Entries(combo), (std::vector<std::string>{"host2", "host0", "host1"}));
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_TRUE(combo.SaveHistory(false));
    EXPECT_EQ(m_profile->GetProfileString(Section, "Users0"), "host2");
    EXPECT_EQ(m_profile->GetProfileString(Section, "Users2"), "host1");
    // Three entries are written, so no fourth key exists.
    EXPECT_EQ(m_profile->GetProfileString(Section, "Users3"), "");
}

TEST_F(RecentComboTest, CurrentTextAndItsKey)
{
    Store("ProxyHosts", 2);
    ASSERT_TRUE(m_profile->WriteProfileString(Section, "Mine", "elsewhere"));
    CRecentCombo editable(nullptr, m_profile.get());
    editable.setEditable(true);
    // The fourth argument names a separate key for the current text. An editable combo puts a
    // value that is not in the list into its edit field. A list-only combo keeps entry 0.
    editable.LoadHistory(Section, "ProxyHosts", true, "Mine");
    EXPECT_EQ(editable.count(), 2);
    EXPECT_EQ(editable.currentText(), "elsewhere") << "not in the list: put into the edit field";

    CRecentCombo fixed(nullptr, m_profile.get());
    fixed.LoadHistory(Section, "ProxyHosts", true, "Mine");
    EXPECT_EQ(fixed.currentText(), "host0") << "a list-only combo keeps its first entry";

    CRecentCombo forgetful(nullptr, m_profile.get());
    forgetful.setEditable(true);
    // With false as the third argument, the current text is neither loaded nor saved under its
    // key.
    forgetful.LoadHistory(Section, "ProxyHosts", false);
    forgetful.setEditText("typed");
    EXPECT_TRUE(forgetful.SaveHistory(false));
    EXPECT_EQ(m_profile->GetProfileString(Section, "ProxyHosts"), "") << "not remembering the current text";
}

TEST_F(RecentComboTest, WithoutSectionOrPrefixItIsAPlainCombo)
{
    CRecentCombo combo(nullptr, m_profile.get());
    // An empty section or an empty prefix turns the history off. AddItem then inserts the text as
    // it is, and SaveHistory succeeds without creating the section.
    combo.LoadHistory("", "Hosts");
    combo.LoadHistory(Section, "");
    EXPECT_EQ(combo.AddItem(" a "), 0);
    EXPECT_EQ(combo.AddItem(" a "), 1) << "plain insertion: no trimming, no de-duplication";
    EXPECT_TRUE(combo.SaveHistory(true));
    EXPECT_FALSE(m_store->KeyExists(CAppProfile::KeyOf(Section)));
}

} // namespace
