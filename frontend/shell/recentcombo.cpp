#include "recentcombo.h"

#include <QLineEdit>

#include "appprofile.h"
#include "guiapp.h"

namespace {
std::string KeyName(std::string_view prefix, int index)
{
    return std::string(prefix) + std::to_string(index);
}
} // namespace

CRecentCombo::CRecentCombo(QWidget* parent, CAppProfile* profile) : QComboBox(parent), m_profile(profile) {}

CAppProfile& CRecentCombo::Profile() const
{
    return m_profile ? *m_profile : theApp.Profile();
}

std::string CRecentCombo::CurrentKey() const
{
    if (!m_currentKey.empty()) return m_currentKey;
    if (!m_prefix.empty()) return m_prefix;
    return "Last";
}

std::string CRecentCombo::LoadHistory(std::string_view section, std::string_view prefix, bool rememberCurrent,
                                      std::string_view currentKey)
{
    if (section.empty() || prefix.empty()) return {};
    m_section = section;
    m_prefix = prefix;
    m_rememberCurrent = rememberCurrent;
    m_currentKey = currentKey;

    for (int i = 0;; ++i) {
        const std::string value = Profile().GetProfileString(m_section, KeyName(m_prefix, i));
        if (value.empty()) break;
        addItem(QString::fromStdString(value));
    }
    if (m_rememberCurrent) {
        const QString current = QString::fromStdString(Profile().GetProfileString(m_section, CurrentKey()));
        if (!current.isEmpty()) {
            const int found = findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (found >= 0)
                setCurrentIndex(found);
            else if (isEditable())
                setEditText(current);
        }
    }
    return {};
}

bool CRecentCombo::SaveHistory(bool addCurrent)
{
    if (m_section.empty()) return true;
    if (addCurrent) {
        const QString text = currentText().trimmed();
        if (!text.isEmpty()) AddItem(text);
    }
    bool ok = true;
    const int written = std::min(count(), Limit);
    for (int i = 0; i < written; ++i)
        ok = Profile().WriteProfileString(m_section, KeyName(m_prefix, i), itemText(i).toStdString()) && ok;
    // Values left from a longer list (or written by an older version that
    // kept one more) would be read back at the next start; the list ends at
    // the first missing value, so removing the run that follows is enough.
    for (int i = written; Profile().DeleteProfileValue(m_section, KeyName(m_prefix, i)); ++i) {
    }
    if (m_rememberCurrent)
        ok = Profile().WriteProfileString(m_section, CurrentKey(), currentText().toStdString()) && ok;
    return ok;
}

int CRecentCombo::AddItem(const QString& text)
{
    if (m_section.empty() || m_prefix.empty()) {
        addItem(text);
        return count() - 1;
    }
    const QString trimmed = text.trimmed();
    // Keep what the user is typing: removing entries may reset the edit field.
    const int older = findText(trimmed, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (older >= 0) removeItem(older);
    insertItem(0, trimmed);
    setCurrentIndex(0);
    return 0;
}
