/*
 * Computes HMAC-SHA1 and HMAC-MD5 for SSH packets. Keying hashes the padded key into an inner and
 * an outer state once. Each packet MAC then starts from copies of those two states, which leaves
 * the context reusable. A context from the _new functions must be keyed by a set_key function
 * before generate or verify, and the _free functions wipe it before deleting. hmac_sha1_oneshot
 * applies HMAC-SHA1 to arbitrary data without a sequence number.
 */
#include "mac.h"

#include <cstring>

#include "secure.h"

namespace korvit {
namespace {

// Both hashes use a 64-byte block. Pad bytes past the key keep 0x36 or 0x5C unchanged, which is
// the same as padding the key with zeros. For a 20-byte key, bytes 0..19 are XORed and bytes
// 20..63 stay as they are.
template <class State, void (*Init)(State&), void (*Update)(State&, const void*, std::size_t)>
void hmac_key(State& inner, State& outer, const std::uint8_t* key, int length)
{
    // RFC 2104: the key is XORed into a block of 0x36 (inner) and 0x5C (outer).
    // Longer keys have been hashed down by the callers below.
    std::uint8_t pad[64];
    // Clamps n so that at most 64 key bytes are read.
    const int n = length < 64 ? length : 64;
    std::memset(pad, 0x36, sizeof pad);
    for (int i = 0; i < n; ++i)
        pad[i] ^= key[i];
    Init(inner);
    Update(inner, pad, sizeof pad);
    std::memset(pad, 0x5C, sizeof pad);
    for (int i = 0; i < n; ++i)
        pad[i] ^= key[i];
    Init(outer);
    Update(outer, pad, sizeof pad);
    secure_zero(pad, sizeof pad);
}

// RFC 4253 §6.4: mac = MAC(key, sequence_number || unencrypted_packet).
void hmac_sha1_compute(const HmacSha1Context& ctx, const std::uint8_t* packet, int length,
                       std::uint32_t sequence, std::uint8_t out[20])
{
    // The sequence number goes first, as 4 big-endian bytes.
    std::uint8_t seq[4];
    put_u32_be(seq, sequence);
    // Works on a copy, so the keyed inner and outer states survive for the next packet.
    Sha1State s = ctx.inner;
    sha1_update(s, seq, 4);
    sha1_update(s, packet, std::size_t(length));
    std::uint8_t inner[20];
    sha1_final(s, inner);
    s = ctx.outer;
    sha1_update(s, inner, sizeof inner);
    sha1_final(s, out);
    secure_zero(inner, sizeof inner);
}

void hmac_md5_compute(const HmacMd5Context& ctx, const std::uint8_t* packet, int length,
                      std::uint32_t sequence, std::uint8_t out[16])
{
    std::uint8_t seq[4];
    put_u32_be(seq, sequence);
    Md5State s = ctx.inner;
    md5_update(s, seq, 4);
    md5_update(s, packet, std::size_t(length));
    std::uint8_t inner[16];
    md5_final(inner, s);
    s = ctx.outer;
    md5_update(s, inner, sizeof inner);
    md5_final(out, s);
    secure_zero(inner, sizeof inner);
}

} // namespace

// The context is unkeyed until a set_key function runs on it.
void* hmac_sha1_new()
{
    return new HmacSha1Context;
}

void* hmac_md5_new()
{
    return new HmacMd5Context;
}

// Accepts null. The keyed states are wiped before the memory is released.
void hmac_sha1_free(void* ctx)
{
    auto* c = static_cast<HmacSha1Context*>(ctx);
    if (c == nullptr) return;
    secure_zero(c, sizeof *c);
    delete c;
}

void hmac_md5_free(void* ctx)
{
    auto* c = static_cast<HmacMd5Context*>(ctx);
    if (c == nullptr) return;
    secure_zero(c, sizeof *c);
    delete c;
}

// A key of up to 64 bytes is used as is. A longer one is first reduced to its 20-byte SHA-1
// digest.
void hmac_sha1_key(HmacSha1Context& ctx, const std::uint8_t* key, int length)
{
    if (length > 64) {
        // RFC 2104 §2: a key longer than the block is replaced by its hash.
        std::uint8_t digest[20];
        sha1_simple(key, std::size_t(length), digest);
        hmac_key<Sha1State, sha1_init, sha1_update>(ctx.inner, ctx.outer, digest, 20);
        secure_zero(digest, sizeof digest);
        return;
    }
    hmac_key<Sha1State, sha1_init, sha1_update>(ctx.inner, ctx.outer, key, length);
}

void hmac_md5_key(HmacMd5Context& ctx, const std::uint8_t* key, int length)
{
    // A longer key is reduced to its 16-byte MD5 digest.
    if (length > 64) {
        std::uint8_t digest[16];
        Md5State s;
        md5_init(s);
        md5_update(s, key, std::size_t(length));
        md5_final(digest, s);
        hmac_key<Md5State, md5_init, md5_update>(ctx.inner, ctx.outer, digest, 16);
        secure_zero(digest, sizeof digest);
        return;
    }
    hmac_key<Md5State, md5_init, md5_update>(ctx.inner, ctx.outer, key, length);
}

// Key lengths are fixed here: 20 bytes for HMAC-SHA1, 16 for the buggy variant and 16 for
// HMAC-MD5.
void hmac_sha1_set_key(void* ctx, const std::uint8_t* key)
{
    hmac_sha1_key(*static_cast<HmacSha1Context*>(ctx), key, 20);
}

void hmac_sha1_set_key_buggy(void* ctx, const std::uint8_t* key)
{
    hmac_sha1_key(*static_cast<HmacSha1Context*>(ctx), key, 16);
}

void hmac_md5_set_key(void* ctx, const std::uint8_t* key)
{
    hmac_md5_key(*static_cast<HmacMd5Context*>(ctx), key, 16);
}

// Writes the MAC directly after the packet, so the buffer needs length + 20 bytes of room.
// hmac_md5_generate likewise needs length + 16.
void hmac_sha1_generate(void* ctx, std::uint8_t* packet, int length, std::uint32_t sequence)
{
    hmac_sha1_compute(*static_cast<HmacSha1Context*>(ctx), packet, length, sequence, packet + length);
}

void hmac_md5_generate(void* ctx, std::uint8_t* packet, int length, std::uint32_t sequence)
{
    hmac_md5_compute(*static_cast<HmacMd5Context*>(ctx), packet, length, sequence, packet + length);
}

// Compares the computed MAC with the bytes right after the packet and returns the result of
// constant_time_equal. The local copy is wiped afterwards.
int hmac_sha1_verify(void* ctx, const std::uint8_t* packet, int length, std::uint32_t sequence)
{
    std::uint8_t mac[20];
    hmac_sha1_compute(*static_cast<HmacSha1Context*>(ctx), packet, length, sequence, mac);
    const int ok = constant_time_equal(mac, packet + length, sizeof mac);
    secure_zero(mac, sizeof mac);
    return ok;
}

int hmac_md5_verify(void* ctx, const std::uint8_t* packet, int length, std::uint32_t sequence)
{
    std::uint8_t mac[16];
    hmac_md5_compute(*static_cast<HmacMd5Context*>(ctx), packet, length, sequence, mac);
    const int ok = constant_time_equal(mac, packet + length, sizeof mac);
    secure_zero(mac, sizeof mac);
    return ok;
}

// Hashes straight into the context's own states rather than into copies, because the local context
// is wiped and discarded afterwards.
void hmac_sha1_oneshot(const std::uint8_t* key, int key_length, const void* data, std::size_t length,
                       std::uint8_t out[20])
{
    HmacSha1Context ctx;
    hmac_sha1_key(ctx, key, key_length);
    std::uint8_t inner[20];
    sha1_update(ctx.inner, data, length);
    sha1_final(ctx.inner, inner);
    sha1_update(ctx.outer, inner, sizeof inner);
    sha1_final(ctx.outer, out);
    secure_zero(inner, sizeof inner);
    secure_zero(&ctx, sizeof ctx);
}

// The buggy table differs from mac_hmac_sha1 only in keying with 16 bytes; both carry the name
// "hmac-sha1" and a 20-byte MAC.
const MacAlgorithm mac_hmac_sha1 = {
    hmac_sha1_new, hmac_sha1_free, hmac_sha1_set_key, hmac_sha1_generate, hmac_sha1_verify, "hmac-sha1", 20};
const MacAlgorithm mac_hmac_sha1_buggy = {hmac_sha1_new,
                                          hmac_sha1_free,
                                          hmac_sha1_set_key_buggy,
                                          hmac_sha1_generate,
                                          hmac_sha1_verify,
                                          "hmac-sha1",
                                          20};
const MacAlgorithm mac_hmac_md5 = {
    hmac_md5_new, hmac_md5_free, hmac_md5_set_key, hmac_md5_generate, hmac_md5_verify, "hmac-md5", 16};

} // namespace korvit
