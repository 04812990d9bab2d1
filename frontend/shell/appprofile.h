// The application's profile: its settings in the registry store under the
// per-user key "Software/Vorniq GUI/Vorniq GUI", addressed by section and
// value name as the framework's profile functions address them. Section
// names may be written with "\" ("Preferencias\History"), as the settings
// have always been named; a trailing separator is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyt {
class CRegistryStore;
}

class CAppProfile
{
public:
    static constexpr std::string_view ApplicationKey = "Software/Vorniq GUI/Vorniq GUI";

    // A profile in `store` (the user's store when null).
    explicit CAppProfile(kyt::CRegistryStore* store = nullptr);
    virtual ~CAppProfile() = default;

    kyt::CRegistryStore& Store() const;
    void SetStore(kyt::CRegistryStore* store) { m_store = store; }

    // The store's key path of a section.
    static std::string KeyOf(std::string_view section);

    std::string GetProfileString(std::string_view section, std::string_view entry,
                                 std::string_view fallback = {}) const;
    [[nodiscard]] virtual bool WriteProfileString(std::string_view section, std::string_view entry,
                                                  std::string_view value);
    std::int32_t GetProfileInt(std::string_view section, std::string_view entry, std::int32_t fallback) const;
    [[nodiscard]] virtual bool WriteProfileInt(std::string_view section, std::string_view entry,
                                               std::int32_t value);
    std::optional<std::vector<std::byte>> GetProfileBinary(std::string_view section,
                                                           std::string_view entry) const;
    [[nodiscard]] virtual bool WriteProfileBinary(std::string_view section, std::string_view entry,
                                                  std::span<const std::byte> value);
    // True when the value existed.
    virtual bool DeleteProfileValue(std::string_view section, std::string_view entry);
    // Deletes a section with its values and sub-sections; true when it existed.
    virtual bool DeleteProfileSection(std::string_view section);

private:
    kyt::CRegistryStore* m_store;
};

// Writes through to its store and records each change in order:
// "String <section>/<entry> <value>", "Int <section>/<entry> <value>",
// "Binary <section>/<entry> <size>", "Delete <section>/<entry>",
// "DeleteSection <section>" (sections as given).
class CRecordingAppProfile : public CAppProfile
{
public:
    using CAppProfile::CAppProfile;
    bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value) override;
    bool WriteProfileInt(std::string_view section, std::string_view entry, std::int32_t value) override;
    bool WriteProfileBinary(std::string_view section, std::string_view entry,
                            std::span<const std::byte> value) override;
    bool DeleteProfileValue(std::string_view section, std::string_view entry) override;
    bool DeleteProfileSection(std::string_view section) override;

    // Called with each record as it is made.
    std::function<void(const std::string& record)> onRecord;
    std::vector<std::string> records;

private:
    void Record(std::string record);
};
