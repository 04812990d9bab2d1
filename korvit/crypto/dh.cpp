/*
 * Builds and runs a Diffie-Hellman key exchange. A context holds the prime p, the generator g, q =
 * floor(p / 2) and a mask derived from q. The context comes either from the fixed 128-byte prime
 * with g = 2, or from a group the caller supplies. dh_make_e must run before dh_compute_k: it
 * picks the secret exponent x, which dh_compute_k later raises the peer's f to. dh_free releases
 * x, e, p, q, qmask and g.
 */
#include <vector>

#include "pubkey.h"
#include "random.h"

namespace korvit {
namespace {

// RFC 2409 §6.2, the second Oakley group:
// p = 2^1024 − 2^960 − 1 + 2^64·(⌊2^894·π⌋ + 129093).
constexpr std::uint8_t group1_prime[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6,
    0x49, 0x28, 0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Takes ownership of p and g as passed. q is p shifted right one bit: for p = 23, q = 11, and q is
// the upper bound for x in dh_make_e.
DhContext* make_context(Bignum p, Bignum g)
{
    auto* ctx = new DhContext;
    ctx->p = p;
    ctx->g = g;
    ctx->q = bignum_shift_right(p, 1);
    ctx->qmask = bignum_bit_mask(ctx->q);
    return ctx;
}

} // namespace

DhContext* dh_init_group1()
{
    const std::uint8_t two = 2;
    return make_context(bignum_from_be_bytes(group1_prime, sizeof group1_prime),
                        bignum_from_be_bytes(&two, 1));
}

// Copies both numbers, so the context owns its own and the caller keeps p and g.
DhContext* dh_setup_group_exchange(ConstBignum p, ConstBignum g)
{
    return make_context(bignum_copy(p), bignum_copy(g));
}

// Redraws x until 1 < x < q. The returned e stays owned by the context and is freed by the next
// call or by dh_free.
ConstBignum dh_make_e(DhContext* ctx, int bits)
{
    const int qbits = bignum_bit_count(ctx->qmask);
    for (;;) {
        bignum_free(ctx->x);
        ctx->x = nullptr;
        // A requested size of qbits or more could never give x < q (x has
        // bits + 1 bits), so it falls back to the masked form, as 0 does.
        if (bits <= 0 || bits >= qbits) {
            // Writes qmask in the SSH-1 form, a 2-byte length followed by the value. Every value
            // byte is then ANDed with a random byte and the result is read back as x, so x never
            // has more bits than qmask.
            std::vector<std::uint8_t> buf(std::size_t(ssh1_bignum_length(ctx->qmask)));
            ssh1_put_mpint(buf.data(), ctx->qmask);
            for (std::size_t i = 2; i < buf.size(); ++i)
                buf[i] &= std::uint8_t(random_pool_byte());
            (void)ssh1_get_mpint(buf.data(), int(buf.size()), &ctx->x);
            secure_zero(buf.data(), buf.size());
        } else {
            // Sets bit number bits, then fills bits 0 to bits − 1 at random: for bits = 3, x lies
            // in 8..15.
            ctx->x = bignum_power_of_two(bits);
            int byte = 0;
            for (int i = 0; i < bits; ++i) {
                if (i % 8 == 0) byte = random_pool_byte();
                bignum_put_bit(ctx->x, i, (byte >> (i % 8)) & 1);
            }
            // Clears the last random byte.
            byte = 0;
        }
        if (bignum_compare(ctx->x, bignum_one) > 0 && bignum_compare(ctx->x, ctx->q) < 0) break;
    }
    bignum_free(ctx->e);
    ctx->e = bignum_modpow(ctx->g, ctx->x, ctx->p);
    return ctx->e;
}

// Returns a new f^x mod p, or null when dh_make_e has not yet drawn x.
Bignum dh_compute_k(DhContext* ctx, ConstBignum f)
{
    // RFC 4253 §8 asks for f in [1, p−1]; 1 and p − 1 are refused as well,
    // since they confine the shared secret to {1, p − 1} whatever x is.
    if (ctx->x == nullptr || f == nullptr) return nullptr;
    BignumPtr pm1(bignum_copy(ctx->p));
    bignum_decrement(pm1.get());
    if (bignum_compare(f, bignum_one) <= 0 || bignum_compare(f, pm1.get()) >= 0) return nullptr;
    return bignum_modpow(f, ctx->x, ctx->p);
}

void dh_free(DhContext* ctx)
{
    if (ctx == nullptr) return;
    for (Bignum n : {ctx->x, ctx->e, ctx->p, ctx->q, ctx->qmask, ctx->g})
        bignum_free(n);
    delete ctx;
}

} // namespace korvit
