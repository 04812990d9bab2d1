// Public-key algorithms: SSH-2 "ssh-rsa" and "ssh-dss" keys behind their
// operation tables, the SSH-1 RSA functions, and the Diffie-Hellman contexts
// of the SSH-2 key exchange.
//
// Wire forms are those of RFC 4251 (string: 4-byte big-endian length and the
// bytes; mpint: a string of the value's big-endian bytes with a leading zero
// byte when the top bit would be set) and of SSH-1 (2-byte bit count and the
// bytes). Every number, text or blob handed out is new and the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bignum.h"
#include "hash.h"
#include "secure.h"

namespace korvit {

// Size bounds of the public keys this library takes, from peers and from
// files, checked before any arithmetic is done with a key: a modular power
// grows with the cube of the modulus length, so an unbounded key from a
// server (or from anyone in the middle) could stall the key exchange for
// hours. These are the bounds OpenSSH and its crypto library apply.
constexpr int kRsaMaxModulusBits = 16384;
// Above this modulus size the public exponent must be small: verifying with
// an exponent as long as the modulus costs as much as signing.
constexpr int kRsaSmallModulusBits = 3072;
constexpr int kRsaMaxLargeExponentBits = 64;
constexpr int kDsaMaxPrimeBits = 3072;
constexpr int kDsaMaxSubgroupBits = 256;

// True when the modulus and exponent are within the bounds above.
[[nodiscard]] bool rsa_public_numbers_acceptable(ConstBignum modulus, ConstBignum exponent);
// True when p and q are within the bounds above.
[[nodiscard]] bool dss_public_numbers_acceptable(ConstBignum p, ConstBignum q);

struct RsaKey
{
    int bits = 0;  // modulus size as the key's source states it
    int bytes = 0; // (bit count of the modulus field + 7) / 8, for SSH-1
    Bignum modulus = nullptr;
    Bignum exponent = nullptr;
    Bignum private_exponent = nullptr;
    Bignum p = nullptr;
    Bignum q = nullptr;
    Bignum iqmp = nullptr;   // q^-1 mod p
    char* comment = nullptr; // new[]-allocated, or null
};

struct DssKey
{
    Bignum p = nullptr, q = nullptr, g = nullptr, y = nullptr;
    Bignum x = nullptr; // private; null in a public-only key
};

// Operation table of a public-key algorithm. Keys are RsaKey or DssKey
// objects behind void*. A null key, an empty blob or an empty text means the
// operation failed.
struct SignKeyAlgorithm
{
    void* (*new_key)(const std::uint8_t* blob, int length);
    void (*free_key)(void* key);
    std::string (*format_key)(void* key);
    std::vector<std::uint8_t> (*public_blob)(void* key);
    SecretBytes (*private_blob)(void* key);
    void* (*create_key)(const std::uint8_t* public_blob, int public_length, const std::uint8_t* private_blob,
                        int private_length);
    void* (*create_key_from_numbers)(const std::uint8_t** cursor, int* remaining);
    // Writes the key's numbers as mpints; when size is below the total, writes
    // nothing. Returns the total either way.
    int (*write_key_numbers)(void* key, std::uint8_t* buffer, int size);
    int (*public_key_bits)(const std::uint8_t* blob, int length); // 0 for a blob new_key refuses
    std::string (*fingerprint)(void* key);
    // 1 when the signature over the data is good, else 0.
    int (*verify_signature)(void* key, const std::uint8_t* signature, int signature_length,
                            const std::uint8_t* data, int data_length);
    std::vector<std::uint8_t> (*sign)(void* key, const std::uint8_t* data, int data_length);
    const char* name;
    const char* key_tag; // the key's tag in the host-key cache
};

extern const SignKeyAlgorithm signkey_rsa;
extern const SignKeyAlgorithm signkey_dss;

// A key-exchange method, by name; the transport lists them in this order.
struct KexAlgorithm
{
    const char* name;
};
extern const KexAlgorithm kex_dh_group_exchange;
extern const KexAlgorithm kex_dh_group1;

// --- Wire helpers -----------------------------------------------------------

// Reads a string at *cursor: on success sets *out and *out_length, advances
// the cursor and returns true; with fewer than 4 bytes left or a stated length
// beyond what remains, returns false and moves nothing.
bool get_string(const std::uint8_t** cursor, int* remaining, const std::uint8_t** out, int* out_length);
// An mpint read as an unsigned number (no sign check); null when absent.
Bignum rsa_get_mpint(const std::uint8_t** cursor, int* remaining);
// An mpint whose first byte has its top bit set (negative) counts as absent.
Bignum dss_get_mpint(const std::uint8_t** cursor, int* remaining);
void put_string(std::vector<std::uint8_t>& out, const void* data, std::size_t length);
void put_mpint(std::vector<std::uint8_t>& out, ConstBignum n);
void sha1_mpint(ConstBignum n, Sha1State& s);
void sha512_add_mpint(ConstBignum n, Sha512State& s);
// Lower-case hex, most significant digit first, no leading zeros ("0" for zero).
std::string bignum_hex(ConstBignum n);

// --- RSA --------------------------------------------------------------------

void* rsa2_new_key(const std::uint8_t* blob, int length);
void rsa2_free_key(void* key);
void* rsa2_create_key(const std::uint8_t* public_blob, int public_length, const std::uint8_t* private_blob,
                      int private_length);
std::vector<std::uint8_t> rsa_public_key_blob(void* key);
SecretBytes rsa_private_key_blob(void* key);
std::string rsa_key_fingerprint(void* key);
int rsa2_verify_signature(void* key, const std::uint8_t* signature, int signature_length,
                          const std::uint8_t* data, int data_length);
std::vector<std::uint8_t> rsa_make_signature(void* key, const std::uint8_t* data, int data_length);

// input^d mod n, blinded by a factor derived from the key and the input.
// Null when the key lacks its private part.
Bignum rsa_private_operation(ConstBignum input, const RsaKey& key);
// 1 only when p·q = n, e·d ≡ 1 modulo p − 1 and q − 1, p > q and iqmp·q ≡ 1 (mod p).
int rsa_verify_key(const RsaKey& key);
// Frees the numbers and the comment; not the record.
void rsa_free_key_parts(RsaKey& key);

// SSH-1: reads a 4-byte bit count, then exponent and modulus as SSH-1
// integers (exponent first for order 0, modulus first for order 1) from at
// most `available` bytes. With a null key only measures. Returns the bytes
// consumed, or -1 when the data is short.
int rsa1_read_public_key(const std::uint8_t* data, int available, RsaKey* key,
                         const std::uint8_t** modulus_start, int order);
// The private exponent as an SSH-1 integer; bytes consumed or -1.
int rsa1_read_private_exponent(const std::uint8_t* data, int available, RsaKey& key);
// PKCS #1 v1.5 encryption in place of the `length` data bytes at the start of
// buffer, which holds at least key.bytes bytes. Returns false, changing
// nothing, when the key is too short for the data (length > bytes − 11).
bool rsa1_encrypt(std::uint8_t* buffer, int length, const RsaKey& key);
Bignum rsa1_decrypt(ConstBignum input, const RsaKey& key);
int rsa1_key_text_length(const RsaKey& key);
// "0x" + hex(e) + ",0x" + hex(n): the host-key cache form.
std::string rsa1_key_text(const RsaKey& key);
// Bit count, a blank and the MD5 of n's then e's value bytes in
// colon-separated hex, then a blank and the comment when it fits; cut to
// size − 1 characters and NUL-terminated.
void rsa1_fingerprint(char* buffer, int size, const RsaKey& key);
std::vector<std::uint8_t> rsa1_public_blob(const RsaKey& key);

// --- DSA --------------------------------------------------------------------

void* dss_new_key(const std::uint8_t* blob, int length);
void dss_free_key(void* key);
void* dss_create_key(const std::uint8_t* public_blob, int public_length, const std::uint8_t* private_blob,
                     int private_length);
std::vector<std::uint8_t> dsa_public_key_blob(void* key);
SecretBytes dsa_private_key_blob(void* key);
std::string dsa_key_fingerprint(void* key);
int dss_verify_signature(void* key, const std::uint8_t* signature, int signature_length,
                         const std::uint8_t* data, int data_length);
// Deterministic: the same key and data always give the same 55-byte blob.
std::vector<std::uint8_t> dsa_make_signature(void* key, const std::uint8_t* data, int data_length);

// --- Diffie-Hellman ---------------------------------------------------------

struct DhContext
{
    Bignum x = nullptr; // private exponent
    Bignum e = nullptr; // g^x mod p
    Bignum p = nullptr;
    Bignum q = nullptr; // p >> 1
    Bignum qmask = nullptr;
    Bignum g = nullptr;
};

// The 1024-bit group of RFC 2409 §6.2 (Oakley group 2), generator 2.
DhContext* dh_init_group1();
// Copies of the server's p and g (RFC 4419).
DhContext* dh_setup_group_exchange(ConstBignum p, ConstBignum g);
// Picks x (bits random bits above a leading one, or below q when bits is 0
// or too large for q) and returns e = g^x mod p, which the context keeps.
ConstBignum dh_make_e(DhContext* ctx, int bits);
// K = f^x mod p, new and the caller's; null unless 1 < f < p − 1.
Bignum dh_compute_k(DhContext* ctx, ConstBignum f);
void dh_free(DhContext* ctx);

} // namespace korvit
