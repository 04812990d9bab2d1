// A per-user, file-backed store of registry keys.
//
// Keys are "/"-separated paths ("Software/Korvit/Korvit/Sessions"), each a
// folder under the store's root; a key's values (string, 32-bit integer or
// binary, by name) live in one file in that folder, rewritten atomically on
// every change, so a reader in another process sees either the old or the new
// set. Folders are created 0700 and files 0600: the store holds per-user
// settings that others must not read. One store object may be shared by
// threads; changes to one key from several processes are serialised with a
// lock on the key's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyt {

class CRegistryStore {
public:
    // A store rooted at folder (created when missing).
    explicit CRegistryStore(std::string root);

    // The user's store: $KYT_REGISTRY_DIR, else $XDG_CONFIG_HOME/kyt/registry,
    // else ~/.config/kyt/registry.
    static CRegistryStore& User();
    // The folder of the user's store by the environment as it is now. User()
    // takes it once; code in a loaded module, which has a User() of its own,
    // opens a store on it so that it agrees with its host.
    static std::string UserRoot();

    const std::string& Root() const { return m_root; }

    // Setters create the key (and its parents) when missing. They return
    // false when the key name is unusable or the file cannot be written (the
    // previous values then stay as they were).
    [[nodiscard]] bool SetString(std::string_view key, std::string_view name, std::string_view value);
    [[nodiscard]] bool SetInt(std::string_view key, std::string_view name, std::int32_t value);
    [[nodiscard]] bool SetBinary(std::string_view key, std::string_view name, std::span<const std::byte> value);

    // nullopt when the key or value is missing or the value has another type.
    std::optional<std::string> GetString(std::string_view key, std::string_view name) const;
    std::optional<std::int32_t> GetInt(std::string_view key, std::string_view name) const;
    std::optional<std::vector<std::byte>> GetBinary(std::string_view key, std::string_view name) const;

    // With a default for a missing value.
    std::string GetString(std::string_view key, std::string_view name, std::string_view fallback) const;
    std::int32_t GetInt(std::string_view key, std::string_view name, std::int32_t fallback) const;

    bool KeyExists(std::string_view key) const;
    // The file that holds a key's values, one "name<TAB>type<TAB>data" line
    // each, whether or not it exists yet; empty for an unusable key name.
    std::string ValuesFile(std::string_view key) const;
    [[nodiscard]] bool CreateKey(std::string_view key);
    // Deletes one value; true when it existed.
    bool DeleteValue(std::string_view key, std::string_view name);
    // Deletes a key with its values and sub-keys; true when it existed.
    bool DeleteKey(std::string_view key);

    // Names of the direct sub-keys and of the values of a key, sorted.
    std::vector<std::string> SubKeys(std::string_view key) const;
    std::vector<std::string> ValueNames(std::string_view key) const;

private:
    struct Value {
        std::string name;
        enum Type { String, Int, Binary } type;
        std::string data; // UTF-8 text, decimal integer, or raw bytes
    };

    std::optional<std::string> KeyFolder(std::string_view key) const;
    std::vector<Value> ReadValues(const std::string& folder) const;
    std::optional<Value> Find(std::string_view key, std::string_view name) const;
    bool Update(std::string_view key, std::string_view name, const Value* value);

    std::string m_root;
    mutable std::mutex m_mutex;
};

} // namespace kyt
