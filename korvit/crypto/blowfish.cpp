/*
 * Blowfish and its CBC mode for the SSH-2 and SSH-1 cipher tables at the end of the file.
 * blowfish_key_setup builds a context's P array and S-boxes from the included initial tables and
 * the key. encrypt_block and decrypt_block run the 16 rounds. The CBC templates differ only in
 * byte order: big-endian words for SSH-2, little-endian for SSH-1. The chaining value stays in the
 * context between calls, so successive buffers form one chain; SSH-1 uses two contexts, one chain
 * per direction.
 */
#include <cstring>

#include "cipher.h"
#include "secure.h"

namespace korvit {
namespace {

#include "blowfish_pi.inc"

// The bytes of x, most significant first, index S-boxes 0 to 3, and the lookups are combined by
// add, xor, add, with each addition wrapping modulo 2^32.
std::uint32_t F(const BlowfishContext& c, std::uint32_t x)
{
    return ((c.s[0][x >> 24] + c.s[1][(x >> 16) & 0xFF]) ^ c.s[2][(x >> 8) & 0xFF]) + c.s[3][x & 0xFF];
}

void encrypt_block(const BlowfishContext& c, std::uint32_t& left, std::uint32_t& right)
{
    std::uint32_t l = left, r = right;
    // Each pass does two rounds, so the halves swap roles without an explicit swap; after 16
    // rounds P[16] and P[17] whiten the halves, and storing them crossed undoes the last swap.
    for (int i = 0; i < 16; i += 2) {
        l ^= c.p[i];
        r ^= F(c, l);
        r ^= c.p[i + 1];
        l ^= F(c, r);
    }
    l ^= c.p[16];
    r ^= c.p[17];
    left = r;
    right = l;
}

void decrypt_block(const BlowfishContext& c, std::uint32_t& left, std::uint32_t& right)
{
    std::uint32_t l = left, r = right;
    // The same rounds with P taken from 17 down to 2, then P[1] and P[0], so this inverts
    // encrypt_block for the same context.
    for (int i = 17; i > 1; i -= 2) {
        l ^= c.p[i];
        r ^= F(c, l);
        r ^= c.p[i - 1];
        l ^= F(c, r);
    }
    l ^= c.p[1];
    r ^= c.p[0];
    left = r;
    right = l;
}

using WordGet = std::uint32_t (*)(const std::uint8_t*);
using WordPut = void (*)(std::uint8_t*, std::uint32_t);

// Only whole 8-byte blocks are processed, and a shorter tail is left untouched; the last
// ciphertext block is stored as the IV so the next call continues the chain.
template <WordGet Get, WordPut Put> void cbc_encrypt(std::uint8_t* data, int length, BlowfishContext& c)
{
    std::uint32_t l = c.iv_left, r = c.iv_right;
    for (int i = 0; i + 8 <= length; i += 8) {
        l ^= Get(data + i);
        r ^= Get(data + i + 4);
        encrypt_block(c, l, r);
        Put(data + i, l);
        Put(data + i + 4, r);
    }
    c.iv_left = l;
    c.iv_right = r;
}

template <WordGet Get, WordPut Put> void cbc_decrypt(std::uint8_t* data, int length, BlowfishContext& c)
{
    std::uint32_t il = c.iv_left, ir = c.iv_right;
    for (int i = 0; i + 8 <= length; i += 8) {
        // The ciphertext is read before the in-place write overwrites it, because it chains into
        // the next block.
        const std::uint32_t cl = Get(data + i), cr = Get(data + i + 4);
        std::uint32_t l = cl, r = cr;
        decrypt_block(c, l, r);
        Put(data + i, l ^ il);
        Put(data + i + 4, r ^ ir);
        il = cl;
        ir = cr;
    }
    c.iv_left = il;
    c.iv_right = ir;
}

BlowfishContext* blowfish_contexts(void* ctx)
{
    return static_cast<BlowfishContext*>(ctx);
}

template <int N> void* blowfish_new()
{
    return new BlowfishContext[N];
}

template <int N> void blowfish_free(void* ctx)
{
    if (ctx == nullptr) return;
    // Wipes the key schedules and chaining values of all N contexts before releasing them.
    secure_zero(ctx, sizeof(BlowfishContext) * N);
    delete[] blowfish_contexts(ctx);
}

} // namespace

void blowfish_key_setup(BlowfishContext& c, const std::uint8_t* key, int length)
{
    std::memcpy(c.s, blowfish_initial_s, sizeof c.s);
    int k = 0;
    for (int i = 0; i < 18; ++i) {
        std::uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            // Key bytes are read cyclically because k wraps to 0 at length, so a 16-byte key is
            // taken four and a half times over the 72 bytes.
            w = (w << 8) | key[k];
            if (++k >= length) k = 0;
        }
        c.p[i] = blowfish_initial_p[i] ^ w;
    }
    // An all-zero block is encrypted over and over with the schedule being built, and each output
    // replaces the next P pair and then each S-box pair: 9 + 512 encryptions. Each step uses the
    // entries changed before it, so this order is fixed.
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        encrypt_block(c, l, r);
        c.p[i] = l;
        c.p[i + 1] = r;
    }
    for (auto& box : c.s)
        for (int i = 0; i < 256; i += 2) {
            encrypt_block(c, l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    // Keying zeroes the chaining value, so an IV must be set after the key.
    c.iv_left = c.iv_right = 0;
}

void blowfish_msb_cbc_encrypt(std::uint8_t* data, int length, BlowfishContext& ctx)
{
    cbc_encrypt<get_u32_be, put_u32_be>(data, length, ctx);
}

void blowfish_msb_cbc_decrypt(std::uint8_t* data, int length, BlowfishContext& ctx)
{
    cbc_decrypt<get_u32_be, put_u32_be>(data, length, ctx);
}

void blowfish_lsb_cbc_encrypt(std::uint8_t* data, int length, BlowfishContext& ctx)
{
    cbc_encrypt<get_u32_le, put_u32_le>(data, length, ctx);
}

void blowfish_lsb_cbc_decrypt(std::uint8_t* data, int length, BlowfishContext& ctx)
{
    cbc_decrypt<get_u32_le, put_u32_le>(data, length, ctx);
}

void blowfish_set_key(void* ctx, const std::uint8_t* key)
{
    blowfish_key_setup(blowfish_contexts(ctx)[0], key, 16);
}

void blowfish_set_iv(void* ctx, const std::uint8_t* iv)
{
    BlowfishContext& c = blowfish_contexts(ctx)[0];
    c.iv_left = get_u32_be(iv);
    c.iv_right = get_u32_be(iv + 4);
}

void blowfish_ssh2_encrypt(void* ctx, std::uint8_t* data, int length)
{
    blowfish_msb_cbc_encrypt(data, length, blowfish_contexts(ctx)[0]);
}

void blowfish_ssh2_decrypt(void* ctx, std::uint8_t* data, int length)
{
    blowfish_msb_cbc_decrypt(data, length, blowfish_contexts(ctx)[0]);
}

void blowfish_ssh1_session_key(void* ctx, const std::uint8_t* key)
{
    // The 32-byte key schedule is copied so that encryption (context 0) and decryption (context 1)
    // keep separate chains, both starting from zero.
    blowfish_key_setup(blowfish_contexts(ctx)[0], key, 32);
    blowfish_contexts(ctx)[1] = blowfish_contexts(ctx)[0];
}

void blowfish_ssh1_encrypt(void* ctx, std::uint8_t* data, int length)
{
    blowfish_lsb_cbc_encrypt(data, length, blowfish_contexts(ctx)[0]);
}

void blowfish_ssh1_decrypt(void* ctx, std::uint8_t* data, int length)
{
    blowfish_lsb_cbc_decrypt(data, length, blowfish_contexts(ctx)[1]);
}

namespace {
const CipherAlgorithm ssh_blowfish = {blowfish_new<1>,
                                      blowfish_free<1>,
                                      blowfish_set_iv,
                                      blowfish_set_key,
                                      blowfish_ssh2_encrypt,
                                      blowfish_ssh2_decrypt,
                                      "blowfish-cbc",
                                      8,
                                      128,
                                      "Blowfish"};
const CipherAlgorithm* const list_blowfish[] = {&ssh_blowfish};
} // namespace

const CipherList ciphers_blowfish = {1, list_blowfish};
const Ssh1Cipher ssh1_cipher_blowfish = {blowfish_new<2>,
                                         blowfish_free<2>,
                                         blowfish_ssh1_session_key,
                                         blowfish_ssh1_encrypt,
                                         blowfish_ssh1_decrypt,
                                         8,
                                         "Blowfish"};

} // namespace korvit
