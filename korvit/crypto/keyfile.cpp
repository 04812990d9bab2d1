/*
 * Loads private keys from the SSH-1 RSA key format and the Korvit SSH-2 text format, and
 * recognises two more SSH-2 formats by their opening bytes. The file entry points read a
 * size-capped file into memory and hand the bytes to a parser that does no I/O; the two
 * private-key loaders wipe that buffer afterwards. SSH-1 parsing goes through ssh1_load_key_main,
 * whose mode decides whether it stops after the public key, after the comment, or decrypts and
 * checks the private part. SSH-2 parsing reads header lines in a fixed order with LineReader,
 * decodes the Base64 blobs, optionally decrypts with AES-256, checks a MAC or hash, then asks the
 * algorithm table to build the key. Shared state is the wrong_passphrase_key sentinel and an
 * atomically stored old-format warning callback.
 */
#include "keyfile.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cipher.h"
#include "hash.h"
#include "mac.h"

namespace korvit {

// load_ssh2 returns this object's address when the MAC fails on an encrypted file, and
// ssh2_free_user_key skips it, so one static instance serves every caller.
Ssh2UserKey wrong_passphrase_key;

namespace {

// Error texts are handed out through *error as static strings, so callers never free them.
const char* const ERR_OPEN = "can't open file";
const char* const ERR_NOT_SSH1 = "not an SSH-1 RSA file";
const char* const ERR_READ = "error reading file";
const char* const ERR_FORMAT = "file format error";
const char* const ERR_PASSPHRASE = "wrong passphrase";
const char* const ERR_RSA_VERIFY = "rsa_verify failed";
const char* const ERR_NOT_SSH2 = "not a Korvit SSH-2 private key";
const char* const ERR_MAC = "MAC failed";
const char* const ERR_CREATEKEY = "createkey failed";

// sizeof minus one is the 32 characters the first line must match exactly, line feed included.
const char SSH1_HEADER[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n"; // 32 characters
const char SSH2_HEADER_V2[] = "Korvit-User-Key-File-2";
const char SSH2_HEADER_V1[] = "Korvit-User-Key-File-1";
// SHA-1 over this label, followed by the passphrase when the file is encrypted, yields the HMAC
// key for Private-MAC.
const char MAC_KEY_LABEL[] = "korvit-private-key-file-mac-key"; // 31 characters

// Atomic so that installing a callback and reading it during a load do not race.
std::atomic<WarnOldKeyCallback> g_warn_old_key{nullptr};

// Reads at most `limit` bytes of the file; false when it cannot be opened.
// *more is set when the file holds more than that.
bool read_file(const char* filename, std::size_t limit, std::vector<std::uint8_t>& out, bool* more)
{
    FILE* f = std::fopen(filename, "rb");
    if (f == nullptr) return false;
    // One byte beyond the limit is requested so that overflow shows: with limit 32, a 40-byte file
    // reads 33 bytes, sets *more, and is trimmed back to 32.
    out.resize(limit + 1);
    const std::size_t n = std::fread(out.data(), 1, limit + 1, f);
    std::fclose(f);
    if (more != nullptr) *more = n > limit;
    out.resize(n > limit ? limit : n);
    return true;
}

// ----- SSH-1 -----

enum class Ssh1Mode { PrivateKey, IsEncrypted, PublicBlob };

// Carries the outcome of one pass: status 1 success, 0 failure, -1 failed check bytes; error text;
// whether the comment was reached; and the cipher byte read from the file.
struct Ssh1Result
{
    int status = 0; // 1, 0 or −1 (wrong passphrase)
    const char* error = nullptr;
    bool reached_comment = false;
    int cipher = 0;
};

Ssh1Result ssh1_load_key_main(std::span<const std::uint8_t> file, Ssh1Mode mode, RsaKey* key,
                              const char* passphrase, std::string* comment, std::vector<std::uint8_t>* blob)
{
    Ssh1Result res;
    // The first line as fgets reads it into 64 bytes: at most 63 characters,
    // up to and including the line feed.
    std::size_t line = 0;
    // Stops after the first line feed or after 63 characters, whichever comes first, so a longer
    // first line is cut at 63 and then fails the header comparison.
    while (line < file.size() && line < 63) {
        if (file[line++] == '\n') break;
    }
    // The line must be exactly 32 characters and equal to the header; a header without its line
    // feed, or with extra text, is rejected.
    if (line != sizeof SSH1_HEADER - 1 || std::memcmp(file.data(), SSH1_HEADER, line) != 0) {
        res.error = ERR_NOT_SSH1;
        return res;
    }
    const std::span<const std::uint8_t> data = file.subspan(line);
    // The bytes after the header must number fewer than SSH1_KEY_DATA_MAX; because the file is
    // read capped at 63 plus that maximum, an oversized file also lands here.
    if (data.size() >= std::size_t(SSH1_KEY_DATA_MAX)) {
        res.error = ERR_READ;
        return res;
    }
    const int len = int(data.size());
    const std::uint8_t* p = data.data();
    // Set in advance so every early return below reports a format error unless it overrides the
    // text.
    res.error = ERR_FORMAT;
    // Byte 0 must be zero, byte 1 is the cipher type (only 0 or 3 accepted), and bytes 2 to 5 must
    // all be zero.
    if (len < 6 || p[0] != 0) return res;
    res.cipher = p[1];
    if (res.cipher != 0 && res.cipher != 3) return res;
    if (p[2] | p[3] | p[4] | p[5]) return res;
    int pos = 6;

    RsaKey pub;
    // Returns the number of bytes consumed, or a negative value when the public key cannot be
    // parsed.
    const int used = rsa1_read_public_key(p + pos, len - pos, &pub, nullptr, 1);
    if (used < 0) return res;
    pos += used;
    // Public-blob mode needs nothing past the public key, so neither the comment nor the private
    // part is examined.
    if (mode == Ssh1Mode::PublicBlob) {
        *blob = rsa1_public_blob(pub);
        rsa_free_key_parts(pub);
        res.status = 1;
        res.error = nullptr;
        return res;
    }

    if (len - pos < 4) {
        rsa_free_key_parts(pub);
        return res;
    }
    // A 32-bit big-endian comment length, compared unsigned against what remains after the length
    // field, so a huge value fails instead of wrapping.
    const std::uint32_t clen = get_u32_be(p + pos);
    if (clen > std::uint32_t(len - pos - 4)) {
        rsa_free_key_parts(pub);
        return res;
    }
    pos += 4;
    const std::string text(reinterpret_cast<const char*>(p + pos), clen);
    pos += int(clen);
    res.reached_comment = true;
    // Encryption is decided from the cipher byte alone; no passphrase is needed and the private
    // part is never read.
    if (mode == Ssh1Mode::IsEncrypted) {
        if (comment != nullptr) *comment = text;
        rsa_free_key_parts(pub);
        res.status = res.cipher != 0 ? 1 : 0;
        res.error = nullptr;
        return res;
    }

    // The private part, decrypted when the cipher type is 3: triple DES
    // under the MD5 of the passphrase.
    const int plen = len - pos;
    if (plen < 4) {
        rsa_free_key_parts(pub);
        return res;
    }
    // Rounded up to whole 8-byte DES blocks: 13 private bytes give a 16-byte buffer.
    SecretBytes priv(std::size_t((plen + 7) / 8 * 8));
    std::memcpy(priv.data(), p + pos, std::size_t(plen));
    if (res.cipher == 3) {
        // A null passphrase is hashed as the empty string.
        const char* pass = passphrase != nullptr ? passphrase : "";
        Md5State s;
        md5_init(s);
        md5_update(s, pass, std::strlen(pass));
        std::uint8_t keybytes[16];
        md5_final(keybytes, s);
        des3_decrypt_key_file(keybytes, priv.data(), int(priv.size()));
        secure_zero(keybytes, sizeof keybytes);
    }
    // Bytes 0 and 1 are repeated in bytes 2 and 3; a mismatch after decryption is taken as a wrong
    // passphrase and status -1, and the same check runs on unencrypted files.
    if (priv[0] != priv[2] || priv[1] != priv[3]) {
        rsa_free_key_parts(pub);
        res.status = -1;
        res.error = ERR_PASSPHRASE;
        return res;
    }
    int at = 4;
    // The private values follow in the order d, iqmp, q, p; each read gets the bytes left and
    // returns how many it consumed, or 0 on failure.
    Bignum* parts[] = {&pub.private_exponent, &pub.iqmp, &pub.q, &pub.p};
    for (Bignum* part : parts) {
        const int n = ssh1_get_mpint(priv.data() + at, plen - at, part);
        if (n == 0) {
            rsa_free_key_parts(pub);
            return res;
        }
        at += n;
    }
    // Confirms that the decoded private values are consistent with the public key before anything
    // is handed back.
    if (!rsa_verify_key(pub)) {
        rsa_free_key_parts(pub);
        res.error = ERR_RSA_VERIFY;
        return res;
    }
    // Copied with its terminating null into a new[] buffer that becomes part of the key the caller
    // later frees.
    pub.comment = new char[text.size() + 1];
    std::memcpy(pub.comment, text.c_str(), text.size() + 1);
    *key = pub;
    res.status = 1;
    res.error = nullptr;
    return res;
}

// ----- SSH-2 line readers over the file's bytes -----

class LineReader
{
public:
    // Holds only a view, so the bytes must outlive the reader.
    explicit LineReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Returns EOF past the end, in the manner of fgetc.
    int get() { return pos_ < bytes_.size() ? bytes_[pos_++] : EOF; }
    // Valid only directly after a get that returned a character.
    void unget() { --pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

    // "Name: " — the name (at most 38 characters) into name; false on a CR,
    // LF or end of file before the colon, a missing blank or a longer name.
    bool header(char name[40])
    {
        int len = 0;
        for (;;) {
            const int c = get();
            if (c == '\r' || c == '\n' || c == EOF) return false;
            if (c == ':') {
                if (get() != ' ') return false;
                name[len] = '\0';
                return true;
            }
            // At most 38 name characters are stored, leaving room for the terminator in the
            // 40-byte buffer.
            if (len >= 38) return false;
            name[len++] = char(c);
        }
    }

    // The rest of the line; a following CR, LF or end of file is consumed
    // with it, any other character is left for the next read.
    std::optional<std::string> body()
    {
        std::string value;
        for (;;) {
            const int c = get();
            if (c == EOF) return std::nullopt;
            if (c == '\r' || c == '\n') break;
            value += char(c);
        }
        // One extra CR or LF is swallowed so that "\r\n" ends a single line; the same step also
        // treats "\n\n" as one line end.
        const int c = get();
        if (c != '\r' && c != '\n' && c != EOF) unget();
        return value;
    }

    // `lines` lines of Base64, decoded. Each line holds at least its line end,
    // so a count above the bytes left is refused before anything grows.
    std::optional<SecretBytes> blob(long lines)
    {
        // A negative count, including -1 from line_count, is refused as well as one exceeding the
        // bytes left.
        if (lines < 0 || std::size_t(lines) > remaining()) return std::nullopt;
        SecretBytes out;
        for (long i = 0; i < lines; ++i) {
            auto line = body();
            // Each line must be whole quads and at most 64 characters, so at most 48 decoded bytes
            // per line.
            if (!line || line->size() % 4 != 0 || line->size() > 64) return std::nullopt;
            for (std::size_t j = 0; j < line->size(); j += 4) {
                std::uint8_t buf[3];
                const int n = base64_decode_quad(line->data() + j, buf);
                if (n == 0) return std::nullopt;
                out.append(buf, std::size_t(n));
            }
            // The Base64 text of private lines is wiped before the string is released.
            secure_zero(line->data(), line->size());
        }
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// The decimal count of a "-Lines" value, as atoi reads it but without its
// undefined overflow: too large a value becomes -1 (refused).
long line_count(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capped before it can overflow: "123456789" exceeds 100000000 at its ninth digit and
        // yields -1; "12abc" yields 12 and "" yields 0.
        if (value > 100000000) return -1;
    }
    return negative ? -value : value;
}

// Succeeds only when the next header is exactly the given name and its value line is readable; the
// value is stored only when asked for.
bool expect_line(LineReader& r, const char* name, std::string* value)
{
    char got[40];
    if (!r.header(got) || std::strcmp(got, name) != 0) return false;
    auto body = r.body();
    if (!body) return false;
    if (value != nullptr) *value = std::move(*body);
    return true;
}

// The first line: 2 for version 2, 1 for version 1, 0 otherwise; its value
// (the algorithm name) into *algorithm.
int read_first_line(LineReader& r, std::string* algorithm)
{
    char name[40];
    if (!r.header(name)) return 0;
    int version;
    if (std::strcmp(name, SSH2_HEADER_V2) == 0)
        version = 2;
    else if (std::strcmp(name, SSH2_HEADER_V1) == 0)
        version = 1;
    else
        return 0;
    auto body = r.body();
    // A recognised header whose value hits end of file returns -1 or -2, so callers can tell it
    // apart from an unrelated file.
    if (!body) return -version; // a version header whose value cannot be read
    *algorithm = std::move(*body);
    return version;
}

// SSH string encoding: "none" becomes 00 00 00 04 followed by its four bytes.
void put_secret_string(SecretBytes& out, const void* data, std::size_t length)
{
    std::uint8_t len[4];
    put_u32_be(len, std::uint32_t(length));
    out.append(len, 4);
    out.append(data, length);
}

// Two lowercase digits per byte: 0xAB becomes "ab".
std::string lower_hex(const std::uint8_t* p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

} // namespace

void ssh2_free_user_key(Ssh2UserKey* key)
{
    // The sentinel and null are ignored so that any result of a load can be passed here.
    if (key == nullptr || key == &wrong_passphrase_key) return;
    if (key->alg != nullptr) key->alg->free_key(key->data);
    delete key;
}

WarnOldKeyCallback set_frontend_warn_old_key(WarnOldKeyCallback callback)
{
    // Returns the callback it replaced, or null when none was installed.
    return g_warn_old_key.exchange(callback);
}

const SignKeyAlgorithm* find_key_algorithm(const char* name)
{
    if (std::strcmp(name, "ssh-rsa") == 0) return &signkey_rsa;
    if (std::strcmp(name, "ssh-dss") == 0) return &signkey_dss;
    return nullptr;
}

int base64_decode_quad(const char* in, std::uint8_t* out)
{
    int v[4];
    for (int i = 0; i < 4; ++i) {
        const char c = in[i];
        if (c >= 'A' && c <= 'Z')
            v[i] = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v[i] = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v[i] = c - '0' + 52;
        else if (c == '+')
            v[i] = 62;
        else if (c == '/')
            v[i] = 63;
        else if (c == '=')
            v[i] = -1;
        else
            return 0;
    }
    // The first two characters must be real digits; "=" may appear only in the last two places.
    if (v[0] < 0 || v[1] < 0) return 0;
    // "=" in third place demands "=" in fourth, so "ab=c" is refused.
    if (v[2] < 0 && v[3] >= 0) return 0;
    // "QQ==" gives digits 16 and 16; (16 << 2) | (16 >> 4) is 65, so one byte 'A' is written and 1
    // returned.
    out[0] = std::uint8_t((v[0] << 2) | (v[1] >> 4));
    if (v[2] < 0) return 1;
    out[1] = std::uint8_t(((v[1] & 15) << 4) | (v[2] >> 2));
    if (v[3] < 0) return 2;
    out[2] = std::uint8_t(((v[2] & 3) << 6) | v[3]);
    return 3;
}

// ----- SSH-1 entry points -----

int ssh1_load_private_key_bytes(std::span<const std::uint8_t> file, RsaKey& key, const char* passphrase,
                                const char** error)
{
    const Ssh1Result r = ssh1_load_key_main(file, Ssh1Mode::PrivateKey, &key, passphrase, nullptr, nullptr);
    // *error is written only when loading did not succeed, and -1 passes through unchanged.
    if (r.status != 1 && error != nullptr) *error = r.error;
    return r.status;
}

int ssh1_load_private_key(const char* filename, RsaKey& key, const char* passphrase, const char** error)
{
    std::vector<std::uint8_t> bytes;
    // The cap covers the longest accepted first line plus the data limit, so oversized files still
    // reach the parser's ERR_READ check.
    if (!read_file(filename, 63 + SSH1_KEY_DATA_MAX, bytes, nullptr)) {
        if (error != nullptr) *error = ERR_OPEN;
        return 0;
    }
    const int r = ssh1_load_private_key_bytes(bytes, key, passphrase, error);
    // The file bytes may hold the decrypted key material's source, so they are wiped before
    // returning.
    secure_zero(bytes.data(), bytes.size());
    return r;
}

int ssh1_key_is_encrypted_bytes(std::span<const std::uint8_t> file, std::string* comment)
{
    // This mode yields 1 only for a non-zero cipher byte; every failure counts as unencrypted.
    return ssh1_load_key_main(file, Ssh1Mode::IsEncrypted, nullptr, nullptr, comment, nullptr).status == 1
               ? 1
               : 0;
}

int ssh1_key_is_encrypted(const char* filename, std::string* comment)
{
    std::vector<std::uint8_t> bytes;
    if (!read_file(filename, 63 + SSH1_KEY_DATA_MAX, bytes, nullptr)) return 0;
    return ssh1_key_is_encrypted_bytes(bytes, comment);
}

int ssh1_load_public_blob_bytes(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& blob,
                                const char** error)
{
    const Ssh1Result r = ssh1_load_key_main(file, Ssh1Mode::PublicBlob, nullptr, nullptr, nullptr, &blob);
    if (r.status != 1 && error != nullptr) *error = r.error;
    // Collapses the status to 1 or 0 for callers.
    return r.status == 1 ? 1 : 0;
}

int ssh1_load_public_blob(const char* filename, std::vector<std::uint8_t>& blob, const char** error)
{
    std::vector<std::uint8_t> bytes;
    if (!read_file(filename, 63 + SSH1_KEY_DATA_MAX, bytes, nullptr)) {
        if (error != nullptr) *error = ERR_OPEN;
        return 0;
    }
    return ssh1_load_public_blob_bytes(bytes, blob, error);
}

// ----- SSH-2 entry points -----

namespace {

Ssh2UserKey* load_ssh2(void* session, std::span<const std::uint8_t> file, bool too_big,
                       const char* passphrase, const char** error)
{
    // Every failure sets *error and yields null through this helper.
    auto fail = [&](const char* text) -> Ssh2UserKey* {
        if (error != nullptr) *error = text;
        return nullptr;
    };
    LineReader r(file);
    std::string alg_name;
    const int version = read_first_line(r, &alg_name);
    if (version == 0) return fail(ERR_NOT_SSH2);
    // The warning fires for version 1 even when its value is unreadable, and before any other
    // check, so it can reach the session even for a file that then fails.
    if (version == 1 || version == -1) {
        if (WarnOldKeyCallback warn = g_warn_old_key.load()) warn(session);
    }
    // too_big comes from read_file: a file larger than the cap is refused as a format error rather
    // than parsed truncated.
    if (version < 0 || too_big) return fail(ERR_FORMAT);

    const SignKeyAlgorithm* alg = find_key_algorithm(alg_name.c_str());
    if (alg == nullptr) return fail(ERR_FORMAT);
    std::string encryption, comment, count, mac_text;
    if (!expect_line(r, "Encryption", &encryption)) return fail(ERR_FORMAT);
    bool encrypted;
    // Only these two values are accepted; anything else is a format error.
    if (encryption == "aes256-cbc")
        encrypted = true;
    else if (encryption == "none")
        encrypted = false;
    else
        return fail(ERR_FORMAT);
    if (!expect_line(r, "Comment", &comment)) return fail(ERR_FORMAT);
    if (!expect_line(r, "Public-Lines", &count)) return fail(ERR_FORMAT);
    // The public lines are read before the private ones, matching their order in the file.
    auto public_blob = r.blob(line_count(count));
    if (!public_blob) return fail(ERR_FORMAT);
    if (!expect_line(r, "Private-Lines", &count)) return fail(ERR_FORMAT);
    auto private_blob = r.blob(line_count(count));
    if (!private_blob) return fail(ERR_FORMAT);

    char name[40];
    // Private-MAC is accepted in both versions; Private-Hash, a plain SHA-1, only in version 1
    // with ssh-rsa.
    if (!r.header(name)) return fail(ERR_FORMAT);
    bool is_mac;
    if (std::strcmp(name, "Private-MAC") == 0)
        is_mac = true;
    else if (version == 1 && alg == &signkey_rsa && std::strcmp(name, "Private-Hash") == 0)
        is_mac = false;
    else
        return fail(ERR_FORMAT);
    auto stored = r.body();
    if (!stored) return fail(ERR_FORMAT);

    if (encrypted) {
        // An encrypted file needs a passphrase and a private blob of whole 16-byte AES blocks.
        if (passphrase == nullptr || private_blob->size() % 16 != 0) return fail(ERR_FORMAT);
        // The AES-256 key: SHA-1 of a 32-bit counter (0, then 1) and the
        // passphrase, the first 32 of the 40 bytes.
        std::uint8_t key[40];
        // Two SHA-1 digests with counters 0 and 1 give 40 bytes; AES-256 uses the first 32.
        for (std::uint32_t i = 0; i < 2; ++i) {
            Sha1State s;
            sha1_init(s);
            std::uint8_t c[4];
            put_u32_be(c, i);
            sha1_update(s, c, 4);
            sha1_update(s, passphrase, std::strlen(passphrase));
            sha1_final(s, key + 20 * i);
        }
        aes256_decrypt_key_file(key, private_blob->data(), int(private_blob->size()));
        secure_zero(key, sizeof key);
    }

    SecretBytes mac_data;
    // Version 2 authenticates every field as an SSH string, so editing the comment breaks the MAC;
    // version 1 covers only the private blob.
    if (version == 2) {
        put_secret_string(mac_data, alg_name.data(), alg_name.size());
        put_secret_string(mac_data, encryption.data(), encryption.size());
        put_secret_string(mac_data, comment.data(), comment.size());
        put_secret_string(mac_data, public_blob->data(), public_blob->size());
        put_secret_string(mac_data, private_blob->data(), private_blob->size());
    } else {
        mac_data.append(private_blob->data(), private_blob->size());
    }
    std::uint8_t digest[20];
    if (is_mac) {
        // The key is SHA-1 of the label plus the passphrase when encrypted, so an unencrypted
        // file's MAC key depends only on the label.
        SecretBytes mac_key_input(reinterpret_cast<const std::uint8_t*>(MAC_KEY_LABEL),
                                  sizeof MAC_KEY_LABEL - 1);
        if (encrypted && passphrase != nullptr) mac_key_input.append(passphrase, std::strlen(passphrase));
        std::uint8_t mac_key[20];
        sha1_simple(mac_key_input.data(), mac_key_input.size(), mac_key);
        hmac_sha1_oneshot(mac_key, 20, mac_data.data(), mac_data.size(), digest);
        secure_zero(mac_key, sizeof mac_key);
    } else {
        sha1_simple(mac_data.data(), mac_data.size(), digest);
    }
    mac_data.clear();
    const std::string want = lower_hex(digest, 20);
    // The stored value must be exactly 40 lowercase hex digits; uppercase digits never match.
    const bool match =
        stored->size() == want.size() && constant_time_equal(stored->data(), want.data(), want.size());
    if (!match) {
        // With encryption, a wrong passphrase decrypts to garbage and fails the MAC, so the
        // sentinel is returned instead of null.
        if (encrypted) {
            if (error != nullptr) *error = ERR_PASSPHRASE;
            return &wrong_passphrase_key;
        }
        return fail(ERR_MAC);
    }

    // The algorithm parses both blobs; null means it rejected them.
    void* data = alg->create_key(public_blob->data(), int(public_blob->size()), private_blob->data(),
                                 int(private_blob->size()));
    if (data == nullptr) return fail(ERR_CREATEKEY);
    auto* key = new Ssh2UserKey;
    key->alg = alg;
    key->data = data;
    key->comment = comment;
    if (error != nullptr) *error = nullptr;
    return key;
}

std::optional<std::vector<std::uint8_t>> public_blob_ssh2(std::span<const std::uint8_t> file, bool too_big,
                                                          const char** algorithm, const char** error)
{
    auto fail = [&](const char* text) -> std::optional<std::vector<std::uint8_t>> {
        if (error != nullptr) *error = text;
        return std::nullopt;
    };
    LineReader r(file);
    std::string alg_name, count;
    const int version = read_first_line(r, &alg_name);
    if (version == 0) return fail(ERR_NOT_SSH2);
    // Unlike load_ssh2, this path issues no old-format warning.
    if (version < 0 || too_big) return fail(ERR_FORMAT);
    const SignKeyAlgorithm* alg = find_key_algorithm(alg_name.c_str());
    if (alg == nullptr) return fail(ERR_FORMAT);
    // Only the public part is read, so no passphrase is needed, the Encryption value is not
    // examined, and no MAC is computed.
    if (!expect_line(r, "Encryption", nullptr)) return fail(ERR_FORMAT);
    if (!expect_line(r, "Comment", nullptr)) return fail(ERR_FORMAT);
    if (!expect_line(r, "Public-Lines", &count)) return fail(ERR_FORMAT);
    auto blob = r.blob(line_count(count));
    if (!blob) return fail(ERR_FORMAT);
    // The table's own name constant is stored, which outlives the file buffer.
    if (algorithm != nullptr) *algorithm = alg->name;
    return std::vector<std::uint8_t>(blob->data(), blob->data() + blob->size());
}

} // namespace

Ssh2UserKey* ssh2_load_private_key_bytes(void* session, std::span<const std::uint8_t> file,
                                         const char* passphrase, const char** error)
{
    // A caller's span is taken as the whole file, so it is never marked too big.
    return load_ssh2(session, file, false, passphrase, error);
}

Ssh2UserKey* ssh2_load_private_key(void* session, const char* filename, const char* passphrase,
                                   const char** error)
{
    std::vector<std::uint8_t> bytes;
    bool too_big = false;
    // The more flag becomes too_big, letting load_ssh2 refuse files past the cap.
    if (!read_file(filename, SSH2_KEY_FILE_MAX, bytes, &too_big)) {
        if (error != nullptr) *error = ERR_OPEN;
        return nullptr;
    }
    Ssh2UserKey* key = load_ssh2(session, bytes, too_big, passphrase, error);
    secure_zero(bytes.data(), bytes.size());
    return key;
}

std::optional<std::vector<std::uint8_t>>
ssh2_load_public_blob_bytes(std::span<const std::uint8_t> file, const char** algorithm, const char** error)
{
    return public_blob_ssh2(file, false, algorithm, error);
}

std::optional<std::vector<std::uint8_t>> ssh2_load_public_blob(const char* filename, const char** algorithm,
                                                               const char** error)
{
    std::vector<std::uint8_t> bytes;
    bool too_big = false;
    if (!read_file(filename, SSH2_KEY_FILE_MAX, bytes, &too_big)) {
        if (error != nullptr) *error = ERR_OPEN;
        return std::nullopt;
    }
    return public_blob_ssh2(bytes, too_big, algorithm, error);
}

int ssh2_key_is_encrypted_bytes(std::span<const std::uint8_t> file, std::string* comment)
{
    LineReader r(file);
    std::string alg_name, encryption, text;
    // Zero or negative covers both an unrelated first line and a recognised header with an
    // unreadable value.
    if (read_first_line(r, &alg_name) <= 0) return 0;
    if (!expect_line(r, "Encryption", &encryption)) return 0;
    if (!expect_line(r, "Comment", &text)) return 1;
    if (comment != nullptr) *comment = text;
    // Only "aes256-cbc" counts as encrypted; the comment is stored before the result is decided.
    return encryption == "aes256-cbc" ? 1 : 0;
}

int ssh2_key_is_encrypted(const char* filename, std::string* comment)
{
    std::vector<std::uint8_t> bytes;
    if (!read_file(filename, SSH2_KEY_FILE_MAX, bytes, nullptr)) return 0;
    return ssh2_key_is_encrypted_bytes(bytes, comment);
}

KeyFileType detect_key_file_type_bytes(std::span<const std::uint8_t> file)
{
    // Fewer than 32 bytes is always unknown, even when the bytes begin like a known header.
    if (file.size() < 32) return KEYFILE_UNKNOWN;
    const char* p = reinterpret_cast<const char*>(file.data());
    if (std::memcmp(p, SSH1_HEADER, 32) == 0) return KEYFILE_SSH1;
    // Matches either version of the SSH-2 header.
    if (std::memcmp(p, "Korvit-User-Key-File-", 21) == 0) return KEYFILE_SSH2;
    // RFC 7468 armour: "-----BEGIN " opens every PEM-encoded key.
    if (std::memcmp(p, "-----BEGIN ", 11) == 0) return KEYFILE_PEM_SSH2;
    // The first 32 characters of "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----".
    if (std::memcmp(p, "---- BEGIN SSH2 ENCRYPTED PRIVAT", 32) == 0) return KEYFILE_COMMERCIAL;
    return KEYFILE_UNKNOWN;
}

KeyFileType detect_key_file_type(const char* filename)
{
    std::vector<std::uint8_t> bytes;
    // Only the first 32 bytes are read, as many as the longest comparison needs.
    if (!read_file(filename, 32, bytes, nullptr)) return KEYFILE_UNOPENABLE;
    return detect_key_file_type_bytes(bytes);
}

const char* key_file_type_name(int type)
{
    switch (type) {
    case KEYFILE_UNOPENABLE:
        return "unable to open file";
    case KEYFILE_UNKNOWN:
        return "not a private key";
    case KEYFILE_SSH1:
        return "SSH1 private key";
    case KEYFILE_SSH2:
        return "Korvit SSH2 private key";
    case KEYFILE_PEM_SSH2:
        return "OpenSSH SSH2 private key";
    case KEYFILE_COMMERCIAL:
        return "ssh.com SSH2 private key";
    default:
        // Any value outside the enumeration lands here.
        return "INTERNAL ERROR";
    }
}

} // namespace korvit
