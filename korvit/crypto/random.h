// The process-wide random pool: every random value of the secure-shell
// library comes from here. Noise is mixed in with the SHA-1 compression
// function; output is read a byte at a time. Also the CRC-32 of SSH-1 packets.
#pragma once

#include <cstdint>

namespace korvit {

constexpr int RANDOM_POOL_SIZE = 1200;
constexpr int RANDOM_NOISE_BLOCK = 64;
constexpr int RANDOM_HASH_SIZE = 20;
constexpr int RANDOM_SEED_SIZE = RANDOM_POOL_SIZE / 2;

struct RandomPool
{
    std::uint8_t pool[RANDOM_POOL_SIZE];
    int cursor;                // next byte handed out; also where hashed noise is XORed in
    std::uint32_t incoming[5]; // SHA-1 chaining value of the noise hash
    std::uint8_t incoming_block[RANDOM_NOISE_BLOCK]; // light noise not hashed yet
    int incoming_fill;
};

using NoiseCallback = void (*)(const void* data, int length);

// Where the random-seed file lives and how it is read and written belongs to
// the settings layer; the pool reaches it through this interface.
class RandomSeedStore
{
public:
    virtual ~RandomSeedStore() = default;
    // Hands the seed file's contents to the callback in pieces of at most
    // 1,024 bytes; a missing or unreadable file hands nothing.
    virtual void read_seed_file(NoiseCallback callback) = 0;
    // Best effort: failures are not reported.
    virtual void write_seed_file(const void* data, int length) = 0;
};

// Installs the seed store (not owned; null: no seed file). Returns the previous one.
RandomSeedStore* random_set_seed_store(RandomSeedStore* store);

// Every operation below runs as one unit under the pool's lock.
void random_pool_init();
[[nodiscard]] int random_pool_byte();
void pool_add_noise(const void* data, int length);
void random_add_heavy_noise(const void* data, int length);
void pool_stir();
// Allocates and returns RANDOM_SEED_SIZE bytes of pool output (caller frees
// with delete[]), setting length to RANDOM_SEED_SIZE.
[[nodiscard]] std::uint8_t* random_get_seed_data(int& length);
void save_random_seed();
void add_noise_event(std::uint32_t event);

void collect_light_noise(NoiseCallback callback);
void collect_heavy_noise(NoiseCallback callback);

// A copy of the pool and of pool_in_use, taken under the lock (for tests).
RandomPool random_pool_snapshot(bool* in_use = nullptr);
// Returns the pool to its process-start state: all zero, not in use (for tests).
void random_pool_reset();

// CRC-32 step with the reflected IEEE 802.3 polynomial, without the usual
// inversions on entry and exit.
[[nodiscard]] std::uint32_t crc32_extend(std::uint32_t value, const void* data, int length);
// The SSH-1 packet check value: crc32_extend from 0.
[[nodiscard]] std::uint32_t crc32_ssh1(const void* data, int length);

} // namespace korvit
