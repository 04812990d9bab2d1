// Drives every key-file reader over the fuzzer's bytes: the SSH-2 private-key
// and public-blob readers (with and without the fixtures' passphrase), the
// encryption query, the SSH-1 readers and the type detection. A key that
// loads is used once, so a parse that builds an inconsistent key shows up.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keyfile.h"

using namespace korvit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const char* error = nullptr;
    for (const char* passphrase : {static_cast<const char*>(nullptr), "correct horse battery"}) {
        Ssh2UserKey* key = ssh2_load_private_key_bytes(nullptr, file, passphrase, &error);
        if (key != nullptr && key != &wrong_passphrase_key) {
            const std::uint8_t msg[] = "fuzz";
            const auto sig = key->alg->sign(key->data, msg, 4);
            if (!sig.empty() &&
                key->alg->verify_signature(key->data, sig.data(), int(sig.size()), msg, 4) != 1)
                __builtin_trap();
            ssh2_free_user_key(key);
        }
        RsaKey rsa;
        if (ssh1_load_private_key_bytes(file, rsa, passphrase, &error) == 1) {
            if (!rsa_verify_key(rsa)) __builtin_trap();
        }
        rsa_free_key_parts(rsa);
    }
    const char* alg = nullptr;
    if (auto blob = ssh2_load_public_blob_bytes(file, &alg, &error)) {
        const SignKeyAlgorithm* a = find_key_algorithm(alg);
        if (void* k = a->new_key(blob->data(), int(blob->size()))) {
            (void)a->fingerprint(k);
            (void)a->format_key(k);
            a->free_key(k);
        }
    }
    std::string comment;
    (void)ssh2_key_is_encrypted_bytes(file, &comment);
    (void)ssh1_key_is_encrypted_bytes(file, &comment);
    std::vector<std::uint8_t> blob1;
    (void)ssh1_load_public_blob_bytes(file, blob1, &error);
    (void)detect_key_file_type_bytes(file);
    return 0;
}
