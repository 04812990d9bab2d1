// SHA-1 (FIPS 180-1), MD5 (RFC 1321) and SHA-512 (FIPS 180-2).
// States are plain records: copying one forks the hash, and a copy continues
// independently (the HMAC code relies on this). A final leaves the state spent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvit {

struct Sha1State
{
    std::uint32_t h[5];
    std::uint8_t block[64];
    int fill;
    std::uint32_t len_high, len_low; // message length in bytes
};

struct Md5State
{
    std::uint32_t h[4];
    std::uint8_t block[64];
    int fill;
    std::uint32_t len_high, len_low; // message length in bytes
};

struct Sha512State
{
    std::uint64_t h[8];
    std::uint8_t block[128];
    int fill;
    std::uint32_t len[4]; // message length in bytes, most significant word first
};

void sha1_init(Sha1State& s);
void sha1_update(Sha1State& s, const void* data, std::size_t length);
void sha1_final(Sha1State& s, std::uint8_t digest[20]);
void sha1_simple(const void* data, std::size_t length, std::uint8_t digest[20]);
// The bare SHA-1 compression function: one block of sixteen message words,
// no padding. The chaining words are updated in place.
void sha1_block(std::uint32_t h[5], const std::uint32_t w[16]);

void md5_init(Md5State& s);
void md5_update(Md5State& s, const void* data, std::size_t length);
// The digest comes first here, unlike sha1_final and sha512_final.
void md5_final(std::uint8_t digest[16], Md5State& s);

void sha512_init(Sha512State& s);
void sha512_update(Sha512State& s, const void* data, std::size_t length);
void sha512_final(Sha512State& s, std::uint8_t digest[64]);

} // namespace korvit
