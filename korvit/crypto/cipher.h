// Block ciphers in CBC mode: DES and triple DES (FIPS 46-3), Blowfish and AES
// (FIPS 197), with the operation tables of the SSH-2 transport and the SSH-1
// protocol, and the one-shot decryptions of key files and XDM data.
//
// Every mode works in place on a buffer whose length is a multiple of the
// block size (8 bytes, 16 for AES); the callers guarantee it. Contexts come
// from new_context uninitialised; free_context wipes and releases them.
#pragma once

#include <cstdint>

namespace korvit {

struct DesContext
{
    std::uint8_t subkeys[16][8];     // per round: eight 6-bit S-box key groups
    std::uint32_t iv_left, iv_right; // CBC chaining value, big-endian halves
};

struct BlowfishContext
{
    std::uint32_t s[4][256];
    std::uint32_t p[18];
    std::uint32_t iv_left, iv_right;
};

struct AesContext
{
    std::uint32_t enc_keys[15][4];
    std::uint32_t dec_keys[15][4]; // the equivalent inverse cipher's schedule
    // The same schedules as bytes (FIPS 197 order), for the AES instructions.
    alignas(16) std::uint8_t enc_bytes[15][16];
    alignas(16) std::uint8_t dec_bytes[15][16];
    bool use_instructions; // the processor's AES instructions, chosen when keyed
    int rounds;
    void (*encrypt_block)(const AesContext& ctx, std::uint32_t block[4]);
    void (*decrypt_block)(const AesContext& ctx, std::uint32_t block[4]);
    std::uint32_t iv[4];
};

// Operation table of an SSH-2 cipher.
struct CipherAlgorithm
{
    void* (*new_context)();
    void (*free_context)(void* ctx);
    void (*set_iv)(void* ctx, const std::uint8_t* iv);
    void (*set_key)(void* ctx, const std::uint8_t* key);
    void (*encrypt)(void* ctx, std::uint8_t* data, int length);
    void (*decrypt)(void* ctx, std::uint8_t* data, int length);
    const char* name;
    int block_size; // bytes
    int key_bits;
    const char* display_name;
};

// The names offered for one cipher choice of the settings, in order.
struct CipherList
{
    int count;
    const CipherAlgorithm* const* list;
};

// Operation table of an SSH-1 cipher: one context holds both directions.
struct Ssh1Cipher
{
    void* (*new_context)();
    void (*free_context)(void* ctx);
    void (*set_session_key)(void* ctx, const std::uint8_t* key); // 32 bytes
    void (*encrypt)(void* ctx, std::uint8_t* data, int length);
    void (*decrypt)(void* ctx, std::uint8_t* data, int length);
    int block_size;
    const char* display_name;
};

extern const CipherList ciphers_3des;
extern const CipherList ciphers_des;
extern const CipherList ciphers_blowfish;
extern const CipherList ciphers_aes;
extern const Ssh1Cipher ssh1_cipher_3des;
extern const Ssh1Cipher ssh1_cipher_des;
extern const Ssh1Cipher ssh1_cipher_blowfish;

// DES family.
void des_schedule_key(std::uint32_t key_high, std::uint32_t key_low, DesContext& ctx);
void des_encrypt_cbc(std::uint8_t* data, int length, DesContext& ctx);
void des_decrypt_cbc(std::uint8_t* data, int length, DesContext& ctx);
void des3_outer_cbc_encrypt(std::uint8_t* data, int length, DesContext ctx[3]);
void des3_outer_cbc_decrypt(std::uint8_t* data, int length, DesContext ctx[3]);
void des3_set_key(void* ctx, const std::uint8_t* key); // 24 bytes
void des_set_key(void* ctx, const std::uint8_t* key);  // 8 bytes
void des_set_iv(void* ctx, const std::uint8_t* iv);
void des3_ssh2_encrypt(void* ctx, std::uint8_t* data, int length);
void des3_ssh2_decrypt(void* ctx, std::uint8_t* data, int length);
void des_encrypt_blocks(void* ctx, std::uint8_t* data, int length);
void des_ssh2_decrypt(void* ctx, std::uint8_t* data, int length);
void des3_ssh1_session_key(void* ctx, const std::uint8_t* key);
void des3_ssh1_encrypt(void* ctx, std::uint8_t* data, int length);
void des3_ssh1_decrypt(void* ctx, std::uint8_t* data, int length);
void des_ssh1_session_key(void* ctx, const std::uint8_t* key);
void des_ssh1_decrypt(void* ctx, std::uint8_t* data, int length);
void des3_decrypt_key_file(const std::uint8_t key[16], std::uint8_t* data, int length);
void des_xdm_key_setup(const std::uint8_t key[7], DesContext& ctx);
// Decrypts exactly 24 bytes; the length argument is not used.
void des_decrypt_xdm_auth(const std::uint8_t key[7], std::uint8_t* data, int length);

// Blowfish family.
void blowfish_key_setup(BlowfishContext& ctx, const std::uint8_t* key, int length);
void blowfish_msb_cbc_encrypt(std::uint8_t* data, int length, BlowfishContext& ctx);
void blowfish_msb_cbc_decrypt(std::uint8_t* data, int length, BlowfishContext& ctx);
void blowfish_lsb_cbc_encrypt(std::uint8_t* data, int length, BlowfishContext& ctx);
void blowfish_lsb_cbc_decrypt(std::uint8_t* data, int length, BlowfishContext& ctx);
void blowfish_set_key(void* ctx, const std::uint8_t* key); // 16 bytes
void blowfish_set_iv(void* ctx, const std::uint8_t* iv);
void blowfish_ssh2_encrypt(void* ctx, std::uint8_t* data, int length);
void blowfish_ssh2_decrypt(void* ctx, std::uint8_t* data, int length);
void blowfish_ssh1_session_key(void* ctx, const std::uint8_t* key);
void blowfish_ssh1_encrypt(void* ctx, std::uint8_t* data, int length);
void blowfish_ssh1_decrypt(void* ctx, std::uint8_t* data, int length);

// AES family.
void aes_prepare(AesContext& ctx, const std::uint8_t* key, int length); // 16, 24 or 32
void aes_cbc_encrypt(std::uint8_t* data, int length, AesContext& ctx);
void aes_cbc_decrypt(std::uint8_t* data, int length, AesContext& ctx);
void aes128_set_key(void* ctx, const std::uint8_t* key);
void aes192_set_key(void* ctx, const std::uint8_t* key);
void aes256_set_key(void* ctx, const std::uint8_t* key);
void aes_set_iv(void* ctx, const std::uint8_t* iv);
void aes_ssh2_encrypt(void* ctx, std::uint8_t* data, int length);
void aes_ssh2_decrypt(void* ctx, std::uint8_t* data, int length);
void aes256_decrypt_key_file(const std::uint8_t key[32], std::uint8_t* data, int length);

} // namespace korvit
