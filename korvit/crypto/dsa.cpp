/*
 * Handles "ssh-dss" keys behind the signkey_dss table, whose functions all take the key as an
 * untyped pointer to a DssKey. dss_new_key parses a public blob into p, q, g and y. dss_create_key
 * and dss_create_key_from_numbers also fill the private x. The other functions serialize,
 * fingerprint, verify or sign with such a key, and dss_free_key releases all five numbers.
 */
#include <cstdio>
#include <cstring>

#include "pubkey.h"

namespace korvit {
namespace {

// Every untyped key handed to this file's functions is cast here, so it must point to a DssKey.
DssKey* dss(void* key)
{
    return static_cast<DssKey*>(key);
}

bool bn_is_zero(ConstBignum n)
{
    return bignum_bit_count(n) == 0;
}

// Reads a big-endian number of exactly `count` bytes.
BignumPtr fixed_number(const std::uint8_t* p, int count)
{
    return BignumPtr(bignum_from_be_bytes(p, count));
}

} // namespace

// Caps the sizes of p and q so that oversized public numbers are refused before any arithmetic is
// done with them.
bool dss_public_numbers_acceptable(ConstBignum p, ConstBignum q)
{
    return bignum_bit_count(p) <= kDsaMaxPrimeBits && bignum_bit_count(q) <= kDsaMaxSubgroupBits;
}

// Expects the string "ssh-dss" followed by the mpints p, q, g and y. If any of them is missing or
// the size limits fail, the partly built key is freed and null is returned.
void* dss_new_key(const std::uint8_t* blob, int length)
{
    const std::uint8_t* cur = blob;
    int left = length;
    const std::uint8_t* type;
    int type_len;
    if (!get_string(&cur, &left, &type, &type_len)) return nullptr;
    if (type_len != 7 || std::memcmp(type, "ssh-dss", 7) != 0) return nullptr;
    auto* key = new DssKey;
    key->p = dss_get_mpint(&cur, &left);
    key->q = dss_get_mpint(&cur, &left);
    key->g = dss_get_mpint(&cur, &left);
    key->y = dss_get_mpint(&cur, &left);
    if (!key->p || !key->q || !key->g || !key->y || !dss_public_numbers_acceptable(key->p, key->q)) {
        dss_free_key(key);
        return nullptr;
    }
    return key;
}

// Accepts null. Otherwise it frees p, q, g, y and x, then the record.
void dss_free_key(void* key)
{
    if (key == nullptr) return;
    DssKey* k = dss(key);
    for (Bignum n : {k->p, k->q, k->g, k->y, k->x})
        bignum_free(n);
    delete k;
}

std::string dss_format_key(void* key)
{
    const DssKey& k = *dss(key);
    // A key without p yields an empty string.
    if (!k.p) return {};
    return "0x" + bignum_hex(k.p) + ",0x" + bignum_hex(k.q) + ",0x" + bignum_hex(k.g) + ",0x" +
           bignum_hex(k.y);
}

// Writes the same layout that dss_new_key reads: the type string, then p, q, g and y as mpints.
std::vector<std::uint8_t> dsa_public_key_blob(void* key)
{
    const DssKey& k = *dss(key);
    std::vector<std::uint8_t> out;
    put_string(out, "ssh-dss", 7);
    for (ConstBignum n : {ConstBignum(k.p), ConstBignum(k.q), ConstBignum(k.g), ConstBignum(k.y)})
        put_mpint(out, n);
    return out;
}

// Holds only x. The temporary vector is wiped once its bytes are copied into the SecretBytes.
SecretBytes dsa_private_key_blob(void* key)
{
    std::vector<std::uint8_t> out;
    put_mpint(out, dss(key)->x);
    SecretBytes blob(out.data(), out.size());
    secure_zero(out.data(), out.size());
    return blob;
}

// Joins a public blob with a private blob that starts with x. The key is kept only if g^x mod p
// equals y, so a private number that does not belong to the public numbers is refused.
void* dss_create_key(const std::uint8_t* public_blob, int public_length, const std::uint8_t* private_blob,
                     int private_length)
{
    auto* key = static_cast<DssKey*>(dss_new_key(public_blob, public_length));
    if (key == nullptr) return nullptr;
    const std::uint8_t* cur = private_blob;
    int left = private_length;
    key->x = dss_get_mpint(&cur, &left);
    bool ok = key->x != nullptr && !bn_is_zero(key->p);
    // An optional SHA-1 of the group (p, q, g) may follow; when it is there
    // it must match. A length field announcing 20 bytes that are not all
    // present is refused rather than ignored.
    if (ok && left >= 4 && get_u32_be(cur) == 20) {
        const std::uint8_t* hash;
        int hash_len;
        if (!get_string(&cur, &left, &hash, &hash_len)) {
            ok = false;
        } else {
            Sha1State s;
            sha1_init(s);
            sha1_mpint(key->p, s);
            sha1_mpint(key->q, s);
            sha1_mpint(key->g, s);
            std::uint8_t digest[20];
            sha1_final(s, digest);
            ok = constant_time_equal(digest, hash, 20) == 1;
        }
    }
    if (ok) {
        // The consistency check: y recomputed from x must equal the stored y.
        BignumPtr y(bignum_modpow(key->g, key->x, key->p));
        ok = y && bignum_compare(y.get(), key->y) == 0;
    }
    if (!ok) {
        dss_free_key(key);
        return nullptr;
    }
    return key;
}

// Reads p, q, g, y and x in that order and advances the caller's cursor and count past them.
// Unlike dss_create_key, it does not compare g^x with y.
void* dss_create_key_from_numbers(const std::uint8_t** cursor, int* remaining)
{
    auto* key = new DssKey;
    key->p = dss_get_mpint(cursor, remaining);
    key->q = dss_get_mpint(cursor, remaining);
    key->g = dss_get_mpint(cursor, remaining);
    key->y = dss_get_mpint(cursor, remaining);
    key->x = dss_get_mpint(cursor, remaining);
    if (!key->p || !key->q || !key->g || !key->y || !key->x || !dss_public_numbers_acceptable(key->p, key->q)) {
        dss_free_key(key);
        return nullptr;
    }
    return key;
}

// Sizes the five mpints first. When the buffer is too small, nothing is written, but the required
// total is still returned, so a caller knows the bytes were written only when the result is at
// most size.
int dss_write_key_numbers(void* key, std::uint8_t* buffer, int size)
{
    const DssKey& k = *dss(key);
    int total = 0;
    for (ConstBignum n : {k.p, k.q, k.g, k.y, k.x})
        total += ssh2_mpint_length(n);
    if (size < total) return total;
    std::vector<std::uint8_t> out;
    for (ConstBignum n : {k.p, k.q, k.g, k.y, k.x})
        put_mpint(out, n);
    std::memcpy(buffer, out.data(), out.size());
    secure_zero(out.data(), out.size());
    return total;
}

// Returns 0 when the blob does not parse.
int dss_public_key_bits(const std::uint8_t* blob, int length)
{
    void* key = dss_new_key(blob, length);
    if (key == nullptr) return 0;
    const int bits = bignum_bit_count(dss(key)->p);
    dss_free_key(key);
    return bits;
}

// Produces an MD5 of the public blob as 16 colon-separated hex pairs. The buffer holds 15 × 3
// bytes plus 2 for the last pair and 1 for the terminator, which makes 48.
std::string dsa_key_fingerprint(void* key)
{
    const auto blob = dsa_public_key_blob(key);
    Md5State s;
    md5_init(s);
    md5_update(s, blob.data(), blob.size());
    std::uint8_t digest[16];
    md5_final(digest, s);
    char hex[3 * 16];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 3 * i, 4, i < 15 ? "%02x:" : "%02x", digest[i]);
    return "ssh-dss " + std::to_string(bignum_bit_count(dss(key)->p)) + " " + hex;
}

// Returns 1 for a valid signature and 0 otherwise, including for malformed input.
int dss_verify_signature(void* key, const std::uint8_t* signature, int signature_length,
                         const std::uint8_t* data, int data_length)
{
    const DssKey& k = *dss(key);
    if (!k.p || bn_is_zero(k.p) || bn_is_zero(k.q)) return 0;

    // A bare 40-byte r‖s, or the "ssh-dss" string, a length word and r‖s.
    const std::uint8_t* rs = nullptr;
    // Any other length must carry the type string. r‖s then begins after the 4-byte length word
    // that follows it.
    if (signature_length == 40) {
        rs = signature;
    } else {
        const std::uint8_t* cur = signature;
        int left = signature_length;
        const std::uint8_t* type;
        int type_len;
        if (!get_string(&cur, &left, &type, &type_len)) return 0;
        if (type_len != 7 || std::memcmp(type, "ssh-dss", 7) != 0) return 0;
        if (left < 4 + 40) return 0;
        rs = cur + 4;
    }
    BignumPtr r = fixed_number(rs, 20), s = fixed_number(rs + 20, 20);
    // FIPS 186 §6: reject unless 0 < r < q and 0 < s < q.
    if (bn_is_zero(r.get()) || bignum_compare(r.get(), k.q) >= 0) return 0;
    if (bn_is_zero(s.get()) || bignum_compare(s.get(), k.q) >= 0) return 0;

    // w = s⁻¹ mod q. A null result means s has no inverse, and the signature is refused.
    BignumPtr w(bignum_modinv(s.get(), k.q));
    if (!w) return 0;
    std::uint8_t hash[20];
    sha1_simple(data, std::size_t(data_length), hash);
    BignumPtr h = fixed_number(hash, 20);
    // u1 = h·w and u2 = r·w mod q. The signature holds when (g^u1 · y^u2 mod p) mod q equals r.
    BignumPtr u1(bignum_modmul(h.get(), w.get(), k.q));
    BignumPtr u2(bignum_modmul(r.get(), w.get(), k.q));
    BignumPtr gu1(bignum_modpow(k.g, u1.get(), k.p));
    BignumPtr yu2(bignum_modpow(k.y, u2.get(), k.p));
    BignumPtr prod(bignum_modmul(gu1.get(), yu2.get(), k.p));
    BignumPtr v(bignum_mod(prod.get(), k.q));
    return bignum_compare(v.get(), r.get()) == 0 ? 1 : 0;
}

// Returns an empty vector when the key lacks x, q is too large, or r, s or the nonce's inverse
// comes out unusable.
std::vector<std::uint8_t> dsa_make_signature(void* key, const std::uint8_t* data, int data_length)
{
    const DssKey& k = *dss(key);
    // The signature format holds r and s in 20 bytes each: q must be a
    // 160-bit prime as the "ssh-dss" algorithm requires.
    if (!k.x || bn_is_zero(k.p) || bn_is_zero(k.q) || bignum_bit_count(k.q) > 160) return {};

    std::uint8_t hash[20];
    sha1_simple(data, std::size_t(data_length), hash);

    // The nonce k is derived from the private key and the message instead of
    // a random source: a weak random pool can then never leak x.
    static const char label[] = "DSA deterministic k generator"; // hashed with its terminating zero
    // The nonce is derived in two steps. First d = SHA-512(label ‖ x as mpint), then d = SHA-512(d
    // ‖ message hash). The 64-byte result, reduced mod q, is the nonce.
    Sha512State s;
    sha512_init(s);
    sha512_update(s, label, sizeof label);
    sha512_add_mpint(k.x, s);
    std::uint8_t d[64];
    sha512_final(s, d);
    sha512_init(s);
    sha512_update(s, d, 64);
    sha512_update(s, hash, 20);
    sha512_final(s, d);
    BignumPtr d2(bignum_from_be_bytes(d, 64));
    BignumPtr nonce(bignum_mod(d2.get(), k.q));
    secure_zero(&s, sizeof s);
    secure_zero(d, sizeof d);
    // Frees the unreduced 512-bit value as soon as the nonce exists.
    d2.reset();

    // r = (g^k mod p) mod q, and s = k⁻¹ · (x·r + h) mod q.
    BignumPtr gk(bignum_modpow(k.g, nonce.get(), k.p));
    BignumPtr r(bignum_mod(gk.get(), k.q));
    BignumPtr kinv(bignum_modinv(nonce.get(), k.q));
    if (!kinv || bn_is_zero(r.get())) return {};
    BignumPtr h = fixed_number(hash, 20);
    BignumPtr xr(bignum_mul_add(k.x, r.get(), h.get())); // x·r + h
    BignumPtr sig_s(bignum_modmul(kinv.get(), xr.get(), k.q));
    if (bn_is_zero(sig_s.get())) return {};

    // Output: the type string, a length word of 40, then r and s as 20 bytes each, taken from byte
    // index 19 down to 0.
    std::vector<std::uint8_t> out;
    put_string(out, "ssh-dss", 7);
    std::uint8_t len[4];
    put_u32_be(len, 40);
    out.insert(out.end(), len, len + 4);
    for (int i = 19; i >= 0; --i)
        out.push_back(std::uint8_t(bignum_get_byte(r.get(), i)));
    for (int i = 19; i >= 0; --i)
        out.push_back(std::uint8_t(bignum_get_byte(sig_s.get(), i)));
    return out;
}

// The entries are positional, so their order must follow the fields of SignKeyAlgorithm.
const SignKeyAlgorithm signkey_dss = {dss_new_key,
                                      dss_free_key,
                                      dss_format_key,
                                      dsa_public_key_blob,
                                      dsa_private_key_blob,
                                      dss_create_key,
                                      dss_create_key_from_numbers,
                                      dss_write_key_numbers,
                                      dss_public_key_bits,
                                      dsa_key_fingerprint,
                                      dss_verify_signature,
                                      dsa_make_signature,
                                      "ssh-dss",
                                      "dss"};

} // namespace korvit
