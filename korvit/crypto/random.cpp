#include "random.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/timex.h>

#include "hash.h"
#include "secure.h"

namespace korvit {
namespace {

RandomPool g_pool{};
int g_pool_in_use = 0;
// One lock serialises every pool operation. It is recursive because the
// heavy collection feeds the pool through the public callbacks and rewrites
// the seed file while random_pool_init holds it.
std::recursive_mutex g_pool_lock;
std::atomic<RandomSeedStore*> g_seed_store{nullptr};

// The pool and the noise block are read as 32-bit words in the machine's own
// (little-endian) order for the compression function.
void load_words(std::uint32_t* w, const std::uint8_t* p, int count)
{
    for (int i = 0; i < count; ++i)
        w[i] = get_u32_le(p + 4 * i);
}
void store_words(std::uint8_t* p, const std::uint32_t* w, int count)
{
    for (int i = 0; i < count; ++i)
        put_u32_le(p + 4 * i, w[i]);
}

void stir_locked();

// True while a stir gathers its light noise: that noise only feeds the hash
// chain, because the cursor may stand at the end of the pool then (XORing at it
// would write past the pool) and a nested stir would start over.
bool g_stirring = false;

void add_noise_locked(const void* data, int length)
{
    if (!g_pool_in_use || length <= 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length >= RANDOM_NOISE_BLOCK - g_pool.incoming_fill) {
        const int take = RANDOM_NOISE_BLOCK - g_pool.incoming_fill;
        std::memcpy(g_pool.incoming_block + g_pool.incoming_fill, p, std::size_t(take));
        p += take;
        length -= take;
        std::uint32_t w[16];
        load_words(w, g_pool.incoming_block, 16);
        sha1_block(g_pool.incoming, w);
        g_pool.incoming_fill = 0;
        if (g_stirring) continue;
        for (int i = 0; i < RANDOM_HASH_SIZE; ++i) {
            // The cursor may stand at the pool's end after the last byte was
            // read out; it wraps before it is used, never after.
            if (g_pool.cursor >= RANDOM_POOL_SIZE) g_pool.cursor = 0;
            g_pool.pool[g_pool.cursor++] ^= g_pool.incoming_block[i];
        }
        if (g_pool.cursor < RANDOM_HASH_SIZE) stir_locked();
    }
    std::memcpy(g_pool.incoming_block + g_pool.incoming_fill, p, std::size_t(length));
    g_pool.incoming_fill += length;
}

void light_noise_to_pool(const void* data, int length)
{
    add_noise_locked(data, length);
}

void stir_locked()
{
    g_stirring = true;
    collect_light_noise(light_noise_to_pool);
    g_stirring = false;

    std::uint32_t block[16];
    load_words(block, g_pool.incoming_block, 16);
    sha1_block(g_pool.incoming, block);
    g_pool.incoming_fill = 0;

    std::uint32_t digest[5];
    std::memcpy(digest, g_pool.incoming, sizeof digest);
    for (int pass = 0; pass < 2; ++pass) {
        load_words(block, g_pool.pool, 16);
        for (int off = RANDOM_POOL_SIZE - RANDOM_HASH_SIZE; off >= 0; off -= RANDOM_HASH_SIZE) {
            std::uint32_t words[5];
            load_words(words, g_pool.pool + off, 5);
            for (int k = 0; k < 5; ++k)
                digest[k] ^= words[k];
            sha1_block(digest, block);
            store_words(g_pool.pool + off, digest, 5);
        }
    }
    sha1_block(digest, block);
    std::memcpy(g_pool.incoming, digest, sizeof digest);
    g_pool.cursor = RANDOM_HASH_SIZE;
    secure_zero(block, sizeof block);
    secure_zero(digest, sizeof digest);
}

std::uint32_t tick_count_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint32_t(std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u);
}

} // namespace

RandomSeedStore* random_set_seed_store(RandomSeedStore* store)
{
    return g_seed_store.exchange(store);
}

void random_pool_init()
{
    std::lock_guard lock(g_pool_lock);
    std::memset(&g_pool, 0, sizeof g_pool);
    g_pool_in_use = 1;
    collect_heavy_noise(random_add_heavy_noise);
    stir_locked();
}

int random_pool_byte()
{
    std::lock_guard lock(g_pool_lock);
    if (g_pool.cursor >= RANDOM_POOL_SIZE) stir_locked();
    return g_pool.pool[g_pool.cursor++];
}

void pool_add_noise(const void* data, int length)
{
    std::lock_guard lock(g_pool_lock);
    add_noise_locked(data, length);
}

void random_add_heavy_noise(const void* data, int length)
{
    std::lock_guard lock(g_pool_lock);
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (int i = 0; i < length; ++i) {
        g_pool.pool[g_pool.cursor++] ^= p[i];
        if (g_pool.cursor >= RANDOM_POOL_SIZE) {
            stir_locked();
            g_pool.cursor = 0;
        }
    }
}

void pool_stir()
{
    std::lock_guard lock(g_pool_lock);
    stir_locked();
}

std::uint8_t* random_get_seed_data(int& length)
{
    std::lock_guard lock(g_pool_lock);
    auto* data = new std::uint8_t[RANDOM_SEED_SIZE];
    stir_locked();
    std::memcpy(data, g_pool.pool + g_pool.cursor, RANDOM_SEED_SIZE);
    stir_locked();
    length = RANDOM_SEED_SIZE;
    return data;
}

void save_random_seed()
{
    std::lock_guard lock(g_pool_lock);
    if (!g_pool_in_use) return;
    int length = 0;
    std::uint8_t* data = random_get_seed_data(length);
    if (RandomSeedStore* store = g_seed_store.load()) store->write_seed_file(data, length);
    secure_zero(data, std::size_t(length));
    delete[] data;
}

void add_noise_event(std::uint32_t event)
{
    std::lock_guard lock(g_pool_lock);
    add_noise_locked(&event, 4);
    const std::uint32_t ticks = tick_count_ms();
    add_noise_locked(&ticks, 4);
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) == 0) {
        const std::uint64_t counter = std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
        add_noise_locked(&counter, 8);
    }
}

void collect_light_noise(NoiseCallback callback)
{
    // The wall-clock time (16 bytes), then the kernel clock's frequency
    // adjustment and tick length as two 32-bit words.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint8_t time_bytes[16] = {};
    std::memcpy(time_bytes, &now, sizeof now < sizeof time_bytes ? sizeof now : sizeof time_bytes);
    callback(time_bytes, sizeof time_bytes);

    timex tx{};
    std::uint32_t adjust[2] = {0, 0};
    if (adjtimex(&tx) != -1) {
        adjust[0] = std::uint32_t(tx.freq);
        adjust[1] = std::uint32_t(tx.tick);
    }
    callback(adjust, sizeof adjust);
}

void collect_heavy_noise(NoiseCallback callback)
{
    // The kernel's generator: the pool's real entropy on this system.
    std::uint8_t kernel[32];
    std::size_t got = 0;
    while (got < sizeof kernel) {
        const ssize_t n = getrandom(kernel + got, sizeof kernel - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += std::size_t(n);
    }
    if (got > 0) callback(kernel, int(got));
    secure_zero(kernel, sizeof kernel);

    // The entries of the temporary folder with their status records: names,
    // sizes and times that differ from machine to machine and run to run.
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') tmp = "/tmp";
    if (DIR* dir = opendir(tmp)) {
        while (const dirent* e = readdir(dir)) {
            struct Record
            {
                char name[256];
                struct stat st;
            } rec;
            std::memset(&rec, 0, sizeof rec);
            std::memcpy(rec.name, e->d_name, std::min(std::strlen(e->d_name), sizeof rec.name - 1));
            fstatat(dirfd(dir), e->d_name, &rec.st, AT_SYMLINK_NOFOLLOW);
            callback(&rec, int(sizeof rec));
        }
        closedir(dir);
    }

    if (RandomSeedStore* store = g_seed_store.load()) store->read_seed_file(callback);

    // Rewrite the seed file at once, so that two processes started from the
    // same seed file do not both leave it unchanged.
    save_random_seed();
}

RandomPool random_pool_snapshot(bool* in_use)
{
    std::lock_guard lock(g_pool_lock);
    if (in_use != nullptr) *in_use = g_pool_in_use != 0;
    return g_pool;
}

void random_pool_reset()
{
    std::lock_guard lock(g_pool_lock);
    std::memset(&g_pool, 0, sizeof g_pool);
    g_pool_in_use = 0;
}

} // namespace korvit
