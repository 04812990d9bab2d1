#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cipher.h"
#include "cpu_features.h"
#include "secure.h"

namespace korvit {
namespace {

// FIPS 197 tables, built at compile time from their definitions: the S-box
// is the multiplicative inverse in GF(2^8) (polynomial 0x11B) followed by the
// affine map of §5.1.1; the T-tables fold SubBytes, ShiftRows and MixColumns.
constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        const bool hi = a & 0x80;
        a = std::uint8_t(a << 1);
        if (hi) a ^= 0x1B;
        b >>= 1;
    }
    return p;
}

constexpr std::uint8_t ginv(std::uint8_t x)
{
    // x^254 = x^-1 in GF(2^8) (square and multiply); 0 maps to 0.
    std::uint8_t r = 1, base = x;
    for (int e = 254; e != 0; e >>= 1) {
        if (e & 1) r = gmul(r, base);
        base = gmul(base, base);
    }
    return r;
}

constexpr std::array<std::uint8_t, 256> make_sbox()
{
    std::array<std::uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t b = ginv(std::uint8_t(x));
        s[std::size_t(x)] =
            std::uint8_t(b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^ 0x63);
    }
    return s;
}
constexpr auto sbox = make_sbox();

constexpr std::array<std::uint8_t, 256> make_inv_sbox()
{
    std::array<std::uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x)
        s[sbox[std::size_t(x)]] = std::uint8_t(x);
    return s;
}
constexpr auto inv_sbox = make_inv_sbox();

using Table = std::array<std::uint32_t, 256>;
constexpr Table make_te0()
{
    Table t{};
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = sbox[std::size_t(x)];
        t[std::size_t(x)] = (std::uint32_t(gmul(s, 2)) << 24) | (std::uint32_t(s) << 16) |
                            (std::uint32_t(s) << 8) | gmul(s, 3);
    }
    return t;
}
constexpr Table make_td0()
{
    Table t{};
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = inv_sbox[std::size_t(x)];
        t[std::size_t(x)] = (std::uint32_t(gmul(s, 14)) << 24) | (std::uint32_t(gmul(s, 9)) << 16) |
                            (std::uint32_t(gmul(s, 13)) << 8) | gmul(s, 11);
    }
    return t;
}
constexpr Table rotate_table(const Table& in, int bits)
{
    Table t{};
    for (std::size_t i = 0; i < 256; ++i)
        t[i] = std::rotr(in[i], bits);
    return t;
}
constexpr Table Te0 = make_te0(), Te1 = rotate_table(Te0, 8), Te2 = rotate_table(Te0, 16),
                Te3 = rotate_table(Te0, 24);
constexpr Table Td0 = make_td0(), Td1 = rotate_table(Td0, 8), Td2 = rotate_table(Td0, 16),
                Td3 = rotate_table(Td0, 24);

inline std::uint32_t b0(std::uint32_t w)
{
    return w >> 24;
}
inline std::uint32_t b1(std::uint32_t w)
{
    return (w >> 16) & 0xFF;
}
inline std::uint32_t b2(std::uint32_t w)
{
    return (w >> 8) & 0xFF;
}
inline std::uint32_t b3(std::uint32_t w)
{
    return w & 0xFF;
}

void encrypt_block(const AesContext& c, std::uint32_t s[4])
{
    std::uint32_t s0 = s[0] ^ c.enc_keys[0][0], s1 = s[1] ^ c.enc_keys[0][1], s2 = s[2] ^ c.enc_keys[0][2],
                  s3 = s[3] ^ c.enc_keys[0][3];
    for (int r = 1; r < c.rounds; ++r) {
        const std::uint32_t* k = c.enc_keys[r];
        const std::uint32_t t0 = Te0[b0(s0)] ^ Te1[b1(s1)] ^ Te2[b2(s2)] ^ Te3[b3(s3)] ^ k[0];
        const std::uint32_t t1 = Te0[b0(s1)] ^ Te1[b1(s2)] ^ Te2[b2(s3)] ^ Te3[b3(s0)] ^ k[1];
        const std::uint32_t t2 = Te0[b0(s2)] ^ Te1[b1(s3)] ^ Te2[b2(s0)] ^ Te3[b3(s1)] ^ k[2];
        const std::uint32_t t3 = Te0[b0(s3)] ^ Te1[b1(s0)] ^ Te2[b2(s1)] ^ Te3[b3(s2)] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const std::uint32_t* k = c.enc_keys[c.rounds];
    auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t cc, std::uint32_t d) {
        return (std::uint32_t(sbox[b0(a)]) << 24) | (std::uint32_t(sbox[b1(b)]) << 16) |
               (std::uint32_t(sbox[b2(cc)]) << 8) | sbox[b3(d)];
    };
    s[0] = last(s0, s1, s2, s3) ^ k[0];
    s[1] = last(s1, s2, s3, s0) ^ k[1];
    s[2] = last(s2, s3, s0, s1) ^ k[2];
    s[3] = last(s3, s0, s1, s2) ^ k[3];
}

void decrypt_block(const AesContext& c, std::uint32_t s[4])
{
    std::uint32_t s0 = s[0] ^ c.dec_keys[0][0], s1 = s[1] ^ c.dec_keys[0][1], s2 = s[2] ^ c.dec_keys[0][2],
                  s3 = s[3] ^ c.dec_keys[0][3];
    for (int r = 1; r < c.rounds; ++r) {
        const std::uint32_t* k = c.dec_keys[r];
        const std::uint32_t t0 = Td0[b0(s0)] ^ Td1[b1(s3)] ^ Td2[b2(s2)] ^ Td3[b3(s1)] ^ k[0];
        const std::uint32_t t1 = Td0[b0(s1)] ^ Td1[b1(s0)] ^ Td2[b2(s3)] ^ Td3[b3(s2)] ^ k[1];
        const std::uint32_t t2 = Td0[b0(s2)] ^ Td1[b1(s1)] ^ Td2[b2(s0)] ^ Td3[b3(s3)] ^ k[2];
        const std::uint32_t t3 = Td0[b0(s3)] ^ Td1[b1(s2)] ^ Td2[b2(s1)] ^ Td3[b3(s0)] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const std::uint32_t* k = c.dec_keys[c.rounds];
    auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t cc, std::uint32_t d) {
        return (std::uint32_t(inv_sbox[b0(a)]) << 24) | (std::uint32_t(inv_sbox[b1(b)]) << 16) |
               (std::uint32_t(inv_sbox[b2(cc)]) << 8) | inv_sbox[b3(d)];
    };
    s[0] = last(s0, s3, s2, s1) ^ k[0];
    s[1] = last(s1, s0, s3, s2) ^ k[1];
    s[2] = last(s2, s1, s0, s3) ^ k[2];
    s[3] = last(s3, s2, s1, s0) ^ k[3];
}

std::uint32_t sub_word(std::uint32_t w)
{
    return (std::uint32_t(sbox[b0(w)]) << 24) | (std::uint32_t(sbox[b1(w)]) << 16) |
           (std::uint32_t(sbox[b2(w)]) << 8) | sbox[b3(w)];
}

std::uint32_t inv_mix_column(std::uint32_t w)
{
    // Td applies the inverse S-box first; undo it with the S-box.
    return Td0[sbox[b0(w)]] ^ Td1[sbox[b1(w)]] ^ Td2[sbox[b2(w)]] ^ Td3[sbox[b3(w)]];
}

AesContext* context(void* ctx)
{
    return static_cast<AesContext*>(ctx);
}

void* aes_new()
{
    return new AesContext;
}

void aes_free(void* ctx)
{
    if (ctx == nullptr) return;
    secure_zero(ctx, sizeof(AesContext));
    delete context(ctx);
}

#if defined(__x86_64__)
// CBC with the AES instructions (Intel AES-NI) over the byte schedules.
// Decryption runs four blocks at a time: CBC decryption has no chain
// between blocks, and the instructions are pipelined.
#define KYT_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))

KYT_AES_TARGET void cbc_encrypt_ni(std::uint8_t* data, int length, AesContext& c)
{
    __m128i k[15];
    for (int r = 0; r <= c.rounds; ++r)
        k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(c.enc_bytes[r]));
    std::uint8_t iv_bytes[16];
    for (int j = 0; j < 4; ++j)
        put_u32_be(iv_bytes + 4 * j, c.iv[j]);
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv_bytes));
    for (int i = 0; i + 16 <= length; i += 16) {
        x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        x = _mm_xor_si128(x, k[0]);
        for (int r = 1; r < c.rounds; ++r)
            x = _mm_aesenc_si128(x, k[r]);
        x = _mm_aesenclast_si128(x, k[c.rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv_bytes), x);
    for (int j = 0; j < 4; ++j)
        c.iv[j] = get_u32_be(iv_bytes + 4 * j);
    secure_zero(k, sizeof k);
}

KYT_AES_TARGET void cbc_decrypt_ni(std::uint8_t* data, int length, AesContext& c)
{
    __m128i k[15];
    for (int r = 0; r <= c.rounds; ++r)
        k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(c.dec_bytes[r]));
    std::uint8_t iv_bytes[16];
    for (int j = 0; j < 4; ++j)
        put_u32_be(iv_bytes + 4 * j, c.iv[j]);
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv_bytes));
    int i = 0;
    for (; i + 64 <= length; i += 64) {
        __m128i ct[4], x[4];
        for (int b = 0; b < 4; ++b) {
            ct[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16 * b));
            x[b] = _mm_xor_si128(ct[b], k[0]);
        }
        for (int r = 1; r < c.rounds; ++r)
            for (int b = 0; b < 4; ++b)
                x[b] = _mm_aesdec_si128(x[b], k[r]);
        for (int b = 0; b < 4; ++b) {
            x[b] = _mm_aesdeclast_si128(x[b], k[c.rounds]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i + 16 * b),
                             _mm_xor_si128(x[b], b == 0 ? prev : ct[b - 1]));
        }
        prev = ct[3];
    }
    for (; i + 16 <= length; i += 16) {
        const __m128i ct = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i x = _mm_xor_si128(ct, k[0]);
        for (int r = 1; r < c.rounds; ++r)
            x = _mm_aesdec_si128(x, k[r]);
        x = _mm_aesdeclast_si128(x, k[c.rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), _mm_xor_si128(x, prev));
        prev = ct;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv_bytes), prev);
    for (int j = 0; j < 4; ++j)
        c.iv[j] = get_u32_be(iv_bytes + 4 * j);
    secure_zero(k, sizeof k);
}
#undef KYT_AES_TARGET
#endif

} // namespace

void aes_prepare(AesContext& ctx, const std::uint8_t* key, int length)
{
    const int nk = length / 4;
    ctx.rounds = nk + 6;
    const int total = 4 * (ctx.rounds + 1);
    std::uint32_t w[60];
    for (int i = 0; i < nk; ++i)
        w[i] = get_u32_be(key + 4 * i);
    std::uint32_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        std::uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = sub_word(std::rotl(t, 8)) ^ (rcon << 24);
            rcon = gmul(std::uint8_t(rcon), 2);
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    for (int r = 0; r <= ctx.rounds; ++r)
        for (int j = 0; j < 4; ++j)
            ctx.enc_keys[r][j] = w[4 * r + j];
    // The equivalent inverse cipher (FIPS 197 §5.3.5): round keys in reverse
    // order, InvMixColumns applied to all but the first and last.
    for (int r = 0; r <= ctx.rounds; ++r)
        for (int j = 0; j < 4; ++j) {
            const std::uint32_t k = ctx.enc_keys[ctx.rounds - r][j];
            ctx.dec_keys[r][j] = (r == 0 || r == ctx.rounds) ? k : inv_mix_column(k);
        }
    for (int r = 0; r <= ctx.rounds; ++r)
        for (int j = 0; j < 4; ++j) {
            put_u32_be(ctx.enc_bytes[r] + 4 * j, ctx.enc_keys[r][j]);
            put_u32_be(ctx.dec_bytes[r] + 4 * j, ctx.dec_keys[r][j]);
        }
    ctx.use_instructions = aes_uses_cpu_instructions();
    ctx.encrypt_block = encrypt_block;
    ctx.decrypt_block = decrypt_block;
    std::memset(ctx.iv, 0, sizeof ctx.iv);
    secure_zero(w, sizeof w);
}

void aes_cbc_encrypt(std::uint8_t* data, int length, AesContext& ctx)
{
#if defined(__x86_64__)
    if (ctx.use_instructions) {
        cbc_encrypt_ni(data, length, ctx);
        return;
    }
#endif
    std::uint32_t s[4];
    std::memcpy(s, ctx.iv, sizeof s);
    for (int i = 0; i + 16 <= length; i += 16) {
        for (int j = 0; j < 4; ++j)
            s[j] ^= get_u32_be(data + i + 4 * j);
        ctx.encrypt_block(ctx, s);
        for (int j = 0; j < 4; ++j)
            put_u32_be(data + i + 4 * j, s[j]);
    }
    std::memcpy(ctx.iv, s, sizeof s);
}

void aes_cbc_decrypt(std::uint8_t* data, int length, AesContext& ctx)
{
#if defined(__x86_64__)
    if (ctx.use_instructions) {
        cbc_decrypt_ni(data, length, ctx);
        return;
    }
#endif
    std::uint32_t iv[4], ct[4], s[4];
    std::memcpy(iv, ctx.iv, sizeof iv);
    for (int i = 0; i + 16 <= length; i += 16) {
        for (int j = 0; j < 4; ++j)
            s[j] = ct[j] = get_u32_be(data + i + 4 * j);
        ctx.decrypt_block(ctx, s);
        for (int j = 0; j < 4; ++j) {
            put_u32_be(data + i + 4 * j, s[j] ^ iv[j]);
            iv[j] = ct[j];
        }
    }
    std::memcpy(ctx.iv, iv, sizeof iv);
    secure_zero(s, sizeof s);
}

void aes128_set_key(void* ctx, const std::uint8_t* key)
{
    aes_prepare(*context(ctx), key, 16);
}

void aes192_set_key(void* ctx, const std::uint8_t* key)
{
    aes_prepare(*context(ctx), key, 24);
}

void aes256_set_key(void* ctx, const std::uint8_t* key)
{
    aes_prepare(*context(ctx), key, 32);
}

void aes_set_iv(void* ctx, const std::uint8_t* iv)
{
    for (int j = 0; j < 4; ++j)
        context(ctx)->iv[j] = get_u32_be(iv + 4 * j);
}

void aes_ssh2_encrypt(void* ctx, std::uint8_t* data, int length)
{
    aes_cbc_encrypt(data, length, *context(ctx));
}

void aes_ssh2_decrypt(void* ctx, std::uint8_t* data, int length)
{
    aes_cbc_decrypt(data, length, *context(ctx));
}

void aes256_decrypt_key_file(const std::uint8_t key[32], std::uint8_t* data, int length)
{
    AesContext ctx;
    aes_prepare(ctx, key, 32);
    aes_cbc_decrypt(data, length, ctx);
    secure_zero(&ctx, sizeof ctx);
}

namespace {
constexpr CipherAlgorithm aes_entry(const char* name, int bits, void (*set_key)(void*, const std::uint8_t*),
                                    const char* display)
{
    return {aes_new,          aes_free, aes_set_iv, set_key, aes_ssh2_encrypt,
            aes_ssh2_decrypt, name,     16,         bits,    display};
}
const CipherAlgorithm aes256 = aes_entry("aes256-cbc", 256, aes256_set_key, "AES-256");
const CipherAlgorithm rijndael256 = aes_entry("rijndael256-cbc", 256, aes256_set_key, "AES-256");
// The name an early implementation used before "aes256-cbc" was assigned.
const CipherAlgorithm rijndael_lysator =
    aes_entry("rijndael-cbc@lysator.liu.se", 256, aes256_set_key, "AES-256");
const CipherAlgorithm aes192 = aes_entry("aes192-cbc", 192, aes192_set_key, "AES-192");
const CipherAlgorithm rijndael192 = aes_entry("rijndael192-cbc", 192, aes192_set_key, "AES-192");
const CipherAlgorithm aes128 = aes_entry("aes128-cbc", 128, aes128_set_key, "AES-128");
const CipherAlgorithm rijndael128 = aes_entry("rijndael128-cbc", 128, aes128_set_key, "AES-128");
const CipherAlgorithm* const list_aes[] = {&aes256,      &rijndael256, &rijndael_lysator, &aes192,
                                           &rijndael192, &aes128,      &rijndael128};
} // namespace

const CipherList ciphers_aes = {7, list_aes};

} // namespace korvit
