#include "storage.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "hash.h"
#include "registry.h"
#include "secure.h"
#include "session.h"
#include "textfile.h"

namespace korvit {

namespace {

constexpr std::string_view kRootKey = "Software/Korvit/Korvit";
constexpr std::string_view kSessionsKey = "Software/Korvit/Korvit/Sessions";
constexpr std::string_view kHostKeysKey = "Software/Korvit/Korvit/SshHostKeys";
constexpr std::string_view kSeedValue = "RandSeedFile";
constexpr std::string_view kDefaultSession = "Default Settings";
constexpr std::string_view kSeedFileName = "Korvit.RND";
// The seed file's path had a fixed 530-character field; a longer path is
// refused rather than cut, since a cut path names another file.
constexpr std::size_t kMaxSeedPath = 530;
// The seed file is 600 bytes; anything far larger is not ours.
constexpr std::size_t kMaxSeedFileBytes = 64 * 1024;
constexpr int kSeedPiece = 1024;
// Proxy user names and passwords have 31-character fields.
constexpr std::size_t kProxyCredentialWidth = 31;

std::mutex g_store_mutex;
kyt::CRegistryStore* g_store = nullptr;

// Values read from one saved session; anything missing or of another type
// gives the default.
class SessionReader
{
public:
    SessionReader(kyt::CRegistryStore& store, std::optional<std::string> key)
        : m_store(store), m_key(std::move(key))
    {
    }
    int Int(std::string_view name, int fallback) const
    {
        if (!m_key) return fallback;
        const auto v = m_store.GetInt(*m_key, name);
        return v ? *v : fallback;
    }
    std::string Str(std::string_view name, std::string_view fallback) const
    {
        if (!m_key) return std::string(fallback);
        auto v = m_store.GetString(*m_key, name);
        return v ? std::move(*v) : std::string(fallback);
    }
    bool HasInt(std::string_view name) const { return m_key && m_store.GetInt(*m_key, name).has_value(); }

private:
    kyt::CRegistryStore& m_store;
    std::optional<std::string> m_key;
};

// Stored switches that the configuration keeps as (value + 1) modulo 3.
int RotateTriState(int stored)
{
    return ((stored + 1) % 3 + 3) % 3;
}

struct ProtocolName
{
    std::string_view name;
    int protocol;
};
constexpr std::array<ProtocolName, 4> kProtocolNames{{
    {"raw", PROT_RAW},
    {"telnet", PROT_TELNET},
    {"rlogin", PROT_RLOGIN},
    {"ssh", PROT_SSH},
}};

struct CipherName
{
    std::string_view name;
    int cipher;
};
// Also the order in which missing ciphers are appended.
constexpr std::array<CipherName, CIPHER_MAX> kCipherNames{{
    {"aes", CIPHER_AES},
    {"blowfish", CIPHER_BLOWFISH},
    {"3des", CIPHER_3DES},
    {"WARN", CIPHER_WARN},
    {"des", CIPHER_DES},
}};

// The older proxy setting: 0 none, 1 HTTP, 2 SOCKS (version from its own
// value), 3 telnet, 4 a local command.
int ProxyMethodFromType(int type, int socks_version)
{
    switch (type) {
    case 1:
        return PROXY_HTTP;
    case 2:
        return socks_version == 5 ? PROXY_SOCKS5 : PROXY_SOCKS4;
    case 3:
        return PROXY_TELNET;
    case 4:
        return PROXY_CMD;
    default:
        return PROXY_NONE;
    }
}

std::string Cut(std::string text, std::size_t width)
{
    if (text.size() > width) text.resize(width);
    return text;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One number of the older host-key form: four-digit groups, least
// significant first, each written most significant digit first.
std::optional<std::string> LegacyNumber(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsHexDigit)) return std::nullopt;
    std::string digits;
    for (std::size_t end = text.size(), groups = (text.size() + 3) / 4; groups > 0; --groups) {
        const std::size_t start = (groups - 1) * 4;
        digits.append(text.substr(start, end - start));
        end = start;
    }
    for (char& c : digits)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

std::optional<std::string> HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    std::array<char, 4096> buffer{};
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && pw.pw_dir &&
        *pw.pw_dir)
        return std::string(pw.pw_dir);
    return std::nullopt;
}

std::mutex g_seed_mutex;
std::optional<std::string> g_seed_location;

class SeedFileStore final : public RandomSeedStore
{
public:
    void read_seed_file(NoiseCallback callback) override { seed_file_read(callback); }
    void write_seed_file(const void* data, int length) override { (void)seed_file_write(data, length); }
};

} // namespace

kyt::CRegistryStore* settings_set_store(kyt::CRegistryStore* store)
{
    std::lock_guard lock(g_store_mutex);
    return std::exchange(g_store, store);
}

kyt::CRegistryStore& settings_store()
{
    std::lock_guard lock(g_store_mutex);
    return g_store ? *g_store : kyt::CRegistryStore::User();
}

std::string settings_escape_name(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c <= ' ' || c == '%' || c == '*' || c == '?' || c == '\\' || c >= 127 || (i == 0 && c == '.')) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> settings_parse_list(std::string_view text)
{
    std::vector<std::string> entries;
    std::string entry;
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        any = true;
        if (c == '\\' && i + 1 < text.size()) {
            entry += text[++i];
        } else if (c == ',') {
            entries.push_back(std::move(entry));
            entry.clear();
        } else {
            entry += c == '=' ? '\t' : c;
        }
    }
    if (any) entries.push_back(std::move(entry));
    return entries;
}

void settings_parse_cipher_list(std::string_view text, int (&out)[CIPHER_MAX])
{
    int count = 0;
    auto add = [&](int cipher) {
        if (std::find(out, out + count, cipher) == out + count) out[count++] = cipher;
    };
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view word = text.substr(0, comma);
        for (const auto& c : kCipherNames)
            if (c.name == word) add(c.cipher);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    for (const auto& c : kCipherNames)
        add(c.cipher);
}

void settings_load(const char* session_name, Config& cfg)
{
    cfg = Config{};
    const bool named = session_name && *session_name;
    const std::string escaped =
        settings_escape_name(named ? std::string_view(session_name) : kDefaultSession);
    // The store splits key paths at "/", which a session name may not hold:
    // such a name has no saved session.
    std::optional<std::string> key;
    if (escaped.find('/') == std::string::npos) key = std::string(kSessionsKey) + "/" + escaped;
    const SessionReader r(settings_store(), std::move(key));

    if (named) cfg.host = r.Str("HostName", "");
    cfg.logfilename = r.Str("LogFileName", cfg.logfilename);
    cfg.logtype = r.Int("LogType", LGTYP_NONE);
    cfg.logxfovr = r.Int("LogFileClash", LGXF_ASK);

    const std::string protocol = r.Str("Protocol", "default");
    cfg.protocol = default_protocol.load();
    cfg.port = default_port.load();
    for (const auto& p : kProtocolNames) {
        if (p.name == protocol) {
            cfg.protocol = p.protocol;
            cfg.port = r.Int("PortNumber", default_port.load());
        }
    }

    cfg.close_on_exit = RotateTriState(r.Int("CloseOnExit", 1));
    cfg.warn_on_close = r.Int("WarnOnClose", 1);
    cfg.ping_interval = r.Int("PingInterval", 0) * 60 + r.Int("PingIntervalSecs", 0);
    cfg.tcp_nodelay = r.Int("TCPNoDelay", 1);
    cfg.termtype = r.Str("TerminalType", "xterm");
    cfg.termspeed = r.Str("TerminalSpeed", "38400,38400");

    cfg.proxy_exclude_list = r.Str("ProxyExcludeList", "");
    cfg.proxy_dns = RotateTriState(r.Int("ProxyDNS", 1));
    cfg.even_proxy_localhost = r.Int("ProxyLocalhost", 0);
    cfg.proxy_method = r.Int("ProxyMethod", -1);
    if (cfg.proxy_method == -1)
        cfg.proxy_method = ProxyMethodFromType(r.Int("ProxyType", 0), r.Int("ProxySOCKSVersion", 5));
    cfg.proxy_host = r.Str("ProxyHost", "proxy");
    cfg.proxy_port = r.Int("ProxyPort", 80);
    cfg.proxy_username = Cut(r.Str("ProxyUsername", ""), kProxyCredentialWidth);
    cfg.proxy_password = Cut(r.Str("ProxyPassword", ""), kProxyCredentialWidth);
    cfg.proxy_telnet_command = r.Str("ProxyTelnetCommand", "connect %host %port\\n");

    cfg.environment = settings_parse_list(r.Str("Environment", ""));
    cfg.username = r.Str("UserName", "");
    cfg.localusername = r.Str("LocalUserName", "");
    cfg.nopty = r.Int("NoPTY", 0);
    cfg.compression = r.Int("Compression", 0);
    cfg.agentfwd = r.Int("AgentFwd", 0);
    cfg.change_username = r.Int("ChangeUsername", 0);
    settings_parse_cipher_list(r.Str("Cipher", ""), cfg.ssh_cipherlist);
    cfg.sshprot = r.Int("SshProt", 2);
    cfg.ssh2_des_cbc = r.Int("SSH2DES", 0);
    cfg.try_tis_auth = r.Int("AuthTIS", 0);
    cfg.try_ki_auth = r.Int("AuthKI", 1);
    cfg.keyfile = r.Str("PublicKeyFile", "");
    cfg.remote_cmd = r.Str("RemoteCommand", "");
    cfg.rfc_environ = r.Int("RFCEnviron", 0);
    cfg.passive_telnet = r.Int("PassiveTelnet", 0);
    cfg.width = r.Int("TermWidth", 80);
    cfg.height = r.Int("TermHeight", 24);
    cfg.x11_forward = r.Int("X11Forward", 0);
    cfg.x11_display = r.Str("X11Display", "");
    cfg.x11_auth = r.Int("X11AuthType", 1);
    cfg.lport_acceptall = r.Int("LocalPortAcceptAll", 0);
    cfg.rport_acceptall = r.Int("RemotePortAcceptAll", 0);
    cfg.portfwd = settings_parse_list(r.Str("PortForwardings", ""));

    // Saved bug switches are 0 automatic, 1 off, 2 on; kept as 2 - value.
    cfg.sshbug_ignore1 = 2 - r.Int("BugIgnore1", 0);
    cfg.sshbug_plainpw1 = 2 - r.Int("BugPlainPW1", 0);
    cfg.sshbug_rsa1 = 2 - r.Int("BugRSA1", 0);
    const int hmac2 = r.Int("BugHMAC2", 0);
    cfg.sshbug_hmac2 = hmac2 == 0 && r.Int("BuggyMAC", 0) == 1 ? 0 : 2 - hmac2;
    cfg.sshbug_derivekey2 = 2 - r.Int("BugDeriveKey2", 0);
    cfg.sshbug_rsapad2 = 2 - r.Int("BugRSAPad2", 0);
    cfg.sshbug_dhgex2 = 2 - r.Int("BugDHGEx2", 0);
    cfg.sshbug_pksessid2 = 2 - r.Int("BugPKSessID2", 0);
}

std::string host_key_value_name(std::string_view host, int port, std::string_view keytype)
{
    return std::string(keytype) + "@" + std::to_string(port) + ":" + settings_escape_name(host);
}

std::string host_key_convert_legacy(std::string_view old_text)
{
    const std::size_t slash = old_text.find('/');
    if (slash == std::string_view::npos) return {};
    const auto first = LegacyNumber(old_text.substr(0, slash));
    const auto second = LegacyNumber(old_text.substr(slash + 1));
    if (!first || !second) return {};
    return "0x" + *first + ",0x" + *second;
}

namespace {

// The stored text and whether it came from the older SSH-1 entry.
std::optional<std::pair<std::string, bool>> StoredHostKey(std::string_view host, int port, std::string_view keytype)
{
    kyt::CRegistryStore& store = settings_store();
    if (!store.KeyExists(kHostKeysKey)) return std::nullopt;
    const std::string name = host_key_value_name(host, port, keytype);
    if (auto stored = store.GetString(kHostKeysKey, name)) return std::pair{std::move(*stored), false};
    if (keytype == "rsa") {
        // SSH-1 host keys were once stored under the host name alone.
        const std::string old_name = name.substr(name.find(':') + 1);
        if (const auto old = store.GetString(kHostKeysKey, old_name))
            return std::pair{host_key_convert_legacy(*old), true};
    }
    return std::nullopt;
}

// "0x1f" as big-endian bytes without leading zeros; nullopt when not hex.
std::optional<std::vector<std::uint8_t>> HexNumberBytes(std::string_view text)
{
    if (text.size() < 3 || text.substr(0, 2) != "0x") return std::nullopt;
    std::string_view digits = text.substr(2);
    if (!std::all_of(digits.begin(), digits.end(), IsHexDigit)) return std::nullopt;
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    const auto value = [](char c) {
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    };
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    if (digits.size() % 2) bytes.push_back(static_cast<std::uint8_t>(value(digits[i++])));
    for (; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(value(digits[i]) << 4 | value(digits[i + 1])));
    if (bytes.size() == 1 && bytes[0] == 0) bytes.clear();
    return bytes;
}

void PutKeyBlobLength(std::vector<std::uint8_t>& out, std::size_t n)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(n >> shift));
}

// An SSH mpint of a non-negative number given as big-endian bytes (RFC 4251
// section 5: a leading zero byte when the top bit is set).
void PutKeyBlobMpint(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes)
{
    const bool pad = !bytes.empty() && (bytes[0] & 0x80);
    PutKeyBlobLength(out, bytes.size() + (pad ? 1 : 0));
    if (pad) out.push_back(0);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

int KeyNumberBits(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty()) return 0;
    int bits = static_cast<int>(bytes.size() - 1) * 8;
    for (std::uint8_t top = bytes[0]; top; top >>= 1)
        ++bits;
    return bits;
}

} // namespace

int host_key_verdict(std::string_view host, int port, std::string_view keytype, std::string_view keystr)
{
    const auto stored = StoredHostKey(host, port, keytype);
    if (!stored) return HOSTKEY_UNKNOWN;
    if (stored->second && stored->first == keystr) (void)host_key_store(host, port, keytype, keystr);
    return stored->first == keystr ? HOSTKEY_MATCH : HOSTKEY_CHANGED;
}

std::string host_key_store_file()
{
    return settings_store().ValuesFile(kHostKeysKey);
}

std::optional<std::string> host_key_stored(std::string_view host, int port, std::string_view keytype)
{
    auto stored = StoredHostKey(host, port, keytype);
    if (!stored) return std::nullopt;
    return std::move(stored->first);
}

std::string host_key_text_fingerprint(std::string_view keytype, std::string_view keystr)
{
    // The public blob's numbers, in the order the cache text holds them.
    const char* name = nullptr;
    std::size_t count = 0;
    if (keytype == "rsa2") {
        name = "ssh-rsa";
        count = 2;
    } else if (keytype == "dss") {
        name = "ssh-dss";
        count = 4;
    } else {
        return {};
    }
    std::vector<std::vector<std::uint8_t>> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = keystr.find(',', start);
        auto number = HexNumberBytes(keystr.substr(start, comma == std::string_view::npos ? keystr.npos : comma - start));
        if (!number) return {};
        numbers.push_back(std::move(*number));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (numbers.size() != count) return {};
    // The blob's size reserved at once: growing it push by push from empty,
    // GCC 12 at -O3 loses the vector's size and warns of a write past the end.
    const std::size_t name_length = std::strlen(name);
    std::size_t blob_size = 4 + name_length;
    for (const auto& number : numbers)
        blob_size += 4 + 1 + number.size();
    std::vector<std::uint8_t> blob;
    blob.reserve(blob_size);
    PutKeyBlobLength(blob, name_length);
    blob.insert(blob.end(), name, name + name_length);
    // The cache holds RSA's exponent first, as the blob does (RFC 4253 section 6.6).
    for (const auto& number : numbers)
        PutKeyBlobMpint(blob, number);
    Md5State s;
    md5_init(s);
    md5_update(s, blob.data(), blob.size());
    std::uint8_t digest[16];
    md5_final(digest, s);
    std::string text = std::string(name) + " " + std::to_string(KeyNumberBits(keytype == "rsa2" ? numbers[1] : numbers[0])) + " ";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        if (i) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

bool host_key_store(std::string_view host, int port, std::string_view keytype, std::string_view keystr)
{
    return settings_store().SetString(kHostKeysKey, host_key_value_name(host, port, keytype), keystr);
}

std::string seed_file_location()
{
    std::lock_guard lock(g_seed_mutex);
    if (!g_seed_location) {
        std::string path = settings_store().GetString(kRootKey, kSeedValue, "");
        if (path.empty()) {
            if (const auto home = HomeFolder()) {
                path = *home;
                if (path.back() != '/') path += '/';
                path += kSeedFileName;
            }
        }
        if (path.size() > kMaxSeedPath) path.clear();
        g_seed_location = std::move(path);
    }
    return *g_seed_location;
}

void seed_file_reset_location()
{
    std::lock_guard lock(g_seed_mutex);
    g_seed_location.reset();
}

void seed_file_read(NoiseCallback callback)
{
    const std::string path = seed_file_location();
    if (path.empty() || !callback) return;
    std::vector<std::byte> bytes;
    if (!kyt::ReadFileBytes(path, bytes, nullptr, kMaxSeedFileBytes)) return;
    for (std::size_t at = 0; at < bytes.size(); at += kSeedPiece) {
        const int n = static_cast<int>(std::min<std::size_t>(kSeedPiece, bytes.size() - at));
        callback(bytes.data() + at, n);
    }
    secure_zero(bytes.data(), bytes.size());
}

bool seed_file_write(const void* data, int length)
{
    const std::string path = seed_file_location();
    if (path.empty() || length < 0 || (!data && length > 0)) return false;
    const std::span<const std::byte> bytes(static_cast<const std::byte*>(data),
                                           static_cast<std::size_t>(length));
    return kyt::WriteFileAtomic(path, bytes, nullptr, 0600, true);
}

RandomSeedStore& seed_file_store()
{
    static SeedFileStore store;
    return store;
}

} // namespace korvit
