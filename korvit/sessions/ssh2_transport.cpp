/*
 * Runs the client side of an SSH connection, from the server's first bytes to the point where
 * packets flow under negotiated keys, plus helpers for wildcard matching, name lists, server-bug
 * detection, message names and key derivation. Ssh2Transport::feed scans bytes for the server's
 * identification line while no version is chosen. After that it either hands everything to the
 * host's SSH-1 handler or passes bytes to m_reader and dispatches whole packets through
 * handle_packet and transport. transport is a state machine on m_kex: KEXINIT, an optional group
 * exchange, the Diffie-Hellman reply with its host-key check, then NEWKEYS, after which packets go
 * to the host. send_packet queues output whenever m_kex is not Running, and on_newkeys flushes it
 * under the new keys. Errors found here go through fail, which sets m_state to 4, frees the
 * exchange numbers, logs and throws Ssh2Fatal; a refused host key instead just sets m_state to 4
 * and returns.
 */
#include "ssh2_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "random.h"
#include "secure.h"
#include "ssh_utils.h"

namespace korvit {

// Implementation text sent after the protocol number in both the SSH-2 and the SSH-1
// identification lines this client sends.
const char* const kClientVersionText = "Korvit_Release_2004.10.04";

namespace {

// Message numbers (RFC 4250 section 4.1, RFC 4419 section 5).
enum : int {
    MSG_DISCONNECT = 1,
    MSG_IGNORE = 2,
    MSG_UNIMPLEMENTED = 3,
    MSG_DEBUG = 4,
    MSG_KEXINIT = 20,
    MSG_NEWKEYS = 21,
    MSG_KEXDH_INIT = 30,
    // KEXDH_REPLY and KEX_DH_GEX_GROUP share number 31; transport tells them apart by which
    // exchange was chosen and which state it is waiting in.
    MSG_KEXDH_REPLY = 31,
    MSG_KEX_DH_GEX_GROUP = 31,
    MSG_KEX_DH_GEX_INIT = 32,
    MSG_KEX_DH_GEX_REPLY = 33,
    MSG_KEX_DH_GEX_REQUEST = 34,
};

// Bounds of what a server may send before its version line (RFC 4253
// section 4.2 allows other lines first): a port that streams text without
// ever naming itself SSH fails instead of being read for ever.
constexpr int kMaxPreVersionLines = 1024;
// Also bounds the server's version line itself, counted from the start of that line.
constexpr int kMaxIdentLineLength = 8192;

// Group sizes we ask a group-exchange server for (RFC 4419 section 3).
constexpr std::uint32_t kGexMinBits = 1024;
// These bounds and the preferred size are also fed into the exchange hash, so the values sent and
// the values hashed must stay the same.
constexpr std::uint32_t kGexMaxBits = 8192;

// Names for disconnect reason codes 1 to 15, indexed by code minus one; handle_packet checks the
// range before indexing.
constexpr const char* kDisconnectReasons[] = {
    "SSH_DISCONNECT_HOST_NOT_ALLOWED_TO_CONNECT",
    "SSH_DISCONNECT_PROTOCOL_ERROR",
    "SSH_DISCONNECT_KEY_EXCHANGE_FAILED",
    "SSH_DISCONNECT_RESERVED",
    "SSH_DISCONNECT_MAC_ERROR",
    "SSH_DISCONNECT_COMPRESSION_ERROR",
    "SSH_DISCONNECT_SERVICE_NOT_AVAILABLE",
    "SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED",
    "SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE",
    "SSH_DISCONNECT_CONNECTION_LOST",
    "SSH_DISCONNECT_BY_APPLICATION",
    "SSH_DISCONNECT_TOO_MANY_CONNECTIONS",
    "SSH_DISCONNECT_AUTH_CANCELLED_BY_USER",
    "SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE",
    "SSH_DISCONNECT_ILLEGAL_USER_NAME",
};

// Copies the bytes into a std::string, embedded zero bytes included.
std::string string_of(std::span<const std::uint8_t> s) { return std::string(s.begin(), s.end()); }

// Major and minor decimal numbers of a protocol version field.
int compare_versions(const std::string& a, const std::string& b)
{
    // Reads leading digits as major, skips one dot, then reads digits as minor; anything after
    // that is ignored, and reading stops once a number reaches 100000 so it cannot overflow.
    // Example: "1.99" gives (1, 99) and "2.0" gives (2, 0).
    auto parse = [](const std::string& v) {
        long major = 0, minor = 0;
        std::size_t i = 0;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9' && major < 100000) major = major * 10 + (v[i++] - '0');
        if (i < v.size() && v[i] == '.') ++i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9' && minor < 100000) minor = minor * 10 + (v[i++] - '0');
        return std::pair(major, minor);
    };
    const auto x = parse(a), y = parse(b);
    // Pairs compare major first, then minor, so comparing "1.99" with "2.0" yields -1.
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Feeds data into the hash in SSH string form: a four-byte big-endian length, then the bytes.
void hash_string(Sha1State& s, const void* data, std::size_t length)
{
    std::uint8_t n[4];
    put_u32_be(n, static_cast<std::uint32_t>(length));
    sha1_update(s, n, 4);
    sha1_update(s, data, length);
}

// Feeds a four-byte big-endian integer into the hash, the form SSH uses for uint32 fields.
void hash_uint32(Sha1State& s, std::uint32_t v)
{
    std::uint8_t n[4];
    put_u32_be(n, v);
    sha1_update(s, n, 4);
}

// Deleter that lets BignumOwner release a number with bignum_free when the owner leaves scope.
struct BignumFree
{
    void operator()(Bignum n) const { bignum_free(n); }
};
using BignumOwner = std::unique_ptr<std::uint16_t, BignumFree>;

// One element of a wildcard fragment against one character: 1 match,
// 0 none, negative malformed. Advances the pattern past the element.
int match_element(std::string_view& pattern, char c)
{
    // Reads the first element, so the pattern must not be empty; every caller loops only while it
    // is not.
    const char p = pattern[0];
    if (p == '?') {
        pattern.remove_prefix(1);
        return 1;
    }
    // A backslash makes the next character literal; a backslash at the very end is malformed (-1).
    if (p == '\\') {
        if (pattern.size() < 2) return -1;
        const bool same = pattern[1] == c;
        pattern.remove_prefix(2);
        return same ? 1 : 0;
    }
    if (p != '[') {
        pattern.remove_prefix(1);
        return p == c ? 1 : 0;
    }
    // Bracket class: after an optional '^', a ']' in first place is a literal member, and each
    // member is a single character or a lo-hi range.
    std::size_t i = 1;
    bool invert = false;
    if (i < pattern.size() && pattern[i] == '^') {
        invert = true;
        ++i;
    }
    bool found = false, first = true;
    for (;;) {
        // Running out of pattern before the closing ']' means the class is unterminated (-2).
        if (i >= pattern.size()) return -2;
        if (pattern[i] == ']' && !first) break;
        char lo = pattern[i];
        if (lo == '\\') {
            if (i + 1 >= pattern.size()) return -2;
            lo = pattern[++i];
        } else if (lo == ']') {
            break;
        }
        ++i;
        char hi = lo;
        // A '-' does not start a range when the first member is itself '-'.
        if (i < pattern.size() && pattern[i] == '-' && !(first && lo == '-')) {
            ++i;
            // A '-' followed by ']' or by the end of the pattern is an unfinished range (-3).
            if (i >= pattern.size() || pattern[i] == ']') return -3;
            hi = pattern[i];
            if (hi == '\\') {
                if (i + 1 >= pattern.size()) return -2;
                hi = pattern[++i];
            }
            ++i;
        }
        first = false;
        // Reversed ranges are accepted: "[z-a]" matches the same characters as "[a-z]".
        if (lo > hi) std::swap(lo, hi);
        if (c >= lo && c <= hi) found = true;
    }
    // Skips the class and its closing ']'; a leading '^' inverts the result.
    pattern.remove_prefix(i + 1);
    return found != invert ? 1 : 0;
}

// A star-free fragment against the start of text: 1, 0 or negative.
int match_fragment(std::string_view fragment, std::string_view text)
{
    // Walks text and fragment together. Running out of text or hitting a mismatch gives 0, but the
    // unread rest of the fragment is still parsed, so a malformed tail returns its negative code
    // instead.
    std::size_t t = 0;
    while (!fragment.empty()) {
        if (t >= text.size()) {
            // Still check the rest of the pattern is well formed.
            std::string_view rest = fragment;
            while (!rest.empty()) {
                const int r = match_element(rest, '\0');
                if (r < 0) return r;
            }
            return 0;
        }
        const int r = match_element(fragment, text[t++]);
        if (r <= 0) {
            if (r < 0) return r;
            std::string_view rest = fragment;
            while (!rest.empty()) {
                const int q = match_element(rest, '\0');
                if (q < 0) return q;
            }
            return 0;
        }
    }
    // Every element matched; text beyond the fragment's width is not examined, so this tests a
    // prefix of text.
    return 1;
}

// Number of text characters a well-formed fragment matches.
std::size_t fragment_width(std::string_view fragment)
{
    // Each plain character, escape or class counts as one text character, and counting stops at
    // the first malformed element. Example: "ab[cd]?" has width 4.
    std::size_t n = 0;
    while (!fragment.empty()) {
        if (match_element(fragment, '\0') < 0) return n;
        ++n;
    }
    return n;
}

// Splits at stars that are not escaped or inside a class.
std::vector<std::string_view> split_at_stars(std::string_view pattern, bool& ends_with_star)
{
    std::vector<std::string_view> parts;
    // Example: "a*b" gives "a" and "b" with ends_with_star false, "a*" gives only "a" with
    // ends_with_star true, and "a**b" leaves an empty part between its two stars.
    std::size_t start = 0, i = 0;
    bool in_class = false;
    ends_with_star = false;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // An escape skips both characters, so an escaped star or bracket never splits the pattern
        // or opens a class.
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (in_class) {
            // A ']' right after '[' or '[^' is a class member, as in match_element, so it does not
            // close the class.
            if (c == ']' && i > 0 && pattern[i - 1] != '[' && !(pattern[i - 1] == '^' && i > 1 && pattern[i - 2] == '['))
                in_class = false;
            ++i;
            continue;
        }
        if (c == '[') {
            in_class = true;
            ++i;
            continue;
        }
        if (c == '*') {
            parts.push_back(pattern.substr(start, i - start));
            start = i + 1;
            // Reflects only the latest star: true just when that star is the pattern's final
            // character.
            ends_with_star = start == pattern.size();
        }
        ++i;
    }
    // A trailing star adds no empty last part, so wildcard_match anchors the last part at the end
    // only when ends_with_star is false.
    if (!ends_with_star) parts.push_back(pattern.substr(start));
    return parts;
}

} // namespace

// --- Wildcards, lists and names ---------------------------------------------

int wildcard_match(std::string_view pattern, std::string_view text)
{
    // Returns 1 when the whole text matches, 0 when it does not, and a negative code for a
    // malformed pattern. The first part is anchored at the start, the last at the end unless the
    // pattern ends in a star, and middle parts are found leftmost-first in order.
    bool ends_with_star = false;
    const std::vector<std::string_view> parts = split_at_stars(pattern, ends_with_star);
    // A malformed pattern is reported whatever the text.
    for (std::string_view part : parts) {
        // Each part is parsed in full against a dummy character only to surface errors before any
        // text is compared.
        std::string_view check = part;
        while (!check.empty())
            if (const int e = match_element(check, 'x'); e < 0) return e;
    }
    if (parts.empty()) return 1; // the pattern was stars only
    // Leading fragment at the start.
    const bool single = parts.size() == 1 && !ends_with_star;
    // With no star the text length must equal the fragment width: "1.2.1?" matches "1.2.18" but
    // not "1.2.180".
    if (single) {
        const std::size_t w = fragment_width(parts[0]);
        if (w != text.size()) return 0;
        return match_fragment(parts[0], text);
    }
    if (match_fragment(parts[0], text) != 1) return 0;
    // pos marks the first text character not yet claimed by a part.
    std::size_t pos = fragment_width(parts[0]);
    const std::size_t last = ends_with_star ? parts.size() : parts.size() - 1;
    for (std::size_t k = 1; k < last; ++k) {
        const std::size_t w = fragment_width(parts[k]);
        bool found = false;
        // Leftmost search: the first position where the part fits is taken, and matching continues
        // right after it.
        while (pos + w <= text.size()) {
            if (match_fragment(parts[k], text.substr(pos)) == 1) {
                found = true;
                break;
            }
            ++pos;
        }
        if (!found) return 0;
        pos += w;
    }
    if (ends_with_star) return 1;
    const std::size_t w = fragment_width(parts.back());
    if (text.size() < pos + w) return 0;
    // The last part is compared with the tail of the text; the length check above keeps it from
    // overlapping text already used. Example: "* VShell" splits into an empty first part and "
    // VShell", which must be the last seven characters.
    return match_fragment(parts.back(), text.substr(text.size() - w));
}

bool name_in_list(std::string_view name, std::string_view list)
{
    // Compares name with each comma-separated entry in turn, exactly and case-sensitively:
    // "aes128-cbc" is found in "3des-cbc,aes128-cbc" but not in "aes128-cbc2". An empty list
    // counts as one empty entry.
    while (true) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

unsigned detect_server_bugs(const std::string& server_line, const Ssh2TransportConfig& config,
                            Ssh2TransportHost* host)
{
    // imp is the text after the second '-': for "SSH-2.0-OpenSSH_3.1p1" it is "OpenSSH_3.1p1".
    // With fewer than two dashes it stays empty, and only patterns that match empty text apply.
    std::string imp;
    const std::size_t first = server_line.find('-');
    if (first != std::string::npos) {
        const std::size_t second = server_line.find('-', first + 1);
        if (second != std::string::npos) imp = server_line.substr(second + 1);
    }
    auto any_equal = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return imp == n; });
    };
    auto any_match = [&](std::initializer_list<const char*> patterns) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const char* p) { return wildcard_match(p, imp) == 1; });
    };
    // A version ending in " VShell" is kept out of the automatic HMAC and key-derivation guesses.
    const bool vshell = wildcard_match("* VShell", imp) == 1;
    // Each rule pairs a bug bit with its user setting, the automatic guess from the version text,
    // and the log line written when the bit is set.
    struct Rule
    {
        unsigned bit;
        int setting;
        bool automatic;
        const char* text;
    };
    // The group-exchange rule's guess is false, so only a setting of 0 turns that bit on; buggymac
    // == 1 makes the HMAC guess true whatever the version.
    const Rule rules[] = {
        {BUG_CHOKES_ON_SSH1_IGNORE, config.sshbug_ignore1,
         any_equal({"1.2.18", "1.2.19", "1.2.20", "1.2.21", "1.2.22", "Cisco-1.25", "OSU_1.4alpha3"}),
         "We believe remote version has SSH1 ignore bug"},
        {BUG_NEEDS_SSH1_PLAIN_PASSWORD, config.sshbug_plainpw1, any_equal({"Cisco-1.25", "OSU_1.4alpha3"}),
         "We believe remote version needs a plain SSH1 password"},
        {BUG_CHOKES_ON_RSA, config.sshbug_rsa1, any_equal({"Cisco-1.25"}),
         "We believe remote version can't handle RSA authentication"},
        {BUG_SSH2_HMAC, config.sshbug_hmac2,
         config.buggymac == 1 || (!vshell && any_match({"2.1.0*", "2.0.*", "2.2.0*", "2.3.0*", "2.1 *"})),
         "We believe remote version has SSH2 HMAC bug"},
        {BUG_SSH2_DERIVEKEY, config.sshbug_derivekey2, !vshell && any_match({"2.0.0*", "2.0.10*"}),
         "We believe remote version has SSH2 key-derivation bug"},
        {BUG_SSH2_RSA_PADDING, config.sshbug_rsapad2, any_match({"OpenSSH_2.[5-9]*", "OpenSSH_3.[0-2]*"}),
         "We believe remote version has SSH2 RSA padding bug"},
        {BUG_SSH2_PK_SESSIONID, config.sshbug_pksessid2, any_match({"OpenSSH_2.[0-2]*"}),
         "We believe remote version has SSH2 public-key-session-ID bug"},
        {BUG_SSH2_DH_GEX, config.sshbug_dhgex2, false, "We believe remote version has SSH2 DH group exchange bug"},
    };
    unsigned bugs = 0;
    for (const Rule& r : rules) {
        // Setting 0 sets the bit regardless of the guess, 2 sets it only when the guess holds, and
        // any other value leaves it clear. Example: with setting 2, "OpenSSH_2.9p2" matches
        // "OpenSSH_2.[5-9]*" and sets the RSA padding bit.
        if (r.setting == 0 || (r.setting == 2 && r.automatic)) {
            bugs |= r.bit;
            if (host != nullptr) host->log_event(r.text);
        }
    }
    return bugs;
}

const char* ssh2_message_name(int type, unsigned context)
{
    // Numbers 30 to 34, 60 and 61 name different messages depending on the method in use, so
    // context bits choose: 1 for plain Diffie-Hellman, 2 for group exchange, and 16, 32 or 64 for
    // the user-auth variants. Without the matching bit the name is "unknown".
    switch (type) {
    case 1: return "SSH2_MSG_DISCONNECT";
    case 2: return "SSH2_MSG_IGNORE";
    case 3: return "SSH2_MSG_UNIMPLEMENTED";
    case 4: return "SSH2_MSG_DEBUG";
    case 5: return "SSH2_MSG_SERVICE_REQUEST";
    case 6: return "SSH2_MSG_SERVICE_ACCEPT";
    case 20: return "SSH2_MSG_KEXINIT";
    case 21: return "SSH2_MSG_NEWKEYS";
    case 30: return (context & 1) ? "SSH2_MSG_KEXDH_INIT" : (context & 2) ? "SSH2_MSG_KEX_DH_GEX_REQUEST" : "unknown";
    case 31: return (context & 1) ? "SSH2_MSG_KEXDH_REPLY" : (context & 2) ? "SSH2_MSG_KEX_DH_GEX_GROUP" : "unknown";
    case 32: return (context & 2) ? "SSH2_MSG_KEX_DH_GEX_INIT" : "unknown";
    case 33: return (context & 2) ? "SSH2_MSG_KEX_DH_GEX_REPLY" : "unknown";
    // The group request actually sent (RFC 4419 section 5).
    case 34: return (context & 2) ? "SSH2_MSG_KEX_DH_GEX_REQUEST" : "unknown";
    case 50: return "SSH2_MSG_USERAUTH_REQUEST";
    case 51: return "SSH2_MSG_USERAUTH_FAILURE";
    case 52: return "SSH2_MSG_USERAUTH_SUCCESS";
    case 53: return "SSH2_MSG_USERAUTH_BANNER";
    case 60:
        return (context & 16) ? "SSH2_MSG_USERAUTH_PK_OK"
               : (context & 32) ? "SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ"
               : (context & 64) ? "SSH2_MSG_USERAUTH_INFO_REQUEST"
                                : "unknown";
    case 61: return (context & 64) ? "SSH2_MSG_USERAUTH_INFO_RESPONSE" : "unknown";
    case 80: return "SSH2_MSG_GLOBAL_REQUEST";
    case 81: return "SSH2_MSG_REQUEST_SUCCESS";
    case 82: return "SSH2_MSG_REQUEST_FAILURE";
    case 90: return "SSH2_MSG_CHANNEL_OPEN";
    case 91: return "SSH2_MSG_CHANNEL_OPEN_CONFIRMATION";
    case 92: return "SSH2_MSG_CHANNEL_OPEN_FAILURE";
    case 93: return "SSH2_MSG_CHANNEL_WINDOW_ADJUST";
    case 94: return "SSH2_MSG_CHANNEL_DATA";
    case 95: return "SSH2_MSG_CHANNEL_EXTENDED_DATA";
    case 96: return "SSH2_MSG_CHANNEL_EOF";
    case 97: return "SSH2_MSG_CHANNEL_CLOSE";
    case 98: return "SSH2_MSG_CHANNEL_REQUEST";
    case 99: return "SSH2_MSG_CHANNEL_SUCCESS";
    case 100: return "SSH2_MSG_CHANNEL_FAILURE";
    default: return "unknown";
    }
}

std::array<std::uint8_t, 40> derive_key(ConstBignum K, const std::uint8_t H[20], char letter,
                                        const std::uint8_t session_id[20], bool without_k)
{
    // Forty bytes come from two SHA-1 rounds: first HASH(K as mpint, H, letter, session_id), then
    // HASH(K, H, the first 20 bytes). without_k leaves K out of both rounds, for servers flagged
    // with BUG_SSH2_DERIVEKEY.
    std::array<std::uint8_t, 40> key{};
    Sha1State s;
    sha1_init(s);
    if (!without_k) sha1_mpint(K, s);
    sha1_update(s, H, 20);
    sha1_update(s, &letter, 1);
    sha1_update(s, session_id, 20);
    sha1_final(s, key.data());
    sha1_init(s);
    if (!without_k) sha1_mpint(K, s);
    sha1_update(s, H, 20);
    sha1_update(s, key.data(), 20);
    sha1_final(s, key.data() + 20);
    // Clears the hash state, which held K, before returning.
    secure_zero(&s, sizeof s);
    return key;
}

// --- The transport ----------------------------------------------------------

Ssh2Transport::Ssh2Transport(const Ssh2TransportConfig& config, Ssh2TransportHost& host)
    : m_config(config), m_host(host)
{
}

Ssh2Transport::~Ssh2Transport()
{
    // Exchange numbers, the session ID and the last H are wiped when the transport is destroyed.
    free_kex_numbers();
    secure_zero(m_sessionId.data(), m_sessionId.size());
    secure_zero(m_H.data(), m_H.size());
}

void Ssh2Transport::fail(const std::string& text)
{
    // m_state is set first, so the handler in feed sees the transport already dead and rethrows
    // instead of failing a second time.
    m_state = 4;
    free_kex_numbers();
    m_host.log_event(text);
    throw Ssh2Fatal(text);
}

void Ssh2Transport::feed(std::span<const std::uint8_t> data)
{
    try {
        // Stops as soon as the transport dies, leaving later bytes unread.
        while (!data.empty() && m_state != 4) {
            // Before a version is chosen, bytes go to version_byte one at a time, since the
            // server's line may end partway through this buffer and the bytes after it are already
            // protocol data.
            if (m_version == 0) {
                const std::uint8_t c = data[0];
                data = data.subspan(1);
                version_byte(c);
                continue;
            }
            // Once SSH-1 is chosen, the rest of the buffer goes to the host's SSH-1 handler and
            // this object does nothing more with it.
            if (m_version == 1) {
                m_host.ssh1_bytes(data);
                return;
            }
            // The reader gathers bytes until a whole packet is available; when none is ready the
            // call ends, and later data continues it.
            std::optional<Ssh2Packet> packet = m_reader.feed(data);
            if (!packet) return;
            // Incoming payloads are logged before handling, as direction 0 with no blanked
            // regions.
            m_host.packet_logged(0, packet->payload, {});
            handle_packet(*packet);
        }
    } catch (const Ssh2Fatal& e) {
        // A Ssh2Fatal raised elsewhere while the state is still alive becomes a full failure: fail
        // logs, frees the numbers, sets state 4 and throws its own Ssh2Fatal with the same text.
        if (m_state != 4) fail(e.what());
        throw;
    }
}

void Ssh2Transport::version_byte(std::uint8_t c)
{
    // m_match counts how many characters of "SSH-" have matched. Bytes before the prefix count
    // toward the line limits, and once the prefix completes, the rest of the line up to LF builds
    // m_serverLine.
    static constexpr char kPrefix[] = "SSH-";
    // Lines of text end in LF (CR LF); a control character cannot be part
    // of one, so bytes like that mean the port speaks some other protocol,
    // and waiting for a version line would only wait for the time limit.
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Server did not identify as SSH (byte 0x%02X in its first line%s); is this an SSH server?", c,
                      m_match == 4 ? "" : "s");
        fail(text);
    }
    if (m_match < 4) {
        // Everything before "SSH-" is ignored (RFC 4253 section 4.2 lets a
        // server send other lines first), up to a bound on their number and
        // length.
        if (c == '\n') {
            m_preLineLength = 0;
            if (++m_preLines > kMaxPreVersionLines)
                fail("Server did not identify as SSH (more than " + std::to_string(kMaxPreVersionLines) +
                     " lines before its version line); is this an SSH server?");
        } else if (++m_preLineLength > kMaxIdentLineLength) {
            fail("Server did not identify as SSH (a line of more than " + std::to_string(kMaxIdentLineLength) +
                 " bytes before its version line); is this an SSH server?");
        }
        // A mismatching 'S' restarts the match at one rather than zero, so "SSHSSH-" is still
        // found at its second "SSH-".
        if (c == static_cast<std::uint8_t>(kPrefix[m_match])) {
            ++m_match;
        } else {
            m_match = c == 'S' ? 1 : 0;
        }
        // The prefix is not stored as it arrives, so it is written here and the rest of the line
        // is appended to it.
        if (m_match == 4) m_serverLine = "SSH-";
        return;
    }
    if (c != '\n') {
        // Only the first 255 characters are kept, but reading continues to the LF within the line
        // limit.
        if (m_serverLine.size() < 255) m_serverLine.push_back(static_cast<char>(c));
        // m_preLineLength was not reset when the prefix matched, so this counts from the start of
        // the line.
        if (++m_preLineLength > kMaxIdentLineLength)
            fail("Server's version line is longer than " + std::to_string(kMaxIdentLineLength) + " bytes");
        return;
    }
    finish_version();
}

void Ssh2Transport::finish_version()
{
    // Cuts at the first CR, so a CR LF ending leaves no CR in the line that is logged and hashed.
    const std::size_t cut = m_serverLine.find_first_of("\r\n");
    if (cut != std::string::npos) m_serverLine.resize(cut);
    // Server text is escaped before it reaches the log.
    m_host.log_event("Server version: " + escape_peer_text(m_serverLine));
    m_bugs = detect_server_bugs(m_serverLine, m_config, &m_host);

    // The protocol field sits between "SSH-" and the next '-': "SSH-1.99-Foo" gives "1.99".
    std::string server_version = m_serverLine.substr(4);
    server_version = server_version.substr(0, server_version.find('-'));
    if (server_version.size() > 9) server_version.resize(9);
    // A "1.99" server offers both protocols: below 2.0 it offers SSH-1, and from 1.99 up it offers
    // SSH-2.
    const bool offers1 = compare_versions(server_version, "2.0") < 0;
    const bool offers2 = compare_versions(server_version, "1.99") >= 0;
    // sshprot 0 insists on SSH-1 and 3 on SSH-2; other values only weigh preference in the choice
    // below.
    if (m_config.sshprot == 0 && !offers1)
        fail("SSH protocol version 1 required by user but not provided by server");
    if (m_config.sshprot == 3 && !offers2)
        fail("SSH protocol version 2 required by user but not provided by server");

    // SSH-2 is used when the server offers it and either the user prefers it (sshprot 2 or 3) or
    // SSH-1 is not on offer.
    if (offers2 && (m_config.sshprot >= 2 || !offers1)) {
        // Our line may already be out if start sent it early, and it must not be sent twice.
        if (!m_clientLineSent) send_client_line2();
        // m_hashBase holds V_C then V_S, the start of every exchange hash; negotiate copies it for
        // each exchange.
        sha1_init(m_hashBase);
        hash_string(m_hashBase, m_clientLine.data(), m_clientLine.size());
        hash_string(m_hashBase, m_serverLine.data(), m_serverLine.size());
        m_host.log_event("Using SSH protocol version 2");
        m_version = 2;
    } else {
        // SSH-1 answers with the server's version capped at 1.5: "1.3" is echoed back and "1.99"
        // becomes "1.5".
        const std::string claimed = compare_versions(server_version, "1.5") > 0 ? "1.5" : server_version;
        const std::string client_line = "SSH-" + claimed + "-" + kClientVersionText;
        m_host.log_event("We claim version: " + client_line);
        // The SSH-1 line ends in LF alone.
        const std::string wire = client_line + "\n";
        m_host.send_bytes(std::span(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()));
        m_host.log_event("Using SSH protocol version 1");
        m_version = 1;
    }
    m_state = 1;
}

void Ssh2Transport::start()
{
    // With SSH-1 ruled out our line does not depend on the server's, so it
    // goes out at once (RFC 4253 section 4.2 lets both sides send first),
    // and a server that waits for the client to speak first hears from us.
    // When SSH-1 may be needed the server's line must come first: an SSH-1
    // server takes a "SSH-2.0" line as a refusal.
    if (m_config.sshprot == 3 && m_version == 0 && m_state == 0 && !m_clientLineSent) send_client_line2();
}

void Ssh2Transport::send_client_line2()
{
    m_clientLine = std::string("SSH-2.0-") + kClientVersionText;
    m_clientLineSent = true;
    m_host.log_event("We claim version: " + m_clientLine);
    // RFC 4253 section 4.2: the identification line ends in CR LF.
    const std::string wire = m_clientLine + "\r\n";
    m_host.send_bytes(std::span(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()));
}

void Ssh2Transport::send_now(const std::vector<std::uint8_t>& payload, std::span<const LogBlank> blanks)
{
    // Bypasses the queue: key-exchange messages must go out while an exchange runs, and the flush
    // in on_newkeys uses it too. The payload is logged before sealing, with the blanks passed on
    // to the log.
    m_host.packet_logged(1, payload, blanks);
    // Sealing happens in call order, so packets reach the peer in the order send_now was called.
    const std::vector<std::uint8_t> wire = m_writer.seal(payload);
    m_host.send_bytes(wire);
}

void Ssh2Transport::send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks)
{
    // Packets are dropped once the transport has died.
    if (m_state == 4) return;
    // Output made while a re-exchange runs waits for the new keys: the
    // peer accepts only key-exchange messages until then (RFC 4253 7.1).
    if (m_kex != KexState::Running) {
        // The payload and blanks are copied into the queue, so the caller's builder need not
        // outlive the exchange; this also holds output made before the first exchange finishes.
        m_queued.push_back({packet.payload(), std::vector<LogBlank>(blanks.begin(), blanks.end())});
        return;
    }
    send_now(packet.payload(), blanks);
}

void Ssh2Transport::handle_packet(Ssh2Packet& packet)
{
    const int type = packet.type();
    switch (type) {
    case MSG_DISCONNECT: {
        // Disconnect ends the transport: fail logs and throws, so this case never falls through.
        const std::uint32_t reason = ssh2_get_uint32(packet);
        // The server's words are shown escaped: they must not forge log
        // lines or reach a terminal as commands.
        const std::string text = escape_peer_text(string_of(ssh2_get_string(packet)));
        const char* name = reason >= 1 && reason <= 15 ? kDisconnectReasons[reason - 1] : nullptr;
        if (name != nullptr) {
            m_host.log_event(std::string("Received disconnect message (") + name + ")");
        } else {
            m_host.log_event("Received disconnect message (unknown type " + std::to_string(reason) + ")");
        }
        m_host.log_event("Disconnection message text: " + text);
        fail("Server sent disconnect message\ntype " + std::to_string(reason) + " (" + (name ? name : "unknown") +
             "):\n\"" + text + "\"");
    }
    case MSG_IGNORE: return;
    case MSG_DEBUG: {
        // The always-display flag is read and ignored; the text is logged whatever its value.
        ssh2_get_bool(packet); // always display
        std::string line = "Remote debug message: " + escape_peer_text(string_of(ssh2_get_string(packet)));
        // Long debug lines are cut to 511 characters.
        if (line.size() > 511) line.resize(511);
        m_host.log_event(line);
        return;
    }
    default: break;
    }
    // Numbers whose meaning this client knows; 1, 2 and 4 are handled above.
    const bool known = type == 3 || type == 5 || type == 6 || type == 20 || type == 21 || (type >= 30 && type <= 33) ||
                       (type >= 50 && type <= 53) || type == 60 || type == 61 || (type >= 80 && type <= 82) ||
                       (type >= 90 && type <= 100);
    if (!known) {
        // RFC 4253 section 11.4: name the packet we cannot handle.
        Ssh2PacketBuilder reply(MSG_UNIMPLEMENTED);
        reply.add_uint32(packet.sequence);
        send_now(reply.payload());
    }
    transport(packet);
}

void Ssh2Transport::transport(Ssh2Packet& packet)
{
    switch (m_kex) {
    case KexState::Initial:
        // The server's first packet: our offer goes out, and the packet is
        // taken as the server's.
        m_preferredCiphers.clear();
        for (int choice : m_config.ssh_cipherlist) {
            switch (choice) {
            case Ssh2TransportConfig::kCipherAes:
                for (int i = 0; i < ciphers_aes.count; ++i) m_preferredCiphers.push_back(ciphers_aes.list[i]);
                break;
            case Ssh2TransportConfig::kCipherBlowfish:
                for (int i = 0; i < ciphers_blowfish.count; ++i) m_preferredCiphers.push_back(ciphers_blowfish.list[i]);
                break;
            case Ssh2TransportConfig::kCipher3des:
                for (int i = 0; i < ciphers_3des.count; ++i) m_preferredCiphers.push_back(ciphers_3des.list[i]);
                break;
            case Ssh2TransportConfig::kCipherDes:
                if (m_config.ssh2_des_cbc != 0)
                    for (int i = 0; i < ciphers_des.count; ++i) m_preferredCiphers.push_back(ciphers_des.list[i]);
                break;
            case Ssh2TransportConfig::kCipherWarn:
                if (&choice != &m_config.ssh_cipherlist[4]) m_preferredCiphers.push_back(nullptr);
                break;
            default: break;
            }
        }
        m_preferredComp = m_config.compression != 0 ? ssh2_zlib_method : &ssh2_comp_none;
        // MAC order: SHA-1 (the flagged variant for servers with the HMAC bug), then MD5, then
        // none.
        m_macs = {(m_bugs & BUG_SSH2_HMAC) ? &mac_hmac_sha1_buggy : &mac_hmac_sha1, &mac_hmac_md5, &mac_none};
        // The random pool must be ready before send_kexinit draws the cookie.
        random_pool_init();
        send_kexinit();
        m_kex = KexState::WaitKexinit;
        // Falls through, so the packet that prompted our offer is read as the server's KEXINIT.
        [[fallthrough]];
    case KexState::WaitKexinit:
        if (packet.type() != MSG_KEXINIT) fail("expected key exchange packet from server");
        negotiate(packet);
        return;
    case KexState::WaitGroup:
        if (packet.type() != MSG_KEX_DH_GEX_GROUP) fail("expected key exchange group packet from server");
        on_group(packet);
        return;
    case KexState::WaitReply:
        // Group 1 replies arrive as 31, group-exchange replies as 33.
        if (packet.type() != (m_kexAlg == &kex_dh_group1 ? MSG_KEXDH_REPLY : MSG_KEX_DH_GEX_REPLY))
            fail("expected key exchange reply packet from server");
        on_reply(packet);
        return;
    case KexState::WaitNewKeys:
        if (packet.type() != MSG_NEWKEYS) fail("expected new-keys packet from server");
        on_newkeys();
        return;
    case KexState::Running:
        // A server KEXINIT while running starts a re-exchange: our offer goes out and the server's
        // is negotiated at once, and until NEWKEYS only key-exchange packets are accepted.
        if (packet.type() == MSG_KEXINIT) {
            m_host.log_event("Server initiated key re-exchange");
            send_kexinit();
            m_kex = KexState::WaitKexinit;
            negotiate(packet);
            return;
        }
        // Everything else goes to the layers above.
        m_host.packet_received(packet);
        return;
    }
}

void Ssh2Transport::send_kexinit()
{
    Ssh2PacketBuilder p(MSG_KEXINIT);
    // Sixteen random cookie bytes start the payload.
    for (int i = 0; i < 16; ++i) p.add_byte(static_cast<std::uint8_t>(random_pool_byte()));
    std::string kex;
    // Group exchange is offered first unless the server is flagged with the group-exchange bug.
    if ((m_bugs & BUG_SSH2_DH_GEX) == 0) kex = std::string(kex_dh_group_exchange.name) + ",";
    kex += kex_dh_group1.name;
    p.add_string(kex);
    p.add_string(std::string(signkey_rsa.name) + "," + signkey_dss.name);
    std::string ciphers;
    // Null markers only steer confirmation and are left out of the offered list.
    for (const CipherAlgorithm* c : m_preferredCiphers) {
        if (c == nullptr) continue;
        if (!ciphers.empty()) ciphers += ",";
        ciphers += c->name;
    }
    // Each list is written twice, one copy per direction, with the same contents.
    p.add_string(ciphers).add_string(ciphers);
    std::string macs;
    for (const MacAlgorithm* m : m_macs) macs += std::string(macs.empty() ? "" : ",") + m->name;
    p.add_string(macs).add_string(macs);
    const std::string comp = std::string(m_preferredComp->name) + "," + ssh2_zlib_method->name + ",none";
    p.add_string(comp).add_string(comp);
    // Empty language lists, then first_kex_packet_follows false and the reserved zero.
    p.add_string(std::string()).add_string(std::string());
    p.add_bool(false).add_uint32(0);
    // The exact payload is kept because negotiate hashes it into H.
    m_clientKexinit = p.payload();
    send_now(m_clientKexinit);
}

void Ssh2Transport::negotiate(Ssh2Packet& packet)
{
    // H starts from the identification lines, then takes our KEXINIT before the server's; changing
    // this order changes H and the server's signature no longer verifies.
    m_exchangeHash = m_hashBase;
    hash_string(m_exchangeHash, m_clientKexinit.data(), m_clientKexinit.size());
    hash_string(m_exchangeHash, packet.payload.data(), packet.payload.size());

    // Skips the server's 16-byte cookie.
    packet.position += 16; // the server's cookie
    // Each read also reports whether anything was consumed, so a list the packet ran out before is
    // shown as "(null)" in the failure text.
    auto next_list = [&packet]() {
        const std::size_t start = packet.position;
        std::string list = string_of(ssh2_get_string(packet));
        return std::pair(list, packet.position != start);
    };
    auto describe = [](const std::pair<std::string, bool>& l) { return l.second ? l.first : std::string("(null)"); };

    const auto kex_list = next_list();
    m_kexAlg = nullptr;
    // Our order decides: the first of our algorithms that the server lists wins, whatever the
    // server's own order.
    for (const KexAlgorithm* k : {&kex_dh_group_exchange, &kex_dh_group1}) {
        if (k == &kex_dh_group_exchange && (m_bugs & BUG_SSH2_DH_GEX)) continue;
        if (name_in_list(k->name, kex_list.first)) {
            m_kexAlg = k;
            break;
        }
    }
    if (m_kexAlg == nullptr) fail("Couldn't agree a key exchange algorithm (available: " + describe(kex_list) + ")");

    const auto hostkey_list = next_list();
    m_hostKeyAlg = nullptr;
    for (const SignKeyAlgorithm* k : {&signkey_rsa, &signkey_dss}) {
        if (name_in_list(k->name, hostkey_list.first)) {
            m_hostKeyAlg = k;
            break;
        }
    }
    if (m_hostKeyAlg == nullptr) fail("Couldn't agree a host key algorithm (available: " + describe(hostkey_list) + ")");

    // Direction 1 is client-to-server and 2 is server-to-client, read from the packet in that
    // order.
    for (int direction = 1; direction <= 2; ++direction) {
        const auto list = next_list();
        const CipherAlgorithm* chosen = nullptr;
        bool warn = false;
        for (const CipherAlgorithm* c : m_preferredCiphers) {
            if (c == nullptr) {
                warn = true;
                continue;
            }
            if (name_in_list(c->name, list.first)) {
                chosen = c;
                break;
            }
        }
        if (chosen == nullptr)
            fail(std::string(direction == 1 ? "Couldn't agree a client-to-server cipher (available: "
                                            : "Couldn't agree a server-to-client cipher (available: ") +
                 describe(list) + ")");
        // A cipher reached only after passing a warn marker is passed to the host for
        // confirmation.
        if (warn) m_host.confirm_cipher(chosen->name, direction);
        (direction == 1 ? m_cipherOut : m_cipherIn) = chosen;
    }
    for (int direction = 1; direction <= 2; ++direction) {
        const auto list = next_list();
        const MacAlgorithm* chosen = nullptr;
        for (const MacAlgorithm* m : m_macs) {
            if (name_in_list(m->name, list.first)) {
                chosen = m;
                break;
            }
        }
        if (chosen == nullptr)
            fail(std::string(direction == 1 ? "Couldn't agree a client-to-server MAC (available: "
                                            : "Couldn't agree a server-to-client MAC (available: ") +
                 describe(list) + ")");
        (direction == 1 ? m_macOut : m_macIn) = chosen;
    }
    for (int direction = 1; direction <= 2; ++direction) {
        const auto list = next_list();
        const Ssh2Compression* chosen = nullptr;
        for (const Ssh2Compression* c : {m_preferredComp, ssh2_zlib_method, &ssh2_comp_none}) {
            if (c != nullptr && name_in_list(c->name, list.first)) {
                chosen = c;
                break;
            }
        }
        if (chosen == nullptr)
            fail(std::string(direction == 1 ? "Couldn't agree a client-to-server compression (available: "
                                            : "Couldn't agree a server-to-client compression (available: ") +
                 describe(list) + ")");
        (direction == 1 ? m_compOut : m_compIn) = chosen;
    }

    // Key bits of the stronger of the two chosen ciphers, capped at 160.
    m_keyBits = std::min(160, std::max(m_cipherOut->key_bits, m_cipherIn->key_bits));
    if (m_kexAlg == &kex_dh_group_exchange) {
        m_host.log_event("Doing Diffie-Hellman group exchange");
        // One doubling per 64 key bits: 128 bits gives 512 << 1 = 1024, 160 gives 512 << 2 = 2048,
        // and 56 gives 512, which is raised to the 1024 minimum.
        m_groupBits = 512 << ((m_keyBits - 1) / 64);
        if (m_groupBits < static_cast<int>(kGexMinBits)) m_groupBits = kGexMinBits;
        // RFC 4419 section 3: the request names the smallest, preferred and
        // largest group size we take.
        Ssh2PacketBuilder p(MSG_KEX_DH_GEX_REQUEST);
        p.add_uint32(kGexMinBits).add_uint32(static_cast<std::uint32_t>(m_groupBits)).add_uint32(kGexMaxBits);
        send_now(p.payload());
        m_kex = KexState::WaitGroup;
    } else {
        // Group 1 needs no request and sends e at once.
        m_dh = dh_init_group1();
        send_dh_init();
    }
}

void Ssh2Transport::on_group(Ssh2Packet& packet)
{
    // p and g are kept in members because on_reply hashes them later.
    m_p = ssh2_get_mpint(packet);
    m_g = ssh2_get_mpint(packet);
    if (m_p == nullptr || m_g == nullptr) fail("expected key exchange group packet from server");
    // The prime must lie within the range we asked for.
    const int bits = bignum_bit_count(m_p);
    if (bits < static_cast<int>(kGexMinBits) || bits > static_cast<int>(kGexMaxBits))
        fail("Server sent a Diffie-Hellman group of " + std::to_string(bits) + " bits, outside the requested " +
             std::to_string(kGexMinBits) + " to " + std::to_string(kGexMaxBits));
    // A generator of 0, 1 or p - 1 (or beyond) gives a trivial subgroup.
    BignumOwner p_minus_1(bignum_copy(m_p));
    // p - 1 is the upper bound for the generator.
    bignum_decrement(p_minus_1.get());
    if (bignum_compare(m_g, bignum_one) <= 0 || bignum_compare(m_g, p_minus_1.get()) >= 0)
        fail("Server sent an invalid Diffie-Hellman group generator");
    m_dh = dh_setup_group_exchange(m_p, m_g);
    send_dh_init();
}

void Ssh2Transport::send_dh_init()
{
    m_host.log_event("Doing Diffie-Hellman key exchange");
    // e is made with twice the key bits passed to dh_make_e, and is kept for the exchange hash.
    m_e = dh_make_e(m_dh, m_keyBits * 2);
    Ssh2PacketBuilder p(m_kexAlg == &kex_dh_group1 ? MSG_KEXDH_INIT : MSG_KEX_DH_GEX_INIT);
    p.add_mpint(m_e);
    send_now(p.payload());
    m_kex = KexState::WaitReply;
}

void Ssh2Transport::on_reply(Ssh2Packet& packet)
{
    const std::span<const std::uint8_t> host_key = ssh2_get_string(packet);
    m_f = ssh2_get_mpint(packet);
    const std::span<const std::uint8_t> signature = ssh2_get_string(packet);
    // A missing f fails before anything uses it.
    if (m_f == nullptr) fail("expected key exchange reply packet from server");
    // A null K from dh_compute_k means the server's value was refused, and the exchange fails.
    m_K = dh_compute_k(m_dh, m_f);
    if (m_K == nullptr) fail("Server sent an invalid Diffie-Hellman value");

    // RFC 4253 section 8 and RFC 4419 section 3: H over the identification
    // lines, both offers, the host key, the group request and group, e, f, K.
    hash_string(m_exchangeHash, host_key.data(), host_key.size());
    // Group exchange hashes the three requested sizes and then the group, between the host key and
    // e.
    if (m_kexAlg == &kex_dh_group_exchange) {
        hash_uint32(m_exchangeHash, kGexMinBits);
        hash_uint32(m_exchangeHash, static_cast<std::uint32_t>(m_groupBits));
        hash_uint32(m_exchangeHash, kGexMaxBits);
        sha1_mpint(m_p, m_exchangeHash);
        sha1_mpint(m_g, m_exchangeHash);
    }
    sha1_mpint(m_e, m_exchangeHash);
    sha1_mpint(m_f, m_exchangeHash);
    sha1_mpint(m_K, m_exchangeHash);
    sha1_final(m_exchangeHash, m_H.data());
    // The private Diffie-Hellman state is freed once K exists; m_e is only cleared here.
    dh_free(m_dh);
    m_dh = nullptr;
    m_e = nullptr;

    // The signature over H must verify against the key the server sent before that key is shown to
    // the host for approval.
    void* key = m_hostKeyAlg->new_key(host_key.data(), static_cast<int>(host_key.size()));
    if (key == nullptr ||
        m_hostKeyAlg->verify_signature(key, signature.data(), static_cast<int>(signature.size()), m_H.data(), 20) == 0) {
        if (key != nullptr) m_hostKeyAlg->free_key(key);
        fail("Server's host key did not match the signature supplied");
    }
    const std::string key_text = m_hostKeyAlg->format_key(key);
    const std::string fingerprint = m_hostKeyAlg->fingerprint(key);
    m_hostKeyAlg->free_key(key);
    // A refused host key ends the transport without an exception: state 4 and the numbers freed.
    if (!m_host.verify_host_key(m_config.host, m_config.port, m_hostKeyAlg->key_tag, key_text, fingerprint)) {
        m_state = 4;
        free_kex_numbers();
        return;
    }
    if (m_firstExchange) {
        m_host.log_event("Host key fingerprint is:");
        m_host.log_event(fingerprint);
    }
    // Our NEWKEYS goes out now; the server's is awaited in WaitNewKeys.
    send_now(Ssh2PacketBuilder(MSG_NEWKEYS).payload());
    m_kex = KexState::WaitNewKeys;
}

void Ssh2Transport::on_newkeys()
{
    // The session ID is the H of the first exchange only; re-exchanges derive keys from their own
    // H but keep this ID.
    if (m_firstExchange) m_sessionId = m_H;
    const bool without_k = (m_bugs & BUG_SSH2_DERIVEKEY) != 0;
    auto derive = [&](char letter) {
        const auto k = derive_key(m_K, m_H.data(), letter, m_sessionId.data(), without_k);
        return std::vector<std::uint8_t>(k.begin(), k.end());
    };
    Ssh2DirectionKeys out, in;
    out.cipher = m_cipherOut;
    out.mac = m_macOut;
    out.compression = m_compOut;
    in.cipher = m_cipherIn;
    in.mac = m_macIn;
    in.compression = m_compIn;
    // Letters follow RFC 4253 section 7.2: A and B are IVs, C and D encryption keys, E and F MAC
    // keys, with the first of each pair client-to-server.
    out.key = derive('C');
    in.key = derive('D');
    out.iv = derive('A');
    in.iv = derive('B');
    out.mac_key = derive('E');
    in.mac_key = derive('F');
    m_writer.set_keys(out);
    m_reader.set_keys(in);
    // The local key copies are wiped once the reader and writer have been given them.
    for (auto* v : {&out.key, &in.key, &out.iv, &in.iv, &out.mac_key, &in.mac_key}) secure_zero(v->data(), v->size());

    char line[300];
    std::snprintf(line, sizeof line, "Initialised %.200s client->server encryption", m_cipherOut->display_name);
    m_host.log_event(line);
    std::snprintf(line, sizeof line, "Initialised %.200s server->client encryption", m_cipherIn->display_name);
    m_host.log_event(line);
    if (m_compOut->display_name != nullptr)
        m_host.log_event(std::string("Initialised ") + m_compOut->display_name + " compression");
    if (m_compIn->display_name != nullptr)
        m_host.log_event(std::string("Initialised ") + m_compIn->display_name + " decompression");
    // K and the other exchange numbers are freed, since key derivation is done.
    free_kex_numbers();

    m_kex = KexState::Running;
    ++m_exchanges;
    // Output held back during the exchange goes out under the new keys.
    while (!m_queued.empty()) {
        send_now(m_queued.front().payload, m_queued.front().blanks);
        m_queued.pop_front();
    }
    // The host learns the transport is ready only after the first exchange.
    if (m_firstExchange) {
        m_firstExchange = false;
        m_host.transport_ready();
    }
}

void Ssh2Transport::free_kex_numbers()
{
    // Each pointer is nulled after release, so later calls from fail or the destructor find
    // nothing left to free; m_e is only cleared, never passed to bignum_free.
    if (m_dh != nullptr) dh_free(m_dh);
    m_dh = nullptr;
    m_e = nullptr;
    for (Bignum* n : {&m_f, &m_K, &m_p, &m_g}) {
        if (*n != nullptr) bignum_free(*n);
        *n = nullptr;
    }
}

} // namespace korvit
