#include "keyfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "mac.h"
#include "oracle.h"

using namespace korvit;
using oracle::Bytes;
using oracle::hex;
using oracle::unhex;

namespace {

const char* const PASSPHRASE = "correct horse battery"; // tools/make_key_fixtures.py

std::string key_files_dir()
{
    const char* d = std::getenv("KYT_TESTDATA");
    return std::string(d != nullptr ? d : "testdata") + "/keys/";
}

std::string text_of(const std::string& path)
{
    const Bytes b = oracle::read_file(path);
    return std::string(b.begin(), b.end());
}

std::map<std::string, std::string> key_numbers(const std::string& key)
{
    std::map<std::string, std::string> m;
    std::istringstream in(text_of(key_files_dir() + key + ".numbers"));
    std::string name, value;
    while (in >> name >> value)
        m[name] = value;
    return m;
}

int g_warnings = 0;
void count_warning(void* session)
{
    EXPECT_EQ(session, reinterpret_cast<void*>(0x1234));
    ++g_warnings;
}

struct Loaded
{
    Ssh2UserKey* key = nullptr;
    const char* error = "unset";
    ~Loaded() { ssh2_free_user_key(key); }
};

void load_text(Loaded& out, const std::string& text, const char* passphrase)
{
    const Bytes b = oracle::bytes_of(text);
    out.key = ssh2_load_private_key_bytes(reinterpret_cast<void*>(0x1234), b, passphrase, &out.error);
}

std::string replace(std::string s, const std::string& from, const std::string& to)
{
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Every fixture written by the independent Python helper loads, with the
// public blob and the key_numbers that helper computed.
TEST(Ssh2KeyFiles, FixturesLoadWithTheHelpersBlobs)
{
    const struct
    {
        const char* file;
        const char* key;
        const char* passphrase;
    } cases[] = {
        {"rsa1024-none.key", "rsa1024", nullptr},
        {"rsa1024-aes.key", "rsa1024", PASSPHRASE},
        {"rsa1023-none.key", "rsa1023", nullptr},
        {"rsa2048-aes.key", "rsa2048", PASSPHRASE},
        {"dsa1024-none.key", "dsa1024", nullptr},
        {"dsa1024-aes.key", "dsa1024", PASSPHRASE},
        {"rsa2048-none.key", "rsa2048", "ignored for an unencrypted file"},
    };
    for (const auto& c : cases) {
        const std::string path = key_files_dir() + c.file;
        const std::string want_blob = text_of(key_files_dir() + c.key + ".blob.hex");
        const char* alg = nullptr;
        const char* error = nullptr;
        auto blob = ssh2_load_public_blob(path.c_str(), &alg, &error);
        ASSERT_TRUE(blob) << c.file << ": " << error;
        EXPECT_EQ(hex(*blob) + "\n", want_blob) << c.file;
        EXPECT_STREQ(alg, c.key[0] == 'r' ? "ssh-rsa" : "ssh-dss");

        std::string comment;
        EXPECT_EQ(ssh2_key_is_encrypted(path.c_str(), &comment), c.passphrase == PASSPHRASE ? 1 : 0)
            << c.file;
        EXPECT_EQ(comment, std::string("fixture key ") + c.key);
        EXPECT_EQ(detect_key_file_type(path.c_str()), KEYFILE_SSH2);

        error = "unset";
        Ssh2UserKey* key = ssh2_load_private_key(nullptr, path.c_str(), c.passphrase, &error);
        ASSERT_NE(key, nullptr) << c.file << ": " << error;
        ASSERT_NE(key, &wrong_passphrase_key) << c.file;
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(key->comment, comment);
        EXPECT_EQ(hex(key->alg->public_blob(key->data)) + "\n", want_blob);
        auto m = key_numbers(c.key);
        if (key->alg == &signkey_rsa) {
            const auto* k = static_cast<RsaKey*>(key->data);
            EXPECT_EQ(bignum_hex(k->private_exponent), m["d"]);
            EXPECT_EQ(bignum_hex(k->iqmp), m["iqmp"]);
        } else {
            EXPECT_EQ(bignum_hex(static_cast<DssKey*>(key->data)->x), m["x"]);
        }
        // The loaded key signs, and its signature verifies.
        const Bytes data = oracle::bytes_of("session identifier");
        const auto sig = key->alg->sign(key->data, data.data(), int(data.size()));
        EXPECT_EQ(
            key->alg->verify_signature(key->data, sig.data(), int(sig.size()), data.data(), int(data.size())),
            1);
        ssh2_free_user_key(key);
    }
}

TEST(Ssh2KeyFiles, VersionOneFilesWarnAndOnlyRsaMayUseAHash)
{
    g_warnings = 0;
    WarnOldKeyCallback previous = set_frontend_warn_old_key(count_warning);
    Loaded rsa;
    load_text(rsa, text_of(key_files_dir() + "rsa1024-v1.key"), nullptr);
    EXPECT_NE(rsa.key, nullptr) << rsa.error;
    EXPECT_EQ(g_warnings, 1);
    Loaded dsa;
    load_text(dsa, text_of(key_files_dir() + "dsa1024-v1.key"), nullptr);
    EXPECT_EQ(dsa.key, nullptr);
    EXPECT_STREQ(dsa.error, "file format error");
    EXPECT_EQ(g_warnings, 2);
    // The public blob reader gives no warning.
    const Bytes b = oracle::read_file(key_files_dir() + "rsa1024-v1.key");
    EXPECT_TRUE(ssh2_load_public_blob_bytes(b, nullptr, nullptr));
    EXPECT_EQ(g_warnings, 2);
    set_frontend_warn_old_key(previous);
}

TEST(Ssh2KeyFiles, PassphraseAndMacFailures)
{
    const std::string enc = text_of(key_files_dir() + "rsa1024-aes.key");
    const std::string plain = text_of(key_files_dir() + "dsa1024-none.key");

    Loaded wrong;
    load_text(wrong, enc, "not the passphrase");
    EXPECT_EQ(wrong.key, &wrong_passphrase_key);
    EXPECT_STREQ(wrong.error, "wrong passphrase");
    wrong.key = nullptr;

    Loaded none;
    load_text(none, enc, nullptr);
    EXPECT_EQ(none.key, nullptr);
    EXPECT_STREQ(none.error, "file format error");

    // A damaged MAC: "MAC failed" unencrypted, "wrong passphrase" encrypted.
    auto damage_mac = [](std::string s) {
        const auto at = s.find("Private-MAC: ") + 13;
        s[at] = s[at] == '0' ? '1' : '0';
        return s;
    };
    Loaded mac;
    load_text(mac, damage_mac(plain), nullptr);
    EXPECT_EQ(mac.key, nullptr);
    EXPECT_STREQ(mac.error, "MAC failed");
    Loaded emac;
    load_text(emac, damage_mac(enc), PASSPHRASE);
    EXPECT_EQ(emac.key, &wrong_passphrase_key);
    emac.key = nullptr;

    // Upper-case hex digits do not match.
    std::string upper = plain;
    const auto at = upper.find("Private-MAC: ") + 13;
    for (std::size_t i = at; i < at + 40; ++i)
        upper[i] = char(std::toupper(upper[i]));
    ASSERT_NE(upper, plain); // the MAC has at least one letter digit
    Loaded up;
    load_text(up, upper, nullptr);
    EXPECT_STREQ(up.error, "MAC failed");

    // A changed comment is caught by the MAC too.
    Loaded comment;
    load_text(comment, replace(plain, "Comment: fixture", "Comment: fiXture"), nullptr);
    EXPECT_STREQ(comment.error, "MAC failed");
}

TEST(Ssh2KeyFiles, KeyThatFailsItsCheckIsCreatekeyFailed)
{
    // A well-formed file whose private blob does not belong to its public
    // key, with a correct MAC: the key check refuses it.
    auto m = key_numbers("dsa1024");
    const Bytes pub = unhex(text_of(key_files_dir() + "dsa1024.blob.hex"));
    std::vector<std::uint8_t> priv;
    put_mpint(priv, BignumPtr(bignum_from_be_bytes(unhex("0123456789").data(), 5)).get());
    SecretBytes macdata;
    auto put = [&](const void* p, std::size_t n) {
        std::uint8_t l[4];
        put_u32_be(l, std::uint32_t(n));
        macdata.append(l, 4);
        macdata.append(p, n);
    };
    put("ssh-dss", 7);
    put("none", 4);
    put("c", 1);
    put(pub.data(), pub.size());
    put(priv.data(), priv.size());
    std::uint8_t key[20], mac[20];
    sha1_simple("korvit-private-key-file-mac-key", 31, key);
    hmac_sha1_oneshot(key, 20, macdata.data(), macdata.size(), mac);
    oracle::TempDir dir;
    oracle::write_file(dir.file("pub"), pub);
    oracle::write_file(dir.file("priv"), Bytes(priv.begin(), priv.end()));
    const std::string pub64 = oracle::run("openssl base64 -A -in " + dir.file("pub"));
    const std::string priv64 = oracle::run("openssl base64 -A -in " + dir.file("priv"));
    std::string text = "Korvit-User-Key-File-2: ssh-dss\nEncryption: none\nComment: c\nPublic-Lines: " +
                       std::to_string((pub64.size() + 63) / 64) + "\n";
    for (std::size_t i = 0; i < pub64.size(); i += 64)
        text += pub64.substr(i, 64) + "\n";
    text += "Private-Lines: 1\n" + priv64 + "\nPrivate-MAC: " + hex(mac, 20) + "\n";
    Loaded l;
    load_text(l, text, nullptr);
    EXPECT_EQ(l.key, nullptr);
    EXPECT_STREQ(l.error, "createkey failed");
}

TEST(Ssh2KeyFiles, StructuralFailures)
{
    const std::string plain = text_of(key_files_dir() + "rsa1024-none.key");
    const std::string not_a_key = "not a Korvit SSH-2 private key";
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        {"Quillon-User-Key-File-2: ssh-rsa\n", not_a_key},
        {"Korvit-User-Key-File-3: ssh-rsa\n", not_a_key},
        {"no header line at all\n", not_a_key},
        {"", not_a_key},
        {replace(plain, "ssh-rsa\n", "ssh-rsa2\n"), "file format error"},
        {replace(plain, "Encryption: none", "Encryption: aes128-cbc"), "file format error"},
        {replace(plain, "Comment: ", "Comment:"), "file format error"},
        {replace(plain, "Comment: ", "Remark: "), "file format error"},
        {replace(plain, "Public-Lines: 4", "Public-Lines: 999999999"), "file format error"},
        {replace(plain, "Public-Lines: 4", "Public-Lines: 99999999999999999999"), "file format error"},
        {replace(plain, "Public-Lines: 4", "Public-Lines: -4"), "file format error"},
        {replace(plain, "Public-Lines: 4", "Public-Lines: 5"), "file format error"},
        {replace(plain, "Private-MAC: ", "Private-Hash: "), "file format error"},
        {replace(plain, "Private-MAC: ", "Private-Mac: "), "file format error"},
        // A Base64 line whose length is not a multiple of 4.
        {replace(plain, "==\n", "=\n"), "file format error"},
        {replace(plain, "Public-Lines: 4\n", "Public-Lines: 4\nAAAA"), "file format error"},
        // A header name of 39 characters.
        {replace(plain, "Encryption:", std::string(39, 'E') + ":"), "file format error"},
    };
    for (const auto& c : cases) {
        Loaded l;
        load_text(l, c.text, nullptr);
        EXPECT_EQ(l.key, nullptr) << c.text.substr(0, 60);
        EXPECT_EQ(std::string(l.error ? l.error : "null"), c.error) << c.text.substr(0, 60);
    }
    // A 68-character line built explicitly.
    std::istringstream in(plain);
    std::string line, rebuilt;
    int n = 0;
    while (std::getline(in, line)) {
        if (++n == 5) line += "AAAA";
        rebuilt += line + "\n";
    }
    Loaded l68;
    load_text(l68, rebuilt, nullptr);
    EXPECT_STREQ(l68.error, "file format error");

    // Every truncation fails cleanly.
    for (std::size_t cut = 0; cut + 1 < plain.size(); cut += 7) {
        Loaded t;
        load_text(t, plain.substr(0, cut), nullptr);
        EXPECT_EQ(t.key, nullptr) << cut;
    }
    const char* error = nullptr;
    EXPECT_EQ(ssh2_load_private_key(nullptr, "/nonexistent/key", nullptr, &error), nullptr);
    EXPECT_STREQ(error, "can't open file");
    EXPECT_FALSE(ssh2_load_public_blob("/nonexistent/key", nullptr, &error));
    EXPECT_STREQ(error, "can't open file");
}

TEST(Ssh2KeyFiles, LineEndingsAndEncryptionQuery)
{
    // CR LF and CR line ends read the same as LF.
    const std::string plain = text_of(key_files_dir() + "dsa1024-none.key");
    std::string crlf, cr;
    for (char c : plain) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    for (const std::string& t : {crlf, cr}) {
        Loaded l;
        load_text(l, t, nullptr);
        EXPECT_NE(l.key, nullptr) << l.error;
    }

    auto is_enc = [](const std::string& t, std::string* comment = nullptr) {
        return ssh2_key_is_encrypted_bytes(oracle::bytes_of(t), comment);
    };
    EXPECT_EQ(is_enc("Korvit-User-Key-File-2: ssh-rsa\nEncryption: none\n"), 1);
    EXPECT_EQ(is_enc("Korvit-User-Key-File-2: x\nEncryption: aes256-cbc\nComment: hi\n"), 1);
    std::string comment;
    EXPECT_EQ(is_enc("Korvit-User-Key-File-1: ssh-dss\nEncryption: none\nComment: hi there\n", &comment), 0);
    EXPECT_EQ(comment, "hi there");
    EXPECT_EQ(is_enc("Other-Key-File: ssh-rsa\nEncryption: aes256-cbc\n"), 0);
    EXPECT_EQ(is_enc("Korvit-User-Key-File-2: ssh-rsa\n"), 0);
    EXPECT_EQ(ssh2_key_is_encrypted("/nonexistent/key", nullptr), 0);

    EXPECT_EQ(base64_decode_quad("TWFu", reinterpret_cast<std::uint8_t*>(comment.data())), 3);
    std::uint8_t out[3];
    EXPECT_EQ(base64_decode_quad("TWE=", out), 2);
    EXPECT_EQ(base64_decode_quad("TQ==", out), 1);
    EXPECT_EQ(out[0], 'M');
    EXPECT_EQ(base64_decode_quad("T===", out), 0);
    EXPECT_EQ(base64_decode_quad("TQ=A", out), 0);
    EXPECT_EQ(base64_decode_quad("TQ!A", out), 0);
    EXPECT_EQ(find_key_algorithm("ssh-rsa"), &signkey_rsa);
    EXPECT_EQ(find_key_algorithm("ssh-dss"), &signkey_dss);
    EXPECT_EQ(find_key_algorithm("ssh-rsa "), nullptr);
}

TEST(Ssh1KeyFiles, LoadAndRefuse)
{
    auto m = key_numbers("rsa1024");
    const std::string none = key_files_dir() + "rsa1024-ssh1-none.key";
    const std::string des = key_files_dir() + "rsa1024-ssh1-3des.key";
    for (const auto& [path, pass] :
         {std::pair{none, static_cast<const char*>(nullptr)}, std::pair{des, PASSPHRASE}}) {
        RsaKey key;
        const char* error = "unset";
        ASSERT_EQ(ssh1_load_private_key(path.c_str(), key, pass, &error), 1) << error;
        EXPECT_STREQ(error, "unset"); // left as it was on success
        EXPECT_EQ(bignum_hex(key.modulus), m["n"]);
        EXPECT_EQ(bignum_hex(key.private_exponent), m["d"]);
        EXPECT_EQ(bignum_hex(key.p), m["p"]);
        EXPECT_STREQ(key.comment, "fixture key rsa1024");
        EXPECT_EQ(key.bits, 1024);
        rsa_free_key_parts(key);

        std::vector<std::uint8_t> blob;
        ASSERT_EQ(ssh1_load_public_blob(path.c_str(), blob, &error), 1);
        EXPECT_EQ(hex(blob) + "\n", text_of(key_files_dir() + "rsa1024.ssh1blob.hex"));
        std::string comment;
        EXPECT_EQ(ssh1_key_is_encrypted(path.c_str(), &comment), pass ? 1 : 0);
        EXPECT_EQ(comment, "fixture key rsa1024");
        EXPECT_EQ(detect_key_file_type(path.c_str()), KEYFILE_SSH1);
    }

    RsaKey key;
    const char* error = nullptr;
    EXPECT_EQ(ssh1_load_private_key(des.c_str(), key, "wrong", &error), -1);
    EXPECT_STREQ(error, "wrong passphrase");
    EXPECT_EQ(key.modulus, nullptr);

    const Bytes file = oracle::read_file(none);
    auto load = [&](const Bytes& b) {
        RsaKey k;
        const char* e = "none";
        const int r = ssh1_load_private_key_bytes(b, k, nullptr, &e);
        rsa_free_key_parts(k);
        return std::pair{r, std::string(e)};
    };
    Bytes crlf = file;
    crlf.insert(crlf.begin() + 31, '\r');
    EXPECT_EQ(load(crlf), std::pair(0, std::string("not an SSH-1 RSA file")));
    Bytes cipher1 = file;
    cipher1[33] = 1;
    EXPECT_EQ(load(cipher1), std::pair(0, std::string("file format error")));
    Bytes huge(32 + 16384, 0);
    std::copy(file.begin(), file.begin() + 32, huge.begin());
    EXPECT_EQ(load(huge), std::pair(0, std::string("error reading file")));
    // One byte less is read, and the all-zero key then fails its check.
    huge.resize(32 + 16383);
    EXPECT_EQ(load(huge).second, "rsa_verify failed");
    // A damaged private exponent fails the key check.
    Bytes bad_d = file;
    bad_d[bad_d.size() - 300] ^= 0x10;
    EXPECT_EQ(load(bad_d), std::pair(0, std::string("rsa_verify failed")));
    // Truncations fail, except inside the final filler (under 8 bytes).
    for (std::size_t cut = 0; cut + 8 < file.size(); cut += 5)
        EXPECT_EQ(load(Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut))).first, 0) << cut;
    EXPECT_EQ(ssh1_load_private_key("/nonexistent", key, nullptr, &error), 0);
    EXPECT_STREQ(error, "can't open file");
}

TEST(KeyFileType, DetectionAndNames)
{
    oracle::TempDir dir;
    auto detect = [&](const std::string& text) {
        oracle::write_file(dir.file("k"), text);
        return detect_key_file_type(dir.file("k").c_str());
    };
    EXPECT_EQ(detect_key_file_type((key_files_dir() + "rsa1024.pem").c_str()), KEYFILE_PEM_SSH2);
    EXPECT_EQ(detect("-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n"), KEYFILE_PEM_SSH2);
    EXPECT_EQ(detect("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: x\n"), KEYFILE_COMMERCIAL);
    EXPECT_EQ(detect("Korvit-User-Key-File-2: ssh-rsa\n"), KEYFILE_SSH2);
    EXPECT_EQ(detect("Korvit-User-Key-File-2: ssh-rs"), KEYFILE_UNKNOWN); // 31 bytes
    EXPECT_EQ(detect("just some text that is long enough to test"), KEYFILE_UNKNOWN);
    EXPECT_EQ(detect_key_file_type("/nonexistent/key"), KEYFILE_UNOPENABLE);
    EXPECT_STREQ(key_file_type_name(KEYFILE_UNOPENABLE), "unable to open file");
    EXPECT_STREQ(key_file_type_name(KEYFILE_UNKNOWN), "not a private key");
    EXPECT_STREQ(key_file_type_name(KEYFILE_SSH1), "SSH1 private key");
    EXPECT_STREQ(key_file_type_name(KEYFILE_SSH2), "Korvit SSH2 private key");
    EXPECT_STREQ(key_file_type_name(KEYFILE_PEM_SSH2), "OpenSSH SSH2 private key");
    EXPECT_STREQ(key_file_type_name(KEYFILE_COMMERCIAL), "ssh.com SSH2 private key");
    EXPECT_STREQ(key_file_type_name(6), "INTERNAL ERROR");
}

} // namespace
