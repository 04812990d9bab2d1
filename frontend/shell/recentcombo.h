// A combo box that remembers what was typed into it (host names, user names)
// in the application's profile: entries are the values prefix + "0",
// prefix + "1", ... of a section, newest first, and the current text may be
// kept under a value of its own.
#pragma once

#include <string>
#include <string_view>

#include <QComboBox>

class CAppProfile;

class CRecentCombo : public QComboBox
{
public:
    // Entries kept in the profile per list.
    static constexpr int Limit = 10;

    // Reads and writes through `profile` (the application's when null).
    explicit CRecentCombo(QWidget* parent = nullptr, CAppProfile* profile = nullptr);

    // Fills the list from the profile (nothing without a section and a
    // prefix) and, when remembering the current text, selects the stored one
    // (or puts it into the edit field of an editable combo). The current
    // text's value is currentKey, else the prefix, else "Last". Always
    // returns an empty text.
    std::string LoadHistory(std::string_view section, std::string_view prefix, bool rememberCurrent = true,
                            std::string_view currentKey = {});

    // Writes the list (at most Limit entries) and the current text back.
    // With addCurrent, the edit field's text (trimmed) joins the list first.
    // False when the profile could not be written.
    bool SaveHistory(bool addCurrent);

    // Puts the trimmed text at the top, removing an older equal entry, and
    // selects it; without a section and prefix a plain append. Returns its index.
    int AddItem(const QString& text);

private:
    std::string CurrentKey() const;
    CAppProfile& Profile() const;

    CAppProfile* m_profile;
    std::string m_section;
    std::string m_prefix;
    std::string m_currentKey;
    bool m_rememberCurrent = true;
};
