/*
 * DES built from the FIPS 46-3 tables, which are turned into faster lookup tables at compile time,
 * with single DES, triple DES and one-shot key-file and XDM decryptions layered on top.
 * des_schedule_key turns a 64-bit key into sixteen rounds of eight 6-bit groups, des_block runs
 * the rounds, and the CBC functions keep the chaining value in the context between calls. SSH-2
 * triple DES chains once around all three ciphers through ctx[0]. SSH-1 triple DES runs three full
 * CBC passes with separate chains, three contexts per direction.
 */
#include <array>
#include <bit>
#include <cstring>

#include "cipher.h"
#include "secure.h"

namespace korvit {
namespace {

// FIPS 46-3 tables. Bit positions count from 1 at the most significant bit.
constexpr int IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr int P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr int PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                         35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                         46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr int PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr int SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t S[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                       {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                       {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                       {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                      {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                       {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                       {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                       {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                      {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                       {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                       {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                       {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                      {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                       {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                       {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                       {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                      {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                       {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                       {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                       {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                      {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                       {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                       {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                       {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                      {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                       {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                       {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                       {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                      {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                       {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                       {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                       {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Applies a permutation table: output bit i (from the top) is input bit table[i].
constexpr std::uint64_t permute(std::uint64_t in, const int* table, int n_out, int n_in)
{
    std::uint64_t out = 0;
    // Positions count from 1 at the top of an n_in-bit value, so input bit table[i] lies n_in −
    // table[i] places above bit 0; with n_in 64 and table entry 58, the shift is 6.
    for (int i = 0; i < n_out; ++i)
        out |= ((in >> (n_in - table[i])) & 1) << (n_out - 1 - i);
    return out;
}

// IP and its inverse, one table per input byte so a block costs eight lookups.
using ByteTables = std::array<std::array<std::uint64_t, 256>, 8>;
constexpr ByteTables make_byte_tables(bool inverse)
{
    int table[64] = {};
    // Inverts IP: IP takes output bit i+1 from input bit IP[i], so the final permutation takes
    // output bit IP[i] from input bit i+1.
    for (int i = 0; i < 64; ++i) {
        if (inverse)
            table[IP[i] - 1] = i + 1;
        else
            table[i] = IP[i];
    }
    ByteTables t{};
    // A bit permutation moves each bit independently, so permuting each byte alone in its place
    // and OR-ing the eight results gives the whole permutation, which is what apply_bytes relies
    // on.
    for (int byte = 0; byte < 8; ++byte)
        for (int v = 0; v < 256; ++v)
            t[std::size_t(byte)][std::size_t(v)] =
                permute(std::uint64_t(v) << (56 - 8 * byte), table, 64, 64);
    return t;
}
constexpr ByteTables ip_tables = make_byte_tables(false);
constexpr ByteTables fp_tables = make_byte_tables(true);

// Each S-box combined with the P permutation, indexed by the raw 6-bit input.
using SpTables = std::array<std::array<std::uint32_t, 64>, 8>;
constexpr SpTables make_sp_tables()
{
    SpTables t{};
    for (int box = 0; box < 8; ++box)
        for (int v = 0; v < 64; ++v) {
            // The outer two bits pick the row and the middle four the column: v = 33 (binary
            // 100001) gives row 3, column 0.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            // Box 0's output fills the top nibble and box 7's the bottom. Because P only moves
            // bits, the XOR of the eight table entries equals P applied to the eight outputs side
            // by side.
            const std::uint64_t s = std::uint64_t(S[box][row][col]) << (28 - 4 * box);
            t[std::size_t(box)][std::size_t(v)] = std::uint32_t(permute(s, P, 32, 32));
        }
    return t;
}
constexpr SpTables sp_tables = make_sp_tables();

std::uint64_t apply_bytes(const ByteTables& t, std::uint64_t x)
{
    std::uint64_t out = 0;
    for (int byte = 0; byte < 8; ++byte)
        out |= t[std::size_t(byte)][(x >> (56 - 8 * byte)) & 0xFF];
    return out;
}

std::uint32_t feistel(std::uint32_t r, const std::uint8_t k[8])
{
    // The expansion E gives S-box i the bits 4i .. 4i+5 of R (cyclically,
    // counted from 1 at the top); rotating them down to the low six bits
    // avoids building the 48-bit expanded block.
    std::uint32_t f = 0;
    for (int box = 0; box < 8; ++box)
        f ^= sp_tables[std::size_t(box)][(std::rotl(r, 4 * box + 5) & 0x3F) ^ k[box]];
    return f;
}

void des_block(std::uint32_t& left, std::uint32_t& right, const DesContext& ctx, bool decrypt)
{
    const std::uint64_t x = apply_bytes(ip_tables, (std::uint64_t(left) << 32) | right);
    std::uint32_t l = std::uint32_t(x >> 32), r = std::uint32_t(x);
    for (int round = 0; round < 16; ++round) {
        const std::uint32_t t = r;
        // Decryption runs the same rounds with the subkeys in reverse order.
        r = l ^ feistel(r, ctx.subkeys[decrypt ? 15 - round : round]);
        l = t;
    }
    // The halves are recombined crossed, with R16 on top, before the final permutation; this is
    // what lets reversed subkeys invert encryption.
    const std::uint64_t y = apply_bytes(fp_tables, (std::uint64_t(r) << 32) | l);
    left = std::uint32_t(y >> 32);
    right = std::uint32_t(y);
}

void set_key_bytes(DesContext& ctx, const std::uint8_t* key)
{
    des_schedule_key(get_u32_be(key), get_u32_be(key + 4), ctx);
}

DesContext* contexts(void* ctx)
{
    return static_cast<DesContext*>(ctx);
}

template <int N> void* des_new()
{
    return new DesContext[N];
}

template <int N> void des_free(void* ctx)
{
    if (ctx == nullptr) return;
    secure_zero(ctx, sizeof(DesContext) * N);
    delete[] contexts(ctx);
}

} // namespace

void des_schedule_key(std::uint32_t key_high, std::uint32_t key_low, DesContext& ctx)
{
    const std::uint64_t key = (std::uint64_t(key_high) << 32) | key_low;
    // C is the top 28 of the 56 bits PC1 keeps, and D the bottom 28.
    const std::uint64_t cd = permute(key, PC1, 56, 64); // parity bits dropped
    std::uint32_t c = std::uint32_t(cd >> 28) & 0x0FFFFFFF, d = std::uint32_t(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        // Both halves rotate left within 28 bits; the shifts add up to 28, so C and D return to
        // their starting values after round 16.
        for (int s = 0; s < SHIFTS[round]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const std::uint64_t k = permute((std::uint64_t(c) << 28) | d, PC2, 48, 56);
        // The 48 PC2 bits are split into eight 6-bit groups, with box 0 taking the top group (bits
        // 47 to 42), matching the order feistel uses.
        for (int box = 0; box < 8; ++box)
            ctx.subkeys[round][box] = std::uint8_t((k >> (42 - 6 * box)) & 0x3F);
    }
    // Every key setup zeroes the chaining value. An IV must therefore be set after the key, and
    // the key-file and XDM decryptions depend on this zero IV.
    ctx.iv_left = ctx.iv_right = 0;
}

void des_encrypt_cbc(std::uint8_t* data, int length, DesContext& ctx)
{
    std::uint32_t l = ctx.iv_left, r = ctx.iv_right;
    // Only whole 8-byte blocks are processed, and a shorter tail is left untouched; the last
    // ciphertext block is stored as the IV so the next call continues the chain.
    for (int i = 0; i + 8 <= length; i += 8) {
        l ^= get_u32_be(data + i);
        r ^= get_u32_be(data + i + 4);
        des_block(l, r, ctx, false);
        put_u32_be(data + i, l);
        put_u32_be(data + i + 4, r);
    }
    ctx.iv_left = l;
    ctx.iv_right = r;
}

void des_decrypt_cbc(std::uint8_t* data, int length, DesContext& ctx)
{
    std::uint32_t il = ctx.iv_left, ir = ctx.iv_right;
    for (int i = 0; i + 8 <= length; i += 8) {
        // The ciphertext is read before the in-place write because it chains into the next block.
        const std::uint32_t cl = get_u32_be(data + i), cr = get_u32_be(data + i + 4);
        std::uint32_t l = cl, r = cr;
        des_block(l, r, ctx, true);
        put_u32_be(data + i, l ^ il);
        put_u32_be(data + i + 4, r ^ ir);
        il = cl;
        ir = cr;
    }
    ctx.iv_left = il;
    ctx.iv_right = ir;
}

void des3_outer_cbc_encrypt(std::uint8_t* data, int length, DesContext ctx[3])
{
    // Each block is encrypted with key 1, decrypted with key 2 and encrypted with key 3, all
    // inside one chain; only ctx[0] holds that chain, and the IVs of ctx[1] and ctx[2] are never
    // read.
    std::uint32_t l = ctx[0].iv_left, r = ctx[0].iv_right;
    for (int i = 0; i + 8 <= length; i += 8) {
        l ^= get_u32_be(data + i);
        r ^= get_u32_be(data + i + 4);
        des_block(l, r, ctx[0], false);
        des_block(l, r, ctx[1], true);
        des_block(l, r, ctx[2], false);
        put_u32_be(data + i, l);
        put_u32_be(data + i + 4, r);
    }
    ctx[0].iv_left = l;
    ctx[0].iv_right = r;
}

void des3_outer_cbc_decrypt(std::uint8_t* data, int length, DesContext ctx[3])
{
    std::uint32_t il = ctx[0].iv_left, ir = ctx[0].iv_right;
    for (int i = 0; i + 8 <= length; i += 8) {
        const std::uint32_t cl = get_u32_be(data + i), cr = get_u32_be(data + i + 4);
        std::uint32_t l = cl, r = cr;
        // Undoes the three steps in reverse order with the inverse operations, then XORs with the
        // single chaining value.
        des_block(l, r, ctx[2], true);
        des_block(l, r, ctx[1], false);
        des_block(l, r, ctx[0], true);
        put_u32_be(data + i, l ^ il);
        put_u32_be(data + i + 4, r ^ ir);
        il = cl;
        ir = cr;
    }
    ctx[0].iv_left = il;
    ctx[0].iv_right = ir;
}

void des3_set_key(void* ctx, const std::uint8_t* key)
{
    // Schedules three 8-byte keys from 24 consecutive bytes, and each setup zeroes that context's
    // IV.
    DesContext* c = contexts(ctx);
    set_key_bytes(c[0], key);
    set_key_bytes(c[1], key + 8);
    set_key_bytes(c[2], key + 16);
}

void des_set_key(void* ctx, const std::uint8_t* key)
{
    set_key_bytes(contexts(ctx)[0], key);
}

void des_set_iv(void* ctx, const std::uint8_t* iv)
{
    // Only context 0's chain is used by outer-CBC triple DES and by single DES, so only that IV is
    // set.
    DesContext& c = contexts(ctx)[0];
    c.iv_left = get_u32_be(iv);
    c.iv_right = get_u32_be(iv + 4);
}

void des3_ssh2_encrypt(void* ctx, std::uint8_t* data, int length)
{
    des3_outer_cbc_encrypt(data, length, contexts(ctx));
}

void des3_ssh2_decrypt(void* ctx, std::uint8_t* data, int length)
{
    des3_outer_cbc_decrypt(data, length, contexts(ctx));
}

void des_encrypt_blocks(void* ctx, std::uint8_t* data, int length)
{
    des_encrypt_cbc(data, length, contexts(ctx)[0]);
}

void des_ssh2_decrypt(void* ctx, std::uint8_t* data, int length)
{
    des_decrypt_cbc(data, length, contexts(ctx)[0]);
}

void des3_ssh1_session_key(void* ctx, const std::uint8_t* key)
{
    // Contexts 0 to 2 serve encryption and 3 to 5 decryption, all scheduled from the same first 24
    // bytes, so each direction keeps its own three chains.
    des3_set_key(contexts(ctx), key);
    des3_set_key(contexts(ctx) + 3, key);
}

void des3_ssh1_encrypt(void* ctx, std::uint8_t* data, int length)
{
    // SSH-1 triple DES is three whole single-DES CBC passes, each with its
    // own chain (inner CBC).
    DesContext* c = contexts(ctx);
    des_encrypt_cbc(data, length, c[0]);
    des_decrypt_cbc(data, length, c[1]);
    des_encrypt_cbc(data, length, c[2]);
}

void des3_ssh1_decrypt(void* ctx, std::uint8_t* data, int length)
{
    // Context 5 holds key 3 and context 3 holds key 1, so these passes undo des3_ssh1_encrypt's in
    // reverse order, each with its own decryption-side chain.
    DesContext* c = contexts(ctx);
    des_decrypt_cbc(data, length, c[5]);
    des_encrypt_cbc(data, length, c[4]);
    des_decrypt_cbc(data, length, c[3]);
}

void des_ssh1_session_key(void* ctx, const std::uint8_t* key)
{
    // Context 0 carries the encryption chain and context 1 the decryption chain.
    set_key_bytes(contexts(ctx)[0], key);
    set_key_bytes(contexts(ctx)[1], key);
}

void des_ssh1_decrypt(void* ctx, std::uint8_t* data, int length)
{
    des_decrypt_cbc(data, length, contexts(ctx)[1]);
}

void des3_decrypt_key_file(const std::uint8_t key[16], std::uint8_t* data, int length)
{
    // Two-key triple DES: key 3 is key 1.
    DesContext c[3];
    // Keying starts every chain at zero. The passes below undo an inner-CBC encryption done as
    // encrypt with key 1, decrypt with key 2, encrypt with key 1.
    set_key_bytes(c[0], key);
    set_key_bytes(c[1], key + 8);
    set_key_bytes(c[2], key);
    des_decrypt_cbc(data, length, c[2]);
    des_encrypt_cbc(data, length, c[1]);
    des_decrypt_cbc(data, length, c[0]);
    secure_zero(c, sizeof c);
}

void des_xdm_key_setup(const std::uint8_t key[7], DesContext& ctx)
{
    // XDM-AUTHORIZATION-1 keys are 56 bits; each group of seven becomes the
    // upper seven bits of a DES key byte (whose parity bit is ignored).
    std::uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | key[i];
    std::uint8_t full[8];
    // For i = 0 the shift of 49 takes bits 55 to 49, the top seven bits of key[0]; for i = 7 it
    // takes the low seven bits of key[6]. The shift left by 1 leaves each parity bit 0.
    for (int i = 0; i < 8; ++i)
        full[i] = std::uint8_t(((bits >> (49 - 7 * i)) & 0x7F) << 1);
    set_key_bytes(ctx, full);
    // Wipes the expanded key from the stack once it is scheduled.
    secure_zero(full, sizeof full);
}

void des_decrypt_xdm_auth(const std::uint8_t key[7], std::uint8_t* data, int /*length*/)
{
    DesContext c;
    des_xdm_key_setup(key, c);
    // Three blocks, decrypted from the zero IV left by key setup.
    des_decrypt_cbc(data, 24, c);
    secure_zero(&c, sizeof c);
}

namespace {
// Both use 8-byte blocks; 168 and 56 are the key bits left after dropping parity, for three keys
// and for one.
const CipherAlgorithm ssh_3des = {des_new<3>,        des_free<3>, des_set_iv, des3_set_key, des3_ssh2_encrypt,
                                  des3_ssh2_decrypt, "3des-cbc",  8,          168,          "triple-DES"};
const CipherAlgorithm ssh_des = {des_new<1>,       des_free<1>, des_set_iv, des_set_key, des_encrypt_blocks,
                                 des_ssh2_decrypt, "des-cbc",   8,          56,          "single-DES"};
const CipherAlgorithm* const list_3des[] = {&ssh_3des};
const CipherAlgorithm* const list_des[] = {&ssh_des};
} // namespace

const CipherList ciphers_3des = {1, list_3des};
const CipherList ciphers_des = {1, list_des};
// Six contexts for SSH-1 triple DES (three per direction) and two for single DES (one chain per
// direction).
const Ssh1Cipher ssh1_cipher_3des = {des_new<6>,        des_free<6>, des3_ssh1_session_key, des3_ssh1_encrypt,
                                     des3_ssh1_decrypt, 8,           "triple-DES"};
const Ssh1Cipher ssh1_cipher_des = {des_new<2>,       des_free<2>, des_ssh1_session_key, des_encrypt_blocks,
                                    des_ssh1_decrypt, 8,           "single-DES"};

} // namespace korvit
