/*
 * Keeps a registry-like store on disk. Each key is a chain of folders under m_root, one escaped
 * folder name per '/'-separated component. Each key folder keeps its values in one text file,
 * kValuesFile, which starts with kHeader and holds one name-tab-type-tab-data line per value.
 * Every change goes through Update: it takes the in-process mutex, then an flock on the folder's
 * kLockFile, reads all values, edits the list, sorts it by name and rewrites the whole file.
 * Readers parse the file again on each call and skip lines they cannot decode.
 */
#include "registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "numbers.h"
#include "textfile.h"

namespace kyt {
namespace {

// Names inside a key folder that are not sub-keys (key names are escaped so
// that none starts with '.').
constexpr const char* kValuesFile = ".values";
constexpr const char* kLockFile = ".lock";
// The first line of every values file. A file with any other first line is read as holding no
// values.
constexpr const char* kHeader = "KYTREG 1";
// A value file is small; a larger one is not ours and is read as empty.
constexpr size_t kMaxValuesFile = 16u * 1024 * 1024;

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c)
{
    // Valid only for characters IsHex accepts. OR-ing 0x20 turns 'A' to 'F' into 'a' to 'f'.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A key name as a folder name: '%', '/', '\', control bytes and a leading
// '.' become %XX, so no name can be ".", "..", or our own files.
std::string EscapeComponent(std::string_view name)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Example: ".x" becomes "%2Ex" and "50%" becomes "50%25". A '.' after the first character
        // stays as it is. A '/' never reaches here from KeyFolder, which splits on it first.
        if (c < 0x20 || c == 0x7F || c == '%' || c == '/' || c == '\\' || (i == 0 && c == '.')) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string UnescapeComponent(std::string_view name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // A '%' not followed by two hex digits is copied literally.
        if (name[i] == '%' && i + 2 < name.size() && IsHex(name[i + 1]) && IsHex(name[i + 2])) {
            out += static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Text fields of the values file: backslash, tab, CR and LF escaped.
std::string EscapeText(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string UnescapeText(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            // An unknown escape yields the character itself, and a lone backslash at the end is
            // kept.
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ToHex(std::string_view bytes)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::optional<std::string> FromHex(std::string_view text)
{
    // An odd length or any non-hex character rejects the whole text, and ReadValues then skips
    // that line.
    if (text.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!IsHex(text[i]) || !IsHex(text[i + 1])) return std::nullopt;
        out += static_cast<char>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
    }
    return out;
}

bool MakePrivateFolders(const std::string& folder)
{
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t next = folder.find('/', pos);
        if (next == std::string::npos) next = folder.size();
        const std::string partial = folder.substr(0, next);
        // Same walk as MakeFolders, but with mode 0700 and no error text. It answers true only
        // when the full path ends up as a folder.
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        pos = next + 1;
    }
    return FolderExists(folder);
}

// An exclusive lock on a key folder across processes, released on scope exit.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : m_fd(::open((folder + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // Blocks until no other process holds the lock, retrying an interrupted flock. The lock is
        // released when the descriptor is closed.
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

CRegistryStore::CRegistryStore(std::string root) : m_root(WithTrailingSlash(root))
{
    MakePrivateFolders(m_root);
}

std::string CRegistryStore::UserRoot()
{
    // Lookup order is KYT_REGISTRY_DIR, then XDG_CONFIG_HOME with "/kyt/registry", then HOME with
    // "/.config/kyt/registry", and "." when HOME is unset. An empty variable counts as unset.
    if (const char* dir = std::getenv("KYT_REGISTRY_DIR"); dir && *dir) return std::string(dir);
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/kyt/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/kyt/registry";
}

CRegistryStore& CRegistryStore::User()
{
    // Built on the first call; the language makes this initialisation happen once even when
    // several threads call it.
    static CRegistryStore store(UserRoot());
    return store;
}

std::optional<std::string> CRegistryStore::KeyFolder(std::string_view key) const
{
    std::string folder = m_root;
    size_t pos = 0;
    while (pos <= key.size()) {
        size_t next = key.find('/', pos);
        if (next == std::string_view::npos) next = key.size();
        const std::string_view part = key.substr(pos, next - pos);
        // Empty components ("a//b", a leading or trailing "/") are ignored.
        if (!part.empty()) folder += EscapeComponent(part) + "/";
        pos = next + 1;
    }
    // A key with no non-empty component would name the root itself, so it is refused. Example:
    // "Software//App/" maps to m_root + "Software/App/".
    if (folder == m_root) return std::nullopt;
    return folder;
}

std::vector<CRegistryStore::Value> CRegistryStore::ReadValues(const std::string& folder) const
{
    std::vector<Value> values;
    std::string text;
    // A missing, unreadable or oversize file gives no values.
    if (!ReadFileText(folder + kValuesFile, text, nullptr, kMaxValuesFile)) return values;
    const auto lines = SplitLines(text);
    if (lines.empty() || lines[0] != kHeader) return values;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto t1 = line.find('\t');
        const auto t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        // Lines with fewer than two tabs are skipped. Text data can never hold a raw tab, because
        // it is written with tabs escaped.
        if (t2 == std::string_view::npos) continue;
        Value v;
        v.name = UnescapeText(line.substr(0, t1));
        const std::string_view type = line.substr(t1 + 1, t2 - t1 - 1);
        const std::string_view data = line.substr(t2 + 1);
        if (type == "sz") {
            v.type = Value::String;
            v.data = UnescapeText(data);
        } else if (type == "dword") {
            const auto n = ParseInt(data);
            // Out-of-range dwords are skipped, and accepted ones are stored in FormatInt's form,
            // so data " +007" becomes "7".
            if (!n || *n < INT32_MIN || *n > INT32_MAX) continue;
            v.type = Value::Int;
            v.data = FormatInt(*n);
        } else if (type == "binary") {
            auto bytes = FromHex(data);
            if (!bytes) continue;
            v.type = Value::Binary;
            v.data = std::move(*bytes);
        } else {
            continue;
        }
        // A later line with the same name replaces an earlier one, so the names in the result are
        // unique.
        values.erase(std::remove_if(values.begin(), values.end(), [&](const Value& o) { return o.name == v.name; }),
                     values.end());
        values.push_back(std::move(v));
    }
    return values;
}

bool CRegistryStore::Update(std::string_view key, std::string_view name, const Value* value)
{
    const auto folder = KeyFolder(key);
    if (!folder) return false;
    // The process mutex is taken before the folder lock, and the read, edit and write all happen
    // under both locks. This way two writers cannot each drop the other's value.
    std::lock_guard lock(m_mutex);
    if (value) {
        // Setting a value creates the key's folders. Deleting never creates them, and fails when
        // the key folder is missing.
        if (!MakePrivateFolders(*folder)) return false;
    } else if (!FolderExists(*folder)) {
        return false;
    }
    FolderLock fileLock(*folder);
    if (!fileLock.Held()) return false;
    std::vector<Value> values = ReadValues(*folder);
    const auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return v.name == name; });
    // Deleting a name that is not present answers false and leaves the file untouched.
    if (!value && it == values.end()) return false;
    if (it != values.end()) values.erase(it);
    if (value) values.push_back(*value);
    // Sorting by name makes the file's order independent of the order in which values were edited.
    std::sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return a.name < b.name; });
    std::string text = std::string(kHeader) + "\n";
    for (const auto& v : values) {
        text += EscapeText(v.name);
        switch (v.type) {
        case Value::String: text += "\tsz\t" + EscapeText(v.data); break;
        // Int data already holds FormatInt's text, so it is written without escaping.
        case Value::Int: text += "\tdword\t" + v.data; break;
        case Value::Binary: text += "\tbinary\t" + ToHex(v.data); break;
        }
        text += '\n';
    }
    return WriteTextFileAtomic(*folder + kValuesFile, text, nullptr, 0600, true);
}

std::optional<CRegistryStore::Value> CRegistryStore::Find(std::string_view key, std::string_view name) const
{
    const auto folder = KeyFolder(key);
    if (!folder) return std::nullopt;
    std::lock_guard lock(m_mutex);
    // Only the process mutex is taken here, not the folder lock.
    for (auto& v : ReadValues(*folder))
        if (v.name == name) return v;
    return std::nullopt;
}

bool CRegistryStore::SetString(std::string_view key, std::string_view name, std::string_view value)
{
    const Value v{std::string(name), Value::String, std::string(value)};
    return Update(key, name, &v);
}

bool CRegistryStore::SetInt(std::string_view key, std::string_view name, std::int32_t value)
{
    const Value v{std::string(name), Value::Int, FormatInt(value)};
    return Update(key, name, &v);
}

bool CRegistryStore::SetBinary(std::string_view key, std::string_view name, std::span<const std::byte> value)
{
    const Value v{std::string(name), Value::Binary, std::string(AsChars(value))};
    return Update(key, name, &v);
}

std::optional<std::string> CRegistryStore::GetString(std::string_view key, std::string_view name) const
{
    auto v = Find(key, name);
    if (!v || v->type != Value::String) return std::nullopt;
    // A value of another type answers nullopt; it is not converted.
    return std::move(v->data);
}

std::optional<std::int32_t> CRegistryStore::GetInt(std::string_view key, std::string_view name) const
{
    const auto v = Find(key, name);
    if (!v || v->type != Value::Int) return std::nullopt;
    // ParseInt cannot fail here: both ReadValues and SetInt store only in-range decimal text for
    // Int values.
    return static_cast<std::int32_t>(*ParseInt(v->data));
}

std::optional<std::vector<std::byte>> CRegistryStore::GetBinary(std::string_view key, std::string_view name) const
{
    const auto v = Find(key, name);
    if (!v || v->type != Value::Binary) return std::nullopt;
    const auto bytes = AsBytes(v->data);
    return std::vector<std::byte>(bytes.begin(), bytes.end());
}

std::string CRegistryStore::GetString(std::string_view key, std::string_view name, std::string_view fallback) const
{
    auto v = GetString(key, name);
    return v ? std::move(*v) : std::string(fallback);
}

std::int32_t CRegistryStore::GetInt(std::string_view key, std::string_view name, std::int32_t fallback) const
{
    return GetInt(key, name).value_or(fallback);
}

std::string CRegistryStore::ValuesFile(std::string_view key) const
{
    const auto folder = KeyFolder(key);
    // The path is returned even when the file does not exist; an invalid key gives an empty text.
    return folder ? *folder + kValuesFile : std::string();
}

bool CRegistryStore::KeyExists(std::string_view key) const
{
    const auto folder = KeyFolder(key);
    // Takes no lock; it only checks that the folder exists.
    return folder && FolderExists(*folder);
}

bool CRegistryStore::CreateKey(std::string_view key)
{
    const auto folder = KeyFolder(key);
    if (!folder) return false;
    std::lock_guard lock(m_mutex);
    // Only the folders are created; no values file is written until a value is set.
    return MakePrivateFolders(*folder);
}

bool CRegistryStore::DeleteValue(std::string_view key, std::string_view name)
{
    return Update(key, name, nullptr);
}

bool CRegistryStore::DeleteKey(std::string_view key)
{
    const auto folder = KeyFolder(key);
    if (!folder) return false;
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    // remove_all also removes every sub-key and counts the entries removed, so a missing key
    // answers false.
    return std::filesystem::remove_all(*folder, ec) > 0 && !ec;
}

std::vector<std::string> CRegistryStore::SubKeys(std::string_view key) const
{
    std::vector<std::string> names;
    // An empty key lists the top level, which KeyFolder itself refuses.
    const auto folder = key.empty() ? std::optional<std::string>(m_root) : KeyFolder(key);
    if (!folder) return names;
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    // The error_code form makes a missing or unreadable folder give an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(*folder, ec)) {
        const std::string n = e.path().filename().string();
        // Names starting with '.' are the store's own files, since escaped key names never start
        // with '.'. The names returned are unescaped and then sorted.
        if (!n.empty() && n[0] != '.' && e.is_directory(ec)) names.push_back(UnescapeComponent(n));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> CRegistryStore::ValueNames(std::string_view key) const
{
    std::vector<std::string> names;
    const auto folder = KeyFolder(key);
    if (!folder) return names;
    std::lock_guard lock(m_mutex);
    for (const auto& v : ReadValues(*folder)) names.push_back(v.name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kyt
