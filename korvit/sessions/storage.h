// The library's three small stores in the per-user registry store, under
// "Software/Korvit/Korvit": saved sessions ("Sessions", read only), the cache
// of known host keys ("SshHostKeys", read and written) and the location of the
// random-seed file ("RandSeedFile"); and the seed file itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "random.h"

namespace kyt {
class CRegistryStore;
}

namespace korvit {

// The registry store every function here uses: the user's store unless a test
// installed another. Returns the previous one (null meaning the user's).
kyt::CRegistryStore* settings_set_store(kyt::CRegistryStore* store);
kyt::CRegistryStore& settings_store();

// A session or host name as a key or value name: bytes 0..32, '%', '*', '?',
// '\', 127 and 128..255, and a '.' in first position, become "%" and two
// upper-case hexadecimal digits.
[[nodiscard]] std::string settings_escape_name(std::string_view name);

// Fills every setting of cfg from the saved session (null or empty: "Default
// Settings"); a missing session, a missing value or a value of the wrong type
// gives the default. The protocol's default comes from the process-wide
// default protocol and port.
void settings_load(const char* session_name, Config& cfg);

// Parses a saved list (Environment, PortForwardings): comma-separated entries,
// a backslash makes the next character literal, "=" becomes a tab.
[[nodiscard]] std::vector<std::string> settings_parse_list(std::string_view text);

// Reads a saved cipher list ("aes", "blowfish", "3des", "WARN", "des"):
// unknown names and repeats are skipped, missing ones appended in that order.
void settings_parse_cipher_list(std::string_view text, int (&out)[CIPHER_MAX]);

// Verdicts of the host-key cache.
enum : int { HOSTKEY_MATCH = 0, HOSTKEY_UNKNOWN = 1, HOSTKEY_CHANGED = 2 };

// The value name of a host key: type "@" port ":" escaped host.
[[nodiscard]] std::string host_key_value_name(std::string_view host, int port, std::string_view keytype);

// 0 the stored key equals keystr, 1 none stored, 2 a different one stored.
// An SSH-1 ("rsa") key kept in the older form under the host name alone is
// converted, and written back in the current form when it matches.
[[nodiscard]] int host_key_verdict(std::string_view host, int port, std::string_view keytype,
                                   std::string_view keystr);

// Stores keystr for the host, port and key type; false when it could not be
// written (the cache keeps what it had).
bool host_key_store(std::string_view host, int port, std::string_view keytype, std::string_view keystr);

// The key text stored for the host, port and key type (an older SSH-1 entry
// in its current form), or nullopt when none is stored.
[[nodiscard]] std::optional<std::string> host_key_stored(std::string_view host, int port,
                                                         std::string_view keytype);

// The file of the user's store that holds the cache, where a stored key can
// be removed by hand (its line starts with host_key_value_name).
[[nodiscard]] std::string host_key_store_file();

// The fingerprint of a key text of the cache ("rsa2": "0x<e>,0x<n>"; "dss":
// "0x<p>,0x<q>,0x<g>,0x<y>"), in the form the transport reports for the
// server's key: the algorithm name, the modulus bits and the MD5 of the public
// blob in colon-separated hex. Empty when the text is no key of that type.
[[nodiscard]] std::string host_key_text_fingerprint(std::string_view keytype, std::string_view keystr);

// The older SSH-1 host-key form ("hhhh..../hhhh....", four-digit groups, least
// significant group first) in the current one ("0x...,0x..."); empty when the
// text is not in the older form.
[[nodiscard]] std::string host_key_convert_legacy(std::string_view old_text);

// Where the random-seed file lives: the "RandSeedFile" value when set, else
// "Korvit.RND" in the user's home folder. Worked out once per process; empty
// when there is no usable place (the seed file is then skipped).
[[nodiscard]] std::string seed_file_location();
// Forgets the location, so that the next use works it out again (for tests).
void seed_file_reset_location();

// Reads the seed file in pieces of 1024 bytes into callback; a missing or
// unreadable file reads nothing.
void seed_file_read(NoiseCallback callback);
// Replaces the seed file with data, atomically and readable by the user
// alone; false when it could not be written (the previous file is kept).
bool seed_file_write(const void* data, int length);

// The random pool's seed store backed by the functions above.
RandomSeedStore& seed_file_store();

} // namespace korvit
