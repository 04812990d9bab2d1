// HMAC (RFC 2104, 64-byte block) over SHA-1 and MD5, and the operation
// tables through which the SSH-2 transport picks a packet MAC by name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash.h"

namespace korvit {

struct HmacSha1Context
{
    Sha1State inner, outer; // each has absorbed its padded key block
};
struct HmacMd5Context
{
    Md5State inner, outer;
};

// Operation table of an SSH-2 packet MAC. Contexts come from new_context
// uninitialised and are usable once set_key has run; free_context wipes and
// releases them. generate writes mac_len bytes right after the packet (the
// caller leaves room); verify answers 1 when those bytes are the MAC, else 0.
struct MacAlgorithm
{
    void* (*new_context)();
    void (*free_context)(void* ctx);
    void (*set_key)(void* ctx, const std::uint8_t* key);
    void (*generate)(void* ctx, std::uint8_t* packet, int length, std::uint32_t sequence);
    int (*verify)(void* ctx, const std::uint8_t* packet, int length, std::uint32_t sequence);
    const char* name;
    int mac_len;
};

extern const MacAlgorithm mac_hmac_sha1;
// For peers with the SSH2 HMAC bug: keyed with only the first 16 key bytes.
extern const MacAlgorithm mac_hmac_sha1_buggy;
extern const MacAlgorithm mac_hmac_md5;

void* hmac_sha1_new();
void* hmac_md5_new();
void hmac_sha1_free(void* ctx);
void hmac_md5_free(void* ctx);

void hmac_sha1_key(HmacSha1Context& ctx, const std::uint8_t* key, int length);
void hmac_md5_key(HmacMd5Context& ctx, const std::uint8_t* key, int length);
void hmac_sha1_set_key(void* ctx, const std::uint8_t* key);       // 20 bytes
void hmac_sha1_set_key_buggy(void* ctx, const std::uint8_t* key); // first 16 of 20 bytes
void hmac_md5_set_key(void* ctx, const std::uint8_t* key);        // 16 bytes

void hmac_sha1_generate(void* ctx, std::uint8_t* packet, int length, std::uint32_t sequence);
void hmac_md5_generate(void* ctx, std::uint8_t* packet, int length, std::uint32_t sequence);
[[nodiscard]] int hmac_sha1_verify(void* ctx, const std::uint8_t* packet, int length, std::uint32_t sequence);
[[nodiscard]] int hmac_md5_verify(void* ctx, const std::uint8_t* packet, int length, std::uint32_t sequence);

// One-shot HMAC-SHA1 without a sequence number (private-key file MACs).
void hmac_sha1_oneshot(const std::uint8_t* key, int key_length, const void* data, std::size_t length,
                       std::uint8_t out[20]);

} // namespace korvit
