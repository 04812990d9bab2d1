#include "appprofile.h"

#include "registry.h"

CAppProfile::CAppProfile(kyt::CRegistryStore* store) : m_store(store) {}

kyt::CRegistryStore& CAppProfile::Store() const
{
    return m_store ? *m_store : kyt::CRegistryStore::User();
}

std::string CAppProfile::KeyOf(std::string_view section)
{
    std::string key(ApplicationKey);
    std::string s(section);
    for (char& c : s)
        if (c == '\\') c = '/';
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    while (!s.empty() && s.front() == '/')
        s.erase(0, 1);
    if (!s.empty()) key += "/" + s;
    return key;
}

std::string CAppProfile::GetProfileString(std::string_view section, std::string_view entry,
                                          std::string_view fallback) const
{
    return Store().GetString(KeyOf(section), entry, fallback);
}

bool CAppProfile::WriteProfileString(std::string_view section, std::string_view entry, std::string_view value)
{
    return Store().SetString(KeyOf(section), entry, value);
}

std::int32_t CAppProfile::GetProfileInt(std::string_view section, std::string_view entry,
                                        std::int32_t fallback) const
{
    return Store().GetInt(KeyOf(section), entry, fallback);
}

bool CAppProfile::WriteProfileInt(std::string_view section, std::string_view entry, std::int32_t value)
{
    return Store().SetInt(KeyOf(section), entry, value);
}

std::optional<std::vector<std::byte>> CAppProfile::GetProfileBinary(std::string_view section,
                                                                    std::string_view entry) const
{
    return Store().GetBinary(KeyOf(section), entry);
}

bool CAppProfile::WriteProfileBinary(std::string_view section, std::string_view entry,
                                     std::span<const std::byte> value)
{
    return Store().SetBinary(KeyOf(section), entry, value);
}

bool CAppProfile::DeleteProfileValue(std::string_view section, std::string_view entry)
{
    return Store().DeleteValue(KeyOf(section), entry);
}

bool CAppProfile::DeleteProfileSection(std::string_view section)
{
    return Store().DeleteKey(KeyOf(section));
}

void CRecordingAppProfile::Record(std::string record)
{
    if (onRecord) onRecord(record);
    records.push_back(std::move(record));
}

bool CRecordingAppProfile::WriteProfileString(std::string_view section, std::string_view entry,
                                              std::string_view value)
{
    Record("String " + std::string(section) + "/" + std::string(entry) + " " + std::string(value));
    return CAppProfile::WriteProfileString(section, entry, value);
}

bool CRecordingAppProfile::WriteProfileInt(std::string_view section, std::string_view entry, std::int32_t value)
{
    Record("Int " + std::string(section) + "/" + std::string(entry) + " " + std::to_string(value));
    return CAppProfile::WriteProfileInt(section, entry, value);
}

bool CRecordingAppProfile::WriteProfileBinary(std::string_view section, std::string_view entry,
                                              std::span<const std::byte> value)
{
    Record("Binary " + std::string(section) + "/" + std::string(entry) + " " + std::to_string(value.size()));
    return CAppProfile::WriteProfileBinary(section, entry, value);
}

bool CRecordingAppProfile::DeleteProfileValue(std::string_view section, std::string_view entry)
{
    Record("Delete " + std::string(section) + "/" + std::string(entry));
    return CAppProfile::DeleteProfileValue(section, entry);
}

bool CRecordingAppProfile::DeleteProfileSection(std::string_view section)
{
    Record("DeleteSection " + std::string(section));
    return CAppProfile::DeleteProfileSection(section);
}
