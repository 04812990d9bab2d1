// Reading private-key files: the SSH-1 RSA key file and the SSH-2 key file
// whose first line starts "Korvit-User-Key-File-2" (or its older version 1),
// with passphrase decryption and MAC check; two more SSH-2 formats are only
// recognised by their first bytes. Nothing here writes key files.
//
// Each file function reads the whole file (bounded in size) and hands the
// bytes to a parser of the same name with "_bytes" appended; the parsers do
// no I/O and are what the fuzz target drives. Error texts are constants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pubkey.h"

namespace korvit {

enum KeyFileType {
    KEYFILE_UNOPENABLE = 0,
    KEYFILE_UNKNOWN = 1,
    KEYFILE_SSH1 = 2,
    KEYFILE_SSH2 = 3,
    KEYFILE_PEM_SSH2 = 4,
    KEYFILE_COMMERCIAL = 5,
};

struct Ssh2UserKey
{
    const SignKeyAlgorithm* alg = nullptr;
    void* data = nullptr; // the algorithm's key object
    std::string comment;
};

// The distinguished result of ssh2_load_private_key for a wrong passphrase;
// compare with its address before using a result as a key. Never freed.
extern Ssh2UserKey wrong_passphrase_key;
// Frees a loaded key (its algorithm's key object and the record); null and
// &wrong_passphrase_key are ignored.
void ssh2_free_user_key(Ssh2UserKey* key);

// How the reader warns that a key file has the old version-1 format: the
// session layer installs its callback; the session handle is passed through.
using WarnOldKeyCallback = void (*)(void* session);
WarnOldKeyCallback set_frontend_warn_old_key(WarnOldKeyCallback callback);

// Size caps: the SSH-1 format allows fewer than 16,384 bytes after its first
// line; an SSH-2 key file of any real key is a few kilobytes.
constexpr int SSH1_KEY_DATA_MAX = 16384;
constexpr std::size_t SSH2_KEY_FILE_MAX = 1 << 20;

// --- SSH-1 ---
// 1 loaded, 0 failed, −1 wrong passphrase; on failure *error says why. On
// success the key holds n, e, d, p, q, iqmp and the comment (the caller frees
// them with rsa_free_key_parts); on failure the key is left empty.
int ssh1_load_private_key(const char* filename, RsaKey& key, const char* passphrase, const char** error);
int ssh1_load_private_key_bytes(std::span<const std::uint8_t> file, RsaKey& key, const char* passphrase,
                                const char** error);
// 1 when the file is an SSH-1 key file whose cipher type is not 0; the
// comment is set when the file was read as far as the comment.
int ssh1_key_is_encrypted(const char* filename, std::string* comment);
int ssh1_key_is_encrypted_bytes(std::span<const std::uint8_t> file, std::string* comment);
// 1 with the SSH-1 public blob of the file's key, or 0 with an error text.
int ssh1_load_public_blob(const char* filename, std::vector<std::uint8_t>& blob, const char** error);
int ssh1_load_public_blob_bytes(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& blob,
                                const char** error);

// --- SSH-2 ---
// The key, null (with *error set), or &wrong_passphrase_key; on success
// *error is set to null. The session is used only for the old-format warning.
Ssh2UserKey* ssh2_load_private_key(void* session, const char* filename, const char* passphrase,
                                   const char** error);
Ssh2UserKey* ssh2_load_private_key_bytes(void* session, std::span<const std::uint8_t> file,
                                         const char* passphrase, const char** error);
// The decoded public blob, with *algorithm set to the table's constant name
// ("ssh-rsa" or "ssh-dss") when algorithm is not null; nothing on failure.
std::optional<std::vector<std::uint8_t>> ssh2_load_public_blob(const char* filename, const char** algorithm,
                                                               const char** error);
std::optional<std::vector<std::uint8_t>>
ssh2_load_public_blob_bytes(std::span<const std::uint8_t> file, const char** algorithm, const char** error);
int ssh2_key_is_encrypted(const char* filename, std::string* comment);
int ssh2_key_is_encrypted_bytes(std::span<const std::uint8_t> file, std::string* comment);

KeyFileType detect_key_file_type(const char* filename);
KeyFileType detect_key_file_type_bytes(std::span<const std::uint8_t> file);
const char* key_file_type_name(int type);

// The table of the algorithm named exactly "ssh-rsa" or "ssh-dss", else null.
const SignKeyAlgorithm* find_key_algorithm(const char* name);
// Decodes one group of four Base64 characters (RFC 2045 alphabet, "="
// padding) into out; returns the bytes written (1 to 3) or 0 when invalid.
int base64_decode_quad(const char* in, std::uint8_t* out);

} // namespace korvit
