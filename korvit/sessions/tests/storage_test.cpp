#include "storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "random.h"
#include "scratch_store.h"

namespace {

using namespace korvit;

constexpr const char* kSessions = "Software/Korvit/Korvit/Sessions";
constexpr const char* kHostKeys = "Software/Korvit/Korvit/SshHostKeys";

TEST(SettingsStore, NameEscaping)
{
    struct Row
    {
        std::string name, escaped;
    };
    const Row rows[] = {
        {"my host", "my%20host"},
        {".hidden", "%2Ehidden"},
        {"a.b.", "a.b."},
        {"%*?\\", "%25%2A%3F%5C"},
        {std::string("\x00\x1f", 2), "%00%1F"},
        {"\x7f\x80\xff", "%7F%80%FF"},
        {"h\xc3\xa9", "h%C3%A9"}, // UTF-8 bytes one by one
        {"host-1_x:y@z/w", "host-1_x:y@z/w"},
        {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(settings_escape_name(r.name), r.escaped) << r.name;
}

TEST(SettingsStore, MissingSessionGivesEveryDefault)
{
    ScratchStore scratch;
    Config cfg;
    cfg.host = "left over";
    settings_load("nobody", cfg);
    EXPECT_EQ(cfg, Config{});
    EXPECT_EQ(cfg.close_on_exit, 2);
    EXPECT_EQ(cfg.proxy_dns, 2);
    EXPECT_EQ(cfg.sshbug_hmac2, 2);
    const int order[] = {3, 2, 1, 0, 4};
    EXPECT_TRUE(std::equal(std::begin(order), std::end(order), cfg.ssh_cipherlist));
}

TEST(SettingsStore, SavedSessionIsReadFromItsEscapedKey)
{
    ScratchStore scratch;
    auto& s = scratch.Store();
    const std::string key = std::string(kSessions) + "/my%20host";
    ASSERT_TRUE(s.SetString(key, "HostName", "real.example"));
    ASSERT_TRUE(s.SetString(key, "Protocol", "telnet"));
    ASSERT_TRUE(s.SetInt(key, "PortNumber", 2323));
    ASSERT_TRUE(s.SetString(key, "TerminalType", "vt100"));
    ASSERT_TRUE(s.SetInt(key, "CloseOnExit", 0));
    ASSERT_TRUE(s.SetInt(key, "ProxyDNS", 0));
    ASSERT_TRUE(s.SetInt(key, "PingInterval", 2));
    ASSERT_TRUE(s.SetInt(key, "PingIntervalSecs", 5));
    ASSERT_TRUE(s.SetString(key, "Environment", "TERM=vt100,LANG=C"));
    ASSERT_TRUE(s.SetString(key, "PortForwardings", "L8080=localhost:80"));
    ASSERT_TRUE(s.SetInt(key, "BugRSA1", 2));
    ASSERT_TRUE(s.SetInt(key, "BugIgnore1", 1));
    ASSERT_TRUE(s.SetInt(key, "BuggyMAC", 1));
    ASSERT_TRUE(s.SetString(key, "Cipher", "blowfish,des"));
    ASSERT_TRUE(s.SetString(key, "ProxyUsername", std::string(40, 'u')));
    // Values of the wrong type take their defaults.
    ASSERT_TRUE(s.SetString(key, "TermWidth", "132"));
    ASSERT_TRUE(s.SetInt(key, "UserName", 7));

    Config cfg;
    settings_load("my host", cfg);
    EXPECT_EQ(cfg.host, "real.example");
    EXPECT_EQ(cfg.protocol, PROT_TELNET);
    EXPECT_EQ(cfg.port, 2323);
    EXPECT_EQ(cfg.termtype, "vt100");
    EXPECT_EQ(cfg.close_on_exit, 1);
    EXPECT_EQ(cfg.proxy_dns, 1);
    EXPECT_EQ(cfg.ping_interval, 125);
    EXPECT_EQ(cfg.environment, (std::vector<std::string>{"TERM\tvt100", "LANG\tC"}));
    EXPECT_EQ(cfg.portfwd, (std::vector<std::string>{"L8080\tlocalhost:80"}));
    EXPECT_EQ(cfg.sshbug_rsa1, 0);
    EXPECT_EQ(cfg.sshbug_ignore1, 1);
    EXPECT_EQ(cfg.sshbug_hmac2, 0); // the older BuggyMAC forces it on
    const int order[] = {2, 4, 3, 1, 0};
    EXPECT_TRUE(std::equal(std::begin(order), std::end(order), cfg.ssh_cipherlist));
    EXPECT_EQ(cfg.proxy_username, std::string(31, 'u'));
    EXPECT_EQ(cfg.width, 80);
    EXPECT_EQ(cfg.username, "");
}

TEST(SettingsStore, DefaultSettingsNeverGiveAHost)
{
    ScratchStore scratch;
    const std::string key = std::string(kSessions) + "/Default%20Settings";
    ASSERT_TRUE(scratch.Store().SetString(key, "HostName", "h"));
    ASSERT_TRUE(scratch.Store().SetString(key, "TerminalType", "vt220"));
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        Config cfg;
        settings_load(name, cfg);
        EXPECT_EQ(cfg.host, "");
        EXPECT_EQ(cfg.termtype, "vt220");
    }
}

TEST(SettingsStore, ProtocolNamesAndTheProcessDefault)
{
    ScratchStore scratch;
    struct Row
    {
        const char* protocol; // null: no value
        int expected_protocol, expected_port;
    };
    default_protocol = PROT_RLOGIN;
    default_port = 513;
    const Row rows[] = {
        {"ssh", PROT_SSH, 99},
        {"raw", PROT_RAW, 99},
        {"rlogin", PROT_RLOGIN, 99},
        // Anything else keeps the process default and ignores PortNumber.
        {"SSH", PROT_RLOGIN, 513},
        {"default", PROT_RLOGIN, 513},
        {nullptr, PROT_RLOGIN, 513},
    };
    const std::string key = std::string(kSessions) + "/p";
    for (const auto& r : rows) {
        (void)scratch.Store().DeleteKey(key);
        if (r.protocol) {
            ASSERT_TRUE(scratch.Store().SetString(key, "Protocol", r.protocol));
        }
        ASSERT_TRUE(scratch.Store().SetInt(key, "PortNumber", 99));
        Config cfg;
        settings_load("p", cfg);
        EXPECT_EQ(cfg.protocol, r.expected_protocol) << (r.protocol ? r.protocol : "(none)");
        EXPECT_EQ(cfg.port, r.expected_port) << (r.protocol ? r.protocol : "(none)");
    }
}

TEST(SettingsStore, ProxyMethodFromTheOlderProxyType)
{
    ScratchStore scratch;
    struct Row
    {
        int method; // -1: no ProxyMethod value
        int type;
        int socks; // 0: no ProxySOCKSVersion value
        int expected;
    };
    const Row rows[] = {
        {-1, 0, 0, PROXY_NONE},   {-1, 1, 0, PROXY_HTTP},
        {-1, 2, 0, PROXY_SOCKS5}, {-1, 2, 5, PROXY_SOCKS5},
        {-1, 2, 4, PROXY_SOCKS4}, {-1, 3, 0, PROXY_TELNET},
        {-1, 4, 0, PROXY_CMD},    {-1, 9, 0, PROXY_NONE},
        {3, 2, 4, PROXY_HTTP},    {7, 0, 0, 7}, // an unknown method is kept for the proxy layer to refuse
    };
    const std::string key = std::string(kSessions) + "/p";
    for (const auto& r : rows) {
        (void)scratch.Store().DeleteKey(key);
        ASSERT_TRUE(scratch.Store().SetInt(key, "ProxyType", r.type));
        if (r.method != -1) {
            ASSERT_TRUE(scratch.Store().SetInt(key, "ProxyMethod", r.method));
        }
        if (r.socks) {
            ASSERT_TRUE(scratch.Store().SetInt(key, "ProxySOCKSVersion", r.socks));
        }
        Config cfg;
        settings_load("p", cfg);
        EXPECT_EQ(cfg.proxy_method, r.expected) << r.method << " " << r.type << " " << r.socks;
    }
}

TEST(SettingsStore, CipherListsAndListForm)
{
    struct Row
    {
        const char* text;
        int order[CIPHER_MAX];
    };
    const Row rows[] = {
        {"", {3, 2, 1, 0, 4}},
        {"blowfish,des", {2, 4, 3, 1, 0}},
        {"des,des,idea,aes", {4, 3, 2, 1, 0}},
        {"WARN,3des", {0, 1, 3, 2, 4}},
        {"aes,blowfish,3des,WARN,des", {3, 2, 1, 0, 4}},
    };
    for (const auto& r : rows) {
        int out[CIPHER_MAX];
        settings_parse_cipher_list(r.text, out);
        EXPECT_TRUE(std::equal(std::begin(r.order), std::end(r.order), out)) << r.text;
    }
    EXPECT_EQ(settings_parse_list(""), std::vector<std::string>{});
    EXPECT_EQ(settings_parse_list("a\\=b\\,c,d=e"), (std::vector<std::string>{"a=b,c", "d\te"}));
}

TEST(HostKeys, ValueNamesAndVerdicts)
{
    ScratchStore scratch;
    EXPECT_EQ(host_key_value_name("server", 22, "ssh-rsa"), "ssh-rsa@22:server");
    EXPECT_EQ(host_key_value_name("my host", 2222, "ssh-dss"), "ssh-dss@2222:my%20host");

    EXPECT_EQ(host_key_verdict("server", 22, "ssh-rsa", "0x23,0x99"), HOSTKEY_UNKNOWN); // no cache at all
    ASSERT_TRUE(host_key_store("server", 22, "ssh-rsa", "0x23,0x99"));
    EXPECT_EQ(host_key_verdict("server", 22, "ssh-rsa", "0x23,0x99"), HOSTKEY_MATCH);
    EXPECT_EQ(host_key_verdict("server", 22, "ssh-rsa", "0x23,0x98"), HOSTKEY_CHANGED);
    EXPECT_EQ(host_key_verdict("server", 22, "ssh-rsa", "0x23,0x99,0"), HOSTKEY_CHANGED); // longer text
    EXPECT_EQ(host_key_verdict("server", 2222, "ssh-rsa", "0x23,0x99"), HOSTKEY_UNKNOWN);
    EXPECT_EQ(host_key_verdict("server", 22, "ssh-dss", "0x23,0x99"), HOSTKEY_UNKNOWN);
    EXPECT_EQ(scratch.Store().GetString(kHostKeys, "ssh-rsa@22:server"), "0x23,0x99");
    // A value that is not a string counts as none stored.
    ASSERT_TRUE(scratch.Store().SetInt(kHostKeys, "ssh-rsa@22:other", 5));
    EXPECT_EQ(host_key_verdict("other", 22, "ssh-rsa", "0x23,0x99"), HOSTKEY_UNKNOWN);
}

TEST(HostKeys, OlderSsh1FormIsConvertedAndWrittenBack)
{
    ScratchStore scratch;
    // Exponent 0x25 and modulus 0x123456789abcdef in the older layout: groups
    // of four digits, least significant group first ("0025"; "cdef" "89ab"
    // "4567" "0123").
    const std::string old_text = "0025/cdef89ab45670123";
    EXPECT_EQ(host_key_convert_legacy(old_text), "0x25,0x123456789abcdef");
    EXPECT_EQ(host_key_convert_legacy("0000/0001"), "0x0,0x1");
    EXPECT_EQ(host_key_convert_legacy("0025"), "");
    EXPECT_EQ(host_key_convert_legacy("00g5/0001"), "");

    ASSERT_TRUE(scratch.Store().SetString(kHostKeys, "old%20host", old_text));
    // Only SSH-1 keys look at the older entry.
    EXPECT_EQ(host_key_verdict("old host", 22, "ssh-rsa", "0x25,0x123456789abcdef"), HOSTKEY_UNKNOWN);
    // A different key: changed, and nothing written.
    EXPECT_EQ(host_key_verdict("old host", 22, "rsa", "0x25,0x123456789abcdee"), HOSTKEY_CHANGED);
    EXPECT_FALSE(scratch.Store().GetString(kHostKeys, "rsa@22:old%20host").has_value());
    // The same key: known, and now stored in the current form.
    EXPECT_EQ(host_key_verdict("old host", 22, "rsa", "0x25,0x123456789abcdef"), HOSTKEY_MATCH);
    EXPECT_EQ(scratch.Store().GetString(kHostKeys, "rsa@22:old%20host"), "0x25,0x123456789abcdef");
}

TEST(HostKeys, TwoThreadsStoringLoseNothing)
{
    ScratchStore scratch;
    constexpr int kPerThread = 40;
    auto worker = [](int id) {
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_TRUE(host_key_store("host" + std::to_string(id) + "-" + std::to_string(i), 22, "ssh-rsa",
                                       "key" + std::to_string(i)));
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    for (int id : {1, 2})
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(host_key_verdict("host" + std::to_string(id) + "-" + std::to_string(i), 22, "ssh-rsa",
                                       "key" + std::to_string(i)),
                      HOSTKEY_MATCH);
    // Every file of the store is the user's alone.
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch / "registry")) {
        if (!entry.is_regular_file() || entry.path().filename() == ".lock") continue;
        struct stat st
        {
        };
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

std::vector<int> g_pieces;
std::string g_seed_bytes;
void CollectSeed(const void* data, int length)
{
    g_pieces.push_back(length);
    g_seed_bytes.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

TEST(SeedFile, Location)
{
    ScratchStore scratch;
    EXPECT_EQ(seed_file_location(), scratch / "home/Korvit.RND");
    // Worked out once per process.
    ::setenv("HOME", "/elsewhere", 1);
    EXPECT_EQ(seed_file_location(), scratch / "home/Korvit.RND");

    seed_file_reset_location();
    ASSERT_TRUE(scratch.Store().SetString("Software/Korvit/Korvit", "RandSeedFile", scratch / "seed.bin"));
    EXPECT_EQ(seed_file_location(), scratch / "seed.bin");

    // A path longer than the 530-character field is refused, not cut.
    seed_file_reset_location();
    ASSERT_TRUE(
        scratch.Store().SetString("Software/Korvit/Korvit", "RandSeedFile", "/" + std::string(530, 'a')));
    EXPECT_EQ(seed_file_location(), "");
    EXPECT_FALSE(seed_file_write("x", 1));
}

TEST(SeedFile, WrittenPrivatelyAndReadInPieces)
{
    ScratchStore scratch;
    g_pieces.clear();
    g_seed_bytes.clear();
    seed_file_read(CollectSeed); // missing: nothing
    EXPECT_TRUE(g_pieces.empty());

    std::string data(2500, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + 3);
    const mode_t old_mask = ::umask(0);
    ASSERT_TRUE(seed_file_write(data.data(), static_cast<int>(data.size())));
    ::umask(old_mask);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(seed_file_location().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    seed_file_read(CollectSeed);
    EXPECT_EQ(g_pieces, (std::vector<int>{1024, 1024, 452}));
    EXPECT_EQ(g_seed_bytes, data);
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(scratch / "home"))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(SeedFile, ThePoolSavesItsSeedThere)
{
    ScratchStore scratch;
    RandomSeedStore* previous = random_set_seed_store(&seed_file_store());
    random_pool_reset();
    random_pool_init();
    save_random_seed();
    random_set_seed_store(previous);
    EXPECT_EQ(std::filesystem::file_size(scratch / "home/Korvit.RND"), 600u);
}

} // namespace
