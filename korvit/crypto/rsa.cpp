/*
 * Implements RSA for the secure-shell library: the SSH-2 "ssh-rsa" operations gathered in
 * signkey_rsa, plus SSH-1 reading, encryption, decryption and fingerprinting. Keys are RsaKey
 * records passed as void* through the operation table. Every parsed public key passes
 * rsa_public_numbers_acceptable before any power is computed with it. Signing and SSH-1 decryption
 * share rsa_private_operation, which blinds the private power with a factor derived from the
 * private exponent and the input. Only SSH-1 encryption draws bytes from the random pool.
 * Signatures are PKCS #1 v1.5 over SHA-1.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pubkey.h"
#include "random.h"

namespace korvit {
namespace {

// PKCS #1 v1.5 (RFC 3447 §9.2): a zero byte (ending the 0xFF padding) and the
// DER DigestInfo prefix of SHA-1.
constexpr std::uint8_t sha1_digest_info[16] = {0x00, 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B,
                                               0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

RsaKey* rsa(void* key)
{
    return static_cast<RsaKey*>(key);
}

bool is_zero(ConstBignum n)
{
    return bignum_bit_count(n) == 0;
}

std::string md5_colon_hex(const std::uint8_t digest[16])
{
    // 48 bytes: 15 groups of "xx:" plus the final "xx" and its NUL. Each snprintf's NUL is
    // overwritten by the next group.
    char buf[3 * 16];
    for (int i = 0; i < 16; ++i)
        std::snprintf(buf + 3 * i, 4, i < 15 ? "%02x:" : "%02x", digest[i]);
    return std::string(buf);
}

// Hashes the value's bytes most significant first, with no length prefix and no leading zero. A
// zero value hashes nothing.
void md5_bignum_bytes(Md5State& s, ConstBignum n)
{
    const int bytes = (bignum_bit_count(n) + 7) / 8;
    for (int i = bytes - 1; i >= 0; --i) {
        const std::uint8_t b = std::uint8_t(bignum_get_byte(n, i));
        md5_update(s, &b, 1);
    }
}

// Measures first: the total is the sum of the mpint lengths. Only when the buffer is large enough
// are the mpints serialised into a temporary buffer, copied out, and the temporary wiped.
int write_numbers(std::initializer_list<ConstBignum> numbers, std::uint8_t* buffer, int size)
{
    int total = 0;
    for (ConstBignum n : numbers)
        total += ssh2_mpint_length(n);
    if (size < total) return total;
    std::vector<std::uint8_t> out;
    for (ConstBignum n : numbers)
        put_mpint(out, n);
    std::memcpy(buffer, out.data(), out.size());
    secure_zero(out.data(), out.size());
    return total;
}

} // namespace

void rsa_free_key_parts(RsaKey& key)
{
    for (Bignum* n : {&key.modulus, &key.exponent, &key.private_exponent, &key.p, &key.q, &key.iqmp}) {
        bignum_free(*n);
        *n = nullptr;
    }
    delete[] key.comment;
    key.comment = nullptr;
}

// Besides the arithmetic checks, refuses any missing part, a zero p, q or modulus, and p = 1 (p −
// 1 would be zero, leaving nothing to reduce by). p must exceed q because iqmp is the inverse of q
// modulo p.
int rsa_verify_key(const RsaKey& key)
{
    if (!key.modulus || !key.exponent || !key.private_exponent || !key.p || !key.q || !key.iqmp) return 0;
    if (is_zero(key.p) || is_zero(key.q) || is_zero(key.modulus)) return 0;
    BignumPtr n(bignum_mul(key.p, key.q));
    if (bignum_compare(n.get(), key.modulus) != 0) return 0;
    BignumPtr ed(bignum_mul(key.exponent, key.private_exponent));
    for (ConstBignum prime : {ConstBignum(key.p), ConstBignum(key.q)}) {
        BignumPtr pm1(bignum_copy(prime));
        bignum_decrement(pm1.get());
        if (is_zero(pm1.get())) return 0;
        BignumPtr r(bignum_mod(ed.get(), pm1.get()));
        if (bignum_compare(r.get(), bignum_one) != 0) return 0;
    }
    if (bignum_compare(key.p, key.q) <= 0) return 0;
    BignumPtr c(bignum_modmul(key.iqmp, key.q, key.p));
    return bignum_compare(c.get(), bignum_one) == 0 ? 1 : 0;
}

Bignum rsa_private_operation(ConstBignum input, const RsaKey& key)
{
    if (!key.modulus || !key.exponent || !key.private_exponent || is_zero(key.modulus)) return nullptr;
    ConstBignum n = key.modulus;
    // The blinding factor r comes from a byte stream derived from the
    // private exponent and the input, so no random source is needed and the
    // same input always gives the same computation.
    std::uint8_t block[64];
    // used starts at 64 so that the first bit request hashes a fresh 64-byte block. counter
    // numbers the blocks and restarts at zero on every call, so equal inputs give equal streams.
    int used = 64;
    std::uint32_t counter = 0;
    auto next_bit = [&, bit = 8, byte = 0]() mutable {
        if (bit == 8) {
            if (used == 64) {
                // 26 is the label's length without its terminating NUL.
                static const char label[] = "RSA deterministic blinding";
                Sha512State s;
                sha512_init(s);
                sha512_update(s, label, 26);
                std::uint8_t c[4];
                put_u32_be(c, counter++);
                sha512_update(s, c, 4);
                // Each block is SHA-512 over the SHA-512 of label, counter and private exponent,
                // followed by the input as an mpint.
                sha512_add_mpint(key.private_exponent, s);
                std::uint8_t d1[64];
                sha512_final(s, d1);
                sha512_init(s);
                sha512_update(s, d1, 64);
                sha512_add_mpint(input, s);
                sha512_final(s, block);
                secure_zero(d1, sizeof d1);
                used = 0;
            }
            byte = block[used++];
            bit = 0;
        }
        // Bits are taken from each byte lowest bit first.
        return (byte >> bit++) & 1;
    };

    const int nbits = bignum_bit_count(n);
    for (;;) {
        BignumPtr r(bignum_copy(n));
        // Fills r's nbits low bits from the top down, so r < 2^nbits. Candidates that are zero or
        // not below n are rejected, and the stream simply continues.
        for (int i = nbits - 1; i >= 0; --i)
            bignum_put_bit(r.get(), i, next_bit());
        if (is_zero(r.get()) || bignum_compare(r.get(), n) >= 0) continue;
        BignumPtr rinv(bignum_modinv(r.get(), n));
        if (!rinv) continue; // r shares a factor with n: take the next candidate
        BignumPtr re(bignum_modpow(r.get(), key.exponent, n));
        BignumPtr blinded(bignum_modmul(input, re.get(), n));
        // Raising input·r^e to d gives input^d·r^(ed). When e·d ≡ 1 modulo p − 1 and q − 1 (the
        // rsa_verify_key condition), r^(ed) ≡ r, and multiplying by r^-1 leaves input^d mod n.
        BignumPtr rb(bignum_modpow(blinded.get(), key.private_exponent, n));
        Bignum result = bignum_modmul(rb.get(), rinv.get(), n);
        secure_zero(block, sizeof block);
        return result;
    }
}

// --- SSH-2 "ssh-rsa" ---

bool rsa_public_numbers_acceptable(ConstBignum modulus, ConstBignum exponent)
{
    const int bits = bignum_bit_count(modulus);
    if (bits > kRsaMaxModulusBits) return false;
    return bits <= kRsaSmallModulusBits || bignum_bit_count(exponent) <= kRsaMaxLargeExponentBits;
}

// Public blob layout: string "ssh-rsa", mpint e, mpint n. bits and bytes are taken from the
// modulus actually read.
void* rsa2_new_key(const std::uint8_t* blob, int length)
{
    const std::uint8_t* cur = blob;
    int left = length;
    const std::uint8_t* type;
    int type_len;
    if (!get_string(&cur, &left, &type, &type_len)) return nullptr;
    if (type_len != 7 || std::memcmp(type, "ssh-rsa", 7) != 0) return nullptr;
    auto* key = new RsaKey;
    key->exponent = rsa_get_mpint(&cur, &left);
    key->modulus = rsa_get_mpint(&cur, &left);
    if (!key->exponent || !key->modulus || !rsa_public_numbers_acceptable(key->modulus, key->exponent)) {
        // Called with whatever was parsed; rsa_free_key_parts handles null members with
        // bignum_free.
        rsa2_free_key(key);
        return nullptr;
    }
    key->bits = bignum_bit_count(key->modulus);
    key->bytes = (key->bits + 7) / 8;
    return key;
}

void rsa2_free_key(void* key)
{
    if (key == nullptr) return;
    rsa_free_key_parts(*rsa(key));
    delete rsa(key);
}

std::string rsa2_format_key(void* key)
{
    return rsa1_key_text(*rsa(key));
}

std::vector<std::uint8_t> rsa_public_key_blob(void* key)
{
    std::vector<std::uint8_t> out;
    put_string(out, "ssh-rsa", 7);
    put_mpint(out, rsa(key)->exponent);
    put_mpint(out, rsa(key)->modulus);
    return out;
}

SecretBytes rsa_private_key_blob(void* key)
{
    std::vector<std::uint8_t> out;
    const RsaKey& k = *rsa(key);
    for (ConstBignum n :
         {ConstBignum(k.private_exponent), ConstBignum(k.p), ConstBignum(k.q), ConstBignum(k.iqmp)})
        put_mpint(out, n);
    SecretBytes blob(out.data(), out.size());
    secure_zero(out.data(), out.size());
    return blob;
}

void* rsa2_create_key(const std::uint8_t* public_blob, int public_length, const std::uint8_t* private_blob,
                      int private_length)
{
    // The private blob holds d, p, q and iqmp in the order rsa_private_key_blob writes them. A
    // missing number reads as null, and rsa_verify_key then rejects the key.
    auto* key = static_cast<RsaKey*>(rsa2_new_key(public_blob, public_length));
    if (key == nullptr) return nullptr;
    const std::uint8_t* cur = private_blob;
    int left = private_length;
    key->private_exponent = rsa_get_mpint(&cur, &left);
    key->p = rsa_get_mpint(&cur, &left);
    key->q = rsa_get_mpint(&cur, &left);
    key->iqmp = rsa_get_mpint(&cur, &left);
    if (!rsa_verify_key(*key)) {
        rsa2_free_key(key);
        return nullptr;
    }
    return key;
}

// Reads the six numbers in the order rsa2_write_key_numbers writes them. Only presence and the
// size bounds are checked, not the consistency that rsa2_create_key tests.
void* rsa2_create_key_from_numbers(const std::uint8_t** cursor, int* remaining)
{
    auto* key = new RsaKey;
    key->modulus = rsa_get_mpint(cursor, remaining);
    key->exponent = rsa_get_mpint(cursor, remaining);
    key->private_exponent = rsa_get_mpint(cursor, remaining);
    key->iqmp = rsa_get_mpint(cursor, remaining);
    key->p = rsa_get_mpint(cursor, remaining);
    key->q = rsa_get_mpint(cursor, remaining);
    if (!key->modulus || !key->exponent || !key->private_exponent || !key->iqmp || !key->p || !key->q ||
        !rsa_public_numbers_acceptable(key->modulus, key->exponent)) {
        rsa2_free_key(key);
        return nullptr;
    }
    key->bits = bignum_bit_count(key->modulus);
    key->bytes = (key->bits + 7) / 8;
    return key;
}

int rsa2_write_key_numbers(void* key, std::uint8_t* buffer, int size)
{
    const RsaKey& k = *rsa(key);
    return write_numbers({k.modulus, k.exponent, k.private_exponent, k.iqmp, k.p, k.q}, buffer, size);
}

// Parses through rsa2_new_key, so a blob outside the size bounds reports 0 bits.
int rsa2_public_key_bits(const std::uint8_t* blob, int length)
{
    void* key = rsa2_new_key(blob, length);
    if (key == nullptr) return 0;
    const int bits = bignum_bit_count(rsa(key)->modulus);
    rsa2_free_key(key);
    return bits;
}

std::string rsa_key_fingerprint(void* key)
{
    const auto blob = rsa_public_key_blob(key);
    Md5State s;
    md5_init(s);
    md5_update(s, blob.data(), blob.size());
    std::uint8_t digest[16];
    md5_final(digest, s);
    // Produces "ssh-rsa <bits> " followed by the MD5 of the public blob in colon-separated hex.
    return "ssh-rsa " + std::to_string(bignum_bit_count(rsa(key)->modulus)) + " " + md5_colon_hex(digest);
}

int rsa2_verify_signature(void* key, const std::uint8_t* signature, int signature_length,
                          const std::uint8_t* data, int data_length)
{
    const RsaKey& k = *rsa(key);
    if (!k.modulus || !k.exponent || is_zero(k.modulus)) return 0;
    const std::uint8_t* cur = signature;
    int left = signature_length;
    const std::uint8_t* type;
    int type_len;
    if (!get_string(&cur, &left, &type, &type_len)) return 0;
    if (type_len != 7 || std::memcmp(type, "ssh-rsa", 7) != 0) return 0;
    BignumPtr s(rsa_get_mpint(&cur, &left));
    // RFC 3447 §5.2.2: a signature representative must be below the modulus.
    if (!s || bignum_compare(s.get(), k.modulus) >= 0) return 0;
    BignumPtr m(bignum_modpow(s.get(), k.exponent, k.modulus));

    std::uint8_t hash[20];
    sha1_simple(data, std::size_t(data_length), hash);
    const int B = (bignum_bit_count(k.modulus) + 7) / 8;
    // Room for 00 01, at least one 0xFF, the DigestInfo and the hash.
    if (B < 39) return 0;
    // Every byte is checked and the results are ANDed, with no early exit. Byte index 0 is the
    // least significant, so the hash occupies indexes 19..0, the DigestInfo 35..20, and the
    // padding 36 up to B − 3.
    int ok = 1;
    ok &= bignum_get_byte(m.get(), B - 1) == 0x00;
    ok &= bignum_get_byte(m.get(), B - 2) == 0x01;
    for (int i = B - 3; i >= 36; --i)
        ok &= bignum_get_byte(m.get(), i) == 0xFF;
    for (int i = 0; i < 16; ++i)
        ok &= bignum_get_byte(m.get(), 35 - i) == sha1_digest_info[i];
    for (int i = 0; i < 20; ++i)
        ok &= bignum_get_byte(m.get(), 19 - i) == hash[i];
    return ok;
}

std::vector<std::uint8_t> rsa_make_signature(void* key, const std::uint8_t* data, int data_length)
{
    const RsaKey& k = *rsa(key);
    if (!k.modulus || !k.private_exponent) return {};
    // The block is one byte shorter than the modulus length, with its leading 0x01 as the top
    // byte. For a 1024-bit modulus: 127 bytes, 0x01, then 90 bytes of 0xFF, then the DigestInfo at
    // 91 and the hash at 107. In verification terms that 0x01 is byte B − 2 = 126.
    const int nbytes = (bignum_bit_count(k.modulus) - 1) / 8;
    if (nbytes < 37 + 1) return {}; // no room for the padding, DigestInfo and hash
    std::uint8_t hash[20];
    sha1_simple(data, std::size_t(data_length), hash);
    std::vector<std::uint8_t> block(std::size_t(nbytes), 0xFF);
    block[0] = 0x01;
    std::memcpy(block.data() + nbytes - 36, sha1_digest_info, 16);
    std::memcpy(block.data() + nbytes - 20, hash, 20);
    BignumPtr in(bignum_from_be_bytes(block.data(), nbytes));
    BignumPtr m(rsa_private_operation(in.get(), k));
    if (!m) return {};
    // The signature value is written with no leading zero bytes, so it can be shorter than the
    // modulus.
    const int len = (bignum_bit_count(m.get()) + 7) / 8;
    std::vector<std::uint8_t> out;
    put_string(out, "ssh-rsa", 7);
    std::uint8_t l[4];
    put_u32_be(l, std::uint32_t(len));
    out.insert(out.end(), l, l + 4);
    for (int i = len - 1; i >= 0; --i)
        out.push_back(std::uint8_t(bignum_get_byte(m.get(), i)));
    return out;
}

// --- SSH-1 ---

int rsa1_read_public_key(const std::uint8_t* data, int available, RsaKey* key,
                         const std::uint8_t** modulus_start, int order)
{
    if (available < 4) return -1;
    // The stated bit count is masked to 31 bits. It becomes key->bits as given, while key->bytes
    // comes from the modulus field's own 2-byte bit count.
    const int bits = int(get_u32_be(data) & 0x7FFFFFFF);
    int pos = 4;
    Bignum first = nullptr, second = nullptr;
    // ssh1_get_mpint returns 0 for short data. With a null key, first and second stay null and
    // only lengths are measured.
    const int n1 = ssh1_get_mpint(data + pos, available - pos, key ? &first : nullptr);
    if (n1 == 0) return -1;
    const std::uint8_t* first_start = data + pos + 2;
    const int first_field_bits = (data[pos] << 8) | data[pos + 1];
    pos += n1;
    const int n2 = ssh1_get_mpint(data + pos, available - pos, key ? &second : nullptr);
    if (n2 == 0) {
        bignum_free(first);
        return -1;
    }
    const std::uint8_t* second_start = data + pos + 2;
    const int second_field_bits = (data[pos] << 8) | data[pos + 1];
    pos += n2;
    const bool modulus_first = order == 1;
    // The same bounds as SSH-2 keys, before anything is computed with it.
    if ((modulus_first ? first_field_bits : second_field_bits) > kRsaMaxModulusBits ||
        (key != nullptr && !rsa_public_numbers_acceptable(modulus_first ? first : second,
                                                           modulus_first ? second : first))) {
        bignum_free(first);
        bignum_free(second);
        return -1;
    }
    // Points past the modulus field's 2-byte bit count, at its value bytes.
    if (modulus_start != nullptr) *modulus_start = modulus_first ? first_start : second_start;
    if (key != nullptr) {
        key->bits = bits;
        key->modulus = modulus_first ? first : second;
        key->exponent = modulus_first ? second : first;
        key->bytes = ((modulus_first ? first_field_bits : second_field_bits) + 7) / 8;
    }
    return pos;
}

int rsa1_read_private_exponent(const std::uint8_t* data, int available, RsaKey& key)
{
    Bignum d = nullptr;
    const int n = ssh1_get_mpint(data, available, &d);
    if (n == 0) return -1;
    key.private_exponent = d;
    return n;
}

bool rsa1_encrypt(std::uint8_t* buffer, int length, const RsaKey& key)
{
    const int bytes = key.bytes;
    // PKCS #1 v1.5 needs 00 02, at least eight non-zero padding bytes and a
    // zero separator around the data.
    if (!key.modulus || !key.exponent || length < 0 || length > bytes - 11) return false;
    // Moves the data to the end of the block first, because the padding is written over where the
    // data starts. With bytes 128 and length 32, the data ends up at 96..127, the padding fills
    // 2..94 and the zero separator sits at 95.
    std::memmove(buffer + bytes - length, buffer, std::size_t(length));
    buffer[0] = 0x00;
    buffer[1] = 0x02;
    for (int i = 2; i < bytes - length - 1; ++i) {
        int b;
        // A zero drawn from the pool is redrawn, since the padding must be non-zero. Length at
        // most bytes − 11 leaves at least eight such bytes.
        do
            b = random_pool_byte();
        while (b == 0);
        buffer[i] = std::uint8_t(b);
    }
    buffer[bytes - length - 1] = 0x00;
    BignumPtr m(bignum_from_be_bytes(buffer, bytes));
    BignumPtr c(bignum_modpow(m.get(), key.exponent, key.modulus));
    if (!c) return false;
    // Written back big-endian and padded with leading zeros to exactly bytes bytes.
    for (int i = 0; i < bytes; ++i)
        buffer[i] = std::uint8_t(bignum_get_byte(c.get(), bytes - 1 - i));
    return true;
}

Bignum rsa1_decrypt(ConstBignum input, const RsaKey& key)
{
    return rsa_private_operation(input, key);
}

int rsa1_key_text_length(const RsaKey& key)
{
    // Four hex digits per 16 bits plus 20 spare characters. This is never less than the length of
    // rsa1_key_text: a 1024-bit modulus with a 17-bit exponent gives 4·(64 + 2) + 20 = 284.
    return 4 * ((bignum_bit_count(key.modulus) + 15) / 16 + (bignum_bit_count(key.exponent) + 15) / 16) + 20;
}

std::string rsa1_key_text(const RsaKey& key)
{
    return "0x" + bignum_hex(key.exponent) + ",0x" + bignum_hex(key.modulus);
}

void rsa1_fingerprint(char* buffer, int size, const RsaKey& key)
{
    if (size <= 0) return;
    Md5State s;
    md5_init(s);
    md5_bignum_bytes(s, key.modulus);
    md5_bignum_bytes(s, key.exponent);
    std::uint8_t digest[16];
    md5_final(digest, s);
    std::string text = std::to_string(bignum_bit_count(key.modulus)) + " " + md5_colon_hex(digest);
    // A size of 1 yields an empty string. The comment is added only if the bits-and-digest text
    // left room, and the whole text is then cut to fit.
    const std::size_t room = std::size_t(size - 1);
    if (text.size() > room) text.resize(room);
    if (key.comment != nullptr && text.size() < room) {
        text += " ";
        text += key.comment;
        if (text.size() > room) text.resize(room);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

std::vector<std::uint8_t> rsa1_public_blob(const RsaKey& key)
{
    // The bit count is that of the modulus as held, followed by the exponent and then the modulus
    // as SSH-1 integers: the order-0 layout of rsa1_read_public_key.
    std::vector<std::uint8_t> out(4);
    put_u32_be(out.data(), std::uint32_t(bignum_bit_count(key.modulus)));
    for (ConstBignum n : {ConstBignum(key.exponent), ConstBignum(key.modulus)}) {
        const std::size_t at = out.size();
        out.resize(at + std::size_t(ssh1_bignum_length(n)));
        ssh1_put_mpint(out.data() + at, n);
    }
    return out;
}

// Entries follow the field order of SignKeyAlgorithm. The text format is the SSH-1 "0x…,0x…" form,
// and "rsa2" is the host-key cache tag.
const SignKeyAlgorithm signkey_rsa = {rsa2_new_key,
                                      rsa2_free_key,
                                      rsa2_format_key,
                                      rsa_public_key_blob,
                                      rsa_private_key_blob,
                                      rsa2_create_key,
                                      rsa2_create_key_from_numbers,
                                      rsa2_write_key_numbers,
                                      rsa2_public_key_bits,
                                      rsa_key_fingerprint,
                                      rsa2_verify_signature,
                                      rsa_make_signature,
                                      "ssh-rsa",
                                      "rsa2"};

} // namespace korvit
