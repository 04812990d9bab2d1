// The application's profile: its settings in the registry store under the
// per-user key "Software/Vorniq GUI/Vorniq GUI", addressed by section and
// value name as the framework's profile functions address them. Section
// names may be written with "\" ("Preferencias\History"), as the settings
// have always been named; a trailing separator is ignored.
#pragma once

#include <cstdint>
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

    kyt::CRegistryStore& Store() const;
    void SetStore(kyt::CRegistryStore* store) { m_store = store; }

    // The store's key path of a section.
    static std::string KeyOf(std::string_view section);

    std::string GetProfileString(std::string_view section, std::string_view entry,
                                 std::string_view fallback = {}) const;
    [[nodiscard]] bool WriteProfileString(std::string_view section, std::string_view entry,
                                          std::string_view value);
    std::int32_t GetProfileInt(std::string_view section, std::string_view entry, std::int32_t fallback) const;
    [[nodiscard]] bool WriteProfileInt(std::string_view section, std::string_view entry, std::int32_t value);
    std::optional<std::vector<std::byte>> GetProfileBinary(std::string_view section,
                                                           std::string_view entry) const;
    [[nodiscard]] bool WriteProfileBinary(std::string_view section, std::string_view entry,
                                          std::span<const std::byte> value);
    // True when the value existed.
    bool DeleteProfileValue(std::string_view section, std::string_view entry);

private:
    kyt::CRegistryStore* m_store;
};
