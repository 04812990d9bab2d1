#include "cipher.h"
#include "cpu_features.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "oracle.h"

using namespace korvit;
using oracle::Bytes;
using oracle::hex;
using oracle::unhex;

namespace {

const CipherAlgorithm* find(const CipherList& list, const std::string& name)
{
    for (int i = 0; i < list.count; ++i)
        if (name == list.list[i]->name) return list.list[i];
    return nullptr;
}

Bytes run_cipher(const CipherAlgorithm& alg, const Bytes& key, const Bytes& iv, Bytes data, bool encrypt)
{
    void* ctx = alg.new_context();
    alg.set_key(ctx, key.data());
    alg.set_iv(ctx, iv.data());
    (encrypt ? alg.encrypt : alg.decrypt)(ctx, data.data(), int(data.size()));
    alg.free_context(ctx);
    return data;
}

struct Kat
{
    const char* key;
    const char* plain;
    const char* cipher;
};

// Single blocks (CBC with a zero chaining value is the bare block cipher).
// AES: FIPS 197 appendices B and C. DES: the worked example of the standard's
// usual tutorial (key 133457799BBCDFF1), the "Now is t" example and the first
// variable-plaintext known answer of NIST SP 800-17. Triple DES: the example
// of NIST SP 800-67, three blocks taken one at a time.
TEST(BlockCiphers, PublishedKnownAnswers)
{
    const Kat aes[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto& k : aes) {
        const Bytes key = unhex(k.key);
        const char* name = key.size() == 16 ? "aes128-cbc" : key.size() == 24 ? "aes192-cbc" : "aes256-cbc";
        const CipherAlgorithm* alg = find(ciphers_aes, name);
        ASSERT_NE(alg, nullptr);
        EXPECT_EQ(hex(run_cipher(*alg, key, Bytes(16), unhex(k.plain), true)), k.cipher) << k.key;
        EXPECT_EQ(hex(run_cipher(*alg, key, Bytes(16), unhex(k.cipher), false)), k.plain) << k.key;
    }

    const Kat des[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    };
    for (const auto& k : des) {
        EXPECT_EQ(hex(run_cipher(*ciphers_des.list[0], unhex(k.key), Bytes(8), unhex(k.plain), true)),
                  k.cipher);
        EXPECT_EQ(hex(run_cipher(*ciphers_des.list[0], unhex(k.key), Bytes(8), unhex(k.cipher), false)),
                  k.plain);
    }

    const Bytes k3 = unhex("0123456789abcdef 23456789abcdef01 456789abcdef0123");
    const Kat tdes[] = {
        {"", "5468652071756663", "a826fd8ce53b855f"},
        {"", "6b2062726f776e20", "cce21c8112256fe6"},
        {"", "666f78206a756d70", "68d5c05dd9b6b900"},
    };
    for (const auto& k : tdes) {
        EXPECT_EQ(hex(run_cipher(*ciphers_3des.list[0], k3, Bytes(8), unhex(k.plain), true)), k.cipher);
        EXPECT_EQ(hex(run_cipher(*ciphers_3des.list[0], k3, Bytes(8), unhex(k.cipher), false)), k.plain);
    }
}

// NIST SP 800-38A appendix F.2: four-block CBC vectors for each key size,
// through the portable code and, where the processor has them, the AES
// instructions (whose decryption runs four blocks at once), whole and split.
TEST(BlockCiphers, AesCbcPublishedVectorsOnEveryPath)
{
    const Bytes iv = unhex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = unhex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    const struct
    {
        const char* name;
        const char* key;
        const char* cipher;
    } cases[] = {
        {"aes128-cbc", "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"aes192-cbc", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"aes256-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const bool instructions : {false, true}) {
        crypto_allow_cpu_instructions(instructions);
        if (instructions && !aes_uses_cpu_instructions()) continue; // not on this processor
        SCOPED_TRACE(instructions ? "AES instructions" : "portable");
        for (const auto& c : cases) {
            const CipherAlgorithm& alg = *find(ciphers_aes, c.name);
            const Bytes key = unhex(c.key);
            EXPECT_EQ(hex(run_cipher(alg, key, iv, plain, true)), c.cipher) << c.name;
            EXPECT_EQ(hex(run_cipher(alg, key, iv, unhex(c.cipher), false)), hex(plain)) << c.name;
            // One block, then three: the chain carries over between calls.
            void* ctx = alg.new_context();
            alg.set_key(ctx, key.data());
            alg.set_iv(ctx, iv.data());
            Bytes data = unhex(c.cipher);
            alg.decrypt(ctx, data.data(), 16);
            alg.decrypt(ctx, data.data() + 16, 48);
            alg.free_context(ctx);
            EXPECT_EQ(hex(data), hex(plain)) << c.name;
        }
    }
    crypto_allow_cpu_instructions(true);
}

// Eric Young's Blowfish vectors, published with Schneier's description.
TEST(BlockCiphers, BlowfishPublishedVectors)
{
    const Kat bf[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (const auto& k : bf) {
        BlowfishContext ctx;
        const Bytes key = unhex(k.key);
        blowfish_key_setup(ctx, key.data(), int(key.size()));
        Bytes block = unhex(k.plain);
        blowfish_msb_cbc_encrypt(block.data(), 8, ctx);
        EXPECT_EQ(hex(block), k.cipher) << k.key;
        blowfish_key_setup(ctx, key.data(), int(key.size()));
        blowfish_msb_cbc_decrypt(block.data(), 8, ctx);
        EXPECT_EQ(hex(block), k.plain) << k.key;
    }
}

std::string openssl_cipher(const std::string& ssh_name)
{
    if (ssh_name == "3des-cbc") return "des-ede3-cbc -provider legacy -provider default";
    if (ssh_name == "des-cbc") return "des-cbc -provider legacy -provider default";
    if (ssh_name == "blowfish-cbc") return "bf-cbc -provider legacy -provider default";
    if (ssh_name.find("256") != std::string::npos || ssh_name.find("lysator") != std::string::npos)
        return "aes-256-cbc";
    if (ssh_name.find("192") != std::string::npos) return "aes-192-cbc";
    return "aes-128-cbc";
}

Bytes openssl_run(const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& data,
                  bool encrypt)
{
    oracle::TempDir dir;
    oracle::write_file(dir.file("in"), data);
    oracle::run("openssl enc -" + cipher + (encrypt ? " -e" : " -d") + " -nopad -K " + hex(key) + " -iv " +
                hex(iv) + " -in " + dir.file("in") + " -out " + dir.file("out"));
    return oracle::read_file(dir.file("out"));
}

// Every SSH-2 table in CBC mode against OpenSSL's command line on random
// data, encrypted in two calls so the chain must carry over between them.
TEST(BlockCiphers, CbcTablesAgreeWithOpenssl)
{
    std::mt19937 rng(4242);
    for (const bool instructions : {true, false})
    for (const CipherList* list : {&ciphers_aes, &ciphers_3des, &ciphers_des, &ciphers_blowfish}) {
        crypto_allow_cpu_instructions(instructions);
        if (!instructions && list != &ciphers_aes) continue; // only AES has two paths
        for (int i = 0; i < list->count; ++i) {
            const CipherAlgorithm& alg = *list->list[i];
            const int bs = alg.block_size;
            Bytes key(std::size_t(alg.key_bits == 168 ? 24 : alg.key_bits == 56 ? 8 : alg.key_bits / 8));
            Bytes iv(static_cast<std::size_t>(bs)),
                data(static_cast<std::size_t>(bs * (3 + int(rng() % 20))));
            for (auto* v : {&key, &iv, &data})
                for (auto& b : *v)
                    b = std::uint8_t(rng());

            void* ctx = alg.new_context();
            alg.set_key(ctx, key.data());
            alg.set_iv(ctx, iv.data());
            Bytes ours = data;
            alg.encrypt(ctx, ours.data(), bs);
            alg.encrypt(ctx, ours.data() + bs, int(ours.size()) - bs);
            alg.free_context(ctx);
            const Bytes theirs = openssl_run(openssl_cipher(alg.name), key, iv, data, true);
            EXPECT_EQ(hex(ours), hex(theirs)) << alg.name;

            ctx = alg.new_context();
            alg.set_key(ctx, key.data());
            alg.set_iv(ctx, iv.data());
            alg.decrypt(ctx, ours.data(), 2 * bs);
            alg.decrypt(ctx, ours.data() + 2 * bs, int(ours.size()) - 2 * bs);
            alg.free_context(ctx);
            EXPECT_EQ(hex(ours), hex(data)) << alg.name << (instructions ? "" : " (portable)");
        }
    }
    crypto_allow_cpu_instructions(true);
}

// SSH-1 triple DES is three whole single-DES CBC passes (encrypt, decrypt,
// encrypt), each with its own zero-started chain: three openssl runs.
TEST(BlockCiphers, Ssh1TripleDesIsThreeCbcPasses)
{
    std::mt19937 rng(99);
    Bytes key(32), data(64);
    for (auto* v : {&key, &data})
        for (auto& b : *v)
            b = std::uint8_t(rng());
    const Bytes zero(8);
    const std::string des = "des-cbc -provider legacy -provider default";
    Bytes want = openssl_run(des, Bytes(key.begin(), key.begin() + 8), zero, data, true);
    want = openssl_run(des, Bytes(key.begin() + 8, key.begin() + 16), zero, want, false);
    want = openssl_run(des, Bytes(key.begin() + 16, key.begin() + 24), zero, want, true);

    // Split at a block boundary, the passes still see one continuous chain each.
    void* ctx = ssh1_cipher_3des.new_context();
    ssh1_cipher_3des.set_session_key(ctx, key.data());
    Bytes ours = data;
    ssh1_cipher_3des.encrypt(ctx, ours.data(), 24);
    ssh1_cipher_3des.encrypt(ctx, ours.data() + 24, 40);
    EXPECT_EQ(hex(ours), hex(want));
    ssh1_cipher_3des.decrypt(ctx, ours.data(), int(ours.size()));
    EXPECT_EQ(hex(ours), hex(data));
    ssh1_cipher_3des.free_context(ctx);
}

TEST(BlockCiphers, Ssh1DirectionsHaveIndependentChains)
{
    // Two ends, one context each, exchanging packets both ways in turn: each
    // context's decryption chain must be untouched by its encryption chain.
    std::mt19937 rng(7);
    Bytes key(32), data(96);
    for (auto* v : {&key, &data})
        for (auto& b : *v)
            b = std::uint8_t(rng());
    for (const Ssh1Cipher* c : {&ssh1_cipher_3des, &ssh1_cipher_des, &ssh1_cipher_blowfish}) {
        void* a = c->new_context();
        void* b = c->new_context();
        c->set_session_key(a, key.data());
        c->set_session_key(b, key.data());
        for (int packet = 0; packet < 3; ++packet) {
            Bytes p(data.begin() + 32 * packet, data.begin() + 32 * packet + 16);
            Bytes q(data.begin() + 32 * packet + 16, data.begin() + 32 * packet + 32);
            const Bytes p0 = p, q0 = q;
            c->encrypt(a, p.data(), 16);
            c->decrypt(b, p.data(), 16);
            c->encrypt(b, q.data(), 16);
            c->decrypt(a, q.data(), 16);
            EXPECT_EQ(hex(p), hex(p0)) << c->display_name << " " << packet;
            EXPECT_EQ(hex(q), hex(q0)) << c->display_name << " " << packet;
        }
        c->free_context(a);
        c->free_context(b);
        EXPECT_EQ(c->block_size, 8);
    }
}

TEST(BlockCiphers, Ssh1BlowfishIsByteReversedSsh2Blowfish)
{
    Bytes key(32);
    for (int i = 0; i < 32; ++i)
        key[std::size_t(i)] = std::uint8_t(i * 7);
    const Bytes block = unhex("0123456789abcdef");
    void* c1 = ssh1_cipher_blowfish.new_context();
    ssh1_cipher_blowfish.set_session_key(c1, key.data());
    Bytes lsb = block;
    ssh1_cipher_blowfish.encrypt(c1, lsb.data(), 8);
    ssh1_cipher_blowfish.free_context(c1);

    BlowfishContext c2;
    blowfish_key_setup(c2, key.data(), 32);
    Bytes msb = {block[3], block[2], block[1], block[0], block[7], block[6], block[5], block[4]};
    blowfish_msb_cbc_encrypt(msb.data(), 8, c2);
    const Bytes back = {msb[3], msb[2], msb[1], msb[0], msb[7], msb[6], msb[5], msb[4]};
    EXPECT_EQ(hex(lsb), hex(back));
}

TEST(BlockCiphers, DesKeyAndIvRules)
{
    const Bytes k = unhex("0123456789abcdef"), iv = unhex("1122334455667788");
    Bytes data = unhex("00112233445566778899aabbccddeeff");
    // Three equal keys make 3des-cbc single DES.
    const Bytes k3 = unhex("0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(hex(run_cipher(*ciphers_3des.list[0], k3, iv, data, true)),
              hex(run_cipher(*ciphers_des.list[0], k, iv, data, true)));

    // A key set after the IV clears the IV.
    void* ctx = ciphers_des.list[0]->new_context();
    des_set_iv(ctx, iv.data());
    des_set_key(ctx, k.data());
    Bytes a = data;
    ciphers_des.list[0]->encrypt(ctx, a.data(), int(a.size()));
    ciphers_des.list[0]->free_context(ctx);
    EXPECT_EQ(hex(a), hex(run_cipher(*ciphers_des.list[0], k, Bytes(8), data, true)));
}

TEST(BlockCiphers, KeyFileAndXdmDecryptions)
{
    std::mt19937 rng(5);
    Bytes key16(16), data(40);
    for (auto* v : {&key16, &data})
        for (auto& b : *v)
            b = std::uint8_t(rng());

    // SSH-1 key files: two-key triple DES, undone by the SSH-1 encryption
    // with keys (1, 2, 1).
    Bytes buf = data;
    des3_decrypt_key_file(key16.data(), buf.data(), int(buf.size()));
    Bytes session(32);
    std::memcpy(session.data(), key16.data(), 16);
    std::memcpy(session.data() + 16, key16.data(), 8);
    void* ctx = ssh1_cipher_3des.new_context();
    ssh1_cipher_3des.set_session_key(ctx, session.data());
    ssh1_cipher_3des.encrypt(ctx, buf.data(), int(buf.size()));
    ssh1_cipher_3des.free_context(ctx);
    EXPECT_EQ(hex(buf), hex(data));

    // SSH-2 key files: AES-256-CBC with a zero IV.
    Bytes key32(32);
    for (auto& b : key32)
        b = std::uint8_t(rng());
    Bytes x = data, y = data;
    x.resize(32);
    y.resize(32);
    aes256_decrypt_key_file(key32.data(), x.data(), 32);
    EXPECT_EQ(hex(x), hex(run_cipher(*find(ciphers_aes, "aes256-cbc"), key32, Bytes(16), y, false)));

    // XDM-AUTHORIZATION-1: the 56-bit key spread over eight bytes, seven bits
    // each; exactly 24 bytes are decrypted whatever length is passed.
    const Bytes xdm_key = unhex("fedcba98765432");
    const Bytes spread = unhex("fe6e2e5286b25064"); // each 7-bit group shifted up one bit
    Bytes z = data;
    des_decrypt_xdm_auth(xdm_key.data(), z.data(), 8);
    const Bytes want = openssl_run("des-cbc -provider legacy -provider default", spread, Bytes(8),
                                   Bytes(data.begin(), data.begin() + 24), false);
    EXPECT_EQ(hex(z.data(), 24), hex(want));
    EXPECT_EQ(hex(z.data() + 24, 16), hex(data.data() + 24, 16));
}

TEST(BlockCiphers, TableContents)
{
    const char* aes_names[] = {"aes256-cbc",     "rijndael256-cbc", "rijndael-cbc@lysator.liu.se",
                               "aes192-cbc",     "rijndael192-cbc", "aes128-cbc",
                               "rijndael128-cbc"};
    const int aes_bits[] = {256, 256, 256, 192, 192, 128, 128};
    ASSERT_EQ(ciphers_aes.count, 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(ciphers_aes.list[i]->name, aes_names[i]);
        EXPECT_EQ(ciphers_aes.list[i]->key_bits, aes_bits[i]);
        EXPECT_EQ(ciphers_aes.list[i]->block_size, 16);
        EXPECT_EQ(std::string(ciphers_aes.list[i]->display_name), "AES-" + std::to_string(aes_bits[i]));
    }
    EXPECT_STREQ(ciphers_3des.list[0]->name, "3des-cbc");
    EXPECT_EQ(ciphers_3des.list[0]->key_bits, 168);
    EXPECT_STREQ(ciphers_3des.list[0]->display_name, "triple-DES");
    EXPECT_STREQ(ciphers_des.list[0]->name, "des-cbc");
    EXPECT_EQ(ciphers_des.list[0]->key_bits, 56);
    EXPECT_STREQ(ciphers_blowfish.list[0]->name, "blowfish-cbc");
    EXPECT_EQ(ciphers_blowfish.list[0]->key_bits, 128);
    EXPECT_STREQ(ssh1_cipher_3des.display_name, "triple-DES");
    EXPECT_STREQ(ssh1_cipher_des.display_name, "single-DES");
    EXPECT_STREQ(ssh1_cipher_blowfish.display_name, "Blowfish");
}

} // namespace
